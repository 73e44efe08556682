// Schwarz bounds of all shell pairs of a task: from the diagonal integrals
// (ij|ij) of the diagonal super-block of every pair block, the largest
// magnitude per shell pair, weighted 8 for a shell with itself and 2
// otherwise, times 1.0e-20 (the threshold of the pass). The second pair
// blocking and the per-block screening read the table.
#pragma once

#include "core/pool.hpp"
#include "integrals/blocks/blkstages.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Threshold the pass hands to the block driver; the table is scaled back
// with the same factor.
inline constexpr double schwarz_threshold = 1.0e-20;

// Fills table (ncs x ncs, column-major, symmetric; pairs without a quartet
// stay 0) for the blocking in force. labels: the consumer's label array,
// sized from intctl().maxlab_blk. code: the task code of the pass ("sch1").
// Sets the screening kind to "fock" and the overall density maximum to 1.
void schwpass(const InxTable& inx, std::span<double> table, const I4View& labels, std::string_view code = "sch1",
              const BlockStages& stages = block_stages());

} // namespace zam
