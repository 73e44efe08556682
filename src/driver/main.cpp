// zam: the main program. Works through the cards of <job>.inp.
//
// Every failure that escapes as an exception (an input/output failure of a
// file unit, or any other) ends the run through the fatal-error report, never
// as an uncaught exception.
#include "core/blasthreads.hpp"
#include "core/errors.hpp"
#include "core/units.hpp"
#include "driver/startup.hpp"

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

// The BLAS library reads its thread count and starts its workers when it
// loads, before main and before any constructor of the program: the entry
// of the pre-initialisation array runs before both.
void set_blas_threads_before_start(int /*argc*/, char** argv, char** envp)
{
    zam::exec_with_fitting_blas_threads(argv, envp);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const blas_threads_entry)(int, char**, char**) =
    &set_blas_threads_before_start;

} // namespace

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
