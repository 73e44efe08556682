// Becke partition: the size adjustments, partition of unity, the
// single-point factor against the grid's own, and the cut-off that decides
// which atoms take part. The reference factor below is Becke's cell function
// written out independently, over every atom.
#include "core/fatal_matcher.hpp"
#include "dft/atomgrid.hpp"
#include "dft/becke.hpp"
#include "grid_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using dfttest::GridTables;

double aij(const GridTables& t, int a, int b)
{
    return t.aij[std::size_t((b - 1) * t.natoms + (a - 1))];
}

// s(nu) = (1 - p(p(p(nu)))) / 2, p(x) = 1.5 x - 0.5 x^3, over the atoms
// `listed` (all when empty).
double reference_factor(const GridTables& t, int centre, const double* p, std::vector<int> listed = {})
{
    if (listed.empty())
        for (int k = 1; k <= t.natoms; ++k)
            listed.push_back(k);
    const auto chi_adjust = [&](int a, int b) {
        const double chi = std::sqrt(zam::braggr(t.z[a - 1]) / zam::braggr(t.z[b - 1]));
        const double u = (chi - 1.0) / (chi + 1.0);
        const double share = t.z[a - 1] <= 2 || t.z[b - 1] <= 2 ? 1.0 : 0.25;
        return share * std::clamp(u / (u * u - 1.0), -0.5, 0.5);
    };
    const auto at = [&](int k) { return &t.xyz[3 * std::size_t(k - 1)]; };
    const auto distance = [](const double* x, const double* y) {
        return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]));
    };
    const auto poly = [](double x) { return 1.5 * x - 0.5 * x * x * x; };
    double own = 0.0, total = 0.0;
    for (int a : listed) {
        double cell = 1.0;
        for (int b : listed) {
            if (a == b)
                continue;
            const double mu = (distance(p, at(a)) - distance(p, at(b))) / distance(at(a), at(b));
            const double nu = mu + chi_adjust(a, b) * (1.0 - mu * mu);
            cell *= 0.5 * (1.0 - poly(poly(poly(nu))));
        }
        total += cell;
        if (a == centre)
            own = cell;
    }
    return own / total;
}

TEST(BeckeTables, SizeAdjustmentsFromTheSquareRootOfTheRadiusRatio)
{
    GridTables t({0.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 3.0, 0.0, 5.0, 0.0, 0.0}, {1, 6, 55, 6});
    EXPECT_NEAR(aij(t, 1, 2), 0.2689, 5e-5);
    EXPECT_EQ(aij(t, 2, 1), -aij(t, 1, 2));
    EXPECT_EQ(aij(t, 1, 3), 0.5);
    EXPECT_EQ(aij(t, 3, 1), -0.5);
    EXPECT_EQ(aij(t, 2, 4), 0.0);
    for (int a = 1; a <= 4; ++a) {
        EXPECT_EQ(aij(t, a, a), 0.0);
        EXPECT_EQ(t.rdist[std::size_t((a - 1) * 5)], 0.0);
    }
    EXPECT_DOUBLE_EQ(t.rdist[1], 0.5);       // atoms 1 and 2
    EXPECT_DOUBLE_EQ(t.nndist[0], 2.0);      // H: C at 2
    EXPECT_DOUBLE_EQ(t.nndist[1], 2.0);      // C: H at 2
    EXPECT_DOUBLE_EQ(t.nndist[2], 3.0);      // Cs: H at 3
    EXPECT_DOUBLE_EQ(t.nndist[3], 5.0);      // second C: H at 5
}

// Between two atoms with core shells a quarter of the adjustment: the whole
// one put the wall of K-F, Ca-F and Sr-F inside the fluoride's valence
// shell. Hydrogen keeps the whole one against any partner.
TEST(BeckeTables, PairsOfCoreAtomsTakeAQuarterOfTheAdjustment)
{
    // H, F, K, Ca, Cs at 2 bohr spacing along x.
    GridTables t({0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 4.0, 0.0, 0.0, 6.0, 0.0, 0.0, 8.0, 0.0, 0.0}, {1, 9, 19, 20, 55});
    // a(K, F): chi = sqrt(2.2 / 0.5), whole a = -0.405; a(Ca, F): chi =
    // sqrt(1.8 / 0.5), whole a = -0.343; a(Cs, F) whole -0.460.
    const auto whole = [](double ra, double rb) {
        const double chi = std::sqrt(ra / rb), u = (chi - 1.0) / (chi + 1.0);
        return std::clamp(u / (u * u - 1.0), -0.5, 0.5);
    };
    EXPECT_NEAR(aij(t, 3, 2), 0.25 * whole(2.2, 0.5), 1e-12);
    EXPECT_NEAR(aij(t, 3, 2), -0.1013, 1e-4);
    EXPECT_NEAR(aij(t, 4, 2), -0.0856, 1e-4);
    EXPECT_NEAR(aij(t, 5, 2), -0.1151, 1e-4);
    EXPECT_EQ(aij(t, 2, 3), -aij(t, 3, 2));
    // Hydrogen against fluorine and caesium: the whole adjustment.
    EXPECT_NEAR(aij(t, 1, 2), whole(0.25, 0.5), 1e-12);
    EXPECT_EQ(aij(t, 1, 5), 0.5);
}

TEST(BeckeTables, LoneAtomHasNoNeighbourAndFactorOne)
{
    GridTables t({1.0, 2.0, 3.0}, {8});
    EXPECT_EQ(t.nndist[0], 0.0);
    EXPECT_EQ(t.rdist[0], 0.0);
    const double p[3] = {4.0, -1.0, 0.5};
    EXPECT_EQ(t.factor(1, p), 1.0);
}

TEST(BeckeTables, TwoAtomsAtOnePositionAreFatalNamingBoth)
{
    EXPECT_FATAL(GridTables({0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {8, 1, 1}), 1, "beckeadj",
                 "two atoms at one position: no partition of space between them", 1, 3);
}

TEST(BeckePartition, FactorsOfAllAtomsSumToOneAndMatchTheReference)
{
    GridTables t({0.0, 0.0, 0.22, 0.0, 1.43, -0.89, 0.0, -1.43, -0.89, 3.1, 0.4, 1.0, -2.0, 2.5, 2.0},
                 {8, 1, 1, 17, 26});
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    for (int trial = 0; trial < 200; ++trial) {
        const double p[3] = {u(rng), u(rng), u(rng)};
        double sum = 0.0;
        for (int a = 1; a <= t.natoms; ++a) {
            const double s = t.factor(a, p);
            EXPECT_NEAR(s, reference_factor(t, a, p), 1e-13);
            sum += s;
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
    }
}

TEST(BeckePartition, HalfOnTheBisectingPlaneOfEqualAtoms)
{
    GridTables t({-1.2, 0.3, 0.0, 1.2, 0.3, 0.0}, {6, 6});
    for (const double y : {0.3, 2.0, -7.0}) {
        const double p[3] = {0.0, y, 1.5};
        EXPECT_EQ(t.factor(1, p), 0.5);
        EXPECT_EQ(t.factor(2, p), 0.5);
    }
}

TEST(BeckePartition, SinglePointFactorIsBitForBitTheFactorOfTheGrid)
{
    GridTables t({0.0, 0.0, 0.22, 0.0, 1.43, -0.89, 0.0, -1.43, -0.89, 3.1, 0.4, 1.0}, {8, 1, 1, 6});
    for (std::int32_t centre = 1; centre <= t.natoms; ++centre) {
        GridTables alone({t.xyz[3 * std::size_t(centre - 1)], t.xyz[3 * std::size_t(centre - 1) + 1],
                          t.xyz[3 * std::size_t(centre - 1) + 2]},
                         {t.z[std::size_t(centre - 1)]});
        std::int32_t nang = 0, nang1 = 0;
        const std::int32_t npts = t.grid(centre, 40, nang, 1.0, 1);
        ASSERT_EQ(alone.grid(1, 40, nang1, 1.0, 1), npts);
        for (std::int32_t p = 0; p < npts; ++p) {
            ASSERT_EQ(t.points[3 * std::size_t(p)], alone.points[3 * std::size_t(p)]);
            ASSERT_EQ(t.weights[std::size_t(p)], alone.weights[std::size_t(p)] * t.factor(centre, &t.points[3 * std::size_t(p)]))
                << "centre " << centre << " point " << p;
        }
    }
}

TEST(BeckePartition, AnAtomAtTheCutOffTakesNoPart)
{
    GridTables t({0.0, 0.0, 0.0, 0.0, 0.0, 2.0}, {1, 1});
    const double p[3] = {0.0, 0.0, 1.9}; // next to atom 2
    EXPECT_LT(t.factor(1, p), 1e-3);
    t.rdist[1] = t.rdist[2] = 0.026458862430102894; // 20 Angstrom
    EXPECT_EQ(t.factor(1, p), 1.0);
    t.rdist[1] = t.rdist[2] = std::nextafter(0.026458862430102894, 1.0);
    EXPECT_LT(t.factor(1, p), 0.99); // takes part again
}

// Chlorine's shells reach 20 Bragg radii = 20 Angstrom, so its outer points
// come within an Angstrom of a water molecule 21 Angstrom away: the water
// atoms must take part in chlorine's partition, or that density is counted
// by both grids.
TEST(BeckePartition, DistantFragmentWithinTheReachOfAHeavyAtomsShellsTakesPart)
{
    const double a = dfttest::bohr_per_angstrom;
    GridTables t({0.0, 0.0, 0.0, 21.0 * a, 0.0, 0.0, 21.0 * a + 0.586 * a, 0.757 * a, 0.0,
                  21.0 * a + 0.586 * a, -0.757 * a, 0.0},
                 {17, 8, 1, 1});
    std::int32_t nang = 0;
    const std::int32_t npts = t.grid(1, 0, nang, 1.0, 0);
    ASSERT_GT(npts, 0);
    const double bragg = zam::braggr(17);
    double largest_change = 0.0;
    double farthest = 0.0;
    for (std::int32_t p = 0; p < npts; ++p) {
        const double* x = &t.points[3 * std::size_t(p)];
        farthest = std::max(farthest, std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]));
        const double s = t.factor(1, x);
        ASSERT_NEAR(s, reference_factor(t, 1, x), 1e-8) << "point " << p;
        // The list of a fixed 20 Angstrom cut-off holds chlorine alone.
        largest_change = std::max(largest_change, std::abs(1.0 - s));
    }
    EXPECT_GT(farthest, 19.0 * bragg);
    EXPECT_GT(largest_change, 0.5);
}

} // namespace
