// The dipole derivatives of the analytic Hessian, <job>.deriv: the response
// of the electrons from the first-order densities (.dens1, .dens1B) of the
// symmetry-unique atoms, the nuclear charges, the images of the other atoms
// by the point group, then the part from the derivatives of the dipole
// integrals that the one-electron stage left in <job>.deriv_temp.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// P(3(A-1)+i, G) = d mu_G / d R(A, i) (3N x 3 by columns) written to
// <job>.deriv; Q receives <job>.deriv_temp, which is then deleted, and
// .dens1 (and .dens1B) are closed and deleted. D1, D1B (open shell) and M
// are scratch of 3 ntri doubles. A missing, short or unreadable
// <job>.deriv_temp is fatal.
void hessderiv(bool rhf, std::int64_t N, std::int64_t ncf, std::int64_t ntri, std::int64_t ncs, const InxTable& inx,
               std::span<double> P, std::span<double> Q, std::span<double> D1, std::span<double> D1B,
               std::span<double> M, const BasdatTable& prim, const NucTable& nuc);

} // namespace zam
