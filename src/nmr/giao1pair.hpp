// Contracted GIAO one-electron blocks of one pair of shells: the primitive
// pairs of one general contraction of each shell go through the kernel of
// the kind (giaokern.hpp), are contracted, transformed to spherical
// functions and handed back as compact blocks.
#pragma once

#include "integrals/oneel/gauss_hermite.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The reduced type (angular class) of a shell-type code 1..13.
std::int32_t giao_class(std::int32_t type);

// Blocks of kind `kind` (component: see giaokher; point: the nucleus of
// kinds 4 and 5) for shells A and B of the shell table (contractions gA and
// gB, from 0). Block k of nfA nfB values starts at (k - 1) nfA nfB, element
// (b, a) at b + (a - 1) nfB (B's function fastest). out must hold (blocks)
// ncartA ncartB values during the call. Primitive pairs whose prefactor is
// below thr1 of rspthr are skipped. sp shells (the driver splits them) and
// spherical i shells are fatal.
void giao1pair(std::int64_t shellA, std::int64_t shellB, std::int32_t gA, std::int32_t gB, const BasdatTable& bas,
               const InxTable& inx, std::int32_t kind, std::int32_t component, const Vec3& point,
               std::span<double> out);

// For i = 1..n and k = 1, 2, 3: dest1(i + (k-1)n) = src1((k-1) stride1 +
// list1(i)), dest3 from src3 likewise; dest2 and dest4 from src2 and src4
// with list2 and stride2 (lists 1-based).
void giaogath(std::int64_t n, std::int64_t stride1, std::int64_t stride2, std::span<const std::int32_t> list1,
              std::span<const std::int32_t> list2, std::span<const double> src1, std::span<const double> src2,
              std::span<const double> src3, std::span<const double> src4, std::span<double> dest1,
              std::span<double> dest2, std::span<double> dest3, std::span<double> dest4);

} // namespace zam
