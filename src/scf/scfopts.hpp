// The options of the `scf` card as the closed-shell driver reads them: the
// table of 34 option words, their defaults, the density-functional keywords,
// the Fourier-transform Coulomb (FTC) set-up and the look-ahead for a force
// card, and the grid words that outlive one card.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::int64_t scf_noptions = 34;
inline constexpr std::int64_t uhf_noptions = 25; // the open-shell card

// The density-functional keywords; a functional's number is its position
// (1-based), 0 meaning Hartree-Fock.
inline constexpr std::array<std::string_view, 27> dft_functionals{
    "hfs", "svwn", "svwn5", "hfb", "bvwn", "bvwn5", "bp86", "bpw91", "blyp", "bvp86", "optx", "ovwn", "ovwn5", "op86",
    "opw91", "olyp", "pw91", "pbe", "o3lyp", "b3lyp", "b3pw91", "wah", "user", "b97", "b97-1", "b97-2", "hcth"};

// The localisation methods the localisation driver knows.
inline constexpr std::array<std::string_view, 2> localisation_methods{"boys", "pipe"};

// The module-wide words of the SCF drivers that keep their value from one
// `scf` card to the next: the radial and angular grid settings handed to the
// quadrature (0 until a card gives them).
struct ScfData {
    std::int64_t lrad = 0;
    std::int64_t lang = 0;
};
ScfData& scfdata();

// The options of one `scf` card after defaults, the card and its rules.
struct ScfOptions {
    double gapm = 0.3;          // target HOMO-LUMO gap of the level-shift rule
    std::int64_t nodd = 30;     // build count up to which builds may stay incremental
    std::int64_t prin = 0;      // print level
    double sthr = 6.0;          // linear-dependency threshold 10^-sthr
    double thre = 5.0;          // SCF threshold 10^-thre
    double diis = 2.0;          // DIIS only below this Brillouin value
    std::int64_t iter = 50;     // iteration limit
    double lvsh = 1.0;          // initial level shift
    bool lvsh_given = false;
    std::int64_t virt = 5;      // virtual orbitals in the printout
    double pseu = 0.0;          // pseudo-diagonalisation below this Brillouin value
    bool loca = false;          // localisation requested
    std::string loca_word;      // its method, 5 characters, lower case
    std::int64_t gran = 20;
    double grid = 1.25;         // DFT grid factor (`grid`, replaced by `fact`)
    double core = -3.0;
    std::int64_t nbat = 50;
    bool semi = false;          // incremental exchange-correlation build
    std::int64_t aufb = 0;      // leading aufbau cycles
    bool pwav = false;          // FTC requested
    // Functional: its number (0 Hartree-Fock), word and exact-exchange fraction.
    std::int64_t functional = 0;
    std::string functional_word;
    double exchange_fraction = 0.0;
    std::string wavefunction = "RHF"; // "RHF" or "RDFT"
    // FTC parameters (final and initial grid and range values, expansion).
    double ftc_grid_final = 3.75;
    double ftc_grid_initial = 2.75;
    std::int64_t ftc_range_final = 7;
    std::int64_t ftc_range_initial = 6;
    std::int64_t ftc_expansion = 6;
    bool force_follows = false; // the next card of the deck is `forc`
    // Fermi smearing of the open-shell driver: requested, initial width (hartree).
    bool anne = false;
    double anne_width = 0.0;
};

// The defaults of a card for a basis of ncf functions.
ScfOptions scf_defaults(std::int64_t ncf);

// Reads the `scf` card at the input unit's position and applies it: defaults
// (with `pseu` chosen by the named integer `ncf`), the card through readopt,
// the named values `gran`, `core`, `dft`, `ftc0` (and with FTC `iroute`,
// `expl`, `ccdd`, `irange`, `griddf`), the functional (its mix set up by
// dftfunset, which also gives the exact-exchange fraction; a user mix reads
// its "$user" line after the card) and the FTC checks, then looks at the
// next card line and steps back. Writes "DFT exchange-correlation
// potential=", "Using FTC plane wave algorithm" or "Using traditional
// integral algorithm".
// Fatal (label "scfmain"): "undefined dft XC potential", "Cannot use FTC
// algorithm with this functional", "This Basis MUST be segmented for FTC
// energy", option values that cannot be used (with a functional also a
// negative `lang` and a grid factor that leaves an atom without a radial
// shell, with FTC an `expc` level outside 1..10, a `rang` row outside 1..8
// or a final `pwgd` density of 0.1 or less), a localisation method that is
// not known.
//
// With open_shell the card is the open-shell driver's: 25 words (no FTC
// words, which are then wrong keywords, but `anne`, the initial width of the
// Fermi smearing, which sets pseu to -1 and must be above 0), `sthr`
// default 5.0, `pseu` default 0.0, wavefunction "UHF"/"UDFT", no `core`
// published, no look-ahead and no integral-algorithm line.
ScfOptions rdscfopts(int input_unit, bool open_shell = false);

// The number of a functional word (the whole word, in any letter case,
// trailing blanks aside), 0 when it is not in the table.
std::int64_t dft_number(std::string_view word);

} // namespace zam
