// The nmr card's options: the atom list (order, duplicates, ranges), the
// caps and switches that depend on each other, the Malkin functional,
// sticky and published values, the echo, the banner variants, and the
// thresholds of a nearly linearly dependent basis.
#include "nmr_fixture.hpp"

#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/setup/int_options.hpp"
#include "nmr/nmropt.hpp"

#include <cmath>
#include <optional>

namespace {

// Runs nmropt on one card at a time against a five-atom molecule. The integral options are
// process-wide and the cards change them, so they are copied before a test and put back after it.
class NmrOpt : public nmrtest::NmrTest {
protected:
    void SetUp() override
    {
        NmrTest::SetUp();
        saved_opt = zam::intopt();
        // O H C H H
        molecule({8.0, 1.0, 6.0, 1.0, 1.0});
        // Well above the 5e-6 limit for near linear dependency, so thresholds come out as the card
        // gives them unless a test lowers this value.
        zam::setrval("xlows", 1.0e-3);
        zam::setival("nsym", 0);
        zam::setival("dft", 0);
    }
    void TearDown() override
    {
        zam::intopt() = saved_opt;
        NmrTest::TearDown();
    }
    // Writes the card as a deck, parses it and closes the unit, so that a test can read several
    // cards in a row. The idft argument is separate from the stored dft value; a test of a DFT run
    // sets both.
    void read(const std::string& card, std::int32_t idft = 0)
    {
        deck(card);
        zam::nmropt(deck_unit, idft);
        zam::io::close_unit(deck_unit);
    }
    // Picks the option echo out of the whole report, in printed order. The GIAO line has no option
    // prefix and is therefore matched by its full text.
    std::vector<std::string> echo() const
    {
        std::vector<std::string> out;
        for (const std::string& l : report())
            if (l.starts_with(" NMR option = ") || l == " GIAO basis is not used.")
                out.push_back(l);
        return out;
    }
    zam::IntOpt saved_opt;
};

TEST_F(NmrOpt, EdgeCasesOfTheOptions)
{
    struct Case {
        const char* card;
        std::int32_t idft;
        std::vector<std::int32_t> atoms;
        std::int32_t reset, nogiao, itrsl, ncphf, malk;
    };
    // The atoms are O H C H H, numbered 1 to 5. An element that is not in the molecule (chlo)
    // selects nothing, and the list falls back to all five. A reset of 50 is cut to 30 while 7 is
    // kept. The translation option is dropped with nogi=1 but survives nogi=2. A functional named
    // on the card wins over the one of the SCF: b97-1 gives 25 although idft is 20.
    const Case cases[] = {
        {"nmr", 0, {1, 2, 3, 4, 5}, 20, 0, 0, 1, 0},
        // The range first, then the hydrogens not listed yet.
        {"nmr for=1,3 hydr", 0, {1, 2, 3, 4, 5}, 20, 0, 0, 1, 0},
        {"nmr for=2,3 hydr", 0, {2, 3, 4, 5}, 20, 0, 0, 1, 0},
        // Element words in their table order, whatever the card's order.
        {"nmr oxyg hydr", 0, {2, 4, 5, 1}, 20, 0, 0, 1, 0},
        {"nmr carb oxyg", 0, {3, 1}, 20, 0, 0, 1, 0},
        {"nmr chlo", 0, {1, 2, 3, 4, 5}, 20, 0, 0, 1, 0},
        {"nmr rese=50", 0, {1, 2, 3, 4, 5}, 30, 0, 0, 1, 0},
        {"nmr rese=7", 0, {1, 2, 3, 4, 5}, 7, 0, 0, 1, 0},
        {"nmr nogi=1 trsl=2", 0, {1, 2, 3, 4, 5}, 20, 1, 0, 1, 0},
        {"nmr nogi=2 trsl=2", 0, {1, 2, 3, 4, 5}, 20, 2, 2, 1, 0},
        {"nmr trsl=3", 0, {1, 2, 3, 4, 5}, 20, 0, 3, 1, 0},
        // A blank Malkin value takes the SCF's functional: none here.
        {"nmr malk", 0, {1, 2, 3, 4, 5}, 20, 0, 0, 1, 0},
        {"nmr malk=B3LYP", 20, {1, 2, 3, 4, 5}, 20, 0, 0, 1, 20},
        {"nmr malk=b97-1", 20, {1, 2, 3, 4, 5}, 20, 0, 0, 1, 25},
        {"nmr nocp", 0, {1, 2, 3, 4, 5}, 20, 0, 0, 0, 0},
        // wah always solves the uncoupled equations.
        {"nmr", 22, {1, 2, 3, 4, 5}, 20, 0, 0, 0, 0},
    };
    // The cases share one process, so they also show that a card starts from the defaults again:
    // after rese=7 the next card is back at 20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        zam::setival("dft", c.idft);
        read(c.card, c.idft);
        const zam::NmrPar& par = zam::nmrpar();
        EXPECT_EQ(par.atoms, c.atoms);
        EXPECT_EQ(zam::igetival("reset"), c.reset);
        EXPECT_EQ(zam::igetival("nogiao"), c.nogiao);
        EXPECT_EQ(par.nogiao, c.nogiao);
        EXPECT_EQ(par.itrsl, c.itrsl);
        EXPECT_EQ(zam::igetival("ncphf"), c.ncphf);
        EXPECT_EQ(zam::igetival("malk"), c.malk);
    }
    // A blank Malkin value in a DFT run.
    zam::setival("dft", 9);
    read("nmr malk", 9);
    EXPECT_EQ(zam::igetival("malk"), 9);
}

TEST_F(NmrOpt, DefaultsPublishedValuesAndStickyVcd)
{
    // The default cache setting is taken from the integral options, so a value other than the
    // usual one is planted here and expected in par.ncache; ncac=5 on the second card overrides
    // it.
    zam::intopt().ncache = 3;
    read("nmr");
    // The reference is bound once and read again after the second card, which relies on nmropt
    // updating the same object in place.
    const zam::NmrPar& par = zam::nmrpar();
    EXPECT_EQ(par.maxit, 30);
    EXPECT_EQ(par.ncache, 3);
    EXPECT_EQ(par.iprint, 0);
    EXPECT_EQ(par.igauge, 0);
    EXPECT_EQ(*zam::rspthr().thr1, 1.0e-10);
    EXPECT_EQ(zam::rgetrval("thr2"), 1.0e-10);
    EXPECT_EQ(zam::rgetrval("thr3"), 1.0e-8);
    EXPECT_EQ(par.thres, 1.0e-5);
    EXPECT_EQ(zam::rgetrval("xlvsh"), 0.0);
    EXPECT_EQ(zam::intopt().limxmem, 800000);
    EXPECT_EQ(zam::intopt().limblks, 0);
    EXPECT_EQ(zam::intopt().limpair, 100);
    int present = 0;
    // Asks whether the name exists at all, since vcd is not set until a card requests it.
    zam::tstival("vcd", present);
    EXPECT_EQ(present, 0);

    // Thresholds are given as negative powers of ten: thr1=12 means 1e-12 and thre=6 means 1e-6.
    // The tolerances below are about 1e-15 of the value, enough for rounding in the power.
    read("nmr vcd thr1=12 iter=7 thre=6 limi=(1000,2,50) ncac=5 lvsh=0.25 gaug=2 noac");
    EXPECT_EQ(zam::igetival("vcd"), 1);
    EXPECT_NEAR(*zam::rspthr().thr1, 1.0e-12, 1e-27);
    EXPECT_EQ(par.maxit, 7);
    EXPECT_NEAR(par.thres, 1.0e-6, 1e-21);
    EXPECT_EQ(zam::intopt().limxmem, 1000);
    EXPECT_EQ(zam::intopt().limpair, 50);
    EXPECT_EQ(par.ncache, 5);
    EXPECT_EQ(par.igauge, 2);
    EXPECT_EQ(par.noacc, 1);
    EXPECT_EQ(zam::rgetrval("xlvsh"), 0.25);
    // vcd stays for later cards of the job.
    read("nmr");
    EXPECT_EQ(zam::igetival("vcd"), 1);
}

TEST_F(NmrOpt, EchoOfTheGivenOptions)
{
    read("nmr prin=1 for=2,3 thr2=9,7 rese=50 nogi=1 gaug=1 noac ncac=4 hydr sulf nocp malk=blyp vcd lvsh=0.5",
         9);
    // The echo follows a fixed order, not that of the card: rese was given before nogi but is
    // printed after it. It shows the values as given, so rese appears as 50 and not as the capped
    // 30, while thr2=9,7 is printed as the thresholds 1e-9 and 1e-7. The options gaug, noac and
    // ncac get no echo line.
    EXPECT_EQ(echo(), (std::vector<std::string>{
                          " NMR option = prin is on - value =          1  ",
                          " NMR option = for  is on - value =          2           3  ",
                          " NMR option = thr2 is on - value =  0.10000E-08  0.10000E-06 ",
                          " NMR option = nogi is on - value =          1  ",
                          " GIAO basis is not used.",
                          " NMR option = rese is on - value =         50  ",
                          " NMR option = lvsh is on - value =  0.50000E+00 ",
                          " NMR option = hydr is on - value = hydrogen   nuclei of interest",
                          " NMR option = sulf is on - value = sulfur     nuclei of interest",
                          " NMR option = nocp is on",
                          " NMR option = malk is on - XC functional: blyp  ",
                          " NMR option = vcd  is on",
                      }));
    const std::vector<std::string> lines = report();
    // Atoms 2 and 3 come from for=2,3, and hydr adds 4 and 5, since 2 is already listed. There is
    // no sulfur, so sulf adds nothing.
    EXPECT_NE(std::ranges::find(lines, " NMR shift requested for   4 nuclei "), lines.end());
    EXPECT_NE(std::ranges::find(lines, "----            the CPHF method - gauge orig. on atom  1            ---"),
              lines.end());
    EXPECT_NE(std::ranges::find(lines, "----" + std::string(18, ' ') + "without any acceleration" + std::string(22, ' ') +
                                           "----"),
              lines.end());
    // Without prin nothing is echoed.
    clear_report();
    read("nmr hydr thr2=9,7");
    EXPECT_TRUE(echo().empty());
    // The report accumulates over cards; without clearing it, banner lines of an earlier card
    // could satisfy the next search.
    clear_report();
    read("nmr nogi=1");
    const std::vector<std::string> common = report();
    EXPECT_NE(std::ranges::find(common, "----" + std::string(15, ' ') + "the CPHF method - gauge orig. (0.0)" +
                                            std::string(14, ' ') + "----"),
              common.end());
}

TEST_F(NmrOpt, NearLinearDependencySharpensTheIntegralThreshold)
{
    struct Case {
        double xlows;
        std::int32_t nsym;
        std::string card;
        double thr2, thr3, thres;
        bool loosened;
    };
    // Below 5e-6 both integral thresholds become 1e-6 times xlows, divided by nsym when there is
    // symmetry, but not less than 1e-12. For xlows = 2e-6 without symmetry that is 2e-12 for thr2
    // and thr3 alike, whatever their defaults. At 5e-8 the product 5e-14 is raised to the floor,
    // and the CPHF threshold is loosened from 1e-5 to 5e-5.
    const Case cases[] = {
        {5.0e-6, 0, "nmr thr2=9,7", 1e-9, 1e-7, 1e-5, false},
        // 1e-6 * 1e-6 / 2 is below the floor.
        {1.0e-6, 2, "nmr thr2=9,7", 1e-12, 1e-12, 1e-5, false},
        {2.0e-6, 0, "nmr", 1e-12 * 2.0, 1e-12 * 2.0, 1e-5, false},
        {5.0e-8, 0, "nmr", 1e-12, 1e-12, 5e-5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xlows);
        clear_report();
        zam::setrval("xlows", c.xlows);
        zam::setival("nsym", c.nsym);
        read(c.card);
        // The tolerance is relative, because the expected values run from 1e-7 down to 1e-12.
        EXPECT_NEAR(zam::rgetrval("thr2"), c.thr2, 1e-6 * c.thr2);
        EXPECT_NEAR(zam::rgetrval("thr3"), c.thr3, 1e-6 * c.thr3);
        EXPECT_NEAR(zam::nmrpar().thres, c.thres, 1e-6 * c.thres);
        const std::vector<std::string> lines = report();
        const bool sharpened = std::ranges::find(lines, "              Near Linear Dependency in Basis Set") != lines.end();
        // The comparison is strict: the first case sits exactly on 5e-6 and must keep the
        // thresholds of its card.
        EXPECT_EQ(sharpened, c.xlows < 5.0e-6);
        EXPECT_EQ(std::ranges::find(lines, "                loosen  threshold for cphf conv ") != lines.end(), c.loosened);
    }
}

TEST_F(NmrOpt, BadValuesEndTheRun)
{
    struct Case {
        const char* card;
        const char* message;
    };
    // The messages are regular expressions. In 1e.300 the dot stands for the sign that number
    // formatting puts into the exponent, since a bare plus would act as an operator.
    const Case cases[] = {
        {"nmr malk=xyz", "undefined dft XC potential parameters:28 28"},
        {"nmr thr2", "nmr option thr2 has no value, in the deck line \"nmr thr2\""},
        {"nmr thr1=nan", "nmr option thr1=nan is not a finite number, in the deck line"},
        {"nmr gaug=9", "gauge-origin atom outside the molecule"},
        // Ranges outside the molecule or reversed are refused.
        {"nmr for=3,1", "nmr for=3,1 is out of range: the atoms i,j must lie in 1 to 5 with i at most j"},
        {"nmr for=4,9 carb", "nmr for=4,9 is out of range: the atoms i,j must lie in 1 to 5 with i at most j"},
        // Shifts that move the CPHF solution off the response (or leave
        // nothing of it).
        {"nmr lvsh=-1", "nmr lvsh=-1 is out of range: the CPHF level shift must lie in 0 to 1 hartree"},
        {"nmr lvsh=1e300", "nmr lvsh=1e.300 is out of range"},
        {"nmr lvsh=1.5", "nmr lvsh=1.5 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        // A refused card ends the child process only, so the options held by the test process stay
        // as they were for the next case.
        EXPECT_EXIT(read(c.card), testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(NmrOpt, HelpersOfTheAtomListAndTheGaugeOrigin)
{
    const zam::NucTable nuc = zam::nuctable(5);
    std::vector<std::int32_t> list{4};
    // Appends the atoms of charge 1 in atom order and skips those already listed: starting from 4,
    // hydrogens 2 and 5 are added behind it.
    zam::selnucz(1.0, nuc, 5, list);
    EXPECT_EQ(list, (std::vector<std::int32_t>{4, 2, 5}));
    // Index 0 means the coordinate origin; a positive index gives the position of that atom.
    EXPECT_EQ(zam::gaugeorg(nuc, 0), (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_EQ(zam::gaugeorg(nuc, 3), nuc.xyz(3));
    std::int32_t heavy = -1;
    zam::heavyat(nuc, 5, heavy);
    EXPECT_EQ(heavy, 1);
    // Only dummy atoms: left alone.
    molecule({0.0, 0.0});
    // Set back to -1 because the call above left 1 (the oxygen) in it. With nuclei of charge zero
    // heavyat does not write its result, so a caller has to initialise the variable beforehand.
    heavy = -1;
    zam::heavyat(zam::nuctable(2), 2, heavy);
    EXPECT_EQ(heavy, -1);
}

} // namespace
