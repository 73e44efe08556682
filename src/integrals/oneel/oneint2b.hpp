// One-electron integrals between two basis sets: the rectangular matrix of
// one kind between the functions of basis 1 (rows) and basis 2 (columns),
// and the block of one shell pair whose shells come from different shell
// and primitive tables. The integrals, kinds and prefactors are those of
// oneint.hpp.
#pragma once

#include "integrals/oneel/oneint.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Work area of inton2b (the first half holds the pair block; the nuclei of
// the core Hamiltonians are added per primitive pair and need no block of
// their own).
inline constexpr std::int64_t inton2b_work_size = 2 * onepair_block_size;

// Block (layout of oneint.hpp) of shell i of inx1/prim1 with shell j of
// inx2/prim2 (prim1 when `same`) for operator code op: 1 overlap,
// 2 kinetic, 3 dipole in direction dir1 (other values x), 4 r^2, 5 second
// moment x_dir1 x_dir2, 6 potential of points(point) (3 values per point),
// any other code except 7 and 8 the overlap. Codes 7 and 8 have no operator
// and are fatal. The potential is not screened.
void int1pair(std::int64_t i, std::int64_t j, bool same, const BasdatTable& prim1, const BasdatTable& prim2,
              std::span<const double> points, std::span<double> block, const InxTable& inx1, const InxTable& inx2,
              std::int32_t op, std::int64_t point, std::int32_t dir1, std::int32_t dir2);

// The ncf1 x ncf2 matrix of a kind (0..9 as in inton; any other kind is the
// overlap, 7 and 8 are fatal), column by column with leading dimension
// ncf1. n: the number of nuclei for kinds 1 and 9, the point for kind 6;
// points: 3 coordinates per point; charges: one nuclear charge per point.
// Every element is assigned. work holds inton2b_work_size values.
void inton2b(std::int32_t kind, std::int64_t n, std::span<double> result, const InxTable& inx1, const InxTable& inx2,
             std::int32_t dir1, std::int32_t dir2, const BasdatTable& prim1, const BasdatTable& prim2,
             std::span<const double> points, std::span<const std::int32_t> charges, std::int64_t ncs1,
             std::int64_t ncs2, std::int64_t ncf1, std::int64_t ncf2, std::span<double> work);

} // namespace zam
