// The orbital guess orbguess (see guess_orbitals.hpp): set-up from the job
// files, the start orbitals (read, semi-empirical or extended Hueckel), the
// projection onto the current basis, the exchanges and the mixing, the
// orbital files and the symmetry print. Orbital and function numbers are
// 1-based; matrices are 0-based column-major spans.
#include "scf/guess_orbitals.hpp"

#include "basis/shell_ops.hpp"
#include "core/eigen.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "integrals/oneel/oneint.hpp"
#include "integrals/oneel/oneint2b.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "scf/guess.hpp"
#include "scf/guess_semi.hpp"
#include "scf/huckel.hpp"
#include "scf/mosfile.hpp"
#include "scf/orbsym.hpp"
#include "scf/project.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

// Turns a set of start orbitals into the orbital files the SCF begins from. orbguess runs the
// whole job: it reads the keys, the molecule and the current basis, fills c0a and c0b with
// orbitals in a guess basis, projects them onto the current basis into c1a and c1b, applies
// exchanges and mixing there, and writes and checks the files. StartOrbitals tells the later steps
// which basis the start uses and how many orbitals it offers. The input files share one unit
// number, so a reader closes its file before the next one opens. Work arrays belong to the caller.
constexpr std::string_view label = "GUESS module";
constexpr std::string_view warning_title = "**WARNING** in GUESS module";
constexpr int job_unit = 1;
constexpr int projection_unit = 20;

int iout()
{
    return igetival("iout");
}

// ---- guess keys ------------------------------------------------------------

struct OrbitalPair {
    // Zero in i means that the key was not given; -1 asks for the default pair, which orbguess
    // fills in once the electron counts are at hand.
    std::int64_t i = 0;
    std::int64_t j = 0;
};

// The single pairs swap, beta_swap and mix are one-time requests that delete_applied_keys removes
// from the control file after use. The numbered pairs in swp and beta_swp are left there and act
// again in the next run.
struct GuessKeys {
    double charge = 0.0;
    std::int64_t print_level = 1;
    OrbitalPair swap;
    OrbitalPair beta_swap;
    OrbitalPair mix;
    double angle = 0.0;
    std::array<OrbitalPair, 3> swp{};
    std::array<OrbitalPair, 3> beta_swp{};
};

// The numbers behind a key; absent keys give none.
std::vector<std::string> key_values(int unit, std::string_view key)
{
    const std::optional<std::string> line = find_key_line(unit, key);
    if (!line)
        return {};
    // What remains after the key is split into words, so a key without values gives an empty list,
    // the same as an absent key.
    return io::split_list(std::string_view(*line).substr(key.size()));
}

OrbitalPair read_pair(int unit, std::string_view key)
{
    const std::vector<std::string> values = key_values(unit, key);
    if (values.empty())
        return {};
    const auto i = io::parse_int(values[0]);
    // A missing second number counts as 0, which lets a line hold -1 alone for the default pair. A
    // line with just 5 gives the pair (5, 0); it fails the later test i < j and exchanges nothing.
    const auto j = values.size() > 1 ? io::parse_int(values[1]) : std::optional<long long>(0);
    if (!i || !j)
        fatalerr(1, label, "Unreadable " + std::string(key) + " line in <control> file", 0, 0);
    return {*i, *j};
}

GuessKeys read_guess_keys()
{
    GuessKeys keys;
    if (!io::try_open_unit(job_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file", 0, 0);
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    // The second argument is the length of the key and has to change with it: 7 for $charge, 6 for
    // $print.
    rdcntrl(job_unit, 7, "$charge", cntrl::real, ival, keys.charge, cval);
    rdcntrl(job_unit, 6, "$print", cntrl::integer, ival, rval, cval);
    keys.print_level = ival;
    keys.swap = read_pair(job_unit, "$swap");
    keys.beta_swap = read_pair(job_unit, "$beta_swap");
    keys.mix = read_pair(job_unit, "$mix");
    if (keys.mix.i != 0) {
        // The angle is the third number of the line and defaults to 0 degrees, which leaves the
        // orbitals as they are. To give an angle with the default pair the second place must still
        // be filled: -1 0 45 yields the pair (-1, 0) and 45 degrees.
        const std::vector<std::string> values = key_values(job_unit, "$mix");
        const auto angle = values.size() > 2 ? io::parse_real(values[2]) : std::optional<double>(0.0);
        if (!angle)
            fatalerr(1, label, "Unreadable $mix line in <control> file", 0, 0);
        keys.angle = *angle;
    }
    constexpr std::array<std::string_view, 3> swp_keys{"$swp1", "$swp2", "$swp3"};
    constexpr std::array<std::string_view, 3> beta_keys{"$beta_swp1", "$beta_swp2", "$beta_swp3"};
    for (std::size_t k = 0; k < 3; ++k) {
        keys.swp[k] = read_pair(job_unit, swp_keys[k]);
        keys.beta_swp[k] = read_pair(job_unit, beta_keys[k]);
    }
    io::close_unit(job_unit);
    return keys;
}

// ---- molecule and bases ----------------------------------------------------

} // namespace

GuessMolecule read_guess_molecule(std::int64_t natoms)
{
    GuessMolecule mol;
    // Names are blank-padded fields of eight characters, made to size before RdCoordF fills them.
    // The same names later serve RdBASIS to match shells with atoms.
    mol.names.assign(std::size_t(natoms), std::string(8, ' '));
    mol.xyz.assign(std::size_t(3 * natoms), 0.0);
    mol.charges.assign(std::size_t(natoms), 0.0);
    std::vector<double> masses(static_cast<std::size_t>(natoms));
    std::array<std::int64_t, 2> boundaries{};
    if (!io::try_open_unit(job_unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, label, "Unable to open <coord> file " + jobfile(".coord"), 0, 0);
    RdCoordF(job_unit, natoms, mol.names, mol.xyz, 1, boundaries, mol.charges, masses);
    io::close_unit(job_unit);
    // GetAtNo works on a copy, so the names handed back are those read from the file.
    std::vector<std::string> names = mol.names;
    mol.atomic_numbers.assign(std::size_t(natoms), 0);
    GetAtNo(natoms, names, mol.atomic_numbers);
    return mol;
}

namespace {

// The ECP core electrons per atom from the $npseud lines of the basis file
// open on unit. Atoms outside the molecule make the list unusable (-1).
std::vector<std::int32_t> read_ecp_counts(int unit, std::int64_t natoms, std::int64_t npseud, bool& foreign)
{
    std::vector<std::int32_t> counts(std::size_t(natoms), 0);
    foreign = false;
    // Without ECPs the counts are all zero and the file is not searched. Callers can index the
    // result by atom in either case.
    if (npseud < 1)
        return counts;
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    // The values returned are not used. The call finds the $npseud line, and the loop relies on
    // the unit then standing at the first of the npseud lines that follow.
    rdcntrl(unit, 7, "$npseud", cntrl::integer, ival, rval, cval);
    for (std::int64_t k = 0; k < npseud; ++k) {
        std::string line;
        const bool read = io::read_line(unit, line);
        const std::vector<std::string> words = read ? io::split_list(line) : std::vector<std::string>{};
        const auto atom = words.size() > 1 ? io::parse_int(words[0]) : std::nullopt;
        const auto core = words.size() > 1 ? io::parse_int(words[1]) : std::nullopt;
        if (!atom || !core || *core < 0)
            fatalerr(1, label, "Unreadable $npseud line in <basis> file", k + 1, 0);
        // The range test guards the write below. A foreign atom is flagged and skipped instead of
        // ending the run here, so that the caller can choose its own message.
        if (*atom < 1 || *atom > natoms) {
            foreign = true;
            continue;
        }
        counts[std::size_t(*atom - 1)] = std::int32_t(*core);
    }
    return counts;
}

InxTable inx_over(std::span<double> words, std::int64_t ncs)
{
    // The shell table consists of 32-bit words laid over the caller's doubles, two to a double, so
    // ten doubles have room for twenty words. The table refers to that memory and is usable as
    // long as the caller's array lives.
    if (std::int64_t(words.size()) * 2 < inx_words * ncs)
        fatalerr(1, label, "shell area too short", ncs, 0);
    return InxTable(I4View(reinterpret_cast<std::byte*>(words.data()), inx_words * ncs));
}

} // namespace

GuessBasis read_guess_basis(const std::string& path, const GuessMolecule& mol, std::int64_t ncs, std::int64_t nprim,
                            std::int64_t npseud, std::span<double> prim, std::span<double> shells)
{
    GuessBasis tables;
    const std::int64_t natoms = std::int64_t(mol.names.size());
    if (!io::try_open_unit(job_unit, path, io::Status::Old))
        fatalerr(1, label, "Unable to open basis file " + path, 0, 0);
    // The ECP list and the shells come from the same open file, the list first. The tables
    // returned lie over prim and shells, so a second basis needs arrays of its own, as orbguess
    // provides with prim2 and shells2.
    tables.ecp = read_ecp_counts(job_unit, natoms, npseud, tables.foreign_ecp);
    tables.basdat = BasdatTable(prim.first(std::size_t(basdat_words * nprim)));
    std::vector<std::int32_t> records(static_cast<std::size_t>(shell_record_words * ncs));
    const I4View record_view(reinterpret_cast<std::byte*>(records.data()), std::int64_t(records.size()));
    const BasisCounts counts = RdBASIS(job_unit, natoms, mol.names, mol.xyz, record_view, tables.basdat);
    io::close_unit(job_unit);
    // The dimensions were fixed earlier and the arrays sized by them. A file with other counts
    // would leave the tables partly unset or describe another basis, so it ends the run before
    // buildinx is reached.
    if (counts.nshells != ncs || counts.nprims != nprim)
        fatalerr(1, label, "Basis on " + path + " differs from its dimensions: shells, primitives", counts.nshells,
                 counts.nprims);
    tables.inx = inx_over(shells, ncs);
    buildinx(natoms, ncs, record_view, tables.inx);
    return tables;
}

namespace {

using Molecule = GuessMolecule;
using BasisTables = GuessBasis;

// The internal shell order of the integral code, in which the SCF keeps its
// orbitals.
void internal_order(std::int64_t ncs, std::int64_t ncf, const InxTable& inx, std::span<const std::int32_t> key)
{
    // The lengths are at least 1 so that the views never start from an empty vector. The function
    // map, permutation and copy are by-products and are dropped; the lasting effect is the new
    // shell order in inx.
    std::vector<std::int32_t> fmap(std::size_t(std::max<std::int64_t>(ncf, 1)));
    std::vector<std::int32_t> perm(std::size_t(std::max<std::int64_t>(ncs, 1)));
    std::vector<std::int32_t> copy(std::size_t(std::max<std::int64_t>(inx_words * ncs, 1)));
    const auto view = [](std::vector<std::int32_t>& v) {
        return I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size()));
    };
    reorder(ncs, inx, view(fmap), view(perm), view(copy), key);
}

// ---- start orbitals ----------------------------------------------------------

struct StartOrbitals {
    // Set as the last step of a successful start. While it is false orbguess must not use the
    // other fields, and returns no_orbitals.
    bool made = false;
    bool huckel = false;
    std::int64_t nmo2 = 0;  // functions of the guess basis
    std::int64_t ncs2 = 0;  // its contracted shells
    std::int64_t file_alpha = 0; // orbitals read (read guess), else nmo2
    std::int64_t file_beta = 0;
    InxTable inx2;
    BasdatTable basdat2;
};

// A density matrix left by an atomic-density guess has the shape of a set of
// orbitals; projected as orbitals it would give a meaningless start.
void refuse_density(std::int32_t kind, const std::string& name)
{
    // Runs after the read, as the kind is known from the file alone.
    if (kind == moskind::density)
        fatalerr(1, label, "Old MOS File holds a Density Matrix, not Orbitals: " + name, kind, 0);
}

// Orbitals on file up to the last column that is not all zero: the guess
// writes zero columns for orbitals it did not carry.
std::int64_t columns_in_use(std::span<const double> c, std::int64_t rows, std::int64_t nmo)
{
    const auto zero = [](double x) { return x == 0.0; };
    // Stops at the first non-zero column from the end. With five columns of which the third and
    // fifth are zero the result is 4: a zero column in the middle still counts, so orbital numbers
    // keep their meaning. A file of zeros gives 0.
    while (nmo > 0 && std::all_of(c.begin() + (nmo - 1) * rows, c.begin() + nmo * rows, zero))
        --nmo;
    return nmo;
}

// Reads the old orbitals (rows per orbital) into ca and, for an open shell,
// cb; the columns in use go to start.
void read_orbitals(const GuessCounts& counts, std::int64_t rows, std::span<double> ca, std::span<double> cb,
                   StartOrbitals& start)
{
    std::string stem;
    int present = 0;
    tstchval("mosfname", present);
    // A name set under mosfname takes the place of the job's own name, and both spins use it. The
    // stored text may carry trailing blanks, which are cut before the extension is added.
    if (present == 1) {
        getchval("mosfname", stem);
        stem.resize(std::size_t(nblen(stem, std::int64_t(stem.size()))));
    } else {
        stem = jobfile("");
    }
    const std::string alpha = stem + ".mos";
    const std::string beta = stem + ".mob";

    std::int32_t kind = 0;
    // Starts as a failure, so a read that sets nothing is not mistaken for a good one.
    std::int32_t status = -1;
    std::int64_t nmo = 0;
    ReadMOS(rows, ca, {}, false, alpha, kind, status, nmo);
    if (status != 0)
        fatalerr(1, label, "GUESS=READ Specified and old MOS File Does Not Exist", 0, 0);
    refuse_density(kind, alpha);
    start.file_alpha = columns_in_use(ca, rows, nmo);
    if (counts.open_shell) {
        kind = 0;
        // A missing beta file is no error: the alpha orbitals are read again into cb, with a
        // warning, which is how a closed-shell result starts an open-shell run. The kind is reset
        // first because the failed read may have changed it, and the density check then applies to
        // what was actually read.
        ReadMOS(rows, cb, {}, false, beta, kind, status, nmo);
        if (status != 0) {
            warnmsg(warning_title, "  Reading Closed-Shell MOs as Beta", 0, 0);
            kind = 0;
            ReadMOS(rows, cb, {}, false, alpha, kind, status, nmo);
            if (status != 0)
                fatalerr(1, label, "GUESS=READ Specified and old MOS File Does Not Exist", 0, 0);
        }
        refuse_density(kind, beta);
        start.file_beta = columns_in_use(cb, rows, nmo);
    }
}

// The real atoms with their coordinates and ECP counts, compacted together:
// dummy and ghost centres carry no minimal basis.
SemiAtoms real_atoms(const GuessCounts& counts, const Molecule& mol, std::span<const std::int32_t> ecp)
{
    SemiAtoms atoms;
    for (std::int64_t a = 0; a < counts.natoms; ++a) {
        // The nuclear charge decides, not the element: a ghost centre can have an atomic number
        // but has a charge near zero. The three lists grow together, so entry k means the same
        // atom in all of them, though not the same number as in the full molecule.
        if (mol.charges[std::size_t(a)] <= 0.99)
            continue;
        atoms.zat.push_back(mol.atomic_numbers[std::size_t(a)]);
        atoms.xyz.insert(atoms.xyz.end(), mol.xyz.begin() + 3 * a, mol.xyz.begin() + 3 * a + 3);
        atoms.ecp.push_back(ecp[std::size_t(a)]);
    }
    return atoms;
}

// The extended Hueckel start: the minimal basis on the real atoms and its
// orbitals. False, after its message, when it cannot be made.
bool huckel_start(const GuessCounts& counts, const Molecule& mol, std::span<const std::int32_t> ecp,
                  std::int64_t print_level, const GuessArrays& arrays, StartOrbitals& start)
{
    const SemiAtoms atoms = real_atoms(counts, mol, ecp);
    const std::vector<std::int32_t>& z = atoms.zat;
    const std::vector<double>& xyz = atoms.xyz;
    const std::vector<std::int32_t>& core = atoms.ecp;
    const std::int64_t natoms = std::int64_t(z.size());

    std::int64_t count = 0;
    std::int32_t status = 0;
    // Counts the full minimal basis, core functions included, and reports elements it cannot
    // handle through status.
    minicount(natoms, z, count, status);
    if (status != 0) {
        io::write_line(iout(), " Huckel Guess not Possible for this System");
        return false;
    }
    std::int64_t core_pairs = 0;
    if (counts.npseud >= 1) {
        for (std::int32_t n : core)
            core_pairs += n;
        // Two core electrons stand for one core orbital, and this is taken off the count. An ECP
        // of 10 electrons on one atom lowers nbf by 5; without this the count would not match the
        // basis hucksolv builds.
        core_pairs /= 2;
    }
    const std::int64_t nbf = count - core_pairs;
    // c0a and the shell and primitive areas were reserved for ncf2 functions, so a larger basis
    // must stop here before hucksolv writes into them.
    if (nbf < 0 || nbf > counts.ncf2)
        fatalerr(1, label, "Minimal guess basis outside its reservation", nbf, counts.ncf2);
    // The scratch is cut into the overlap, nbf * nbf reals, and a work area of nbf * nbf + 5 right
    // behind it. For nbf = 10 that is 205 reals. The check must come before the spans are formed.
    memcheck(std::int64_t(arrays.scratch.size()), 2 * nbf * nbf + 5, 8, "SCFGUESS");

    const std::span<double> overlap = arrays.scratch.first(std::size_t(nbf * nbf));
    const std::span<double> work = arrays.scratch.subspan(std::size_t(nbf * nbf), std::size_t(nbf * nbf + 5));
    std::vector<double> int_scratch(static_cast<std::size_t>(inton2b_work_size));
    start.basdat2 = BasdatTable(arrays.prim2);
    start.inx2 = inx_over(arrays.shells2, counts.ncs2);
    std::int64_t nshell = 0;
    hucksolv(natoms, nbf, z, xyz, nshell, start.basdat2, start.inx2, core, arrays.c0a, overlap, work, arrays.eps_a,
             int_scratch, arrays.c0a, status);
    if (status != 0) {
        io::write_line(iout(), " Huckel Guess Failed");
        return false;
    }
    if (print_level >= 4) {
        io::write_line(iout(), "");
        io::write_line(iout(), " Huckel Molecular Orbitals");
        printmat(nbf, nbf, nbf, arrays.c0a);
    }
    io::write_line(iout(), " Extended Huckel Guess");
    // One set of orbitals serves both spins, so beta gets the same energies here. The orbitals
    // themselves are copied by orbguess after the projection, which saves projecting them twice.
    if (counts.open_shell)
        std::copy_n(arrays.eps_a.begin(), nbf, arrays.eps_b.begin());
    // The fields are filled after the last possible failure, so a false return leaves made unset.
    // The huckel flag later makes orbguess skip basnorm for this basis and copy alpha to beta.
    start.made = true;
    start.huckel = true;
    start.nmo2 = nbf;
    start.ncs2 = nshell;
    start.file_alpha = nbf;
    start.file_beta = nbf;
    return true;
}

// What the semi-empirical start needs of the guess keys.
SemiRequest semi_request(const GuessCounts& counts, const GuessKeys& keys, std::string method)
{
    // Counts -1 as a request too, since the default pair is not resolved inside the request and
    // still needs an orbital above the occupied ones.
    const auto requested = [](const OrbitalPair& p) { return p.i != 0; };
    SemiRequest request;
    request.method = std::move(method);
    request.nalpha = counts.nalpha;
    request.nbeta = counts.nbeta;
    request.open_shell = counts.open_shell;
    request.with_ecp = counts.npseud >= 1;
    request.charge = keys.charge;
    request.print_level = keys.print_level;
    // An exchange or a mix can reach virtual orbitals and a high print level shows them, so in
    // those cases more than the occupied orbitals has to be carried. If a new key can name a
    // virtual orbital, it belongs in this list.
    request.all_orbitals = keys.print_level >= 2 || requested(keys.swap) || requested(keys.beta_swap) ||
                           requested(keys.mix) || std::any_of(keys.swp.begin(), keys.swp.end(), requested) ||
                           std::any_of(keys.beta_swp.begin(), keys.beta_swp.end(), requested);
    return request;
}

void semi_tables(const GuessCounts& counts, const GuessArrays& arrays, StartOrbitals& start)
{
    // The shell area is sized by the reserved ncs2; the number of shells really used comes back
    // from the semi-empirical code and replaces it in start.ncs2.
    start.basdat2 = BasdatTable(arrays.prim2);
    start.inx2 = inx_over(arrays.shells2, counts.ncs2);
}

// The semi-empirical start of `method`. False, after its message, when it
// cannot be made.
bool semi_start(const GuessCounts& counts, const Molecule& mol, std::span<const std::int32_t> ecp,
                const GuessKeys& keys, const std::string& method, const GuessArrays& arrays, StartOrbitals& start)
{
    // The tables must exist before semiguess runs, because it describes its minimal basis through
    // them. Of the scratch just the length is passed on, as a limit. After a failure made is still
    // false, and huckel_start can set the same tables anew.
    semi_tables(counts, arrays, start);
    SemiStart made;
    if (semiguess(real_atoms(counts, mol, ecp), semi_request(counts, keys, method),
                  std::int64_t(arrays.scratch.size()), start.basdat2, start.inx2, arrays.c0a, arrays.eps_a,
                  arrays.c0b, arrays.eps_b, made) != 0)
        return false;
    start.made = true;
    start.nmo2 = made.nmo2;
    start.ncs2 = made.nshell;
    start.file_alpha = made.carried;
    start.file_beta = made.carried;
    return true;
}

// The valence orbitals of an earlier semi-empirical run, expanded into the
// minimal basis of the method that made them.
void semi_read_start(const GuessCounts& counts, const Molecule& mol, std::span<const std::int32_t> ecp,
                     const GuessKeys& keys, std::string_view wavefunc, const GuessArrays& arrays,
                     StartOrbitals& start)
{
    memcheck(std::int64_t(arrays.scratch.size()), counts.ncf2 * (counts.ncf2 + 1), 5, "GUESS");
    const std::int64_t nsemi = counts.nsemi;
    if (nsemi < 1)
        fatalerr(1, label, "No semiempirical orbitals for this molecule", nsemi, 0);
    std::vector<double> va(std::size_t(nsemi * nsemi), 0.0);
    std::vector<double> vb(counts.open_shell ? va.size() : 0, 0.0);
    // A separate record receives the column counts of the file. They refer to valence orbitals and
    // must be shifted by the core before they mean anything in the expanded set.
    StartOrbitals old;
    read_orbitals(counts, nsemi, va, vb, old);
    // The method name sits in positions 9 to 13 of the wavefunction string: Semiemp, one
    // separator, then up to five characters. From "Semiemp PM3  " the substring is "PM3  " and the
    // trimmed name "PM3". A shorter or blank string gives an empty name.
    std::string method(wavefunc.size() > 8 ? wavefunc.substr(8, 5) : std::string_view{});
    method.erase(method.find_last_not_of(' ') + 1);
    semi_tables(counts, arrays, start);
    SemiStart made;
    semiexpand(real_atoms(counts, mol, ecp), semi_request(counts, keys, method), nsemi, va, vb, start.basdat2,
               start.inx2, arrays.c0a, arrays.c0b, made);
    // The expansion puts the core orbitals in front of the valence ones. With 20 functions, 16 of
    // them valence, ncore is 4; if the file had 10 orbitals in use, 14 can be offered, unless
    // fewer were carried.
    const std::int64_t ncore = made.nmo2 - nsemi;
    start.made = true;
    start.nmo2 = made.nmo2;
    start.ncs2 = made.nshell;
    start.file_alpha = std::min(made.carried, ncore + old.file_alpha);
    start.file_beta = std::min(made.carried, ncore + old.file_beta);
}

// ---- exchanges -------------------------------------------------------------

void swap_columns(std::span<double> c, std::int64_t rows, std::int64_t i, std::int64_t j)
{
    // The ranges must not overlap, so i and j have to differ; callers make sure of it by testing i
    // < j. Both columns must lie within the matrix.
    std::swap_ranges(c.begin() + (i - 1) * rows, c.begin() + i * rows, c.begin() + (j - 1) * rows);
}

void report_swap(std::string_view head, const OrbitalPair& pair)
{
    io::write_line(iout(), io::fstr("(A,I4,' and ',I4,' Swapped')", head, pair.i, pair.j));
}

// ---- output ----------------------------------------------------------------

// Writes the first nw columns of c (a failed write ends the run) and checks
// that the file holds them: a file changed under the run must not pass for
// a guess.
bool write_orbitals(std::int64_t ncf, std::int64_t nw, std::span<const double> c, const std::string& name)
{
    WriteMOS(ncf, nw, c, {}, false, name, moskind::orbitals);
    // Room for one column at least, so the buffer is not empty when nw is zero.
    std::vector<double> back(std::size_t(ncf * std::max<std::int64_t>(nw, 1)));
    std::int32_t kind = moskind::orbitals;
    std::int32_t status = -1;
    std::int64_t nmo = 0;
    ReadMOS(ncf, back, {}, false, name, kind, status, nmo);
    // The values must agree exactly, not within a tolerance, which also makes a NaN among the
    // orbitals count as a failed write. The number of columns is compared first, so a short file
    // is caught as well.
    return status == 0 && nmo == nw && std::equal(back.begin(), back.begin() + ncf * nw, c.begin());
}

void delete_applied_keys(const GuessKeys& keys, std::int64_t nbeta)
{
    if (!io::try_open_unit(job_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file", 0, 0);
    // A key is removed if it was given, whether or not its pair passed the test for an exchange.
    // The numbered swap keys are not touched. For a closed shell orbguess has already cleared
    // beta_swap, so that line stays in the file.
    if (keys.swap.i != 0)
        wrcntrl(job_unit, 5, "$swap", cntrl::remove, 0, 0.0, {});
    if (keys.beta_swap.i != 0)
        wrcntrl(job_unit, 10, "$beta_swap", cntrl::remove, 0, 0.0, {});
    if (keys.mix.i != 0)
        wrcntrl(job_unit, 4, "$mix", cntrl::remove, 0, 0.0, {});
    if (nbeta >= 1)
        wrcntrl(job_unit, 6, "$nbeta", cntrl::integer, nbeta, 0.0, {});
    io::close_unit(job_unit);
}

// Symmetry labels of the occupied and the first nvshow virtual orbitals of
// each spin, energies exchanged along with the orbitals of a one-time swap.
void guessym(const GuessCounts& counts, const GuessKeys& keys, const GuessArrays& arrays, std::int64_t nmo2,
             std::int64_t nvshow, bool energies)
{
    // Symmetry data may not exist at all, so its presence is tested before the value is fetched;
    // without symmetry operations nothing is printed.
    int present = 0;
    tstival("nsym", present);
    const std::int64_t nsym = present == 1 ? igetival("nsym") : 0;
    if (nsym < 1)
        return;
    const std::int64_t ncf = counts.ncf;
    std::vector<double> packed(std::size_t(ncf * (ncf + 1) / 2));
    // Needs the true overlap of the current basis. orbguess therefore restores s from the scratch
    // file after the projections, and its condition for saving covers the print levels that lead
    // here.
    packsym(arrays.s, packed, ncf);
    const I4View pairs = i4view(igetival("SymFunPr"), 7 * ncf);
    const auto one_spin = [&](std::span<const double> c, std::span<const double> eps, std::int64_t nocc,
                              const OrbitalPair& swap) {
        std::vector<double> e(std::size_t(ncf), 0.0);
        // The start has nmo2 energies but orbsym gets an array for ncf, so the rest stays zero.
        // With a larger guess basis the surplus is cut off.
        std::copy_n(eps.begin(), std::min(ncf, nmo2), e.begin());
        // Uses the same ordering test as the exchange in orbguess, so an energy moves when its
        // orbital did. The upper limit guards the index into e.
        if (swap.i >= 1 && swap.i < swap.j && swap.j <= ncf)
            std::swap(e[std::size_t(swap.i - 1)], e[std::size_t(swap.j - 1)]);
        orbsym(nsym, ncf, nocc, nvshow, c, packed, pairs, energies, e);
    };
    if (counts.open_shell) {
        io::write_line(iout(), "");
        io::write_line(iout(), "  ALPHA SPIN");
    }
    one_spin(arrays.c1a, arrays.eps_a, counts.nalpha, keys.swap);
    if (counts.open_shell) {
        io::write_line(iout(), "");
        io::write_line(iout(), "  BETA SPIN");
        one_spin(arrays.c1b, arrays.eps_b, counts.nbeta, keys.beta_swap);
    }
}

std::string scratch_name()
{
    std::string stem;
    getchval("scrf", stem);
    stem.resize(std::size_t(nblen(stem, std::int64_t(stem.size()))));
    return stem + "_tmp.20";
}

void save_overlaps(std::span<const double> s, std::span<const double> s12)
{
    const std::string name = scratch_name();
    if (!io::try_open_unit(projection_unit, name, io::Status::PrivateReplace, io::Form::Unformatted))
        fatalerr(1, label, "Unable to open guess scratch file " + name, 0, 0);
    // The record order, s and then s12, is what restore_overlaps expects. On a failed write the
    // unit is closed before the run ends, so it does not stay open behind the message.
    try {
        io::write_record(projection_unit, std::as_bytes(s));
        io::write_record(projection_unit, std::as_bytes(s12));
    } catch (const io::IoError& error) {
        io::close_unit(projection_unit, true);
        fatalerr(1, label, std::string("Unable to write guess scratch file: ") + error.what(), 0, 0);
    }
}

void restore_overlaps(std::span<double> s, std::span<double> s12)
{
    // Rewinds first, so the matrices can be fetched repeatedly: an open shell does it between the
    // two projections and again at the end. The spans must have the lengths used for saving, as
    // these say how much is read.
    io::rewind_unit(projection_unit);
    if (!rdmosblock(projection_unit, std::int64_t(s.size()), 1, s) ||
        !rdmosblock(projection_unit, std::int64_t(s12.size()), 1, s12))
        fatalerr(1, label, "Guess scratch file ended early", 0, 0);
}

} // namespace

void ecpsame(std::int64_t natoms, std::span<const std::int32_t> a, std::span<const std::int32_t> b,
             std::int32_t& status)
{
    // The status is 0 for equal lists and -1 from the first atom that differs. The atoms are
    // compared one by one, so the same total spread over other atoms does not pass. Both lists
    // need natoms entries.
    status = 0;
    for (std::int64_t k = 0; k < natoms; ++k)
        if (a[std::size_t(k)] != b[std::size_t(k)]) {
            status = -1;
            return;
        }
}

GuessOutcome orbguess(const GuessCounts& counts, std::string_view kind, std::string_view wavefunc,
                      const GuessArrays& arrays)
{
    const std::int64_t ncf = counts.ncf;
    const std::int64_t nalpha = counts.nalpha;
    const std::int64_t nbeta = counts.nbeta;
    const bool open = counts.open_shell;
    const bool read = kind.starts_with("read");
    const bool semi_read = read && wavefunc.starts_with("Semiemp");
    // Not constant: defaults of -1 are replaced by real orbital numbers below, and beta swaps are
    // cleared for a closed shell.
    GuessKeys keys = read_guess_keys();

    // Mixing takes a beta orbital; a closed shell has none.
    if (keys.mix.i != 0 && !open)
        fatalerr(1, label, "MIX Option requires an Open-Shell or UHF Singlet System - Check your Input", keys.mix.i,
                 keys.mix.j);
    const bool beta_swaps = keys.beta_swap.i != 0 || std::any_of(keys.beta_swp.begin(), keys.beta_swp.end(),
                                                               [](const OrbitalPair& p) { return p.i != 0; });
    if (beta_swaps && !open) {
        warnmsg(warning_title, "  Beta Orbital Swaps Ignored for a Closed-Shell System", 0, 0);
        // Clearing the pairs, not just warning, matters later: the orbital count, the exchanges
        // and the removal of keys all look at them.
        keys.beta_swap = {};
        keys.beta_swp = {};
    }

    const Molecule mol = read_guess_molecule(counts.natoms);
    BasisTables current = read_guess_basis(jobfile(".basis"), mol, counts.ncs, counts.nprim, counts.npseud, arrays.prim,
                                     arrays.shells);
    if (current.foreign_ecp)
        fatalerr(1, label, "$npseud atom outside the molecule in <basis> file", 0, 0);

    // B/C: start orbitals in the guess basis.
    StartOrbitals start;
    if (read && !semi_read) {
        // The old basis is read with the present coordinates, so orbitals from another geometry
        // move along with their atoms.
        BasisTables old = read_guess_basis(jobfile(".basis2"), mol, counts.ncs2, counts.nprim2, counts.npseud2,
                                     arrays.prim2, arrays.shells2);
        if (counts.npseud2 >= 1) {
            std::int32_t same = 0;
            // The old orbitals hold no core functions where an ECP replaced them. If the two bases
            // disagree on this, orbital k of the old set is not orbital k of the new one, and the
            // occupied space would be wrong.
            ecpsame(counts.natoms, current.ecp, old.ecp, same);
            if (same != 0 || old.foreign_ecp)
                fatalerr(1, "GUESS nodule", "Mismatch in number of ECPs in current and guess basis", 0, 0);
        }
        start.inx2 = old.inx;
        start.basdat2 = old.basdat;
        start.nmo2 = counts.ncf2;
        start.ncs2 = counts.ncs2;
        read_orbitals(counts, counts.ncf2, arrays.c0a, arrays.c0b, start);
        start.made = true;
    } else if (semi_read) {
        semi_read_start(counts, mol, current.ecp, keys, wavefunc, arrays, start);
    } else {
        // The length of the word matters here. The four letters defa alone select Hueckel, while
        // the full word default tries PM3 and turns to Hueckel if that fails. A named method such
        // as am1 has no such second try.
        const bool huckel = kind.starts_with("huck") || (kind.starts_with("defa") && !kind.starts_with("default"));
        if (huckel) {
            huckel_start(counts, mol, current.ecp, keys.print_level, arrays, start);
        } else {
            const bool fallback = kind.starts_with("default");
            const std::string method = fallback ? std::string("pm3") : std::string(kind.substr(0, 8));
            if (!semi_start(counts, mol, current.ecp, keys, method, arrays, start) && fallback)
                huckel_start(counts, mol, current.ecp, keys.print_level, arrays, start);
        }
    }
    // Up to this point neither the orbital files nor the control file has been written, so the
    // caller can react to a failed start with the job unchanged.
    if (!start.made)
        return GuessOutcome::no_orbitals;
    const std::int64_t nmo2 = start.nmo2;

    // D.1-D.2
    if (nalpha == nbeta)
        io::write_line(iout(), " System is a UHF Singlet");
    // With 5 alpha and 4 beta electrons the default exchanges are 5 with 6 for alpha and 4 with 5
    // for beta: the highest occupied orbital against the lowest empty one. This must precede the
    // count of orbitals to carry, which reads the second number of the pairs.
    if (keys.swap.i == -1)
        keys.swap = {nalpha, nalpha + 1};
    if (keys.beta_swap.i == -1)
        keys.beta_swap = {nbeta, nbeta + 1};
    if (keys.mix.i == -1)
        keys.mix = {nalpha, nbeta + 1};
    if (read)
        io::write_line(iout(), " SCF Guess from Previous Calculation");

    // D.3-D.5: both bases normalised and in the shell order of the integral
    // code (the old orbitals were written in that order).
    basnorm(counts.ncs, current.inx, current.basdat);
    if (!start.huckel)
        basnorm(start.ncs2, start.inx2, start.basdat2);
    internal_order(counts.ncs, ncf, current.inx, mol.atomic_numbers);
    // The reordering has to happen before the overlaps are computed, because inton2b numbers the
    // functions by these tables. Otherwise the columns of s12 would not match the rows of the old
    // orbitals and the projection would combine the wrong functions.
    if (read && !semi_read)
        internal_order(start.ncs2, nmo2, start.inx2, mol.atomic_numbers);
    {
        std::vector<double> work(static_cast<std::size_t>(inton2b_work_size));
        std::vector<std::int32_t> charges(mol.atomic_numbers);
        // The mixed overlap has the current functions as rows and the guess functions as columns,
        // ncf by nmo2; the second call gives the square overlap of the current basis.
        inton2b(kind_overlap, counts.natoms, arrays.s12.first(std::size_t(ncf * nmo2)), current.inx, start.inx2, 0, 0,
                current.basdat, start.basdat2, mol.xyz, charges, counts.ncs, start.ncs2, ncf, nmo2, work);
        inton2b(kind_overlap, counts.natoms, arrays.s.first(std::size_t(ncf * ncf)), current.inx, current.inx, 0, 0,
                current.basdat, current.basdat, mol.xyz, charges, counts.ncs, counts.ncs, ncf, ncf, work);
    }

    // D.6: orbitals to carry. Both spins of a mixed pair are needed in both
    // spins; nothing beyond the current basis or the orbitals at hand.
    std::int64_t ma = std::max({nalpha, keys.swap.j, keys.mix.i, keys.mix.j});
    std::int64_t mb = std::max({nbeta, keys.beta_swap.j, keys.mix.i, keys.mix.j});
    for (std::size_t k = 0; k < 3; ++k) {
        ma = std::max(ma, keys.swp[k].j);
        mb = std::max(mb, keys.beta_swp[k].j);
    }
    if (!open)
        mb = 0;
    // Orbitals that were asked for by number must exist, so a shortage is fatal. The extra ones
    // added further down are a courtesy and are clipped to what is there, which is why these tests
    // come first.
    if (std::max(ma, mb) > nmo2)
        fatalerr(1, label, "More MOs requested than basis functions in guess basis", std::max(ma, mb), nmo2);
    if (std::max(ma, mb) > ncf)
        fatalerr(1, label, "More MOs requested than basis functions in current basis", std::max(ma, mb), ncf);
    if (ma > start.file_alpha || mb > start.file_beta)
        fatalerr(1, label, "More MOs requested than present on old MOS File", std::max(ma, mb),
                 std::min(start.file_alpha, open ? start.file_beta : start.file_alpha));
    // Keeps the required numbers before the counts are raised for printing or for an empty beta
    // set. projorb gets them beside the larger counts.
    const std::int64_t need_a = ma;
    const std::int64_t need_b = mb;
    // A doublet without beta electrons (H, H2+) still gets a beta set: the
    // unoccupied beta orbitals of the start, as many as the alpha ones.
    if (open && nbeta == 0)
        mb = std::max(mb, std::min(ma, start.file_beta));
    if (keys.print_level >= 2) {
        ma = std::min({nmo2, ncf, start.file_alpha});
        mb = open ? std::min({nmo2, ncf, start.file_beta}) : 0;
    }
    if (start.huckel) {
        // The beta orbitals are copies of the alpha ones: carry enough for both.
        ma = std::max(ma, mb);
    }

    // D.7-D.9
    const std::int64_t w = std::max(ma, mb);
    // Both projections use the same scratch one after the other, so the larger of the two counts
    // sets its size.
    memcheck(std::int64_t(arrays.scratch.size()), projorb_work_size(w, ncf), 8, "SCFGUESS");
    // Saved when the overlaps are wanted again after a projection: for the beta set or for the
    // symmetry print.
    const bool saved = open || keys.print_level >= 1;
    const std::span<double> s = arrays.s.first(std::size_t(ncf * ncf));
    const std::span<double> s12 = arrays.s12.first(std::size_t(ncf * nmo2));
    if (saved)
        save_overlaps(s, s12);
    projorb(ma, ncf, nmo2, s, s12, arrays.c0a, arrays.scratch, arrays.c1a,
            start.huckel ? std::max(need_a, need_b) : need_a);
    if (open) {
        // Alpha and beta start from the same Hueckel orbitals, so a copy replaces the second
        // projection. In the other case s and s12 are fetched again first, because projorb may use
        // them as work space.
        if (start.huckel) {
            std::copy_n(arrays.c1a.begin(), ncf * ma, arrays.c1b.begin());
        } else {
            restore_overlaps(s, s12);
            projorb(mb, ncf, nmo2, s, s12, arrays.c0b, arrays.scratch, arrays.c1b, need_b);
        }
    }

    // D.10: exchanges and mixing, each only with a first orbital of 1 or more.
    if (keys.swap.i >= 1 && keys.swap.i < keys.swap.j) {
        swap_columns(arrays.c1a, ncf, keys.swap.i, keys.swap.j);
        report_swap(" Alpha/Closed-Shell Orbitals ", keys.swap);
    }
    if (open && keys.beta_swap.i >= 1 && keys.beta_swap.i < keys.beta_swap.j) {
        swap_columns(arrays.c1b, ncf, keys.beta_swap.i, keys.beta_swap.j);
        report_swap(" Beta Orbitals ", keys.beta_swap);
    }
    if (keys.mix.i >= 1 && keys.mix.j >= 1) {
        // Orbital i of each spin is rotated towards orbital j of the other spin, with opposite
        // signs, while column j stays as it is. If both spins start equal, the new alpha and beta
        // orbital i overlap by cos(2 theta): 1 at 0 degrees, 0.5 at 30 and 0 at 45, which breaks
        // the symmetry between the spins.
        const double theta = keys.angle * std::acos(-1.0) / 180.0;
        const double c = std::cos(theta);
        const double sn = std::sin(theta);
        const std::int64_t i = keys.mix.i - 1;
        const std::int64_t j = keys.mix.j - 1;
        for (std::int64_t mu = 0; mu < ncf; ++mu) {
            // All four values are taken before either column is written; with i equal to j the
            // second formula would otherwise see the changed alpha value.
            const double ai = arrays.c1a[std::size_t(i * ncf + mu)];
            const double aj = arrays.c1a[std::size_t(j * ncf + mu)];
            const double bi = arrays.c1b[std::size_t(i * ncf + mu)];
            const double bj = arrays.c1b[std::size_t(j * ncf + mu)];
            arrays.c1a[std::size_t(i * ncf + mu)] = c * ai + sn * bj;
            arrays.c1b[std::size_t(i * ncf + mu)] = c * bi - sn * aj;
        }
        io::write_line(iout(), io::fstr("(' Alpha Orbital ',I4,' and Beta Orbital ',I4,' Mixed')", keys.mix.i,
                                        keys.mix.j));
        io::write_line(iout(), io::fstr("('   Rotation Angle ',F9.4,' degrees')", keys.angle));
    }
    // Applied in sequence on the current positions. With 3 and 4 as the first pair and 4 and 5 as
    // the second, the original orbital 3 ends in place 5.
    for (const OrbitalPair& pair : keys.swp)
        if (pair.i >= 1 && pair.i < pair.j) {
            swap_columns(arrays.c1a, ncf, pair.i, pair.j);
            report_swap(" Alpha/Closed-Shell Orbitals ", pair);
        }
    if (open)
        for (const OrbitalPair& pair : keys.beta_swp)
            if (pair.i >= 1 && pair.i < pair.j) {
                swap_columns(arrays.c1b, ncf, pair.i, pair.j);
                report_swap(" Beta Orbitals ", pair);
            }

    // D.11-D.12
    if (keys.print_level >= 4) {
        io::write_line(iout(), "");
        io::write_line(iout(), " Final Alpha/Closed-Shell Guess MOs:");
        printmat(nalpha, ncf, nalpha, arrays.c1a);
        if (open) {
            io::write_line(iout(), "");
            io::write_line(iout(), " Final Beta Guess MOs:");
            printmat(nbeta, ncf, nbeta, arrays.c1b);
        }
    }
    if (saved) {
        // The projections may have left other values in s; the symmetry print needs the overlap
        // itself. After this the scratch unit is no longer used.
        restore_overlaps(s, s12);
        io::close_unit(projection_unit, true);
    }

    // F: the orbital files, at most one column per current basis function.
    const std::string mos = jobfile(".mos");
    const std::string mob = jobfile(".mob");
    setchval("mos-file", mos);
    setchval("mob-file", mob);
    // Twenty columns beyond the occupied ones are kept if the bases allow it: 5 alpha electrons,
    // 12 guess functions and 40 current ones give min(25, 12, 40) = 12. Beta uses the same number,
    // so the two files have equal shape.
    const std::int64_t nw = std::min({nalpha + 20, nmo2, ncf});
    if (!write_orbitals(ncf, nw, arrays.c1a, mos))
        return GuessOutcome::write_failed;
    if (open && !write_orbitals(ncf, nw, arrays.c1b, mob))
        return GuessOutcome::write_failed;
    refresh_basis2();
    // Comes after both files have been written and checked. If a write fails, the function has
    // returned already and the one-time keys are still there for the next attempt.
    delete_applied_keys(keys, nbeta);

    if (keys.print_level >= 2 || (keys.print_level == 1 && !read)) {
        const std::int64_t nvirtual = semi_read ? counts.nsemi : nmo2;
        // Lists up to ten virtual orbitals and none at print level 1. With 12 guess functions, 40
        // current ones and 5 alpha electrons it is min(7, 35, 10) = 7. The lower bound of zero
        // matters when the start has no more orbitals than electrons of that spin. Orbitals from a
        // file are shown without energies.
        const std::int64_t listed = std::min({nvirtual - nalpha, ncf - nalpha, std::int64_t{10}});
        const std::int64_t nvshow = keys.print_level < 2 ? 0 : std::max<std::int64_t>(0, listed);
        guessym(counts, keys, arrays, nmo2, nvshow, !read);
    }
    return GuessOutcome::written;
}

} // namespace zam
