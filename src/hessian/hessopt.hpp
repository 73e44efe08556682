// The options of the `hess` card: the module banner, the defaults and the
// given values of the sixteen options, published as named parameters and
// in the response control areas, their echo, and the sharper integral
// thresholds of a nearly linearly dependent basis.
#pragma once

#include <cstdint>

namespace zam {

// The starting limit of one integral block of the Hessian, unless the
// card sets limi=.
inline constexpr std::int32_t hess_block_limit = 2000000;

// Reads the card line from the deck unit inp. idft: functional number (0:
// Hartree-Fock); rhf: closed shell. Returns the grid factor (0.0 unless
// `grid` was given). A threshold exponent that is not a positive finite
// number, or `iter`, `rese` or `ncac` below 1, is fatal.
double hessopt(int inp, std::int64_t idft, bool rhf);

// Sharpens the three integral thresholds and the CPHF residual threshold by
// the smallest overlap eigenvalue (named real `xlows`, 0.1 when absent);
// defaults: `thr2` was not given (given, only a notice is printed).
void hesslindep(double& threg2, double& thref1, double& thref2, double& thres, bool defaults);

} // namespace zam
