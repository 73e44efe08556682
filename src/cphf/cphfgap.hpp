// The orbital-energy gap every coupled-perturbed solver divides by: a gap
// that vanishes would turn the first-order quantities into inf/NaN, so each
// solver (and the screening estimate) judges it once, per spin, before it
// uses the reference energies.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Smallest |e(a) - e(i)| below this is fatal, hartree.
inline constexpr double cphf_min_gap = 1.0e-8;

// Finds the smallest |eps(a) - eps(i)| over the occupied orbitals i = 1..nocc
// and the virtual orbitals a = nocc+1..ncf. Below cphf_min_gap the run ends
// through fatalerr naming the two orbitals and the gap (spin: a word put in
// the message, e.g. "alpha", or empty). Nothing to judge (nocc < 1 or
// nocc >= ncf) returns at once; fewer than ncf energies is fatal.
void cphfgap(std::int64_t nocc, std::int64_t ncf, std::span<const double> eps, std::string_view spin = {});

} // namespace zam
