// The optimization cycle: the executor OPTGEOM of the opti loop card. Each
// pass reads the geometry, the energy and the gradient the deck left in the
// job files, restores the optimizer state from the checkpoint <job>.optchk
// (or sets it up on the first pass), calls OPTIMIZE once, and writes the
// checkpoint, the new <job>.coord, <job>.hess, $hessqual and the named real
// rmsg; it reports "finished" on convergence or at the cycle limit.
//
// <job>.optchk (unformatted records, written whole beside the old file and
// renamed over it): record 1 the counts the state was sized by (the options
// file's counts and coordinate type, the atom counts), record 2 the scalars,
// then one record per array, each with its length. A checkpoint whose counts
// do not fit the current job is refused.
#pragma once

#include "geometry/optimizer/optfile.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// How a pass ended: finished when the loop is over, converged when it
// ended at its criterion. A loop that stopped at its cycle limit (or whose
// step gave up) is finished but not converged; the pass has then recorded
// the result as not reached.
struct OptPassEnd {
    bool finished = false;
    bool converged = false;
};

// One pass; lfree words of the work array are free from w on. cards: what
// preopt read on the loop's first pass (OptLoopCards). loop_entry: the pass
// is the first of its opti loop in this run, and may find a checkpoint left
// by an earlier run: it continues it only when it belongs to the same
// molecule, start geometry, kind of search, basis, set-up of the opti card
// (its coordinates, constraints, fixed atoms and the options that shape the
// steps), surface, loop cards and scan point, and else sets it aside with a
// warning and starts afresh. A continued optimization takes the card's
// cycle limit, convergence criteria, step size and print level as the deck
// now gives them.
OptPassEnd OPTGEOM(std::int64_t lfree, std::span<double> w, const OptLoopCards& cards, bool loop_entry);

// A value the checkpoint cannot hold (the file was damaged): fatal, naming
// <job>.optchk and the item `key`.
[[noreturn]] void bad_checkpoint_value(std::string_view key);

} // namespace zam
