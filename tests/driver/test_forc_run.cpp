// The forc card in real runs of the program: Hartree-Fock forces against an
// independent program and against differences of the program's own
// energies, the invariants every force field must keep (no net force or
// torque, symmetry images, the same forces with and without symmetry or in
// smaller blocks), the segmentation of the basis, the card's options and
// printout, and the runs it refuses.
//
// Reference forces: tests/scf/data/scf_psi4_gradients.txt, made once by
// tests/scf/data/scf_psi4_reference.py gradient (psi4 1.3.2, scf_type pk,
// the program's own coordinates and basis from forc_<case>.coord and
// forc_<case>.basis, which "zamfiles" made from the decks below).
#include "scf_reference.hpp"
#include "forc_run_support.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace zamtest;

const fs::path gc_library = fs::path(ZAM_TEST_DATA) / "gc_basis";

const std::string hooh = "geom=zam\n"
                         "o    0.000000    0.734000   -0.053000\n"
                         "o    0.000000   -0.734000   -0.053000\n"
                         "h    0.839000    0.880000    0.422000\n"
                         "h   -0.839000   -0.880000    0.422000\n\n";
const std::string hydroxyl = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\n";
const std::string oxygen = "geom=zam bohr mult=3\nO 0.0 0.0 0.0\nO 0.0 0.0 2.282\n\n";
const std::string methylene = "geom=zam mult=3\nC 0.0 0.0 0.1\nH 0.0 0.99 -0.5\nH 0.0 -0.99 -0.5\n\n";

// psi4's gradient of a case, atom by atom; a missing case fails.
std::vector<Vec3> psi4_gradient(const std::string& name)
{
    std::vector<Vec3> rows;
    std::ifstream in(scf_data / "scf_psi4_gradients.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        int atom = 0;
        Vec3 g{};
        if (words >> key >> atom >> g[0] >> g[1] >> g[2] && key == name)
            rows.push_back(g);
    }
    EXPECT_FALSE(rows.empty()) << "no reference " << name;
    return rows;
}

// ---- Against the independent program, with the invariants ----

struct GradientCase {
    const char* name;
    const std::string* geometry;
    const char* basis;
    bool gc_library; // cc-pVDZ in its generally contracted form
    unsigned differentiated = 0; // bit i: atom i + 1 displaced in the differences
};

void PrintTo(const GradientCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForcAgainstPsi4 : public ForcRun, public testing::WithParamInterface<GradientCase> {};

TEST_P(ForcAgainstPsi4, EveryComponentAndTheInvariants)
{
    const GradientCase& c = GetParam();
    const RunResult r =
        run_in(*c.geometry + c.basis + "\nscf thre=10\nforc\nstop\n", c.gc_library ? std::optional(gc_library) : std::nullopt);
    ASSERT_EQ(r.status, 0) << out();
    const std::vector<Vec3> f = forces();
    std::vector<Vec3> want = psi4_gradient(c.name);
    for (Vec3& g : want)
        for (double& x : g)
            x = -x;
    const double worst = largest_difference(f, want);
    EXPECT_LT(worst, 1.0e-6);
    ::testing::Test::RecordProperty("worst_difference", std::to_string(worst));
    const auto [sum, torque] = net(atoms(), f);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(sum[k], 0.0, 1.0e-8);
        EXPECT_NEAR(torque[k], 0.0, 1.0e-7);
    }
    EXPECT_EQ(out().find("does not vanish"), std::string::npos);
    expect_images(atoms(), f, 1.0e-10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForcAgainstPsi4,
    testing::Values(GradientCase{"water_321g", &water, "basi=3-21g", false},
                    GradientCase{"water_631g", &water, "basi=6-31g", false},
                    GradientCase{"water_631gs", &water, "basi=6-31g* segm", false},
                    GradientCase{"water_ccpvdz", &water, "basi=cc-pvdz", true},
                    GradientCase{"water_ccpvtz", &water, "basi=cc-pvtz", false},
                    GradientCase{"ammonia_631gs", &ammonia, "basi=6-31g*", false},
                    GradientCase{"methane_631gs", &methane, "basi=6-31g* segm", false},
                    GradientCase{"hooh_631gs", &hooh, "basi=6-31g*", false},
                    GradientCase{"benzene_631gs", &benzene, "basi=6-31g* segm", false},
                    GradientCase{"oh_631gs", &hydroxyl, "basi=6-31g* segm", false},
                    GradientCase{"o2_631gs", &oxygen, "basi=6-31g*", false},
                    GradientCase{"ch2_ccpvdz", &methylene, "basi=cc-pvdz", false}),
    [](const testing::TestParamInfo<GradientCase>& info) { return std::string(info.param.name); });

// ---- The same forces by other roads ----

// The same molecule without symmetry (in the frame of the symmetric run),
// and with the integral blocks cut small, has the same forces. The integral
// threshold is tightened so that what the screening drops cannot differ
// between the runs by more than the comparison allows.
TEST_F(ForcRun, SymmetryAndBlockingDoNotChangeTheForces)
{
    struct Case {
        const char* name;
        const std::string* geometry;
        const char* basis;
    };
    const Case cases[] = {{"water", &water, "basi=6-31g*"}, {"ammonia", &ammonia, "basi=6-31g* segm"},
                          {"oxygen", &oxygen, "basi=6-31g*"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tail = std::string(c.basis) + "\nscf thre=10\n";
        ASSERT_EQ(run_in(*c.geometry + tail + "forc thr2=13\nstop\n").status, 0) << out();
        EXPECT_EQ(out().find("Point Group: C1 "), std::string::npos);
        const std::vector<Vec3> reference = forces();
        const std::vector<Atom> frame = atoms();
        EXPECT_GT(expect_images(frame, reference, 1.0e-10), 0);
        ASSERT_EQ(run_in(*c.geometry + tail + "forc thr2=13 limi=(20000,0,100)\nstop\n").status, 0) << out();
        EXPECT_NE(out().find("Force option = limi  is on ; value =      20000           0         100  "),
                  std::string::npos);
        EXPECT_LT(largest_difference(forces(), reference), 1.0e-10);
        const std::string first = c.geometry->substr(0, c.geometry->find('\n'));
        std::string plain = "geom=zam bohr symm=0 noor nocm" +
                            (first.find("mult=") != std::string::npos ? " " + first.substr(first.find("mult="), 6)
                                                                      : std::string()) +
                            "\n";
        for (const Atom& a : frame) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %.14f %.14f %.14f\n", a.name.c_str(), a.r[0], a.r[1], a.r[2]);
            plain += line;
        }
        ASSERT_EQ(run_in(plain + "\n" + tail + "forc thr2=13\nstop\n").status, 0) << out();
        EXPECT_NE(out().find("Point Group: C1 "), std::string::npos);
        EXPECT_LT(largest_difference(forces(), reference), 1.0e-8);
    }
}

// With the integral threshold of the gradient tightened, the forces agree
// with the independent program far below the default's 1e-6.
TEST_F(ForcRun, TightThresholdAgreesClosely)
{
    ASSERT_EQ(run_in(oxygen + "basi=6-31g*\nscf thre=12\nforc thr2=14\nstop\n").status, 0) << out();
    std::vector<Vec3> want = psi4_gradient("o2_631gs");
    for (Vec3& g : want)
        for (double& x : g)
            x = -x;
    EXPECT_LT(largest_difference(forces(), want), 1.0e-9);
}

// ---- The basis of the derivative integrals ----

// sp shells are split for the derivative integrals and put back afterwards:
// the forces are those of the basis segmented for good, and a later scf in
// the same run gives the energy of the first.
TEST_F(ForcRun, SpShellsAreSplitAndRestored)
{
    ASSERT_EQ(run_in(hooh + "basi=6-31g* segm\nscf thre=10\nforc thr2=13\nstop\n").status, 0) << out();
    const std::vector<Vec3> segmented = forces();
    ASSERT_EQ(run_in(hooh + "basi=6-31g*\nscf thre=10\nforc thr2=13\nscf thre=10\nstop\n").status, 0) << out();
    EXPECT_LT(largest_difference(forces(), segmented), 1.0e-9);
    std::vector<double> energies;
    for (const std::string& line : lines_of(out()))
        if (line.find("Total Energy =") != std::string::npos)
            energies.push_back(std::stod(line.substr(line.find('=') + 1)));
    ASSERT_EQ(energies.size(), 2u);
    EXPECT_EQ(energies[0], energies[1]);
    EXPECT_EQ(out().find("General Contracted shells"), std::string::npos);
}

// A basis whose only general contractions are s shells of two contractions
// is segmented for the forces, with a notice; p general contractions stay
// (cc-pVDZ of water, no notice). Either way the forces are those of the
// basis segmented for good.
TEST_F(ForcRun, GeneralContractionsSegmentedOnlyWhenAllAreDoublyContractedS)
{
    const fs::path library = dir / "lib";
    fs::create_directories(library);
    // H of cc-pVDZ with its two s contractions sharing their exponents.
    spit(library / "h-gc.bas", "for       h\n"
                               "s              13.01   .019685        0.\n"
                               "               1.962   .137977        0.\n"
                               "               .4446   .478148        0.\n"
                               "                .122        0.        1.\n"
                               "p               .727        1.\n");
    const std::string h2 = "geom=zam bohr\nH 0.0 0.0 0.0\nH 0.0 0.0 1.45\n\n";
    ASSERT_EQ(run_in(h2 + "basi=h-gc segm\nscf thre=10\nforc thr2=13\nstop\n", library).status, 0) << out();
    const std::vector<Vec3> segmented = forces();
    ASSERT_EQ(run_in(h2 + "basi=h-gc\nscf thre=10\nforc thr2=13\nstop\n", library).status, 0) << out();
    const std::vector<std::string> lines = lines_of(out());
    const long notice = find_line(lines, "    General Contracted shells have been segmented for forces");
    ASSERT_GE(notice, 1) << out();
    EXPECT_EQ(lines[std::size_t(notice - 1)], "");
    EXPECT_EQ(lines[std::size_t(notice + 1)], "    because there were only s-doubly gen.contracted orbitals");
    EXPECT_EQ(lines[std::size_t(notice + 2)], "  ");
    EXPECT_LT(largest_difference(forces(), segmented), 1.0e-9);

    ASSERT_EQ(run_in(water + "basi=cc-pvdz\nscf thre=10\nforc\nstop\n", gc_library).status, 0) << out();
    EXPECT_EQ(out().find("General Contracted shells"), std::string::npos);
}

// ---- The example deck ----

TEST_F(ForcRun, WaterSto3gReportAndForces)
{
    std::string deck = slurp(fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "examples" / "water_scf.inp");
    const std::size_t at = deck.find("scf\n");
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, 4, "scf thre=10\nforc\n");
    ASSERT_EQ(run_in(deck).status, 0) << out();
    const std::string report = out();
    const std::vector<std::string> lines = lines_of(report);
    for (const char* text : {"                 The Analytical Forces Module ", "                             RHF              ",
                             "Atom  Name       force-x    force-y    force-z"})
        EXPECT_GE(find_line(lines, text), 0) << text;
    for (const char* text : {"Master CPU time for 2e part of gradient =", " Maximum Cartesian force component=",
                             " Memory status:       end of forces", " JOB FINISHED"})
        EXPECT_NE(report.find(text), std::string::npos) << text;
    EXPECT_EQ(report.find("does not vanish"), std::string::npos);
    // psi4 1.3.2 (pk, tight): |F(O)| = 0.0974414 along the two-fold axis
    // towards the hydrogens, |F(H)| = 0.0991030.
    const std::vector<Atom> a = atoms();
    const std::vector<Vec3> f = forces();
    ASSERT_EQ(f.size(), 3u);
    const auto norm = [](const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    EXPECT_NEAR(norm(f[0]), 0.0974414, 1.0e-7);
    EXPECT_NEAR(norm(f[1]), 0.0991030, 1.0e-7);
    EXPECT_NEAR(norm(f[2]), 0.0991030, 1.0e-7);
    Vec3 towards{};
    for (std::size_t k = 0; k < 3; ++k)
        towards[k] = 0.5 * (a[1].r[k] + a[2].r[k]) - a[0].r[k];
    const double cosine =
        (f[0][0] * towards[0] + f[0][1] * towards[1] + f[0][2] * towards[2]) / (norm(f[0]) * norm(towards));
    EXPECT_NEAR(cosine, 1.0, 1.0e-12);
}

// ---- Against differences of the program's own energies ----

// Central differences (+-1e-3 bohr) of the energy of tight SCF runs in a
// fixed frame; every displaced geometry is one scf card of one deck.
class ForcDifferences : public ForcRun, public testing::WithParamInterface<GradientCase> {};

TEST_P(ForcDifferences, AgreeWithTheAnalyticForces)
{
    const GradientCase& c = GetParam();
    const std::optional<fs::path> library = c.gc_library ? std::optional(gc_library) : std::nullopt;
    ASSERT_EQ(run_in(*c.geometry + c.basis + "\nscf thre=10\nforc thr2=12\nstop\n", library).status, 0) << out();
    const std::vector<Atom> base = atoms();
    const std::vector<Vec3> analytic = forces();
    const std::string mult = mult_word(*c.geometry);
    const double h = 1.0e-3;
    // The atoms of the case's differences: the others follow from the
    // symmetry images and the vanishing net force.
    for (std::size_t i = 0; i < base.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            if (((c.differentiated >> i) & 1U) == 0)
                continue;
            std::array<double, 2> energy{};
            for (std::size_t s = 0; s < 2; ++s) {
                std::string deck = displaced_geometry(base, mult, i, k, s == 0 ? h : -h);
                ASSERT_EQ(run_in(deck + "\n" + c.basis + "\nscf thre=10\nstop\n", library).status, 0) << out();
                energy[s] = control_real(control(), "$energy");
            }
            const double numeric = -(energy[0] - energy[1]) / (2.0 * h);
            EXPECT_NEAR(analytic[i][k], numeric, 1.0e-6) << "atom " << i + 1 << " component " << k + 1;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForcDifferences,
                         testing::Values(GradientCase{"water_631gs", &water, "basi=6-31g* segm", false, 0b011},
                                         GradientCase{"hooh_ccpvdz", &hooh, "basi=cc-pvdz", false, 0b0100},
                                         GradientCase{"oh_631gs", &hydroxyl, "basi=6-31g*", false, 0b01}),
                         [](const testing::TestParamInfo<GradientCase>& info) { return std::string(info.param.name); });

// ---- The card in a run ----

TEST_F(ForcRun, PrintLevelsAndOptionsInTheReport)
{
    const std::string deck = water + "basi=6-31g*\nscf thre=8\n";
    ASSERT_EQ(run_in(deck + "forc prin=3 thr2=12\nstop\n").status, 0) << out();
    std::string report = out();
    EXPECT_NE(report.find("Force option = prin  is on ; value =          3"), std::string::npos);
    EXPECT_NE(report.find("Force option = thr2  is on ; value =  0.10000E-11"), std::string::npos);
    const std::size_t classical = report.find("\n  Classical integral contribution to forces is:\n");
    ASSERT_NE(classical, std::string::npos) << report;
    // Before the sums (print level 2 and up) and the final table.
    EXPECT_LT(classical, report.find("  (2-el.)  "));
    EXPECT_LT(report.find("  (2-el.)  "), report.find("Atom  Name       force-x    force-y    force-z\n"));
    EXPECT_EQ(control_value(control(), "$print"), "3");
    EXPECT_FALSE(control_value(control(), "$weight").has_value());

    ASSERT_EQ(run_in(deck + "forc prin=2\nstop\n").status, 0) << out();
    report = out();
    EXPECT_EQ(report.find("Classical integral contribution"), std::string::npos);
    EXPECT_NE(report.find("  (2-el.)  "), std::string::npos);

    ASSERT_EQ(run_in(deck + "forc\nstop\n").status, 0) << out();
    report = out();
    EXPECT_EQ(report.find("Force option ="), std::string::npos);
    EXPECT_EQ(report.find("\n" + std::string(58, '-') + "\n"), std::string::npos);
    EXPECT_EQ(report.find("  (2-el.)  "), std::string::npos);
    EXPECT_EQ(control_value(control(), "$print"), "1");
}

// The field block is printed by the first forc card of a run only; the
// second leaves the work array as the first did.
TEST_F(ForcRun, SecondCardPrintsNoFieldBlockAndTheSameMemoryStatus)
{
    const std::string helium = "geom=zam bohr fiel=0.0,0.0,0.01\nHe 0.0 0.0 0.0\n\nbasi=6-31g*\nscf thre=10\n";
    ASSERT_EQ(run_in(helium + "forc\nforc\nstop\n").status, 0) << out();
    const std::string report = out();
    const std::string block = "               external electric field is                 \n"
                              "            fx=0.0000   fy=0.0000   fz=0.0100";
    const std::size_t first = report.find(block);
    ASSERT_NE(first, std::string::npos) << report;
    EXPECT_EQ(report.find(block, first + 1), std::string::npos);
    std::vector<std::string> status;
    const std::vector<std::string> lines = lines_of(report);
    for (std::size_t i = 0; i + 2 < lines.size(); ++i)
        if (lines[i] == " Memory status:       end of forces")
            status.push_back(lines[i + 1] + lines[i + 2]);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0], status[1]);
}

// An atom in a field: the nuclear charge and the electrons feel it; He+ is
// pushed along the field by its net charge (and its forces rightly do not
// sum to zero), neutral He not at all.
TEST_F(ForcRun, AnIonInAFieldFeelsItsNetCharge)
{
    struct Case {
        const char* charge;
        const char* mult;
        double fz;
    };
    const Case cases[] = {{"1.0", "2", 0.01}, {"0.0", "1", 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charge);
        const std::string deck = std::string("geom=zam bohr fiel=0.0,0.0,0.01 char=") + c.charge + " mult=" + c.mult +
                                 "\nHe 0.0 0.0 0.0\n\nbasi=6-31g*\nscf thre=10\nforc\nstop\n";
        ASSERT_EQ(run_in(deck).status, 0) << out();
        const std::vector<Vec3> f = forces();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_NEAR(f[0][0], 0.0, 1.0e-10);
        EXPECT_NEAR(f[0][1], 0.0, 1.0e-10);
        EXPECT_NEAR(f[0][2], c.fz, 1.0e-7);
        EXPECT_EQ(out().find("does not vanish") != std::string::npos, c.fz != 0.0);
    }
}

// ---- Runs the module refuses or passes over ----

TEST_F(ForcRun, BeforeAnyScfTheRunStopsAndKeepsItsFiles)
{
    ASSERT_EQ(run_in(water + "basi=sto-3g\nscf\nstop\n").status, 0) << out();
    const std::string control_before = control();
    std::string cut = control_before;
    cut.erase(cut.find("$wavefunc"), cut.find('\n', cut.find("$wavefunc")) - cut.find("$wavefunc") + 1);
    spit(dir / "w.control", cut);
    const std::string coord = slurp(dir / "w.coord");
    const RunResult r = run_in("forc\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("Unable to find Keyword $wavefunc in <control> file"), std::string::npos) << out();
    EXPECT_EQ(control(), cut);
    EXPECT_EQ(slurp(dir / "w.coord"), coord);
    EXPECT_FALSE(fs::exists(dir / "w.grad"));
}

// Job files edited between two runs: the second run's forc card reads the
// keys the first one left.
TEST_F(ForcRun, KeysThatEndTheModule)
{
    struct Case {
        const char* key;
        const char* value;
        const char* message;
        bool cards; // the geometry and basis cards before forc (the basis card rewrites $nalpha)
    };
    const Case cases[] = {{"$nalpha", "$nalpha     0", "There Are No Electrons!", false},
                          {"$wavefunc", "$wavefunc  UMP2", "open-shell MP2 gradient not available", true},
                          // No mp2 card ran in this job: no gradient files.
                          {"$wavefunc", "$wavefunc  RMP2", "Gradient files NOT written in preceeding MP2 step", true}};
    const std::string geometry = water + "basi=sto-3g\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(run_in(geometry + "scf\nstop\n").status, 0) << out();
        std::string edited = control();
        const std::size_t at = edited.find(std::string(c.key) + " ");
        ASSERT_NE(at, std::string::npos);
        edited.replace(at, edited.find('\n', at) - at, c.value);
        spit(dir / "w.control", edited);
        const RunResult r = run_in((c.cards ? geometry : std::string()) + "forc\nstop\n");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(out().find(c.message), std::string::npos) << out();
        EXPECT_FALSE(fs::exists(dir / "w.grad"));
    }
}

// A semi-empirical wavefunction: the card is passed over and the gradient
// file of the semi card stays as it was.
TEST_F(ForcRun, SemiEmpiricalWavefunctionIsPassedOver)
{
    ASSERT_EQ(run_in(water + "semi\nforc\nstop\n").status, 0) << out();
    EXPECT_EQ(out().find("The Analytical Forces Module"), std::string::npos);
    const std::string grad = slurp(dir / "w.grad");
    const std::string keys = control();
    ASSERT_FALSE(grad.empty());
    ASSERT_EQ(run_in("forc prin=3\nstop\n").status, 0) << out();
    EXPECT_EQ(slurp(dir / "w.grad"), grad);
    EXPECT_EQ(control(), keys);
    EXPECT_EQ(out().find("The Analytical Forces Module"), std::string::npos);
}

// After Fermi smearing the energy-weighted density would not match the
// smeared density: forc refuses, until an scf without smearing.
TEST_F(ForcRun, SmearedDensityIsRefused)
{
    const std::string base = hydroxyl + "basi=6-31g*\n";
    const RunResult r = run_in(base + "scf anne=0.01 thre=8\nforc\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("run an scf without anne before forc"), std::string::npos) << out();
    EXPECT_FALSE(fs::exists(dir / "w.grad"));
    ASSERT_EQ(run_in(base + "scf anne=0.01 thre=8\nscf thre=8\nforc\nstop\n").status, 0) << out();
    EXPECT_FALSE(control_value(control(), "$anneal").has_value());
    EXPECT_TRUE(fs::exists(dir / "w.grad"));
}

// A basis card between scf and forc: the SCF's density belongs to the old
// basis. 3-21G and 6-31G give water the same 13 functions, so nothing else
// notices (the forces came out -0.121 instead of 0.024 on hydrogen's z).
// Refused in the deck of the change and in the next job; the same card
// followed by an scf is a valid run.
TEST_F(ForcRun, ABasisCardSinceTheLastScfIsRefused)
{
    const std::string small = water + "basi=3-21g\nscf\n";
    RunResult r = run_in(small + "basi=6-31g\nforc\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("the basis set changed after the last scf: run scf before forc"), std::string::npos) << out();
    EXPECT_FALSE(fs::exists(dir / "w.grad"));
    ASSERT_EQ(run_in(small + "stop\n").status, 0) << out();
    r = run_in(water + "basi=6-31g\nforc\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("the basis set changed after the last scf"), std::string::npos) << out();

    ASSERT_EQ(run_in(water + "basi=6-31g\nscf thre=8\nforc\nstop\n").status, 0) << out();
    const std::vector<Vec3> direct = forces();
    ASSERT_EQ(run_in(small + "basi=6-31g\nscf thre=8\nforc\nstop\n").status, 0) << out();
    EXPECT_LT(largest_difference(forces(), direct), 1e-6);
}

} // namespace
