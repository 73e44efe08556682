// Report routines of the Hessian module: the CPHF screening record and the
// block print of a Cartesian Hessian.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Record 1 of `.screen` (unit 69): the CPHF screening table of the orbitals
// at `lvec`/`lval` with `nocc` occupied; for an open shell the sum of the
// alpha and the beta tables (`lvecB`, `lvalB`, `noccB`), a spin without
// occupied orbitals adding nothing.
void wrscreen(bool rhf, const InxTable& inx, std::int64_t ncf, std::int64_t ncs);

// H (3N x 3N, by columns) on the unit `iout` in 3 x 3 blocks of every atom
// pair, each value printed times factor, under the caption.
void prthess(std::span<const double> H, std::int64_t N, double factor, std::string_view caption);

} // namespace zam
