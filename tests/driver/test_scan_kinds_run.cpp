// Scans of a coordinate of each kind (bond, bend, torsion, out-of-plane
// bend) on molecules whose start geometry has a mirror plane, with symmetry
// off: the scanned coordinate breaks the mirror, and the coordinates the
// mirror would keep at zero (the eclipsed hydroxyl torsion of methanol, the
// out-of-plane bends of planar formamide) are among those the scan moves.
//
// Reference numbers: data/scan_kinds_psi4_reference.txt, made once by
// data/scan_kinds_psi4_reference.py (psi4 1.3.2 optking, the scanned
// torsion frozen, from the decks' geometries below), and
// data/water_bend_scan_psi4_reference.txt, made once by
// data/water_bend_scan_psi4_reference.py (psi4 1.3.2 energies of water at
// the held bend, minimised over its bond length).
#include "core/constants.hpp"
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zamtest;

const std::string fixture = "scan_kinds_psi4_reference.txt";
const std::string water_fixture = "water_bend_scan_psi4_reference.txt";
const double bohr_per_angstrom = [] {
    zam::setconst();
    return zam::unitcon().angs;
}();
constexpr double degree = std::numbers::pi / 180.0;

// Start geometries (angstrom), each with a mirror plane.
const std::string methanol = "C 0 0 0\nO 0 0 1.43\nH 0.94 0 1.75\nH 1.03 0 -0.36\nH -0.51 0.89 -0.36\n"
                             "H -0.51 -0.89 -0.36\n";
const std::string ethanol = "C 0 0 0\nC 1.52 0 0\nO -0.441894 1.360011 0\nH -1.401748 1.376765 0\n"
                            "H -0.372802 -0.512132 -0.887039\nH -0.372802 -0.512132 0.887039\n"
                            "H 1.892802 -1.024265 0\nH 1.892802 0.512132 0.887039\nH 1.892802 0.512132 -0.887039\n";
const std::string hydroxylamine = "N 0 0 0\nO 1.45 0 0\nH 1.649595 -0.939022 0\nH -0.244341 0.489999 0.848704\n"
                                  "H -0.244341 0.489999 -0.848704\n";
const std::string water = "O 0 0 0\nH 0.757 0 0.586\nH -0.757 0 0.586\n";
const std::string formamide = "C 0 0 0\nO 1.2 0 0\nN -0.760502 1.127491 0\nH -0.577612 -0.924372 0\n"
                              "H -0.322131 2.026285 0\nH -1.758066 1.057735 0\n";

std::string deck(const std::string& atoms, const std::string& basis, const std::string& scan,
                 const std::string& opti, const std::string& memory = "")
{
    const std::string head = memory.empty() ? "" : memory + "\n";
    const std::string body = opti.empty() ? "scf\njump\n" : opti + "\nscf\nforc\njump\njump\n";
    return head + "geom=zam symm=0\n" + atoms + "\nbasi=" + basis + "\n" + scan + "\n" + body + "stop\n";
}

std::string scan_card(const std::string& kind, const std::vector<int>& atoms, const std::string& range)
{
    std::string card = "scan " + kind;
    for (const int a : atoms)
        card += " " + std::to_string(a);
    return card + " " + range;
}

// The scanned coordinate's value at a geometry, measured here: bohr for a
// bond, degrees for the angles. The out-of-plane bend of atom a1 about the
// centre a4 is the angle of the bond a4-a1 to the plane of a4, a2 and a3.
double measured(const std::string& kind, const std::vector<int>& a, const std::vector<Vec3>& x)
{
    const auto p = [&](int k) { return x[static_cast<std::size_t>(a[static_cast<std::size_t>(k)] - 1)]; };
    if (kind == "stre")
        return distance(p(0), p(1)) / bohr_per_angstrom;
    if (kind == "bend")
        return angle(p(0), p(1), p(2)) / degree;
    if (kind == "tors")
        return dihedral(p(0), p(1), p(2), p(3)) / degree;
    const Vec3 n = cross(minus(p(1), p(3)), minus(p(2), p(3)));
    const Vec3 e = minus(p(0), p(3));
    return std::asin(dot(n, e) / std::sqrt(dot(n, n) * dot(e, e))) / degree;
}

// Pairs of atoms closer than 1.6 angstrom: the bonds of these molecules.
std::vector<std::pair<std::size_t, std::size_t>> bonds(const std::vector<Vec3>& x)
{
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i + 1; j < x.size(); ++j)
            if (distance(x[i], x[j]) < 1.6 * bohr_per_angstrom)
                pairs.emplace_back(i, j);
    return pairs;
}

class ScanKinds : public OptiRun {
protected:
    // The start geometry as the program reads it, in bohr.
    std::vector<Vec3> start(const std::string& atoms)
    {
        run("geom=zam symm=0\n" + atoms + "\nstop\n", "s");
        return positions(dir / "s.coord");
    }
};

// A rigid scan moves the scanned coordinate and nothing else: every point
// reaches its value, the bonds not scanned keep their lengths. These are the
// scans that stopped with "Problems Isolating Scanned Variable in SCHMIDT":
// a torsion that is zero at the start, in either atom order and from either
// end of its range, and the out-of-plane bend of a planar molecule.
TEST_F(ScanKinds, RigidScanOfEachKindReachesEveryValue)
{
    struct Case {
        std::string atoms, kind;
        std::vector<int> scanned;
        std::string range;
        double last;
    };
    const std::vector<Case> cases{
        {methanol, "tors", {3, 2, 1, 4}, "range 0 60 30", 60.0},
        {methanol, "tors", {4, 1, 2, 3}, "range 0 60 30", 60.0},
        {methanol, "tors", {3, 2, 1, 4}, "range 60 120 30", 120.0},
        {methanol, "stre", {1, 2}, "range 1.40 1.50 0.05", 1.50},
        {methanol, "bend", {3, 2, 1}, "range 100 110 5", 110.0},
        {hydroxylamine, "bend", {4, 1, 2}, "range 104 114 5", 114.0},
        {formamide, "outp", {4, 2, 3, 1}, "range 0 20 10", 20.0},
    };
    for (const Case& c : cases) {
        const std::string scan = scan_card(c.kind, c.scanned, c.range);
        const std::vector<Vec3> before = start(c.atoms);
        const RunResult r = run(deck(c.atoms, "sto-3g", scan, ""));
        ASSERT_EQ(r.status, 0) << scan << r.err << out();
        EXPECT_EQ(out().find("SCHMIDT"), std::string::npos) << scan;
        EXPECT_EQ(scan_points(log()).size(), 3u) << scan << log();
        const std::vector<Vec3> after = positions(dir / "w.coord");
        // The sign of a torsion or an out-of-plane bend depends on the side
        // the scan turns to, which the mirror of the start leaves open.
        const double tol = c.kind == "stre" ? 1.0e-6 : 1.0e-4;
        EXPECT_NEAR(std::fabs(measured(c.kind, c.scanned, after)), c.last, tol) << scan;
        for (const auto& [i, j] : bonds(before)) {
            const int a = static_cast<int>(i) + 1, b = static_cast<int>(j) + 1;
            const bool scanned = c.kind == "stre" && std::minmax(a, b) == std::minmax(c.scanned[0], c.scanned[1]);
            if (scanned)
                continue;
            EXPECT_NEAR(distance(after[i], after[j]), distance(before[i], before[j]), 1.0e-5)
                << scan << " bond " << a << "-" << b;
        }
        EXPECT_FALSE(fs::exists(dir / "w.scan")) << scan;
    }
}

// Relaxed scans: each point's energy is that of psi4's constrained minimum
// with the coordinate held, in delocalised internal and in Cartesian
// coordinates.
struct Relaxed {
    const char* name;
    const std::string* atoms;
    std::string kind;
    std::vector<int> scanned;
    std::string range, opti, key, memory;
    std::string file = fixture;
};

void PrintTo(const Relaxed& c, std::ostream* os)
{
    *os << c.name;
}

class RelaxedScan : public ScanKinds, public testing::WithParamInterface<Relaxed> {};

TEST_P(RelaxedScan, PointsAreTheConstrainedMinima)
{
    const Relaxed& c = GetParam();
    const std::string scan = scan_card(c.kind, c.scanned, c.range);
    const RunResult r = run(deck(*c.atoms, "6-31g*", scan, c.opti, c.memory));
    ASSERT_EQ(r.status, 0) << r.err << out();
    EXPECT_EQ(out().find("Result not reached"), std::string::npos);
    const auto points = scan_points(log());
    ASSERT_EQ(points.size(), 3u) << log();
    for (const auto& [value, energy] : points) {
        const std::string key = c.key + std::to_string(std::lround(value));
        EXPECT_NEAR(energy, fixture_value(c.file, key), 1.0e-6) << key;
    }
    EXPECT_NEAR(std::fabs(measured(c.kind, c.scanned, positions(dir / "w.coord"))), points.back().first, 1.0e-3);
    EXPECT_FALSE(fs::exists(dir / "w.scan"));
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RelaxedScan,
    testing::Values(
        Relaxed{"MethanolTorsion", &methanol, "tors", {3, 2, 1, 4}, "range 0 60 30", "opti", "methanol_tors_", ""},
        Relaxed{"MethanolTorsionCartesian", &methanol, "tors", {3, 2, 1, 4}, "range 0 60 30",
                "opti coor=cart gtol=0.00001", "methanol_tors_", ""},
        // The scan sizes its primitive arrays for every pair of the nine atoms.
        Relaxed{"EthanolTorsion", &ethanol, "tors", {2, 1, 3, 4}, "range 180 120 -30", "opti", "ethanol_tors_",
                "mem=8"},
        Relaxed{"WaterBend", &water, "bend", {2, 1, 3}, "range 100 110 5", "opti", "water_bend_", "",
                water_fixture},
        Relaxed{"WaterBendCartesian", &water, "bend", {2, 1, 3}, "range 100 110 5", "opti coor=cart", "water_bend_",
                "", water_fixture}),
    [](const testing::TestParamInfo<Relaxed>& info) { return std::string(info.param.name); });

// The out-of-plane bend of the formyl H of formamide: the planar point is
// the minimum itself (psi4's, which optking reaches without a frozen
// out-of-plane bend), and the bend is held as it grows, at rising energies.
// In Cartesian coordinates an out-of-plane constraint is refused, naming why.
TEST_F(ScanKinds, RelaxedOutOfPlaneScanStartsAtThePlanarMinimum)
{
    const std::string scan = scan_card("outp", {4, 2, 3, 1}, "range 0 20 10");
    RunResult r = run(deck(formamide, "6-31g*", scan, "opti"));
    ASSERT_EQ(r.status, 0) << r.err << out();
    EXPECT_EQ(out().find("Result not reached"), std::string::npos);
    const auto points = scan_points(log());
    ASSERT_EQ(points.size(), 3u) << log();
    EXPECT_NEAR(points[0].second, fixture_value(fixture, "formamide_outp_0"), 1.0e-6);
    EXPECT_GT(points[1].second, points[0].second + 1.0e-4);
    EXPECT_GT(points[2].second, points[1].second + 1.0e-4);
    EXPECT_NEAR(std::fabs(measured("outp", {4, 2, 3, 1}, positions(dir / "w.coord"))), 20.0, 1.0e-3);

    r = run(deck(formamide, "sto-3g", scan, "opti coor=cart"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("CANNOT be handled in Cartesian Coordinates"), std::string::npos) << out();
    EXPECT_NE(out().find("(out-of-plane or colinear bend)"), std::string::npos) << out();
}

} // namespace
