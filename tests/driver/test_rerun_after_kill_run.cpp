// Runs again after a run that was killed or stopped short: an optimisation
// goes on from its checkpoint only when the deck still asks for that
// optimisation, a relaxed scan killed inside a point gives on its rerun the
// curve of an uninterrupted run, cards after the loop do not cut the
// continuation short, and the options of the opti card are refused before
// the options file of an earlier run is touched.
//
// References: data/rerun_scan_psi4_reference.txt (RHF/3-21G water with the
// bend held, psi4 optking; the script beside it says how) and
// data/restart_psi4_energy.txt (the RHF/STO-3G minimum of water).
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\no    0.000000    0.000000    0.117300\nh    0.000000    0.757200   -0.469200\n"
                          "h    0.000000   -0.757200   -0.469200\n\n";

double water_sto3g_minimum()
{
    return fixture_value("restart_psi4_energy.txt", "water_sto3g_minimum");
}

// The points of the scan in the log: value and relaxed energy.
std::vector<std::pair<double, double>> scan_curve(const std::string& log)
{
    std::vector<std::pair<double, double>> points;
    const std::regex line(R"(Current value:\s+(\S+)\s+Energy is\s+(\S+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        points.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return points;
}

// A cycle number as the report's I3 field holds it.
std::string io_cycle(int n)
{
    std::string text = std::to_string(n);
    return std::string(text.size() < 3 ? 3 - text.size() : 0, ' ') + text + "\n";
}

// The energy of the end line ("... energy -74.965901188 Eh ...").
double end_energy(const std::string& terminal)
{
    std::smatch m;
    const std::regex energy(R"(energy\s+(-?\d+\.\d+) Eh)");
    return std::regex_search(terminal, m, energy) ? std::stod(m[1]) : NAN;
}

class Rerun : public OptiRun {
protected:
    // Starts the deck as a child and sends it `sig` once `ready` holds for
    // the files of the run; returns the wait status.
    template <class Ready>
    int run_until(const std::string& deck, int sig, Ready ready)
    {
        spit(dir / "w.inp", deck);
        return run_zam_until(dir, "w.inp", sig, ready);
    }
};

// ---- a relaxed scan killed inside its second point ----------------------------

const std::string scan_deck = water + "basi=3-21g\nscan bend 2 1 3 range 100 110 5\nopti coor=cart\nscf thre=9\n"
                                      "forc\njump\njump\nstop\n";

class KilledScan : public Rerun, public testing::WithParamInterface<int> {};

TEST_P(KilledScan, RerunGivesTheCurveOfAnUninterruptedRun)
{
    // The uninterrupted run, against psi4's constrained minima.
    RunResult r = run(scan_deck);
    ASSERT_EQ(r.status, 0) << r.out << out();
    const std::vector<std::pair<double, double>> whole = scan_curve(log());
    ASSERT_EQ(whole.size(), 3u) << log();
    for (const auto& [value, energy] : whole)
        EXPECT_NEAR(energy,
                    fixture_value("rerun_scan_psi4_reference.txt", "bend_" + std::to_string(std::lround(value))),
                    2.0e-7)
            << value;

    // Killed while the second point optimises: its checkpoint is on disk.
    for (const char* name : {"w.optchk", "w.scan", "w.opt", "w.log", "w.hess"})
        fs::remove(dir / name);
    const int status = run_until(scan_deck, GetParam(), [&] {
        return fs::exists(dir / "w.optchk") && log().find(" POTENTIAL SCAN   Step:    1") != std::string::npos;
    });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended before the signal";
    ASSERT_TRUE(fs::exists(dir / "w.optchk"));

    // The rerun starts the scan at its first point, which must not take up
    // the killed point's optimisation.
    r = run(scan_deck);
    ASSERT_EQ(r.status, 0) << r.out << out();
    EXPECT_NE(out().find("**WARNING** Optimizer checkpoint w.optchk belongs to another optimization: scan bend 2 1 3 "
                         "range 100.0 110.0 5.0 point "),
              std::string::npos)
        << out();
    const std::vector<std::pair<double, double>> again = scan_curve(log());
    ASSERT_EQ(again.size(), whole.size()) << log();
    for (std::size_t k = 0; k < whole.size(); ++k) {
        EXPECT_EQ(again[k].first, whole[k].first);
        EXPECT_NEAR(again[k].second, whole[k].second, 1.0e-8) << whole[k].first;
    }
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledScan, testing::Values(SIGKILL, SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGKILL ? "kill" : info.param == SIGTERM ? "term" : "int");
                         });

// A plain optimisation killed between its cycles goes on from its
// checkpoint and reaches the minimum.
TEST_F(Rerun, KilledOptimisationContinuesToTheMinimum)
{
    const std::string deck = water + "basi=sto-3g\nopti coor=cart gtol=0.00001\nscf\nforc\njump\nstop\n";
    const int status = run_until(deck, SIGKILL, [&] {
        return out().find("   Optimization Cycle:   2") != std::string::npos;
    });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended before the signal";
    ASSERT_TRUE(fs::exists(dir / "w.optchk"));
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << r.out << out();
    EXPECT_NE(out().find("**WARNING** Gradient file NOT found - Assuming Job is a restart"), std::string::npos);
    EXPECT_EQ(out().find("starts afresh"), std::string::npos) << out();
    EXPECT_EQ(out().find("   Optimization Cycle:   1\n"), std::string::npos) << out();
    EXPECT_NEAR(end_energy(r.out), water_sto3g_minimum(), 1.0e-7) << r.out;
}

// ---- a checkpoint left at the cycle limit and the deck of the rerun -------------

struct DeckChange {
    const char* name;
    std::string deck;    // the rerun's deck
    const char* setaside; // why the checkpoint is set aside; empty: continued
};

void PrintTo(const DeckChange& c, std::ostream* os)
{
    *os << c.name;
}

const std::string loop_sto3g = "basi=sto-3g\nopti optc=1\nscf\nforc\njump\nstop\n";
const std::string moved_water = "geom=zam\no    0.000000    0.000000    0.100000\nh    0.000000    0.800000   -0.469200\n"
                                "h    0.000000   -0.800000   -0.469200\n\n";

class CheckpointOfTheDeck : public Rerun, public testing::WithParamInterface<DeckChange> {};

TEST_P(CheckpointOfTheDeck, IsContinuedOnlyForTheSameOptimisation)
{
    ASSERT_EQ(run(water + loop_sto3g).status, zam::unconverged_exit_status) << out();
    ASSERT_TRUE(fs::exists(dir / "w.optchk"));
    const RunResult r = run(GetParam().deck);
    ASSERT_EQ(r.status, zam::unconverged_exit_status) << r.out << out();
    const std::string report = out();
    const std::string setaside = GetParam().setaside;
    if (setaside.empty()) {
        EXPECT_EQ(report.find("starts afresh"), std::string::npos) << report;
        // The first pass puts the checkpoint's geometry back and computes
        // its own forces there.
        EXPECT_NE(report.find("**WARNING** Gradient file NOT found - Assuming Job is a restart"), std::string::npos)
            << report;
        EXPECT_NE(report.find("   Optimization Cycle:   2\n"), std::string::npos) << report;
        return;
    }
    EXPECT_NE(report.find("**WARNING** Optimizer checkpoint w.optchk belongs to " + setaside +
                          " - the optimization starts afresh"),
              std::string::npos)
        << report;
    // A new optimisation, numbered from its first cycle, from the deck's
    // own start.
    EXPECT_NE(report.find("   Optimization Cycle:   1\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("   Optimization Cycle:   2\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Gradient file NOT found"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Decks, CheckpointOfTheDeck,
    testing::Values(DeckChange{"same_deck", water + loop_sto3g, ""},
                    // The same loop: the forces before it, at the deck's start
                    // geometry, are no cycle of the continued optimisation.
                    DeckChange{"same_loop_with_forces_before_it",
                               water + "basi=sto-3g\nscf\nforc\nopti optc=1\nscf\nforc\njump\nstop\n", ""},
                    DeckChange{"start_geometry", moved_water + loop_sto3g, "another start geometry"},
                    DeckChange{"transition_state_search",
                               water + "basi=sto-3g\nscf\nhess\nopti type=ts optc=1\nscf\nforc\njump\nstop\n",
                               "a minimum search, not a transition-state search"},
                    DeckChange{"basis", water + "basi=3-21g\nopti optc=1\nscf\nforc\njump\nstop\n", "another basis"},
                    DeckChange{"method", water + "basi=sto-3g\nopti optc=1\nscf dft=b3lyp\nforc\njump\nstop\n",
                               "another method: the cards of the opti loop differ"},
                    DeckChange{"charge",
                               "geom=zam char=1 mult=2\no 0 0 0.1173\nh 0 0.7572 -0.4692\nh 0 -0.7572 -0.4692\n\n" +
                                   loop_sto3g,
                               "another molecule, charge or multiplicity"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cards after the loop that compute forces leave a gradient file behind; the
// rerun's first pass must not take it for a cycle of its own (which ended the
// rerun at once at the cycle limit, or with no density for the forces).
class CardsAfterTheLoop : public Rerun, public testing::WithParamInterface<const char*> {};

TEST_P(CardsAfterTheLoop, LetTheRerunsContinueToTheMinimum)
{
    const std::string deck = water + "basi=sto-3g\nopti optc=2\nscf\nforc\njump\n" + GetParam() + "stop\n";
    RunResult r = run(deck);
    ASSERT_EQ(r.status, zam::unconverged_exit_status) << r.out << out();
    int cycles = 2;
    for (int rerun = 0; rerun < 4 && r.status == zam::unconverged_exit_status; ++rerun) {
        r = run(deck);
        ASSERT_NE(r.status, 1) << r.out << out();
        // Each rerun goes on from the last cycle, for up to two more.
        EXPECT_NE(out().find("   Optimization Cycle: " + io_cycle(cycles + 1)), std::string::npos) << out();
        EXPECT_EQ(out().find("   Optimization Cycle: " + io_cycle(cycles)), std::string::npos) << out();
        cycles += 2;
    }
    ASSERT_EQ(r.status, 0) << r.out << out();
    EXPECT_NEAR(end_energy(r.out), water_sto3g_minimum(), 1.0e-6) << r.out;
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
}

INSTANTIATE_TEST_SUITE_P(Cards, CardsAfterTheLoop, testing::Values("forc\n", "scf\nforc\n"),
                         [](const auto& info) { return std::string(info.index == 0 ? "forc" : "scf_forc"); });

// ---- a start whose first cycles descend along the gradient ----------------------

// Far from the minimum the first steps are steepest descents, which form no
// Hessian over the internal coordinates: the Newton steps after them must
// start from one, not from a zero matrix that gives zero steps until the
// cycle limit.
TEST_F(Rerun, SteepestDescentStartConvergesInDelocalisedInternals)
{
    const RunResult r =
        run("geom=zam\nO 0 0 0.117\nH 0 0.757 -0.467\nH 0 -0 -0.467\n\nbasi=sto-3g\nopti\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.out << out();
    const std::string report = out();
    EXPECT_NE(report.find("** Taking Steepest Descent Step **"), std::string::npos) << report;
    EXPECT_EQ(report.find("Stepsize is  0.000000"), std::string::npos) << report;
    EXPECT_EQ(report.find("Switching to Cartesian Coordinates"), std::string::npos) << report;
    EXPECT_NEAR(end_energy(r.out), water_sto3g_minimum(), 1.0e-6) << r.out;
}

// ---- opti card values below the optimizer's limits ------------------------------

struct LowValue {
    const char* name;
    const char* options;
    const char* message;
};

void PrintTo(const LowValue& c, std::ostream* os)
{
    *os << c.name;
}

class OptiCardBelowItsLimits : public Rerun, public testing::WithParamInterface<LowValue> {};

TEST_P(OptiCardBelowItsLimits, IsRefusedBeforeTheOptionsFileIsTouched)
{
    // The options file of an earlier run at its cycle limit stays whole.
    ASSERT_EQ(run(water + loop_sto3g).status, zam::unconverged_exit_status) << out();
    const std::string kept = slurp(dir / "w.opt");
    ASSERT_FALSE(kept.empty());
    const RunResult r =
        run(water + "basi=sto-3g\nopti " + GetParam().options + "\nscf\nforc\njump\nstop\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(out().find(GetParam().message), std::string::npos) << out();
    EXPECT_EQ(slurp(dir / "w.opt"), kept);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptiCardBelowItsLimits,
    testing::Values(LowValue{"line_above", "line=500", "Near-Linear Bend $linear must be between 150 and 180 degrees"},
                    LowValue{"line_below", "line=100", "Near-Linear Bend $linear must be between 150 and 180 degrees"},
                    LowValue{"gtol", "gtol=0.0000001", "Gradient Convergence $gtol must not be less than 10**-6"},
                    LowValue{"etol", "etol=0.000000001", "Energy Convergence $etol must not be less than 10**-8"},
                    LowValue{"dmax", "dmax=0.0001", "Maximum Allowed Stepsize must not be less than 10**-3"},
                    LowValue{"stol", "stol=0.0004", "RMS Gradient for Steepest Descent ($stol) must be > 10**-3"},
                    LowValue{"optc", "optc=0", "Maximum Optimization Cycles must be a Positive Integer"},
                    LowValue{"gdii", "gdii=-3", "Subspace Size for $gdiis Must be a Positive Integer"},
                    LowValue{"mode", "mode=-5", "Mode Following $mode must be a Positive Integer"},
                    LowValue{"scal", "scal=0", "Scaling Factor for Inverse-Distances must be positive"},
                    LowValue{"cuto", "cuto=0", "Bonding Distance Cutoff must be positive"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
