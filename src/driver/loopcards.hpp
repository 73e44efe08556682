// Loop cards and the jump card: how a sequence of cards is run several times.
//
// A loop card (opti, numh, dyna, scan, path, nump) stands at the top of the
// sequence and a jump card at its bottom. The card loop runs the loop card's
// module on every pass; the jump card moves the deck back to the loop card;
// when the module reports that its loop is finished, the deck moves forward
// past the matching jump. A reaction path spans two path cards, and its
// jump returns to the upper one.
//
// The deck routines look at a line's columns 1 to 4 only (lower-cased): a
// loop or jump card that does not begin in column 1 is not seen by them,
// although the card loop finds it. They work on the input unit and leave it
// positioned so that the card loop's next read returns the line to go on
// with.
//
// Wiring a loop module in: give built_loop_module a case for its card that
// returns the module's option reader and step (the step reads the pass
// counters it needs, such as card_loop().opt_cycle or scan_step, itself).
#pragma once

#include "driver/driver.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace zam {

// The loop-card names, in search order.
inline constexpr std::array<std::string_view, 6> loop_card_words{"opti", "numh", "dyna", "scan", "path", "nump"};

// Handler of the jump card; the card line is the next line of the unit.
// "jump n" (n >= 1, read from columns 6 to 80) goes back to the n-th line
// above the card, which must be the loop card of this jump or a line above
// it; otherwise the search goes back over nested loops to the loop card.
// Fatal (label "Problem in main DRIVER"): number 1 "Jump card has no
// associated jump target", and for a number that leads inside the loop
// "Jump card number does not reach its loop card".
void jumpcard(int unit);

// Moves the deck past the jump card that closes the loop whose loop card
// (with the lines its option reader took) was just read, and publishes
// isumscf = 0. Fatal number 2 "Unable to find matching JUMP line in input
// deck!" when the deck ends first.
void skipjump(int unit);

// Moves the deck back to the nearest line above the current card (which was
// just read) whose word is the 4-character keyword. Fatal number 3 "Unable
// to find matching keyword in input deck!" when there is none.
void backkey(int unit, std::string_view keyword);

// Refuses, before the first card runs, a deck whose loops cannot run to
// their result:
// - a loop card or a jump card that does not begin in column 1 (the card
//   loop finds it, the deck searches do not);
// - a loop card that no jump card closes (its loop would run once and leave
//   a displaced geometry or a field in the job files), a reaction path
//   without its lower path card;
// - a loop card inside a loop of its own kind: opti in opti, scan or path in
//   scan or path, dyna in dyna, numh or nump in numh or nump. Such loops
//   share their pass counter in the card loop (and their module's job
//   files), so that the inner loop would run on the outer loop's count and
//   never reach either limit;
// - a loop inside a loop of another kind, except opti inside scan (a
//   relaxed scan);
// - a scan whose range holds no point (and a scan card the scan cannot
//   read, through the scan's own refusal).
// The loops are read by the rules of the deck searches above (columns 1 to
// 4, a reaction path's lower path card, every jump closing the innermost
// loop); the loops checked are those whose card lies above the first stop
// card, which ends the card loop (their jump cards may lie below it: a stop
// inside a loop ends the run there on purpose). Fatal (label "Problem in main DRIVER") naming the cards and their
// lines in the deck as written (of the converted deck for a converted one).
// The unit is left where it was. The same reading of the deck notes, for
// later_derivative_cards, the derivative cards after every scf card.
void check_deck_loops(int unit);

// The derivative cards after the scf card at which the unit stands (1 forc,
// 2 hess, both added; 4 added for an mp2 or lmp2 card), up to the next card that reads a basis or molecule
// or leaves the basis for a semi-empirical method (reads_basis_or_molecule)
// or the end of the deck, in the
// order the cards are written; 0 for a card check_deck_loops did not read
// (standard input, another deck).
std::int32_t later_derivative_cards(int unit);

// What a loop module reports after one pass.
struct LoopStep {
    bool finished = false; // the loop is complete: the deck moves past its jump
    bool back = false;     // path only: return to the earlier path card
    bool converged = true; // a finished optimisation reached its criterion
};

// A loop card's module. The option reader reads the card line (and any data
// lines) on every pass; the step runs one pass in the free part of the work
// array. The dyna card has no option reader: its step reads the card line
// itself and gets no work area.
struct LoopModule {
    std::function<void(int unit)> read_card;
    std::function<LoopStep(const ModuleArea& area)> step;
};

// The module of a loop card in this build; nothing when it is not built.
std::optional<LoopModule> built_loop_module(Card card);

// One pass of a loop card (opti, numh, dyna, scan, path or nump) with the
// given module: the pass counters of the card loop, the job summary of an
// optimisation, and skipjump when the module reports finished. A card
// without its module ends the run through card_not_available, except an
// optimisation of one atom or none, which needs no module: it warns and
// runs the cards up to the jump once.
void run_loop_card(Card card, const std::optional<LoopModule>& module);
inline void run_loop_card(Card card)
{
    run_loop_card(card, built_loop_module(card));
}

} // namespace zam
