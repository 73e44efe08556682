// Subspace acceleration of the CPHF solvers, per perturbation (record irec)
// and component: x = p1 + L(x) solved in the directions p1, p2, ... stored
// in the vector files (see vecfiles.hpp: updates r_K in rlK, directions
// p_(K+1) in roK), p1 in record irec of the caller's start unit. A vector
// holds three components of m values; components never mix.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// An update whose component is at most this everywhere is left out of the
// subspace step's system.
inline constexpr double cphf_negligible_update = 1.0e-7;

// x := record irec of unit + r_1 + ... + r_N; w holds r_N on return.
void rlsum(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> x,
           std::span<double> w);

// d made orthogonal per component to p1 and p2 .. pN (modified
// Gram-Schmidt; a stored component of squared norm at most 1e-15 skipped).
void roortho(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> w,
             std::span<double> d);

// x := sum_K alpha_K p_K per component, alpha from the projected system
// sum_J alpha_J (<p_K, r_J> - delta_KJ <p_K, p_K>) = -<p_K, p1> over the
// first n_c vectors (N less the updates whose component is at most 1e-7
// everywhere); a singular system gives alpha = 1. Work: w1, w2 3m values.
void cphfextr(int unit, std::int64_t nvec, std::int64_t m, std::int64_t irec, std::span<double> w1,
              std::span<double> w2, std::span<double> x);

// The open-shell twins: a vector is an alpha part (base record k of unita,
// record reca of the vector files) and a beta part (unitb, recb); every
// dot product sums both parts and one coefficient per component and stored
// vector applies to both spins.
void rlsumu(int unita, int unitb, std::int64_t nvec, std::int64_t m, std::int64_t k, std::int64_t reca,
            std::int64_t recb, std::span<double> xa, std::span<double> xb, std::span<double> wa,
            std::span<double> wb);
void roorthou(int unita, int unitb, std::int64_t nvec, std::int64_t m, std::int64_t k, std::int64_t reca,
              std::int64_t recb, std::span<double> wa, std::span<double> wb, std::span<double> da,
              std::span<double> db);
// Per component the coefficients of p_1 .. p_(n_c) (n_c values).
using CphfCoefficients = std::array<std::vector<double>, 3>;
CphfCoefficients cphfextru(int unita, int unitb, std::int64_t reca, std::int64_t recb, std::int64_t nvec,
                           std::int64_t m, std::int64_t k, std::span<double> wa, std::span<double> wb,
                           std::span<double> xa, std::span<double> xb);

} // namespace zam
