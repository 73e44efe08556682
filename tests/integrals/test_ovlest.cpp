// Overlap estimates of function pairs against the closed form of the s-type
// overlap of two Gaussians, for contractions, sp, Cartesian and spherical
// shells.
#include "blocking_fixture.hpp"
#include "integrals/setup/ovlest.hpp"
#include "integrals/oneel/spherical.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using blocking_test::Shell;

// Radial overlap of two normalised s Gaussians divided by pi^(3/2): the
// estimate of one primitive pair, written from the Gaussian product rule.
double closed_form(double a, double b, double r2)
{
    // With a == b and r2 == 0 the norm cancels the (pi / p)^1.5 factor and the result is
    // pi^(-3/2), about 0.17959, whatever the exponent.
    const double p = a + b;
    const double norm = std::pow(4.0 * a * b / (std::numbers::pi * std::numbers::pi), 0.75);
    return norm * std::pow(std::numbers::pi / p, 1.5) * std::exp(-a * b / p * r2) /
           std::pow(std::numbers::pi, 1.5);
}

// Builds the basis, then overwrites columns 11 to 13 of each primitive row with the x, y, z of its
// shell's centre. Rows count from 1 through the shells in order, so centres needs one entry per
// shell: shells of 2 and 1 primitives fill rows 1, 2 and 3.
blocking_test::Basis basis_at(const std::vector<Shell>& shells, const std::vector<std::array<double, 3>>& centres)
{
    blocking_test::fresh_run();
    blocking_test::Basis basis = blocking_test::make_basis(shells, {1.0});
    std::int64_t prim = 0;
    for (std::size_t s = 0; s < shells.size(); ++s)
        for (std::size_t k = 0; k < shells[s].exponents.size(); ++k) {
            ++prim;
            for (int c = 0; c < 3; ++c)
                basis.basdat.set(prim, 11 + c, centres[s][std::size_t(c)]);
        }
    return basis;
}

std::vector<double> estimates(const blocking_test::Basis& basis)
{
    // m functions need a packed lower triangle of m (m + 1) / 2 values. The -99 prefill makes an
    // element that pairovl leaves unwritten fail its comparison.
    const std::int64_t m = zam::ovlest_nfunc(basis.inx, basis.ncs);
    std::vector<double> x(std::size_t(m * (m + 1) / 2), -99.0);
    zam::pairovl(x, basis.inx, basis.basdat, basis.ncs);
    return x;
}

// Both indices count from 1 and p must not be below q. (3,2) reads element 3 + 2 - 1 = 4, while a
// swapped (2,3) would read element 3, which belongs to (3,1).
double at(const std::vector<double>& x, std::int64_t p, std::int64_t q)
{
    return x[std::size_t(p * (p - 1) / 2 + q - 1)];
}

TEST(Ovlest, OnePrimitiveWithItself)
{
    const auto basis = basis_at({Shell{1, 1, {1.3}, {1.0}, 0}}, {{0.0, 0.0, 0.0}});
    const auto x = estimates(basis);
    ASSERT_EQ(x.size(), 1U);
    EXPECT_NEAR(x[0], 0.17958712212516656, 1e-12);
    EXPECT_NEAR(x[0], std::pow(1.0 / std::numbers::pi, 1.5), 1e-12);
}

struct PairCase {
    double a, b, distance, ca, cb;
};

TEST(Ovlest, TwoSShellsFollowTheClosedForm)
{
    // The third case has a negative coefficient, so its off-diagonal estimate must keep the sign,
    // 0.7 * -0.4 = -0.28 times the closed form, while both diagonal values stay positive.
    const std::vector<PairCase> cases = {
        {1.0, 1.0, 0.0, 1.0, 1.0}, {0.5, 2.0, 1.0, 1.0, 1.0}, {3.0, 0.1, 2.5, 0.7, -0.4}, {10.0, 10.0, 0.3, 2.0, 0.5}};
    for (const PairCase& c : cases) {
        const auto basis =
            basis_at({Shell{1, 1, {c.a}, {c.ca}, 0}, Shell{1, 1, {c.b}, {c.cb}, 0}}, {{0, 0, 0}, {0, c.distance, 0}});
        const auto x = estimates(basis);
        ASSERT_EQ(x.size(), 3U);
        const double r2 = c.distance * c.distance;
        EXPECT_NEAR(at(x, 1, 1), c.ca * c.ca * closed_form(c.a, c.a, 0.0), 1e-12);
        EXPECT_NEAR(at(x, 2, 2), c.cb * c.cb * closed_form(c.b, c.b, 0.0), 1e-12);
        EXPECT_NEAR(at(x, 2, 1), c.ca * c.cb * closed_form(c.a, c.b, r2), 1e-12) << c.a << " " << c.b;
    }
}

TEST(Ovlest, ContractedShellSumsItsPrimitives)
{
    const auto basis = basis_at({Shell{1, 1, {0.4, 2.0}, {0.6, 0.3}, 0}}, {{0, 0, 0}});
    const auto x = estimates(basis);
    // The cross term 0.6 * 0.3 = 0.18 counts twice, once for each order of the two primitives.
    const double expected = 0.36 * closed_form(0.4, 0.4, 0) + 2 * 0.18 * closed_form(0.4, 2.0, 0) +
                            0.09 * closed_form(2.0, 2.0, 0);
    EXPECT_NEAR(x[0], expected, 1e-12);
}

TEST(Ovlest, GeneralContractionsFillTheirTriangle)
{
    // The first shell carries one extra contraction and so gives two s functions; with the three p
    // components that makes m = 5 and 15 packed values.
    auto basis = basis_at({Shell{1, 1, {0.8}, {0.5}, 1}, Shell{2, 1, {1.1}, {1.0}, 0}}, {{0, 0, 0}, {0, 0, 1}});
    basis.basdat.set(1, 3, 2.0); // second contraction of shell 1
    const auto x = estimates(basis);
    ASSERT_EQ(x.size(), std::size_t(5 * 6 / 2));
    const double t = closed_form(0.8, 0.8, 0);
    EXPECT_NEAR(at(x, 1, 1), 0.25 * t, 1e-12);
    EXPECT_NEAR(at(x, 2, 1), 1.0 * t, 1e-12);
    EXPECT_NEAR(at(x, 2, 2), 4.0 * t, 1e-12);
    const double tp = closed_form(0.8, 1.1, 1.0);
    // Functions 3 to 5 are the p components. They carry no angular factor, so each agrees with an
    // s function of the same exponent.
    for (std::int64_t p = 3; p <= 5; ++p) {
        EXPECT_NEAR(at(x, p, 1), 0.5 * tp, 1e-12);
        EXPECT_NEAR(at(x, p, 2), 2.0 * tp, 1e-12);
        for (std::int64_t q = 3; q <= p; ++q)
            EXPECT_NEAR(at(x, p, q), closed_form(1.1, 1.1, 0), 1e-12);
    }
}

TEST(Ovlest, SpShellUsesSAndPCoefficients)
{
    auto basis = basis_at({Shell{3, 1, {0.9}, {0.3}, 0}}, {{0, 0, 0}});
    // For an sp shell column 3 holds the p coefficient, so the products are 0.3 * 0.3 = 0.09, 0.8
    // * 0.3 = 0.24 and 0.8 * 0.8 = 0.64.
    basis.basdat.set(1, 3, 0.8);
    const auto x = estimates(basis);
    const double t = closed_form(0.9, 0.9, 0);
    EXPECT_NEAR(at(x, 1, 1), 0.09 * t, 1e-12);
    for (std::int64_t p = 2; p <= 4; ++p) {
        EXPECT_NEAR(at(x, p, 1), 0.24 * t, 1e-12);
        for (std::int64_t q = 2; q <= p; ++q)
            EXPECT_NEAR(at(x, p, q), 0.64 * t, 1e-12);
    }
}

// Every Cartesian component carries the same radial estimate, so a spherical
// function k ends with (sum of its Cartesian coefficients) times that.
TEST(Ovlest, CartesianAndSphericalD)
{
    const auto cart = estimates(basis_at({Shell{5, 1, {1.2}, {1.0}, 0}}, {{0, 0, 0}}));
    ASSERT_EQ(cart.size(), std::size_t(21));
    for (const double v : cart)
        EXPECT_NEAR(v, closed_form(1.2, 1.2, 0), 1e-12);

    const auto sph = estimates(basis_at({Shell{4, 1, {1.2}, {1.0}, 0}}, {{0, 0, 0}}));
    ASSERT_EQ(sph.size(), std::size_t(15));
    // Passing six ones through sph_d1 leaves the coefficient sums in ones itself; the first five
    // entries belong to the spherical functions.
    std::vector<double> ones(6, 1.0), work(6, 0.0);
    zam::sph_d1(work, ones, 1);
    for (std::int64_t p = 1; p <= 5; ++p)
        for (std::int64_t q = 1; q <= p; ++q)
            EXPECT_NEAR(at(sph, p, q), ones[std::size_t(p - 1)] * ones[std::size_t(q - 1)] * closed_form(1.2, 1.2, 0),
                        1e-12);
}

TEST(Ovlest, SkippedShellTakesNoNumbers)
{
    auto basis = basis_at({Shell{1, 1, {1.0}, {1.0}, 0}, Shell{1, 1, {2.0}, {1.0}, 0}, Shell{1, 1, {3.0}, {1.0}, 0}},
                          {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    // A negative entry in column 4 takes shell 2 out of the numbering. Shell 3 becomes function 2,
    // so (2,1) pairs exponents 3.0 and 1.0 and only three values remain.
    basis.inx.set(2, 4, -1);
    const auto x = estimates(basis);
    ASSERT_EQ(x.size(), 3U);
    EXPECT_NEAR(at(x, 2, 1), closed_form(1.0, 3.0, 0), 1e-12);
    EXPECT_NEAR(at(x, 2, 2), closed_form(3.0, 3.0, 0), 1e-12);
}

// Magnitudes are compared, with equality counted: at 0.5 both 1.0 and -0.5 qualify, 2 of 4 values.
TEST(Ovlest, FractionCountsAtOrAboveTheLimit)
{
    const std::vector<double> x = {1.0, -0.5, 0.1, 0.0};
    EXPECT_DOUBLE_EQ(zam::ovl_fraction(x, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(zam::ovl_fraction(x, 0.05), 0.75);
    EXPECT_DOUBLE_EQ(zam::ovl_fraction(x, 2.0), 0.0);
}

// A p shell has three functions and needs six values, so an array of five must end the run. The
// empty pattern accepts whatever message is printed.
TEST(Ovlest, ShortArrayIsFatal)
{
    const auto basis = basis_at({Shell{2, 1, {1.0}, {1.0}, 0}}, {{0, 0, 0}});
    std::vector<double> x(5);
    EXPECT_EXIT(zam::pairovl(x, basis.inx, basis.basdat, basis.ncs), testing::ExitedWithCode(1), "");
}

} // namespace
