// The two ways zamgrid reports, on standard output.
#include "zamgrid/messages.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

namespace zamgrid {

void grid_fatal(std::string_view message)
{
    fmt::print("{}\n", message);
    std::fflush(stdout);
    std::exit(1);
}

void grid_notice(std::string_view message)
{
    fmt::print("{}\n", message);
    std::fflush(stdout);
}

} // namespace zamgrid
