// The card loop DRIVER: the job from the command line to the end-of-job
// report. It reads the deck one line at a time, recognises each card by its
// first four non-blank characters, allocates the work array before the first
// card that needs it, times every step and hands the card to its handler
// (cards.hpp), which reads the card line itself.
//
// Card handlers of the computing modules follow one pattern: take the free
// part of the work array with module_area(), call the module's option reader
// on the input unit, then its executor with area.length words from
// area.ifree on. Modules that leave blocks on the work-array stack run inside
// run_marked().
#pragma once

#include "core/clocks.hpp"
#include "core/deckline.hpp"
#include "core/pool.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

namespace zam {

// The cards of the card table (core/deckline.hpp), in its order.
enum class Card : int {
    titl = 1, file, cpu, text, calc, geom, basi, inte, gues, scf, forc, intc, freq, nbo,
    pop, pop_equals, semi, opti, mass, nmr, lmp2, numh, rest, nucl, mp2, mem_equals, percent_mem, jump,
    clea, stop, hess, dyna, anfc, corr, ffld, prop, scan, path, qmmm, nump, pola, cosm
};

// Index (1 to 42) of a 4-character card word, 0 when it is not in the table.
int card_index(std::string_view word);
// The card word of a deck line: the four characters after its leading
// blanks, within its first 80 columns, lower-cased and blank-padded; empty
// for a blank line.
std::string card_word(std::string_view line);
// Whether the card of that word reads another basis or molecule, or leaves
// the basis for a semi-empirical method (basi, geom and its synonym nucl,
// semi): the cards after it work with other shells than those before it.
bool reads_basis_or_molecule(std::string_view word);

// State of the card loop for the whole run (module-wide). Memory sizes are in
// 8-byte words.
struct CardLoop {
    std::int64_t lcore = 2000000;  // work-array length; memory cards change it before the allocation
    // No memory card has set lcore: it is the machine's default, which may
    // be cut to what the system grants.
    bool lcore_default = false;
    std::int64_t incore = 0;       // in-core integral storage allowance
    std::int64_t indisk = 0;       // on-disk integral storage allowance
    std::string memory_reading;    // how the memory card's sizes were read, for the report
    bool store_chosen = false;     // a memory card gave core= or disk=
    std::int64_t ioffset = 0;
    bool allocated = false;
    std::string card_name = "INIT"; // step being timed
    double loop_start = 0.0;        // elapsed seconds when the first card was read
    double previous_cpu = 0.0;      // end of the last timed step
    double previous_elapsed = 0.0;
    // The clocks of the step lines and the end-of-job times, in seconds; a
    // test puts its own in.
    std::function<double()> cpu_seconds = cputime;
    std::function<double()> elapsed_seconds = walltime;
    std::string allocation_card;    // card word at which the work array was allocated
    bool guess_done = false;        // a gues card ran since the last scf card
    bool geometry_card = false;     // the geometry input reads a card line
    bool basis_defined = false;     // a basi card ran since the last geometry step
    bool semi_run = false;          // a semi card ran since the last geometry step
    bool scf_run = false;           // an scf or semi card ran since the last basi card or geometry step
    // Nuclear charges of the centres of the last geometry step, and of those
    // the basis in use was read for: a later geometry card moves that basis
    // onto its molecule only when they agree.
    std::vector<double> geometry_charges;
    std::vector<double> basis_charges;
    std::int64_t natoms = 0;        // centres of the last geometry step, dummies included
    std::int64_t ndummy = 0;
    std::int64_t opt_cycle = 0;     // passes of the opti card in the current optimisation
    std::int64_t scan_step = 0;     // shared by scan and path
    // The cards the checkpoints of the opti and path loops record, read by
    // the loop card on the loop's first pass (the upper path card) and kept
    // for all its passes.
    std::string path_cards;
    std::string opti_loop_cards;
    std::string opti_surface_cards;
    std::int32_t ffield_flag = 0;
    std::int64_t dyna_step = 0;
    std::int64_t qmmm_step = 0;
    std::int64_t numh_pass = 0;     // passes of the numh or nump card in the current loop
    // The cards that said they take the SCF's quantities after lmp2 (once each).
    std::vector<std::string> scf_after_local_mp2_said;
    // The loop card whose pass ran last and the number of that pass (from
    // 1): a loop that cannot go on names them.
    std::string loop_word;
    std::int64_t loop_pass = 0;
    // The scf cards of the deck, as check_deck_loops read it from the file
    // deck_path: the byte at which each begins on the input unit, and the
    // derivative cards that follow it (see later_derivative_cards).
    struct ScfCard {
        std::int64_t start = 0;
        std::int32_t derivative_cards = 0;
    };
    std::string deck_path;
    std::vector<ScfCard> scf_cards;
    std::string start_date;
    std::string start_date2;
    std::string end_date;
    std::string end_date2;

    std::int64_t nreal() const { return natoms - ndummy; }
};

CardLoop& card_loop();

// The job: command line, job set-up, the cards of the deck, the end-of-job
// report. Returns when the job has ended normally.
void DRIVER(std::span<const std::string_view> args);

// The task-layer member that runs the card loop: it calls DRIVER on the
// command-line arguments and returns when it returns. It lives with the
// driver, the one folder that may call the card loop.
void para_driver(std::span<const std::string_view> args);

// The step line of the card just finished (card_name): its CPU and elapsed
// minutes, printed when more than 0.03 elapsed minutes have passed since
// the previous step. With `advance` the current times become the start of
// the next step, whether or not the line was printed.
void step_timing(bool advance);

// Statistics of slave processes after a step line; a run without slaves
// (nslv 0, always in this build) prints nothing.
void loopstat(int unit, double cpu_minutes, double elapsed_minutes);

// The free part of the work array for a module's executor: `length` words
// from word `ifree` on (length = lcore - ifree).
struct ModuleArea {
    std::int64_t ifree = 0;
    std::int64_t length = 0;
    std::span<double> work;
};
ModuleArea module_area();

// Runs a module between mmark and retmark, so that whatever it leaves on the
// work-array stack is released.
template <class Body>
void run_marked(Body&& body)
{
    mmark();
    body();
    retmark();
}

// The next line of the deck as a card handler reads it (its first 80
// columns); nothing at the end of the deck. A read failure is fatal, and so
// is text beyond column 80 unless the line `may_be_cut` (a title or text).
std::optional<std::string> read_card_line(int unit, bool may_be_cut = false);

// Geometric helpers. shiftgeo adds the shift to the coordinates of the
// atoms (rows of 5 reals, coordinates in words 2 to 4) and to the centres of
// the primitive shells (rows of 13 reals, centre in words 11 to 13) of the
// contracted shells (records of 12 integers; words 1 and 5 give the
// primitive range as first - 1 and last).
void shiftgeo(std::span<double> atoms, std::span<double> primitives, std::span<const std::int32_t> shells,
              std::span<const double, 3> shift, std::int64_t natoms, std::int64_t ncs);
// c := a x b.
void crossvec(std::span<const double, 3> a, std::span<const double, 3> b, std::span<double, 3> c);

} // namespace zam
