// Radii tables, user radii files and the segment-count rules of the cavity.
#include "cosmo/radii.hpp"

#include "basis/ecp_input.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cosmo/sphgrid.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <utility>
#include <vector>

namespace zam {

namespace {

// Both radii are in angstrom, and every row has a bondi value. A cosmo entry of 0 is a marker for
// "no COSMO value", not a size: cosmo_radii answers it with 1.17 times the bondi entry.
struct TableRadius {
    std::int32_t z;
    double cosmo;
    double bondi;
};

// The rows have gaps in z (19 is followed by 28), so z can't serve as an index. The array length
// is written out: a new row needs the 42 raised as well, or the initializer no longer fits.
constexpr std::array<TableRadius, 42> kRadii{{
    {1, 1.3, 1.2},     {2, 0, 1.4},      {3, 0, 1.82},     {4, 0, 1.45},     {5, 2.0475, 1.8},
    {6, 2.0, 1.7},     {7, 1.83, 1.55},  {8, 1.72, 1.52},  {9, 1.72, 1.47},  {10, 0, 1.54},
    {11, 0, 2.27},     {12, 0, 1.73},    {13, 0, 2.3},     {14, 2.457, 2.1}, {15, 2.106, 1.8},
    {16, 2.16, 1.8},   {17, 2.05, 1.75}, {18, 0, 1.88},    {19, 0, 2.75},    {28, 0, 1.63},
    {29, 0, 1.4},      {30, 0, 1.39},    {31, 0, 1.87},    {32, 0, 2.19},    {33, 2.223, 1.85},
    {34, 2.223, 1.9},  {35, 2.16, 1.85}, {36, 0, 2.02},    {46, 0, 1.63},    {47, 0, 1.72},
    {48, 0, 1.58},     {49, 0, 1.93},    {50, 0, 2.27},    {52, 0, 2.06},    {53, 2.32, 1.98},
    {54, 0, 2.16},     {78, 0, 1.75},    {79, 0, 1.66},    {80, 0, 1.55},    {81, 0, 1.96},
    {82, 0, 2.02},     {92, 0, 1.86},
}};

const TableRadius* find_radius(std::int32_t z)
{
    // Besides skipping a useless search, this keeps z = 0 from matching a zero-filled row should
    // the array ever be longer than its initializer.
    if (z < 1)
        return nullptr;
    for (const TableRadius& row : kRadii)
        if (row.z == z)
            return &row;
    return nullptr;
}

// Characters that mark an atom name's tag; in the second place they, like a
// digit, end the element symbol.
bool is_tag_char(char c)
{
    return std::string_view("~!@#$%^&*+=<>?\"").find(c) != std::string_view::npos;
}

void free_format(std::string_view text)
{
    const std::array<io::FmtValue, 1> items{io::FmtValue(text)};
    io::write_line(igetival("iout"), io::list_directed(items));
}

void free_format(std::string_view line, std::int64_t first, std::int64_t last)
{
    const std::array<io::FmtValue, 3> items{io::FmtValue(line), io::FmtValue(static_cast<long long>(first)),
                                            io::FmtValue(static_cast<long long>(last))};
    io::write_line(igetival("iout"), io::list_directed(items));
}

} // namespace

double cosmo_table_radius(std::int32_t z)
{
    const TableRadius* row = find_radius(z);
    return row ? row->cosmo : 0.0;
}

double bondi_radius(std::int32_t z)
{
    const TableRadius* row = find_radius(z);
    return row ? row->bondi : 0.0;
}

// Looks at the first two characters only, so "H12" gives "h" and "Cl3" gives "cl", each followed
// by blanks. The first character is copied as it is, even if it is a digit or a tag.
std::string cosmo_symbol(std::string_view name)
{
    std::string symbol(8, ' ');
    for (std::size_t i = 0; i < 2 && i < name.size(); ++i)
        symbol[i] = name[i];
    const char second = symbol[1];
    if (is_tag_char(second) || (second >= '0' && second <= '9'))
        symbol[1] = ' ';
    for (int i : {1, 0})
        if (symbol[i] >= 'A' && symbol[i] <= 'Z')
            symbol[i] = static_cast<char>(symbol[i] - 'A' + 'a');
    return symbol;
}

std::string getatsym1(std::int64_t n, std::int64_t natoms)
{
    if (n < 1 || n > natoms)
        fatalerr(1, "getatsym1", "invalid atom number", n, natoms);
    return cosmo_symbol(nuctable(natoms).name(n));
}

// Searches t = 3**k * 4**l with 10t + 2 segments. For n = 92, y is ln 9.000001: l = 0 allows k = 2
// and the product 9, l = 1 allows k = 0 and the product 4, so t = 9 and nspa = 92. One factor 3
// less gives u = 3 and nsph = 32.
SegmentCounts cosmo_segment_counts(std::int64_t n)
{
    if (n <= 5)
        fatalerr(1, "cosmo_init", trimmed(cosmo_grid_message()), n, 0);
    constexpr double ln4 = 1.3862943611198906;
    constexpr double ln3 = 1.0986122886681098;
    // The subtracted number is slightly below 0.2 so that the logarithm of an exact count lands
    // just above its true value. With rounding the other way, trunc below would lose a whole power
    // of 3 or 4.
    const double y = std::log(0.1 * static_cast<double>(n) - 0.199999);
    std::int64_t t = 0;
    const auto lmax = static_cast<std::int64_t>(std::trunc(y / ln4));
    for (std::int64_t l = 0; l <= lmax; ++l) {
        // For each power of 4 this is the highest power of 3 that still fits under y.
        const auto k = static_cast<std::int64_t>(std::trunc((y - static_cast<double>(l) * ln4) / ln3));
        std::int64_t product = 0;
        if (k >= 0) {
            product = 1;
            for (std::int64_t i = 0; i < k; ++i)
                product *= 3;
            for (std::int64_t i = 0; i < l; ++i)
                product *= 4;
        }
        if (product >= t)
            t = product;
    }
    // The hydrogen sphere drops one factor 3 if t has one, otherwise one factor 4: t = 12 gives u
    // = 4, t = 4 gives u = 1. For t = 1 the division yields 0, and the lower bound of 1 leads to
    // 12 segments.
    const std::int64_t u = std::max<std::int64_t>(t % 3 == 0 ? t / 3 : t / 4, 1);
    SegmentCounts counts;
    counts.nspa = static_cast<std::int32_t>(10 * t + 2);
    counts.nsph = static_cast<std::int32_t>(std::max<std::int64_t>(10 * u + 2, 12));
    return counts;
}

std::int64_t cosmo_maxnps(std::int64_t nheavy, std::int64_t nhyd, std::int64_t nspa, std::int64_t nsph)
{
    const std::int64_t s = nheavy * nspa + nhyd * nsph;
    // Small totals get a fifth more room: two full spheres of 92 and four hydrogens of 32 make
    // 312, which becomes 374. From 500 on the sum is taken unchanged.
    return s >= 500 ? s : static_cast<std::int64_t>(1.2 * static_cast<double>(s));
}

// Reads label=value pairs, where a label is either a full atom name or an element symbol. The
// caller must have set radii to 0 for atoms without a value, because 0 is what a symbol entry
// takes as free to fill.
void cosmo_parseradii(std::string_view type, const std::string& file, std::span<double> radii,
                      std::int64_t natoms)
{
    const bool named = type.substr(0, 4) == "file";
    // A device or a directory named as the radii file would be read without
    // end or not at all.
    std::error_code error;
    if (named && !std::filesystem::is_regular_file(file, error))
        fatalerr(1, "cosmo_parseradii", "COSMO: radii file " + file + " is not a regular file", 0, 0);
    const int unit = io::free_unit(20);
    if (unit > 99)
        fatalerr(1, "cosmo_parseradii", "cannot find a free channel", 0, 0);
    // The radii of user and userb are a scratch copy of the deck's lines:
    // read only from a file of this user, never through a link.
    io::open_unit(unit, file, named ? io::Status::Old : io::Status::Private);

    std::vector<std::string> names;
    std::vector<std::string> symbols;
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        names.push_back(getatsymex(atom, natoms));
        symbols.push_back(cosmo_symbol(names.back()).substr(0, 2));
    }

    constexpr std::size_t width = 120;
    std::string line;
    while (io::read_line(unit, line)) {
        // Each line is brought to exactly 120 columns, so text beyond that is dropped and the
        // scans below can use width as their bound. Lower case has to come before the keyword
        // test, whose literal is lower case.
        line.resize(width, ' ');
        lowcase(line, static_cast<std::int64_t>(width));
        // Blanks replace the keyword one for one, so the column numbers in the error messages
        // still fit the line.
        if (line.compare(0, 5, "$radi") == 0)
            line.replace(0, 5, 5, ' ');
        // Each pass finds an equals sign and extends to the nearest blank on both sides. In
        // "o=1.72 h1=1.3" the first pass has eq = 1, begin = 0 and end = 6, the second starts at 6
        // and finds the label "h1". A blank before the equals sign leaves an empty label, which is
        // fatal.
        std::size_t scan = 0;
        while (scan < width) {
            const std::size_t eq = line.find('=', scan);
            if (eq == std::string::npos)
                break;
            std::size_t begin = eq;
            while (begin > 0 && line[begin - 1] != ' ')
                --begin;
            const std::size_t label_length = eq - begin;
            if (label_length < 1 || label_length > 8) {
                free_format("cosmo_parseradii, atomic symbol not valid in line");
                free_format(line, static_cast<std::int64_t>(begin + 1), static_cast<std::int64_t>(eq));
                fatalerr(1, "cosmo_parseradii", "invalid atomic symbol", 0, 0);
            }
            std::size_t end = eq + 1;
            while (end < width && line[end] != ' ')
                ++end;
            const std::string_view value = std::string_view(line).substr(eq + 1, end - eq - 1);
            // A radius that is not a number ends like an empty one rather
            // than in a failed read.
            const std::optional<double> radius = value.empty() ? std::nullopt : io::parse_real(value);
            // Zero is accepted here, yet it equals the mark for an unset radius, so cosmo_radii
            // still takes the table value for such an atom.
            if (!radius || !std::isfinite(*radius) || *radius < 0.0) {
                free_format("cosmo_parseradii, radius not valid in line");
                // The columns are counted from 1: the value starts at index eq + 1, hence eq + 2,
                // and end, one past the last index, is already the last column.
                free_format(line, static_cast<std::int64_t>(eq + 2), static_cast<std::int64_t>(end));
                fatalerr(1, "cosmo_parseradii", "invalid radius", 0, 0);
            }
            std::string label = line.substr(begin, label_length);
            const std::string label8 = label + std::string(8 - label.size(), ' ');
            // A full name overwrites whatever the atom has, while a symbol further down fills only
            // zeros. So "o=1.7 o1=1.5" gives atom o1 the radius 1.5 in either order. Of repeated
            // full names the last one counts.
            for (std::int64_t i = 0; i < natoms; ++i)
                if (names[static_cast<std::size_t>(i)] == label8)
                    radii[static_cast<std::size_t>(i)] = *radius;
            // Only labels of one or two characters without digit or tag can stand for an element;
            // "h1" addresses just the atom of that name.
            bool symbol_like = label.size() < 3;
            for (char c : label)
                if ((c >= '0' && c <= '9') || is_tag_char(c))
                    symbol_like = false;
            if (symbol_like) {
                const std::string label2 = label8.substr(0, 2);
                for (std::int64_t i = 0; i < natoms; ++i)
                    if (symbols[static_cast<std::size_t>(i)] == label2 && radii[static_cast<std::size_t>(i)] == 0.0)
                        radii[static_cast<std::size_t>(i)] = *radius;
            }
            scan = end;
        }
    }
    io::close_unit(unit);
    // A named file that gives none of the molecule's atoms a radius is not a
    // radii file for this molecule; the built-in radii would pass for its own.
    if (named && std::ranges::none_of(radii.first(std::size_t(natoms)), [](double r) { return r != 0.0; }))
        fatalerr(1, "cosmo_parseradii",
                 "COSMO: radii file " + file + " holds no radius for the atoms of the molecule", 0, 0);
}

// Fills the arrays in the order of the nuclear table. c_nspa and c_nsph must be set before the
// call, since the segment bound is computed from them.
void cosmo_radii(std::int64_t natoms, std::span<double> radii, std::span<double> coords,
                 std::span<std::int32_t> charges, std::int64_t& maxnps, std::int64_t& count)
{
    std::string type;
    getchval("c_cradt", type);
    // The padding to five characters is what lets the type match literals such as "user " and
    // "file ".
    type.resize(5, ' ');
    // Zero means "not given by the user" both in cosmo_parseradii and in the fallback below, so
    // the clearing must come first.
    for (std::int64_t i = 0; i < natoms; ++i)
        radii[static_cast<std::size_t>(i)] = 0.0;
    if (type == "user " || type == "userb" || type == "file ") {
        std::string file;
        getchval("c_cradi", file);
        cosmo_parseradii(type, trimmed(file), radii, natoms);
    }
    const bool bondi = type == "bondi" || type == "userb";
    const double angs = rgetrval("angs");
    const NucTable table = nuctable(natoms);

    count = 0;
    std::int64_t nhyd = 0;
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        std::string symbol = getatsym1(atom, natoms);
        std::int32_t z = 0;
        elemnum(symbol, z);
        if (z < 1)
            continue;
        ++count;
        double r = radii[static_cast<std::size_t>(atom - 1)];
        // The user's value goes first, then the chosen table. Helium has no COSMO entry and gets
        // 1.17 * 1.4 = 1.638 angstrom, unless the Bondi radii were asked for, which gives 1.4.
        if (r == 0.0) {
            if (bondi) {
                r = bondi_radius(z);
            } else {
                r = cosmo_table_radius(z);
                if (r == 0.0)
                    r = 1.17 * bondi_radius(z);
            }
        }
        if (r == 0.0) {
            io::write_line(igetival("iout"), "");
            fatalerr(1, "cosmo_radii", "radius for atom " + symbol.substr(0, 2) + "       not defined", 0, 0);
        }
        // Entries are packed by count, not by atom. As count never exceeds atom, writing radii[n]
        // can't destroy a user radius that a later pass still has to read.
        const std::size_t n = static_cast<std::size_t>(count - 1);
        charges[n] = static_cast<std::int32_t>(table.charge(atom));
        radii[n] = r * angs;
        const std::array<double, 3> xyz = table.xyz(atom);
        for (std::size_t c = 0; c < 3; ++c)
            coords[3 * n + c] = xyz[c];
        if (z == 1)
            ++nhyd;
    }
    setival("c_nratom", static_cast<std::int32_t>(count));
    // Centres skipped for z < 1 make count fall short of natoms, and the run ends here rather than
    // go on with fewer spheres than atoms.
    if (count != natoms) {
        io::write_line(igetival("iout"), " ");
        fatalerr(1, "cosmo_radii", "ghost atoms not yet implemented in COSMO", 0, 0);
    }
    maxnps = cosmo_maxnps(count - nhyd, nhyd, igetival("c_nspa"), igetival("c_nsph"));
    setival("c_maxnps", static_cast<std::int32_t>(maxnps));
}

} // namespace zam
