// The hess card in whole runs. The real program runs the steps of a
// closed-shell Hartree-Fock Hessian in their order and stops at the first
// builder it does not have for other wavefunctions; the program with no-op stand-ins for those builders (standin_main.cpp) runs
// the card end to end: the steps in their order, <job>.hess and
// `$hessqual`, the basis split for the run and restored (a later SCF gives
// the energy of the first), dummy atoms, open shells, the kept scratch set
// and its restart, the work array as it was.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n";
const std::string hydroxyl = "geom=zam mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 0.97\n\n";

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
    std::vector<std::string> lines() const { return lines_of(report()); }
    std::string control() const { return slurp(dir / "w.control"); }
};

// Runs the deck in the directory (made when missing) with the stand-in
// program or the real one; the scratch files go to <dir>/scr.
Job run(const fs::path& dir, const std::string& deck, bool standin = true,
        const std::string& basis_dir = std::string(), bool ask_for_tensors = false)
{
    fs::create_directories(dir / "scr");
    spit(dir / "w.inp", deck);
    Launch launch;
    if (standin)
        launch.program = fs::path(ZAM_BIN_DIR) / "zam_hess_standin";
    launch.args = {"w.inp"};
    launch.cwd = dir;
    launch.env["ZAM_SCRDIR"] = (dir / "scr").string();
    if (!basis_dir.empty())
        launch.env["ZAM_BASDIR"] = basis_dir;
    if (ask_for_tensors)
        launch.env["ZAM_STANDIN_VCD"] = "1";
    return {dir, run_zam(launch)};
}

double energy(const std::string& control)
{
    for (const std::string& line : lines_of(control))
        if (line.starts_with("$energy "))
            return std::stod(line.substr(8));
    ADD_FAILURE() << "no $energy";
    return 0.0;
}

// The stand-in lines of the report in their order.
std::vector<std::string> steps(const Job& job)
{
    std::vector<std::string> out;
    for (const std::string& line : job.lines())
        if (line.starts_with("stand-in ") || line.starts_with(" HESS option") ||
            line == "                 The Analytical Hessian Module ")
            out.push_back(line.starts_with(" HESS") ? line.substr(15, 4) : line.starts_with("stand-in") ? line.substr(9)
                                                                                                          : "hess");
    return out;
}

// The scratch files of the Hessian left in <dir>/scr, by extension (the
// record files' checksums aside).
std::set<std::string> scratch(const Job& job)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(job.dir / "scr")) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (name.starts_with("zam_scr_w.") && !std::isdigit(static_cast<unsigned char>(ext.at(1))) &&
            ext != ".lock" && ext != ".incomplete" && name != "zam_scr_w.sum")
            found.insert(ext);
    }
    return found;
}

TEST(HessRun, RealProgramRunsItsStepsInOrder)
{
    const fs::path base = test_directory();
    const Job job = run(base, "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n"
                              "basi=6-31g*\nscf\nhess prin=2\nstop\n", false);
    EXPECT_EQ(job.result.status, 0) << job.result.err;
    const std::vector<std::string> lines = job.lines();
    // The two-electron and one-electron terms and their report, in this
    // order.
    long last = 0;
    for (const char* text : {"  HESSIAN with Tr{ D0*G(D0,g2) } contributions",
                                    "                   contr. no=1 : Tr{D0*G(D0,g2) } ",
                                    "Master CPU time for 2e-2nd deriv.integ. =", "                  after hess2e2   ",
                                    "Fder will be calculated in 1 pass",
                                    "  Constructing G(D0,g1) matrices   1 time for   3 atoms",
                                    "Master CPU time for 2e-1st deriv.integ. =", "Hder will be calculated in 1 pass",
                                    "  Constructing Hder matrices   1 time for ",
                                    "Master CPU time for 1e part of hessian  =", "             The CPHF Solver ",
                                    "threshold for 1st-order density =  1.0000E-05",
                                    "number of symmetry unique atoms =   2", "cphf will be solved only once ",
                                    "  Solving the CPHF equations   1 time for   2 atoms",
                                    "Master CPU time for   CPHF  solver    = ",
                                    "Master CPU time for D1con +  D1 + W1  = ",
                                    "                  the final matrix", " Memory status:      end of hessian"}) {
        const auto at = std::find_if(lines.begin() + last, lines.end(),
                                     [&](const std::string& l) { return l.starts_with(text); });
        ASSERT_NE(at, lines.end()) << text << "\n" << job.report();
        last = long(at - lines.begin());
    }
    EXPECT_EQ(job.report().find("Derivative Fock after"), std::string::npos);
    for (const char* caption : {"+ contr. no=2 : nuclear repulsion", "+ contr. no=3 : S2*W0 + T2*D0    ",
                                "+ contr. no=4 :         V2*D0    "})
        EXPECT_NE(job.report().find(caption), std::string::npos) << caption;
    const long at = find_line(lines, "                 The Analytical Hessian Module ");
    ASSERT_GE(at, 2);
    EXPECT_EQ(lines[std::size_t(at - 2)], "");
    EXPECT_EQ(lines[std::size_t(at - 1)], std::string(72, '='));
    EXPECT_EQ(lines[std::size_t(at + 2)], "                              RHF ");
    EXPECT_NE(job.control().find("$hessqual      1"), std::string::npos);

    // An open shell names its method and runs to its Hessian; so does a DFT
    // wavefunction with the derivatives of the grid weights (the default),
    // its XC quadrature after the two-electron terms.
    const Job open = run(base / "oh", hydroxyl + "basi=6-31g*\nscf\nhess\nstop\n", false);
    EXPECT_EQ(open.result.status, 0) << open.result.err;
    EXPECT_NE(open.report().find("\n                              UHF \n"), std::string::npos);
    EXPECT_NE(open.control().find("$hessqual      1"), std::string::npos);
    const Job dft = run(base / "dft", water + "basi=6-31g*\nscf dft=b3lyp\nhess prin=1\nstop\n", true);
    EXPECT_EQ(dft.result.status, 0) << dft.report() << dft.result.err;
    EXPECT_NE(dft.report().find(" HESS option = prin"), std::string::npos);
    EXPECT_NE(dft.report().find("Master CPU time for XC part of Hessian  ="), std::string::npos);
    EXPECT_NE(dft.control().find("$hessqual      1"), std::string::npos);
    const std::vector<std::string> dft_steps = steps(dft);
    ASSERT_GE(dft_steps.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(dft_steps.begin(), dft_steps.begin() + 4),
              (std::vector<std::string>{"hess", "prin", "hess2e2", "hess2e1"}));
}

// prin=3 adds the first-order Fock matrices of the pass; prin=5 every
// block of integral derivatives: three header records, then 32 records per
// function quadruple (the atom line, its empty record, ten blocks of three).
TEST(HessRun, PrintLevelsOfTheTwoElectronTerms)
{
    const fs::path base = test_directory();
    const std::string molecule = "geom=zam symm=0\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n\nbasi=sto-3g\nscf\n";
    const Job three = run(base / "three", molecule + "hess prin=3\nstop\n", false);
    EXPECT_EQ(three.result.status, 0);
    EXPECT_NE(three.report().find("\n  Derivative Fock after G(D0,g1)\n            Derivative Fock matrices \n"),
              std::string::npos)
        << three.report();
    EXPECT_EQ(three.report().find("derivatives of 2-el. integrals"), std::string::npos);

    const Job five = run(base / "five", molecule + "hess prin=5\nstop\n", false);
    EXPECT_EQ(five.result.status, 0);
    const std::vector<std::string> lines = five.lines();
    int blocks = 0;
    for (std::size_t k = 0; k + 2 < lines.size(); ++k) {
        if (lines[k + 1] != "     Second derivatives of 2-el. integrals ")
            continue;
        ++blocks;
        EXPECT_EQ(lines[k], "     --------------------------------------");
        EXPECT_EQ(lines[k + 2], "     --------------------------------------");
        std::size_t n = 0;
        for (std::size_t m = k + 3; m < lines.size(); ++m, ++n) {
            const std::string& l = lines[m];
            const bool record = n % 32 == 0 ? l.starts_with("Atoms =") : n % 32 == 1 ? l.empty()
                                : (n % 32 - 2) % 3 == 0 ? l.starts_with("d2/d")
                                                    : l.starts_with("                         ");
            if (!record)
                break;
        }
        EXPECT_GT(n, 0u);
        EXPECT_EQ(n % 32, 0u) << "block at line " << k;
    }
    EXPECT_GT(blocks, 0);
    EXPECT_NE(five.report().find("     First  derivatives of 2-el. integrals "), std::string::npos);
}

TEST(HessRun, StandInRunWritesTheHessianAndRestoresTheBasis)
{
    struct Case {
        const char* what;
        std::string molecule;
        std::string basis;
        std::string basis_dir;
        std::int64_t dimension;
        const char* response = "hessrspu"; // unique atoms with symmetry, all atoms without
    };
    const fs::path gc_library = (fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "gc_basis").lexically_normal();
    const Case cases[] = {
        // sp shells split for the derivative integrals.
        {"water 6-31G*", water, "basi=6-31g*", "", 9},
        // s and p general contractions segmented.
        {"water cc-pVDZ", water, "basi=cc-pvdz", gc_library.string() + "/", 9},
        // A dummy centre carries no coordinates of the Hessian.
        {"water and a dummy", "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\nX 0.0 0.0 2.0\n\n",
         "basi=6-31g*", "", 9},
        {"hydroxyl", hydroxyl, "basi=6-31g*", "", 6},
        {"water without symmetry", "geom=zam symm=0\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n",
         "basi=6-31g*", "", 9, "hessrspa"},
    };
    const fs::path base = test_directory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string head = c.molecule + c.basis + "\n";
        const Job plain = run(base / c.what / "plain", head + "scf thre=9\nstop\n", true, c.basis_dir);
        ASSERT_EQ(plain.result.status, 0) << plain.report();
        const Job job = run(base / c.what / "hess", head + "scf thre=9\nhess\nhess\nscf thre=9\nstop\n", true, c.basis_dir);
        ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
        const std::vector<std::string> once{"hess", "hess2e2", "hess2e1", "hess1e", "hesscphf", c.response, "hessderiv"};
        std::vector<std::string> twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(steps(job), twice);

        const std::vector<std::string> hess = lines_of(slurp(job.dir / "w.hess"));
        ASSERT_GE(hess.size(), 3u);
        EXPECT_EQ(hess.front(), "$hessian");
        EXPECT_EQ(hess[1], "Dimension  " + std::string(5 - std::to_string(c.dimension).size(), ' ') +
                               std::to_string(c.dimension));
        EXPECT_EQ(hess.back(), "$end");
        std::size_t values = 0;
        for (std::size_t k = 2; k + 1 < hess.size(); ++k) {
            std::istringstream in(hess[k]);
            for (double x; in >> x; ++values)
                EXPECT_EQ(x, 0.0);
        }
        EXPECT_EQ(values, std::size_t(c.dimension * (c.dimension + 1) / 2));
        EXPECT_NE(job.control().find("$hessqual      1"), std::string::npos);
        // The SCF after the Hessian works in the basis of the first.
        EXPECT_NEAR(energy(job.control()), energy(plain.control()), 1e-10);
        // Both cards leave the work array as they found it.
        std::vector<std::string> closing;
        const std::vector<std::string> lines = job.lines();
        for (std::size_t k = 0; k + 2 < lines.size(); ++k)
            if (lines[k] == " Memory status:      end of hessian")
                closing.push_back(lines[k + 1] + lines[k + 2]);
        ASSERT_EQ(closing.size(), 2u);
        EXPECT_EQ(closing[0], closing[1]);
        // Without save nothing is left in the scratch directory.
    }
}

TEST(HessRun, SavedSetCarriesARestart)
{
    const fs::path base = test_directory();
    const std::string head = hydroxyl + "basi=6-31g*\nscf\n";
    // A restart without a saved set stops before any integral work.
    const Job none = run(base / "none", head + "hess rest\nstop\n");
    EXPECT_EQ(none.result.status, 1);
    EXPECT_NE(none.result.err.find("Restart Specified and old <hess1> File Does Not Exist"), std::string::npos)
        << none.result.err;
    EXPECT_EQ(steps(none), (std::vector<std::string>{"hess", "rest"}));
    EXPECT_EQ(scratch(none), std::set<std::string>{}) << "the refused restart creates no file of the set";

    const Job saved = run(base / "job", head + "hess save\nstop\n");
    ASSERT_EQ(saved.result.status, 0) << saved.report();
    const std::set<std::string> kept{".brill", ".fock1", ".over1", ".dens1", ".wens1", ".dcon1", ".resi1", ".lasd1",
                                     ".hess1", ".screen", ".fock1B", ".dens1B", ".dcon1B", ".resi1B", ".lasd1B",
                                     ".hesskey", ".hesssum"};
    EXPECT_EQ(scratch(saved), kept);

    // The restart skips the terms before the CPHF.
    const Job restart = run(base / "job", head + "hess rest save\nstop\n");
    ASSERT_EQ(restart.result.status, 0) << restart.report();
    EXPECT_EQ(steps(restart),
              (std::vector<std::string>{"hess", "rest", "save", "hesscphf", "hessrspu", "hessderiv"}));
    EXPECT_EQ(scratch(restart), kept);

    // Another geometry of the molecule under the same job name: the kept
    // set is not its own.
    const Job moved = run(base / "job", "geom=zam mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.02\n\nbasi=6-31g*\nscf\nhess rest\nstop\n");
    EXPECT_EQ(moved.result.status, 1);
    EXPECT_NE(moved.result.err.find("the restart files were made for another molecule"), std::string::npos)
        << moved.result.err;
    EXPECT_EQ(steps(moved), (std::vector<std::string>{"hess", "rest"}));
}

// <job>.aat with the tensors of the unique atoms (as the CPHF leaves it):
// the card completes the others and writes the file back. A tensor of an
// atom in the molecular plane keeps its site symmetry (the mirror in the
// plane, under which an axial tensor changes sign), so the image of the
// second hydrogen is the one the C2 axis gives, whichever of the C2 and the
// other mirror the group lists first. An open shell computes no tensors: a
// file of an earlier run is removed, with a warning naming it.
TEST(HessRun, AxialTensorsOfEquivalentAtoms)
{
    const fs::path base = test_directory();
    const std::string deck = water + "basi=6-31g*\nscf\nhess\nstop\n";
    ASSERT_EQ(run(base, deck).result.status, 0);
    // The plane's normal: the axis on which every atom sits at 0; the C2
    // axis: the other one on which the two hydrogens agree.
    std::vector<std::array<double, 3>> xyz;
    for (const std::string& line : lines_of(slurp(base / "w.coord")))
        if (!line.starts_with("$"))
            xyz.push_back({std::stod(line.substr(10, 20)), std::stod(line.substr(30, 20)), std::stod(line.substr(50, 20))});
    ASSERT_EQ(xyz.size(), 3u);
    int normal = -1, axis = -1;
    for (int k = 0; k < 3; ++k) {
        if (std::abs(xyz[0][k]) + std::abs(xyz[1][k]) + std::abs(xyz[2][k]) < 1e-10)
            normal = k;
        else if (std::abs(xyz[1][k] - xyz[2][k]) < 1e-10)
            axis = k;
    }
    ASSERT_GE(normal, 0);
    ASSERT_GE(axis, 0);
    // Unique: O and the first H. Non-zero only where the in-plane mirror
    // flips one index (an axial tensor then keeps its sign).
    double t[3][3][3] = {};
    for (int a = 0; a < 2; ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if ((i == normal) != (j == normal))
                    t[a][i][j] = 0.1 * (a + 1) + 0.01 * (3 * i + j + 1);
    std::string aat = "$aa tensors\n";
    char line[96];
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 3; ++i) {
            std::snprintf(line, sizeof line, "%10s%20.14f%20.14f%20.14f\n", "", t[a][i][0], t[a][i][1], t[a][i][2]);
            aat += line;
        }
    spit(base / "w.aat", aat + "$end\n");
    const Job job = run(base, deck, true, std::string(), true);
    ASSERT_EQ(job.result.status, 0) << job.report();
    const std::vector<std::string> out = lines_of(slurp(base / "w.aat"));
    ASSERT_EQ(out.size(), 11u);
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 3; ++i) {
            std::istringstream row(out[std::size_t(1 + 3 * a + i)]);
            for (int j = 0; j < 3; ++j) {
                double x = 0.0;
                row >> x;
                const double c2 = (i == axis ? 1.0 : -1.0) * (j == axis ? 1.0 : -1.0);
                EXPECT_NEAR(x, a < 2 ? t[a][i][j] : c2 * t[1][i][j], 1e-14) << a << " " << i << " " << j;
            }
        }
    EXPECT_EQ(job.report().find("removed the file"), std::string::npos);

    // Open shell: the old file goes.
    const fs::path open_dir = base / "oh";
    ASSERT_EQ(run(open_dir, hydroxyl + "basi=6-31g*\nscf\nstop\n").result.status, 0);
    spit(open_dir / "w.aat", "$aa tensors\n" + std::string(6, '\n') + "$end\n");
    const Job open = run(open_dir, hydroxyl + "basi=6-31g*\nscf\nhess\nstop\n", true, std::string(), true);
    ASSERT_EQ(open.result.status, 0) << open.report();
    EXPECT_FALSE(fs::exists(open_dir / "w.aat"));
    EXPECT_NE(open.report().find("\nopen shell: no axial tensors; removed the file of an earlier run w.aat\n"),
              std::string::npos)
        << open.report();
}

} // namespace
