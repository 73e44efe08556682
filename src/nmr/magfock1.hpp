// The two-electron part of the first-order Fock matrices of the magnetic
// CPHF: from three real antisymmetric trial densities D_x, D_y, D_z (packed
// triangles, signed access: the value of (p, q) is s P(max, min), s = +1
// for p >= q, -1 otherwise) the exchange-type matrices G_x, G_y, G_z in one
// pass over the integrals (the Coulomb part of an antisymmetric density
// vanishes): the integral store first, when the run stores integrals, then
// the super-blocks the store does not hold, computed with calcint2 ("fock"
// with the "cph2" screening). For every integral value X of (ij|kl) and
// every component: G(i,l) += D(j,k) X, G(j,l) += D(i,k) X, G(i,k) += D(j,l)
// X, G(j,k) += D(i,l) X, in signed access.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// G of the trial densities d1 (3 ntri) into f1 (3 ntri, overwritten),
// finished: times the threshold thr (w thr for a functional with exact
// exchange weight w), off-diagonal elements halved, diagonals zero, and
// completed over the point group when the named integer `nsym` is set.
// Screening: per shell pair the largest element of the three densities,
// then the CPHF screening matrix of record 1 of ".screen" (unit 69). The
// store is read once per call (the store-use switch of fckblk()).
void magfock1(std::int32_t idft, double ax, std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr,
              std::int32_t stage, std::span<const double> d1, std::span<double> f1, const I4View& labels);

// The worker: adds into f1 (threshold units) the stored part, then the
// super-blocks first .. first + count - 1 (all for first 0, none for first
// < 0) computed directly; zeroes the diagonals. pairs: the 2 ncs^2
// screening table.
void fock1mag(std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr, std::span<const double> pairs,
              std::span<const double> d1, std::span<double> f1, const I4View& labels, std::int64_t first,
              std::int64_t count, std::int32_t stage);

// Task-layer step: fock1mag over all super-blocks.
void para_fock1mag(std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr,
                   std::span<const double> pairs, std::span<const double> d1, std::span<double> f1,
                   const I4View& labels, std::int64_t first, std::int64_t count, std::int32_t stage);

// One block of calcint2 ("fock"): ng groups, nqg the largest quartet count
// of a group, nfq components per shell quartet (the product of the four
// Cartesian counts, which calcint2 hands back; the function quartets of
// spherical shells are the first of them); labels: the block's
// first-function offsets (4 per quartet), sizes (4) and quartets per group
// (ng). Value (g, m, q) of group g, function quartet m and member q at
// g + ng (m - 1) + ng nfq (q - 1); values of magnitude 0.5 or below are
// skipped.
void fock1magd(std::span<const double> buf, std::span<const double> d1, std::span<double> f1, std::int64_t ntri,
               std::int64_t ng, std::int64_t nqg, std::int64_t nfq, std::span<const std::int32_t> offsets,
               std::span<const std::int32_t> sizes, std::span<const std::int32_t> quartets);

} // namespace zam
