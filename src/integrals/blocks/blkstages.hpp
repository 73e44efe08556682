// The stages that the block driver hands a quartet block to: the pair data
// of the block (one routine per integral route), the kernel selectors (low
// angular momentum and general, one per route) and the quartet filters of
// GIAO and derivative tasks. The driver reaches them through a BlockStages
// table; block_stages() holds the program's own routines. Each stage
// receives the block through one argument record and the work-array
// indices in intblk().
//
// What the driver relies on:
//   pairdat1/pairdat2  fill the per-pair arrays of intblk().bra and .ket
//                      (reserved by membra/memket) and the component table,
//                      reserve nothing;
//   lowsel1/lowsel2,   leave exactly one reservation standing, the result
//   gensel1/gensel2    buffer intblk().buf.contrbuf, and return true
//                      (empty) when no primitive quartet survived;
//   giaoxpr, skip1cen  clear quartet flags and fill the pair marks (and the
//                      GIAO pair arrays), reserve nothing.
#pragma once

#include "core/pool.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <string_view>

namespace zam {

// The quartet block as the pair-data routines see it: bra positions g..h of
// pair block e, ket positions k1..k2 of pair block f (nketblk = 0 for a
// triangle block, whose ket pairs are its bra pairs).
struct PairDataArgs {
    std::int64_t isupbl = 0;
    std::int64_t lstot = 0; // the angular-sum code N
    std::int64_t lm = 0;    // half-multiples per primitive pair, max(N - 1, 1)
    std::int64_t knl = 0;   // Cartesian components of all degrees below N - 1
    std::int64_t nq = 0;
    const InxTable& inx;
    const PairBlocks& blocks;
    I4View iquart2; // two 4-byte integers per quartet, reserved with the quartet-block list
    std::int64_t e = 0, g = 0, h = 0, nbra = 0;
    std::int64_t f = 0, k1 = 0, k2 = 0, nket = 0, nketblk = 0;
};

// The compacted block as the selectors see it.
struct SelectorArgs {
    std::int64_t nq = 0; // listed quartets
    std::int64_t nbra = 0, nket = 0, nketblk = 0;
    std::int64_t idmax = 1; // work-array index of the density weights
    // General selectors only: the recursion bounds and case, the task code
    // and the precision verdict of the block.
    std::int64_t mode = 0, mla = 0, mlb = 0;
    std::string_view where;
    bool stable = true;
};

// The grid of a block as the quartet filters see it; bramarks and ketmarks
// are work-array indices of one word per bra and per ket pair.
struct QuartetFilterArgs {
    const InxTable& inx;
    const PairBlocks& blocks;
    std::int64_t nbra = 0, nket = 0, nketblk = 0;
    std::int64_t e = 0, f = 0, g = 0, h = 0, k1 = 0, k2 = 0;
    I4View flags;
    std::int64_t bramarks = 1, ketmarks = 1;
};

using PairDataStage = void (*)(const PairDataArgs&);
using SelectorStage = bool (*)(const SelectorArgs&);
using FilterStage = void (*)(const QuartetFilterArgs&);

struct BlockStages {
    PairDataStage pairdat1;
    PairDataStage pairdat2;
    SelectorStage lowsel1;
    SelectorStage lowsel2;
    SelectorStage gensel1;
    SelectorStage gensel2;
    FilterStage giaoxpr;
    FilterStage skip1cen;
};

// The program's stages (the routines below).
const BlockStages& block_stages();

void pairdat1(const PairDataArgs& args);
void pairdat2(const PairDataArgs& args);
bool lowsel1(const SelectorArgs& args);
bool lowsel2(const SelectorArgs& args);
bool gensel1(const SelectorArgs& args);
bool gensel2(const SelectorArgs& args);
void giaoxpr(const QuartetFilterArgs& args);
void skip1cen(const QuartetFilterArgs& args);

} // namespace zam
