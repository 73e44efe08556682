// Element symbols and atom names (see elements.hpp). Owns the element table,
// the one-letter fallback and the tag characters.
#include "core/elements.hpp"

#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zam {

namespace {

// An entry's position sets the atomic number, index + 1: "c " at index 5 is 6. The order must not
// change. One-letter symbols carry a trailing blank because lookup compares both characters. The
// table must fill max_element entries; a gap at the end would be an empty view, and element_symbol
// would read characters it does not have.
constexpr std::array<std::string_view, max_element> element_table{
    "h ", "he", "li", "be", "b ", "c ", "n ", "o ", "f ", "ne", "na", "mg", "al", "si", "p ", "s ",
    "cl", "ar", "k ", "ca", "sc", "ti", "v ", "cr", "mn", "fe", "co", "ni", "cu", "zn", "ga", "ge",
    "as", "se", "br", "kr", "rb", "sr", "y ", "zr", "nb", "mo", "tc", "ru", "rh", "pd", "ag", "cd",
    "in", "sn", "sb", "te", "i ", "xe", "cs", "ba", "la", "ce", "pr", "nd", "pm", "sm", "eu", "gd",
    "tb", "dy", "ho", "er", "tm", "yb", "lu", "hf", "ta", "w ", "re", "os", "ir", "pt", "au", "hg",
    "tl", "pb", "bi", "po", "at", "rn", "fr", "ra", "ac", "th", "pa", "u ", "np", "pu"};

struct OneLetter {
    char letter;
    std::int32_t z;
};

// Consulted only after the two-character table has failed, so "ho" is 67 and not hydrogen, while
// "h*" falls back to 1.
constexpr std::array<OneLetter, 14> one_letter{{{'h', 1},
                                                 {'b', 5},
                                                 {'c', 6},
                                                 {'n', 7},
                                                 {'o', 8},
                                                 {'f', 9},
                                                 {'p', 15},
                                                 {'s', 16},
                                                 {'k', 19},
                                                 {'v', 23},
                                                 {'y', 39},
                                                 {'i', 53},
                                                 {'w', 74},
                                                 {'u', 92}}};

constexpr std::string_view tag_characters = "~!@#$%^&*+=<>?\"";

constexpr std::size_t name_length = 8;

// Plain ASCII folding, independent of the locale; other characters pass unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Character pos (0-based) of a fixed-length text, blank when the text is
// shorter.
char char_at(std::string_view text, std::size_t pos)
{
    return pos < text.size() ? text[pos] : ' ';
}

// Expects lower-case input. Returns the atomic number, 0 for a dummy centre, or -1 for an unknown
// symbol. The order of the three tests matters: "xe" has to match the table as 54 before the rule
// for a leading x would make it a dummy.
std::int32_t lookup(char first, char second)
{
    const char symbol[2] = {first, second};
    const std::string_view key(symbol, 2);
    for (std::size_t index = 0; index < element_table.size(); ++index)
        if (element_table[index] == key)
            return static_cast<std::int32_t>(index + 1);
    for (const OneLetter& entry : one_letter)
        if (entry.letter == first)
            return entry.z;
    if (first == 'x' || first == 'q' || (first == 'd' && second == 'u'))
        return 0;
    return -1;
}

// Ends the run before any element is touched. The count is in array elements, not atoms, so
// coordinates are checked with 3 * n.
template <class T>
void need(std::span<T> view, std::int64_t n, std::string_view label)
{
    if (n > static_cast<std::int64_t>(view.size()))
        fatalerr(1, label, "array shorter than its element count", n, static_cast<std::int64_t>(view.size()));
}

// The first character, then the non-digits of characters 2..8 up to the
// first blank, blank-padded to 8.
std::string without_digits(std::string_view name)
{
    std::string out(name_length, ' ');
    // The first character is kept even if it is a digit; only the later ones are filtered. "c12a"
    // becomes "ca" and six blanks.
    out[0] = char_at(name, 0);
    std::size_t next = 1;
    for (std::size_t pos = 1; pos < name_length; ++pos) {
        const char c = char_at(name, pos);
        if (c == ' ')
            break;
        if (!is_digit(c))
            out[next++] = c;
    }
    return out;
}

} // namespace

// Returns the symbol without padding and capitalised, such as "C" or "He"; a number outside the
// table gives an empty string, not an error.
std::string element_symbol(std::int32_t z)
{
    if (z < 1 || z > max_element)
        return {};
    const std::string_view entry = element_table[static_cast<std::size_t>(z - 1)];
    std::string symbol(1, static_cast<char>(entry[0] - 'a' + 'A'));
    if (entry[1] != ' ')
        symbol += entry[1];
    return symbol;
}

// Folds the first two characters of the caller's string in place, so a caller that must keep its
// spelling passes a copy. A one-character string is looked up as if blank-padded.
void elemnum(std::string& sym, std::int32_t& z)
{
    for (std::size_t pos = 0; pos < 2 && pos < sym.size(); ++pos)
        sym[pos] = lower(sym[pos]);
    z = lookup(char_at(sym, 0), char_at(sym, 1));
}

void atomsyms(std::int64_t n, std::span<const std::string> names, std::span<std::string> syms)
{
    if (n <= 0)
        return;
    need(names, n, "atomsyms");
    need(syms, n, "atomsyms");
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        const std::string& name = names[static_cast<std::size_t>(atom - 1)];
        std::string symbol{char_at(name, 0), char_at(name, 1)};
        // The lookup alone would accept "h1" through the one-letter fallback, but the digit would
        // then stay in the symbol written out.
        if (is_digit(symbol[1]))
            symbol[1] = ' ';
        std::int32_t z = 0;
        elemnum(symbol, z);
        // Every kind of dummy (x, q, du) gets this one spelling; real elements stay in the lower
        // case elemnum left them in.
        if (z == 0)
            symbol = "Du";
        if (z == -1) {
            const int unit = igetival("iout");
            try {
                io::writef(unit, "(/,2X,'***ERROR*** Unknown Atomic Symbol in Line ',I5,' of Z-Matrix')", atom);
            } catch (const io::IoError& error) {
                fatalerr(1, "atomsyms", error.what(), unit, atom);
            }
            progexit(9);
        }
        std::string& out = syms[static_cast<std::size_t>(atom - 1)];
        // Each output is exactly 8 characters, the symbol in the first two and blanks after it.
        out.assign(name_length, ' ');
        out.replace(0, 2, symbol);
    }
}

// The names come back with their first two characters in lower case, since elemnum works on them
// directly. Dummies are accepted with number 0; the first unknown symbol ends the run.
void GetAtNo(std::int64_t n, std::span<std::string> names, std::span<std::int32_t> z)
{
    if (n <= 0)
        return;
    need(names, n, "GetAtNo");
    need(z, n, "GetAtNo");
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        std::string& name = names[static_cast<std::size_t>(atom - 1)];
        std::int32_t number = 0;
        elemnum(name, number);
        z[static_cast<std::size_t>(atom - 1)] = number;
        if (number < 0) {
            const std::string symbol{char_at(name, 0), char_at(name, 1)};
            try {
                io::writef(6,
                           "(/,2X,'***ERROR*** Unidentified Atomic Symbol',/,5X,'Atomic centre: ',I3,"
                           "' Atomic Symbol: ',A2)",
                           atom, symbol);
            } catch (const io::IoError&) {
                // The fatal-error report below still names the failure.
            }
            fatalerr(1, "Subroutine GetAtNo", " Unidentified Atomic Symbol", 0, 0);
        }
    }
}

void getnucchg(std::int64_t n, std::span<double> q)
{
    // The table is requested ahead of the early return, with a negative count turned into 0, so
    // the call is made for an empty system too.
    const NucTable table = nuctable(n > 0 ? n : 0);
    if (n <= 0)
        return;
    need(q, n, "getnucchg");
    for (std::int64_t atom = 1; atom <= n; ++atom)
        q[static_cast<std::size_t>(atom - 1)] = table.charge(atom);
}

void getnucxyz(std::int64_t n, std::span<double> xyz, std::span<std::int32_t> z)
{
    const NucTable table = nuctable(n > 0 ? n : 0);
    if (n <= 0)
        return;
    need(xyz, 3 * n, "getnucxyz");
    need(z, n, "getnucxyz");
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        const std::array<double, 3> position = table.xyz(atom);
        // Three consecutive values per atom: atom 2 starts at index 3.
        const std::size_t at = static_cast<std::size_t>(3 * (atom - 1));
        xyz[at] = position[0];
        xyz[at + 1] = position[1];
        xyz[at + 2] = position[2];
        // A local copy, because elemnum changes the string it is given. An unknown symbol is
        // stored as -1 here and does not stop the loop.
        std::string name = table.name(atom);
        elemnum(name, z[static_cast<std::size_t>(atom - 1)]);
    }
}

void nwords(std::string_view text, std::int64_t n, std::int64_t& count)
{
    // n is clamped to 0..text.size(), so a negative or too large n is harmless.
    const std::int64_t length = std::min<std::int64_t>(std::max<std::int64_t>(n, 0), std::int64_t(text.size()));
    count = 0;
    bool in_word = false;
    for (std::int64_t pos = 0; pos < length; ++pos) {
        const bool blank = text[static_cast<std::size_t>(pos)] == ' ';
        // A word is counted at its first character, so runs of blanks add nothing: "ab  c" gives
        // 2, and 1 with n = 3. Only the blank separates; a tab belongs to a word.
        if (!blank && !in_word)
            ++count;
        in_word = !blank;
    }
}

void stripdig(std::int64_t n, std::span<const std::string> names, std::span<std::string> out)
{
    if (n <= 0)
        return;
    need(names, n, "stripdig");
    need(out, n, "stripdig");
    for (std::int64_t atom = 0; atom < n; ++atom)
        out[static_cast<std::size_t>(atom)] = without_digits(names[static_cast<std::size_t>(atom)]);
}

// Collects at most two tag characters found after the first character, skipping digits and other
// letters: "h1*a+" gives "*+". The tag is always two characters, blank-padded, and blank if there
// are none.
void atomtag(std::string_view name, std::string& tag)
{
    const std::string word = without_digits(name);
    std::string found(2, ' ');
    std::size_t stored = 0;
    for (std::size_t pos = 1; pos < name_length && stored < 2; ++pos) {
        const char c = word[pos];
        if (c == ' ')
            break;
        if (tag_characters.find(c) != std::string_view::npos)
            found[stored++] = c;
    }
    tag = found;
}

// Works on a four-character field at the start of text. The suffix is cut to whatever room is
// left: behind three kept characters only its first one fits, behind four none.
void catsuf(std::string_view suffix, std::string& text)
{
    std::string field(4, ' ');
    for (std::size_t pos = 0; pos < 4; ++pos)
        field[pos] = char_at(text, pos);
    const std::int64_t last = nblen2(field, 4);
    const std::string joined =
        field.substr(0, static_cast<std::size_t>(last)) + char_at(suffix, 0) + char_at(suffix, 1);
    field = joined.substr(0, 4);
    field.resize(4, ' ');
    if (text.size() < 4)
        text.resize(4, ' ');
    // Characters of text beyond the fourth are kept as they were.
    text.replace(0, 4, field);
}

} // namespace zam
