// Angular ingredients of the ECP integrals: the table of sphere averages of
// Cartesian monomials and the real spherical harmonics of one direction.
//
// Harmonics tables hold Y(l, m), l = 0..L, m = -l..l, at position
// l^2 + l + m, with the Condon-Shortley sign (cos m phi for m > 0,
// sin |m| phi for m < 0).
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// T(p, q, r) = (p-1)!! (q-1)!! (r-1)!! / (p+q+r+1)!! at p + (n+1) q +
// (n+1)^2 r for even p, q, r with p + q + r <= n; nothing else is written.
// n >= 40 is fatal.
void Preomega(std::int32_t n, std::span<double> T);

// Every Y(l, m) up to L <= 50 of the direction (theta, phi).
void yrleg(std::int32_t L, double theta, double phi, std::span<double> Y);

// Only the zonal Y(l, 0) up to L of the direction at polar angle theta.
void yrleg0(std::int32_t L, double theta, std::span<double> Y);

} // namespace zam
