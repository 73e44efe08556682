// Screening factors from localized orbitals and the orbital images under
// the symmetry operations: the pair weights (with the degenerate inputs
// that would divide by zero or take a root of a negative spread), the
// shell-pair factors, and image orbitals with their signs.
#include "mp2/newtrans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(PairWeights, DistanceSpreadAndEnergyAndTheirDegenerateCases)
{
    // Orbital 1 at the origin, 2 at z = 2, 3 with a second moment below its
    // centroid's square (a spread that rounding made negative), 4 with
    // e_1 + e_4 = 0.
    const std::vector<double> x{0, 0, 0, 0}, y{0, 0, 0, 0}, z{0, 2, 1, 0}, rr{1.5, 5.0, 0.9, 1.0},
        e{-0.5, -0.7, -0.6, 0.5};
    std::vector<double> w(16, -1.0);
    zam::pairwts(x, y, z, rr, 4, w, e);
    // s1 = sqrt(1.5), s2 = 1, d^2 = 4: 1e4 s1 s2 / ((4 + 6.5)^2 1.2).
    EXPECT_NEAR(w[1], 1.0e4 * std::sqrt(1.5) / (10.5 * 10.5 * 1.2), 1e-10);
    EXPECT_EQ(w[1], w[4]);
    EXPECT_EQ(w[2 + 4 * 0], 0.0); // negative spread counts as zero, no NaN
    EXPECT_EQ(w[3 + 4 * 0], 1.0); // |e_1 + e_4| = 0: the pair is kept whole
    for (const double v : w)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(w[0], -1.0); // the diagonal is not written
}

TEST(ShellPairFactors, WeightedMaximaSquaredAndCut)
{
    // Three functions in two shells (1 | 2 3), two orbitals.
    const std::vector<double> c{0.5, 0.0, 0.1, 0.0, 2.0, 0.3};
    const std::vector<std::int32_t> fmap{1, 2, 2};
    const std::vector<double> rfac{0.0, 0.25, 0.25, 0.0};
    std::vector<double> d(4);
    zam::dicfloc(c, 3, 2, rfac, fmap, 2, d);
    // y(nu, k) = max_j |C(nu, j)| w(k, j): y(1,1) = 0.5, y(1,2) = 0.125,
    // y(2,1) = 0.5, y(2,2) = 2, y(3,1) = 0.1, y(3,2) = 0.3.
    // dicf(1,1) = 0.25; dicf(2,1) = max(0, 2 * 0.125) = 0.25; dicf(2,2) = 4
    // (cut to 1); dicf(3,1) = max(0.05, 0.0375) = 0.05.
    EXPECT_NEAR(d[0], 0.25 * 0.25, 1e-15);
    EXPECT_NEAR(d[1], 0.25 * 0.25, 1e-15);
    EXPECT_EQ(d[1], d[2]);
    EXPECT_EQ(d[3], 1.0);
    // No orbital: every factor 0.
    zam::dicfloc(c, 3, 0, rfac, fmap, 2, d);
    for (const double v : d)
        EXPECT_EQ(v, 0.0);
}

TEST(OrbitalImages, SignedImagesAndMixedOrbitals)
{
    // Two functions swapped by the operation; orbitals (1,1)/sqrt2 (even)
    // and (1,-1)/sqrt2 (odd), then a third "orbital" (1, 0) that has no
    // image among them.
    const double h = std::sqrt(0.5);
    std::vector<std::int32_t> images(14, 0);
    images[0] = 2;
    images[7] = 1;
    const std::vector<double> c{h, h, h, -h, 1.0, 0.0};
    std::vector<std::int32_t> table(3, 9);
    EXPECT_TRUE(zam::OrbSymPair(1, 2, c, images, 1, 2, 0, table));
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[1], -2);
    EXPECT_FALSE(zam::OrbSymPair(1, 2, c, images, 1, 3, 0, table));
    EXPECT_EQ(table[2], 0);
    // An empty range: nothing, no failure.
    EXPECT_TRUE(zam::OrbSymPair(1, 2, c, images, 2, 1, 0, table));
}

} // namespace
