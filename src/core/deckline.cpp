// The deck line reader and the read-time deck (see deckline.hpp).
#include "core/deckline.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>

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

namespace {

constexpr std::size_t card_columns = 80;

std::string first_columns(const std::string& line)
{
    return line.substr(0, std::min(line.size(), card_columns));
}

// stop ends the run, text and titl only write the report: a loop stopped by
// a stop card and run again without it computes the same numbers.
bool inert_card(const std::string& squeezed)
{
    static constexpr std::array<std::string_view, 3> words{"stop", "text", "titl"};
    return squeezed.empty() || squeezed.starts_with('!') ||
           std::any_of(words.begin(), words.end(), [&](std::string_view w) { return squeezed.starts_with(w); });
}

} // namespace

std::string squeezed_card(std::string card)
{
    lowcase(card, static_cast<std::int64_t>(card.size()));
    std::string squeezed;
    bool gap = false;
    for (const char c : card) {
        if (c == ' ' || c == '\t' || c == '\r') {
            gap = !squeezed.empty();
            continue;
        }
        if (gap)
            squeezed += ' ';
        gap = false;
        squeezed += c;
    }
    return squeezed;
}

std::string loop_cards(int unit, bool inert_left_out)
{
    const ReadTimeDeck& deck = read_time_deck();
    const std::optional<std::size_t> first = deck.line_at(unit, io::file_position(unit));
    std::string cards;
    for (std::size_t at = first.value_or(deck.lines.size()); at < deck.lines.size(); ++at) {
        const std::string squeezed = squeezed_card(first_columns(deck.lines[at]));
        if (squeezed.starts_with("jump"))
            break;
        if (inert_left_out && inert_card(squeezed))
            continue;
        cards += squeezed + "\n";
    }
    return cards;
}

namespace {

// The cards before a loop that change what it computes: those that set up
// the surface every pass computes on, and those that make the reference
// point a loop's first pass takes from the job files.
struct CardBeforeLoop {
    std::string_view word;
    bool surface;
};
constexpr std::array<CardBeforeLoop, 12> before_loop_words{{{"cosm", true},
                                                            {"ffld", true},
                                                            {"qmmm", true},
                                                            {"nucl", true},
                                                            {"semi", true},
                                                            {"scf", false},
                                                            {"forc", false},
                                                            {"mp2", false},
                                                            {"lmp2", false},
                                                            {"gues", false},
                                                            {"inte", false},
                                                            {"basi", false}}};

} // namespace

std::string cards_before_loop(int unit, bool reference_taken)
{
    const ReadTimeDeck& deck = read_time_deck();
    const std::size_t here = deck.line_at(unit, io::file_position(unit)).value_or(0);
    std::string cards;
    for (std::size_t at = 0; at < here && at < deck.lines.size(); ++at) {
        const std::string squeezed = squeezed_card(first_columns(deck.lines[at]));
        if (std::any_of(before_loop_words.begin(), before_loop_words.end(), [&](const CardBeforeLoop& card) {
                return (card.surface || reference_taken) && squeezed.starts_with(card.word);
            }))
            cards += squeezed + "\n";
    }
    return cards;
}

} // namespace zam
