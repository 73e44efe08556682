// One-dimensional Gauss-Hermite integrals: the rule table against published
// nodes and its moment exactness, the one-dimensional tables and the
// primitive-pair blocks against the independent McMurchie-Davidson oracle,
// the per-root factor sums, and the fatal paths for sizes beyond the tables.
#include "integrals/oneel/gauss_hermite.hpp"

#include "integrals/oneel/boys.hpp"
#include "oracle_oneint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using zam::Powers3;
using zam::Vec3;

// sqrt(a+b) * int (x-A)^i (x-B)^j x^k exp(-(a+b)(x-P)^2) dx: the plain
// Gauss-Hermite sum that gherm1d tabulates, from the oracle.
double ref1d(int i, int j, int k, double a, double b, double A, double B)
{
    // The oracle works in its own real type, and the result is rounded to double only at the
    // return.
    const oracle::Hermite1D E(i, j, a, b, A, B);
    // This is the Gaussian product prefactor exp(-ab/(a+b) (A-B)^2). The oracle's moment contains
    // it and the tables of gherm1d do not, so it is divided out. With all powers 0 what remains is
    // sqrt(pi), whatever the exponents and centres.
    const oracle::real k00 = std::exp(-(oracle::real(a) * b / (a + b)) * (A - B) * (A - B));
    return double(std::sqrt(oracle::real(a + b)) * oracle::moment1d(E, i, j, k, a, b, A, B) / k00);
}

// Returns 0 for an empty vector. Callers floor the result at 1 and use it as the scale of a
// tolerance, so small entries produced by cancellation are judged against the largest entry of
// their table.
double max_abs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

TEST(GaussHermite, RulesMatchPublishedNodesAndWeights)
{
    struct Node {
        int n;
        int position; // within the rule, from 1, ascending
        double abscissa;
        double weight;
    };
    const Node nodes[] = {
        {1, 1, 0.0, 1.772453850905516},
        {2, 1, -0.7071067811865475, 0.886226925452758},
        {2, 2, 0.7071067811865475, 0.886226925452758},
        {3, 2, 0.0, 1.181635900603677},
        {3, 3, 1.224744871391589, 0.2954089751509193},
        {4, 3, 0.5246476232752903, 0.8049140900055128},
        {4, 4, 1.650680123885785, 0.08131283544724518},
        {10, 6, 0.3429013272237046, 0.6108626337353258},
        {10, 8, 1.756683649299882, 0.03387439445548106},
        {10, 10, 3.436159118837738, 7.640432855232621e-6},
    };
    // All rules lie one after another in shared arrays, and hermqd_start[n - 1] is the slot just
    // before the first node of the n-point rule. Adding a position counted from 1 therefore lands
    // on the node itself.
    const zam::HermQd& q = zam::hermqd();
    for (const Node& node : nodes) {
        const int k = zam::hermqd_start[std::size_t(node.n - 1)] + node.position;
        // The tolerance is absolute for abscissas below 1, because a relative one would be zero
        // for the middle node of an odd rule. Weights are compared relatively, so even the 7.6e-6
        // weight is checked to about 13 digits.
        EXPECT_NEAR(q.abscissa[std::size_t(k)], node.abscissa, 1e-13 * std::max(1.0, std::fabs(node.abscissa)))
            << node.n << "-point rule, node " << node.position;
        EXPECT_NEAR(q.weight[std::size_t(k)], node.weight, 1e-13 * node.weight) << node.n << "-point rule";
    }
    EXPECT_EQ(q.abscissa[0], 0.0);
}

TEST(GaussHermite, EachRuleIntegratesItsDegreeExactly)
{
    const zam::HermQd& q = zam::hermqd();
    for (int n = 1; n <= 10; ++n) {
        const int first = zam::hermqd_start[std::size_t(n - 1)] + 1;
        // Nodes must be strictly ascending within a rule; the one-point rule has no neighbours to
        // compare, so the loop is empty for it.
        for (int m = 1; m < n; ++m)
            EXPECT_LT(q.abscissa[std::size_t(first + m - 1)], q.abscissa[std::size_t(first + m)]);
        // An n-point rule is exact up to degree 2n - 1. For n = 2 and degree 2, the sum is 2 *
        // 0.886227 * 0.5 = 0.886227, which is Gamma(3/2).
        for (int degree = 0; degree <= 2 * n - 1; ++degree) {
            // Odd degrees cancel between negative and positive nodes, and long double keeps the
            // rounding of that sum well below the tolerance.
            long double sum = 0.0L;
            for (int m = 0; m < n; ++m)
                sum += (long double)q.weight[std::size_t(first + m)] *
                       std::pow((long double)q.abscissa[std::size_t(first + m)], degree);
            // int t^d exp(-t^2) dt = Gamma((d+1)/2) for even d, 0 for odd d
            const double exact = degree % 2 == 1 ? 0.0 : std::tgamma((degree + 1) / 2.0);
            EXPECT_NEAR(double(sum), exact, 1e-13 * std::max(1.0, exact)) << n << " points, degree " << degree;
        }
    }
}

TEST(GaussHermite, OneDimensionalTablesMatchTheOracle)
{
    struct Case {
        int i, j, k;
        double a, b, A, B;
    };
    // The highest degree i + j + k decides how many points are needed, since n points reach degree
    // 2n - 1: degree 17 is the last that 9 points cover, and 19 the last that 10 points cover.
    const Case cases[] = {
        {0, 0, 0, 0.7, 1.3, -0.4, 0.9},  {2, 3, 0, 1.1, 0.45, 0.3, -0.8}, {6, 6, 0, 2.5, 0.8, 0.2, 0.7},
        {4, 3, 2, 0.6, 0.9, -1.0, 0.5},  {8, 8, 1, 1.7, 0.35, 0.1, -0.3}, // 17: 9 points
        {9, 8, 1, 0.9, 1.2, 0.4, -0.2},  // 18: the 10-point rule
        {10, 9, 0, 1.3, 0.6, -0.1, 0.3}, // 19: the 10-point rule, still exact
    };
    for (const Case& c : cases) {
        // The table has i + 1 rows of j + 1 values with the second centre's power fastest, so
        // powers (1, 2) of the 2, 3 case sit at 1 * 4 + 2 = 6. The -1 fill makes an entry that was
        // never written stand out.
        std::vector<double> R(std::size_t((c.i + 1) * (c.j + 1)), -1.0);
        zam::gherm1d(c.i, c.j, c.k, c.a, c.b, c.A, c.B, R);
        std::vector<double> ref(R.size());
        for (int p = 0; p <= c.i; ++p)
            for (int q = 0; q <= c.j; ++q)
                ref[std::size_t(p * (c.j + 1) + q)] = ref1d(p, q, c.k, c.a, c.b, c.A, c.B);
        const double scale = std::max(1.0, max_abs(ref));
        for (std::size_t n = 0; n < R.size(); ++n)
            EXPECT_NEAR(R[n], ref[n], 1e-13 * scale) << "case i=" << c.i << " j=" << c.j << " k=" << c.k << " at " << n;
    }

    // One point, abscissa 0: sqrt(pi) for any exponents and centres.
    std::vector<double> one(1);
    // The single weight is sqrt(pi) and both powers are 0, so neither the exponents nor the
    // centres can enter the result.
    zam::gherm1d(0, 0, 0, 3.7, 0.2, 5.0, -2.0, one);
    EXPECT_DOUBLE_EQ(one[0], std::sqrt(std::numbers::pi));
    // A = B = P: the odd power vanishes with the one-point rule.
    std::vector<double> odd(2);
    // With both centres at 0 the product centre is exactly 0, as is the node, so the comparison
    // with 0 can be exact.
    zam::gherm1d(1, 0, 0, 0.8, 1.9, 0.0, 0.0, odd);
    EXPECT_EQ(odd[1], 0.0);
}

TEST(GaussHermite, NegativePowerKeepsTheRuleOfTheOtherCentre)
{
    // The lowered side of a derivative: only the row of power 0 remains, and
    // the second centre's powers up to 6 still need a 4-point rule.
    std::vector<double> R(7);
    // Adding the powers as given yields -1 + 6 = 5, which 3 points would cover, but the row kept
    // has power 0 and reaches degree 6. A rule chosen from the plain sum would get the last entry
    // wrong.
    zam::gherm1d(-1, 6, 0, 0.9, 1.4, -0.6, 0.8, R);
    for (int q = 0; q <= 6; ++q)
        EXPECT_NEAR(R[std::size_t(q)], ref1d(0, q, 0, 0.9, 1.4, -0.6, 0.8), 1e-13 * std::max(1.0, std::fabs(R[6])))
            << "power " << q;
}

TEST(GaussHermite, ProductBlocksMatchTheOracle)
{
    struct Case {
        int c1, c2;
        Powers3 o1, o2, k;
    };
    // The offsets o1 and o2 are added to each component's powers and may be negative, while k
    // holds the extra powers of x, y and z. In the last case the x direction reaches 8 + 8 + 1 =
    // 17, still within 9 points.
    const Case cases[] = {
        {1, 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {2, 3, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
        {3, 4, {0, 0, 0}, {0, 0, 0}, {0, 1, 1}}, {4, 5, {0, 0, 0}, {2, 2, 2}, {0, 0, 0}},
        {5, 6, {1, -1, 0}, {0, 0, -2}, {0, 0, 2}}, {7, 3, {0, 0, 0}, {0, 0, 0}, {2, 1, 1}},
        // i shells with second-derivative offsets on both centres: tables of
        // 9 x 9 values.
        {8, 8, {2, 2, 2}, {2, 2, 2}, {0, 0, 0}}, {8, 8, {2, 1, 0}, {2, 2, 1}, {1, 1, 3}},
    };
    const double a = 1.3, b = 0.7, f = 0.37;
    const Vec3 A{0.2, -0.5, 0.9}, B{-0.4, 0.6, 0.1};
    for (const Case& c : cases) {
        const auto comp1 = zam::cart_powers(c.c1);
        const auto comp2 = zam::cart_powers(c.c2);
        std::vector<double> out(comp1.size() * comp2.size(), -7.0);
        // The output is a dense block with the components of the second class fastest, as the
        // reference index below shows.
        zam::xyzfac(c.c1, c.c2, a, b, f, A, B, c.o1, c.o2, c.k, out);
        std::vector<double> ref(out.size());
        for (std::size_t m1 = 0; m1 < comp1.size(); ++m1)
            for (std::size_t m2 = 0; m2 < comp2.size(); ++m2) {
                // A block entry is f times one integral per direction, which is what lets three
                // one-dimensional tables serve a whole pair of classes.
                double v = f;
                for (std::size_t d = 0; d < 3; ++d) {
                    const int p = comp1[m1][d] + c.o1[d];
                    const int q = comp2[m2][d] + c.o2[d];
                    // A power lowered below 0 makes the whole entry vanish. In the 5, 6 case the
                    // component (3, 0, 0) with offset (1, -1, 0) has y power -1, so its entire row
                    // is 0.
                    v *= (p < 0 || q < 0) ? 0.0 : ref1d(p, q, c.k[d], a, b, A[d], B[d]);
                }
                ref[m1 * comp2.size() + m2] = v;
            }
        const double scale = std::max(1.0, max_abs(ref));
        for (std::size_t n = 0; n < out.size(); ++n)
            ASSERT_NEAR(out[n], ref[n], 1e-13 * scale) << "classes " << c.c1 << "," << c.c2 << " at " << n;
    }
}

TEST(GaussHermite, ComponentOrderAndLoweredRows)
{
    using C = std::array<std::int8_t, 3>;
    // Class 3 is a combined shell: the s function first, then the three p functions, hence 4
    // components. The size is asserted first because the lines after it index into the list.
    const auto sp = zam::cart_powers(3);
    ASSERT_EQ(sp.size(), 4u);
    EXPECT_EQ(sp[0], (C{0, 0, 0}));
    EXPECT_EQ(sp[1], (C{1, 0, 0}));
    EXPECT_EQ(sp[3], (C{0, 0, 1}));
    // The squares come before the mixed products, so zz is at 2 and xy at 3. Every block and sum
    // is stored in this order, which makes it part of the interface.
    const auto d = zam::cart_powers(4);
    EXPECT_EQ(d[2], (C{0, 0, 2}));
    EXPECT_EQ(d[3], (C{1, 1, 0}));
    const auto f = zam::cart_powers(5);
    EXPECT_EQ(f[3], (C{1, 2, 0}));
    EXPECT_EQ(f[9], (C{0, 0, 3}));
    const std::int32_t counts[] = {1, 3, 4, 6, 10, 15, 21, 28};
    for (int cls = 1; cls <= 8; ++cls)
        EXPECT_EQ(zam::class_ncart(cls), counts[cls - 1]);

    // p with offsets (-1, 0, 0): p_y and p_z rows vanish, p_x holds power 0.
    const double a = 0.8, b = 1.1;
    const Vec3 A{0.1, 0.2, 0.3}, B{-0.3, 0.4, -0.2};
    std::vector<double> lowered(3 * 4);
    // The rows are p_x, p_y and p_z, with four sp columns each. Lowering x turns p_x into power 0,
    // equal to the s row computed below, while p_y and p_z get x power -1 and must be exactly 0.
    zam::xyzfac(2, 3, a, b, 1.0, A, B, {-1, 0, 0}, {0, 0, 0}, {0, 0, 0}, lowered);
    std::vector<double> plain(1 * 4);
    zam::xyzfac(1, 3, a, b, 1.0, A, B, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, plain);
    for (int m2 = 0; m2 < 4; ++m2) {
        EXPECT_DOUBLE_EQ(lowered[std::size_t(m2)], plain[std::size_t(m2)]);
        EXPECT_EQ(lowered[std::size_t(4 + m2)], 0.0);
        EXPECT_EQ(lowered[std::size_t(8 + m2)], 0.0);
    }
}

TEST(GaussHermite, ExplicitComponentListsEqualClassBlocks)
{
    const double a = 0.9, b = 2.1, f = 1.7;
    const Vec3 A{0.5, -0.2, 0.3}, B{0.0, 0.8, -0.6};
    const Powers3 o1{1, 0, 0}, o2{0, -1, 1}, k{0, 1, 0};
    const auto c1 = zam::cart_powers(5);
    const auto c2 = zam::cart_powers(4);
    // cart_powers yields 8-bit powers, while gherm3d takes lists of Powers3, so the components are
    // copied over one by one.
    std::vector<Powers3> p1, p2;
    for (const auto& c : c1)
        p1.push_back({c[0], c[1], c[2]});
    for (const auto& c : c2)
        p2.push_back({c[0], c[1], c[2]});
    // These are the largest powers per direction after the offsets: 3 + (1, 0, 0) for the f side
    // and 2 + (0, -1, 1) for the d side. Table sizes follow from them: x needs 5 * 3 = 15 values,
    // y 4 * 2 = 8 and z 4 * 4 = 16.
    const Powers3 i1{4, 3, 3}, i2{2, 1, 3};
    std::vector<double> tx(25), ty(8), tz(16), out(60), ref(60);
    // The three work arrays hold one table per direction. The output has 10 * 6 = 60 entries in
    // the same order as the class block, so the two can be compared index by index.
    zam::gherm3d(p1, p2, o1, o2, k, a, b, A, B, i1, i2, f, tx, ty, tz, out);
    zam::xyzfac(5, 4, a, b, f, A, B, o1, o2, k, ref);
    for (std::size_t n = 0; n < out.size(); ++n)
        EXPECT_DOUBLE_EQ(out[n], ref[n]) << n;
}

TEST(GaussHermite, RootSumsOverUpToNineRoots)
{
    // xyzsum takes its factors and its root count from shared state, not from arguments, so both
    // must be set before the call.
    zam::XyzInt& area = zam::xyzint();
    // Factors that tell power, centre and root apart.
    for (int r = 0; r < zam::xyz_max_roots; ++r)
        for (int a = 0; a < zam::xyz_dim; ++a)
            for (int b = 0; b < zam::xyz_dim; ++b) {
                // The index takes the second centre's power first. The steps for a, b and r differ
                // within each factor, so swapped arguments change the sum: x for a = 2, b = 1, r =
                // 3 is 1.213.
                const auto k = std::size_t(zam::XyzInt::at(b, a, r));
                area.x[k] = 1.0 + 0.1 * a + 0.01 * b + 0.001 * r;
                area.y[k] = 2.0 - 0.1 * a + 0.03 * b - 0.002 * r;
                area.z[k] = 0.5 + 0.2 * a - 0.01 * b + 0.1 * r;
            }
    // All root slots are filled once, up to xyz_max_roots, so a sum that ran past nroot would pick
    // up extra terms and show here.
    for (int nroot : {1, 7, 8, 9}) {
        zam::oneqp().nroot = nroot;
        const auto c1 = zam::cart_powers(4);
        const auto c2 = zam::cart_powers(8);
        std::vector<double> out(c1.size() * c2.size());
        zam::xyzsum(4, 8, out);
        for (std::size_t m1 = 0; m1 < c1.size(); ++m1)
            for (std::size_t m2 = 0; m2 < c2.size(); ++m2) {
                double sum = 0.0;
                for (int r = 0; r < nroot; ++r)
                    sum += area.x[std::size_t(zam::XyzInt::at(c2[m2][0], c1[m1][0], r))] *
                           area.y[std::size_t(zam::XyzInt::at(c2[m2][1], c1[m1][1], r))] *
                           area.z[std::size_t(zam::XyzInt::at(c2[m2][2], c1[m1][2], r))];
                EXPECT_DOUBLE_EQ(out[m1 * c2.size() + m2], sum) << nroot << " roots";
            }
    }
}

TEST(GaussHermiteDeathTest, SizesBeyondTheTablesAreFatal)
{
    // The large array holds the full 28 * 28 = 784 block of two i shells, so the calls that use it
    // fail on their powers, degree or class and not on the array length.
    std::vector<double> big(800), small(3);
    const Vec3 A{0, 0, 0}, B{1, 0, 0};
    // Degree 20 would need 11 points, one more than the largest rule. The next call needs 3 * 2 =
    // 6 values but gets an array of 3.
    EXPECT_EXIT(zam::gherm1d(10, 10, 0, 1.0, 1.0, 0.0, 1.0, big), testing::ExitedWithCode(1),
                "no Gauss-Hermite rule for this degree");
    EXPECT_EXIT(zam::gherm1d(2, 1, 0, 1.0, 1.0, 0.0, 1.0, small), testing::ExitedWithCode(1), "table array too short");
    // The power 6 + 3 = 9 is one above the largest the tables take. In the next call each power
    // stays at 8, but the x degree 8 + 8 + 4 = 20 exceeds the 10-point rule.
    EXPECT_EXIT(zam::xyzfac(8, 8, 1.0, 1.0, 1.0, A, B, {3, 0, 0}, {0, 0, 0}, {0, 0, 0}, big),
                testing::ExitedWithCode(1), "power beyond the one-dimensional tables");
    EXPECT_EXIT(zam::xyzfac(8, 8, 1.0, 1.0, 1.0, A, B, {2, 0, 0}, {2, 0, 0}, {4, 0, 0}, big),
                testing::ExitedWithCode(1), "no Gauss-Hermite rule");
    EXPECT_EXIT(zam::xyzfac(9, 1, 1.0, 1.0, 1.0, A, B, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, big),
                testing::ExitedWithCode(1), "angular class outside 1..8");
    EXPECT_EXIT(zam::xyzfac(4, 4, 1.0, 1.0, 1.0, A, B, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, small),
                testing::ExitedWithCode(1), "block array too short");
    // The values 0 and 10 are the nearest ones outside the accepted range. The root count is set
    // before the death test, so the child process sees it too.
    for (int nroot : {0, 10}) {
        zam::oneqp().nroot = nroot;
        EXPECT_EXIT(zam::xyzsum(2, 2, big), testing::ExitedWithCode(1), "number of roots outside 1..9");
    }
    const std::vector<Powers3> d{{2, 0, 0}};
    std::vector<double> t(9);
    // The component has x power 2 while the first centre's table is declared only up to 1, so the
    // power would index past its row range. The work arrays of 9 values are long enough for the
    // declared sizes.
    EXPECT_EXIT(zam::gherm3d(d, d, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1.0, 1.0, A, B, {1, 2, 2}, {2, 2, 2}, 1.0, t, t, t,
                             big),
                testing::ExitedWithCode(1), "component power above the table size");
}

} // namespace
