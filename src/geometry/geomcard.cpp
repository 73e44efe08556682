// Options and input styles of the geometry card, and the external-field
// data area (see geomcard.hpp).
#include "geometry/geomcard.hpp"

#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zam {

namespace {

// word must be lower case and exactly four characters, padded with blanks, because geomstyle
// compares it whole with a key of that form.
struct StyleWord {
    std::string_view word;
    GeomStyle style;
};

constexpr std::array<StyleWord, 15> style_words{{{"read", GeomStyle::read},
                                                 {"zam ", GeomStyle::zam},
                                                 {"fix ", GeomStyle::fix},
                                                 {"pdb ", GeomStyle::pdb},
                                                 {"mopa", GeomStyle::mopa},
                                                 {"car ", GeomStyle::car},
                                                 {"zmat", GeomStyle::zmat},
                                                 {"hin ", GeomStyle::hin},
                                                 {"mol ", GeomStyle::mol},
                                                 {"zmb ", GeomStyle::zmb},
                                                 {"game", GeomStyle::game},
                                                 {"xray", GeomStyle::xray},
                                                 {"turb", GeomStyle::turb},
                                                 {"cadp", GeomStyle::cadp},
                                                 {"gaus", GeomStyle::gaus}}};

// The option table of the card, in its order.
enum Option : std::size_t {
    // The values index option_words, option_types, found and cval directly, and ival and rval
    // after multiplying by 3. A new option must take the same position in the enum and in both
    // arrays.
    styl,
    bohr,
    symm,
    file,
    axes,
    geop,
    char_,
    mult,
    prin,
    d2hs,
    noor,
    nocm,
    dist,
    geom,
    nucl,
    fiel
};
constexpr std::array<std::string_view, 16> option_words{"styl", "bohr", "symm", "file", "axes", "geop", "char", "mult",
                                                        "prin", "d2hs", "noor", "nocm", "dist", "geom", "nucl", "fiel"};
// read_geom_options relies on these codes when it picks a result: text from cval for 21, one real
// for 11, three reals for 13, an integer for 1, and just the found flag for 0.
constexpr std::array<int, 16> option_types{21, 0, 11, 21, 0, 0, 11, 1, 1, 0, 0, 0, 11, 21, 21, 13};

std::string first_four(const std::string& text)
{
    // Cuts or pads to four characters: "turbomole" becomes "turb" and "fix" becomes "fix ".
    std::string word = text.substr(0, std::min<std::size_t>(4, text.size()));
    word.resize(4, ' ');
    return word;
}

} // namespace

ExtFld& extfld()
{
    // Built on the first call and shared by the whole program; the reference lets each caller read
    // and change the same area.
    static ExtFld area;
    return area;
}

std::optional<GeomStyle> geomstyle(std::string_view word)
{
    // Only the first four characters count, in either case, so "ZMATRIX" finds "zmat". A blank or
    // empty word means read, while an unknown one returns nullopt and leaves the error message to
    // the caller.
    std::string key(word.substr(0, std::min<std::size_t>(4, word.size())));
    key.resize(4, ' ');
    lowcase(key, 4);
    if (key == "    ")
        return GeomStyle::read;
    for (const StyleWord& entry : style_words)
        if (entry.word == key)
            return entry.style;
    return std::nullopt;
}

GeomOptions read_geom_options(int unit)
{
    constexpr std::size_t n = option_words.size();
    // Each option owns three consecutive number slots, since a field has three components. A
    // single value sits in the first, at 3 * option.
    std::vector<std::int64_t> ival(3 * n, 0);
    std::vector<double> rval(3 * n, 0.0);
    std::vector<std::string> cval(n, std::string(256, ' '));
    std::vector<int> found(n, 0);
    readop1(unit, static_cast<std::int64_t>(n), option_words, option_types, ival, rval, cval, found);

    GeomOptions options;
    // The later tests override the earlier ones: styl wins over nucl, and nucl over the word given
    // with geom. If none supplies a word, the blank text selects read.
    std::string word = first_four(cval[geom]);
    if (found[nucl] == 1)
        word = first_four(cval[nucl]);
    if (found[styl] == 1)
        word = first_four(cval[styl]);
    const std::optional<GeomStyle> style = geomstyle(word);
    if (!style) {
        // The padding is trimmed for the message. word cannot be all blanks here, because
        // geomstyle accepts a blank word.
        const std::string typed = word.substr(0, word.find_last_not_of(' ') + 1);
        // Names the option whose word was used, by the same precedence as above, so the message
        // points at the right entry.
        const std::string_view option = found[styl] == 1 ? "styl" : found[nucl] == 1 ? "nucl" : "geom";
        fatalerr_remedy(1, "GEOMETRY module",
                        "Unknown input style for geometry in <nuclrea>: " + typed +
                            " (styles read: zam zmat pdb mopa car hin mol zmb fix read)",
                        0, 0, option_remedy(found[nucl] == 1 ? "nucl" : "geom", option, typed, "one of these styles"));
    }
    options.style = *style;

    options.bohr = found[bohr] == 1;
    // A negative threshold finds no symmetry at all (as 0 does, which says
    // so); one of a bohr or more merges atoms.
    if (found[symm] == 1)
        options.sym_threshold = checked_real_option("GEOMETRY module", "geom", "symm", rval[3 * symm], "", 0.0, 1.0,
                                                    "the symmetry threshold must lie in 0 (no symmetry) to 1 bohr");
    if (found[file] == 1)
        options.file = trimmed(cval[file]);
    options.axes = found[axes] == 1;
    options.geop = found[geop] == 1;
    // A separate flag is kept because 0 is a valid charge and could not be told from a missing
    // option.
    options.charge_given = found[char_] == 1;
    if (options.charge_given)
        options.charge = rval[3 * char_];
    options.mult_given = found[mult] == 1;
    // The value is taken from the integer slots, unlike the charge, which is read as a real.
    if (options.mult_given)
        options.multiplicity = checked_int_option("GEOMETRY module", "geom", "mult", ival[3 * mult], "", 1,
                                                  std::numeric_limits<std::int32_t>::max(),
                                                  "the multiplicity 2S+1 must be 1 or more");
    if (found[prin] == 1)
        options.print_level = ival[3 * prin];
    options.d2hs = found[d2hs] == 1;
    options.noorient = found[noor] == 1;
    options.nocms = found[nocm] == 1;
    // 0 (and the bare dist) is the default table; a negative length means
    // nothing more.
    if (found[dist] == 1)
        options.dist_print_thresh =
            checked_real_option("GEOMETRY module", "geom", "dist", rval[3 * dist], "", 0.0,
                                std::numeric_limits<double>::max(),
                                "the distance table's length must not be negative (0: the default of 4 Angstrom)");
    // This must follow the range check, which accepts 0. A bare dist leaves the slot at 0 and so
    // ends with 4.0, while without dist the threshold keeps the default of GeomOptions.
    if (found[dist] == 1 && options.dist_print_thresh == 0.0)
        options.dist_print_thresh = 4.0;
    options.field_given = found[fiel] == 1;
    if (options.field_given) {
        // A component that is not a finite number reads as 0: the run
        // would go on without the field asked for.
        if (cval[fiel].find_first_not_of(' ') != std::string::npos)
            option_out_of_range("GEOMETRY module", "geom", "fiel", cval[fiel],
                                "the field components must be finite numbers (atomic units)");
        // fiel is option 15, so the components sit in slots 45 to 47, the last three of rval. The
        // limit of 99 keeps the widest value, -99.000000, within ten characters, and the negated
        // comparison would refuse a NaN as well.
        options.field = {rval[3 * fiel], rval[3 * fiel + 1], rval[3 * fiel + 2]};
        // The $field line holds each component in F10.6.
        for (const double component : options.field)
            if (!(std::fabs(component) <= 99.0))
                option_out_of_range("GEOMETRY module", "geom", "fiel",
                                    fmt::format("{},{},{}", options.field[0], options.field[1], options.field[2]),
                                    "each field component must lie in -99 to 99 atomic units");
    }
    return options;
}

} // namespace zam
