// A deck run again in its directory, unchanged or edited, against what the
// last run left there: an optimisation stopped at its cycle limit goes on
// under the opti card as it is now written (its cycle limit, criteria and
// step size) or, where the edit changes the optimisation itself (its
// coordinates, a constraint's value, a card before the loop that changes
// the surface), starts afresh with the warning that says so; never does it
// go on with the old one. A finished optimisation run again does not start
// from the Hessian the last one left at its minimum. A reaction path stopped
// at its point limit, or killed, and run again gives the path of a fresh
// run, never a success it did not reach.
//
// References: data/restart_psi4_energy.txt (the RHF/STO-3G minimum of water,
// psi4); a held bend ends at the value the deck gives it.
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\no    0.000000    0.000000    0.117300\nh    0.000000    0.757200   -0.469200\n"
                          "h    0.000000   -0.757200   -0.469200\n\n";
const std::string loop = "scf\nforc\njump\nstop\n";

// The energy of the end line ("... energy -74.965901188 Eh ...").
double end_energy(const std::string& terminal)
{
    std::smatch m;
    const std::regex energy(R"(energy\s+(-?\d+\.\d+) Eh)");
    return std::regex_search(terminal, m, energy) ? std::stod(m[1]) : NAN;
}

// The last line a run wrote to the terminal.
std::string end_line(const std::string& terminal)
{
    std::string text = terminal;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

double bend_degrees(const fs::path& coord)
{
    const std::vector<Vec3> x = positions(coord);
    return angle(x[1], x[0], x[2]) * 180.0 / std::numbers::pi;
}

struct Edit {
    const char* name;
    std::string first;   // stopped at its cycle limit
    std::string again;   // the edited deck run next
    const char* afresh;  // the warning's reason; empty: the checkpoint is continued
    int status;          // of the edited run
    const char* taken;   // continued: the report line that names the new cycle limit
};

void PrintTo(const Edit& e, std::ostream* os)
{
    *os << e.name;
}

const std::string opti_one = water + "basi=sto-3g\nopti optc=1\n" + loop;
const std::string bend_card = "$constraint\nbend 2 1 3 100.0\n$endconstraint\n";
const std::string bent_one = water + "basi=sto-3g\nopti coor=cart optc=1\n" + bend_card + loop;

class EditedContinuation : public OptiRun, public testing::WithParamInterface<Edit> {};

TEST_P(EditedContinuation, TakesTheNewValueOrStartsAfresh)
{
    const Edit& e = GetParam();
    ASSERT_EQ(run(e.first).status, zam::unconverged_exit_status) << out();
    ASSERT_TRUE(fs::exists(dir / "w.optchk"));
    const RunResult r = run(e.again);
    const std::string report = out();
    ASSERT_EQ(r.status, e.status) << r.out << report;
    const std::string afresh = e.afresh;
    if (afresh.empty()) {
        EXPECT_EQ(report.find("starts afresh"), std::string::npos) << report;
        EXPECT_EQ(report.find("   Optimization Cycle:   1\n"), std::string::npos) << report;
        EXPECT_NE(report.find(std::string(" Optimizer checkpoint w.optchk continued after cycle 1: ") + e.taken),
                  std::string::npos)
            << report;
    } else {
        EXPECT_NE(report.find("**WARNING** Optimizer checkpoint w.optchk belongs to " + afresh +
                              " - the optimization starts afresh"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("   Optimization Cycle:   1\n"), std::string::npos) << report;
    }
    // Whatever way it went, the edited deck's own answer.
    if (e.again.find("bend 2 1 3 120.0") != std::string::npos)
        EXPECT_NEAR(bend_degrees(dir / "w.coord"), 120.0, 1.0e-3);
    else if (e.again.find("bend 2 1 3 100.0") != std::string::npos)
        EXPECT_NEAR(bend_degrees(dir / "w.coord"), 100.0, 1.0e-3);
    else if (r.status == 0 && e.again.find("cosm") == std::string::npos)
        EXPECT_NEAR(end_energy(r.out), fixture_value("restart_psi4_energy.txt", "water_sto3g_minimum"), 1.0e-6)
            << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Decks, EditedContinuation,
    testing::Values(
        Edit{"more_cycles", opti_one, water + "basi=sto-3g\nopti optc=10\n" + loop, "", 0, "up to 10 further cycles"},
        Edit{"default_cycles", opti_one, water + "basi=sto-3g\nopti\n" + loop, "", 0, "up to 50 further cycles"},
        // Two more cycles do not reach the minimum: the end line counts all
        // three.
        Edit{"two_more_cycles", opti_one, water + "basi=sto-3g\nopti optc=2\n" + loop, "",
             zam::unconverged_exit_status, "up to 2 further cycles"},
        Edit{"looser_gradient", opti_one, water + "basi=sto-3g\nopti gtol=1e-2\n" + loop, "", 0,
             "up to 50 further cycles"},
        Edit{"smaller_steps", opti_one, water + "basi=sto-3g\nopti dmax=0.1\n" + loop, "", 0,
             "up to 50 further cycles"},
        Edit{"other_coordinates", opti_one, water + "basi=sto-3g\nopti coor=cart\n" + loop,
             "another set-up: the coordinates, constraints or fixed atoms of the opti card differ", 0, ""},
        Edit{"continuum_before_the_loop", opti_one, water + "basi=sto-3g\ncosm\nopti\n" + loop,
             "another surface: the cards before the opti loop differ", 0, ""},
        Edit{"constraint_value", bent_one,
             water + "basi=sto-3g\nopti coor=cart optc=30\n$constraint\nbend 2 1 3 120.0\n$endconstraint\n" + loop,
             "another set-up: the options or sections of the opti card differ", 0, ""},
        Edit{"constraint_dropped", bent_one, water + "basi=sto-3g\nopti coor=cart optc=30\n" + loop,
             "another set-up: the coordinates, constraints or fixed atoms of the opti card differ", 0, ""},
        Edit{"constraint_kept", bent_one, water + "basi=sto-3g\nopti coor=cart optc=30\n" + bend_card + loop, "", 0,
             "up to 30 further cycles"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a finished optimisation run again ---------------------------------------

// The approximate Hessian the last run left at its minimum is not the
// Hessian of the deck's start: every run takes the path of the first.
TEST_F(OptiRun, FinishedOptimisationRunAgainGivesTheSameAnswer)
{
    const std::string deck = "geom=zam\no  0.000  0.700  -0.050\no  0.000 -0.700  -0.050\nh  0.800  0.900   0.600\n"
                             "h -0.800 -0.900   0.600\n\nffld=uff\nopti coor=cart\nffld=uff\njump\nstop\n";
    const RunResult first = run(deck);
    ASSERT_EQ(first.status, 0) << out();
    const long cycles = count_of(out(), "   Optimization Cycle:");
    ASSERT_TRUE(fs::exists(dir / "w.hess"));
    for (int again = 0; again < 2; ++again) {
        const RunResult r = run(deck);
        ASSERT_EQ(r.status, 0) << out();
        EXPECT_EQ(end_line(r.out), end_line(first.out));
        EXPECT_EQ(count_of(out(), "   Optimization Cycle:"), cycles) << out();
        EXPECT_NE(out().find(" Job file w.hess set aside as w.hess.old (it belongs to another geometry): the "
                             "optimization does not start from it"),
                  std::string::npos)
            << out();
    }
}

// A Hessian an earlier run computed serves a transition-state search at the
// geometry it was computed at, and at no other.
TEST_F(OptiRun, ComputedHessianOfAnEarlierRunServesOnlyItsGeometry)
{
    const std::string ts = "basi=sto-3g\nopti type=ts optc=1\n" + loop;
    ASSERT_EQ(run(water + "basi=sto-3g\nscf\nhess\nstop\n").status, 0) << out();
    ASSERT_TRUE(fs::exists(dir / "w.hess.id"));
    EXPECT_EQ(run(water + ts).status, zam::unconverged_exit_status) << out();
    EXPECT_NE(out().find(" Hessian file w.hess of an earlier run taken: it belongs to this molecule and geometry"),
              std::string::npos)
        << out();
    fs::remove(dir / "w.optchk");

    ASSERT_EQ(run(water + "basi=sto-3g\nscf\nhess\nstop\n").status, 0) << out();
    const std::string moved = "geom=zam\no 0.0 0.0 0.1\nh 0.0 0.8 -0.47\nh 0.0 -0.8 -0.47\n\n";
    const RunResult r = run(moved + ts);
    EXPECT_EQ(r.status, zam::fatal_exit_status) << out();
    EXPECT_NE(out().find(" Job file w.hess set aside as w.hess.old (it belongs to another geometry)"),
              std::string::npos)
        << out();
    EXPECT_NE(out().find("Transition-state search without a Hessian: w.hess set aside: it belongs to another "
                         "geometry"),
              std::string::npos)
        << out();
}

// The geometry card turns the deck's molecule into its standard frame, where
// the Hessian of the last run was computed: run again, it must not turn that
// Hessian a second time (frequencies of a frame that is not the molecule's).
TEST_F(OptiRun, HessianOfTheLastRunIsNotTurnedAgain)
{
    const std::string tilted = "geom=zam\no 0.1 0.2 0.1173\nh 0.3 0.9 -0.4\nh -0.2 -0.6 -0.5\n\n";
    ASSERT_EQ(run(tilted + "basi=sto-3g\nscf\nhess\nstop\n").status, 0) << out();
    const std::string hessian = slurp(dir / "w.hess");
    ASSERT_EQ(run(tilted + "basi=sto-3g\nstop\n").status, 0) << out();
    EXPECT_EQ(out().find("Existing Hessian rotated"), std::string::npos) << out();
    EXPECT_EQ(slurp(dir / "w.hess"), hessian);
}

// ---- a reaction path run again ---------------------------------------------------

// Planar ammonia, the transition state of its inversion, with its Hessian
// computed in the deck.
// The SCF converges far below the 1e-8 the points are compared to: a
// rerun's SCF starts from the orbitals the killed run left, and at the
// default threshold its points came out up to 1.2e-8 from a fresh run's.
const std::string ammonia_path = "geom=zam\nn 0 0 0\nh 1.0 0 0\nh -0.5 0.866025 0\nh -0.5 -0.866025 0\n\n"
                                 "basi=sto-3g\nscf thre=8\nhess\npath iter=3\nscf thre=8\nforc\npath\njump\nstop\n";

// The energies of the path's points.
std::vector<double> path_points(const std::string& report)
{
    std::vector<double> points;
    const std::regex point(R"(  Step:\s+\d+  Energy is\s+(\S+))");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), point); it != std::sregex_iterator(); ++it)
        points.push_back(std::stod((*it)[1]));
    return points;
}

// The same points; the SCF of a rerun may start from the orbitals the last
// run left and so end a few units of its convergence away, far below the
// tolerance.
void same_points(const std::vector<double>& got, const std::vector<double>& want, std::size_t count)
{
    ASSERT_GE(got.size(), count);
    ASSERT_GE(want.size(), count);
    for (std::size_t k = 0; k < count; ++k)
        EXPECT_NEAR(got[k], want[k], 1.0e-8) << "point " << k + 1;
}

// The end line without its energy.
std::string end_words(const std::string& terminal)
{
    return std::regex_replace(end_line(terminal), std::regex(R"(-?\d+\.\d+ Eh)"), "E Eh");
}

TEST_F(OptiRun, PathStoppedAtItsLimitRunAgainIsTheFreshPath)
{
    const RunResult first = run(ammonia_path);
    ASSERT_EQ(first.status, zam::unconverged_exit_status) << out();
    const std::vector<double> points = path_points(out());
    ASSERT_EQ(points.size(), 4u) << out();
    ASSERT_TRUE(fs::exists(dir / "w.path"));
    for (const std::string& deck : {ammonia_path, std::regex_replace(ammonia_path, std::regex("iter=3"), "iter=4")}) {
        const RunResult r = run(deck);
        const std::string report = out();
        EXPECT_NE(report.find(" Job file w.path set aside as w.path.old (it belongs to another geometry): the path "
                              "starts afresh"),
                  std::string::npos)
            << report;
        EXPECT_EQ(report.find("SEARCH HALTED"), std::string::npos) << report;
        ASSERT_EQ(r.status, zam::unconverged_exit_status) << r.out << report;
        same_points(path_points(report), points, points.size());
    }
}

class KilledPath : public OptiRun, public testing::WithParamInterface<int> {};

TEST_P(KilledPath, RerunGivesThePathOfAnUninterruptedRun)
{
    const RunResult fresh = run(ammonia_path);
    ASSERT_EQ(fresh.status, zam::unconverged_exit_status) << out();
    const std::vector<double> points = path_points(out());
    for (const char* name : {"w.path", "w.path.id", "w.path.old", "w.hess", "w.hess.id"})
        fs::remove(dir / name);
    spit(dir / "w.inp", ammonia_path);
    const int status = run_zam_until(dir, "w.inp", GetParam(), [&] {
        return fs::exists(dir / "w.path") && out().find("  Step:    2") != std::string::npos;
    });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended before the signal";
    ASSERT_TRUE(fs::exists(dir / "w.path"));
    const RunResult r = run(ammonia_path);
    EXPECT_EQ(r.status, zam::unconverged_exit_status) << r.out << out();
    EXPECT_NE(out().find("the path starts afresh"), std::string::npos) << out();
    EXPECT_EQ(path_points(out()).size(), points.size()) << out();
    same_points(path_points(out()), points, points.size());
    EXPECT_EQ(end_words(r.out), end_words(fresh.out));
    EXPECT_NEAR(end_energy(r.out), end_energy(fresh.out), 1.0e-8);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledPath, testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGKILL ? "kill" : "term"); });

} // namespace
