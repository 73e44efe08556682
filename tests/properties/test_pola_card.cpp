// The pola card end to end: the analytic polarizability of closed-shell
// Hartree-Fock against psi4 1.3.2's CPHF (tests/properties/data/
// make_psi4_pola.py, psi4_pola.txt), what the solver options may and may not
// change, the report and the log, and the wavefunctions and options it
// refuses.
#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/errors.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path data = fs::path(ZAM_TEST_DATA);

struct DeckRun {
    int status;
    std::string out, log;
};

DeckRun run_deck(const std::string& deck, const std::string& subdir, bool test_library = false)
{
    const fs::path dir = zamtest::test_scratch_directory() / subdir;
    fs::remove_all(dir);
    fs::create_directories(dir / "scr");
    std::ofstream(dir / "w.inp") << deck;
    zamtest::Launch l;
    l.args = {"w.inp"};
    l.cwd = dir;
    l.env["ZAM_SCRDIR"] = (dir / "scr").string();
    if (test_library)
        l.env["ZAM_BASDIR"] = data.lexically_normal().string() + "/";
    const zamtest::RunResult r = zamtest::run_zam(l);
    return DeckRun{r.status, zamtest::slurp(dir / "w.out") + r.err, zamtest::slurp(dir / "w.log")};
}

const std::string water_geometry =
    "geom=zam\no 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161\n\n";
const std::string water = water_geometry + "basi=6-31g*\ngues=core\nscf thre=10\n";

// The tensor under the printed heading: XX, XY, YY, XZ, YZ, ZZ.
std::vector<double> tensor(const std::string& text)
{
    const std::vector<std::string> lines = zamtest::split_lines(text);
    for (std::size_t k = 0; k + 5 < lines.size(); ++k)
        if (lines[k].find("POLARIZABILITY TENSOR") != std::string::npos) {
            EXPECT_EQ(lines[k], "--                      POLARIZABILITY TENSOR                         --");
            EXPECT_EQ(lines[k + 1], "--                          (atomic units)                            --");
            EXPECT_EQ(lines[k + 3], "      XX          XY          YY          XZ          YZ          ZZ");
            std::istringstream in(lines[k + 4]);
            std::vector<double> v;
            double x = 0.0;
            while (in >> x)
                v.push_back(x);
            return v;
        }
    return {};
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// psi4's tensors: name -> xx xy xz yy yz zz.
std::map<std::string, std::array<double, 6>> psi4_tensors()
{
    std::map<std::string, std::array<double, 6>> out;
    std::ifstream in(data / "psi4_pola.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        std::array<double, 6> t{};
        words >> name >> t[0] >> t[1] >> t[2] >> t[3] >> t[4] >> t[5];
        out[name] = t;
    }
    return out;
}

// Principal values of a symmetric 3 x 3 tensor, ascending (Jacobi sweeps).
std::array<double, 3> principal(const std::vector<double>& p)
{
    std::array<std::array<double, 3>, 3> a{{{p[0], p[1], p[3]}, {p[1], p[2], p[4]}, {p[3], p[4], p[5]}}};
    for (int sweep = 0; sweep < 50; ++sweep)
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j) {
                if (std::abs(a[i][j]) < 1e-15)
                    continue;
                const double theta = 0.5 * std::atan2(2 * a[i][j], a[j][j] - a[i][i]);
                const double c = std::cos(theta), s = std::sin(theta);
                for (int k = 0; k < 3; ++k) {
                    const double x = a[k][i], y = a[k][j];
                    a[k][i] = c * x - s * y;
                    a[k][j] = s * x + c * y;
                }
                for (int k = 0; k < 3; ++k) {
                    const double x = a[i][k], y = a[j][k];
                    a[i][k] = c * x - s * y;
                    a[j][k] = s * x + c * y;
                }
            }
    std::array<double, 3> v{a[0][0], a[1][1], a[2][2]};
    std::sort(v.begin(), v.end());
    return v;
}

// The whole tensor against psi4 (1e-5 au; a minimal basis too), with the point group's zeros
// printed as exact zeros; water's principal values as the issue states
// them; the report's banner and the same tensor in the log.
TEST(PolaCard, PolarizabilitiesMatchPsi4)
{
    const auto psi4 = psi4_tensors();
    struct Case {
        const char* name;
        std::string deck;
        bool test_library;
    };
    const std::vector<Case> cases{
        {"water_631gs", water + "pola thre=8\nstop\n", false},
        {"ammonia_631gs",
         "geom=zam\nn 0.0 0.0 0.117300\nh 0.0 0.937700 -0.273700\nh 0.812070 -0.468850 -0.273700\n"
         "h -0.812070 -0.468850 -0.273700\n\nbasi=6-31g*\ngues=core\nscf thre=10\npola thre=8\nstop\n",
         false},
        {"benzene_631gs",
         "geom=zam\nc 0.0 1.391500 0.0\nc 1.205074 0.695750 0.0\nc 1.205074 -0.695750 0.0\nc 0.0 -1.391500 0.0\n"
         "c -1.205074 -0.695750 0.0\nc -1.205074 0.695750 0.0\nh 0.0 2.471500 0.0\nh 2.140382 1.235750 0.0\n"
         "h 2.140382 -1.235750 0.0\nh 0.0 -2.471500 0.0\nh -2.140382 -1.235750 0.0\nh -2.140382 1.235750 0.0\n\n"
         "basi=6-31g*\ngues=core\nscf thre=10\npola thre=8\nstop\n",
         false},
        {"fh_ccpvdz", "geom=zam\nf 0.0 0.0 0.0\nh 0.0 0.0 0.916800\n\nbasi=cc-pvdz\ngues=core\nscf thre=10\npola thre=8\nstop\n",
         true},
        // Five occupied orbitals and two virtual ones.
        {"water_sto3g", water_geometry + "basi=sto-3g\ngues=core\nscf thre=10\npola thre=8\nstop\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeckRun r = run_deck(c.deck, c.name, c.test_library);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("          The Analytical Dipole Polarizability Module \n"), std::string::npos);
        EXPECT_NE(r.out.find("            The CPHF Solver \n"), std::string::npos);
        EXPECT_NE(r.out.find("threshold for 1st-order density =  1.0000E-08\n"), std::string::npos);
        EXPECT_NE(r.out.find("    Loose integral threshold =  1.0000E-08\n"), std::string::npos);
        EXPECT_EQ(r.out.find("YOU DID NOT GET"), std::string::npos);
        const std::vector<double> got = tensor(r.out);
        ASSERT_EQ(got.size(), 6u) << r.out;
        EXPECT_EQ(tensor(r.log), got);
        ASSERT_TRUE(psi4.contains(c.name));
        const auto& want = psi4.at(c.name);
        // Printed XX XY YY XZ YZ ZZ; stored xx xy xz yy yz zz.
        const std::array<double, 6> printed_order{want[0], want[1], want[3], want[2], want[4], want[5]};
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(got[k], printed_order[k], 1e-5) << k;
        if (std::string(c.name) == "water_631gs") {
            const std::array<double, 3> p = principal(got);
            const std::array<double, 3> issue{2.768842, 4.976123, 6.864477};
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(p[k], issue[k], 1e-5) << k;
            // C2v: every off-diagonal element is an exact zero.
            EXPECT_EQ(count(r.out, "-0.000000"), 0u);
            EXPECT_EQ(got[1], 0.0);
            EXPECT_EQ(got[3], 0.0);
            EXPECT_EQ(got[4], 0.0);
        }
    }
}

// What the solver options may change: nothing of the tensor (level shift,
// no acceleration, restarts every second iteration, one integral
// threshold throughout). The printout of each; an iteration limit too
// small ends with the box, in the report and in the log, and still prints
// the tensor of the last densities.
TEST(PolaCard, SolverOptionsKeepTheTensor)
{
    const DeckRun base = run_deck(water + "pola thre=8\nstop\n", "base");
    ASSERT_EQ(base.status, 0) << base.out;
    const std::vector<double> want = tensor(base.out);
    ASSERT_EQ(want.size(), 6u);
    struct Case {
        const char* name;
        const char* card;
        double tol;
        const char* line; // a line the report must have
    };
    const Case cases[] = {
        {"lvsh", "pola thre=8 lvsh=0.2", 1.5e-6, " POLA option = lvsh   is on ; value =    0.20000 \n"},
        {"noac", "pola thre=8 noac iter=80", 5e-6, " POLA option = noac   is on ; value =          1  \n"},
        {"rese", "pola thre=8 rese=2 iter=60", 5e-6, " POLA option = rese   is on ; value =          2  \n"},
        {"thr2", "pola thre=8 thr2=10,10", 1.5e-6, "    Final integral threshold =  1.0000E-10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeckRun r = run_deck(water + c.card + "\nstop\n", c.name);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("YOU DID NOT GET"), std::string::npos) << r.out;
        const std::vector<double> got = tensor(r.out);
        ASSERT_EQ(got.size(), 6u);
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(got[k], want[k], c.tol) << k;
    }
    // thr2 with equal thresholds starts at the final one.
    const DeckRun same = run_deck(water + "pola thre=8 thr2=10,10\nstop\n", "same");
    const std::size_t header = same.out.find("CPHF iter  res-x");
    ASSERT_NE(header, std::string::npos);
    EXPECT_EQ(same.out.find("    Final integral threshold = ", header), same.out.find('\n', header) + 1);
    EXPECT_EQ(same.out.find("Loose integral threshold"), std::string::npos);

    const DeckRun short_run = run_deck(water + "pola thre=9 iter=2\nstop\n", "iter");
    ASSERT_EQ(short_run.status, zam::unconverged_exit_status) << short_run.out;
    EXPECT_NE(short_run.out.find(" Result not reached: polarizability CPHF not converged\n"), std::string::npos);
    EXPECT_NE(short_run.out.find("**   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   **\n"), std::string::npos);
    EXPECT_NE(short_run.out.find("**       mxiter =   2  threshold = "), std::string::npos);
    EXPECT_NE(short_run.log.find("**   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   **\n"), std::string::npos);
    const std::vector<double> rough = tensor(short_run.out);
    ASSERT_EQ(rough.size(), 6u);
    EXPECT_NEAR(rough[0], want[0], 0.05);
}

// Wavefunctions the module cannot take and options that would print a
// zero tensor end the run with a fatal error; the SCF's files stay.
TEST(PolaCard, Refusals)
{
    struct Case {
        const char* name;
        std::string deck;
        const char* message;
    };
    const std::vector<Case> cases{
        {"open_shell", "geom=zam mult=2\no 0.0 0.0 0.0\nh 0.0 0.0 0.97\n\nbasi=6-31g*\ngues=core\nscf\npola\nstop\n",
         "Can only handle RHF wavefunctions - use numerical module"},
        {"dft", water_geometry + "basi=6-31g*\ngues=core\nscf dft=b3lyp\npola\nstop\n",
         "Can only handle RHF wavefunctions - use numerical module"},
        {"semi", water_geometry + "semi\npola\nstop\n", "semi-empirical"},
        {"unconverged", water_geometry + "basi=6-31g*\ngues=core\nscf iter=2\npola\nstop\n", "did not converge: run a converged scf before pola"},
        {"iter0", water + "pola iter=0\nstop\n", "pola option iter below 1"},
        {"rese0", water + "pola rese=0\nstop\n", "pola option rese below 1"},
        {"lvsh_negative", water + "pola lvsh=-1\nstop\n",
         "pola lvsh=-1 is out of range: the CPHF level shift must lie in 0 to 1 hartree"},
        {"lvsh_huge", water + "pola lvsh=1e300\nstop\n", "pola lvsh=1e+300 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeckRun r = run_deck(c.deck, c.name);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("ZAM Fatal Error"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("POLARIZABILITY TENSOR"), std::string::npos);
        EXPECT_TRUE(fs::exists(zamtest::test_scratch_directory() / c.name / "w.control"));
    }

    // A job of its own after the SCF's job.
    const fs::path dir = zamtest::test_scratch_directory() / "later";
    fs::remove_all(dir);
    fs::create_directories(dir / "scr");
    const auto job = [&](const std::string& deck) {
        std::ofstream(dir / "w.inp") << deck;
        zamtest::Launch l;
        l.args = {"w.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        const zamtest::RunResult r = zamtest::run_zam(l);
        return DeckRun{r.status, zamtest::slurp(dir / "w.out") + r.err, ""};
    };
    ASSERT_EQ(job(water + "stop\n").status, 0);
    const DeckRun later = job("pola\nstop\n");
    EXPECT_NE(later.status, 0);
    EXPECT_NE(later.out.find("no SCF in this job before pola: run scf first"), std::string::npos) << later.out;
}

} // namespace
