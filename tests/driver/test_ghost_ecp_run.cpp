// Ghost atoms (charge 0.0) of elements whose basis carries a core
// potential: they keep their basis functions and nothing else, in every
// card. References from psi4 1.3.2 on the same basis numbers, the ghosts
// given their shells without the potential (data/ghost_ecp_psi4_reference.txt,
// made by data/ghost_ecp_psi4_reference.py).
#include "forc_run_support.hpp"
#include "zam_process.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace {

using namespace zamtest;

// "case quantity" -> the numbers of the line.
std::map<std::string, std::vector<double>> psi4_reference()
{
    std::map<std::string, std::vector<double>> ref;
    for (const std::string& line : lines_of(slurp(fs::path(ZAM_TEST_DATA) / "ghost_ecp_psi4_reference.txt"))) {
        if (line.starts_with("#"))
            continue;
        std::istringstream words(line);
        std::string name, quantity;
        words >> name >> quantity;
        std::vector<double> values;
        for (double v = 0.0; words >> v;)
            values.push_back(v);
        ref[name + " " + quantity] = values;
    }
    return ref;
}

double psi4_value(const std::string& key)
{
    static const std::map<std::string, std::vector<double>> ref = psi4_reference();
    const auto found = ref.find(key);
    EXPECT_NE(found, ref.end()) << "no reference " << key;
    return found == ref.end() ? 0.0 : found->second.at(0);
}

std::vector<double> psi4_row(const std::string& key)
{
    static const std::map<std::string, std::vector<double>> ref = psi4_reference();
    const auto found = ref.find(key);
    EXPECT_NE(found, ref.end()) << "no reference " << key;
    return found == ref.end() ? std::vector<double>{} : found->second;
}

// The numbers after '=' of every report line that starts with the text.
std::vector<double> report_values(const std::string& out, const std::string& start)
{
    std::vector<double> values;
    for (const std::string& line : lines_of(out))
        if (line.starts_with(start))
            values.push_back(std::stod(line.substr(line.find('=') + 1)));
    return values;
}

// The lower triangle of <job>.hess as a full matrix.
std::vector<std::vector<double>> hessian(const fs::path& path)
{
    std::vector<double> numbers;
    std::size_t n = 0;
    for (const std::string& line : lines_of(slurp(path))) {
        if (line.starts_with("Dimension")) {
            n = std::stoul(line.substr(9));
            continue;
        }
        if (line.starts_with("$"))
            continue;
        std::istringstream words(line);
        for (double v = 0.0; words >> v;)
            numbers.push_back(v);
    }
    std::vector<std::vector<double>> h(n, std::vector<double>(n, 0.0));
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i && k < numbers.size(); ++j, ++k)
            h[i][j] = h[j][i] = numbers[k];
    EXPECT_EQ(k, n * (n + 1) / 2) << path;
    return h;
}

class GhostEcpRun : public testing::Test {
protected:
    void SetUp() override { dir = test_directory(); }

    // Each deck in a folder of its own, so that no job file of an earlier
    // deck is taken over.
    RunResult run_deck(const std::string& deck)
    {
        job = dir / ("run" + std::to_string(++runs));
        fs::create_directories(job / "scr");
        spit(job / "g.inp", deck);
        Launch l;
        l.args = {"g.inp"};
        l.cwd = job;
        l.env["ZAM_SCRDIR"] = (job / "scr").string();
        return run_zam(l);
    }

    std::string report() const { return slurp(job / "g.out"); }

    fs::path dir;
    fs::path job;
    int runs = 0;
};

const std::string ecp_line = "   28 electrons simulated by     1 pseudopotentials (   29 radial terms)";

// Ne-Xe at 3 angstrom (5.67 bohr) as the README writes a counterpoise deck:
// the dimer, then each atom in the dimer's basis. The ghost xenon brings
// neither its 26 valence electrons nor its potential; the frozen core of
// each MP2 is the one psi4's freeze_core takes (5, 1 and 4 orbitals).
TEST_F(GhostEcpRun, NeonXenonCounterpoiseMatchesPsi4)
{
    const auto card = [](const char* ne, const char* xe) {
        return std::string("geom=zam bohr\nne 0.0 0.0 0.0") + ne + "\nxe 0.0 0.0 5.67" + xe +
               "\n\nbasi=def2-svp\nscf loca=boys thre=9\nmp2\n";
    };
    const RunResult r = run_deck(card("", "") + card("", " 0.0") + card(" 0.0", ""));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = report();
    const std::vector<double> hf = report_values(out, " Total Energy =");
    const std::vector<double> mp2 = report_values(out, "        Total MP2 energy         =");
    const std::vector<double> electrons = report_values(out, " number of electrons             =");
    const std::vector<double> correlated = report_values(out, "  Number of correlated orbitals  =");
    ASSERT_EQ(hf.size(), 3u) << out;
    ASSERT_EQ(mp2.size(), 3u);
    EXPECT_EQ(electrons, (std::vector<double>{36, 10, 26}));
    EXPECT_EQ(correlated, (std::vector<double>{18 - psi4_value("NeXe frozen"), 5 - psi4_value("Ne_ghXe frozen"),
                                               13 - psi4_value("Xe_ghNe frozen")}));
    // The potential is listed for the dimer and for real xenon only.
    std::size_t listed = 0;
    for (std::size_t at = out.find(ecp_line); at != std::string::npos; at = out.find(ecp_line, at + 1))
        ++listed;
    EXPECT_EQ(listed, 2u);

    const char* names[] = {"NeXe", "Ne_ghXe", "Xe_ghNe"};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(hf[k], psi4_value(std::string(names[k]) + " scf"), 1e-8) << names[k];
        EXPECT_NEAR(mp2[k], psi4_value(std::string(names[k]) + " mp2"), 1e-8) << names[k];
    }
    EXPECT_NEAR(hf[0] - hf[1] - hf[2],
                psi4_value("NeXe scf") - psi4_value("Ne_ghXe scf") - psi4_value("Xe_ghNe scf"), 1e-8);
    EXPECT_NEAR(mp2[0] - mp2[1] - mp2[2],
                psi4_value("NeXe mp2") - psi4_value("Ne_ghXe mp2") - psi4_value("Xe_ghNe mp2"), 1e-8);
}

// HI with either atom a ghost: a hydrogen atom beside iodine's functions
// (doublet), and iodide beside hydrogen's (the anion keeps the shell
// closed).
TEST_F(GhostEcpRun, HydrogenIodideWithAGhostAtom)
{
    struct Case {
        const char* name;
        const char* deck;
        int electrons;
        bool potential;
    };
    const std::vector<Case> cases{
        {"H_ghI", "geom=zam bohr mult=2\nh 0.0 0.0 0.0\ni 0.0 0.0 3.04 0.0\n", 1, false},
        {"ghH_I", "geom=zam bohr char=-1\nh 0.0 0.0 0.0 0.0\ni 0.0 0.0 3.04\n", 26, true},
    };
    for (const Case& c : cases) {
        const RunResult r = run_deck(std::string(c.deck) + "\nbasi=def2-svp\nscf thre=9\n");
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        const std::string out = report();
        EXPECT_EQ(report_values(out, " number of electrons             ="), std::vector<double>{double(c.electrons)})
            << c.name;
        EXPECT_EQ(double(c.electrons), psi4_value(std::string(c.name) + " electrons"));
        EXPECT_EQ(out.find(ecp_line) != std::string::npos, c.potential) << c.name << out;
        EXPECT_NEAR(control_real(slurp(job / "g.control"), "$energy"), psi4_value(std::string(c.name) + " scf"), 1e-8)
            << c.name;
    }
}

// Forces and Hessian of neon beside a ghost xenon off the axes: the ghost
// feels only the pull on its functions, the two forces cancel, and both
// agree with psi4 (its Hessian from five-point differences of its
// gradients). The Hessian's integral and response thresholds are
// tightened so that 1e-8 of a weak interaction means something.
TEST_F(GhostEcpRun, ForcesAndHessianOfAGhostMatchPsi4)
{
    const RunResult r = run_deck("mem=8\ngeom=zam bohr symm=0 noor nocm\nne 0.0 0.0 0.0\nxe 0.76 0.57 5.48 0.0\n\n"
                                 "basi=def2-svp\ninte thre=13\nscf thre=10\nforc\n"
                                 "hess thr1=12 thr2=13,11,9 thre=9\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report().find(ecp_line), std::string::npos);
    EXPECT_NEAR(control_real(slurp(job / "g.control"), "$energy"), psi4_value("Ne_ghXe_bent scf"), 1e-8);

    const std::vector<Vec3> forces = grad_rows(job / "g.grad");
    ASSERT_EQ(forces.size(), 2u);
    for (std::size_t a = 0; a < 2; ++a) {
        const std::vector<double> g = psi4_row("Ne_ghXe_bent grad" + std::to_string(a + 1));
        ASSERT_EQ(g.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            // <job>.grad holds forces, psi4 gives gradients.
            EXPECT_NEAR(forces[a][k], -g[k], 5e-8) << a << k;
            EXPECT_NEAR(forces[0][k] + forces[1][k], 0.0, 1e-11);
        }
    }
    const std::vector<std::vector<double>> h = hessian(job / "g.hess");
    ASSERT_EQ(h.size(), 6u);
    for (std::size_t j = 0; j < 6; ++j) {
        const std::vector<double> column = psi4_row("Ne_ghXe_bent hess" + std::to_string(j + 1));
        ASSERT_EQ(column.size(), 6u);
        double row_sum = 0.0;
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(h[i][j], column[i], 2e-8) << i << " " << j;
            if (i % 3 == j % 3)
                row_sum += h[i][j];
        }
        EXPECT_NEAR(row_sum, 0.0, 1e-9) << j;
    }
}

// A water beside its mirror image made of ghosts (5 angstrom away): the
// ghosts are no images of the atoms, so the search finds the common group
// (C2v) and the run gives the energy and dipole of its run without
// symmetry and of psi4.
TEST_F(GhostEcpRun, WaterBesideAGhostWaterRunsWithSymmetry)
{
    const std::string atoms = "o 0.0 0.0 0.0\nh 1.43 1.107 0.0\nh -1.43 1.107 0.0\n"
                              "o 0.0 9.45 0.0 0.0\nh 1.43 8.343 0.0 0.0\nh -1.43 8.343 0.0 0.0\n\n"
                              "basi=def2-svp\nscf thre=9\n";
    std::vector<double> energies, dipoles;
    for (const char* symm : {"", " symm=0"}) {
        const RunResult r = run_deck(std::string("geom=zam bohr") + symm + "\n" + atoms);
        ASSERT_EQ(r.status, 0) << symm << r.err;
        const std::string out = report();
        EXPECT_EQ(out.find("Atomic Charges Break Symmetry"), std::string::npos);
        EXPECT_NE(out.find(*symm ? "Point Group: C1 " : "Point Group: C2v "), std::string::npos) << out;
        const std::string control = slurp(job / "g.control");
        energies.push_back(control_real(control, "$energy"));
        std::istringstream words(control_value(control, "$dipole").value_or(""));
        double length = 0.0;
        for (double v = 0.0; words >> v;)
            length += v * v;
        dipoles.push_back(std::sqrt(length));
    }
    ASSERT_EQ(energies.size(), 2u);
    EXPECT_NEAR(energies[0], energies[1], 1e-9);
    EXPECT_NEAR(energies[0], psi4_value("water_ghost_water scf"), 1e-8);
    EXPECT_NEAR(dipoles[0], dipoles[1], 1e-8);
    // psi4's Debye with its own factor (CODATA 2014).
    EXPECT_NEAR(dipoles[0] * 2.541746451895026, psi4_row("water_ghost_water dipole_debye").at(1), 1e-7);
}

// Every card after the basis with a real iodine and a ghost xenon: the
// report counts the electrons (26) and the potentials (one, 28 core
// electrons) of the real atoms, the card runs to its end, and forces and
// the Hessian keep the sum rules a ghost must not break (the Kohn-Sham
// forces with the grid-weight derivatives, without which no molecule's
// forces sum to zero).
TEST_F(GhostEcpRun, EveryCardSeesOnlyTheRealAtomsPotential)
{
    struct Case {
        const char* what;
        const char* cards;
    };
    const std::vector<Case> cases{
        {"scf", "scf\n"},
        {"mp2", "scf loca=boys\nmp2\n"},
        {"forc", "scf\nforc\n"},
        {"hess", "scf\nhess\n"},
        {"nmr", "scf\nnmr\n"},
        {"pola", "scf\npola\n"},
        {"dft", "scf dft=b3lyp\nforc wght\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_deck(std::string("mem=6\ngeom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.04\n"
                                                 "xe 0.0 0.0 -5.67 0.0\n\nbasi=def2-svp\n") +
                                     c.cards);
        ASSERT_EQ(r.status, 0) << c.what << r.err;
        const std::string out = report();
        EXPECT_NE(out.find("\n" + ecp_line + "\n"), std::string::npos) << c.what << out;
        EXPECT_EQ(report_values(out, " number of electrons             ="), std::vector<double>{26}) << c.what;
        EXPECT_NE(out.find(" JOB FINISHED"), std::string::npos) << c.what;
        if (std::string(c.cards).find("forc") != std::string::npos) {
            const std::vector<Vec3> f = grad_rows(job / "g.grad");
            ASSERT_EQ(f.size(), 3u) << c.what;
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(f[0][k] + f[1][k] + f[2][k], 0.0, 1e-7) << c.what << k;
        }
        if (std::string(c.what) == "hess") {
            const std::vector<std::vector<double>> h = hessian(job / "g.hess");
            ASSERT_EQ(h.size(), 9u);
            for (std::size_t i = 0; i < 9; ++i) {
                const double sum = h[i][i % 3] + h[i][3 + i % 3] + h[i][6 + i % 3];
                EXPECT_NEAR(sum, 0.0, 1e-6) << i;
            }
        }
    }
}

// The potential replaces the core of the element's own nucleus: a charge
// that is neither 0.0 nor a whole number up to the element's is refused,
// naming the atom, before any later card runs. (The hydrogen's charge keeps
// the electron count whole, which the geometry card checks first.)
TEST_F(GhostEcpRun, AFractionalChargeOnAnAtomWithAPotentialIsRefused)
{
    const std::vector<std::pair<const char*, const char*>> charges{{"0.5", "25.5"}, {"1.0", "-1.0"}, {"0.0", "60.0"}};
    for (const auto& [hydrogen, iodine] : charges) {
        const RunResult r = run_deck(std::string("geom=zam bohr\nh 0.0 0.0 0.0 ") + hydrogen + "\ni 0.0 0.0 3.04 " +
                                     iodine + "\n\nbasi=def2-svp\nscf\n");
        EXPECT_EQ(r.status, 1) << iodine;
        const std::string out = report();
        EXPECT_NE(out.find("ZAM Fatal Error:"), std::string::npos) << iodine << out;
        EXPECT_NE(out.find("atom i with a core potential needs charge 0.0 (ghost) or its element's charge"),
                  std::string::npos)
            << iodine << out;
        EXPECT_EQ(out.find("Total Energy ="), std::string::npos) << iodine;
    }
}

} // namespace
