// The closed-shell SCF in real runs of the program: the report, the job
// files and records it hands on, energies against an independent program,
// symmetry, non-convergence and its consequence for a force card, the
// errors of the scf card, a start from projected orbitals, two SCF runs in
// one job, and the orbital file of an interrupted run.
//
// Reference energies: tests/scf/data/scf_psi4_energies.txt, made once by
// tests/scf/data/scf_psi4_reference.py (psi4 1.3.2, scf_type pk, the
// program's own geometry and basis numbers). Bases with sp shells are read
// with "segm" (the same functions as separate s and p shells).
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace zamtest;

TEST_F(ScfRun, WaterFromTheCoreGuess)
{
    const RunResult r = run(water + "basi=sto-3g segm\ngues=core\nscf\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::string report = out();
    const std::vector<std::string> lines = lines_of(report);

    // The set-up block.
    for (const char* expected :
         {" Using traditional integral algorithm", " Integral thresholds are: Final=  0.1000D-09 Initial=  0.1000D-06",
          " SCF parameters:", " wave function type              =  rhf", " charge                          =   0.000",
          " number of electrons             =   10", " print level                     =    0",
          " threshold for linear dependency = 0.100E-05", " SCF threshold                   = 0.100E-04",
          " diis switch-on                  =   2.00000", " initial level shift             =   1.000",
          " minimum level shift             =   0.300",
          "SCFiter    etot           e2     Brillouin  Delta-dens  Errsq     cpu   elapsed"})
        EXPECT_GE(find_line(lines, expected), 0) << expected << "\n" << report;

    // Iteration lines numbered from 1, each diagonalising, the switch to the
    // full Fock evaluation just before the last one.
    const std::vector<std::string> iterations = iteration_lines(report);
    ASSERT_GE(iterations.size(), 3u) << report;
    for (std::size_t k = 0; k < iterations.size(); ++k)
        EXPECT_EQ(std::stoi(iterations[k].substr(0, 3)), int(k + 1)) << iterations[k];
    const long last = find_line(lines, iterations.back());
    EXPECT_EQ(lines.at(std::size_t(last - 1)),
              " Switching to Full Fock Evaluation  Integral Threshold:   0.1000D-09");

    EXPECT_GE(find_line(lines, " nuclear ener.=        8.002367062"), 0) << report;
    const std::string job = control();
    EXPECT_NEAR(control_real(job, "$energy"), reference("water_sto3g"), 1.0e-6);
    EXPECT_EQ(control_real(job, "$escf"), control_real(job, "$energy"));
    EXPECT_EQ(control_value(job, "$dft"), "0");
    EXPECT_EQ(control_value(job, "$wavefunc"), "RHF");
    EXPECT_EQ(control_value(job, "$scfconv"), "1");
    EXPECT_NEAR(control_real(job, "$xlow"), 0.4342221464, 1.0e-9);
    EXPECT_TRUE(control_value(job, "$dipole").has_value());
    EXPECT_FALSE(control_value(job, "$factor").has_value());

    // All seven orbitals with their energies, occupied ones below the virtual.
    const MosFile mos = read_mos(dir / "w.mos");
    EXPECT_EQ(mos.nmo, 7);
    EXPECT_EQ(mos.kind, 1);
    EXPECT_EQ(mos.coef.size(), 49u);
    ASSERT_EQ(mos.values.size(), 7u);
    EXPECT_TRUE(std::is_sorted(mos.values.begin(), mos.values.end()));
    EXPECT_LT(mos.values[4], 0.0);
    EXPECT_GT(mos.values[5], 0.0);

    EXPECT_NE(slurp(dir / "w.log").find(" SCF Energy:    -74.942079928   iterations:"), std::string::npos);
    EXPECT_GE(find_line(lines, "                    JOB INFORMATION                          "), 0);
    EXPECT_GE(find_line(lines, " Memory status:"), 0);

    // The closed-shell records for later modules, in order, on tape 4.
    std::vector<std::string> names;
    std::vector<TapeRecord> tape4 = tape_records(scratch / "zam_scr_w.14");
    for (const TapeRecord& t : tape4)
        names.push_back(t.name);
    const std::vector<std::string> expected{"nocc_rhf", "den0_rhf", "fock_rhf", "evec_rhf", "eval_rhf"};
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), expected);
    ASSERT_EQ(tape4[0].values.size(), 2u);
    EXPECT_EQ(tape4[0].values[0], 5.0);
    EXPECT_NEAR(tape4[0].values[1], control_real(job, "$energy"), 1.0e-9);
    EXPECT_EQ(tape4[1].values.size(), 28u);
    EXPECT_EQ(tape4[3].values, mos.coef);
    EXPECT_EQ(tape4[4].values, mos.values);
}

// STO-3G as the library holds it, with sp shells on oxygen. Skipped only
// while the integral kernels lack sp shells.
TEST_F(ScfRun, WaterWithSpShellsReachesTheReferenceEnergy)
{
    const RunResult r = run(water + "basi=sto-3g\ngues=core\nscf thre=8\nstop\n");
    if (r.status != 0 && out().find(" in spcont **") != std::string::npos &&
        out().find(" not available in this build") != std::string::npos)
        GTEST_SKIP() << "sp shells are not part of the integral kernels yet";
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_NE(out().find(" nuclear ener.=        8.002367062"), std::string::npos);
    EXPECT_NEAR(control_real(control(), "$energy"), -74.942079928, 1.0e-8);
    EXPECT_NEAR(control_real(control(), "$energy"), reference("water_sto3g"), 1.0e-8);
}

// An external field f adds -f.mu to the energy to first order (mu the
// dipole of the field-free molecule, both nuclear and electronic parts), so
// E(f) - E(-f) = -2 f.mu up to third order in f; a component too small to
// be applied changes nothing at all.
TEST_F(ScfRun, ExternalFieldCouplesToTheDipole)
{
    const auto energy_in = [&](const std::string& field) {
        std::string deck = water;
        if (!field.empty())
            deck.replace(0, deck.find('\n'), "geom=zam bohr fiel=" + field);
        EXPECT_EQ(run(deck + "basi=sto-3g segm\ngues=core\nscf thre=10\nstop\n").status, 0) << out();
        return control_real(control(), "$energy");
    };
    const double e0 = energy_in("");
    std::istringstream dipole_line(control_value(control(), "$dipole").value_or(""));
    std::array<double, 3> mu{};
    dipole_line >> mu[0] >> mu[1] >> mu[2];
    // The standard orientation puts the dipole, and the field given along
    // it, on z.
    ASSERT_GT(std::abs(mu[2]), 0.5);

    const double f = 2.0e-4;
    const double plus = energy_in("0.0," + std::to_string(f) + ",0.0");
    EXPECT_NE(out().find(" The  3 component of electric field is added:  0.000200"), std::string::npos) << out();
    const double minus = energy_in("0.0,-" + std::to_string(f) + ",0.0");
    EXPECT_NEAR(plus - minus, -2.0 * f * std::abs(mu[2]), 2.0e-9);
    EXPECT_LT(plus, e0);

    EXPECT_EQ(energy_in("0.0,5.0e-7,0.0"), e0);
}

struct EnergyCase {
    const char* name;
    const std::string* geometry;
    const char* basis;
};

void PrintTo(const EnergyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScfEnergy : public ScfRun, public testing::WithParamInterface<EnergyCase> {};

TEST_P(ScfEnergy, AgreesWithTheIndependentProgram)
{
    const EnergyCase& c = GetParam();
    const RunResult r = run(*c.geometry + "basi=" + c.basis + " segm\nscf thre=8\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_NEAR(control_real(control(), "$energy"), reference(c.name), 1.0e-8);
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, ScfEnergy,
                         testing::Values(EnergyCase{"water_sto3g", &water, "sto-3g"},
                                         EnergyCase{"water_321g", &water, "3-21g"},
                                         EnergyCase{"water_631gs", &water, "6-31g*"},
                                         EnergyCase{"water_631gss", &water, "6-31g**"},
                                         EnergyCase{"water_ccpvdz", &water, "cc-pvdz"},
                                         EnergyCase{"ammonia_321g", &ammonia, "3-21g"},
                                         EnergyCase{"ammonia_631gs", &ammonia, "6-31g*"},
                                         EnergyCase{"ammonia_631gss", &ammonia, "6-31g**"},
                                         EnergyCase{"ammonia_ccpvdz", &ammonia, "cc-pvdz"},
                                         EnergyCase{"methane_631gs", &methane, "6-31g*"},
                                         EnergyCase{"benzene_631gs", &benzene, "6-31g*"}),
                         [](const testing::TestParamInfo<EnergyCase>& info) { return std::string(info.param.name); });

class ScfSymmetry : public ScfRun, public testing::WithParamInterface<EnergyCase> {};

TEST_P(ScfSymmetry, GivesTheEnergyOfTheRunWithout)
{
    const EnergyCase& c = GetParam();
    const std::string rest = std::string("basi=") + c.basis + " segm\nscf thre=9\nstop\n";
    ASSERT_EQ(run(*c.geometry + rest).status, 0) << out();
    EXPECT_EQ(out().find("Point Group: C1 "), std::string::npos);
    const double with = control_real(control(), "$energy");
    std::string plain = *c.geometry;
    plain.replace(0, plain.find('\n'), plain.substr(0, plain.find('\n')) + " symm=0");
    ASSERT_EQ(run(plain + rest).status, 0) << out();
    EXPECT_NE(out().find("Point Group: C1 "), std::string::npos);
    EXPECT_NEAR(control_real(control(), "$energy"), with, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScfSymmetry,
                         testing::Values(EnergyCase{"water_631gs", &water, "6-31g*"},
                                         EnergyCase{"ammonia_ccpvdz", &ammonia, "cc-pvdz"}),
                         [](const testing::TestParamInfo<EnergyCase>& info) { return std::string(info.param.name); });

// A molecule with more electrons than its basis can hold: the run says so
// (electrons, occupied orbitals, basis functions), not that a job file it
// wrote itself is damaged.
TEST_F(ScfRun, MoreElectronsThanTheBasisHoldsIsNamed)
{
    struct Case {
        const char* name;
        std::string deck;
        const char* message;
    };
    const Case cases[] = {
        {"closed shell", "geom=zam char=-30\nHe 0 0 0\n\nbasi=sto-3g\nscf\nstop\n",
         "The 32 electrons of the molecule need 16 occupied orbitals, more than the 1 basis functions"},
        {"open shell", "geom=zam char=-8 mult=2\nLi 0 0 0\n\nbasi=sto-3g\nscf\nstop\n",
         "The 11 electrons of the molecule need 6 occupied orbitals, more than the 5 basis functions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.deck);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Damaged job file"), std::string::npos) << r.err;
    }
}

TEST_F(ScfRun, IterationLimitOfOnePrintsTwoLinesAndReportsNoConvergence)
{
    ASSERT_EQ(run(water + "basi=sto-3g segm\ngues=core\nscf iter=1\nstop\n").status, zam::unconverged_exit_status)
        << out();
    const std::string report = out();
    EXPECT_EQ(iteration_lines(report).size(), 2u) << report;
    const std::vector<std::string> lines = lines_of(report);
    const long attention = find_line(lines, " Attention: NO CONVERGENCE");
    ASSERT_GE(attention, 0) << report;
    EXPECT_TRUE(lines.at(std::size_t(attention + 1)).starts_with(" No convergence in    2 steps, Energy= "));
    EXPECT_TRUE(lines.at(std::size_t(attention + 2)).starts_with("    Brillouin="));
    EXPECT_GE(find_line(lines, "**WARNING** Incomplete SCF convergence"), 0) << report;
    // The orbitals are handed on, marked as not converged; an energy and a
    // dipole are not results of such an SCF and are not handed on.
    EXPECT_NE(report.find(" Result not reached: SCF not converged\n"), std::string::npos) << report;
    const std::string job = control();
    for (const char* key : {"$energy", "$escf", "$dipole"})
        EXPECT_FALSE(control_value(job, key).has_value()) << key << "\n" << job;
    EXPECT_EQ(control_value(job, "$scfconv"), "0");
    EXPECT_EQ(read_mos(dir / "w.mos").nmo, 7);
}

// The results of an earlier SCF in the deck are not left standing for an
// SCF that did not converge, nor does an MP2 over its orbitals leave an
// energy (a script reading $energy took the earlier step's, or the
// unconverged one's, for this one's). The open shell as the closed shell.
TEST_F(ScfRun, AnUnconvergedScfLeavesNoEnergyOrDipole)
{
    struct Case {
        const char* what;
        std::string deck;
        const char* told; // on standard error, besides the SCF's own lines
    };
    const std::string open_shell = "geom=zam char=1 mult=2\n o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\n";
    const std::vector<Case> cases{
        {"closed shell, mp2 after it",
         water + "basi=6-31g* segm\nscf\ngues=core\nscf iter=2 loca=pipe\nmp2 nofr\nstop\n",
         "the MP2 energy is not written"},
        {"open shell", open_shell + "basi=6-31g* segm\nscf\ngues=core\nscf iter=2\nstop\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.deck);
        EXPECT_EQ(r.status, zam::unconverged_exit_status) << r.err << out();
        EXPECT_NE(r.err.find("NO CONVERGENCE"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        const std::string job = control();
        for (const char* key : {"$energy", "$escf", "$dipole", "$dipmethod"})
            EXPECT_FALSE(control_value(job, key).has_value()) << key << "\n" << job;
        EXPECT_EQ(control_value(job, "$scfconv"), "0");
    }
}

TEST_F(ScfRun, ForceCardAfterAnUnconvergedScfEndsTheJob)
{
    const RunResult r = run(water + "basi=sto-3g segm\nscf iter=2\nforc\ntext after the force card\nstop\n");
    ASSERT_EQ(r.status, zam::unconverged_exit_status) << out();
    const std::string report = out();
    EXPECT_EQ(iteration_lines(report).size(), 2u) << report;
    EXPECT_NE(report.find(" Attention: NO CONVERGENCE"), std::string::npos);
    const std::vector<std::string> lines = lines_of(report);
    const long refusal = find_line(lines, "DRIVER calling FORCE Module");
    ASSERT_GE(refusal, 0) << report;
    EXPECT_EQ(lines.at(std::size_t(refusal + 1)), "incomplete SCF convergence in the preceding SCF step");
    EXPECT_EQ(find_line(lines, "text after the force card", std::size_t(refusal)), -1);
    EXPECT_NE(report.find(" JOB FINISHED"), std::string::npos);
}

// Options that change the course of the iterations but not where they end.
struct CourseCase {
    const char* name;
    const char* card;
    const char* line;         // a line the run must print, empty for none
    bool switch_every_cycle;  // a full Fock evaluation decided after every line
    bool pseudo = false;      // some cycles rotate the orbitals instead of diagonalising
};

void PrintTo(const CourseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScfCourse : public ScfRun, public testing::WithParamInterface<CourseCase> {};

TEST_P(ScfCourse, EndsAtTheSameEnergy)
{
    const CourseCase& c = GetParam();
    ASSERT_EQ(run(water + "basi=sto-3g segm\ngues=core\n" + c.card + "\nstop\n").status, 0) << out();
    const std::string report = out();
    const std::vector<std::string> lines = lines_of(report);
    if (*c.line != '\0') {
        EXPECT_GE(find_line(lines, c.line), 0) << report;
    }
    const std::vector<std::string> iterations = iteration_lines(report);
    const long switches = std::count(lines.begin(), lines.end(),
                                     " Switching to Full Fock Evaluation  Integral Threshold:   0.1000D-09");
    if (c.switch_every_cycle) {
        // Reported once; each later build starts from the whole density, so
        // the density column shows its largest element, not a change.
        EXPECT_EQ(switches, 1) << report;
        for (std::size_t i = 1; i < iterations.size(); ++i)
            EXPECT_GT(std::stod(iterations[i].substr(42, 9)), 1.0) << iterations[i];
    }
    const long rotated =
        std::count_if(iterations.begin(), iterations.end(), [](const std::string& l) { return l.back() == 'P'; });
    EXPECT_EQ(rotated > 0, c.pseudo) << report;
    // The lines that end the loop always come from a diagonalisation.
    EXPECT_EQ(iterations.back().back(), 'D');
    EXPECT_NEAR(control_real(control(), "$energy"), reference("water_sto3g"), 1.0e-6);
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScfCourse,
    testing::Values(CourseCase{"Aufbau", "scf aufb=3", " aufbau occupancy enforced for first  3 iterations", false},
                    CourseCase{"FullEvaluationEveryCycle", "scf nodd=0", "", true},
                    // The overlap's lowest eigenvalue (0.43) below the dependency
                    // threshold switches the penalty on.
                    CourseCase{"Penalty", "scf sthr=0.2",
                               " Penalty function is used to remove redundant basis function linear combinations",
                               false},
                    CourseCase{"PseudoDiagonalisation", "scf pseu=0.01 thre=7", "", false, true}),
    [](const testing::TestParamInfo<CourseCase>& info) { return std::string(info.param.name); });

// With equal initial and final integral thresholds the full Fock evaluation
// is forced every tenth count of the final-threshold cycles while the
// Brillouin value stays above twice the SCF threshold, and after every cycle
// once the build count exceeds nodd (30); that last switch is reported once,
// not in each of the cycles after it.
TEST_F(ScfRun, FullEvaluationsFollowTheCycleCounts)
{
    // Without DIIS the 35 cycles do not converge.
    ASSERT_EQ(run(water + "basi=6-31g* segm\ninte thre=12,12\ngues=core\nscf thre=9 diis=0 iter=35\nstop\n").status,
              zam::unconverged_exit_status)
        << out();
    const std::vector<std::string> lines = lines_of(out());
    std::vector<int> after;
    int last_iteration = 0;
    for (const std::string& line : lines) {
        if (line == " Switching to Full Fock Evaluation  Integral Threshold:   0.1000D-11")
            after.push_back(last_iteration);
        else if (std::regex_match(line, std::regex(R"([ 0-9]{3} .* [DP])")))
            last_iteration = std::stoi(line.substr(0, 3));
    }
    EXPECT_EQ(after, (std::vector<int>{9, 18, 27, 31})) << out();
}

// A Brillouin threshold of 1e-8 lies under the noise of the Fock builds at
// the default final integral threshold of 1e-10 (naphthalene then cycled 40
// times, its last value above the request): the run sharpens the final
// threshold and says so, converges in the iterations the physics needs,
// ends below the request and reaches the reference energy to 1e-9.
struct TightCase {
    const char* name;
    const std::string* geometry;
    const char* reference;
};

void PrintTo(const TightCase& c, std::ostream* os)
{
    *os << c.name;
}

class TightScf : public ScfRun, public testing::WithParamInterface<TightCase> {};

TEST_P(TightScf, ConvergesAboveTheIntegralNoise)
{
    const TightCase& c = GetParam();
    ASSERT_EQ(run(*c.geometry + "basi=6-31g*\ngues=core\nscf thre=8\nstop\n").status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find(" SCF threshold is tighter than the integral threshold supports\n"
                          "  Sharpening final integral threshold by 1 orders of magnitude\n"
                          " Integral thresholds are: Final=  0.1000D-10"),
              std::string::npos)
        << report;
    const std::vector<std::string> iterations = iteration_lines(report);
    ASSERT_FALSE(iterations.empty()) << report;
    EXPECT_LE(iterations.size(), 20u) << report;
    EXPECT_LT(std::stod(iterations.back().substr(32, 10)), 1e-8) << report;
    std::size_t switches = 0;
    for (const std::string& line : lines_of(report))
        switches += line.starts_with(" Switching to Full Fock Evaluation");
    EXPECT_LE(switches, 2u) << report;
    EXPECT_NEAR(control_real(control(), "$escf"), reference(c.reference), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, TightScf,
                         testing::Values(TightCase{"Benzene", &benzene, "benzene_631gs"},
                                         TightCase{"Naphthalene", &naphthalene, "naphthalene_631gs"}),
                         [](const testing::TestParamInfo<TightCase>& info) { return std::string(info.param.name); });

// A request below what even the finest integrals support converges to their
// noise floor and says so, instead of cycling to the iteration limit.
TEST_F(ScfRun, RequestBelowTheNoiseFloorConvergesToTheFloor)
{
    ASSERT_EQ(run(water + "basi=sto-3g\ngues=core\nscf thre=13\nstop\n").status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find(" Integral thresholds are: Final=  0.1000D-13"), std::string::npos) << report;
    EXPECT_NE(report.find(" **WARNING** SCF threshold below the integral noise floor; converging to   0.1000D-10"),
              std::string::npos)
        << report;
    const std::vector<std::string> iterations = iteration_lines(report);
    ASSERT_FALSE(iterations.empty()) << report;
    EXPECT_LT(iterations.size(), 30u) << report;
    EXPECT_NEAR(control_real(control(), "$escf"), reference("water_sto3g"), 1e-9);
}

struct FatalCase {
    const char* name;
    std::string deck;
    const char* message;
};

void PrintTo(const FatalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScfFatal : public ScfRun, public testing::WithParamInterface<FatalCase> {};

TEST_P(ScfFatal, StopsBeforeTheIterations)
{
    const FatalCase& c = GetParam();
    const RunResult r = run(c.deck);
    EXPECT_NE(r.status, 0);
    const std::string report = out();
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    EXPECT_EQ(report.find("SCFiter"), std::string::npos) << report;
    EXPECT_EQ(report.find(" JOB FINISHED"), std::string::npos);
    EXPECT_FALSE(control_value(control(), "$energy").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScfFatal,
    testing::Values(
        FatalCase{"FtcWithHybridFunctional", water + "basi=sto-3g segm\nscf dft=b3lyp pwav\nstop\n",
                  " Cannot use FTC algorithm with this functional"},
        FatalCase{"UnknownFunctional", water + "basi=sto-3g segm\nscf dft=xyz\nstop\n",
                  " undefined dft XC potential xyz (known: hfs svwn svwn5 hfb bvwn bvwn5 bp86 bpw91 blyp bvp86 optx ovwn "
                  "ovwn5 op86 opw91 olyp pw91 pbe o3lyp b3lyp b3pw91 wah user b97 b97-1 b97-2 hcth)"},
        FatalCase{"NoElectrons", "geom=zam char=2\nH 0 0 0\nH 0 0 0.74\n\nbasi=3-21g\nscf\nstop\n",
                  " There Are No Electrons!"},
        FatalCase{"UnknownLocalisation", water + "basi=sto-3g segm\nscf loca=xyz\nstop\n",
                  " unknown localisation method xyz"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// Orbitals of a smaller basis, projected by the guess, lead to the energy of
// the larger basis; the second SCF of the job also shows that the first gave
// back everything it took.
TEST_F(ScfRun, ProjectedGuessConvergesToTheEnergyOfTheCoreStart)
{
    const RunResult r = run(water + "basi=sto-3g segm\ngues=core\nscf\nbasi=6-31g* segm\ngues=read\nscf thre=8\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_NE(out().find(" SCF Guess from Previous Calculation"), std::string::npos);
    EXPECT_NEAR(control_real(control(), "$energy"), reference("water_631gs"), 1.0e-8);
}

TEST_F(ScfRun, SecondScfRestartsFromTheOrbitalFile)
{
    ASSERT_EQ(run(water + "basi=sto-3g segm\ngues=core\nscf thre=8\nscf thre=8\nstop\n").status, 0) << out();
    const std::string report = out();
    const std::vector<std::string> lines = lines_of(report);
    // The first run level-shifts; the restart from read orbitals does not.
    const long first = find_line(lines, " minimum level shift             =   0.300");
    ASSERT_GE(first, 0) << report;
    EXPECT_GE(find_line(lines, " minimum level shift             =   0.000", std::size_t(first)), 0) << report;

    // Both runs give back every request; the job ends with what the SCF left.
    static const std::regex memory(R"( request number= *([0-9]+) memory marks= *([0-9]+) .*)");
    std::vector<std::string> counts;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, memory)) {
            counts.push_back(m[1]);
            EXPECT_EQ(m[2], "0") << line;
        }
    }
    ASSERT_EQ(counts.size(), 2u) << report;
    EXPECT_EQ(counts[0], counts[1]);

    // Tape 4 holds the records of the second run only.
    std::vector<std::string> names;
    for (const TapeRecord& t : tape_records(scratch / "zam_scr_w.14"))
        names.push_back(t.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "nocc_rhf"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "evec_rhf"), 1);
    EXPECT_NEAR(control_real(control(), "$energy"), reference("water_sto3g"), 1.0e-8);
}

// A second run of a job starts from the orbitals of the first; a run of the
// job name for another molecule must read nothing of the first molecule
// (its basis blocks name atoms the new molecule does not have).
TEST_F(ScfRun, NewMoleculeUnderTheSameJobNameStartsAfresh)
{
    ASSERT_EQ(run(water + "basi=6-31g* segm\nscf thre=8\nstop\n").status, 0) << out();
    ASSERT_TRUE(fs::exists(dir / "w.mos"));

    const RunResult r = run(ammonia + "basi=6-31g* segm\nscf thre=8\nstop\n");
    ASSERT_EQ(r.status, 0) << out() << r.err;
    EXPECT_NE(out().find(" Job files of the previous molecule removed: w.mos w.basis w.basis2\n"), std::string::npos)
        << out();
    EXPECT_EQ(out().find(" SCF Guess from Previous Calculation"), std::string::npos);
    EXPECT_NEAR(control_real(control(), "$energy"), reference("ammonia_631gs"), 1.0e-8);

    // The same molecule again, its atoms numbered: the orbitals carry over.
    std::string numbered = ammonia;
    int hydrogen = 0;
    for (std::size_t at = numbered.find("\nH  "); at != std::string::npos; at = numbered.find("\nH  ", at + 1))
        numbered.replace(at + 1, 2, "H" + std::to_string(++hydrogen));
    ASSERT_EQ(hydrogen, 3);
    ASSERT_EQ(run(numbered + "basi=6-31g* segm\nscf thre=8\nstop\n").status, 0) << out();
    EXPECT_EQ(out().find(" Job files of the previous molecule removed:"), std::string::npos);
    EXPECT_NE(out().find(" SCF Guess from Previous Calculation"), std::string::npos);
    EXPECT_NEAR(control_real(control(), "$energy"), reference("ammonia_631gs"), 1.0e-8);
}

// A job killed during the iterations leaves an orbital file of orbitals
// only: the partial diagonalisation computes nocc + 1 of them, and no column
// beyond those may reach the file.
TEST_F(ScfRun, InterruptedRunLeavesOnlyComputedOrbitals)
{
    if (!interrupt_during_iterations(launch(), dir, benzene + "basi=6-31g* segm\ngues=core\nscf thre=10\nstop\n"))
        GTEST_SKIP() << "the run ended before it could be interrupted";
    const std::int64_t ncf = 102;
    const std::int64_t nocc = 21;
    const MosFile mos = read_mos(dir / "w.mos");
    ASSERT_EQ(mos.nmo, nocc + 1);
    ASSERT_EQ(std::int64_t(mos.coef.size()), ncf * (nocc + 1));
    const std::vector<double> s = overlap_of(launch(), dir, benzene + "basi=6-31g* segm\n");
    ASSERT_EQ(std::int64_t(s.size()), ncf * (ncf + 1) / 2);
    EXPECT_LT(orthonormality_error(mos, s, ncf), 1.0e-8);
}

// Semi-direct runs: a memory card with an in-core or on-disk allowance
// stores the integrals once before the iterations; the energy is that of
// the full-direct run of the same deck (the disk store keeps whole units of
// the threshold, hence the looser match) and of the independent program;
// every build reads back or recomputes each super-block once; the storage
// files are gone after the SCF.
TEST_F(ScfRun, SemiDirectRunsGiveTheFullDirectEnergy)
{
    const std::string rest = water + "basi=6-31g* segm\ngues=core\nscf thre=8\nstop\n";
    auto run_timed = [&](const std::string& deck) {
        spit(dir / "w.inp", deck);
        Launch l = launch();
        l.args = {"-tim", "w.inp"};
        return run_zam(l);
    };
    // A memory card's core=0 keeps the SCF from storing its integrals.
    ASSERT_EQ(run_timed("mem=0 core=0\n" + rest).status, 0) << out();
    EXPECT_EQ(out().find("Integral calculation is semi-direct"), std::string::npos);
    const double direct = control_real(control(), "$energy");
    const std::regex recomputed(" no of recalculated blocks= +([0-9]+)\n");
    std::smatch m;
    const std::string direct_tim = slurp(dir / "w.tim");
    ASSERT_TRUE(std::regex_search(direct_tim, m, recomputed)) << direct_tim;
    const long nsuper = std::stol(m[1]);

    struct Case {
        const char* memory;
        const char* mode;
        const char* prefix;
        double tolerance;
    };
    for (const Case& c : {Case{"mem=20 core=4\n", "core storage", "in-core", 1.0e-8},
                          Case{"mem=20 disk=200\n", "disk storage", "on-disk", 1.0e-7}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(run_timed(c.memory + rest).status, 0) << out();
        const std::string report = out();
        const std::vector<std::string> lines = lines_of(report);
        EXPECT_NE(report.find(std::string("Integral calculation is semi-direct with ") + c.mode), std::string::npos)
            << report;
        for (const std::string& expected :
             {std::string(" ") + c.prefix + " stored integrals=", std::string("                 quartets="),
              std::string("             super-blocks="), "  " + std::string(c.prefix) + " stored integrals calculated in :"})
            EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
        const double energy = control_real(control(), "$energy");
        EXPECT_NEAR(energy, direct, c.tolerance);
        EXPECT_NEAR(energy, reference("water_631gs"), 1.0e-8);

        const std::string tim = slurp(dir / "w.tim");
        // Each build: its stored count, then its recomputed count.
        int builds = 0;
        long stored = -1;
        for (const std::string& line : lines_of(tim)) {
            if (const auto at = line.find(" no of stored       blocks="); at != std::string::npos)
                stored = std::stol(line.substr(at + 27));
            if (const auto at = line.find(" no of recalculated blocks="); at != std::string::npos) {
                ++builds;
                EXPECT_EQ(stored + std::stol(line.substr(at + 27)), nsuper) << line;
                stored = -1;
            }
        }
        EXPECT_GT(builds, 3) << tim;
        EXPECT_EQ(std::string(c.prefix) == "on-disk", tim.find(" Maximum record length: 72=") != std::string::npos);
        for (const auto& entry : fs::directory_iterator(scratch))
            for (const char* ext : {".numbq", ".sizes", ".quart", ".label", ".integ", ".split", ".int72", ".int62"})
                EXPECT_FALSE(entry.path().string().ends_with(ext)) << entry.path();
    }
}

} // namespace
