// The guess card (`gues`): its option reader turns the card, or its absence
// before an SCF, into the guess kind, the named texts `guess` and `mosfname`,
// the `$print` key and the guess keys of <job>.control, which the guess
// module (guess.hpp) reads back. `mosfname` is the stem of the orbital file
// the guess reads (another job's with file=); the guess and the SCF write
// <job>.mos, which is what every card after them reads.
//
// Options (four-character words, the card word itself being the first):
//   gues=<kind>  read atom core use default pm3 am1 mndo mindo huck (by their
//                leading characters; a bare card gives "default")
//   swap=i,j  swab=i,j  mix=i,j  angl=<degrees>  uhfs  file=<job stem>
//   prin=<level>  swa1..swa3=i,j  swb1..swb3=i,j
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::int64_t guess_noptions = 14;

// The option values of the last card (module-wide, overwritten at every
// call): three integers and three reals per option, one text per option,
// and the found flags, in the order of the option words.
struct GuessCard {
    std::array<std::int64_t, 3 * guess_noptions> ival{};
    std::array<double, 3 * guess_noptions> rval{};
    std::array<std::string, guess_noptions> cval{};
    std::array<int, guess_noptions> found{};
    std::string kind; // as typed, or "default"
};
GuessCard& guess_card();

// Reads the card line from the input unit when card_present, else behaves
// as for a card "gues=read" when <job>.mos exists and a bare card otherwise.
// Fatal (label "GUESS module"): no basis yet ("No Basis Set has been Defined
// - Check your Input"), a bad swa1..swb3 pair ("Orbitals Wrong for Swap -
// Check your Input"), a kind that names no guess ("Unknown Guess Option -
// Check your Input"); swap or mix with the core kind end the run in WrGUESS.
void rdguescard(int input_unit, bool card_present);

// The guess kind as the guess keys hold it: blanks removed, lower case.
std::string compact_kind(std::string_view text);

// True when the compacted kind begins with one of the guess words.
bool known_guess_kind(std::string_view kind);

} // namespace zam
