// The packed integers of the MP2 files: the three ranges of the encoding at
// their borders, the values that vanish, and the round trip.
#include "mp2/packed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr double two31 = 2147483648.0;

TEST(PackedIntegers, RangesAndBorders)
{
    struct Case {
        double w; // value in units
        std::int32_t p;
        int n;
    };
    const Case cases[] = {
        {0.0, 0, 0},
        {0.999, 0, 0},                      // below one unit: vanishes
        {-0.5, 0, 0},
        {12.75, 12, 0},                     // truncation toward zero
        {-12.75, -12, 0},
        {two31 - 1.0, 2147483647, 0},       // top of the first range
        {two31 + 5.0, 5, 1},                // second range
        {-(3.0 * two31 + 7.0), -7, 3},
        {two31, 1, 1},                      // remainder 0: one unit kept
        {-2.0 * two31, -1, 2},
        {127.0 * two31 + 9.0, 9, 127},      // top of the second range
        {128.0 * two31, 274877906, -3},     // third range: 128 2^31 = 2.749e11 -> k = 3
        {-5.0e15, -500000000, -7},        // 2.3e6 2^31 -> k = 7
    };
    for (const Case& c : cases) {
        // A unit of a power of two keeps w exact.
        const double t = 1.0 / 1024.0;
        const zam::Packed v = zam::pack(c.w * t, t);
        EXPECT_EQ(v.p, c.p) << c.w;
        EXPECT_EQ(int(v.n), c.n) << c.w;
    }
}

TEST(PackedIntegers, RoundTrip)
{
    const double t = 1.0 / 1024.0;
    // Exact integers of units in the first two ranges; nine digits beyond.
    for (const double w : {1.0, -77.0, 2.0e9, -2.1e9, 5.0e9, -1.0e11, 2.7e11})
        EXPECT_EQ(zam::unpack(zam::pack(w * t, t), t), std::trunc(w) * t) << w;
    for (const double w : {3.0e11, -7.123456789e14, 1.0e20}) {
        const double back = zam::unpack(zam::pack(w * t, t), t);
        EXPECT_NEAR(back / (w * t), 1.0, 1.0e-8) << w;
    }
    // The kept unit of a remainder of 0 is one unit off.
    EXPECT_EQ(zam::unpack(zam::pack(two31 * t, t), t), (two31 + 1.0) * t);
}

TEST(PackedIntegersDeathTest, ValuesThatCannotBePacked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(zam::pack(std::nan(""), 1.0e-9), "not a number");
    EXPECT_DEATH(zam::pack(1.0, 0.0), "positive number");
    EXPECT_DEATH(zam::pack(1.0e300, 1.0e-100), "too large");
}

} // namespace
