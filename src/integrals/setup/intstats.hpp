// Integral statistics of a task: the consumers start them when a task
// begins (zerointstat) and print them on the integral statistics unit, the
// named integer `istat`, when it ends (prtintstat). The counters are
// intblk().stats, advanced by the block driver and the kernel selectors;
// the times are those of the task set-up data (inttask()).
#pragma once

#include <string_view>

namespace zam {

// Clears the integral timers, the stable and unstable counters, the Fock
// integral time (task word "fock") or the general integral time (any other
// word), and the quartet counters.
void zerointstat(std::string_view task);

// Task word of four blanks: the total times of the two-electron integrals
// (set-up plus general integral time) and of integrals plus Fock matrices
// (that plus `extra`). Any other word: the screening statistics of
// threshold thr, nothing when either quartet total is 0. The second
// argument is not used.
void prtintstat(double thr, double unused, double extra, std::string_view task);

} // namespace zam
