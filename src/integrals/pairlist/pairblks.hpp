// Pair lists of the MP2 integrals: the shells of one index position cut
// into shell blocks (shblocks), the shell pairs of two positions grouped
// into sorted pair blocks (pairblks, once for the bra side "ijpairs" and
// once for the ket side "klpairs") and the quartet blocks listed
// (mkblock4).
//
// Published named integers (work-array indices are 1-based words):
//   nparx / npary        pairs per pair block (P integers)
//   ijblx / ijbly        pair table, P rows by M columns, column by column:
//                        element (b, k) the packed pair i(i-1)/2 + j, i >= j,
//                        at k-th place of pair block b
//   mapijblx / mapijbly  pair block of every packed pair (ncs(ncs+1)/2)
//   blocksij / blockskl  pair blocks built
//   blpredij / blpredkl  P, the rows of the pair table
// and the named real `timereor` (CPU seconds of the ordering inside the
// blocks). The three arrays stay reserved for the caller's mark.
//
// Quartet-block list: two integers per entry, the ij and the kl pair block,
// both negated when the two blocks hold the same pairs (a triangle block).
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <string_view>

namespace zam {

struct ShellBlockCount {
    std::int64_t nblocks = 0;
    std::int64_t largest = 0; // the largest last - first + 1
};

// Cuts list positions first..last of a shell list into runs of consecutive
// alike shells (shells_alike, setup/pairblocks.hpp, on the route of the
// named integer `iroute`; a gap in the shell numbers ends a run). blocks
// gets first and last shell of each block (2 per block), map(s) the block
// of shell s.
ShellBlockCount shblocks(const NucTable& nuc, const I4View& list, const InxTable& inx, const BasdatTable& basdat,
                         std::int64_t first, std::int64_t last, const I4View& blocks, const I4View& map);

// The pair limit of a combination of a first shell of type t1 with one of
// type t2 (before the exponent-ratio rule): `limpair`, capped for g and
// higher shells (and for f shells in the MP2-gradient task, kind 6).
std::int64_t pair_limit(std::int64_t limpair, std::int32_t t1, std::int32_t t2, std::int32_t iforwhat);

// Pair blocks of the shell blocks A (na blocks) and B (nb blocks), as
// shblocks makes them; side "ijpairs" publishes the bra names, anything
// else the ket names. Only pairs with Schwarz bound at least t^2 are kept.
void pairblks(std::string_view side, const InxTable& inx, std::int64_t na, const I4View& blocks_a, std::int64_t nb,
              const I4View& blocks_b);

// Candidate pairs of shell ranges f1..l1 and f2..l2 in generation order,
// every unordered pair once (i >= j inside the overlap); visit(i, j).
template <class Visit>
void fill_candidates(std::int64_t f1, std::int64_t l1, std::int64_t f2, std::int64_t l2, Visit&& visit)
{
    const auto rect = [&](std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1) {
        for (std::int64_t i = i0; i <= i1; ++i)
            for (std::int64_t j = j0; j <= j1; ++j)
                visit(i, j);
    };
    const auto tri = [&](std::int64_t i0, std::int64_t i1, std::int64_t j0) {
        for (std::int64_t i = i0; i <= i1; ++i)
            for (std::int64_t j = j0; j <= i; ++j)
                visit(i, j);
    };
    if (f2 >= l1 || f1 >= l2) {
        rect(f1, l1, f2, l2);
    } else if (f1 == f2 && l1 == l2) {
        tri(f1, l1, f1);
    } else if (f1 <= f2 && l1 <= l2) {
        tri(f2, l1, f2);
        rect(f1, f2 - 1, f2, l2);
        rect(f2, l1, l1 + 1, l2);
    } else if (f1 >= f2 && l1 >= l2) {
        tri(f1, l2, f1);
        rect(f1, l1, f2, f1 - 1);
        rect(l2 + 1, l1, f1, l2);
    } else if (f1 < f2 && l2 < l1) {
        tri(f2, l2, f2);
        rect(f1, f2 - 1, f2, l2);
        rect(l2 + 1, l1, f2, l2);
    } else {
        tri(f1, l1, f1);
        rect(f1, l1, f2, f1 - 1);
        rect(f1, l1, l1 + 1, l2);
    }
}

// The combinations that mkpairbl builds for blocks a > b of the lists:
// up to three pairs of shell ranges (A range, B range). Overlapping ranges
// of equal size that are not equal are fatal: their pairs would be lost.
struct RangePair {
    std::int64_t f1 = 0, l1 = 0, f2 = 0, l2 = 0;
};
struct Combinations {
    int n = 0;
    RangePair c[3];
};
Combinations pickcomb(std::int64_t a, std::int64_t b, const I4View& blocks_a, const I4View& blocks_b);

// Quartet-block list of the two sides into `list` (2 Nij Nkl integers);
// returns the entries. Sets intctl().maxlab_blk to the longest label array
// Q + 4 + 4 Q G of any entry. inx is the shell table of all positions.
std::int64_t mkblock4(const I4View& ijbl, std::int64_t ldij, std::int64_t nij, const I4View& npij,
                      const I4View& klbl, std::int64_t ldkl, std::int64_t nkl, const I4View& npkl,
                      const InxTable& inx, const I4View& list);

// The entries of the last list mkblock4 made (module-wide).
std::int64_t& quartet_blocks();

struct BlockPair {
    std::int64_t ij = 0, kl = 0;
};
// Entry q of the list, both numbers made positive.
BlockPair getblk4(const I4View& list, std::int64_t q);

} // namespace zam
