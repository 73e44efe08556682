// The memory needs of the cards of one basis (see cardmemory.hpp).
//
// The counts follow the blocks the drivers reserve, in words of the basis's
// triangle T = n(n+1)/2 and square S = n^2 of its n functions and the
// shell-pair triangle P of its shells:
//   closed-shell SCF   9 T + 6 S at once (density, Fock, overlap and
//                      one-electron triangles, eigenvectors, the DIIS
//                      squares), the open shell 7 T more;
//   Kohn-Sham          the quadrature's batch arrays beside them, about
//                      700,000 words whatever the basis;
//   pola               17 T + 2 S (the field perturbations and their
//                      responses) and an n x virtuals block;
//   hess               22 T + 4 S and the CPHF's pass reserve for one atom
//                      (cphfpassC's least), at least its block limit of
//                      2,000,000 words unless the card sets limi=, and its
//                      integral blocks beside them (by the highest angular
//                      momentum of the basis);
//   forc, nmr          no more than the SCF's matrices, and the starting
//                      limit of an integral block (800,000; pola
//                      2,000,000);
//   mp2, lmp2          the least of its pass plan and bin sort
//                      (mp2_least_words), counted with every occupied
//                      orbital correlated: the frozen core only lowers it
//                      (the local MP2's default plan takes the passes of
//                      the SMAL plan where it finds no room).
// The shell-pair tables, the screening and symmetry maps of the integrals
// take about 14 P and 20,000 words more. Measured against the high-water
// marks of real runs (benchmarks/default_array_ordinary_decks.sh has the
// figures); the integral buffers of a small molecule in a basis of f and g
// shells can be more than the matrices, and those the SCF's integral set-up
// checks exactly before the first cycle.
#include "driver/cardmemory.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/deckline.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/driver.hpp"
#include "gradient/force.hpp"
#include "hessian/hessopt.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "jobfiles/control.hpp"
#include "mp2/newtrans.hpp"
#include "nmr/nmropt.hpp"
#include "properties/polar/polar.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace zam {

namespace {

constexpr std::int64_t pair_table_words = 14;  // per shell pair
constexpr std::int64_t fixed_table_words = 20000;
constexpr std::int64_t quadrature_words = 700000;
constexpr std::int64_t polar_buffer_words = 560000;
constexpr std::int64_t cphf_pass_reserve = 1000000;
// The Hessian's integral blocks beside its matrices at a short array, by
// the highest angular momentum of the basis: none to speak of up to d
// shells; 3.5 million words with f shells (water cc-pVTZ: 3.1 million, 40
// xenon f shells of def2-SVP: 4.5 million at a 6 million word array); 18
// million with g shells (water cc-pVQZ peaks at 19.8 million).
constexpr std::int64_t hess_buffer_words(std::int64_t lmax)
{
    return lmax <= 2 ? 0 : lmax == 3 ? 3500000 : 18000000;
}

// The options of a deck line after its card word as the card's option
// reader takes them: keywords of 4 characters, lower case, each with the
// text of its value (empty without one).
struct LineOption {
    std::string keyword;
    std::string value;
};

std::vector<LineOption> line_options(std::string_view line)
{
    constexpr std::int64_t line_length = 300; // as the option reader reads a deck line
    constexpr std::int64_t keyword_length = 4;
    constexpr std::int64_t value_length = 256;
    std::string text(line.substr(0, std::size_t(line_length)));
    text.resize(std::size_t(line_length), ' ');
    std::int64_t pos = 1;
    std::int64_t count = 0;
    int equals = 0;
    std::string keyword;
    std::string value;
    Rdword(text, pos, line_length, value, value_length, count, equals); // the card word
    std::vector<LineOption> options;
    while (true) {
        Rdword(text, pos, line_length, keyword, keyword_length, count, equals);
        if (count == 0)
            break;
        lowcase(keyword, keyword_length);
        LineOption option{keyword, {}};
        if (equals == 1) {
            Rdword(text, pos, line_length, value, value_length, count, equals);
            option.value = value.substr(0, std::size_t(std::max<std::int64_t>(count, 0)));
        }
        options.push_back(std::move(option));
    }
    return options;
}

// A Kohn-Sham scf line: a functional named by dft= or dftp=.
bool names_functional(std::string_view line)
{
    return std::ranges::any_of(line_options(line), [](const LineOption& option) {
        return (option.keyword == "dft " || option.keyword == "dftp") && !option.value.empty();
    });
}

// An integer key of the control file, nothing when it is not there.
std::optional<std::int64_t> control_count(int unit, std::string_view key)
{
    io::rewind_unit(unit);
    const std::optional<std::string> line = find_key_line(unit, key);
    if (!line)
        return std::nullopt;
    try {
        return std::stoll(line->substr(key.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The counts of the basis in use and of the molecule's electrons, nothing
// when the job files do not hold them (the SCF then stops on its own).
std::optional<BasisCounts> basis_counts()
{
    int flagged = 0;
    tstival("ncf", flagged);
    if (flagged == 0)
        return std::nullopt;
    BasisCounts basis;
    basis.ncf = igetival("ncf");
    basis.ncs = igetival("ncs");
    const InxTable inx = published_inx();
    for (std::int64_t shell = 1; shell <= basis.ncs; ++shell)
        basis.lmax = std::max<std::int64_t>(basis.lmax, shell_momentum(inx.get(shell, 12)));
    constexpr int control_unit = 1;
    if (!io::try_open_unit(control_unit, jobfile(".control"), io::Status::Old))
        return std::nullopt;
    const std::optional<std::int64_t> nalpha = control_count(control_unit, "$nalpha");
    const std::optional<std::int64_t> nbeta = control_count(control_unit, "$nbeta");
    const std::optional<std::int64_t> multiplicity = control_count(control_unit, "$multiplicity");
    io::close_unit(control_unit);
    if (!nalpha || !nbeta || basis.ncf <= 0)
        return std::nullopt;
    basis.nalpha = std::clamp<std::int64_t>(*nalpha, 0, basis.ncf);
    basis.nbeta = std::clamp<std::int64_t>(*nbeta, 0, basis.ncf);
    // As the SCF module tells them: a closed shell has no $nbeta.
    basis.open_shell = basis.nbeta != 0 || multiplicity.value_or(1) != 1;
    if (!basis.open_shell)
        basis.nbeta = basis.nalpha;
    return basis;
}

} // namespace

CardNeed card_need(std::string_view line, const BasisCounts& basis, bool dft)
{
    const std::string word = card_word(line);
    CardNeed need{trimmed(word), 0, 0};
    const std::int64_t n = basis.ncf;
    const std::int64_t triangle = n * (n + 1) / 2;
    const std::int64_t square = n * n;
    const std::int64_t tables = pair_table_words * (basis.ncs * (basis.ncs + 1) / 2) + fixed_table_words;
    const std::int64_t virtuals = std::max<std::int64_t>(n - basis.nalpha, 0);
    if (word == "scf ") {
        need.least = (basis.open_shell ? 16 : 9) * triangle + 6 * square;
        need.words = need.least + tables + (names_functional(line) ? quadrature_words : 0);
    } else if (word == "pola" && !basis.open_shell && !dft) {
        const std::int64_t matrices = 17 * triangle + 2 * square;
        need.least = std::max<std::int64_t>(matrices, polar_block_limit);
        need.words = std::max(matrices + n * virtuals + tables + polar_buffer_words, need.least + tables);
    } else if (word == "hess") {
        const std::int64_t matrices = 22 * triangle + 4 * square + cphf_pass_reserve;
        const bool own_limits = std::ranges::any_of(line_options(line), [](const LineOption& option) {
            return option.keyword == "limi";
        });
        need.least = std::max<std::int64_t>(matrices, own_limits ? 0 : hess_block_limit);
        need.words = need.least + tables + hess_buffer_words(basis.lmax);
    } else if (word == "forc") {
        need.least = force_block_limit;
        need.words = need.least + tables;
    } else if (word == "nmr " || word == "mass") {
        need.least = nmr_block_limit;
        need.words = need.least + tables;
    } else if ((word == "mp2 " || word == "lmp2") && !basis.open_shell && basis.nalpha > 0) {
        // The local MP2 passes over the shell pairs as mp2 does where its
        // default plan finds no room.
        // One correlated orbital is the least any frozen core leaves.
        need.least = square + walk_reserve_floor;
        need.words = tables + mp2_least_words(basis.nalpha, virtuals, n);
    }
    return need;
}

std::vector<CardNeed> basis_cards_need(const std::vector<std::string>& lines, std::size_t at,
                                       const BasisCounts& basis)
{
    std::vector<CardNeed> needs;
    bool dft = false;
    for (std::size_t next = at; next < lines.size(); ++next) {
        const std::string word = card_word(lines[next]);
        if (next > at && reads_basis_or_molecule(word))
            break;
        if (word == "scf ")
            dft = names_functional(lines[next]);
        CardNeed need = card_need(lines[next], basis, dft);
        if (need.words > 0)
            needs.push_back(std::move(need));
    }
    return needs;
}

std::int64_t advised_words(std::int64_t words) { return words + words / 10; }

void check_card_memory(int unit)
{
    CardMemory& noted = work_pool().card_need;
    noted = CardMemory{};
    const ReadTimeDeck& deck = read_time_deck();
    const std::optional<std::size_t> at = deck.line_at(unit, io::file_position(unit));
    if (!at)
        return;
    const std::optional<BasisCounts> basis = basis_counts();
    if (!basis)
        return;
    const std::vector<CardNeed> needs = basis_cards_need(deck.lines, *at, *basis);
    if (needs.empty())
        return;
    const auto largest = std::ranges::max_element(needs, {}, &CardNeed::words);
    const auto surest = std::ranges::max_element(needs, {}, &CardNeed::least);
    noted.card = largest->card;
    noted.words = advised_words(largest->words);
    const std::int64_t length = memstat().length;
    if (surest->least <= length)
        return;
    fatalerr_remedy(1, "scf", "work array too short for the " + surest->card + " card: least need, length",
                    surest->least, length,
                    "Before any SCF work: the " + largest->card + " card in this basis of " +
                        std::to_string(basis->ncf) + " functions needs about " + std::to_string(largest->words) +
                        " words, " + memory_remedy(noted.words) +
                        ", which holds every card up to the next basis");
}

} // namespace zam
