// The scf card as the closed-shell driver reads it: defaults, the rules
// applied to given values, the words that outlive a card, the look-ahead for
// a force card, and the requests that end the run before any SCF work.
#include "scf_test_support.hpp"

#include "jobfiles/neighbours.hpp"
#include "scf/scfopts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using scftest::ScfTest;

constexpr int deck_unit = 30;

class ScfOptions : public ScfTest {
protected:
    void SetUp() override
    {
        ScfTest::SetUp();
        zam::setival("ncf", 250);
        zam::setival("ncs", 1);
        zam::scfdata() = zam::ScfData{};
    }
    void TearDown() override
    {
        zam::io::close_unit(deck_unit);
        ScfTest::TearDown();
    }

    // Puts the deck text in a file and positions the unit at its first line.
    void deck(const std::string& text)
    {
        zam::io::close_unit(deck_unit);
        std::ofstream(dir_ / "deck") << text;
        zam::io::open_unit(deck_unit, (dir_ / "deck").string(), zam::io::Status::Old);
    }

    zam::ScfOptions read(const std::string& text)
    {
        deck(text);
        return zam::rdscfopts(deck_unit);
    }
};

TEST_F(ScfOptions, BareCardGivesTheDefaults)
{
    const zam::ScfOptions o = read("scf\n");
    EXPECT_DOUBLE_EQ(o.gapm, 0.3);
    EXPECT_EQ(o.nodd, 30);
    EXPECT_EQ(o.prin, 0);
    EXPECT_DOUBLE_EQ(o.sthr, 6.0);
    EXPECT_DOUBLE_EQ(o.thre, 5.0);
    EXPECT_DOUBLE_EQ(o.diis, 2.0);
    EXPECT_EQ(o.iter, 50);
    EXPECT_DOUBLE_EQ(o.lvsh, 1.0);
    EXPECT_FALSE(o.lvsh_given);
    EXPECT_EQ(o.virt, 5);
    EXPECT_DOUBLE_EQ(o.pseu, 0.0);
    EXPECT_FALSE(o.loca);
    EXPECT_DOUBLE_EQ(o.grid, 1.25);
    EXPECT_DOUBLE_EQ(o.core, -3.0);
    EXPECT_EQ(o.nbat, 50);
    EXPECT_FALSE(o.semi);
    EXPECT_EQ(o.aufb, 0);
    EXPECT_FALSE(o.pwav);
    EXPECT_EQ(o.functional, 0);
    EXPECT_EQ(o.wavefunction, "RHF");
    EXPECT_FALSE(o.force_follows);
    // Published at once for the integral and correlation steps.
    EXPECT_EQ(zam::igetival("gran"), 20);
    EXPECT_DOUBLE_EQ(zam::rgetrval("core"), -3.0);
    EXPECT_EQ(zam::igetival("ftc0"), 0);
}

TEST_F(ScfOptions, GivenValuesReplaceTheDefaults)
{
    const zam::ScfOptions o = read("scf gapm=0.5 nodd=0 prin=2 sthr=8 thre=7 diis=0.1 iter=3 lvsh=0.25 virt=9 "
                                   "pseu=0.01 gran=7 core=-5.0 nbat=10 semi\n");
    EXPECT_DOUBLE_EQ(o.gapm, 0.5);
    EXPECT_EQ(o.nodd, 0);
    EXPECT_EQ(o.prin, 2);
    EXPECT_DOUBLE_EQ(o.sthr, 8.0);
    EXPECT_DOUBLE_EQ(o.thre, 7.0);
    EXPECT_DOUBLE_EQ(o.diis, 0.1);
    EXPECT_EQ(o.iter, 3);
    EXPECT_DOUBLE_EQ(o.lvsh, 0.25);
    EXPECT_TRUE(o.lvsh_given);
    EXPECT_EQ(o.virt, 9);
    EXPECT_DOUBLE_EQ(o.pseu, 0.01);
    EXPECT_EQ(o.nbat, 10);
    EXPECT_TRUE(o.semi);
    EXPECT_EQ(zam::igetival("gran"), 7);
    EXPECT_DOUBLE_EQ(zam::rgetrval("core"), -5.0);
}

struct RuleCase {
    const char* name;
    const char* card;
    std::int64_t ncf;
    double pseu;
    double grid;
    std::int64_t aufb;
};

class ScfOptionRules : public ScfOptions, public testing::WithParamInterface<RuleCase> {};

TEST_P(ScfOptionRules, FollowTheCardRules)
{
    const RuleCase& c = GetParam();
    zam::setival("ncf", std::int32_t(c.ncf));
    const zam::ScfOptions o = read(std::string(c.card) + "\n");
    EXPECT_DOUBLE_EQ(o.pseu, c.pseu);
    EXPECT_DOUBLE_EQ(o.grid, c.grid);
    EXPECT_EQ(o.aufb, c.aufb);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScfOptionRules,
    testing::Values(RuleCase{"PseuDefaultBelowTheLargeBasis", "scf", 250, 0.0, 1.25, 0},
                    RuleCase{"PseuDefaultForTheLargeBasis", "scf", 251, 0.002, 1.25, 0},
                    RuleCase{"PseuGivenForTheLargeBasis", "scf pseu=0", 400, 0.0, 1.25, 0},
                    RuleCase{"FactReplacesGrid", "scf grid=2.0 fact=1.5", 10, 0.0, 1.5, 0},
                    RuleCase{"FactAlone", "scf fact=0.8", 10, 0.0, 0.8, 0},
                    RuleCase{"GridAlone", "scf grid=2.0", 10, 0.0, 2.0, 0},
                    RuleCase{"AufbauZeroCountsAsOne", "scf aufb=0", 10, 0.0, 1.25, 1},
                    RuleCase{"AufbauThree", "scf aufb=3", 10, 0.0, 1.25, 3},
                    // Accepted words that change nothing.
                    RuleCase{"InertWords", "scf ipol=1.0 punc=2 nfoc=3 star=1 rest nomp dmul=1.0 ccdd", 10, 0.0, 1.25, 0}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST_F(ScfOptions, GridWordsOutliveTheCard)
{
    read("scf lrad=75 lang=6\n");
    EXPECT_EQ(zam::scfdata().lrad, 75);
    EXPECT_EQ(zam::scfdata().lang, 6);
    read("scf lang=5\n");
    EXPECT_EQ(zam::scfdata().lrad, 75);
    EXPECT_EQ(zam::scfdata().lang, 5);
    // 0 gives the grid back to the factor.
    read("scf lrad=0 lang=0\n");
    EXPECT_EQ(zam::scfdata().lrad, 0);
    EXPECT_EQ(zam::scfdata().lang, 0);
}

TEST_F(ScfOptions, LooksAheadForAForceCardAndStaysInPlace)
{
    EXPECT_TRUE(read("scf iter=5\nFORC\nstop\n").force_follows);
    std::string line;
    ASSERT_TRUE(zam::io::read_line(deck_unit, line));
    EXPECT_EQ(line, "FORC");

    EXPECT_FALSE(read("scf\nstop\n").force_follows);
    ASSERT_TRUE(zam::io::read_line(deck_unit, line));
    EXPECT_EQ(line, "stop");

    // At the end of the deck there is nothing to step back over.
    EXPECT_FALSE(read("scf\n").force_follows);
    EXPECT_FALSE(zam::io::read_line(deck_unit, line));
}

// FTC needs a segmented basis: one s shell of one primitive.
class ScfFtcOptions : public ScfOptions {
protected:
    void SetUp() override
    {
        ScfOptions::SetUp();
        const std::int64_t ictr = zam::getimem(zam::inx_words);
        const zam::InxTable inx(zam::i4view(ictr, zam::inx_words));
        for (std::int64_t w = 1; w <= zam::inx_words; ++w)
            inx.set(1, w, 0);
        inx.set(1, 5, 1);
        inx.set(1, 10, 1);
        inx.set(1, 12, 1);
        zam::setival("ictr", std::int32_t(ictr));
    }
};

TEST_F(ScfFtcOptions, PublishesTheLevelTheSetUpUses)
{
    // A force step re-partitions at `expl`: with `expc` given it must be
    // that level, not the default 6 the potentials were not made with.
    zam::ScfOptions o = read("scf dft=blyp pwav expc=4 rang=8,5 pwgd=4.5,3.0\nforc\nstop\n");
    EXPECT_TRUE(o.pwav);
    EXPECT_TRUE(o.force_follows);
    EXPECT_EQ(o.ftc_expansion, 4);
    EXPECT_EQ(zam::igetival("expl"), 4);
    EXPECT_EQ(zam::igetival("irange"), 8);
    EXPECT_EQ(zam::rgetrval("griddf"), 4.5);
    EXPECT_EQ(o.ftc_range_initial, 5);
    EXPECT_EQ(o.ftc_grid_initial, 3.0);
    EXPECT_EQ(zam::igetival("iroute"), 2);
    EXPECT_EQ(zam::igetival("ccdd"), 1);
    // An initial density of 0.1 or less falls back to 2.75.
    o = read("scf dft=blyp pwav pwgd=4.0,0.1\nstop\n");
    EXPECT_EQ(o.ftc_grid_initial, 2.75);
    EXPECT_EQ(zam::igetival("expl"), 6);
}

struct FtcRangeCase {
    const char* name;
    const char* card;
    const char* message;
};

class ScfFtcRange : public ScfFtcOptions, public testing::WithParamInterface<FtcRangeCase> {};

TEST_P(ScfFtcRange, EndsTheRun)
{
    deck(std::string(GetParam().card) + "\nstop\n");
    EXPECT_SCF_FATAL(zam::rdscfopts(deck_unit), "scfmain", GetParam().message);
}

// Levels and rows index fixed tables; a final density of 0.1 or less
// leaves no grid spacing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScfFtcRange,
    testing::Values(FtcRangeCase{"LevelAboveTen", "scf dft=blyp pwav expc=11", "scf option expc out of range"},
                    FtcRangeCase{"LevelZero", "scf dft=blyp pwav expc=0", "scf option expc out of range"},
                    FtcRangeCase{"FinalRowNine", "scf dft=blyp pwav rang=9,6", "scf option rang out of range"},
                    FtcRangeCase{"InitialRowZero", "scf dft=blyp pwav rang=7,0", "scf option rang out of range"},
                    FtcRangeCase{"FinalDensityTooLow", "scf dft=blyp pwav pwgd=0.1,2.0",
                                 "scf option pwgd out of range"}),
    [](const testing::TestParamInfo<FtcRangeCase>& info) { return info.param.name; });

TEST(ScfFunctionals, NumbersFollowTheTableOnSixCharacters)
{
    EXPECT_EQ(zam::dft_number("hfs"), 1);
    EXPECT_EQ(zam::dft_number("b3lyp"), 20);
    EXPECT_EQ(zam::dft_number("B3LYP"), 20);
    EXPECT_EQ(zam::dft_number("hcth"), 27);
    EXPECT_EQ(zam::dft_number("b97-1"), 25);
    // Seven characters are cut to six and then match nothing.
    EXPECT_EQ(zam::dft_number("b3lyp-d"), 0);
    EXPECT_EQ(zam::dft_number("hf"), 0);
    EXPECT_EQ(zam::dft_number(""), 0);
}

struct FunctionalCase {
    const char* name;
    const char* card;
    std::int64_t number;
    double fraction;
    const char* wavefunction;
};

class ScfFunctionalCard : public ScfOptions, public testing::WithParamInterface<FunctionalCase> {};

TEST_P(ScfFunctionalCard, SetsTheMixAndItsExactExchange)
{
    const FunctionalCase& c = GetParam();
    const zam::ScfOptions o = read(std::string(c.card) + "\n");
    EXPECT_EQ(o.functional, c.number);
    EXPECT_DOUBLE_EQ(o.exchange_fraction, c.fraction);
    EXPECT_EQ(o.wavefunction.substr(0, 4), c.wavefunction);
    EXPECT_EQ(zam::igetival("dft"), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScfFunctionalCard,
    testing::Values(
        // dft wins over dftp; the number is that of b3lyp.
        FunctionalCase{"DftWinsOverDftp", "scf dftp=blyp dft=b3lyp", 20, 0.2, "RDFT"},
        FunctionalCase{"UpperCaseFunctional", "scf DFT=BLYP", 9, 0.0, "RDFT"},
        FunctionalCase{"B97One", "scf dft=b97-1", 25, 0.21, "RDFT"},
        // A fine grid may leave the factor small when lrad fixes the shells.
        FunctionalCase{"RadialCountGiven", "scf dft=pbe lrad=60 fact=0.01", 18, 0.0, "RDFT"}),
    [](const testing::TestParamInfo<FunctionalCase>& info) { return info.param.name; });

struct FatalCase {
    const char* name;
    const char* card;
    const char* label;
    const char* message;
};

class ScfOptionFatal : public ScfOptions, public testing::WithParamInterface<FatalCase> {};

TEST_P(ScfOptionFatal, EndsTheRun)
{
    const FatalCase& c = GetParam();
    deck(std::string(c.card) + "\nstop\n");
    EXPECT_SCF_FATAL(zam::rdscfopts(deck_unit), c.label, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScfOptionFatal,
    testing::Values(
        FatalCase{"UnknownFunctional", "scf dft=foo", "scfmain", "undefined dft XC potential"},
        FatalCase{"SevenCharacterFunctional", "scf dft=b3lyp-d", "scfmain",
                  "undefined dft XC potential b3lyp-d: the program has no dispersion correction (-d)"},
        // The whole name counts: a known functional with more after it is none.
        FatalCase{"KnownNameWithASuffix", "scf dft=b3pw91-d3bj", "scfmain",
                  "undefined dft XC potential b3pw91-d3bj: the program has no dispersion correction (-d3bj)"},
        FatalCase{"KnownNameWithLettersAfterIt", "scf dft=svwn5x", "scfmain", "undefined dft XC potential svwn5x (known:"},
        FatalCase{"UnknownDftpFunctional", "scf dftp=xyz", "scfmain", "undefined dft XC potential"},
        FatalCase{"FtcWithoutFunctional", "scf pwav", "scfmain", "Cannot use FTC algorithm with this functional"},
        FatalCase{"FtcWithHybrid", "scf dft=b3lyp pwav", "scfmain", "Cannot use FTC algorithm with this functional"},
        // A user mix needs its $user line right after the card.
        FatalCase{"UserWithoutMix", "scf dft=user", "scfmain", "user-defined functional and no coefficients found"},
        // No angular grid below level 0, and no atom left without a radial
        // shell (50 x 0.6 q x 0.6 < 1 on the coarse grid of hydrogen).
        FatalCase{"NegativeAngularLevel", "scf dft=blyp lang=-1", "readopt", "scf lang=-1 is out of range"},
        // Beyond the largest grids: they were cut to these unseen.
        FatalCase{"AngularLevelBeyondTheLargest", "scf dft=blyp lang=8", "readopt", "scf lang=8 is out of range"},
        FatalCase{"RadialShellsBeyondTheLargest", "scf dft=blyp lrad=401", "readopt", "scf lrad=401 is out of range"},
        FatalCase{"GridWithoutShells", "scf dft=blyp fact=0.05", "scfmain", "scf option fact out of range"},
        FatalCase{"GridWordWithoutShells", "scf dft=svwn grid=0.05", "scfmain", "scf option grid out of range"},
        // A localisation method is checked when the card is read, not after
        // the iterations.
        FatalCase{"UnknownLocalisation", "scf loca=xyz", "scfmain", "unknown localisation method xyz"},
        FatalCase{"ZeroThreshold", "scf thre=0", "scfmain", "scf option thre out of range"},
        FatalCase{"NegativeDependencyThreshold", "scf sthr=-2", "scfmain", "scf option sthr out of range"},
        FatalCase{"NegativeLevelShift", "scf lvsh=-1", "scfmain", "scf option lvsh out of range"},
        FatalCase{"NegativeVirtuals", "scf virt=-1", "scfmain", "scf option virt out of range"},
        FatalCase{"ZeroBatch", "scf nbat=0", "scfmain", "scf option nbat out of range"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

} // namespace
