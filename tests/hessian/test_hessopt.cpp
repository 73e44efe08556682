// The hess card's options: defaults of a bare card, values and their echo,
// the refusal of values that would silently spoil the run, and the sharper
// thresholds of a nearly linearly dependent basis.
#include "hess_fixture.hpp"

#include "cphf/rspctl.hpp"
#include "hessian/hessopt.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/setup/int_options.hpp"

#include <fstream>

namespace {

// Feeds one-card decks to the option reader and checks what it leaves behind: the returned grid
// factor, the named values, the shared integral options and the report lines. The read helper
// writes the deck, opens it on a unit, calls hessopt and closes the unit again, while echo filters
// the report down to the option lines. The integral options are global, so SetUp saves them and
// TearDown puts them back. Several tests set xlows before reading, because a small value there
// changes the default thresholds.
class HessOpt : public hesstest::HessTest {
protected:
    static constexpr int deck_unit = 22;

    void SetUp() override
    {
        HessTest::SetUp();
        // A copy by value, since hessopt writes into the live structure; a reference would leave
        // nothing to restore.
        saved = zam::intopt();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before hessopt can touch it. The prin option later adds a $print entry here.
        std::ofstream(dir / "job.control") << "$natoms     3\n$end\n";
    }
    void TearDown() override
    {
        zam::intopt() = saved;
        // After a normal read the unit is already closed, so this call relies on a second close
        // being harmless.
        zam::io::close_unit(deck_unit);
        HessTest::TearDown();
    }

    // Runs hessopt on a deck holding the card and a stop line, and returns the grid factor. The
    // defaults mean Hartree-Fock (idft 0) and closed shell; rhf = false gives the UHF heading.
    double read(const std::string& card, std::int64_t idft = 0, bool rhf = true)
    {
        // Opening the stream truncates the deck of an earlier read, and its destruction flushes
        // the new one before open_unit opens the same path.
        std::ofstream(dir / "deck.inp") << card << "\nstop\n";
        zam::io::open_unit(deck_unit, (dir / "deck.inp").string(), zam::io::Status::Old);
        const double grid = zam::hessopt(deck_unit, idft, rhf);
        zam::io::close_unit(deck_unit);
        return grid;
    }

    // Keeps the order of the report, which is the reader's own order and not that of the card.
    // Lines pile up over several reads unless clear_report is called between them.
    std::vector<std::string> echo() const
    {
        std::vector<std::string> lines;
        for (const std::string& l : report())
            if (l.starts_with(" HESS option = "))
                lines.push_back(l);
        return lines;
    }

    zam::IntOpt saved;
};

TEST_F(HessOpt, BareCardSetsTheDefaults)
{
    // Start values that differ from the defaults, so that an untouched field shows up: 7, 8 and 9
    // must become 2'000'000, 0 and 100, while ncache must keep its 4 and reach rspprt.
    zam::intopt().limxmem = 7;
    zam::intopt().limblks = 8;
    zam::intopt().limpair = 9;
    zam::intopt().ncache = 4;
    // Far above 5.0e-5, where the sharpening of thresholds begins, so the plain defaults are what
    // is tested.
    zam::setrval("xlows", 1.0e-3);
    EXPECT_EQ(read("hess"), 0.0);
    EXPECT_TRUE(echo().empty());
    EXPECT_EQ(zam::rgetrval("thr1"), 1.0e-10);
    EXPECT_EQ(*zam::rspthr().thr1, 1.0e-10);
    EXPECT_EQ(zam::rgetrval("threg2"), 1.0e-9);
    EXPECT_EQ(zam::rgetrval("thref1"), 1.0e-10);
    EXPECT_EQ(zam::rgetrval("thref2"), 1.0e-8);
    EXPECT_EQ(zam::rgetrval("thres"), 1.0e-5);
    EXPECT_EQ(zam::rgetrval("xlvsh"), 0.0);
    for (const auto& [key, value] : std::vector<std::pair<const char*, int>>{{"printh", 0},
                                                                           {"maxit", 30},
                                                                           {"reset", 20},
                                                                           {"noacc", 0},
                                                                           {"resta", 0},
                                                                           {"savef", 0},
                                                                           {"wghtd", 1},
                                                                           {"delta", 1},
                                                                           {"scree", 1}})
        EXPECT_EQ(zam::igetival(key), value) << key;
    EXPECT_EQ(zam::intopt().limxmem, 2'000'000);
    EXPECT_EQ(zam::intopt().limblks, 0);
    EXPECT_EQ(zam::intopt().limpair, 100);
    EXPECT_EQ(zam::rspprt().ncache, 4);
    EXPECT_EQ(zam::rspprt().print, 0);
    const std::vector<std::string> lines = report();
    // An assertion that ends the test, because the indexing below would run past the end of a
    // shorter report.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(72, '='));
    EXPECT_EQ(lines[2], "                 The Analytical Hessian Module ");
    EXPECT_EQ(lines[4], "                              RHF ");
    // No $print without prin.
    EXPECT_EQ(zamtest::slurp(dir / "job.control").find("$print"), std::string::npos);
}

TEST_F(HessOpt, GivenOptionsAreAppliedAndEchoed)
{
    zam::setrval("xlows", 1.0e-3);
    // Options without a value (noac, rest, save) count as 1. The three numbers of thr2 are
    // exponents for threg2, thref1 and thref2 in that order, so 11 gives thref1 = 1e-11.
    read("hess prin=1 rese=50 lvsh=0.3 scre=1 noac thr2=9,11,10 iter=12 limi=(1000,2,50) rest save", 0, false);
    EXPECT_EQ(echo(), (std::vector<std::string>{
                          " HESS option = prin   is on ; value =          1",
                          " HESS option = thr2   is on ; value =    9.00000   11.00000   10.00000",
                          " HESS option = iter   is on ; value =         12",
                          " HESS option = noac   is on ; value =          1",
                          " HESS option = rese   is on ; value =         50",
                          " HESS option = limi   is on ; value =       1000           2          50",
                          " HESS option = lvsh   is on ; value =                     not active yet",
                          " HESS option = rest   is on ; value =          1",
                          " HESS option = save   is on ; value =          1",
                      }));
    // The echo repeats the 50 from the card, but the value in force is 30. Likewise lvsh=0.3 is
    // echoed as not active and xlvsh stays 0.
    EXPECT_EQ(zam::igetival("reset"), 30);
    EXPECT_EQ(zam::igetival("printh"), 1);
    EXPECT_EQ(zam::prtopt(), 1);
    EXPECT_EQ(zam::igetival("maxit"), 12);
    EXPECT_EQ(zam::igetival("noacc"), 1);
    EXPECT_EQ(zam::igetival("resta"), 1);
    EXPECT_EQ(zam::igetival("savef"), 1);
    EXPECT_EQ(zam::rgetrval("xlvsh"), 0.0);
    // The tolerance is about 1e-14 of the value, enough for the rounding of a computed power of
    // ten and nothing more.
    EXPECT_NEAR(zam::rgetrval("thref1"), 1.0e-11, 1e-25);
    EXPECT_EQ(zam::intopt().limpair, 50);
    EXPECT_NE(zamtest::slurp(dir / "job.control").find("$print      1"), std::string::npos);
    EXPECT_TRUE(has_line("                              UHF "));
}

TEST_F(HessOpt, TextEchoesAndTheGridFactor)
{
    zam::setrval("xlows", 1.0e-3);
    struct Case {
        const char* card;
        std::int64_t idft;
        std::vector<std::string> echo;
        double grid;
    };
    // An scre of 1 equals the default and gives no echo; 2 does. In the first case the scre line
    // comes last although the option stands first on the card.
    const Case cases[] = {
        {"hess scre=2 nowd nodd", 0,
         {" HESS option = nowd   is on ; value =       No Weight Derivatives in DFT",
          " HESS option = nodd   is on ; value =       No Delta Density in CPHF    ",
          " HESS option = scre   is on ; value =       2-particle density screening"},
         0.0},
        {"hess scre=1", 0, {}, 0.0},
        // Hartree-Fock: the grid factor comes back without an echo.
        {"hess grid=2.5", 0, {}, 2.5},
        {"hess grid=2.5", 3, {" HESS option = grid   is on ; value =    2.50000"}, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card + std::string(" idft ") + std::to_string(c.idft));
        clear_report();
        EXPECT_EQ(read(c.card, c.idft), c.grid);
        EXPECT_EQ(echo(), c.echo);
    }
    // The first case set this to 0 through nowd, but the later cards lack that option: each read
    // starts again from the defaults. The card must therefore be read once more before its stored
    // values can be checked.
    EXPECT_EQ(zam::igetival("wghtd"), 1);
    read("hess scre=2 nowd nodd");
    EXPECT_EQ(zam::igetival("wghtd"), 0);
    EXPECT_EQ(zam::igetival("delta"), 0);
    EXPECT_EQ(zam::igetival("scree"), 2);
}

TEST_F(HessOpt, ValuesThatWouldSpoilTheRunAreRefused)
{
    struct Case {
        const char* card;
        const char* message;
    };
    // Thresholds are given as exponents, so -3 would mean 1000, and 400 would underflow to zero in
    // a double. The card thr2=9,10 lacks its third number.
    const Case cases[] = {
        {"hess foo=1", "wrong keyword= foo"},
        // A missing value would read as 0: a threshold of 1.
        {"hess thr1", "hess option thr1 has no value, in the deck line \"hess thr1\""},
        {"hess thr1=-3", "hess option thr1 out of range"},
        {"hess thr1=0", "hess option thr1 out of range"},
        {"hess thr1=400", "hess option thr1 out of range"},
        {"hess thr2=9,10", "hess option thr2 out of range"},
        {"hess thre=nan", "hess option thre=nan is not a finite number, in the deck line"},
        {"hess iter=0", "hess option iter out of range"},
        {"hess rese", "hess option rese has no value, in the deck line \"hess rese\""},
        {"hess ncac=-1", "hess option ncac out of range"},
        // Grid factors no DFT grid is built from (0, a bare grid, keeps the SCF's).
        {"hess grid=1e-9", "hess grid=1e-09 is out of range: the grid factor must be 0 .the SCF.s grid. or from 1/18 to 1000"},
        {"hess grid=-1", "hess grid=-1 is out of range"},
        {"hess grid=0.05", "hess grid=0.05 is out of range"},
        {"hess grid=5000", "hess grid=5000 is out of range"},
        {"hess grid=nan", "hess option grid=nan is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        // The read runs in a child process that must exit with code 1, so the parent's units and
        // options stay untouched. The message is a regular expression searched for in stderr,
        // which is why dots stand in for the parentheses and the apostrophe.
        EXPECT_EXIT(read(c.card), testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(HessOpt, NearLinearDependencySharpensByTier)
{
    struct Case {
        double xlow;
        double threg2, thref1, thref2, thres;
        bool printed;
    };
    // Tier limits are inclusive: 5.0001e-5 changes nothing, while 5.0e-5 moves thref2 from 1e-8 to
    // 1e-9. Between limits the tier above holds, so 2.0e-6 gives the same as 1.0e-5. In the last
    // tier thres moves the other way, from 1e-5 up to 5e-5.
    const Case cases[] = {
        {5.0001e-5, 1e-9, 1e-10, 1e-8, 1e-5, false},
        {5.0e-5, 1e-9, 1e-10, 1e-9, 1e-5, true},
        {1.0e-5, 1e-9, 1e-11, 1e-10, 1e-5, true},
        {2.0e-6, 1e-9, 1e-11, 1e-10, 1e-5, true},
        {1.0e-6, 1e-10, 1e-11, 1e-11, 1e-5, true},
        {1.0e-7, 1e-11, 1e-12, 1e-12, 5e-5, true},
        {1.0e-9, 1e-11, 1e-12, 1e-12, 5e-5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xlow);
        clear_report();
        zam::setrval("xlows", c.xlow);
        // Set anew on each pass, because hesslindep changes its arguments in place and one tier
        // would otherwise start from the result of the one before.
        double g = 1e-9, f1 = 1e-10, f2 = 1e-8, t = 1e-5;
        zam::hesslindep(g, f1, f2, t, true);
        EXPECT_EQ(g, c.threg2);
        EXPECT_EQ(f1, c.thref1);
        EXPECT_EQ(f2, c.thref2);
        EXPECT_EQ(t, c.thres);
        EXPECT_EQ(has_line("              Near Linear Dependency in the Basis Set"), c.printed);
    }
    clear_report();
    // This lies in the 1.0e-5 tier, so the full reader must report and store 1e-9, 1e-11 and
    // 1e-10.
    zam::setrval("xlows", 2.0e-6);
    read("hess");
    EXPECT_TRUE(has_line(" Sharpen integral thresholds =  1.0000E-09   1.0000E-11   1.0000E-10"));
    EXPECT_EQ(zam::rgetrval("thref1"), 1.0e-11);
    // With thr2 on the card only the notice.
    clear_report();
    // xlows is still 2.0e-6, so sharpening would apply, but the exponents 9, 10 and 8 from the
    // card win: thref1 stays 1e-10 instead of dropping to 1e-11.
    read("hess thr2=9,10,8");
    EXPECT_TRUE(has_line("                integral threshold would be sharper "));
    EXPECT_TRUE(has_line("                were it not for input thresholds    "));
    EXPECT_EQ(zam::rgetrval("thref1"), 1.0e-10);
    EXPECT_EQ(zam::rgetrval("thref2"), 1.0e-8);
}

} // namespace
