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

// Spherical transformation, in place, of the ngc slabs of nrun values per
// Cartesian function combination from work-array index `start`, slabs
// d.ncrtq nrun words apart (the block described by d).
void transform_slabs(std::int64_t start, std::int64_t nrun, std::int64_t ngc, const BlockDesc& d);

} // namespace zam
