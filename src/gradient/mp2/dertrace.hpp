// The traces of the MP2 gradient with per-atom derivative matrices, and the
// MP2 dipole moment of the relaxed density.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// For atom A = 1..na: record A of the direct-access unit holds the packed
// x, y, z derivative matrices (3 npack doubles); forces(c, A) -= sum over
// all ncf^2 elements of F_c(mu, nu) X(mu, nu), X square ncf. A negative
// npack counts as 0; a record past the end of the file is fatal.
void fxtrace(std::int64_t na, std::span<double> forces, int unit, std::int64_t npack, std::span<const double> x,
             std::int64_t ncf);

// DDT += den0 (both square ncf; DDT then holds the total MP2 density);
// mu = -Tr(DDT r) + sum_A Z_A R_A over the first na nuclei. Prints the
// " MP2 DIPOLE MOMENTS" block and returns mu in atomic units.
std::array<double, 3> mp2dip(std::span<double> ddt, std::span<const double> den0, std::int64_t ncf,
                             const InxTable& inx, std::int64_t ncs);

} // namespace zam
