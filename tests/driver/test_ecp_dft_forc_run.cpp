// The forc card on Kohn-Sham wavefunctions of molecules with an effective
// core potential (iodine, def2-SVP library of the installation): the ECP
// term next to the exchange-correlation term, the valence electrons on the
// grid, central differences of the program's own energies (Kohn-Sham and
// open-shell Hartree-Fock), psi4's gradients, and symmetry with two
// symmetry-equivalent ECP centres.
//
// Central differences (+-1e-3 bohr along (1,1,1) on iodine, the same grid
// words in every run), measured analytic - numeric (hartree/bohr): with
// wght HI b3lyp -3.8e-8, HI+ blyp 4.9e-7 (thre=7), HI+ UHF -6e-9; without
// wght 1.2e-5 and 1.7e-5.
//
// Reference gradients: data/ecp_psi4_dft_gradients.txt, made once by
// data/ecp_psi4_dft_gradients.py (psi4 1.3.2, 150 x 974 grid, five-point
// differences of psi4's energy along the bond, the same basis numbers and
// bohr coordinates). The program runs lrad=150 lang=7 with wght; measured
// worst differences: b3lyp 1.1e-6, blyp 1.4e-6, both in the component
// across the bond: the program's HI energy turns with the molecule by
// 6e-7 hartree (bond on z against (1,1,1), lrad=150..300, lang=7..9; HBr
// 5e-8), and its forces follow it (the differences above).
#include "forc_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zamtest;

const fs::path library = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR";

// Iodine off the axes and no symmetry: every component of both forces is
// nonzero.
const std::vector<Atom> hydrogen_iodide{{"h", {0.31, -0.22, 0.05}}, {"i", {0.41, 0.37, 3.05}}};

struct EcpDftCase {
    const char* name;   // as in the psi4 fixture
    const char* mult;   // multiplicity and charge words of the geometry card
    const char* scf;    // the scf card
    double electrons;   // valence electrons on the grid (iodine's 28 core electrons are the ECP's); 0: no DFT
    double tolerance;   // against the differences, with wght for DFT
};

void PrintTo(const EcpDftCase& c, std::ostream* os)
{
    *os << c.name;
}

// The open-shell Kohn-Sham iterations stall near a Brillouin value of 1.6e-8
// on these grids (with or without an ECP: HBr+ does the same), so HI+ runs
// at thre=7; the open-shell Hartree-Fock case carries the ECP term on the
// summed alpha and beta density without the grid.
const std::vector<EcpDftCase> cases{
    {"HI", "mult=1", "scf dft=b3lyp thre=10", 26.0, 1e-5},
    {"HI+", "mult=2 char=1", "scf dft=blyp thre=7", 25.0, 1e-5},
    {"HI+ UHF", "mult=2 char=1", "scf thre=10", 0.0, 1e-6},
};

std::string case_name(const testing::TestParamInfo<EcpDftCase>& info)
{
    std::string name;
    for (const char c : std::string(info.param.name))
        name += c == '+' ? std::string("_cation") : c == ' ' ? std::string("_") : std::string(1, c);
    return name;
}

// psi4's gradient of a case and functional, atom by atom.
std::vector<Vec3> psi4_gradient(const std::string& name, const std::string& functional)
{
    return psi4_case_gradient(fs::path(ZAM_TEST_DATA) / "ecp_psi4_dft_gradients.txt", name, functional);
}

// HI (or HI+) with iodine moved by h along (1, 1, 1) / sqrt 3.
std::string ecp_deck(const std::string& mult, double h, const std::string& scf, const std::string& tail)
{
    std::vector<Atom> atoms = hydrogen_iodide;
    for (double& x : atoms[1].r)
        x += h / std::sqrt(3.0);
    return displaced_geometry(atoms, mult, 0, 0, 0.0) + "\nbasi=def2-svp\n" + scf + "\n" + tail + "stop\n";
}

class EcpDftForc : public ForcRun, public testing::WithParamInterface<EcpDftCase> {
protected:
    RunResult run_ecp(const std::string& deck) const { return run_in(deck, library); }
    std::string deck(double h, const std::string& scf, const std::string& tail) const
    {
        return ecp_deck(GetParam().mult, h, scf, tail);
    }
};

// ---- Against differences of the program's own energies ----

TEST_P(EcpDftForc, EcpTermReportedAndDifferencesOfTheEnergyMet)
{
    const EcpDftCase& c = GetParam();
    const bool dft = c.electrons > 0.0;
    ASSERT_EQ(run_ecp(deck(0.0, c.scf, dft ? "forc wght prin=2\n" : "forc prin=2\n")).status, 0) << out();
    const std::string report = out();
    const std::size_t ecp = report.find("\n Pseudopotential contribution\n");
    ASSERT_NE(ecp, std::string::npos) << report;
    const std::size_t xc = report.find(" DFT gradient contribution is:");
    if (dft) {
        ASSERT_NE(xc, std::string::npos) << report;
        EXPECT_LT(ecp, xc);
        EXPECT_NEAR(electrons_over_grid(report), c.electrons, 1e-4);
    } else {
        EXPECT_EQ(xc, std::string::npos);
    }
    const std::vector<Vec3> with = forces();
    ASSERT_EQ(with.size(), 2u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(with[0][k] + with[1][k], 0.0, 1e-8) << "component " << k + 1;

    std::vector<Vec3> without;
    if (dft) {
        ASSERT_EQ(run_ecp(deck(0.0, c.scf, "forc\n")).status, 0) << out();
        without = forces();
        ASSERT_EQ(without.size(), 2u);
    }

    std::array<double, 2> e{};
    for (std::size_t s = 0; s < 2; ++s) {
        ASSERT_EQ(run_ecp(deck(s == 0 ? 1e-3 : -1e-3, c.scf, "")).status, 0) << out();
        e[s] = control_real(control(), "$energy");
    }
    const double numeric = -(e[0] - e[1]) / 2e-3;
    const auto along = [](const Vec3& f) { return (f[0] + f[1] + f[2]) / std::sqrt(3.0); };
    EXPECT_NEAR(along(with[1]), numeric, c.tolerance);
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", along(with[1]) - numeric);
    RecordProperty("difference", text);
    if (dft) {
        EXPECT_NEAR(along(without[1]), numeric, 5e-4);
        std::snprintf(text, sizeof text, "%.2e", along(without[1]) - numeric);
        RecordProperty("difference_without_weights", text);
    }
}

// ---- Against psi4 ----

class EcpDftForcAgainstPsi4 : public ForcRun, public testing::WithParamInterface<const char*> {};

TEST_P(EcpDftForcAgainstPsi4, EveryComponentOnAFineGrid)
{
    const std::string functional = GetParam();
    const std::string scf = "scf dft=" + functional + " thre=10 lrad=150 lang=7";
    ASSERT_EQ(run_in(ecp_deck("mult=1", 0.0, scf, "forc wght\n"), library).status, 0) << out();
    std::vector<Vec3> want = psi4_gradient("HI", functional);
    for (Vec3& g : want)
        for (double& x : g)
            x = -x;
    const double worst = largest_difference(forces(), want);
    EXPECT_LT(worst, 5.0e-5);
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", worst);
    RecordProperty("worst_difference", text);
}

INSTANTIATE_TEST_SUITE_P(Cases, EcpDftForc, testing::ValuesIn(cases), case_name);
INSTANTIATE_TEST_SUITE_P(HydrogenIodide, EcpDftForcAgainstPsi4, testing::Values("b3lyp", "blyp"));

// ---- Symmetry ----

// trans-HIIH (C2h): the two iodine cores are images of each other. The
// symmetric run (reduced grids and symmetrised derivatives without wght,
// whole grids with it; the ECP term over all centres) equals the run
// without symmetry in the same frame.
class EcpDftSymmetry : public ForcRun {};

TEST_F(EcpDftSymmetry, SymmetricEcpCentresGiveTheForcesOfTheRunWithout)
{
    const std::string centres = "i 0.0 0.0 -2.52\ni 0.0 0.0 2.52\nh 0.0 1.3 -5.5\nh 0.0 -1.3 5.5\n";
    const std::string rest = "\nbasi=def2-svp\nscf dft=b3lyp thre=10 lrad=40 lang=4\n";
    for (const char* forc : {"forc\n", "forc wght\n"}) {
        SCOPED_TRACE(forc);
        ASSERT_EQ(run_in("geom=zam bohr\n" + centres + rest + forc + "stop\n", library).status, 0) << out();
        ASSERT_NE(out().find("Point Group: C2h"), std::string::npos) << out();
        const std::vector<Vec3> symmetric = forces();
        ASSERT_EQ(symmetric.size(), 4u);
        EXPECT_GT(std::abs(symmetric[0][1]) + std::abs(symmetric[0][2]) + std::abs(symmetric[0][0]), 1e-3);
        const std::string deck = displaced_geometry(atoms(), "mult=1", 0, 0, 0.0);
        ASSERT_EQ(run_in(deck + rest + forc + "stop\n", library).status, 0) << out();
        EXPECT_LT(largest_difference(symmetric, forces()), 1e-7);
    }
}

} // namespace
