// Semi-empirical core Hamiltonian against MOPAC's, and the edge cases of the
// integral driver.
#include "scf_test_support.hpp"
#include "semi_test_support.hpp"

#include "scf/semi/semi_overlap.hpp"
#include "scf/semi/semi_pairint.hpp"

#include <cmath>
#include <string>

using namespace semitest;

// MOPAC's one-electron matrix checks overlaps, resonance integrals, electron-
// core attractions and parameters at once; MOPAC prints six decimals. Its
// bohr radius is the CODATA 2018 one; with the program's own the electron-
// core attractions of the heavier molecules move by up to 4e-6 eV.
TEST(SemiHcore, MatchesMopacOneElectronMatrix)
{
    UnitsGuard units(mopac_ev, mopac_bohr_per_angstrom);
    for (const char* molecule : {"water", "formaldehyde", "hcl", "ch3br", "sih3i"}) {
        for (const char* method : {"pm3", "am1", "mndo"}) {
            const std::string name = std::string("hcore_") + molecule + "_" + method + ".txt";
            const HcoreFixture fx = read_hcore_fixture(std::string(ZAM_TEST_DATA) + "/semi/" + name);
            ASSERT_EQ(fx.method, method) << name;
            const Loaded l = load_and_integrate(fx.mol, method);
            ASSERT_EQ(l.nao, fx.nao) << name;
            ASSERT_EQ(l.h.size(), fx.h.size()) << name;
            double worst = 0.0;
            for (std::size_t k = 0; k < fx.h.size(); ++k)
                worst = std::max(worst, std::abs(l.h[k] - fx.h[k]));
            EXPECT_LT(worst, 2e-6) << name;
        }
    }
}

TEST(SemiHcore, SingleAtom)
{
    const Molecule o{{8}, {0.3, -0.2, 0.1}};
    const Loaded l = load_and_integrate(o, "pm3");
    EXPECT_TRUE(l.w.empty());
    EXPECT_EQ(l.ecore, 0.0);
    for (std::int64_t mu = 1; mu <= 4; ++mu)
        for (std::int64_t nu = 1; nu <= mu; ++nu)
            EXPECT_EQ(l.h[mu * (mu - 1) / 2 + nu - 1], mu == nu ? l.uao[mu - 1] : 0.0);
}

TEST(SemiHcore, TwoHydrogens)
{
    const Molecule h2{{1, 1}, {0.1, 0.2, 0.3, 0.5, -0.1, 0.6}};
    for (const char* method : {"pm3", "am1", "mndo"}) {
        const Loaded l = load_and_integrate(h2, method);
        ASSERT_EQ(l.w.size(), 1u);
        zam::SemiOverlapBlock s;
        zam::diatovl(1, 1, std::span<const double, 3>(h2.xyz.data() + 3, 3), std::span<const double, 3>(h2.xyz.data(), 3), s);
        const double beta = zam::semiparm().beta_s[0];
        EXPECT_NEAR(l.h[1], s[0] * beta, 1e-13) << method;
        EXPECT_NEAR(l.h[2], l.uao[1] - l.w[0], 1e-12) << method;
        EXPECT_NEAR(l.h[0], l.uao[0] - l.w[0], 1e-12) << method;
    }
    // MINDO/3: one value per pair, whatever the atoms.
    const Molecule ch3{{6, 1, 8}, {0, 0, 0, 1.1, 0, 0, 0, 1.2, 0.1}};
    EXPECT_EQ(load_and_integrate(ch3, "mindo").w.size(), 3u);
    EXPECT_EQ(load_and_integrate(ch3, "am1").w.size(), 10u + 100u + 10u);
}

// A later atom is atom A of its pairs: reversing the input order reverses the
// orbital numbering and transposes the resonance blocks, but W follows the
// pair order.
TEST(SemiHcore, InputOrderOfAtoms)
{
    const Molecule ho{{1, 8}, {0.1, 0.2, 0.3, 0.5, -0.1, 1.2}};
    const Molecule oh{{8, 1}, {0.5, -0.1, 1.2, 0.1, 0.2, 0.3}};
    const Loaded a = load_and_integrate(ho, "pm3");
    const Loaded b = load_and_integrate(oh, "pm3");
    ASSERT_EQ(a.w.size(), 10u);
    EXPECT_NEAR(a.ecore, b.ecore, 1e-12);
    // H first: H is orbital 1, O orbitals 2..5; resonance (O k, H) at packed (k+1, 1).
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR(a.h[(k + 1) * k / 2], b.h[(5 * 4) / 2 + k - 1], 1e-12) << k;
    EXPECT_NEAR(a.h[0], b.h[14], 1e-12);
}

class SemiHcorePrint : public scftest::ScfTest {};

TEST_F(SemiHcorePrint, PrintLevelFiveListsW)
{
    const Molecule h2o{{8, 1, 1}, {0.0, 0.0, 0.1173, 0.0, 0.7572, -0.4692, 0.0, -0.7572, -0.4692}};
    const Loaded quiet = load_and_integrate(h2o, "pm3", 4);
    EXPECT_EQ(report().find("WHOLE OF TWO-ELECTRON MATRIX IN HCORE"), std::string::npos);
    const Loaded l = load_and_integrate(h2o, "pm3", 5);
    const std::vector<std::string> lines = report_lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "          WHOLE OF TWO-ELECTRON MATRIX IN HCORE");
    EXPECT_EQ(lines[3], "");
    // 21 values, eight to a line in fields of nine characters.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4].size(), 72u);
    EXPECT_EQ(lines[6].size(), 45u);
    char expect[16];
    std::snprintf(expect, sizeof expect, "%9.4f", l.w[0]);
    EXPECT_EQ(lines[4].substr(0, 9), expect);
    std::snprintf(expect, sizeof expect, "%9.4f", l.w[20]);
    EXPECT_EQ(lines[6].substr(36, 9), expect);
}
