// The signals that stop a run: the handler the driver installs for them
// removes the run's scratch files and locks, and every step that creates a
// file and names it for removal holds them back until the name is known.
// One list, so that no step holds back fewer signals than the handler takes.
#pragma once

#include <signal.h>

#include <array>

namespace zam {

struct StopSignal {
    int number;
    const char* name; // for the line the handler writes
};

inline constexpr std::array<StopSignal, 3> stop_signals{{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};

// The stop signals as a signal set (for pthread_sigmask and sa_mask).
inline sigset_t stop_signal_set()
{
    sigset_t set{};
    sigemptyset(&set);
    for (const StopSignal& stop : stop_signals)
        sigaddset(&set, stop.number);
    return set;
}

} // namespace zam
