// Radial integrals of the ECP operator.
//
// The basic function is Q(n, l; k, alpha) = int_0^inf r^n exp(-alpha r^2)
// i_l(k r) dr, i_l the modified spherical Bessel function of the first kind
// (i_l(z) -> z^l/(2l+1)!! as z -> 0). Tables are column-major (first index
// fastest) and 0-based in both indices: Q(N, lambda) of DomRad1 at
// N + (ld+1) lambda, R(N, lA, lB) of DomRad2 at N + (ndim+1)(lA + (lmx+1) lB).
//
// DomRad2 and Sbess1pn keep module-wide scratch and are not re-entrant.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Q(n, l; k, alpha) exp(-shift) for 0 <= n, l <= 30 ("Maximum value of n
// or l exceeded" past that), k >= 0, alpha > 0. Q grows as exp(k^2/(4
// alpha)); the shift (the Gaussian-product exponent of the callers) is
// applied inside that exponential, so that a tight pair far from the ECP
// neither overflows nor underflows.
double DoQ12f(std::int32_t n, std::int32_t l, double k, double alpha, double shift = 0.0);

// Local radial table: Q(N, lambda) = pref exp(-E) sum_i d_i Q(n_i + N,
// lambda; k, alpha + zeta_i) for 0 <= lambda <= N <= nmax, N - lambda even,
// over the terms with k^2/(4(alpha + zeta_i)) - E > lnthr. Entries with
// N - lambda odd are working space.
void DomRad1(std::int32_t nmax, std::span<const std::int32_t> n, double k, double alpha,
             std::span<const double> zeta, std::span<const double> d, std::int32_t len, double pref, double E,
             double lnthr, std::int32_t ld, std::span<double> Q);

// t(k) = t(k-1) x^2/(2k) for k = k0..nmax (t(0) = 1 when k0 = 0).
void Csumterm(std::int32_t k0, std::int32_t nmax, double x, std::span<double> t, std::int32_t maxt);

// Q(n, l) = Q(n + ks, l; y, 1) for rows nfrom..nmax, columns 0..lmax, n + l
// even; rows up to 3 directly, the rest by the recurrence in the power.
void recq1(std::int32_t lmax, std::int32_t ks, std::int32_t nfrom, std::int32_t nmax, double y, std::int32_t ndim,
           std::span<double> Q);

// sum_k t(k) Q(l1 + na + 2k, m)/(2 l1 + 2k + 1)!!, extending both tables in
// batches of nbatch terms while they have room.
double Sumspn(std::int32_t na, std::int32_t ks, std::int32_t l1, std::int32_t m, double x, double y,
              std::int32_t nbatch, std::int32_t& nt, std::int32_t maxt, std::span<double> t, std::int32_t& nq,
              std::int32_t lmax, std::int32_t ndim, std::span<double> Q);

// f(i) = exp(-x(i)) i_l(x(i)) for i < npt, l <= 20, npt <= 20.
void Sbess1pn(std::int32_t l, std::span<const double> x, std::int32_t npt, std::span<double> f);

// Semi-local radial table of one projector lp (see the file comment):
// R(N, lA, lB) = scale sum_i coef_i exp(-E0) int r^(N + npow_i)
// exp(-p_i r^2) i_lA(kA r) i_lB(kB r) dr, E0 = kA^2/(4 alphaA) + kB^2/(4
// alphaB), p_i = alphaA + alphaB + zeta_i, for N = a + b, a <= la, b <= lb
// and the orders of the parity of lp + a (lp + b) up to lp + a (lp + b).
void DomRad2(std::int32_t la, std::int32_t lb, std::int32_t lp, std::span<const std::int32_t> npow, double kA,
             double kB, double alphaA, double alphaB, std::span<const double> zeta, std::span<const double> coef,
             std::int32_t len, std::int32_t ndim, std::int32_t lmx, double scale, double cutlog, std::span<double> R);

} // namespace zam
