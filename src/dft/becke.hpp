// Becke partition weights: the per-molecule atom-pair tables (inverse
// distances, size adjustments), the nearest-neighbour distances and the
// angular tables, the partition factor of one atom at one point and the
// derivative of a cell coordinate with respect to an atom position.
//
// Atom numbers are 1-based; pair tables are natoms x natoms, column after
// column, element (A, B) at (B - 1) natoms + A.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Fills the pair tables, the nearest-neighbour distances (0 for a lone atom)
// and, through lebgrids, the angular weights (1130) and directions
// (3 x 1130). Two atoms at one position are fatal.
void beckeadj(std::int32_t natoms, std::span<const double> xyz, std::span<const std::int32_t> iatno,
              std::span<double> nndist, std::span<double> rdist, std::span<double> aij, std::span<double> xang,
              std::span<double> wang);

// The partition factor of atom `centre` at (x, y, z): the very factor that
// atomgrid applies to a point there. dist, cellp and atlist are work arrays of
// natoms entries.
void beckewtp(std::int32_t centre, double x, double y, double z, std::int32_t natoms, std::span<const double> xyz,
              std::span<const std::int32_t> iatno, std::span<const double> rdist, std::span<const double> aij,
              std::span<double> dist, std::span<double> cellp, std::span<std::int32_t> atlist, double& factor);

// The derivative of the cell coordinate nu_AS with respect to the position
// of A at the fixed point P: (1 - 2 a mu)(-rinv (P - A)/|P - A| + rinv^2 mu
// (S - A)), with rinv = 1/R_AS, a = a_AS, mu = mu_AS.
void dwgtvec(double px, double py, double pz, double sx, double sy, double sz, double ax, double ay, double az,
             double rinv, double a, double mu, double& gx, double& gy, double& gz);

} // namespace zam
