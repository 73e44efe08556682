// Overlap-type estimates of all pairs of contracted basis functions: the
// radial, s-type part of the overlap of every primitive pair (no angular
// factor), weighted with the contraction coefficients and brought to
// spherical functions where the shell asks for it. The storage strategy of
// an integral task compares them with the square root of the threshold to
// estimate how sparse the integrals are.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Contracted functions of the shells that take part (word 4 not negative),
// numbered shell by shell, contraction by contraction, component by
// component.
std::int64_t ovlest_nfunc(const InxTable& inx, std::int64_t ncs);

// Fills the packed lower triangle x (element (p, q), q <= p, at
// p(p-1)/2 + q, 1-based) for the m = ovlest_nfunc functions; x must hold
// m(m+1)/2 values, else fatal.
void pairovl(std::span<double> x, const InxTable& inx, const BasdatTable& basdat, std::int64_t ncs);

// Fraction of the elements of x with magnitude at least tol.
double ovl_fraction(std::span<const double> x, double tol);

} // namespace zam
