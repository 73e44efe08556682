// Stand-alone MINDO/3: core Hamiltonian, SCF cycle and report (see the
// header). Orbital and atom numbers in the packed-matrix arithmetic are
// 1-based, as in the semi-empirical module whose Fock terms are reused.
#include "scf/guess_mindo3.hpp"

#include "core/constants.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/invert.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "scf/semi/semi_fock.hpp"
#include "scf/semi/semi_overlap.hpp"
#include "scf/semi/semipar.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace zam {

namespace {

using i64 = std::int64_t;
using std::size_t;

// Builds the MINDO/3 core Hamiltonian of a molecule and iterates its Fock matrix to
// self-consistency, then derives charges, dipoles and energies and prints them. mindo3ham fills a
// Mindo3Ham, which mindo3scf needs for the same molecule; the two share no other data except the
// caller's parameters. Both hold a MindoParameters object while they run, because the overlap,
// Fock and hybrid terms read the shared semi-empirical working set it loads. Inside the cycle a
// matrix f is diagonalised, the density gives a new Fock matrix, and level shift or DIIS turns
// that into the next f. Mindo3Scratch carries the latest f and the DIIS history between the steps.
constexpr std::string_view method = "mindo";

// Element (3, 2) lands at 3 + 2 - 1 = 4 and (1, 1) at 0. With i < j the formula gives the position
// of another element without any complaint, so callers have to order the pair themselves.
i64 tri(i64 i, i64 j) { return i * (i - 1) / 2 + j - 1; } // 1-based, i >= j, 0-based position

bool mindo3_element(int z) { return z == 1 || (z >= 5 && z <= 9); }

// Loads MINDO/3 into the semi-empirical working set for the life of the
// object and numbers the orbitals; the working set the program had (the
// guess's exponent table lives there) comes back afterwards.
class MindoParameters {
public:
    // The copy of the working set is taken before anything is loaded. Both input checks come ahead
    // of semipar, which is the step that replaces the set, so rejected input has not yet touched
    // it.
    explicit MindoParameters(const Mindo3Molecule& mol) : saved_(semiparm())
    {
        const i64 natoms = i64(mol.z.size());
        for (i64 a = 0; a < natoms; ++a)
            if (!mindo3_element(mol.z[size_t(a)]))
                fatalerr(1, "mindo3ham", "MINDO/3 calculation: no parameters for the element", mol.z[size_t(a)], a + 1);
        if (mol.xyz.size() != size_t(3 * natoms))
            fatalerr(1, "mindo3ham", "MINDO/3 calculation: three coordinates per atom needed", i64(mol.xyz.size()),
                     natoms);
        // norb has to be complete before semipar runs, as it sizes the two per-orbital arrays.
        // Those arrays are dropped afterwards; the orbital ranges in first, mid and last are what
        // the rest of the code uses.
        for (int z : mol.z)
            norb += semi_orbital_count(z);
        first.resize(size_t(natoms));
        mid.resize(size_t(natoms));
        last.resize(size_t(natoms));
        std::vector<double> uao(static_cast<size_t>(norb)), pao0(static_cast<size_t>(norb));
        semipar(natoms, norb, mol.z, 0, method, first, mid, last, uao, pao0);
    }
    ~MindoParameters() { semiparm() = saved_; }
    // A copy would carry its own saved set and write it back at its own end, possibly while the
    // other object still needs the MINDO/3 values.
    MindoParameters(const MindoParameters&) = delete;
    MindoParameters& operator=(const MindoParameters&) = delete;

    i64 norb = 0;
    std::vector<int> first, mid, last;

private:
    SemiParamSet saved_;
};

void print_rows(int unit, std::span<const double> a, i64 n)
{
    // Every row of the triangle starts a new record, and the format breaks it after ten numbers:
    // row 12 takes two lines, of ten and two values.
    std::vector<io::FmtValue> row;
    for (i64 i = 1; i <= n; ++i) {
        row.clear();
        for (i64 j = 1; j <= i; ++j)
            row.emplace_back(a[size_t(tri(i, j))]);
        for (const std::string& record : io::format_records("(10F12.5)", row))
            io::write_line(unit, record);
    }
}

void print_packed(int unit, std::string_view label, std::span<const double> a, i64 n)
{
    io::writef(unit, "(//,10X,'***',A8,'***'/)", io::edit_a(label, 8));
    print_rows(unit, a, n);
}

int output_unit() { return igetival("iout"); }

// Charge separation of the s-p hybrid of one atom, bohr: <s|x|px> of the
// Slater orbitals with the valence principal quantum number n.
double hybrid_separation(int z)
{
    // Reads the working set, so a MindoParameters object must be alive in the caller. For equal
    // exponents z and n = 2 the expression reduces to 5 / (2 sqrt(3) z), about 1.443 / z bohr.
    // Atoms without p functions give zero, which mindo3scf takes as the sign to skip the hybrid
    // term.
    const SemiParamSet& set = semiparm();
    const double zs = set.zeta_s[size_t(z - 1)];
    const double zp = set.zeta_p[size_t(z - 1)];
    if (semi_orbital_count(z) < 4 || zp <= 0.0)
        return 0.0;
    const double n = semi_nqn(z);
    return (2.0 * n + 1.0) * std::pow(4.0 * zs * zp, n + 0.5) / std::pow(zs + zp, 2.0 * n + 2.0) / std::sqrt(3.0);
}

double distance(std::span<const double> xyz, i64 a, i64 b)
{
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = xyz[size_t(3 * a + k)] - xyz[size_t(3 * b + k)];
        r2 += d * d;
    }
    return std::sqrt(r2);
}

// DIIS extrapolation over the stored Fock matrices; false when the matrix of
// the change vectors is singular, and f is left as it is.
bool extrapolate(const Mindo3Scratch& scratch, const Mindo3Options& opts, std::span<double> f)
{
    // Solves the usual DIIS equations: minimise the norm of the combined change vectors with
    // coefficients that sum to one, the last row and column holding that constraint. f is not
    // written until the inversion has succeeded, so on a false return the caller goes on with the
    // plain Fock matrix it put there.
    const i64 m = i64(scratch.diis_change.size());
    const i64 nb = m + 1;
    std::vector<double> b(static_cast<size_t>(nb * nb), 0.0);
    for (i64 i = 0; i < m; ++i)
        for (i64 j = 0; j <= i; ++j) {
            double dot = 0.0;
            const auto& ei = scratch.diis_change[size_t(i)];
            const auto& ej = scratch.diis_change[size_t(j)];
            for (size_t k = 0; k < ei.size(); ++k)
                dot += ei[k] * ej[k];
            b[size_t(i * nb + j)] = b[size_t(j * nb + i)] = dot;
        }
    // Scaled by the inverse square roots of the diagonal; the border of -1
    // scales with its row or column.
    std::vector<double> scale(static_cast<size_t>(nb), 1.0);
    for (i64 i = 0; i < m; ++i) {
        const double d = b[size_t(i * nb + i)];
        // Written as a negated comparison so that a NaN is turned away as well as a zero; either
        // would spoil the inverse square root below.
        if (!(d > 0.0))
            return false;
        scale[size_t(i)] = 1.0 / std::sqrt(d);
    }
    for (i64 i = 0; i < m; ++i) {
        b[size_t(i * nb + m)] = b[size_t(m * nb + i)] = -1.0;
    }
    // The diagonal becomes 1 whatever the size of the changes, which shrink by orders of magnitude
    // towards convergence. Without this the fixed singularity threshold passed to gjinvert would
    // reject good matrices late in the run. The corner element stays zero.
    for (i64 i = 0; i < nb; ++i)
        for (i64 j = 0; j < nb; ++j)
            b[size_t(i * nb + j)] *= scale[size_t(i)] * scale[size_t(j)];
    const int iout = output_unit();
    if (opts.print) {
        std::vector<double> packed(static_cast<size_t>(nb * (nb + 1) / 2));
        for (i64 i = 1; i <= nb; ++i)
            for (i64 j = 1; j <= i; ++j)
                packed[size_t(tri(i, j))] = b[size_t((i - 1) * nb + j - 1)];
        io::write_line(iout, " DIIS MATRIX");
        print_rows(iout, packed, nb);
    }
    std::vector<i64> prow(static_cast<size_t>(nb)), pcol(static_cast<size_t>(nb));
    if (gjinvert(b, nb, 1.0e-11, prow, pcol) == 0.0) {
        if (opts.print_level > 5)
            io::write_line(iout, " DIIS MATRIX IS SINGULAR");
        return false;
    }
    std::vector<double> coef(static_cast<size_t>(m));
    // The right-hand side is zero except for -1 in the last place, so the solution is minus the
    // last row of the inverse, scaled back. Two orthogonal changes of squared norm 4 have scale
    // 0.5; the inverse holds -1 for both, and both coefficients come out as 1 * 0.5 = 0.5.
    for (i64 i = 0; i < m; ++i)
        coef[size_t(i)] = -b[size_t(m * nb + i)] * scale[size_t(i)];
    if (opts.print) {
        io::write_line(iout, " DIIS COEFFICIENTS");
        std::vector<io::FmtValue> row(coef.begin(), coef.end());
        for (const std::string& record : io::format_records("(10F12.5)", row))
            io::write_line(iout, record);
    }
    std::fill(f.begin(), f.end(), 0.0);
    for (i64 i = 0; i < m; ++i) {
        const auto& fi = scratch.diis_fock[size_t(i)];
        for (size_t k = 0; k < f.size(); ++k)
            f[k] += coef[size_t(i)] * fi[k];
    }
    return true;
}

void print_energy(int unit, std::string_view label, double hartree)
{
    io::writef(unit, "(A,F17.8,' A.U.=',F17.6,' EV=',F17.4,' KCAL/MOLE=',F17.6,' AJOULE')", label, hartree,
               hartree * mindo3::ev_per_hartree, hartree * mindo3::kcal_per_hartree,
               hartree * mindo3::ajoule_per_hartree);
}

void print_dipole(int unit, std::string_view title, const std::array<double, 3>& d)
{
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    io::writef(unit, "(/1X,A/16X,'X',15X,'Y',15X,'Z',11X,'TOTAL')", title);
    const std::array<std::pair<std::string_view, double>, 3> units = {
        {{"A.U.", 1.0}, {"DEBYE", mindo3::debye_per_au}, {"C*M", mindo3::coulomb_metre_per_au}}};
    for (const auto& [name, factor] : units)
        io::writef(unit, "(1X,A6,4E16.7)", name, d[0] * factor, d[1] * factor, d[2] * factor, length * factor);
}

} // namespace

void mindo3ham(const Mindo3Molecule& mol, double g, bool print, Mindo3Ham& ham)
{
    // Must precede the reference to the working set and stay alive to the end of the function,
    // since the parameter look-ups and diatovl below depend on the loaded values.
    const MindoParameters params(mol);
    const SemiParamSet& set = semiparm();
    const i64 natoms = i64(mol.z.size());
    const i64 n = params.norb;
    ham.norb = n;
    ham.first = params.first;
    ham.last = params.last;
    // The vectors are assigned and the sums reset here and below, so a Mindo3Ham left from another
    // molecule can be passed in again.
    ham.core.assign(size_t(natoms), 0.0);
    ham.eisol = 0.0;
    ham.dhatom = 0.0;
    for (i64 a = 0; a < natoms; ++a) {
        const int z = mol.z[size_t(a)];
        ham.core[size_t(a)] = z == 1 ? 1.0 : z - 2.0;
        ham.eisol += set.eisol[size_t(z - 1)] / mindo3::ev_per_hartree;
        ham.dhatom += set.dhatom[size_t(z - 1)] / mindo3::kcal_per_hartree;
    }

    // Two-centre Coulomb integrals with the published radii rho = 1/(2 g_A)
    // of the method's one-centre repulsion g (hartree).
    ham.gamma.assign(size_t(natoms * natoms), 0.0);
    ham.ecore = 0.0;
    for (i64 a = 0; a < natoms; ++a) {
        for (i64 b = 0; b < a; ++b) {
            const int za = mol.z[size_t(a)];
            const int zb = mol.z[size_t(b)];
            const double r = distance(mol.xyz, a, b);
            // Both repulsions are in eV and the radii come out in bohr. The formula joins two
            // limits: at large r gamma tends to 1/r, and for two like atoms at r = 0 it would be g
            // in hartree, the one-centre value.
            const double rho = 0.5 * mindo3::ev_per_hartree / mindo_g(za) + 0.5 * mindo3::ev_per_hartree / mindo_g(zb);
            const double gamma = 1.0 / std::sqrt(r * r + rho * rho);
            ham.gamma[size_t(a * natoms + b)] = ham.gamma[size_t(b * natoms + a)] = gamma;
            const i64 pair = semi_pair_index(za, zb);
            const double alpha = mindo_pair_alpha(pair);
            const double r_angstrom = r * mindo3::angstrom_per_bohr;
            // N-H and O-H pairs take the prefactor form.
            const bool xh = (std::min(za, zb) == 1 && (std::max(za, zb) == 7 || std::max(za, zb) == 8));
            const double f = xh ? alpha * std::exp(-r_angstrom) : std::exp(-alpha * r_angstrom);
            // f moves the core repulsion between two forms: with f near 0 it equals the screened
            // gamma, with f = 1 it would be the bare 1/r. The exponentials take angstrom while
            // gamma and 1/r are in inverse bohr, so the two distances must not be exchanged.
            ham.ecore += ham.core[size_t(a)] * ham.core[size_t(b)] * (gamma + (1.0 / r - gamma) * f);
        }
    }

    ham.h.assign(size_t(n * (n + 1) / 2), 0.0);
    for (i64 a = 0; a < natoms; ++a) {
        const int z = mol.z[size_t(a)];
        double attraction = 0.0;
        for (i64 b = 0; b < natoms; ++b)
            attraction += ham.core[size_t(b)] * ham.gamma[size_t(a * natoms + b)];
        for (int mu = ham.first[size_t(a)]; mu <= ham.last[size_t(a)]; ++mu) {
            // The first orbital of an atom is its s function and the others are p, so an atom with
            // orbitals 5 to 8 uses uss for 5 and upp for 6 to 8. Elements between different
            // orbitals of one atom stay zero.
            const double u = mu == ham.first[size_t(a)] ? set.uss[size_t(z - 1)] : set.upp[size_t(z - 1)];
            ham.h[size_t(tri(mu, mu))] = u / mindo3::ev_per_hartree - g * attraction;
        }
    }
    for (i64 a = 1; a < natoms; ++a) {
        for (i64 b = 0; b < a; ++b) {
            const int za = mol.z[size_t(a)];
            const int zb = mol.z[size_t(b)];
            // The overlap routine takes angstrom in the program's own units:
            // converted back, it sees the distance in bohr unchanged.
            std::array<double, 3> xa{}, xb{};
            for (int k = 0; k < 3; ++k) {
                xa[size_t(k)] = mol.xyz[size_t(3 * a + k)] / unitcon().angs;
                xb[size_t(k)] = mol.xyz[size_t(3 * b + k)] / unitcon().angs;
            }
            SemiOverlapBlock s{};
            diatovl(za, zb, xa, xb, s);
            const double beta = mindo_pair_beta(semi_pair_index(za, zb));
            const auto ionisation = [](int z, int slot) {
                return slot == 0 ? mindo_ionisation_s(z) : mindo_ionisation_p(z);
            };
            // The overlap block has nine rows per column, with the orbitals of a down the rows and
            // those of b across. Atom a follows b, so with orbitals numbered atom after atom the
            // row is the larger number, as tri demands.
            for (int k = 0; k <= ham.last[size_t(a)] - ham.first[size_t(a)]; ++k)
                for (int l = 0; l <= ham.last[size_t(b)] - ham.first[size_t(b)]; ++l)
                    ham.h[size_t(tri(ham.first[size_t(a)] + k, ham.first[size_t(b)] + l))] =
                        beta * (ionisation(za, k) + ionisation(zb, l)) * s[size_t(l * 9 + k)] / mindo3::ev_per_hartree;
        }
    }

    if (print) {
        const int iout = output_unit();
        print_packed(iout, "H-MATRIX", ham.h, n);
        std::vector<double> packed(static_cast<size_t>(natoms * (natoms + 1) / 2));
        for (i64 a = 1; a <= natoms; ++a)
            for (i64 b = 1; b <= a; ++b)
                packed[size_t(tri(a, b))] = ham.gamma[size_t((a - 1) * natoms + b - 1)];
        print_packed(iout, " COULOMB", packed, natoms);
    }
}

Mindo3Result mindo3scf(const Mindo3Molecule& mol, const Mindo3Ham& ham, const Mindo3Options& opts,
                       Mindo3Scratch& scratch)
{
    // Loads the parameters again, because the set that mindo3ham loaded was put back when it
    // returned.
    const MindoParameters params(mol);
    const i64 natoms = i64(mol.z.size());
    const i64 n = params.norb;
    const i64 ntri = n * (n + 1) / 2;
    if (ham.norb != n || i64(ham.h.size()) != ntri)
        fatalerr(1, "mindo3scf", "MINDO/3 calculation: core Hamiltonian of another molecule", ham.norb, n);

    std::vector<double> occ(static_cast<size_t>(n), 0.0);
    if (opts.ndocc < 0 || opts.ndocc > n)
        fatalerr(1, "mindo3scf", "MINDO/3 calculation: wrong number of doubly occupied orbitals", opts.ndocc, n);
    std::fill_n(occ.begin(), opts.ndocc, 2.0);
    for (int k : opts.singly) {
        // The third test catches an orbital listed twice; without it the repeat would pass
        // unnoticed and the electron count would be one short of the list.
        if (k <= opts.ndocc || k > n || occ[size_t(k - 1)] != 0.0)
            fatalerr(1, "mindo3scf", "MINDO/3 calculation: wrong singly occupied orbital", k, n);
        occ[size_t(k - 1)] = 1.0;
    }
    // Position of the highest occupied orbital, not the number of occupied ones. With ndocc = 3
    // and orbital 5 singly occupied the result is 5, and the empty orbital 4 enters the density
    // sum with weight zero.
    i64 nocc = 0;
    for (i64 i = 0; i < n; ++i)
        if (occ[size_t(i)] > 0.0)
            nocc = i + 1;

    // For orbital 3 these hold 3, the number of packed elements before its row, and 6, the 1-based
    // position of its diagonal element.
    std::vector<i64> ioff(static_cast<size_t>(n)), idiag(static_cast<size_t>(n));
    for (i64 i = 1; i <= n; ++i) {
        ioff[size_t(i - 1)] = i * (i - 1) / 2;
        idiag[size_t(i - 1)] = i * (i + 1) / 2;
    }
    // The Coulomb integrals in the pair order of the semi-empirical module.
    std::vector<double> w;
    for (i64 a = 1; a < natoms; ++a)
        for (i64 b = 0; b < a; ++b)
            w.push_back(ham.gamma[size_t(a * natoms + b)]);

    const int iout = output_unit();
    std::vector<double> f(static_cast<size_t>(ntri));
    if (opts.start_estimate) {
        const auto stored_part = [&](const std::vector<double>& m, double weight) {
            // A weight of zero skips the size check too, so an empty store is accepted as long as
            // it is not asked to contribute.
            if (weight == 0.0)
                return;
            if (i64(m.size()) != ntri)
                fatalerr(1, "mindo3scf", "MINDO/3 calculation: no matrix stored for the starting estimate",
                         i64(m.size()), ntri);
            for (i64 k = 0; k < ntri; ++k)
                f[size_t(k)] += weight * m[size_t(k)];
        };
        stored_part(scratch.stored, opts.weight_stored);
        stored_part(scratch.fock, opts.weight_current);
        if (opts.print)
            print_packed(iout, "F ESTIMA", f, n);
    } else if (!opts.start_matrix.empty()) {
        if (i64(opts.start_matrix.size()) != ntri)
            fatalerr(1, "mindo3scf", "MINDO/3 calculation: starting matrix of another size",
                     i64(opts.start_matrix.size()), ntri);
        std::copy(opts.start_matrix.begin(), opts.start_matrix.end(), f.begin());
    } else {
        f = ham.h;
    }
    // Has to follow the starting estimate, which may read the previous content of scratch.fock.
    // The DIIS stores are emptied because vectors of an earlier run may belong to another molecule
    // and have another length.
    scratch.fock = f;
    scratch.diis_fock.clear();
    scratch.diis_change.clear();

    Mindo3Result res;
    res.eps.assign(size_t(n), 0.0);
    res.c.assign(size_t(n * n), 0.0);
    res.p.assign(size_t(ntri), 0.0);
    std::vector<double> half(static_cast<size_t>(ntri)), fbuilt(static_cast<size_t>(ntri)),
        onec(static_cast<size_t>(ntri)), work(static_cast<size_t>(ntri));
    double e1_old = 0.0;
    bool shifting = opts.level_shift;
    for (int cycle = 1;; ++cycle) {
        // The diagonaliser gets a copy, as f is needed unchanged for the change vector later in
        // the cycle. Occupations go by position, so the eigenvalues must come back in ascending
        // order for the lowest orbitals to be filled.
        work = f;
        sdiaglow(work, res.c, res.eps, n, n);
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= i; ++j) {
                double sum = 0.0;
                for (i64 l = 0; l < nocc; ++l)
                    sum += occ[size_t(l)] * res.c[size_t(l * n + i - 1)] * res.c[size_t(l * n + j - 1)];
                res.p[size_t(tri(i, j))] = sum;
            }
        if (opts.print && cycle == 1)
            print_packed(iout, " DENSITY", res.p, n);

        double e1 = 0.0;
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= i; ++j)
                e1 += (i == j ? 0.5 : 1.0) * res.p[size_t(tri(i, j))] * ham.h[size_t(tri(i, j))];

        // Closed-shell Fock matrix: each spin carries half the density.
        for (i64 k = 0; k < ntri; ++k)
            half[size_t(k)] = 0.5 * res.p[size_t(k)];
        fbuilt = ham.h;
        twocfock(natoms, method, params.first, params.mid, params.last, ioff, idiag, w, res.p, half, fbuilt);
        // The one-centre terms are in eV, while the core Hamiltonian and two-centre terms are in
        // hartree. They are gathered in an array of their own so that the conversion touches
        // nothing else.
        std::fill(onec.begin(), onec.end(), 0.0);
        onecfock(natoms, mol.z, params.first, params.mid, params.last, res.p, half, half, onec);
        for (i64 k = 0; k < ntri; ++k)
            fbuilt[size_t(k)] += onec[size_t(k)] / mindo3::ev_per_hartree;
        if (opts.print)
            print_packed(iout, "FOCK MAT", fbuilt, n);

        double e2 = 0.0;
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= i; ++j)
                e2 += (i == j ? 0.5 : 1.0) * res.p[size_t(tri(i, j))] * fbuilt[size_t(tri(i, j))];
        res.electronic = e1 + e2;
        res.total = res.electronic + ham.ecore;
        // Convergence is judged on this alone; norm is merely printed. In the first cycle e1_old
        // is zero, so delta is the full size of e1.
        const double delta = std::abs(e1 - e1_old);
        e1_old = e1;
        // The change against the matrix this cycle diagonalised (the
        // current Fock matrix, extrapolated or shifted): zero at self-consistency.
        std::vector<double> change(static_cast<size_t>(ntri));
        double norm = 0.0;
        for (i64 k = 0; k < ntri; ++k) {
            change[size_t(k)] = fbuilt[size_t(k)] - f[size_t(k)];
            norm += change[size_t(k)] * change[size_t(k)];
        }
        norm = std::sqrt(norm);
        if (opts.print_level >= 5)
            io::writef(iout,
                       "(' Cycle: ',I3,2X,' E = ',F13.7,2X,' Delta: ',D13.5,2X,' "
                       "Norm: ',D13.5)",
                       cycle, res.total, delta, norm);
        res.cycles = cycle;
        if (delta <= opts.threshold) {
            res.converged = true;
            // Both exits leave f as diagonalised in this cycle, so orbitals, energies and
            // scratch.fock belong together. Running out of cycles is not fatal: converged stays
            // false and the report is still printed. One cycle runs even with max_cycles at zero.
            break;
        }
        if (cycle >= opts.max_cycles)
            break;

        f = fbuilt;
        if (cycle >= 9)
            shifting = false;
        if (shifting) {
            // Adds shift * (2 - P). Doubly occupied orbitals keep their energy, singly occupied
            // ones rise by shift and empty ones by twice that: with 0.5 hartree the virtual levels
            // move up by 1.0. This slows the mixing of occupied and empty orbitals between cycles.
            for (i64 i = 1; i <= n; ++i)
                for (i64 j = 1; j <= i; ++j)
                    f[size_t(tri(i, j))] -= opts.shift * res.p[size_t(tri(i, j))] - (i == j ? 2.0 * opts.shift : 0.0);
        } else if (cycle >= opts.diis_start && opts.diis_max > 0) {
            // Both queues lose their oldest entry together, as extrapolate pairs them by index.
            // Nothing is stored while shifting, so with the shift on the first entry comes in
            // cycle 9 at the earliest. With diis_start = 2 and no shift, cycle 3 is the first to
            // extrapolate.
            if (i64(scratch.diis_fock.size()) == opts.diis_max) {
                scratch.diis_fock.pop_front();
                scratch.diis_change.pop_front();
            }
            scratch.diis_fock.push_back(fbuilt);
            scratch.diis_change.push_back(std::move(change));
            if (scratch.diis_fock.size() >= 2)
                extrapolate(scratch, opts, f);
        }
        scratch.fock = f;
    }

    // Populations and dipoles.
    res.charges.assign(size_t(natoms), 0.0);
    std::vector<double> density(static_cast<size_t>(natoms), 0.0);
    for (i64 a = 0; a < natoms; ++a) {
        for (int mu = params.first[size_t(a)]; mu <= params.last[size_t(a)]; ++mu)
            density[size_t(a)] += res.p[size_t(tri(mu, mu))];
        res.charges[size_t(a)] = ham.core[size_t(a)] - density[size_t(a)];
        const int s = params.first[size_t(a)];
        const double d1 = hybrid_separation(mol.z[size_t(a)]);
        for (int k = 0; k < 3; ++k) {
            res.dipole_atomic[size_t(k)] += res.charges[size_t(a)] * mol.xyz[size_t(3 * a + k)];
            // The s-p element occurs twice in the full density matrix, hence the 2, and the
            // electron charge gives the minus sign. The index relies on the three p functions
            // following s in the order x, y, z.
            if (d1 > 0.0)
                res.dipole[size_t(k)] -= 2.0 * d1 * res.p[size_t(tri(s + 1 + k, s))];
        }
    }
    for (int k = 0; k < 3; ++k)
        res.dipole[size_t(k)] += res.dipole_atomic[size_t(k)];
    // Needs the totals of the last cycle. Subtracting the free-atom energies gives the energy of
    // binding, and adding the atomic heats of formation then refers it to the elements; all terms
    // are in hartree.
    res.bonding = res.total - ham.eisol;
    res.heat = res.bonding + ham.dhatom;

    // Occupied orbitals and up to three virtual ones.
    io::write_line(iout, "");
    io::write_line(iout, " SCF ORBITAL ENERGIES AND EIGENVECTORS");
    io::write_line(iout, "");
    io::writef(iout, "(2X,'NR.',8X,'EPS',4X,'OCC.',4X,'COEFFICIENTS')");
    const i64 nshow = std::min(n, nocc + 3);
    for (i64 l = 0; l < nshow; ++l) {
        std::vector<io::FmtValue> row{static_cast<long long>(l + 1), res.eps[size_t(l)], occ[size_t(l)]};
        for (i64 i = 0; i < n; ++i)
            row.emplace_back(res.c[size_t(l * n + i)]);
        for (const std::string& record : io::format_records("(1X,I4,F11.5,F8.2,2X,10F10.5/(26X,10F10.5))", row))
            io::write_line(iout, record);
    }
    io::write_line(iout, "");
    io::write_line(iout, " ATOMIC ELECTRON DENSITIES AND NET CHARGES");
    for (i64 a = 0; a < natoms; ++a)
        io::writef(iout, "(1X,I4,I5,2F12.6)", a + 1, mol.z[size_t(a)], density[size_t(a)], res.charges[size_t(a)]);
    print_dipole(iout, "DIPOLE FROM ATOMIC DENSITIES", res.dipole_atomic);
    print_dipole(iout, "COMPLETE DIPOLE", res.dipole);
    io::write_line(iout, "");
    print_energy(iout, " TOTAL ENERGY     =", res.total);
    print_energy(iout, " ELECTRONIC ENERGY=", res.electronic);
    print_energy(iout, " CORE-CORE REPULS.=", ham.ecore);
    print_energy(iout, " BONDING ENERGY   =", res.bonding);
    print_energy(iout, " HEAT OF FORMATION=", res.heat);
    return res;
}

} // namespace zam
