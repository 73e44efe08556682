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

// The BLAS library reads its thread count and starts its workers in its
// own constructor, which the static link places among the program's
// constructors of default priority: one of a set priority runs before it,
// in this process, after the C library has its environment. (A BLAS loaded
// as a shared library starts before any of the program's constructors;
// main then lowers its count, single_blas_thread.)
[[gnu::constructor(101)]] void set_blas_threads_before_start() { zam::fit_blas_threads_to_limits(); }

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
