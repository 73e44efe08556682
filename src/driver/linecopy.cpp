// The line copy rule (see linecopy.hpp). Holds no state.
#include "driver/linecopy.hpp"

#include "core/units.hpp"

#include <algorithm>

namespace zam {

std::string clean_line(std::string_view line)
{
    std::string text(line.substr(0, copy_line_length));
    std::size_t end = text.find_last_not_of(' ');
    end = end == std::string::npos ? 0 : end + 1;
    // Decks written on other systems end their lines in CR LF.
    if (end > 0 && text[end - 1] == '\r')
        --end;
    text.resize(end);
    std::replace(text.begin(), text.end(), '\t', ' ');
    text.resize(std::min(text.size(), text.find_last_not_of(' ') + 1));
    return text;
}

void copyunit(int source, int destination)
{
    std::string line;
    while (io::read_line(source, line))
        io::write_line(destination, clean_line(line));
}

} // namespace zam
