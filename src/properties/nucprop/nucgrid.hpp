// Nucleus-centred grid helpers of the property module: the Gauss-Legendre
// radial grid, the polar angles of a direction, real spherical harmonics,
// the symmetry-unique points of a nucleus-centred grid and the
// symmetry-aware projection of orbitals on the harmonics.
//
// Operation codes 1..7 of the abelian groups act on (x, y, z) by the sign
// triplets 1 (-,+,+), 2 (+,-,+), 3 (+,+,-), 4 (-,-,+), 5 (-,+,-), 6 (+,-,-),
// 7 (-,-,-). Harmonic arrays Y(l, m), l = 0..lmax, m = -lmax..lmax, are
// (lmax+1) x (2 lmax+1) with l fastest: Y(l, m) at l + (m + lmax)(lmax + 1).
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// n Gauss-Legendre points on [-x1, x2] (callers pass x1 = 0) with weights
// that carry 4 pi r^2.
void radgausl(std::int32_t n, double x1, double x2, std::span<double> r, std::span<double> w);

// Polar cosine and azimuth of the direction (x, y, z); (0, 0, 0) gives
// cos(theta) = 1 and phi = -pi/2.
void dirangles(double x, double y, double z, double& cos_theta, double& phi);

// Orthonormal real harmonics of the direction (x, y, z) up to lmax.
void realylm(double x, double y, double z, std::int32_t lmax, std::span<double> ylm);
inline std::int64_t ylm_index(std::int32_t l, std::int32_t m, std::int32_t lmax)
{
    return l + std::int64_t(m + lmax) * (lmax + 1);
}

// The multiplicity of grid point P of the grid around atom `iatom` (1-based)
// at A: 0 rejects the point. The operations that fix A are recorded in
// `list` (codes; `count` of them). codes: the nops operation codes,
// generators first; equivalences: natoms x nops, the image atom (1-based).
std::int32_t symuniqp(std::int32_t natoms, std::int32_t iatom, double ax, double ay, double az, double px, double py,
                      double pz, std::int32_t nops, std::int32_t ngen, std::span<const std::int32_t> codes,
                      std::span<const std::int32_t> equivalences, std::int32_t& count, std::span<std::int32_t> list);

// Adds t Y(l, m) psi_k to O(k, l, m) (nocc x (lmax+1) x (2 lmax+1), k
// fastest) for every term that the recorded operations leave non-zero;
// characters: nocc x 7, entry >= 1 symmetric under that code.
void ylmproj(std::int32_t nocc, std::int32_t lmax, double t, std::int32_t count, std::span<const std::int32_t> list,
             std::span<const std::int32_t> characters, std::span<const double> ylm, std::span<const double> psi,
             std::span<double> projection);

} // namespace zam
