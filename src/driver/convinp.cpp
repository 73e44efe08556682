// The input-deck converter (see convinp.hpp). Holds no state.
#include "driver/convinp.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"

#include <string>

namespace zam {

namespace {

// The converter sees the first 80 columns of a line.
constexpr std::size_t card_columns = 80;

// The first non-blank character of a line, 0 for a blank line.
char first_mark(const std::string& line)
{
    const std::string columns = line.substr(0, card_columns);
    const std::size_t first = columns.find_first_not_of(' ');
    return first == std::string::npos ? '\0' : columns[first];
}

} // namespace

void convinp(int inp)
{
    io::rewind_unit(inp);
    bool route_line = false;
    std::string line;
    while (io::read_line(inp, line)) {
        const char mark = first_mark(line);
        if (mark == '$')
            break;
        if (mark == '#') {
            route_line = true;
            break;
        }
    }
    io::rewind_unit(inp);
    if (route_line)
        fatalerr(1, "convinp", "foreign input decks are not supported in this build", 0, 0);
}

} // namespace zam
