// The converter of input decks written in the foreign keyword style: "%"
// resource lines, a route line beginning with "#" that names the method and
// the basis as method/basis followed by job keywords, title lines, the
// charge and multiplicity, and the molecule. Such a deck is translated into
// the program's own cards, saved as <job>.zam and run in place of the deck;
// a deck in the program's own style passes through unchanged.
#pragma once

#include <string_view>

namespace zam {

// Examines the deck on the unit (the working copy; rewound on return). A
// deck whose first line beginning with "#" or "$" is a "#" line is
// converted: <job>.zam and the working copy then hold exactly the converted
// deck. With the CONV keyword (a word in column 1 containing "conv") the
// process ends after the conversion with status 0. `input` names the deck's
// file, which the converted deck must not replace. Needs the named
// parameters jobname and iout.
//
// Every input error ends the run before anything is written: a route line
// without method/basis, a deck that ends before its charge and
// multiplicity, a value that is not a number, a line with text beyond
// column 80 (title lines are cut) and a converted line longer than 80
// characters.
void convinp(int inp, std::string_view input);

} // namespace zam
