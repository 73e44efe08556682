// Card handlers of the card loop: what each of the 42 cards calls. The card
// line is the next line of the input unit when a handler starts.
//
// A card whose module is not part of this build ends the run through
// card_not_available. Wiring a module in means replacing its case in
// run_card (cards.cpp) by the call sequence of the card.
#pragma once

#include "driver/driver.hpp"

#include <string>

namespace zam {

enum class CardEnd { next_card, end_job };

// Runs the handler of the card; end_job when the card ends the job (stop,
// or a force card refused after an unconverged SCF).
CardEnd run_card(Card card);

// Fatal error "card not available in this build: <card>" (label "DRIVER").
[[noreturn]] void card_not_available(Card card);

// Records "SCF not converged" as a result not reached when the last SCF
// stopped at its iteration limit. The card loop calls it before a card that
// computes from that SCF's orbitals, energy or dipole, and at the end of the
// job, whose end line shows its energy.
void note_unconverged_scf();

// What the deck lacks before the card, as a line that says so: the geometry
// (no geometry step in this run), then the basis (no basi card since the
// last geometry step, and no semi card), then the SCF (no scf or semi card
// since the basis). Empty when the card needs none of them or the deck has
// them. The run's report adds it to a value the card looks for in vain.
std::string deck_lacks(Card card);

} // namespace zam
