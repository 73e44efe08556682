// Integral-package utilities: canonical quartet order, threshold words,
// timers, the density table without screening, packed-triangle row
// offsets, the digit estimate, segment offsets, the basis descriptors of a
// task, and the automatic route for molecules worked out by hand.
#include "integrals/setup/intutil.hpp"

#include "blocking_fixture.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Quartet = std::array<std::int64_t, 4>;

// The expected quartets show the tie rule: for {3, 1, 3, 2} both pairs start with 3, so the second
// indices decide and (3,2) goes ahead of (3,1). {2, 7, 7, 1} needs a swap inside its first pair
// before the pairs can be compared.
TEST(Canquart, Examples)
{
    struct Case {
        Quartet in;
        Quartet out;
    };
    const Case cases[] = {{{1, 2, 3, 4}, {4, 3, 2, 1}}, {{2, 1, 2, 1}, {2, 1, 2, 1}}, {{3, 1, 3, 2}, {3, 2, 3, 1}},
                          {{1, 1, 2, 2}, {2, 2, 1, 1}}, {{5, 5, 5, 5}, {5, 5, 5, 5}}, {{2, 7, 7, 1}, {7, 2, 7, 1}}};
    for (const Case& c : cases)
        EXPECT_EQ(zam::canquart(c.in[0], c.in[1], c.in[2], c.in[3]), c.out)
            << c.in[0] << c.in[1] << c.in[2] << c.in[3];
}

// All eight index orders of one integral give the same canonical quartet,
// with each pair larger index first and the larger pair first.
TEST(Canquart, SameForEveryEquivalentOrder)
{
    // Four values for four indices cover each pattern of equal and distinct indices, from 1111 to
    // 4321, so ties within a pair and between pairs are included.
    for (std::int64_t i = 1; i <= 4; ++i)
        for (std::int64_t j = 1; j <= 4; ++j)
            for (std::int64_t k = 1; k <= 4; ++k)
                for (std::int64_t l = 1; l <= 4; ++l) {
                    const Quartet first = zam::canquart(i, j, k, l);
                    // Three orders swap indices inside the pairs; the other four also exchange the
                    // two pairs. With the original order they make up the eight.
                    const Quartet orders[] = {{j, i, k, l}, {i, j, l, k}, {j, i, l, k},
                                              {k, l, i, j}, {l, k, i, j}, {k, l, j, i}, {l, k, j, i}};
                    for (const Quartet& o : orders)
                        ASSERT_EQ(zam::canquart(o[0], o[1], o[2], o[3]), first) << i << j << k << l;
                    EXPECT_GE(first[0], first[1]);
                    EXPECT_GE(first[2], first[3]);
                    // The pairs are compared by first index, then by second. The >= lets two
                    // identical pairs pass, as in 2121.
                    EXPECT_TRUE(first[0] > first[2] || (first[0] == first[2] && first[1] >= first[3]));
                }
}

TEST(IntUtil, ThresholdWords)
{
    zam::thrset(1.0e-10);
    const zam::IntCtl& ctl = zam::intctl();
    // The threshold has to come back bit for bit, while the words computed from it may differ by a
    // few units in the last place.
    EXPECT_EQ(ctl.thrint, 1.0e-10);
    EXPECT_DOUBLE_EQ(ctl.thrint_inv, 1.0e10);
    EXPECT_DOUBLE_EQ(ctl.thrint_8inv, 8.0e10);
    // This word goes with the square of the threshold: (1.0e-10)^2 = 1.0e-20, times the factor
    // 0.012271846.
    EXPECT_DOUBLE_EQ(ctl.thrint_sqc, 0.012271846e-20);
}

TEST(IntUtil, InttimeClearsAllFourteenTimers)
{
    // A nonzero fill comes first, since timers that were already zero would hide a call that
    // clears nothing.
    zam::inttask().timers.fill(3.5);
    zam::inttime(0.0);
    for (const double t : zam::inttask().timers)
        EXPECT_EQ(t, 0.0);
    // The loop above passes for an array of any length, so the size is checked separately.
    EXPECT_EQ(zam::inttask().timers.size(), 14u);
}

TEST(IntUtil, DecimalDigits)
{
    // The product has to exceed 10 to count: 3 x log10(10) would be 3, yet 0 is expected at the
    // boundary, as it is for 0.5 x 4 = 2 below.
    EXPECT_EQ(zam::decdigits(2.0, 5.0, 3), 0);    // a b = 10 exactly
    EXPECT_EQ(zam::decdigits(10.0, 100.0, 2), 6); // 2 log10(1000)
    EXPECT_EQ(zam::decdigits(0.5, 4.0, 7), 0);
}

TEST(IntUtil, SegmentOffsets)
{
    // The offsets are start, start + length and start + 2 x length: 5, 8, 11. With length 0 all
    // three coincide at the start.
    EXPECT_EQ(zam::offs3a(5, 3), (std::array<std::int64_t, 3>{5, 8, 11}));
    EXPECT_EQ(zam::offs3a(1, 0), (std::array<std::int64_t, 3>{1, 1, 1}));
}

class WorkArrayTest : public testing::Test {
protected:
    // Runs before each test of the fixture, so reservations and settings from one test do not
    // carry over through the pool. The death tests match their messages against stderr, so error
    // text has to arrive there.
    void SetUp() override
    {
        blocking_test::fresh_run(200000);
        zam::set_error_unit(0);
        zam::setival("iout", 0);
    }
};

TEST_F(WorkArrayTest, RowOffsets)
{
    // One pool word holds two 4-byte entries, so 4 words give the 8 entries of the view.
    const std::int64_t index = zam::getmem(4);
    const zam::I4View iof = zam::i4view(index, 8);
    for (std::int64_t k = 1; k <= 8; ++k)
        iof.set(k, -7);
    // Zero rows must leave the table as it was; the -7 marks would reveal any write.
    zam::trirow(iof, 0);
    EXPECT_EQ(blocking_test::ints_at(index, 8), std::vector<std::int32_t>(8, -7));
    zam::trirow(iof, 4);
    // Row k starts at k(k-1)/2, so row 4 gives 4 x 3 / 2 = 6. Entries 5 to 8 lie past the
    // requested rows and keep their mark.
    EXPECT_EQ(blocking_test::ints_at(index, 8), (std::vector<std::int32_t>{0, 1, 3, 6, -7, -7, -7, -7}));
}

TEST_F(WorkArrayTest, RowOffsetsUpToTheLastFourByteRow)
{
    // The largest row count whose last offset fits a signed 4-byte integer: 2147450880 is below
    // 2147483647, while row 65537 would need 2147516416.
    const std::int64_t n = 65536;
    const zam::I4View iof = zam::i4view(zam::getmem(n / 2), n);
    zam::trirow(iof, n);
    EXPECT_EQ(iof.get(n), 2147450880); // 65536 x 65535 / 2
}

TEST_F(WorkArrayTest, DensityTableWithoutScreening)
{
    // Starts away from 1.0 so that the final check proves dmxone sets this shared value as well as
    // the table.
    zam::intctl().dens_max2 = 0.25;
    // Three shells need 3 x 3 = 9 words; the tenth is a guard that must keep its -1.0.
    const std::int64_t index = zam::getmem(10);
    const std::span<double> words = zam::work_span(index, 10);
    std::ranges::fill(words, -1.0);
    zam::dmxone(3, words);
    for (std::int64_t k = 0; k < 9; ++k)
        EXPECT_EQ(words[std::size_t(k)], 1.0) << k;
    EXPECT_EQ(words[9], -1.0);
    EXPECT_EQ(zam::intctl().dens_max2, 1.0);
}

TEST_F(WorkArrayTest, BasisDescriptorsInPositionOrder)
{
    // Each key gets its own value, for example ibas_2 = 201, so a swapped field or a swapped
    // position shows up in the comparison.
    const char* stems[] = {"inx", "ibas", "ncs", "ncf", "nsh", "nbf"};
    for (std::int32_t n = 1; n <= 4; ++n)
        for (std::int32_t s = 0; s < 6; ++s)
            zam::setival(std::string(stems[s]) + "_" + std::to_string(n), 100 * n + s);
    const std::array<zam::BasisDescriptor, 4> positions = zam::rdbas4();
    for (std::int64_t n = 1; n <= 4; ++n) {
        const zam::BasisDescriptor& p = positions[std::size_t(n - 1)];
        EXPECT_EQ((std::array<std::int64_t, 6>{p.inx, p.ibas, p.ncs, p.ncf, p.nsh, p.nbf}),
                  (std::array<std::int64_t, 6>{100 * n, 100 * n + 1, 100 * n + 2, 100 * n + 3, 100 * n + 4,
                                               100 * n + 5}));
    }
}

// Builds a table with one record per atom, numbered from 1, and sets just the charges. The records
// live in the work pool, so the table is usable only until the pool is started afresh, and
// repeated calls within a test keep taking more words.
zam::NucTable nuclei(const std::vector<double>& charges)
{
    const auto na = std::int64_t(charges.size());
    const zam::NucTable nuc(zam::work_span(zam::getmem(zam::nuc_record_words * na), zam::nuc_record_words * na));
    for (std::int64_t a = 1; a <= na; ++a)
        nuc.set_charge(a, charges[std::size_t(a - 1)]);
    return nuc;
}

// Expands (charge, count) groups into one charge per atom, in group order: {{6, 4}, {1, 10}}
// becomes 14 entries.
std::vector<double> molecule(std::initializer_list<std::pair<double, int>> groups)
{
    std::vector<double> charges;
    for (const auto& [charge, count] : groups)
        charges.insert(charges.end(), std::size_t(count), charge);
    return charges;
}

// Worked by hand from the rules (P the closing atomic number of the period,
// w = n P, S = sum w, avg = S / d, q = na / d, integer division):
//   H2O: w(H) 4, w(O) 10, avg 7; P(O) = 10 > 7: route 1.
//   C6H6: avg (12 + 60) / 2 = 36; cmax 6 (C wins the tie), q 6, Pc 60 > 36: route 2.
//   C2H3: avg (6 + 20) / 2 = 13; Pc = 3 x 2 = 6; cp 2 >= q 2 and Pmax 20 > 13: route 2.
//   CO: avg 10, no test above passes with equality; cmax 1 <= 3: route 1.
//   C4H10: avg 30; cmax 10 >= q 7 but Pc 20; cp 4 < 7; cmax + cp = 14 = 2 na / d;
//   Pc + Pmax = 60 = 2 S / d: route 1.
TEST_F(WorkArrayTest, RouteOfMolecules)
{
    struct Case {
        const char* name;
        std::vector<double> charges;
        std::int32_t route;
    };
    // The 15-atom cases turn on integer division: q = 15 / 2 = 7, so the two counts sum to 15,
    // above 2q = 14, and give route 2. In C4H10 the sum only equals 14. C4O4 meets its limits with
    // equality throughout (avg 40, q 4) and stays on route 1.
    const Case cases[] = {
        {"Ne", {10}, 1},
        {"H2", {1, 1}, 2},
        {"H2O", {8, 1, 1}, 1},
        {"CH4", molecule({{6, 1}, {1, 4}}), 1},
        {"C6H6", molecule({{6, 6}, {1, 6}}), 2},
        {"C2H3", molecule({{6, 2}, {1, 3}}), 2},
        {"CO", {6, 8}, 1},
        {"C4H10", molecule({{6, 4}, {1, 10}}), 1},
        {"C4O4", molecule({{6, 4}, {8, 4}}), 1},
        {"C5H10, 15 atoms", molecule({{6, 5}, {1, 10}}), 2},
        {"He9Ne6, 15 atoms", molecule({{2, 9}, {10, 6}}), 2},
        {"one atom, ghost", {0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::routesel(std::int64_t(c.charges.size()), nuclei(c.charges)), c.route) << c.name;
}

// Charges below 1 after rounding (ghosts, dummies) are not counted, and no
// charge is counted above 117.
TEST_F(WorkArrayTest, RouteWithGhostsAndHeavyCharges)
{
    struct Case {
        const char* name;
        std::vector<double> charges;
        std::int32_t route;
    };
    // Pairs of cases straddle a rounding limit. {0.49, 8} leaves one counted element and gives
    // route 2; {0.5, 8} counts H and O, with avg (2 + 10) / 2 = 6 and P(O) = 10 > 6, hence route
    // 1. Likewise 150 and 300 both count as 117, a single element, while 200 beside H leaves two.
    const Case cases[] = {
        {"only ghosts", {0, 0, 0}, 2},
        {"small charges", {0.2, 0.49, -3}, 2},
        {"H2O with a ghost", {8, 1, 1, 0}, 1},
        {"0.49 is no atom", {0.49, 8}, 2},
        {"0.5 rounds to H", {0.5, 8}, 1},
        {"1.5 rounds to He", {1.5, 2}, 2},
        {"1.49 stays H", {1.49, 2}, 1},
        {"charge 200 as 117", {200, 1}, 1},
        {"two charges above 117", {150, 300}, 2},
        {"infinite charge", {std::numeric_limits<double>::infinity(), 1}, 1},
        {"not a number", {std::numeric_limits<double>::quiet_NaN(), 6, 6}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::routesel(std::int64_t(c.charges.size()), nuclei(c.charges)), c.route) << c.name;
}

using WorkArrayDeathTest = WorkArrayTest;

TEST_F(WorkArrayDeathTest, RowOffsetsBeyondFourBytes)
{
    // The view has room for 80000 rows, so the offset range is what stops the call, not the table
    // length.
    const zam::I4View iof = zam::i4view(zam::getmem(40000), 80000);
    EXPECT_EXIT(zam::trirow(iof, 65537), testing::ExitedWithCode(1), "too many rows for 4-byte offsets");
}

TEST_F(WorkArrayDeathTest, RowOffsetTableTooShort)
{
    // Two words hold four entries, one fewer than the five rows asked for.
    const zam::I4View iof = zam::i4view(zam::getmem(2), 4);
    EXPECT_EXIT(zam::trirow(iof, 5), testing::ExitedWithCode(1), "row-offset table too short");
}

TEST_F(WorkArrayDeathTest, DensityTableTooShort)
{
    // Eight words are one short of the 3 x 3 table.
    const std::span<double> words = zam::work_span(zam::getmem(8), 8);
    EXPECT_EXIT(zam::dmxone(3, words), testing::ExitedWithCode(1), "density table too short");
}

TEST_F(WorkArrayDeathTest, RouteWithoutAtoms)
{
    // The atom count of zero must end the run with the message; the empty table holds no charges
    // to work from.
    EXPECT_EXIT(zam::routesel(0, zam::NucTable{}), testing::ExitedWithCode(1), "no atoms for the route choice");
}

} // namespace
