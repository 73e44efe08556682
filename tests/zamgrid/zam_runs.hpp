// Real zam runs for the grid-program suites: a deck run as a job in the
// test's scratch area, and the integral probe run on the same deck (zam's
// own shell table, integrals and overlap matrix).
#pragma once

#include "driver/zam_process.hpp"
#include "grid_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace gridtest {

// Runs a deck as job <name> in a directory of the test's scratch area and
// returns the job stem.
inline std::string run_deck(const std::string& name, const std::string& deck, const fs::path& basdir = {})
{
    const fs::path dir = zamtest::test_scratch_directory() / name;
    fs::create_directories(dir);
    write_file(dir / (name + ".inp"), deck);
    zamtest::Launch launch;
    launch.args = {name + ".inp"};
    launch.cwd = dir;
    if (!basdir.empty())
        launch.env["ZAM_BASDIR"] = fs::canonical(basdir).string() + "/";
    const zamtest::RunResult r = zamtest::run_zam(launch);
    EXPECT_EQ(r.status, 0) << zamtest::slurp(dir / (name + ".out")) << r.err;
    return (dir / name).string();
}

// The probe's standard output on the deck of a job that run_deck made.
inline std::string run_probe(const std::string& job, const fs::path& basdir, const std::string& option)
{
    zamtest::Launch launch;
    launch.program = ZAM_PROBE;
    const fs::path dir = fs::path(job).parent_path();
    launch.args = {option, fs::path(job).filename().string() + ".inp", (dir / "probe").string()};
    launch.cwd = dir;
    if (!basdir.empty())
        launch.env["ZAM_BASDIR"] = fs::canonical(basdir).string() + "/";
    const zamtest::RunResult r = zamtest::run_zam(launch);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

} // namespace gridtest
