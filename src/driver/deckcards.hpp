// The card lines of a deck, checked before the first card runs. The card
// loop passes a word it does not know over with a warning, so a misspelt
// card (froc for forc) or an atom line that a text card cut off from its
// geometry would let the run end as if it had done its work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The card names one letter from the word a deck line begins with (a
// letter changed, missing or added, or two neighbours exchanged), as "forc"
// or "scf or semi"; empty for a line whose word is a card, a line of one
// letter, the source line of a basis (for) and an option word that begins
// a continuation line of the card before it (core, step, ...).
std::string near_card_names(std::string_view line);

// Whether a deck line reads as an atom line of the own geometry style: a
// symbol and three to five numbers.
bool atom_line(std::string_view line);

// Ends the run, before the first card, for a deck whose card lines the card
// loop would read otherwise than they were written: an atom line where a
// card is expected after a geometry has ended (an empty line or a text card
// between the atoms, atom lines under a geometry card that reads none), a
// line whose word is one letter from a card name, and a line of an opti
// card's $fix group whose atom number or letters stand outside the columns
// the optimiser reads. `lines`: the deck
// as the card loop reads it; `numbers`: the number of each in the deck as
// written.
void check_deck_cards(const std::vector<std::string>& lines, const std::vector<std::int64_t>& numbers);

// The same stop for a misspelt card the card loop itself meets (`names`
// from near_card_names), where the deck check took the line for data.
[[noreturn]] void refuse_misspelt_card(std::string_view line, std::string_view names, std::int64_t number);

} // namespace zam
