// Derivatives of the quadrature weights of an atom-centred grid with respect
// to the nuclear positions, for the XC Hessian: the weight of point i of the
// grid of centre c is W_i = w_i P_c(r_i)/Z(r_i) (Becke cells with the size
// adjustment), differentiated with the point held fixed. The centre's own
// derivatives are never formed; the callers complete them by translational
// invariance.
//
// Conventions (atoms and batch positions count from 1):
// - Pair matrices: N x N, column-major, element (A, B) at (B - 1) N + A - 1
//   (0-based offset), as beckeadj fills the size adjustments a_AB and the
//   inverse distances 1/R_AB. Diagonal elements are never written.
// - Points: x, y, z per batch position; weights W and energy densities e per
//   batch position; kept: the batch positions of the points to treat.
// - WG: 3 doubles per (atom, batch position), atom fastest.
// - WH: per batch position a 3N x 3N column-major block of 9N^2 doubles;
//   block (A, B) holds rows 3A-2..3A (components of X_A) and columns
//   3B-2..3B (components of X_B).
// - Pair vectors (3N^2): for pair (A, B), d nu_AB / d X_A at 3((B-1)N + A-1).
// - Pair tensors (15N^2): for pair (A, B), from 15((B-1)N + A-1): the six
//   values of d2 nu_AB / d X_A^2 (xx, xy, yy, xz, yz, zz), then the nine of
//   d2 nu_AB / d X_A d X_B, column-major (X_A component p, X_B component q at
//   3(q-1) + p).
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// First and second derivatives of the weights of the kept points: WG for
// every atom but c, and WH block (A, B) := e_i d2W_i/dX_A dX_B for A <= B,
// both different from c. Points with |W| < 1e-14 are skipped; every other
// entry of WG and WH is left as it was. cell (N), t, u (pair matrices),
// pairvec and pairten are work arrays; they hold the last point's data.
void wgtder2(std::int32_t npts, std::span<const double> points, std::span<const double> weights,
             std::span<const std::int32_t> kept, std::int32_t centre, std::int32_t natoms,
             std::span<const double> xyz, std::span<const double> aij, std::span<const double> rdist,
             std::span<double> cell, std::span<double> t, std::span<double> u, std::span<double> pairvec,
             std::span<double> pairten, std::span<const double> edens, std::span<double> wg,
             std::span<double> wh);

// First derivatives only, the same WG as wgtder2. Work arrays: dist (its
// first N words receive r_A), cell (N), t (pair matrix) and mu (its first N^2
// words receive mu_AB as a pair matrix).
void wgtder1(std::int32_t npts, std::span<const double> points, std::span<const double> weights,
             std::span<const std::int32_t> kept, std::int32_t centre, std::int32_t natoms,
             std::span<const double> xyz, std::span<const double> aij, std::span<const double> rdist,
             std::span<double> dist, std::span<double> cell, std::span<double> t, std::span<double> mu,
             std::span<double> wg);

// For the point P, atoms B and A, rinv = 1/R_AB, a = a_AB and mu = mu_AB:
// g (3) := d nu_AB / d X_A, h (15) := the second derivatives in the pair
// tensor layout. A point on nucleus A has no direction from it; the terms
// that need one are then left out, as dwgtvec does.
void wgtnuder(double px, double py, double pz, double bx, double by, double bz, double ax, double ay, double az,
              double rinv, double a, double mu, std::span<double> g, std::span<double> h);

// out (xx, xy, yy, xz, yz, zz) := d2Z / d X_A^2 from the cell functions, T,
// U and the pair data of one point; dlnp (3) := d ln P_A / d X_A.
void wgtzdiag(std::span<const double> cell, std::span<const double> t, std::span<const double> u,
              std::span<const double> pairvec, std::span<const double> pairten, std::span<double> out,
              std::int32_t atom, std::int32_t natoms, std::span<double> dlnp);

// out (9, row-major: X_A component p, X_B component q at 3(p-1) + q) :=
// d2Z / d X_A d X_B for A != B.
void wgtzoff(std::span<const double> cell, std::span<const double> t, std::span<const double> u,
             std::span<const double> pairvec, std::span<const double> pairten, std::span<double> out,
             std::int32_t atom_a, std::int32_t atom_b, std::int32_t natoms);

// The weight derivatives under their second names.
inline constexpr auto dwgt1 = &wgtder1;
inline constexpr auto dwgt2 = &wgtder2;

} // namespace zam
