// Plans of the FFT library: factorisation order, the packed factor table at
// byte 16n (complex) or 8n (real), the twiddle tables against cos and sin of
// their angles, what a set-up leaves alone, and lengths below 1.
#include "ftc/fft.hpp"

#include "core/fatal_matcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double two_pi = 6.283185307179586;

std::int32_t entry(const std::vector<double>& plan, std::int64_t byte_offset, int e)
{
    std::int32_t value;
    std::memcpy(&value, reinterpret_cast<const char*>(plan.data()) + byte_offset + 4 * (e - 1), 4);
    return value;
}

std::vector<std::int32_t> factors(const std::vector<double>& plan, std::int64_t byte_offset)
{
    std::vector<std::int32_t> f;
    for (int e = 3; e < 3 + entry(plan, byte_offset, 2); ++e)
        f.push_back(entry(plan, byte_offset, e));
    return f;
}

// A plan array full of a recognisable pattern, to see what a set-up writes.
std::vector<double> marked_plan(std::int64_t words)
{
    return std::vector<double>(std::size_t(words), -7.25);
}

struct FactorCase {
    bool complex;
    std::int32_t n;
    std::vector<std::int32_t> expected;
};

TEST(FftPlan, FactorTables)
{
    const FactorCase cases[] = {
        {true, 12, {3, 4}},      {true, 96, {2, 3, 4, 4}}, {true, 6, {2, 3}},     {true, 14, {2, 7}},
        {true, 18, {2, 3, 3}},   {true, 49, {7, 7}},       {true, 2, {2}},        {true, 4, {4}},
        {true, 8, {2, 4}},       {true, 7, {7}},           {true, 120, {2, 3, 4, 5}},
        {false, 12, {4, 3}},     {false, 96, {2, 4, 4, 3}}, {false, 8, {2, 4}},   {false, 16, {4, 4}},
        {false, 90, {2, 3, 3, 5}}, {false, 5, {5}},        {false, 143, {11, 13}}, {false, 4, {4}},
    };
    for (const FactorCase& c : cases) {
        std::vector<double> plan = marked_plan(2 * c.n + 15);
        if (c.complex)
            zam::vzffti(c.n, plan);
        else
            zam::vrffti(c.n, plan);
        const std::int64_t offset = c.complex ? 16 * c.n : 8 * c.n;
        EXPECT_EQ(entry(plan, offset, 1), c.n) << c.n;
        EXPECT_EQ(factors(plan, offset), c.expected) << (c.complex ? "complex " : "real ") << c.n;
    }
}

// Every pair of every block against its angle m j L 2 pi / n; radices above 5
// hold the root (cos 2 pi j/p, sin 2 pi j/p) in the first pair of a block.
TEST(FftPlan, ComplexTwiddles)
{
    for (const std::int32_t n : {2, 6, 7, 12, 14, 49, 77, 96, 120}) {
        std::vector<double> plan = marked_plan(2 * n + 15);
        zam::vzffti(n, plan);
        const std::vector<std::int32_t> f = factors(plan, 16 * n);
        std::int64_t pair = 0; // 0-based pair of the block start
        std::int64_t l1 = 1;
        for (const std::int32_t p : f) {
            const std::int64_t ido = n / (l1 * p);
            for (std::int64_t j = 1; j < p; ++j) {
                for (std::int64_t m = 0; m < ido; ++m) {
                    const double angle = double(m * j * l1) * two_pi / n;
                    const double c = plan[std::size_t(2 * (pair + m))];
                    const double s = plan[std::size_t(2 * (pair + m) + 1)];
                    if (m == 0 && p > 5) {
                        EXPECT_NEAR(c, std::cos(two_pi * double(j) / p), 1e-15) << n;
                        EXPECT_NEAR(s, std::sin(two_pi * double(j) / p), 1e-15) << n;
                    } else {
                        EXPECT_NEAR(c, std::cos(angle), 1e-15) << n << " pair " << pair + m;
                        EXPECT_NEAR(s, std::sin(angle), 1e-15) << n << " pair " << pair + m;
                    }
                }
                pair += ido;
            }
            l1 *= p;
        }
    }
    std::vector<double> plan = marked_plan(2 * 7 + 15);
    zam::vzffti(7, plan);
    EXPECT_EQ(plan[0], std::cos(two_pi / 7));
    EXPECT_EQ(plan[1], std::sin(two_pi / 7));
    std::vector<double> two = marked_plan(2 * 2 + 15);
    zam::vzffti(2, two);
    EXPECT_EQ(two[0], 1.0);
    EXPECT_EQ(two[1], 0.0);
    EXPECT_EQ(two[2], std::cos(two_pi / 2));
    EXPECT_NEAR(two[3], 0.0, 1e-15);
}

TEST(FftPlan, RealTwiddles)
{
    // n = 8: factors (2, 4); the factor 2 (R = 4) has one pair, words 3, 4
    // and everything up to the factor table stay unwritten.
    std::vector<double> plan = marked_plan(8 + 15);
    zam::vrffti(8, plan);
    EXPECT_EQ(plan[0], std::cos(two_pi / 8));
    EXPECT_EQ(plan[1], std::sin(two_pi / 8));
    for (int w = 2; w < 8; ++w)
        EXPECT_EQ(plan[std::size_t(w)], -7.25) << w;

    // n = 96 = (2, 4, 4, 3): every written word against its angle.
    const std::int32_t n = 96;
    std::vector<double> big = marked_plan(n + 15);
    zam::vrffti(n, big);
    const std::vector<std::int32_t> f = factors(big, 8 * n);
    std::int64_t start = 0;
    std::int64_t l1 = 1;
    for (std::size_t k = 0; k + 1 < f.size(); ++k) {
        const std::int64_t ido = n / (l1 * f[k]);
        for (std::int64_t j = 1; j < f[k]; ++j) {
            for (std::int64_t q = 1; q <= (ido - 1) / 2; ++q) {
                const double angle = double(q * j * l1) * two_pi / n;
                EXPECT_NEAR(big[std::size_t(start + 2 * q - 2)], std::cos(angle), 1e-15);
                EXPECT_NEAR(big[std::size_t(start + 2 * q - 1)], std::sin(angle), 1e-15);
            }
            start += ido;
        }
        l1 *= f[k];
    }
}

TEST(FftPlan, RealPrimeWritesNoTwiddleAndClearsTheTable)
{
    for (const std::int32_t n : {5, 7, 97}) {
        std::vector<double> plan = marked_plan(n + 15);
        zam::vrffti(n, plan);
        for (std::int32_t w = 0; w < n; ++w)
            EXPECT_EQ(plan[std::size_t(w)], -7.25) << n;
        EXPECT_EQ(entry(plan, 8 * n, 1), n);
        EXPECT_EQ(entry(plan, 8 * n, 2), 1);
        EXPECT_EQ(entry(plan, 8 * n, 3), n);
        for (int e = 4; e <= 15; ++e)
            EXPECT_EQ(entry(plan, 8 * n, e), 0) << n << " entry " << e;
    }
}

TEST(FftPlan, LengthOneLeavesThePlanUntouched)
{
    const std::vector<double> before = marked_plan(17);
    std::vector<double> plan = before;
    zam::vzffti(1, plan);
    EXPECT_EQ(std::memcmp(plan.data(), before.data(), before.size() * sizeof(double)), 0);
    zam::vrffti(1, plan);
    EXPECT_EQ(std::memcmp(plan.data(), before.data(), before.size() * sizeof(double)), 0);
}

// A length below 1 never ends the factorisation (0) or misfactors
// (negative): both set-ups stop instead. A plan array without room for the
// table is refused too.
TEST(FftPlanDeath, BadLengthsAndShortPlans)
{
    std::vector<double> plan(64);
    EXPECT_FATAL(zam::vzffti(0, plan), 1, "vzffti", "transform length must be positive", 0, 0);
    EXPECT_FATAL(zam::vrffti(-6, plan), 1, "vrffti", "transform length must be positive", -6, 0);
    std::vector<double> small(20);
    EXPECT_FATAL(zam::vzffti(4, small), 1, "vzffti", "plan array too short", 20, 23);
    EXPECT_FATAL(zam::vrffti(6, small), 1, "vrffti", "plan array too short", 20, 21);
}

} // namespace
