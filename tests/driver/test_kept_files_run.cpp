// Binary files that one run leaves for a later one (the record files a
// `rest` scans, the half-transformed integrals kept by `mp2 keep`, the
// Hessian terms kept by `hess save`, the state of a finite-field loop that
// a run left unfinished): one byte changed between the runs ends the later
// run in the fatal path, naming the file and what to run instead, and leaves
// the file as it was. Untouched, the same files are taken back.
#include "core/errors.hpp"
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace zamtest;

const std::string water_sto3g = water + "basi=sto-3g\n";
// Kept as it is given, so that a loop left by one run is the next run's.
const std::string water_c1 = "geom=zam bohr symm=0 noor nocm\nO 0.0 0.0 0.0\nH 0.0 1.43 -0.89\n"
                             "H 0.1 -1.43 -0.89\n\nbasi=sto-3g\n";

struct KeptCase {
    const char* name;
    std::string writer;   // the deck that leaves the file
    bool in_scratch;      // the file lies in the scratch directory, else beside the deck
    const char* file;     // its name
    std::string reader;   // the deck of the later run that reads it back
    const char* advice;   // what the refusal tells to do instead
};

void PrintTo(const KeptCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeptFiles : public ScfRun, public testing::WithParamInterface<KeptCase> {
protected:
    fs::path kept() const { return (GetParam().in_scratch ? scratch : dir) / GetParam().file; }
};

TEST_P(KeptFiles, AChangedByteIsRefusedAndTheIntactFileTaken)
{
    const KeptCase& c = GetParam();
    ASSERT_EQ(run(c.writer).status, 0) << out();
    ASSERT_TRUE(fs::exists(kept())) << kept();
    const std::string written = slurp(kept());
    ASSERT_GT(written.size(), 16u);

    // Taken back as it was written.
    {
        const RunResult r = run(c.reader);
        EXPECT_EQ(r.status, 0) << out();
        ASSERT_EQ(run(c.writer).status, 0) << out();
    }

    // One flipped bit in the middle of the file: the values, not its frame.
    std::string damaged = slurp(kept());
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x10);
    spit(kept(), damaged);
    const RunResult r = run(c.reader);
    const std::string report = out();
    EXPECT_EQ(r.status, zam::fatal_exit_status) << report;
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    // Named as the run names it: the scratch directory's files by their path.
    const std::string named = c.in_scratch ? kept().string() : std::string(c.file);
    EXPECT_NE(report.find(named + " is damaged"), std::string::npos) << report;
    EXPECT_NE(report.find(c.advice), std::string::npos) << report;
    EXPECT_NE(r.err.find(std::string(c.file) + " is damaged"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(kept()), damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeptFiles,
    testing::Values(
        KeptCase{"record_file_of_the_scf", water_sto3g + "scf\nstop\n", true, "zam_scr_w.14", "rest\nstop\n",
                 "run the job without rest"},
        KeptCase{"record_file_of_the_integrals", water_sto3g + "scf\nstop\n", true, "zam_scr_w.11",
                 "rest\nstop\n", "run the job without rest"},
        KeptCase{"half_transformed_integrals", water_sto3g + "scf loca=pipe\nmp2 nofr keep\nstop\n", true,
                 "zam_scr_w.htr", water_sto3g + "scf loca=pipe\nmp2 nofr rest\nstop\n", "run mp2 without rest"},
        KeptCase{"finite_field_loop_state", water_c1 + "scf\nforc\nnump\nscf\nforc\nstop\njump\n", false, "w.polchk",
                 water_c1 + "scf\nforc\nnump\nscf\nforc\njump\nstop\n",
                 "delete it and run the loop again from its first field"},
        KeptCase{"saved_hessian_terms", water_sto3g + "scf\nhess save\nstop\n", true, "zam_scr_w.hess1",
                 water_sto3g + "scf\nhess rest\nstop\n", "run hess without rest"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that lost the checksum written with it is not taken either.
TEST_F(ScfRun, KeptFileWithoutItsChecksumIsRefused)
{
    ASSERT_EQ(run(water_sto3g + "scf loca=pipe\nmp2 nofr keep\nstop\n").status, 0) << out();
    ASSERT_TRUE(fs::remove(scratch / "zam_scr_w.htr.sum"));
    const RunResult r = run(water_sto3g + "scf loca=pipe\nmp2 nofr rest\nstop\n");
    EXPECT_EQ(r.status, zam::fatal_exit_status) << out();
    EXPECT_NE(out().find((scratch / "zam_scr_w.htr").string() + " carries no checksum"), std::string::npos) << out();
}

} // namespace
