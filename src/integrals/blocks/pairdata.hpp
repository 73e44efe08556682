// Bra and ket pair data of a quartet block, for both integral routes: the
// geometry and contraction data of every pair of the block's two sides,
// written into the per-pair arrays that membra/memket reserved (indices in
// intblk().bra and .ket), the half-multiple tables, the component table,
// and the exponent maxima `boamax`, `rapbmax`, `docmax`, `rcpdmax` that the
// precision test of the block reads.
//
// Route 2 (pairdat2) builds everything that depends only on the primitives
// once per block from the first pair of each side; route 1 (pairdat1) per
// pair. The ket pair coefficients carry the factor 8/t. The bra side is
// kept from the previous block when the memo intblk().pairmemo says the
// bra pairs are the same.
//
// Array layouts: first index fastest; pc the pair counter of the side, k =
// (i - 1) n_b + j the primitive pair (second shell fastest), see
// blockctl.hpp for the arrays. Work-array indices are 1-based.
#pragma once

#include "integrals/blocks/blkstages.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// The pair data of the pair blocks of one pair list (the MP2 codes' lists
// of one pair of outer shells), kept while the list lasts: there every bra
// pair block meets every ket pair block, and preparing both sides for each
// quartet block spent more than the small blocks' kernels could carry. A
// record holds the words a side's computation wrote, copied back bit for
// bit. Records are kept only while `active` (set by the pair-list entry
// around its block) and up to `word_limit` words; `clear` when a new list
// is built, since its pair numbers may name other shells' data.
struct PairListMemo {
    // Exponent sums, reciprocals and prefactors of one pair block.
    struct Prim {
        std::vector<std::int32_t> pairs;
        std::vector<double> words;
    };
    // The per-pair arrays of one side: its pairs, what else chose the
    // computation, the arrays in the order side_spans lists them, the
    // coefficient tables and the two exponent maxima.
    struct Side {
        std::vector<std::int32_t> pairs;
        std::array<std::int64_t, 4> kind{}; // bra, normalised, doubled exponents, general contraction
        double sigma = 0.0;
        std::vector<double> words;
        std::vector<double> bound, product;
        double max1 = 0.0, max2 = 0.0;
    };
    static constexpr std::int64_t word_limit = 4'000'000;
    bool active = false;
    std::int64_t words = 0;
    std::vector<Prim> prims;
    std::vector<Side> sides;

    void clear()
    {
        prims.clear();
        sides.clear();
        words = 0;
    }
    bool room(std::int64_t more) const { return words + more <= word_limit; }
    // The records live outside the work array the memory advice counts:
    // where the process's limit leaves no room for them, the walk goes on
    // without them until the next list.
    void give_up()
    {
        clear();
        words = word_limit;
    }
};

// Module-wide state of the pair data.
struct PairDataState {
    bool reused = false;          // the flag: bra data of the previous block kept
    std::int64_t considered = 0;  // sides considered
    std::int64_t computed = 0;    // sides computed
    std::int64_t firstbra = 0;    // first bra and ket position of the block
    std::int64_t firstket = 0;
    std::array<std::int64_t, 3> brapp{1, 1, 1}; // exponent sums, reciprocals, prefactors
    std::array<std::int64_t, 3> ketpp{1, 1, 1};
    // Route-2 coefficient bound and product per primitive pair of a side,
    // sized from the shells in hand (no fixed primitive limit).
    std::vector<double> bound;
    std::vector<double> product;
    PairListMemo listmemo;
};

PairDataState& pairdata();

// t(k, i) = k v(i) / 2, k = 1..n fastest, by repeated addition.
void khalf2(std::int64_t n, std::span<const double> v, std::span<double> t);
// out(c, jc, i) = v(i) U(c, jc), U the halved Cartesian exponents of
// monomial jc = 1..nc.
void scal3v2(std::span<const double> v, std::span<double> out, std::int64_t nc);
// a, a + b, a + 2b.
std::array<std::int64_t, 3> offs3b(std::int64_t a, std::int64_t b);
// The ket side becomes an alias of the bra side.
void savepair();
// Route 1: t(pc, q, k) = q v(first + pc - 1, k) / 2, pc = 1..np fastest,
// q = 1..n, k = 1..m; v has leading dimension npb.
void khalf1(std::int64_t n, std::int64_t m, std::int64_t np, std::span<const double> v, std::int64_t npb,
            std::int64_t first, std::span<double> t);
// Route 1: out(pc, c, jc, k) = U(c, jc) v(first + pc - 1, k), pc = 1..np
// (out's pair dimension ldo), v with leading dimension ldv.
void scal3v1(std::int64_t np, std::span<const double> v, std::int64_t ldv, std::int64_t m, std::span<double> out,
             std::int64_t ldo, std::int64_t nc, std::int64_t first);

} // namespace zam
