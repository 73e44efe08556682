// The job summary in the log (see summary.hpp). Owns the held wavefunction
// text of the summary.
#include "jobfiles/summary.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/lines.hpp"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Writes the job summary to the log one block per call, choosing header, energy or geometry by
// mode and adding the dipole block from mode 0 up unless the run is RMP2. wrsummary opens the
// control file, hands its unit to the block through KeyValues and closes it afterwards. Basis and
// coordinate lines come from files of their own through section_lines. The header call stores the
// wavefunction text in shared state that the later energy and dipole decisions read, so mode -2
// has to come first for a run to be recognised as RMP2.
SummaryState& summary_state()
{
    // Built on the first call and kept until the program ends, so the text survives from one
    // wrsummary call to the next.
    static SummaryState state;
    return state;
}

namespace {

constexpr int log_unit = 8;
constexpr std::string_view label = "File IO routine <wrsummary>";
constexpr std::int64_t line_columns = 80;
// Atomic units of dipole moment per debye.
constexpr double au_per_debye = 0.39342658;

// Exchange-correlation names by functional number 1..27.
constexpr std::array<std::string_view, 27> xc_names{
    "hfs",   "svwn",  "svwn5", "hfb",   "bvwn",  "bvwn5",  "bp86", "bpw91", "blyp",
    "bvp86", "optx",  "ovwn",  "ovwn5", "op86",  "opw91",  "olyp", "pw91",  "pbe",
    "o3lyp", "b3lyp", "b3pw91", "wah",  "user",  "b97",    "b97-1", "b97-2", "hcth"};

// The result is a view into the caller's characters and must not outlive them. A text of blanks
// alone gives an empty view.
std::string_view trim_right(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// Cuts or pads to a fixed width, so that a column-based read finds every column even when trailing
// blanks are missing from the line.
std::string first_columns(const std::string& line)
{
    std::string head = line.substr(0, std::min<std::size_t>(line.size(), line_columns));
    head.resize(static_cast<std::size_t>(line_columns), ' ');
    return head;
}

// An empty line is a free-format write with nothing in it.
void empty_line()
{
    io::write_line(log_unit, io::list_directed({}));
}

bool has_key(int unit, std::string_view key)
{
    // Preset to the "not found" value; the key counts as present only when fdcntrl sets 0.
    int flag = 1;
    fdcntrl(unit, static_cast<std::int64_t>(key.size()), key, flag);
    return flag == 0;
}

// Typed access to one open control file. It holds the unit number without owning it: wrsummary
// opens and closes the unit. rdcntrl takes a slot for each kind of value, and each method returns
// the slot that matches the kind it asked for.
struct KeyValues {
    int unit;

    double real(std::string_view key) const
    {
        std::int64_t ival = 0;
        double rval = 0;
        std::string cval;
        rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::real, ival, rval, cval);
        return rval;
    }
    std::int64_t integer(std::string_view key) const
    {
        std::int64_t ival = 0;
        double rval = 0;
        std::string cval;
        rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::integer, ival, rval, cval);
        return ival;
    }
    std::string text(std::string_view key) const
    {
        std::int64_t ival = 0;
        double rval = 0;
        std::string cval;
        rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::text, ival, rval, cval);
        return cval;
    }
};

// Lines of a section of another job file, from behind its key line up to
// the line that begins with "$end".
template <class Each>
void section_lines(const std::string& path, std::string_view key, Each&& each)
{
    // A unit of its own is needed, because the control file is still open on another one while a
    // section is copied.
    const int unit = io::free_unit(40);
    io::open_unit(unit, path, io::Status::Old);
    std::int64_t ival = 0;
    double rval = 0;
    std::string cval;
    // With key_only the call serves to place the unit behind the key line; the three values are
    // not used.
    rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, cntrl::key_only, ival, rval, cval);
    std::string line;
    while (true) {
        // Running out of lines before "$end" is fatal, so a truncated section is not mistaken for
        // a complete one.
        if (!io::read_line(unit, line))
            fatalerr(7, label, "No $end line in the section " + std::string(key) + " of " + path, 0, 0);
        if (line.starts_with("$end"))
            break;
        each(line);
    }
    io::close_unit(unit);
}

void header_block(const KeyValues& control)
{
    empty_line();
    io::writef(log_unit, "('  Charge: ',F9.6,'  Multiplicity: ',I3)", control.real("$charge"),
               control.integer("$multiplicity"));
    std::int64_t functional = 0;
    RdDFT(control.unit, functional);

    // A deck without an SCF (geometry only, a force field) has neither key;
    // its summary simply leaves the lines out.
    SummaryState& state = summary_state();
    // Blanked before the key is looked up, so that a deck without $wavefunc does not inherit the
    // text of an earlier header call.
    state.wavefunction = std::string(20, ' ');
    if (has_key(control.unit, "$wavefunc")) {
        state.wavefunction = control.text("$wavefunc");
        // Functional numbers count from 1 and the table from 0: number 20 picks entry 19, "b3lyp",
        // padded to six characters for the A6 field.
        if (functional >= 1 && functional <= static_cast<std::int64_t>(xc_names.size())) {
            // The names are 6-character texts, left-aligned.
            std::string name(xc_names[static_cast<std::size_t>(functional - 1)]);
            name.resize(6, ' ');
            io::writef(log_unit, "('  Wavefunction:  ',A20,'    XC potential: ',A6)", state.wavefunction, name);
        }
        else if (functional != 0)
            // A number outside the table is shown as it stands.
            io::writef(log_unit, "('  Wavefunction:  ',A20,'    XC potential: ',I6)", state.wavefunction,
                       functional);
        else
            io::writef(log_unit, "('  Wavefunction:  ',A20)", state.wavefunction);
    }

    if (has_key(control.unit, "$basis")) {
        // The trimmed view points into a temporary string, so it is copied into basis within the
        // same statement.
        const std::string basis(trim_right(control.text("$basis")));
        io::write_line(log_unit, "  Basis set: " + basis);
        // ncf is fetched only after tstival has reported it present; otherwise the line is left
        // out.
        int present = 0;
        tstival("ncf", present);
        if (present == 1)
            io::writef(log_unit, "('  Number of contracted basis functions: ',I5)", igetival("ncf"));
        if (basis == "nonstandard")
            section_lines(jobfile(".basis"), "$basis",
                          [](const std::string& line) { io::write_line(log_unit, "  " + std::string(trim_right(line))); });
    }
    empty_line();
}

void energy_block(const KeyValues& control, std::int64_t mode)
{
    // Without $energy no energy is printed, but the convergence warning below still is for mode
    // -1.
    if (has_key(control.unit, "$energy")) {
        const double energy = control.real("$energy");
        // Relies on the text stored by the header call. For an RMP2 run $energy holds the MP2
        // energy, and the SCF energy is read from $escf.
        if (summary_state().wavefunction.starts_with("RMP2"))
            io::writef(log_unit, "('  MP2 Energy is: ',F20.9,/,'  SCF Energy is: ',F20.9)", energy,
                       control.real("$escf"));
        else
            io::writef(log_unit, "('  Energy is: ',F20.9,' au',/)", energy);
    }
    if (mode == -1) {
        const std::array<io::FmtValue, 1> warning{" *** WARNING  SCF DID NOT CONVERGE ***"};
        io::write_line(log_unit, io::list_directed(warning));
    }
}

void geometry_block(SummaryGeometry geometry)
{
    if (geometry == SummaryGeometry::converged)
        io::writef(log_unit,
                   "(/,25X,' CONVERGED GEOMETRY',/,22X,' Coordinates (Angstroms)',/,22X,'X',19X,'Y',19X,'Z')");
    else
        io::writef(log_unit, "(/,19X,' LAST GEOMETRY (NOT CONVERGED)',/,22X,' Coordinates (Angstroms)',/,22X,'X',"
                             "19X,'Y',19X,'Z')");
    // The coordinates are in bohr, hence the division below: at about 1.8897 bohr per angstrom,
    // 3.7795 prints as 2.0.
    const double bohr_per_angstrom = unitcon().angs;
    section_lines(jobfile(".coord"), "$coordinates", [&](const std::string& line) {
        // Other "$" lines inside the section are copied as they stand; "$end" does not get here,
        // since section_lines stops at it.
        if (line.starts_with("$")) {
            io::write_line(log_unit, trim_right(line));
            return;
        }
        // The name fills columns 1-8 and the coordinates 11-30, 31-50 and 51-70. The skipped 2X
        // yields no value, so x, y and z are values 1 to 3.
        const auto values = io::read_formatted(first_columns(line), "(A8,2X,3F20.14)");
        if (!values)
            fatalerr(8, label, "Unreadable atom line in <coord> file: " + std::string(trim_right(line)), 0, 0);
        io::writef(log_unit, "(A8,2X,3F20.14)", (*values)[0].as_text(), (*values)[1].as_real() / bohr_per_angstrom,
                   (*values)[2].as_real() / bohr_per_angstrom, (*values)[3].as_real() / bohr_per_angstrom);
    });
    empty_line();
}

void dipole_block(int unit)
{
    std::array<double, 3> dipole{};
    bool found = false;
    RdDIPOLE(unit, dipole, found);
    if (found) {
        // Converted in place before the total is formed, so the total is in debye as well:
        // 0.39342658 atomic units become 1.
        for (double& component : dipole)
            component /= au_per_debye;
        const double total = std::sqrt(dipole[0] * dipole[0] + dipole[1] * dipole[1] + dipole[2] * dipole[2]);
        io::writef(log_unit, "('  dipole/D = ',2X,3F10.6,'  total=',F10.6)", dipole[0], dipole[1], dipole[2], total);
    }
    double s2 = 0;
    double multiplicity = 0;
    RdS2(unit, s2, multiplicity, found);
    if (found)
        io::writef(log_unit, "('  Expectation value of S**2:',F11.7,'  Multiplicity:',F11.7)", s2, multiplicity);
    empty_line();
}

} // namespace

std::string_view xc_potential_name(std::int64_t functional)
{
    if (functional < 1 || functional > static_cast<std::int64_t>(xc_names.size()))
        return {};
    // The view refers to a string literal and stays valid for the whole run.
    return xc_names[static_cast<std::size_t>(functional - 1)];
}

void wrsummary(std::int64_t mode)
{
    wrsummary(mode, SummaryGeometry::converged);
}

void wrsummary(std::int64_t mode, SummaryGeometry geometry)
{
    const int unit = io::free_unit(1);
    if (!io::try_open_unit(unit, jobfile(".control"), io::Status::Old))
        return;
    try {
        const KeyValues control{unit};
        // Tested before mode < 1, which would otherwise take -2 for an energy call.
        if (mode == -2)
            header_block(control);
        else if (mode < 1)
            energy_block(control, mode);
        else
            geometry_block(geometry);
        // Compares the full 20 characters, blanks included, whereas energy_block looks at the
        // first four only. Modes -1 and -2 end without the dipole block.
        if (mode >= 0 && summary_state().wavefunction != "RMP2" + std::string(16, ' '))
            dipole_block(unit);
        io::close_unit(unit);
    } catch (const io::IoError& error) {
        fatalerr(7, label, error.what(), mode, 0);
    }
}

} // namespace zam
