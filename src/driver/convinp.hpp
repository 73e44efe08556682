// The converter of input decks written in the foreign keyword style (a
// route line beginning with "#"). A deck in the program's own style passes
// through unchanged.
#pragma once

namespace zam {

// Examines the deck on the unit (rewound on return). A deck whose first line
// beginning with "#" or "$" is a "#" line is in the foreign style, which this
// build does not convert: the run stops with a fatal error.
void convinp(int inp);

} // namespace zam
