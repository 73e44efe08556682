// The one reader of input deck lines, and the deck as the card loop read it
// before the first card ran.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The card table, in the card loop's search order (a card's index is its
// position from 1): the words of columns 1 to 4 that make a deck line a
// card, blank-padded to four. The card loop, the check of the deck before
// the first card and the loop identities below all tell a card from a data
// line by it.
inline constexpr std::array<std::string_view, 42> card_words{
    "titl", "file", "cpu ", "text", "calc", "geom", "basi", "inte", "gues", "scf ", "forc", "intc", "freq", "nbo ",
    "pop ", "pop=", "semi", "opti", "mass", "nmr ", "lmp2", "numh", "rest", "nucl", "mp2 ", "mem=", "%mem", "jump",
    "clea", "stop", "hess", "dyna", "anfc", "corr", "ffld", "prop", "scan", "path", "qmmm", "nump", "pola", "cosm"};

// The next line of the deck on `unit`, or nothing at its end. With columns
// above 0 the line is cut to them, after a line whose live text reaches
// beyond them has been refused (check_line_columns); a read failure ends
// the run under `label`.
std::optional<std::string> next_deck_line(int unit, std::string_view label, std::size_t columns = 0);

// The lines of the deck file `path` and the byte at which each begins, as
// read once before the first card: cards that look ahead find here the
// same lines the refusals at that reading saw, without moving the unit.
struct ReadTimeDeck {
    std::string path;
    std::vector<std::string> lines;
    std::vector<std::int64_t> starts;

    // The number of the line that begins at byte `start` of `unit`'s file;
    // nothing for another file or a byte inside a line.
    std::optional<std::size_t> line_at(int unit, std::int64_t start) const;
};
ReadTimeDeck& read_time_deck();

// The cards that make a loop's results, as the loop checkpoints compare
// them with the deck of a later run: each deck line cut to 80 columns,
// blanks squeezed, lower case, one per line.
std::string squeezed_card(std::string card);

// The cards of the loop from the unit's position up to its first jump card
// (or the end of the deck), from the deck as read before the first card
// ran; the unit does not move. With `inert_left_out`, the cards that change
// no number of the loop (stop, text, titl, pop) and comment and blank lines
// are left out, so that a loop stopped by a stop card is the loop run again
// without it, and so are the print levels of the others (prin=).
std::string loop_cards(int unit, bool inert_left_out = false);

// The cards of the deck before the unit's position that change what a loop
// computes, each with the data lines it reads after it (atoms, $radi and
// other sections, the blank line ending a list; other blank lines and
// comment lines left out), as loop_cards gives
// them, without their print levels (prin=). For a loop whose first pass takes its reference point from the job
// files (`reference_taken`: numh, nump) that is every card before the loop
// but stop, text, titl, pop and the memory and processor cards: the geometry card with its options and atoms, the
// basis, the SCF and its start, correlation, forces, the surface. For the
// others (opti, path) the cards that set up the energy surface every pass
// computes on (a continuum model, a force field, a QM/MM partition, a
// semi-empirical method) and the field of a geometry card ("geometry
// fiel=..."): the molecule and its start geometry are theirs to compare, and
// a deck without a geometry card goes on from the job files. What every loop checkpoint records of the deck before its
// loop; the molecule itself is the identity's own (molecule_mismatch).
std::string cards_before_loop(int unit, bool reference_taken);

} // namespace zam
