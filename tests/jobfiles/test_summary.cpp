// Job summary in the log: each block against small fixture job files
// (tests/jobfiles/data/b1_summary_*), decks without an SCF, an MP2 run, the
// not-converged warning, the converged geometry, and a job without a
// control file.
#include "jobfiles/summary.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int log_unit = 8;

using zamtest::slurp;

// A line of the form (A8,2X,3F20.14), the coordinates taken from bohr to
// angstrom.
std::string atom_line(const char* name, double x, double y, double z)
{
    const double angs = zam::unitcon().angs;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%-8s  %20.14f%20.14f%20.14f", name, x / angs, y / angs, z / angs);
    return buffer;
}

// The empty line of a free-format write holds the one leading blank of
// every free-format record.
const std::string empty = " \n";

class JobSummary : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b1_summary" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
        zam::initvals();
        zam::setconst();
        zam::setival("ncf", 19);
        zam::summary_state() = zam::SummaryState{};
        zam::io::open_unit(log_unit, "water.log", zam::io::Status::Replace);
    }

    void TearDown() override
    {
        zam::io::close_unit(log_unit);
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    void job_file(const char* fixture, const char* ext)
    {
        fs::copy_file(fs::path(ZAM_TEST_DATA) / fixture, std::string("water") + ext,
                      fs::copy_options::overwrite_existing);
    }

    std::string log()
    {
        zam::io::flush_unit(log_unit);
        return slurp("water.log");
    }

    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(JobSummary, OpenShellDftRun)
{
    job_file("b1_summary_uks.control", ".control");
    zam::wrsummary(-2);
    zam::wrsummary(0);
    EXPECT_EQ(log(), empty +
                         "  Charge: -1.000000  Multiplicity:   2\n"
                         "  Wavefunction:  UHF                     XC potential: b3lyp \n"
                         "  Basis set: 6-31G*\n"
                         "  Number of contracted basis functions:    19\n" +
                         empty +
                         "  Energy is:        -76.408962348 au\n"
                         "\n"
                         // 0.1, -0.2, 0.3 au over 0.39342658 au per debye.
                         "  dipole/D =     0.254177 -0.508354  0.762531  total=  0.951043\n"
                         "  Expectation value of S**2:  0.7612000  Multiplicity:  2.0136000\n" +
                         empty);
}

TEST_F(JobSummary, NotConvergedRunGetsTheWarningAndNoDipole)
{
    job_file("b1_summary_uks.control", ".control");
    zam::wrsummary(-1);
    EXPECT_EQ(log(), "  Energy is:        -76.408962348 au\n"
                     "\n"
                     "  *** WARNING  SCF DID NOT CONVERGE ***\n");
}

TEST_F(JobSummary, Mp2RunShowsBothEnergiesAndNoDipole)
{
    job_file("b1_summary_rmp2.control", ".control");
    zam::wrsummary(-2);
    zam::wrsummary(0);
    const std::string expected = empty +
                                 "  Charge:  0.000000  Multiplicity:   1\n"
                                 "  Wavefunction:  RMP2                \n"
                                 "  Basis set: cc-pVDZ\n"
                                 "  Number of contracted basis functions:    19\n" +
                                 empty +
                                 "  MP2 Energy is:        -76.201234568\n"
                                 "  SCF Energy is:        -76.009876543\n";
    EXPECT_EQ(log(), expected);
}

TEST_F(JobSummary, WithoutAnEarlierHeaderTheRunIsNotMp2)
{
    job_file("b1_summary_rmp2.control", ".control");
    zam::wrsummary(0);
    EXPECT_EQ(log(), "  Energy is:        -76.201234568 au\n"
                     "\n"
                     "  dipole/D =     0.000000  0.000000  2.033416  total=  2.033416\n" +
                         empty);
}

TEST_F(JobSummary, DeckWithoutScfEndsWithoutError)
{
    // A geometry-only deck has no $wavefunc, $basis or $energy: those lines
    // are left out and the job ends normally.
    job_file("b1_summary_geomonly.control", ".control");
    zam::wrsummary(-2);
    zam::wrsummary(0);
    EXPECT_EQ(log(), empty + "  Charge:  0.000000  Multiplicity:   1\n" + empty + empty);
}

TEST_F(JobSummary, NonstandardBasisIsListed)
{
    job_file("b1_summary_nonstd.control", ".control");
    job_file("b1_summary_nonstd.basis", ".basis");
    zam::wrsummary(-2);
    EXPECT_EQ(log(), empty +
                         "  Charge:  0.000000  Multiplicity:   1\n"
                         "  Wavefunction:  RHF                 \n"
                         "  Basis set: nonstandard\n"
                         "  Number of contracted basis functions:    19\n"
                         "  for       H\n"
                         "  s          3.4252509   0.1543290\n"
                         "             0.6239137   0.5353281\n"
                         "             0.1688554   0.4446345\n" +
                         empty);
}

TEST_F(JobSummary, ConvergedGeometryOfTwoMolecules)
{
    job_file("b1_summary_uks.control", ".control");
    job_file("b1_summary_two.coord", ".coord");
    zam::wrsummary(-2);
    const std::string header = log();
    zam::wrsummary(12);
    const std::string heading = "\n" + std::string(25, ' ') + " CONVERGED GEOMETRY\n" + std::string(22, ' ') +
                                " Coordinates (Angstroms)\n" + std::string(22, ' ') + "X" + std::string(19, ' ') + "Y" +
                                std::string(19, ' ') + "Z\n";
    EXPECT_EQ(log().substr(header.size()),
              heading + atom_line("O1", 0.0, 0.0, 0.22143054) + "\n" +
                  atom_line("H1", 0.0, 1.43042809, -0.88572208) + "\n" +
                  atom_line("H2", 0.0, -1.43042809, -0.88572208) + "\n" + "$molecule\n" +
                  atom_line("He", 3.779451982, 0.0, 0.0) + "\n" + empty +
                  "  dipole/D =     0.254177 -0.508354  0.762531  total=  0.951043\n"
                  "  Expectation value of S**2:  0.7612000  Multiplicity:  2.0136000\n" +
                  empty);
    // The helium atom stands two angstrom out (3.779451982 bohr).
    const std::string text = log();
    const std::size_t he = text.find("\nHe      ");
    ASSERT_NE(he, std::string::npos);
    EXPECT_NEAR(std::stod(text.substr(he + 11, 20)), 2.0, 1e-8);
}

TEST_F(JobSummary, NoControlFileLeavesTheLogAlone)
{
    zam::io::write_line(log_unit, "earlier log line");
    for (std::int64_t mode : {-2, -1, 0, 3})
        zam::wrsummary(mode);
    EXPECT_EQ(log(), "earlier log line\n");
}

TEST_F(JobSummary, BrokenJobFilesEndTheRun)
{
    std::ofstream("water.control") << "$natoms      3\n$multiplicity      1\n$end\n";
    EXPECT_EXIT(zam::wrsummary(-2), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to find Keyword \\$charge in <control> file");
    std::ofstream("water.control") << "$natoms      3\n";
    EXPECT_EXIT(zam::wrsummary(0), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to find \\$end marker in <control> file");
    job_file("b1_summary_uks.control", ".control");
    EXPECT_EXIT(zam::wrsummary(1), testing::ExitedWithCode(zam::fatal_exit_status), "File IO routine <wrsummary>");
}

} // namespace
