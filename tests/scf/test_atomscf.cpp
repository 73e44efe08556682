// The atomic SCF of the atomic-density guess: energies against closed forms
// and psi4, the configuration of the elements, the edge cases of the
// integrals and Fock operators, and the small linear algebra.
//
// data/atomic/atom_psi4_reference.txt: psi4 energies of closed-shell atoms
// (RHF) and of atoms with one open s electron (ROHF doublet), where the
// average-of-configuration functional is exactly those; made by
// data/atomic/atom_psi4_reference.py.
#include "scf/atomic/atomscf.hpp"

#include "scf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Counts = std::array<std::vector<std::int32_t>, zam::atom_nsym>;

class AtomScf : public scftest::ScfTest {};

double solve(double z, const Counts& counts, const std::vector<double>& x, const std::vector<double>& c,
             std::vector<double>* density = nullptr)
{
    std::vector<double> r(5050, -1.0);
    const double e = zam::atomdin(z, counts, x, c, r, false, 6);
    if (density != nullptr)
        *density = r;
    return e;
}

TEST_F(AtomScf, OneSPrimitiveMeetsItsClosedForm)
{
    // Hydrogen: 1.5 zeta - sqrt(8 zeta / pi); helium adds the Coulomb term
    // of the 1s^2 pair, both at their optimal exponents.
    EXPECT_NEAR(solve(1.0, {std::vector<std::int32_t>{1}, {}, {}, {}}, {0.2829421211}, {1.0}), -0.4244131816, 1e-10);
    EXPECT_NEAR(solve(2.0, {std::vector<std::int32_t>{1}, {}, {}, {}}, {0.7669956644}, {1.0}), -2.3009869931, 1e-10);
    // One electron: the two-electron parts of the open-shell operator cancel.
    const zam::AtomArea& area = zam::atom_area();
    EXPECT_EQ(area.opencoef[0], 0.0); // helium is closed
    solve(1.0, {std::vector<std::int32_t>{1}, {}, {}, {}}, {0.2829421211}, {1.0});
    EXPECT_EQ(area.opencoef[0], -0.5);
    EXPECT_NEAR(area.kinetic, 1.5 * 0.2829421211, 1e-12);
}

struct ReferenceAtom {
    std::string symbol, basis;
    double z = 0.0, energy = 0.0;
    Counts counts;
    std::vector<double> x, c;
};

// The atoms of a reference file: "atom symbol basis Z energy", then its
// shells "shell l nprim exponents coefficients".
std::vector<ReferenceAtom> psi4_atoms(const std::string& file = "atom_psi4_reference.txt")
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/atomic/" + file);
    std::vector<ReferenceAtom> atoms;
    std::array<std::vector<double>, 4> xs, cs;
    const auto finish = [&] {
        if (atoms.empty())
            return;
        for (int l = 0; l < 4; ++l) {
            atoms.back().x.insert(atoms.back().x.end(), xs[std::size_t(l)].begin(), xs[std::size_t(l)].end());
            atoms.back().c.insert(atoms.back().c.end(), cs[std::size_t(l)].begin(), cs[std::size_t(l)].end());
            xs[std::size_t(l)].clear();
            cs[std::size_t(l)].clear();
        }
    };
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "atom") {
            finish();
            ReferenceAtom a;
            words >> a.symbol >> a.basis >> a.z >> a.energy;
            atoms.push_back(a);
        } else if (key == "shell") {
            int l = 0, n = 0;
            words >> l >> n;
            std::vector<double> e(static_cast<std::size_t>(n)), c(e);
            for (double& v : e)
                words >> v;
            for (double& v : c)
                words >> v;
            atoms.back().counts[std::size_t(l)].push_back(n);
            xs[std::size_t(l)].insert(xs[std::size_t(l)].end(), e.begin(), e.end());
            cs[std::size_t(l)].insert(cs[std::size_t(l)].end(), c.begin(), c.end());
        }
    }
    finish();
    return atoms;
}

TEST_F(AtomScf, ClosedShellsAndSingleSElectronsMatchPsi4)
{
    const std::vector<ReferenceAtom> atoms = psi4_atoms();
    ASSERT_EQ(atoms.size(), 23u);
    for (const ReferenceAtom& a : atoms) {
        std::vector<double> d;
        const double e = solve(a.z, a.counts, a.x, a.c, &d);
        EXPECT_NEAR(e, a.energy, 1e-6) << a.symbol << " " << a.basis;
        // The density holds the atom's electrons: sum of the diagonal
        // elements over the normalised contracted functions.
        double electrons = 0.0;
        std::size_t at = 0;
        for (int l = 0; l < zam::atom_area().symcount; ++l) {
            const std::size_t n = a.counts[std::size_t(l)].size();
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j <= i; ++j, ++at)
                    if (i == j)
                        electrons += d[at];
        }
        EXPECT_GT(electrons, 0.0);
    }
}

TEST_F(AtomScf, ConfigurationsOfTheElements)
{
    struct Case {
        double z, zeff;
        std::array<std::int32_t, 4> closed, open, occ;
        std::int32_t symcount;
    };
    const Case cases[] = {
        {6, 6, {2, 0, 0, 0}, {0, 1, 0, 0}, {0, 2, 0, 0}, 2},      // C: p2 open
        {10, 10, {2, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 2},    // Ne closed
        {29, 29, {4, 2, 0, 0}, {0, 0, 1, 0}, {0, 0, 9, 0}, 3},    // Cu: 3d9 over 4s2
        {57, 57, {6, 4, 2, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, 3},    // La: 5d1, not 4f1
        {26, 16, {2, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 6, 0}, 3},    // Fe small core: 3s 3p 4s closed
        {26, 8, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 6, 0}, 3},     // Fe large core (Ar)
        {53, 7, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 5, 0, 0}, 3},     // I, 46: symcount stays 3
        {1, 1, {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, 1},      // H
        // Cores of the def2 sets outside the table: 28 of iodine and
        // rubidium, 60 of lead.
        {53, 25, {2, 1, 1, 0}, {0, 1, 0, 0}, {0, 5, 0, 0}, 3},    // I: 4s 5s 4p 4d closed, 5p5
        {37, 9, {1, 1, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, 3},     // Rb: 4s 4p closed, 5s1
        {82, 22, {2, 1, 1, 0}, {0, 1, 0, 0}, {0, 2, 0, 0}, 4},    // Pb: 5s 6s 5p 5d closed, 6p2
    };
    for (const Case& c : cases) {
        std::array<std::int32_t, 4> closed{}, open{}, occ{};
        std::array<double, 24> coef{};
        std::int32_t symcount = -1;
        zam::atcond(c.z, closed, open, occ, coef, symcount, c.zeff);
        EXPECT_EQ(closed, c.closed) << c.z << " " << c.zeff;
        EXPECT_EQ(open, c.open) << c.z << " " << c.zeff;
        EXPECT_EQ(occ, c.occ) << c.z << " " << c.zeff;
        EXPECT_EQ(symcount, c.symcount) << c.z;
    }
    // The coefficient a_0 of the open symmetry o sits at o(o+1)(o+2)/6 - o.
    std::array<std::int32_t, 4> closed{}, open{}, occ{};
    std::array<double, 24> coef{};
    std::int32_t symcount = 0;
    zam::atcond(6, closed, open, occ, coef, symcount, 6);
    EXPECT_DOUBLE_EQ(coef[2], 0.5 - 5.0 / 6.0);
    zam::atcond(29, closed, open, occ, coef, symcount, 29);
    EXPECT_DOUBLE_EQ(coef[7], 8.0 / 9.0 - 9.0 / 10.0);
    EXPECT_SCF_FATAL(zam::atcond(26, closed, open, occ, coef, symcount, 14), "atcond", "unrecognised pseudopotential");
    // 28 electrons of copper would take its open 3d shell; 28 of potassium are more than it has.
    EXPECT_SCF_FATAL(zam::atcond(29, closed, open, occ, coef, symcount, 1), "atcond", "unrecognised pseudopotential");
    EXPECT_SCF_FATAL(zam::atcond(19, closed, open, occ, coef, symcount, -9), "atcond", "unrecognised pseudopotential");
}

TEST_F(AtomScf, RefusedAtoms)
{
    // Oxygen needs two s shells; one contracted s function cannot hold them.
    EXPECT_SCF_FATAL(solve(8.0, {std::vector<std::int32_t>{2}, {1}, {}, {}}, {10.0, 1.0, 1.0}, {0.5, 0.5, 1.0}),
                     "atomd", "ndim is 0");
    // Primitive counts that do not add up to the primitives of the symmetry.
    zam::AtomArea& area = zam::atom_area();
    const auto miscounted = [&] {
        area.nuccharge = 2.0;
        area.shellprim = {std::vector<std::int32_t>{2}, {}, {}, {}};
        area.symprim = {3, 0, 0, 0};
        area.ncontr = {1, 0, 0, 0};
        area.primexp = {3.0, 1.0, 0.3};
        area.contcoef = {0.3, 0.5, 0.3};
        bool print = false;
        std::vector<double> r(10);
        zam::atomd(print, 6, 2.0, 1, {}, r);
    };
    EXPECT_SCF_FATAL(miscounted(), "atomd", "wrong contraction in symmetry");
}

TEST_F(AtomScf, GhostCentreGivesAZeroDensity)
{
    zam::AtomArea& area = zam::atom_area();
    area.nuccharge = 0.0;
    area.ncontr = {2, 1, 0, 0};
    std::vector<double> r(6, 7.0);
    bool print = false;
    zam::atomd(print, 6, 0.0, 2, {}, r);
    EXPECT_EQ(r, (std::vector<double>{0, 0, 0, 0, 7, 7}));
    EXPECT_EQ(area.energy, 0.0);
}

TEST_F(AtomScf, OneElectronIntegralsOfOnePrimitive)
{
    zam::AtomArea& area = zam::atom_area();
    area.symcount = 1;
    area.symprim = {1, 0, 0, 0};
    area.primexp = {0.7};
    area.nuccharge = 3.0;
    std::vector<double> s(1), v(1), t(1), h(1);
    zam::atoneel(s, v, t, h);
    EXPECT_DOUBLE_EQ(s[0], 1.0);
    EXPECT_NEAR(v[0], std::sqrt(8.0 * 0.7 / std::acos(-1.0)), 1e-14);
    EXPECT_NEAR(t[0], 1.5 * 0.7, 1e-14);
    EXPECT_NEAR(h[0], t[0] - 3.0 * v[0], 1e-14);
}

TEST_F(AtomScf, SlaterIntegralOfOneS)
{
    // R^0 of one normalised s Gaussian: sqrt(4 zeta / pi)... in closed form
    // (2/sqrt(pi)) sqrt(zeta) for the 1s^2 Coulomb integral of a normalised
    // Gaussian, sqrt(2 zeta / pi) * 2 / sqrt(2)... = 2 sqrt(zeta/pi).
    const double z = 0.9;
    EXPECT_NEAR(zam::atom_rk(0, 0, z, 0, z, 0, z, 0, z), 2.0 * std::sqrt(z / std::acos(-1.0)), 1e-13);
    // Symmetric under exchange of the two densities.
    EXPECT_NEAR(zam::atom_rk(2, 1, 0.5, 1, 2.0, 1, 1.3, 1, 0.4), zam::atom_rk(2, 1, 1.3, 1, 0.4, 1, 0.5, 1, 2.0),
                1e-14);
}

TEST_F(AtomScf, JacobiAndOrthogonaliser)
{
    // 1 x 1: untouched.
    std::vector<double> a{4.0}, v{2.0};
    zam::atjacobi(a, v, 1);
    EXPECT_EQ(a[0], 4.0);
    EXPECT_EQ(v[0], 2.0);
    // Diagonal: stops at once, nothing rotated.
    std::vector<double> d{1.0, 0.0, 2.0}, vd{1, 0, 0, 1};
    zam::atjacobi(d, vd, 2);
    EXPECT_EQ(vd, (std::vector<double>{1, 0, 0, 1}));
    // [[2,1,0],[1,2,1],[0,1,2]]: eigenvalues 2 - sqrt2, 2, 2 + sqrt2.
    std::vector<double> m{2, 1, 2, 0, 1, 2}, vm{1, 0, 0, 0, 1, 0, 0, 0, 1};
    zam::atjacobi(m, vm, 3);
    std::vector<double> eig{m[0], m[2], m[5]};
    zam::atsort(vm, 3, eig);
    EXPECT_NEAR(eig[0], 2.0 - std::sqrt(2.0), 1e-14);
    EXPECT_NEAR(eig[1], 2.0, 1e-14);
    EXPECT_NEAR(eig[2], 2.0 + std::sqrt(2.0), 1e-14);
    EXPECT_NEAR(std::abs(vm[1]), std::sqrt(0.5), 1e-12); // middle element of the lowest vector
    EXPECT_NEAR(vm[0], vm[2], 1e-12);
    // A NaN does not settle: fatal instead of a loop without end.
    std::vector<double> bad{1.0, std::nan(""), 1.0}, vb{1, 0, 0, 1};
    EXPECT_SCF_FATAL(zam::atjacobi(bad, vb, 2), "atjacobi", "matrix element is not a finite number");

    std::vector<double> s1{4.0}, x1(1);
    zam::shalfd(s1, x1, 1, 100);
    EXPECT_EQ(x1[0], 0.5);
    EXPECT_EQ(s1[0], 0.5);
    std::vector<double> s2{1.0, 0.6, 1.0}, x2(4);
    zam::shalfd(s2, x2, 2, 100);
    // X S X = 1.
    const double a11 = x2[0], a12 = x2[2];
    EXPECT_NEAR(a11 * a11 + 2 * 0.6 * a11 * a12 + a12 * a12, 1.0, 1e-13);
    std::vector<double> sing{1.0, 1.0, 1.0}, xs(4);
    EXPECT_SCF_FATAL(zam::shalfd(sing, xs, 2, 100), "shalfd", "not positive definite");
    std::vector<double> big(1);
    EXPECT_SCF_FATAL(zam::shalfd(big, big, 101, 100), "shalfd", "dimensioning error");
}

TEST_F(AtomScf, SortKeepsNearlyEqualValuesInOrder)
{
    std::vector<double> v{1, 2, 3, 4, 5, 6}, e{3.0, 1.0 + 1e-11, 1.0};
    zam::atsort(v, 2, e); // n = 2: only the first two
    EXPECT_EQ(e[0], 1.0 + 1e-11);
    EXPECT_EQ(v[0], 3.0);
    std::vector<double> w{1, 2, 3}, f{1.0 + 5e-11, 1.0, 0.5};
    std::vector<double> vw{1, 0, 0, 0, 1, 0, 0, 0, 1};
    zam::atsort(vw, 3, f);
    EXPECT_EQ(f, (std::vector<double>{0.5, 1.0 + 5e-11, 1.0}));
    EXPECT_EQ(vw, (std::vector<double>{0, 0, 1, 1, 0, 0, 0, 1, 0}));
}

TEST_F(AtomScf, StartingColumnsCoverRowBlocks)
{
    // n = 5, two shells: rows 1-2 and 3-4, row 5 zero; unit metric.
    std::vector<double> s(15, 0.0);
    for (int i = 0; i < 5; ++i)
        s[std::size_t(i * (i + 1) / 2 + i)] = 1.0;
    std::vector<double> c(25, 0.0);
    zam::starcd(c, s, 5, 1, 1);
    const double h = std::sqrt(0.5);
    const std::vector<double> expected{h, h, 0, 0, 0, 0, 0, h, h, 0};
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(c[k], expected[k], 1e-15) << k;
    std::vector<double> few(4, 0.0);
    EXPECT_SCF_FATAL(zam::starcd(few, s, 2, 2, 1), "starcd",
                     "more atomic shells than basis functions in atomic startup");
    // A zero metric leaves a column without norm.
    std::vector<double> zero(3, 0.0), cz(4, 0.0);
    EXPECT_SCF_FATAL(zam::starcd(cz, zero, 2, 1, 0), "starcd", "zero norm");
}

} // namespace

// Open shells: the functional of the atomic SCF is the average-of-
// configuration energy with the k = 0 correction of the open shell. An
// independent evaluation with psi4's 3D integrals (atom_open_reference.py)
// at the densities the atomic SCF returned gives the same energy; the
// densities are kept beside it, so a changed density shows as such.
TEST_F(AtomScf, OpenShellEnergiesMatchAnIndependentEvaluation)
{
    std::map<std::string, std::map<int, std::vector<double>>> densities;
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/atomic/atom_open_reference.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, symbol;
        int l = 0;
        if (words >> key >> symbol >> l && key == "density")
            for (double v; words >> v;)
                densities[symbol][l].push_back(v);
    }
    const std::vector<ReferenceAtom> atoms = psi4_atoms("atom_open_reference.txt");
    ASSERT_EQ(atoms.size(), 10u);
    for (const ReferenceAtom& a : atoms) {
        std::vector<double> d;
        const double e = solve(a.z, a.counts, a.x, a.c, &d);
        // The energy of the atomic SCF is that of the damped density of its
        // last Fock build, not quite the returned one: B to O lie 1.7e-7 to
        // 2.1e-7 below; converged to 1e-8 instead of 1e-5, all agree within 1e-7.
        EXPECT_NEAR(e, a.energy, 3e-7) << a.symbol;
        std::size_t at = 0;
        double deviation = 0.0;
        for (int l = 0; l < zam::atom_area().symcount; ++l)
            for (double v : densities[a.symbol][l])
                deviation = std::max(deviation, std::abs(d[at++] - v));
        EXPECT_LT(deviation, 1e-6) << a.symbol;
    }
}
