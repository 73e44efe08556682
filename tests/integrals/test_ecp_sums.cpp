// Angular pre-tables and the sums of one primitive pair: sphere averages and
// harmonics against closed forms, the azimuth near an axis, and the
// screening of pairs with very large exponents.
#include "integrals/ecp/ecp_angular.hpp"
#include "integrals/ecp/ecp_sums.hpp"

#include "core/errors.hpp"
#include "ecp_sphere.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace zam {
namespace {

TEST(EcpAngular, SphereAveragesAndTheirLimit)
{
    std::vector<double> t(1, -1.0);
    Preomega(0, t);
    EXPECT_EQ(t[0], 1.0);
    std::vector<double> t2(27, -1.0);
    Preomega(2, t2);
    EXPECT_EQ(t2[0], 1.0);
    EXPECT_DOUBLE_EQ(t2[2], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(t2[6], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(t2[18], 1.0 / 3.0);
    EXPECT_EQ(t2[1], -1.0); // odd entries are never written
    std::vector<double> big(40 * 40 * 40, 0.0);
    Preomega(39, big);
    const std::vector<double> expected = testing::sphere_moments(39);
    for (std::size_t i = 0; i < big.size(); ++i) {
        if (!std::isnan(expected[i])) {
            EXPECT_NEAR(big[i], expected[i], 1e-15 * expected[i]);
        }
    }
    EXPECT_EXIT(Preomega(40, big), ::testing::ExitedWithCode(fatal_exit_status), "maximum value exceeded");
}

TEST(EcpAngular, HarmonicsAgainstTheLegendreForm)
{
    for (const auto& [theta, phi] : std::vector<std::pair<double, double>>{{0.0, 0.0}, {0.7, 2.1}, {2.9, 5.5}}) {
        std::vector<double> y(17 * 17, 0.0), y0(17 * 17, 0.0);
        yrleg(16, theta, phi, y);
        yrleg0(16, theta, y0);
        for (int l = 0; l <= 16; ++l)
            for (int m = -l; m <= l; ++m) {
                const double ref = testing::real_harmonic(l, m, std::cos(theta), phi);
                EXPECT_NEAR(y[std::size_t(l * l + l + m)], ref, 1e-13) << l << " " << m;
            }
        for (int l = 0; l <= 16; ++l)
            EXPECT_NEAR(y0[std::size_t(l * l + l)], y[std::size_t(l * l + l)], 1e-13);
    }
    // Condon-Shortley sign on the x axis.
    std::vector<double> y(4, 0.0);
    yrleg(1, std::numbers::pi / 2, 0.0, y);
    EXPECT_NEAR(y[3], -std::sqrt(3.0 / (4.0 * std::numbers::pi)), 1e-16);
    EXPECT_NEAR(y[1], 0.0, 1e-16);
    std::vector<double> many(52 * 52);
    EXPECT_EXIT(yrleg(51, 1.0, 1.0, many), ::testing::ExitedWithCode(fatal_exit_status), "maximum l value exceeded");
}

// Components below 1e-6 are not an axis: the azimuth of (0.9e-6, 0.9e-6)
// is pi/4; on the axes the usual values.
TEST(EcpSums, AzimuthNearAndOnTheAxes)
{
    EXPECT_NEAR(ecp_azimuth(0.9e-6, 0.9e-6), std::numbers::pi / 4, 1e-15);
    EXPECT_EQ(ecp_azimuth(2.0, 0.0), 0.0);
    EXPECT_NEAR(ecp_azimuth(-2.0, 0.0), std::numbers::pi, 1e-15);
    EXPECT_NEAR(ecp_azimuth(0.0, 3.0), std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(ecp_azimuth(0.0, -3.0), 1.5 * std::numbers::pi, 1e-15);
    EXPECT_NEAR(ecp_azimuth(1.0, -1.0), 1.75 * std::numbers::pi, 1e-15);
}

// alpha = beta = 3e6 with alpha|CA|^2 + beta|CB|^2 = 90: |k|^2 = 4 (alpha +
// beta) E passes 2^31, and the pair still passes the screening (its bound is
// -E zeta/(alpha + beta + zeta), about 0).
TEST(EcpSums, VeryLargeExponentsPassTheScreening)
{
    const double alpha = 3.0e6, d = std::sqrt(90.0 / (2.0 * alpha));
    const std::vector<std::int32_t> n{2, 2};
    const std::vector<double> zeta{1.0, 0.8}, coef{1.0, 0.5};
    const std::vector<std::int32_t> nsl{1};
    const EcpTerms ecp{0, n, zeta, coef, 1, nsl};
    const int dpre = 4;
    std::vector<double> pre(125, 0.0);
    Preomega(dpre, pre);
    std::vector<double> ya(16, 0.0), yb(16, 0.0), q(64, 0.0), t(1, 0.0);
    const SumarScratch scratch{ya, yb, q};
    bool done = false;
    Sumar2(alpha, 1.0, alpha, 1.0, ecp, {d, 0.0, 0.0}, {d, 0.0, 0.0}, 0, 0, 0, dpre, pre, scratch, 90.0, 1e-12, t,
           done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(std::isfinite(t[0]));
    EXPECT_GT(std::abs(t[0]), 0.0);
}

} // namespace
} // namespace zam
