// Kohn-Sham runs of the program: the report and job files of a closed-shell
// DFT run, the same energy with and without symmetry, with the incremental
// XC scheme and with stored integrals, energies against an independent
// program for closed and open shells, and the refusal of g shells.
//
// Reference energies: tests/scf/data/scf_psi4_dft.txt, made once by
// tests/scf/data/scf_psi4_reference.py dft (psi4 1.3.2, 150 x 974 grid,
// scf_type pk). For pbe and b97-1 the file's reference adds the change from
// libxc's constants to the program's over psi4's converged density (water
// -3.5e-6 and +3.2e-6 Eh); a finer psi4 grid (250 x 1454) moves no energy
// by more than 4e-8. The program runs on its 150-shell grid of 434
// directions (closed shell) or at grid factor 3 (open shell); both agree
// with psi4 to a few 1e-8 but for the B97 family (below). Benzene runs at
// grid factor 2 with a looser convergence that leaves the energy as it is at
// thre=8 (a run of about three seconds): svwn, blyp and b3lyp lie within
// 7e-7 of psi4's 150 x 974 entries, pbe 2.6e-6 (its constant correction is
// 1.3e-5 there); the b97-1 entry is on psi4's 75 x 302 grid only, which
// moves the other four benzene energies by 5e-6 to 1.3e-5, so that case
// holds 1e-5 (it lies 8.3e-6 below). The P86 functionals (bp86, bvp86,
// op86) are held against psi4 on libxc's GGA_C_P86_FT, whose exponent has
// the program's 0.11 (9 pi)^(1/6): psi4's own bp86, with 0.11 * 1.745,
// lies 7.9e-5 Eh above on water.
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace {

using namespace zamtest;

const std::string ammonia = "geom=zam\n"
                            "N   0.000000   0.000000   0.116489\n"
                            "H   0.000000   0.939731  -0.271808\n"
                            "H   0.813831  -0.469865  -0.271808\n"
                            "H  -0.813831  -0.469865  -0.271808\n\n";
const std::string hydroxyl = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\n";
// Triplet methylene in the bohr coordinates of the reference entry.
const std::string methylene = "geom=zam bohr mult=3\n"
                              "C 0.0 0.0 0.53185708115045\n"
                              "H 0.0 1.87453259427955 -0.26592854057522\n"
                              "H 0.0 -1.87453259427955 -0.26592854057522\n\n";

double dft_reference(const std::string& name, const std::string& functional)
{
    std::ifstream in(scf_data / "scf_psi4_dft.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, word;
        double value = 0.0;
        if (words >> key >> word >> value && key == name && word == functional)
            return value;
    }
    ADD_FAILURE() << "no reference energy " << name << " " << functional;
    return 0.0;
}

bool scratch_holds(const fs::path& scratch, const std::string& kind)
{
    for (const auto& entry : fs::directory_iterator(scratch))
        if (entry.path().filename().string().find(kind) != std::string::npos)
            return true;
    return false;
}

class DftRun : public ScfRun {};

TEST_F(DftRun, ReportAndJobFilesOfAClosedShellRun)
{
    ASSERT_EQ(run(water + "basi=6-31g* segm\nscf dft=b3lyp prin=2\nstop\n").status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find(" DFT exchange-correlation potential= b3lyp \n"), std::string::npos) << report;
    // One block per cycle; the coarse grid of the early cycles loses a few
    // 1e-4 electrons, the final grid less than 1e-4.
    const std::regex electrons("  Number of electrons over grid: +([0-9.]+)\n");
    std::vector<double> counts;
    for (std::sregex_iterator m(report.begin(), report.end(), electrons), end; m != end; ++m)
        counts.push_back(std::stod((*m)[1]));
    ASSERT_EQ(counts.size(), iteration_lines(report).size());
    for (const double n : counts)
        EXPECT_NEAR(n, 10.0, 1.0e-3);
    EXPECT_NEAR(counts.back(), 10.0, 1.0e-4);
    EXPECT_NE(report.find("    Call From DFT Routines\n"), std::string::npos);
    EXPECT_NE(report.find("  DFT Exchange-Correlation energy:"), std::string::npos);
    // The statistics block of the last atom of every pass.
    for (const char* label : {" Time taken to calculate grid:      ", " Time to calculate & sort AOs:      ",
                              " Time to calculate density:         ", " Time to calculate den.derivs:      ",
                              " Time to evaluate & sort potential: ", " Time numerical integration:        ",
                              " Total number of grid points:       ", " Number of contributing points:     "})
        EXPECT_NE(report.find(label), std::string::npos) << label;
    EXPECT_NE(report.find("  DFT=    "), std::string::npos);

    const std::string c = control();
    EXPECT_EQ(control_value(c, "$dft"), "20");
    EXPECT_NEAR(control_real(c, "$factor"), 1.25, 1e-12);
    EXPECT_EQ(control_value(c, "$wavefunc").value_or("").substr(0, 4), "RDFT");
    EXPECT_EQ(control_value(c, "$scfconv"), "1");
    for (const char* kind : {".grid.", ".pots.", ".dens."})
        EXPECT_FALSE(scratch_holds(scratch, kind)) << kind;
    const double energy = control_real(c, "$energy");

    // Without symmetry every atom is integrated on its whole grid; the
    // incremental XC scheme builds from density changes.
    std::string plain = water;
    plain.replace(0, plain.find('\n'), plain.substr(0, plain.find('\n')) + " symm=0");
    ASSERT_EQ(run(plain + "basi=6-31g* segm\nscf dft=b3lyp\nstop\n").status, 0) << out();
    EXPECT_NEAR(control_real(control(), "$energy"), energy, 1.0e-7);
    ASSERT_EQ(run(water + "basi=6-31g* segm\nscf dft=b3lyp semi\nstop\n").status, 0) << out();
    EXPECT_NEAR(control_real(control(), "$energy"), energy, 1.0e-7);
    for (const char* kind : {".grid.", ".pots.", ".dens."})
        EXPECT_FALSE(scratch_holds(scratch, kind)) << kind;
}

// Stored integrals feed the same Fock matrices as the direct builds.
TEST_F(DftRun, SemiDirectIntegralsGiveTheFullDirectEnergy)
{
    for (const char* functional : {"b3lyp", "pbe"}) {
        SCOPED_TRACE(functional);
        const std::string rest = std::string("basi=6-31g* segm\nscf dft=") + functional + " thre=7\nstop\n";
        ASSERT_EQ(run(water + rest).status, 0) << out();
        const double direct = control_real(control(), "$energy");
        ASSERT_EQ(run("mem=20 core=4\n" + water + rest).status, 0) << out();
        EXPECT_NE(out().find("Integral calculation is semi-direct"), std::string::npos);
        EXPECT_NEAR(control_real(control(), "$energy"), direct, 1.0e-7);
    }
}

// A molecule of the reference file, a functional keyword and the grid and
// convergence options of the run.
struct DftCase {
    std::string molecule;
    std::string functional;
    std::string options;
    double tolerance = 1.0e-7;
};

void PrintTo(const DftCase& c, std::ostream* os) { *os << c.molecule << " " << c.functional << c.options; }

const std::string fine = " thre=8 lrad=150 lang=7";
const std::string open_grid = " thre=8 fact=3";
const std::string benzene_grid = " thre=6 fact=2";
// The B97 family needs more directions than the program's largest set of
// 434 has: from 302 to 434 the water energy moves by 2.2e-6, and 434 stays
// 9e-7 above psi4's 974.
constexpr double b97_tolerance = 2.0e-6;
// The two forms of the Perdew-Zunger local correlation do not join at rs =
// 1: its energy density jumps there by 3e-5 rho, and a functional with it
// (bp86, op86) moves by up to 7.5e-7 Eh between grids where bvp86, with VWN5
// in its place, moves by 3e-8; psi4's values lie within that spread.
constexpr double pz81_tolerance = 1.0e-6;

class DftEnergy : public ScfRun, public testing::WithParamInterface<DftCase> {};

TEST_P(DftEnergy, AgreesWithTheIndependentProgram)
{
    const DftCase& c = GetParam();
    const std::map<std::string, const std::string*> geometries{
        {"water_631gs", &water},        {"ammonia_631gs", &ammonia},     {"benzene_631gs", &benzene},
        {"oh_631gs", &hydroxyl},        {"ch2_631gs", &methylene}};
    const bool open = c.molecule == "oh_631gs" || c.molecule == "ch2_631gs";
    ASSERT_EQ(run(*geometries.at(c.molecule) + "basi=6-31g* segm\nscf dft=" + c.functional + c.options + "\nstop\n")
                  .status,
              0)
        << out();
    EXPECT_NEAR(control_real(control(), "$energy"), dft_reference(c.molecule, c.functional), c.tolerance);
    EXPECT_EQ(control_value(control(), "$wavefunc").value_or("").substr(0, 4), open ? "UDFT" : "RDFT");
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DftEnergy,
    testing::Values(DftCase{"water_631gs", "svwn", fine}, DftCase{"water_631gs", "blyp", fine},
                    DftCase{"water_631gs", "pbe", fine}, DftCase{"water_631gs", "b3lyp", fine},
                    DftCase{"water_631gs", "b97-1", fine, b97_tolerance}, DftCase{"ammonia_631gs", "b3lyp", fine},
                    DftCase{"benzene_631gs", "b3lyp", benzene_grid, 1.5e-6},
                    DftCase{"benzene_631gs", "svwn", benzene_grid, 1.5e-6},
                    DftCase{"benzene_631gs", "blyp", benzene_grid, 1.5e-6},
                    DftCase{"benzene_631gs", "pbe", benzene_grid, 4.0e-6},
                    DftCase{"benzene_631gs", "b97-1", benzene_grid, 1.0e-5}, DftCase{"oh_631gs", "svwn", open_grid},
                    DftCase{"oh_631gs", "b3lyp", open_grid}, DftCase{"oh_631gs", "pbe", open_grid},
                    DftCase{"ch2_631gs", "svwn", open_grid}, DftCase{"ch2_631gs", "b3lyp", open_grid},
                    DftCase{"ch2_631gs", "pbe", open_grid}, DftCase{"water_631gs", "svwn5", fine},
                    DftCase{"water_631gs", "bvp86", fine}, DftCase{"water_631gs", "bp86", fine, pz81_tolerance},
                    DftCase{"water_631gs", "op86", fine, pz81_tolerance}, DftCase{"oh_631gs", "svwn5", open_grid},
                    DftCase{"oh_631gs", "bp86", open_grid, pz81_tolerance},
                    DftCase{"ch2_631gs", "bvp86", open_grid},
                    DftCase{"ch2_631gs", "op86", open_grid, pz81_tolerance}),
    [](const testing::TestParamInfo<DftCase>& info) {
        std::string name = info.param.molecule + "_" + info.param.functional;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A Kohn-Sham run leaves its coarse grid at a Brillouin value of 1e-2, not
// 1e-3, and DIIS keeps the coarse cycles' history across that switch: the
// cycles on the coarse grid below 1e-2 moved the density towards the
// coarse grid's own solution, which the final grid does not keep. Each run
// reaches psi4's energy in fewer builds (iteration lines) than before:
// water B3LYP 14, PBE 16, OH B3LYP 14.
struct DftBuildCase {
    DftCase dft;
    std::size_t builds; // iteration lines at most
};

void PrintTo(const DftBuildCase& c, std::ostream* os) { PrintTo(c.dft, os); }

class DftBuilds : public ScfRun, public testing::WithParamInterface<DftBuildCase> {};

TEST_P(DftBuilds, ReachTheReferenceInFewerBuilds)
{
    const DftCase& c = GetParam().dft;
    const std::string& geometry = c.molecule == "oh_631gs" ? hydroxyl : water;
    ASSERT_EQ(run(geometry + "basi=6-31g* segm\nscf dft=" + c.functional + c.options + "\nstop\n").status, 0) << out();
    const std::string report = out();
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    EXPECT_LE(iteration_lines(report).size(), GetParam().builds) << report;
    EXPECT_NEAR(control_real(control(), "$energy"), dft_reference(c.molecule, c.functional), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, DftBuilds,
                         testing::Values(DftBuildCase{DftCase{"water_631gs", "b3lyp", fine}, 12},
                                         DftBuildCase{DftCase{"water_631gs", "pbe", fine}, 13},
                                         DftBuildCase{DftCase{"oh_631gs", "b3lyp", open_grid}, 12}),
                         [](const testing::TestParamInfo<DftBuildCase>& info) {
                             return info.param.dft.molecule + "_" + info.param.dft.functional;
                         });

// The quadrature has basis functions up to f: a basis with a g shell ends
// the run at the first exchange-correlation build, with the job files of
// the set-up intact. The same basis without the functional runs through.
TEST_F(DftRun, GShellEndsTheRunWithTheFatalError)
{
    const fs::path library = dir / "library";
    fs::create_directories(library);
    spit(library / "hg.bas", "for       h\n"
                             "s          3.42525091.15432897\n"
                             "          .623913730.53532814\n"
                             "          .168855400.44463454\n"
                             "g                1.0       1.0\n");
    Launch l = launch();
    l.env["ZAM_BASDIR"] = library.string() + "/";
    const std::string molecule = "geom=zam bohr\nH 0.0 0.0 0.7\nH 0.0 0.0 -0.7\n\nbasi=hg\n";

    spit(dir / "w.inp", molecule + "scf\nstop\n");
    ASSERT_EQ(run_zam(l).status, 0) << out();
    const std::string coord = slurp(dir / "w.coord");
    const std::string basis = slurp(dir / "w.basis");
    EXPECT_NE(basis.find("\ng "), std::string::npos) << basis;

    spit(dir / "w.inp", molecule + "scf dft=b3lyp\nstop\n");
    const RunResult r = run_zam(l);
    EXPECT_NE(r.status, 0);
    const std::string report = out();
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    EXPECT_NE(report.find("g-functions and above not yet coded in DFT"), std::string::npos) << report;
    EXPECT_EQ(slurp(dir / "w.coord"), coord);
    EXPECT_EQ(slurp(dir / "w.basis"), basis);
}

} // namespace
