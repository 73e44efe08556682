// The MP2 energy with the molecule's symmetry is the energy without it. The
// symmetric path computes one pair of each set of images and stands it in
// for the others, which is right only where the orbitals are images of each
// other: a degenerate level that the SCF left mixed by an angle of 1e-5
// (which angle turns on the BLAS kernel's rounding) passed an image test
// that was quadratic in the deviation, and benzene's energy moved by 3e-7
// to 5e-6 from kernel to kernel. References: psi4, frozen core, 6-31G
// (data/mp2_benzene_631g_psi4.py, data/mp2_symmetric_631g_psi4.py).
#include "driver/blas_kernels.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

struct Molecule {
    const char* name;
    const char* units; // the geometry card's unit word, if any
    const char* atoms;
    double psi4_mp2;
};

const Molecule benzene{"benzene", " bohr",
                       "C 0 2.6365 0\nC 2.2833 1.31825 0\nC 2.2833 -1.31825 0\n"
                       "C 0 -2.6365 0\nC -2.2833 -1.31825 0\nC -2.2833 1.31825 0\n"
                       "H 0 4.6900 0\nH 4.0617 2.3450 0\nH 4.0617 -2.3450 0\n"
                       "H 0 -4.6900 0\nH -4.0617 -2.3450 0\nH -4.0617 2.3450 0\n",
                       -231.1389771452};

const std::vector<Molecule> molecules{
    benzene,
    {"ethylene", " bohr",
     "C 0 0 1.265172\n"
     "C 0 0 -1.265172\n"
     "H 0 1.755367 2.328332\n"
     "H 0 -1.755367 2.328332\n"
     "H 0 1.755367 -2.328332\n"
     "H 0 -1.755367 -2.328332\n",
     -78.1838667136},
    // D2d: its pi levels are degenerate pairs of the full group.
    {"allene", " bohr",
     "C 0 0 0\n"
     "C 0 0 2.471573\n"
     "C 0 0 -2.471573\n"
     "H 0 1.755178 3.533221\n"
     "H 0 -1.755178 3.533221\n"
     "H 1.755178 0 -3.533221\n"
     "H -1.755178 0 -3.533221\n",
     -116.0829941722},
    {"naphthalene", " bohr",
     "C 0 1.349264 0\n"
     "C 0 -1.349264 0\n"
     "C 2.34893 2.647506 0\n"
     "C -2.34893 2.647506 0\n"
     "C 2.34893 -2.647506 0\n"
     "C -2.34893 -2.647506 0\n"
     "C 4.588255 1.324698 0\n"
     "C -4.588255 1.324698 0\n"
     "C 4.588255 -1.324698 0\n"
     "C -4.588255 -1.324698 0\n"
     "H 2.352709 4.697859 0\n"
     "H -2.352709 4.697859 0\n"
     "H 2.352709 -4.697859 0\n"
     "H -2.352709 -4.697859 0\n"
     "H 6.366487 2.34515 0\n"
     "H -6.366487 2.34515 0\n"
     "H 6.366487 -2.34515 0\n"
     "H -6.366487 -2.34515 0\n",
     -384.0802328861},
};

std::string deck(const Molecule& m, const std::string& geometry_words, const std::string& scf,
                 const std::string& mp2 = "mp2")
{
    return std::string("geom=zam") + m.units + geometry_words + "\n" + m.atoms + "\nbasi=6-31g\n" + scf + "\n" +
           mp2 + "\nstop\n";
}

struct DeckRun {
    RunResult result;
    std::string report;
    double energy = 0.0; // $energy of w.control; 0 when there is none
};

DeckRun run_in(const fs::path& dir, const std::string& text, const std::string& kernel = "")
{
    fs::create_directories(dir);
    spit(dir / "w.inp", text);
    Launch launch;
    launch.args = {"w.inp"};
    launch.cwd = dir;
    if (!kernel.empty())
        launch.env["OPENBLAS_CORETYPE"] = kernel;
    DeckRun run;
    run.result = run_zam(launch);
    run.report = fs::exists(dir / "w.out") ? slurp(dir / "w.out") : std::string{};
    static const std::regex line(R"(\$energy\s+(-?[0-9]+\.[0-9]+))");
    const std::string control = fs::exists(dir / "w.control") ? slurp(dir / "w.control") : std::string{};
    std::smatch m;
    if (std::regex_search(control, m, line))
        run.energy = std::stod(m[1].str());
    return run;
}

// Localised by either method (the energy does not depend on the rotation of
// the occupied orbitals), with the group and without it. The integrals the
// default MP2 threshold leaves out make 1.7e-8 of naphthalene's energy; at
// thre=11 each energy is psi4's to 1e-8.
TEST(Mp2Symmetry, EnergyIsTheSameWithAndWithoutTheGroup)
{
    const fs::path base = test_directory();
    int n = 0;
    for (const Molecule& m : molecules)
        for (const char* scf : {"scf thre=9 loca=pipe", "scf thre=9 loca=boys"})
            for (const char* words : {"", " symm=0"}) {
                SCOPED_TRACE(std::string(m.name) + " " + scf + words);
                const DeckRun run = run_in(base / std::to_string(n++), deck(m, words, scf, "mp2 thre=11"));
                ASSERT_EQ(run.result.status, 0) << run.result.err;
                EXPECT_NEAR(run.energy, m.psi4_mp2, 1e-8);
            }
}

// The deck that moved with the kernel: the same energy under each one this
// processor runs.
TEST(Mp2Symmetry, BenzeneUnderEveryKernel)
{
    const fs::path base = test_directory();
    for (const std::string& kernel : blas_kernels()) {
        SCOPED_TRACE(kernel);
        const DeckRun run = run_in(base / kernel, deck(benzene, "", "scf thre=9 loca=pipe"), kernel);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_NEAR(run.energy, benzene.psi4_mp2, 1e-8);
    }
}

} // namespace
