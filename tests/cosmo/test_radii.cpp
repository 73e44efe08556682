// Cavity radii: table lookups, user radii files against the atoms of a
// nuclear table, symbols, segment counts per sphere and the segment bound.
#include "cosmo/radii.hpp"

#include "common/test_scratch.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(CosmoRadii, TableRadiiByElement)
{
    struct Case {
        std::int32_t z;
        double cosmo;
        double bondi;
    };
    const Case cases[] = {{1, 1.3, 1.2}, {8, 1.72, 1.52}, {5, 2.0475, 1.8}, {3, 0.0, 1.82},
                          {20, 0.0, 0.0}, {92, 0.0, 1.86}, {0, 0.0, 0.0}, {-1, 0.0, 0.0}, {94, 0.0, 0.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(zam::cosmo_table_radius(c.z), c.cosmo) << c.z;
        EXPECT_EQ(zam::bondi_radius(c.z), c.bondi) << c.z;
    }
}

TEST(CosmoRadii, SymbolsFromAtomNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"CL1     ", "cl      "}, {"C12     ", "c       "}, {"H*      ", "h       "},
        {"Fe      ", "fe      "}, {"FE1     ", "fe      "}, {"O\"      ", "o       "}, {"c       ", "c       "}};
    for (const auto& [name, symbol] : cases)
        EXPECT_EQ(zam::cosmo_symbol(name), symbol) << name;
}

TEST(CosmoRadii, SegmentCountsRoundDownToGridSizes)
{
    struct Case {
        std::int64_t given;
        std::int32_t nspa;
        std::int32_t nsph;
    };
    const Case cases[] = {{92, 92, 32},     {100, 92, 32},    {200, 162, 42},  {362, 362, 122},
                          {1082, 1082, 362}, {42, 42, 12},    {41, 32, 12},    {12, 12, 12}};
    for (const Case& c : cases) {
        const zam::SegmentCounts counts = zam::cosmo_segment_counts(c.given);
        EXPECT_EQ(counts.nspa, c.nspa) << c.given;
        EXPECT_EQ(counts.nsph, c.nsph) << c.given;
    }
    for (std::int64_t n = 6; n <= 31; ++n) {
        const zam::SegmentCounts counts = zam::cosmo_segment_counts(n);
        EXPECT_EQ(counts.nspa, 12) << n;
        EXPECT_EQ(counts.nsph, 12) << n;
    }
    // The result is always the largest accepted grid size not above n.
    for (std::int64_t n = 12; n <= 3000; ++n) {
        const std::int32_t got = zam::cosmo_segment_counts(n).nspa;
        std::int64_t best = 0;
        for (std::int64_t p3 = 1; p3 <= n; p3 *= 3)
            for (std::int64_t p = p3; p <= n; p *= 4)
                if (10 * p + 2 <= n)
                    best = std::max(best, 10 * p + 2);
        EXPECT_EQ(got, best) << n;
    }
}

TEST(CosmoRadiiDeath, TooFewSegmentsAreRefused)
{
    for (std::int64_t n : {5, 2, 1, 0, -3})
        EXPECT_EXIT(zam::cosmo_segment_counts(n), testing::ExitedWithCode(1), "10\\*3\\*\\*k\\*4\\*\\*l\\+2") << n;
}

TEST(CosmoRadii, SegmentBound)
{
    EXPECT_EQ(zam::cosmo_maxnps(3, 8, 92, 32), 532);
    EXPECT_EQ(zam::cosmo_maxnps(2, 4, 92, 32), 374);
    EXPECT_EQ(zam::cosmo_maxnps(0, 1, 92, 32), 38);
}

} // namespace
