// The card-line check of the deck (see deckcards.hpp). Holds no state.
#include "driver/deckcards.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "driver/driver.hpp"
#include "geometry/coordstyles.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace zam {

namespace {

constexpr std::string_view label = "DRIVER";

// Option words of the cards that are a letter from a card name: a line
// that begins with one continues the options of the card before it.
constexpr std::array<std::string_view, 18> continuing_options{"basd", "coor", "core", "coro", "fiel", "ints",
                                                              "memr", "next", "nomp", "optc", "pold", "proj",
                                                              "rese", "scal", "scr",  "scs",  "step", "stol"};

// The options of the geometry card, which may continue it on the lines
// after it.
constexpr std::array<std::string_view, 16> geometry_options{"styl", "bohr", "symm", "file", "axes", "geop",
                                                            "char", "mult", "prin", "d2hs", "noor", "nocm",
                                                            "dist", "geom", "nucl", "fiel"};

// The word of a card line as typed: its first four characters up to a
// blank, "=" or ",", lower case.
std::string typed_word(std::string_view line)
{
    const std::string word = card_word(line);
    return word.substr(0, std::min(word.size(), word.find_first_of(" =,\t")));
}

std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            return words;
        const std::size_t end = std::min(line.size(), line.find_first_of(" \t", at));
        words.push_back(line.substr(at, end - at));
        at = end;
    }
}

std::string lower(std::string_view text)
{
    std::string word(text);
    lowcase(word, static_cast<std::int64_t>(word.size()));
    return word;
}

std::string shown(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t\r");
    return first == std::string_view::npos ? std::string() : std::string(line.substr(first, last - first + 1));
}

// Whether the geometry card `card` reads atom lines of the own style from
// the deck (true) or lines of another style (false); nothing for a card
// that reads none (a bare geometry card, a geometry file).
std::optional<bool> own_style_geometry(std::string_view card)
{
    std::string style;
    bool from_file = false;
    std::string line = lower(card);
    for (char& c : line)
        if (c == ',')
            c = ' ';
    for (const std::string_view word : words_of(line)) {
        const std::size_t equals = word.find('=');
        const std::string_view key = word.substr(0, std::min<std::size_t>(4, equals));
        if (equals == std::string_view::npos)
            continue;
        const std::string_view value = word.substr(equals + 1);
        if (key == "geom" || key == "nucl" || key == "styl")
            style = std::string(value.substr(0, 4));
        if (key == "file")
            from_file = true;
    }
    if (style.empty() || from_file)
        return std::nullopt;
    return style == "zam";
}

// A line that begins with the card's own word is the next geometry card.
bool continues_geometry_card(std::string_view line, std::string_view card)
{
    const std::string word = typed_word(line);
    return word != card && std::find(geometry_options.begin(), geometry_options.end(), word) != geometry_options.end();
}

// Whether numbers follow the first word of the line, as on an atom line,
// even a broken one (Sc 0 0 is scandium short of a coordinate).
bool numbers_follow(std::string_view line)
{
    const std::vector<std::string_view> words = words_of(line);
    return std::any_of(words.begin() + std::min<std::size_t>(1, words.size()), words.end(),
                       [](std::string_view word) { return io::parse_real(word).has_value(); });
}

std::string where(std::int64_t number)
{
    return "line " + std::to_string(number);
}

// Where the geometry of the last geometry card ended: at that card itself
// (its molecule comes from the job files or a file), at the empty line
// after its atoms, or at the card line that followed them; none before the
// first geometry card and after one whose style has ends of its own.
struct GeometryEnd {
    enum class At { none, own_card, empty_line, card_line };
    std::size_t card = 0;
    std::size_t end = 0;
    At at = At::none;
};

// An atom line as the chemist writes one: an element label and its
// coordinates (the lists of numbers some cards read begin with a number).
bool labelled_atom_line(std::string_view line)
{
    const std::string text = shown(line);
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) && atom_line(text);
}

// The card loop reads the geometry of the own style up to an empty line or
// the first card line; an atom line after that, where a card is expected,
// is read as a card that does not exist and dropped with a warning, and the
// run computes the molecule without it.
[[noreturn]] void refuse_atom_after_geometry(const std::vector<std::string>& lines,
                                             const std::vector<std::int64_t>& numbers, const GeometryEnd& ended,
                                             std::size_t atom)
{
    const std::string card_word = typed_word(lines[ended.card]);
    const std::string atom_text =
        "The atom line on " + where(numbers[atom]) + " of the deck, \"" + shown(lines[atom]) + "\", ";
    const std::string dropped = "the card loop would read the atoms after it as cards and compute the molecule "
                                "without them";
    switch (ended.at) {
    case GeometryEnd::At::own_card:
        fatalerr_remedy(1, label,
                        atom_text + "comes after the " + card_word + " card on " + where(numbers[ended.card]) +
                            " (\"" + shown(lines[ended.card]) +
                            "\"), which reads no atom lines from the deck: its molecule comes from the job files "
                            "or the file it names, and the card loop would read the atom lines as cards",
                        0, 0,
                        "give the " + card_word + " card of " + where(numbers[ended.card]) +
                            " the style of its atom lines and no file= (geom=zam) to read them, or remove them");
    case GeometryEnd::At::empty_line:
        fatalerr_remedy(1, label,
                        atom_text + "comes after the geometry of the " + card_word + " card on " +
                            where(numbers[ended.card]) + " has ended at the empty line on " +
                            where(numbers[ended.end]) + ": an empty line ends the geometry, and " + dropped,
                        0, 0,
                        "remove the empty line of " + where(numbers[ended.end]) +
                            " if it stands between the atom lines, so that the atoms follow one another up to the "
                            "empty line after the last; else move the atom line of " + where(numbers[atom]) +
                            " into the geometry");
    case GeometryEnd::At::none:
        break;
    case GeometryEnd::At::card_line: {
        const std::string end_word = typed_word(lines[ended.end]);
        fatalerr_remedy(1, label,
                        atom_text + "comes after the geometry of the " + card_word + " card on " +
                            where(numbers[ended.card]) + " has ended at the " + end_word + " card on " +
                            where(numbers[ended.end]) + " (\"" + shown(lines[ended.end]) + "\"): " + dropped,
                        0, 0,
                        "move the " + end_word + " card of " + where(numbers[ended.end]) +
                            " out of the atom lines (before the geometry card, or after the blank line that ends "
                            "the geometry)");
    }
    }
    fatalerr(1, label, "no such end of a geometry", 0, 0);
}

// The optimiser reads the lines of a $fix group by columns: the atom
// number in 1 to 4, the capital letters X, Y and Z of its fixed
// coordinates in 7 to 9. Elsewhere, or in lower case, a letter fixes
// nothing, and a number out of its columns stops the optimisation later
// with no word of the deck line.
void check_fix_line(std::string_view line, std::int64_t number)
{
    const std::string_view read = line.substr(0, std::min<std::size_t>(line.size(), 80));
    const bool atom_read = io::read_int_field(read.substr(0, std::min<std::size_t>(4, read.size()))).has_value();
    bool letters_placed = true;
    for (std::size_t column = 5; column <= read.size(); ++column) {
        const char c = read[column - 1];
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != 'X' && upper != 'Y' && upper != 'Z')
            continue;
        if (column < 7 || column > 9 || c != upper)
            letters_placed = false;
    }
    if (atom_read && letters_placed)
        return;
    // Quoted with its leading blanks: the columns are the point.
    const std::string written(line.substr(0, line.find_last_not_of(" \t\r") + 1));
    fatalerr_remedy(1, label,
                    "The $fix line on " + where(number) + " of the deck, \"" + written +
                        "\", is no fixed-atom line the optimiser reads: the atom number goes in columns 1 to 4 and "
                        "the capital letters X, Y and Z of the fixed coordinates in columns 7 to 9",
                    0, 0,
                    "write the line as the atom number right-aligned in four columns, two blanks and the letters "
                    "(\"   1  XYZ\" fixes atom 1, \"  12  Z\" the z coordinate of atom 12)");
}

} // namespace

std::string near_card_names(std::string_view line)
{
    const std::string typed = typed_word(line);
    if (typed.size() < 2 || typed == "for" || card_index(card_word(line)) != 0)
        return {};
    if (std::find(continuing_options.begin(), continuing_options.end(), typed) != continuing_options.end())
        return {};
    std::vector<std::string> names;
    for (const std::string_view card : card_words) {
        std::string name(card.substr(0, card.find_first_of(" =")));
        if (one_edit_apart(typed, name) && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    return text;
}

bool atom_line(std::string_view line)
{
    const std::vector<std::string_view> words = words_of(line);
    if (words.size() < 4 || words.size() > 6)
        return false;
    const char first = words.front().front();
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (!letter && !io::parse_int(words.front()))
        return false;
    return std::all_of(words.begin() + 1, words.end(),
                       [](std::string_view word) { return io::parse_real(word).has_value(); });
}

[[noreturn]] void refuse_misspelt_card(std::string_view line, std::string_view names, std::int64_t number)
{
    const std::string typed = typed_word(line);
    const std::string at = number > 0 ? " on " + where(number) : std::string();
    fatalerr_remedy(1, label,
                    "The deck line" + at + ", \"" + shown(line) + "\", begins with " + typed +
                        ", which is no card but a letter from the card " + std::string(names) +
                        ": the card loop would pass it over and the run would end without that card's work",
                    0, 0, "correct the card word" + at + " to " + std::string(names));
}

void check_deck_cards(const std::vector<std::string>& lines, const std::vector<std::int64_t>& numbers)
{
    const auto blank = [&](std::size_t at) { return card_word(lines[at]).empty(); };
    const auto data_line = [&](std::size_t at) { return shown(lines[at]).starts_with('$'); };
    const auto known_card = [&](std::size_t at) { return card_index(card_word(lines[at])) != 0; };
    GeometryEnd ended;
    // The optimiser takes the groups of lines from a "$" line in column 1 to
    // the next such line behind its card (its options' continuation lines
    // before them), up to the first other line.
    bool opti_groups = false;
    std::size_t at = 0;
    while (at < lines.size()) {
        if (opti_groups && !lines[at].empty() && lines[at].front() == '$') {
            const bool fix = lines[at].starts_with("$fix");
            ++at;
            for (; at < lines.size() && (lines[at].empty() || lines[at].front() != '$'); ++at)
                if (fix && !blank(at))
                    check_fix_line(lines[at], numbers[at]);
            ++at;
            continue;
        }
        if (blank(at) || known_card(at))
            opti_groups = false;
        if (blank(at) || data_line(at)) {
            ++at;
            continue;
        }
        const std::string word = card_word(lines[at]);
        // The card loop reads no further.
        if (word == "stop")
            return;
        if (word == "geom" || word == "nucl") {
            const std::optional<bool> own_style = own_style_geometry(lines[at]);
            const std::size_t card = at++;
            while (at < lines.size() && continues_geometry_card(lines[at], typed_word(lines[card])))
                ++at;
            if (!own_style) {
                ended = GeometryEnd{card, card, GeometryEnd::At::own_card};
                continue;
            }
            if (!*own_style) {
                // Other styles have ends of their own: their lines are
                // data up to the next card.
                ended = GeometryEnd{};
                while (at < lines.size() && !known_card(at))
                    ++at;
                continue;
            }
            // As the reader of the own style: up to a blank line or a card.
            // A line there that is no atom line and begins with a word a
            // letter from a card is that card misspelt (bais=6-31g* right
            // under the atoms).
            while (at < lines.size() && !blank(at) && !ends_geometry(shown(lines[at]))) {
                if (!data_line(at) && !numbers_follow(lines[at]))
                    if (const std::string names = near_card_names(lines[at]); !names.empty())
                        refuse_misspelt_card(lines[at], names, numbers[at]);
                ++at;
            }
            ended = GeometryEnd{};
            if (at < lines.size())
                ended = GeometryEnd{card, at, blank(at) ? GeometryEnd::At::empty_line : GeometryEnd::At::card_line};
            continue;
        }
        if (ended.at != GeometryEnd::At::none && !known_card(at) && labelled_atom_line(lines[at]))
            refuse_atom_after_geometry(lines, numbers, ended, at);
        if (word == "basi" && std::ranges::any_of(words_of(lower(lines[at])), [](std::string_view w) {
                return w == "next";
            })) {
            // Basis text and source lines up to the next card.
            ++at;
            while (at < lines.size() && !known_card(at))
                ++at;
            continue;
        }
        if (word == "opti")
            opti_groups = true;
        if (const std::string names = near_card_names(lines[at]); !names.empty())
            refuse_misspelt_card(lines[at], names, numbers[at]);
        ++at;
    }
}

} // namespace zam
