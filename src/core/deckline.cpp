// The deck line reader and the read-time deck (see deckline.hpp).
#include "core/deckline.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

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

// stop ends the run, text, titl and pop only write the report: a loop
// stopped by a stop card and run again without it, or given a population
// analysis, computes the same numbers.
bool inert_card(const std::string& squeezed)
{
    static constexpr std::array<std::string_view, 4> words{"stop", "text", "titl", "pop"};
    return squeezed.empty() || squeezed.starts_with('!') ||
           std::any_of(words.begin(), words.end(), [&](std::string_view w) { return squeezed.starts_with(w); });
}

bool card_line(const std::string& squeezed);

// A print level (prin=, print=, on the card or a line continuing it) sets
// what the report shows, never a number of a pass: the card without it.
// Words inside quotes are a value's and stay.
std::string without_print_options(const std::string& squeezed)
{
    std::string kept;
    char open_quote = 0;
    for (std::size_t at = 0; at < squeezed.size();) {
        std::size_t end = squeezed.find(' ', at);
        if (end == std::string::npos)
            end = squeezed.size();
        const std::string_view word(squeezed.data() + at, end - at);
        const bool quoted = open_quote != 0;
        for (const char c : word)
            if (open_quote == 0 && (c == '\'' || c == '"'))
                open_quote = c;
            else if (c == open_quote)
                open_quote = 0;
        if (quoted || !word.starts_with("prin")) {
            if (!kept.empty())
                kept += ' ';
            kept += word;
        }
        at = end + 1;
    }
    return kept;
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
        if (inert_left_out && (card_line(squeezed) || squeezed.starts_with("prin"))) {
            const std::string card = without_print_options(squeezed);
            if (!card.empty())
                cards += card + "\n";
            continue;
        }
        cards += squeezed + "\n";
    }
    return cards;
}

namespace {

bool card_line(const std::string& squeezed)
{
    std::string word = squeezed.substr(0, std::min<std::size_t>(squeezed.size(), 4));
    word.resize(4, ' ');
    return std::ranges::find(card_words, std::string_view(word)) != card_words.end();
}

// The cards that set up the energy surface every pass of a loop computes
// on, with the data lines they read.
bool surface_card(const std::string& squeezed)
{
    static constexpr std::array<std::string_view, 5> words{"cosm", "ffld", "corr", "qmmm", "semi"};
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return squeezed.starts_with(w); });
}

bool geometry_card(const std::string& squeezed)
{
    return squeezed.starts_with("geom") || squeezed.starts_with("nucl");
}

// The external field a geometry card asks for ("fiel=0,0,0.05", its
// components up to the next option word), as the surface it sets up; empty
// without one. Its other options are the molecule's (charge, multiplicity)
// or its start geometry's (units, orientation), which the checkpoints of
// such loops compare themselves.
std::string field_of(const std::string& squeezed)
{
    const std::size_t at = squeezed.find(" fiel");
    if (at == std::string::npos)
        return std::string();
    std::size_t end = at + 1;
    while (end < squeezed.size()) {
        const std::size_t gap = squeezed.find(' ', end);
        if (gap == std::string::npos || gap + 1 >= squeezed.size()) {
            end = squeezed.size();
            break;
        }
        const char next = squeezed[gap + 1];
        end = gap;
        if (std::isalpha(static_cast<unsigned char>(next)))
            break;
        end = gap + 1;
    }
    return squeezed.substr(at + 1, end - at - 1);
}

// The cards before a loop that change no number of it: those of
// inert_card, and the memory and processor cards, which size the work but
// not its results.
bool changes_no_result(const std::string& squeezed)
{
    static constexpr std::array<std::string_view, 3> words{"mem=", "%mem", "cpu"};
    return inert_card(squeezed) ||
           std::any_of(words.begin(), words.end(), [&](std::string_view w) { return squeezed.starts_with(w); });
}

} // namespace

std::string cards_before_loop(int unit, bool reference_taken)
{
    const ReadTimeDeck& deck = read_time_deck();
    const std::size_t here = deck.line_at(unit, io::file_position(unit)).value_or(0);
    std::string cards;
    // Lines before the first card are no card's: the card loop passes
    // them over as unidentified words.
    bool kept = false;
    // Whether the line before was a data line: a blank line after one ends
    // its list (what follows is no longer read as data), and counts; one
    // between two cards, or after another blank line, reads as nothing.
    bool after_data = false;
    for (std::size_t at = 0; at < here && at < deck.lines.size(); ++at) {
        const std::string squeezed = squeezed_card(first_columns(deck.lines[at]));
        if (squeezed.starts_with('!'))
            continue;
        if (squeezed.empty()) {
            if (kept && after_data)
                cards += "\n";
            after_data = false;
            continue;
        }
        // A line continuing a card with its print level alone adds nothing.
        if (squeezed.starts_with("prin") && !card_line(squeezed)) {
            const std::string rest = without_print_options(squeezed);
            if (rest.empty())
                continue;
            if (kept)
                cards += rest + "\n";
            after_data = true;
            continue;
        }
        after_data = !card_line(squeezed);
        if (!after_data) {
            kept = reference_taken ? !changes_no_result(squeezed) : surface_card(squeezed);
            if (kept)
                cards += without_print_options(squeezed) + "\n";
            // A loop that starts from the geometry the job files hold has
            // its own say on the atoms (a deck without a geometry card goes
            // on from them): of the geometry card only its field counts.
            if (!reference_taken && geometry_card(squeezed))
                if (const std::string field = field_of(squeezed); !field.empty())
                    cards += "geometry " + field + "\n";
            continue;
        }
        // A data line: the card above reads it.
        if (kept)
            cards += squeezed + "\n";
    }
    return cards;
}

} // namespace zam
