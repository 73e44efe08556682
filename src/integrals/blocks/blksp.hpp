// Ordering of quartet blocks with sp shells that need the horizontal
// transfer (blksp1 .. blksp4, one call per block, every task code; the
// rows of a quartet are its task components, each transferred on its own).
//
// An sp shell has one set of exponents and two sets of coefficients, so
// the contraction stage leaves, besides the summed-level integrals ibsum
// (every sp shell in its p contraction), one sp-split buffer for every set
// of sp positions that take their s part. An integral (ab|cd) of the block
// comes from the split whose set is exactly the sp positions at which its
// function is the s function. Each split is transferred only as far as its
// integrals need: the bra transfer first (per ket component), then the ket
// transfer (per bra function pair).
//
// Buffers keep the row index fastest (nrow rows: quartets times task
// components); component numbers follow the recursion tables, 1-based, an
// sp shell using components 1..4 (s, x, y, z). Shapes, rows first:
//   sum           ncbra x ncket
//   sp1, sp2      tbra x ncket        sp3, sp4      ncbra x tket
//   sp12          ncket               sp34          ncbra
//   sp13 .. sp24  tbra x tket
//   sp123, sp124  tket                sp134, sp234  tbra
//   sp1234        one column
// with tbra = cumcomp(lmxbra), tket = cumcomp(lmxket). The pair order
// klvl(1) >= klvl(2), klvl(3) >= klvl(4) (an sp shell counting as level 2)
// is required; a block outside it, a buffer too short or an sp count that
// does not match the kernel is fatal.
#pragma once

#include "integrals/blocks/blockdesc.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The sp-split inputs; a split the block does not have may be empty.
struct SpSplits {
    std::span<const double> sp1, sp2, sp3, sp4, sp12, sp34, sp13, sp14, sp23, sp24;
    std::span<const double> sp123, sp124, sp134, sp234, sp1234;
};

// Work space of the transfer, contents not kept:
//   trk  (ibtrk)  nrow x lnmax x t24, lnmax = max(ncbra, ncket),
//                 t24 = max(cumcomp(klvl(2)), cumcomp(klvl(4)))
//   trb  (ibtrb)  nrow x tc1 x tbra x ncket, tc1 = cumcomp(klvl(1))
//   tr3  (ibtr3)  nrow x tc1 x tc2 x tket, tc2 = cumcomp(klvl(2)): the bra
//                 transfer of the splits with the s part at position 3
//                 when position 4 is not an s shell
// memcontr's ibtr4 and ibtw34 are not needed: the integrals whose position
// 4 is on its s function are written straight into r.
struct SpWork {
    std::span<double> trk, trb, tr3;
};

// In-place transfer within one pair of x (nr x na x nb): enters with the
// summed-level integrals of levels la .. ltop-1 in column 1, leaves x(., a,
// b) for the components b of degree 1 .. lb-1 and a of levels la ..
// ltop-1-degree(b). r: nr x 3 pair vectors. Nothing happens when lb = 1.
void hrrpair(std::span<double> x, std::int64_t na, std::int64_t nb, std::span<const double> r, std::int64_t nr,
             std::int32_t la, std::int32_t lb, std::int32_t ltop);

// o_k(i) = w(i) r(i, k) + y_k(i), k = 1..3, i = 1..n; r is n x 3.
void hrrp3(std::int64_t n, std::span<const double> r, std::span<double> o1, std::span<double> o2,
           std::span<double> o3, std::span<const double> y1, std::span<const double> y2, std::span<const double> y3,
           std::span<const double> w);

// Blocks with one, two, three and four sp shells: r (nrow x ncrtq, columns
// by ijklpos) from sum and the splits; pvbra, pvket: nrow x 3.
void blksp1(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
            const SpSplits& in, const SpWork& w, std::span<const double> pvbra, std::span<const double> pvket);
void blksp2(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
            const SpSplits& in, const SpWork& w, std::span<const double> pvbra, std::span<const double> pvket);
void blksp3(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
            const SpSplits& in, const SpWork& w, std::span<const double> pvbra, std::span<const double> pvket);
void blksp4(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
            const SpSplits& in, const SpWork& w, std::span<const double> pvbra, std::span<const double> pvket);

} // namespace zam
