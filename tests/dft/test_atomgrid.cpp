// Radial shells, pruning and the assembly of one atom's grid.
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "core/fatal_matcher.hpp"
#include "common/test_text.hpp"
#include "dft/atomgrid.hpp"
#include "grid_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace {

using dfttest::GridTables;

// The shells of a lone atom at the origin: points per distinct radius, in
// order of the radii.
std::vector<std::pair<double, int>> shells_of(const GridTables& t, std::int32_t npts)
{
    // Shells come out in the order the grid stores its points, because a point is compared only
    // with the shell last opened. This works as long as the points of one shell are contiguous and
    // the atom sits at the origin, since radii are measured from there.
    std::vector<std::pair<double, int>> shells;
    for (std::int32_t p = 0; p < npts; ++p) {
        const double* x = &t.points[3 * std::size_t(p)];
        const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        // The tolerance is absolute near the nucleus and relative far out, so rounding in the
        // angular coordinates does not split a shell. The empty test has to come first, as back()
        // needs an element.
        if (shells.empty() || std::abs(shells.back().first - r) > 1e-9 * (1.0 + r))
            shells.push_back({r, 0});
        ++shells.back().second;
    }
    return shells;
}

GridTables lone(std::int32_t z)
{
    return GridTables({0.0, 0.0, 0.0}, {z});
}

TEST(BraggRadius, TableInBohrAndTheRadiusAboveZ96)
{
    EXPECT_DOUBLE_EQ(zam::braggr(1), 0.25 * 1.88972599);
    EXPECT_DOUBLE_EQ(zam::braggr(6), 0.7 * 1.88972599);
    EXPECT_DOUBLE_EQ(zam::braggr(55), 2.6 * 1.88972599);
    EXPECT_DOUBLE_EQ(zam::braggr(96), 1.75 * 1.88972599);
    // 1.75 * 1.88972599 is 3.3070204825, so from 97 on the radius stays that of element 96. Here
    // it is compared exactly, not within a few units in the last place.
    EXPECT_EQ(zam::braggr(97), 3.3070204825);
    EXPECT_EQ(zam::braggr(118), 3.3070204825);
}

TEST(RadialShells, EverySchemeIntegratesAGaussianToItsClosedForm)
{
    // sum_i w_i exp(-r_i^2) = int 4 pi r^2 exp(-r^2) dr = pi^(3/2)
    for (std::int32_t scheme = 0; scheme <= 2; ++scheme)
        for (std::int32_t z : {1, 6, 17}) {
            SCOPED_TRACE(scheme * 100 + z);
            std::vector<double> r(100), w(100);
            // Taken afresh on each pass because radgridp may write to its radius argument: scheme
            // 1 halves it for elements above helium.
            double radius = zam::braggr(z);
            zam::radgridp(100, scheme, z, radius, r, w);
            double sum = 0.0;
            for (int i = 0; i < 100; ++i) {
                // The weights already contain the factor 4 pi r^2, so the bare function is summed.
                sum += w[i] * std::exp(-r[i] * r[i]);
                if (i > 0) {
                    // Strictly rising radii are a rule that other checks here lean on, such as the
                    // loop that counts shells up to a cut-off and stops at the first one beyond
                    // it.
                    EXPECT_GT(r[i], r[i - 1]);
                }
            }
            EXPECT_NEAR(sum, std::pow(std::numbers::pi, 1.5), 1e-10);
        }
}

TEST(RadialShells, BeckeSchemeHalvesTheRadiusOnlyAboveHelium)
{
    for (std::int32_t z : {1, 2, 3, 6}) {
        const double bragg = zam::braggr(z);
        double radius = bragg;
        std::vector<double> r(20), w(20);
        zam::radgridp(20, 1, z, radius, r, w);
        // The radius is an in-out argument: lithium (3) and carbon (6) get half the Bragg radius
        // back, while hydrogen and helium get it back untouched.
        EXPECT_EQ(radius, z > 2 ? 0.5 * bragg : bragg) << z;
        // The middle shell (x = 0) sits at the mapping radius.
        double copy = bragg;
        // An odd count is needed to have a shell at x = 0: of 21 shells it is index 10, with ten
        // on either side. The comparison uses `copy` as the call left it, so for z > 2 it is
        // against the halved radius.
        std::vector<double> r1(21), w1(21);
        zam::radgridp(21, 1, z, copy, r1, w1);
        EXPECT_NEAR(r1[10], copy, 1e-14 * copy);
        for (std::int32_t scheme : {0, 2}) {
            double unchanged = bragg;
            zam::radgridp(20, scheme, z, unchanged, r, w);
            EXPECT_EQ(unchanged, bragg);
        }
    }
}

TEST(RadialShells, SchemesOutsideZeroToTwoAndAtomicNumbersBelowOneAreFatal)
{
    std::vector<double> r(10), w(10);
    double radius = 1.0;
    EXPECT_FATAL(zam::radgridp(10, 3, 6, radius, r, w), 1, "radgridp", "radial grid scheme must be 0, 1 or 2", 3, 0);
    EXPECT_FATAL(zam::radgridp(10, -1, 6, radius, r, w), 1, "radgridp", "radial grid scheme must be 0, 1 or 2", -1, 0);
    EXPECT_FATAL(zam::braggr(0), 1, "braggr", "atomic number below 1 has no Bragg radius", 0, 0);
    // The tables are built from a valid oxygen, and only then is the second atomic number set to
    // 0, so that the error arises in atomgrid. The reported 2 is the atom's 1-based index.
    EXPECT_FATAL(
        {
            GridTables t({0.0, 0.0, 0.0, 0.0, 0.0, 2.0}, {6, 8});
            t.z[1] = 0;
            std::int32_t nang = 1;
            t.grid(2, 10, nang, 1.0, 0);
        },
        1, "atomgrid", "atomic number below 1 has no atomic grid", 2, 0);
    // The same message as from radgridp, but under the name of atomgrid and with the atom as
    // second value: the grid routine reports a bad scheme itself.
    EXPECT_FATAL(
        {
            GridTables t = lone(6);
            std::int32_t nang = 1;
            t.grid(1, 10, nang, 1.0, 5);
        },
        1, "atomgrid", "radial grid scheme must be 0, 1 or 2", 5, 1);
}

// The default count shows in the first shell of scheme 0: r_1 = R / N^2.
TEST(AtomGrid, DefaultRadialCountsAndTheCapOf400)
{
    struct Case {
        std::int32_t z;
        std::int32_t nrad;
        double q;
        int expected;
    };
    // A count of zero or below selects the element's default, so -3 gives carbon its 50. The
    // quality factor scales the default: 50 * 2 = 100, while 50 * 9 = 450 is cut to 400, as is an
    // explicit 500.
    const Case cases[] = {{1, 0, 1.0, 30},  {6, 0, 1.0, 50},     {17, 0, 1.0, 70}, {26, 0, 1.0, 90},
                          {53, 0, 1.0, 120}, {6, 500, 1.0, 400}, {6, 0, 9.0, 400}, {6, 0, 2.0, 100},
                          {6, -3, 1.0, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z * 1000 + c.nrad);
        GridTables t = lone(c.z);
        // Level 1 puts the same 14 points on every shell. The level is passed by reference and can
        // be changed by the call, hence a fresh variable for each case.
        std::int32_t nang = 1;
        ASSERT_GT(t.grid(1, c.nrad, nang, c.q, 0), 0);
        const double r1 = std::sqrt(t.points[0] * t.points[0] + t.points[1] * t.points[1] + t.points[2] * t.points[2]);
        EXPECT_NEAR(r1, zam::braggr(c.z) / (double(c.expected) * c.expected), 1e-12 * r1);
    }
}

// Scheme 0 places shell i of N at R i^2 / (N + 1 - i)^2. For carbon's 50 shells, number 41 lies at
// 41^2 / 10^2 = 16.81 Bragg radii and number 42 at 42^2 / 9^2 = 21.8, so 41 shells survive the
// limit of 20.
TEST(AtomGrid, CarbonKeepsShellsUpToTwentyBraggRadii)
{
    GridTables t = lone(6);
    std::int32_t nang = 1;
    const std::int32_t npts = t.grid(1, 0, nang, 1.0, 0);
    EXPECT_EQ(npts, 41 * 14);
    const auto shells = shells_of(t, npts);
    ASSERT_EQ(shells.size(), 41u);
    EXPECT_NEAR(shells.back().first / zam::braggr(6), 41.0 * 41.0 / (10.0 * 10.0), 1e-12);
}

TEST(AtomGrid, LoneAtomWeightsAreRadialTimesAngularWeights)
{
    GridTables t = lone(8);
    // Level 3 is the angular grid of 50 points, which fixes the stride of 50 used below.
    std::int32_t nang = 3;
    const std::int32_t npts = t.grid(1, 30, nang, 1.0, 2);
    std::vector<double> r(30), w(30);
    double radius = zam::braggr(8);
    // Rebuilds the radial shells with the same count, scheme and radius as the grid call, so that
    // index i means the same shell in both.
    zam::radgridp(30, 2, 8, radius, r, w);
    ASSERT_EQ(npts % 50, 0);
    for (std::int32_t i = 0; i < npts / 50; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 50; ++j)
            sum += t.weights[std::size_t(50 * i + j)];
        // The angular weights of a shell add up to 1 and a lone atom's Becke factor is 1, so the
        // 50 weights of shell i must add up to its radial weight alone.
        EXPECT_NEAR(sum, w[std::size_t(i)], 1e-14 * w[std::size_t(i)]);
    }
}

// Points per shell for every row of the pruning table, regions in units of
// the Bragg radius.
TEST(AtomGrid, PrunedGridsFollowTheRegionsOfEveryQualityAndElementRow)
{
    struct Region {
        double below; // upper bound in Bragg radii (exclusive, inclusive for the last finite bound)
        int points;
    };
    struct Row {
        double q;
        std::int32_t z;
        std::vector<Region> regions; // last region: beyond every bound
        bool last_inclusive;         // the third bound includes its radius
    };
    // Read a row from the inside out: at quality 1, a carbon shell at 0.5 Bragg radii fails the
    // bound 0.25, passes 1.0 and has 110 points. Argon (18) and potassium (19) at quality 0.5
    // stand on either side of a change of element row.
    const std::vector<Row> rows = {
        {2.0, 1, {{0.25, 26}, {0.75, 110}, {1e9, 302}}, false},
        {2.0, 6, {{0.175, 50}, {0.625, 194}, {1e9, 434}}, false},
        {2.0, 26, {{0.175, 50}, {0.625, 194}, {1e9, 434}}, false},
        {1.0, 1, {{0.5, 14}, {1.0, 50}, {7.5, 194}, {1e9, 50}}, true},
        {1.0, 6, {{0.25, 26}, {1.0, 110}, {7.5, 302}, {1e9, 110}}, true},
        {1.0, 26, {{0.25, 26}, {1.0, 110}, {7.5, 302}, {1e9, 110}}, true},
        {0.5, 2, {{0.7, 14}, {1e9, 50}}, false},
        {0.5, 6, {{0.35, 26}, {1e9, 110}}, false},
        {0.5, 18, {{0.35, 26}, {1e9, 110}}, false},
        {0.5, 19, {{0.25, 14}, {0.75, 50}, {5.0, 194}, {1e9, 50}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.q * 1000 + row.z);
        GridTables t = lone(row.z);
        // Level 0 asks for pruning, where the point count depends on the shell's radius; the
        // levels from 1 up use one angular grid throughout.
        std::int32_t nang = 0;
        // 200 shells are dense enough to put some into every region, which the count of `seen`
        // demands. In exact arithmetic shell 67 lies at 67^2 / 134^2 = 0.25 Bragg radii, right on
        // a bound, so a change of this count also changes which edges are met.
        const std::int32_t npts = t.grid(1, 200, nang, row.q, 0);
        const double bragg = zam::braggr(row.z);
        const auto shells = shells_of(t, npts);
        ASSERT_GT(shells.size(), 100u);
        std::map<std::size_t, int> seen;
        for (const auto& [r, count] : shells) {
            const double x = r / bragg;
            // Starts at the outermost region, which holds if no bound matches. The loop stops one
            // short of it, so its 1e9 is a filler that is never compared.
            std::size_t region = row.regions.size() - 1;
            for (std::size_t k = 0; k + 1 < row.regions.size(); ++k) {
                // k + 2 == size picks the last finite bound: with four regions that is k = 2, the
                // bound 7.5, where a shell exactly on it still belongs to the inner region.
                const bool inclusive = row.last_inclusive && k + 2 == row.regions.size();
                if (inclusive ? x <= row.regions[k].below : x < row.regions[k].below) {
                    region = k;
                    break;
                }
            }
            ASSERT_EQ(count, row.regions[region].points) << "radius " << x << " Bragg radii";
            ++seen[region];
        }
        EXPECT_EQ(seen.size(), row.regions.size()); // every region has shells
    }
}

TEST(AtomGrid, AngularLevelAboveSevenUsesTheLargestGridAndIsReset)
{
    GridTables t = lone(7);
    std::int32_t nang = 9;
    const std::int32_t npts = t.grid(1, 25, nang, 1.0, 0);
    // The level is written back through the reference, so the caller sees the 7 that was used and
    // not the 9 it asked for.
    EXPECT_EQ(nang, 7);
    for (const auto& [r, count] : shells_of(t, npts))
        EXPECT_EQ(count, 434);
    // Room for exactly one shell of 434 points. The second shell would bring the total to 868,
    // which is the size the error reports. The direct call is needed to pass these buffers in
    // place of the fixture's own.
    std::vector<double> few_points(3 * 434), few_weights(434);
    std::int32_t npts_small = 0;
    EXPECT_FATAL(zam::atomgrid(1, t.xyz, t.z, 25, nang, 1.0, 0, t.dist, t.cellp, t.atlist, t.rdist, t.aij, 1, t.xang,
                               t.wang, npts_small, few_points, few_weights),
                 1, "atomgrid", "grid buffer too small for the atom's grid", 1, 868);
    // Only levels that are too high are brought into range; a negative one is fatal and is
    // reported with the atom.
    std::int32_t negative = -1;
    EXPECT_FATAL(t.grid(1, 25, negative, 1.0, 0), 1, "atomgrid", "negative angular grid level", -1, 1);
}

TEST(AtomGrid, NegativeQualityWarnsOnTheReportAndTakesOneHundredShells)
{
    const std::string path = zamtest::scratch_path("dft", "negative_q.out", true);
    zam::initvals();
    // Directs the report to unit 21, which is then opened on a scratch file. The unit is closed
    // before the file is read back, so that all of the output has reached it.
    zam::setival("iout", 21);
    zam::io::open_unit(21, path, zam::io::Status::Replace);
    GridTables t({0.0, 0.0, 0.0, 0.0, 0.0, 2.5}, {6, 1});
    std::int32_t nang = 1;
    const std::int32_t npts = t.grid(2, 0, nang, -1.0, 2);
    zam::io::close_unit(21);
    const auto lines = zamtest::read_lines(path);
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "**WARNING** Atom    2 has a Zero or Negative Nuclear Charge");
    EXPECT_EQ(lines[1], " Taking 100 radial points for DFT Numerical Grid");
    // Scheme 2 for hydrogen keeps the shells within 20 Bragg radii of 100.
    std::vector<double> r(100), w(100);
    double radius = zam::braggr(1);
    zam::radgridp(100, 2, 1, radius, r, w);
    // Counts the expected shells from radgridp itself. The index is tested before the radius is
    // read, and rising radii make the first shell beyond the limit the end of the count.
    int kept = 0;
    while (kept < 100 && r[std::size_t(kept)] <= 20.0 * radius)
        ++kept;
    // Level 1 gives 14 points a shell. The atom has a neighbour here, so this also shows that the
    // partition drops no points.
    EXPECT_EQ(npts, 14 * kept);
}

TEST(AtomGrid, QualityTooSmallForOneShellGivesNoPoints)
{
    GridTables t = lone(1);
    std::int32_t nang = 0;
    // Hydrogen's default of 30 times 0.03 is 0.9, which truncates to zero shells. An empty grid is
    // a valid result and not an error.
    EXPECT_EQ(t.grid(1, 0, nang, 0.03, 0), 0);
}

// Molecular grids: a normalised Gaussian at every nucleus and every bond
// midpoint integrates to 1 over the sum of the atoms' grids.
TEST(AtomGrid, MolecularGridsIntegrateNormalisedGaussiansToOne)
{
    struct Molecule {
        const char* name;
        std::vector<double> xyz; // bohr
        std::vector<std::int32_t> z;
        // Pairs of 0-based atom indices, unlike the 1-based atom numbers that the grid routine
        // takes.
        std::vector<std::pair<int, int>> bonds;
    };
    const double a = dfttest::bohr_per_angstrom;
    std::vector<double> benzene;
    std::vector<std::pair<int, int>> benzene_bonds;
    for (int k = 0; k < 6; ++k) {
        const double phi = k * std::numbers::pi / 3.0;
        benzene.insert(benzene.end(), {1.3968 * a * std::cos(phi), 1.3968 * a * std::sin(phi), 0.0});
        // The ring closes through the remainder, 5 to 0. Hydrogen k is atom k + 6, which holds
        // only because all six carbons are appended before the hydrogens.
        benzene_bonds.push_back({k, (k + 1) % 6});
        benzene_bonds.push_back({k, k + 6});
    }
    for (int k = 0; k < 6; ++k) {
        const double phi = k * std::numbers::pi / 3.0;
        benzene.insert(benzene.end(), {2.4842 * a * std::cos(phi), 2.4842 * a * std::sin(phi), 0.0});
    }
    const std::vector<Molecule> molecules = {
        {"water", {0.0, 0.0, 0.1173 * a, 0.0, 0.7572 * a, -0.4692 * a, 0.0, -0.7572 * a, -0.4692 * a}, {8, 1, 1},
         {{0, 1}, {0, 2}}},
        {"ammonia",
         {0.0, 0.0, 0.113 * a, 0.9377 * a, 0.0, -0.2637 * a, -0.46885 * a, 0.812072 * a, -0.2637 * a, -0.46885 * a,
          -0.812072 * a, -0.2637 * a},
         {7, 1, 1, 1},
         {{0, 1}, {0, 2}, {0, 3}}},
        {"benzene", benzene, {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, benzene_bonds},
    };
    for (const Molecule& m : molecules) {
        SCOPED_TRACE(m.name);
        GridTables t(m.xyz, m.z);
        // Nuclei first, then bond midpoints: benzene has 12 + 12 = 24 centres. The midpoints test
        // the region where the cells of two atoms meet.
        std::vector<std::array<double, 3>> centres;
        for (std::size_t k = 0; k < m.z.size(); ++k)
            centres.push_back({m.xyz[3 * k], m.xyz[3 * k + 1], m.xyz[3 * k + 2]});
        for (const auto& [i, j] : m.bonds)
            centres.push_back({0.5 * (m.xyz[3 * i] + m.xyz[3 * j]), 0.5 * (m.xyz[3 * i + 1] + m.xyz[3 * j + 1]),
                               0.5 * (m.xyz[3 * i + 2] + m.xyz[3 * j + 2])});
        std::vector<double> sums(centres.size(), 0.0);
        const double alpha = 1.2, norm = std::pow(alpha / std::numbers::pi, 1.5);
        // Each grid call refills the same point and weight arrays from the start, so an atom's
        // points are summed before the next call. One atom's share is less than the whole; only
        // the total over all atoms should reach 1.
        for (std::int32_t atom = 1; atom <= t.natoms; ++atom) {
            std::int32_t nang = 7;
            const std::int32_t npts = t.grid(atom, 150, nang, 1.0, 0);
            for (std::int32_t p = 0; p < npts; ++p) {
                const double* x = &t.points[3 * std::size_t(p)];
                for (std::size_t c = 0; c < centres.size(); ++c) {
                    const double dx = x[0] - centres[c][0], dy = x[1] - centres[c][1], dz = x[2] - centres[c][2];
                    sums[c] += t.weights[std::size_t(p)] * norm * std::exp(-alpha * (dx * dx + dy * dy + dz * dz));
                }
            }
        }
        for (std::size_t c = 0; c < centres.size(); ++c)
            EXPECT_NEAR(sums[c], 1.0, 1e-6) << "centre " << c;
    }
}

// Ammonia in bohr, the molecule whose anion puts its extra electron into
// aug-cc-pVDZ's diffuse functions (hydrogen's s of exponent 0.02974).
GridTables ammonia()
{
    const double a = dfttest::bohr_per_angstrom;
    // Nitrogen is atom 1 and the hydrogens are atoms 2 to 4, an order the tests below use when
    // they pick a centre.
    return GridTables({0.0, 0.0, 0.113 * a, 0.9377 * a, 0.0, -0.2637 * a, -0.46885 * a, 0.812072 * a, -0.2637 * a,
                       -0.46885 * a, -0.812072 * a, -0.2637 * a},
                      {7, 1, 1, 1});
}

// The integral over the sum of the atoms' grids of the normalised Gaussian
// of exponent alpha at `centre`.
double integrate_gaussian(GridTables& t, const double* centre, double alpha, std::int32_t nrad, double q,
                          double smallest_exponent)
{
    const double norm = std::pow(alpha / std::numbers::pi, 1.5);
    double sum = 0.0;
    for (std::int32_t atom = 1; atom <= t.natoms; ++atom) {
        // Pruned angular grids, set anew for each atom because the call can write to the level.
        std::int32_t nang = 0;
        const std::int32_t npts = t.grid(atom, nrad, nang, q, 0, smallest_exponent);
        for (std::int32_t p = 0; p < npts; ++p) {
            const double* x = &t.points[3 * std::size_t(p)];
            const double dx = x[0] - centre[0], dy = x[1] - centre[1], dz = x[2] - centre[2];
            sum += t.weights[std::size_t(p)] * norm * std::exp(-alpha * (dx * dx + dy * dy + dz * dz));
        }
    }
    return sum;
}

// The density of a diffuse function reaches far into the outer cones of
// the hydrogens' Becke cells, which only the hydrogens' grids cover: on the
// grids sized for compact densities a third of a percent of it was lost,
// and more the finer the grid. Given the basis' smallest exponent, the
// grids hold it at every quality factor.
TEST(AtomGrid, DiffuseDensityIntegratesToOneAtEveryQuality)
{
    constexpr double diffuse_h = 0.02974, diffuse_n = 0.0576;
    GridTables t = ammonia();
    for (const double q : {1.25, 3.0, 8.0})
        for (const std::int32_t centre : {1, 2}) {
            // The density is the square of the function, so its exponent is 2a. The exponent
            // handed to the grids stays hydrogen's 0.02974 even for nitrogen's function, being the
            // smallest of the whole basis.
            for (const double a : {diffuse_h, diffuse_n}) {
                SCOPED_TRACE(testing::Message() << "q " << q << " centre " << centre << " exponent " << a);
                EXPECT_NEAR(integrate_gaussian(t, &t.xyz[3 * std::size_t(centre - 1)], 2.0 * a, 0, q, diffuse_h),
                            1.0, 1e-6);
            }
        }
    // The fault the exponent mends: without it the hydrogen's diffuse
    // density falls short.
    for (const double q : {1.25, 3.0, 8.0})
        EXPECT_LT(integrate_gaussian(t, &t.xyz[3], 2.0 * diffuse_h, 0, q, 0.0), 1.0 - 1e-5) << q;
}

// Plain sets leave the grids as they were, point for point; with a diffuse
// set a given radial count stays, and the shells go beyond 20 Bragg radii.
TEST(AtomGrid, OnlyADiffuseBasisChangesTheGrid)
{
    GridTables t = ammonia();
    struct Case {
        std::int32_t centre;
        std::int32_t nrad;
        double exponent; // the smallest of a plain set: 6-31G*'s H s, cc-pVQZ's H s
    };
    // The third case gives nitrogen the same 0.02974 that enlarges a lone hydrogen's grid below,
    // and nitrogen's stays as it was: whether a basis counts as diffuse depends on the atom too.
    // The last case does the same for an explicit radial count.
    for (const Case& c : {Case{2, 0, 0.1612778}, Case{2, 0, 0.08989}, Case{1, 0, 0.02974}, Case{2, 25, 0.5}}) {
        SCOPED_TRACE(testing::Message() << "centre " << c.centre << " exponent " << c.exponent);
        std::int32_t nang = 0;
        const std::int32_t n = t.grid(c.centre, c.nrad, nang, 1.25, 0);
        // Copies are needed because the second call overwrites the arrays. The comparison after it
        // is exact, without a tolerance.
        const std::vector<double> points(t.points.begin(), t.points.begin() + 3 * n);
        const std::vector<double> weights(t.weights.begin(), t.weights.begin() + n);
        ASSERT_EQ(t.grid(c.centre, c.nrad, nang, 1.25, 0, c.exponent), n);
        EXPECT_TRUE(std::equal(points.begin(), points.end(), t.points.begin()));
        EXPECT_TRUE(std::equal(weights.begin(), weights.end(), t.weights.begin()));
    }

    GridTables h = lone(1);
    const double bragg = zam::braggr(1);
    std::int32_t nang = 1;
    // The grid call is an argument, so it has filled the points by the time shells_of reads them
    // through its reference.
    const auto plain = shells_of(h, h.grid(1, 25, nang, 1.25, 0));
    const auto diffuse = shells_of(h, h.grid(1, 25, nang, 1.25, 0, 0.02974));
    EXPECT_LE(plain.back().first, 20.0 * bragg);
    EXPECT_GT(diffuse.back().first, 20.0 * bragg);
    // Both grids start from 25 shells and differ in how many are kept. The plain one ends at shell
    // 21, at 21^2 / 5^2 = 17.64 Bragg radii, since shell 22 would lie at 22^2 / 4^2 = 30.25.
    EXPECT_GT(diffuse.size(), plain.size());
    // 25 shells: the first radius is R / 25^2 either way.
    EXPECT_NEAR(diffuse.front().first, bragg / 625.0, 1e-12);
    // From the factor: 37 (0.05 / (0.02974 R^2))^(1/4) shells, rounded up,
    // for the 37 of hydrogen at 1.25.
    const auto counted = shells_of(h, h.grid(1, 0, nang, 1.25, 0, 0.02974));
    // With R = 0.4724 bohr the fourth root is about 1.657, and 37 * 1.657 = 61.3 rounds up to 62.
    // The 37 is 30 * 1.25 = 37.5 truncated, so the two roundings go in opposite directions.
    EXPECT_NEAR(counted.front().first, bragg / (62.0 * 62.0), 1e-12);
}

} // namespace
