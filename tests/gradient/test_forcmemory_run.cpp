// Forces against a work array shorter than the integral blocks of the forc
// card take (a limit of the card's own, raised from the basis): the run
// stops before the SCF, not after it, and names a mem= value that runs the
// same deck to its end on the first retry.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using namespace zamtest;

const std::string formaldehyde = "geom=zam\n"
                                 "C 0 0 -0.529\n"
                                 "O 0 0 0.677\n"
                                 "H 0 0.935 -1.116\n"
                                 "H 0 -0.935 -1.116\n\n"
                                 "basi=cc-pvdz\n"
                                 "scf\n"
                                 "forc\n";

struct Job {
    RunResult result;
    std::string report;
};

Job run(const fs::path& base, const std::string& name, const std::string& mem)
{
    const fs::path dir = base / name;
    fs::create_directories(dir);
    spit(dir / "f.inp", "mem=" + mem + "\n" + formaldehyde);
    Launch launch;
    launch.args = {"f.inp"};
    launch.cwd = dir;
    const RunResult r = run_zam(launch);
    return {r, fs::exists(dir / "f.out") ? slurp(dir / "f.out") : std::string{}};
}

TEST(ForcMemory, AdvisedWorkArrayRunsOnTheFirstRetry)
{
    const fs::path base = test_directory();
    // Short of the SCF's blocks as well, and short of the forc card's only.
    for (const char* mem : {"150000", "700000"}) {
        SCOPED_TRACE(mem);
        const Job first = run(base, std::string("at") + mem, mem);
        ASSERT_NE(first.result.status, 0) << first.report;
        EXPECT_NE(first.result.err.find("integral blocks of the forc card need a longer work array"),
                  std::string::npos)
            << first.result.err;
        EXPECT_EQ(first.report.find("SCF RESULTS"), std::string::npos) << "the stop came after the SCF";
        std::smatch m;
        ASSERT_TRUE(std::regex_search(first.result.err, m, std::regex(R"(give mem=([0-9]+) )"))) << first.result.err;
        const Job retry = run(base, std::string("retry") + mem, m[1].str());
        EXPECT_EQ(retry.result.status, 0) << "mem=" << m[1].str() << "\n" << retry.result.err;
        EXPECT_NE(retry.report.find("SCF RESULTS"), std::string::npos);
    }
}

} // namespace
