// The gues card in a real run: it stores its keys, writes starting orbitals
// beside the deck, and a gues card without a basis is refused.
#include "zam_process.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zamtest;

const char* const water_xyz = "O 0 0 0\nH 0 0.757 0.587\nH 0 -0.757 0.587\n";

TEST(GuesCard, WritesKeysAndOrbitalsBesideTheDeck)
{
    const fs::path dir = test_directory();
    spit(dir / "w.xyz", water_xyz);
    spit(dir / "w.inp", "geom=zam file=w.xyz\nbasi=6-31g*\ngues guess=huckel\nstop\n");
    const RunResult run = run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = {}});
    ASSERT_EQ(run.status, 0) << slurp(dir / "w.out");
    const std::string control = slurp(dir / "w.control");
    EXPECT_NE(control.find("$guess  huckel"), std::string::npos) << control;
    EXPECT_NE(slurp(dir / "w.out").find("Extended Huckel Guess"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "w.mos"));
    // The orbitals are only usable together with the basis they were made in.
    EXPECT_EQ(slurp(dir / "w.basis2"), slurp(dir / "w.basis"));
}

TEST(GuesCard, BeforeTheBasisIsAFatalError)
{
    const fs::path dir = test_directory();
    spit(dir / "w.xyz", water_xyz);
    spit(dir / "w.inp", "geom=zam file=w.xyz\ngues guess=huckel\nstop\n");
    const RunResult run = run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = {}});
    EXPECT_NE(run.status, 0);
    const std::string out = slurp(dir / "w.out");
    EXPECT_NE(out.find("No Basis Set has been Defined - Check your Input"), std::string::npos) << out;
    EXPECT_NE(out.find("ZAM Fatal Error:"), std::string::npos);
}

} // namespace
