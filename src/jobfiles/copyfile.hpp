// Text-file copying helpers: whole job files copied under another name, a
// number of lines carried from one open file to another, blanks squeezed out
// of a text, and the one-number marker file "converged".
//
// Lines are copied whole (basis lines run past 80 columns) with their
// trailing blanks removed, so an all-blank line becomes an empty line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// Copies the text file `source` to `target` (trailing blanks of both names
// do not count); an existing target is overwritten from its start. A source
// that cannot be opened, or a target that cannot be written, is fatal.
void copyfile(std::string_view source, std::string_view target);

// Copies lines from the current position of the open formatted file on
// from_unit to the current position of the one on to_unit: nrec lines, or
// every remaining line when nrec < 1. Neither file is opened, closed or
// rewound. Fewer than nrec lines left (nrec >= 1) is fatal after the lines
// there were have been copied: "EOF reached before requested number of
// records appended".
void AppendFile(int from_unit, int to_unit, std::int64_t nrec);

// In the first n characters of text moves every non-blank character, in
// order, to the front and blanks the rest; count is the number of non-blank
// characters (0 when n <= 0 or all are blank).
void rmblanks(std::int64_t n, std::string& text, std::int64_t& count);

// Writes value (I6) as the only line of the file "converged" in the working
// directory, created or overwritten. A value that does not fit I6 is fatal.
void WrConverged(std::int64_t value);

} // namespace zam
