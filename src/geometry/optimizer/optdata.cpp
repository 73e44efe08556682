// Readers of the data sections of <job>.opt (see optdata.hpp).
#include "geometry/optimizer/optdata.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/condefs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

// Every reader below works through this one unit, so a section must be closed before the next one
// is opened. seek_section leaves it open only when it returns Seek::found.
constexpr int opt_unit = 40;
// data_line cuts every line to this length, so text past column 80 can change neither the word
// counts nor the fields.
constexpr std::size_t line_columns = 80;
constexpr std::string_view fix_label = "OPTIMIZATION module";
constexpr std::string_view opt_label = "OPTIMIZE module";

// A negative index would wrap to a huge value here, so atom numbers taken from the deck are range
// checked before they are turned into positions.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// A line shorter than head gives a shorter substr and compares unequal. The match is case
// sensitive and starts in column 1, so an indented header is not recognised.
bool starts_with(std::string_view line, std::string_view head) { return line.substr(0, head.size()) == head; }

// The three failures stay apart because RdDUM gives each its own message, while the other readers
// treat no_file and no_opt alike.
enum class Seek { found, no_file, no_opt, no_section };

// Opens <job>.opt and positions it behind the section header, which is
// looked for only after the "$opt" line.
Seek seek_section(std::string_view header)
{
    if (!io::try_open_unit(opt_unit, jobfile(".opt"), io::Status::Old))
        return Seek::no_file;
    std::string line;
    bool opt = false;
    while (io::read_line(opt_unit, line))
        if (starts_with(line, "$opt")) {
            opt = true;
            break;
        }
    if (!opt) {
        io::close_unit(opt_unit);
        return Seek::no_opt;
    }
    // The search goes on from the line after "$opt" without rewinding, so a header standing above
    // "$opt" is not seen. On a match the next read delivers the first data line.
    while (io::read_line(opt_unit, line))
        if (starts_with(line, header))
            return Seek::found;
    io::close_unit(opt_unit);
    return Seek::no_section;
}

// The next data line in its first 80 columns, or nothing at the end of file.
std::optional<std::string> data_line(int unit)
{
    std::string line;
    if (!io::read_line(unit, line))
        return std::nullopt;
    // Short lines are not padded here; columns supplies the missing blanks.
    if (line.size() > line_columns)
        line.resize(line_columns);
    return line;
}

// Columns from..to (1-based, inclusive) of a line, blank beyond its end.
std::string columns(const std::string& line, std::size_t from, std::size_t to)
{
    // Starting from blanks gives a field of full width even when the line ends early. Columns 7 to
    // 9 of a line with 7 characters come back as that seventh character and two blanks.
    std::string field(to - from + 1, ' ');
    for (std::size_t c = from; c <= to && c <= line.size(); ++c)
        field[c - from] = line[c - 1];
    return field;
}

// A fixed-column integer field: blanks ignored, all blank reads 0.
std::optional<long long> int_field(const std::string& line, std::size_t from, std::size_t width)
{
    return io::read_int_field(columns(line, from, from + width - 1));
}

// Reads count fields of the given width from column `from` on; nothing when
// one of them is not an integer.
std::optional<std::vector<long long>> int_fields(const std::string& line, std::size_t from, std::size_t width,
                                                 std::size_t count)
{
    std::vector<long long> values;
    for (std::size_t f = 0; f < count; ++f) {
        // Field f starts at from + f * width. With from 11 and width 4 the first field is columns
        // 11-14 and the tenth 47-50. Fields beyond the end of the line are blank and read 0.
        const auto value = int_field(line, from + f * width, width);
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// Splits at blanks and tabs. A run of separators counts as one, so no word is empty and a blank
// line gives an empty vector.
std::vector<std::string> blank_words(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        pos = text.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos)
            break;
        // For the last word find_first_of returns npos; the minimum with the size turns that into
        // the end of the text.
        const std::size_t end = std::min(text.find_first_of(" \t", pos), text.size());
        words.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// Because this never returns, callers may dereference their optional right after the test that
// leads here. The unit is closed first, since fatalerr ends the run.
[[noreturn]] void unreadable(std::string_view label, int errnum, std::string_view message, std::int64_t line)
{
    io::close_unit(opt_unit);
    fatalerr(errnum, label, message, line, 0);
}

// ---- surface --------------------------------------------------------------

[[noreturn]] void surface_error(std::string_view fmt)
{
    // The surface reader reports through its own format on the output unit and ends with status 9,
    // where the other readers go through fatalerr.
    io::close_unit(opt_unit);
    io::writef(igetival("iout"), fmt);
    progexit(9);
}

// ---- constraints ----------------------------------------------------------

struct ConKind {
    std::string_view key;
    std::int32_t code;
    // Fixes the accepted word count: natoms + 1 words without a value, natoms + 2 with one. A bend
    // line therefore has 4 or 5 words.
    int natoms;
    int word_error;
    std::string_view word_message;
    // An empty text marks a kind that may not be a term of a composite constraint; find_kind tests
    // for it, so linc and linp are unknown inside a "#com" block.
    std::string_view composite_message;
};

// Words on a line are the keyword, the atoms and an optional value.
constexpr std::array<ConKind, 6> con_kinds{{
    {"stre", con_stre, 2, 50, "Problems with input for Distance Constraint",
     "Problems with input for Distance Composite Constraint"},
    {"bend", con_bend, 3, 51, "Problems with input for Angle Constraint",
     "Problems with input for Angle Composite Constraint"},
    {"outp", con_outp, 4, 52, "Problems with input for Out-of-Plane Bend Constraint",
     "Problems with input for Out-of-Plane Bend Composite Constraint"},
    {"tors", con_tors, 4, 53, "Problems with input for Dihedral Angle Constraint",
     "Problems with input for Torsion Composite Constraint"},
    {"linc", con_linc, 4, 54, "Problems with input for Colinear Bend Constraint", ""},
    {"linp", con_linp, 4, 55, "Problems with input for Coplanar Bend Constraint", ""},
}};

constexpr double deg_to_rad = 0.017453292519943295;
// 180.000001 degrees: a hand-typed 180 passes.
constexpr double angle_limit = 3.1415926710430857;
// Shared by all failures to read a constraint line, whether a missing line, a wrong count behind
// the keyword or a number that does not parse. The word count errors of con_kinds are tested
// before this in RdCONS.
constexpr int con_read_error = 43;
constexpr std::string_view con_read_message = "Problem Reading Constraint Data in <opt> file";

const ConKind* find_kind(std::string_view key, bool composite)
{
    // The key is the first four columns exactly, in lower case. A null result means an unknown
    // kind and must be handled before the kind is used.
    for (const ConKind& kind : con_kinds)
        if (kind.key == key && (!composite || !kind.composite_message.empty()))
            return &kind;
    return nullptr;
}

// The atoms (and the value when with_value) from columns 5-80 of a line.
struct ConLine {
    // Slots past the atoms of the kind stay 0, so a stretch between atoms 1 and 2 is stored as 1,
    // 2, 0, 0.
    std::array<std::int32_t, 4> atoms{0, 0, 0, 0};
    double value = 0.0;
};

// The caller decides with_value from the words of the whole line, while this function counts again
// from column 5. The second count catches a keyword running past column 4: "stretch 1 2" has the 3
// words of a stretch without value, but "tch", "1" and "2" remain where 2 numbers are expected,
// and the run ends with error 43.
ConLine parse_con_line(const std::string& line, int natoms_used, bool with_value, std::int64_t line_number,
                       std::int64_t atom_limit)
{
    const std::vector<std::string> numbers = blank_words(line.size() > 4 ? std::string_view(line).substr(4) : "");
    const std::size_t expected = static_cast<std::size_t>(natoms_used) + (with_value ? 1U : 0U);
    if (numbers.size() != expected)
        unreadable(opt_label, con_read_error, con_read_message, line_number);
    ConLine parsed;
    for (int a = 0; a < natoms_used; ++a) {
        const auto atom = io::parse_int(numbers[at(a)]);
        if (!atom)
            unreadable(opt_label, con_read_error, con_read_message, line_number);
        // Atom numbers are checked as read: a constraint reaches atoms and
        // dummy atoms only.
        if (*atom < 1 || *atom > atom_limit) {
            io::close_unit(opt_unit);
            fatalerr(44, opt_label, "Constraint Refers to Non-Existent Atom", *atom, atom_limit);
        }
        // The range test above comes before the narrowing to 32 bits, so a huge number in the deck
        // is rejected rather than truncated.
        parsed.atoms[at(a)] = static_cast<std::int32_t>(*atom);
    }
    if (with_value) {
        // The size test at the top ensures that the last word is the value and not an atom.
        const auto value = io::parse_real(numbers.back());
        if (!value)
            unreadable(opt_label, con_read_error, con_read_message, line_number);
        parsed.value = *value;
    }
    return parsed;
}

// Converts and tests a target value read from the deck.
double con_target(std::int32_t code, double value)
{
    // Stretch targets are lengths and are scaled by unitcon().angs; all other kinds are angles and
    // leave this function in radians. The weights of composite terms do not pass through here.
    if (code == con_stre) {
        if (value <= 0.0)
            fatalerr(31, opt_label, "Trying to Impose Zero or Negative Distance Constraint", 0, 0);
        return value * unitcon().angs;
    }
    // The limit tests below work on radians, for example 109.5 degrees becomes about 1.9111.
    const double rad = value * deg_to_rad;
    switch (code) {
    case con_bend:
        // A bend has no sign, so a negative value is refused here; the other angle kinds are
        // tested by magnitude and keep their sign.
        if (rad < 0.0 || rad > angle_limit)
            fatalerr(32, opt_label, "Bond Angle Constraint must lie between 0 and 180 degrees", 0, 0);
        break;
    case con_outp:
        if (std::fabs(rad) > angle_limit)
            fatalerr(33, opt_label, "Out-of-Plane Angle Constraint must lie between 0 and 180 degrees", 0, 0);
        break;
    case con_tors:
        if (std::fabs(rad) > angle_limit)
            fatalerr(34, opt_label, "Dihedral Angle Constraint must lie between -180 and 180 degrees", 0, 0);
        break;
    // Both linc and linp arrive here.
    default:
        if (std::fabs(rad) > angle_limit)
            fatalerr(35, opt_label, "Colinear Bend Constraint must lie between -180 and 180 degrees", 0, 0);
        break;
    }
    return rad;
}

// ---- connectivity ---------------------------------------------------------

constexpr std::int64_t max_bonded = 8;

// Adds the bonds of one line to the natoms x natoms matrix ic and clears nothing, so bonds already
// in ic are kept. line_number serves only the error message.
void set_bonds(std::int64_t natoms, std::int64_t line_number, long long atom, std::span<const long long> bonded,
               std::span<std::int32_t> ic)
{
    for (const long long b : bonded) {
        // The first zero ends the list, so partners behind a blank field are not read. The atom
        // itself is checked only together with a partner, which lets an entirely blank line pass
        // without effect.
        if (b == 0)
            break;
        if (atom < 1 || atom > natoms || b < 1 || b > natoms) {
            io::close_unit(opt_unit);
            fatalerr(37, opt_label, "Connectivity Data (Line # given) Contains too Large Entry", line_number, natoms);
        }
        // Both triangles are set to keep ic symmetric. With 3 atoms, a bond between atoms 1 and 3
        // sets elements 6 and 2.
        ic[at((b - 1) * natoms + atom - 1)] = 1;
        ic[at((atom - 1) * natoms + b - 1)] = 1;
    }
}

// A self bond passes the range test of set_bonds and shows up only on the diagonal, element i *
// natoms + i. The whole matrix is tested, including entries that were there before the section was
// read.
void check_self_bonds(std::int64_t natoms, std::span<const std::int32_t> ic)
{
    for (std::int64_t i = 0; i < natoms; ++i)
        if (ic[at(i * natoms + i)] == 1)
            fatalerr(38, opt_label, "Atom (# given) is Connected to itself!  Check input data", i + 1, 0);
}

} // namespace

// A torsion constraint near planarity makes the multiplier step unreliable
// in Cartesian coordinates.
int choose_contype(int coordsys, std::int64_t ncons, std::span<const std::int32_t> ictyp,
                   std::span<const double> rcon)
{
    // The value returned when coordsys is not 0 or no torsion target lies near planarity.
    int contype = -1;
    if (coordsys != 0)
        return contype;
    constexpr double within20 = 0.3490658503988659;
    constexpr double within10 = 0.17453292519943295;
    for (std::int64_t j = 0; j < ncons; ++j) {
        if (ictyp[at(j)] != con_tors)
            continue;
        // The magnitude makes both signs equal, and the two tests cover planarity at 0 and at 180
        // degrees. A single torsion at 165 degrees is about 15 from planar and gives -2; one at 5
        // or at -175 degrees gives 2; one at 90 leaves -1.
        const double a = std::fabs(rcon[at(j)]);
        if (a < within20 || angle_limit - a < within20) {
            contype = -2;
            if (a < within10 || angle_limit - a < within10)
                contype = 2;
        }
    }
    return contype;
}

// count changes its meaning: on entry it is the number of data lines to read, on return the number
// of coordinates fixed. ifix is only added to, so the caller must have set its starting values.
void RdFIX(std::int64_t natoms, std::int64_t& count, std::span<std::int32_t> ifix)
{
    switch (seek_section("$fix")) {
    case Seek::found:
        break;
    case Seek::no_file:
    case Seek::no_opt:
        fatalerr(23, fix_label, "There Should be Fixed Atoms but no <opt> file found!", count, 0);
    case Seek::no_section:
        fatalerr(24, fix_label, "There Should be Fixed Atoms but none found in <opt> file!", count, 0);
    }
    std::int64_t fixed = 0;
    for (std::int64_t l = 1; l <= count; ++l) {
        const auto line = data_line(opt_unit);
        const auto atom = line ? int_field(*line, 1, 4) : std::nullopt;
        if (!atom)
            unreadable(fix_label, 21, "Problem Reading Fixed Atom Data in <opt> file", l);
        if (*atom < 1 || *atom > natoms) {
            io::close_unit(opt_unit);
            fatalerr(22, fix_label, "Trying to Fix Coordinates of Non-Existent Atom!", *atom, natoms);
        }
        // The capital letters X, Y and Z may stand in any order within columns 7 to 9; anything
        // else there is ignored.
        const std::string letters = columns(*line, 7, 9);
        const char axes[3] = {'X', 'Y', 'Z'};
        for (int c = 0; c < 3; ++c)
            if (letters.find(axes[c]) != std::string::npos) {
                // Coordinates are stored three to an atom. Atom 2 with the letters XZ sets
                // elements 3 and 5 and adds 2 to fixed.
                ifix[at(3 * (*atom - 1) + c)] = 1;
                ++fixed;
            }
    }
    io::close_unit(opt_unit);
    count = fixed;
}

// count is the number of data lines on entry. It is replaced only for "fixed all", by the number
// of surface atoms; otherwise it returns unchanged. All flags are cleared first, so earlier
// settings in ifix are lost.
void RdSURF(std::int64_t natoms, std::int64_t /*nmol*/, std::span<const std::int32_t> imol, int print,
            std::int64_t& count, std::span<std::int32_t> ifix)
{
    std::fill_n(ifix.begin(), 3 * natoms, 0);
    const std::int64_t surface = imol[1];
    const int iout = igetival("iout");
    // The surface is the first molecule of the coordinate file; a boundary
    // beyond the atoms would fix coordinates that do not exist.
    if (surface < 0 || surface > natoms) {
        io::writef(iout, "(/,2X,'***ERROR*** Surface of ',I6,' atoms is larger than the',' molecule of ',I6,' atoms')",
                   surface, natoms);
        progexit(9);
    }
    switch (seek_section("$surface")) {
    case Seek::found:
        break;
    case Seek::no_file:
    case Seek::no_opt:
        surface_error("(/,2X,'***ERROR*** There should be surface data',' but no OPT file found!')");
    case Seek::no_section:
        surface_error("(/,2X,'***ERROR*** There should be surface data',' but none found in OPT file!')");
    }
    constexpr std::string_view read_problem = "(/,2X,'***ERROR*** Problem Reading Surface Data',/,2X,'   Check your OPT file')";
    if (print >= 2)
        io::writef(iout, "(' Surface Constraint Data Read from OPT file')");
    const auto first = data_line(opt_unit);
    if (!first)
        surface_error(read_problem);
    // This form needs no atom list: it fixes the leading surface atoms, which are the first 3 *
    // surface coordinates.
    if (starts_with(*first, "fixed all")) {
        count = surface;
        std::fill_n(ifix.begin(), 3 * surface, 1);
        io::close_unit(opt_unit);
        return;
    }
    // The first line was read only to look for "fixed all"; it is data after all and must be read
    // again by the loop, or its atoms would be lost.
    io::backspace_unit(opt_unit);
    for (std::int64_t l = 1; l <= count; ++l) {
        const auto line = data_line(opt_unit);
        // Columns 11 to 50 hold up to ten atoms of four columns each, and the first zero or blank
        // field ends the list. Columns 1 to 10 are not examined.
        const auto atoms = line ? int_fields(*line, 11, 4, 10) : std::nullopt;
        if (!atoms)
            surface_error(read_problem);
        for (const long long atom : *atoms) {
            if (atom == 0)
                break;
            if (atom < 0 || atom > surface) {
                io::close_unit(opt_unit);
                io::writef(iout,
                           "(/,2X,'***ERROR*** Fixed Atom ',I4,' of surface data',' is greater than ',I3,/,"
                           "'   the total number of',' surface atoms. Check your input data')",
                           atom, surface);
                progexit(9);
            }
            // All three coordinates of the atom are fixed; atom 4 sets elements 9 to 11.
            std::fill_n(ifix.begin() + 3 * (atom - 1), 3, 1);
        }
    }
    io::close_unit(opt_unit);
}

// idum is stored by columns with ndum rows: the kind in the first column, then the seven atom
// fields. Entries not filled by the loop remain 0.
void RdDUM(std::int64_t natoms, std::int64_t ndum, std::span<std::int32_t> idum)
{
    std::fill_n(idum.begin(), ndum * dummy_columns, 0);
    switch (seek_section("$dummy")) {
    case Seek::found:
        break;
    case Seek::no_file:
        fatalerr(25, opt_label, "There Should be Dummy Atoms but no <opt> file found!", ndum, 0);
    case Seek::no_opt:
        fatalerr(26, opt_label, "No $optimize section found on <opt> file!", 0, 0);
    case Seek::no_section:
        fatalerr(27, opt_label, "There Should be Dummy Atoms but none found in <opt> file!", ndum, 0);
    }
    for (std::int64_t k = 0; k < ndum; ++k) {
        const auto line = data_line(opt_unit);
        const auto kind = line ? int_field(*line, 7, 4) : std::nullopt;
        const auto atoms = line ? int_fields(*line, 13, 4, 7) : std::nullopt;
        if (!kind || !atoms)
            unreadable(opt_label, 42, "Problem Reading Dummy Atom Data in <opt> file", k + 1);
        // The kind is stored as read, with no test of its range here.
        idum[at(k)] = static_cast<std::int32_t>(*kind);
        for (std::size_t c = 0; c < atoms->size(); ++c) {
            const long long atom = (*atoms)[c];
            // A dummy atom is built from real atoms only.
            if (atom < 0 || atom > natoms) {
                io::close_unit(opt_unit);
                fatalerr(45, opt_label, "Dummy Atom (# given) Defined from Non-Existent Atom", natoms + k + 1, atom);
            }
            // With 3 dummy atoms, the first defining atom of the second one goes to element 1 * 3
            // + 1 = 4. A zero is stored like any other entry and does not end the list, so later
            // fields keep their column.
            idum[at((static_cast<std::int64_t>(c) + 1) * ndum + k)] = static_cast<std::int32_t>(atom);
        }
    }
    io::close_unit(opt_unit);
}

// Targets come in two passes. The loop stores the values given in the deck and marks the
// constraints without one; those are evaluated from the geometry afterwards. ncons, ncomp and
// ncline must agree with the section, as they size the arrays filled here.
void RdCONS(std::int64_t maxcons, int& contype, std::int64_t ncons, std::int64_t ncomp, std::int64_t ncline,
            int coordsys, std::int64_t natoms, std::int64_t ndum, std::span<const std::int32_t> idum,
            std::span<double> xyz, const ConstraintArrays& cons)
{
    // Tested before the arrays are cleared, because the fills below already write ncons entries.
    if (ncons > maxcons)
        fatalerr(28, opt_label, "Trying to Impose Too Many Constraints.  Maximum Allowed is", maxcons, 0);
    std::fill_n(cons.icon.begin(), 4 * ncons, 0);
    if (ncomp >= 1)
        std::fill_n(cons.icprim.begin(), 5 * ncline, 0);
    switch (seek_section("$constraint")) {
    case Seek::found:
        break;
    case Seek::no_file:
    case Seek::no_opt:
        fatalerr(29, opt_label, "There Should be Constraints but no <opt> file found!", ncons, 0);
    case Seek::no_section:
        fatalerr(30, opt_label, "There Should be Constraints but none found in <opt> file!", ncons, 0);
    }
    // Constraints may name dummy atoms, which are numbered behind the real ones from natoms + 1 to
    // ntotal.
    const std::int64_t ntotal = natoms + ndum;
    // Marks the constraints whose target is to be the present value; a target of 0 could not serve
    // as the mark, since it is valid for angles.
    std::vector<bool> current(at(ncons), false);
    std::int64_t blocks = 0, terms = 0, line_number = 0;
    const auto composite_error = [] {
        io::close_unit(opt_unit);
        fatalerr(38, opt_label, "Error in number or composition of Composite Constraints", 0, 0);
    };
    // One pass handles one constraint, not one line. A composite takes all its lines up to "#end",
    // so line_number runs ahead of j.
    for (std::int64_t j = 0; j < ncons; ++j) {
        auto line = data_line(opt_unit);
        ++line_number;
        if (!line)
            unreadable(opt_label, con_read_error, con_read_message, line_number);
        const std::string key = columns(*line, 1, 4);
        const std::size_t words = blank_words(*line).size();
        // A composite keeps this zero as its target and its four zeros in icon; its atoms and
        // weights go to icprim and wcomp instead.
        cons.rcon[at(j)] = 0.0;
        if (key == "#com") {
            cons.ictyp[at(j)] = con_composite;
            // Only the blocks the set-up reader counted have room.
            if (blocks >= ncomp)
                composite_error();
            for (;;) {
                line = data_line(opt_unit);
                ++line_number;
                // The end of the file before "#end" is an error, so a block left open cannot pass
                // as complete.
                if (!line)
                    composite_error();
                if (starts_with(*line, "#end"))
                    break;
                const std::string prim_key = columns(*line, 1, 4);
                const ConKind* kind = find_kind(prim_key, true);
                if (kind == nullptr) {
                    io::close_unit(opt_unit);
                    fatalerr(37, opt_label, "Unknown Composite Constraint Type: " + prim_key, 0, 0);
                }
                const std::size_t prim_words = blank_words(*line).size();
                const auto without = static_cast<std::size_t>(kind->natoms) + 1;
                if (prim_words != without && prim_words != without + 1) {
                    io::close_unit(opt_unit);
                    fatalerr(kind->word_error, opt_label, kind->composite_message, 0, 0);
                }
                // Tested before writing, as icprim and wcomp are filled only up to ncline terms
                // over all blocks together.
                if (terms >= ncline)
                    composite_error();
                const ConLine term = parse_con_line(*line, kind->natoms, prim_words == without + 1, line_number, ntotal);
                // Each term takes five entries, the kind and four atoms. The third term starts at
                // element 10.
                cons.icprim[at(5 * terms)] = kind->code;
                std::copy(term.atoms.begin(), term.atoms.end(), cons.icprim.begin() + 5 * terms + 1);
                // The optional number on a term is its weight, taken without unit conversion, and
                // 1 when absent. The line "stre 1 2 -1.0" gives a stretch of weight -1.
                cons.wcomp[at(terms)] = prim_words == without + 1 ? term.value : 1.0;
                ++terms;
            }
            // Holds the running total of terms for now; the differences are formed once all blocks
            // are read.
            cons.icomp[at(blocks)] = static_cast<std::int32_t>(terms);
            ++blocks;
            continue;
        }
        const ConKind* kind = find_kind(key, false);
        if (kind == nullptr) {
            io::close_unit(opt_unit);
            fatalerr(36, opt_label, "Unknown Constraint Type: " + key, 0, 0);
        }
        cons.ictyp[at(j)] = kind->code;
        const auto without = static_cast<std::size_t>(kind->natoms) + 1;
        if (words != without && words != without + 1) {
            io::close_unit(opt_unit);
            fatalerr(kind->word_error, opt_label, kind->word_message, 0, 0);
        }
        const bool with_value = words == without + 1;
        const ConLine parsed = parse_con_line(*line, kind->natoms, with_value, line_number, ntotal);
        std::copy(parsed.atoms.begin(), parsed.atoms.end(), cons.icon.begin() + 4 * j);
        // Only a value from the deck needs conversion and limit tests; ConValue supplies the
        // others after the loop.
        if (with_value)
            cons.rcon[at(j)] = con_target(kind->code, parsed.value);
        else
            current[at(j)] = true;
    }
    io::close_unit(opt_unit);
    // Too many blocks or terms already stop the run inside the loop, so this catches a section
    // that holds fewer than announced.
    if (ncomp >= 1 && (blocks != ncomp || terms != ncline))
        composite_error();
    // Turns running totals into terms per block. It must go from the back so that each subtraction
    // still finds the total before it: 2, 5, 6 becomes 2, 3, 1, whereas going forward would give 3
    // for the last block.
    for (std::int64_t b = blocks - 1; b >= 1; --b)
        cons.icomp[at(b)] -= cons.icomp[at(b - 1)];

    // The current values of constraints on dummy atoms need the dummy atoms
    // in place: the normal kind takes its side from the torsion targets read.
    if (ndum > 0)
        PosDUM(1, natoms, ndum, ncons, xyz, dummy_columns, idum, cons.ictyp, cons.rcon, cons.icon);
    for (std::int64_t j = 0; j < ncons; ++j)
        if (current[at(j)]) {
            std::array<std::int32_t, 4> atoms{};
            std::copy_n(cons.icon.begin() + 4 * j, 4, atoms.begin());
            // ntotal, not natoms, is passed because the atoms may include dummy atoms.
            cons.rcon[at(j)] = ConValue(cons.ictyp[at(j)], ntotal, atoms, xyz);
        }
    // Only a contype of 0 asks for the choice; a value set by the caller is kept. This has to
    // follow the evaluation above, since a torsion held at its present value may be near planarity
    // too.
    if (contype == 0)
        contype = choose_contype(coordsys, ncons, cons.ictyp, cons.rcon);
}

// Reads exactly nlines lines in fixed columns, the atom in 1-4 and up to eight partners in 7-38,
// and adds the bonds to those in ic. An unreadable line ends the run here, unlike in InpCONN.
void RdCONN(std::int64_t natoms, std::int64_t nlines, int print, std::span<std::int32_t> ic)
{
    switch (seek_section("$connect")) {
    case Seek::found:
        break;
    case Seek::no_file:
    case Seek::no_opt:
        fatalerr(39, opt_label, "There Should be Connectivity Data but no <opt> file found!", 0, 0);
    case Seek::no_section:
        fatalerr(40, opt_label, "There Should be Connectivity Data but none found in <opt> file!", 0, 0);
    }
    if (print >= 2)
        io::writef(igetival("iout"), "(' Additional Atomic Connectivity Read from <opt> file')");
    for (std::int64_t l = 1; l <= nlines; ++l) {
        const auto line = data_line(opt_unit);
        const auto atom = line ? int_field(*line, 1, 4) : std::nullopt;
        const auto bonded = line ? int_fields(*line, 7, 4, max_bonded) : std::nullopt;
        if (!atom || !bonded)
            unreadable(opt_label, 41, "Problem Reading Atomic Connectivity", 0);
        set_bonds(natoms, l, *atom, *bonded, ic);
    }
    io::close_unit(opt_unit);
    // The diagonal test does not close the unit, so it comes after the close.
    check_self_bonds(natoms, ic);
}

// Reads the connectivity from a named file in free format, without asking for a "$opt" line. A
// file without "$connect" adds no bonds and is no error, but an atom number out of range still
// ends the run in set_bonds.
void InpCONN(const std::string& file, std::int64_t natoms, std::span<std::int32_t> ic)
{
    const std::string name = file.substr(0, at(nblen(file, std::min<std::int64_t>(256, std::ssize(file)))));
    if (!io::try_open_unit(opt_unit, name, io::Status::Old))
        fatalerr(39, opt_label, "There Should be an options file but none found!", 0, 0);
    std::string line;
    bool found = false;
    while (io::read_line(opt_unit, line))
        if (starts_with(line, "$connect")) {
            found = true;
            break;
        }
    std::vector<std::string> lines;
    // The lines are collected up to "$endconn" or the end of the file, so no count is needed
    // beforehand. Testing found first avoids a read when the section is absent.
    while (found && io::read_line(opt_unit, line) && !starts_with(line, "$endconn"))
        lines.push_back(line.substr(0, line_columns));
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::vector<std::string> tokens = io::split_list(lines[l]);
        // The first value is the atom, the other eight its partners, and tokens beyond the ninth
        // are ignored. Places not filled stay 0, which ends the partner list in set_bonds: "1 2 3"
        // bonds atom 1 to 2 and 3.
        std::array<long long, max_bonded + 1> values{};
        bool readable = true;
        for (std::size_t t = 0; t < tokens.size() && t < values.size(); ++t) {
            // An empty item keeps its place with the value 0, so the items behind it are not
            // shifted.
            if (tokens[t].empty())
                continue;
            const auto value = io::parse_int(tokens[t]);
            if (!value) {
                readable = false;
                break;
            }
            values[t] = *value;
        }
        // An unreadable line is passed over as the card-time estimate only
        // needs the bonds it can get.
        if (readable)
            set_bonds(natoms, static_cast<std::int64_t>(l) + 1, values[0],
                      std::span<const long long>(values).subspan(1), ic);
    }
    io::close_unit(opt_unit);
    check_self_bonds(natoms, ic);
}

} // namespace zam
