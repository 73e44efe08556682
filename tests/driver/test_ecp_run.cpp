// Effective core potentials end to end: HI with the def2-svp library file
// of the installation, the charge and electron counts in the job files, a
// faulty ECP that stops the run leaving the files of the earlier cards, and
// SCF energies with the ECP matrix against psi4 on the same basis numbers
// (data/ecp_psi4_energies.txt, made by
// tests/integrals/data/ecp_psi4_reference.py).
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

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

double psi4_energy(const std::string& name, const std::string& library)
{
    return library_energy("ecp_psi4_energies.txt", name, library);
}

struct EnergyCase {
    const char* name;
    const char* library;
    const char* geometry; // the geom card
    const char* atoms;    // geometry lines in bohr
    const char* guess;    // extra card before scf
};

// The same molecules, libraries and bohr coordinates as the psi4 runs; HI+
// through the open-shell driver. The atomic guess stops above Xe, so gold
// starts from the core guess. (CH2I2 def2-SVP, a minute of SCF, is left to
// the reference file.)
TEST_F(EcpRun, ScfEnergiesMatchPsi4)
{
    const std::vector<EnergyCase> cases{
        {"HI", "def2-svp", "geom=zam bohr", "h 0.0 0.0 0.0\ni 0.0 0.0 3.05\n", ""},
        {"HI+", "def2-svp", "geom=zam bohr mult=2 char=1", "h 0.0 0.0 0.0\ni 0.0 0.0 3.05\n", ""},
        {"Xe", "def2-svp", "geom=zam bohr", "xe 0.0 0.0 0.0\n", ""},
        {"AuH", "lanl2dz", "geom=zam bohr", "au 0.0 0.0 0.0\nh 0.3 -0.2 2.88\n", "gues=core\n"},
    };
    for (const EnergyCase& c : cases) {
        const std::string deck = std::string(c.geometry) + "\n" + c.atoms + "\nbasi=" + c.library + "\n" + c.guess +
                                 "scf thre=9\nstop\n";
        const RunResult r = run_deck(deck);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        const std::string control = slurp(dir / "hi.control");
        EXPECT_NEAR(control_real(control, "$energy"), psi4_energy(c.name, c.library), 1e-7) << c.name;
    }
}

// From the core Hamiltonian (iodine has no extended Hueckel start either):
// without the ECP in it the valence electrons of the first
// cycle fall into the core region of iodine (HI def2-TZVP: +294 hartree,
// and CH3I def2-TZVP cycled between +2.6 and -183 hartree for good).
TEST_F(EcpRun, TheCoreStartSeesTheEcp)
{
    ASSERT_EQ(run_deck(geometry + "basi=def2-tzvp\ngues=core\nscf iter=1\nstop\n").status, 0);
    const std::vector<std::string> out = lines_of(slurp(dir / "hi.out"));
    const auto head = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("SCFiter"); });
    ASSERT_NE(head, out.end());
    ASSERT_NE(head + 1, out.end());
    std::istringstream first(*(head + 1));
    int cycle = 0;
    double energy = 0.0;
    ASSERT_TRUE(first >> cycle >> energy) << *(head + 1);
    EXPECT_EQ(cycle, 1);
    // The first cycle from the core start with the ECP gives -253.6
    // (psi4's converged energy with def2-SVP is -297.23).
    EXPECT_LT(energy, -240.0);
}

TEST_F(EcpRun, SymmetryGivesTheEnergyOfTheRunWithout)
{
    const std::string rest = "basi=def2-svp\nscf thre=9\nstop\n";
    const std::string atoms = "h 0.0 0.0 0.0\ni 0.0 0.0 3.05\n\n";
    ASSERT_EQ(run_deck("geom=zam bohr\n" + atoms + rest).status, 0);
    EXPECT_EQ(slurp(dir / "hi.out").find("Point Group: C1 "), std::string::npos);
    const double with = control_real(slurp(dir / "hi.control"), "$energy");
    ASSERT_EQ(run_deck("geom=zam bohr symm=0\n" + atoms + rest).status, 0);
    EXPECT_NE(slurp(dir / "hi.out").find("Point Group: C1 "), std::string::npos);
    EXPECT_NEAR(control_real(slurp(dir / "hi.control"), "$energy"), with, 1e-9);
}

// Print level 4 shows the ECP matrix once, under its name, before the
// iterations; lower levels do not.
TEST_F(EcpRun, PrintLevelFourPrintsTheEcpMatrixOnce)
{
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    ASSERT_EQ(run_deck(geometry + "basi=def2-svp\nscf prin=4\nstop\n").status, 0);
    const std::string out = slurp(dir / "hi.out");
    EXPECT_EQ(count(out, "\n hpsp    \n"), 1u) << out;
    EXPECT_LT(out.find("\n hpsp    \n"), out.find("SCFiter"));
    ASSERT_EQ(run_deck(geometry + "basi=def2-svp\nscf\nstop\n").status, 0);
    EXPECT_EQ(count(slurp(dir / "hi.out"), "hpsp"), 0u);
}

} // namespace
