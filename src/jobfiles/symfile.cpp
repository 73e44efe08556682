// The symmetry file <job>.sym (see symfile.hpp).
#include "jobfiles/symfile.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace zam {

namespace {

// Writes and reads the symmetry file, whose layout WrSYM and RdSYM share line by line, so a change
// to one has to be matched in the other. Group, counts and rotation matrix come first, then the
// unique atoms, the operations and one equivalence list per operation. RdSYM either reads all of
// it or stops after the rotation matrix and fills in values for a molecule without symmetry. Both
// work on one fixed unit and end in fatalerr on bad counts or I/O errors.
constexpr int sym_unit = 40;
constexpr std::string_view rd_label = "File IO routine <RdSYM>";
constexpr std::string_view wr_label = "File IO routine <WrSYM>";
constexpr std::string_view lost_message = "Unable to find or Unexpected End of <sym> file!";

// Atom numbers stand in I4 fields twenty to a line; a count that would not
// fit them cannot be read back.
constexpr std::int64_t max_i4 = 9999;
constexpr std::int64_t per_line = 20;

// Cuts a longer text and pads a shorter one, so the field always has the given width.
std::string padded(std::string_view text, std::size_t width)
{
    std::string field(text.substr(0, std::min(text.size(), width)));
    field.resize(width, ' ');
    return field;
}

// The three rows of a 3 x 3 matrix stored column by column.
void write_matrix(std::span<const double> m)
{
    // The element in a given row and column sits at row + 3 * column, so the first line printed
    // holds m[0], m[3] and m[6].
    for (std::size_t row = 0; row < 3; ++row)
        io::writef(sym_unit, "(3F20.14)", m[row], m[row + 3], m[row + 6]);
}

// A list of integers twenty to a line; an empty list is one empty line, the
// record a reader of the list passes over.
template <class Value>
void write_int_list(std::int64_t count, Value value)
{
    if (count == 0) {
        io::write_line(sym_unit, "");
        return;
    }
    std::vector<io::FmtValue> values;
    // A count of 45 gives three lines, of 20, 20 and 5 numbers; read_atom_list steps through them
    // in the same way.
    for (std::int64_t first = 0; first < count; first += per_line) {
        values.clear();
        for (std::int64_t k = first; k < std::min(count, first + per_line); ++k)
            values.emplace_back(static_cast<long long>(value(k)));
        for (const std::string& record : io::format_records("(20I4)", values))
            io::write_line(sym_unit, record);
    }
}

// End of file is fatal here, so callers can use the line without a check of their own.
std::string next_line()
{
    std::string line;
    if (!io::read_line(sym_unit, line))
        fatalerr(5, rd_label, lost_message, 0, 0);
    return line;
}

// The two numbers only go into the message: a column for a count, a row counted from 1 for a
// matrix.
[[noreturn]] void unreadable(std::int64_t n1, std::int64_t n2)
{
    fatalerr(5, rd_label, "Unreadable line on <sym> file", n1, n2);
}

// A count behind its 8-column key. Written in I4, it is read from column 9
// to the end of the line, so that a wider count (a large $ndeg) reads whole.
std::int64_t count_after_key(const std::string& line, std::int64_t column)
{
    // The column counts from 0, so 8 means the ninth. The length test keeps substr from throwing
    // on a line shorter than that.
    const std::optional<long long> value =
        io::parse_int(line.size() > std::size_t(column) ? std::string_view(line).substr(std::size_t(column)) : "");
    if (!value)
        unreadable(column, 0);
    return *value;
}

void read_matrix(std::span<double> m)
{
    for (std::size_t row = 0; row < 3; ++row) {
        const auto values = io::read_formatted(next_line(), "(3F20.14)");
        if (!values)
            unreadable(std::int64_t(row) + 1, 0);
        // Puts each row back into column-by-column storage, the reverse of write_matrix.
        for (std::size_t col = 0; col < 3; ++col)
            m[row + 3 * col] = (*values)[col].as_real();
    }
}

// count atom numbers (20I4) into out(0..count-1), each in 1..natoms.
void read_atom_list(std::int64_t count, std::int64_t natoms, std::span<std::int64_t> out)
{
    // Consumes the empty line that write_int_list leaves for an empty list; without this the
    // following reads would be one line off.
    if (count == 0) {
        next_line();
        return;
    }
    for (std::int64_t first = 0; first < count; first += per_line) {
        const std::string line = next_line();
        for (std::int64_t k = first; k < std::min(count, first + per_line); ++k) {
            // The position restarts on each line: entry k = 23 lies on the line with first = 20,
            // at column 12.
            const std::size_t column = std::size_t(4 * (k - first));
            const std::string_view field =
                column < line.size() ? std::string_view(line).substr(column, 4) : std::string_view{};
            const std::optional<long long> atom = io::read_int_field(field);
            // The range check lets callers use the numbers as 1-based atom indices; the message
            // gives the entry's place in the list.
            if (!atom || *atom < 1 || *atom > natoms)
                fatalerr(5, rd_label, "Atom number out of range on <sym> file", k + 1, atom.value_or(0));
            out[std::size_t(k)] = *atom;
        }
    }
}

} // namespace

void WrSYM(std::int64_t natoms, std::span<const double> rotation, std::string_view group, std::int64_t ntrans,
           std::int64_t ndeg, std::int64_t nuniq, std::span<const std::int64_t> unique_atoms,
           std::span<const double> operations, std::span<const std::int64_t> equivalences)
{
    // All checks come before the file is opened, so bad arguments do not touch an existing one.
    if (natoms < 0 || natoms > max_i4 || ntrans < 0 || ntrans > max_i4 || nuniq < 0 || nuniq > natoms)
        fatalerr(5, wr_label, "Symmetry counts out of range: natoms, ntrans", natoms, ntrans);
    // Dividing the sizes avoids a product that could overflow, and natoms > 0 guards the division
    // by natoms.
    if (rotation.size() < 9 || operations.size() / 9 < std::size_t(ntrans) ||
        unique_atoms.size() < std::size_t(nuniq) ||
        (natoms > 0 && equivalences.size() / std::size_t(natoms) < std::size_t(ntrans)))
        fatalerr(5, wr_label, "Symmetry arrays shorter than their counts", natoms, ntrans);

    try {
        io::open_unit(sym_unit, jobfile(".sym"), io::Status::Renew);
        io::write_line(sym_unit, "$symmetry");
        io::write_line(sym_unit, "$group  " + padded(group, 4));
        io::writef(sym_unit, "(A8,I4)", "$natoms ", natoms);
        io::writef(sym_unit, "(A8,I4)", "$ntrans ", ntrans);
        // A value above 9999 would overflow I4, so I0 writes it in full; RdSYM takes the count up
        // to the end of the line.
        io::writef(sym_unit, ndeg > max_i4 ? "(A8,I0)" : "(A8,I4)", "$ndeg   ", ndeg);
        io::write_line(sym_unit, "$rotation_matrix:");
        write_matrix(rotation);
        // The key text is 19 characters long, which puts the count in columns 20-23, where RdSYM
        // looks for it.
        io::writef(sym_unit, "('$sym_unique_atoms  ',I4)", nuniq);
        write_int_list(nuniq, [&](std::int64_t k) { return unique_atoms[std::size_t(k)]; });
        for (std::int64_t op = 0; op < ntrans; ++op) {
            io::writef(sym_unit, "('symmetry_operation:  ',I4)", op + 1);
            write_matrix(operations.subspan(std::size_t(9 * op), 9));
        }
        io::write_line(sym_unit, "$equivalent_atoms_array:");
        // The table is packed with natoms entries per operation, so operation op starts at op *
        // natoms. With no atoms each operation still gets its empty line.
        for (std::int64_t op = 0; op < ntrans; ++op)
            write_int_list(natoms, [&](std::int64_t k) { return equivalences[std::size_t(op * natoms + k)]; });
        io::write_line(sym_unit, "$end");
        io::close_unit(sym_unit);
    } catch (const io::IoError& error) {
        fatalerr(5, wr_label, error.what(), natoms, ntrans);
    }
}

void RdSYM(bool full, std::int64_t& natoms, std::span<double> rotation, std::string& group, std::int64_t& ntrans,
           std::int64_t& ndeg, std::int64_t& nuniq, std::span<std::int64_t> unique_atoms,
           std::span<double> operations, std::span<std::int64_t> equivalences)
{
    // On entry natoms is the caller's column length in the equivalence table. It is saved here
    // because natoms is overwritten with the file's count below.
    const std::int64_t column_length = natoms;
    if (rotation.size() < 9)
        fatalerr(5, rd_label, "Rotation matrix shorter than 9", std::int64_t(rotation.size()), 0);
    if (!io::try_open_unit(sym_unit, jobfile(".sym"), io::Status::Old))
        fatalerr(5, rd_label, lost_message, 0, 0);
    try {
        std::string line;
        // Skips anything ahead of the "$symmetry" line; if there is none, next_line ends the loop
        // with a fatal error.
        do {
            line = next_line();
        } while (line.substr(0, 4) != "$sym");

        line = next_line();
        group = padded(line.size() > 8 ? std::string_view(line).substr(8) : "", 4);
        lowcase(group, 4);
        const std::int64_t file_atoms = count_after_key(next_line(), 8);
        ntrans = count_after_key(next_line(), 8);
        ndeg = count_after_key(next_line(), 8);
        if (file_atoms < 0 || ntrans < 0)
            fatalerr(5, rd_label, "Negative count on <sym> file: natoms, ntrans", file_atoms, ntrans);
        natoms = file_atoms;
        // Passes over the "$rotation_matrix:" heading.
        next_line();
        read_matrix(rotation);

        if (full) {
            line = next_line();
            // Padded to 23 columns so that the four-column field starting at offset 19 exists even
            // on a short line.
            line.resize(std::max<std::size_t>(line.size(), 23), ' ');
            const std::optional<long long> unique_count = io::read_int_field(std::string_view(line).substr(19, 4));
            if (!unique_count)
                unreadable(0, 0);
            nuniq = *unique_count;
            // Every count is checked against the caller's arrays before
            // anything is stored behind it.
            if (nuniq < 0 || nuniq > natoms || std::size_t(nuniq) > unique_atoms.size())
                fatalerr(5, rd_label, "Unique-atom count does not fit: nuniq, room", nuniq,
                         std::int64_t(unique_atoms.size()));
            if (operations.size() / 9 < std::size_t(ntrans))
                fatalerr(5, rd_label, "More symmetry operations than room: ntrans, room", ntrans,
                         std::int64_t(operations.size() / 9));
            // A molecule smaller than the caller's column length is accepted, a larger one is not,
            // as its lists would run into the next column.
            if (natoms > column_length ||
                (column_length > 0 && equivalences.size() / std::size_t(column_length) < std::size_t(ntrans)))
                fatalerr(5, rd_label, "Equivalence table does not fit: natoms, ntrans", natoms, ntrans);

            read_atom_list(nuniq, natoms, unique_atoms);
            for (std::int64_t op = 0; op < ntrans; ++op) {
                // The heading of each operation is skipped without checking its number; the order
                // in the file decides.
                next_line();
                read_matrix(operations.subspan(std::size_t(9 * op), 9));
            }
            next_line();
            // Columns keep the caller's spacing: with a column length of 10 and 3 atoms, the
            // second operation fills entries 10 to 12 and leaves 13 to 19 as they were.
            for (std::int64_t op = 0; op < ntrans; ++op)
                read_atom_list(natoms, natoms, equivalences.subspan(std::size_t(op * column_length)));
        } else {
            if (std::size_t(natoms) > unique_atoms.size())
                fatalerr(5, rd_label, "Unique-atom list shorter than the atoms: natoms, room", natoms,
                         std::int64_t(unique_atoms.size()));
            // Replaces the group and degree count read above, while ntrans and the rotation keep
            // the file's values. The operations and equivalences arrays are not touched.
            group = "c1  ";
            // Three atoms give 3; one or two atoms would give -3 or 0 and are raised to 1.
            ndeg = std::max<std::int64_t>(3 * natoms - 6, 1);
            nuniq = natoms;
            // Without symmetry each atom is its own unique atom, so the list is simply 1 to
            // natoms.
            for (std::int64_t atom = 1; atom <= natoms; ++atom)
                unique_atoms[std::size_t(atom - 1)] = atom;
        }
        io::close_unit(sym_unit);
    } catch (const io::IoError& error) {
        fatalerr(5, rd_label, error.what(), 0, 0);
    }
}

} // namespace zam
