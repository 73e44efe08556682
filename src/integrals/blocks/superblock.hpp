// The driver of one quartet block of a super-block: it rejects the block on
// its Schwarz bound, describes it, reserves its scratch, prepares its pair
// data, filters, screens and symmetry-reduces its quartets, compacts the
// survivors, hands them to the kernel selector of the block's route and
// angular momentum, transforms the result to spherical functions where the
// shells ask for it and writes the label array. The results (integral
// buffer index, quartet count, component product, contraction product) are
// left in intblk() for calcint2; a component product of 0 means that the
// block produced nothing.
//
// Everything the block reserves is given back before it returns; the
// integrals stay in the released space above the pool's top (see calcint2).
#pragma once

#include "core/pool.hpp"
#include "integrals/blocks/blkstages.hpp"
#include "integrals/blocks/blockdesc.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "integrals/blocks/smallblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Quartet block qb of super-block isupbl, from the quartet-block list of
// the super-block. iquart2 is the integer array of two elements per quartet
// reserved with the list; dens the consumer's density maxima (ncs x ncs);
// labels the consumer's label array.
void oneblock(std::int64_t isupbl, std::int64_t qb, const SmallBlockList& lists, const I4View& iquart2,
              const PairBlocks& blocks, const InxTable& inx, std::string_view where, std::span<const double> dens,
              const I4View& labels, const BlockStages& stages = block_stages());

// The steps of a quartet block that the block drivers share (the SCF
// driver above and the pair-list driver):
//   memblock   the bra, ket and per-quartet scratch of the block described by
//              intblk().desc for the integral route in force; returns the
//              reservations made;
//   symtables  under symmetry the jump table and the symmetry factors
//              (reservations returned), and the named integers `jump` and
//              `isymfac` (1 each without symmetry);
//   filters    for "shif" the GIAO pair arrays (reservations returned) and
//              the GIAO filter, for "forc" and "hess" the one-centre filter;
//   kernels    the selector of the block's route and angular sum over the
//              args.nq listed quartets, the spherical transformation, the
//              labels and the results in intblk(); the selector's result
//              buffer stays reserved.
struct BlockGrid {
    const PairBlocks& blocks;
    std::int64_t e = 0, f = 0, g = 0, h = 0, k1 = 0, k2 = 0;
};
std::int64_t memblock(std::int64_t nq, std::int64_t nbra, std::int64_t nket);
std::int64_t symtables(const I4View& flags, std::int64_t nbra, std::int64_t nket, std::int64_t nketblk);
std::int64_t filters(std::string_view where, const InxTable& inx, const BlockGrid& grid, std::int64_t nbra,
                     std::int64_t nket, std::int64_t nketblk, const I4View& flags, const BlockStages& stages);
void kernels(SelectorArgs args, std::string_view where, const BlockGrid& grid, std::int64_t nq, const I4View& flags,
             const InxTable& inx, const I4View& labels, const BlockStages& stages);

// Spherical transformation, in place, of the ngc slabs of nrun values per
// Cartesian function combination from work-array index `start`, slabs
// d.ncrtq nrun words apart (the block described by d).
void transform_slabs(std::int64_t start, std::int64_t nrun, std::int64_t ngc, const BlockDesc& d);

} // namespace zam
