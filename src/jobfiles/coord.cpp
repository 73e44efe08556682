// The coordinate file <job>.coord (see coord.hpp): its writer, its two
// section readers and the reload of its coordinates into the nuclear and
// basis tables.
#include "jobfiles/coord.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/gradfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

// WrCoord and UpdCoord open the job's file themselves on these fixed units and close them again;
// RdCoord and RdCoordF read from the unit their caller opened.
constexpr int write_unit = 40;
constexpr int update_unit = 1;
constexpr std::int64_t error_number = 4;

// Builds the columns that read_atom expects: the name in 1 to 8, two blanks, then 20 columns per
// value, so x starts at 11, y at 31, z at 51, the charge at 71 and the mass at 91. A longer name
// is cut to 8 characters.
std::string atom_line(std::string_view name, std::span<const double> values)
{
    std::string line(name.substr(0, std::min<std::size_t>(name.size(), 8)));
    line.resize(8, ' ');
    line += "  ";
    for (double value : values)
        line += f20_14(value);
    return line;
}

// Views of the caller's arrays, with three entries of xyz per atom; what is read goes straight
// into them. It lets one reader serve both line forms, with `full` deciding whether charges and
// masses are touched.
struct Section {
    std::span<std::string> names;
    std::span<double> xyz;
    std::span<double> charges; // empty for RdCoord
    std::span<double> masses;
    bool full = false;         // five values per line (RdCoordF)
    std::string_view label;
};

// Reads one atom line into entry `atom` (1-based); RdCoordF sees 110
// columns, RdCoord 80, of which it uses the first 70.
void read_atom(const Section& s, std::string line, std::int64_t atom)
{
    // The line is taken by value because it is changed here. Short lines are filled with blanks to
    // the width of the format, and RdCoord cuts off a part of the charge and mass columns, which
    // it does not use.
    line.resize(s.full ? 110 : 80, ' ');
    const auto fields = io::read_formatted(line, s.full ? "(A8,2X,5F20.14)" : "(A8,2X,3F20.14)");
    if (!fields)
        fatalerr(error_number, s.label, "Unreadable atom line on <coord> file, atom", atom, 0);
    const std::size_t k = std::size_t(atom - 1);
    s.names[k] = std::string((*fields)[0].as_text());
    // Field 0 is the name, so the coordinates are fields 1 to 3 and, in the full form, charge and
    // mass are 4 and 5. Atom 2 fills xyz[3] to xyz[5].
    for (std::size_t c = 0; c < 3; ++c)
        s.xyz[3 * k + c] = (*fields)[1 + c].as_real();
    if (s.full) {
        s.charges[k] = (*fields)[4].as_real();
        s.masses[k] = (*fields)[5].as_real();
    }
}

void read_section(int unit, std::int64_t natoms, std::int64_t nmol, std::span<std::int64_t> boundaries,
                  const Section& s)
{
    // Dividing the size by 3 avoids a product that could overflow for a damaged count. The
    // negative test stands first, since the casts behind it would turn such a count into a huge
    // one.
    if (natoms < 0 || std::size_t(natoms) > s.names.size() || std::size_t(natoms) > s.xyz.size() / 3 ||
        (s.full && (std::size_t(natoms) > s.charges.size() || std::size_t(natoms) > s.masses.size())))
        fatalerr(error_number, s.label, "Atom count does not fit the arrays", natoms, std::int64_t(s.names.size()));
    // One list needs two entries, the 0 and the atom count. Otherwise one is enough to start with,
    // and further entries are checked as separators turn up.
    if (boundaries.size() < (nmol == 1 ? 2u : 1u))
        fatalerr(error_number, s.label, "No room for the molecule boundaries", nmol, std::int64_t(boundaries.size()));

    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    // Used for its position alone: the unit then stands at the first line behind "$coordinates",
    // and the three variables stay unused.
    rdcntrl(unit, 12, "$coordinates", cntrl::key_only, ival, rval, cval);
    boundaries[0] = 0;

    std::string line;
    try {
        if (nmol == 1) {
            // The counter moves on only after an atom has been read, so that skipping a separator
            // line does not use up an atom number.
            for (std::int64_t atom = 1; atom <= natoms;) {
                if (!io::read_line(unit, line))
                    fatalerr(error_number, s.label, "Unexpected end of <coord> file, atom", atom, natoms);
                // A caller that takes every atom as one list still reads the
                // file of a job of several molecules: their separators are
                // no atoms. The end line taken as an atom would hand the
                // caller an atom "$end" at the origin.
                if (!line.empty() && line.front() == '$') {
                    if (line.substr(1, 3) != "end")
                        continue;
                    fatalerr(error_number, s.label, "Too few atoms on <coord> file: found, expected", atom - 1,
                             natoms);
                }
                read_atom(s, line, atom);
                ++atom;
            }
            boundaries[1] = natoms;
            return;
        }

        // The general form counts every '$' line, the end line included, as the close of a
        // molecule. Molecules of 3 and 2 atoms give the boundaries 0, 3, 5, so nmol molecules need
        // nmol + 1 entries.
        std::int64_t atoms_read = 0;
        std::int64_t separators = 0;
        for (;;) {
            if (!io::read_line(unit, line))
                fatalerr(error_number, s.label, "No End-Of-File marker ($end) found on <coord> file", 0, 0);
            if (!line.empty() && line.front() == '$') {
                ++separators;
                // A negative nmol reads all atoms across the separators without noting any
                // boundary; UpdCoord uses this with a single-entry array.
                if (nmol >= 0) {
                    if (separators >= std::int64_t(boundaries.size()))
                        fatalerr(error_number, s.label, "More molecules on <coord> file than expected", separators,
                                 std::int64_t(boundaries.size()) - 1);
                    boundaries[std::size_t(separators)] = atoms_read;
                }
                if (line.substr(1, 3) == "end") {
                    // Entries the file does not fill would keep stale values
                    // that the caller takes for the geometry.
                    if (atoms_read < natoms)
                        fatalerr(error_number, s.label, "Too few atoms on <coord> file: found, expected", atoms_read,
                                 natoms);
                    return;
                }
                continue;
            }
            ++atoms_read;
            // Atoms beyond the number asked for are no error: reading stops at the first of them,
            // before it could be stored past the end of the arrays. The unit is then left behind
            // that line.
            if (atoms_read > natoms)
                return;
            read_atom(s, line, atoms_read);
        }
    } catch (const io::IoError& error) {
        fatalerr(error_number, s.label, error.what(), natoms, 0);
    }
}

} // namespace

void WrCoord(std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
             std::int64_t nmol, std::span<const std::int64_t> boundaries, std::span<const double> charges,
             std::span<const double> masses)
{
    constexpr std::string_view label = "File IO routine <WrCoord>";
    if (natoms < 0 || std::size_t(natoms) > names.size() || std::size_t(natoms) > xyz.size() / 3 ||
        std::size_t(natoms) > charges.size() || std::size_t(natoms) > masses.size())
        fatalerr(error_number, label, "Atom count does not fit the arrays", natoms, std::int64_t(names.size()));
    // Boundaries are used only for two or more molecules, so only then must they be valid; for one
    // molecule the span may be empty.
    if (nmol >= 2) {
        if (boundaries.size() < std::size_t(nmol) + 1)
            fatalerr(error_number, label, "Fewer molecule boundaries than molecules", nmol,
                     std::int64_t(boundaries.size()));
        // Every boundary is held within 0 to natoms because the writing loop turns them directly
        // into atom numbers, which index the arrays.
        for (std::int64_t k = 0; k <= nmol; ++k) {
            const std::int64_t b = boundaries[std::size_t(k)];
            if (b < 0 || b > natoms)
                fatalerr(error_number, label, "Molecule boundary outside the atoms", k, b);
        }
    }

    // A value that is not a finite number makes the file unreadable, and with
    // it the molecule of every later run: the old file stays instead.
    for (std::int64_t atom = 1; nmol >= 1 && atom <= natoms; ++atom) {
        // This check covers the same five values that are written, and it runs before the file is
        // opened. With nmol below 1 no atom is written, so none is checked.
        const std::size_t k = std::size_t(atom - 1);
        const std::array<double, 5> values{xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2], charges[k], masses[k]};
        if (!std::ranges::all_of(values, [](double v) { return std::isfinite(v); }))
            fatalerr(error_number, label, "Coordinate, charge or mass not a finite number, atom", atom, 0);
    }

    const auto write_atom = [&](std::int64_t atom) {
        const std::size_t k = std::size_t(atom - 1);
        const std::array<double, 5> values{xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2], charges[k], masses[k]};
        io::write_line(write_unit, atom_line(names[k], values));
    };
    try {
        io::open_unit(write_unit, jobfile(".coord"), io::Status::Renew);
        io::write_line(write_unit, "$coordinates");
        if (nmol == 1) {
            for (std::int64_t atom = 1; atom <= natoms; ++atom)
                write_atom(atom);
        } else if (nmol >= 2) {
            for (std::int64_t k = 1; k <= nmol; ++k) {
                // Boundaries count the atoms before a molecule, so molecule k runs from one past
                // the previous boundary to its own. With 0, 3, 5 the second holds atoms 4 and 5; a
                // separator follows atom 3 but not atom 5, where "$end" closes the list.
                for (std::int64_t atom = boundaries[std::size_t(k - 1)] + 1; atom <= boundaries[std::size_t(k)];
                     ++atom)
                    write_atom(atom);
                if (boundaries[std::size_t(k)] < natoms)
                    io::write_line(write_unit, "$molecule");
            }
        }
        io::write_line(write_unit, "$end");
        // Closed inside the try block, so that an error on closing is reported like a failed
        // write.
        io::close_unit(write_unit);
    } catch (const io::IoError& error) {
        fatalerr(error_number, label, error.what(), natoms, 0);
    }
}

void RdCoordF(int unit, std::int64_t natoms, std::span<std::string> names, std::span<double> xyz,
              std::int64_t nmol, std::span<std::int64_t> boundaries, std::span<double> charges,
              std::span<double> masses)
{
    read_section(unit, natoms, nmol, boundaries,
                 Section{names, xyz, charges, masses, true, "File IO routine <RdCoordF>"});
}

void RdCoord(int unit, std::int64_t natoms, std::span<std::string> names, std::span<double> xyz, std::int64_t nmol,
             std::span<std::int64_t> boundaries)
{
    // The empty charge and mass views are allowed because `full` is false: neither the size check
    // nor read_atom looks at them then.
    read_section(unit, natoms, nmol, boundaries, Section{names, xyz, {}, {}, false, "File IO routine <RdCoord>"});
}

// The tables come as const references but are still written, through their set functions. The
// counts are checked against the tables first, so the loops below stay within them.
void UpdCoord(std::int64_t natoms, std::int64_t ncs, const InxTable& inx, const NucTable& nuc,
              const BasdatTable& basdat)
{
    constexpr std::string_view label = "File IO routine <UpdCoord>";
    if (natoms < 0 || natoms > nuc.natoms())
        fatalerr(error_number, label, "Atom count beyond the nuclear table", natoms, nuc.natoms());
    if (ncs < 0 || ncs > inx.nshells())
        fatalerr(error_number, label, "Shell count beyond the shell table", ncs, inx.nshells());

    std::vector<std::string> names(static_cast<std::size_t>(natoms));
    std::vector<double> xyz(3 * std::size_t(natoms));
    std::array<std::int64_t, 1> boundaries{};
    if (!io::try_open_unit(update_unit, jobfile(".coord"), io::Status::Old))
        fatalerr(error_number, label, "Unable to find <coord> file!", 0, 0);
    // A file with fewer than natoms atoms is fatal in here, so every entry of xyz has been filled
    // before any table is changed.
    RdCoord(update_unit, natoms, names, xyz, -1, boundaries);
    try {
        io::close_unit(update_unit);
    } catch (const io::IoError& error) {
        fatalerr(error_number, label, error.what(), 0, 0);
    }

    for (std::int64_t atom = 1; atom <= natoms; ++atom)
        nuc.set_xyz(atom, std::span<const double, 3>(xyz.data() + 3 * (atom - 1), 3));
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int64_t centre = inx.get(shell, 2);
        if (centre < 1 || centre > natoms)
            fatalerr(error_number, label, "Shell centre outside the atoms of <coord> file", shell, centre);
        // Entry 1 of the shell is the number of the primitive before its first, entry 5 that of
        // its last: 3 and 6 mean primitives 4 to 6. Each gets the coordinates of the shell's
        // centre in entries 11 to 13, so they agree with the nuclear table set above.
        const std::int64_t first = std::int64_t(inx.get(shell, 1)) + 1;
        const std::int64_t last = inx.get(shell, 5);
        for (std::int64_t prim = first; prim <= last; ++prim)
            for (std::int64_t c = 0; c < 3; ++c)
                basdat.set(prim, 11 + c, xyz[std::size_t(3 * (centre - 1) + c)]);
    }
}

} // namespace zam
