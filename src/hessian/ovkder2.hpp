// Second derivatives with respect to the centre A of the first shell of the
// overlap, kinetic-energy and Cartesian multipole integrals of a contracted
// shell pair: d2<a|O|b>/dA_u dA_v for the six components xx, xy, xz, yy, yz,
// zz. The derivatives with respect to B and the mixed ones follow by
// swapping the shells and, for the translation-invariant operators, from
// dB = -dA.
//
// Operator 2 is -1/2 nabla^2 on the second function; any other code the
// overlap times the moment x^p y^q z^r about the origin given by the
// selector (0 -> 1, 1 x, 2 y, 3 z, 4 x^2, 5 xy, 6 y^2, 7 xz, 8 yz, 9 z^2,
// anything else -> 1).
//
// Block layout: component c, function a, function b (from 0) at
// (c nA + a) nB + b, nA, nB the functions of one contraction of the shells.
#pragma once

#include "integrals/oneel/oneint.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Room ovkder2 needs in its result: six components of two i shells before
// their transformation.
inline constexpr std::int64_t ovkder2_block_size = 6 * max_cart * max_cart;

// The six blocks of shells ish (contraction igc, 0 = first) and jsh (jgc).
// `unused` is not read.
void ovkder2(std::int64_t ish, std::int64_t jsh, std::int32_t igc, std::int32_t jgc, const BasdatTable& prim,
             std::span<double> result, const InxTable& inx, std::int32_t op, std::int32_t mpole,
             std::int32_t unused);

} // namespace zam
