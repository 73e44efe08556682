// Potential integrals by Rys quadrature: the integral of g_a g_b / |r - C|
// over a pair of Cartesian Gaussian primitives for a whole primitive shell
// pair. With zeta = a + b, P the Gaussian-product centre and T =
// zeta |P - C|^2,
//   int g_a g_b / |r - C| = (2/sqrt(pi)) zeta^-1 exp(-ab|A-B|^2/zeta)
//                           * sum_i W_i Ix(u_i) Iy(u_i) Iz(u_i),
// u_i, W_i the Rys roots and weights for T and Ix(u) the plain
// Gauss-Hermite sum of (x - Ax)^p (x - Bx)^q over the Gaussian of exponent
// zeta(1 + u) centred at (P + uC)/(1 + u).
#pragma once

#include "integrals/oneel/gauss_hermite.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Block (layout of gauss_hermite.hpp) of the potential of the point C over
// classes c1 and c2 with exponents a, b at A, B. The caller's factor
// f = c exp(-ab|A-B|^2/zeta) zeta^(-3/2) is the one that turns the
// Gauss-Hermite products into overlap integrals; the result is c times the
// potential integral. Uses oneqp, boyscm and xyzint.
void rysnuc(std::int32_t c1, std::int32_t c2, double a, double b, double f, const Vec3& A, const Vec3& B,
            const Vec3& C, std::span<double> out);

// Fills x, y and z of xyzint for the roots 1..n of oneqp (roots and weights
// in boyscm) for powers 0..l(c1) on A and 0..l(c2) on B; the root weight and
// the prefactor 2 sqrt(zeta/pi) f travel in the z factors only.
void rysxyz(std::int32_t c1, std::int32_t c2, double f, double zeta, const Vec3& P, const Vec3& A, const Vec3& B,
            const Vec3& C);

} // namespace zam
