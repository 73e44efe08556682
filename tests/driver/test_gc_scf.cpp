// A generally contracted basis in a real run: water in cc-pVDZ from a
// library file whose shells carry several coefficient columns (the s and p
// functions of each element share their exponents). Kept generally
// contracted, the integrals reach the Fock build in contraction sets; read
// with "segm", the basis card splits every set into segmented shells. Both
// runs give the energy of the independent program.
//
// Reference: tests/scf/data/scf_psi4_energies.txt, entry water_ccpvdz (psi4
// 1.3.2 RHF, scf_type pk, the same functions written as segmented shells,
// made once by tests/scf/data/scf_psi4_reference.py).
#include "scf_reference.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zamtest;

const fs::path gc_library = fs::path(ZAM_TEST_DATA) / "gc_basis";

double energy(const std::string& control)
{
    for (const std::string& line : lines_of(control))
        if (line.starts_with("$energy "))
            return std::stod(line.substr(8));
    ADD_FAILURE() << "no $energy in\n" << control;
    return 0.0;
}

TEST(GcScf, WaterInAGenerallyContractedBasisAgreesWithTheIndependentProgram)
{
    struct Case {
        const char* option;
        const char* shells; // the report's count of contracted shells
    };
    // Kept general: O s, p, d and per H s, p. Segmented: O 3 s, 2 p, d and
    // per H 2 s, p.
    const Case cases[] = {{"", " 24 contr. gaussians 7 contr. shells"}, {" segm", " 24 contr. gaussians 12 contr. shells"}};
    double energies[2] = {0.0, 0.0};
    const fs::path base = test_directory();
    for (std::size_t k = 0; k < 2; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string("basi=cc-pvdz") + c.option);
        const fs::path dir = base / (k == 0 ? "general" : "segmented");
        fs::create_directories(dir / "scr");
        spit(dir / "w.inp", water + "basi=cc-pvdz" + c.option + "\nscf thre=8\nstop\n");
        Launch launch;
        launch.args = {"w.inp"};
        launch.cwd = dir;
        launch.env["ZAM_SCRDIR"] = (dir / "scr").string();
        launch.env["ZAM_BASDIR"] = gc_library.lexically_normal().string() + "/";
        const RunResult r = run_zam(launch);
        const std::string report = slurp(dir / "w.out");
        ASSERT_EQ(r.status, 0) << report << r.err;
        EXPECT_NE(report.find(c.shells), std::string::npos) << report;
        energies[k] = energy(slurp(dir / "w.control"));
        EXPECT_NEAR(energies[k], reference("water_ccpvdz"), 1.0e-8);
    }
    EXPECT_NEAR(energies[0], energies[1], 1.0e-9);
}

} // namespace
