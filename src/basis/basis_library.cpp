// Name table, composition table and scratch-file hand-over of the built-in
// basis sets (see basis_library.hpp).
#include "basis/basis_library.hpp"

#include "basis/basis_records.hpp"
#include "basis/library_files.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <filesystem>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace zam {

namespace {

constexpr std::array<std::string_view, 52> names{
    "sto-3g  ", "3-21g   ", "4-21g   ", "4-31g   ", "6-31g   ", "3-21g(*)", "4-21g*  ", "4-21g(*)",
    "4-31g*  ", "4-31g(*)", "6-31g*  ", "6-31g** ", "6-311g  ", "6-311gd ", "6-311gdp", "6-311g2d",
    // Known names without data.
    "4-21+g  ", "4-31+g  ", "6-31+g  ", "6-31+g* ", "6-311+g ", "4-21+g* ", "4-31+g* ", "6-31+g* ",
    "6-311+gd", "6-311+gp", "6-311gex", "mini    ", "midi    ", "dz      ", "dzp     ", "dz2p    ",
    "tz      ", "tzp     ", "tz2p    ", "tz3p    ", "qz3p    ", "dgcdz   ", "dgctz   ", "dgcqz   ",
    "dgcdz+  ", "dgctz+  ", "dgcqz+  ", "dgcdzp  ", "dgctzp  ", "dgcdz2p ", "dgctz2p ", "dgcqz2p ",
    "dgctz3p ", "dgcqz3p ", "dgc5zext", "xxxxxxx "};

// Names 1 to 16 select data; the others are known names without any.
constexpr std::size_t sets_with_data = 16;

using RecordTable = std::span<const std::string_view> (*)();

// The tables handed to the reader for names 1-16, in order.
std::vector<RecordTable> composition(std::size_t index)
{
    switch (index) {
    case 1: return {bassto3g};
    case 2: return {bas321g};
    case 3: return {bas421g};
    case 4: return {bas431g};
    case 5: return {bas631g};
    case 6: return {bas321g, basdpar};
    case 7: return {bas421g, basd631};
    case 8: return {bas421g, basdpar};
    case 9: return {bas431g, basd6631};
    case 10: return {bas431g, basdpar};
    case 11: return {bas631g, basd6631};
    case 12: return {bas631g, basd6631, basp631};
    case 13: return {bas6311g};
    case 14: return {bas6311g, basd6311};
    case 15: return {bas6311g, basd6311, basp6311};
    case 16: return {bas6311g, bas2d6311};
    default: return {};
    }
}

// The usual names of the sets the table spells in its own way: 6-311gd is
// what is written 6-311G* or 6-311G(d) elsewhere.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> usual_names{{
    {"6-311gd", "6-311g*"}, {"6-311gdp", "6-311g**"}, {"6-311g2d", "6-311g(2d)"}}};

std::string trimmed_name(std::string_view name)
{
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(name.substr(first, name.find_last_not_of(' ') - first + 1));
}

// A name as the library files are named: lower case, `*` and `**` written
// as (d) and (d,p), then brackets and commas dropped, so that 6-31G**,
// 6-31g(d,p) and 6-31g-dp are one set.
std::string set_stem(std::string_view name)
{
    std::string lower = trimmed_name(name);
    lowcase(lower, std::int64_t(lower.size()));
    return basfname(lower);
}

// The spellings that select table entry `index` (0-based): its own name
// and, where the table spells the set its own way, the usual one, each as
// a set stem.
std::vector<std::string> entry_stems(std::size_t index)
{
    const std::string own = trimmed_name(names[index]);
    std::vector<std::string> stems{set_stem(own)};
    for (const auto& [table_name, usual] : usual_names)
        if (table_name == own)
            stems.push_back(set_stem(usual));
    return stems;
}

// Entry (1-based) of the table that a written name selects; 0 for none.
// The whole name counts: 6-311g2df is not 6-311g2d.
std::size_t builtin_index(std::string_view written)
{
    std::string lower = trimmed_name(written);
    lowcase(lower, std::int64_t(lower.size()));
    for (std::size_t k = 0; k < names.size(); ++k)
        if (trimmed_name(names[k]) == lower)
            return k + 1;
    const std::string stem = basfname(lower);
    for (std::size_t k = 0; k < names.size(); ++k)
        if (const std::vector<std::string> stems = entry_stems(k); std::ranges::find(stems, stem) != stems.end())
            return k + 1;
    return 0;
}

// What a character weighs in the distance between two set names: brackets,
// commas and dashes only spell a set, while a letter, a digit or the `+`
// of diffuse functions changes it (6-311g-dp is 6-311gdp; 6-311+g-dp is
// another set).
std::size_t mark_weight(char c)
{
    return std::string_view("-(),._ ").find(c) == std::string_view::npos ? 3 : 1;
}

// The cheapest edits (insertions, deletions, substitutions, each at the
// weight of the characters it touches) that turn a into b.
std::size_t set_distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (std::size_t j = 1; j <= b.size(); ++j)
        row[j] = row[j - 1] + mark_weight(b[j - 1]);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] += mark_weight(a[i - 1]);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t change =
                a[i - 1] == b[j - 1] ? 0 : std::max(mark_weight(a[i - 1]), mark_weight(b[j - 1]));
            row[j] = std::min({above + mark_weight(a[i - 1]), row[j - 1] + mark_weight(b[j - 1]), diagonal + change});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The silicon of the built-in 6-31G family is the program's own record,
// not the set psi4-data and other libraries hold (README): a run that uses
// it says so, with the way to the common set.
void note_own_silicon(const std::string& key, const NucTable& nuc, int iout)
{
    static constexpr std::array<std::string_view, 3> family{"6-31g   ", "6-31g*  ", "6-31g** "};
    if (std::find(family.begin(), family.end(), key) == family.end())
        return;
    std::string atoms;
    std::int64_t count = 0;
    for (std::int64_t atom = 1; atom <= nuc.natoms(); ++atom) {
        std::string name = nuc.name(atom);
        name.resize(std::size_t(nblen(name, std::int64_t(name.size()))));
        lowcase(name, std::int64_t(name.size()));
        // An atom named by its element and digits takes the element's records.
        if (!name.starts_with("si") ||
            name.find_first_not_of("0123456789", 2) != std::string::npos)
            continue;
        atoms += (count++ == 0 ? "" : ", ") + std::to_string(atom) + " (" + name + ")";
    }
    if (count == 0)
        return;
    const std::string set = key.substr(0, std::size_t(nblen(key, 8)));
    io::write_line(iout, " Silicon in the built-in " + set + " is the program's own set, not the 6-31G silicon of "
                         "Francl et al. (1982) that psi4-data holds: " + (count == 1 ? "atom " : "atoms ") + atoms +
                         (count == 1 ? " takes" : " take") + " it. For the common set label the silicon atoms Sia (a label of their own) and give "
                         "their shells after basi=" + set + " next");
}

} // namespace

std::string scratch_directory()
{
    int present = 0;
    tstchval("scrf", present);
    if (present == 0)
        return {};
    std::string stem;
    getchval("scrf", stem);
    stem.resize(std::size_t(nblen(stem, std::int64_t(stem.size()))));
    const std::size_t slash = stem.rfind('/');
    return slash == std::string::npos ? std::string(".") : stem.substr(0, slash + 1);
}

std::span<const std::string_view> basnames()
{
    return names;
}

std::string builtin_set_name(std::string_view written)
{
    const std::size_t index = builtin_index(written);
    return index == 0 ? std::string() : trimmed_name(names[index - 1]);
}

void wrbasrec(std::span<const std::string_view> records, int unit, std::int64_t chars_per_record,
              std::int64_t nrecords)
{
    const std::int64_t count = std::min<std::int64_t>(nrecords, std::int64_t(records.size()));
    for (std::int64_t k = 0; k < count; ++k) {
        const std::string_view record = records[std::size_t(k)];
        std::string line(record.substr(0, std::min<std::size_t>(record.size(), std::size_t(chars_per_record))));
        line.resize(std::size_t(chars_per_record), ' ');
        io::write_line(unit, line);
    }
}

void read_builtin_basis(std::string_view name, int print_level, const NucTable& nuc, BasisBuild& tables,
                        EcpCounts& ecp, std::string_view library_path, std::string_view atom_word)
{
    const std::size_t index = builtin_index(name);
    if (index == 0) {
        // The stop names every place that was looked at, so that the user
        // can tell a typing error from a missing library file.
        const std::string written = trimmed_name(name);
        std::string message = "no such basis " + written + ":";
        if (!library_path.empty())
            message += " no library file " + std::string(library_path) + " and";
        message += " no built-in set of that name (built in:";
        std::vector<std::string> known;
        for (std::size_t k = 0; k < sets_with_data; ++k) {
            known.emplace_back(names[k].substr(0, std::size_t(nblen(names[k], 8))));
            message += " " + known.back();
        }
        message += ")";
        if (library_path.empty())
            fatalerr(2, "basrea", message, 0, 0);
        // The sets of the library directory, and the name of all of them
        // that is closest to what was written, as file stems are compared.
        const std::size_t slash = library_path.rfind('/');
        const std::string directory(slash == std::string_view::npos ? std::string_view() : library_path.substr(0, slash + 1));
        const std::vector<std::string> library = library_set_names(directory);
        std::string remedy = "The library " + (directory.empty() ? std::string(".") : directory) + " holds";
        std::error_code ec;
        if (!directory.empty() && !std::filesystem::is_directory(directory, ec))
            remedy = "The library directory " + directory +
                     " does not exist: set ZAM_BASDIR to the directory of the .bas files, or ZAM_ROOT to the "
                     "program's share/ZAM; the built-in sets hold";
        else if (library.empty())
            remedy += " no sets";
        for (const std::string& set : library)
            remedy += " " + set;
        const std::string stem = set_stem(written);
        std::string nearest;
        std::size_t best = std::string::npos;
        const auto consider = [&](const std::string& candidate, const std::string& candidate_stem) {
            if (const std::size_t d = set_distance(stem, candidate_stem); d < best) {
                best = d;
                nearest = candidate;
            }
        };
        for (const std::string& set : library)
            consider(set, set_stem(set));
        for (std::size_t k = 0; k < sets_with_data; ++k)
            for (const std::string& spelling : entry_stems(k))
                consider(known[k], spelling);
        if (!nearest.empty())
            remedy += "; the nearest name to " + written + " is " + nearest;
        fatalerr_remedy(2, "basrea", message, 0, 0, remedy);
    }

    const std::string key(names[index - 1]);
    const int iout = igetival("iout");
    const std::array<io::FmtValue, 2> line{"Internally stored basis ", trimmed_name(key)};
    io::write_line(iout, io::list_directed(line));

    try {
        // A fresh, exclusively created file of its own: two jobs sharing a
        // scratch directory never read each other's records.
        io::open_unit(builtin_unit, scratch_directory(), io::Status::Scratch);
        for (RecordTable table : composition(index)) {
            const std::span<const std::string_view> records = table();
            wrbasrec(records, builtin_unit, builtin_record_length, std::int64_t(records.size()));
        }
        io::rewind_unit(builtin_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, "basrea", error.what(), builtin_unit, 0);
    }
    std::string word(atom_word.substr(0, std::min<std::size_t>(8, atom_word.size())));
    word.resize(8, ' ');
    basin(builtin_unit, word, print_level, nuc, tables, ecp);
    io::close_unit(builtin_unit, true);
    if (nblen(word, 8) == 0)
        note_own_silicon(key, nuc, iout);
}

} // namespace zam
