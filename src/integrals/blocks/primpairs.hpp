// Primitive pair data of the two pair blocks of a super-block: exponent
// sums, their reciprocals and the Gaussian-product prefactors of every
// primitive pair, computed once when the super-block opens and read by the
// pair data of each of its quartet blocks.
//
// For a shell pair with shells s1 (centre A, exponents a_i) and s2 (centre
// B, exponents b_j) the primitive pairs are k = (i - 1) n_b + j (second
// shell fastest), k = 1..h, h = n_a n_b, and the prefactor is
//     X = (a b)^(3/4) / (a + b) exp(-a b / (a + b) |A - B|^2),
// exactly 0 once the exponent argument exceeds 32.
//
// Layout of a block (reals):
//   route 2 (iroute other than 1): h exponent sums, h reciprocals, then
//            X(p, k) for the pair positions p = 1..npairs (p fastest); the
//            exponents of the pair block's first pair hold for all its
//            pairs;
//   route 1: exponent sums (p, k), reciprocals (p, k), prefactors (p, k),
//            each npairs h values with p fastest, every pair with its own
//            exponents.
// A shell without a centre (per-shell word 2 of 0) sits on its partner's
// centre, and at the origin when neither shell has one.
#pragma once

#include "integrals/setup/pairblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Prepare the data of pair block b for the bra (prepbra) or the ket
// (prepket) side: one work-array reservation each, which the block entry
// gives back when the super-block ends; the index, npairs h, npairs and h
// go to intblk().brapp or intblk().ketpp. In a check run (inttask().chec of
// 1 or more) the reservation is empty. A pair whose primitive count differs
// from the pair block's first pair is fatal.
void prepbra(std::int64_t b, const InxTable& inx, const PairBlocks& blocks);
void prepket(std::int64_t b, const InxTable& inx, const PairBlocks& blocks);

// Route-2 computation into the three parts of a block: exponent sums (h),
// reciprocals (h) and prefactors (npairs x h).
void primpair2(std::int64_t b, std::int64_t npairs, const PairBlocks& blocks, const InxTable& inx,
               std::span<double> sums, std::span<double> recips, std::span<double> prefactors, std::int64_t h);

// Angular class of shell `shell` (0 for shell 0): s 1, p 2, sp 3, d 4, f 5,
// g 6, h 7, i 8, from its type code.
std::int32_t shclass(const InxTable& inx, std::int64_t shell);

} // namespace zam
