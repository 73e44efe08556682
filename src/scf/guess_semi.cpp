// The semi-empirical start of the orbital guess (see guess_semi.hpp).
#include "scf/guess_semi.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "scf/huckel.hpp"
#include "scf/semi/semi_hcore.hpp"
#include "scf/semi/semi_module.hpp"
#include "scf/semi/semi_scf.hpp"
#include "scf/semi/semipar.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

// The SCF orbital energies of semiguess are multiplied by this before they join the Hueckel
// energies of the core, so -10 is stored as about -0.367.
constexpr double hartree_per_ev = 0.0367493088271763;

int iout()
{
    return igetival("iout");
}

// One contraction set per core shell kind, and the three-Gaussian fits of
// Slater functions of unit exponent for the valence shells.
constexpr std::array<double, 3> coef_1s{0.15432897, 0.53532815, 0.44463453};
// The s and p sets of one main shell differ although atom_shells gives both the same exponents: 2s
// and 2p both take the sto_2sp row. Coefficients and exponents are paired by index, so the order
// of a set must follow that of its row.
constexpr std::array<double, 3> coef_2s{-0.09996723, 0.39951283, 0.70011547};
constexpr std::array<double, 3> coef_2p{0.15591627, 0.60768372, 0.39195739};
constexpr std::array<double, 3> coef_3s{-0.21962037, 0.22559543, 0.90039843};
constexpr std::array<double, 3> coef_3p{0.0105876, 0.59516701, 0.46200101};
constexpr std::array<double, 3> coef_3d{0.21976795, 0.65554736, 0.28657326};
constexpr std::array<double, 3> coef_4s{-0.30884412, 0.01960641, 1.13103444};
constexpr std::array<double, 3> coef_4p{-0.12154686, 0.57152276, 0.54989495};
constexpr std::array<double, 3> coef_4d{0.12506621, 0.66867856, 0.30524682};

// These exponents run from diffuse to tight. The coefficients are therefore those of coef_1s in
// reverse order, rounded; reordering one array without the other would pair them wrongly.
constexpr std::array<double, 3> h_exp{0.109818, 0.405771, 2.22766};
constexpr std::array<double, 3> h_coef{0.444635, 0.535328, 0.154329};
constexpr std::array<double, 3> val_exp{0.0751386, 0.231031, 0.994203};
constexpr std::array<double, 3> val_s_coef{0.700115, 0.399513, -0.0999672};
constexpr std::array<double, 3> val_p_coef{0.391957, 0.607684, 0.155916};

// These codes go unchanged into word 12 of a shell record. They are not function counts: the d
// code is 4, while such a shell has 5 functions.
constexpr std::int32_t type_s = 1;
constexpr std::int32_t type_p = 2;
constexpr std::int32_t type_d = 4;

// A shell of the minimal basis: type, exponents, coefficients, core or not.
struct StoShell {
    std::int32_t type;
    std::array<double, 3> exponent;
    std::array<double, 3> coefficient;
    bool core;
    std::int32_t subshell = -1; // of a core shell: 1s 2s 2p 3s 3p 3d 4s 4p as 0..7, 4d as 8
};

// Searches the table row by row and returns a pointer to the entry itself, or null when the
// element has no row for this shell. The caller copies the exponents at once.
const std::array<double, 3>* core_exponents(int z, StoCoreShell shell)
{
    for (const Sto3gCoreRow& row : sto3g_core_rows())
        if (row.z == z && row.shell == shell)
            return &row.exponent;
    return nullptr;
}

// The shells of one atom, core shells first, without those its ECP replaces.
std::vector<StoShell> atom_shells(int z, std::int32_t u)
{
    std::vector<StoShell> shells;
    // Adds one core shell if the element is heavy enough to have it closed (first_z) and the ECP
    // does not cover it. "deepest" is the number of electrons lying below the shell, so an ECP of
    // u electrons replaces the shell as soon as u exceeds it.
    const auto core = [&](StoCoreShell shell, int first_z, std::int32_t type, const std::array<double, 3>& coef,
                          std::int32_t deepest, std::int32_t subshell) {
        if (z < first_z || u > deepest)
            return;
        const std::array<double, 3>* exps = core_exponents(z, shell);
        if (exps == nullptr)
            fatalerr(1, "stobasis", "No STO-3G core shell for the element", z, shell);
        shells.push_back({type, *exps, coef, true, subshell});
    };
    // The order of these calls fixes the numbering of the core functions, and semiguess relies on
    // it for the core energies. Iodine with a 28-electron ECP: 28 exceeds 0, 2, 4, 10, 12 and 18,
    // so 1s to 3d drop out; 4s (28), 4p (30) and 4d (36) stay and give 1 + 3 + 5 = 9 core
    // functions.
    core(sto_1s, 3, type_s, coef_1s, 0, 0);
    core(sto_2sp, 11, type_s, coef_2s, 2, 1);
    core(sto_2sp, 11, type_p, coef_2p, 4, 2);
    core(sto_3sp, 19, type_s, coef_3s, 10, 3);
    core(sto_3sp, 19, type_p, coef_3p, 12, 4);
    core(sto_3d, 30, type_d, coef_3d, 18, 5);
    core(sto_4sp, 37, type_s, coef_4s, 28, 6);
    core(sto_4sp, 37, type_p, coef_4p, 30, 7);
    core(sto_4d, 48, type_d, coef_4d, 36, 8);

    const SemiParamSet& set = semiparm();
    // A Gaussian fit of a Slater function of unit exponent becomes the fit for exponent zeta when
    // its exponents are multiplied by zeta squared; the coefficients stay. With zeta = 2 the
    // exponent 0.0751386 becomes 0.3005544.
    const auto scaled = [](const std::array<double, 3>& e, double zeta) {
        return std::array<double, 3>{e[0] * zeta * zeta, e[1] * zeta * zeta, e[2] * zeta * zeta};
    };
    // The Slater exponents come from the working parameter table, so the method's parameters must
    // be loaded (by semipar) before this function is called. From lithium on, an s and a p shell
    // give the four valence functions that valence_functions counts.
    if (z == 1) {
        shells.push_back({type_s, scaled(h_exp, set.zeta_s[0]), h_coef, false});
    } else if (z >= 3) {
        shells.push_back({type_s, scaled(val_exp, set.zeta_s[std::size_t(z - 1)]), val_s_coef, false});
        shells.push_back({type_p, scaled(val_exp, set.zeta_p[std::size_t(z - 1)]), val_p_coef, false});
    }
    return shells;
}

// The three-Gaussian fit of a valence Slater function is a 2s/2p shape; with
// an exponent as large as PM3's for iodine (7.0) it lies inside the atom's
// outermost core shell of the same type. Occupied, it puts the valence pair
// into the core, and the SCF from that start swings between two wrong
// occupations (I- in def2-TZVPPD) or settles on an excited one.
bool valence_outside_core(const SemiAtoms& atoms)
{
    // The smallest exponent of a shell measures how far it reaches. For iodine with zeta 7.0 the
    // valence value is 0.0751386 * 49 = 3.68, and the guess is refused if a core shell of the same
    // type has a smallest exponent no larger than that. A valence shell without a core shell of
    // its type, such as carbon's p, passes.
    for (std::size_t a = 0; a < atoms.zat.size(); ++a) {
        const std::vector<StoShell> shells = atom_shells(atoms.zat[a], atoms.ecp[a]);
        for (const StoShell& v : shells) {
            if (v.core)
                continue;
            const double valence = *std::min_element(v.exponent.begin(), v.exponent.end());
            for (const StoShell& c : shells)
                if (c.core && c.type == v.type && valence >= *std::min_element(c.exponent.begin(), c.exponent.end()))
                    return false;
        }
    }
    return true;
}

// The orbital count of the method's valence basis.
i64 valence_functions(std::span<const int> zat)
{
    // One s function up to helium, otherwise one s and three p. Water gives 1 + 1 + 4 = 6, which
    // is also the largest number of electrons per spin that semiguess accepts for it.
    i64 n = 0;
    for (int z : zat)
        n += z <= 2 ? 1 : 4;
    return n;
}

void print_matrix(std::string_view title, i64 rows, i64 cols, std::span<const double> c)
{
    io::write_line(iout(), "");
    io::write_line(iout(), title);
    printmat(cols, rows, cols, c);
}

// Valence counts (semival) with the ECP core pairs added back; false when the
// method cannot treat the molecule.
bool valence_counts(const SemiAtoms& atoms, const SemiRequest& request, i64& nalpha, i64& nbeta)
{
    // semival changes these two in place, so they start as copies of the job's counts. After a
    // false return they hold nothing a caller should use.
    nalpha = request.nalpha;
    nbeta = request.nbeta;
    const i64 natoms = i64(atoms.zat.size());
    if (semival(request.method, natoms, atoms.zat, nalpha, nbeta, request.open_shell) != 0)
        return false;
    // The ECP electrons of the atoms are summed first and then halved: one atom with a 28-electron
    // ECP adds 14 to the alpha count, and 14 to the beta count in an open shell.
    if (request.with_ecp) {
        i64 pairs = 0;
        for (std::int32_t u : atoms.ecp)
            pairs += u;
        pairs /= 2;
        nalpha += pairs;
        if (request.open_shell)
            nbeta += pairs;
    }
    return true;
}

// Lays the basis and expands both spins; energies are moved behind the core.
void expand_both(const SemiAtoms& atoms, const SemiRequest& request, i64 nsemi, i64 nalpha_val,
                 std::span<const double> va, std::span<const double> vb, const BasdatTable& basdat,
                 const InxTable& inx, std::span<double> ca, std::span<double> cb, SemiStart& start)
{
    const i64 natoms = i64(atoms.zat.size());
    // One flag per basis function, 1 for core and 0 for valence. stobasis fills it and stops if it
    // is too short; expandval then uses it to tell the two kinds apart.
    std::vector<std::int32_t> core(std::size_t(basdat.nprims() + nsemi), 0);
    // Must start at the valence count, because stobasis adds just the core functions to it. For
    // water it goes from 6 to 7 through the 1s function of oxygen.
    i64 nmo2 = nsemi;
    start.nshell = stobasis(natoms, atoms.zat, atoms.xyz, atoms.ecp, basdat, inx, core, nmo2);
    start.nmo2 = nmo2;
    // Without all_orbitals, only the occupied alpha orbitals are carried, clamped to 0..nsemi.
    // Beta uses the same number, so both spins get equally many columns. Water with 4 valence
    // pairs carries 1 core + 4 = 5 columns of length 7, or all 7 with all_orbitals.
    const i64 n = request.all_orbitals ? nsemi : std::min(std::max<i64>(nalpha_val, 0), nsemi);
    start.carried = nmo2 - nsemi + n;
    // expandval writes nmo2 * carried values without checking the area, so the size is tested
    // here. The beta area may be empty for a closed shell.
    if (i64(ca.size()) < nmo2 * start.carried || (request.open_shell && i64(cb.size()) < nmo2 * start.carried))
        fatalerr(1, "GUESS module", "Guess orbital area too short for the minimal basis", nmo2, start.carried);
    expandval(nsemi, nmo2, n, core, va, ca);
    if (request.print_level >= 4)
        print_matrix(" Expanded Valence Guess Molecular Orbitals:", nmo2, start.carried, ca);
    if (request.open_shell) {
        expandval(nsemi, nmo2, n, core, vb, cb);
        if (request.print_level >= 4)
            print_matrix(" Expanded Valence Guess Beta Molecular Orbitals:", nmo2, start.carried, cb);
    }
}

} // namespace

// Sets status to -1 at the first atom whose ECP replaces more electrons than its element allows
// here, else 0. Bromine (35) may lose up to 30, so a 28-electron ECP passes; hydrogen tolerates
// none.
void ecpdepth(std::int64_t natoms, std::span<const int> zat, std::span<const std::int32_t> ecp, std::int32_t& status)
{
    status = 0;
    for (i64 a = 0; a < natoms; ++a) {
        const int z = zat[std::size_t(a)];
        const std::int32_t deepest = z <= 2 ? 0 : z <= 10 ? 2 : z <= 18 ? 10 : z <= 30 ? 18 : z <= 36 ? 30 : z <= 48 ? 36 : 48;
        if (ecp[std::size_t(a)] > deepest) {
            status = -1;
            return;
        }
    }
}

// Writes three primitives and one index record per shell, atom by atom in the order of
// atom_shells, and returns the number of shells. nfun is increased, not set: the caller passes in
// the number of valence functions and gets back the size of the whole minimal basis.
std::int64_t stobasis(std::int64_t natoms, std::span<const int> zat, std::span<const double> xyz,
                      std::span<const std::int32_t> ecp, const BasdatTable& basdat, const InxTable& inx,
                      std::span<std::int32_t> core, std::int64_t& nfun)
{
    i64 nshell = 0;
    i64 nprim = 0;
    i64 f = 0;
    i64 ncore = 0;
    for (i64 a = 0; a < natoms; ++a) {
        for (const StoShell& shell : atom_shells(zat[std::size_t(a)], ecp[std::size_t(a)])) {
            const std::int32_t nf = shell.type == type_s ? 1 : shell.type == type_p ? 3 : 5;
            // Tested before the shell is written, so neither the tables nor the core flags are
            // overrun. The tables are sized by upper bounds and may be longer than needed.
            if (nshell + 1 > inx.nshells() || nprim + 3 > basdat.nprims() || f + nf > i64(core.size()))
                fatalerr(1, "stobasis", "basis tables too short for the minimal basis", nshell + 1, nprim + 3);
            for (i64 p = 0; p < 3; ++p) {
                const i64 prim = nprim + 1 + p;
                for (i64 word = 1; word <= basdat_words; ++word)
                    basdat.set(prim, word, 0.0);
                // Word 1 is the exponent, word 2 the coefficient and words 11 to 13 the atom's
                // position. The others stay at the zero set just before, so nothing from an
                // earlier use of the table survives.
                basdat.set(prim, 1, shell.exponent[std::size_t(p)]);
                basdat.set(prim, 2, shell.coefficient[std::size_t(p)]);
                for (i64 c = 0; c < 3; ++c)
                    basdat.set(prim, 11 + c, xyz[std::size_t(3 * a + c)]);
            }
            ++nshell;
            for (i64 word = 1; word <= inx_words; ++word)
                inx.set(nshell, word, 0);
            // Ranges are stored as the count before the shell and the count after it: words 1 and
            // 5 for primitives, 11 and 10 for functions. With oxygen first in water, its 1s has
            // primitives 0 to 3 and functions 0 to 1, its valence s 3 to 6 and 1 to 2, its valence
            // p 6 to 9 and 2 to 5. Atoms are numbered from 1.
            inx.set(nshell, 1, std::int32_t(nprim));
            inx.set(nshell, 2, std::int32_t(a + 1));
            inx.set(nshell, 3, nf);
            inx.set(nshell, 5, std::int32_t(nprim + 3));
            inx.set(nshell, 11, std::int32_t(f));
            inx.set(nshell, 10, std::int32_t(f + nf));
            inx.set(nshell, 12, shell.type);
            for (i64 k = 0; k < nf; ++k)
                core[std::size_t(f + k)] = shell.core ? 1 : 0;
            if (shell.core)
                ncore += nf;
            nprim += 3;
            f += nf;
        }
    }
    nfun += ncore;
    return nshell;
}

// Builds the columns of the start orbitals in the minimal basis: first a unit vector per core
// function, then the n valence orbitals with zeros in the core rows. The core flags must hold
// exactly nsemi zeros, or the coefficients land in the wrong rows. Flags {1, 0, 0} and one orbital
// (a, b) give the columns (1, 0, 0) and (0, a, b).
void expandval(std::int64_t nsemi, std::int64_t nmo2, std::int64_t n, std::span<const std::int32_t> core,
               std::span<const double> cval, std::span<double> out)
{
    i64 column = 0;
    for (i64 f = 0; f < nmo2; ++f)
        if (core[std::size_t(f)] == 1) {
            std::fill_n(out.begin() + column * nmo2, nmo2, 0.0);
            out[std::size_t(column * nmo2 + f)] = 1.0;
            ++column;
        }
    for (i64 k = 0; k < n; ++k, ++column) {
        // "row" counts valence functions and advances only when a coefficient is taken, which
        // skips the core rows. It relies on both bases listing the valence functions in the same
        // order.
        i64 row = 0;
        for (i64 f = 0; f < nmo2; ++f)
            out[std::size_t(column * nmo2 + f)] =
                core[std::size_t(f)] == 1 ? 0.0 : cval[std::size_t(k * nsemi + row++)];
    }
}

// Rounds to the nearest integer, halves away from zero. A charge read as 0.9999999 gives 1, where
// a plain conversion would cut it to 0.
int semicharge(double charge)
{
    return int(std::lround(charge));
}

// Runs the semi-empirical SCF in the valence basis alone and returns 0 when it converged, -1
// otherwise. ca and cb need n * n values and ea and eb n values, n being valence_functions; the
// beta areas are not touched for a closed shell.
int semirun(std::string_view method, const SemiAtoms& atoms, double charge, std::int64_t nalpha,
            std::int64_t nbeta, bool open_shell, int print_level, std::span<double> ca, std::span<double> ea,
            std::span<double> cb, std::span<double> eb)
{
    const i64 natoms = i64(atoms.zat.size());
    const i64 n = valence_functions(atoms.zat);
    const i64 npack = n * (n + 1) / 2;
    // A copy is rescaled for the integrals. atoms.xyz must keep its own unit, because stobasis
    // later places the shells with it.
    std::vector<double> xyz(atoms.xyz);
    const double angs = unitcon().angs;
    for (double& x : xyz)
        x /= angs;
    const int icharge = semicharge(charge);

    std::vector<int> aofirst(static_cast<std::size_t>(natoms)), aomid(aofirst), aolast(aofirst);
    std::vector<double> uao(static_cast<std::size_t>(n)), pao0(uao);
    const double atomic_heat =
        semipar(natoms, n, atoms.zat, icharge, method, aofirst, aomid, aolast, uao, pao0);
    std::vector<i64> ioff(static_cast<std::size_t>(n)), idiag(ioff);
    // At least one word is reserved, so the array is not empty when the method needs no
    // two-electron integrals.
    std::vector<double> w(std::size_t(std::max<i64>(semi_wcount(natoms, atoms.zat, method), 1)));
    std::vector<double> h(static_cast<std::size_t>(npack));
    double ecore = 0.0;
    semiint(natoms, atoms.zat, xyz, method, print_level, aofirst, aomid, aolast, uao, h, w, ecore);

    // The bordered DIIS matrix in SpinStore has (6 + 1) * (6 + 1) = 49 elements. That is the 49 in
    // the word count of semiguess, which has to follow if this changes.
    constexpr i64 maxdiis = 6;
    struct SpinStore {
        std::vector<double> f, p, pold, b;
    };
    const auto make = [&](SpinStore& store, std::span<double> c, std::span<double> e) {
        store.f.assign(std::size_t(npack), 0.0);
        store.p.assign(std::size_t(npack), 0.0);
        store.pold.assign(std::size_t(npack), 0.0);
        store.b.assign(std::size_t((maxdiis + 1) * (maxdiis + 1)), 0.0);
        return SemiSpin{store.f, c.first(std::size_t(n * n)), e.first(std::size_t(n)), store.p, store.pold, store.b};
    };
    // Declared outside the lambda so that the work areas are still alive while iter runs. Orbitals
    // and energies go straight into the caller's areas.
    SpinStore sa, sb;
    const SemiSpin alpha = make(sa, ca, ea);
    const SemiSpin beta = open_shell ? make(sb, cb, eb) : SemiSpin{};
    std::vector<double> ptot(static_cast<std::size_t>(npack)), work(static_cast<std::size_t>(n * n + n));

    SemiScfSystem sys;
    semi_system_atoms(sys, natoms, atoms.zat, method, print_level, aofirst, aomid, aolast, ioff, idiag, pao0);
    sys.nalpha = nalpha;
    sys.nbeta = open_shell ? nbeta : 0;
    sys.open_shell = open_shell;
    sys.maxdiis = maxdiis;
    sys.h = h;
    sys.w = w;
    sys.atomic_heat = atomic_heat;
    sys.ecore = ecore;
    SemiDiisFiles files(n, open_shell);
    double eelec = 0.0;
    return iter(sys, SemiScfOptions{}, files, ptot, alpha, beta, work, eelec) == semi_converged ? 0 : -1;
}

// Returns 0 with the basis tables, orbitals and start filled, or -1 after a printed message when
// this guess cannot be made. The basis and the expanded orbitals are written only after the checks
// and the SCF have succeeded.
int semiguess(const SemiAtoms& atoms, const SemiRequest& request, std::int64_t scratch_words,
              const BasdatTable& basdat, const InxTable& inx, std::span<double> ca, std::span<double> ea,
              std::span<double> cb, std::span<double> eb, SemiStart& start)
{
    const i64 natoms = i64(atoms.zat.size());
    i64 nalpha = 0;
    i64 nbeta = 0;
    if (!valence_counts(atoms, request, nalpha, nbeta)) {
        io::write_line(iout(), " Semiempirical Guess not Possible for this System");
        return -1;
    }
    // A molecule charged beyond what its valence orbitals hold (water with
    // char=-20) would fill more orbitals than the method has.
    const i64 valence = valence_functions(atoms.zat);
    if (nalpha < 0 || nalpha > valence || nbeta < 0 || nbeta > valence) {
        io::write_line(iout(), " Semiempirical Guess not Possible for this System");
        warnmsg("**WARNING** in GUESS module", "  More electrons than the semiempirical valence orbitals hold",
                std::max(nalpha, nbeta), valence);
        return -1;
    }
    if (request.with_ecp) {
        std::int32_t status = 0;
        ecpdepth(natoms, atoms.zat, atoms.ecp, status);
        if (status != 0) {
            io::write_line(iout(), " ECP too deep for Semiempirical Guess");
            return -1;
        }
    }
    const i64 nsemi = valence_functions(atoms.zat);
    const i64 t = nsemi * (nsemi + 1) / 2;
    const i64 n2c = semi_wcount(natoms, atoms.zat, request.method);
    // The sum is compared with the driver's reserve; the arrays used below are vectors of their
    // own. Closed-shell water has t = 6 * 7 / 2 = 21 and needs 147 + 36 + 24 + 9 + 49 = 265 words
    // plus n2c.
    i64 words = 7 * t + n2c + nsemi * nsemi + 4 * nsemi + 3 * natoms + 49;
    if (request.open_shell)
        words += 3 * t + nsemi + nsemi * nsemi + 49;
    if (words > scratch_words)
        allocerr(8 * words, 8, "SCFGUESS");

    // The SCF works on square nsemi x nsemi orbitals, kept apart from ca and cb, which receive the
    // longer columns that include the core.
    std::vector<double> va(static_cast<std::size_t>(nsemi * nsemi)), vb(request.open_shell ? va.size() : 0);
    std::vector<double> eva(static_cast<std::size_t>(nsemi)), evb(request.open_shell ? eva.size() : 0);
    if (semirun(request.method, atoms, request.charge, nalpha, nbeta, request.open_shell,
                int(request.print_level), va, eva, vb, evb) != 0) {
        io::write_line(iout(), " Semiempirical Guess Failed");
        return -1;
    }
    // This check has to follow semirun: atom_shells takes its valence exponents from the table
    // that semirun loads for the requested method.
    if (!valence_outside_core(atoms)) {
        io::write_line(iout(), " Semiempirical Guess not Possible for this System");
        return -1;
    }
    if (request.print_level >= 4) {
        print_matrix(" Converged Semiempirical Molecular Orbitals:", nsemi, nsemi, va);
        if (request.open_shell)
            print_matrix(" Converged Semiempirical Beta Molecular Orbitals:", nsemi, nsemi, vb);
    }
    expand_both(atoms, request, nsemi, nalpha, va, vb, basdat, inx, ca, cb, start);
    // ea and eb are filled only when something is printed. At print level 0 they keep what the
    // caller put there.
    if (request.print_level >= 1) {
        const i64 ncore = start.nmo2 - nsemi;
        // The core orbitals are no eigenvectors of the method; the printout
        // gives each the extended-Hueckel energy of its sub-shell (a zero
        // there read as a guess that failed), 0 only beyond krypton's table.
        std::vector<double> core_energy;
        // Goes through atoms and shells in the order stobasis used, with one entry per function
        // (five equal ones for a d shell), so that entry k belongs to core column k of expandval.
        for (std::size_t a = 0; a < atoms.zat.size(); ++a)
            for (const StoShell& shell : atom_shells(atoms.zat[a], atoms.ecp[a]))
                if (shell.core)
                    core_energy.insert(core_energy.end(), shell.type == type_s ? 1 : shell.type == type_p ? 3 : 5,
                                       huckel_energy(atoms.zat[a], shell.subshell));
        // Core energies first, then the valence energies converted to hartree, matching the column
        // order of the orbitals. The output needs room for nmo2 values even if fewer orbitals are
        // carried.
        const auto place = [&](std::span<const double> e, std::span<double> out) {
            for (i64 k = 0; k < ncore; ++k)
                out[std::size_t(k)] = k < i64(core_energy.size()) ? core_energy[std::size_t(k)] : 0.0;
            for (i64 k = 0; k < nsemi; ++k)
                out[std::size_t(ncore + k)] = e[std::size_t(k)] * hartree_per_ev;
        };
        place(eva, ea);
        if (request.open_shell)
            place(evb, eb);
    }
    // The first five characters of the name's 20-character field.
    std::string name = request.method.substr(0, 5);
    // Pads short names with blanks, so "PM3" becomes five characters for the A5 field; substr has
    // already cut longer ones.
    name.resize(5, ' ');
    io::write_line(iout(), io::fstr("(' Semiempirical Guess   Method: ',A5)", name));
    return 0;
}

// Does the expansion for valence orbitals that already exist, without an SCF. Unlike in semiguess,
// orbitals that do not fit are a fatal error, not a -1 for the caller to handle.
void semiexpand(const SemiAtoms& atoms, const SemiRequest& request, std::int64_t nsemi,
                std::span<const double> va, std::span<const double> vb, const BasdatTable& basdat,
                const InxTable& inx, std::span<double> ca, std::span<double> cb, SemiStart& start)
{
    // The exponents of the run that made the orbitals: loading its parameters
    // refills the working table (any other name is AM1's).
    std::vector<int> none;
    std::vector<double> no_values;
    // Called with no atoms and no functions, just to load the parameters. It must come before
    // expand_both, which would otherwise build the valence shells with whatever exponents the
    // table held.
    semipar(0, 0, none, 0, request.method, none, none, none, no_values, no_values);
    i64 nalpha = 0;
    i64 nbeta = 0;
    if (!valence_counts(atoms, request, nalpha, nbeta))
        fatalerr(1, "GUESS module", "Old semiempirical orbitals do not fit the molecule", 0, 0);
    // expandval steps through va and vb in columns of nsemi values, so a different count would mix
    // coefficients of neighbouring orbitals.
    if (valence_functions(atoms.zat) != nsemi)
        fatalerr(1, "GUESS module", "Old semiempirical orbitals do not fit the molecule", nsemi,
                 valence_functions(atoms.zat));
    expand_both(atoms, request, nsemi, nalpha, va, vb, basdat, inx, ca, cb, start);
}

} // namespace zam
