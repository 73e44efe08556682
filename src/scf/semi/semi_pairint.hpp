// Two-centre repulsion integrals, electron-core attractions and core-core
// repulsion of one atom pair: the point-charge multipole model of the NDDO
// methods (22 local integrals in the bond frame, rotated into the molecular
// frame) and the single repulsion integral of MINDO/3.
// Coordinates in angstrom, energies in eV.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Local integrals L1..L22 at [0..21] and core attractions N1..N8 at [0..7].
void localint(int za, int zb, double r, std::array<double, 22>& l, std::array<double, 8>& n);

// Stores the pair's W block from w[0] on and advances nw by its length;
// va, vb: the electron-core attractions over the ten packed s/p pairs of A
// (in B's core field) and of B; epair the core-core repulsion. A is the later
// atom of the pair.
void pairint(int za, int zb, std::span<const double, 3> xyza, std::span<const double, 3> xyzb,
             std::string_view method, std::span<double> w, std::int64_t& nw, std::array<double, 10>& va,
             std::array<double, 10>& vb, double& epair);

// Number of W values of a pair under the method.
std::int64_t semi_pair_wcount(int za, int zb, std::string_view method);

} // namespace zam
