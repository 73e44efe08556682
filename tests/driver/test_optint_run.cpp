// The opti card in delocalised internal and Z-matrix coordinates and the
// scan card, in real runs of the program: RHF/6-31G* minima, a frozen bond
// and the points of a relaxed scan against psi4 optking, a rigid bond scan,
// and the scans the program refuses.
//
// Reference numbers: data/optint_psi4_geometries.txt, made once by
// data/optint_psi4_reference.py (psi4 1.3.2 optking in its own internal
// coordinates, gau_verytight, the same start geometries as the decks below).
#include "core/constants.hpp"
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <regex>

namespace {

using namespace zamtest;

const std::string fixture = "optint_psi4_geometries.txt";
// The program's own bohr per angstrom, with which the decks' angstrom
// values are read.
const double bohr_per_angstrom = [] {
    zam::setconst();
    return zam::unitcon().angs;
}();

// The energy of the last cycle report.
double last_energy(const std::string& report)
{
    const std::size_t at = report.rfind("   Energy is ");
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? 0.0 : std::stod(report.substr(at + 13, 16));
}

class OptIntAgainstPsi4 : public OptiRun, public testing::WithParamInterface<const char*> {};

TEST_P(OptIntAgainstPsi4, ReachesTheSameMinimum)
{
    const Reference ref = psi4_case(GetParam(), fixture);
    const RunResult r = run(geometry_card(ref) + "basi=6-31g*\nopti gtol=0.00001\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::string report = out();
    EXPECT_NE(report.find(" OPTIMIZATION WILL USE DELOCALIZED INTERNAL COORDINATES"), std::string::npos);
    EXPECT_NE(report.find("** GEOMETRY OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"), std::string::npos);
    EXPECT_EQ(report.find("Switching to Cartesian Coordinates"), std::string::npos);
    same_shape(positions(dir / "w.coord"), ref.final_);
    EXPECT_NEAR(last_energy(report), ref.energy, 1.0e-6);
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    const long cycles = count_of(report, "   Optimization Cycle: ");
    RecordProperty("cycles", static_cast<int>(cycles));
    std::cout << GetParam() << ": " << cycles << " cycles, psi4 optking " << ref.steps << " steps\n";
}

INSTANTIATE_TEST_SUITE_P(Rhf631gs, OptIntAgainstPsi4, testing::Values("water", "ammonia", "ethane"));

TEST_F(OptiRun, ZmatrixWaterReachesTheSameMinimumAndRewritesItsFiles)
{
    const Reference ref = psi4_case("water", fixture);
    // The start of the Cartesian decks: O-H 1.0 angstrom, H-O-H 2 atan(4/3).
    const double start_angle = 2.0 * std::atan(0.8 / 0.6) * 180.0 / std::numbers::pi;
    std::ostringstream deck;
    deck.precision(10);
    deck << "geom=zmat\nO\nH 1 roh\nH 1 roh 2 ahoh\nvariables\nroh 1.0\nahoh " << std::fixed << start_angle
         << "\n\nbasi=6-31g*\nopti coor=zmat gtol=0.00001\nscf\nforc\njump\nstop\n";
    const RunResult r = run(deck.str());
    ASSERT_EQ(r.status, 0) << r.err << out();
    const std::string report = out();
    EXPECT_NE(report.find(" OPTIMIZATION WILL USE Z-MATRIX COORDINATES"), std::string::npos);
    EXPECT_NE(report.find("** GEOMETRY OPTIMIZATION IN Z-MATRIX COORDINATES **"), std::string::npos);
    same_shape(positions(dir / "w.coord"), ref.final_);
    EXPECT_NEAR(last_energy(report), ref.energy, 1.0e-6);

    // Every cycle reads the Z-matrix the last one wrote: the printouts of
    // the cycles differ, the first one is the start.
    const std::regex bond_line(R"(\n    2  h           1   ([0-9.]+)\n)");
    std::vector<double> bonds;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), bond_line); it != std::sregex_iterator(); ++it)
        bonds.push_back(std::stod((*it)[1]));
    ASSERT_GE(bonds.size(), 3u);
    EXPECT_EQ(bonds.front(), 1.0);
    for (std::size_t k = 1; k < bonds.size(); ++k)
        EXPECT_NE(bonds[k], bonds[k - 1]) << k;

    // The final parameters are psi4's bond and angle.
    const std::string zmat = slurp(dir / "w.zmat");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(zmat, m, std::regex(R"(roh +([0-9.]+)\nahoh +([0-9.]+))"))) << zmat;
    const double roh = distance(ref.final_[0], ref.final_[1]) / bohr_per_angstrom;
    const double ahoh = angle(ref.final_[1], ref.final_[0], ref.final_[2]) * 180.0 / std::numbers::pi;
    EXPECT_NEAR(std::stod(m[1]), roh, 1.0e-4 / bohr_per_angstrom);
    EXPECT_NEAR(std::stod(m[2]), ahoh, 1.0e-3 * 180.0 / std::numbers::pi);
    // The Hessian of the variables of the last pass that took a step.
    const std::vector<std::string> hint = lines_of(slurp(dir / "w.hint"));
    ASSERT_GE(hint.size(), 3u);
    EXPECT_EQ(hint[0], "$hessint");
    EXPECT_EQ(hint[1], "Dimension      2");
}

TEST_F(OptiRun, FrozenBondHoldsAndMatchesPsi4FrozenDistance)
{
    const Reference ref = psi4_case("water_r12", fixture);
    const RunResult r = run(geometry_card(ref, " symm=0") +
                            "basi=6-31g*\nopti gtol=0.00001\n$constraint\nstre 1 2 1.0\n$endconstraint\nscf\nforc\n"
                            "jump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    EXPECT_NE(out().find("** CONSTRAINED OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"), std::string::npos);
    const std::vector<Vec3> got = positions(dir / "w.coord");
    // $ctol: 1e-6 bohr.
    EXPECT_NEAR(distance(got[0], got[1]), bohr_per_angstrom, 1.0e-6);
    same_shape(got, ref.final_);
    EXPECT_NEAR(last_energy(out()), ref.energy, 1.0e-6);
}

// A constraint whose target is not the start value is driven there: both
// O-H bonds of a 0.96 angstrom water (C2v) to 1.0 angstrom, in Z-matrix
// coordinates (one bond, named by its atoms in reverse order, holds the
// tied variable roh and so the other bond as well) and in delocalised
// internals (the two bonds share one symmetric constraint coordinate, which
// must move by both deviations).
TEST_F(OptiRun, ConstraintIsDrivenToItsTargetInZmatrixAndInternalCoordinates)
{
    std::array<double, 2> energy{};
    const std::array<std::string, 2> coords{"coor=zmat ", ""};
    const std::array<std::string, 2> constraints{"stre 2 1 1.0\n", "stre 2 1 1.0\nstre 1 3 1.0\n"};
    for (std::size_t c = 0; c < 2; ++c) {
        const RunResult r = run("geom=zmat\nO\nH 1 roh\nH 1 roh 2 ahoh\nvariables\nroh 0.96\nahoh 104.5\n\n"
                                "basi=sto-3g\nopti " + coords[c] + "gtol=0.00001\n$constraint\n" + constraints[c] +
                                "$endconstraint\nscf\nforc\njump\nstop\n");
        ASSERT_EQ(r.status, 0) << coords[c] << r.err << out();
        const std::string report = out();
        EXPECT_NE(report.find("   Using Lagrange Multiplier Algorithm"), std::string::npos) << coords[c];
        const std::vector<Vec3> got = positions(dir / "w.coord");
        // $ctol: 1e-6 bohr.
        EXPECT_NEAR(distance(got[0], got[1]), bohr_per_angstrom, 1.0e-6) << coords[c];
        EXPECT_NEAR(distance(got[0], got[2]), bohr_per_angstrom, 1.0e-6) << coords[c];
        energy[c] = last_energy(report);
        EXPECT_FALSE(fs::exists(dir / "w.optchk")) << coords[c];
    }
    EXPECT_NEAR(energy[0], energy[1], 1.0e-7);
}

// Two constraints that are mirror images of each other (both H...O
// distances of formaldehyde, non-bonded, so their primitives are appended
// to the list): symmetry takes the out-of-plane primitives out of the
// space, which renumbers the list before the constraints' own. The
// optimization runs in delocalised internals with symmetry on, holds both
// distances and ends where the same deck without symmetry ends.
TEST_F(OptiRun, MirrorImageConstraintsRunWithSymmetryWhereSymmetryOffEnds)
{
    std::array<double, 2> energy{};
    const std::array<std::string, 2> geoms{"geom=zam", "geom=zam symm=0"};
    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(geoms[c]);
        for (const char* name : {"w.optchk", "w.opt", "w.hess", "w.hess.id"})
            fs::remove(dir / name);
        const RunResult r = run(geoms[c] + "\nO 0.0 0.0 1.2\nC 0.0 0.0 0.0\nH 0.0 0.94 -0.54\nH 0.0 -0.94 -0.54\n\n"
                                "basi=sto-3g\nopti gtol=0.00001\n$constraint\nstre 1 3 2.0\nstre 1 4 2.0\n"
                                "$endconstraint\nscf\nforc\njump\nstop\n");
        ASSERT_EQ(r.status, 0) << r.err << out();
        const std::string report = out();
        EXPECT_EQ(report.find("impossible"), std::string::npos) << report;
        // Without symmetry this planar start gets no delocalised
        // coordinates (their generation finds B B^t singular, with or
        // without the constraints) and runs in Cartesians: the reference
        // end point.
        if (c == 0) {
            EXPECT_NE(report.find("Largest Abelian subgroup of the molecular point group is C2v"), std::string::npos);
            EXPECT_NE(report.find("** CONSTRAINED OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"),
                      std::string::npos);
            EXPECT_EQ(report.find("Switching to Cartesian Coordinates"), std::string::npos);
        }
        const std::vector<Vec3> got = positions(dir / "w.coord");
        // $ctol: 1e-6 bohr.
        EXPECT_NEAR(distance(got[0], got[2]), 2.0 * bohr_per_angstrom, 1.0e-6);
        EXPECT_NEAR(distance(got[0], got[3]), 2.0 * bohr_per_angstrom, 1.0e-6);
        energy[c] = last_energy(report);
        EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    }
    EXPECT_NEAR(energy[0], energy[1], 1.0e-6);
}

// A Z-matrix optimization can hold only what the Z-matrix has as a variable:
// the H-H distance of water is none and is refused before the first energy;
// the angle, named by its atoms in reverse order, is one.
TEST_F(OptiRun, ZmatrixConstraintOnNoVariableIsRefused)
{
    const RunResult r = run("geom=zmat\nO\nH 1 roh\nH 1 roh 2 ahoh\nvariables\nroh 0.96\nahoh 104.5\n\n"
                            "basi=sto-3g\nopti coor=zmat\n$constraint\nbend 2 1 3 100.0\nstre 2 3 1.5\n"
                            "$endconstraint\nscf\nforc\njump\nstop\n");
    EXPECT_EQ(r.status, 9);
    const std::string report = out();
    EXPECT_NE(report.find("  ***ERROR*** Constraint  2 is not a Variable of the Z-Matrix"), std::string::npos)
        << report;
    EXPECT_EQ(report.find("Constraint  1 is not"), std::string::npos);
    EXPECT_EQ(report.find("   Energy is "), std::string::npos);
}

// The options that change how the internal coordinates are built or left
// reach the same minimum as the plain run: regeneration every cycle (both
// kinds), the iterative back-transformation instead of the full one, and a
// bond the user adds with $connect (the H-H "bond" brings three primitives
// more, at the first generation and at every full regeneration).
TEST_F(OptiRun, CoordinateOptionsReachTheSameMinimum)
{
    const std::string water = "geom=zam symm=0\nO 0.0 0.0 0.0\nH 0.0 0.8 0.6\nH 0.0 -0.7 0.65\n\nbasi=sto-3g\n";
    const std::string tail = "scf\nforc\njump\nstop\n";
    const std::string connect = "$connect\n   2     3\n$endconnect\n";
    const RunResult plain = run(water + "opti gtol=0.00001\n" + tail);
    ASSERT_EQ(plain.status, 0) << plain.err << out();
    const double reference = last_energy(out());
    const std::vector<Vec3> minimum = positions(dir / "w.coord");
    struct Case {
        std::string options;
        bool connect;
        std::string shows;  // in the output of the run
        std::string absent; // not in it
    };
    const Case cases[] = {
        {" rege=all", false, "** REGENERATION OF INTERNAL COORDINATES **", ""},
        // The bare words: regeneration of the coordinates alone, and no full
        // back-transformation (another word than all or full is refused).
        {" rege", false, "** REGENERATION OF INTERNAL COORDINATES **", ""},
        {" back", false, "", "Full backtransformation converged"},
        {" prin=3", true, " Additional Atomic Connectivity Read from <opt> file", "There are      3 Primitive"},
        {" prin=3 rege=all", true, "** REGENERATION OF INTERNAL COORDINATES **", "There are      3 Primitive"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(water + "opti gtol=0.00001" + c.options + "\n" + (c.connect ? connect : "") + tail);
        ASSERT_EQ(r.status, 0) << c.options << r.err << out();
        const std::string report = out();
        EXPECT_EQ(report.find("Switching to Cartesian"), std::string::npos) << c.options;
        if (!c.shows.empty()) {
            EXPECT_NE(report.find(c.shows), std::string::npos) << c.options;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(report.find(c.absent), std::string::npos) << c.options;
        }
        if (c.connect) {
            EXPECT_GE(count_of(report, "There are      6 Primitive Internals"), 1) << c.options;
        }
        EXPECT_NEAR(last_energy(report), reference, 1.0e-8) << c.options;
        same_shape(positions(dir / "w.coord"), minimum);
    }
}

// ---- scan ----------------------------------------------------------------------

const std::string water_c1 = "geom=zam symm=0\nO 0.0 0.0 0.0\nH 0.0 0.8 0.6\nH 0.0 -0.8 0.6\n\nbasi=6-31g*\n";

TEST_F(OptiRun, RigidScanWalksTheBondAndRemovesItsStateFile)
{
    const RunResult r = run(water_c1 + "scan stre 1 2 range 0.9 1.1 0.1\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    EXPECT_EQ(count_of(out(), " STARTING POTENTIAL SCAN"), 1);
    const auto points = scan_points(log());
    ASSERT_EQ(points.size(), 3u) << log();
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(points[k].first, 0.9 + 0.1 * static_cast<double>(k), 1.0e-12);
    // The bond passes its minimum (near 0.95 angstrom) between the first two
    // points: the middle point is the lowest.
    EXPECT_LT(points[1].second, points[0].second);
    EXPECT_LT(points[1].second, points[2].second);
    const std::vector<Vec3> got = positions(dir / "w.coord");
    EXPECT_NEAR(distance(got[0], got[1]) / bohr_per_angstrom, 1.1, 1.0e-6);
    EXPECT_FALSE(fs::exists(dir / "w.scan"));
}

TEST_F(OptiRun, RelaxedScanMatchesPsi4ConstrainedOptimisations)
{
    const RunResult r =
        run(water_c1 + "scan stre 1 2 range 0.9 1.1 0.1\nopti gtol=0.00001\nscf\nforc\njump\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    const auto points = scan_points(log());
    ASSERT_EQ(points.size(), 3u) << log();
    for (const auto& [value, energy] : points) {
        std::ostringstream name;
        name.precision(1);
        name << "scan_" << std::fixed << value;
        EXPECT_NEAR(energy, psi4_case(name.str(), fixture).energy, 1.0e-6) << name.str();
    }
    // Each point is a new optimization with the bond held.
    EXPECT_EQ(count_of(out(), "** CONSTRAINED OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **") >= 3, true);
    EXPECT_FALSE(fs::exists(dir / "w.scan"));
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
}

// A relaxed scan of a Z-matrix variable: the inner Z-matrix optimization
// must hold the scanned bond (both bonds: roh is tied) and relax only the
// angle, which a step that ignores the scan constraint does not.
TEST_F(OptiRun, RelaxedZmatrixScanHoldsTheVariableAndRelaxesTheRest)
{
    const std::string water = "geom=zmat symm=0\nO\nH 1 roh\nH 1 roh 2 ahoh\nvariables\nroh 1.0\nahoh 120.0\n\n"
                              "basi=sto-3g\nscan zmat roh range 0.9 1.1 0.1\n";
    const std::array<double, 3> values{0.9, 1.0, 1.1};

    const RunResult rigid = run(water + "scf\nforc\njump\nstop\n");
    ASSERT_EQ(rigid.status, 0) << rigid.err << out();
    const auto rigid_points = scan_points(log());
    ASSERT_EQ(rigid_points.size(), 3u) << log();

    const RunResult r = run(water + "opti coor=zmat\nscf\nforc\njump\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err << out();
    const auto points = scan_points(log());
    ASSERT_EQ(points.size(), 3u) << log();

    // Every Z-matrix the optimizations print has both bonds at a scan value;
    // the angle printed last before the bond moves on is that point's.
    const std::string report = out();
    const std::regex zmat_lines(R"(\n    2  h           1   ([0-9.]+)\n)"
                                R"(    3  h           1   ([0-9.]+)    2 +([0-9.]+)\n)");
    std::vector<double> relaxed_angle;
    double point_bond = -1.0;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), zmat_lines); it != std::sregex_iterator(); ++it) {
        const double r2 = std::stod((*it)[1]), r3 = std::stod((*it)[2]);
        EXPECT_EQ(r2, r3);
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [&](double v) { return std::abs(r2 - v) < 1.0e-6; }))
            << r2;
        if (r2 != point_bond)
            relaxed_angle.push_back(0.0);
        point_bond = r2;
        relaxed_angle.back() = std::stod((*it)[3]);
    }
    ASSERT_EQ(relaxed_angle.size(), 3u) << report;

    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(points[k].first, values[k], 1.0e-12);
        EXPECT_NEAR(rigid_points[k].first, values[k], 1.0e-12);
        // Relaxing the angle from 120 degrees lowers every point.
        EXPECT_LT(points[k].second, rigid_points[k].second - 1.0e-4) << k;
        EXPECT_LT(relaxed_angle[k], 115.0) << k;
    }
    // The bond and the angle couple: each point has its own angle.
    EXPECT_GT(std::abs(relaxed_angle[0] - relaxed_angle[1]), 0.5);
    EXPECT_GT(std::abs(relaxed_angle[1] - relaxed_angle[2]), 0.5);

    // The last point's files: the scanned value, the relaxed angle.
    const std::string zmat = slurp(dir / "w.zmat");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(zmat, m, std::regex(R"(roh +([0-9.]+)\nahoh +([0-9.]+))"))) << zmat;
    EXPECT_NEAR(std::stod(m[1]), 1.1, 1.0e-6);
    EXPECT_NEAR(std::stod(m[2]), relaxed_angle[2], 1.0e-4);
    const std::vector<Vec3> got = positions(dir / "w.coord");
    EXPECT_NEAR(distance(got[0], got[1]) / bohr_per_angstrom, 1.1, 1.0e-6);
    EXPECT_NEAR(distance(got[0], got[2]) / bohr_per_angstrom, 1.1, 1.0e-6);
    EXPECT_NEAR(angle(got[1], got[0], got[2]) * 180.0 / std::numbers::pi, relaxed_angle[2], 1.0e-4);
    EXPECT_FALSE(fs::exists(dir / "w.scan"));
}

// roh feeds both O-H bonds: under C2v symmetry the scan must hold both, or
// the constraint check refuses the run as breaking the symmetry. The
// symmetric run is the symm=0 run, in Z-matrix and in delocalised internal
// coordinates.
TEST_F(OptiRun, RelaxedScanOfATiedZmatrixVariableKeepsTheSymmetry)
{
    for (const std::string opti : {"opti coor=zmat", "opti"}) {
        std::array<std::vector<std::pair<double, double>>, 2> points;
        std::array<std::string, 2> zmat;
        for (const int symmetric : {0, 1}) {
            const RunResult r = run(std::string("geom=zmat") + (symmetric ? "" : " symm=0") +
                                    "\nO\nH 1 roh\nH 1 roh 2 ahoh\nvariables\nroh 1.0\nahoh 120.0\n\n"
                                    "basi=sto-3g\nscan zmat roh range 0.9 1.1 0.1\n" +
                                    opti + "\nscf\nforc\njump\njump\nstop\n");
            ASSERT_EQ(r.status, 0) << opti << r.err << out();
            EXPECT_EQ(out().find("Should be Identical"), std::string::npos) << out();
            points[symmetric] = scan_points(log());
            zmat[symmetric] = slurp(dir / "w.zmat");
        }
        EXPECT_NE(out().find("Point Group: C2v"), std::string::npos) << opti;
        ASSERT_EQ(points[0].size(), 3u) << opti;
        ASSERT_EQ(points[1].size(), 3u) << opti;
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(points[1][k].first, 0.9 + 0.1 * static_cast<double>(k), 1.0e-6) << opti;
            EXPECT_NEAR(points[1][k].second, points[0][k].second, 1.0e-8) << opti << " point " << k;
        }
        std::array<std::array<double, 2>, 2> last{};
        for (std::size_t s = 0; s < 2; ++s) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(zmat[s], m, std::regex(R"(roh +([0-9.]+)\nahoh +([0-9.]+))"))) << zmat[s];
            last[s] = {std::stod(m[1]), std::stod(m[2])};
        }
        EXPECT_NEAR(last[1][0], 1.1, 1.0e-6) << opti;
        EXPECT_NEAR(last[1][0], last[0][0], 1.0e-6) << opti;
        EXPECT_NEAR(last[1][1], last[0][1], 1.0e-4) << opti;
    }
}

// A scan may move only what keeps the symmetry of the molecule. Under C2v
// one O-H bond (a primitive, or a Z-matrix variable of its own) is refused
// before the geometry moves; the angle, and a variable that feeds both
// bonds, run. The torsion of planar trans H2O2 (C2h) is refused too: the
// plane reflects it onto itself with the opposite sign.
TEST_F(OptiRun, ScanThatWouldBreakTheSymmetryIsRefusedUpFront)
{
    const std::string water = "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.8 0.6\nH 0.0 -0.8 0.6\n\nbasi=sto-3g\n";
    const std::string separate =
        "geom=zmat\nO\nH 1 r1\nH 1 r2 2 ahoh\nvariables\nr1 1.0\nr2 1.0\nahoh 106.26\n\nbasi=sto-3g\n";
    const std::string tied = "geom=zmat\nO\nH 1 roh\nH 1 roh 2 ahoh\nvariables\nroh 1.0\nahoh 106.26\n\nbasi=sto-3g\n";
    const std::string trans_h2o2 =
        "geom=zam\nO 0.0 0.0 0.7\nO 0.0 0.0 -0.7\nH 0.0 0.9 1.0\nH 0.0 -0.9 -1.0\n\nbasi=sto-3g\n";
    struct Case {
        std::string deck;
        std::string scan;
        std::string group;
        bool refused;
    };
    const Case cases[] = {
        {water, "scan stre 1 2 range 0.9 1.1 0.1", "C2v", true},
        {water, "scan bend 2 1 3 range 100 110 5", "C2v", false},
        {separate, "scan zmat r1 range 0.9 1.1 0.1", "C2v", true},
        {tied, "scan zmat roh range 0.9 1.1 0.1", "C2v", false},
        {trans_h2o2, "scan tors 3 1 2 4 range 170 190 10", "C2h", true},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.deck + c.scan + "\nscf\njump\nstop\n");
        EXPECT_NE(out().find("Point Group: " + c.group), std::string::npos) << c.scan;
        const bool refused = out().find("Scanned Coordinate would Break the Molecular Symmetry") != std::string::npos;
        EXPECT_EQ(refused, c.refused) << c.scan << out();
        if (c.refused) {
            EXPECT_NE(r.status, 0) << c.scan;
            EXPECT_TRUE(scan_points(log()).empty()) << c.scan;
            EXPECT_FALSE(fs::exists(dir / "w.scan")) << c.scan;
        } else {
            EXPECT_EQ(r.status, 0) << c.scan << r.err;
            EXPECT_EQ(scan_points(log()).size(), 3u) << c.scan << log();
        }
    }
    // The refused bond scan left the water of the deck as it was.
    run(water + cases[0].scan + "\nscf\njump\nstop\n");
    const std::vector<Vec3> got = positions(dir / "w.coord");
    EXPECT_NEAR(distance(got[0], got[1]) / bohr_per_angstrom, 1.0, 1.0e-6);
    EXPECT_NEAR(distance(got[0], got[2]) / bohr_per_angstrom, 1.0, 1.0e-6);
}

// A relaxed torsion scan of C2 hydrogen peroxide from 170 to 190 degrees,
// symmetry on: the torsion passes 180 degrees onto the mirror image of the
// start, so the first and the last point have the same energy, and the
// trans point lies above both.
TEST_F(OptiRun, RelaxedPeroxideTorsionScanCrossesOneEightySmoothly)
{
    const double c = std::cos(100.0 * std::numbers::pi / 180.0), s = std::sin(100.0 * std::numbers::pi / 180.0);
    const double t = 170.0 * std::numbers::pi / 180.0;
    std::ostringstream deck;
    deck.precision(12);
    deck << std::fixed << "geom=zam\nO 0 0 0\nO 1.45 0 0\nH " << -0.97 * c << " " << 0.97 * s << " 0\nH "
         << 1.45 + 0.97 * c << " " << 0.97 * s * std::cos(t) << " " << 0.97 * s * std::sin(t)
         << "\n\nbasi=sto-3g\nscan tors 3 1 2 4 range 170 190 10\nopti gtol=0.00001\nscf\nforc\njump\njump\nstop\n";
    const RunResult r = run(deck.str());
    ASSERT_EQ(r.status, 0) << r.err << out();
    EXPECT_NE(out().find("Point Group: C2 "), std::string::npos);
    const auto points = scan_points(log());
    ASSERT_EQ(points.size(), 3u) << log();
    EXPECT_NEAR(points[0].second, points[2].second, 1.0e-8);
    EXPECT_GT(points[1].second, points[0].second + 1.0e-6);
    const std::vector<Vec3> got = positions(dir / "w.coord");
    EXPECT_NEAR(dihedral(got[2], got[0], got[1], got[3]) * 180.0 / std::numbers::pi, -170.0, 1.0e-4);
}

// A relaxed torsion scan of C2 hydrogen peroxide whose first point lies far
// from the start (115 degrees): the jump to 0 degrees makes the molecule
// planar, the symmetry found at the start (C2) no longer tells which
// coordinates the gradient leaves at zero, and the torsion drops out of the
// optimization space. That point must still relax to the constrained
// minimum, in delocalised internal and in Cartesian coordinates, and the
// Cartesian optimization must hold the torsion at every later point
// (psi4 optking, data/peroxide_scan_psi4_reference.txt).
TEST_F(OptiRun, RelaxedPeroxideScanReachesEachConstrainedMinimum)
{
    const std::string fixture_file = "peroxide_scan_psi4_reference.txt";
    const std::string peroxide = "geom=zam\nO 0 0 0.7\nO 0 0 -0.7\nH 0.50268 0.78905 0.864966\n"
                                 "H 0.50268 -0.78905 -0.864966\n\nbasi=6-31g*\nscan tors 3 1 2 4 range 0 30 30\n";
    for (const std::string opti : {"opti", "opti coor=cart"}) {
        const RunResult r = run(peroxide + opti + "\nscf\nforc\njump\njump\nstop\n");
        ASSERT_EQ(r.status, 0) << opti << r.err << out();
        EXPECT_NE(out().find("Point Group: C2 "), std::string::npos) << opti;
        EXPECT_EQ(out().find("Result not reached"), std::string::npos) << opti;
        const auto points = scan_points(log());
        ASSERT_EQ(points.size(), 2u) << opti << log();
        for (const auto& [value, energy] : points) {
            const std::string key = "torsion_" + std::to_string(static_cast<int>(std::lround(value)));
            EXPECT_NEAR(energy, fixture_value(fixture_file, key), 1.0e-6) << opti << " " << key;
        }
        const std::vector<Vec3> got = positions(dir / "w.coord");
        EXPECT_NEAR(std::abs(dihedral(got[2], got[0], got[1], got[3])) * 180.0 / std::numbers::pi, 30.0, 1.0e-3)
            << opti;
        EXPECT_FALSE(fs::exists(dir / "w.optchk")) << opti;
    }
}

// A scan point whose optimization stops at its cycle limit is a result not
// reached, named by its number and value; the next point starts a new
// optimization instead of going on from the checkpoint left behind.
TEST_F(OptiRun, UnconvergedScanPointIsReportedAndTheNextStartsAfresh)
{
    const RunResult r = run("geom=zam\nO 0 0 0.7\nO 0 0 -0.7\nH 0.50268 0.78905 0.864966\n"
                            "H 0.50268 -0.78905 -0.864966\n\nbasi=sto-3g\nscan tors 3 1 2 4 range 0 30 30\n"
                            "opti optc=2\nscf\nforc\njump\njump\nstop\n");
    EXPECT_EQ(r.status, 2) << r.err << out();
    const std::string report = out();
    EXPECT_NE(report.find(" Result not reached: scan point 1 (0.0) not converged\n"), std::string::npos) << report;
    EXPECT_NE(report.find(" Result not reached: scan point 2 (30.0) not converged\n"), std::string::npos) << report;
    EXPECT_EQ(count_of(report, "   Optimization Cycle:   1\n"), 2) << report;
    EXPECT_EQ(report.find("   Optimization Cycle:   3\n"), std::string::npos) << report;
    EXPECT_EQ(scan_points(log()).size(), 2u) << log();
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    EXPECT_FALSE(fs::exists(dir / "w.scan"));
}

TEST_F(OptiRun, BondScanOfADiatomicIsRefused)
{
    const RunResult r = run("geom=zam\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n\nbasi=sto-3g\nscan stre 1 2 range 0.7 0.8 0.05\n"
                            "scf\njump\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("Sorry! Scans on Diatomic Molecules MUST Use a Z Matrix"), std::string::npos) << out();
}

// Ketene whose C=C=O chain is within 0.01 degrees of the line: its bend has
// next to no B-matrix row, the delocalised coordinates cannot be built, and
// the default coordinates go on in Cartesians to the minimum (psi4 optking,
// data/dimer_ketene_psi4_reference.txt).
TEST_F(OptiRun, NearlyLinearChainGoesOnInCartesiansToTheMinimum)
{
    const RunResult r = run("geom=zmat\nH\nC 1 1.08\nC 2 1.31 1 121.0\nH 2 1.08 3 121.0 1 180.0\n"
                            "O 3 1.15 2 179.99 1 0.0\n\nbasi=sto-3g\nopti\nscf\nforc\njump\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = out();
    EXPECT_NE(report.find("Switching to Cartesian Coordinates"), std::string::npos);
    EXPECT_NE(report.find("** GEOMETRY OPTIMIZATION IN CARTESIAN COORDINATES **"), std::string::npos);
    EXPECT_EQ(report.find("MAXIMUM OPTIMIZATION CYCLES REACHED"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "w.opt"));
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    EXPECT_NEAR(last_energy(report), fixture_value("dimer_ketene_psi4_reference.txt", "ketene_opt"), 1e-6);
}

} // namespace
