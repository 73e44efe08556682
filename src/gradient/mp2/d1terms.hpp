// The D1 terms of the MP2 gradient: for every function pair (mu, nu) the
// exchange integrals (mu p | nu q) of a pair-list batch, half transformed
// with the active occupied orbitals, contracted with the AO amplitudes of
// the bin file (binsorev.hpp) in their tilde form:
//   Yp(q, k) += 4 sum_{mu nu} sum_i T~_ik(mu, nu) (mu i | nu q),
//   T~_ik(mu, nu) = s A_ik(mu, nu) - p2 A_ik(nu, mu)   (plain: 2, 1),
//   A_ik = C_v T_ik C_v^T,
// with Yp the active columns of the Lagrangian (ncf x nact).
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// Screening table of the batches: dsmx(I, J) = D^2 with D the largest
// per-function maximum |occu| over the functions of shells I and J, capped
// at 1. Returns the largest D. dsmx: ncs x ncs.
double dsmxocc(std::span<double> dsmx, std::int64_t nact, std::int64_t ncf, std::span<const double> occu,
               const InxTable& inx, std::int64_t ncs);

// The same over a matrix M (ncf rows, ld leading dimension, nmo columns):
// per-function maxima into fmax, dsmx the squares of the capped shell-pair
// maxima; returns the square of the largest capped maximum.
double dsmxmat(std::span<double> fmax, std::span<const double> m, std::span<double> dsmx, std::int64_t ncf,
               std::int64_t nmo, const InxTable& inx, std::int64_t ld, std::int64_t ncs);

// The AO amplitudes of every active pair for the function pair (mu, nu),
// mu >= nu, from the bin file (o slots per record, r records per bin):
// t(i, j) = A_ij(mu, nu), t(j, i) = A_ij(nu, mu); t is nact x nact.
void read_amplitude_bin(int bins_unit, std::int64_t mu, std::int64_t nu, std::int64_t nact, std::int64_t o,
                        std::int64_t r, double thresh, std::span<double> t);

// One batch of exchange integrals (mp2batch's layout, values in units of
// thresh) for mu in [mu1, mu2], nu in [nu1, nu2]; jlist/llist the functions
// the integrals touch (rows / columns of each pair's block). Adds the
// batch's share of the D1 terms to yp.
struct XnyiBatch {
    std::span<const double> values;
    std::int64_t mu1 = 0, mu2 = 0, nu1 = 0, nu2 = 0;
    std::span<const std::int32_t> jlist, llist;
};
void xnyi(std::int64_t ncf, std::int64_t nact, const XnyiBatch& batch, std::span<const double> occu, double thresh,
          std::span<double> yp, int bins_unit, std::int64_t o, std::int64_t r, std::int32_t iscs);

// The D1 driver: integral task of kind 5 at thresh, shell pairs (ics,
// kcs <= ics) in passes that fit the free work array, each batch to xnyi.
// The integrals of runs of consecutive pairs, as many as fit beside the
// integral blocks (all pairs where they fit), are computed each quartet
// once per run and stored for every pair of the run that holds it, and
// each pair goes to xnyi whole; where not even one pair fits, in passes.
// Symmetry must be off (the caller's business). Prints its timings at
// nprint >= 2.
void d1terms(int bins_unit, std::span<double> yp, std::int64_t nact, std::int32_t nprint, double thresh,
             std::int64_t o, std::int64_t r, std::int64_t ncf, std::span<const double> occu, std::int32_t iscs);

// The offsets of the exchange integrals (i j | k l) of every shell pair
// (ics, kcs), kcs <= ics, i in ics, k in kcs, j and l any function, in
// mp2batch's layout: pair p = ics (ics - 1) / 2 + kcs - 1 at offset[p] (its
// function counts times ncf^2 words; the last element is the total).
std::vector<std::int64_t> exchange_offsets(const InxTable& inx, std::int64_t ncs, std::int64_t ncf);

// The occupied half of the exchange integrals of every ordered function
// pair (mu, nu): Q(i, s; mu, nu) = (mu i | nu s) / thresh, i occupied (core
// included), s any function, at q[i + nocc (s + ncf ((nu - 1) + ncf (mu -
// 1)))]: ncf^3 nocc words, nocc/ncf of the exchange integrals themselves.
// Enough for the D1 terms and for G of every density sym(X C_sub^T) / 2,
// C_sub a run of occupied orbitals; see occ_exchange_fock.
std::int64_t occ_exchange_words(std::int64_t ncf, std::int64_t nocc);
// The molecule's symmetry for occ_exchange: nsym operations beside the
// identity, the shell images (SymShPr, 7 per shell, operation fastest)
// and the signed function images (SymFunPr, 7 per function). nsym 0: none.
struct ExchangeSymmetry {
    std::int64_t nsym = 0;
    std::span<const std::int32_t> shells, functions;
};
// Each quartet computed once (integral task of kind 5 set up by the
// caller, symmetry off in the integral package, Schwarz screening alone).
// With the symmetry only one quartet of each set of images is computed and
// the others are its images (the functions' signs applied): the store is
// the same whatever orbitals fill it. Tables that do not carry each shell's
// functions in order onto its image's leave every quartet computed.
// occa: ncf x nocc.
void occ_exchange(const InxTable& inx, double thresh, std::int64_t ncs, std::int64_t ncf, std::int64_t nocc,
                  std::span<const double> occa, std::span<double> q, const ExchangeSymmetry& symmetry = {});
// The D1 terms from such a store (the active orbitals are ncore + 1 ..
// nocc), into yp as d1terms.
void d1terms_occ(std::span<const double> q, int bins_unit, std::span<double> yp, std::int64_t nact,
                 std::int64_t ncore, double thresh, std::int64_t o, std::int64_t r, std::int64_t ncf, std::int32_t iscs);
// g (packed) += J[D] - K[D]/2 of D = sym(X C^T) / 2, X ncf x m, C the m
// occupied orbitals from `first` (0-based) on, from such a store.
void occ_exchange_fock(std::span<const double> q, std::int64_t ncf, std::int64_t nocc, double thresh,
                       std::span<const double> x, std::int64_t first, std::int64_t m, std::span<double> g);

// The caller-less helpers of the quarter transformation, kept for tests
// and diagnostics:
// quartra (ncol x m2) = Y(L1, :)^T X(1:m1, 1:m2), quartr2 (m1 x ncol) =
// X(1:m1, 1:m2) Y(L2, :), X and Y with leading dimension lda.
void quartrs(std::int64_t lda, std::int64_t ncol, std::int64_t m1, std::int64_t m2, std::span<const std::int32_t> l1,
             std::span<const std::int32_t> l2, std::span<const double> x, std::span<const double> y,
             std::span<double> quartra, std::span<double> quartr2);

} // namespace zam
