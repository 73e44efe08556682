// What a run leaves on the terminal: one line on standard output at its end
// (the job, its last energy with the method, " JOB FINISHED" or the fatal
// line), and on standard error every warning that changes what was computed
// and the reason of every exit other than 0, the exits of the routines that
// stop with their own lines (status 9) included.
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

struct TerminalCase {
    const char* name;
    std::string deck;
    int status;
    std::string end_line;            // regular expression of standard output, energy as group 1 if any
    std::vector<std::string> errors; // texts standard error holds (none: it stays empty)
};

void PrintTo(const TerminalCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string number = R"((-?[0-9]+\.[0-9]{9}))";
const std::string known_functionals = "hfs svwn svwn5 hfb bvwn bvwn5 bp86 bpw91 blyp bvp86 optx ovwn ovwn5 op86 "
                                      "opw91 olyp pw91 pbe o3lyp b3lyp b3pw91 wah user b97 b97-1 b97-2 hcth";

class Terminal : public ScfRun, public testing::WithParamInterface<TerminalCase> {};

TEST_P(Terminal, SaysWhatHappened)
{
    const TerminalCase& c = GetParam();
    const RunResult r = run(c.deck);
    EXPECT_EQ(r.status, c.status) << r.err << out();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex(c.end_line + "\n"))) << "[" << r.out << "]";
    if (m.size() > 1 && m[1].matched) {
        // The energy of the line is the one the job files keep.
        EXPECT_NEAR(std::stod(m[1]), control_real(control(), "$energy"), 5e-10);
    }
    if (c.errors.empty()) {
        EXPECT_EQ(r.err, "");
    }
    for (const std::string& text : c.errors)
        EXPECT_NE(r.err.find(text), std::string::npos) << text << "\nnot in\n" << r.err;
    // The report stays as it was: the end line is not part of it.
    EXPECT_EQ(out().find(r.out), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Terminal,
    testing::Values(
        TerminalCase{"HartreeFock", water + "basi=sto-3g\nscf\nstop\n", 0, "w  RHF energy " + number + " Eh JOB FINISHED",
                     {}},
        TerminalCase{"Dft", water + "basi=sto-3g\nscf dft=b3lyp\nstop\n", 0,
                     "w  RDFT b3lyp energy " + number + " Eh JOB FINISHED", {}},
        TerminalCase{"OpenShell", "geom=zam mult=2\nO 0 0 0\nH 0 0 0.97\n\nbasi=sto-3g\nscf\nstop\n", 0,
                     "w  UHF energy " + number + " Eh JOB FINISHED", {}},
        TerminalCase{"SemiEmpirical", water + "semi\nstop\n", 0,
                     "w  Semiemp-pm3 heat of formation " + number + " Eh JOB FINISHED", {}},
        TerminalCase{"NoEnergyYet", water + "basi=sto-3g\nstop\n", 0, "w JOB FINISHED", {}},
        TerminalCase{"UnidentifiedCard", "blah\n" + water + "basi=sto-3g\nscf\nstop\n", 0,
                     "w  RHF energy " + number + " Eh JOB FINISHED", {"WARNING: unidentified input card: blah\n"}},
        // An SCF that did not converge has no energy to name: the lines
        // before give the one it stopped at.
        TerminalCase{"NoConvergenceAndRefusedForces", water + "basi=sto-3g\ngues=core\nscf iter=2\nforc\nstop\n", 2,
                     "w  SCF not converged JOB FINISHED",
                     {"Attention: NO CONVERGENCE\nNo convergence in    2 steps, Energy=",
                      "DRIVER calling FORCE Module: incomplete SCF convergence in the preceding SCF step\n"}},
        TerminalCase{"FatalError", water + "basi=sto-3g\nscf dft=pbe0\nstop\n", 1,
                     R"(w ZAM Fatal Error: Change dft=pbe0 in the deck line "scf dft=pbe0" to one of the functionals listed)",
                     {"ZAM Fatal Error:\n", "undefined dft XC potential pbe0 (known: " + known_functionals + ")\n",
                      "*** ZAM Error Termination ***\n"}},
        // The program has no dispersion correction: the name is quoted
        // whole, and the functional without one is named.
        TerminalCase{"DispersionCorrectionAsked", water + "basi=sto-3g\nscf dft=B3LYP-D3\nstop\n", 1,
                     R"(w ZAM Fatal Error: Change dft=B3LYP-D3 in the deck line "scf dft=B3LYP-D3" to b3lyp, the )"
                     "functional without a dispersion correction",
                     {"undefined dft XC potential B3LYP-D3: the program has no dispersion correction (-d3) (known: " +
                      known_functionals + ")\n"}},
        // The end line gives the plain line that says what to do; the
        // message with its internal numbers stays on standard error.
        TerminalCase{"FatalErrorWithItsRemedy", "geom=zam\n xe 0 0 0\n\nbasi=6-31g*\nscf\nstop\n", 1,
                     R"(w ZAM Fatal Error: atom 1 \(label xe\): the basis has no records for Xe; .*)",
                     {"check basis or use DUMMY - no basis defined for atom parameters:1 0\n"}},
        // Standard error leads with that plain line too, before the
        // message's internal numbers.
        TerminalCase{"FatalErrorLeadsWithItsRemedy", "geom=zam\nOw 0 0 0\nh 0 0.75 0.58\nh 0 -0.75 0.58\n\nbasi=sto-3g\nscf\nstop\n",
                     1, R"(w ZAM Fatal Error: atom 1 \(label ow\) is element O with a label of its own, .*)",
                     {"ZAM Fatal Error:\natom 1 (label ow) is element O with a label of its own, which takes only basis "
                      "records written for ow: name it O or O1 to give it the basis of O, or give records for ow in "
                      "basis text after basi=... next\n** Error no. 1 in chkbasis **\n check basis or use DUMMY"}},
        TerminalCase{"FatalErrorAfterAnEnergy", water + "basi=sto-3g\nscf\nscf dft=pbe0\nstop\n", 1,
                     "w  RHF energy " + number + R"( Eh ZAM Fatal Error: Change dft=pbe0 in the deck line .*)",
                     {"undefined dft XC potential pbe0"}},
        // A route-line deck whose molecule is written in Cartesian lines
        // without geom=cartesian is read as a Z-matrix, whose reader stops
        // with its own lines and status 9.
        TerminalCase{"StopWithOwnLines", "#p hf/sto-3g\n\nwater\n\n0 1\nO 0.0 0.0 0.12\nH 0.0 0.76 -0.47\n"
                                         "H 0.0 -0.76 -0.47\n\n",
                     9, R"(w ZAM Fatal Error: \*\*\*ERROR\*\*\* Integer Expected on Z-Matrix Line: 0\.0)",
                     {"ZAM stopped (exit status 9):\n***ERROR*** Integer Expected on Z-Matrix Line: 0.0\n",
                      "*** ZAM Error Termination ***\n"}}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

// Runs in the folder of an earlier job: its energy stays in the job files,
// but the end line names an energy only when this run computed one.
class TerminalAfterAnEarlierJob : public ScfRun {};

TEST_F(TerminalAfterAnEarlierJob, ShowsOnlyTheEnergyOfThisRun)
{
    RunResult r = run(water + "basi=sto-3g\nscf\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::regex_match(r.out, std::regex("w  RHF energy " + number + " Eh JOB FINISHED\n"))) << r.out;
    const std::string earlier = control();
    ASSERT_NE(earlier.find("$energy"), std::string::npos);
    struct Case {
        const char* name;
        std::string deck;
        int status;
        std::string end_line;
    };
    const Case cases[] = {
        {"fails before an energy", water + "basi=nosuchbasis\nscf\nstop\n", 1, "w ZAM Fatal Error: .*"},
        {"computes no energy", water + "basi=sto-3g\nstop\n", 0, "w JOB FINISHED"},
        {"computes the same energy again", water + "basi=sto-3g\nscf\nstop\n", 0,
         "w  RHF energy " + number + " Eh JOB FINISHED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the earlier job's files.
        spit(dir / "w.control", earlier);
        r = run(c.deck);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.end_line + "\n"))) << "[" << r.out << "]";
        EXPECT_EQ(r.out.find(" Eh ZAM"), std::string::npos);
    }
    // The earlier energy is still on the job files after the run that computed none.
    spit(dir / "w.control", earlier);
    r = run(water + "basi=sto-3g\nstop\n");
    EXPECT_NE(control().find("$energy"), std::string::npos);
}

} // namespace
