// Fatal errors, warnings and exits (see errors.hpp). Owns the output unit of
// the fatal-error report.
#include "core/errors.hpp"

#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace zam {

ErrorState& error_state()
{
    static ErrorState state;
    return state;
}

void set_error_unit(int unit)
{
    error_state().output_unit = unit;
}

namespace {

constexpr std::size_t error_text_length = 256;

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

// The report of fatalerr on `unit`, after keeping its two texts.
void write_fatal_report(int unit, int errnum, std::string_view label, std::string_view message, std::int64_t n1,
                        std::int64_t n2)
{
    const std::string first =
        fixed_length(io::fstr("('** Error no. ',I0,' in ',A,' **')", errnum, trim_right(label)), error_text_length);
    const std::string second =
        fixed_length(n1 != 0 || n2 != 0 ? io::fstr("(' ',A,' parameters:',I0,' ',I0)", trim_right(message), n1, n2)
                                        : " " + std::string(trim_right(message)),
                     error_text_length);
    store_error_text("errm1", first);
    store_error_text("errm2", second);

    const std::string date = datestr2();
    const MemStat stat = memstat();
    const double cpu = cputime();
    const double elapsed = walltime();

    msgclear();
    msgadd(first);
    msgadd(second);

    const std::string rule(72, '=');
    emit(unit, first);
    emit(unit, second);
    try {
        msgprint(unit, "ZAM Fatal Error:");
    } catch (const std::exception&) {
        emit(0, "ZAM Fatal Error:\n" + message_buffer().text);
    }
    emit(unit, rule);
    emit(unit, io::fstr("(/,'Memory status:',/,' request number=',I4,' memory marks=',I3,' last used address=',I9)",
                        stat.requests, stat.marks, stat.top - stat.base_minus_one));
    emit(unit, io::fstr("(' high water=',I9,' total available memory=',I9)", stat.high_water, stat.length));
    emit(unit, io::fstr("(/,'Total CPU and elapsed time =',2F10.2,' min')", cpu / 60.0, elapsed / 60.0));
    emit(unit, "");
    emit(unit, "Termination on " + date);
    emit(unit, rule);
    emit(unit, "");
}

void write_to_stderr(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

void fatalerr(int errnum, std::string_view label, std::string_view message, std::int64_t n1, std::int64_t n2)
{
    ErrorState& state = error_state();
    const std::string summary =
        "ZAM Fatal Error: " + std::string(trim_right(label)) + ": " + std::string(trim_right(message)) + "\n";
    if (state.reporting) {
        // A failure while the report was being written: name it and stop.
        write_to_stderr(summary);
        std::fflush(nullptr);
        std::_Exit(fatal_exit_status);
    }
    state.reporting = true;

    const int unit = state.output_unit;
    try {
        write_fatal_report(unit, errnum, label, message, n1, n2);
    } catch (const std::exception& failure) {
        // The report could not be completed; the reason for the stop must
        // not be lost with it.
        write_to_stderr(summary);
        write_to_stderr(std::string("(report incomplete: ") + failure.what() + ")\n");
    }

    para_stop();

    emit(unit, "*** ZAM Error Termination ***");
    // After the job set-up the report is in <job>.out; the terminal still
    // learns that the run stopped.
    if (unit != 0)
        emit(0, "*** ZAM Error Termination ***");
    flush_and_exit(fatal_exit_status);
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

void memcheck(std::int64_t available, std::int64_t requested, std::int64_t label_length, std::string_view label)
{
    if (requested <= available)
        return;
    emit(6, io::fstr("(/,2X,'***ERROR*** Insufficient Scratch Memory in',' Subroutine ',A12,/,"
                     "'     Available: ',I12,'   Requested: ',I12)",
                     label_field(label, label_length), available, requested));
    flush_and_exit(9);
}

void allocerr(std::int64_t bytes, std::int64_t label_length, std::string_view label)
{
    emit(6, io::fstr("(/,2X,'***ERROR*** Unable to allocate ',I12,' bytes ',' in Subroutine ',A12)", bytes,
                     label_field(label, label_length)));
    flush_and_exit(9);
}

void progexit(int status)
{
    flush_and_exit(status);
}

void para_stop()
{
}

} // namespace zam
