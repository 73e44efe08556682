// The semi card and module (see semi_module.hpp): the card writes its
// choices into <job>.control, the executor sizes one block of the work array
// from the atom counts, and the main runs parameters, integrals, the SCF and
// the properties and hands the results to later modules through the job
// files.
#include "scf/semi/semi_module.hpp"

#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/lines.hpp"
#include "scf/mosfile.hpp"
#include "scf/semi/semi_hcore.hpp"
#include "scf/semi/semi_props.hpp"
#include "scf/semi/semipar.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr std::string_view label = "SEMIEMPIRICAL module";
constexpr int control_unit = 1;
constexpr int coord_unit = 40;
// Conversions at the module's boundary.
constexpr double hartree_per_kcal = 0.0015936;

// The words, their types and the Option enumerators are parallel: a new option goes to the same
// place in all three, because the enumerators index the arrays readop1 fills.
constexpr std::array<std::string_view, 10> option_words{"semi", "nogu", "ethr", "dthr", "lvsh",
                                                        "diis", "iter", "pseu", "uhfs", "prin"};
constexpr std::array<int, 10> option_types{21, 0, 11, 11, 11, 11, 1, 11, 0, 1};
enum Option : std::size_t { semi, nogu, ethr, dthr, lvsh, diis, iter_limit, pseu, uhfs, prin };

void open_control()
{
    // Status Old means that a missing control file ends the run instead of being created empty.
    if (!io::try_open_unit(control_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + jobfile(".control"), 0, 0);
}

i64 read_int(std::string_view key)
{
    // rdcntrl returns through one of three variables according to the kind asked for; the real and
    // the text are placeholders here.
    i64 ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(control_unit, i64(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

bool has_key(std::string_view key)
{
    // fdcntrl reports a key that is present with flag 0, so the sense is turned round here.
    int flag = 1;
    fdcntrl(control_unit, i64(key.size()), key, flag);
    return flag == 0;
}

std::optional<i64> read_optional_int(std::string_view key)
{
    // The presence test keeps an absent key apart from one that holds 0, a difference SEMIEMP
    // needs for the multiplicity.
    if (!has_key(key))
        return std::nullopt;
    return read_int(key);
}

std::string compact_lower(std::string_view text)
{
    // Blanks inside the text go as well, so "MINDO / 3" becomes "mindo/3". The cast to unsigned
    // char is needed because tolower is undefined for negative char values.
    std::string out;
    for (char c : text)
        if (c != ' ')
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The elements a method admits, with the core electron pairs removed; 0
// outside the list. The list is the loaded parameter set's: any other name
// runs AM1's parameters and so admits AM1's elements.
std::optional<i64> core_pairs(std::string_view method, int z)
{
    const auto in = [z](std::initializer_list<std::pair<int, int>> ranges) {
        return std::any_of(ranges.begin(), ranges.end(), [z](auto r) { return z >= r.first && z <= r.second; });
    };
    bool admitted = false;
    if (semi_is_mindo(method))
        admitted = in({{1, 1}, {5, 9}, {14, 17}});
    else if (semi_is_pm3(method))
        admitted = in({{1, 1}, {3, 9}, {11, 17}, {19, 20}, {30, 35}, {37, 38}, {48, 53}});
    else if (semi_is_mndo(method))
        admitted = in({{1, 1}, {3, 9}, {13, 17}, {30, 30}, {32, 32}, {35, 35}, {50, 50}, {53, 53}});
    else
        admitted = in({{1, 1}, {4, 9}, {13, 17}, {30, 30}, {32, 32}, {35, 35}, {50, 50}, {53, 53}});
    // An empty result rejects the element, while 0 is a valid answer for an admitted element
    // without core electrons. With z = 6 and a core charge of 4 the result is one pair.
    if (!admitted)
        return std::nullopt;
    return (z - semi_core_charge(z)) / 2;
}

struct RunKeys {
    i64 natoms = 0;
    i64 ndummy1 = 0;
    i64 ndummy2 = 0;
    i64 nalpha = 0;
    i64 nbeta = 0;
    std::optional<i64> multiplicity;
    std::string method;
    bool uhf_singlet = false;
};

RunKeys read_run_keys()
{
    RunKeys keys;
    open_control();
    keys.natoms = read_int("$natoms");
    // The $ndummy line is optional and both counts stay 0 without it. The format is bound to
    // columns: the first count stands in columns 10 to 13, the second in 16 to 19.
    if (const std::optional<std::string> line = find_key_line(control_unit, "$ndummy")) {
        const auto counts = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!counts)
            fatalerr(1, label, "Unreadable $ndummy line in <control> file", 0, 0);
        keys.ndummy1 = (*counts)[0].as_int();
        keys.ndummy2 = (*counts)[1].as_int();
    }
    keys.nalpha = read_int("$nalpha");
    keys.nbeta = read_int("$nbeta");
    keys.multiplicity = read_optional_int("$multiplicity");
    i64 count = 0;
    double rval = 0.0;
    std::string text;
    // The method name travels under the key $basis, where rdsemicard puts it.
    rdcntrl(control_unit, 6, "$basis", cntrl::text, count, rval, text);
    keys.method = compact_lower(text);
    keys.uhf_singlet = has_key("$uhf_singlet");
    io::close_unit(control_unit);
    check_job_count("$natoms", keys.natoms, jobfile(".control"), jobfile(".coord"), label);
    return keys;
}

struct Molecule {
    std::vector<std::string> names;
    std::vector<double> xyz;
    std::vector<double> charges;
    std::vector<int> zat;
};

Molecule read_molecule(i64 natoms)
{
    Molecule mol;
    mol.names.assign(std::size_t(natoms), std::string(8, ' '));
    mol.xyz.assign(std::size_t(3 * natoms), 0.0);
    mol.charges.assign(std::size_t(natoms), 0.0);
    // RdCoordF delivers masses too, but nothing here uses them. The charges are kept because they
    // tell real atoms from ghost centres later.
    std::vector<double> masses(std::size_t(natoms), 0.0);
    std::array<i64, 2> boundaries{};
    if (!io::try_open_unit(coord_unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, label, "Unable to open <coord> file " + jobfile(".coord"), 0, 0);
    RdCoordF(coord_unit, natoms, mol.names, mol.xyz, -1, boundaries, mol.charges, masses);
    io::close_unit(coord_unit);
    std::vector<std::int32_t> z(std::size_t(natoms), 0);
    GetAtNo(natoms, mol.names, z);
    mol.zat.assign(z.begin(), z.end());
    return mol;
}

// The block of the work array and the arrays laid out in it.
struct Block {
    std::span<double> words;
    i64 used = 0;
    std::span<double> take(i64 count)
    {
        // Arrays are laid end to end in the order of the calls. The sum of all counts taken must
        // stay within words, which Sizes::words() fixes beforehand, so an added array needs its
        // share there.
        const std::span<double> out = words.subspan(std::size_t(used), std::size_t(count));
        used += count;
        return out;
    }
};

struct Sizes {
    i64 natoms = 0; // atoms of <job>.coord
    i64 nao = 0;
    i64 npack = 0;
    i64 nw = 0;
    bool open_shell = false;
    i64 words() const
    {
        // Must cover each take in semimain. Water, with 3 atoms, has nao = 6, npack = 21 and nw =
        // 21: 135 + 39 + 21 + 49 + 36 + 42 = 322 words. An open shell adds the second spin's f, c,
        // e, p, pold and b, here 154 more.
        const i64 scratch = std::max(2 * npack, natoms + 12);
        i64 total = 5 * (nao + npack) + 13 * natoms + nw + 49 + nao * nao + scratch;
        if (open_shell)
            total += nao + 3 * npack + 49 + nao * nao;
        return total;
    }
};

struct RunState {
    RunKeys keys;
    Molecule mol;
    Sizes sizes;
};

[[noreturn]] void stop_run(SemiDiisFiles& files, std::string_view message)
{
    // fatalerr does not return, so the DIIS files have to be removed before it is called.
    files.remove();
    fatalerr(1, label, message, 0, 0);
}

void semimain(RunState& run, std::span<double> block_words)
{
    const RunKeys& keys = run.keys;
    const std::string& method = keys.method;
    open_control();
    i64 count = 0;
    double charge = 0.0;
    std::string text;
    rdcntrl(control_unit, 7, "$charge", cntrl::real, count, charge, text);
    const i64 print_level = read_int("$print");
    io::close_unit(control_unit);

    Molecule& mol = run.mol;
    // The integrals expect angstrom, so the coordinates are converted in place, once; everything
    // below, the gradient included, works with the converted values.
    const double angs = unitcon().angs;
    for (double& x : mol.xyz)
        x /= angs;

    const bool open = run.sizes.open_shell;
    const i64 n = run.sizes.nao;
    const i64 npack = run.sizes.npack;
    // Created ahead of the first check that can fail, because stop_run needs it to clean up.
    SemiDiisFiles files(n, open);

    const int iout = igetival2("iout");
    const std::string wavefunc = "Semiemp-" + method.substr(0, 5);
    if (print_level >= 2) {
        io::write_line(iout, "");
        io::write_line(iout, " ** SEMIEMPIRICAL MODULE **");
        if (open && keys.nalpha == keys.nbeta) {
            io::write_line(iout, "");
            io::write_line(iout, " System is an unrestricted open-shell singlet");
        }
    }

    // The real atoms, and where each sits among the atoms of <job>.coord.
    std::vector<i64> position;
    // This must run before dropdummy moves the atoms and must use the same 0.99 limit: then
    // position[a] is the original place of the atom that ends up as number a.
    for (i64 a = 0; a < i64(mol.charges.size()); ++a)
        if (mol.charges[std::size_t(a)] > 0.99)
            position.push_back(a);
    i64 natoms = i64(mol.charges.size());
    // From here natoms counts real atoms only, while run.sizes.natoms still includes the ghosts.
    // The vectors keep their length, with leftovers behind natoms, and mol.charges is not
    // compacted, so it no longer matches mol.zat.
    dropdummy(natoms, mol.names, mol.zat, mol.charges, mol.xyz);

    i64 nalpha = keys.nalpha;
    // A closed shell goes through with nbeta = 0. semival then takes the core pairs off both
    // counts, so from its return they are valence electrons.
    i64 nbeta = open ? keys.nbeta : 0;
    if (semival(method, natoms, mol.zat, nalpha, nbeta, open) != 0) {
        std::string name = method.substr(0, 5);
        name.resize(5, ' ');
        stop_run(files, name + " Not Possible for this System");
    }
    // The densities hold nalpha (and nbeta) orbitals of the n valence
    // functions: a charge beyond that (water with char=-20) has no place.
    if (nalpha < 0 || nalpha > n || nbeta < 0 || nbeta > n)
        stop_run(files, "More electrons than the " + std::to_string(n) + " valence orbitals of the method hold (" +
                            std::to_string(nalpha) + " alpha, " + std::to_string(nbeta) + " beta)");
    const int icharge = int(std::lround(charge));

    Block block{block_words};
    std::vector<int> aofirst(static_cast<std::size_t>(natoms)), aomid(static_cast<std::size_t>(natoms)), aolast(static_cast<std::size_t>(natoms));
    const std::span<double> uao = block.take(n);
    const std::span<double> pao0 = block.take(n);
    // semipar has to come before semiint, which reads the orbital ranges and the one-centre
    // energies uao.
    const double atomic_heat =
        semipar(natoms, n, mol.zat, icharge, method, aofirst, aomid, aolast, uao, pao0);
    std::vector<i64> ioff(static_cast<std::size_t>(n)), idiag(static_cast<std::size_t>(n));
    const std::span<double> w = block.take(run.sizes.nw);
    const std::span<double> h = block.take(npack);
    double ecore = 0.0;
    semiint(natoms, mol.zat, mol.xyz, method, int(print_level), aofirst, aomid, aolast, uao, h, w, ecore);

    // The DIIS matrix of each spin is 7 x 7, one row and column more than maxdiis below.
    // Sizes::words() counts it as the fixed number 49, so the two change together.
    const i64 ld = 7;
    const auto take_spin = [&] {
        SemiSpin spin;
        spin.f = block.take(npack);
        spin.c = block.take(n * n);
        spin.e = block.take(n);
        spin.p = block.take(npack);
        spin.pold = block.take(npack);
        spin.b = block.take(ld * ld);
        return spin;
    };
    const std::span<double> ptot = block.take(npack);
    const SemiSpin alpha = take_spin();
    // In a closed shell beta keeps empty spans and takes nothing from the block, in line with
    // Sizes::words().
    const SemiSpin beta = open ? take_spin() : SemiSpin{};
    // Sized with the ghosts included, because this array is written out for every centre of the
    // coord file.
    const std::span<double> grad = block.take(3 * run.sizes.natoms);
    const std::span<double> scratch = block.take(std::max(2 * npack, run.sizes.natoms + 12));
    std::vector<double> work(static_cast<std::size_t>(n * n + n));

    SemiScfSystem sys;
    semi_system_atoms(sys, natoms, mol.zat, method, int(print_level), aofirst, aomid, aolast, ioff, idiag, pao0);
    sys.nalpha = nalpha;
    sys.nbeta = nbeta;
    sys.open_shell = open;
    sys.maxdiis = 6;
    sys.h = h;
    // The block reserves room for the s/p integrals of the NDDO methods, up to 100 per pair.
    // MINDO/3 stores fewer, so the span is cut to the count that belongs to the method.
    sys.w = w.first(std::size_t(semi_wcount(natoms, mol.zat, method)));
    sys.atomic_heat = atomic_heat;
    sys.ecore = ecore;
    double eelec = 0.0;
    if (iter(sys, semi_card().scf, files, ptot, alpha, beta, work, eelec) != semi_converged)
        stop_run(files, "SCF Failed to Converge");

    // Both energies are in eV and are converted before the atomic heat, already in kcal/mol, is
    // added.
    const double heat = (eelec + ecore) * semi_kcal_per_ev + atomic_heat;
    if (print_level >= 2) {
        io::write_line(iout, "");
        std::string name6 = method.substr(0, 6);
        name6.resize(6, ' ');
        io::writef(iout, "(1X,A6,'  Heat of Formation: ',F18.9,' Kcal/mol')", name6, heat);
    }

    // The scratch array holds the charges in its first natoms words and the work space of semidip
    // in the 12 after them, so the charges survive that call.
    const std::span<double> charges = scratch.first(std::size_t(natoms));
    semipop(natoms, aofirst, aolast, ptot, charges);
    // Turns populations into net charges in place: a core charge of 6 with a population of 6.4
    // gives -0.4.
    for (i64 a = 0; a < natoms; ++a)
        charges[std::size_t(a)] = semi_core_charge(mol.zat[std::size_t(a)]) - charges[std::size_t(a)];
    std::array<double, 3> dipole{};
    const double total = semidip(natoms, mol.zat, mol.xyz, method, aofirst, ptot, charges,
                                 std::span<double, 12>(scratch.data() + natoms, 12), dipole);
    if (print_level >= 2) {
        io::write_line(iout, "");
        io::writef(iout, "(' Dipole/au = ',3F10.6,' Total: ',F10.6)", dipole[0], dipole[1], dipole[2], total);
    }

    const SemiDensities dens{ptot, alpha.p, open ? std::span<const double>(beta.p) : std::span<const double>{},
                             open};
    std::vector<double> real_grad(std::size_t(3 * natoms), 0.0);
    semigrad(natoms, mol.zat, mol.xyz, method, int(print_level), aofirst, aomid, aolast, dens, true, real_grad);

    // Ghost centres take lines of zeros, so that the lines follow <job>.coord.
    std::fill(grad.begin(), grad.end(), 0.0);
    // Takes the gradient from kcal/mol per angstrom to hartree per bohr, undoing the length
    // conversion made at the start.
    const double grad_factor = hartree_per_kcal / angs;
    for (i64 a = 0; a < natoms; ++a)
        for (int k = 0; k < 3; ++k)
            grad[std::size_t(3 * position[std::size_t(a)] + k)] = real_grad[std::size_t(3 * a + k)] * grad_factor;

    open_control();
    wrcntrl(control_unit, 9, "$wavefunc", cntrl::text, 0, 0.0, wavefunc);
    wrcntrl(control_unit, 7, "$energy", cntrl::real, 0, heat * hartree_per_kcal, {});
    // The heat these methods differentiate is the one the dipole belongs to.
    const std::string source = semi_is_mindo(method) ? "MINDO/3" : semi_is_pm3(method) ? "PM3"
                             : semi_is_mndo(method)  ? "MNDO"
                                                     : "AM1";
    WrDIPOLE(control_unit, dipole, source);
    io::close_unit(control_unit);
    WrGRAD(run.sizes.natoms, grad);

    // At most 20 orbitals above the alpha occupation are written, and never more than exist:
    // nalpha = 4 with n = 6 gives 6. Both spins use this one count.
    const i64 nmo = std::min(nalpha + 20, n);
    const SemiOrbitalFiles names = semi_orbital_files(open);
    WriteMOS(n, nmo, alpha.c, alpha.e, true, names.alpha, moskind::semiempirical);
    if (open)
        WriteMOS(n, nmo, beta.c, beta.e, true, names.beta, moskind::semiempirical);
    files.remove();
}

// The module branches on a name's leading characters and runs any other
// name with the AM1 set: a misspelt or unknown method would run under the
// typed name. Only the four methods, as the card writes them, are taken.
constexpr std::array<std::string_view, 6> method_names{"pm3", "am1", "mndo", "mindo", "mindo/3", "mindo3"};

void check_method_name(const std::string& method)
{
    // The comparison uses the compact form, so case and blanks do not matter, while the message
    // quotes the name as typed.
    const std::string name = compact_lower(method);
    if (std::find(method_names.begin(), method_names.end(), name) != method_names.end())
        return;
    fatalerr_remedy(1, label, "semi=" + method + ": no semi-empirical method of that name", 0, 0,
                    "The methods of the semi card are: pm3 (the default), am1, mndo, mindo (MINDO/3)");
}

} // namespace

SemiCard& semi_card()
{
    // Filled by rdsemicard and read by semimain; without a card the defaults of SemiCard apply.
    static SemiCard area;
    return area;
}

void rdsemicard(int inp)
{
    // Each of the ten options has three numeric slots, so the first value of an option is at 3 *
    // option; the texts have one slot each.
    std::array<i64, 30> ival{};
    std::array<double, 30> rval{};
    std::array<std::string, 10> cval;
    for (std::string& c : cval)
        c.assign(char_param_length, ' ');
    std::array<int, 10> found{};
    // A threshold of zero is never met, a large one met by the start; a
    // negative shift or DIIS limit has no meaning, and no cycle converges
    // nothing.
    static constexpr std::array<OptionRule, 5> rules{{
        {"ethr", 0, 1, true, {}, "the energy threshold must lie above 0 and at most 1 eV"},
        {"dthr", 0, 1, true, {}, "the density threshold must lie above 0 and at most 1"},
        {"lvsh", 0, 100, false, {}, "the level shift must lie in 0 to 100 eV"},
        {"diis", 0, std::numeric_limits<double>::max(), false, {}, "the DIIS start must not be negative"},
        {"iter", 1, std::numeric_limits<double>::max(), false, {}, "the cycle count must be 1 or more"},
    }};
    readop1(inp, i64(option_words.size()), option_words, option_types, ival, rval, cval, found, {}, rules);

    const std::string& typed = cval[semi];
    // The word semi without a value leaves its text blank, which selects pm3 just as leaving it
    // out does.
    std::string method = found[semi] == 1 && !typed.empty() && typed[0] != ' '
                             ? typed.substr(0, typed.find_last_not_of(' ') + 1)
                             : std::string("pm3");
    check_method_name(method);
    setchval("semi", method);

    SemiCard& card = semi_card();
    // The area outlives the card, so it is reset first; otherwise options of an earlier card would
    // stay in force.
    card = SemiCard{};
    // Level 2 is the lowest that prints the heading, the heat of formation and the dipole in
    // semimain; above 4 semiint also lists W.
    card.print_level = found[prin] == 1 ? int(ival[3 * prin]) : 2;
    card.scf.nogu = found[nogu] == 1;
    if (found[ethr] == 1)
        card.scf.ethr = rval[3 * ethr];
    if (found[dthr] == 1)
        card.scf.dthr = rval[3 * dthr];
    if (found[lvsh] == 1)
        card.scf.lvsh = rval[3 * lvsh];
    if (found[diis] == 1)
        card.scf.diis = rval[3 * diis];
    if (found[iter_limit] == 1)
        card.scf.maxit = ival[3 * iter_limit];

    open_control();
    wrcntrl(control_unit, 6, "$print", cntrl::integer, card.print_level, 0.0, {});
    const std::string compact = compact_lower(method).substr(0, 20);
    wrcntrl(control_unit, 6, "$basis", cntrl::text, 0, 0.0, compact);
    if (found[uhfs] == 1) {
        // Only a singlet becomes an unrestricted singlet; for any other
        // system the executor refuses the request, rather than running with
        // electrons added.
        const i64 nalpha = read_int("$nalpha");
        // nbeta = 0 is how a closed shell is recorded. With nalpha = 5 and nbeta = 0 the key
        // becomes 5; with nalpha = 5, nbeta = 4 and multiplicity 2 it is left alone, and the
        // $uhf_singlet key written below makes SEMIEMP stop.
        const i64 nbeta = read_int("$nbeta");
        const std::optional<i64> multiplicity = read_optional_int("$multiplicity");
        if ((nbeta == 0 || nbeta == nalpha) && multiplicity.value_or(1) == 1)
            wrcntrl(control_unit, 6, "$nbeta", cntrl::integer, nalpha, 0.0, {});
        wrcntrl(control_unit, 12, "$uhf_singlet", cntrl::key_only, 0, 0.0, {});
    } else {
        // A key left by an earlier card must not make this one a singlet.
        wrcntrl(control_unit, 12, "$uhf_singlet", cntrl::remove, 0, 0.0, {});
    }
    io::close_unit(control_unit);
}

void SEMIEMP(std::int64_t free_words)
{
    RunState run;
    run.keys = read_run_keys();
    RunKeys& keys = run.keys;
    // The dummies are left out but ghost centres are still counted; they are separated later by
    // their charge.
    const i64 natoms = keys.natoms - keys.ndummy1 - keys.ndummy2;
    if (natoms < 1)
        fatalerr(1, label, "No atoms in <control> file", keys.natoms, 0);

    // A recorded multiplicity decides alone; only without one does a nonzero nbeta mean an open
    // shell.
    const bool multiplet = keys.multiplicity ? *keys.multiplicity > 1 : keys.nbeta > 0;
    if (keys.uhf_singlet) {
        if (keys.multiplicity.value_or(1) != 1 || !(keys.nbeta == 0 || keys.nbeta == keys.nalpha))
            fatalerr(1, label, "UHF Singlet requested and System is Not a Singlet!", 0, 0);
        // A closed shell may arrive with nbeta = 0, so the beta count is filled in here, ahead of
        // the electron check, and passed on to later modules through the named integer.
        keys.nbeta = keys.nalpha;
        setival("NBeta", std::int32_t(keys.nbeta));
    }
    run.sizes.open_shell = keys.uhf_singlet || multiplet;
    check_electron_counts(keys.nalpha, keys.nbeta, keys.multiplicity.value_or(1), -1, label);

    run.mol = read_molecule(natoms);
    const i64 heavy = nheavy(natoms, run.mol.zat);
    const GhostCounts ghosts = nghost(natoms, run.mol.zat, run.mol.charges);
    // nheavy and nghost both put the border between Z = 2 and Z = 3, so these differences are the
    // real heavy and the real light atoms.
    const i64 h = heavy - ghosts.heavy;
    const i64 l = natoms - heavy - ghosts.light;
    run.sizes.natoms = natoms;
    // A heavy atom brings one s and three p functions, a light one its s function.
    run.sizes.nao = l + 4 * h;
    run.sizes.npack = run.sizes.nao * (run.sizes.nao + 1) / 2;
    // Two heavy atoms share 10 x 10 integrals, a heavy and a light one 10, two light ones 1. That
    // gives 50h(h - 1) + 10hl + l(l - 1)/2; water with h = 1 and l = 2 needs 20 + 1 = 21.
    run.sizes.nw = (50 * h - 50 + 10 * l) * h + (l * l - l) / 2;
    if (run.sizes.nao < 1)
        fatalerr(1, label, "No real atoms in the molecule", 0, 0);

    const i64 words = run.sizes.words();
    if (words > free_words)
        allocerr(8 * words, 4, "SEMI");
    memcheck(free_words, words, 7, "SEMIEMP");
    // This block is the only one taken here, and retmem(1) gives it back after semimain. The span
    // must not be used beyond that.
    const i64 first = getmem(words);
    semimain(run, work_span(first, words));
    retmem(1);
}

int semival(std::string_view method, std::int64_t natoms, std::span<const int> zat, std::int64_t& nalpha,
            std::int64_t& nbeta, bool open_shell)
{
    // Has to be noted before the loop, which lowers nbeta. In closed-shell water the oxygen core
    // pair takes nalpha from 5 to 4 and nbeta from 0 to -1; the latter is put back to 0
    // afterwards.
    const bool closed = !open_shell && nbeta == 0;
    std::array<i64, 18> count{};
    for (i64 a = 0; a < natoms; ++a) {
        const int z = zat[std::size_t(a)];
        const std::optional<i64> pairs = core_pairs(method, z);
        // On this return the counts are already partly reduced, so a caller must not use them
        // after -1.
        if (!pairs)
            return -1;
        nalpha -= *pairs;
        nbeta -= *pairs;
        // Index 17 is enough because the counts serve only the MINDO/3 check, and that method
        // admits nothing heavier.
        if (z <= 17)
            ++count[std::size_t(z)];
    }
    if (closed)
        nbeta = 0;
    // MINDO/3 has resonance and core-core parameters for particular pairs
    // of elements only; another pair would get no bond at all.
    if (semi_is_mindo(method))
        for (int za = 1; za <= 17; ++za)
            for (int zb = 1; zb <= za; ++zb) {
                // A pair of equal elements occurs only when there are two such atoms; a single one
                // must not cause a refusal.
                const bool pair = za == zb ? count[std::size_t(za)] >= 2
                                           : count[std::size_t(za)] > 0 && count[std::size_t(zb)] > 0;
                if (pair && mindo_pair_beta(semi_pair_index(za, zb)) == 0.0)
                    return -1;
            }
    return 0;
}

void dropdummy(std::int64_t& natoms, std::span<std::string> names, std::span<int> zat, std::span<const double> charges,
               std::span<double> xyz)
{
    i64 kept = 0;
    for (i64 a = 0; a < natoms; ++a) {
        // Written as a negated comparison, so a charge that is not a number is dropped too.
        if (!(charges[std::size_t(a)] > 0.99))
            continue;
        // kept never exceeds a, so moving entries forward cannot overwrite an atom still to be
        // read, and the order of the real atoms is preserved.
        if (kept != a) {
            names[std::size_t(kept)] = names[std::size_t(a)];
            zat[std::size_t(kept)] = zat[std::size_t(a)];
            for (int k = 0; k < 3; ++k)
                xyz[std::size_t(3 * kept + k)] = xyz[std::size_t(3 * a + k)];
        }
        ++kept;
    }
    natoms = kept;
}

std::int64_t nheavy(std::int64_t natoms, std::span<const int> zat)
{
    // Ghosts are counted as well, since only the atomic number is looked at; the caller subtracts
    // them. A negative natoms is treated as 0.
    return std::count_if(zat.begin(), zat.begin() + std::max<i64>(natoms, 0), [](int z) { return z > 2; });
}

GhostCounts nghost(std::int64_t natoms, std::span<const int> zat, std::span<const double> charges)
{
    GhostCounts counts;
    for (i64 a = 0; a < natoms; ++a) {
        if (!(charges[std::size_t(a)] < 0.99))
            continue;
        // The split has to agree with the z > 2 of nheavy, or the subtraction in SEMIEMP would
        // give wrong orbital counts.
        if (zat[std::size_t(a)] >= 3)
            ++counts.heavy;
        else
            ++counts.light;
    }
    return counts;
}

} // namespace zam
