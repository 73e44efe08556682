// Fatal errors, warnings and exits (see errors.hpp). Owns the output unit of
// the fatal-error report.
#include "core/errors.hpp"

#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/machine_memory.hpp"
#include "core/messages.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace zam {

ErrorState& error_state()
{
    static ErrorState state;
    return state;
}

void set_error_unit(int unit)
{
    error_state().output_unit = unit;
    error_state().before_report = false;
}

namespace {

constexpr std::size_t error_text_length = 256;
constexpr int memory_error_number = 9;
// What the user can do about a work array that is too short.
constexpr std::string_view memory_hint = " (the mem= card sets the work array)";

std::string_view trim_right(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string fixed_length(std::string_view text, std::size_t length)
{
    std::string field(length, ' ');
    text.copy(field.data(), length);
    return field;
}

// The first `length` characters of a label, blank-padded when it is shorter.
std::string label_field(std::string_view label, std::int64_t length)
{
    return fixed_length(label, std::size_t(length > 0 ? length : 0));
}

// Report lines go to their unit; should that unit fail, they still reach
// standard error rather than being lost on the way out.
void emit(int unit, std::string_view text)
{
    try {
        io::write_line(unit, text);
    } catch (const std::exception&) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }
}

void flush_quietly(int unit)
{
    try {
        io::flush_unit(unit);
    } catch (const std::exception&) {
        // Nothing buffered that could still be saved.
    }
}

// std::exit rather than _exit: the unit table closes its files (and removes
// scratch files) on the way out, after the explicit flushes here.
[[noreturn]] void flush_and_exit(int status)
{
    flush_quietly(error_state().output_unit);
    flush_quietly(6);
    flush_quietly(0);
    std::fflush(nullptr);
    std::exit(status);
}

void store_error_text(std::string_view name, const std::string& text)
{
    // A full character table must not start a second fatal error.
    int present = 0;
    tstchval(name, present);
    if (present == 1 || param_tables().nchar < max_char_params)
        setchval(name, text);
}

} // namespace

namespace {

void write_to_stderr(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string_view trim_left(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// A report line for the terminal: without the blanks of its fixed columns.
std::string squeezed(std::string_view text)
{
    std::string out;
    for (const char c : trim_left(trim_right(text)))
        if (c != ' ' || (!out.empty() && out.back() != ' '))
            out += c;
    return out;
}

// The job line must not start a second failure on the way out.
std::string job_line_quietly()
{
    const ErrorState& state = error_state();
    if (!state.job_line)
        return {};
    try {
        return state.job_line();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

namespace {

// The two error texts of a fatal report. Longer texts keep all their
// characters: a message naming a file or a list must not lose its end.
struct ErrorTexts {
    std::string first;
    std::string second;
    std::string remedy; // what the user can do; empty when the message says it
    bool remedy_first = false;
};

ErrorTexts error_texts(int errnum, std::string_view label, std::string_view message, std::int64_t n1, std::int64_t n2)
{
    const auto padded = [](std::string text) {
        if (text.size() < error_text_length)
            text.resize(error_text_length, ' ');
        return text;
    };
    return {padded(io::fstr("('** Error no. ',I0,' in ',A,' **')", errnum, trim_right(label))),
            padded(n1 != 0 || n2 != 0 ? io::fstr("(' ',A,' parameters:',I0,' ',I0)", trim_right(message), n1, n2)
                                      : " " + std::string(trim_right(message))),
            {}};
}

// Writes report lines on one unit and keeps the first failure; after a
// failure nothing more is tried on that unit.
class ReportWriter {
public:
    explicit ReportWriter(int unit) : unit_(unit) {}

    void put(const std::function<void(int)>& write)
    {
        if (!failure_.empty())
            return;
        try {
            write(unit_);
        } catch (const std::exception& error) {
            failure_ = error.what();
        }
    }

    void line(std::string_view text)
    {
        put([&](int unit) { io::write_line(unit, text); });
    }

    // Hands the lines to the file; a full disk often shows only here.
    void flush()
    {
        put([](int unit) { io::flush_unit(unit); });
    }

    int unit() const { return unit_; }
    const std::string& failure() const { return failure_; }

private:
    int unit_;
    std::string failure_;
};

void store_error_texts(const ErrorTexts& texts)
{
    store_error_text("errm1", texts.first.substr(0, error_text_length));
    store_error_text("errm2", texts.second.substr(0, error_text_length));
}

// What standard error learns of a stop: the two texts and the remedy, or
// the remedy first where the message itself misleads (remedy_first).
std::string terminal_reason(const ErrorTexts& texts)
{
    const std::string message = std::string(trim_right(texts.first)) + "\n" + std::string(trim_right(texts.second)) + "\n";
    const std::string remedy = texts.remedy.empty() ? std::string() : texts.remedy + "\n";
    return "\nZAM Fatal Error:\n" + (texts.remedy_first ? remedy + message : message + remedy);
}

// A script logs the end line alone: where a plain line says what to do,
// that line is the one it gets (the message stays in the report and on
// standard error).
void fatal_end_line(const ErrorTexts& texts)
{
    end_line(" ZAM Fatal Error: " +
             (texts.remedy.empty() ? std::string(trim_left(trim_right(texts.second))) : texts.remedy));
}

// The report of fatalerr, after keeping its two texts.
void write_fatal_report(ReportWriter& out, const ErrorTexts& texts)
{
    store_error_texts(texts);

    const std::string date = datestr2();
    const MemStat stat = memstat();
    const double cpu = cputime();
    const double elapsed = walltime();

    msgclear();
    msgadd(texts.first);
    msgadd(texts.second);

    const std::string rule(72, '=');
    out.line(texts.first);
    out.line(texts.second);
    if (!texts.remedy.empty())
        out.line(" " + texts.remedy);
    out.put([](int unit) { msgprint(unit, "ZAM Fatal Error:"); });
    out.line(rule);
    out.line(io::fstr("(/,'Memory status:',/,' request number=',I4,' memory marks=',I3,' last used address=',I9)",
                      stat.requests, stat.marks, stat.top - stat.base_minus_one));
    std::string reading;
    if (error_state().memory_reading)
        reading = error_state().memory_reading();
    out.line(io::fstr("(' high water=',A,' total available memory=',A,A)", io::edit_count(stat.high_water, 9),
                      io::edit_count(stat.length, 9), reading.empty() ? std::string() : " (" + reading + ")"));
    out.line(io::fstr("(/,'Total CPU and elapsed time =',2F10.2,' min')", cpu / 60.0, elapsed / 60.0));
    out.line("");
    out.line("Termination on " + date);
    out.line(rule);
    out.line("");
}


// The fatal report and the end of the process with `status`. The report
// goes to the output unit; the terminal (standard error) always learns
// why the run stopped, and why the report is missing when it could not be
// written.
[[noreturn]] void fatal_report(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                               std::int64_t n2, int status, std::string_view remedy = {}, bool remedy_first = false)
{
    ErrorState& state = error_state();
    if (state.reporting) {
        // A failure while the report was being written: name it and stop.
        write_to_stderr("ZAM Fatal Error: " + std::string(trim_right(label)) + ": " +
                        std::string(trim_right(message)) + "\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    state.reporting = true;

    ErrorTexts texts = error_texts(errnum, label, message, n1, n2);
    texts.remedy = trim_left(trim_right(remedy));
    texts.remedy_first = remedy_first && !texts.remedy.empty();
    if (state.output_unit == 0 && state.before_report) {
        // No report exists yet (the run stopped before it opened job.out):
        // the terminal gets the reason once, without the report's padding
        // and statistics, which say nothing of a run that never began.
        store_error_texts(texts);
        para_stop();
        write_to_stderr(terminal_reason(texts) + "*** ZAM Error Termination ***\n");
        fatal_end_line(texts);
        flush_and_exit(status);
    }
    ReportWriter out(state.output_unit);
    try {
        write_fatal_report(out, texts);
    } catch (const std::exception& failure) {
        // A failure outside the unit writes (clock, statistics): the lines
        // below still say why the run stopped.
        if (out.failure().empty())
            out.line(std::string("(report incomplete: ") + failure.what() + ")");
    }
    para_stop();
    out.line("*** ZAM Error Termination ***");
    out.flush();

    if (out.unit() != 0) {
        std::string terminal = terminal_reason(texts);
        if (!out.failure().empty())
            terminal += "The report could not be written: " + out.failure() + "\n";
        write_to_stderr(terminal + "*** ZAM Error Termination ***\n");
    } else if (!out.failure().empty()) {
        write_to_stderr("The report could not be written: " + out.failure() + "\n");
    }
    fatal_end_line(texts);
    flush_and_exit(status);
}

} // namespace

void fatalerr(int errnum, std::string_view label, std::string_view message, std::int64_t n1, std::int64_t n2)
{
    fatal_report(errnum, label, message, n1, n2, fatal_exit_status);
}

void fatalerr_remedy(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                     std::int64_t n2, std::string_view remedy)
{
    fatal_report(errnum, label, message, n1, n2, fatal_exit_status, remedy);
}

void fatalerr_remedy_first(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                           std::int64_t n2, std::string_view remedy)
{
    fatal_report(errnum, label, message, n1, n2, fatal_exit_status, remedy, true);
}

void fatalerr_missing(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                      std::int64_t n2)
{
    // The remedy must not start a second failure on the way out.
    std::string remedy;
    const ErrorState& state = error_state();
    if (state.missing_value_remedy && !state.reporting) {
        try {
            remedy = state.missing_value_remedy();
        } catch (const std::exception&) {
            remedy.clear();
        }
    }
    fatal_report(errnum, label, message, n1, n2, fatal_exit_status, remedy);
}

void fatalerr_status(int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                     std::int64_t n2, int status)
{
    fatal_report(errnum, label, message, n1, n2, status);
}

void warnmsg(std::string_view title, std::string_view message, std::int64_t n1, std::int64_t n2)
{
    ErrorState& state = error_state();
    state.output_unit = igetival("iout");
    io::write_line(state.output_unit, trim_right(title));
    if (n1 != 0 || n2 != 0)
        io::writef(state.output_unit, "(A,1X,I0,1X,I0)", trim_right(message), n1, n2);
    else
        io::write_line(state.output_unit, trim_right(message));
}

std::string memory_limit_clause(std::int64_t words)
{
    // The installed memory alone refuses nothing: the pages a run does not
    // touch cost nothing, and a longer array may well run. A limit refuses
    // the mapping or has the kernel end the run.
    MemoryLimits limits = memory_limits();
    limits.physical.reset();
    const std::optional<std::int64_t> usable = usable_memory_bytes(limits);
    const std::optional<std::int64_t> fitting = largest_fitting_words(limits);
    // Up to the smallest default the program's own choice stands: where the
    // limits leave less than the room above, it runs there too, and a
    // limit too small for even that stops the allocation, naming one.
    if (!usable || !fitting || words <= std::max(*fitting, smallest_default_words))
        return {};
    constexpr std::int64_t megabyte = 1024 * 1024;
    // The array, an eighth of it more for the program's other data, and
    // the room of the program and its BLAS library.
    return ", in a process that may use at least " + std::to_string(process_megabytes(limits, words)) +
           " MB (this one may use about " + std::to_string(*usable / megabyte) +
           " MB: its address-space, data or control-group limit is too small for it)";
}

std::string memory_remedy(std::int64_t words)
{
    // mem= counts in millions of words up to 2000 and in words above it;
    // the work array holds at most a 4-byte count of 8-byte words.
    constexpr std::int64_t million = 1000000;
    constexpr std::int64_t largest = 2147483647;
    const std::int64_t megawords = std::max<std::int64_t>(1, words / million + (words % million != 0 ? 1 : 0));
    if (megawords <= 2000)
        return "give mem=" + std::to_string(megawords) + " (millions of 8-byte words) at the top of the deck" +
               memory_limit_clause(megawords * million);
    if (words <= largest)
        return "give mem=" + std::to_string(words) + " (8-byte words) at the top of the deck" +
               memory_limit_clause(words);
    return "no work array holds the " + std::to_string(words) + " words it needs (at most " + std::to_string(largest) +
           ")";
}

std::string step_memory_remedy(std::int64_t words)
{
    // The step's own need is what its one request lacked; the card that
    // runs it goes on to need what its estimate says, which is then the
    // value that runs it.
    const CardMemory& card = work_pool().card_need;
    const bool card_larger = card.words > words;
    const std::int64_t need = card_larger ? card.words : words;
    const std::string card_need =
        card_larger ? "the " + card.card + " card needs about " + std::to_string(card.words) + " words" : std::string();
    const std::int64_t machine = default_work_words();
    if (need >= machine || memstat().length >= machine)
        return memory_remedy(need) + (card_larger ? " (" + card_need + "; this step alone " + std::to_string(words) + ")"
                                                  : std::string());
    return memory_remedy(machine) +
           " (this machine's default work array, as without a memory card; this step alone needs " +
           std::to_string(words) + " words" + (card_larger ? ", " + card_need : std::string()) + ")";
}

std::string card_memory_remedy(std::int64_t words)
{
    return memory_remedy(std::max(words, work_pool().card_need.words));
}

void memcheck(std::int64_t available, std::int64_t requested, std::int64_t label_length, std::string_view label)
{
    if (requested <= available)
        return;
    const std::string name = label_field(label, label_length);
    emit(6, io::fstr("(/,2X,'***ERROR*** Insufficient Scratch Memory in',' Subroutine ',A12,/,"
                     "'     Available: ',I12,'   Requested: ',I12)",
                     name, available, requested));
    // The exit status stays that of a memory check; the report says what
    // failed where the reason of every other stop is found.
    // The work array would need what it has now and the shortfall.
    fatal_report(memory_error_number, name,
                 io::fstr("('Insufficient Scratch Memory: ',I0,' words available, ',I0,' requested',A)", available,
                          requested, memory_hint),
                 0, 0, memory_exit_status, "To run it, " + step_memory_remedy(memstat().length + requested - available));
}

void allocerr(std::int64_t bytes, std::int64_t label_length, std::string_view label)
{
    const std::string name = label_field(label, label_length);
    emit(6, io::fstr("(/,2X,'***ERROR*** Unable to allocate ',I12,' bytes ',' in Subroutine ',A12)", bytes, name));
    fatal_report(memory_error_number, name, io::fstr("('Unable to allocate ',I0,' bytes',A)", bytes, memory_hint), 0, 0,
                 memory_exit_status, "To run it, " + step_memory_remedy(memstat().length + (bytes + 7) / 8));
}

void warnterm(std::string_view title, std::string_view message, std::int64_t n1, std::int64_t n2)
{
    warnmsg(title, message, n1, n2);
    std::string text(trim_left(trim_right(title)));
    if (!text.empty())
        text += ": ";
    text += trim_left(trim_right(message));
    if (n1 != 0 || n2 != 0)
        text += " " + std::to_string(n1) + " " + std::to_string(n2);
    tell_terminal(text);
}

void tell_terminal(std::string_view text)
{
    // Report lines first, so that the terminal shows them in their order.
    flush_quietly(error_state().output_unit);
    std::string lines;
    while (true) {
        const std::size_t end = text.find('\n');
        lines += trim_left(trim_right(text.substr(0, end)));
        lines += '\n';
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    write_to_stderr(lines);
    std::fflush(stderr);
}

void end_line(std::string_view outcome)
{
    const std::string job = job_line_quietly();
    if (job.empty())
        return;
    const std::string line = job + std::string(outcome) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void progexit(int status)
{
    // Without lines (a reason written on standard error, the report unit
    // of a bare routine, is not repeated) the terminal has what it needs.
    const std::vector<std::string> reason = io::last_report_paragraph();
    if (status != 0 && !error_state().reporting && !reason.empty()) {
        error_state().reporting = true;
        std::string terminal = "\nZAM stopped (exit status " + std::to_string(status) + "):\n";
        for (const std::string& line : reason)
            terminal += squeezed(line) + "\n";
        write_to_stderr(terminal + "*** ZAM Error Termination ***\n");
        end_line(" ZAM Fatal Error: " + squeezed(reason.front()));
    }
    flush_and_exit(status);
}

void para_stop()
{
}

void note_unconverged(std::string_view what)
{
    std::vector<std::string>& list = error_state().unconverged;
    if (std::find(list.begin(), list.end(), what) == list.end())
        list.emplace_back(what);
}

const std::vector<std::string>& unconverged_results() { return error_state().unconverged; }

void reset_unconverged() { error_state().unconverged.clear(); }

int normal_exit_status() { return error_state().unconverged.empty() ? 0 : unconverged_exit_status; }

} // namespace zam
