// Integral neglect thresholds of an SCF run and the removal of a level shift
// from orbital energies.
#pragma once

#include <cstdint>
#include <string_view>

namespace zam {

// Fixes the initial (loose) and final integral thresholds from the named
// reals `ithr` and `ith1`, both capped relative to r, which measures how
// nearly linearly dependent the basis is (the larger of the dependency
// threshold and the lowest overlap eigenvalue; r > 0). Prints a warning when
// the final threshold has to be sharpened, then the two thresholds, on unit.
void intthr(double r, double& initial, double& final_threshold, int unit);

// Adds shift to the diagonal elements (1,1) .. (n,n) of the named matrix;
// n < 1 changes nothing.
void shiftdiag(std::string_view name, std::int64_t n, double shift);

} // namespace zam
