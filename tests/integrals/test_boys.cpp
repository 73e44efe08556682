#include "integrals/oneel/boys.hpp"

#include "boys_reference.hpp"
#include "core/lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <string>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <span>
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

// Arguments on and next to every switch of boysf: the ends of the fine and
// coarse table rows, T = 5 and 44, and T = 2m + 1 for each order m; the
// rest spread over [0, 1e3]. Shuffled, so that every pass of the batch mixes
// the branches.
std::vector<double> branch_grid()
{
    std::vector<double> t{0.0, -0.0, 1e-300, 1e-15, 1e-8, std::numeric_limits<double>::infinity()};
    const auto around = [&](double x) {
        t.push_back(x);
        t.push_back(std::nextafter(x, 0.0));
        t.push_back(std::nextafter(x, 2.0 * x + 1.0));
    };
    for (int k = 1; k <= 500; ++k)
        around(0.01 * k);
    for (int k = 1; k <= 2000; ++k)
        around(5.0 + 0.02 * k);
    for (int m = 0; m <= boys_max_order; ++m)
        around(2.0 * m + 1.0);
    for (int k = 0; k <= 400; ++k)
        t.push_back(44.0 * std::pow(1000.0 / 44.0, k / 400.0));
    std::mt19937_64 gen(7);
    std::shuffle(t.begin(), t.end(), gen);
    return t;
}

// boysf_batch(m, t, out, ld) against boysf(t[q], m) for every q: equal to
// the last bit, every order; the words between the rows untouched.
void expect_batch_equals_scalar(const std::vector<double>& t, std::int64_t m)
{
    const std::int64_t n = static_cast<std::int64_t>(t.size());
    const std::int64_t ld = n + 3;
    constexpr double untouched = -12345.0;
    std::vector<double> out(static_cast<std::size_t>(m * ld + n + 3), untouched);
    boysf_batch(m, t, out, ld);
    std::vector<double> f(static_cast<std::size_t>(m + 1));
    std::int64_t mismatches = 0;
    for (std::int64_t q = 0; q < n; ++q) {
        boysf(t[std::size_t(q)], m, f);
        for (std::int64_t k = 0; k <= m; ++k) {
            const double batch = out[std::size_t(k * ld + q)];
            if (batch != f[std::size_t(k)] && mismatches++ < 10)
                ADD_FAILURE() << "T=" << t[std::size_t(q)] << " m=" << m << " order " << k << ": " << batch
                              << " against " << f[std::size_t(k)];
        }
    }
    EXPECT_EQ(mismatches, 0) << "m=" << m;
    for (std::int64_t k = 0; k <= m; ++k)
        for (std::int64_t pad = n; pad < ld && k * ld + pad < std::int64_t(out.size()); ++pad)
            ASSERT_EQ(out[std::size_t(k * ld + pad)], untouched) << "order " << k;
}

TEST(BoysBatch, EqualsScalarRoutineOnBranchBoundaries)
{
    const std::vector<double> grid = branch_grid();
    for (std::int64_t m = 0; m <= 24; ++m)
        expect_batch_equals_scalar(grid, m);
    // Orders beyond the table step: the downward recursion from a high start
    // and the upward one on both sides of T = 2m + 1.
    std::vector<double> sparse;
    for (std::size_t q = 0; q < grid.size(); q += 5)
        sparse.push_back(grid[q]);
    for (int m = 0; m <= boys_max_order; ++m)
        sparse.push_back(2.0 * m + 1.0);
    for (const std::int64_t m : {std::int64_t{25}, std::int64_t{30}, std::int64_t{40}, std::int64_t{41}, std::int64_t{60}, boys_max_order})
        expect_batch_equals_scalar(sparse, m);
}

// Batches of every length up to a few passes, each starting with arguments
// of a different branch, so the paired lanes and their single tail see
// every mix.
TEST(BoysBatch, EveryLengthAndStart)
{
    const std::vector<double> mix{0.0, 3.7, 50.0, 1e3, 0.004, 44.0, 20.0, 7.5, 43.99, 2.0e2, 0.5};
    for (const std::int64_t n : {1, 2, 3, 5, 127, 128, 129, 257}) {
        for (std::size_t shift = 0; shift < mix.size(); ++shift) {
            std::vector<double> t(static_cast<std::size_t>(n));
            for (std::size_t q = 0; q < t.size(); ++q)
                t[q] = mix[(q + shift) % mix.size()];
            for (const std::int64_t m : {0, 1, 2, 7, 21})
                expect_batch_equals_scalar(t, m);
        }
    }
}

// Above T = 44 the batch leaves out E = (2/sqrt(pi)) e^(-T) from the upward
// steps it cannot change and forms it at the first one it can: dense
// arguments over the range where that step moves from the first order to
// none (E underflows near T = 745), every order the upward recursion
// serves, bit for bit against boysf, which always subtracts E.
TEST(BoysBatch, UpwardStepsLeaveOutOnlyAnExponentialThatChangesNoBit)
{
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> spread(44.0, 760.0);
    std::vector<double> t(3000);
    for (double& x : t)
        x = spread(gen);
    for (const double x : {44.0, 60.0, 100.0, 700.0, 745.0, 746.0, 1e4, 1e12, 1e300})
        t.push_back(x);
    for (std::int64_t m = 1; m <= 21; ++m)
        expect_batch_equals_scalar(t, m);
}

// The four-lane copies of the table steps and the downward rows (chosen
// where the processor has them) and the portable code give the same bits:
// batches of every length around the lane counts and of a whole pass, of
// arguments from every branch, every order of the table step and a few
// beyond it. The portable run is also held against boysf itself.
TEST(BoysBatch, FourLaneAndPortableCopiesGiveTheSameBits)
{
    const std::vector<double> grid = branch_grid();
    std::vector<std::vector<double>> batches{grid};
    for (const std::size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 131}) {
        std::vector<double> t(n);
        for (std::size_t q = 0; q < n; ++q)
            t[q] = grid[(q * 37 + n) % grid.size()];
        batches.push_back(t);
    }
    const auto run = [](const std::vector<double>& t, std::int64_t m) {
        const std::int64_t n = static_cast<std::int64_t>(t.size());
        std::vector<double> out(static_cast<std::size_t>((m + 1) * n), -1.0);
        boysf_batch(m, t, out, n);
        return out;
    };
    for (const std::vector<double>& t : batches)
        for (std::int64_t m = 0; m <= 24; ++m) {
            const std::vector<double> wide = run(t, m);
            std::vector<double> portable;
            {
                const lanes::PortableOnly only;
                ASSERT_FALSE(lanes::wide());
                portable = run(t, m);
                if (t.size() == grid.size())
                    expect_batch_equals_scalar(t, m);
            }
            for (std::size_t w = 0; w < wide.size(); ++w)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(wide[w]), std::bit_cast<std::uint64_t>(portable[w]))
                    << "n=" << t.size() << " m=" << m << " word " << w;
        }
}

TEST(BoysBatch, MatchesHighPrecisionReference)
{
    const auto reference = testing::load_boys_reference();
    std::vector<double> t;
    for (const auto& row : reference)
        t.push_back(row.t);
    const std::int64_t n = static_cast<std::int64_t>(t.size());
    for (std::int64_t m = 0; m <= 24; ++m) {
        std::vector<double> out(static_cast<std::size_t>((m + 1) * n));
        boysf_batch(m, t, out, n);
        for (std::int64_t q = 0; q < n; ++q)
            for (std::int64_t k = 0; k <= m; ++k)
                EXPECT_LE(relative_error(out[std::size_t(k * n + q)],
                                         two_over_sqrt_pi * reference[std::size_t(q)].f[std::size_t(k)]),
                          1e-13)
                    << "T=" << t[std::size_t(q)] << " m=" << m << " order " << k;
    }
}

TEST(BoysBatch, EmptyBatchWritesNothing)
{
    std::array<double, 2> out{-1.0, -2.0};
    boysf_batch(5, {}, out, 0);
    boysf_batch(0, {}, std::span<double>{}, 0);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[1], -2.0);
}

TEST(BoysBatchDeathTest, BadRequestsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::array<double, 3> t{1.0, 2.0, 3.0};
    std::array<double, 12> out{};
    EXPECT_EXIT(boysf_batch(-1, t, out, 3), ::testing::ExitedWithCode(1), "order out of range");
    EXPECT_EXIT(boysf_batch(boys_max_order + 1, t, out, 3), ::testing::ExitedWithCode(1), "order out of range");
    EXPECT_EXIT(boysf_batch(1, t, out, 2), ::testing::ExitedWithCode(1), "row stride");
    // Rows 0..3 at stride 3 need 12 words; at stride 4, 15.
    EXPECT_EXIT(boysf_batch(3, t, out, 4), ::testing::ExitedWithCode(1), "result array too short");
    const std::array<double, 3> nan_arg{1.0, std::nan(""), 3.0};
    EXPECT_EXIT(boysf_batch(3, nan_arg, out, 3), ::testing::ExitedWithCode(1), "argument is not a number");
    const std::array<double, 3> negative{1.0, 60.0, -1e-300};
    EXPECT_EXIT(boysf_batch(0, negative, out, 3), ::testing::ExitedWithCode(1), "negative argument");
}

} // namespace
} // namespace zam
