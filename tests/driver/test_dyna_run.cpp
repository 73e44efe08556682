// The dyna card at its defaults and at the edges of its options, in real
// runs of the program: the default time step must conserve the total energy
// of water at room temperature, options that would write geometries no run
// can read are refused before the first step, and a deck without a geometry
// is told what it lacks.
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

// Water near its STO-3G minimum; symmetry on, as a bare deck has it.
const std::string water = "geom=zam\nO 0.0 0.0 0.117\nH 0.0 0.757 -0.469\nH 0.0 -0.757 -0.469\n\nbasi=sto-3g\n";

std::vector<double> total_energies(const std::string& report)
{
    std::vector<double> totals;
    for (const std::string& line : lines_of(report))
        if (line.starts_with("T,V,Etot="))
            totals.push_back(std::stod(line.substr(9 + 32, 16)));
    return totals;
}

// The default step (20 au) against the O-H stretch (period 9 fs): twenty
// steps of water at 298.15 K keep T + V, and the report says which options
// the run took.
TEST_F(OptiRun, DefaultStepKeepsTheTotalEnergyOfWater)
{
    const RunResult r = run(water + "dyna maxc=20 seed=4711\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::string report = out();
    EXPECT_NE(report.find(" Molecular dynamics options\n"
                          "   time step   step=     20.0000 au =   0.48378 fs\n"
                          "   temperature temp=    298.1500 K\n"
                          "   passes      maxc=          20\n"
                          "   random seed seed=        4711\n"),
              std::string::npos)
        << report;
    const std::vector<double> totals = total_energies(report);
    ASSERT_EQ(totals.size(), 19u);
    for (std::size_t k = 1; k < totals.size(); ++k)
        EXPECT_NEAR(totals[k], totals[0], 1.0e-4) << "pass " << k + 2;
    EXPECT_EQ(count_of(slurp(dir / "w.trajec"), "Dynamics step: "), 20);
    // A kept total says nothing about a molecule at rest: the three free
    // modes start with k T each (2.8e-3 Eh together), and the first
    // kinetic energy printed is of that size.
    const std::string first = report.substr(report.find("T,V,Etot=") + 9, 16);
    EXPECT_GT(std::stod(first), 1.0e-3) << first;
    EXPECT_LT(std::stod(first), 6.0e-3) << first;
}

TEST_F(OptiRun, DynaSeedZeroSaysTheClockGivesIt)
{
    const RunResult r = run(water + "dyna maxc=2 seed=0 temp=10\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    EXPECT_NE(out().find("   random seed seed=           0 (from the clock)\n"), std::string::npos) << out();
    EXPECT_NE(out().find("Random seed = "), std::string::npos);
}

// Every option outside its range ends the run at the card, naming the
// option and the range, and <job>.coord keeps the molecule for later runs.
TEST_F(OptiRun, DynaOptionsOutOfRangeAreRefusedAndTheMoleculeStays)
{
    ASSERT_EQ(run(water + "stop\n").status, 0) << out();
    const std::string coord = slurp(dir / "w.coord");
    struct Case {
        const char* options;
        const char* message;
    };
    const std::string step_range = " is out of range: the time step must lie above 0 and at most 1000 au (24 fs)";
    const std::string temp_range = " is out of range: the temperature must lie in 0 to 100000 K";
    const std::vector<Case> cases{
        {"step=1e300", "dyna step=1e+300"},   {"step=0", "dyna step=0"},
        {"step=-20", "dyna step=-20"},        {"step=1000.5", "dyna step=1000.5"},
        {"step=fast", "dyna option step=fast"}, {"temp=1e300", "dyna temp=1e+300"},
        {"temp=-1", "dyna temp=-1"},          {"temp=warm", "dyna option temp=warm"},
        {"maxc=0", "dyna maxc=0"},            {"seed=3000000000", "dyna seed=3000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult r = run(water + "dyna " + c.options + "\nscf\nforc\njump\nstop\n");
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string report = out();
        const std::string option(c.options);
        // A word is refused by the option reader, naming the line.
        const std::string range = std::string(c.message).starts_with("dyna option")
                                      ? " is not a finite number, in the deck line \"dyna " + option + "\""
                                  : option.starts_with("step") ? step_range
                                  : option.starts_with("temp") ? temp_range
                                  : option.starts_with("maxc") ? " is out of range: the pass count must lie in 1 to"
                                                               : " is out of range: the seed must lie in";
        EXPECT_NE(report.find(std::string(c.message) + range), std::string::npos) << report;
        EXPECT_EQ(count_of(report, "Dynamics step: "), 0);
        EXPECT_EQ(slurp(dir / "w.coord"), coord);
    }
    // A later deck still reads the molecule of the job files.
    const RunResult again = run("geom\nbasi=sto-3g\nscf\nstop\n");
    EXPECT_EQ(again.status, 0) << again.err << out();
}

TEST_F(OptiRun, DynaWithoutAGeometrySaysTheDeckLacksOne)
{
    const RunResult r = run("dyna\nscf\nforc\njump\nstop\n");
    EXPECT_EQ(r.status, 1);
    const std::string report = out();
    EXPECT_NE(report.find("no such value exists ngener"), std::string::npos) << report;
    EXPECT_NE(report.find("The deck has no geometry card before the dyna card: give the molecule on a geom card ahead "
                          "of it"),
              std::string::npos)
        << report;
    EXPECT_NE(r.err.find("The deck has no geometry card before the dyna card"), std::string::npos) << r.err;
}

} // namespace
