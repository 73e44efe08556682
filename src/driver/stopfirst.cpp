// The stop signals are caught from the program's first instruction on: a
// SIGTERM that comes while the libraries load or the job is set up ends the
// run through the handler (its line on standard error, 128 + the signal,
// nothing of the run left behind), never by the default action.
//
// An entry of the pre-initialisation array runs before the constructors of
// the libraries (the BLAS starts its workers in one) and of the program.
// Only the program has one: the test programs linking the driver keep the
// signal actions of their own.
#include "driver/jobsetup.hpp"

namespace {

void catch_stop_signals_first(int /*argc*/, char** /*argv*/, char** /*envp*/)
{
    zam::catch_stop_signals();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const stop_signals_entry)(int, char**, char**) =
    &catch_stop_signals_first;

} // namespace
