// Bookkeeping around the kernels of a quartet block: the scratch arrays
// that the pair data and the kernels fill (reserved once per block in a
// fixed order, indices in intblk()), the compaction of the quartets that
// survived screening and symmetry into a dense list (quartlist), and the
// label array returned with the block (blklabels).
//
// Sizes: nq the grid count of the block, nbra and nket its bra and ket
// pairs, lm = max(N - 1, 1) with N the angular-sum code, knl the kernel
// dimension knldim(N - 1); the primitive counts m1..m4, the primitive pairs
// hb = m1 m2 and hk = m3 m4, the extra general contractions g1..g4 and
// their product G = ngcq are read from intblk().desc (blkshells).
//
// Route 2 holds the primitive data once per block, route 1 per pair and
// per quartet. Every reservation routine returns the number of
// reservations it made: membra2/memket2 13 (14 when G > 1), membra1/memket1
// 13 (15), memquar2 22 (24), memquar1 25 (27), memgiao 2. An array not
// reserved keeps the index 1.
//
// Label array (4-byte integers), for n listed quartets:
//   1 .. 4 n G            per quartet and contraction combination the four
//                         function offsets (per-shell word 11 plus the
//                         contraction number times the shell's function
//                         count), fourth shell's contraction fastest;
//   4 n G + 1 .. + 4      the final function counts of the four positions;
//   4 n G + 5 .. + 4 + n  per quartet the number of its label sets (G).
#pragma once

#include "core/pool.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>

namespace zam {

std::int64_t membra2(std::int64_t nbra, std::int64_t lm);
std::int64_t memket2(std::int64_t nket, std::int64_t lm);
std::int64_t membra1(std::int64_t nbra, std::int64_t lm);
std::int64_t memket1(std::int64_t nket, std::int64_t lm);
std::int64_t memquar2(std::int64_t nq, std::int64_t lm, std::int64_t nbra, std::int64_t nket, std::int64_t knl);
// ncomp1 = knl nket hk, the size of the route-1 component table over 3.
std::int64_t memquar1(std::int64_t nq, std::int64_t lm, std::int64_t nbra, std::int64_t nket, std::int64_t ncomp1,
                      std::int64_t knl);
// The two GIAO pair arrays, 3 nbra and 3 nket reals.
std::int64_t memgiao(std::int64_t nbra, std::int64_t nket);

// Walks the grid (bra positions g..h; ket positions k1..k2, or k1..the bra
// position in a triangle block, nketblk = 0) and lists every quartet with a
// nonzero flag: its bra row, ket column and grid number, and the
// grid-to-list map (0 for the others). Returns the number listed.
std::int64_t quartlist(std::int64_t nbra, std::int64_t nket, std::int64_t nketblk, std::int64_t g, std::int64_t h,
                       std::int64_t k1, std::int64_t k2, const I4View& rows, const I4View& cols,
                       const I4View& flags, const I4View& grid, const I4View& map);

// Writes the label array of the n listed quartets of the grid of bra pair
// block e (positions g..h) and ket pair block f (k1..k2; k2 = 0 for a
// triangle block), with G label sets per quartet. A label array too short
// for 4 n G + 4 + n integers is fatal.
void blklabels(std::int64_t e, std::int64_t f, const PairBlocks& blocks, std::int64_t g, std::int64_t h,
               std::int64_t k1, std::int64_t k2, const I4View& flags, const InxTable& inx, std::int64_t ngc,
               const I4View& map, std::int64_t n, const I4View& labels);

} // namespace zam
