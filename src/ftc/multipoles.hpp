// Cartesian multipole moments through order 4 of shell-pair products, and
// the scalar projections of a multipole set on a displacement.
//
// A multipole set has 35 plain Cartesian moments (no factorials, not
// traceless) about an origin O, component c standing for
// (x - Ox)^mx (y - Oy)^my (z - Oz)^mz: order 0; x, y, z; xx, xy, xz, yy,
// yz, zz; then the ten order-3 and fifteen order-4 powers with mx
// descending, then my descending.
//
// Shell components are Cartesian in the program's order (sp: 1, x, y, z;
// d: xx, yy, zz, xy, xz, yz; f: xxx, xxy, xxz, xyy, xyz, xzz, yyy, yyz,
// yzz, zzz); spherical d and f shells are taken in their Cartesian form.
// Each primitive carries only the s-type factor (2a/pi)^(3/4); angular
// normalisation is in the stored coefficients.
#pragma once

#include "integrals/oneel/gauss_hermite.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

inline constexpr std::int32_t multipole_components = 35;

// Powers (mx, my, mz) of the 35 components.
const std::array<Powers3, multipole_components>& multipole_powers();

// out(j + (i - 1) n(class2)) = f Ix(ax + m1x, bx + m2x) Iy(...) Iz(...) for
// component i of class1 (powers a, exponent alpha1 at C1) and component j
// of class2 (powers b, at C2), the one-dimensional Gauss-Hermite integrals
// taken over the product of the two primitives with the power m0 of the
// absolute coordinate.
void prim_product_ints(std::int32_t class1, std::int32_t class2, double alpha1, double alpha2, double f,
                       const Vec3& c1, const Vec3& c2, const Powers3& m1, const Powers3& m2, const Powers3& m0,
                       std::span<double> out);

// The 35 blocks P(nc1, nc2, 35) of one primitive pair about C2, shell-1
// component fastest; S is scratch of nc1 nc2 reals.
void prim_multipoles(std::int32_t nc1, std::int32_t nc2, std::int32_t type1, std::int32_t type2, double alpha2,
                     double alpha1, double f, const Vec3& c2, const Vec3& c1, std::span<double> s,
                     std::span<double> p);

// Adds to R(nc1, nc2, 35) the moments about the centre of shell ish2 of
// every product of a component of ish1 with one of ish2, contracted; P is
// the primitive buffer of the same size. sp shells take the p coefficient
// for their x, y, z components.
void pair_multipoles(std::int32_t ish1, std::int32_t ish2, std::int32_t nc1, std::int32_t nc2, std::int32_t type1,
                     std::int32_t type2, const InxTable& inx, const BasdatTable& basdat, std::span<double> p,
                     std::span<double> r);

// p1 = d.D, p2 = d d Q, p3 = d_a O_abb, p4 = d d d O, p5 = d_a d_b H_abcc,
// p6 = d d d d H, p7 = Q_aa, p8 = H_aabb of the set M with d = (dx, dy, dz).
void multipole_projections(std::span<const double> m, double dx, double dy, double dz, std::span<double> p);

} // namespace zam
