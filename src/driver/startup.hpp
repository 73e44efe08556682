// Start-up of zam: the process-wide services in their starting state, the
// values that name the program version and the machine, then the job.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zam {

// Starts the clocks, initialises the stores and defaults, publishes version,
// revision, archit, stderr and ncpus, runs the job and writes " JOB FINISHED"
// on the output unit. Returns when the job has ended normally. `args` are
// the command-line arguments, argument 0 the program name.
void mainprog(std::span<const std::string_view> args);

// The start of the run's end line on standard output: the job name and the
// last energy of <job>.control with its method ("w  RHF energy
// -74.942079928 Eh"); the job name alone before there is an energy.
std::string job_end_text();

} // namespace zam
