// The opti and dyna loop cards in real runs of the program: Cartesian RHF
// optimisations against psi4's minima (free and with a frozen dihedral),
// the options file the card writes, the cycle limit and the restart from the
// checkpoint, the runs the optimizer refuses, and molecular dynamics.
//
// Reference minima: data/opt_psi4_geometries.txt, made once by
// data/opt_psi4_reference.py (psi4 1.3.2 optking, RHF/6-31G* with Cartesian
// d functions, the same start geometries as the decks below).
#include "opt_run_support.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>

namespace {

using namespace zamtest;

const std::string loop = "basi=6-31g*\nopti coor=cart gtol=0.00001\nscf\nforc\njump\nstop\n";

struct MinimumCase {
    const char* name;
};

class OptiAgainstPsi4 : public OptiRun, public testing::WithParamInterface<MinimumCase> {};

TEST_P(OptiAgainstPsi4, ReachesTheSameMinimum)
{
    const Reference ref = psi4_case(GetParam().name);
    const RunResult r = run(geometry_card(ref) + loop);
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::string report = out();
    EXPECT_NE(report.find(" OPTIMIZATION WILL USE CARTESIAN COORDINATES"), std::string::npos);
    EXPECT_NE(report.find("** GEOMETRY OPTIMIZATION IN CARTESIAN COORDINATES **"), std::string::npos);
    EXPECT_NE(report.find("   Searching for a Minimum"), std::string::npos);
    same_shape(positions(dir / "w.coord"), ref.final_);
    // A converged optimization leaves no options file or checkpoint behind.
    EXPECT_FALSE(fs::exists(dir / "w.opt"));
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    const long cycles = count_of(report, "   Optimization Cycle: ");
    RecordProperty("cycles", static_cast<int>(cycles));
    RecordProperty("psi4_steps", ref.steps);
    std::cout << GetParam().name << ": " << cycles << " cycles, psi4 optking " << ref.steps << " steps\n";
}

INSTANTIATE_TEST_SUITE_P(Rhf631gs, OptiAgainstPsi4, testing::Values(MinimumCase{"water"}, MinimumCase{"ammonia"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cycle 1 has no previous energy: its energy change is the whole energy,
// printed with the digits it needs; the later cycles keep the F9.6 column.
// Internal coordinates and Cartesians print the table in different steps.
TEST_F(OptiRun, FirstCycleEnergyChangeIsTheEnergyNotAsterisks)
{
    const std::string water = "geom=zam\no 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161\n\n"
                              "basi=sto-3g\n";
    for (const char* options : {"", " coor=cart"}) {
        SCOPED_TRACE(options);
        const RunResult r = run(water + "opti" + options + "\nscf\nforc\njump\nstop\n");
        ASSERT_EQ(r.status, 0) << r.err << out();
        const std::string report = out();
        EXPECT_EQ(report.find("Energy change     *"), std::string::npos);
        std::smatch cycle;
        const std::string logged = log();
        ASSERT_TRUE(std::regex_search(logged, cycle, std::regex(R"( \*\* Cycle    1  Energy +(-?[0-9.]+) )")));
        const std::regex line(R"(\n         Energy change     (.*)      0\.000001     ( NO|YES)\n)");
        std::vector<std::string> changes;
        for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it)
            changes.push_back((*it)[1]);
        ASSERT_GE(changes.size(), 2u) << report;
        EXPECT_NEAR(std::stod(changes[0]), std::stod(cycle[1]), 1.5e-6) << changes[0];
        EXPECT_TRUE(std::regex_match(changes[0], std::regex(R"(-[0-9]{2}\.[0-9]{6})"))) << changes[0];
        for (std::size_t k = 1; k < changes.size(); ++k)
            EXPECT_TRUE(std::regex_match(changes[k], std::regex(R"( *-?[0-9]?\.[0-9]{6})"))) << changes[k];
        for (std::size_t k = 1; k < changes.size(); ++k)
            EXPECT_EQ(changes[k].size(), 9u) << changes[k];
    }
}

TEST_F(OptiRun, FrozenDihedralOfHydrogenPeroxideAgainstPsi4)
{
    const Reference ref = psi4_case("h2o2");
    const std::string deck = geometry_card(ref) +
                             "basi=6-31g*\nopti coor=cart gtol=0.00001\n$constraint\ntors 1 2 3 4 120.0\n"
                             "$endconstraint\nscf\nforc\njump\nstop\n";
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::vector<Vec3> got = positions(dir / "w.coord");
    same_shape(got, ref.final_);
    EXPECT_NEAR(std::fabs(dihedral(got[0], got[1], got[2], got[3])), 120.0 * std::numbers::pi / 180.0, 1.0e-5);
    EXPECT_NE(out().find("** CONSTRAINED OPTIMIZATION IN CARTESIAN COORDINATES **"), std::string::npos);
    // The constraints with their final values go to the log.
    EXPECT_NE(log().find("   Dihedral:        1   2   3   4      120.000      120.000"), std::string::npos) << log();
    std::cout << "h2o2: " << count_of(out(), "   Optimization Cycle: ") << " cycles, psi4 optking " << ref.steps
              << " steps (internal coordinates)\n";
}

TEST_F(OptiRun, PenaltyFunctionsAreTidiedUpByLagrangeMultipliers)
{
    // $contype comes from a file named on the card, which is appended to
    // the options file.
    const Reference ref = psi4_case("h2o2");
    spit(dir / "penalty.opts", "$contype  -2\n");
    const std::string deck = geometry_card(ref) +
                             "basi=sto-3g\nopti coor=cart gtol=0.00001 file=penalty.opts\n$constraint\n"
                             "tors 1 2 3 4 120.0\n$endconstraint\nscf\nforc\njump\nstop\n";
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::string report = out();
    const std::size_t tidy = report.find("** Tidying up geometry using Lagrange multiplier algorithm **");
    ASSERT_NE(tidy, std::string::npos) << report;
    // The tidy-up step is taken in the same cycle; the run goes on to
    // converge with the multipliers.
    EXPECT_NE(report.find("   Optimization Cycle: ", tidy), std::string::npos);
    const std::vector<Vec3> got = positions(dir / "w.coord");
    EXPECT_NEAR(std::fabs(dihedral(got[0], got[1], got[2], got[3])), 120.0 * std::numbers::pi / 180.0, 1.0e-5);
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
}

TEST_F(OptiRun, CycleLimitKeepsTheCheckpointAndARerunGoesOn)
{
    const Reference ref = psi4_case("water");
    const std::string limited = geometry_card(ref) + "basi=6-31g*\nopti coor=cart gtol=0.00001 optc=2\nscf\nforc\njump\nstop\n";
    RunResult r = run(limited);
    ASSERT_EQ(r.status, zam::unconverged_exit_status) << r.err << out();
    const std::string banner = " **  MAXIMUM OPTIMIZATION CYCLES REACHED  **";
    EXPECT_EQ(count_of(out(), banner), 1);
    EXPECT_EQ(count_of(log(), banner), 1);
    EXPECT_EQ(count_of(out(), "   Optimization Cycle: "), 2);
    EXPECT_EQ(count_of(out(), " Optimize memory status:"), 3); // set-up pass and two steps
    EXPECT_TRUE(fs::exists(dir / "w.opt"));
    ASSERT_TRUE(fs::exists(dir / "w.optchk"));
    EXPECT_NE(slurp(dir / "w.control").find("$hessqual"), std::string::npos);

    // The same deck again: the geometry card rewrites the start geometry,
    // the checkpoint holds the optimizer's; the restart pass puts it back.
    // Each run takes up to its own two cycles.
    r = run(limited);
    ASSERT_EQ(r.status, zam::unconverged_exit_status) << r.err << out();
    EXPECT_NE(out().find("**WARNING** Gradient file NOT found - Assuming Job is a restart"), std::string::npos);
    const std::string report = out();
    const std::size_t first_cycle = report.find("   Optimization Cycle:   3");
    ASSERT_NE(first_cycle, std::string::npos) << report;
    // The restart pass put the checkpoint's geometry back into <job>.coord,
    // which the geometry card had reset to the start: the energy of cycle 3
    // is that of the optimized geometry, far below the start's.
    const std::size_t energy_at = report.find("   Energy is ", first_cycle);
    ASSERT_NE(energy_at, std::string::npos);
    EXPECT_LT(std::stod(report.substr(energy_at + 13, 16)), -76.0100);
    EXPECT_EQ(report.find("   Optimization Cycle:   1"), std::string::npos);
    EXPECT_EQ(count_of(report, "   Optimization Cycle: "), 2);
    EXPECT_TRUE(r.out.ends_with("  geometry optimisation not converged after 4 cycles JOB FINISHED\n")) << r.out;
    // Cycles 5 and 6, then 7, which converges.
    for (int k = 0; k < 2 && r.status == zam::unconverged_exit_status; ++k)
        r = run(limited);
    ASSERT_EQ(r.status, 0) << r.err << out();
    EXPECT_NE(out().find("   Optimization Cycle:   7"), std::string::npos) << out();
    same_shape(positions(dir / "w.coord"), ref.final_);
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
}

TEST_F(OptiRun, OptionsFileOfTheCardAndAFixedAtomInInternalCoordinates)
{
    const Reference ref = psi4_case("water");
    const RunResult r = run(geometry_card(ref) +
                            "basi=6-31g*\nopti coor=int gtol=1.0e-5 optc=1\n$fix\n   1  X\n$endfix\nscf\nforc\njump\n"
                            "stop\n");
    ASSERT_EQ(r.status, zam::unconverged_exit_status) << r.err << out();
    // The cycle limit keeps the options file.
    EXPECT_EQ(slurp(dir / "w.opt"), "$optimize\n$optcoord   1\n$coordtype   0\n$gtol   0.000010\n$optcycle     1\n"
                                    "$fix\n   1  X\n$endfix\n$end\n");
    // Oxygen's x lies on the symmetry axis: holding it needs no constraint.
    EXPECT_NE(out().find("** GEOMETRY OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"), std::string::npos)
        << out();
    EXPECT_NE(out().find("Atoms with \"Fixed\" Coordinates"), std::string::npos);
}

struct RefusedCase {
    const char* name;
    const char* card; // the opti card and anything behind it up to scf
    const char* message;
};

class OptiRefused : public OptiRun, public testing::WithParamInterface<RefusedCase> {};

TEST_P(OptiRefused, EndsInTheFatalPath)
{
    const Reference ref = psi4_case("water");
    const RunResult r = run(geometry_card(ref) + "basi=sto-3g\n" + GetParam().card + "scf\nforc\njump\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find(GetParam().message), std::string::npos) << out();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptiRefused,
    testing::Values(RefusedCase{"gtol_without_value", "opti coor=cart gtol\n",
                                "opti option gtol has no value, in the deck line \"opti coor=cart gtol\""},
                    RefusedCase{"optc_without_value", "opti coor=cart optc\n",
                                "opti option optc has no value, in the deck line \"opti coor=cart optc\""},
                    RefusedCase{"gtol_zero", "opti coor=cart gtol=0\n",
                                "Gradient Convergence $gtol must not be less than 10**-6"},
                    RefusedCase{"optc_zero", "opti coor=cart optc=0\n",
                                "Maximum Optimization Cycles must be a Positive Integer"},
                    RefusedCase{"stray_line", "opti coor=cart\n$bogus\n$endbogus\n",
                                "Unknown keyword in <opt> file: $bogus"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptiRun, FixedAtomThatBreaksSymmetryNamesTheImageAndExitsNine)
{
    const Reference ref = psi4_case("water");
    const RunResult r = run(geometry_card(ref) + "basi=sto-3g\nopti coor=cart\n$fix\n   2  X\n$endfix\nscf\nforc\n"
                                                 "jump\nstop\n");
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(out().find(" To Preserve Symmetry  Atom   3  X Coordinate Should be Fixed"), std::string::npos)
        << out();
    EXPECT_NE(out().find("***ERROR*** Fixing Only the Requested Atomic Coordinates will Break Symmetry"),
              std::string::npos);
}

TEST_F(OptiRun, TransitionStateSearchSwitchesDiisOffAndLinearIsReadAsDegrees)
{
    const Reference ref = psi4_case("water");
    // $linear is written with decimals; it is read as whole degrees. One
    // cycle from the unit matrix finds no transition state.
    const RunResult r = run(geometry_card(ref) + "basi=sto-3g\nopti coor=cart type=ts hess=unit gdii=4 line=170 optc=1\n"
                                                 "scf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, zam::unconverged_exit_status) << r.err << out();
    EXPECT_NE(out().find("**WARNING** DIIS not applicable for TS search"), std::string::npos);
    EXPECT_NE(out().find("   Searching for a Transition State"), std::string::npos);
}

TEST_F(OptiRun, LoopWithoutGradientStopsInsteadOfRepeating)
{
    const Reference ref = psi4_case("water");
    const RunResult r = run(geometry_card(ref) + "basi=sto-3g\nopti coor=cart\nscf\njump\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(count_of(out(), "**WARNING** Gradient file NOT found"), 1);
    EXPECT_NE(out().find("No gradient file in a second pass"), std::string::npos) << out();
}

TEST_F(OptiRun, CheckpointOfAnotherMoleculeIsRefused)
{
    const Reference water = psi4_case("water");
    ASSERT_EQ(run(geometry_card(water) + "basi=sto-3g\nopti coor=cart optc=1\nscf\nforc\njump\nstop\n").status,
              zam::unconverged_exit_status);
    ASSERT_TRUE(fs::exists(dir / "w.optchk"));
    const Reference ammonia = psi4_case("ammonia");
    const RunResult r = run(geometry_card(ammonia) + "basi=sto-3g\nopti coor=cart\nscf\nforc\njump\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("with the clea card"), std::string::npos) << out();
    EXPECT_TRUE(fs::exists(dir / "w.optchk")); // the refused checkpoint is not lost
}

// ---- molecular dynamics ---------------------------------------------------------

const std::string dyna_deck = "geom=zam symm=0\nO 0.0 0.0 0.0\nH 0.0 0.8 0.6\nH 0.0 -0.8 0.6\n\nbasi=sto-3g\n"
                              "dyna maxc=3 seed=12345 step=20 temp=300\nscf\nforc\njump\nstop\n";

TEST_F(OptiRun, DynamicsRunOfThreeStepsAndItsTrajectory)
{
    RunResult r = run(dyna_deck, "d");
    ASSERT_EQ(r.status, 0) << r.err << out("d");
    const std::string report = out("d");
    EXPECT_EQ(count_of(report, "T,V,Etot="), 2);
    const std::string finish = "Molecular dynamics run finished after       4 timesteps";
    EXPECT_EQ(count_of(report, finish), 1);
    EXPECT_EQ(count_of(log("d"), finish), 1);
    const std::string trajectory = slurp(dir / "d.trajec");
    EXPECT_EQ(count_of(trajectory, "Dynamics step: "), 3);
    EXPECT_EQ(lines_of(trajectory).size(), 12u);
    // T + V is kept by the integrator (a short step).
    std::vector<double> totals;
    for (const std::string& line : lines_of(report))
        if (line.starts_with("T,V,Etot="))
            totals.push_back(std::stod(line.substr(9 + 32, 16)));
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_NEAR(totals[0], totals[1], 1.0e-4);

    // The same seed in a fresh directory gives the same trajectory.
    const fs::path first = dir / "first";
    fs::create_directories(first);
    fs::rename(dir / "d.trajec", first / "d.trajec");
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            fs::remove(entry.path());
    r = run(dyna_deck, "d");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "d.trajec"), slurp(first / "d.trajec"));
}

TEST_F(OptiRun, DynamicsRefusesATimeStepOfZero)
{
    std::string deck = dyna_deck;
    deck.replace(deck.find("step=20"), 7, "step=0");
    const RunResult r = run(deck, "d");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out("d").find("dyna step=0 is out of range: the time step must lie above 0"), std::string::npos)
        << out("d");
}

} // namespace
