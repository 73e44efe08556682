// Angular kernels of the ECP integrals: unit-sphere integrals of a Cartesian
// monomial x^i y^j z^k against the real harmonics of one direction.
//
// Conventions shared by every kernel:
//  - The sphere-moment table A holds A(a,b,c) = <x^a y^b z^c> (the sphere
//    mean) at position a + (n+1) b + (n+1)^2 c for the table bound n; only
//    entries with three even indices are read.
//  - The direction-harmonic vector Y holds S(l,m) of the direction at
//    position l^2 + l + m (real harmonics, sign (-1)^|m| kept, cos for m > 0,
//    sin for m < 0). For a direction on the z axis only the m = 0 elements
//    are set.
// The kernels keep no state and write only the result positions they name.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Axial angular integrals of x^i y^j z^k for every order 0..s, s = i+j+k <= 16:
// out[l] = 4 pi Y[l^2+l] <S(l,0) x^i y^j z^k>. Entries of out beyond s are
// left as they were; s > 16 is fatal.
void omega0(std::int32_t i, std::int32_t j, std::int32_t k, std::span<const double> Y, std::int32_t n,
            std::span<const double> A, std::span<double> out);

// Full angular integrals of x^i y^j z^k for every order 0..s, s = i+j+k <= 16:
// out[l] = 4 pi sum over m of Y[l^2+l+m] <S(l,m) x^i y^j z^k>, with S(l,0) in
// its z-power form and S(l,m != 0) in its z-reduced form. Entries of out
// beyond s are left as they were; s > 16 is fatal.
void omega1(std::int32_t i, std::int32_t j, std::int32_t k, std::span<const double> Y, std::int32_t n,
            std::span<const double> A, std::span<double> out);

// The axial angular integral of one order lambda (i+j+k <= 14, lambda <= 14).
void omega0one(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t lambda, std::span<const double> Y,
               std::int32_t n, std::span<const double> A, double& out);

// The full angular integral of one order lambda (i+j+k <= 14, lambda <= 14):
// the value out[lambda] of omega1, also for lambda above i+j+k.
void omega1one(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t lambda, std::span<const double> Y,
               std::int32_t n, std::span<const double> A, double& out);

// Projector angular integrals of x^i y^j z^k for every component m = -lp..lp
// (lp <= 6, lambda <= i+j+k+lp) into result[t+m]: 4 pi sum over mu of
// Y[lambda^2+lambda+mu] <S(lp,m) S(lambda,mu) x^i y^j z^k>. The selector
// says 0: no direction (only lambda = 0 exists, the value is
// <S(lp,m) x^i y^j z^k>), 1: direction on the z axis (omega0one), other:
// general direction (omega1one). scratch holds the last kernel value.
void omega2one(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t lp, std::int32_t lambda, std::int32_t t,
               std::int32_t selector, std::span<const double> Y, std::int32_t n, std::span<const double> A,
               double& scratch, std::span<double> result);

} // namespace zam
