// How zamgrid reports: every message is one line on standard output. A
// fatal message ends the process with status 1, so that zam and scripts see
// the failure.
#pragma once

#include <string_view>

namespace zamgrid {

[[noreturn]] void grid_fatal(std::string_view message);
// A notice; the program goes on.
void grid_notice(std::string_view message);

} // namespace zamgrid
