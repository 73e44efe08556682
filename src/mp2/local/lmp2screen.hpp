// Screening data and index tables of the local MP2 set-up: the shell-pair
// screening matrix that stands in for the density in the integral package,
// the per-function tables of strong partners that steer the half
// transformation, and the partner lists.
//
// Matrices are column-major; table entries are 1-based orbital numbers. The
// not-strong mask is M x M bytes, 0 exactly for a strong pair.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// b (N x N scratch), dsmx (S x S), w (N x M scratch); c the N x M
// coefficients of the correlated orbitals; nfun the function count of every
// shell (functions numbered shell by shell). dsmx(I, J) is the square of the
// largest |C(mu, i) C(nu, j)| over strong pairs (i, j), mu in I, nu in J,
// capped at 1; dmax is the largest capped value.
void dsmxloc(std::span<double> b, std::span<double> dsmx, std::int64_t n, std::int64_t s, std::int64_t m,
             std::span<const std::int8_t> notstrong, std::span<const double> c, double& dmax, std::int32_t iprint,
             std::span<double> w, std::span<const std::int32_t> nfun);

// istab1 (ntab x M x N, 2-byte): for orbital i and function nu the number of
// strong partners of i, then the partners in the order of column nu of
// istab. Fatal ("toobig") when a count does not fit ntab - 1.
void mktab(std::span<const std::int32_t> istab, std::span<std::int16_t> istab1, std::int64_t n, std::int64_t m,
           std::int64_t ntab, std::span<const std::int8_t> notstrong, std::int32_t iprint);

// Partner lists (ntab x M): entry (1, i) = partners + 1, then the strong
// partners of i in increasing order.
void mkpartn(std::int64_t m, std::int64_t ntab, std::span<const std::int8_t> notstrong,
             std::span<std::int32_t> partners);

} // namespace zam
