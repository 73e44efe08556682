// Loop cards and the jump card (see loopcards.hpp). Holds no state of its
// own: the pass counters, and what the map read before the first card
// tells the scf cards, live in the card loop's state.
//
// The deck searches work on a map of the deck's line words, read afresh on
// every call, with lines numbered from 0. The unit is positioned by
// rewinding it and reading up to the wanted line; nothing else about the
// deck changes.
#include "driver/loopcards.hpp"

#include "core/deckline.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/cards.hpp"
#include "driver/deckcards.hpp"
#include "driver/jobsetup.hpp"
#include "geometry/dynamics.hpp"
#include "geometry/frequencies/numhess.hpp"
#include "geometry/path/pathcard.hpp"
#include "geometry/symkeep.hpp"
#include "geometry/symsetup.hpp"
#include "integrals/setup/sympairs.hpp"
#include "geometry/optimizer/optfile.hpp"
#include "geometry/optimizer/optgeom.hpp"
#include "geometry/optimizer/scan.hpp"
#include "jobfiles/summary.hpp"
#include "properties/polar/polnum.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "Problem in main DRIVER";
constexpr std::size_t word_length = 4;
// A backward search gives up after this many examined lines.
constexpr std::int64_t max_search_lines = 10000;
// The jump number is read from these columns (1-based, inclusive).
constexpr std::size_t number_first_column = 6;
constexpr std::size_t number_last_column = 80;

// Columns 1 to 4 of a line, lower-cased and blank-padded.
std::string line_word(std::string_view line)
{
    std::string word(line.substr(0, word_length));
    word.resize(word_length, ' ');
    lowcase(word, word_length);
    return word;
}

bool is_loop_word(std::string_view word)
{
    return std::find(loop_card_words.begin(), loop_card_words.end(), word) != loop_card_words.end();
}

// The words of every deck line, the lines themselves, the byte at which
// each begins, and the number of the line the unit stands at (the count of
// lines before its position).
struct DeckMap {
    std::vector<std::string> words;
    std::vector<std::string> lines;
    std::vector<std::int64_t> starts;
    std::size_t position = 0;
};

void seek_line(int unit, std::size_t line_number)
{
    io::rewind_unit(unit);
    std::string line;
    for (std::size_t k = 0; k < line_number && io::read_line(unit, line); ++k) {
    }
}

DeckMap map_deck(int unit)
{
    std::string line;
    std::size_t remaining = 0;
    while (io::read_line(unit, line))
        ++remaining;
    io::rewind_unit(unit);
    DeckMap deck;
    for (std::int64_t start = io::file_position(unit); io::read_line(unit, line); start = io::file_position(unit)) {
        deck.words.push_back(line_word(line));
        deck.lines.push_back(line);
        deck.starts.push_back(start);
    }
    deck.position = deck.words.size() - std::min(remaining, deck.words.size());
    seek_line(unit, deck.position);
    return deck;
}

// The number of a jump card: the first free-format value of columns 6 to
// 80; 0 when there is none or it is not an integer.
std::int64_t jump_number(std::string_view card)
{
    if (card.size() < number_first_column)
        return 0;
    const std::string_view columns =
        card.substr(number_first_column - 1, number_last_column - number_first_column + 1);
    const std::vector<std::string> values = io::split_list(columns);
    if (values.empty())
        return 0;
    return io::parse_int(values.front()).value_or(0);
}

struct LoopSearch {
    std::optional<std::size_t> loop_card; // line number of the loop card
    std::int64_t lines = 0;               // lines examined
};

// Goes up from the jump card on line `jump`: every jump met raises the
// nesting count, every loop card lowers it, except the first path card,
// which is the lower card of a reaction-path loop; the loop card that
// brings the count to 0 is the target. A search that reaches the first line
// keeps examining it until the line limit ends the search, but that line
// counts only once, so that a loop card there cannot be taken again for a
// further, unmatched jump (which would run that loop forever).
LoopSearch find_loop_card(const std::vector<std::string>& words, std::size_t jump)
{
    LoopSearch search;
    std::int64_t nesting = 0;
    bool path_seen = false;
    bool first_line_examined = false;
    std::size_t at = jump;
    while (true) {
        const std::string& word = words[at];
        const bool again = first_line_examined;
        first_line_examined = first_line_examined || at == 0;
        ++search.lines;
        if (!again) {
            if (word == "jump")
                ++nesting;
            if (is_loop_word(word)) {
                if (word == "path" && !path_seen)
                    path_seen = true;
                else
                    --nesting;
                if (nesting == 0) {
                    search.loop_card = at;
                    return search;
                }
            }
        }
        if ((again || !is_loop_word(word)) && search.lines > max_search_lines)
            return search;
        if (at > 0)
            --at;
    }
}

// The loops whose cards share a pass counter of the card loop (and the job
// files of their modules).
enum class LoopKind { none, optimisation, walk, dynamics, finite_difference };

LoopKind loop_kind(std::string_view word)
{
    if (word == "opti")
        return LoopKind::optimisation;
    if (word == "scan" || word == "path")
        return LoopKind::walk;
    if (word == "dyna")
        return LoopKind::dynamics;
    if (word == "numh" || word == "nump")
        return LoopKind::finite_difference;
    return LoopKind::none;
}

// The one nesting of loops of different kinds that means something: an
// optimisation at every point of a scan holds the scanned coordinate (a
// relaxed scan). Any other loop inside another would run on the outer
// loop's geometry or field and leave the outer loop the inner one's
// results: an optimisation of numerical Hessians, dynamics of
// optimisations, a field loop around an optimisation.
bool nesting_defined(std::string_view outer, std::string_view inner)
{
    return outer == "scan" && inner == "opti";
}

// The line numbers (from 1) in the deck as written of the lines of the
// comment-free copy on the unit: the copy leaves out whole comment lines.
// A converted deck replaced the copy: its lines are numbered as they stand.
std::vector<std::int64_t> written_line_numbers(int unit, std::size_t copy_lines)
{
    std::vector<std::string> copy;
    io::rewind_unit(unit);
    for (std::string line; copy.size() < copy_lines && io::read_line(unit, line);)
        copy.push_back(line);
    std::vector<std::int64_t> numbers;
    bool same = io::is_open(deck_copy_unit);
    if (same)
        io::rewind_unit(deck_copy_unit);
    std::string line;
    std::string kept;
    for (std::int64_t number = 1; same && io::read_line(deck_copy_unit, line); ++number) {
        if (!strip_comment(line, kept))
            continue;
        same = numbers.size() < copy.size() && copy[numbers.size()] == kept;
        numbers.push_back(number);
    }
    if (io::is_open(deck_copy_unit))
        io::rewind_unit(deck_copy_unit);
    if (!same || numbers.size() > copy.size()) {
        numbers.clear();
        for (std::size_t k = 0; k < copy_lines; ++k)
            numbers.push_back(static_cast<std::int64_t>(k) + 1);
    }
    // The copy ends in a blank line of its own.
    while (numbers.size() < copy_lines)
        numbers.push_back(numbers.empty() ? 1 : numbers.back() + 1);
    return numbers;
}

void keep_geometry_symmetry();

void optimisation_pass(const std::optional<LoopModule>& module)
{
    CardLoop& loop = card_loop();
    const int inp = job_units().inp;
    if (loop.nreal() <= 1) {
        read_card_line(inp);
        if (loop.opt_cycle == 0) {
            warnterm("WARNING: there is only one atom in the system!", "Skipping the geometry optimization step", 0,
                    0);
            loop.opt_cycle = 1;
        } else {
            // The jump has come back: the single point is done.
            loop.opt_cycle = 0;
            skipjump(inp);
        }
        return;
    }
    if (!module)
        card_not_available(Card::opti);
    const ModuleArea area = module_area();
    module->read_card(inp);
    if (loop.opt_cycle == 1)
        wrsummary(-2);
    const LoopStep step = module->step(area);
    // A step may leave the symmetry (a Z-matrix whose variables are not tied
    // by it); the SCF of the new geometry must not hold the atoms to it.
    keep_geometry_symmetry();
    ++loop.opt_cycle;
    if (step.finished) {
        wrsummary(loop.opt_cycle, step.converged ? SummaryGeometry::converged : SummaryGeometry::last);
        loop.opt_cycle = 0;
        loop.ffield_flag = 0;
        loop.qmmm_step = 0;
        skipjump(inp);
    }
}

// A pass with the module pattern: the free part of the work array is taken
// before the option reader runs.
LoopStep module_pass(const LoopModule& module)
{
    const ModuleArea area = module_area();
    module.read_card(job_units().inp);
    return module.step(area);
}

// Loops whose geometries leave the molecule's symmetry run their cards
// without it (no operations, no generators), as the SCF and force modules
// would otherwise hold the moved atoms to the symmetry of the geometry card.
// The molecule gets back those its final geometry keeps when the loop ends
// (the numerical Hessian and field loops end on the start); across the
// passes they are kept under the loop's own names, because the modules
// switch the symmetry off and on themselves, which overwrites `nsymC`.
struct SavedSymmetry {
    std::string_view count;
    std::string_view generators;
};
// The numerical Hessian displaces every atom; a dynamics run moves them at
// random; a reaction path leaves the symmetry when its transition vector
// does.
constexpr SavedSymmetry numh_symmetry{"nsymH", "ngenerH"};
constexpr SavedSymmetry dyna_symmetry{"nsymD", "ngenerD"};
constexpr SavedSymmetry path_symmetry{"nsymP", "ngenerP"};
// A finite field breaks the operations that do not leave it alone; the
// symmetrised builds of the SCF would drop the field's response along them.
constexpr SavedSymmetry nump_symmetry{"nsymF", "ngenerF"};

bool symmetry_saved(SavedSymmetry keys)
{
    int saved = 0;
    tstival(keys.count, saved);
    return saved != 0 && igetival(keys.count) >= 0;
}

void loop_symmetry_off(SavedSymmetry keys)
{
    if (!symmetry_saved(keys)) {
        setival(keys.count, symcnt().nsym);
        setival(keys.generators, igetival("ngener"));
    }
    symoff();
    setival("ngener", 0);
}

void loop_symmetry_on(SavedSymmetry keys)
{
    if (!symmetry_saved(keys))
        return;
    setival("nsymC", igetival(keys.count));
    symon();
    setival("ngener", igetival(keys.generators));
    setival(keys.count, -1);
}

void loop_symmetry(SavedSymmetry keys, bool finished)
{
    if (finished)
        loop_symmetry_on(keys);
    else
        loop_symmetry_off(keys);
}

// After a step that moved the atoms, the symmetry tables, the shell images
// and the switch of the integral package follow the operations the new
// geometry still has.
void keep_geometry_symmetry()
{
    const CardLoop& loop = card_loop();
    const KeptSymmetry kept = keep_moved_symmetry(loop.natoms, loop.nreal());
    if (kept.after == kept.before)
        return;
    SymSetup(loop.natoms, loop.nreal(), SymPairs);
    symoff();
    symon();
}

// The end of a loop whose geometries may leave the symmetry of its start.
void end_moving_loop(SavedSymmetry keys)
{
    loop_symmetry_on(keys);
    keep_geometry_symmetry();
}

void dynamics_pass(const LoopModule& module)
{
    CardLoop& loop = card_loop();
    const LoopStep step = module.step(ModuleArea{});
    ++loop.dyna_step;
    if (!step.finished)
        return;
    const JobUnits& units = job_units();
    for (const int unit : {units.iout, units.icond})
        io::writef(unit, "('Molecular dynamics run finished after',I8,' timesteps')", loop.dyna_step);
    loop.dyna_step = 0;
    skipjump(units.inp);
}

void note_loop_pass(Card card)
{
    CardLoop& loop = card_loop();
    const std::string_view word = card_words[static_cast<std::size_t>(card) - 1];
    loop.loop_word = std::string(word);
    switch (card) {
    case Card::opti:
        loop.loop_pass = loop.opt_cycle + 1;
        break;
    case Card::scan:
    case Card::path:
        loop.loop_pass = loop.scan_step + 1;
        break;
    case Card::dyna:
        loop.loop_pass = loop.dyna_step + 1;
        break;
    default:
        loop.loop_pass = loop.numh_pass + 1;
        break;
    }
}

} // namespace

void jumpcard(int unit)
{
    // One wait for the disk per loop pass: the files the pass replaced are
    // what a restart reads.
    try {
        io::sync_renewed_files();
    } catch (const io::IoError& failure) {
        fatalerr(1, label, failure.what(), 0, 0);
    }
    const std::optional<std::string> card = read_card_line(unit);
    const std::int64_t n = card ? jump_number(*card) : 0;
    const DeckMap deck = map_deck(unit);
    if (deck.position == 0)
        fatalerr(1, label, "Jump card has no associated jump target", 0, n);
    const std::size_t jump = deck.position - 1;
    const LoopSearch search = find_loop_card(deck.words, jump);
    if (!search.loop_card)
        fatalerr(1, label, "Jump card has no associated jump target", search.lines, n);
    std::size_t target = *search.loop_card;
    if (n >= 1) {
        // A target below the loop card would repeat part of the loop without
        // its loop card, which alone can end it.
        const auto distance = static_cast<std::int64_t>(jump - target);
        if (n < distance)
            fatalerr(1, label, "Jump card number does not reach its loop card", n, distance);
        target = n >= static_cast<std::int64_t>(jump) ? 0 : jump - static_cast<std::size_t>(n);
    }
    seek_line(unit, target);
}

namespace {

// A loop of the deck by the rules of the deck searches: a loop card opens
// it, the next jump card not taken by a loop inside closes it, and a
// reaction path holds its lower path card in between.
struct DeckLoop {
    std::size_t card = 0;
    std::optional<std::size_t> jump;
    std::optional<std::size_t> lower_path;
    std::optional<std::size_t> parent; // the innermost loop around this one
};

// The loops of the deck; the lines of jump cards that close none go to
// `stray_jumps` when given.
std::vector<DeckLoop> deck_loops(const std::vector<std::string>& words,
                                 std::vector<std::size_t>* stray_jumps = nullptr)
{
    std::vector<DeckLoop> loops;
    std::vector<std::size_t> open;
    for (std::size_t at = 0; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (word == "jump") {
            if (!open.empty()) {
                loops[open.back()].jump = at;
                open.pop_back();
            } else if (stray_jumps) {
                stray_jumps->push_back(at);
            }
        } else if (is_loop_word(word)) {
            if (word == "path" && !open.empty()) {
                DeckLoop& upper = loops[open.back()];
                if (words[upper.card] == "path" && !upper.lower_path) {
                    upper.lower_path = at;
                    continue;
                }
            }
            DeckLoop loop;
            loop.card = at;
            if (!open.empty())
                loop.parent = open.back();
            open.push_back(loops.size());
            loops.push_back(loop);
        }
    }
    return loops;
}

// The words of the deck that are no card but a letter away from some: the
// card loop passes them over with a warning, so that a misspelt loop card
// or jump card leaves a loop the check refuses without the word that made
// it. Words of fewer than three characters (atom lines) and the source
// lines of a basis (for) are left out.
std::string misspelt_cards(const std::vector<std::string>& lines, const std::vector<std::int64_t>& numbers)
{
    std::string named;
    int count = 0;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string word = card_word(lines[at]);
        if (word.empty() || card_index(word) != 0)
            continue;
        const std::string typed = word.substr(0, word.find(' '));
        if (typed.size() < 3 || typed == "for")
            continue;
        std::string nearest;
        for (const std::string_view card : card_words) {
            const std::string_view known = card.substr(0, card.find(' '));
            if (one_edit_apart(typed, known))
                nearest += (nearest.empty() ? "" : " ") + std::string(known) + "?";
        }
        if (nearest.empty())
            continue;
        named += (named.empty() ? "" : ", ") + typed + " on line " + std::to_string(numbers[at]) + " (" + nearest + ")";
        ++count;
    }
    if (count == 0)
        return {};
    return std::string(count == 1 ? "correct the card word the card loop does not know, "
                                  : "correct the card words the card loop does not know, ") +
           named + "; otherwise ";
}

// Ends the run for a deck whose loops cannot run, naming the lines as the
// deck was written and the words of the deck that look like misspelt cards;
// the unit is put back where it stood.
class LoopRefusal {
public:
    LoopRefusal(int unit, const DeckMap& deck)
        : numbers_(written_line_numbers(unit, deck.words.size())), misspelt_(misspelt_cards(deck.lines, numbers_))
    {
        seek_line(unit, deck.position);
    }

    std::int64_t line(std::size_t at) const { return numbers_[at]; }
    std::string where(std::size_t at) const { return " card on line " + std::to_string(line(at)); }

    // The report's two numbers are the lines of the cards named (0: one card).
    [[noreturn]] void refuse(const std::string& message, std::size_t first, std::optional<std::size_t> second,
                             const std::string& remedy) const
    {
        fatalerr_remedy(1, label, message, line(first), second ? line(*second) : 0,
                        misspelt_ + remedy);
    }

private:
    std::vector<std::int64_t> numbers_;
    std::string misspelt_;
};

} // namespace

namespace {

// The derivative cards whose integral block limits the SCF of each scf card
// checks before it runs: every one that works in its basis, past later scf
// cards too, so that a deck of several SCFs stops before the first of them
// and not after the work of the others.
void note_scf_cards(int unit, const DeckMap& deck)
{
    CardLoop& loop = card_loop();
    loop.deck_path = io::unit_path(unit);
    loop.scf_cards.clear();
    for (std::size_t at = 0; at < deck.lines.size(); ++at) {
        if (card_word(deck.lines[at]) != "scf ")
            continue;
        std::int32_t cards = 0;
        for (std::size_t next = at + 1; next < deck.lines.size(); ++next) {
            const std::string word = card_word(deck.lines[next]);
            if (reads_basis_or_molecule(word))
                break;
            if (word == "forc")
                cards |= 1;
            if (word == "hess")
                cards |= 2;
            if (word == "mp2 " || word == "lmp2")
                cards |= 4;
        }
        loop.scf_cards.push_back({deck.starts[at], cards});
    }
}

} // namespace

std::int32_t later_derivative_cards(int unit)
{
    const CardLoop& loop = card_loop();
    const std::string path = io::unit_path(unit);
    if (path.empty() || path != loop.deck_path)
        return 0;
    const std::int64_t start = io::file_position(unit);
    const auto found = std::ranges::find(loop.scf_cards, start, &CardLoop::ScfCard::start);
    return found == loop.scf_cards.end() ? 0 : found->derivative_cards;
}

void check_deck_loops(int unit)
{
    const DeckMap deck = map_deck(unit);
    note_scf_cards(unit, deck);
    read_time_deck() = ReadTimeDeck{io::unit_path(unit), deck.lines, deck.starts};
    // The card loop never reads past the first stop card: the loops that run
    // begin above it. Their jump cards may lie below it, where the searches
    // find them: a stop inside a loop ends the run there on purpose, and the
    // loop's checkpoint resumes it in the next run of the deck.
    std::size_t end = 0;
    while (end < deck.lines.size() && card_word(deck.lines[end]) != "stop")
        ++end;
    std::optional<LoopRefusal> refusal;
    const auto refused = [&]() -> const LoopRefusal& {
        if (!refusal)
            refusal.emplace(unit, deck);
        return *refusal;
    };

    // The card loop finds an indented card, the searches of the jump card
    // and of a finished loop do not: the loop would repeat under another
    // loop card or end in a fatal error after its first pass.
    for (std::size_t at = 0; at < deck.lines.size(); ++at) {
        const std::string word = card_word(deck.lines[at]);
        if (((is_loop_word(word) && at < end) || word == "jump") && deck.words[at] != word)
            refused().refuse("The " + word + refused().where(at) +
                                 " does not begin in column 1: the loop searches read columns 1 to 4 only",
                             at, std::nullopt,
                             "begin every loop card (opti, numh, dyna, scan, path, nump) and every jump card in "
                             "column 1");
    }

    std::vector<std::size_t> stray_jumps;
    std::vector<DeckLoop> loops = deck_loops(deck.words, &stray_jumps);
    // A jump that closes no loop would let every card before it run, job
    // files and all, and then stop at the jump.
    for (const std::size_t at : stray_jumps)
        if (at < end)
            refused().refuse("The jump" + refused().where(at) +
                                 " closes no loop: no loop card (opti, numh, dyna, scan, path, nump) above it "
                                 "is open",
                             at, std::nullopt,
                             "remove the jump card, or put the loop card of the cards it repeats above them");
    // In deck order, those below the stop card are the tail of the list: the
    // parents of the others keep their places.
    std::erase_if(loops, [end](const DeckLoop& loop) { return loop.card >= end; });
    for (const DeckLoop& loop : loops) {
        const std::string& word = deck.words[loop.card];
        if (!loop.jump)
            refused().refuse("The " + word + refused().where(loop.card) +
                                 " opens a loop that no jump card closes: the loop would run once and end "
                                 "without its result",
                             loop.card, std::nullopt,
                             "end the cards the " + word + " loop repeats with a jump card (in column 1)" +
                                 (word == "path" ? ", after the lower path card" : ""));
        if (word == "path" && !loop.lower_path)
            refused().refuse("The path" + refused().where(loop.card) +
                                 " has no lower path card before its jump card on line " +
                                 std::to_string(refused().line(*loop.jump)) +
                                 ": a reaction path loop runs between two path cards",
                             loop.card, *loop.jump,
                             "put the energy and gradient cards between two path cards, and the jump card "
                             "after the lower one");
    }

    const auto inside = [&](const DeckLoop& outer, const DeckLoop& inner) {
        return outer.card < inner.card && inner.card < *outer.jump;
    };
    for (const DeckLoop& inner : loops) {
        const std::string& word = deck.words[inner.card];
        for (const DeckLoop& outer : loops) {
            const std::string& outer_word = deck.words[outer.card];
            if (!inside(outer, inner) || loop_kind(outer_word) != loop_kind(word))
                continue;
            refused().refuse("The " + word + refused().where(inner.card) + " lies inside the " + outer_word +
                                 " loop of line " + std::to_string(refused().line(outer.card)) +
                                 ": loops of one kind (opti; scan and path; dyna; numh and nump) cannot nest",
                             inner.card, outer.card,
                             "close the outer " + outer_word + " loop with its jump card before the inner " + word +
                                 " card, or remove the inner " + word + " card and its jump");
        }
    }
    for (const DeckLoop& inner : loops) {
        if (!inner.parent)
            continue;
        const std::string& word = deck.words[inner.card];
        const DeckLoop& outer = loops[*inner.parent];
        const std::string& outer_word = deck.words[outer.card];
        if (nesting_defined(outer_word, word))
            continue;
        refused().refuse("The " + word + refused().where(inner.card) + " lies inside the " + outer_word +
                             " loop of line " + std::to_string(refused().line(outer.card)) + ": " + word +
                             " loops cannot run inside " + outer_word +
                             " loops (of loops of different kinds only opti inside scan nests, a relaxed scan)",
                         inner.card, outer.card,
                         "close the " + outer_word + " loop with its jump card before the " + word +
                             " card, so that the loops run one after the other, or remove the inner " + word +
                             " card and its jump");
    }

    for (const DeckLoop& loop : loops) {
        if (deck.words[loop.card] != "scan")
            continue;
        const std::string card = deck.lines[loop.card].substr(0, number_last_column);
        if (scan_range_is_empty(card))
            refused().refuse("The scan" + refused().where(loop.card) +
                                 " has an empty range: its end lies behind its start in the direction of the step, "
                                 "so the scan would compute no point",
                             loop.card, std::nullopt,
                             "give the range as first, last and a step that leads from first to last (range 100 "
                             "110 5, or range 110 100 -5)");
    }

    // Cards the card loop would pass over, once the loops are known to run.
    check_deck_cards(deck.lines, written_line_numbers(unit, deck.lines.size()));
    seek_line(unit, deck.position);
}

void skipjump(int unit)
{
    std::int64_t nesting = 1;
    bool path_seen = false;
    std::string line;
    while (true) {
        if (!io::read_line(unit, line))
            fatalerr(2, label, "Unable to find matching JUMP line in input deck!", 0, 0);
        const std::string word = line_word(line.substr(0, number_last_column));
        if (word == "path" && !path_seen) {
            path_seen = true;
            continue;
        }
        if (is_loop_word(word))
            ++nesting;
        if (word == "jump" && --nesting < 1) {
            setival("isumscf", 0);
            return;
        }
    }
}

void backkey(int unit, std::string_view keyword)
{
    const std::string key = line_word(keyword);
    const DeckMap deck = map_deck(unit);
    // Line deck.position - 1 is the current card; the search starts above it.
    for (std::size_t at = deck.position > 0 ? deck.position - 1 : 0; at-- > 0;) {
        if (deck.words[at] == key) {
            seek_line(unit, at);
            return;
        }
    }
    fatalerr(3, label, "Unable to find matching keyword in input deck!", 0, 0);
}

std::optional<LoopModule> built_loop_module(Card card)
{
    switch (card) {
    case Card::opti:
        return LoopModule{[](int unit) {
                              CardLoop& loop = card_loop();
                              if (std::optional<OptLoopCards> cards = preopt(unit, loop.opt_cycle, loop.nreal())) {
                                  loop.opti_loop_cards = std::move(cards->loop);
                                  loop.opti_surface_cards = std::move(cards->surface);
                              }
                          },
                          [](const ModuleArea& area) {
                              const CardLoop& loop = card_loop();
                              const OptPassEnd end =
                                  OPTGEOM(area.length, area.work, {loop.opti_loop_cards, loop.opti_surface_cards},
                                          loop.opt_cycle == 0);
                              return LoopStep{end.finished, false, end.converged};
                          }};
    case Card::scan:
        return LoopModule{[](int unit) { scaninp(unit, card_loop().scan_step); },
                          [](const ModuleArea& area) { return LoopStep{SCAN(area.length), false}; }};
    case Card::dyna:
        return LoopModule{nullptr, [](const ModuleArea&) {
                              const bool finished =
                                  dynamain(job_units().inp, card_loop().dyna_step, card_loop().nreal());
                              if (finished)
                                  end_moving_loop(dyna_symmetry);
                              else
                                  loop_symmetry_off(dyna_symmetry);
                              return LoopStep{finished, false};
                          }};
    case Card::numh: {
        // The cards the option reader takes off the deck make the identity
        // of the checkpoint the pass writes.
        const auto cards = std::make_shared<std::string>();
        return LoopModule{[cards](int unit) { *cards = rdnumh(unit, card_loop().numh_pass == 0); },
                          [cards](const ModuleArea& area) {
                              const bool finished = HESSNUM(area.length, *cards, card_loop().numh_pass == 0);
                              loop_symmetry(numh_symmetry, finished);
                              return LoopStep{finished, false};
                          }};
    }
    case Card::path:
        return LoopModule{[](int unit) {
                              if (std::optional<std::string> cards = pathinp(unit, card_loop().scan_step))
                                  card_loop().path_cards = std::move(*cards);
                          },
                          [](const ModuleArea& area) {
                              const PathFlags flags =
                                  PATH(area.length, card_loop().path_cards, card_loop().scan_step == 0);
                              if (flags.finished)
                                  end_moving_loop(path_symmetry);
                              else if (flags.symmetry_broken)
                                  loop_symmetry_off(path_symmetry);
                              return LoopStep{flags.finished, flags.back};
                          }};
    case Card::nump: {
        const auto cards = std::make_shared<std::string>();
        return LoopModule{[cards](int unit) { *cards = rdnump(unit); }, [cards](const ModuleArea& area) {
                              const bool finished = POLNUM(area.length, *cards, card_loop().numh_pass == 0);
                              loop_symmetry(nump_symmetry, finished);
                              return LoopStep{finished, false};
                          }};
    }
    default:
        return std::nullopt;
    }
}

void run_loop_card(Card card, const std::optional<LoopModule>& module)
{
    if (card == Card::opti) {
        note_loop_pass(card);
        optimisation_pass(module);
        return;
    }
    if (!module)
        card_not_available(card);
    CardLoop& loop = card_loop();
    const int inp = job_units().inp;
    note_loop_pass(card);
    switch (card) {
    case Card::numh:
    case Card::nump:
        if (module_pass(*module).finished) {
            loop.numh_pass = 0;
            skipjump(inp);
        } else {
            ++loop.numh_pass;
        }
        break;
    case Card::scan:
        if (module_pass(*module).finished) {
            loop.scan_step = 0;
            skipjump(inp);
        } else {
            ++loop.scan_step;
        }
        break;
    case Card::path: {
        const LoopStep step = module_pass(*module);
        if (step.finished) {
            loop.scan_step = 0;
            skipjump(inp);
        } else {
            ++loop.scan_step;
            if (step.back)
                backkey(inp, "path");
        }
        break;
    }
    case Card::dyna:
        dynamics_pass(*module);
        break;
    default:
        fatalerr(1, "DRIVER", "not a loop card", static_cast<int>(card), 0);
    }
}

} // namespace zam
