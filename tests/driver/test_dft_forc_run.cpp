// The forc card on DFT wavefunctions in real runs: the exchange-correlation
// term's report and gradient file, central differences of the program's
// own energies (with and without the grid-weight derivatives), psi4's
// Kohn-Sham gradients, symmetry and a lone atom.
//
// Central differences (+-1e-3 bohr, thre=10, the same grid words in every
// run), measured worst |analytic - numeric| (hartree/bohr): with wght water
// b3lyp on lrad=40 lang=4 8e-8, water svwn 3e-8, OH blyp 3e-7; without wght
// 2.7e-5 (water blyp), where the net force is no longer zero (3e-6).
//
// Reference gradients: tests/scf/data/forc_psi4_dft_gradients.txt, made
// once by tests/scf/data/forc_psi4_dft_gradients.py (psi4 1.3.2, 150 x 974
// grid, the program's coordinates and basis from forc_<case>.coord and
// forc_<case>.basis). The program runs lrad=150 lang=7 (the open-shell
// card takes fact=4), with wght; measured worst differences: water svwn
// 9.3e-8, blyp 1.5e-7, b3lyp 1.2e-7, pbe 1.2e-7, OH blyp 9.7e-8, b3lyp
// 6.5e-8.
#include "forc_run_support.hpp"
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace zamtest;

const std::string hydroxyl = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\n";

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The rows that follow a title line of the report (list-directed triples).
std::vector<Vec3> rows_after(const std::string& report, const std::string& title, std::size_t count)
{
    std::vector<Vec3> rows;
    const std::size_t at = report.rfind(title);
    if (at == std::string::npos)
        return rows;
    std::istringstream in(report.substr(report.find('\n', at) + 1));
    for (std::size_t k = 0; k < count; ++k) {
        Vec3 v{};
        if (in >> v[0] >> v[1] >> v[2])
            rows.push_back(v);
    }
    return rows;
}

Vec3 sum_of(const std::vector<Vec3>& f)
{
    Vec3 s{};
    for (const Vec3& r : f)
        for (std::size_t k = 0; k < 3; ++k)
            s[k] += r[k];
    return s;
}

// psi4's gradient of a case and functional, atom by atom.
std::vector<Vec3> psi4_gradient(const std::string& name, const std::string& functional)
{
    return psi4_case_gradient(scf_data / "forc_psi4_dft_gradients.txt", name, functional);
}

class DftForc : public ForcRun {};

// ---- The report and the gradient file ----

TEST_F(DftForc, EveryFunctionalFamilyReportsItsTermAndTheElectrons)
{
    for (const char* functional : {"svwn", "blyp", "b3lyp", "pbe", "b97"}) {
        SCOPED_TRACE(functional);
        ASSERT_EQ(run_in(water + "basi=6-31g* segm\nscf dft=" + functional + "\nforc prin=2\nstop\n").status, 0)
            << out();
        const std::string report = out();
        EXPECT_NE(report.find("RHF/DFT"), std::string::npos);
        EXPECT_EQ(control_value(control(), "$weight"), "0");
        const std::vector<Vec3> k = rows_after(report, " DFT gradient contribution is:", 3);
        ASSERT_EQ(k.size(), 3u) << report;
        EXPECT_NE(report.find("Master CPU time for XC part of gradient ="), std::string::npos);
        // The symmetric run integrates the unique part of the grid and
        // multiplies the count by the group order.
        EXPECT_NEAR(electrons_over_grid(report), 10.0, 1e-4);
        // Two unique centres: the timing summary of the last one only.
        EXPECT_EQ(count_of(report, " Time taken to calculate grid: "), 1u);
        EXPECT_EQ(count_of(report, " Time for weight derivatives:  "), 1u);
        EXPECT_EQ(count_of(report, "** DFT thresholds  thrsh:"), 0u);
        // The file holds forces: the XC gradient went in with the other sign,
        // and the forces of the mirror-image hydrogens mirror each other.
        const std::vector<Vec3> f = forces();
        ASSERT_EQ(f.size(), 3u);
        EXPECT_NEAR(f[1][1], -f[2][1], 1e-10);
        EXPECT_NEAR(f[1][2], f[2][2], 1e-10);
        EXPECT_NEAR(k[1][1], -k[2][1], 1e-10);
    }
}

TEST_F(DftForc, WeightDerivativesAndThresholdLinesInTheReport)
{
    ASSERT_EQ(run_in(water + "basi=6-31g* segm\nscf dft=svwn\nforc wght prin=3\nstop\n").status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find(" Weight Derivatives will be used in DFT gradient"), std::string::npos);
    EXPECT_EQ(control_value(control(), "$weight"), "1");
    // With the weight derivatives every atom's grid is integrated whole.
    for (const char* title : {" Weight derivatives are:", " DFT derivatives for this atom are:",
                              " Cumulative Cartesian Gradient is:", "** DFT thresholds  thrsh:"})
        EXPECT_EQ(count_of(report, title), 3u) << title;
    EXPECT_EQ(count_of(report, " back from <GradWT>  GWT is:"), 0u);
    EXPECT_NEAR(electrons_over_grid(report), 10.0, 1e-4);
    // The cumulative gradient after the last centre is the term itself.
    const std::vector<Vec3> cumulative = rows_after(report, " Cumulative Cartesian Gradient is:", 3);
    const std::vector<Vec3> term = rows_after(report, " DFT gradient contribution is:", 3);
    ASSERT_EQ(cumulative.size(), 3u);
    ASSERT_EQ(term.size(), 3u);
    EXPECT_LT(largest_difference(cumulative, term), 1e-14);
    for (double s : sum_of(term))
        EXPECT_NEAR(s, 0.0, 1e-12);
}

// ---- Against differences of the program's own energies ----

struct DifferenceCase {
    const char* name;
    const std::string* geometry;
    const char* scf;
    std::size_t atom;     // from 0
    unsigned components;  // bit k: component k differentiated
};

void PrintTo(const DifferenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class DftForcDifferences : public DftForc, public testing::WithParamInterface<DifferenceCase> {};

TEST_P(DftForcDifferences, WithWeightsExactWithoutThemClose)
{
    const DifferenceCase& c = GetParam();
    const std::string basis = "basi=6-31g* segm\n";
    ASSERT_EQ(run_in(*c.geometry + basis + c.scf + "\nforc wght\nstop\n").status, 0) << out();
    const std::vector<Atom> base = atoms();
    const std::vector<Vec3> with = forces();
    ASSERT_EQ(run_in(*c.geometry + basis + c.scf + "\nforc\nstop\n").status, 0) << out();
    const std::vector<Vec3> without = forces();
    for (double s : sum_of(with))
        EXPECT_NEAR(s, 0.0, 1e-8);
    const Vec3 net_without = sum_of(without);
    EXPECT_GT(std::max({std::abs(net_without[0]), std::abs(net_without[1]), std::abs(net_without[2])}), 1e-8);

    const std::string mult = mult_word(*c.geometry);
    const double h = 1.0e-3;
    for (std::size_t k = 0; k < 3; ++k) {
        if (((c.components >> k) & 1U) == 0)
            continue;
        std::array<double, 2> energy{};
        for (std::size_t s = 0; s < 2; ++s) {
            std::string deck = displaced_geometry(base, mult, c.atom, k, s == 0 ? h : -h);
            ASSERT_EQ(run_in(deck + "\n" + basis + c.scf + "\nstop\n").status, 0) << out();
            energy[s] = control_real(control(), "$energy");
        }
        const double numeric = -(energy[0] - energy[1]) / (2.0 * h);
        EXPECT_NEAR(with[c.atom][k], numeric, 1.0e-5) << "component " << k + 1;
        EXPECT_NEAR(without[c.atom][k], numeric, 5.0e-4) << "component " << k + 1;
    }
}

// Water b3lyp on a grid of its own words: the gradient must take them
// from the SCF (the default grid differs from these differences by 5e-5).
INSTANTIATE_TEST_SUITE_P(
    Cases, DftForcDifferences,
    testing::Values(DifferenceCase{"water_b3lyp_own_grid", &water, "scf dft=b3lyp lrad=40 lang=4 thre=10", 1, 0b110},
                    DifferenceCase{"water_svwn", &water, "scf dft=svwn thre=10", 0, 0b100},
                    DifferenceCase{"oh_blyp", &hydroxyl, "scf dft=blyp thre=10", 0, 0b100}),
    [](const testing::TestParamInfo<DifferenceCase>& info) { return std::string(info.param.name); });

// ---- Against psi4 ----

struct Psi4Case {
    const char* name;
    const std::string* geometry;
    const char* functional;
    const char* grid;
};

void PrintTo(const Psi4Case& c, std::ostream* os)
{
    *os << c.name << "_" << c.functional;
}

class DftForcAgainstPsi4 : public DftForc, public testing::WithParamInterface<Psi4Case> {};

TEST_P(DftForcAgainstPsi4, EveryComponentOnAFineGrid)
{
    const Psi4Case& c = GetParam();
    ASSERT_EQ(run_in(*c.geometry + "basi=6-31g* segm\nscf dft=" + c.functional + " " + c.grid +
                     " thre=10\nforc wght\nstop\n")
                  .status,
              0)
        << out();
    std::vector<Vec3> want = psi4_gradient(c.name, c.functional);
    for (Vec3& g : want)
        for (double& x : g)
            x = -x;
    const std::vector<Vec3> f = forces();
    const double worst = largest_difference(f, want);
    EXPECT_LT(worst, 5.0e-5);
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", worst);
    ::testing::Test::RecordProperty("worst_difference", text);
    for (double s : sum_of(f))
        EXPECT_NEAR(s, 0.0, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Cases, DftForcAgainstPsi4,
                         testing::Values(Psi4Case{"water_631gs", &water, "svwn", "lrad=150 lang=7"},
                                         Psi4Case{"water_631gs", &water, "blyp", "lrad=150 lang=7"},
                                         Psi4Case{"water_631gs", &water, "b3lyp", "lrad=150 lang=7"},
                                         Psi4Case{"water_631gs", &water, "pbe", "lrad=150 lang=7"},
                                         Psi4Case{"oh_631gs", &hydroxyl, "blyp", "fact=4"},
                                         Psi4Case{"oh_631gs", &hydroxyl, "b3lyp", "fact=4"}),
                         [](const testing::TestParamInfo<Psi4Case>& info) {
                             return std::string(info.param.name) + "_" + info.param.functional;
                         });

// ---- Symmetry ----

// The symmetric runs (reduced grids and symmetrised derivative matrices
// without wght, whole grids with it) equal the runs without symmetry in
// the same frame.
TEST_F(DftForc, SymmetryDoesNotChangeTheForces)
{
    struct Case {
        const std::string* geometry;
        const char* scf;
    };
    for (const Case& c : {Case{&ammonia, "basi=6-31g*\nscf dft=b3lyp thre=10\n"},
                          Case{&water, "basi=6-31g* segm\nscf dft=svwn thre=10\n"}})
        for (const char* forc : {"forc\n", "forc wght\n"}) {
            SCOPED_TRACE(std::string(c.scf) + forc);
            ASSERT_EQ(run_in(*c.geometry + c.scf + forc + "stop\n").status, 0) << out();
            const std::vector<Vec3> symmetric = forces();
            EXPECT_NEAR(electrons_over_grid(out()), 10.0, 1e-4);
            const std::string deck = displaced_geometry(atoms(), "mult=1", 0, 0, 0.0);
            ASSERT_EQ(run_in(deck + "\n" + c.scf + forc + "stop\n").status, 0) << out();
            EXPECT_LT(largest_difference(symmetric, forces()), 1e-7);
        }
}

// A lone atom: no other atom moves its grid weights, and the forces vanish.
TEST_F(DftForc, SingleAtomHasNoForce)
{
    ASSERT_EQ(run_in("geom=zam bohr mult=3\nO 0.0 0.0 0.0\n\nbasi=6-31g* segm\nscf dft=blyp\nforc wght prin=2\nstop\n")
                  .status,
              0)
        << out();
    const std::string report = out();
    const std::vector<Vec3> w = rows_after(report, " Weight derivatives are:", 1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], (Vec3{0.0, 0.0, 0.0}));
    for (const Vec3& f : forces())
        for (double x : f)
            EXPECT_NEAR(x, 0.0, 1e-8);
    // One centre: no timing summary; open shell prints the weight terms of
    // every batch.
    EXPECT_EQ(count_of(report, " Time taken to calculate grid: "), 0u);
    EXPECT_GT(count_of(report, " back from <GradWT>  GWT is:"), 1u);
}

} // namespace
