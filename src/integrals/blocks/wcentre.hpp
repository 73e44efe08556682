// Weighted-centre data of the vertical recursion: for one primitive
// combination (bra primitive pair k, ket primitive pair l) of a general
// block, `quardat2`/`quardat1` screen the quartets and write the survivors'
// Boys arguments, prefactors and exponent weights; `wvec2`/`wvec1` then form
// W - P, W - Q, the transfer vector and the exponent ratio that the
// recurrence stage (recur.hpp) reads. Route 2 ("...2") keeps the exponent
// sums per primitive pair of the block, route 1 ("...1") per shell pair.
//
// Indices are 1-based (pairs, primitive pairs, grid positions, quartets).
// Per-pair arrays have the side's pair count in the block as leading
// dimension: X(pair, k) at [(k-1) np + pair-1], X(pair, c, k) at
// [((k-1) 3 + c-1) np + pair-1]. Per-survivor vectors are n rows by 3
// columns: v(m, c) at [(c-1) n + m-1].
#pragma once

#include "core/pool.hpp"
#include "integrals/blocks/recur.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The quartet grid of a block: bra pairs i = 1..npij outside, ket pairs
// j = 1..npkl inside (j = 1..i when bra and ket use the same pair block);
// g counts the grid positions in that order.
struct QuartetGrid {
    std::int64_t npij = 0;
    std::int64_t npkl = 0;
    bool same_block = false;         // bra and ket use the same pair block
    std::int32_t symflag = 0;        // block-symmetry flag (0: no symmetry)
    I4View flags;                    // per grid position: nonzero when the quartet is computed
    I4View map;                      // route 2: compacted quartet number per grid position
    I4View jump;                     // per bra pair: true (lowest bit) when no quartet of the row is flagged
    std::span<const double> weight;  // screening weight W(g)
    std::span<const double> symfac;  // symmetry factor of the quartet at g
    bool plain = false;              // pair-list block (blockctl.hpp): no halving, route 2 keeps w = t_p off the diagonal
};

// Pair data of one side of a block (bra: P, p; ket: Q, q).
struct PairSideData {
    std::int64_t npairs = 0;           // the side's pairs in the block
    std::span<const double> expsum;    // exponent sums: route 2 one per primitive pair;
                                       // route 1 (ldexp x h), pair of the pair block fastest
    std::span<const double> recsum;    // their reciprocals, same layout
    std::int64_t ldexp = 1;            // route 1: pairs of the pair block
    std::int64_t first = 1;            // route 1: pair-block position of the block's first pair
    std::span<const double> screen;    // screening estimates S(pair, k)
    std::span<const double> coef;      // pair coefficients K(pair, k)
    std::span<const double> centre;    // pair centres P(pair, c, k)
    std::span<const double> wsum;      // weighted sums pP(pair, c, k)
    std::span<const double> shiftnum;  // shift numerators U(pair, c, k)
    I4View pairof;                     // the side's pair of each compacted quartet
};

// Survivors of one primitive combination. On route 2 rpqinv, qfrac and pfrac
// are single values, on route 1 one per survivor.
struct QuarData {
    I4View quarlst;                 // compacted quartet number of each survivor
    std::span<double> boysarg;      // T = p q/(p+q) |P - Q|^2
    std::span<double> quarpref;     // prefactor
    std::span<double> rpqinv;       // s = 1/(p+q)
    std::span<double> qfrac;        // q s = rho/p
    std::span<double> pfrac;        // p s = rho/q
    // When not empty: the bra and the ket pair of each survivor, 0-based,
    // as the screen met them, so that the later stages need not look them
    // up again through the quartet tables.
    std::span<std::int32_t> brapair;
    std::span<std::int32_t> ketpair;
};

// The survivors as the vector routines read them: their compacted quartet
// numbers and, when known, their pairs (QuarData::brapair, ketpair), which
// must be those of the quartet tables (PairSideData::pairof).
struct Survivors {
    I4View quarlst;
    std::span<const std::int32_t> brapair;
    std::span<const std::int32_t> ketpair;

    Survivors(I4View list) : quarlst(list) {}
    Survivors(I4View list, std::span<const std::int32_t> bra, std::span<const std::int32_t> ket)
        : quarlst(list), brapair(bra), ketpair(ket)
    {
    }
};

// Recursion vectors of the survivors. pqratio is one value on route 2, one
// per survivor on route 1.
struct WvecData {
    std::span<double> vecwp;   // W - P, n x 3
    std::span<double> vecwq;   // W - Q, n x 3
    std::span<double> vecxf;   // (U_bra + U_ket)/q, n x 3
    std::span<double> pqratio; // p/q, or q/p when the bra level sum is below the ket level sum
};

// Screen of primitive combination (k, l), route 2: a bra row is dropped when
// its bound S_bra s smax(l) falls below the primitive threshold (a NaN bound
// keeps it), a quartet when S_ket S_bra s W(g) does not exceed it. Returns
// the number of survivors n; quarlst holds map(g) of each, and brapair and
// ketpair, when given, the pairs i - 1 and j - 1 of its grid position.
std::int64_t quardat2(const QuartetGrid& grid, std::int64_t k, std::int64_t l, const PairSideData& bra,
                      const PairSideData& ket, std::span<const double> smax, const QuarData& out);

// The same on route 1: exponents per quartet, no row prescreen, and quarlst
// the running count of the flagged grid positions (brapair, ketpair as on
// route 2).
std::int64_t quardat1(const QuartetGrid& grid, std::int64_t k, std::int64_t l, const PairSideData& bra,
                      const PairSideData& ket, const QuarData& out);

// W = (pP + qQ)/(p + q) relative to P and Q, the transfer vector and the
// exponent ratio of the n survivors in quarlst; counts them as kept in the
// fixed recursion order (the stable counter of the integral statistics,
// blockctl.hpp).
void wvec2(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra, const PairSideData& ket,
           const Survivors& surv, std::span<const double> rpqinv, const RecurBlock& blk, const WvecData& out);
void wvec1(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra, const PairSideData& ket,
           const Survivors& surv, std::span<const double> rpqinv, const RecurBlock& blk, const WvecData& out);

// The three vectors alone (no ratio, no count); the recursion-order choice
// forms them the same way. per_quartet selects the route-1 layout of rpqinv
// and of the ket reciprocal sums.
void wcentre_vectors(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra,
                     const PairSideData& ket, const Survivors& surv, std::span<const double> rpqinv,
                     bool per_quartet, const WvecData& out);

} // namespace zam
