// Effective core potentials end to end: HI with the def2-svp library file
// of the installation, the charge and electron counts in the job files, and
// a faulty ECP that stops the run leaving the files of the earlier cards.
#include "zam_process.hpp"

namespace {

using namespace zamtest;

class EcpRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        scratch = dir / "scr";
        fs::create_directories(scratch);
    }

    RunResult run_deck(const std::string& deck) const
    {
        spit(dir / "hi.inp", deck);
        Launch l;
        l.args = {"hi.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = scratch.string();
        return run_zam(l);
    }

    fs::path dir;
    fs::path scratch;
};

const std::string geometry = "geom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n\n";

TEST_F(EcpRun, HydrogenIodideWithTheInstalledDef2Library)
{
    const RunResult r = run_deck(geometry + "basi=def2-svp\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(slurp(dir / "hi.out"));
    const long basis = find_line(out, " Basis set def2-svp from library");
    ASSERT_GE(basis, 0);
    const long psp = find_line(out, " Pseudopotentials will be used:", std::size_t(basis));
    ASSERT_GE(psp, 0);
    EXPECT_EQ(out[std::size_t(psp + 1)], "   28 electrons simulated by     1 pseudopotentials (   29 radial terms)");
    // 25/3.05 hartree; psi4 gives 8.196721311475411 for HI with this core.
    EXPECT_GE(find_line(out, " Nuclear repulsion energy after psp correction:      8.196721311 au"), psp);

    const std::string coord = slurp(dir / "hi.coord");
    EXPECT_NE(coord.find("\ni             0.00000000000000    0.00000000000000    1.52500000000000   25.00000000000000"),
              std::string::npos)
        << coord;
    const std::string control = slurp(dir / "hi.control");
    EXPECT_NE(control.find("\n$nalpha     13\n"), std::string::npos) << control;
    EXPECT_NE(control.find("\n$nbeta       0\n"), std::string::npos) << control;
    EXPECT_NE(slurp(dir / "hi.basis").find("$npseud      1\n    2   28\n"), std::string::npos);
}

TEST_F(EcpRun, AFaultyEcpStopsTheRunAndLeavesTheEarlierFiles)
{
    const std::string good = geometry + "basi=def2-svp\n";
    ASSERT_EQ(run_deck(good + "stop\n").status, 0);
    const std::string coord = slurp(dir / "hi.coord");
    const std::string basis = slurp(dir / "hi.basis");
    ASSERT_NE(basis, "");

    // The same job with a second basis card whose ECP is faulty (the text
    // card keeps the loop from taking the second card for the first).
    const RunResult r = run_deck(good + "text between\nbasi=def2-svp next\nfor       i\necp 27 3\nstop\n");
    EXPECT_NE(r.status, 0);
    const std::string out = slurp(dir / "hi.out");
    EXPECT_NE(out.find("Rpspinp: incorrect core charge\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ZAM Fatal Error:"), std::string::npos) << out;
    EXPECT_NE(out.find("incorrect core charge"), std::string::npos);
    EXPECT_EQ(slurp(dir / "hi.coord"), coord);
    // (The geometry card rewrites <job>.control in its own layout.)
    EXPECT_NE(slurp(dir / "hi.control").find("\n$nalpha     13\n"), std::string::npos);
    EXPECT_EQ(slurp(dir / "hi.basis"), basis);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        EXPECT_TRUE(entry.path().extension() != ".psp" && entry.path().extension() != ".radp") << entry.path();
}

} // namespace
