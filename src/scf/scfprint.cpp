// SCF results printout and electric moments: scfprint, centmom, prtresult.
#include "scf/scfprint.hpp"

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "scf/orbprint.hpp"
#include "scf/orbsym.hpp"
#include "scf/orthog.hpp"
#include "scf/scfutil.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

// A centroid moment is printed when it differs from the origin moment by
// more than these: the dipole in au, the second moments in debye*angstrom,
// the third in debye*angstrom^2.
constexpr double dipole_difference = 1.27e-7;
// The lines print four decimals, so this is half a unit in the last printed digit.
constexpr double second_difference = 5.0e-5;
constexpr double third_difference = 5.0e-4;
// Occupied orbitals with a larger coefficient hint at a nearly dependent basis.
constexpr double large_coefficient = 5.0;

// The span addresses the named matrix's own storage: integrals written through it are what
// matprodtr later reads under the same name. The matrix must therefore be defined when this is
// called.
std::span<double> values_of(std::string_view name) { return matdetail::values(matdetail::lookup(name)); }

// Largest absolute difference over the components, so a shift in one component is enough to print
// the whole set. Identical arrays give 0.
template <std::size_t N>
double largest_difference(const std::array<double, N>& a, const std::array<double, N>& b)
{
    double largest = 0.0;
    for (std::size_t k = 0; k < N; ++k)
        largest = std::max(largest, std::abs(a[k] - b[k]));
    return largest;
}

// Expects values already in debye*angstrom and in the order xx yy zz xy xz yz, so the diagonal
// elements fill the first line.
void quadrupole_lines(int unit, const std::array<double, 6>& m)
{
    io::writef(unit, "(' quadrupole/',3X,'  XX=',F13.4,'   YY=',F13.4,'   ZZ=',F13.4)", m[0], m[1], m[2]);
    io::writef(unit, "(' (Debye*Ang)',3X,'  XY=',F13.4,'   XZ=',F13.4,'   YZ=',F13.4)", m[3], m[4], m[5]);
}

// Expects values already in debye*angstrom^2, in the order of Moments::third.
void octupole_lines(int unit, const std::array<double, 10>& o)
{
    io::writef(unit, "(' octupole/  ',3X,' XXX=',F13.4,'  XXY=',F13.4,'  XXZ=',F13.4)", o[0], o[1], o[2]);
    io::writef(unit, "(' (Debye*A**2)',2X,' XYY=',F13.4,'  XYZ=',F13.4,'  XZZ=',F13.4)", o[3], o[4], o[5]);
    io::writef(unit, "(13X,2X,' YYY=',F13.4,'  YYZ=',F13.4,'  YZZ=',F13.4)", o[6], o[7], o[8]);
    io::writef(unit, "(13X,2X,' ZZZ=',F13.4)", o[9]);
}

// The occupied orbitals are the first nocc columns of ncf coefficients, so the scan stops at nocc
// * ncf and large virtual coefficients raise no warning. A value of exactly 5.0 does not warn
// either.
void coefficient_warning(int unit, std::string_view coef, i64 nocc, i64 ncf, std::string_view spin)
{
    i64 where = 0;
    double largest = 0.0;
    absmax(nocc * ncf, values_of(coef), where, largest);
    if (largest > large_coefficient)
        io::writef(unit, "('Warning: largest " + std::string(spin) + " SCF coefficient exceeds 5.0',F12.5)", largest);
}

} // namespace

// Expands products of (r - c) in the origin moments, so no integral is computed again. origin must
// hold the electronic and nuclear parts together, and must be a different object from centroid,
// because its dipole and second moments are still read after centroid.dipole is written.
void centmom(i64 natoms, const NucTable& atoms, const Moments& origin, Moments& centroid)
{
    // q is the net charge of the molecule and enters the shift formulas; the sum of nuclear
    // charges, total, only weights the centroid.
    const double q = rgetrval("charge");
    std::array<double, 3> c{};
    double total = 0.0;
    for (i64 atom = 1; atom <= natoms; ++atom) {
        const double z = atoms.charge(atom);
        const auto r = atoms.xyz(atom);
        total += z;
        for (std::size_t i = 0; i < 3; ++i)
            c[i] += z * r[i];
    }
    // Without nuclear charge there is no centroid; the origin stands in for
    // it instead of a division by zero.
    for (double& ci : c)
        ci = total != 0.0 ? ci / total : 0.0;

    const auto& mu = origin.dipole;
    // Second and third moments are stored by ordered index pairs and triples.
    static constexpr std::array<std::array<std::size_t, 2>, 6> pair{{{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}}};
    static constexpr std::array<std::array<std::size_t, 3>, 10> triple{
        {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 1, 1}, {0, 1, 2}, {0, 2, 2}, {1, 1, 1}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}}};
    // Looks up a second moment for indices in either order, since only one of xy and yx is stored.
    // The six pairs cover every combination of 0..2, so the 0.0 after the loop is never reached
    // from the calls below.
    auto second = [&](std::size_t i, std::size_t j) {
        for (std::size_t k = 0; k < 6; ++k)
            if ((pair[k][0] == i && pair[k][1] == j) || (pair[k][0] == j && pair[k][1] == i))
                return origin.second[k];
        return 0.0;
    };

    // A neutral molecule (q = 0) keeps its dipole. With q = 1, c = (0, 0, 0.5) and a z dipole of
    // 0.2, the result is 0.2 - 0.5 = -0.3.
    for (std::size_t i = 0; i < 3; ++i)
        centroid.dipole[i] = mu[i] - q * c[i];
    for (std::size_t k = 0; k < 6; ++k) {
        const auto [i, j] = pair[k];
        // With the same numbers zz changes by -0.5*0.2 - 0.5*0.2 + 1*0.5*0.5 = +0.05. The dipole
        // used is the one about the origin, not the shifted one.
        centroid.second[k] = origin.second[k] - c[i] * mu[j] - c[j] * mu[i] + q * c[i] * c[j];
    }
    for (std::size_t t = 0; t < 10; ++t) {
        const auto [i, j, k] = triple[t];
        // Each factor of the centroid flips the sign: minus for one, plus for two, minus for
        // three. With the numbers above and zero second and third origin moments, zzz becomes
        // 3*0.25*0.2 - 0.125 = 0.025.
        centroid.third[t] = origin.third[t] - c[i] * second(j, k) - c[j] * second(i, k) - c[k] * second(i, j) +
                            c[i] * c[j] * mu[k] + c[i] * c[k] * mu[j] + c[j] * c[k] * mu[i] - q * c[i] * c[j] * c[k];
    }
}

void prtresult(double etot, double e1, double e2, double ekin, double enuc, const Moments& origin,
               const Moments& centroid, int unit)
{
    // The named unit values give the size of a unit in atomic units, so conversion divides by
    // them: a dipole of deby au prints as 1 D.
    const double one = rgetrval("one");
    const double deby = rgetrval("deby");
    const double angs = rgetrval("angs");
    const double to_debye = one / deby;
    const double second_unit = one / (deby * angs);
    const double third_unit = one / (deby * angs * angs);

    // By the virial theorem the total energy at equilibrium is minus the kinetic energy, so this
    // ratio lies near 1, not 2.
    const double virial = -etot / ekin;
    const auto& mu = origin.dipole;
    const double total = std::sqrt(mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2]);
    std::array<double, 3> mu_debye{};
    for (std::size_t i = 0; i < 3; ++i)
        mu_debye[i] = mu[i] * to_debye;
    // Only the second and third moments of this copy are converted; its dipole stays in au and the
    // debye values are kept in mu_debye.
    Moments scaled = origin;
    for (double& m : scaled.second)
        m *= second_unit;
    for (double& o : scaled.third)
        o *= third_unit;

    constexpr std::string_view rule = "======================= SCF RESULTS =========================";
    io::write_line(unit, "");
    io::write_line(unit, rule);
    io::write_line(unit, "");
    io::writef(unit, "(' Total Energy =',F19.9,' Eh')", etot);
    io::writef(unit, "(' nuclear ener.=',F19.9)", enuc);
    io::writef(unit, "(' one-el.ener. =',F19.9)", e1);
    io::writef(unit, "(' two-el.ener. =',F19.9)", e2);
    io::writef(unit, "(' kinetic ener.=',F19.9)", ekin);
    io::writef(unit, "(' virial coeff.=',F19.6)", virial);
    io::write_line(unit, "");
    io::writef(unit, "(' dipole/au=',2X,3F12.6,'  total=',F12.6,' au')", mu[0], mu[1], mu[2], total);
    io::writef(unit, "(' dipole/D =',2X,3F12.6,'  total=',F12.6,' D')", mu_debye[0], mu_debye[1], mu_debye[2],
               total / deby);
    quadrupole_lines(unit, scaled.second);
    io::write_line(unit, "");
    octupole_lines(unit, scaled.third);
    io::write_line(unit, "-------------------------------------------------------------");
    io::write_line(unit, "    Total Energy in different units :");
    io::write_line(unit, "");
    // As with the debye, each named value is the unit's size in hartree, hence the divisions.
    io::writef(unit, "(F16.6,'aJ',F16.3,'kJ/mol',F16.3,'kcal/mol')", etot / rgetrval("ajou"),
               etot / rgetrval("kJ/mol"), etot / rgetrval("kcal/mol"));
    io::writef(unit, "(F16.5,'eV',F16.2,'K ',E16.9,'Hz ')", etot / rgetrval("evol"), etot / rgetrval("dkel"),
               etot / rgetrval("Hertz"));
    io::write_line(unit, "");
    io::write_line(unit, rule);

    std::array<double, 3> centroid_debye{};
    for (std::size_t i = 0; i < 3; ++i)
        centroid_debye[i] = centroid.dipole[i] * to_debye;
    Moments centroid_scaled = centroid;
    for (double& m : centroid_scaled.second)
        m *= second_unit;
    for (double& o : centroid_scaled.third)
        o *= third_unit;

    // The heading is printed even when no moment differs and nothing follows it.
    io::write_line(unit, " Electric moments relative to the centroid of nuclear charge (if different)");
    // The dipoles are compared in au but printed in debye; the two tests below compare converted
    // values, to match the units of their limits.
    if (largest_difference(origin.dipole, centroid.dipole) > dipole_difference)
        io::writef(unit, "(' dipole/D =',2X,3F12.6)", centroid_debye[0], centroid_debye[1], centroid_debye[2]);
    if (largest_difference(scaled.second, centroid_scaled.second) > second_difference) {
        quadrupole_lines(unit, centroid_scaled.second);
        io::write_line(unit, "");
    }
    if (largest_difference(scaled.third, centroid_scaled.third) > third_difference)
        octupole_lines(unit, centroid_scaled.third);
}

void scfprint(i64 nalpha, i64 nbeta, i64 ncf, i64 ncs, i64 natoms, double etot, double e1, double e2, double enuc,
              int unit, i64 nvirt, const InxTable& inx, const I4View& symfunpr, int iprint,
              std::span<double, 3> dipole, const OneElectronMatrix& integrals)
{
    // Also false for an open shell without beta electrons, such as a hydrogen atom; dens is then
    // already the total density.
    const bool open_shell = nbeta >= 1;
    // The sum is formed in place: from here on dens is the total density, which every trace below
    // relies on. A second call on the same matrices would add densB again.
    if (open_shell)
        matadd("densB", "dens");

    // One packed matrix serves all the integrals in turn. tmatrix is connected to its storage, so
    // the kinetic trace must be taken before the first dipole integrals overwrite it.
    matdef("dipp", "s", ncf, ncf);
    matconn("tmatrix", "s", ncf, ncf, mataddr("dipp"));
    integrals(2, 0, 0, values_of("tmatrix"));
    const double ekin = matprodtr("dens", "tmatrix");
    matrem("tmatrix");

    Moments origin;
    static constexpr std::array<std::string_view, 3> records{"aoX     ", "aoY     ", "aoZ     "};
    for (int c = 1; c <= 3; ++c) {
        integrals(3, c, 0, values_of("dipp"));
        origin.dipole[std::size_t(c - 1)] = matprodtr("dens", "dipp");
        // Written before the next component reuses dipp. The records hold the bare integrals,
        // without density or sign; the orbital localisation reads them back after this printout.
        matwrite("dipp", 1, 0, records[std::size_t(c - 1)]);
    }
    // One-based components in the order of Moments::second, which centmom and the printing depend
    // on.
    static constexpr std::array<std::array<int, 2>, 6> pairs{{{1, 1}, {2, 2}, {3, 3}, {1, 2}, {1, 3}, {2, 3}}};
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        integrals(5, pairs[k][0], pairs[k][1], values_of("dipp"));
        origin.second[k] = matprodtr("dens", "dipp");
    }
    std::size_t slot = 0;
    // Running i <= j <= k visits the ten distinct triples in the order of Moments::third, so slot
    // needs no index table.
    for (int i = 1; i <= 3; ++i)
        for (int j = i; j <= 3; ++j)
            for (int k = j; k <= 3; ++k) {
                // The first two indices share one argument: xyz is i = 1, j = 2, k = 3, passed as
                // 12 and 3 and stored in slot 4.
                integrals(10, 10 * i + j, k, values_of("dipp"));
                origin.third[slot++] = matprodtr("dens", "dipp");
            }
    matrem("dipp");

    // Electrons carry charge -1; the nuclei add their own moments.
    for (double& m : origin.dipole)
        m = -m;
    for (double& m : origin.second)
        m = -m;
    for (double& m : origin.third)
        m = -m;
    const NucTable atoms = nuctable(natoms);
    // The nuclear parts are added after the sign change; added earlier, they would be negated with
    // the electronic ones.
    nucdip(natoms, origin.dipole, atoms);
    nucmom2(natoms, atoms, origin.second);
    nucmom3(natoms, atoms, origin.third);

    Moments centroid;
    centmom(natoms, atoms, origin, centroid);
    prtresult(etot, e1, e2, ekin, enuc, origin, centroid, unit);

    if (iprint >= 3) {
        printorb(ncf, values_of("diag"), values_of("coef"), nvirt, nalpha, unit, ncs, atoms, inx);
        if (open_shell)
            printorb(ncf, values_of("diagB"), values_of("coefB"), nvirt, nbeta, unit, ncs, atoms, inx);
    }

    // One overlap matrix serves the symmetry analysis of both spins, so it is released only after
    // the beta orbitals.
    matdef("smat", "s", ncf, ncf);
    matread("smat", 1, "s matrix");
    const i64 nsym = igetival("nsym");
    io::write_line(unit, "");
    io::write_line(unit, "  Alpha spin");
    orbsym(nsym, ncf, nalpha, nvirt, values_of("coef"), values_of("smat"), symfunpr, true, values_of("diag"));
    coefficient_warning(unit, "coef", nalpha, ncf, "alpha");
    if (open_shell) {
        io::write_line(unit, "");
        io::write_line(unit, "  Beta spin");
        orbsym(nsym, ncf, nbeta, nvirt, values_of("coefB"), values_of("smat"), symfunpr, true, values_of("diagB"));
        coefficient_warning(unit, "coefB", nbeta, ncf, "beta");
    }
    matrem("smat");

    // The caller gets the total dipole about the origin, nuclei included, in au and not the debye
    // values printed.
    std::copy(origin.dipole.begin(), origin.dipole.end(), dipole.begin());
}

} // namespace zam
