// The interrupt of a computation: SIGINT sets abort_flag, the workers poll
// it after every point and stop, and the command loop clears it around
// every computation. The program goes on with its next command.
#pragma once

#include <atomic>

namespace zamgrid {

static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler needs a lock-free flag");
extern std::atomic<int> abort_flag;

void sigint_abort(int signal_number);
// Installs sigint_abort for SIGINT (with SA_RESTART, so that the command
// reader is not cut off by an interrupt between computations).
void install_sigint();

} // namespace zamgrid
