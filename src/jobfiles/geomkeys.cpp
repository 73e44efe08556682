// The geometry card's job files (see geomkeys.hpp): the layout of a new
// <job>.control, its key-by-key update, and the take-over of an old
// molecule.
#include "jobfiles/geomkeys.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/psp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view wr_label = "File IO routine <WrGEOM>";
constexpr std::string_view rd_label = "File IO routine <RdGEOM>";
// The job files of this card are opened on the first free unit from 1 up,
// which is unit 1 unless the caller holds it.
constexpr int control_unit_from = 1;

// Fields read back in free format by the key reader: a value that outgrows
// the layout's width is written with the digits it needs instead of
// asterisks.
std::string free_int(std::int64_t value, int width)
{
    std::string field = io::edit_i(value, width);
    if (field.find('*') != std::string::npos)
        field = io::edit_i(value, 0);
    return field;
}

std::string free_real(double value, int width, int decimals, std::string_view key)
{
    if (!std::isfinite(value))
        fatalerr(5, wr_label, "Value is not a finite number for Keyword " + std::string(key), 0, 0);
    std::string field = io::edit_f(value, width, decimals);
    if (field.find('*') != std::string::npos)
        field = io::edit_f(value, 0, decimals);
    return field;
}

// Fields read by column: a value that does not fit is refused.
std::string column_int(std::int64_t value, int width, std::string_view key)
{
    std::string field = io::edit_i(value, width);
    if (field.find('*') != std::string::npos)
        fatalerr(5, wr_label, "Value does not fit its field on the " + std::string(key) + " line", value, 0);
    return field;
}

std::string column_real(double value, int width, int decimals, std::string_view key)
{
    std::string field = io::edit_f(value, width, decimals);
    if (!std::isfinite(value) || field.find('*') != std::string::npos)
        fatalerr(5, wr_label, "Value does not fit its field on the " + std::string(key) + " line", 0, 0);
    return field;
}

std::int64_t named_int_or_zero(std::string_view name)
{
    int present = 0;
    tstival(name, present);
    return present == 1 ? igetival(name) : 0;
}

std::string ndummy_line(std::int64_t ndum1, std::int64_t ndum2)
{
    return io::fstr("('$ndummy',2X,A,2X,A)", column_int(ndum1, 4, "$ndummy"), column_int(ndum2, 4, "$ndummy"));
}

struct GeomValues {
    std::int64_t natoms, ndum1, ndum2, nmol, multiplicity, nalpha, nbeta, print_level;
    double charge, dist_print_thresh, sym_threshold;
    bool reorient, centre, field_given;
    std::span<const double, 3> field;
};

// The lines of a new file, in their order.
std::vector<std::string> new_control(const GeomValues& v)
{
    std::vector<std::string> lines;
    lines.push_back(io::fstr("('$natoms',2X,A)", free_int(v.natoms, 4)));
    if (v.ndum1 + v.ndum2 > 0)
        lines.push_back(ndummy_line(v.ndum1, v.ndum2));
    lines.push_back(io::fstr("('$nmol',1X,A)", free_int(v.nmol, 4)));
    lines.push_back(io::fstr("('$charge',1X,A)", free_real(v.charge, 12, 6, "$charge")));
    lines.push_back(io::fstr("('$multiplicity',1X,A)", free_int(v.multiplicity, 4)));
    lines.push_back(io::fstr("('$nalpha',1X,A)", free_int(v.nalpha, 4)));
    lines.push_back(io::fstr("('$nbeta ',1X,A)", free_int(v.nbeta, 4)));
    lines.push_back(io::fstr("('$sym_threshold',1X,A)", free_real(v.sym_threshold, 9, 6, "$sym_threshold")));
    if (!v.reorient)
        lines.emplace_back("$noorient");
    if (!v.centre)
        lines.emplace_back("$nocms");
    lines.push_back(
        io::fstr("('$dist_print_thresh',1X,A)", free_real(v.dist_print_thresh, 9, 6, "$dist_print_thresh")));
    lines.push_back(io::fstr("('$print',2X,A)", free_int(v.print_level, 2)));
    if (v.field_given)
        lines.push_back(io::fstr("('$field',2X,3A)", column_real(v.field[0], 10, 6, "$field"),
                                 column_real(v.field[1], 10, 6, "$field"), column_real(v.field[2], 10, 6, "$field")));
    lines.push_back(io::fstr("('$nbits',2X,A)", free_int(named_int_or_zero("nbits"), 4)));
    lines.push_back(io::fstr("('$intsize',2X,A)", free_int(named_int_or_zero("ints"), 4)));
    lines.emplace_back("$end");
    return lines;
}

KeyLine int_line(std::string_view key, std::int64_t value)
{
    return control_key_line(static_cast<std::int64_t>(key.size()), key, cntrl::integer, value, 0.0, {});
}

KeyLine real_line(std::string_view key, double value)
{
    return control_key_line(static_cast<std::int64_t>(key.size()), key, cntrl::real, 0, value, {});
}

KeyLine flag_line(std::string_view key, bool present)
{
    return control_key_line(static_cast<std::int64_t>(key.size()), key, present ? cntrl::key_only : cntrl::remove, 0,
                            0.0, {});
}

// Keys of other modules (and of earlier runs) stay where they are. The keys
// go in with as few rewrites of the file as the field allows (one without a
// field), each where writing them one by one would put it.
void update_control(int unit, const GeomValues& v)
{
    std::vector<KeyLine> edits;
    edits.push_back(int_line("$natoms", v.natoms));
    edits.push_back({"$ndummy", v.ndum1 + v.ndum2 > 0 ? std::optional<std::string>(ndummy_line(v.ndum1, v.ndum2))
                                                      : std::nullopt});
    edits.push_back(int_line("$nmol", v.nmol));
    edits.push_back(real_line("$charge", v.charge));
    edits.push_back(int_line("$multiplicity", v.multiplicity));
    edits.push_back(int_line("$nalpha", v.nalpha));
    edits.push_back(int_line("$nbeta ", v.nbeta));
    edits.push_back(real_line("$sym_threshold", v.sym_threshold));
    edits.push_back(flag_line("$noorient", !v.reorient));
    edits.push_back(flag_line("$nocms", !v.centre));
    if (v.dist_print_thresh > 0.0)
        edits.push_back(real_line("$dist_print_thresh", v.dist_print_thresh));
    else
        edits.push_back(flag_line("$dist_print_thresh", false));
    edits.push_back(int_line("$print", v.print_level));
    if (v.field_given) {
        put_key_lines(unit, edits, "wrcntrl");
        edits.clear();
        WrFIELD(unit, v.field);
    } else {
        // A finite-field loop of this run keeps the field of its step. The
        // field a killed run's loop left on the file is no field of this
        // deck: kept, it would lower the symmetry the geometry finds and
        // turn the molecule into another frame than a fresh run's.
        int pol = 1;
        fdcntrl(unit, 4, "$pol", pol);
        int switch_set = 0;
        tstival("field", switch_set);
        const bool loop_field_on = pol == 0 && switch_set == 1 && igetival("field") == 1;
        if (!loop_field_on)
            edits.push_back(flag_line("$field", false));
    }
    edits.push_back(int_line("$nbits", named_int_or_zero("nbits")));
    edits.push_back(int_line("$intsize", named_int_or_zero("ints")));
    put_key_lines(unit, edits, "wrcntrl");
}

void close_or_fail(int unit, std::string_view label)
{
    try {
        io::close_unit(unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), 0, 0);
    }
}

} // namespace

void WrGEOM(std::int64_t natoms, std::int64_t ndum1, std::int64_t ndum2, const NucTable& atoms, std::int64_t nmol,
            std::span<const std::int64_t> boundaries, std::span<const double> masses, double charge,
            std::int64_t multiplicity, std::int64_t nalpha, std::int64_t nbeta, std::int64_t print_level,
            double dist_print_thresh, double sym_threshold, bool reorient, bool centre, bool field_given,
            std::span<const double, 3> field)
{
    if (natoms < 0 || natoms > atoms.natoms() || natoms > static_cast<std::int64_t>(masses.size()))
        fatalerr(1, wr_label, "Atom count beyond the nuclear table or the masses", natoms, atoms.natoms());
    const GeomValues values{.natoms = natoms,
                            .ndum1 = ndum1,
                            .ndum2 = ndum2,
                            .nmol = nmol,
                            .multiplicity = multiplicity,
                            .nalpha = nalpha,
                            .nbeta = nbeta,
                            .print_level = print_level,
                            .charge = charge,
                            .dist_print_thresh = dist_print_thresh,
                            .sym_threshold = sym_threshold,
                            .reorient = reorient,
                            .centre = centre,
                            .field_given = field_given,
                            .field = field};

    // Building the new file's lines checks every value, before anything is
    // written in either mode.
    const std::vector<std::string> lines = new_control(values);
    const std::string path = jobfile(".control");
    const int unit = io::free_unit(control_unit_from);
    if (io::try_open_unit(unit, path, io::Status::Old)) {
        update_control(unit, values);
    } else {
        // Written beside and renamed into place when closed, like every
        // other job file: a full disk leaves no control file without its
        // end marker for the next card to read.
        try {
            io::open_unit(unit, path, io::Status::Renew);
            for (const std::string& line : lines)
                io::write_line(unit, line);
        } catch (const io::IoError& error) {
            fatalerr(1, wr_label, error.what(), 0, 0);
        }
    }
    close_or_fail(unit, wr_label);

    const auto count = static_cast<std::size_t>(natoms);
    std::vector<std::string> names(count);
    std::vector<double> xyz(3 * count);
    std::vector<double> charges(count);
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        const auto k = static_cast<std::size_t>(atom - 1);
        names[k] = atoms.name(atom);
        const std::array<double, 3> position = atoms.xyz(atom);
        std::copy(position.begin(), position.end(), xyz.begin() + static_cast<std::ptrdiff_t>(3 * k));
        charges[k] = atoms.charge(atom);
    }
    WrCoord(natoms, names, xyz, nmol, boundaries, charges, masses);
}

void RdGEOM(std::int64_t& natoms, std::int64_t& ndum1, std::int64_t& ndum2, const NucTable& atoms,
            std::span<double> masses, std::int64_t& nmol, std::span<std::int64_t> boundaries, double& charge,
            std::int64_t& multiplicity)
{
    int unit = io::free_unit(control_unit_from);
    if (!io::try_open_unit(unit, jobfile(".control"), io::Status::Old))
        fatalerr(9, rd_label, "GEOM=READ Specified but old <control> File Does Not Exist", 0, 0);
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, 7, "$natoms", cntrl::integer, ival, rval, cval);
    const std::int64_t count = ival;
    std::int64_t dummies1 = 0;
    std::int64_t dummies2 = 0;
    if (const std::optional<std::string> line = find_key_line(unit, "$ndummy")) {
        const auto fields = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!fields)
            fatalerr(9, rd_label, "Unreadable $ndummy line in <control> file", 0, 0);
        dummies1 = (*fields)[0].as_int();
        dummies2 = (*fields)[1].as_int();
    }
    rdcntrl(unit, 7, "$charge", cntrl::real, ival, rval, cval);
    const double old_charge = rval;
    rdcntrl(unit, 13, "$multiplicity", cntrl::integer, ival, rval, cval);
    const std::int64_t old_multiplicity = ival;
    close_or_fail(unit, rd_label);

    if (count < 0 || count > atoms.natoms() || count > static_cast<std::int64_t>(masses.size()))
        fatalerr(9, rd_label, "GEOM=READ: the old molecule does not fit the nuclear table", count, atoms.natoms());

    unit = io::free_unit(control_unit_from);
    if (!io::try_open_unit(unit, jobfile(".coord"), io::Status::Old))
        fatalerr(10, rd_label, "GEOM=READ Specified but old <coord> File Does Not Exist", 0, 0);
    const auto n = static_cast<std::size_t>(count);
    std::vector<std::string> names(n);
    std::vector<double> xyz(3 * n);
    std::vector<double> charges(n);
    std::vector<double> old_masses(n);
    std::int64_t molecules = 0;
    if (nmol == -1) {
        std::array<std::int64_t, 1> first{};
        RdCoordF(unit, count, names, xyz, -1, first, charges, old_masses);
    } else {
        // Every "$" line stores one boundary; entries nobody stored still
        // hold the mark and are given back their old values.
        if (boundaries.empty())
            fatalerr(9, rd_label, "No room for the molecule boundaries", 0, 0);
        const std::vector<std::int64_t> saved(boundaries.begin(), boundaries.end());
        std::fill(boundaries.begin() + 1, boundaries.end(), -1);
        RdCoordF(unit, count, names, xyz, 0, boundaries, charges, old_masses);
        while (molecules + 1 < static_cast<std::int64_t>(boundaries.size()) &&
               boundaries[static_cast<std::size_t>(molecules + 1)] >= 0)
            ++molecules;
        std::copy(saved.begin() + molecules + 1, saved.end(), boundaries.begin() + molecules + 1);
    }
    close_or_fail(unit, rd_label);

    for (std::int64_t atom = 1; atom <= count; ++atom) {
        const auto k = static_cast<std::size_t>(atom - 1);
        atoms.set_name(atom, names[k]);
        atoms.set_xyz(atom, std::span<const double, 3>(xyz.data() + 3 * k, 3));
        atoms.set_charge(atom, charges[k]);
        masses[k] = old_masses[k];
    }
    natoms = count;
    ndum1 = dummies1;
    ndum2 = dummies2;
    charge = old_charge;
    multiplicity = old_multiplicity;
    if (nmol != -1)
        nmol = molecules;

    // Charges in the old <job>.coord may be those of an old basis with ECPs.
    PspCharges(io::free_unit(control_unit_from), atoms, count);
}

} // namespace zam
