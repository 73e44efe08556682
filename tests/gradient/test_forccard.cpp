// The forc card's reader: the banner of each wavefunction, the default
// gradient threshold from the smallest overlap eigenvalue with its warning,
// the options and their echo; the module's closing memory report and the
// basis sizes it loads.
#include "grad_fixture.hpp"

#include "core/units.hpp"
#include "gradient/force.hpp"
#include "gradient/getbasic.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <fstream>

namespace {

using gradtest::ReportTest;

// Index of the first line equal to text; -1 when none.
long find_text(const std::vector<std::string>& lines, const std::string& text)
{
    // Only whole lines match, padding included, and the first match wins when a line such as a
    // dashed rule occurs twice.
    const auto at = std::ranges::find(lines, text);
    return at == lines.end() ? -1 : long(at - lines.begin());
}

// Drives the card reader through a real file: each read() rewrites deck.inp in the test's
// directory, so one test can try several cards in turn. What the reader sets lives in process-wide
// state (derivrun(), intopt(), the named values), which the tests inspect afterwards.
class ForcCard : public ReportTest {
protected:
    static constexpr int deck_unit = 22;

    // rdforccard on a deck holding the card line; returns the print level.
    std::int32_t read(const std::string& card, std::string_view wavefunc, double xlow)
    {
        // The temporary stream is destroyed at the end of this statement, so the deck is flushed
        // and closed before open_unit reads it.
        std::ofstream(dir / "deck.inp") << card << "\nstop\n";
        zam::io::open_unit(deck_unit, (dir / "deck.inp").string(), zam::io::Status::Old);
        const std::int32_t nprint = zam::rdforccard(deck_unit, wavefunc, xlow, weight);
        zam::io::close_unit(deck_unit);
        return nprint;
    }

    // Starts at neither 0 nor 1, the two values the tests expect, so a reader that never wrote it
    // would be noticed.
    std::int32_t weight = -1;
};

TEST_F(ForcCard, DefaultThresholdFollowsTheSmallestOverlapEigenvalue)
{
    struct Case {
        double xlow;
        double thr2;
        bool warned;
    };
    // The expected values fit the square of xlow held between 1e-11 and 1e-10: 1e-4 squared is
    // 1e-8 and is capped at 1e-10, 5e-6 squared is 2.5e-11 and stands, 1e-6 squared is 1e-12 and
    // is raised to 1e-11. Only the raised case warns.
    const Case cases[] = {{1.0e-4, 1.0e-10, false}, {5.0e-6, 2.5e-11, false}, {1.0e-6, 1.0e-11, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xlow);
        // Without this the warning of one case could be found in the next.
        clear_report();
        EXPECT_EQ(read("forc", "RHF", c.xlow), 1);
        EXPECT_NEAR(zam::derivrun().thr2, c.thr2, 1.0e-24);
        // Compared exactly, because thr3 has to be the same double and not a value computed again.
        EXPECT_EQ(zam::rgetrval("thr3"), zam::derivrun().thr2);
        EXPECT_EQ(zam::derivrun().thr1, 1.0e-11);
        const std::vector<std::string> lines = report();
        const bool warned = std::ranges::any_of(lines, [](const std::string& l) {
            return l.starts_with("**WARNING** Smallest eigenvalue of overlap is ");
        });
        EXPECT_EQ(warned, c.warned);
        if (c.warned) {
            EXPECT_NE(find_text(lines, "**WARNING** Smallest eigenvalue of overlap is   0.1000D-05"), -1);
            EXPECT_NE(find_text(lines, "  Final gradient may be numerically inaccurate"), -1);
        }
        // No option: no dashed block.
        EXPECT_EQ(find_text(lines, std::string(58, '-')), -1);
    }
}

TEST_F(ForcCard, OptionsAreAppliedAndEchoed)
{
    // A copy, not a reference: the card writes its limits into the object behind intopt(), and the
    // last line of the test puts the old ones back.
    const zam::IntOpt saved = zam::intopt();
    // Thresholds are given as negative decimal exponents, so thr1=13 means 1e-13. The explicit
    // thr2=12 gives 1e-12 although the default for this xlow would be 1e-11, so the default's
    // lower bound does not apply to it.
    EXPECT_EQ(read("forc prin=3 thr1=13 thr2=12 ncac=2 limi=(20000,0,100) wght", "UHF", 1.0e-6), 3);
    const zam::DerivRun& run = zam::derivrun();
    EXPECT_EQ(run.nprint, 3);
    EXPECT_EQ(zam::igetival("nprint"), 3);
    EXPECT_NEAR(run.thr1, 1.0e-13, 1.0e-27);
    // The ECP derivative drivers read it from the threshold area.
    EXPECT_EQ(zam::rspthr().thr1, run.thr1);
    EXPECT_NEAR(run.thr2, 1.0e-12, 1.0e-26);
    EXPECT_EQ(run.ncache, 2);
    EXPECT_EQ(zam::intopt().limxmem, 20000);
    EXPECT_EQ(zam::intopt().limblks, 0);
    EXPECT_EQ(zam::intopt().limpair, 100);
    EXPECT_EQ(weight, 1);
    const std::vector<std::string> lines = report();
    const std::vector<std::string> echo{"",
                                        std::string(58, '-'),
                                        "Force option = prin  is on ; value =          3",
                                        "Force option = thr1  is on ; value =  0.10000E-12",
                                        "Force option = thr2  is on ; value =  0.10000E-11",
                                        "Force option = ncac  is on ; value =          2",
                                        "Force option = limi  is on ; value =      20000           0         100  ",
                                        " Weight Derivatives will be used in DFT gradient",
                                        "",
                                        std::string(58, '-')};
    // The search is for the first option line because the blank and dashed lines are not unique.
    // The block begins two lines earlier, so the index must be at least 2 before the subtraction
    // below.
    const long at = find_text(lines, echo[2]);
    ASSERT_GE(at, 2);
    for (std::size_t k = 0; k < echo.size(); ++k)
        EXPECT_EQ(lines.at(std::size_t(at) - 2 + k), echo[k]);
    // Without limi the card sets the limits' defaults again.
    read("forc", "UHF", 1.0e-4);
    // 20000 became 800000, which shows the reset; limpair is 100 both on the earlier card and by
    // default, so it cannot show it.
    EXPECT_EQ(zam::intopt().limxmem, 800000);
    EXPECT_EQ(zam::intopt().limpair, 100);
    // The flag was 1 after the previous card, so the reader must write 0 when wght is absent.
    EXPECT_EQ(weight, 0);
    zam::intopt() = saved;
}

TEST_F(ForcCard, BannerNamesTheWavefunction)
{
    struct Case {
        const char* wavefunc;
        const char* label; // empty: no label line
    };
    const Case cases[] = {{"RHF", "                            RHF              "},
                          {"UDFT", "                          UHF/DFT            "},
                          {"RMP2-dual", "                        RHF/Dual-MP2         "},
                          {"ROHF", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wavefunc);
        clear_report();
        read("forc", c.wavefunc, 1.0e-3);
        // The banner must open the report, hence the cleared report and the comparison from index
        // 0. Later lines are not compared.
        std::vector<std::string> want{"", std::string(72, '='), "                 The Analytical Forces Module ", "  "};
        if (*c.label != '\0')
            want.push_back(std::string(" ") + c.label);
        want.push_back("  ");
        const std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_EQ(lines[k], want[k]) << k;
    }
}

TEST_F(ForcCard, MemoryStatusReportsThePool)
{
    zam::memstatus("end of forces");
    // Read after the report was printed, so the match below also requires that memstatus leaves
    // these counters as it found them.
    const zam::MemStat m = zam::memstat();
    const std::vector<std::string> lines = report();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::string(72, '-'));
    EXPECT_EQ(lines[1], " Memory status:       end of forces");
    EXPECT_EQ(lines[2], zam::io::fstr("(' request number=',I4,' memory marks=',I3,' last used address=',I9)",
                                      m.requests, m.marks, m.top - m.base_minus_one));
    EXPECT_EQ(lines[4], std::string(72, '-'));
}

TEST_F(ForcCard, GetbasicLoadsTheSizesAndKeepsItsPosition)
{
    // All the values differ, so a size loaded from the wrong key would show up in the checks.
    for (const auto& [key, value] : std::vector<std::pair<const char*, std::int32_t>>{
             {"lcore", 4000000}, {"nsym", 1}, {"na", 3}, {"ncf", 13}, {"ncs", 9}, {"ibas", 101}, {"inuc", 55},
             {"nbf", 19}, {"nsh", 12}, {"ictr", 77}})
        zam::setival(key, value);
    // In mode 1 the return value is the one stored under ictr.
    EXPECT_EQ(zam::getbasic(1), 77);
    EXPECT_EQ(zam::basdim().ncf, 13);
    EXPECT_EQ(zam::basdim().nsym, 1);
    // Mode 1 leaves the free position equal to the remembered one; the later calls are measured
    // against this value.
    const std::int64_t remembered = zam::free_position().remembered;
    EXPECT_EQ(zam::free_position().free, remembered);
    // Mode 0 loads the sizes and reserves nothing.
    const std::int64_t requests = zam::memstat().requests;
    zam::getbasic(0);
    EXPECT_EQ(zam::memstat().requests, requests);
    // Mode 2 with nothing below the remembered position: no request.
    zam::getbasic(2);
    EXPECT_EQ(zam::memstat().requests, requests);
    EXPECT_EQ(zam::free_position().free, remembered);
}

} // namespace
