// Guess keys of <job>.control (see guesskeys.hpp): the line layouts of the
// group and its replacement in one rewrite of the file.
#include "jobfiles/guesskeys.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/copyfile.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "File IO routine <WrGUESS>";
constexpr std::int64_t kind_columns = 80;
// Option integers are numbered from 1 as in the option reader's layout.
constexpr std::int64_t options_needed = 41;

// The keys of the group, in the order they are removed and written.
constexpr std::array<std::string_view, 11> group_keys{"$guess",     "$uhf_singlet", "$swap",      "$beta_swap",
                                                      "$mix",       "$swp1",        "$swp2",      "$swp3",
                                                      "$beta_swp1", "$beta_swp2",   "$beta_swp3"};

struct PairLine {
    std::string_view head; // the key and the blanks behind it
    std::int64_t first;    // 1-based position of the first orbital number
};

// Orbital numbers go into I4 fields that the guess module reads by column.
void check_pair(std::int64_t a, std::int64_t b, std::string_view key)
{
    for (std::int64_t value : {a, b})
        if (io::edit_i(value, 4).find('*') != std::string::npos)
            fatalerr(5, label, "Orbital number does not fit its field on the " + std::string(key) + " line", value, 0);
}

} // namespace

void WrGUESS(int unit, std::string& guess_kind, std::int64_t uhf_singlet, std::span<const std::int64_t> options,
             double mix_angle)
{
    if (static_cast<std::int64_t>(options.size()) < options_needed)
        fatalerr(1, label, "Too few option integers", static_cast<std::int64_t>(options.size()), options_needed);
    const auto option = [&](std::int64_t position) { return options[static_cast<std::size_t>(position - 1)]; };

    // The kind, compacted and in lower case, within the first 80 columns.
    std::string kind = guess_kind.substr(0, static_cast<std::size_t>(kind_columns));
    kind.resize(static_cast<std::size_t>(kind_columns), ' ');
    std::int64_t nchar = 0;
    rmblanks(kind_columns, kind, nchar);
    lowcase(kind, nchar);
    std::string guess_line = "$guess  " + kind.substr(0, static_cast<std::size_t>(nchar));
    guess_line.resize(std::min<std::size_t>(guess_line.size(), kind_columns));

    std::vector<std::string> lines{guess_line};
    if (uhf_singlet == 1)
        lines.emplace_back("$uhf_singlet");
    const PairLine swaps[] = {{"$swap  ", 4},       {"$beta_swap  ", 7},  {"$swp1  ", 25},
                              {"$swp2  ", 28},      {"$swp3  ", 31},      {"$beta_swp1  ", 34},
                              {"$beta_swp2  ", 37}, {"$beta_swp3  ", 40}};
    const auto pair_line = [&](const PairLine& pair) {
        const std::int64_t a = option(pair.first);
        const std::int64_t b = option(pair.first + 1);
        check_pair(a, b, pair.head);
        return std::string(pair.head) + io::fstr("(I4,1X,I4)", a, b);
    };
    // Written in the order of the group: swap, beta_swap, mix, swp1-3, beta_swp1-3.
    for (std::size_t k = 0; k < 2; ++k)
        if (option(swaps[k].first) != 0)
            lines.push_back(pair_line(swaps[k]));
    if (option(10) != 0) {
        check_pair(option(10), option(11), "$mix");
        if (!std::isfinite(mix_angle) || io::edit_f(mix_angle, 8, 4).find('*') != std::string::npos)
            fatalerr(5, label, "Mixing angle does not fit its field on the $mix line", 0, 0);
        lines.push_back(io::fstr("('$mix   ',I4,1X,I4,2X,F8.4)", option(10), option(11), mix_angle));
    }
    for (std::size_t k = 2; k < std::size(swaps); ++k)
        if (option(swaps[k].first) != 0)
            lines.push_back(pair_line(swaps[k]));

    // The old group goes only when its $guess line is there; other modules'
    // lines of the same names are left alone otherwise.
    int flag = 1;
    fdcntrl(unit, static_cast<std::int64_t>(group_keys[0].size()), group_keys[0], flag);
    const std::span<const std::string_view> remove_keys =
        flag == 0 ? std::span<const std::string_view>(group_keys) : std::span<const std::string_view>();
    edit_key_lines(unit, remove_keys, lines, "WrGUESS");

    guess_kind.resize(std::max<std::size_t>(guess_kind.size(), kind_columns), ' ');
    std::string returned = guess_line;
    returned.resize(static_cast<std::size_t>(kind_columns), ' ');
    guess_kind.replace(0, static_cast<std::size_t>(kind_columns), returned);

    const bool core = guess_line.size() >= 12 && guess_line.substr(8, 4) == "core";
    if (core && (option(4) != 0 || option(7) != 0))
        fatalerr(9, label, "Swap option currently unavailable for GUESS=CORE", 0, 0);
    if (core && option(10) != 0)
        fatalerr(10, label, "Mix option currently unavailable for GUESS=CORE", 0, 0);
}

} // namespace zam
