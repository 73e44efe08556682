// The path card: its option reader and the executor of one pass of the
// reaction-path loop, which keeps the path in <job>.path between passes and
// moves the geometry of <job>.coord (see rpath.hpp for the steps).
//
// A reaction-path loop spans two path cards: the cards between them compute
// the energy and gradient, and the jump after the lower one returns to the
// upper one. A pass may ask to go straight back to the upper card.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zam {

// npass: passes of this loop already made (the card acts on the first).
// Returns, on the first pass, the cards that make the path's energies and
// gradients, as the identity of the path file records them: the path
// card's options that shape the path (not its point limit or print level),
// the cards of the loop and the cards before it that set up the surface.
// Later passes (and the lower path card) read the card line and return
// nothing.
std::optional<std::string> pathinp(int input_unit, std::int64_t npass);

struct PathFlags {
    bool back = false;
    bool finished = false;
    // The geometry written for the next cards lacks operations of the
    // symmetry file: they must run without the molecule's symmetry.
    bool symmetry_broken = false;
};
// One pass with the cards pathinp returned on the loop's first pass. loop_entry: the first pass of
// this path loop in this run. Only then can a path file on disk be another
// run's: its state waits for the energy and gradient at a geometry the
// deck's cards since have put back to their own, and a loop that went on
// from it would step from the wrong point or find its passes out of step
// with the deck.
PathFlags PATH(std::int64_t free_words, const std::string& cards, bool loop_entry);

} // namespace zam
