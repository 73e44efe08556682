// The GIAO one-electron kernels: blocks of Cartesian integrals of one pair
// of primitive shells (bra on A, exponent a; ket on B, exponent b) for the
// operators of the first-order magnetic matrices and of the shielding
// tensor. Shells are given by their angular class 1..8 (s p sp d f g h i);
// a block holds bra component i and ket component j (from 0, the program's
// component order) at i * nB + j, and the blocks of one call follow one
// another. With the caller's prefactor
//     p = ((2/pi) sqrt(ab)/(a+b))^(3/2) exp(-ab/(a+b) |A-B|^2)
// every value is the integral over primitives that carry the s-type
// normalisation (2a/pi)^(3/4) (2b/pi)^(3/4), as in the SCF's own matrices.
// Shifted functions: "the bra times (x - Ax)" is the bra with its x power
// raised by one.
#pragma once

#include "integrals/oneel/gauss_hermite.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The largest lA + lB the kernels serve (h with h): the Rys roots and the
// one-dimensional tables are sized for it.
inline constexpr std::int32_t giao_max_lsum = 10;

// Kinds (kernel selectors) and their block counts.
enum GiaoKind : std::int32_t {
    giao_moment = 1,  // 4 blocks: bra times (x-Ax), (y-Ay), (z-Az), plain; operator M of the component
    giao_kinetic = 2, // 4 blocks, same bra factors; -1/2 nabla^2 on the ket
    giao_angular = 3, // 3 blocks: ((r - B) x nabla)_k, or about the gauge origin without GIAOs
    giao_nucmom = 4,  // 12 blocks: field-moment tensor (9), nucleus-moment integrals (3)
    giao_charge = 5,  // 4 blocks: the bra factors of kind 1 over |r - C|, then plain
};
std::int32_t giao_nblocks(std::int32_t kind);

// Kinds 1, 2, 3 (any other kind is taken as 1). component (kind 1 only):
// 0 none, 1..3 x, y, z, 4..9 xx, xy, yy, xz, yz, zz (about the coordinate
// origin), above 9 none. Kind 3 reads the no-GIAO switch and the gauge
// origin of nmrpar(). out: at least (blocks) nA nB values.
void giaokher(std::int32_t typeA, std::int32_t typeB, std::int32_t kind, std::int32_t component, double a, double b,
              double p, const Vec3& A, const Vec3& B, std::span<double> out);

// Kind 5: attraction by a unit positive point charge at C, no sign.
void giaoknuc(std::int32_t typeA, std::int32_t typeB, double a, double b, double p, const Vec3& A, const Vec3& B,
              const Vec3& C, std::span<double> out);

// Kind 4 for the nucleus at C. Blocks 3(i-1)+j, i the field and j the
// moment direction: with GIAOs
//   <a|((A-B) x r)_i ((r-C) x nabla)_j/|r-C|^3|b>
//     + <a|[d_ij (r-B).(r-C) - (r-B)_j (r-C)_i]/|r-C|^3|b>,
// without them (nmrpar().nogiao != 0) the second term about the gauge
// origin O instead of B; blocks 9+k: <a|((r-C) x nabla)_k/|r-C|^3|b>.
// nabla acts on the ket; no factor -i, 1/2 or charge.
void giaokmom(std::int32_t typeA, std::int32_t typeB, double a, double b, double p, const Vec3& A, const Vec3& B,
              const Vec3& C, std::span<double> out);

} // namespace zam
