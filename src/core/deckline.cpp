// The deck line reader and the read-time deck (see deckline.hpp).
#include "core/deckline.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>

namespace zam {

std::optional<std::string> next_deck_line(int unit, std::string_view label, std::size_t columns)
{
    std::string line;
    try {
        if (!io::read_line(unit, line))
            return std::nullopt;
    } catch (const io::IoError& failure) {
        fatalerr(1, label, std::string("Read error on the input deck: ") + failure.what(), 0, 0);
    }
    if (columns > 0 && line.size() > columns) {
        check_line_columns(line, columns, label);
        line.resize(columns);
    }
    return line;
}

std::optional<std::size_t> ReadTimeDeck::line_at(int unit, std::int64_t start) const
{
    if (path.empty() || io::unit_path(unit) != path)
        return std::nullopt;
    const auto found = std::ranges::find(starts, start);
    if (found == starts.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - starts.begin());
}

ReadTimeDeck& read_time_deck()
{
    static ReadTimeDeck deck;
    return deck;
}

} // namespace zam
