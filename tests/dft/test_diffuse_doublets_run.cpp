// Open-shell Kohn-Sham runs of the program on doublet anions whose extra
// electron sits in the diffuse functions of aug-cc-pVDZ: NH3- and H2O-,
// UB3LYP. Their spin density reaches far into the outer cones of the
// hydrogens' Becke cells; the grids that dropped it lay 6e-4 Eh above the
// independent program at the default grid and moved away as the grid grew.
//
// Reference energies and <S**2>: data/diffuse_doublets_psi4.txt, made once
// by data/diffuse_doublets_psi4.py (psi4 1.3.2, 150 x 974 grid, scf_type
// pk, its b3lyp with the VWN-RPA correlation the program's b3lyp takes, so
// no correction is added). psi4's own grid moves H2O- by 2.5e-7 from
// 75 x 302 to 150 x 974 and NH3- by under 1e-8 from 150 x 974 to 250 x 1454.
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace zamtest;

const fs::path library = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR";

const std::map<std::string, std::string> geometries{
    {"nh3_anion", "geom=zam char=-1 mult=2\n"
                  "N   0.000000   0.000000   0.116489\n"
                  "H   0.000000   0.939731  -0.271808\n"
                  "H   0.813831  -0.469865  -0.271808\n"
                  "H  -0.813831  -0.469865  -0.271808\n\n"},
    {"h2o_anion", "geom=zam bohr char=-1 mult=2\n"
                  "O  0.0  -0.143225816552  0.0\n"
                  "H  1.638036840407  1.136548822547  0.0\n"
                  "H -1.638036840407  1.136548822547  0.0\n\n"}};

struct Reference {
    double energy = 0.0;
    double s2 = 0.0;
};

Reference reference(const std::string& name)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "diffuse_doublets_psi4.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, functional, grid;
        Reference r;
        if (words >> key >> functional >> r.energy >> r.s2 >> grid && key == name && grid == "150x974")
            return r;
    }
    ADD_FAILURE() << "no reference " << name;
    return {};
}

struct Case {
    std::string molecule;
    std::string grid; // the scf card's grid option, empty for the default
    double tolerance;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.molecule << " grid" << c.grid; }

class DiffuseDoublet : public ScfRun, public testing::WithParamInterface<Case> {};

TEST_P(DiffuseDoublet, AgreesWithTheIndependentProgram)
{
    const Case& c = GetParam();
    Launch l = launch();
    l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
    spit(dir / "w.inp", geometries.at(c.molecule) + "basi=aug-cc-pvdz\nscf dft=b3lyp thre=8" + c.grid + "\nstop\n");
    ASSERT_EQ(run_zam(l).status, 0) << out();
    const Reference ref = reference(c.molecule);
    EXPECT_NEAR(control_real(control(), "$energy"), ref.energy, c.tolerance);
    EXPECT_EQ(control_value(control(), "$wavefunc").value_or("").substr(0, 4), "UDFT");
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    // The same state as the reference: its spin contamination.
    std::smatch m;
    const std::string report = out();
    ASSERT_TRUE(std::regex_search(report, m, std::regex("Expectation value of S\\*\\*2 and multiplicity= +([0-9.]+)")))
        << report;
    EXPECT_NEAR(std::stod(m[1]), ref.s2, 2e-6);
}

// The default grid within 1e-6 Eh; finer grids closer still (both lie
// within 1.1e-7 of the reference at factors 3 and 8).
INSTANTIATE_TEST_SUITE_P(Cases, DiffuseDoublet,
                         testing::Values(Case{"nh3_anion", "", 1.0e-6}, Case{"nh3_anion", " grid=3", 2.0e-7},
                                         Case{"h2o_anion", "", 1.0e-6}, Case{"h2o_anion", " grid=3", 2.0e-7}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return info.param.molecule + (info.param.grid.empty() ? "_default" : "_fine");
                         });

} // namespace
