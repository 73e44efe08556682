// The shell-pair screening estimate of the first-order Fock builds of the
// coupled-perturbed solvers: how large a first-order density element of a
// shell pair can become, from the orbitals alone.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// S (ncs x ncs, column-major): S(I, J) = the largest o(mu) v(nu) / gap over
// the functions mu of shell I and nu of shell J, o(mu) the largest |C(mu, i)|
// over the occupied orbitals i = 1..nocc, v(nu) the largest |C(nu, a)| over
// the virtual ones, gap = |eps(nocc) - eps(nocc+1)|. C: ncf x ncf by columns
// (column k = orbital k). No occupied or no virtual orbital (nocc < 1 or
// nocc >= ncf): S := 0. A vanishing gap is fatal (cphfgap). Scratch comes
// from the work array and is given back.
void cphfscreen(const InxTable& inx, std::int64_t ncs, std::int64_t ncf, std::int64_t nocc,
                std::span<const double> C, std::span<const double> eps, std::span<double> S);

// The screening table of one set of orbitals as record 1 of the
// direct-access file on unit 69 (the `.screen` file of a response run,
// records of ncs^2 doubles); ncs from the named integer of that name.
void scrwrite(const InxTable& inx, std::int64_t nocc, std::int64_t ncf, std::span<const double> C,
              std::span<const double> eps);

} // namespace zam
