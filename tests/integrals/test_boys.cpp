#include "integrals/boys.hpp"

#include "boys_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace zam {
namespace {

constexpr double two_over_sqrt_pi = 1.1283791670955125739;

double relative_error(double value, double reference)
{
    return std::abs(value - reference) / std::abs(reference);
}

// Every order 0..m of every request m = 0..24 at every reference argument:
// each request takes its own branch (table step, upward or downward
// recursion), and each branch must reach the reference.
TEST(Boys, MatchesHighPrecisionReference)
{
    const auto reference = testing::load_boys_reference();
    ASSERT_GT(reference.size(), 100u);
    double worst = 0.0;
    std::array<double, 25> f{};
    for (const auto& row : reference) {
        for (std::int64_t m = 0; m <= 24; ++m) {
            boysf(row.t, m, f);
            for (std::int64_t k = 0; k <= m; ++k) {
                const double err = relative_error(f[k], two_over_sqrt_pi * row.f[k]);
                worst = std::max(worst, err);
                EXPECT_LE(err, 1e-13) << "T=" << row.t << " m=" << m << " order " << k;
            }
        }
    }
    RecordProperty("worst_relative_error", std::to_string(worst));
    std::printf("worst relative error of boysf: %.3g\n", worst);
}

// The bare asymptotic form B_k = B_(k-1)(k - 1/2)/T, once used for every
// order beyond T = 30..44, is off in the 2nd to 7th digit at high orders.
TEST(Boys, HighOrdersBeyondTheAsymptoticSwitchAreExact)
{
    struct Case {
        double t;
        std::int64_t m;
    };
    const auto reference = testing::load_boys_reference();
    for (const Case c : {Case{30.01, 20}, Case{30.01, 24}, Case{44.0, 20}, Case{44.0, 24}, Case{60.0, 24},
                         Case{85.0, 24}}) {
        const auto row = std::find_if(reference.begin(), reference.end(), [&](const auto& r) { return r.t == c.t; });
        ASSERT_NE(row, reference.end()) << c.t;
        std::array<double, 25> f{};
        boysf(c.t, c.m, f);
        EXPECT_LE(relative_error(f[0], two_over_sqrt_pi * row->f[0]), 1e-14) << c.t << " " << c.m;
        EXPECT_LE(relative_error(f[c.m], two_over_sqrt_pi * row->f[c.m]), 1e-13) << c.t << " " << c.m;
    }
}

TEST(Boys, SpecialValues)
{
    std::array<double, 25> f{};
    boysf(0.0, 24, f);
    for (int k = 0; k <= 24; ++k)
        EXPECT_DOUBLE_EQ(f[k], two_over_sqrt_pi / (2 * k + 1)) << k;
    EXPECT_DOUBLE_EQ(f[24], two_over_sqrt_pi / 49.0);

    boysf(-0.0, 3, f);
    EXPECT_DOUBLE_EQ(f[3], two_over_sqrt_pi / 7.0);

    boysf(44.0, 0, f);
    EXPECT_EQ(f[0], 1.0 / std::sqrt(44.0));

    boysf(std::numeric_limits<double>::infinity(), 5, f);
    for (int k = 0; k <= 5; ++k)
        EXPECT_EQ(f[k], 0.0);

    BoysCm& area = boyscm();
    area.targ = 0.0;
    area.fval = {-1.0, -1.0, -7.0};
    boys01();
    EXPECT_DOUBLE_EQ(area.fval[0], two_over_sqrt_pi);
    EXPECT_DOUBLE_EQ(area.fval[1], two_over_sqrt_pi / 3.0);
    EXPECT_EQ(area.fval[2], -7.0);

    area.targ = 2.5;
    boys01();
    boysf(2.5, 1, f);
    EXPECT_EQ(area.fval[0], f[0]);
    EXPECT_EQ(area.fval[1], f[1]);
}

// Orders far above the table, on both sides of the choice between upward
// and downward recursion (2m + 1 = T). References: B_m(T) from mpmath at 40
// digits, (2/sqrt(pi)) gammainc(m+1/2, 0, T) / (2 T^(m+1/2)).
TEST(Boys, HighOrders)
{
    struct Case {
        double t;
        std::int64_t m;
        double b;
    };
    const Case cases[] = {
        {0.3, 100, 0.0041711532839254168446},     {12.0, 100, 3.911042010260363397e-8},
        {45.0, 60, 9.123193717885070657e-22},     {45.0, 100, 2.8698024299541420119e-22},
        {120.0, 100, 5.6162033777838606426e-53},  {199.0, 100, 4.8545801230516113598e-75},
        {201.0, 100, 1.7769781257919023178e-75},  {250.0, 100, 5.3445972144486955908e-85},
        {250.0, 40, 5.5476959388936305322e-51},
    };
    std::vector<double> f(boys_max_order + 1);
    for (const Case& c : cases) {
        boysf(c.t, c.m, f);
        EXPECT_LE(relative_error(f[c.m], c.b), 1e-13) << c.t << " " << c.m;
        // The lower orders obey B_k = (2T B_(k+1) + E)/(2k + 1).
        const double e = two_over_sqrt_pi * std::exp(-c.t);
        for (std::int64_t k = 0; k < c.m; ++k)
            EXPECT_LE(relative_error((2.0 * c.t * f[k + 1] + e) / static_cast<double>(2 * k + 1), f[k]), 1e-13)
                << c.t << " " << k;
    }
}

// Exits 0 when the first boysf call of the process gives the right value.
[[noreturn]] void first_call_and_exit()
{
    std::array<double, 4> f{};
    boysf(1.25, 3, f);
    // F_0(T) = sqrt(pi/(4T)) erf(sqrt T), scaled by 2/sqrt(pi).
    const double b0 = std::erf(std::sqrt(1.25)) / std::sqrt(1.25);
    std::exit(relative_error(f[0], b0) < 1e-14 ? 0 : 3);
}

// A fresh process whose first call is boysf (no boystab) gets correct values.
TEST(BoysDeathTest, FirstCallBuildsTheTables)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_call_and_exit(), ::testing::ExitedWithCode(0), "");
}

TEST(BoysDeathTest, BadRequestsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::array<double, 4> f{};
    EXPECT_EXIT(boysf(std::nan(""), 3, f), ::testing::ExitedWithCode(1), "argument is not a number");
    EXPECT_EXIT(boysf(-0.5, 3, f), ::testing::ExitedWithCode(1), "negative argument");
    EXPECT_EXIT(boysf(1.0, -1, f), ::testing::ExitedWithCode(1), "order out of range");
    EXPECT_EXIT(boysf(1.0, boys_max_order + 1, f), ::testing::ExitedWithCode(1), "order out of range");
    EXPECT_EXIT(boysf(1.0, 4, f), ::testing::ExitedWithCode(1), "result array too short");
    boyscm().targ = std::nan("");
    EXPECT_EXIT(boys01(), ::testing::ExitedWithCode(1), "boysf");
}

} // namespace
} // namespace zam
