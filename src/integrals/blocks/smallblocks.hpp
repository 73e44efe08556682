// Small blocks of a super-block: the list of the pieces (rectangles of bra
// x ket pair positions, or triangles on a diagonal super-block) that the
// block driver hands out one request at a time (blkquart), and the
// reduction of the quartets of one small block to the symmetry-unique ones
// with their multiplicities (symquart).
//
// Quartet order inside a small block: bra position p from ijfirst to ijlast
// in the outer loop, ket position r from klfirst to kllast in the inner one,
// or from klfirst to p in a triangle (kllast = 0). Positions, entries and
// quartets are 1-based.
#pragma once

#include "core/pool.hpp"

#include <cstdint>

namespace zam {

// The seven lists of the small blocks of the super-block in progress.
struct SmallBlockList {
    I4View nquart;  // quartets of the small block
    I4View ijblk;   // bra pair block
    I4View klblk;   // ket pair block
    I4View ijfirst; // first bra position
    I4View ijlast;  // last bra position
    I4View klfirst; // first ket position
    I4View kllast;  // last ket position; 0 marks a triangle
};

// Reserves the seven lists of n entries and keeps their indices in intctl.
void memblist(std::int64_t n);

// Reserves the 2 mq integer array of the block driver (index in intctl) and
// mq words for the quartet flags (index in blksym).
void memquart(std::int64_t mq);

// Views of the n entries of the lists reserved by memblist.
SmallBlockList small_block_list(std::int64_t n);

// Builds the small-block list of super-block s = (bra, ket), bra >= ket,
// with quartet limit maxq and the nsub entries that the blocking counted,
// then reserves the per-quartet arrays for its largest entry. npair holds
// the pairs of every pair block. A list of another length than nsub ends
// the run (" wrong number of blocks ").
void blkquart(std::int64_t s, std::int64_t bra, std::int64_t ket, std::int64_t nsub, std::int64_t maxq,
              const I4View& npair);

// Keeps of every set of symmetry-equivalent quartets of one small block the
// one with the largest key; its flag becomes the number of distinct
// quartets it stands for, the others' flags 0. Flags already 0 stay 0.
// list is the pair list (leading dimension npb), images the pair-image table
// (nsym per pair). Returns the number of unique quartets.
std::int64_t symquart(std::int64_t bra, std::int64_t ket, const I4View& list, std::int64_t npb, std::int64_t ijfirst,
                      std::int64_t ijlast, std::int64_t klfirst, std::int64_t kllast, const I4View& images,
                      std::int64_t nsym, const I4View& flags);

} // namespace zam
