// zam: the main program. Works through the cards of <job>.inp.
//
// Every failure that escapes as an exception (an input/output failure of a
// file unit, or any other) ends the run through the fatal-error report, never
// as an uncaught exception.
#include "core/blasthreads.hpp"
#include "core/errors.hpp"
#include "core/units.hpp"
#include "driver/startup.hpp"

#include <sys/prctl.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

// When the unit of the report is the one that failed (a full disk, say), the
// report goes to standard error, so that the reason is not lost with it.
void keep_report_readable()
{
    try {
        zam::io::flush_unit(zam::error_state().output_unit);
    } catch (const std::exception&) {
        zam::set_error_unit(0);
    }
}

[[noreturn]] void stop_on(const std::string& message)
{
    keep_report_readable();
    zam::fatalerr(1, "zam", message, 0, 0);
}

// The BLAS library reads its thread count and starts its workers in its
// own constructor, which the static link places among the program's
// constructors of default priority: one of a set priority runs before it,
// in this process, after the C library has its environment. A BLAS loaded
// as a shared library starts before any of the program's constructors: the
// start library linked after it (driver/blasstart) calls
// zam_fit_blas_threads first. (Setting the count twice leaves it as the
// first set it.)
[[gnu::constructor(101)]] void set_blas_threads_before_start() { zam::fit_blas_threads_to_limits(); }

// The kernel names a process after the file it executed: the dynamic
// loader when the program is started through it, a link by the link's
// name, valgrind's tool under valgrind. Named here, before any library
// starts a thread (which takes the name of its parent), the run is `zam`
// to ps and pgrep however it was started.
void name_the_process(int /*argc*/, char** /*argv*/, char** /*envp*/)
{
    ::prctl(PR_SET_NAME, "zam", 0, 0, 0);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const name_entry)(int, char**, char**) = &name_the_process;

} // namespace

extern "C" [[gnu::used]] void zam_fit_blas_threads()
{
    zam::fit_blas_threads_to_limits();
}

int main(int argc, char** argv)
{
    zam::single_blas_thread();
    try {
        const std::vector<std::string_view> args(argv, argv + argc);
        zam::mainprog(args);
    } catch (const zam::io::IoError& failure) {
        stop_on(failure.what());
    } catch (const std::exception& failure) {
        stop_on(std::string("unexpected failure: ") + failure.what());
    } catch (...) {
        stop_on("unexpected failure");
    }
    return zam::normal_exit_status();
}
