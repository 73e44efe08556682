// The guess module's executor GUESS and the services of guess.hpp: what the
// run asks for, the unrestricted singlet, the branch, the memory of the
// orbital guess, and the basis of the orbital files.
#include "scf/guess.hpp"

#include "basis/shells.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/copyfile.hpp"
#include "scf/guess_atom.hpp"
#include "scf/guess_card.hpp"
#include "scf/guess_orbitals.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "GUESS module";
constexpr int job_unit = 1;
// The smallest scratch area of the orbital guess: the work area of the
// integrals between two bases.
constexpr std::int64_t scratch_floor = 127008;
// The minimal bases of the orbital guesses end at xenon.
constexpr std::int32_t max_guess_z = 54;

struct RunKeys {
    std::int64_t natoms = 0;
    std::int64_t ndummy1 = 0;
    std::int64_t ndummy2 = 0;
    std::string kind;
    std::int64_t nalpha = 0;
    std::int64_t nbeta = 0;
    std::int64_t multiplicity = 1;
    std::string wavefunc = "ab initio";
    bool uhf_singlet = false;
};

void open_old(const std::string& path)
{
    if (!io::try_open_unit(job_unit, path, io::Status::Old))
        fatalerr(1, label, "Unable to open " + path, 0, 0);
}

std::int64_t read_int(std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(job_unit, std::int64_t(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

std::string read_text(std::string_view key)
{
    std::int64_t count = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(job_unit, std::int64_t(key.size()), key, cntrl::text, count, rval, cval);
    return cval.substr(0, std::size_t(std::max<std::int64_t>(count, 0)));
}

bool has_key(std::string_view key)
{
    int flag = 1;
    fdcntrl(job_unit, std::int64_t(key.size()), key, flag);
    return flag == 0;
}

RunKeys read_run_keys()
{
    RunKeys keys;
    open_old(jobfile(".control"));
    keys.natoms = read_int("$natoms");
    if (const std::optional<std::string> line = find_key_line(job_unit, "$ndummy")) {
        const auto counts = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!counts)
            fatalerr(1, label, "Unreadable $ndummy line in <control> file", 0, 0);
        keys.ndummy1 = (*counts)[0].as_int();
        keys.ndummy2 = (*counts)[1].as_int();
    }
    keys.kind = read_text("$guess");
    keys.nalpha = read_int("$nalpha");
    keys.nbeta = read_int("$nbeta");
    if (has_key("$multiplicity"))
        keys.multiplicity = read_int("$multiplicity");
    if (has_key("$wavefunc"))
        keys.wavefunc = read_text("$wavefunc");
    keys.uhf_singlet = has_key("$uhf_singlet");
    io::close_unit(job_unit);
    check_job_count("$natoms", keys.natoms, jobfile(".control"), jobfile(".coord"), label);
    return keys;
}

void write_nbeta(std::int64_t nbeta)
{
    open_old(jobfile(".control"));
    wrcntrl(job_unit, 6, "$nbeta", cntrl::integer, nbeta, 0.0, {});
    io::close_unit(job_unit);
}

} // namespace

// The counts are checked against what the file gives the natoms real atoms
// before they size the guess: it holds each kind of atom once, so a size
// check of its bytes would refuse large valid molecules.
BasisDims read_basis_dims(const std::string& path, std::int64_t natoms)
{
    BasisDims dims;
    open_old(path);
    dims.ncf = read_int("$nbasis");
    dims.ncs = read_int("$nshell");
    dims.nprim = read_int("$nprim");
    if (has_key("$npseud"))
        dims.npseud = read_int("$npseud");
    io::close_unit(job_unit);
    const BasisHeld held = basis_file_holds(path, natoms);
    check_job_count("$nbasis", dims.ncf, path, path, held.functions, label);
    check_job_count("$nshell", dims.ncs, path, path, held.shells, label);
    check_job_count("$nprim", dims.nprim, path, path, held.primitives, label);
    // One line per ECP atom.
    check_job_count("$npseud", dims.npseud, path, path, label);
    if (dims.ncf < 1 || dims.ncs < 1 || dims.nprim < 1 || dims.npseud < 0)
        fatalerr(1, label, "Basis dimensions out of range in " + path, dims.ncf, dims.ncs);
    return dims;
}

std::int64_t control_real_atoms()
{
    open_old(jobfile(".control"));
    const std::int64_t natoms = read_int("$natoms");
    std::int64_t dummies = 0;
    if (const std::optional<std::string> line = find_key_line(job_unit, "$ndummy")) {
        const auto counts = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!counts)
            fatalerr(1, label, "Unreadable $ndummy line in <control> file", 0, 0);
        dummies = (*counts)[0].as_int() + (*counts)[1].as_int();
    }
    io::close_unit(job_unit);
    return natoms - dummies;
}

namespace {

// The atomic numbers and charges of the first natoms atoms of <job>.coord.
struct CoordAtoms {
    std::vector<std::int32_t> z;
    std::vector<double> charges;
};

CoordAtoms coord_atoms(std::int64_t natoms)
{
    std::vector<std::string> names(std::size_t(natoms), std::string(8, ' '));
    std::vector<double> xyz(static_cast<std::size_t>(3 * natoms));
    CoordAtoms atoms{std::vector<std::int32_t>(static_cast<std::size_t>(natoms)),
                     std::vector<double>(static_cast<std::size_t>(natoms))};
    std::vector<double> masses(static_cast<std::size_t>(natoms));
    std::array<std::int64_t, 2> boundaries{};
    if (!io::try_open_unit(job_unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, label, "Unable to open <coord> file " + jobfile(".coord"), 0, 0);
    RdCoordF(job_unit, natoms, names, xyz, 1, boundaries, atoms.charges, masses);
    io::close_unit(job_unit);
    GetAtNo(natoms, names, atoms.z);
    return atoms;
}

// The minimal-basis bounds of the molecule and the semi-empirical counts.
void minimal_dims(std::int64_t natoms, GuessCounts& counts)
{
    const CoordAtoms atoms = coord_atoms(natoms);
    const std::vector<std::int32_t>& z = atoms.z;
    const std::vector<double>& charges = atoms.charges;

    std::int64_t heavy = 0;
    std::int64_t ghost_heavy = 0;
    std::int64_t ghost_light = 0;
    for (std::int64_t a = 0; a < natoms; ++a) {
        const MinBasisDim dim = minbasdim(z[std::size_t(a)]);
        counts.ncf2 += dim.functions;
        counts.ncs2 += dim.shells;
        const bool ghost = charges[std::size_t(a)] < 0.99;
        if (z[std::size_t(a)] > 2)
            ++heavy;
        if (ghost && z[std::size_t(a)] >= 3)
            ++ghost_heavy;
        if (ghost && z[std::size_t(a)] < 3)
            ++ghost_light;
    }
    counts.nprim2 = 3 * counts.ncs2;
    const std::int64_t heavy_real = heavy - ghost_heavy;
    const std::int64_t light_real = natoms - ghost_light - heavy;
    counts.nsemi = light_real + 4 * heavy_real;
    counts.n2c = heavy_real * (50 * heavy_real + 10 * light_real - 50) + light_real * (light_real - 1) / 2;
}

// The elements whose default start is the superposition of atomic
// densities even without an ECP: the zinc group, which the semi-empirical
// methods cover with an s and p valence only, so that its filled d shell
// is a projected core function (ZnCl2 def2-TZVPP swung between -2107.8 and
// -1911.7 Eh from that start, the zinc atom in def2-TZVPP ended at -1715.4
// Eh; the Hueckel start fails there too), and everything beyond krypton,
// where no Hueckel start exists. The other d-block metals keep the
// Hueckel start the semi-empirical one falls back to (CuH in STO-3G
// reaches its ground state from it and a higher solution from the
// spherical atoms).
bool atomic_start_element(std::int32_t z)
{
    return z == 30 || z == 48 || z == 80 || z > 36;
}

// True when the basis holds g or higher functions. The semi-empirical
// start is a minimal valence basis expanded onto the basis; in these large
// sets the atomic densities start much closer to the SCF (water cc-pVQZ:
// 13 Fock builds instead of 15).
bool basis_has_g()
{
    int present = 0;
    tstival("ictr", present);
    if (present == 0)
        return false;
    const InxTable inx = published_inx();
    for (std::int64_t shell = 1; shell <= inx.nshells(); ++shell)
        if (shell_momentum(inx.get(shell, 12)) >= 4)
            return true;
    return false;
}

// The report line of a default start that is the superposition of atomic
// densities rather than a minimal-basis calculation; empty for the
// minimal-basis start. In this order:
// - an ECP in the basis (the minimal bases know no core potential; iodine
//   then started from the core Hamiltonian, and Ne-Xe def2-SVP swung
//   between -309.6 and -50.3 Eh from it for 50 cycles), or an element
//   above (ghosts beyond xenon count as well: every centre gets a minimal
//   basis);
// - the noble gases, which no semi-empirical start covers (the default fell
//   back to the Hueckel start): a closed-shell atom's own density is its
//   SCF density, and it barely changes in a molecule (krypton in cc-pVDZ:
//   7 Fock builds instead of 11, neon 6 instead of 9);
// - a basis with g functions.
std::string_view atomic_start_reason(std::int64_t natoms, std::int64_t npseud)
{
    constexpr std::string_view atomic_elements =
        " ECP, zinc-group or post-krypton atoms: the default guess is the superposition of atomic densities";
    if (npseud >= 1)
        return atomic_elements;
    const CoordAtoms atoms = coord_atoms(natoms);
    bool noble_gas = false;
    for (std::size_t a = 0; a < atoms.z.size(); ++a) {
        const std::int32_t z = atoms.z[a];
        const bool real = atoms.charges[a] >= 0.99;
        if ((real && atomic_start_element(z)) || z > max_guess_z)
            return atomic_elements;
        noble_gas = noble_gas || (real && (z == 2 || z == 10 || z == 18 || z == 36));
    }
    if (noble_gas)
        return " Noble-gas atoms: the default guess is the superposition of atomic densities";
    if (basis_has_g())
        return " Basis with g functions: the default guess is the superposition of atomic densities";
    return {};
}

// The words of the orbital guess, as the driver reserves them.
struct GuessLayout {
    std::int64_t scratch = 0;
    std::int64_t total = 0;
};

GuessLayout guess_layout(const GuessCounts& c, bool read)
{
    const auto floor = [](std::int64_t words) { return std::max(scratch_floor, words); };
    const std::int64_t t = c.nsemi * (c.nsemi + 1) / 2;
    std::int64_t semi = 7 * t + c.n2c + c.nsemi * c.nsemi + 4 * c.nsemi + 3 * c.natoms + 49;
    if (c.open_shell)
        semi += 3 * t + c.nsemi + c.nsemi * c.nsemi + 49;
    GuessLayout layout;
    if (read)
        layout.scratch = floor(3 * c.ncf * (c.ncf + 1));
    else
        layout.scratch = std::max({floor(semi), floor(c.ncf2 + 2 * c.ncf2 * c.ncf2),
                                   floor(c.ncf * c.ncf + c.ncf * c.ncf2 + c.ncf2 + c.ncf2 * c.ncf2)});
    layout.total = layout.scratch + c.ncf * c.ncf2 + 9 * c.natoms + c.ncf2 + c.ncf2 * c.ncf2 + 2 * c.ncf * c.ncf +
                   12 * (c.ncs + c.ncs2) + 13 * (c.nprim + c.nprim2) + 5;
    if (c.open_shell)
        layout.total += c.ncf2 + c.ncf2 * c.ncf2 + c.ncf * c.ncf;
    return layout;
}

// Carves the reserved block into the areas of the orbital guess.
GuessArrays carve(const GuessCounts& c, const GuessLayout& layout, std::span<double> block)
{
    std::size_t at = 0;
    const auto take = [&](std::int64_t words) {
        const std::span<double> area = block.subspan(at, std::size_t(words));
        at += std::size_t(words);
        return area;
    };
    GuessArrays a;
    a.s12 = take(c.ncf * c.ncf2);
    a.c0a = take(c.ncf2 * c.ncf2);
    a.eps_a = take(c.ncf2);
    a.c1a = take(c.ncf * c.ncf);
    a.s = take(c.ncf * c.ncf);
    if (c.open_shell) {
        a.c0b = take(c.ncf2 * c.ncf2);
        a.eps_b = take(c.ncf2);
        a.c1b = take(c.ncf * c.ncf);
    }
    a.prim = take(13 * c.nprim);
    a.prim2 = take(13 * c.nprim2);
    a.shells = take(6 * c.ncs);  // 12 four-byte integers per shell
    a.shells2 = take(6 * c.ncs2);
    take(6 * (c.ncs + c.ncs2) + 9 * c.natoms + 5); // the rest of the per-atom and shell words
    a.scratch = take(layout.scratch);
    return a;
}

} // namespace

MinBasisDim minbasdim(std::int32_t z)
{
    if (z > max_guess_z)
        fatalerr_remedy(1, label, "Sorry! No Guess Available for atoms above Xe", z, 0,
                        "give gues=core: the SCF then starts from the core Hamiltonian");
    if (z <= 2)
        return {1, 1};
    if (z <= 10)
        return {5, 3};
    if (z <= 18)
        return {9, 5};
    if (z <= 29)
        return {15, 7};
    if (z <= 36)
        return {18, 8};
    if (z <= 47)
        return {24, 10};
    return {27, 11};
}

// The copy is written beside the old file and renamed over it, so a killed
// run leaves either the old or the new basis, and no temporary of its own.
void refresh_basis2()
{
    copyfile(jobfile(".basis"), jobfile(".basis2"));
}

GuessStart guess_start()
{
    GuessStart start;
    open_old(jobfile(".control"));
    const std::string kind = has_key("$guess") ? read_text("$guess") : std::string("default");
    io::close_unit(job_unit);
    start.read = !kind.starts_with("core");
    start.kind = kind.starts_with("atom") ? 3 : 1;
    int present = 0;
    tstchval("mos-file", present);
    if (present == 1) {
        getchval("mos-file", start.mos_file);
        getchval("mob-file", start.mob_file);
        start.mos_file.resize(std::size_t(nblen(start.mos_file, std::int64_t(start.mos_file.size()))));
        start.mob_file.resize(std::size_t(nblen(start.mob_file, std::int64_t(start.mob_file.size()))));
    } else {
        start.mos_file = jobfile(".mos");
        start.mob_file = jobfile(".mob");
    }
    return start;
}

void GUESS(std::int64_t free_length)
{
    RunKeys run = read_run_keys();
    std::string kind = compact_kind(run.kind);

    // The unrestricted singlet, for every kind: its $nbeta is what turns the
    // next SCF into an open-shell one.
    if (run.uhf_singlet) {
        if (run.nbeta != 0 && run.nbeta != run.nalpha)
            fatalerr(1, label, "UHF Singlet requested and System is Not a Singlet!", run.nalpha, run.nbeta);
        run.nbeta = run.nalpha;
        setival("NBeta", std::int32_t(run.nbeta));
    }
    // The core start writes no orbitals; its SCF needs the basis held as
    // every other start does.
    if (const std::int64_t real_atoms = run.natoms - run.ndummy1 - run.ndummy2;
        kind.starts_with("core") && real_atoms >= 1) {
        const BasisDims dims = read_basis_dims(jobfile(".basis"), real_atoms);
        check_atom_bases(real_atoms, dims.ncs, dims.nprim, dims.npseud);
    }
    if (kind.starts_with("use") || kind.starts_with("core")) {
        if (run.uhf_singlet)
            write_nbeta(run.nbeta);
        return;
    }

    GuessCounts counts;
    counts.natoms = run.natoms - run.ndummy1 - run.ndummy2;
    counts.nalpha = run.nalpha;
    counts.nbeta = run.nbeta;
    counts.open_shell = run.nbeta >= 1 || run.multiplicity > 1;
    if (counts.natoms < 1)
        fatalerr(1, label, "No atoms for the guess", run.natoms, run.ndummy1 + run.ndummy2);
    const BasisDims current = read_basis_dims(jobfile(".basis"), counts.natoms);
    counts.ncf = current.ncf;
    counts.ncs = current.ncs;
    counts.nprim = current.nprim;
    counts.npseud = current.npseud;
    check_electron_counts(counts.nalpha, counts.nbeta, run.multiplicity, counts.ncf, label);
    check_atom_bases(counts.natoms, counts.ncs, counts.nprim, counts.npseud);

    const std::string_view atomic_start =
        kind.starts_with("default") ? atomic_start_reason(counts.natoms, counts.npseud) : std::string_view();
    if (!atomic_start.empty()) {
        io::write_line(igetival("iout"), atomic_start);
        open_old(jobfile(".control"));
        wrcntrl(job_unit, 6, "$guess", cntrl::text, 0, 0.0, "atom");
        io::close_unit(job_unit);
        kind = "atom";
    }
    const bool read = kind.starts_with("read");
    if (kind.starts_with("atom")) {
        std::int32_t status = -1;
        ATOM_Den(counts.natoms, counts.ncf, counts.ncs, counts.nprim, counts.npseud, counts.open_shell, free_length,
                 status);
        if (status != 0)
            fatalerr(1, label, "Atomic Density guess failed", status, 0);
        if (counts.nbeta >= 1)
            write_nbeta(counts.nbeta);
        return;
    }
    if (read && !run.wavefunc.starts_with("Semiemp")) {
        if (!io::file_exists(jobfile(".basis2")))
            fatalerr(1, label, "GUESS=READ Specified and old <basis> File Does Not Exist", 0, 0);
        const BasisDims old = read_basis_dims(jobfile(".basis2"), counts.natoms);
        counts.ncf2 = old.ncf;
        counts.ncs2 = old.ncs;
        counts.nprim2 = old.nprim;
        counts.npseud2 = old.npseud;
    } else {
        // Beyond xenon the default start is the atomic one (above); a
        // minimal-basis guess asked for by name is refused (minbasdim).
        minimal_dims(counts.natoms, counts);
    }

    const GuessLayout layout = guess_layout(counts, read);
    if (layout.total > free_length)
        allocerr(8 * layout.total, 5, "GUESS");
    memcheck(free_length, layout.total, 5, "GUESS");
    const std::int64_t index = getmem(layout.total);
    const std::span<double> block = work_span(index, layout.total);
    std::fill(block.begin(), block.end(), 0.0);
    const GuessOutcome outcome = orbguess(counts, kind, run.wavefunc, carve(counts, layout, block));
    retmem(1);
    if (outcome == GuessOutcome::write_failed)
        fatalerr(1, label, "Unable to Write Guess MOs File " + jobfile(".mos"), 0, 0);
}

} // namespace zam
