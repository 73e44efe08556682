// Stand-alone MINDO/3: the H2 core Hamiltonian against closed forms (Slater
// 1s overlap, Klopman-Ohno Coulomb integral), the heat of formation of H2,
// the SCF's start, level-shift and DIIS roads reaching one energy, the
// printed blocks, and the refusals. (Against the semi card's MINDO/3 on
// five molecules: test_semi_scf.cpp.)
#include "scf_test_support.hpp"

#include "core/constants.hpp"
#include "scf/guess_mindo3.hpp"
#include "scf/semi/semipar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

using scftest::ScfTest;

namespace {

constexpr double bohr = 1.0 / zam::mindo3::angstrom_per_bohr; // bohr per angstrom

zam::Mindo3Molecule molecule(std::vector<int> z, std::vector<double> angstrom)
{
    for (double& x : angstrom)
        x *= bohr;
    return {std::move(z), std::move(angstrom)};
}

zam::Mindo3Molecule hydrogen() { return molecule({1, 1}, {0.0, 0.0, 0.0, 0.0, 0.0, 0.74}); }

// Formaldehyde with no bond along an axis.
zam::Mindo3Molecule formaldehyde()
{
    return molecule({6, 8, 1, 1}, {0.1, -0.2, -0.5297, 0.1, 0.3, 0.6763, 0.2, 0.9406, -1.1150, -0.3, -0.9406, -1.0150});
}

struct Mindo3Run {
    zam::Mindo3Ham ham;
    zam::Mindo3Result res;
};

Mindo3Run run(const zam::Mindo3Molecule& mol, zam::Mindo3Options opts, zam::Mindo3Scratch* keep = nullptr)
{
    Mindo3Run r;
    zam::mindo3ham(mol, 1.0, opts.print, r.ham);
    if (opts.ndocc == 0) {
        int electrons = 0;
        for (int z : mol.z)
            electrons += zam::semi_core_charge(z);
        opts.ndocc = electrons / 2;
    }
    zam::Mindo3Scratch scratch;
    r.res = zam::mindo3scf(mol, r.ham, opts, keep ? *keep : scratch);
    return r;
}

class Mindo3 : public ScfTest {
protected:
    void SetUp() override
    {
        ScfTest::SetUp();
        zam::setconst(); // the Slater overlaps take the bohr of the constants area
    }
};

TEST_F(Mindo3, HydrogenMoleculeAgainstClosedForms)
{
    const zam::Mindo3Molecule mol = hydrogen();
    zam::Mindo3Options opts;
    opts.threshold = 1e-12;
    const Mindo3Run r = run(mol, opts);
    const double ev = zam::mindo3::ev_per_hartree;
    const double rb = 0.74 * bohr;

    // Klopman-Ohno with rho = 1/(2 g), g = 12.848 eV, and the 1s overlap
    // e^-t (1 + t + t^2/3), t = zeta R, zeta = 1.3.
    const double rho = ev / 12.848;
    const double gamma = 1.0 / std::sqrt(rb * rb + rho * rho);
    const double t = 1.3 * rb;
    const double s = std::exp(-t) * (1.0 + t + t * t / 3.0);
    EXPECT_NEAR(r.ham.gamma[1], gamma, 1e-14);
    EXPECT_EQ(r.ham.gamma[0], 0.0);
    EXPECT_NEAR(r.ham.h[0], -12.505 / ev - gamma, 1e-13);
    EXPECT_NEAR(r.ham.h[1], 0.24477 * 2.0 * -13.605 * s / ev, 1e-9);
    EXPECT_NEAR(r.ham.ecore, gamma + (1.0 / rb - gamma) * std::exp(-1.48945 * 0.74), 1e-13);

    // Two electrons in the bonding orbital (1, 1)/sqrt 2: P = 1 everywhere.
    const double hdiag = r.ham.h[0];
    const double pauling = 2.0 * hdiag + 2.0 * r.ham.h[1] + 0.5 * 12.848 / ev + 0.5 * gamma;
    EXPECT_TRUE(r.res.converged);
    EXPECT_NEAR(r.res.electronic, pauling, 1e-12);
    EXPECT_NEAR(r.res.p[1], 1.0, 1e-12);
    EXPECT_NEAR(r.res.heat * zam::mindo3::kcal_per_hartree, 0.160248, 1e-6);
    EXPECT_NEAR(r.res.heat, r.res.total + 2.0 * 12.505 / ev + 2.0 * 52.102 / zam::mindo3::kcal_per_hartree, 1e-12);
}

// Every road of the cycle reaches one energy: plain iteration, DIIS from
// cycle 2 (the default) and late, a level shift, and a start from the stored
// converged Fock matrix, which converges at once.
TEST_F(Mindo3, CycleRoadsReachOneEnergy)
{
    const zam::Mindo3Molecule mol = formaldehyde();
    zam::Mindo3Options base;
    base.threshold = 1e-11;
    base.max_cycles = 200;
    zam::Mindo3Scratch kept;
    const Mindo3Run ref = run(mol, base, &kept);
    ASSERT_TRUE(ref.res.converged);
    EXPECT_LT(ref.res.cycles, 40);

    struct Case {
        const char* name;
        zam::Mindo3Options opts;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change) {
        zam::Mindo3Options o = base;
        change(o);
        cases.push_back({name, o});
    };
    add("no DIIS", [](zam::Mindo3Options& o) { o.diis_max = 0; });
    add("late DIIS, two vectors", [](zam::Mindo3Options& o) { o.diis_start = 6, o.diis_max = 2; });
    add("level shift", [](zam::Mindo3Options& o) { o.level_shift = true, o.shift = 0.1; });
    for (const Case& c : cases) {
        const Mindo3Run r = run(mol, c.opts);
        if (c.opts.diis_max == 0) {
            EXPECT_GT(r.res.cycles, ref.res.cycles + 10); // DIIS pays
        }
        EXPECT_TRUE(r.res.converged) << c.name;
        EXPECT_NEAR(r.res.total, ref.res.total, 1e-9) << c.name;
    }

    // The estimate from the stored matrix alone, the current one weighted 0.
    kept.stored = kept.fock;
    kept.fock.assign(kept.fock.size(), 1.0e3);
    zam::Mindo3Options restart = base;
    restart.start_estimate = true;
    restart.weight_stored = 1.0;
    const Mindo3Run again = run(mol, restart, &kept);
    EXPECT_NEAR(again.res.total, ref.res.total, 1e-9);
    EXPECT_LE(again.res.cycles, 3);

    // The orbitals diagonalise the Fock matrix of their own density: the
    // energy is stationary, and the populations sum to the electrons.
    double electrons = 0.0;
    for (double q : ref.res.charges)
        electrons -= q;
    EXPECT_NEAR(electrons + 4.0 + 6.0 + 2.0, 12.0, 1e-10);
}

// An open shell: the singly occupied orbital carries one electron.
TEST_F(Mindo3, SinglyOccupiedOrbital)
{
    // CH2 with six electrons, one pair and two singles: 3 doubly occupied, then 4
    // and 5.
    const zam::Mindo3Molecule mol = molecule({6, 1, 1}, {0.0, 0.0, 0.0, 0.0, 0.87, 0.55, 0.0, -0.87, 0.55});
    zam::Mindo3Options opts;
    opts.ndocc = 2;
    opts.singly = {3, 4};
    opts.max_cycles = 200;
    opts.threshold = 1e-10;
    const Mindo3Run r = run(mol, opts);
    double population = 0.0;
    for (std::size_t a = 0; a < 3; ++a)
        population += r.ham.core[a] - r.res.charges[a];
    EXPECT_NEAR(population, 6.0, 1e-10);
    EXPECT_TRUE(std::regex_search(report(), std::regex(R"(\n +3 +-?\d+\.\d+ +1\.00 )")));
}

TEST_F(Mindo3, PrintedBlocks)
{
    zam::Mindo3Options opts;
    opts.print = true;
    opts.print_level = 5;
    opts.threshold = 1e-10;
    const Mindo3Run r = run(formaldehyde(), opts);
    const std::string out = report();
    for (const char* block :
         {"***H-MATRIX***", "*** COULOMB***", "*** DENSITY***", "***FOCK MAT***", " DIIS MATRIX", " DIIS COEFFICIENTS",
          "SCF ORBITAL ENERGIES AND EIGENVECTORS", "ATOMIC ELECTRON DENSITIES AND NET CHARGES",
          "DIPOLE FROM ATOMIC DENSITIES", "COMPLETE DIPOLE", " NR.", "EPS", "OCC.", "COEFFICIENTS",
          " CORE-CORE REPULS.=", " ELECTRONIC ENERGY=", " BONDING ENERGY   =", " Cycle:   1   E = "})
        EXPECT_NE(out.find(block), std::string::npos) << block;
    // The heat line, in all four units.
    const double h = r.res.heat;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex(R"( HEAT OF FORMATION= *(\S+) A\.U\.= *(\S+) EV= *(\S+) KCAL/MOLE= *(\S+) AJOULE)")));
    EXPECT_NEAR(std::stod(m[1]), h, 1e-8);
    EXPECT_NEAR(std::stod(m[3]), h * zam::mindo3::kcal_per_hartree, 1e-4);
    EXPECT_NEAR(std::stod(m[4]) / h, 4.35974, 1e-4); // aJ per hartree
    // The debye line of the complete dipole is its a.u. line times 2.5417.
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(COMPLETE DIPOLE\n.*\n +A\.U\. .* (\S+)\n +DEBYE .* (\S+)\n)")));
    EXPECT_NEAR(std::stod(m[2]) / std::stod(m[1]), 2.54177, 1e-4);
}

// The dipole of formaldehyde points from O to C (C+ O-), and the s-p hybrid
// term of the lone pair adds to it along the bond.
TEST_F(Mindo3, DipoleDirection)
{
    const zam::Mindo3Molecule mol =
        molecule({6, 8, 1, 1}, {0.0, 0.0, -0.5297, 0.0, 0.0, 0.6763, 0.0, 0.9406, -1.1150, 0.0, -0.9406, -1.1150});
    zam::Mindo3Options opts;
    opts.threshold = 1e-10;
    const Mindo3Run r = run(mol, opts);
    EXPECT_NEAR(r.res.dipole[0], 0.0, 1e-10);
    EXPECT_NEAR(r.res.dipole[1], 0.0, 1e-10);
    EXPECT_LT(r.res.dipole_atomic[2], 0.0);
    EXPECT_NE(r.res.dipole[2], r.res.dipole_atomic[2]);
    EXPECT_GT(r.res.charges[0], 0.0);
    EXPECT_LT(r.res.charges[1], 0.0);
}

TEST_F(Mindo3, Refusals)
{
    zam::Mindo3Ham ham;
    EXPECT_SCF_FATAL(zam::mindo3ham(molecule({14, 1}, {0, 0, 0, 0, 0, 1.5}), 1.0, false, ham), "mindo3ham",
                     "no parameters for the element");
    EXPECT_SCF_FATAL(zam::mindo3ham(molecule({1, 1}, {0, 0, 0, 0, 0}), 1.0, false, ham), "mindo3ham",
                     "three coordinates per atom");
    zam::mindo3ham(hydrogen(), 1.0, false, ham);
    zam::Mindo3Scratch scratch;
    zam::Mindo3Options opts;
    opts.ndocc = 3;
    EXPECT_SCF_FATAL(zam::mindo3scf(hydrogen(), ham, opts, scratch), "mindo3scf", "doubly occupied");
    opts.ndocc = 1;
    opts.singly = {1};
    EXPECT_SCF_FATAL(zam::mindo3scf(hydrogen(), ham, opts, scratch), "mindo3scf", "singly occupied");
    opts.singly = {};
    opts.start_estimate = true;
    opts.weight_stored = 0.5;
    EXPECT_SCF_FATAL(zam::mindo3scf(hydrogen(), ham, opts, scratch), "mindo3scf", "no matrix stored");
    EXPECT_SCF_FATAL(zam::mindo3scf(formaldehyde(), ham, zam::Mindo3Options{}, scratch), "mindo3scf",
                     "core Hamiltonian of another molecule");
}

// The program's semi-empirical working set is the same after a run.
TEST_F(Mindo3, LeavesTheWorkingSetAlone)
{
    const zam::SemiParamSet original = zam::semiparm();
    zam::Mindo3Ham ham;
    zam::semiparm().zeta_s[0] = 0.5;
    const zam::SemiParamSet before = zam::semiparm();
    zam::mindo3ham(hydrogen(), 1.0, false, ham);
    zam::Mindo3Scratch scratch;
    zam::Mindo3Options opts;
    opts.ndocc = 1;
    zam::mindo3scf(hydrogen(), ham, opts, scratch);
    EXPECT_EQ(zam::semiparm().zeta_s, before.zeta_s);
    EXPECT_EQ(zam::semiparm().gss, before.gss);
    zam::semiparm() = original;
}

} // namespace
