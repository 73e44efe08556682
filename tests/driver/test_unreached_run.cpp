// Runs that end without a result they were asked for: an optimisation at its
// cycle limit, an SCF or a response solver at its iteration limit, a
// transition-state search that climbs from a minimum. The run goes on to
// its end, but the end line names what was not reached and the exit status
// is 2; a run that reached everything keeps 0. A transition-state search
// without a Hessian and a loop inside a loop of its own kind are refused
// before they start.
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace zamtest;

const std::string water_sto3g =
    "geom=zam\nO 0.0 0.0 0.117\nH 0.0 0.757 -0.467\nH 0.0 -0.757 -0.467\n\nbasi=sto-3g\n";
// Far from the minimum: two cycles do not reach it.
const std::string water_distorted = "geom=zam\nO 0 0 0\nH 0 0.9 -0.6\nH 0 -0.9 -0.6\n\nbasi=6-31g*\n";

struct EndCase {
    const char* name;
    std::string deck;
    int status;
    const char* unreached; // the text before " JOB FINISHED", empty for a converged run
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunEnd : public OptiRun, public testing::WithParamInterface<EndCase> {};

TEST_P(RunEnd, StatusAndEndLineSayWhatWasReached)
{
    const EndCase& c = GetParam();
    const RunResult r = run(c.deck);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string report = out();
    ASSERT_TRUE(r.out.ends_with(" JOB FINISHED\n")) << r.out;
    if (*c.unreached == '\0') {
        EXPECT_EQ(report.find("Result not reached"), std::string::npos) << report;
        return;
    }
    EXPECT_TRUE(r.out.ends_with("  " + std::string(c.unreached) + " JOB FINISHED\n")) << r.out;
    EXPECT_EQ(count_of(report, " Result not reached: " + std::string(c.unreached) + "\n"), 1) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Decks, RunEnd,
    testing::Values(
        EndCase{"optimisation_at_its_cycle_limit", water_distorted + "opti optc=2\nscf\nforc\njump\n", 2,
                "geometry optimisation not converged after 2 cycles"},
        EndCase{"converged_optimisation", water_sto3g + "opti\nscf\nforc\njump\n", 0, ""},
        EndCase{"scf_at_its_iteration_limit", water_sto3g + "scf iter=2\n", 2, "SCF not converged"},
        // The short SCF is only the start of the next one.
        EndCase{"scf_continued_by_a_converged_scf", water_sto3g + "scf iter=2\nscf\n", 0, ""},
        // The population analysis took the orbitals of the short SCF.
        EndCase{"scf_used_before_the_converged_one", water_sto3g + "scf iter=2\npop\nscf\n", 2,
                "SCF not converged"},
        // A forc refused after the short SCF ends the job with its energy.
        EndCase{"scf_whose_forces_are_refused", water_sto3g + "scf iter=2\nforc\nscf\n", 2, "SCF not converged"},
        EndCase{"hessian_cphf_at_its_limit", water_sto3g + "scf\nhess iter=1\n", 2, "Hessian CPHF not converged"},
        EndCase{"nmr_cphf_at_its_limit", water_sto3g + "scf\nnmr iter=1\n", 2, "NMR CPHF not converged"},
        EndCase{"pola_cphf_at_its_limit", water_sto3g + "scf\npola iter=1\n", 2,
                "polarizability CPHF not converged"},
        EndCase{"converged_response", water_sto3g + "scf\nhess\nnmr\npola\n", 0, ""},
        // The Hessian of a minimum has no negative mode to climb along.
        EndCase{"transition_state_search_from_a_minimum",
                water_sto3g + "scf\nhess\nopti type=ts optc=3\nscf\nforc\njump\n", 2,
                "transition-state search not converged after 3 cycles"},
        // Every point stops at the limit and is noted once; the next point
        // starts its own optimisation instead of taking over the last one's.
        EndCase{"scan_points_at_their_cycle_limit",
                water_sto3g + "scan bend 2 1 3 range 95 115 10\nopti optc=1\nscf\nforc\njump\njump\n", 2,
                "scan point 3 (115.0) not converged"}), // the last of the three points named
    [](const auto& info) { return std::string(info.param.name); });

// After the cycle limit the log shows the last geometry as such, the cards
// after the loop run, and the checkpoint it keeps lets the deck run again
// from where it stopped, with the cycle limit counted afresh, until the
// optimisation converges.
TEST_F(OptiRun, OptimisationAtItsCycleLimitContinuesWhenRunAgain)
{
    const std::string deck = water_distorted + "opti optc=2\nscf\nforc\njump\npop\n";
    RunResult r = run(deck);
    ASSERT_EQ(r.status, 2) << r.out << r.err;
    const std::string first_log = log();
    const std::size_t banner = first_log.find(" **  MAXIMUM OPTIMIZATION CYCLES REACHED  **");
    ASSERT_NE(banner, std::string::npos) << first_log;
    EXPECT_NE(first_log.find("                    LAST GEOMETRY (NOT CONVERGED)\n", banner), std::string::npos)
        << first_log;
    EXPECT_EQ(first_log.find("CONVERGED GEOMETRY"), std::string::npos) << first_log;
    EXPECT_EQ(count_of(first_log, " ** Cycle "), 2) << first_log;
    EXPECT_TRUE(fs::exists(dir / "w.optchk"));
    EXPECT_TRUE(fs::exists(dir / "w.opt"));
    // The population analysis after the loop ran.
    const std::string report = out();
    EXPECT_NE(report.find("MULLIKEN POPULATION ANALYSIS", report.find("MAXIMUM OPTIMIZATION CYCLES REACHED")),
              std::string::npos)
        << report;

    // Two more cycles, numbered on from the checkpoint, then the limit again.
    r = run(deck);
    ASSERT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(log().find(" ** Cycle    3 "), std::string::npos) << log();
    EXPECT_EQ(log().find(" ** Cycle    1 "), std::string::npos) << log();
    EXPECT_TRUE(r.out.ends_with("  geometry optimisation not converged after 4 cycles JOB FINISHED\n")) << r.out;

    r = run(deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(log().find("CONVERGED GEOMETRY"), std::string::npos) << log();
    EXPECT_EQ(log().find("LAST GEOMETRY"), std::string::npos) << log();
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
}

// A transition-state search needs a Hessian to start from: without one it
// stops at its first pass, before the first SCF, and says how to make one.
TEST_F(OptiRun, TransitionStateSearchWithoutAHessianIsRefusedAtTheStart)
{
    const RunResult r = run(water_sto3g + "opti type=ts\nscf\nforc\njump\n");
    EXPECT_EQ(r.status, 1);
    for (const std::string& text : {out(), r.err}) {
        EXPECT_NE(text.find("Transition-state search without a Hessian: no w.hess to start from"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("a numh loop or a hess card before the opti card"), std::string::npos) << text;
    }
    EXPECT_EQ(out().find("Optimization Cycle:"), std::string::npos) << out();
    EXPECT_FALSE(fs::exists(dir / "w.mos"));
}

struct NestedCase {
    const char* name;
    std::string loops;  // after the water geometry and basis (lines 1 to 6)
    const char* message; // empty: the deck runs to its end
};

void PrintTo(const NestedCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoopNesting : public OptiRun, public testing::WithParamInterface<NestedCase> {};

// Loops of one kind share their pass counter: nested, the inner one would
// run on the outer one's count for ever. The deck is refused as it is read,
// before any card runs; the nestings of other kinds run.
TEST_P(LoopNesting, OfOneKindIsRefusedWhenTheDeckIsRead)
{
    const NestedCase& c = GetParam();
    Launch l;
    l.program = "/usr/bin/timeout";
    l.args = {"120", zam_program().string(), "w.inp"};
    l.cwd = dir;
    spit(dir / "w.inp", water_sto3g + c.loops);
    const RunResult r = run_zam(l);
    if (*c.message == '\0') {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(r.out.ends_with(" JOB FINISHED\n")) << r.out;
        return;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(out().find(c.message), std::string::npos) << out();
    EXPECT_NE(r.err.find("or remove the inner"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "w.control")) << "a card ran";
}

INSTANTIATE_TEST_SUITE_P(
    Decks, LoopNesting,
    testing::Values(
        // The comment line counts: the lines are those of the deck as written.
        NestedCase{"opti_in_opti", "opti optc=2\n! the inner loop\nopti optc=2\nscf\nforc\njump\njump\n",
                   "The opti card on line 9 lies inside the opti loop of line 7"},
        NestedCase{"zmatrix_opti_in_cartesian_opti", "opti coor=cart\nscf\nopti coor=zmat\nscf\nforc\njump\njump\n",
                   "The opti card on line 9 lies inside the opti loop of line 7"},
        NestedCase{"dyna_in_dyna", "dyna maxc=2\ndyna maxc=2\ncosm\nscf\nforc\njump\njump\n",
                   "The dyna card on line 8 lies inside the dyna loop of line 7"},
        NestedCase{"path_in_scan", "scan bend 2 1 3 range 100 110 5\npath\nscf\nforc\npath\njump\njump\n",
                   "The path card on line 8 lies inside the scan loop of line 7"},
        NestedCase{"nump_in_numh", "numh\nnump\nscf\nforc\njump\njump\n",
                   "The nump card on line 8 lies inside the numh loop of line 7"},
        NestedCase{"opti_in_scan_in_opti",
                   "opti\nscan bend 2 1 3 range 100 110 5\nopti\nscf\nforc\njump\njump\njump\n",
                   "The opti card on line 9 lies inside the opti loop of line 7"},
        NestedCase{"scan_around_opti", "scan bend 2 1 3 range 100 110 5\nopti\nscf\nforc\njump\njump\n", ""},
        NestedCase{"numh_around_scf", "numh\nscf\nforc\njump\n", ""},
        NestedCase{"nump_around_scf", "scf\nnump\nscf\njump\n", ""},
        NestedCase{"loops_one_after_the_other", "opti\nscf\nforc\njump\nnumh\nscf\nforc\njump\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
