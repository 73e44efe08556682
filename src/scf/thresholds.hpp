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
//
// With an SCF threshold tau > 0 the final threshold is also sharpened until
// it lies `scf_noise_factor` below tau, but not below `finest_integral_threshold`:
// the last Fock builds carry errors of about that factor times the integral
// threshold, and a Brillouin threshold under that noise is never reached.
void intthr(double r, double& initial, double& final_threshold, int unit, double tau = 0.0);

inline constexpr double scf_noise_factor = 1.0e3;
inline constexpr double finest_integral_threshold = 1.0e-14;

// The Brillouin value below which the Fock builds at this final integral
// threshold cannot go.
inline double scf_noise_floor(double final_threshold)
{
    return scf_noise_factor * final_threshold;
}

// Adds shift to the diagonal elements (1,1) .. (n,n) of the named matrix;
// n < 1 changes nothing.
void shiftdiag(std::string_view name, std::int64_t n, double shift);

} // namespace zam
