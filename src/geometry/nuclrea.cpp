// The geometry card handler nuclrea and its steps (see nuclrea.hpp).
#include "geometry/nuclrea.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/elementdata.hpp"
#include "geometry/geometry_module.hpp"
#include "geometry/makeconn.hpp"
#include "geometry/molecule_files.hpp"
#include "geometry/nuctools.hpp"
#include "geometry/orient.hpp"
#include "geometry/symnuclei.hpp"
#include "geometry/zmatinput.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/geomkeys.hpp"
#include "jobfiles/neighbours.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view geometry_label = "GEOMETRY module";
constexpr std::int64_t file_bound = 2000;
// Geometry files are read on the first free unit from here.
constexpr int geometry_file_unit_from = 50;

constexpr std::array<std::string_view, 8> count_end_words{"basi", "semi", "ffld", "numh",
                                                          "opti", "scan", "path", "scf "};

// The molecule the card has read, before it moves into the work array.
struct Molecule {
    std::vector<double> words; // nuclear-table layout, 5 words per centre
    std::vector<double> masses;
    std::vector<std::int64_t> boundaries{0};
    DummyCounts dummies;
    double charge = 0.0;
    std::int64_t multiplicity = 1;

    std::int64_t natoms() const { return static_cast<std::int64_t>(masses.size()); }
    std::int64_t nmol() const { return static_cast<std::int64_t>(boundaries.size()) - 1; }
};

// A molecule the program cannot represent faithfully is refused before
// anything is computed from it.
//
// Every coordinate must print in the report (Angstrom, F10.6) and in the
// coordinate job file (bohr, F20.14): a field of asterisks would be read
// back as garbage by every later step.
void check_coordinate_range(std::int64_t natoms, const NucTable& nuc)
{
    const double angs = rgetrval("angs");
    // Well inside both fields (two digits before the point in angstrom,
    // four in bohr, a sign included) a value fits without being formatted;
    // only the others are formatted to see.
    constexpr double surely_fits_angstrom = 99.0;
    constexpr double surely_fits_bohr = 9000.0;
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        for (const double r : nuc.xyz(atom)) {
            if (std::abs(r / angs) < surely_fits_angstrom && std::abs(r) < surely_fits_bohr)
                continue;
            const bool fits = std::isfinite(r) && io::fstr("(F10.6)", r / angs).find('*') == std::string::npos &&
                              io::fstr("(F20.14)", r).find('*') == std::string::npos;
            if (!fits) {
                const std::string name = nuc.name(atom);
                fatalerr(1, geometry_label,
                         "Coordinate too large for the report and job files: centre " + std::to_string(atom) + " (" +
                             name.substr(0, name.find_last_not_of(' ') + 1) + ") at " +
                             io::fstr("(1PE12.4)", r / angs) + " Angstrom",
                         0, 0);
            }
        }
    }
}

// "3 (h)": an atom as the geometry messages name it.
std::string atom_label(const NucTable& nuc, std::int64_t atom)
{
    const std::string name = nuc.name(atom);
    return std::to_string(atom) + " (" + name.substr(0, name.find_last_not_of(' ') + 1) + ")";
}

// Two nuclei closer than this are a typing error, not a molecule: the run
// would go on to an absurd energy. The limit lies far below the shortest
// bond, H2's 0.74 Angstrom. Ghost atoms
// (charge below 0.99, as the guess counts them) carry only basis functions
// and may sit close to an atom, as dummy centres may.
constexpr double closest_nuclei_angstrom = 0.25;
constexpr double ghost_charge = 0.99;

void check_close_nuclei(std::int64_t nreal, const NucTable& nuc)
{
    const double limit = closest_nuclei_angstrom * rgetrval("angs");
    std::vector<std::int64_t> atoms;
    for (std::int64_t atom = 1; atom <= nreal; ++atom)
        if (nuc.charge(atom) >= ghost_charge)
            atoms.push_back(atom);
    // Sorted along x, only neighbours within the limit in x need a look.
    std::sort(atoms.begin(), atoms.end(),
              [&](std::int64_t a, std::int64_t b) { return nuc.xyz(a)[0] < nuc.xyz(b)[0]; });
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const std::array<double, 3> a = nuc.xyz(atoms[i]);
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            const std::array<double, 3> b = nuc.xyz(atoms[j]);
            if (b[0] - a[0] >= limit)
                break;
            const double d = std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
            if (d < limit) {
                const std::int64_t first = std::min(atoms[i], atoms[j]);
                const std::int64_t second = std::max(atoms[i], atoms[j]);
                fatalerr(1, geometry_label,
                         "Atoms " + atom_label(nuc, first) + " and " + atom_label(nuc, second) + " are " +
                             io::fstr("(1PE10.3)", d / rgetrval("angs")) + " Angstrom apart, closer than " +
                             io::fstr("(F4.2)", closest_nuclei_angstrom) + " Angstrom",
                         0, 0);
            }
        }
    }
}

// A distance far below any bond between two elements is most often a
// geometry typed in the wrong unit (Angstrom values under bohr come out at
// 0.53 of their length) or a slip of the pen. It may be meant (a collision,
// a scan through one), so the run goes on; the warning names the closest
// pair, the unit in force and how many pairs are that close. The reference
// is the bond length the connectivity uses, sqrt(R(Z_i) R(Z_j)); 0.6 of it
// lies below every bond between two elements (Cr-Cr quintuple 0.69, N2
// 0.76) and above a bond typed in Angstrom under bohr (about 0.53).
constexpr double short_bond_fraction = 0.6;

void warn_short_bonds(std::int64_t nreal, const NucTable& nuc, bool bohr)
{
    struct Atom {
        std::int64_t number;
        std::array<double, 3> xyz;
        double reference; // sqrt of the element's reference bond length, bohr^(1/2)
    };
    std::vector<Atom> atoms;
    double longest = 0.0;
    for (std::int64_t atom = 1; atom <= nreal; ++atom) {
        if (nuc.charge(atom) < ghost_charge)
            continue;
        const double length = RBOND(static_cast<std::int32_t>(std::lround(nuc.charge(atom))));
        if (length <= 0.0)
            continue;
        atoms.push_back({atom, nuc.xyz(atom), std::sqrt(length)});
        longest = std::max(longest, length);
    }
    // Sorted along x (stably, so that equal pairs are named in input order),
    // only neighbours within reach in x need a look.
    std::stable_sort(atoms.begin(), atoms.end(), [](const Atom& a, const Atom& b) { return a.xyz[0] < b.xyz[0]; });
    const double reach = short_bond_fraction * longest;
    std::int64_t close_pairs = 0;
    double worst_ratio = short_bond_fraction;
    std::int64_t first = 0;
    std::int64_t second = 0;
    double worst_distance = 0.0;
    double worst_reference = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            const Atom& a = atoms[i];
            const Atom& b = atoms[j];
            if (b.xyz[0] - a.xyz[0] >= reach)
                break;
            const double reference = a.reference * b.reference;
            const double d = std::hypot(b.xyz[0] - a.xyz[0], b.xyz[1] - a.xyz[1], b.xyz[2] - a.xyz[2]);
            if (d >= short_bond_fraction * reference)
                continue;
            ++close_pairs;
            if (d / reference < worst_ratio) {
                worst_ratio = d / reference;
                first = std::min(a.number, b.number);
                second = std::max(a.number, b.number);
                worst_distance = d;
                worst_reference = reference;
            }
        }
    }
    if (close_pairs == 0)
        return;
    const double angs = rgetrval("angs");
    std::string text = "WARNING: atoms " + atom_label(nuc, first) + " and " + atom_label(nuc, second) + " are " +
                       io::fstr("(F7.4)", worst_distance / angs) + " Angstrom apart, far below a bond between them (about " +
                       io::fstr("(F5.2)", worst_reference / angs) + " Angstrom)";
    if (close_pairs > 1)
        text += "; " + std::to_string(close_pairs) + " pairs of atoms are that close";
    text += bohr ? "; the coordinates were read in bohr (the bohr option): were they typed in Angstrom?"
                 : "; the coordinates were read in Angstrom";
    warnterm(geometry_label, text, 0, 0);
}

void publish_int(std::string_view name, std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        fatalerr(1, geometry_label, "value too large for a named integer: " + std::string(name), value, 0);
    setival(name, static_cast<std::int32_t>(value));
}

bool has_int(std::string_view name)
{
    int present = 0;
    tstival(name, present);
    return present == 1;
}

void write_out(int unit, const std::string& line)
{
    try {
        io::write_line(unit, line);
    } catch (const io::IoError& error) {
        fatalerr(1, "nuclrea", error.what(), unit, 0);
    }
}

// Opens the geometry file named on the card; only an existing ordinary
// file is taken (a device or a pipe would never end).
int open_geometry_file(const std::string& name)
{
    std::error_code error;
    const bool regular = !name.empty() && std::filesystem::is_regular_file(name, error);
    const int unit = io::free_unit(geometry_file_unit_from);
    if (!regular || !io::try_open_unit(unit, name, io::Status::Old)) {
        const std::array<io::FmtValue, 3> items{" Geometry input file ", name, " does not exist!"};
        write_out(igetival("iout"), io::list_directed(items));
        fatalerr_remedy(1, "nuclrea", "file not found", 0, 0,
                        "The geometry file " + name + " named on the geom card does not exist or is no ordinary file");
    }
    return unit;
}

// Atoms in <job>.control of the earlier run, to size the tables of
// GEOM=READ; 0 when it cannot be told (RdGEOM then reports why).
std::int64_t old_atom_count()
{
    const int unit = io::free_unit(1);
    if (!io::try_open_unit(unit, jobfile(".control"), io::Status::Old))
        return 0;
    std::int64_t count = 0;
    try {
        int flag = 1;
        fdcntrl(unit, 7, "$natoms", flag);
        std::string line;
        if (flag == 0) {
            io::backspace_unit(unit);
            if (io::read_line(unit, line)) {
                const std::vector<std::string> tokens = io::split_list(std::string_view(line).substr(7));
                if (!tokens.empty())
                    if (const auto value = io::parse_int(tokens.front()))
                        count = *value;
            }
        }
        io::close_unit(unit);
    } catch (const io::IoError&) {
        // RdGEOM reads the file again and reports what is wrong with it.
        count = 0;
        try {
            io::close_unit(unit);
        } catch (const io::IoError&) {
            // Nothing was written to it.
        }
    }
    return count;
}

Molecule read_old_molecule()
{
    const std::int64_t atoms = old_atom_count();
    check_job_count("$natoms", atoms, jobfile(".control"), jobfile(".coord"), geometry_label);
    const std::int64_t capacity = std::max(atoms, std::int64_t{1});
    Molecule m;
    m.words.assign(static_cast<std::size_t>(5 * capacity), 0.0);
    m.masses.assign(static_cast<std::size_t>(capacity), 0.0);
    std::vector<std::int64_t> boundaries(static_cast<std::size_t>(capacity + 2), 0);
    std::int64_t natoms = 0;
    std::int64_t nmol = 0;
    RdGEOM(natoms, m.dummies.ndum1, m.dummies.ndum2, NucTable(m.words), m.masses, nmol, boundaries, m.charge,
           m.multiplicity);
    m.words.resize(static_cast<std::size_t>(5 * natoms));
    m.masses.resize(static_cast<std::size_t>(natoms));
    if (nmol >= 1 && boundaries[static_cast<std::size_t>(nmol)] == natoms)
        m.boundaries.assign(boundaries.begin(), boundaries.begin() + nmol + 1);
    else
        m.boundaries = {0, natoms};
    return m;
}

Molecule read_new_molecule(int unit, const GeomOptions& options)
{
    CentreList centres;
    rdstyle(unit, options.style, centres, options.bohr, options.print_level);
    Molecule m;
    m.dummies = sortdummies(centres);
    const NucTable table = centres.table();
    m.words.reserve(static_cast<std::size_t>(5 * centres.count()));
    for (std::int64_t k = 1; k <= centres.count(); ++k) {
        const std::array<double, 3> r = table.xyz(k);
        m.words.insert(m.words.end(), {table.charge(k), r[0], r[1], r[2], 0.0});
        NucTable(m.words).set_name(k, table.name(k));
    }
    m.masses = centres.masses();
    m.boundaries = centres.boundaries();
    m.charge = options.charge;
    m.multiplicity = options.multiplicity;
    return m;
}

struct Permanent {
    NucTable nuc;
    std::span<double> masses;
};

// The nuclear table and the masses as blocks of their own in the work
// array. A later card reuses the blocks when the molecule fits them; a
// larger molecule gets new blocks on top of the stack (the old ones are
// buried under later blocks and cannot be released), so nothing is ever
// written past a block's end.
Permanent permanent_blocks(const Molecule& m)
{
    const std::int64_t n = m.natoms();
    std::int64_t inuc = 0;
    std::int64_t mass = 0;
    // The blocks' own sizes decide: "na" follows the current molecule, which
    // a QM/MM pass may have made larger than the molecule they were made for.
    if (has_int("inuc") && has_int("mass") && block_words(igetival("inuc")) >= 5 * n &&
        block_words(igetival("mass")) >= n) {
        inuc = igetival("inuc");
        mass = igetival("mass");
    } else {
        inuc = getmem(5 * n);
        mass = getmem(n);
        publish_int("inuc", inuc);
        publish_int("mass", mass);
    }
    publish_int("na", n);
    const std::span<double> table = work_span(inuc, 5 * n);
    const std::span<double> masses = work_span(mass, n);
    std::copy(m.words.begin(), m.words.end(), table.begin());
    std::copy(m.masses.begin(), m.masses.end(), masses.begin());
    return {NucTable(table), masses};
}

void check_finite(const CentreList& centres, const NucTable& table, std::string_view label)
{
    for (std::int64_t k = 1; k <= centres.count(); ++k) {
        const std::array<double, 3> r = table.xyz(k);
        const double mass = centres.masses()[static_cast<std::size_t>(k - 1)];
        if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2]) || !std::isfinite(table.charge(k)) ||
            !std::isfinite(mass))
            fatalerr(1, label, "Problems reading geometry - check your input", k, 0);
    }
}

} // namespace

bool isdummy(std::string_view name)
{
    const char first = name.empty() ? ' ' : name[0];
    const char second = name.size() > 1 ? name[1] : ' ';
    return (first == 'x' && second != 'e') || (first == 'd' && second == 'u') || first == 'q';
}

std::int64_t cntatoms(int unit, GeomStyle style)
{
    if (style != GeomStyle::zam && style != GeomStyle::fix)
        return file_bound;
    std::int64_t count = 0;
    std::string line;
    while (true) {
        if (!read_geom_line(unit, line, geometry_label))
            fatalerr_remedy(1, geometry_label, "Problems determining number of atoms - check your input", 0, 0,
                            "A geometry in the deck ends at a basi, semi, ffld, numh, opti, scan, path or scf card; "
                            "hess, nmr, mp2, pola and prop need a converged scf (after a basi card) first");
        std::string word = line.substr(0, 4);
        lowcase(word, 4);
        if (std::find(count_end_words.begin(), count_end_words.end(), word) != count_end_words.end())
            break;
        ++count;
    }
    // Back over the counted lines and the card that ended them: the reader
    // starts where the options of the card ended, however many lines they
    // took.
    for (std::int64_t k = 0; k <= count; ++k)
        step_back(unit);
    return count;
}

std::int64_t rdstyle(int unit, GeomStyle style, CentreList& centres, bool bohr, std::int64_t print_level)
{
    // The Z-matrix reader converts its own units.
    const double factor = bohr || style == GeomStyle::zmat ? 1.0 : rgetrval("angs");
    switch (style) {
    case GeomStyle::zam:
        ReadZAM(unit, print_level, centres);
        break;
    case GeomStyle::fix:
        rdfixcol(unit, centres);
        break;
    case GeomStyle::pdb:
        readpdb(unit, centres);
        break;
    case GeomStyle::mopa:
        readmopac(unit, centres);
        break;
    case GeomStyle::zmat:
        readzmat(unit, print_level, centres, 500);
        break;
    case GeomStyle::car:
        readcar(unit, centres);
        break;
    case GeomStyle::hin:
        readhyper(unit, centres);
        break;
    case GeomStyle::mol:
        readmol(unit, centres);
        break;
    case GeomStyle::zmb:
        readzmb(unit, centres);
        break;
    default:
        fatalerr(1, geometry_label, "No reader for this input style in <rdstyle>", 0, 0);
    }
    centres.close_molecule();
    NucTable table = centres.table();
    if (style != GeomStyle::zam)
        chgmass(centres.count(), table, centres.masses());
    for (std::int64_t k = 1; k <= centres.count(); ++k) {
        const std::array<double, 3> r = table.xyz(k);
        const std::array<double, 3> scaled{r[0] * factor, r[1] * factor, r[2] * factor};
        table.set_xyz(k, scaled);
    }
    check_finite(centres, table, geometry_label);
    return centres.count();
}

DummyCounts sortdummies(CentreList& centres)
{
    const std::int64_t n = centres.count();
    const NucTable table = centres.table();
    std::vector<std::int64_t> real;
    std::vector<std::int64_t> charged;
    std::vector<std::int64_t> uncharged;
    for (std::int64_t k = 1; k <= n; ++k) {
        if (!isdummy(table.name(k)))
            real.push_back(k);
        else if (table.charge(k) != 0.0)
            charged.push_back(k);
        else
            uncharged.push_back(k);
    }
    DummyCounts counts{static_cast<std::int64_t>(charged.size()), static_cast<std::int64_t>(uncharged.size())};
    if (charged.empty() && uncharged.empty())
        return counts;

    CentreList sorted;
    for (const auto* group : {&real, &charged, &uncharged})
        for (const std::int64_t k : *group) {
            const std::array<double, 3> r = table.xyz(k);
            sorted.add(table.charge(k), r[0], r[1], r[2], table.name(k),
                       centres.masses()[static_cast<std::size_t>(k - 1)]);
        }
    // A molecule keeps its real atoms; the dummy centres, now behind all of
    // them, join the last molecule.
    const std::vector<std::int64_t>& old_bounds = centres.boundaries();
    std::vector<std::int64_t>& bounds = sorted.boundaries();
    for (std::size_t m = 1; m + 1 < old_bounds.size(); ++m) {
        const auto reals_before = static_cast<std::int64_t>(
            std::count_if(real.begin(), real.end(), [&](std::int64_t k) { return k <= old_bounds[m]; }));
        if (reals_before > bounds.back())
            bounds.push_back(reals_before);
    }
    sorted.close_molecule();
    centres = std::move(sorted);
    return counts;
}

void nuclrea(int unit, bool read_options)
{
    GeomOptions options;
    if (read_options) {
        options = read_geom_options(unit);
    } else {
        // The molecule a QM/MM pass leaves in the job files is read in the
        // frame the pass wrote it in: a new orientation, origin or symmetry
        // frame would mix gradients of different frames in the coupling.
        options.noorient = true;
        options.nocms = true;
        options.sym_threshold = 0.0;
    }
    const GeomStyle style = options.style;

    if (options.bohr) {
        setival("bohr", 1);
        if (style == GeomStyle::zmat)
            fatalerr(1, geometry_label, "Z-Matrix input MUST be in angstroms and degrees", 0, 0);
    }
    switch (style) {
    case GeomStyle::game:
    case GeomStyle::xray:
    case GeomStyle::turb:
    case GeomStyle::cadp:
    case GeomStyle::gaus:
        fatalerr(1, geometry_label, "No reader for this input style in <nuclrea>", 0, 0);
    default:
        break;
    }

    std::optional<int> file_unit;
    if (options.file)
        file_unit = open_geometry_file(*options.file);
    const int input = file_unit.value_or(unit);
    if (!file_unit)
        cntatoms(unit, style);

    Molecule molecule = style == GeomStyle::read ? read_old_molecule() : read_new_molecule(input, options);
    if (file_unit) {
        try {
            io::close_unit(*file_unit);
        } catch (const io::IoError& error) {
            fatalerr(1, "nuclrea", error.what(), *file_unit, 0);
        }
    }
    if (molecule.natoms() < 1)
        fatalerr(1, geometry_label, "Zero nuclei read in <nuclrea>", 0, 0);

    const std::int64_t natoms = molecule.natoms();
    const std::int64_t ndum = molecule.dummies.ndum1 + molecule.dummies.ndum2;
    if (molecule.dummies.ndum1 < 0 || molecule.dummies.ndum2 < 0 || ndum > natoms)
        fatalerr(1, geometry_label, "More dummy centres than centres in <nuclrea>", ndum, natoms);
    const std::int64_t nreal = natoms - ndum;
    const Permanent blocks = permanent_blocks(molecule);
    const NucTable& nuc = blocks.nuc;
    check_coordinate_range(natoms, nuc);
    check_close_nuclei(nreal, nuc);
    if (style != GeomStyle::read)
        warn_short_bonds(nreal, nuc, options.bohr);

    double charge = molecule.charge;
    std::int64_t multiplicity = molecule.multiplicity;
    if (options.charge_given)
        charge = options.charge;
    if (options.mult_given)
        multiplicity = options.multiplicity;

    std::int64_t print_level = options.print_level;
    empformula(nreal, nuc, print_level);

    // The field is given in the frame of the input coordinates and turns
    // with the molecule.
    std::array<double, 3> field = options.field;
    if (options.axes)
        field = InertiaFrame(natoms, nuc, blocks.masses).vector(field);
    if (options.d2hs)
        field = SymNuclei(natoms, nreal, nuc, static_cast<int>(print_level), options.sym_threshold).frame.vector(field);
    if (options.geop)
        print_level = 3;

    nucparam(nreal, nuc, blocks.masses);
    const double repulsion = nucrep(nreal, nuc);
    if (print_level >= 1) {
        const int iout = igetival("iout");
        try {
            io::writef(iout, "(' nuclear repulsion energy is ',F16.9,' au')", repulsion);
        } catch (const io::IoError& error) {
            fatalerr(1, "nuclrea", error.what(), iout, 0);
        }
    }
    const ElectronCounts electrons = chk_charge_mult(nreal, nuc, charge, multiplicity);

    // Orbitals, basis and Hessian of another molecule must not reach this
    // one through the job files a later card reads.
    if (style != GeomStyle::read) {
        const std::vector<std::string> removed = forget_other_molecule(natoms, nuc);
        if (!removed.empty() && print_level >= 1) {
            std::string line = " Job files of the previous molecule removed:";
            for (const std::string& path : removed)
                line += " " + path;
            write_out(igetival("iout"), line);
        }
    }

    // A Hessian without an identity lies in the frame of the <job>.coord it
    // was found beside: GEOMETRY turns it from there.
    geometry_state().previous_xyz = positions_for_hessian_files(nreal);
    WrGEOM(natoms, molecule.dummies.ndum1, molecule.dummies.ndum2, nuc, molecule.nmol(), molecule.boundaries,
           blocks.masses, charge, multiplicity, electrons.nalpha, electrons.nbeta, print_level,
           options.dist_print_thresh, options.sym_threshold, !options.noorient, !options.nocms, options.field_given,
           field);
    // A Z-matrix file of an earlier run describes another geometry input;
    // left behind, it would steer the optimizer and the Hessian rotation
    // of this molecule.
    if (style != GeomStyle::read && style != GeomStyle::zmat) {
        std::error_code ignored;
        std::filesystem::remove(jobfile(".zmat"), ignored);
    }

    publish_int("NAlpha", electrons.nalpha);
    publish_int("NBeta", electrons.nbeta);
    setrval("charge", charge);
    publish_int("Multip", multiplicity);
    publish_int("ndum1", molecule.dummies.ndum1);
    publish_int("ndum2", molecule.dummies.ndum2);
    publish_int("ndum", ndum);
    publish_int("NMol", molecule.nmol());
    // A field asked for on this card is always switched on; otherwise the
    // switch of an earlier step (a finite-field run) stays as it is.
    if (options.field_given || !has_int("field"))
        setival("field", options.field_given ? 1 : 0);
    if (options.field_given) {
        setrval("fieldX", field[0]);
        setrval("fieldY", field[1]);
        setrval("fieldZ", field[2]);
        ExtFld& area = extfld();
        area.field = field;
        area.field_switch = 1.1;
        area.gradient_switch = 0.0;
    }
}

} // namespace zam
