// Index sort of reals: the keys stay where they are, an index array orders
// them.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// idx := the 1-based positions of a(1..n) in ascending order of their keys,
// a(idx(1)) <= a(idx(2)) <= ... <= a(idx(n)). Straight insertion below 50
// keys (equal keys keep their input order), Shell's method up to 499 and heap
// sort beyond (both not stable). n <= 0 does nothing; a NaN key is fatal.
void sortidx(std::int64_t n, std::span<const double> a, std::span<std::int64_t> idx);

} // namespace zam
