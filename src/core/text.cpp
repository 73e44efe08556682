// Text helpers on fixed-length texts and the job-name area (owned here).
#include "core/text.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"

#include <algorithm>

namespace zam {

namespace {

// Trims, cuts, joins and compares blank-padded texts, strips comments from input lines, and keeps
// the job name from which job files are named. The routines with a count n pass it through
// clamp_count before touching characters, and nblen supplies the trimmed length to most of the
// others. Deck lines reach an output unit through strip_comment, whether they come from echoinp or
// echoline. The job name is the one shared state: setjobnam must have filled it before jobfile
// returns a useful path.
constexpr std::int64_t name_field = 256;
// The deck is read in lines of this many characters; longer ones are cut.
constexpr std::int64_t deck_line = 300;

// A negative n becomes 0 and a large one the text's size, so callers can index up to the result
// without further checks.
std::int64_t clamp_count(std::string_view text, std::int64_t n)
{
    return std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(text.size()));
}

bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

} // namespace

// Only a mark in the first column drops the whole line and leaves copy untouched. With blanks
// before the "!", the result is true with an empty copy, so the echo shows an empty line.
bool strip_comment(std::string_view line, std::string& copy)
{
    if (!line.empty() && (line[0] == '!' || line[0] == '?'))
        return false;
    const std::int64_t last = nblen(line, static_cast<std::int64_t>(line.size()));
    char open_quote = 0;
    std::int64_t end = last;
    for (std::int64_t pos = 0; pos < last; ++pos) {
        const char c = line[pos];
        if (open_quote != 0) {
            // Only the same character closes a quote, so an apostrophe inside double quotes is
            // plain text. A quote never closed protects every later "!" up to the end of the line.
            if (c == open_quote)
                open_quote = 0;
        } else if (is_quote(c)) {
            open_quote = c;
        } else if (c == '!') {
            end = pos;
            break;
        }
    }
    // Trims a second time, because cutting at "!" exposes the blanks before it: "abc  ! note"
    // gives "abc".
    copy.assign(line.substr(0, static_cast<std::size_t>(nblen(line, end))));
    return true;
}

void check_line_columns(std::string_view line, std::size_t columns, std::string_view label)
{
    // Blanks, tabs and a carriage return beyond the limit carry no input and are let through.
    if (line.size() <= columns || line.find_first_not_of(" \t\r", columns) == std::string_view::npos)
        return;
    // A line of any length is quoted in full up to a sensible limit.
    constexpr std::size_t quoted = 400;
    std::string text(line.substr(0, quoted));
    if (line.size() > quoted)
        text += "...";
    fatalerr(1, label, "Input line with text beyond column " + std::to_string(columns) + ": \"" + text + "\"", 0, 0);
}

std::string Basename(std::string_view path)
{
    const std::int64_t trimmed = std::min(nblen(path, static_cast<std::int64_t>(path.size())), name_field);
    std::string name(path.substr(0, static_cast<std::size_t>(trimmed)));
    // For an all-blank path the search gives npos; the minimum turns that into the full size.
    name.erase(0, std::min(name.find_first_not_of(' '), name.size()));

    const auto l = static_cast<std::int64_t>(name.size());
    const std::size_t slash = name.rfind('/');
    const std::int64_t k = slash == std::string::npos ? 0 : static_cast<std::int64_t>(slash) + 1;
    std::int64_t length = l;
    const std::size_t dot = name.rfind('.');
    // A dot counts only behind the last slash. "dir/mol.inp" has k = 4 and its dot at index 7, so
    // 7 characters stay; in "dir.x/mol" the dot at 3 belongs to the directory and nothing is cut.
    if (dot != std::string::npos && static_cast<std::int64_t>(dot) + 1 > k)
        length = static_cast<std::int64_t>(dot);
    // Besides a blank path and a directory, a bare extension such as ".inp"
    // leaves no file name either: the job files would be hidden dot-files.
    if (k >= l || length <= k)
        fatalerr(1, "Basename", "Empty basename: " + name, 0, 0);
    name.resize(static_cast<std::size_t>(length));
    return name;
}

std::string trimmed(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string{} : std::string(text.substr(0, last + 1));
}

std::string stripped(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Only the space character is blank here; a tab counts as text.
std::int64_t nblen(std::string_view text, std::int64_t n)
{
    for (std::int64_t pos = clamp_count(text, n); pos > 0; --pos)
        if (text[pos - 1] != ' ')
            return pos;
    return 0;
}

std::int64_t nblen2(std::string_view text, std::int64_t n)
{
    return nblen(text, n);
}

std::int64_t leftjust(std::string& text, std::int64_t n)
{
    n = clamp_count(text, n);
    std::int64_t first = 0;
    while (first < n && text[first] == ' ')
        ++first;
    if (first == n)
        return 0;
    // A forward copy is right for this overlap, since the target lies before the source. "  ab"
    // with n = 4 becomes "abab" and returns 2.
    std::copy(text.begin() + first, text.begin() + n, text.begin());
    return n - first;
}

void dirpart(std::string& text, std::int64_t n)
{
    for (std::int64_t pos = clamp_count(text, n); pos > 0 && text[pos - 1] != '/'; --pos)
        text[pos - 1] = ' ';
}

void upcase(std::string& text, std::int64_t n)
{
    n = clamp_count(text, n);
    for (std::int64_t pos = 0; pos < n; ++pos)
        if (text[pos] >= 'a' && text[pos] <= 'z')
            text[pos] = static_cast<char>(text[pos] - 'a' + 'A');
}

void lowcase(std::string& text, std::int64_t n)
{
    n = clamp_count(text, n);
    for (std::int64_t pos = 0; pos < n; ++pos)
        if (text[pos] >= 'A' && text[pos] <= 'Z')
            text[pos] = static_cast<char>(text[pos] - 'A' + 'a');
}

void lowcase2(std::string& text, std::int64_t n)
{
    lowcase(text, n);
}

void blankstr(std::string& text, std::int64_t n)
{
    std::fill_n(text.begin(), clamp_count(text, n), ' ');
}

// The caller must size result beforehand, as its size is the field width. With a field of 8, a = "
// mol", b = ".out", nb = 4 and maximum = 6, room is 3 and the result is "mol.ou", returning 6.
std::int64_t joinstr(std::string_view a, std::int64_t maximum, std::string_view b, std::int64_t nb, std::string& result)
{
    const auto field = static_cast<std::int64_t>(result.size());
    std::fill(result.begin(), result.end(), ' ');
    const std::size_t first = std::min(a.find_first_not_of(' '), a.size());
    const std::string_view stem = a.substr(first, static_cast<std::size_t>(field));
    std::copy(stem.begin(), stem.end(), result.begin());

    const std::int64_t used = nblen(result, field);
    const std::int64_t room = std::min(maximum, field) - used;
    const std::int64_t count = std::min(room, nb);
    // A negative count, from a full field or a negative nb, appends nothing. Where b is shorter
    // than nb, blanks stand in.
    for (std::int64_t pos = 0; pos < count; ++pos)
        result[used + pos] = pos < static_cast<std::int64_t>(b.size()) ? b[pos] : ' ';
    return nblen(result, field);
}

void echoinp(int input_unit, int output_unit)
{
    std::string line;
    std::string copy;
    while (io::read_line(input_unit, line)) {
        // The cut comes before comment stripping, so quotes and "!" beyond it play no part.
        if (static_cast<std::int64_t>(line.size()) > deck_line)
            line.resize(deck_line);
        if (strip_comment(line, copy))
            io::write_line(output_unit, copy);
    }
    io::write_line(output_unit, "");
}

void echoline(std::string_view line, std::int64_t length, int unit)
{
    std::string copy;
    // Without the clamp a negative length would turn into a huge unsigned count and take the whole
    // line.
    if (strip_comment(line.substr(0, static_cast<std::size_t>(clamp_count(line, length))), copy))
        io::write_line(unit, copy);
}

JobNameArea& jobnam()
{
    static JobNameArea area;
    return area;
}

void setjobnam(std::string_view name)
{
    JobNameArea& area = jobnam();
    area.name.assign(name.substr(0, name_field));
    area.name.resize(name_field, ' ');
    // Measured on the padded copy, so trailing blanks of the name never enter a file name.
    area.length = nblen(area.name, name_field);
}

std::string jobfile(std::string_view ext)
{
    const JobNameArea& area = jobnam();
    // The area is open to other writers, so its length is limited again here; a negative one
    // leaves just the extension.
    const auto length = std::clamp<std::int64_t>(area.length, 0, static_cast<std::int64_t>(area.name.size()));
    std::string path = area.name.substr(0, static_cast<std::size_t>(length));
    path += ext;
    return path;
}

// Equal words give false. After the swap a is the shorter word, and k stops at the first
// difference.
bool one_edit_apart(std::string_view a, std::string_view b)
{
    if (a.size() > b.size())
        std::swap(a, b);
    if (b.size() - a.size() > 1 || a == b)
        return false;
    std::size_t k = 0;
    while (k < a.size() && a[k] == b[k])
        ++k;
    // Skips the extra letter of b: "bsis" and "basis" part at k = 1, and "sis" matches on both
    // sides.
    if (a.size() < b.size())
        return a.substr(k) == b.substr(k + 1);
    if (a.substr(k + 1) == b.substr(k + 1))
        return true;
    // Tests exchanged neighbours: "baiss" and "basis" part at k = 2, where "is" faces "si" and the
    // rest agrees. The size test keeps k + 1 inside both words.
    return k + 1 < a.size() && a[k] == b[k + 1] && a[k + 1] == b[k] && a.substr(k + 2) == b.substr(k + 2);
}

} // namespace zam
