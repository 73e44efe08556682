// The line copy rule (see linecopy.hpp). Holds no state.
#include "driver/linecopy.hpp"

#include "core/units.hpp"

#include <algorithm>

namespace zam {

namespace {

// Length of the text without its trailing blanks.
std::size_t trimmed_length(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? 0 : last + 1;
}

} // namespace

std::string clean_line(std::string_view line)
{
    std::string text(line.substr(0, copy_line_length));
    std::size_t end = trimmed_length(text);
    // Decks written on other systems end their lines in CR LF.
    if (end > 0 && text[end - 1] == '\r')
        --end;
    text.resize(end);
    std::replace(text.begin(), text.end(), '\t', ' ');
    text.resize(trimmed_length(text));
    return text;
}

void copyunit(int source, int destination)
{
    std::string line;
    while (io::read_line(source, line))
        io::write_line(destination, clean_line(line));
}

} // namespace zam
