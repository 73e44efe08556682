// Occupied-virtual rotation: improves orbitals without a diagonalisation by
// first-order plane rotations of occupied-virtual pairs, each by the angle
// that perturbation theory gives for its Fock coupling and energy gap.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Largest rotation angle in magnitude; a larger first-order angle would make
// the step unreliable (and cos = sqrt(1 - kappa^2) must stay real).
inline constexpr double ovrotate_max_angle = 0.1;

// Rotates the orbitals in the columns of the named `q` matrix V (n x n,
// columns 1..nocc occupied) against the virtual ones to remove the
// occupied-virtual block of the named Fock matrix F to first order; eps (a
// named `d` matrix) holds the orbital energies and is not changed. Only
// pairs whose angle exceeds factor times the largest one are rotated; a
// positive shift widens every gap. With |shift| < 0.001 a second pass
// follows on the rotated orbitals. With no occupied or no virtual orbital
// there is nothing to rotate and V stays as it is. The temporaries `occu`,
// `virt`, `FOV` and `temp` must not exist on entry.
void ovrotate(std::string_view f, std::string_view v, std::string_view eps, std::int64_t nocc, std::int64_t n,
              double factor, double shift);

// Angle step on plain arrays: block (nocc x nv, column by column) holds
// F(o, v) on entry and the angles kappa(o, v) on return; eocc and evirt are
// the occupied and virtual orbital energies. Returns the largest |kappa|.
double ovangles(std::int64_t nocc, std::int64_t nv, std::span<double> block, std::span<const double> eocc,
                std::span<const double> evirt, double shift);

// Rotation step on plain arrays: for each occupied o (ascending) and within
// it each virtual v (ascending) with |kappa(o, v)| > threshold, the plane
// rotation of occupied column o and virtual column v (n rows each).
void ovrotpairs(std::int64_t n, std::int64_t nocc, std::int64_t nv, std::span<double> occ, std::span<double> virt,
                std::span<const double> kappa, double threshold);

} // namespace zam
