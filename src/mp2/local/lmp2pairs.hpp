// Pair classification of local MP2: every pair (i, j) of correlated orbitals
// is estimated from the orbitals' centroids and spreads and classed strong,
// weak or neglected; the pair tables that the rest of the module indexes by
// are built here.
//
// Pairs are numbered in triangle order, 1-based: pair (i, j), j <= i, has the
// number i(i-1)/2 + j. M x M tables are column-major, element (i, j) at
// (j-1)M + i-1.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// The scalar results of plist.
struct PairCounts {
    std::int32_t max_partners = 0; // largest number of strong partners (the orbital itself counts)
    std::int32_t nstrong = 0;
    std::int32_t nweak = 0;
    std::int32_t nneglected = 0;
    std::int32_t nnd = 0;          // non-diagonal strong pairs
    double eleft = 0.0;            // estimated energy of the pairs left out (<= 0)
};

// The estimate of one pair: 1000 for a diagonal pair, else
// 0.625 s_i^3 s_j^3 / R^6 with the spreads s = sqrt(<r2> - |x|^2) (taken as 0
// when rounding makes the difference negative). Centroids closer than
// 1e-6 bohr give a strong pair whatever the spreads (the estimate is then
// taken as 1000, as for a diagonal pair).
double pair_estimate(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                     std::span<const double> rr, std::int64_t i, std::int64_t j);

// Centroids closer than this (bohr) count as one point.
inline constexpr double coincident_centroids = 1.0e-6;

// Classifies the M(M+1)/2 pairs: fills the pair type list (-1 neglected, 0
// weak, k the strong sequence number), ILIST/JLIST (strong pairs, then the
// weak ones when `weak` is set), the inverse pair list and the not-strong
// mask (0 for a strong pair, -1 otherwise); writes the records r2x, r2y,
// r2z, Rijx, Rijy, Rijz and Rijinv on tape 4 and prints the counts.
PairCounts plist(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                 std::span<const double> rr, std::span<std::int32_t> pairtype, std::span<std::int32_t> ilist,
                 std::span<std::int32_t> jlist, std::span<std::int32_t> invpair, std::span<std::int8_t> notstrong,
                 std::int64_t m, double eps_neglect, double eps_weak, bool weak, std::int32_t iprint);

// Prints the pair tables at print level 2 (pair types) and 3 (ILIST, JLIST,
// inverse pair list); nlisted is the number of listed pairs.
void prtplist(std::span<const std::int32_t> pairtype, std::span<const std::int32_t> ilist,
              std::span<const std::int32_t> jlist, std::span<const std::int32_t> invpair, std::int64_t m,
              std::int32_t iprint, std::int64_t nlisted);

} // namespace zam
