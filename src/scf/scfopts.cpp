// The `scf` card of both drivers: option tables, defaults and the decisions
// taken while the card is read (functional, FTC, look-ahead, smearing).
// Options are numbered from 1 in the closed-shell table's order, as the card
// documentation counts them; the open-shell table is a shorter list of the
// same words plus `anne`, and each word read keeps its values at the slot of
// its position in the table that was read.
#include "scf/scfopts.hpp"

#include "dft/functionals.hpp"

#include "basis/shell_ops.hpp"
#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace zam {

namespace {

constexpr std::string_view label = "scfmain";

constexpr std::array<std::string_view, scf_noptions> option_words{
    "gapm", "nodd", "prin", "sthr", "thre", "diis", "ipol", "punc", "iter", "lvsh", "virt", "pseu",
    "nfoc", "loca", "star", "gran", "dftp", "grid", "core", "dft ", "nbat", "semi", "aufb", "pwav",
    "pwgd", "rang", "rest", "lrad", "lang", "nomp", "expc", "dmul", "ccdd", "fact"};
constexpr std::array<int, scf_noptions> option_types{
    11, 1, 1, 11, 11, 11, 11, 1, 1, 11, 1, 11, 1, 21, 1, 1, 21, 11, 11, 21, 1, 0, 1, 0, 12, 2, 0, 1, 1, 0, 1, 11, 0, 11};

// Option numbers (1-based) of the words used below; `anne` belongs to the
// open-shell table only.
enum Opt : int {
    o_gapm = 1, o_nodd, o_prin, o_sthr, o_thre, o_diis, o_ipol, o_punc, o_iter, o_lvsh, o_virt, o_pseu,
    o_nfoc, o_loca, o_star, o_gran, o_dftp, o_grid, o_core, o_dft, o_nbat, o_semi, o_aufb, o_pwav,
    o_pwgd, o_rang, o_rest, o_lrad, o_lang, o_nomp, o_expc, o_dmul, o_ccdd, o_fact, o_anne
};
constexpr int noptions_all = o_anne;

constexpr std::array<std::string_view, uhf_noptions> uhf_option_words{
    "gapm", "nodd", "prin", "sthr", "thre", "diis", "ipol", "punc", "iter", "lvsh", "virt", "pseu", "nfoc",
    "loca", "star", "gran", "dftp", "grid", "core", "dft ", "nbat", "semi", "aufb", "anne", "fact"};
constexpr std::array<int, uhf_noptions> uhf_option_types{11, 1,  1,  11, 11, 11, 11, 1, 1,  11, 1, 11, 1,
                                                         21, 1,  1,  21, 11, 11, 21, 1, 0, 1,  11, 11};
constexpr std::array<Opt, uhf_noptions> uhf_option_numbers{
    o_gapm, o_nodd, o_prin, o_sthr, o_thre, o_diis, o_ipol, o_punc, o_iter, o_lvsh, o_virt, o_pseu, o_nfoc,
    o_loca, o_star, o_gran, o_dftp, o_grid, o_core, o_dft,  o_nbat, o_semi, o_aufb, o_anne, o_fact};

// Option words that are card words too: on a line of their own after the
// scf card they are the semi and rest cards, not more options of this one.
constexpr std::array<std::string_view, 2> card_words_among_options{"semi", "rest"};

struct CardValues {
    std::array<std::int64_t, 3 * scf_noptions> ival{};
    std::array<double, 3 * scf_noptions> rval{};
    std::array<std::string, scf_noptions> cval{};
    std::array<int, scf_noptions> found{};
    // [option number]: 1-based position in the table read, 0 when not in it.
    std::array<int, noptions_all + 1> slot{};

    bool given(int m) const { return slot[std::size_t(m)] > 0 && found[at(m)] == 1; }
    std::int64_t i(int m, int k = 0) const { return ival[3 * at(m) + std::size_t(k)]; }
    double r(int m, int k = 0) const { return rval[3 * at(m) + std::size_t(k)]; }
    const std::string& text(int m) const { return cval[at(m)]; }
    std::size_t at(int m) const { return std::size_t(slot[std::size_t(m)] - 1); }
};

std::string_view word_of(int m)
{
    if (m == o_anne)
        return "anne";
    return option_words[std::size_t(m - 1)];
}

// `to`: what the option takes instead, for the line under the message.
[[noreturn]] void out_of_range(int m, double value, std::string_view to = "a value in its range")
{
    const std::string word(word_of(m).substr(0, 4));
    const std::string name = word.substr(0, word.find_last_not_of(' ') + 1);
    fatalerr_remedy(1, label, "scf option " + name + " out of range: " + io::fstr("(ES12.5)", value), 0, 0,
                    option_remedy("scf", name, fmt::format("{}", value), to));
}

std::string range_text(double low, double high)
{
    return fmt::format("a value in {} to {}", low, high);
}

// A real option that must be finite and lie in [low, high].
double checked_real(const CardValues& card, int m, double low, double high)
{
    const double value = card.r(m);
    if (!std::isfinite(value) || value < low || value > high)
        out_of_range(m, value, range_text(low, high));
    return value;
}

std::int64_t checked_int(const CardValues& card, int m, std::int64_t low, std::int64_t high)
{
    const std::int64_t value = card.i(m);
    if (value < low || value > high)
        out_of_range(m, double(value), range_text(double(low), double(high)));
    return value;
}

// The quadrature holds at most 400 radial shells and its largest angular
// grid is the seventh (434 points): a larger value was once cut to these
// unseen, a negative one taken as the default. 0 is the default itself (by
// the grid factor), which a later scf card may give to undo an earlier lrad.
// A negative nodd is no build count.
constexpr std::array<OptionRule, 3> grid_rules{{
    {"lrad", 0, 400, false, {}, "the radial shell count must lie in 0 (by the grid factor) to 400"},
    {"lang", 0, 7, false, {}, "the angular grid must lie in 0 (by the grid factor) to 7 (14, 26, 50, 110, 194, 302 "
                              "or 434 points)"},
    {"nodd", 0, std::numeric_limits<double>::max(), false, {}, "the incremental build count must not be negative"},
}};

std::string trimmed_text(const std::string& text)
{
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The first n characters of a text option, lower case, blank-padded to n.
std::string leading_lower(const std::string& text, std::size_t n)
{
    std::string word = text.substr(0, std::min(n, text.size()));
    word.resize(n, ' ');
    lowcase(word, std::int64_t(n));
    return word;
}

void write_list(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> items{text};
    io::write_line(unit, io::list_directed(items));
}

// The dispersion correction a functional name asks for (b3lyp-d3,
// pbe-d3bj, b97-d): its suffix from "-d" on, empty for none.
std::string dispersion_suffix(const std::string& lower)
{
    const std::size_t at = lower.rfind("-d");
    if (at == std::string::npos || at == 0)
        return {};
    const std::string rest = lower.substr(at + 2);
    if (!rest.empty() && !std::isdigit(static_cast<unsigned char>(rest.front())) && rest.front() != '(')
        return {};
    return lower.substr(at);
}

// The refusal of a functional name the table lacks, quoting it whole. The
// program has no dispersion correction: a name that asks for one is told
// so, and given the functional without it where the table has that.
[[noreturn]] void undefined_functional(const CardValues& card, const std::string& written)
{
    std::string known;
    for (const std::string_view name : dft_functionals)
        known += (known.empty() ? "" : " ") + std::string(name);
    std::string lower = written;
    lowcase(lower, std::int64_t(lower.size()));
    const std::string suffix = dispersion_suffix(lower);
    const std::string base = suffix.empty() ? std::string() : lower.substr(0, lower.size() - suffix.size());
    std::string message = "undefined dft XC potential " + written;
    if (!suffix.empty())
        message += ": the program has no dispersion correction (" + suffix + ")";
    std::string to = "one of the functionals listed";
    if (!suffix.empty() && dft_number(base) != 0)
        to = base + ", the functional without a dispersion correction";
    fatalerr_remedy(1, label, message + " (known: " + known + ")", 0, 0,
                    option_remedy("scf", card.given(o_dft) ? "dft" : "dftp", written, to));
}

// The functional: its number, the wavefunction text and the functional
// set-up, which belongs to the quadrature module.
void set_functional(const CardValues& card, ScfOptions& opts, bool open_shell, int input_unit)
{
    const std::string written = trimmed_text(card.text(card.given(o_dft) ? o_dft : o_dftp));
    const std::string word = leading_lower(written, 6);
    opts.wavefunction = open_shell ? "UDFT" : "RDFT";
    const std::int64_t number = dft_number(written);
    if (number == 0)
        undefined_functional(card, written);
    // A free-format line with the word one blank behind the text (the free-format
    // writer would join two texts).
    io::write_line(igetival("iout"), io::fstr("(1X,A,1X,A)", "DFT exchange-correlation potential=", word));
    setival("dft", std::int32_t(number));
    opts.functional = number;
    opts.functional_word = word.substr(0, word.find_last_not_of(' ') + 1);
    dftfunset(input_unit, igetival("iout"), number, opts.exchange_fraction);
}

// The quadrature takes its radial shell count from the grid factor unless
// lrad gives it: 50 q f shells, f = 0.6 for hydrogen and helium, 0.6 q
// until the integral threshold switches. A factor that leaves an atom
// without a single shell would drop the atom from the integration.
void check_grid(const CardValues& card, const ScfOptions& opts)
{
    if (card.given(o_lang) && card.i(o_lang) < 0)
        out_of_range(o_lang, double(card.i(o_lang)));
    if (scfdata().lrad > 0)
        return;
    if (std::int64_t(50.0 * (0.6 * opts.grid) * 0.6) < 1)
        out_of_range(card.given(o_fact) ? o_fact : o_grid, opts.grid);
}

void set_ftc(const CardValues& card, ScfOptions& opts)
{
    if (opts.functional < 1 || opts.exchange_fraction != 0.0)
        fatalerr(1, label, "Cannot use FTC algorithm with this functional", 0, 0);
    write_list(6, "Using FTC plane wave algorithm");
    const std::int64_t ncs = igetival("ncs");
    if (gencount(ncs, published_inx()).ngcshells > 0)
        fatalerr_remedy(1, label, "This Basis MUST be segmented for FTC energy", 0, 0,
                        "The cc sets have general contractions: give segm on the basi card (basi=cc-pvdz segm)");
    opts.ftc_grid_final = 3.75;
    opts.ftc_grid_initial = 2.75;
    if (card.given(o_pwgd)) {
        // A final density of 0.1 points per bohr or less leaves no spacing
        // to build a grid on (the initial value falls back to 2.75 there).
        // The grids grow with the cube of the density: beyond 50 points per
        // bohr no run ends.
        opts.ftc_grid_final = card.r(o_pwgd, 0);
        if (!std::isfinite(opts.ftc_grid_final) || opts.ftc_grid_final <= 0.1 || opts.ftc_grid_final > 50.0)
            out_of_range(o_pwgd, opts.ftc_grid_final, "a density above 0.1 and at most 50 points per bohr");
        if (card.r(o_pwgd, 1) > 50.0)
            out_of_range(o_pwgd, card.r(o_pwgd, 1), "a density above 0.1 and at most 50 points per bohr");
        if (card.r(o_pwgd, 1) > 0.1 && std::isfinite(card.r(o_pwgd, 1)))
            opts.ftc_grid_initial = card.r(o_pwgd, 1);
    }
    opts.ftc_range_final = 7;
    opts.ftc_range_initial = 6;
    if (card.given(o_rang)) {
        // Rows of the eight-row range table.
        opts.ftc_range_final = card.i(o_rang, 0);
        opts.ftc_range_initial = card.i(o_rang, 1);
        for (const std::int64_t row : {opts.ftc_range_final, opts.ftc_range_initial})
            if (row < 1 || row > 8)
                out_of_range(o_rang, double(row));
    }
    opts.ftc_expansion = 6;
    setival("iroute", 2);
    setival("expl", 6);
    setival("ccdd", 1);
}

// Whether the deck's next card is a force card; the deck is left where it was.
bool next_card_is_force(int unit)
{
    std::string line;
    if (!io::read_line(unit, line))
        return false;
    io::backspace_unit(unit);
    return leading_lower(line, 4) == "forc";
}

} // namespace

ScfData& scfdata()
{
    static ScfData area;
    return area;
}

std::int64_t dft_number(std::string_view word)
{
    // The whole word: b3pw91-d3 is no b3pw91.
    std::string key(word.substr(0, word.find_last_not_of(' ') + 1));
    lowcase(key, std::int64_t(key.size()));
    for (std::size_t k = 0; k < dft_functionals.size(); ++k)
        if (dft_functionals[k] == key)
            return std::int64_t(k + 1);
    return 0;
}

ScfOptions scf_defaults(std::int64_t ncf)
{
    ScfOptions opts;
    opts.pseu = ncf >= 251 ? 0.002 : 0.0;
    return opts;
}

ScfOptions rdscfopts(int input_unit, bool open_shell)
{
    ScfOptions opts = scf_defaults(igetival("ncf"));
    CardValues card;
    if (open_shell) {
        // The open-shell card has no FTC words, no penalty function and no
        // size rule for pseudo-diagonalisation.
        opts.sthr = 5.0;
        opts.pseu = 0.0;
        opts.wavefunction = "UHF";
        for (std::size_t k = 0; k < uhf_noptions; ++k)
            card.slot[std::size_t(uhf_option_numbers[k])] = int(k + 1);
        readopt(input_unit, uhf_noptions, uhf_option_words, uhf_option_types,
                std::span(card.ival).first(3 * uhf_noptions), std::span(card.rval).first(3 * uhf_noptions),
                std::span(card.cval).first(uhf_noptions), std::span(card.found).first(uhf_noptions), {},
                card_words_among_options, grid_rules);
    } else {
        for (int m = 1; m <= int(scf_noptions); ++m)
            card.slot[std::size_t(m)] = m;
        readopt(input_unit, scf_noptions, option_words, option_types, card.ival, card.rval, card.cval, card.found, {},
                card_words_among_options, grid_rules);
    }

    // Values that would make the iterations meaningless end the run here,
    // before any work is done.
    // A gap to aim at and a Brillouin value to start DIIS below are not
    // negative: a negative one would mean what 0 does.
    if (card.given(o_gapm))
        opts.gapm = checked_real(card, o_gapm, 0.0, 1.0e6);
    if (card.given(o_nodd))
        opts.nodd = card.i(o_nodd);
    if (card.given(o_prin))
        opts.prin = card.i(o_prin);
    if (card.given(o_sthr))
        opts.sthr = checked_real(card, o_sthr, 1.0e-3, 30.0);
    if (card.given(o_thre))
        opts.thre = checked_real(card, o_thre, 1.0e-3, 30.0);
    if (card.given(o_diis))
        opts.diis = checked_real(card, o_diis, 0.0, 1.0e6);
    if (card.given(o_iter))
        opts.iter = checked_int(card, o_iter, 0, 1000000);
    if (card.given(o_lvsh)) {
        opts.lvsh = checked_real(card, o_lvsh, 0.0, 1.0e3);
        opts.lvsh_given = true;
    }
    if (card.given(o_virt))
        opts.virt = checked_int(card, o_virt, 0, 1000000);
    if (card.given(o_pseu))
        opts.pseu = checked_real(card, o_pseu, 0.0, 1.0e6);
    if (card.given(o_loca)) {
        // The method is checked now: an unknown one found only after the
        // iterations would end the run before the energy is recorded.
        opts.loca = true;
        opts.loca_word = leading_lower(card.text(o_loca), 5);
        const std::string method = opts.loca_word.substr(0, 4);
        if (std::find(localisation_methods.begin(), localisation_methods.end(), method) ==
            localisation_methods.end())
            fatalerr_remedy(1, label, "unknown localisation method " + method, 0, 0,
                            option_remedy("scf", "loca", trimmed_text(card.text(o_loca)), "boys or pipe"));
    }
    if (card.given(o_gran))
        opts.gran = checked_int(card, o_gran, 1, 1000000000);
    setival("gran", std::int32_t(opts.gran));
    if (card.given(o_grid))
        opts.grid = checked_real(card, o_grid, 1.0e-3, 1.0e3);
    if (card.given(o_fact))
        opts.grid = checked_real(card, o_fact, 1.0e-3, 1.0e3);
    if (card.given(o_core))
        opts.core = checked_real(card, o_core, -1.0e6, 1.0e6);
    if (!open_shell)
        setrval("core", opts.core);
    if (card.given(o_nbat))
        opts.nbat = checked_int(card, o_nbat, 1, 1000000000);
    opts.semi = card.given(o_semi);
    if (card.given(o_aufb))
        opts.aufb = std::max<std::int64_t>(checked_int(card, o_aufb, 0, 1000000), 1);
    if (card.given(o_lrad))
        scfdata().lrad = card.i(o_lrad);
    if (card.given(o_lang))
        scfdata().lang = card.i(o_lang);
    opts.pwav = card.given(o_pwav);
    if (card.given(o_anne)) {
        // The Fermi-Dirac occupations divide by the width: a width of 0
        // (also what the word without a value gives) cannot be used.
        opts.anne = true;
        opts.anne_width = card.r(o_anne);
        if (!std::isfinite(opts.anne_width) || opts.anne_width <= 0.0 || opts.anne_width > 1.0e3)
            out_of_range(o_anne, opts.anne_width);
        opts.pseu = -1.0;
    }

    if (card.given(o_dftp) || card.given(o_dft))
        set_functional(card, opts, open_shell, input_unit);
    if (opts.functional >= 1)
        check_grid(card, opts);

    setival("ftc0", 0);
    if (open_shell) {
        return opts;
    }
    if (opts.pwav)
        set_ftc(card, opts);
    else
        write_list(6, "Using traditional integral algorithm");

    // The partition level: a force step re-partitions at the level
    // published here, so it is the one the potentials are made with.
    if (opts.pwav && card.given(o_expc)) {
        opts.ftc_expansion = checked_int(card, o_expc, 1, 10);
        setival("expl", std::int32_t(opts.ftc_expansion));
    }
    opts.force_follows = next_card_is_force(input_unit);
    if (opts.force_follows && opts.pwav) {
        setival("expl", std::int32_t(opts.ftc_expansion));
        setival("irange", std::int32_t(opts.ftc_range_final));
        setrval("griddf", opts.ftc_grid_final);
    }
    return opts;
}

} // namespace zam
