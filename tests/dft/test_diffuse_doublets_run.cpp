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
//
// The same set's water and H2O- also run with the incremental XC builds of
// `semi`, whose accumulated XC matrix must stay the whole density's: the
// whole build that follows their convergence has to confirm it.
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

// With `semi` the XC matrix between whole builds is the sum of the changes
// of incremental builds; once they converge a whole build checks the
// Brillouin value. Incremental builds that drifted from the whole density's
// matrix (by screens that drop parts of each change for good) put that value
// back far above the threshold, and the run went on with five or six more
// whole builds: H2O- 27 cycles against 21 without `semi`, water 21 against
// 16. The run with `semi` needs no more cycles than the one without, the
// whole build after the switch converges at once, and the energy is the
// same.
class IncrementalXc : public ScfRun, public testing::WithParamInterface<std::string> {};

TEST_P(IncrementalXc, WholeBuildAfterConvergenceConfirmsIt)
{
    std::string geometry = geometries.at("h2o_anion");
    if (GetParam() == "h2o")
        geometry.replace(geometry.find(" char=-1 mult=2"), std::string(" char=-1 mult=2").size(), "");
    const std::regex cycle(R"(\n +[0-9]+ +-[0-9]+\.[0-9]+ )");
    auto cycles = [&](const std::string& report) {
        return std::distance(std::sregex_iterator(report.begin(), report.end(), cycle), std::sregex_iterator());
    };
    // Each run in a folder of its own: neither starts from the other's
    // orbitals.
    struct Run {
        std::string report, control;
    };
    auto run_in = [&](const std::string& name, const std::string& options) {
        Launch l = launch();
        l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
        l.cwd = dir / name;
        l.env["ZAM_SCRDIR"] = (dir / name).string();
        fs::create_directories(l.cwd);
        spit(l.cwd / "w.inp", geometry + "basi=aug-cc-pvdz\nscf dft=b3lyp thre=8" + options + "\nstop\n");
        const int status = run_zam(l).status;
        Run r{slurp(l.cwd / "w.out"), slurp(l.cwd / "w.control")};
        EXPECT_EQ(status, 0) << r.report;
        return r;
    };
    const Run whole = run_in("whole", "");
    const Run semi = run_in("semi", " semi");
    EXPECT_EQ(control_value(semi.control, "$scfconv"), "1");
    EXPECT_LE(cycles(semi.report), cycles(whole.report)) << semi.report;
    const std::size_t last_switch = semi.report.rfind("Switching to Full Fock Evaluation");
    ASSERT_NE(last_switch, std::string::npos) << semi.report;
    EXPECT_EQ(cycles(semi.report.substr(last_switch)), 1) << semi.report;
    EXPECT_NEAR(control_real(semi.control, "$energy"), control_real(whole.control, "$energy"), 1.0e-8);
}

INSTANTIATE_TEST_SUITE_P(Cases, IncrementalXc, testing::Values("h2o", "h2o_anion"));

} // namespace
