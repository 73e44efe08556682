// The line rule by which the deck, its echo and the log are copied between
// units: lines of at most 300 characters, a carriage return at the end
// dropped, tabs made blanks, trailing blanks removed.
#pragma once

#include <string>
#include <string_view>

namespace zam {

inline constexpr std::size_t copy_line_length = 300;

// One line by the rule above.
std::string clean_line(std::string_view line);

// Copies every line of the source unit from its position to its end onto the
// destination unit by the rule above. A read or write failure is an
// io::IoError.
void copyunit(int source, int destination);

} // namespace zam
