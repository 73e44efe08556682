// Block statistics and memory helpers of the integral package: a selection
// of pair-list blocks by marks with a count line (qblksel), a print of pair
// lists (prtpblk), the redefinition of the small-block memory limit
// `limxmem` (redefmem) and the estimate of the sp-shell transfer buffers of
// a block (lshmem).
//
// Pairs are packed lower-triangle indices ij = i(i-1)/2 + j, i >= j, split
// with unpackij; a pair's mark is the sum of the marks of its two indices.
#pragma once

#include "integrals/blocks/blockdesc.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Numbers the pairs (i, h), h = 1..i, of the entries of list in turn and
// stores in sel the numbers of those selected: with all false, only pairs
// of two marked entries whose four marks add up to 2 or more; with all
// true, every pair whose four marks add up to 2 or more. Returns nsel and
// prints " Number of blocks : Total=" with the count of pairs numbered and
// "  for FTC=" with nsel on the integral statistics unit. A packed index
// whose indices lie outside marks, or a sel too short, is fatal.
std::int64_t qblksel(std::span<const std::int32_t> list, std::span<const std::int32_t> marks, bool all,
                     std::span<std::int32_t> sel);

// Prints, on unit 6, every pair r = 1..count(h) of every block h:
// pairs(h, r) (nblk x *, block fastest) with its indices, their marks and
// value(i, j) (nrow x *, i fastest). An index outside value, marks or
// pairs is fatal.
void prtpblk(std::int64_t nrow, std::span<const double> value, std::span<const std::int32_t> count,
             std::span<const std::int32_t> pairs, std::span<const std::int32_t> marks);

// Sets limxmem = newlim, with the line "  limxmem redefined:  old=" ...
// "  new=" on the integral statistics unit. A new limit that does not lie
// below lcore ends the run ("lcore too samll for new limxmem:"), as does
// one below 1 or beyond the range of the limit; limxmem then stays.
void redefmem(std::int64_t lcore, std::int64_t newlim, std::int32_t& limxmem);

// Words of the sp-shell transfer buffers of a block of n quartets with the
// descriptors d, for the task code (6 times for "shif", 10 for "forc").
std::int64_t lshmem(const BlockDesc& d, std::int64_t n, std::string_view task);

} // namespace zam
