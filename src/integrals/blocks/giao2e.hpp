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

} // namespace zam
