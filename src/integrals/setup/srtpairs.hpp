// Ordering of the shell pairs inside the pair blocks of a blocking by
// non-increasing value of a shell x shell table (the Schwarz values).
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// For each list k = 1..ncol, orders lists(k, 1..count(k)) so that the values
// V(i, j) of the entries' shells do not increase; i >= j come from the
// packed pair index, V has n rows, column by column, and entry (k, s) of the
// lists stands at (s - 1) m + k. Equal values keep their order. A table or
// list too short for the counts is fatal.
void srtpairs(std::int64_t n, std::span<const double> v, std::int64_t m, std::int64_t ncol, const I4View& count,
              const I4View& lists);

} // namespace zam
