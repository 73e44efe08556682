// Members of the task layer that the main program and the card loop call.
// This build runs every unit of work in the calling process.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Runs the card loop (DRIVER) on the command-line arguments and returns when
// it returns.
void para_driver(std::span<const std::string_view> args);

// The point where a run with slave processes would hand them the memory
// sizes before the work array is allocated; nothing to do here.
void para_memory(std::int64_t lcore_total, std::int64_t incore, std::int64_t indisk);

} // namespace zam
