// The one entry through which every consumer obtains two-electron
// integrals: calcint2 returns the integrals of one quartet block of a
// super-block per call, with a label array that names their shells,
// contraction combinations and basis functions. blocint1, below it, keeps
// the super-block in progress: its primitive pair data and quartet-block
// list live from its first to its last quartet block.
//
// Calling order of a consumer, after the task set-up and with the screening
// kind stored in intctl:
//   for each super-block s wanted:
//     more = 0
//     repeat
//       store the task code, call calcint2 for s
//       iend == -1: s lies beyond the last super-block, nothing returned
//       ncomp == 0: nothing computed for this quartet block
//       otherwise use the block (labpos locates the label groups)
//     while more == -1
//
// LIFETIME OF A RETURNED BLOCK. The integrals lie in the work array above
// the pool's top, in space that has already been given back: they stay
// valid only until the consumer reserves work-array memory again or calls
// calcint2 again. Between the calls of one super-block the consumer keeps
// no new reservation (what it reserves after a call it releases before the
// next one).
//
// Integral buffer of a block with nq quartets, component product n,
// contraction product ng, final function counts d1..d4 and k values per
// quartet and function combination (1 "fock", 6 "shif", 9 "forc" and
// "hess"): ng slabs of nq k n words, one per contraction combination in
// label order; in a slab the value of run index r = (q - 1) k + component
// (1-based) and functions i1..i4 sits at offset
//     r - 1 + nq k ((i4 - 1) + d4 ((i3 - 1) + d3 ((i2 - 1) + d2 (i1 - 1)))).
// For "hess" the second derivatives (k = 45, ng slabs) follow 9 nq ng n
// words after the returned index; for "shif" the returned index lies
// nq ng n words above the block's plain integrals, which are not part of
// the result.
//
// Label array (4-byte integers; room for 4 nq ng + 4 + nq of the largest
// quartet block of the task, intctl().maxlab_blk; a smaller array is
// fatal):
//   1 .. 4 nq ng            four function offsets per quartet and
//                           combination (first function minus one, plus the
//                           contraction number times the function count),
//                           fourth shell's contraction fastest;
//   4 nq ng + 1 .. + 4      the final function counts of positions 1..4;
//   4 nq ng + 5 .. + 4 + nq per quartet the number of its label sets.
#pragma once

#include "core/pool.hpp"
#include "integrals/blocks/blkstages.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zam {

// What a call hands back for its quartet block.
struct Calcint2Result {
    std::int64_t ibuf = 0;  // work-array index of the integrals
    std::int64_t nq = 0;    // quartets after screening and symmetry
    std::int64_t ncomp = 0; // product of the Cartesian counts of the four shells; 0: nothing computed
    std::int64_t ngc = 0;   // product of the four contraction counts
};

// Integrals of the next quartet block of super-block isupbl (1-based).
//   where   task code "fock", "shif", "forc", "hess", or "sch1" for the
//           Schwarz pass (stored as "fock"); the mapped code is written
//           back, so a Schwarz pass stores its code before every call. Any
//           other code is fatal.
//   thres   neglect threshold, set on every call;
//   dens    per shell pair the density maximum the screening weighs with
//           (ncs x ncs; all 1.0 without density screening);
//   more    in: even starts the super-block, odd continues it; out: -1
//           while quartet blocks remain, 0 after the last;
//   iend    -1 when isupbl exceeds the number of super-blocks; labels and
//           result are then left as they were.
// A super-block number below 1 is fatal, and so is continuing a
// super-block that is not the one open, or starting one while another is
// still open.
void calcint2(std::int64_t isupbl, const InxTable& inx, double thres, std::span<const double> dens,
              std::string& where, const I4View& labels, Calcint2Result& result, std::int32_t& more,
              std::int32_t& iend, const BlockStages& stages = block_stages());

// State of the super-block in progress (module-wide).
struct Blocint1State {
    std::int64_t start_word = 0; // first free word of the work array when it opened
    std::int64_t qblock = 0;     // quartet block being computed
    std::int64_t open = 0;       // super-block open, 0 when none
};

Blocint1State& blocint1_state();

// One quartet block of super-block isupbl; maxq and nsub are the quartet
// limit and quartet-block count of every super-block.
void blocint1(const InxTable& inx, const PairBlocks& blocks, const I4View& maxq, const I4View& nsub,
              std::span<const double> dens, const I4View& labels, std::int64_t isupbl, std::int32_t& more,
              const BlockStages& stages = block_stages());

// Start positions of the three parts of a label array of nq quartets with
// contraction product ng: 1, 4 nq ng + 1, 4 nq ng + 5.
std::array<std::int64_t, 3> labpos(std::int64_t nq, std::int64_t ng);

} // namespace zam
