// Fatal errors, warnings and exits. A condition that a routine cannot handle
// ends the run through fatalerr, which writes the fatal-error report on the
// output unit, repeats its message lines on standard error (with the reason
// when the report itself could not be written) and ends the process with a
// non-zero status; warnings are written and the run goes on; memcheck and
// allocerr add their own line before the fatal report and end with status
// 9; progexit ends the process with the caller's status after the caller's
// own lines only, which it repeats on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Output unit of the fatal-error report (module-wide): 0, standard error,
// until the job set-up has opened <job>.out on unit 6.
struct ErrorState {
    int output_unit = 0;
    // The program has started but not yet opened its report: a stop then
    // tells the terminal its reason alone. Set by the card loop at its
    // start, cleared when the report unit is set.
    bool before_report = false;
    bool reporting = false; // a fatal report is being written
    // The start of the run's end line on standard output: the job name and
    // its last energy. Set by the job set-up when the report goes to a file
    // of its own; empty until then (and for a report on standard output,
    // which carries its own end).
    std::function<std::string()> job_line;
    // What the deck lacks for the card being run (a geometry, a basis, an
    // SCF before it), for the report of a value that such a card leaves for
    // the later ones and that is not there; empty when it lacks nothing.
    // Set by the card loop.
    std::function<std::string()> missing_value_remedy;
    // How the memory card's sizes were read ("mem=4000 read as 4000
    // words"), for the memory line of the report; empty without a memory
    // card. Set by the card loop.
    std::function<std::string()> memory_reading;
    // The results the run did not reach, each once (note_unconverged).
    std::vector<std::string> unconverged;
};

ErrorState& error_state();

// The job set-up calls this with 6 once the report file is open.
void set_error_unit(int unit);

// Exit status of the process after a fatal error.
inline constexpr int fatal_exit_status = 1;

// Writes the fatal-error report, keeps its two lines as the named texts
// errm1 and errm2 (cut to 256 characters; the report keeps them whole),
// and ends the process with fatal_exit_status.
[[noreturn]] void fatalerr(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                           std::int64_t n2);
// fatalerr with a second line that tells the user what to do: kept after
// the message in the report and repeated on standard error. The message
// itself stays as given (later runs and scripts look for it).
[[noreturn]] void fatalerr_remedy(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                                  std::int64_t n2, std::string_view remedy);
// fatalerr_remedy whose remedy leads on standard error: for a message
// kept for scripts that names a cause other than the real one (a basis
// label of its own is no missing basis).
[[noreturn]] void fatalerr_remedy_first(int errnum, std::string_view label, std::string_view message,
                                        std::int64_t n1, std::int64_t n2, std::string_view remedy);
// fatalerr for a value that an earlier card leaves for the later ones (a
// named parameter, a named matrix, a key of <job>.control) when it is not
// there: the report gains the line of missing_value_remedy, when it gives
// one, after the message, which stays as given.
[[noreturn]] void fatalerr_missing(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                                   std::int64_t n2);
// fatalerr ending the process with `status` instead (a plan that finds no
// room ends with memory_exit_status, as the memory checks do).
[[noreturn]] void fatalerr_status(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                                  std::int64_t n2, int status);


// Writes the title line and the message line (with both numbers when either
// is non-zero) on the output unit `iout`.
void warnmsg(std::string_view title, std::string_view message, std::int64_t n1, std::int64_t n2);

// A warning about something that changes what the run computes (a card
// skipped, an SCF that did not converge): written as warnmsg writes it and
// repeated on standard error, so that the terminal learns of it too.
void warnterm(std::string_view title, std::string_view message, std::int64_t n1, std::int64_t n2);

// Repeats report lines (several when the text holds line feeds) on standard
// error, without their leading blanks.
void tell_terminal(std::string_view text);

// The end line of the run on standard output: the job line, then the
// outcome (" JOB FINISHED" or the fatal line). Nothing without a job line.
void end_line(std::string_view outcome);

// What to give a run that needs a work array of `words` words: "give
// mem=N (millions of words) at the top of the deck", N rounded up.
// Where the limits of this process (address space, data, control group;
// not the installed memory) cannot hold a work array of `words`
// words beside the room of the program and its BLAS library, what they
// would have to allow (", in a process that may use at least N MB (this one
// may use about M MB ..."); else empty.
std::string memory_limit_clause(std::int64_t words);
std::string memory_remedy(std::int64_t words);

// The same for a stop that knows only the one request that failed, not what
// the rest of the card takes. The need is the larger of the step's `words`
// and the estimate of the cards of this basis (the pool's card_need, set by
// the scf card). Where this machine's default work array is longer than that need
// and than the array in use, it names that default, which runs the whole
// card wherever the card fits the machine, and then the least this step
// alone needs (and the card's estimate where that is more).
std::string step_memory_remedy(std::int64_t words);

// memory_remedy for a stop that knows what one integral block takes: of the
// block's `words` and the estimate of the cards of this basis
// (the pool's card_need), the larger, so that the value named runs the card.
std::string card_memory_remedy(std::int64_t words);

// Exit status of the memory checks (and of progexit's callers).
inline constexpr int memory_exit_status = 9;

// Returns when requested <= available; otherwise writes its line on unit 6
// under the first label_length characters of the label, then the fatal
// report, and exits with memory_exit_status.
void memcheck(std::int64_t available, std::int64_t requested, std::int64_t label_length, std::string_view label);

// Reports a work array too short by `bytes` bytes: its line on unit 6, then
// the fatal report; exits with memory_exit_status.
[[noreturn]] void allocerr(std::int64_t bytes, std::int64_t label_length, std::string_view label);

// Ends the process with the given status (flushing the units first). A
// status other than 0 repeats on standard error the lines the caller wrote
// on the report just before (its reason) and ends the end line with them.
[[noreturn]] void progexit(int status);

// The point where a parallel run would stop its slave processes; this build
// has none.
void para_stop();

// Results the run did not reach (module-wide, for the run). A card that stops
// at its cycle or iteration limit without its criterion, or cannot go on but
// lets the run continue, records what it left ("SCF not converged", say):
// the report and the end line name each, and the run, however it ends
// otherwise, exits with unconverged_exit_status instead of 0.
inline constexpr int unconverged_exit_status = 2;
// Records `what` once: the same text noted again (an SCF of every pass of a
// loop) is not repeated.
void note_unconverged(std::string_view what);
const std::vector<std::string>& unconverged_results();
void reset_unconverged();
// The exit status of a run that got to its normal end.
int normal_exit_status();

} // namespace zam
