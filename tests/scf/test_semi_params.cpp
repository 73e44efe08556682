// Semi-empirical parameters: method selection, orbital numbering, starting
// populations, the atomic heat term, and the charge separations and radii
// derived when a method is loaded.
#include "semi_test_support.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

using namespace semitest;

namespace {

// Coordinates run x, y, z per atom in the order of the atomic numbers: oxygen first, then the two
// hydrogens. The orbital numbers and starting populations expected below depend on that order.
const Molecule water{{8, 1, 1}, {0.0, 0.0, 0.1173, 0.0, 0.7572, -0.4692, 0.0, -0.7572, -0.4692}};

} // namespace

// Orbital ranges are 1-based and inclusive: oxygen holds 1 to 4, the hydrogens 5 and 6. Each
// atom's valence electrons are spread evenly over its orbitals, so oxygen starts with 6/4 = 1.5 in
// each and hydrogen with 1.
TEST(SemiParams, WaterNumberingAndStart)
{
    const Loaded pm3 = load(water, "pm3");
    EXPECT_EQ(pm3.nao, 6);
    EXPECT_EQ(pm3.aofirst, (std::vector<int>{1, 5, 6}));
    EXPECT_EQ(pm3.aomid, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(pm3.aolast, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(pm3.pao0, (std::vector<double>{1.5, 1.5, 1.5, 1.5, 1.0, 1.0}));
    EXPECT_EQ(pm3.uao, (std::vector<double>{-86.993002, -71.87958, -71.87958, -71.87958, -13.073321, -13.073321}));
    // PM3 heat term of water: published heats of formation and isolated-atom energies.
    EXPECT_NEAR(pm3.heat, 59.559 + 2 * 52.102 - 23.0605423 * (-289.3422065 - 2 * 13.073321), 1e-9);

    // A charge is taken off all orbitals equally, not off one atom: 1/6 from each of six, so the
    // populations sum to 7 instead of 8.
    const Loaded cation = load(water, "pm3", 1);
    for (std::int64_t mu = 0; mu < 6; ++mu)
        EXPECT_DOUBLE_EQ(cation.pao0[mu], pm3.pao0[mu] - 1.0 / 6.0);
}

// Trailing characters after a known name are ignored, and an unknown name such as "xyz" runs with
// AM1's values.
TEST(SemiParams, MethodSelectionByLeadingCharacters)
{
    const Molecule ch{{6, 1}, {0, 0, 0, 0, 0, 1.1}};
    struct Case {
        const char* name;
        double carbon_uss;
        double hydrogen_uss;
    } cases[] = {
        {"pm3", -47.27032, -13.073321},  {"pm3x", -47.27032, -13.073321}, {"am1", -52.028658, -11.396427},
        {"xyz", -52.028658, -11.396427}, {"mndo", -52.279745, -11.906276}, {"mndod", -52.279745, -11.906276},
        {"mindo", -51.79, -12.505},      {"mindo3", -51.79, -12.505},
    };
    for (const Case& c : cases) {
        const Loaded l = load(ch, c.name);
        EXPECT_EQ(l.uao[0], c.carbon_uss) << c.name;
        // Carbon fills indices 0 to 3, which puts the hydrogen s orbital at index 4.
        EXPECT_EQ(l.uao[4], c.hydrogen_uss) << c.name;
    }
    // Values the published tables hold where the transcription differs.
    load(ch, "mndo");
    // Element arrays are indexed by atomic number minus one, so 0 is hydrogen, 5 carbon and 10
    // sodium. Each check must follow the load of its own method, because a load replaces the
    // shared set.
    EXPECT_EQ(zam::semiparm().alpha[0], 2.544134);
    load(ch, "pm3");
    EXPECT_EQ(zam::semiparm().dhatom[10], 25.85);
    load(ch, "am1");
    EXPECT_EQ(zam::semiparm().gss[0], 12.848);
    EXPECT_EQ(zam::semiparm().beta_p[5], -7.719283);
}

TEST(SemiParams, Am1AfterPm3RestoresCarbonGaussians)
{
    const Molecule c{{6}, {0, 0, 0}};
    load(c, "pm3");
    // The reference stays bound to the shared set, so later loads show through it without fetching
    // it again.
    const zam::SemiParamSet& set = zam::semiparm();
    EXPECT_EQ(set.gauss_k[0][5], 0.050107);
    EXPECT_EQ(set.gauss_k[2][5], 0.0);
    EXPECT_EQ(set.gauss_k[3][5], 0.0);
    load(c, "am1");
    // PM3 has zeroed the third and fourth carbon terms, so AM1 has to write them back rather than
    // rely on what an earlier load left.
    EXPECT_EQ(set.gauss_k[2][5], -0.020061);
    EXPECT_EQ(set.gauss_l[2][5], 5.0);
    EXPECT_EQ(set.gauss_m[2][5], 2.05);
    EXPECT_EQ(set.gauss_k[3][5], -0.00126);
    EXPECT_EQ(set.gauss_l[3][5], 5.0);
    EXPECT_EQ(set.gauss_m[3][5], 2.65);
    // AM1 hydrogen has three Gaussians, PM3 two; MNDO none.
    EXPECT_EQ(set.gauss_k[2][0], -0.018336);
    load(c, "mndo");
    for (int k = 0; k < zam::semi_maxgauss; ++k)
        EXPECT_EQ(set.gauss_k[k][5], 0.0);
}

TEST(SemiParams, MindoMethaneHeatTerm)
{
    // All atoms may sit at the origin because only the heat term and parameters are checked, and
    // these don't depend on geometry.
    const Molecule methane{{6, 1, 1, 1, 1}, std::vector<double>(15, 0.0)};
    const Loaded l = load(methane, "mindo/3");
    EXPECT_NEAR(l.heat, 170.89 + 4 * 52.102 - 23.0605423 * (-119.47 + 4 * (-12.505)), 1e-9);
    const zam::SemiParamSet& set = zam::semiparm();
    // MINDO/3 one-centre integrals are the MNDO ones; D1 stays AM1's.
    EXPECT_EQ(set.gss[5], 12.23);
    EXPECT_EQ(set.hsp[16], 2.42);
    // This is 11.73 rounded to single precision and widened; the comparison is exact, so a double
    // 11.73 would fail.
    EXPECT_EQ(zam::mindo_g(17), 11.729999542236328);
    EXPECT_EQ(zam::mindo_g(2), 10.0);
    EXPECT_EQ(zam::mindo_ionisation_s(3), -5.39);
    EXPECT_EQ(zam::mindo_ionisation_p(3), -3.54);
    EXPECT_NEAR(zam::mindo_pair_beta(zam::semi_pair_index(1, 8)), 0.417759, 0);
    EXPECT_EQ(zam::mindo_pair_alpha(zam::semi_pair_index(6, 1)), 1.475836);
    EXPECT_EQ(zam::mindo_pair_beta(zam::semi_pair_index(35, 1)), 0.0);
    const Molecule c{{6}, {0, 0, 0}};
    load(c, "am1");
    // Copied by value, since the next load overwrites the set and the comparison would otherwise
    // test an entry against itself.
    const double am1_d1 = set.dd[5];
    load(c, "mindo");
    EXPECT_EQ(set.dd[5], am1_d1);
    EXPECT_EQ(set.zeta_s[5], 1.739391);
}

TEST(SemiParams, ElementData)
{
    const int core[] = {1, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2};
    for (int z = 1; z <= 20; ++z)
        EXPECT_EQ(zam::semi_core_charge(z), core[z - 1]) << z;
    EXPECT_EQ(zam::semi_core_charge(21), 3);
    // Copper counts its d electrons (11), while zinc counts only the two s electrons and
    // accordingly has 4 orbitals, not 9.
    EXPECT_EQ(zam::semi_core_charge(29), 11);
    EXPECT_EQ(zam::semi_core_charge(30), 2);
    EXPECT_EQ(zam::semi_core_charge(35), 7);
    EXPECT_EQ(zam::semi_core_charge(36), 0);
    EXPECT_EQ(zam::semi_core_charge(39), 3);
    EXPECT_EQ(zam::semi_core_charge(48), 2);
    EXPECT_EQ(zam::semi_core_charge(53), 7);
    EXPECT_EQ(zam::semi_core_charge(54), 0);
    EXPECT_EQ(zam::semi_orbital_count(2), 1);
    EXPECT_EQ(zam::semi_orbital_count(26), 9);
    EXPECT_EQ(zam::semi_orbital_count(30), 4);
    EXPECT_EQ(zam::semi_nqn(18), 0);
    EXPECT_EQ(zam::semi_nqn(35), 4);
    EXPECT_EQ(zam::semi_nqn(53), 5);
}

// With the eV per hartree of the transcription, the program's derivation
// gives the transcription's D1, D2 and radii.
TEST(SemiParams, DerivedMultipolesMatchPublished)
{
    // Must come before the loads below, as the separations and radii are derived during loading
    // with the eV value then in force.
    EvGuard ev(mopac_ev);
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/semi/derived_columns.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    std::getline(in, line);
    std::string loaded;
    int checked = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string method;
        int z = 0;
        double d1 = 0, d2 = 0, rho0 = 0, rho1 = 0, rho2 = 0;
        words >> method >> z >> d1 >> d2 >> rho0 >> rho1 >> rho2;
        if (method != loaded) {
            for (char& c : method)
                c = static_cast<char>(std::tolower(c));
            load(Molecule{{1}, {0, 0, 0}}, method);
            // Keeps the method as spelled in the file, because the lowercased copy would differ
            // from the next row's word and force a reload on every uppercase row.
            loaded = line.substr(0, line.find(' '));
        }
        const zam::SemiParamSet& set = zam::semiparm();
        const int i = z - 1;
        // The set stores the inverse of twice the radius, hence 0.5 / am: an entry of 0.25 means a
        // radius of 2.
        EXPECT_NEAR(0.5 / set.am[i], rho0, 1e-8) << line;
        // A zero D1 marks a row for which only the first radius is compared.
        if (d1 != 0.0) {
            EXPECT_NEAR(set.dd[i], d1, 1e-8) << line;
            EXPECT_NEAR(set.qq[i], d2, 1e-8) << line;
            EXPECT_NEAR(0.5 / set.ad[i], rho1, 1e-8) << line;
            EXPECT_NEAR(0.5 / set.aq[i], rho2, 1e-8) << line;
        }
        ++checked;
    }
    // Without this count, an empty or early-ending table would pass with few or no comparisons
    // made.
    EXPECT_GT(checked, 60);
}
