// Effective core potentials end to end: HI with the def2-svp library file
// of the installation, the charge and electron counts in the job files, a
// faulty ECP that stops the run leaving the files of the earlier cards, and
// SCF energies with the ECP matrix against psi4 on the same basis numbers
// (data/ecp_psi4_energies.txt, made by
// tests/integrals/data/ecp_psi4_reference.py).
#include "core/errors.hpp"
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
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

// Two iodines: each core potential acts on the other atom's d and f
// functions at 5 bohr, which HI's hydrogen does not test. The reference is
// NWChem (data/ecp_nwchem_energies.txt), whose integrals of this kind are its
// own.
TEST_F(EcpRun, TwoIodinesMatchAnIndependentProgram)
{
    const RunResult r = run_deck("geom=zam bohr\ni 0.0 0.0 0.0\ni 0.0 0.0 5.038009485551\n\nbasi=def2-tzvpp\n"
                                 "scf thre=10\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(control_real(slurp(dir / "hi.control"), "$energy"),
                library_energy("ecp_nwchem_energies.txt", "I2", "def2-tzvpp"), 5e-9);
}

// From the core Hamiltonian (iodine has no extended Hueckel start either):
// without the ECP in it the valence electrons of the first
// cycle fall into the core region of iodine (HI def2-TZVP: +294 hartree,
// and CH3I def2-TZVP cycled between +2.6 and -183 hartree for good).
TEST_F(EcpRun, TheCoreStartSeesTheEcp)
{
    // One iteration is no converged SCF: the run says so in its status.
    ASSERT_EQ(run_deck(geometry + "basi=def2-tzvp\ngues=core\nscf iter=1\nstop\n").status,
              zam::unconverged_exit_status);
    const std::vector<std::string> out = lines_of(slurp(dir / "hi.out"));
    const auto head = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("SCFiter"); });
    ASSERT_NE(head, out.end());
    // The lines of the integral store, when the SCF keeps its integrals,
    // come between the heading and the first cycle.
    const auto line = std::find_if(head + 1, out.end(), [](const std::string& l) {
        std::istringstream words(l);
        int n = 0;
        double e = 0.0;
        return bool(words >> n >> e);
    });
    ASSERT_NE(line, out.end());
    std::istringstream first(*line);
    int cycle = 0;
    double energy = 0.0;
    ASSERT_TRUE(first >> cycle >> energy) << *line;
    EXPECT_EQ(cycle, 1);
    // The first cycle from the core start with the ECP gives -253.6
    // (psi4's converged energy with def2-SVP is -297.23).
    EXPECT_LT(energy, -240.0);
}

// No orbital guess has a minimal basis beyond xenon. The default start
// (no gues card) is then the atomic densities, and the energy that of
// gues=core; a minimal-basis guess asked for by name is refused with the
// remedy gues=core.
TEST_F(EcpRun, GoldWithoutAGuessCardStartsFromTheAtomicDensities)
{
    const std::string molecule = "geom=zam bohr\nau 0.0 0.0 0.0\nh 0.3 -0.2 2.88\n\nbasi=lanl2dz\n";
    const RunResult plain = run_deck(molecule + "scf thre=9\nstop\n");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string report = slurp(dir / "hi.out");
    EXPECT_NE(report.find(" Superposition of Atomic Densities Guess\n"), std::string::npos) << report;
    const auto energy = control_value(slurp(dir / "hi.control"), "$energy");
    ASSERT_TRUE(energy.has_value());
    EXPECT_NEAR(std::stod(*energy), psi4_energy("AuH", "lanl2dz"), 1e-7);
    // (The orbitals of the first run would be the start of a second one
    // without a gues card: the core start is asked for by name here.)
    ASSERT_EQ(run_deck(molecule + "gues=core\nscf thre=9\nstop\n").status, 0);
    EXPECT_NEAR(control_real(slurp(dir / "hi.control"), "$energy"), std::stod(*energy), 1e-8);

    for (const char* kind : {"huckel", "pm3"}) {
        const RunResult r = run_deck(molecule + "gues=" + kind + "\nscf thre=9\nstop\n");
        EXPECT_EQ(r.status, 1) << kind;
        const std::string out = slurp(dir / "hi.out");
        EXPECT_NE(out.find("Sorry! No Guess Available for atoms above Xe parameters:79 0"), std::string::npos)
            << kind << out;
        EXPECT_NE(out.find("give gues=core: the SCF then starts from the core Hamiltonian"), std::string::npos)
            << kind << out;
    }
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

// ---- Forces ----

// psi4's gradient of a case, atom by atom (data/ecp_psi4_gradients.txt,
// made by data/ecp_psi4_gradients.py).
std::vector<std::array<double, 3>> psi4_gradient(const std::string& name)
{
    std::vector<std::array<double, 3>> rows;
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/ecp_psi4_gradients.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        int atom = 0;
        std::array<double, 3> g{};
        if (words >> key >> atom >> g[0] >> g[1] >> g[2] && key == name)
            rows.push_back(g);
    }
    EXPECT_FALSE(rows.empty()) << "no reference " << name;
    return rows;
}

// The rows of <job>.grad (forces).
std::vector<std::array<double, 3>> grad_rows(const std::string& text)
{
    std::vector<std::array<double, 3>> rows;
    for (const std::string& line : lines_of(text)) {
        std::istringstream in(line);
        std::array<double, 3> v{};
        if (!line.starts_with("$") && in >> v[0] >> v[1] >> v[2])
            rows.push_back(v);
    }
    return rows;
}

struct ForceCase {
    const char* name;
    const char* library;
    std::vector<std::pair<std::string, std::array<double, 3>>> atoms; // bohr, kept by symm=0 noor nocm
    const char* guess;
    double psi4_tolerance;
};

// The forc card with ECPs (iodine off the axes, no symmetry; gold in
// Cartesian d functions with projectors to f): against psi4 and against
// central differences (+-1e-3 bohr) of the program's own SCF energies; the
// ECP term is printed at print level 2.
TEST_F(EcpRun, ForcesMatchPsi4AndDifferencesOfTheEnergy)
{
    const std::vector<ForceCase> cases{
        {"HI", "def2-svp", {{"h", {0.31, -0.22, 0.05}}, {"i", {0.41, 0.37, 3.05}}}, "", 1e-8},
        // psi4's ECP integrals of the diffuse H functions of AuH are good to
        // about 2e-6 only (the matrix test).
        {"AuH", "lanl2dz", {{"au", {0.1, 0.2, -0.1}}, {"h", {0.3, -0.2, 2.88}}}, "gues=core\n", 2e-8},
    };
    for (const ForceCase& c : cases) {
        // The second atom moved by h along (1, 1, 1): the difference is the
        // sum of its three force components over sqrt 3.
        const auto deck = [&](double h, const std::string& tail) {
            std::string text = "geom=zam bohr symm=0 noor nocm\n";
            for (std::size_t a = 0; a < c.atoms.size(); ++a) {
                std::array<double, 3> r = c.atoms[a].second;
                for (double& x : r)
                    x += a == 1 ? h / std::sqrt(3.0) : 0.0;
                char line[160];
                std::snprintf(line, sizeof line, "%s %.12f %.12f %.12f\n", c.atoms[a].first.c_str(), r[0], r[1], r[2]);
                text += line;
            }
            return text + "\nbasi=" + c.library + "\n" + c.guess + "scf thre=10\n" + tail + "stop\n";
        };
        ASSERT_EQ(run_deck(deck(0.0, "forc prin=2\n")).status, 0) << c.name;
        const std::string out = slurp(dir / "hi.out");
        const std::size_t term = out.find("\n Pseudopotential contribution\n");
        EXPECT_NE(term, std::string::npos) << out;
        EXPECT_LT(out.find("\n ele-nuc\n"), term);
        const std::vector<std::array<double, 3>> f = grad_rows(slurp(dir / "hi.grad"));
        const std::vector<std::array<double, 3>> g = psi4_gradient(c.name);
        ASSERT_EQ(f.size(), c.atoms.size());
        ASSERT_EQ(g.size(), c.atoms.size());
        for (std::size_t a = 0; a < f.size(); ++a)
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(f[a][k], -g[a][k], c.psi4_tolerance) << c.name << " atom " << a + 1 << " " << k;
                EXPECT_NEAR(f[a][k] + f[1 - a][k], 0.0, 1e-10) << c.name;
            }
        std::array<double, 2> e{};
        for (std::size_t s = 0; s < 2; ++s) {
            ASSERT_EQ(run_deck(deck(s == 0 ? 1e-3 : -1e-3, "")).status, 0);
            e[s] = control_real(slurp(dir / "hi.control"), "$energy");
        }
        EXPECT_NEAR((f[1][0] + f[1][1] + f[1][2]) / std::sqrt(3.0), -(e[0] - e[1]) / 2e-3, 1e-6) << c.name;
    }
    ASSERT_EQ(run_deck(geometry + "basi=def2-svp\nscf\nforc\nstop\n").status, 0);
    EXPECT_EQ(slurp(dir / "hi.out").find("Pseudopotential contribution"), std::string::npos);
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
