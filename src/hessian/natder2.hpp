// Second derivatives of the attraction integrals <a| 1/|r - C| |b> of a
// contracted shell pair with respect to the two shell centres (natder2, from
// natprim2), and the V2*D0 term of the Hessian for one charge centre
// (nathess). The derivatives that involve C follow from translational
// invariance, d/dC = -(d/dA + d/dB), and are formed in nathess only.
//
// Groups: AA and BB six components (xx, xy, xz, yy, yz, zz), AB nine
// (d2/dA_u dB_v at 3u + v, from 0); component c, function a of the first
// and b of the second shell at (c nA + a) nB + b (from 0).
#pragma once

#include "core/nuctable.hpp"
#include "integrals/oneel/oneint.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Room natder2 needs in each group: nine components of two h shells
// before their transformation.
inline constexpr std::int64_t natder2_block_size = 9 * 21 * 21;

// Shells ish (contraction igc) and jsh (jgc) towards the point C. A primitive
// pair is neglected when thr1 > K |mZ| max(sqrt a, sqrt b), K its prefactor
// and thr1 the integral threshold of the Hessian options (rspthr). Shells up
// to h; an i shell is fatal.
void natder2(std::int64_t ish, std::int64_t jsh, std::int32_t igc, std::int32_t jgc, const BasdatTable& prim,
             const InxTable& inx, const Vec3& C, double mZ, std::span<double> AA, std::span<double> BB,
             std::span<double> AB);

// One primitive pair over Cartesian components (classes class1, class2 of
// n1, n2 components), without contraction coefficients.
void natprim2(std::int32_t class1, std::int32_t class2, std::int32_t n1, std::int32_t n2, double a, double b,
              double K, const Vec3& A, const Vec3& B, const Vec3& C, std::span<double> AA, std::span<double> BB,
              std::span<double> AB);

// Adds sum D d2V^C/dX dY to H (3 na x 3 na, by columns, both triangles) for
// V^C = -Z_C/|r - C| of the centre in row `centre` of the nuclear table: a
// real atom (its own coordinates varied too) when `real_atom`, else a point
// charge. ncf and ntri are not read.
void nathess(bool real_atom, std::int64_t centre, const InxTable& inx, const BasdatTable& prim, const NucTable& nuc,
             std::int64_t na, std::int64_t ncs, std::int64_t ncf, std::int64_t ntri, std::span<const double> D,
             std::span<double> H);

} // namespace zam
