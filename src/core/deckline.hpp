// The one reader of input deck lines, and the deck as the card loop read it
// before the first card ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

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

} // namespace zam
