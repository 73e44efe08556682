// Geometry primitives shared by the geometry input, the symmetry code, the
// optimizer and the property modules: 3-vector algebra with guarded
// normalisation, two arc functions with fixed special cases, the centroid,
// rotation and symmetrisation of Cartesian lists, and the four primitive
// internal coordinates with their rows of the Wilson B matrix.
//
// Cartesian data are 3 x natoms arrays stored atom by atom (x, y, z of atom
// 1, then of atom 2, ...); atom numbers are 1-based. 3 x 3 matrices are
// stored column by column. Lengths are in the unit of the coordinates,
// angles in radians. Nothing here keeps state between calls.
//
// A view shorter than its count, an atom number outside the arrays, and a
// division by a zero length that the routine has no defined answer for end
// the run through fatalerr; the degenerate cases that have a defined answer
// (near-linear angles, zero cross products) give the documented zeros.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

double dot3(std::span<const double, 3> a, std::span<const double, 3> b);
// v := v / |v|; a zero (or non-finite) length is fatal.
void norm3(std::span<double, 3> v);
// c := a x b; c may be a or b.
void cross3(std::span<const double, 3> a, std::span<const double, 3> b, std::span<double, 3> c);
// c := (a x b) / |a x b| when |a x b|^2 > 1e-8, else c := 0; c may be a or b.
void normcross(std::span<const double, 3> a, std::span<const double, 3> b, std::span<double, 3> c);
// s := sum of v(k)^2 over the first n; flag := s > thr; when true
// v := v / sqrt(s), else v := 0.
void normvec(std::span<double> v, std::int64_t n, bool& flag, double thr);
// r := |a - b|; u := (a - b) / r when |a - b|^2 > 1e-8, else u := 0.
void unitdiff(std::span<double, 3> u, double& r, std::span<const double, 3> a, std::span<const double, 3> b);
// y := A x, A n x n column by column; y must not overlap A or x.
void mulmv(std::int64_t n, std::span<const double> a, std::span<const double> x, std::span<double> y);
// A := s times the n x n unit matrix.
void scalmat(std::int64_t n, double s, std::span<double> a);
// out(:,i) := R xyz(:,i) for i = 1..n; out may be xyz itself.
void rotxyz(std::span<double> out, std::span<const double> r, std::span<const double> xyz, std::int64_t n);
// (cx, cy, cz) := mean of the n points, which is then subtracted from every
// point; n < 1 is fatal.
void centcoor(std::int64_t n, double& cx, double& cy, double& cz, std::span<double> xyz);

// 0 for x >= 1, pi for x <= -1, pi/2 for |x| < 1e-11, else the arc cosine;
// pi and pi/2 are the ten-decimal values 3.1415926536 and 1.5707963268.
double arccos(double x);
// pi/2 when |x| < 1e-11, else atan(y/x), plus pi when x < 0: a value in
// (-pi/2, 3pi/2), not the quadrant-correct two-argument arc tangent.
double arctan2(double x, double y);
// sqrt(1 - x^2) for |x| < 1; 0 for 1 <= |x| <= 1.00001; 0 with a warning
// for larger |x|.
double s2(double x);

// Primitive internal coordinates. value receives the coordinate; when lgrad
// is set, b (3 x natoms) receives the B-matrix row:
// - icstre: bond i-j; b(:,i) and b(:,j) only are written, with minus the
//   derivatives of the distance; natoms is not used.
// - icbend: angle i-j-k at j, in [0, pi]; b is cleared and filled with minus
//   the derivatives of the angle; near-linear (sin < 1e-6) leaves b as it was.
// - ictors: torsion i-j-k-l about j-k, IUPAC sign, negative when the triple
//   product is below 1e-6; b is cleared and filled with sign(tau) times the
//   derivatives of cos(tau); a near-linear i-j-k or j-k-l gives 0 and leaves
//   b as it was.
// - icoutp: angle of the bond l->i with the plane l, j, k, in (-pi/2, pi/2),
//   0 in the degenerate cases (also for a bond perpendicular to the plane);
//   lgrad and b are ignored.
// Coincident atoms along a bond of the coordinate are fatal.
void icstre(std::int64_t natoms, std::int64_t i, std::int64_t j, std::span<const double> xyz, double& value,
            bool lgrad, std::span<double> b);
void icbend(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::span<const double> xyz,
            double& value, bool lgrad, std::span<double> b);
void ictors(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l,
            std::span<const double> xyz, double& value, bool lgrad, std::span<double> b);
void icoutp(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l,
            std::span<const double> xyz, double& value, bool lgrad, std::span<double> b);

// Symmetrises the Cartesian vector v (3 x natoms) over the nsym operations
// (9 reals each, the identity first): v(:, map(i,k)) receives R_k v(:, i)
// from every atom i and operation k, and the sum is divided by nsym. map is
// natoms x nsym, column by column; its first column is taken to be the
// identity. Components below thr in magnitude become 0, also for nsym = 1.
// work (3 x natoms) is scratch.
void symcart(std::int64_t natoms, std::int64_t nsym, std::span<const std::int32_t> map, std::span<const double> ops,
             std::span<double> work, double thr, std::span<double> v);

} // namespace zam
