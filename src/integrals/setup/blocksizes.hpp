// Sizes of the small blocks of every super-block against the memory limit
// `limxmem` (blksizer, blksplit), and the linear memory model of one small
// block from the kind of its four shells (blkcoef1, blkcoef2):
//
//   memory = F0 + Fb (bra pairs) + Fk (ket pairs) + Fq (quartets)   words.
//
// Every count and product of the model is 64-bit: with high angular momenta,
// general contractions and long contractions the coefficients alone pass
// 2^31.
#pragma once

#include "core/pool.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>

namespace zam {

// Recursion tables by angular class m = 1..8 (s p l d f g h i): the level
// a(m) = angular momentum + 1 with the l shell as 2, and the number of
// Cartesian components lenc(m).
std::int32_t class_level(std::int32_t m);
std::int32_t class_components(std::int32_t m);

// NC(k) = k(k+1)(k+2)/6, the Cartesian monomials of all degrees below k.
constexpr std::int64_t cumcomp(std::int64_t k)
{
    return k * (k + 1) * (k + 2) / 6;
}

// Side t = floor(sqrt(g)) of the square chunks into which a diagonal
// super-block is cut for a quartet limit g (0 for g < 1).
std::int64_t triangle_chunk(std::int64_t g);

// Digits that the recursion of a super-block is expected to lose:
// 0 when x y <= 10, else m log10(x y) rounded to the nearest integer
// (halves away from zero).
std::int64_t digloss(double x, double y, std::int64_t m);

// The four shells of a super-block's quartet class: angular classes,
// primitive counts and extra general contractions, bra pair (i, j) first.
struct QuartetKind {
    std::array<std::int32_t, 4> cls{};
    std::array<std::int64_t, 4> prims{};
    std::array<std::int32_t, 4> gcon{};
};

// The representative quartet of super-block (I, J): the shells of the first
// pair of each pair block.
QuartetKind quartet_kind(const PairBlocks& blocks, const InxTable& inx, std::int64_t bra, std::int64_t ket);

// Task code of the memory model for a task kind iforwhat: 5 and 11 give 1,
// 13 gives 3, every other kind itself.
std::int32_t task_code(std::int32_t iforwhat);

struct BlockCoef {
    std::int64_t f0 = 0;
    std::int64_t fb = 0;
    std::int64_t fk = 0;
    std::int64_t fq = 0;
};

// Memory coefficients of a small block of super-block (I, J), I >= J, with
// npi and npj pairs in the two pair blocks, for task code t (1 energy,
// 2 "shif", 3 "forc", 4 "hess"; others as 1): blkcoef1 for every route but
// 1, blkcoef2 for route 1. Both leave the quartet-class descriptors in
// intctl().qclass.
BlockCoef blkcoef1(std::int64_t bra, std::int64_t ket, std::int64_t npi, std::int64_t npj, const QuartetKind& kind,
                   std::int32_t task);
BlockCoef blkcoef2(std::int64_t bra, std::int64_t ket, std::int64_t npi, std::int64_t npj, const QuartetKind& kind,
                   std::int32_t task);

// Prediction of the small blocks into which blkquart cuts a super-block of
// nq quartets (npi bra pairs, npj ket pairs; diagonal when bra == ket) for
// a size of `size` quartets: their number, the largest quartet count, the
// index memory of the lists and the memory of the largest one.
struct SplitEstimate {
    std::int64_t mem = 0;
    std::int64_t mq = 0;
    std::int64_t idx = 0;
    std::int64_t nsub = 0;
};
SplitEstimate blksplit(std::int64_t ints, std::int64_t bra, std::int64_t ket, std::int64_t size, std::int64_t nq,
                       std::int64_t npi, std::int64_t npj, const BlockCoef& coef);

// Fills maxq(s) and nsub(s) of every super-block of the blocking, keeps the
// largest small-block memory, integral count and label count in intctl,
// prints the small-block statistics, and ends the run when a single quartet
// does not fit `limxmem` or the largest small block does not fit the work
// array.
void blksizer(const PairBlocks& blocks, const InxTable& inx, const I4View& maxq, const I4View& nsub,
              std::int64_t lcore, std::int64_t nsym, std::int64_t ncs, std::int32_t iroute);

} // namespace zam
