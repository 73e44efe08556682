// Atomic connectivity from Cartesian coordinates: which atom pairs count as
// bonded, with separate fragments joined by their shortest contacts so that
// the network is connected. The GEOMETRY module prints bonds, angles and
// dihedrals along it; the optimizer's coordinate generation and the
// potential scan build their internal coordinates on the same network.
//
// The connectivity matrix is n x n 4-byte integers, column by column, entry
// (i, j) at (j - 1) n + i - 1, 1 when atoms i and j are bonded; atom numbers
// are 1-based.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Adds to ic the bonds of atoms closer than sqrt(R(Z_i) R(Z_j)) / fac (R the
// homonuclear reference bond length of the element, bohr), removes the
// longer of two bonds of one atom that meet at an angle below 0.002 radian,
// then joins the fragments. xyz is 3 x n in bohr. Returns 0, or -1 for fewer
// than two atoms or for three or more atoms without any bond. A centre whose
// atomic number is outside 1..92 (a dummy or point charge) forms no distance
// bond of its own; it can only be joined as a fragment.
int MakeCONN(std::int64_t n, std::span<const std::int32_t> z, std::span<const double> xyz, double fac,
             std::span<std::int32_t> ic);

// Makes the network connected by bonding the closest pair between the part
// reached so far and the rest, until every atom is reached. Returns 0, or -1
// for fewer than two atoms or for three or more atoms without any bond.
int JoinFRAG(std::int64_t n, std::span<std::int32_t> ic, std::span<const double> xyz);

// The homonuclear reference bond length R(z) in bohr; 0 for a centre that is
// no element (z outside 1..92).
double RBOND(std::int32_t z);

// Keeps a torsion continuous across +-pi: when ref and angle (radians) have
// opposite signs, angle is replaced by its 2 pi image if that lies strictly
// nearer ref. Zero on either side changes nothing.
void TorWRAP(double ref, double& angle);

} // namespace zam
