// Card options whose values no job file can hold are refused where the card
// is read, naming the card, the option and the range, before the card
// writes anything; and decks that lack the card a later one needs keep the
// message of the value looked for in vain and gain a line that says what
// the deck lacks.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\n"
                          " o 0 0 0\n"
                          " h 0 0.757 0.587\n"
                          " h 0 -0.757 0.587\n"
                          "\n";
const std::string water_scf = water + "basi=sto-3g\nscf\n";
// The atoms of a second geometry card, up to the card that ends them.
const std::string second_water = water.substr(water.find('\n') + 1) + "scf\n";

// The first line of `lines` that holds `text`, or -1.
long line_holding(const std::vector<std::string>& lines, const std::string& text)
{
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k].find(text) != std::string::npos)
            return long(k);
    return -1;
}

struct RangeCase {
    const char* name;
    std::string cards;   // after the water SCF
    std::string refusal; // the message after "<card> "
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class OptionRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(OptionRanges, AreRefusedWhenTheCardIsRead)
{
    const RangeCase& c = GetParam();
    const fs::path dir = test_directory();
    // The job files of the water SCF, as a run that stops there leaves them;
    // the deck with the refused card writes the same coordinates first.
    ASSERT_EQ(run_deck_in(dir, water_scf).status, 0);
    const std::string coord = slurp(dir / "w.coord");
    const RunResult r = run_deck_in(dir, water_scf + c.cards);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string message = " " + c.refusal;
    EXPECT_GE(find_line(lines_of(r.err), message), 0) << message << "\nnot in\n" << r.err;
    std::vector<std::string> report = lines_of(slurp(dir / "w.out"));
    for (std::string& line : report)
        line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_GE(find_line(report, message), 0);
    // Nothing the card writes reached the job files.
    EXPECT_EQ(slurp(dir / "w.coord"), coord);
    const std::string control = slurp(dir / "w.control");
    EXPECT_EQ(control.find('*'), std::string::npos) << control;
    EXPECT_FALSE(fs::exists(dir / "w.opt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRanges,
    testing::Values(
        RangeCase{"path_iter", "path iter=2147483647\nscf\nforc\npath\njump\n",
                  "path iter=2147483647 is out of range: the point count must lie in 1 to 9999"},
        RangeCase{"path_dmax", "path dmax=1e300\nscf\nforc\npath\njump\n",
                  "path dmax=1e+300 is out of range: the step must lie in 0.0001 to 10"},
        // A tolerance that F9.6 writes as zero.
        RangeCase{"path_dtol", "path dtol=1e-7\nscf\nforc\npath\njump\n",
                  "path dtol=1e-07 is out of range: the tolerance must lie in 0.000001 to 1"},
        RangeCase{"path_iter_not_a_number", "path iter=many\nscf\nforc\npath\njump\n",
                  "path option iter=many is not an integer, in the deck line \"path iter=many\""},
        RangeCase{"opti_optc", "opti optc=2147483647\nscf\nforc\njump\n",
                  "opti optc=2147483647 is out of range: the cycle count must lie in 1 to 9999"},
        RangeCase{"opti_dmax", "opti dmax=1000\nscf\nforc\njump\n",
                  "opti dmax=1000 is out of range: the step size must lie in 0.001 to 10"},
        RangeCase{"opti_mode_beyond_its_field", "opti mode=-5000\nscf\nforc\njump\n",
                  "opti mode=-5000 is out of range: the mode must lie in 0 to 9999"},
        RangeCase{"prop_lmax", "prop efg lmax=2147483647\n",
                  "prop lmax=2147483647 is out of range: the angular order must lie in 0 to 30"},
        RangeCase{"prop_nrad", "prop efg nrad=2147483647\n",
                  "prop nrad=2147483647 is out of range: the radial points must lie in 0 (by the factor) to 400"},
        RangeCase{"prop_fact", "prop efg fact=1e300\n",
                  "prop fact=1e+300 is out of range: the radial grid factor must lie above 0 and at most 10"},
        RangeCase{"prop_radf", "prop spin radf=100\n",
                  "prop radf=100 is out of range: the cut-off length factor must lie above 0 and at most 10"},
        RangeCase{"ffld_cuto", "ffld cuto=1e300\n",
                  "ffld cuto=1e+300 is out of range: the van der Waals cutoff must lie in 0 to 1000 angstrom"},
        RangeCase{"hess_limi", "hess limi=2147483648\n",
                  "hess limi=2147483648,0,0 is out of range: the three limits (words, quartets, pairs per block) "
                  "must lie in 1 to 2147483647, 0 to 2147483647 and 1 to 2147483647"},
        RangeCase{"forc_limi_without_pairs", "forc limi=800000,0,0\n",
                  "forc limi=800000,0,0 is out of range: the three limits (words, quartets, pairs per block) "
                  "must lie in 1 to 2147483647, 0 to 2147483647 and 1 to 2147483647"},
        RangeCase{"nmr_limi_not_numbers", "nmr limi=lots\n",
                  "nmr option limi=lots is not an integer, in the deck line \"nmr limi=lots\""},
        // The semi card computes its own gradient: the forc card after it
        // still reads its options as after any SCF.
        RangeCase{"forc_after_semi_thr1_negative", "semi\nforc thr1=-1\n",
                  "forc thr1=-1 is out of range: the integral threshold exponent must lie in 6 to 300 (threshold "
                  "10^-x)"},
        RangeCase{"forc_after_semi_thr1_past_4_bytes", "semi\nforc thr1=99999999999\n",
                  "forc thr1=99999999999 is out of range: the integral threshold exponent must lie in 6 to 300 "
                  "(threshold 10^-x)"},
        RangeCase{"forc_after_semi_thr2", "semi\nforc thr2=1e9\n",
                  "forc thr2=1e9 is out of range: the integral threshold exponent must lie in 6 to 300 (threshold "
                  "10^-x)"},
        RangeCase{"forc_after_semi_unknown_option", "semi\nforc xyzw=3\n", "wrong keyword= xyzw"},
        RangeCase{"geom_mult_past_4_bytes", "geom=zam mult=2147483648\n" + second_water,
                  "geom mult=2147483648 is out of range: mult takes a 4-byte integer, -2147483648 to 2147483647"},
        RangeCase{"geom_mult_zero", "geom=zam mult=0\n" + second_water,
                  "geom mult=0 is out of range: the multiplicity 2S+1 must be 1 or more"}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Values at the ends of the ranges are taken, and the option lines hold
// them. (The optimisation has no forces: it stops at its second pass, after
// the options file is written.)
TEST(OptionRanges, EndsOfTheRangesAreWritten)
{
    const fs::path dir = test_directory();
    const RunResult r = run_deck_in(dir, water_scf + "prop spin fact=10 radf=10 lmax=0 nrad=400\n"
                                                "opti optc=9999 dmax=10 gtol=1 etol=1 prin=-9\nscf\njump\n");
    EXPECT_NE(r.err.find("No gradient file in a second pass"), std::string::npos) << r.err;
    const std::string control = slurp(dir / "w.control");
    EXPECT_NE(control.find("$prop_grid  fac=10.0000  r0f=10.0000  LMax=    0    400    0"), std::string::npos)
        << control;
    const std::string opt = slurp(dir / "w.opt");
    for (const char* line :
         {"$optcycle  9999\n", "$stepsize  10.000000\n", "$gtol   1.000000\n", "$etol  1.00000000\n", "$print  -9\n"})
        EXPECT_NE(opt.find(line), std::string::npos) << line << "\n" << opt;
}

// Values at the ends of the new ranges, and the bare forms and words the
// cards know, still run to the end.
struct GoodCase {
    const char* name;
    std::string deck;
};

void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << c.name;
}

class EdgeValues : public testing::TestWithParam<GoodCase> {};

TEST_P(EdgeValues, Run)
{
    const GoodCase& c = GetParam();
    const RunResult r = run_deck_in(test_directory(), c.deck);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("out of range"), std::string::npos) << r.err;
}

const std::string local_scf = water + "basi=sto-3g\nscf loca=pipe\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeValues,
    testing::Values(
        GoodCase{"cpu_and_calc", "cpu ints=8 accu=17 cach=1\ncalc meth=dft time=0\n" + water_scf},
        GoodCase{"geom_edges", "geom=zam mult=1 symm=0 dist=0.001 fiel=0,0,0.001\n o 0 0 0\n h 0 0.757 0.587\n"
                               " h 0 -0.757 0.587\n\nbasi=sto-3g\nscf\n"},
        // A first orbital of 0 is the default pair.
        GoodCase{"gues_default_pair", water + "basi=sto-3g\ngues=huckel swap=0,0 angl=-360\nscf\n"},
        GoodCase{"semi_edges", water + "semi=am1 dthr=1 lvsh=0 diis=0\n"},
        GoodCase{"forc_after_semi_edges", water + "semi\nforc prin=2 thr1=6 thr2=300 ncac=1\n"},
        GoodCase{"pop_edges", water_scf + "pop pthr=0\npop pthr=100\n"},
        GoodCase{"hess_edges", water_scf + "hess rese=30 scre=2 ncac=1\n"},
        GoodCase{"nmr_edges", water_scf + "nmr for=1,3 gaug=3 nogi=1 trsl=0 rese=1\n"},
        GoodCase{"pola_edges", water_scf + "pola rese=30 thre=5\n"},
        GoodCase{"opti_words_and_bare_forms", water_scf + "opti rege=all back=full hess=unit\nscf\nforc\njump\n"
                                                          "opti rege back hess\nscf\nforc\njump\n"},
        GoodCase{"freq_edges", water_scf + "hess\nfreq temp=100000 pres=1000000 lowf=0\n"},
        GoodCase{"cosm_edges", water + "basi=sto-3g\ncosm lcav=0 nppa=362 nspa=92 epsi=1 ampr=1e-5 dise=0.5\nscf\n"},
        GoodCase{"inte_edges", water + "basi=sto-3g\ninte rout=0 thre=10,6 limi=1,0,1 ncac=1\nscf\n"},
        GoodCase{"mp2_edges", local_scf + "mp2 scs=0,10 maxd=1000000 orbs=1,5\n"},
        GoodCase{"lmp2_edges", local_scf + "lmp2 eqor=0 clim=1e-7 epsi=0,0\n"}),
    [](const testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

struct LackingCase {
    const char* name;
    std::string deck;
    std::string message; // a text of the message line, as it always was
    std::string remedy;  // a text of the line after it
};

void PrintTo(const LackingCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeckLacks : public testing::TestWithParam<LackingCase> {};

TEST_P(DeckLacks, KeepsTheMessageAndSaysWhat)
{
    const LackingCase& c = GetParam();
    const fs::path dir = test_directory();
    const RunResult r = run_deck_in(dir, c.deck);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::vector<std::string>& lines : {lines_of(r.err), lines_of(slurp(dir / "w.out"))}) {
        const long message = line_holding(lines, c.message);
        ASSERT_GE(message, 0) << c.message << "\nnot in\n" << r.err;
        ASSERT_LT(std::size_t(message + 1), lines.size());
        EXPECT_NE(lines[std::size_t(message + 1)].find(c.remedy), std::string::npos) << lines[std::size_t(message + 1)];
    }
    // The end line carries the plain line with its remedy, not the internal message.
    EXPECT_NE(r.out.find("ZAM Fatal Error: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.remedy.substr(0, 40)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.message), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeckLacks,
    testing::Values(
        LackingCase{"hess_before_the_geometry", "hess\n" + water_scf, "no such value exists SymFunPr",
                    "The deck has no geometry card before the hess card: give the molecule on a geom card ahead of "
                    "it (a bare geom card takes the molecule of the job files)"},
        LackingCase{"numh_over_a_force_field", water + "numh\nffld=uff\njump\n", "no such value exists ithr",
                    "The deck has no basi card between the geometry and the numh card"},
        LackingCase{"forces_over_a_force_field", water + "numh\nffld=uff\nforc\njump\n",
                    "Unable to find Keyword $xlow in <control> file",
                    "The deck has no basi card between the geometry and the forc card"},
        LackingCase{"forces_without_scf", water + "basi=sto-3g\nforc\n",
                    "Unable to find Keyword $wavefunc in <control> file",
                    "The deck has no scf card between the basi card and the forc card"},
        // The geometry card is misspelt: its lines are unidentified cards,
        // and the optimisation has no molecule.
        LackingCase{"lost_geometry_before_an_empty_optimisation",
                    "mole=zam\n o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\nopti\njump\n",
                    "The opti card has no molecule to work on",
                    "The deck has no geometry card before the opti card"}),
    [](const testing::TestParamInfo<LackingCase>& info) { return std::string(info.param.name); });

// A deck without a geometry card on the job files of an earlier run: the
// molecule of the job files is not the run's until a geometry card reads it.
TEST(DeckLacks, GeometryCardOnTheJobFilesOfAnEarlierRun)
{
    const fs::path dir = test_directory();
    ASSERT_EQ(run_deck_in(dir, water_scf).status, 0);
    for (const char* deck : {"basi=sto-3g\nscf\n", "opti\nscf\nforc\njump\n"}) {
        SCOPED_TRACE(deck);
        const RunResult r = run_deck_in(dir, deck);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> err = lines_of(r.err);
        const long remedy = line_holding(err, "The deck has no geometry card before the ");
        ASSERT_GE(remedy, 1) << r.err;
        EXPECT_TRUE(err[std::size_t(remedy - 1)].find("no such value exists na") != std::string::npos ||
                    err[std::size_t(remedy - 1)].find("The opti card has no molecule to work on") !=
                        std::string::npos)
            << r.err;
    }
    // With a bare geometry card the same job files make a run.
    EXPECT_EQ(run_deck_in(dir, "geom\nbasi=sto-3g\nscf\n").status, 0);
}

} // namespace
