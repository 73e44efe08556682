// Z-matrix input of the geometry card: the MOPAC-style layout with numeric
// values and integer references, converted centre by centre into
// Cartesian coordinates.
#pragma once

#include "geometry/coordstyles.hpp"
#include "geometry/nuctools.hpp"

#include <array>
#include <cstdint>

namespace zam {

// The centre D bonded to C at distance r, with the angle D-C-B equal to
// theta and the dihedral A-B-C-D equal to phi (radians); a positive phi
// turns D right-handed about the axis from B to C, starting from the
// half-plane of A. Coinciding or collinear references are fatal.
std::array<double, 3> zmatcart(Vec3d a, Vec3d b, Vec3d c, double r, double theta, double phi);

// Reads the MOPAC layout: three header lines, then one line per centre
// (element symbol in the first two columns after the leading blanks, then
// r, flag, theta, flag, phi, flag, na, nb, nc in free format; centre 3 may
// leave out phi and its flag). Lengths stay in the input's unit, angles are
// in degrees. The first line that does not begin with an element symbol
// ends the geometry and is left for the next reader. Returns the number of
// centres.
std::int64_t readmopac(int unit, CentreList& centres);

// The Z-matrix style with symbolic variables: copies the deck's Z-matrix
// lines and, after a line beginning "var", its variable lines into
// <job>.zmat (lower case, leading blanks, ",", "=" and ":" removed), reads
// it back and converts it; dummy centres are dropped. Coordinates come out
// in bohr, names are the Z-matrix labels. More than `limit` lines, or a
// Z-matrix that cannot be placed, end the run. Returns the number of real
// centres.
std::int64_t readzmat(int unit, std::int64_t print_level, CentreList& centres, std::int64_t limit);

} // namespace zam
