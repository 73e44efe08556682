// Atomic quadrature grids: radial shells around a nucleus, each carrying a
// (pruned) Lebedev grid, every point weighted by its radial weight, its
// angular weight and the Becke partition factor of the atom there.
//
// Atom numbers are 1-based. Arrays are caller-owned: coordinates 3 per atom
// (bohr), pair tables natoms x natoms column after column (from beckeadj),
// the Lebedev tables of lebgrids. Nothing here allocates or keeps state.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

inline constexpr std::int32_t max_radial_shells = 400;

// Bragg radius of element z in bohr; 1.75 Angstrom above z = 96. z < 1 is
// fatal.
double braggr(std::int32_t z);

// The `count` radial shells of scheme 0 (Euler-Maclaurin), 1 (Becke) or 2
// (Mura-Knowles) for element z: radii r and weights w (with 4 pi r^2). For
// scheme 1 and z > 2 the radius is halved in the caller's variable. Any other
// scheme is fatal.
void radgridp(std::int32_t count, std::int32_t scheme, std::int32_t z, double& radius, std::span<double> r,
              std::span<double> w);

// The pruning radii and level offset for element z with Bragg radius
// `radius` at quality factor q.
void radparp(std::int32_t z, double radius, double q, double& r_in, double& r_mid, double& r_out,
             std::int32_t& offset);

// The grid of atom `centre`: `npts` points (x, y, z) and their weights.
// nrad <= 0 takes the count from the quality factor; nang 0 prunes, 1..7 use
// that level everywhere, above 7 becomes 7 (also in the caller's variable).
// dist, cellp and atlist are work arrays of natoms entries. points and
// weights hold room for 400 x 434 points. A negative count (negative q)
// warns on the report and takes 100 shells. smallest_exponent, the basis'
// smallest primitive exponent over all atoms (0: none given), widens the
// grid of an atom whose Bragg radius is small against that function's
// reach: more shells (unless nrad gives the count) and shells beyond 20
// Bragg radii, out to where its density has died away.
void atomgrid(std::int32_t natoms, std::span<const double> xyz, std::span<const std::int32_t> iatno,
              std::int32_t nrad, std::int32_t& nang, double factor, std::int32_t irad, std::span<double> dist,
              std::span<double> cellp, std::span<std::int32_t> atlist, std::span<const double> rdist,
              std::span<const double> aij, std::int32_t centre, std::span<const double> xang,
              std::span<const double> wang, std::int32_t& npts, std::span<double> points, std::span<double> weights,
              double smallest_exponent = 0.0);

// The smallest of the shells' smallest exponents (0 for no shells), the
// exponent atomgrid takes.
double smallest_exponent(std::span<const double> amin);

} // namespace zam
