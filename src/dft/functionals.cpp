// The functional mix table, the reader of the "$user" line and its printout.
#include "dft/functionals.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace zam {

namespace {

constexpr std::string_view setting_label = "Setting DFT functional";
constexpr std::string_view user_label = "scfmain";

// The four values are tied together: each _v is 4/3 of the constant above it, and the
// total-density pair is the spin pair divided by 2^(1/3) (0.93053 / 1.25992 = 0.73856). Changing
// one alone would make energy and potential, or open and closed shell, disagree.
constexpr double slater_spin = -0.9305257363491002;
constexpr double slater_spin_v = -1.2407009817988002;
constexpr double slater_total = -0.7385587663820226;
constexpr double slater_total_v = -0.9847450218426967;
constexpr double optx_a1 = 1.05151;

// Fields 1 to 14 of numbers 1 to 22 (ax, xs, xvwn, xvwn5, xb88, xp86l,
// xp86nl, xpw91x, xpw91l, xpw91nl, xlyp, xoptx, xpbex, xpbec).
using MixRow = std::array<double, 14>;
// Row n - 1 belongs to functional n, so 20 reads index 19, the b3lyp row. The columns have to stay
// in the order of weight_fields, which is how dftfunset copies them. Numbers 23 to 27 have no row.
constexpr std::array<MixRow, 22> mix_table{{
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                      // hfs
    {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                      // svwn
    {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                      // svwn5
    {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},                      // hfb
    {0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},                      // bvwn
    {0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},                      // bvwn5
    {0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},                      // bp86
    {0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0},                      // bpw91
    {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0},                      // blyp
    {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},                      // bvp86
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},                      // optx
    {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},                      // ovwn
    {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},                      // ovwn5
    {0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0},                      // op86
    {0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0},                      // opw91
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0},                      // olyp
    {0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0},                      // pw91
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},                      // pbe
    {0.1161, 0.9262, 0, 0.19, 0, 0, 0, 0, 0, 0, 0.81, 0.8133, 0, 0}, // o3lyp
    {0.2, 0.8, 0.19, 0, 0.72, 0, 0, 0, 0, 0, 0.81, 0, 0, 0},         // b3lyp
    {0.2, 0.8, 0, 0, 0.72, 0, 0, 0, 1, 0.81, 0, 0, 0, 0},            // b3pw91
    {0.05, 0.95, 0, 0.19, 0.72, 0, 0, 0, 0, 0, 0.81, 0, 0, 0},       // wah
}};

// The 14 weighted fields in their order, with the keys of the "$user" line.
constexpr std::array<double XcMix::*, 14> weight_fields{
    &XcMix::ax,     &XcMix::xs,      &XcMix::xvwn,   &XcMix::xvwn5, &XcMix::xb88,  &XcMix::xp86l, &XcMix::xp86nl,
    &XcMix::xpw91x, &XcMix::xpw91l,  &XcMix::xpw91nl, &XcMix::xlyp, &XcMix::xoptx, &XcMix::xpbex, &XcMix::xpbec};
// Runs parallel to weight_fields: the index at which a key is found here selects the member that
// is written. The keys are lower case because the line is lowered before the comparison.
constexpr std::array<std::string_view, 14> user_keys{"ax",     "xs",     "xvwn",    "xvwn5", "xb88",
                                                      "xp86l",  "xp86nl", "xpw91x",  "xpw91l", "xpw91nl",
                                                      "xlyp",   "xoptx",  "xpbex",   "xpbec"};

// The printout order and labels of the user mix.
struct PrintedField {
    double XcMix::*field;
    std::string_view label;
};
// This order serves the printout alone; unlike weight_fields it is tied to no other table, since
// each entry carries its own member pointer.
constexpr std::array<PrintedField, 14> printed_fields{{
    {&XcMix::ax, " HF exchange:      "},
    {&XcMix::xs, " Slater exchange:  "},
    {&XcMix::xb88, " B88 exchange:     "},
    {&XcMix::xoptx, " OPTX exchange:    "},
    {&XcMix::xvwn, " VWN correlation:  "},
    {&XcMix::xvwn5, " VWN5 correlation: "},
    {&XcMix::xp86l, " P86 Local correlation: "},
    {&XcMix::xp86nl, " P86 Nonlocal correlation: "},
    {&XcMix::xpw91x, " PW91 Nonlocal exchange: "},
    {&XcMix::xpw91l, " PW91 Local correlation: "},
    {&XcMix::xpw91nl, " PW91 Nonlocal correlation: "},
    {&XcMix::xpbex, " PBE Nonlocal exchange: "},
    {&XcMix::xpbec, " PBE correlation: "},
    {&XcMix::xlyp, " LYP correlation:  "},
}};

// The whole line after "$user" as blank-separated key=value words; the end
// of the line ends the last value.
void read_user_line(int input_unit, XcMix& mix)
{
    std::string line;
    if (!io::read_line(input_unit, line))
        fatalerr(1, user_label, "user-defined functional and no coefficients found", 0, 0);
    // Lowering the whole line first lets "$USER" and "XS=0.8" match.
    lowcase(line, std::int64_t(line.size()));
    if (line.size() < 5 || line.compare(0, 5, "$user") != 0)
        fatalerr(1, user_label, "user-defined functional and no coefficients found", 0, 0);

    std::size_t pos = 5;
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", pos);
        if (start == std::string::npos)
            break;
        // The last word has no blank after it, so the search gives npos and min turns that into
        // the line length, which ends the loop. In "$user xs=0.8 ax=0.2" the words span 6 to 12
        // and 13 to 19, the length.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        const std::string word = line.substr(start, end - start);
        pos = end;

        const std::size_t equals = word.find('=');
        // Without an '=' the position is npos and the key is the whole word. A bare "xs" therefore
        // finds its key, and the test below has to check the '=' separately to reject it.
        const std::string_view key = std::string_view(word).substr(0, equals);
        std::size_t k = 0;
        while (k < user_keys.size() && user_keys[k] != key)
            ++k;
        if (equals == std::string::npos || k == user_keys.size())
            fatalerr(1, user_label, "unknown word in the $user line: " + word, 0, 0);
        const std::optional<double> value = io::parse_real(std::string_view(word).substr(equals + 1));
        if (!value)
            fatalerr(1, user_label, "value in the $user line is not a number: " + word, 0, 0);
        // The value replaces the field, so a repeated key keeps its last value, and a key that is
        // not given keeps the default set by dftfunset.
        mix.*weight_fields[k] = *value;
    }
}

void print_user_mix(int output_unit, const XcMix& mix)
{
    const std::array<io::FmtValue, 1> title{" User-defined density functional:"};
    io::write_line(output_unit, io::list_directed(title));
    for (const PrintedField& p : printed_fields) {
        // Exact comparison with zero: a weight that was never given, or was given as 0, prints no
        // line, while a negative one does.
        if (mix.*p.field == 0.0)
            continue;
        const std::array<io::FmtValue, 2> item{p.label, mix.*p.field};
        io::write_line(output_unit, io::list_directed(item));
    }
}

} // namespace

XcMix& xcmix()
{
    // Created at the first call, with zeros in every field, and shared by reference from then on;
    // a caller that writes through the reference changes the mix for all later readers.
    static XcMix mix;
    return mix;
}

// Checks the number first, then takes one of three ways: 24 to 27 set the exact-exchange weight
// and return, 23 reads the input line over defaults, and 1 to 22 copy a table row.
void dftfunset(int input_unit, int output_unit, std::int64_t functional, double& fraction)
{
    // Numbers above the table would otherwise pass for HCTH (the kernels pick
    // HCTH/407 for any number above 26), silently running another functional.
    if (functional <= 0 || functional > max_functional)
        fatalerr(1, setting_label, "Undefined Density Functional - Contact ZAM", 0, 0);
    XcMix& mix = xcmix();
    // On this way the other 13 weights and the Slater coefficients keep what an earlier call left
    // in them. Number 24 gives 0.1943, 25 and 26 give 0.21, and 27 gives 0.
    if (functional >= 24) {
        mix.ax = functional == 24 ? 0.1943 : functional == 27 ? 0.0 : 0.21;
        fraction = mix.ax;
        return;
    }

    // These are the numbers whose table rows have a nonzero xoptx. For them the closed-shell
    // energy coefficient becomes -0.73856 * 1.05151 = -0.77660.
    const bool optx_based = (functional >= 11 && functional <= 16) || functional == 19;
    const double scale = optx_based ? optx_a1 : 1.0;
    mix.slater_open_e = slater_spin * scale;
    mix.slater_open_v = slater_spin_v * scale;
    mix.slater_closed_e = slater_total * scale;
    mix.slater_closed_v = slater_total_v * scale;
    // Needed for number 23, where the reader writes only the keys it finds; without the reset,
    // weights of an earlier functional would stay in the user mix.
    for (double XcMix::*field : weight_fields)
        mix.*field = 0.0;
    mix.xs = 1.0;

    if (functional == 23) {
        read_user_line(input_unit, mix);
        print_user_mix(output_unit, mix);
    } else {
        // The number is 1 to 22 here, since 23 and everything from 24 up have been dealt with, so
        // the index stays inside the table.
        const MixRow& row = mix_table[std::size_t(functional - 1)];
        for (std::size_t k = 0; k < row.size(); ++k)
            mix.*weight_fields[k] = row[k];
    }
    fraction = mix.ax;
}

} // namespace zam
