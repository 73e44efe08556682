// The field derivative of the intermediates of a GIAO block ("shif"): per
// quartet the bra part T1 = (A - B) x I(e raised) + (A x B) I and the ket
// part T2 = (K - L) x I(f raised) + (K x L) I, the raised intermediates
// being those of the bra (ket) function with one exponent raised, which the
// block's raised levels hold.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// src I(q, e, f, g): q = 1..nbls fastest, then e (extent dE), f (dF), g
// (ngc); e and f are monomial numbers of the recursion tables, centred on
// the first centre of the bra (ket) pair. out: six values per (q, e, f, g)
// fastest (T1_x + T2_x, T2_x - T1_x, then y, then z), then q, e (extent nE),
// f (nF), g, written for e = e1..e2 and f = f1..f2. w1..w4: the per-quartet
// A - B, K - L, A x B, K x L, three runs of nbls each. A raised monomial
// beyond dE or dF is fatal.
void giaok2e(std::int64_t nbls, std::int64_t ngc, std::span<const double> src, std::int64_t dE, std::int64_t dF,
             std::span<double> out, std::int64_t nE, std::int64_t nF, std::int64_t e1, std::int64_t e2,
             std::int64_t f1, std::int64_t f2, std::span<const double> w1, std::span<const double> w2,
             std::span<const double> w3, std::span<const double> w4);

// The GIAO step of the block in progress, after the level sums have been
// lowered back (lshift): nbls quartets, dE and dF the summed-level extents
// before the lowering, npbra and npket the pair counts (strides of the pair
// vectors), ngc the contraction product; the work-array indices of the
// per-quartet bra and ket pair numbers (4-byte), the pair differences A - B
// and K - L (npair x 3) and the cross products A x B and K x L (three runs of
// npair). The summed-level intermediate at intblk().buf.ibsum and every sp
// intermediate of the block are transformed, each into the words right
// after it, and their indices move to the results, which the ordering step
// reads with six rows per quartet. A pair number outside its list, or sp
// intermediates in a generally contracted block (they are kept for one
// contraction only), is fatal.
void giao2e(std::int64_t nbls, std::int64_t dE, std::int64_t dF, std::int64_t npbra, std::int64_t npket,
            std::int64_t ngc, std::int64_t iquab, std::int64_t iqucd, std::int64_t iab, std::int64_t icd,
            std::int64_t ixab, std::int64_t ixcd);

} // namespace zam
