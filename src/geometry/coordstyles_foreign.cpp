// Readers of the coordinate files of other programs (see coordstyles.hpp):
// PDB-style records, the BIOSYM archive layout, HyperChem, MOL files and the
// builder's $coord layout. Columns in the comments are 1-based, as in the
// layouts' own descriptions.
#include "geometry/coordstyles.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/elementdata.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

// Columns first..last (1-based) of an 80-column line.
std::string_view columns(std::string_view line, std::size_t first, std::size_t last)
{
    // Columns 31 to 38 become substr(30, 8). The result is a view into the line, so it must be
    // used before the next read overwrites that line.
    return line.substr(first - 1, last - first + 1);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    lowcase(out, static_cast<std::int64_t>(out.size()));
    return out;
}

// A fixed-column number with implied decimals; an unreadable field stops
// the run rather than passing as some other number.
double column_real(std::string_view line, std::size_t first, std::size_t last, int decimals, std::string_view label,
                   std::int64_t centre)
{
    // The centre is only passed on for the report; callers give the count so far plus one, the
    // number the centre will have once it is added.
    const std::optional<double> value = io::read_real_field(columns(line, first, last), decimals);
    if (!value)
        fatalerr(1, label, "Problems reading geometry - check your input", centre, 0);
    return *value;
}

// The atomic number of a two-character element field, or the run stops.
std::int32_t element(std::string_view symbol, std::string_view label, std::int64_t centre)
{
    // A negative value from the table marks an unknown symbol. Zero passes as a valid result.
    const std::int32_t z = elemtable(symbol);
    if (z < 0)
        fatalerr(1, label, "unidentified atomic symbol " + std::string(symbol), centre, centre);
    return z;
}

// The shared last step of the readers here: the symbol is lower-cased before the table lookup, and
// the atomic number becomes the charge. No mass is passed, so the list records 0 for it. An
// unknown symbol ends the run before anything is added.
void add_centre(CentreList& centres, std::string_view symbol, std::string_view label, double x, double y, double z)
{
    std::string name = lowered(symbol);
    const std::int32_t atomic = element(name, label, centres.count() + 1);
    centres.add(static_cast<double>(atomic), x, y, z, name);
}

// PDB records -----------------------------------------------------------

constexpr std::string_view pdb_label = "readpdb";

// Expects a lower-cased record name without trailing blanks. The prefix test also accepts "atom"
// with further characters in columns 5 and 6, while the other record must match in full.
bool pdb_centre(std::string_view record)
{
    return record.starts_with("atom") || record == "hetatm";
}

// The element of an ATOM/HETATM record. Columns 77-78 hold it in files
// that follow the layout in full; only older files leave them blank, and
// there the atom name's first two columns must serve, which takes a
// hydrogen named HG21 for mercury.
std::string pdb_element(std::string_view line)
{
    std::string symbol(columns(line, 77, 78));
    if (symbol == "  ")
        symbol = columns(line, 13, 14);
    // Left-justifies a one-letter symbol: an atom name " CA " gives " C" from columns 13-14, which
    // becomes "C ". Two-letter symbols such as "FE" stay as they are.
    if (symbol[0] == ' ' && symbol[1] != ' ')
        symbol = std::string{symbol[1], ' '};
    return symbol;
}

void pdb_atom(std::string_view line, CentreList& centres)
{
    // Taken before the add, so that a report on any of the three coordinates names the centre
    // being read.
    const std::int64_t centre = centres.count() + 1;
    const double x = column_real(line, 31, 38, 3, pdb_label, centre);
    const double y = column_real(line, 39, 46, 3, pdb_label, centre);
    const double z = column_real(line, 47, 54, 3, pdb_label, centre);
    add_centre(centres, pdb_element(line), pdb_label, x, y, z);
}

// BIOSYM archive -------------------------------------------------------

constexpr std::string_view car_label = "readcar";

// Ignores case and looks at the first columns only, so an atom whose name starts with "end" would
// also count as an end line.
bool car_end(std::string_view line)
{
    return lowered(columns(line, 1, 5)).starts_with("end");
}

void car_atom(std::string_view line, CentreList& centres)
{
    const std::int64_t centre = centres.count() + 1;
    const double x = column_real(line, 6, 20, 8, car_label, centre);
    const double y = column_real(line, 21, 35, 8, car_label, centre);
    const double z = column_real(line, 36, 50, 8, car_label, centre);
    add_centre(centres, columns(line, 72, 73), car_label, x, y, z);
}

} // namespace

std::int64_t readpdb(int unit, CentreList& centres)
{
    const std::int64_t first = centres.count();
    std::string line;
    // The header: everything before the first ATOM or HETA... record.
    bool found = false;
    // Stops with the first atom record still in the line, since the loop below works on it before
    // reading again. If the file ends first, found stays false, the second loop is skipped and the
    // result is 0.
    while (read_geom_line(unit, line, pdb_label)) {
        const std::string head = lowered(columns(line, 1, 4));
        if (head == "atom" || head == "heta") {
            found = true;
            break;
        }
    }
    while (found) {
        const std::string record = lowered(columns(line, 1, 6));
        // The prefix also matches "endmdl", so of a file with several models only the first is
        // read.
        if (record.starts_with("end"))
            break;
        std::string_view name = record;
        // On a blank record find_last_not_of gives npos, and adding 1 wraps it to 0: the name
        // becomes empty and the line is passed over like any other record that is no atom.
        name = name.substr(0, name.find_last_not_of(' ') + 1);
        if (pdb_centre(name))
            pdb_atom(line, centres);
        // Reading at the bottom of the loop keeps the first record from being lost; the end of the
        // file clears found and ends the loop without an error.
        found = read_geom_line(unit, line, pdb_label);
    }
    return centres.count() - first;
}

std::int64_t readcar(int unit, CentreList& centres)
{
    const std::int64_t first = centres.count();
    // The unit number alone tells the deck from a separate file, so the reader must be called with
    // the deck's own unit for the shorter header.
    const int header_lines = unit == igetival("inp") ? 2 : 4;
    std::string line;
    for (int k = 0; k < header_lines; ++k)
        if (!read_geom_line(unit, line, car_label))
            return 0;
    while (read_geom_line(unit, line, car_label)) {
        if (car_end(line)) {
            centres.close_molecule();
            // The line after an end line decides: a second end line or the end of the file
            // finishes the reading, anything else is already the first atom of the next molecule
            // and falls through to car_atom. Three atoms, end, two atoms, end, end give the
            // boundaries 0, 3, 5.
            if (!read_geom_line(unit, line, car_label) || car_end(line))
                break;
        }
        car_atom(line, centres);
    }
    // An archive cut short after its last atoms still holds a molecule.
    centres.close_molecule();
    return centres.count() - first;
}

std::int64_t readhyper(int unit, CentreList& centres)
{
    constexpr std::string_view label = "readhyper";
    const std::int64_t first = centres.count();
    std::string line;
    while (read_geom_line(unit, line, label)) {
        if (line.starts_with("endmol")) {
            // The line after a molecule (the next "mol" line) is passed over.
            if (!read_geom_line(unit, line, label))
                break;
            continue;
        }
        // The blank after the word is part of the test, so longer words that begin with "atom" are
        // not taken for atom lines. The test is case-sensitive.
        if (!line.starts_with("atom "))
            continue;
        const std::int64_t centre = centres.count() + 1;
        // The fields are counted from 0 with "atom" as field 0: field 3 is the element and fields
        // 7 to 9 are x, y and z, hence at least ten. They are views into the line and hold only
        // until the next read.
        const std::vector<std::string_view> fields = split_words(line);
        if (fields.size() < 10)
            fatalerr(1, label, "Problems reading geometry - check your input", centre, 0);
        std::array<double, 3> xyz{};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::optional<double> value = io::parse_real(fields[7 + k]);
            if (!value)
                fatalerr(1, label, "Problems reading geometry - check your input", centre, 0);
            xyz[k] = *value;
        }
        // Cut and padded to the two characters the element lookup is given: "C" becomes "C ".
        std::string symbol(fields[3].substr(0, 2));
        symbol.resize(2, ' ');
        add_centre(centres, symbol, label, xyz[0], xyz[1], xyz[2]);
    }
    return centres.count() - first;
}

std::int64_t readmol(int unit, CentreList& centres)
{
    constexpr std::string_view label = "readmol";
    const std::int64_t first = centres.count();
    std::string line;
    // Lines blank in columns 1 to 8 are passed over; the first other line must carry the atom
    // count.
    do {
        if (!read_geom_line(unit, line, label))
            fatalerr(1, label, "End of file when reading MOL file", 0, 0);
    } while (columns(line, 1, 8) == std::string(8, ' '));
    const std::vector<std::string> tokens = io::split_list(columns(line, 1, 8));
    // Only the first item is used. An empty list gives no value and so ends in the same report as
    // text that is no number.
    const std::optional<long long> natoms = tokens.empty() ? std::nullopt : io::parse_int(tokens.front());
    if (!natoms || *natoms < 0)
        fatalerr(1, label, "Unreadable atom count in MOL file", 0, 0);
    // Exactly natoms lines are read, so whatever follows the atoms stays unread on the unit. A
    // count of 0 reads nothing and returns 0.
    for (long long k = 0; k < *natoms; ++k) {
        if (!read_geom_line(unit, line, label))
            fatalerr(1, label, "End of file when reading MOL file", 0, 0);
        const std::int64_t centre = centres.count() + 1;
        const double x = column_real(line, 1, 10, 4, label, centre);
        const double y = column_real(line, 11, 20, 4, label, centre);
        const double z = column_real(line, 21, 30, 4, label, centre);
        add_centre(centres, columns(line, 32, 33), label, x, y, z);
    }
    return centres.count() - first;
}

std::int64_t readzmb(int unit, CentreList& centres)
{
    constexpr std::string_view label = "readzmb";
    const std::int64_t first = centres.count();
    // Applies to every atom line until a $coord line sets another value; atoms before the first
    // $coord line are taken unscaled.
    double factor = 1.0;
    std::string line;
    while (true) {
        // Here the end of the file is an error, because only a $connectivity or $end line finishes
        // this layout.
        if (!read_geom_line(unit, line, label))
            fatalerr(1, label, "End of file when reading ZMB file", 0, 0);
        // The closing words and $coord must be tested before the general "$" test below, which
        // would otherwise pass over them as unknown sections.
        if (line.starts_with("$connectivity") || line.starts_with("$end"))
            break;
        if (line.starts_with("$coord")) {
            factor = column_real(line, 8, 22, 10, label, centres.count() + 1);
            continue;
        }
        if (line.front() == '$' || columns(line, 1, 8) == std::string(8, ' '))
            continue;
        const std::int64_t centre = centres.count() + 1;
        const double x = column_real(line, 1, 15, 10, label, centre);
        const double y = column_real(line, 17, 31, 10, label, centre);
        const double z = column_real(line, 33, 47, 10, label, centre);
        // The factor multiplies the coordinates before they are stored, so the list never holds
        // the unscaled values.
        add_centre(centres, columns(line, 54, 55), label, factor * x, factor * y, factor * z);
    }
    return centres.count() - first;
}

} // namespace zam
