// The remedy line of the g-shell stop (see gshell_remedy.hpp).
#include "dft/gshell_remedy.hpp"

#include "basis/shells.hpp"
#include "core/elements.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace zam {

namespace {

// The next smaller sets of a family whose larger members carry g shells.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 2>>, 7> families{{
    {"cc-pvqz", {"cc-pvtz", "cc-pvdz"}},
    {"cc-pvtz", {"cc-pvdz", ""}},
    {"aug-cc-pvtz", {"aug-cc-pvdz", ""}},
    {"def2-qzvp", {"def2-tzvpp", "def2-tzvp"}},
    {"def2-tzvpp", {"def2-tzvp", ""}},
    {"def2-tzvppd", {"def2-tzvpd", ""}},
    {"def2-tzvpd", {"def2-tzvp", ""}},
}};
// Tried after the family's own: sets without any g shell.
constexpr std::array<std::string_view, 3> plain{"def2-tzvp", "cc-pvdz", "def2-svp"};

std::string lower_case(std::string s)
{
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trimmed_text(std::string s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// "$basis" of <job>.control, lower case; empty when there is none.
std::string job_set()
{
    const int unit = io::free_unit(60);
    if (!io::try_open_unit(unit, jobfile(".control"), io::Status::Old))
        return {};
    const std::optional<std::string> line = find_key_line(unit, "$basis");
    io::close_unit(unit);
    if (!line || line->size() <= 6)
        return {};
    return lower_case(trimmed_text(line->substr(6)));
}

// The element symbol of the atom (lower case) and as chemists write it;
// empty without a molecule.
// Angular momentum of a basis-text type word; -1 for any other text.
std::int32_t shell_momentum_of_word(std::string_view head)
{
    const std::int32_t type = shell_type_code(head);
    return type == 0 ? -1 : shell_momentum(type);
}

std::pair<std::string, std::string> element_of(std::int64_t atom)
{
    int present = 0;
    tstival("na", present);
    if (present == 0 || atom < 1 || atom > igetival("na"))
        return {};
    std::string symbol = nuctable(igetival("na")).name(atom).substr(0, 2);
    std::int32_t z = -1;
    elemnum(symbol, z);
    if (z < 1)
        return {};
    const std::string written = element_symbol(z);
    return {lower_case(written), written};
}

} // namespace

std::string g_free_set(std::string_view symbol, std::string_view current, const std::string& basdir)
{
    std::vector<std::string_view> out;
    for (const auto& [set, smaller] : families)
        if (set == current)
            for (const std::string_view s : smaller)
                if (!s.empty())
                    out.push_back(s);
    for (const std::string_view s : plain)
        if (s != current && std::ranges::find(out, s) == out.end())
            out.push_back(s);
    for (const std::string_view set : out)
        if (library_set_without_g(basdir + std::string(set) + ".bas", symbol))
            return std::string(set);
    return {};
}

bool library_set_without_g(const std::string& path, std::string_view symbol)
{
    const int unit = io::free_unit(60);
    if (!io::file_exists(path) || !io::try_open_unit(unit, path, io::Status::Old))
        return false;
    // The element records and type words as the basis card reads them: "for"
    // in columns 1-4 with the symbol in 11-14, a type word in 1-4 ("g   ",
    // "g15 ", ...) on a shell's first line; continuation lines and the core
    // potentials carry no type word.
    bool found = false, inside = false, has_g = false;
    for (std::string text; io::read_line(unit, text);) {
        const std::string line = lower_case(text);
        const std::string head = (line + std::string(4, ' ')).substr(0, 4);
        if (head == "for ") {
            inside = trimmed_text(line.size() > 10 ? line.substr(10, 4) : std::string()) == symbol;
            found = found || inside;
            continue;
        }
        if (inside && shell_momentum_of_word(head) >= 4)
            has_g = true;
    }
    io::close_unit(unit);
    return found && !has_g;
}

std::string g_shell_remedy(std::int64_t atom)
{
    const auto [symbol, written] = element_of(atom);
    if (symbol.empty())
        return "give a basis set without g functions";
    const std::string current = job_set();
    const std::string what = "atom " + std::to_string(atom) + " (" + written + ") has g functions" +
                             (current.empty() ? std::string() : " in " + current);
    std::string basdir;
    int present = 0;
    tstchval("BASDIR", present);
    if (present != 0) {
        getchval("BASDIR", basdir);
        basdir = trimmed_text(basdir);
    }
    if (const std::string set = basdir.empty() ? std::string() : g_free_set(symbol, current, basdir); !set.empty())
        return what + ": " + set + " has none for " + written + " (basi=" + set + ")";
    return what + ": give a basis set without g functions for " + written;
}

} // namespace zam
