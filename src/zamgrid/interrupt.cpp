// The interrupt handler.
#include "zamgrid/interrupt.hpp"

#include <csignal>

namespace zamgrid {

// Turns SIGINT into a request kept in one atomic integer, so the handler itself does no more than
// a relaxed store.
std::atomic<int> abort_flag{0};

void sigint_abort(int)
{
    abort_flag.store(1, std::memory_order_relaxed);
}

void install_sigint()
{
    struct sigaction action {};
    action.sa_handler = sigint_abort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

} // namespace zamgrid
