// The semi-empirical start of the orbital guess: the minimal Gaussian basis
// of the expanded orbitals (STO-3G core shells, Slater fits of the valence
// shells), the ECP limits, the expansion itself and the charge of the
// calculation. The whole guess through the program is in
// tests/driver/test_guess_run.cpp.
#include "scf/guess.hpp"
#include "scf/guess_semi.hpp"
#include "scf/semi/semipar.hpp"

#include "scf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Laid {
    std::int64_t nshell = 0;
    std::int64_t nfun = 0;
    std::vector<std::int32_t> core;
    std::vector<std::int32_t> shell_words;
    std::vector<double> prim_words;
    zam::InxTable inx;
    zam::BasdatTable basdat;
};

// Lays the minimal basis of the atoms (all at the origin) with the exponents
// of `method`.
Laid lay(const std::vector<int>& z, const std::vector<std::int32_t>& ecp, std::int64_t nsemi,
         const char* method = "pm3")
{
    std::vector<int> none;
    std::vector<double> no_values;
    zam::semipar(0, 0, none, 0, method, none, none, none, no_values, no_values);
    Laid t;
    t.shell_words.assign(12 * 12 * z.size(), 0);
    t.prim_words.assign(13 * 36 * z.size(), 0.0);
    t.inx = zam::InxTable(zam::I4View(reinterpret_cast<std::byte*>(t.shell_words.data()),
                                      std::int64_t(t.shell_words.size())));
    t.basdat = zam::BasdatTable(t.prim_words);
    t.core.assign(30 * z.size(), -1);
    const std::vector<double> xyz(3 * z.size(), 0.0);
    t.nfun = nsemi;
    t.nshell = zam::stobasis(std::int64_t(z.size()), z, xyz, ecp, t.basdat, t.inx, t.core, t.nfun);
    return t;
}

std::int64_t core_functions(const Laid& t)
{
    std::int64_t n = 0;
    for (std::int64_t f = 0; f < t.nfun; ++f)
        n += t.core[std::size_t(f)];
    return n;
}

class GuessSemi : public scftest::ScfTest {};

TEST_F(GuessSemi, WaterBasisHasTheOxygenCoreAndTheSlaterFitsOfPm3)
{
    const Laid t = lay({8, 1, 1}, {0, 0, 0}, 6);
    ASSERT_EQ(t.nshell, 5); // O 1s, O s, O p, H s, H s
    EXPECT_EQ(t.nfun, 7);
    const std::vector<std::int32_t> flags(t.core.begin(), t.core.begin() + 7);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{1, 0, 0, 0, 0, 0, 0}));
    const std::vector<std::int32_t> types{1, 1, 2, 1, 1};
    for (std::int64_t s = 1; s <= 5; ++s) {
        EXPECT_EQ(t.inx.get(s, 12), types[std::size_t(s - 1)]) << s;
        EXPECT_EQ(t.inx.get(s, 5) - t.inx.get(s, 1), 3) << s;
    }
    // STO-3G oxygen 1s, as published.
    EXPECT_EQ(t.basdat.get(1, 1), 130.70932);
    EXPECT_EQ(t.basdat.get(3, 1), 6.4436083);
    EXPECT_EQ(t.basdat.get(1, 2), 0.15432897);
    // Valence fits at the PM3 exponents: O zeta_s 3.7965450, zeta_p 2.3894020,
    // H 0.9678070.
    const zam::SemiParamSet& set = zam::semiparm();
    EXPECT_DOUBLE_EQ(t.basdat.get(4, 1), 0.0751386 * set.zeta_s[7] * set.zeta_s[7]);
    EXPECT_DOUBLE_EQ(t.basdat.get(9, 1), 0.994203 * set.zeta_p[7] * set.zeta_p[7]);
    EXPECT_EQ(t.basdat.get(9, 2), 0.155916);
    EXPECT_NEAR(set.zeta_s[0], 0.967807, 1e-12);
    EXPECT_DOUBLE_EQ(t.basdat.get(10, 1), 0.109818 * 0.967807 * 0.967807);
    EXPECT_EQ(t.basdat.get(12, 2), 0.154329);
}

TEST_F(GuessSemi, HydrogenFitFollowsTheLoadedMethod)
{
    const Laid am1 = lay({1}, {0}, 1, "am1");
    EXPECT_DOUBLE_EQ(am1.basdat.get(1, 1), 0.109818 * 1.188078 * 1.188078);
    EXPECT_DOUBLE_EQ(am1.basdat.get(3, 1), 2.22766 * 1.188078 * 1.188078);
    const Laid mndo = lay({1}, {0}, 1, "mndo");
    EXPECT_DOUBLE_EQ(mndo.basdat.get(2, 1), 0.405771 * 1.331967 * 1.331967);
}

// Without ECPs the core functions hold exactly the electrons that the
// semi-empirical valence shell leaves out, and the basis stays inside the
// bounds the driver reserves.
TEST_F(GuessSemi, CoreShellsHoldTheCoreElectronsOfEveryAdmittedElement)
{
    for (int z : {3, 6, 9, 11, 14, 17, 19, 20, 30, 31, 35, 37, 38, 48, 50, 53}) {
        const Laid t = lay({z}, {0}, 4);
        EXPECT_EQ(2 * core_functions(t) + zam::semi_core_charge(z), z) << z;
        EXPECT_LE(t.nfun, zam::minbasdim(z).functions) << z;
        EXPECT_LE(t.nshell, zam::minbasdim(z).shells) << z;
    }
    EXPECT_EQ(core_functions(lay({1}, {0}, 1)), 0);
}

TEST_F(GuessSemi, EcpsRemoveTheirCoreShells)
{
    struct Case {
        int z;
        std::int32_t ecp;
        std::int64_t shells, functions, core;
    };
    // Iodine 46: even the 4d shell (kept up to 36) goes; bromine 28 keeps
    // nothing of its core either; sodium 2 keeps 2s and 2p; 10 keeps none.
    for (const Case c : {Case{53, 46, 2, 4, 0}, Case{53, 36, 3, 9, 5}, Case{53, 28, 5, 13, 9},
                         Case{35, 28, 2, 4, 0}, Case{35, 10, 5, 13, 9}, Case{11, 2, 4, 8, 4}, Case{11, 10, 2, 4, 0}}) {
        const Laid t = lay({c.z}, {c.ecp}, 4);
        EXPECT_EQ(t.nshell, c.shells) << c.z << " " << c.ecp;
        EXPECT_EQ(t.nfun, c.functions) << c.z << " " << c.ecp;
        EXPECT_EQ(core_functions(t), c.core) << c.z << " " << c.ecp;
    }
}

TEST_F(GuessSemi, EcpDepthLimits)
{
    struct Case {
        int z;
        std::int32_t ecp;
        std::int32_t status;
    };
    for (const Case c : {Case{53, 46, 0}, Case{53, 48, 0}, Case{53, 50, -1}, Case{30, 28, -1}, Case{30, 18, 0},
                         Case{35, 30, 0}, Case{35, 36, -1}, Case{8, 2, 0}, Case{8, 4, -1}, Case{1, 1, -1},
                         Case{17, 10, 0}, Case{37, 36, 0}}) {
        std::int32_t status = 99;
        const std::vector<int> z{1, c.z};
        const std::vector<std::int32_t> ecp{0, c.ecp};
        zam::ecpdepth(2, z, ecp, status);
        EXPECT_EQ(status, c.status) << c.z << " " << c.ecp;
    }
}

TEST_F(GuessSemi, ExpansionPutsCoreUnitVectorsFirstAndSpreadsTheValenceRows)
{
    // Water: nsemi 6, one core function (oxygen 1s) first; four valence
    // orbitals give five expanded ones.
    const std::vector<std::int32_t> core{1, 0, 0, 0, 0, 0, 0};
    std::vector<double> cval(6 * 4);
    for (std::size_t k = 0; k < cval.size(); ++k)
        cval[k] = double(k + 1);
    std::vector<double> out(7 * 7, -9.0);
    zam::expandval(6, 7, 4, core, cval, out);
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 7), (std::vector<double>{1, 0, 0, 0, 0, 0, 0}));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(out[std::size_t(7 * (k + 1))], 0.0);
        for (int f = 1; f < 7; ++f)
            EXPECT_EQ(out[std::size_t(7 * (k + 1) + f)], cval[std::size_t(6 * k + f - 1)]);
    }
    EXPECT_EQ(out[7 * 5], -9.0); // nothing beyond the orbitals carried

    // A core function inside the list (a second heavy atom) is skipped by
    // the valence rows.
    const std::vector<std::int32_t> two{1, 0, 0, 1, 0};
    std::vector<double> v{10, 20, 30};
    std::vector<double> o(5 * 3, 0.0);
    zam::expandval(3, 5, 1, two, v, o);
    EXPECT_EQ(o, (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 10, 20, 0, 30}));
}

TEST_F(GuessSemi, ChargeRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(zam::semicharge(-0.5), -1);
    EXPECT_EQ(zam::semicharge(2.5), 3);
    EXPECT_EQ(zam::semicharge(0.49), 0);
    EXPECT_EQ(zam::semicharge(-1.0), -1);
}

} // namespace
