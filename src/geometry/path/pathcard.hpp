// The path card: its option reader and the executor of one pass of the
// reaction-path loop, which keeps the path in <job>.path between passes and
// moves the geometry of <job>.coord (see rpath.hpp for the steps).
//
// A reaction-path loop spans two path cards: the cards between them compute
// the energy and gradient, and the jump after the lower one returns to the
// upper one. A pass may ask to go straight back to the upper card.
#pragma once

#include <cstdint>

namespace zam {

// npass: passes of this loop already made (the card acts on the first).
void pathinp(int input_unit, std::int64_t npass);

struct PathFlags {
    bool back = false;
    bool finished = false;
    // The geometry written for the next cards lacks operations of the
    // symmetry file: they must run without the molecule's symmetry.
    bool symmetry_broken = false;
};
PathFlags PATH(std::int64_t free_words);

} // namespace zam
