// Closed-shell B3LYP runs of the program on ionic molecules of a large
// cation and a small anion in def2-SVP: CaF2, CaO, KF, SrF2 (strontium with
// its ECP) and KCl. The Bragg radii put the cell wall of a K-F, Ca-F or Sr-F
// pair inside the fluoride's valence shell, whose density the cation's grid
// then had to integrate four bohr from its nucleus: the fluorides lay 1.5e-5
// to 3.3e-5 Eh above the independent program on every grid and moved away as
// the angular grid grew, and KF changed by 1.2e-5 as the molecule turned.
//
// Reference energies: data/ionic_b3lyp_psi4.txt, made once by
// data/ionic_b3lyp_psi4.py (psi4 1.3.2, 150 x 974 grid, scf_type pk, its
// b3lyp with the VWN-RPA correlation the program's b3lyp takes; 200 x 1202
// moves CaF2 and SrF2 by under 2e-8). The geometries are the script's, all
// atoms on the z axis in Angstrom. On the default grid the program lies
// within 4.7e-6 of them (CaO), on 150 x 434 within 2.7e-6 (SrF2).
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace zamtest;

const fs::path library = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR";

double reference(const std::string& name)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "ionic_b3lyp_psi4.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, grid;
        double energy = 0.0;
        if (words >> key >> energy >> grid && key == name && grid == "150x974")
            return energy;
    }
    ADD_FAILURE() << "no reference " << name;
    return 0.0;
}

struct Case {
    std::string name;     // as in the fixture
    std::string geometry; // the geometry card and its atoms
    std::string grid;     // the scf card's grid options, empty for the default
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " grid" << c.grid; }

class IonicB3lyp : public ScfRun, public testing::WithParamInterface<Case> {};

TEST_P(IonicB3lyp, AgreesWithTheIndependentProgram)
{
    const Case& c = GetParam();
    Launch l = launch();
    l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
    spit(dir / "w.inp", c.geometry + "basi=def2-svp\nscf dft=b3lyp thre=8" + c.grid + "\nstop\n");
    ASSERT_EQ(run_zam(l).status, 0) << out();
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    EXPECT_NEAR(control_real(control(), "$energy"), reference(c.name), 1e-5);
}

const std::string caf2 = "geom=zam\nf 0 0 -2.02\nca 0 0 0\nf 0 0 2.02\n\n";
const std::string cao = "geom=zam\nca 0 0 0\no 0 0 1.82\n\n";
const std::string kf = "geom=zam\nk 0 0 0\nf 0 0 2.17\n\n";
const std::string srf2 = "geom=zam\nf 0 0 -2.13\nsr 0 0 0\nf 0 0 2.13\n\n";
const std::string kcl = "geom=zam\nk 0 0 0\ncl 0 0 2.67\n\n";

INSTANTIATE_TEST_SUITE_P(Cases, IonicB3lyp,
                         testing::Values(Case{"CaF2", caf2, ""}, Case{"CaF2", caf2, " lrad=150 lang=7"},
                                         Case{"CaO", cao, ""}, Case{"KF", kf, ""},
                                         Case{"SrF2", srf2, ""}, Case{"SrF2", srf2, " lrad=150 lang=7"},
                                         Case{"KCl", kcl, ""}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return info.param.name + "_" + std::to_string(info.index);
                         });

} // namespace
