// The converter of foreign input decks, end to end: a table of decks with
// the CONV keyword and the <job>.zam each must give, the report of such a
// run, decks that stay as they are, a converted deck that runs to the
// energy of the program's own deck, and the input errors that stop the run
// before <job>.zam or the deck is touched.
#include "core/errors.hpp"
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string converted_line = " Only input conversion was done, ZAM input is in w.zam";

struct ConvCase {
    const char* name;
    std::string deck;
    std::string zam;      // the converted deck, line by line
    std::string warnings; // report lines between the banner-less start and the conversion lines
};

void PrintTo(const ConvCase& c, std::ostream* os)
{
    *os << c.name;
}

class Conversion : public ScfRun, public testing::WithParamInterface<ConvCase> {};

TEST_P(Conversion, GivesTheDeckOfOwnCards)
{
    const ConvCase& c = GetParam();
    // An earlier, longer w.zam must not leave its end behind.
    spit(dir / "w.zam", std::string(4000, 'x') + "\n");
    const RunResult r = run(c.deck);
    ASSERT_EQ(r.status, 0) << r.err << out();
    EXPECT_EQ(slurp(dir / "w.zam"), c.zam);
    EXPECT_EQ(out(), c.warnings + " The input converter found the CONV keyword\n" + converted_line + "\n");
    EXPECT_FALSE(fs::exists(dir / "w.control"));
}

const std::string h2 = "\n0 1\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n";
const std::string h2_cards = "h 0.0 0.0 0.0\nh 0.0 0.0 0.74\n";
const std::string h2_geometry = "GEOM=zam  GEOP SYMM=0.000010 CHARge=   0 MULT=1\n";

INSTANTIATE_TEST_SUITE_P(
    Decks, Conversion,
    testing::Values(
        ConvCase{"DftOptimisationOfAZmatrix",
                 "%mem=1500\n#p rb3lyp/6-31g* opt\n\nwater optimisation\n\n0 1\nO\nH 1 r\nH 1 r 2 a\n\nr 0.96\n"
                 "a 104.5\n\nconv\n",
                 "%MEM=1500\nTITLE=water optimisation\nGEOM=ZMAT GEOP SYMM=0.000010 CHARge=   0 MULT=1\no\nh 1 r\n"
                 "h 1 r 2 a\nVARIABLES\nr 0.96\na 104.5\nBASIS=3-21G\nSCF ITER=6  DFTP=b3lyp\n"
                 "BASIS=6-31g*          PRINT=3\nOPTI    PRINT=3\nSCF LOCA=PIPEK PRINT=3 DFTP=b3lyp\nFORCE\nJUMP\n"
                 "GEOM GEOP\n",
                 ""},
        ConvCase{"OpenShellSinglePointTitleWithConv", "# uhf/sto-3g geom=cart\n\nCONV test\n\n0 2\nH 0.0 0.0 0.0\n",
                 "TITLE=CONV test\nGEOM=zam  GEOP SYMM=0.000010 CHARge=   0 MULT=2\nh 0.0 0.0 0.0\nBASIS=sto-3g\n"
                 "INTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\n",
                 ""},
        ConvCase{"WordsBeforeTheMethodJoinIt", "CONV\n#p opt b3lyp/6-31g* geom=cart\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=3-21G\nSCF ITER=6  DFTP=opt b3lyp\nBASIS=6-31g*          PRINT=3\nINTE THRE=7,9\n"
                     "SCF LOCA=PIPEK  THRE=4  DFTP=opt b3lyp\n",
                 ""},
        ConvCase{"TransitionStateWithCoordinatesAndCycles",
                 "conv\n# HF/STO-3G geom=cart Opt=TS coord=zmat optcyc=20\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nOPTI COOR=zmat TYPE=ts OPTC=20\nSCF LOCA=PIPEK\nFORCE\nJUMP\nGEOM GEOP\n",
                 ""},
        // The word ts alone asks for a transition state as opt=ts does.
        ConvCase{"TransitionStateWord", "conv\n# hf/sto-3g geom=cart opt(ts)\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nOPTI  TYPE=ts\nSCF LOCA=PIPEK\nFORCE\nJUMP\nGEOM GEOP\n",
                 ""},
        ConvCase{"OptimisationThenFrequenciesOnTwoRouteLines",
                 "conv\n# hf/sto-3g geom=cart opt\nfreq step=10\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nOPTI\nSCF LOCA=PIPEK\nFORCE\nJUMP\nGEOM GEOP\nNUMH FDSTep=0.001890\n"
                     "GEOM NOORient Print=1\nSCF\nFORCe\nJUMP\nGEOM print=1\nFREQ\n",
                 ""},
        // Unknown words are passed over with their values only; commas
        // separate words; other resource lines are left out.
        ConvCase{"UnknownWordsAndOtherResourceLines",
                 "%nproc=4\nconv\n# hf/sto-3g int=(grid=ultrafine) opt,freq geom=cart\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nOPTI\nSCF LOCA=PIPEK\nFORCE\nJUMP\nGEOM GEOP\nNUMH\nGEOM NOORient Print=1\nSCF\n"
                     "FORCe\nJUMP\nGEOM print=1\nFREQ\n",
                 "convinp\nWARNING: resource line not converted: %nproc=4\nreadop2\nwrong keyword= int\n"
                 "readop2\nwrong keyword= ultr\n"},
        ConvCase{"UnknownWordBeforeTheJobWords", "conv\n# hf/sto-3g int=ultrafine opt freq geom=cart\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nOPTI\nSCF LOCA=PIPEK\nFORCE\nJUMP\nGEOM GEOP\nNUMH\nGEOM NOORient Print=1\nSCF\n"
                     "FORCe\nJUMP\nGEOM print=1\nFREQ\n",
                 "readop2\nwrong keyword= int\n"},
        // A basis name longer than its field is not cut into another one.
        ConvCase{"LongBasisNameKeptWhole", "conv\n# hf/6-311++g(2df,2pd) geom=cart\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=3-21G\nSCF ITER=6\nBASIS=6-311++g(2df,2pd)\nINTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\n",
                 ""},
        // File names keep their case.
        ConvCase{"MemoryInWordsAndBothFileLines",
                 "%mem=3000000\n%chk=Run1\n%RWF=/Scr/Dir\nconv\n# hf/sto-3g geom=cart\n\nt\n" + h2,
                 "%MEM=4\nFILE SAVE=Run1 CHK=Run1 SCR=/Scr/Dir\nTITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nINTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\n",
                 ""},
        // 2 GB of 8-byte words, rounded up to megawords; a later line wins.
        ConvCase{"MemoryInBytesAndScratchLineAlone",
                 "%mem=10\n%mem=2GB\n%rwf=/tmp/x\nconv\n# hf/sto-3g geom=cart\n\nt\n" + h2,
                 "%MEM=269\nFILE  SCR=/tmp/x\nTITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nINTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\n",
                 ""},
        // Beyond 2000 megawords the %MEM card counts words.
        ConvCase{"LargeMemoryInWords", "%mem=500MW\n%mem=3000MW\nconv\n# hf/sto-3g geom=cart\n\nt\n" + h2,
                 "%MEM=3146000000\nTITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nINTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\n",
                 ""},
        ConvCase{"TightSinglePointWithForces", "conv\n# hf/sto-3g geom=cart scf=Tight forc scfcyc=50\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards + "BASIS=sto-3g\nSCF LOCA=PIPEK ITER=50\nFORCE\n", ""},
        ConvCase{"GuessReadGeometryFileBohrNoSymmetryLevelShift",
                 "conv\n# b3lyp/6-31g* gues=Read file=Mol.XYZ nosymm units=au vshift=0.5\n\nfirst\nsecond\nlast\n"
                 "\n0 1\nignored line\n",
                 "TITLE=first\nTEXT last\nGEOM=ZMAT GEOP SYMM=0.000000 CHARge=   0 MULT=1 bohr  FILE=Mol.XYZ\n"
                 "BASIS=6-31g*\nGUESS=read\nINTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4  DFTP=b3lyp LVSH=0.50\n",
                 ""},
        ConvCase{"SmallBasisStepCarriesTheGuess", "conv\n# hf/6-31g gues=huckel vshift=1.25 geom=cart\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=3-21G\nSCF ITER=6" + std::string(22, ' ') + "LVSH=1.25\nBASIS=6-31g\nGUESS=read\n"
                     "INTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4  LVSH=1.25\n",
                 ""},
        ConvCase{"PopulationNmrAndMp2", "conv\n#p mp2/6-31g* geom=cart pop=nbo nmr maxdisk=100\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=3-21G\nSCF ITER=6\nBASIS=6-31g*          PRINT=3\nSCF LOCA=PIPEK\nNBO\nNMR PRINT=3\n"
                     "MP2 MAXD=100 PRINT=3\n",
                 ""},
        ConvCase{"DynamicsWithNmrInTheLoop",
                 "conv\n# hf/sto-3g geom=cart dyna timestep=5 maxcyc=100 temp=300 nmr pop=full\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nDYNA STEP=5          MAXC=100        TEMP=300.\nSCF LOCA=PIPEK\nFORCE\nNMR\n"
                     "JUMP\n",
                 ""},
        ConvCase{"PopulationOtherThanNbo", "conv\n# hf/sto-3g geom=cart pop=Full\n\nt\n" + h2,
                 "TITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nINTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\nPOP=full\n",
                 ""},
        // Values too wide for their columns are written whole; a long
        // title is cut.
        ConvCase{"WideValuesAndALongTitle",
                 "conv\n# hf/sto-3g geom=cart symm=12.5\n\n" + std::string(90, 'T') +
                     "\n\n-1000,10\nH 0.0 0.0 0.0\n",
                 "TITLE=" + std::string(74, 'T') +
                     "\nGEOM=zam  GEOP SYMM=12.500000 CHARge=-1000 MULT=10\nh 0.0 0.0 0.0\nBASIS=sto-3g\n"
                     "INTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\n",
                 ""},
        // The charge and multiplicity may stand on lines of their own.
        ConvCase{"NoTitleChargeOverTwoLines", "conv\n# hf/sto-3g geom=cart\n\n\n1\n\n2\nH 0.0 0.0 0.0\n",
                 "TITLE=\nGEOM=zam  GEOP SYMM=0.000010 CHARge=   1 MULT=2\nh 0.0 0.0 0.0\nBASIS=sto-3g\n"
                 "INTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\n",
                 ""},
        // The first route line is the first "#" line, wherever "#" stands.
        ConvCase{"ChkNamedLikeTheJobAndIndentedRoute", "%chk=w\nconv\n   #hf/sto-3g geom=cart\n\nt\n" + h2,
                 "FILE SAVE=w CHK=w\nTITLE=t\n" + h2_geometry + h2_cards +
                     "BASIS=sto-3g\nINTE THRE=7,9\nSCF LOCA=PIPEK  THRE=4\n",
                 ""}),
    [](const testing::TestParamInfo<ConvCase>& info) { return info.param.name; });

class Converter : public ScfRun {};

// A deck without a route line, or with a "$" line before it, runs as it is.
TEST_F(Converter, OwnDecksStayAsTheyAre)
{
    for (const std::string& deck : {std::string("conv\ntext own deck\nstop\n"),
                                    std::string("text own deck\n$ head\n# hf/sto-3g\nconversion\nstop\n")}) {
        const RunResult r = run(deck);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir / "w.zam"));
        EXPECT_EQ(out().find("input conver"), std::string::npos);
        // The text card ran after the echo of the deck.
        const std::size_t echo_end = out().find("End of ZAM input");
        ASSERT_NE(echo_end, std::string::npos);
        EXPECT_NE(out().find("\ntext own deck\n", echo_end), std::string::npos);
        EXPECT_NE(out().find(" JOB FINISHED"), std::string::npos);
    }
}

// Water as a foreign deck runs to the energy of the program's own deck.
TEST_F(Converter, ConvertedDeckRunsToTheEnergyOfTheOwnDeck)
{
    const std::string atoms = "O 0.0 0.0 0.117\nH 0.0 0.757 -0.467\nH 0.0 -0.757 -0.467\n";
    ASSERT_EQ(run("geom=zam\n" + atoms + "\nbasi=sto-3g\nscf\nstop\n").status, 0);
    const double own = control_real(control(), "$energy");

    spit(dir / "w.zam", std::string(4000, 'x') + "\n");
    const RunResult r = run("# hf/sto-3g geom=cart\n\nwater\n\n0 1\n" + atoms + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(control_real(control(), "$energy"), own, 1e-6);
    const std::string zam = slurp(dir / "w.zam");
    EXPECT_TRUE(zam.starts_with("TITLE=water\n")) << zam;
    EXPECT_TRUE(zam.ends_with("SCF LOCA=PIPEK  THRE=4\n")) << zam;
    // The echo shows the deck as written; the cards run are the converted ones.
    EXPECT_NE(out().find("\n# hf/sto-3g geom=cart\n"), std::string::npos);
    EXPECT_NE(out().find(" The Pipek localized orbitals"), std::string::npos);
}

// The numbers of the report lines of the vibrational table that begin
// with the label ("Frequency:", "IR Intens:"), in order.
std::vector<double> mode_values(const std::string& report, const std::string& label)
{
    std::vector<double> values;
    for (const std::string& line : lines_of(report)) {
        const std::size_t at = line.find(label);
        if (at != 1)
            continue;
        std::istringstream words(line.substr(at + label.size()));
        for (double v = 0.0; words >> v;)
            values.push_back(v);
    }
    return values;
}

// The converter's opt freq deck repeats a bare geom card in the Hessian
// loop: it brings back the molecule of the job files moved to its centre of
// mass, which must neither stop the loop nor change the frequencies and
// intensities of the own opti/numh/freq deck. An ion's dipole moves with the
// origin, so it checks the intensities taken from the shifted molecules.
TEST_F(Converter, OptFreqDeckReachesTheFrequenciesOfTheOwnDeck)
{
    struct Case {
        const char* name;
        const char* charge;
        std::string atoms;
    };
    const Case cases[] = {
        {"hydrogen fluoride", "0", "F 0.0 0.0 0.0\nH 0.0 0.0 0.95\n"},
        {"HeH+", "1", "He 0.0 0.0 0.0\nH 0.0 0.0 0.77\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* ext : {".mos", ".control", ".coord", ".hess", ".deriv", ".opt", ".optchk", ".grad", ".sym"})
            fs::remove(dir / (std::string("w") + ext));
        const RunResult own = run("geom=zam char=" + std::string(c.charge) + "\n" + c.atoms +
                                  "\nbasi=sto-3g\nopti\nscf\nforc\njump\nnumh\nscf\nforc\njump\nfreq\n");
        ASSERT_EQ(own.status, 0) << own.err;
        const std::string own_report = out();
        const std::vector<double> own_frequencies = mode_values(own_report, "Frequency:");
        const std::vector<double> own_intensities = mode_values(own_report, "IR Intens:");
        ASSERT_EQ(own_frequencies.size(), 1u) << own_report;

        for (const char* ext : {".mos", ".control", ".coord", ".hess", ".deriv", ".opt", ".optchk", ".grad", ".sym"})
            fs::remove(dir / (std::string("w") + ext));
        const RunResult converted =
            run("#p hf/sto-3g opt freq geom=cartesian\n\n" + std::string(c.name) + "\n\n" + c.charge + " 1\n" + c.atoms + "\n");
        const std::string report = out();
        ASSERT_EQ(converted.status, 0) << converted.err << report.substr(report.size() > 3000 ? report.size() - 3000 : 0);
        EXPECT_NE(slurp(dir / "w.zam").find("\nNUMH\nGEOM NOORient Print=1\n"), std::string::npos);
        const std::vector<double> frequencies = mode_values(report, "Frequency:");
        const std::vector<double> intensities = mode_values(report, "IR Intens:");
        ASSERT_EQ(frequencies.size(), own_frequencies.size()) << report;
        ASSERT_EQ(intensities.size(), own_intensities.size()) << report;
        for (std::size_t k = 0; k < frequencies.size(); ++k) {
            EXPECT_NEAR(frequencies[k], own_frequencies[k], 0.1);
            EXPECT_NEAR(intensities[k], own_intensities[k], 2e-3 * own_intensities[k] + 1e-3);
        }
        EXPECT_FALSE(fs::exists(dir / "w.hesschk"));
    }
}

struct RefusalCase {
    const char* name;
    std::string deck;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConverterRefusal : public ScfRun, public testing::WithParamInterface<RefusalCase> {};

// The run stops before anything is written: an earlier w.zam is kept.
TEST_P(ConverterRefusal, StopsBeforeWriting)
{
    const RefusalCase& c = GetParam();
    spit(dir / "w.zam", "earlier deck\n");
    const RunResult r = run(c.deck);
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    EXPECT_NE(out().find("ZAM Fatal Error:"), std::string::npos) << out();
    EXPECT_NE(out().find(c.message), std::string::npos) << out();
    EXPECT_EQ(slurp(dir / "w.zam"), "earlier deck\n");
    EXPECT_EQ(out().find(converted_line), std::string::npos);
}

const std::string tail = "\nt\n\n0 1\nH 0.0 0.0 0.0\n";

INSTANTIATE_TEST_SUITE_P(
    Decks, ConverterRefusal,
    testing::Values(
        RefusalCase{"MemoryNotANumber", "%mem=lots\nconv\n# hf/sto-3g\n" + tail,
                    " The memory size is not a number: \"%mem=lots\""},
        RefusalCase{"MemoryUnitUnknown", "%mem=2PB\n# hf/sto-3g\n" + tail,
                    " The memory size has no known unit (KB, MB, GB, TB, KW, MW, GW, TW): \"%mem=2PB\""},
        RefusalCase{"ChargeNotANumber", "# hf/sto-3g\n\nt\n\nzero 1\nH 0.0 0.0 0.0\n",
                    " The charge and multiplicity are not two integers: \"zero 1\""},
        RefusalCase{"MultiplicityNotANumber", "conv\n# hf/sto-3g\n\nt\n\n0 1.5\nH 0.0 0.0 0.0\n",
                    " The charge and multiplicity are not two integers: \"0 1.5\""},
        RefusalCase{"IntegerKeywordNotANumber", "conv\n# hf/sto-3g scfcyc=many\n" + tail,
                    " option value is not a number: many"},
        RefusalCase{"RouteLineWithoutMethodAndBasis", "conv\n# opt freq\n" + tail,
                    " The route line names no method/basis: \"# opt freq\""},
        RefusalCase{"DeckEndsInTheRouteSection", "conv\n# hf/sto-3g\nopt", " The input deck ends inside its route section"},
        RefusalCase{"DeckEndsInTheTitle", "conv\n# hf/sto-3g\n\ntitle only\n", " The input deck ends inside its title"},
        RefusalCase{"DeckEndsBeforeTheCharge", "conv\n# hf/sto-3g\n\nt\n\n",
                    " The input deck ends before its charge and multiplicity"},
        RefusalCase{"TextBeyondColumn80", "conv\n# hf/sto-3g geom=cart\n\nt\n\n0 1\nH 0.0 0.0 0.0" +
                                              std::string(70, ' ') + "charge\n",
                    " Input line with text beyond column 80"},
        RefusalCase{"ConvertedLineTooLong", "conv\n# hf/sto-3g file=" + std::string(60, 'f') + "\n" + tail,
                    " The converted card is longer than 80 characters: \"GEOM=ZMAT GEOP"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// zam h2.zam: the deck would be replaced by its own conversion.
TEST_F(Converter, DeckNamedLikeTheConvertedDeckIsKept)
{
    const std::string deck = "# hf/sto-3g geom=cart\n\nt\n\n0 1\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n";
    spit(dir / "h2.zam", deck);
    Launch l = launch();
    l.args = {"h2.zam"};
    const RunResult r = run_zam(l);
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    EXPECT_NE(slurp(dir / "h2.out").find(" The input file would be overwritten by the converted deck h2.zam"),
              std::string::npos);
    EXPECT_EQ(slurp(dir / "h2.zam"), deck);
}

} // namespace
