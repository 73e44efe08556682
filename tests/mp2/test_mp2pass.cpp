// The helpers of the MP2 passes: the frozen-core count, the symmetry test
// of shell pairs, the pass plan, the trimming of exchange blocks in both
// layouts and the packed half-transformed record read back.
#include "mp2/mp2pass.hpp"

#include "common/test_scratch.hpp"
#include "core/lanes.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "mp2/packed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

TEST(FrozenCore, CountsEnergiesAtOrBelowTheCut)
{
    const std::vector<double> e{-20.55, -11.2, -1.35, -0.7, -0.5};
    struct Case {
        double cut;
        int n;
        int expect;
    };
    const Case cases[] = {
        {-30.0, 5, 0}, // cut below the lowest energy
        {-3.0, 5, 2},  // water-like: the 1s orbitals
        {-11.2, 5, 2}, // equal to the cut: core
        {0.0, 5, 5},   // nothing above the cut
        {-3.0, 0, 0},  // no orbitals
        {-3.0, -1, 0},
        {-3.0, 1, 1},  // only the first energy looked at
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::ncoreorb(c.n, e, c.cut), c.expect) << c.cut << " " << c.n;
}

// Shells of water-like C2v images: shells 1 (O s), 2, 3 (H1 s, H2 s) with
// one operation swapping the hydrogens.
TEST(PairSkip, KeepsTheLastOfEquivalentPairs)
{
    std::vector<std::int32_t> images(7 * 3, 0);
    images[0] = 1;
    images[7] = 3;
    images[14] = 2;
    std::int64_t omitted = 0, retained = 0;
    std::vector<std::pair<int, int>> kept;
    for (int ics = 1; ics <= 3; ++ics)
        for (int kcs = 1; kcs <= ics; ++kcs)
            if (!zam::pairskip(ics, kcs, 1, images, omitted, retained))
                kept.emplace_back(ics, kcs);
    // (2,1) ~ (3,1) and (2,2) ~ (3,3): the later ones survive.
    const std::vector<std::pair<int, int>> expect{{1, 1}, {3, 1}, {3, 2}, {3, 3}};
    EXPECT_EQ(kept, expect);
    EXPECT_EQ(omitted, 2);
    EXPECT_EQ(retained, 4);
    omitted = retained = 0;
    for (int ics = 1; ics <= 3; ++ics)
        for (int kcs = 1; kcs <= ics; ++kcs)
            EXPECT_FALSE(zam::pairskip(ics, kcs, 0, images, omitted, retained));
    EXPECT_EQ(retained, 6);
    EXPECT_EQ(omitted, 0);
}

class Passes : public testing::Test {
protected:
    void SetUp() override
    {
        zam::allocmem(2000);
        const std::int64_t first = zam::getmem(0);
        zam::retmem(1);
        ifree = first;
    }
    void TearDown() override { zam::freework(); }
    std::int64_t ifree = 0;
};

TEST_F(Passes, MemoryPassesAtTheBorder)
{
    // n = 10, m = 4: deductions 8 + 2 + 40 + 999998.
    const std::int64_t deduct = 8 + 2 + 40 + 999998;
    zam::setival("lcore", std::int32_t(ifree + deduct + 100));
    EXPECT_EQ(zam::npassmem(100, 10, 4), 1);
    EXPECT_EQ(zam::npassmem(101, 10, 4), 2);
    EXPECT_EQ(zam::npassmem(1000, 10, 4), 10);
    EXPECT_EQ(zam::npassmem(1001, 10, 4), 11);
}

TEST_F(Passes, NoFreeMemoryEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zam::setival("lcore", std::int32_t(ifree + 999998));
    EXPECT_EXIT(zam::npassmem(1, 10, 4), testing::ExitedWithCode(1), "raise mem=");
}

// A shell table of two shells with the given function counts.
struct TwoShells {
    std::vector<std::int32_t> words;
    zam::InxTable inx;
    TwoShells(int ni, int nk) : words(24, 0)
    {
        words[10] = 0;         // shell 1: functions 1..ni
        words[9] = ni;
        words[12 + 10] = ni;   // shell 2: ni+1..ni+nk
        words[12 + 9] = ni + nk;
        inx = zam::InxTable(zam::I4View(reinterpret_cast<std::byte*>(words.data()), 24));
    }
};

TEST(SetPasses, SplitsKcsFirstThenIcs)
{
    struct Case {
        int ni, nk, wanted, passes;
        std::vector<zam::FunRange> ics, kcs;
    };
    const std::vector<Case> cases = {
        {3, 7, 1, 1, {{1, 3}}, {{4, 10}}},
        // 7 functions of kcs, 3 passes: runs of 2, four ranges.
        {3, 7, 3, 4, {{1, 3}}, {{4, 5}, {6, 7}, {8, 9}, {10, 10}}},
        {3, 7, 7, 7, {{1, 3}}, {{4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}}},
        // kcs too small: ics split.
        {6, 1, 4, 6, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, {{7, 7}}},
        {6, 3, 5, 6, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, {{7, 9}}},
    };
    for (const Case& c : cases) {
        const TwoShells s(c.ni, c.nk);
        std::int64_t passes = c.wanted;
        const zam::PassRanges r = zam::set_passes(s.inx, 1, 2, passes);
        EXPECT_EQ(passes, c.passes) << c.ni << " " << c.nk << " " << c.wanted;
        ASSERT_EQ(r.ics.size(), c.ics.size());
        ASSERT_EQ(r.kcs.size(), c.kcs.size());
        for (std::size_t k = 0; k < c.ics.size(); ++k)
            EXPECT_TRUE(r.ics[k].first == c.ics[k].first && r.ics[k].last == c.ics[k].last);
        for (std::size_t k = 0; k < c.kcs.size(); ++k)
            EXPECT_TRUE(r.kcs[k].first == c.kcs[k].first && r.kcs[k].last == c.kcs[k].last);
    }
}

TEST(SetPassesDeathTest, ImpossibleOrTooManyRanges)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TwoShells s(3, 2);
    std::int64_t passes = 4;
    EXPECT_EXIT(zam::set_passes(s.inx, 1, 2, passes), testing::ExitedWithCode(1), "spliting over kcs & ics failed");
    const TwoShells wide(3, 30);
    passes = 30;
    EXPECT_EXIT(zam::set_passes(wide.inx, 1, 2, passes), testing::ExitedWithCode(1), "more function ranges");
    // 30 functions in 28 passes: runs of 1, 30 ranges; in 15: runs of 2.
    passes = 28;
    EXPECT_EXIT(zam::set_passes(wide.inx, 1, 2, passes), testing::ExitedWithCode(1), "more function ranges");
    passes = 15;
    EXPECT_EQ(zam::set_passes(wide.inx, 1, 2, passes).kcs.size(), 15u);
    const TwoShells full(3, 28);
    passes = 28;
    EXPECT_EQ(zam::set_passes(full.inx, 1, 2, passes).kcs.size(), 28u);
}

// One function pair's block in both layouts: full (n x n, element (l, j))
// and compact (nl x nj over the lists). The same trimmed W must come out,
// with the different keep thresholds.
TEST(TrimBlock, BothLayoutsKeepRowsAndColumnsAboveTheirThreshold)
{
    const std::int64_t n = 5;
    // The pair (2, 1) of a batch mu 1..2, lam 1..1: block 2.
    std::vector<double> full(std::size_t(2 * n * n), 0.0);
    const auto at = [&](std::int64_t l, std::int64_t j) -> double& { return full[std::size_t(n * n + (l - 1) + n * (j - 1))]; };
    at(1, 2) = 3.0;  // l 1, j 2
    at(4, 2) = -1.5; // below 2: kept only because row j 2 stays
    at(4, 5) = 2.0;  // exactly 2: does not keep column 4 or row 5 on the default path
    at(3, 3) = 1.0;
    const std::vector<std::int32_t> jlist{2, 3, 5}, llist{1, 3, 4};
    const zam::PassBlock block{full, {1, 2}, {1, 1}};
    std::vector<double> w(std::size_t(n * n));
    std::vector<std::int32_t> rk(3), ck(3);
    const zam::Trimmed t2 = zam::trimblk2(n, 2, 1, block, w, jlist, llist, rk, ck);
    ASSERT_EQ(t2.ncol, 1);
    ASSERT_EQ(t2.nrow, 1);
    EXPECT_EQ(ck[0], 1);
    EXPECT_EQ(rk[0], 2);
    EXPECT_EQ(w[0], 3.0);

    // Compact: X(l', j') of the pair, l' fastest.
    std::vector<double> compact(std::size_t(2 * 9), 0.0);
    for (std::size_t jp = 0; jp < 3; ++jp)
        for (std::size_t lp = 0; lp < 3; ++lp)
            compact[9 + lp + 3 * jp] = at(llist[lp], jlist[jp]);
    const zam::PassBlock cblock{compact, {1, 2}, {1, 1}};
    const zam::Trimmed t1 = zam::trimblk1(n, 2, 1, cblock, w, jlist, llist, rk, ck);
    // Keep threshold 1: columns l 1 and 4 (via 2.0 and -1.5), rows j 2 and 5;
    // element (3, 3) = 1.0 is not above 1.
    ASSERT_EQ(t1.ncol, 2);
    ASSERT_EQ(t1.nrow, 2);
    EXPECT_EQ(ck[0], 1);
    EXPECT_EQ(ck[1], 4);
    EXPECT_EQ(rk[0], 2);
    EXPECT_EQ(rk[1], 5);
    // W(r, s) = (mu j_r | lam l_s), compacted to leading dimension n.
    EXPECT_EQ(w[0], 3.0);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(w[std::size_t(n)], -1.5);
    EXPECT_EQ(w[std::size_t(n + 1)], 2.0);

    // Nothing above the threshold: no row, no column.
    std::vector<double> small(std::size_t(2 * n * n), 1.9);
    const zam::Trimmed none = zam::trimblk2(n, 2, 1, {small, {1, 2}, {1, 1}}, w, jlist, llist, rk, ck);
    EXPECT_EQ(none.nrow + none.ncol, 0);
}

// A block trimmed where it was formed (a plane of leading dimension ld,
// row r fastest) and from the compact layout: the same kept lists and the
// same W, whatever mix of kept and dropped rows and columns; values at
// exactly 1.0 keep nothing, and the plane beyond the lists is not read.
TEST(TrimBlock, PlaneAndCompactLayoutsTrimAlike)
{
    struct Case {
        const char* name;
        std::int64_t nr, nc;
        std::vector<double> values; // nr x nc, row fastest; empty: generated
    };
    const std::vector<Case> cases{
        {"one kept element", 3, 2, {0.0, 0.0, 0.0, 0.0, -1.5, 0.0}},
        {"nothing above one", 2, 3, {1.0, -1.0, 0.5, 0.0, 1.0, 0.99}},
        {"first and last only", 4, 3, {7.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -9.0}},
        {"mixed", 9, 7, {}},
        {"one row", 1, 5, {0.2, 3.0, -0.4, 1.0, -2.5}},
        {"one column", 6, 1, {0.0, 1.5, 0.0, -1.01, 0.3, 0.0}},
    };
    const std::int64_t n = 12, ld = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> v = c.values;
        if (v.empty())
            // Magnitudes from 0 to about 2.2 in an irregular pattern: some
            // rows and columns drop, the rest keep elements below one.
            for (std::int64_t k = 0; k < c.nr * c.nc; ++k)
                v.push_back(((k * 37) % 23 - 11) * 0.2 * ((k % 5 == 0) ? 1.0 : 0.45));
        std::vector<std::int32_t> rows(std::size_t(c.nr)), cols(std::size_t(c.nc));
        for (std::int64_t r = 0; r < c.nr; ++r)
            rows[std::size_t(r)] = std::int32_t(3 + 2 * r);
        for (std::int64_t q = 0; q < c.nc; ++q)
            cols[std::size_t(q)] = std::int32_t(1 + 3 * q);
        // The pair (2, 1) of mu 1..2, lam 1..1: the second block.
        std::vector<double> compact(std::size_t(2 * c.nr * c.nc), 5.0);
        std::vector<double> plane(std::size_t(ld * c.nc), 1.0e6); // what lies beyond the rows must not count
        for (std::int64_t r = 0; r < c.nr; ++r)
            for (std::int64_t q = 0; q < c.nc; ++q) {
                const double x = v[std::size_t(r + c.nr * q)];
                compact[std::size_t(c.nr * c.nc + q + c.nc * r)] = x;
                plane[std::size_t(r + ld * q)] = x;
            }
        std::vector<double> w1(std::size_t(n * n), -3.0), w2(std::size_t(n * n), -4.0);
        std::vector<std::int32_t> rk1(std::size_t(n), -1), ck1(std::size_t(n), -1), rk2(std::size_t(n), -2),
            ck2(std::size_t(n), -2);
        const zam::Trimmed t1 = zam::trimblk1(n, 2, 1, {compact, {1, 2}, {1, 1}}, w1, rows, cols, rk1, ck1);
        const zam::Trimmed t2 = zam::trimplane(n, plane, ld, w2, rows, cols, rk2, ck2);
        ASSERT_EQ(t2.nrow, t1.nrow);
        ASSERT_EQ(t2.ncol, t1.ncol);
        for (std::int64_t r = 0; r < t1.nrow; ++r)
            EXPECT_EQ(rk2[std::size_t(r)], rk1[std::size_t(r)]) << r;
        for (std::int64_t q = 0; q < t1.ncol; ++q) {
            EXPECT_EQ(ck2[std::size_t(q)], ck1[std::size_t(q)]) << q;
            for (std::int64_t r = 0; r < t1.nrow; ++r)
                EXPECT_EQ(w2[std::size_t(r + n * q)], w1[std::size_t(r + n * q)]) << r << " " << q;
        }
        // Every kept element is an element of the block at its functions.
        for (std::int64_t q = 0; q < t1.ncol; ++q)
            for (std::int64_t r = 0; r < t1.nrow; ++r) {
                const std::int64_t rr = (rk1[std::size_t(r)] - 3) / 2, qq = (ck1[std::size_t(q)] - 1) / 3;
                EXPECT_EQ(w2[std::size_t(r + n * q)], v[std::size_t(rr + c.nr * qq)]);
            }
    }
    // The kept counts of the hand-made cases.
    const auto kept = [&](std::size_t k) {
        const Case& c = cases[k];
        std::vector<double> plane(c.values);
        std::vector<double> w(static_cast<std::size_t>(n * n));
        const auto size = static_cast<std::size_t>(n);
        std::vector<std::int32_t> rows(std::size_t(c.nr)), cols(std::size_t(c.nc)), rk(size), ck(size);
        for (std::int64_t r = 0; r < c.nr; ++r)
            rows[std::size_t(r)] = std::int32_t(r + 1);
        for (std::int64_t q = 0; q < c.nc; ++q)
            cols[std::size_t(q)] = std::int32_t(q + 1);
        const zam::Trimmed t = zam::trimplane(n, plane, c.nr, w, rows, cols, rk, ck);
        return std::pair{t.nrow, t.ncol};
    };
    EXPECT_EQ(kept(0), (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(kept(1), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(kept(2), (std::pair<std::int64_t, std::int64_t>{2, 2}));
    EXPECT_EQ(kept(4), (std::pair<std::int64_t, std::int64_t>{1, 2}));
    EXPECT_EQ(kept(5), (std::pair<std::int64_t, std::int64_t>{2, 1}));
}

// The plane's tests run four lanes at a time where the processor allows it
// and two otherwise: both copies trim as the compact layout does, bit for
// bit, with lane tails, runs of dropped rows between kept ones, and values
// a lane test could get wrong (a huge value counts, -0.0 and exactly 1.0 do
// not).
TEST(TrimBlock, PlaneTrimmedAlikeByBothLaneWidths)
{
    struct Case {
        std::int64_t nr, nc;
    };
    const std::int64_t n = 40;
    for (const Case c : {Case{37, 29}, Case{4, 8}, Case{9, 1}, Case{2, 6}, Case{13, 11}}) {
        SCOPED_TRACE(testing::Message() << c.nr << " x " << c.nc);
        const std::int64_t ld = c.nr + 3;
        std::vector<double> v;
        for (std::int64_t k = 0; k < c.nr * c.nc; ++k)
            v.push_back(((k * 37) % 23 - 11) * 0.2 * ((k % 5 == 0) ? 1.0 : 0.45));
        // Rows 1..2 hold nothing above one, row 3 only a huge value;
        // column 0 holds nothing above one.
        for (std::int64_t q = 0; q < c.nc; ++q)
            for (std::int64_t r = 1; r < std::min<std::int64_t>(4, c.nr); ++r)
                v[std::size_t(r + c.nr * q)] = q % 2 == 0 ? -0.0 : 1.0;
        for (std::int64_t r = 0; r < c.nr; ++r)
            v[std::size_t(r)] = r % 3 == 0 ? -1.0 : 0.5;
        if (c.nr > 3 && c.nc > 2) {
            v[std::size_t(1 + c.nr * 2)] = -1.0;
            v[std::size_t(3 + c.nr * (c.nc - 1))] = -1.0e300;
        }
        std::vector<std::int32_t> rows(std::size_t(c.nr)), cols(std::size_t(c.nc));
        for (std::int64_t r = 0; r < c.nr; ++r)
            rows[std::size_t(r)] = std::int32_t(1 + r);
        for (std::int64_t q = 0; q < c.nc; ++q)
            cols[std::size_t(q)] = std::int32_t(1 + q);
        std::vector<double> compact(std::size_t(c.nr * c.nc)), plane(std::size_t(ld * c.nc), 1.0e6);
        for (std::int64_t r = 0; r < c.nr; ++r)
            for (std::int64_t q = 0; q < c.nc; ++q) {
                compact[std::size_t(q + c.nc * r)] = v[std::size_t(r + c.nr * q)];
                plane[std::size_t(r + ld * q)] = v[std::size_t(r + c.nr * q)];
            }
        std::vector<double> w1(std::size_t(n * n), -3.0);
        std::vector<std::int32_t> rk1(std::size_t(n), -1), ck1(std::size_t(n), -1);
        const zam::Trimmed t1 = zam::trimblk1(n, 1, 1, {compact, {1, 1}, {1, 1}}, w1, rows, cols, rk1, ck1);
        for (const bool portable : {false, true}) {
            SCOPED_TRACE(portable ? "two lanes" : "as the processor allows");
            std::optional<zam::lanes::PortableOnly> narrow;
            if (portable)
                narrow.emplace();
            std::vector<double> w2(std::size_t(n * n), -4.0);
            std::vector<std::int32_t> rk2(std::size_t(n), -2), ck2(std::size_t(n), -2);
            const zam::Trimmed t2 = zam::trimplane(n, plane, ld, w2, rows, cols, rk2, ck2);
            ASSERT_EQ(t2.nrow, t1.nrow);
            ASSERT_EQ(t2.ncol, t1.ncol);
            EXPECT_TRUE(std::equal(rk1.begin(), rk1.begin() + t1.nrow, rk2.begin()));
            EXPECT_TRUE(std::equal(ck1.begin(), ck1.begin() + t1.ncol, ck2.begin()));
            for (std::int64_t q = 0; q < t1.ncol; ++q)
                EXPECT_EQ(std::memcmp(w1.data() + n * q, w2.data() + n * q, std::size_t(t1.nrow) * sizeof(double)), 0)
                    << q;
        }
        if (c.nr == 37) {
            // The first column goes; the huge value keeps its column and
            // its row, the -1.0 keeps nothing.
            EXPECT_EQ(std::count(ck1.begin(), ck1.begin() + t1.ncol, 1), 0);
            EXPECT_EQ(std::count(ck1.begin(), ck1.begin() + t1.ncol, std::int32_t(c.nc)), 1);
            EXPECT_EQ(std::count(rk1.begin(), rk1.begin() + t1.nrow, 2), 0);
            EXPECT_EQ(std::count(rk1.begin(), rk1.begin() + t1.nrow, 4), 1);
        }
    }
}

// A NaN or an infinity among the integrals stops the run, wherever it lies:
// in the lanes or their tail, in a column or row that would otherwise be
// dropped, at either lane width and in both layouts; they would otherwise
// be truncated away without a word.
TEST(TrimBlockDeathTest, NonFiniteIntegralStopsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        std::int64_t r, q;
        double value;
    };
    const std::int64_t n = 16, nr = 11, nc = 7, ld = 13;
    for (const Case c : {Case{"NaN in a kept row and column", 0, 1, std::nan("")},
                         Case{"NaN in the lane tail of a dropped column", 10, 0, std::nan("")},
                         Case{"infinity in a dropped row of a kept column", 5, 1, INFINITY},
                         Case{"-infinity in the last element", 10, 6, -INFINITY}}) {
        SCOPED_TRACE(c.what);
        std::vector<double> v(std::size_t(nr * nc), 0.25);
        // Rows 0..4 of columns 1 and 2 hold values above one: the rest is dropped.
        for (std::int64_t r = 0; r < 5; ++r)
            v[std::size_t(r + nr * 1)] = v[std::size_t(r + nr * 2)] = -2.0;
        v[std::size_t(c.r + nr * c.q)] = c.value;
        std::vector<std::int32_t> rows(static_cast<std::size_t>(nr)), cols(static_cast<std::size_t>(nc));
        for (std::int64_t r = 0; r < nr; ++r)
            rows[std::size_t(r)] = std::int32_t(1 + r);
        for (std::int64_t q = 0; q < nc; ++q)
            cols[std::size_t(q)] = std::int32_t(1 + q);
        std::vector<double> compact(std::size_t(nr * nc)), plane(std::size_t(ld * nc), 0.0);
        for (std::int64_t r = 0; r < nr; ++r)
            for (std::int64_t q = 0; q < nc; ++q) {
                compact[std::size_t(q + nc * r)] = v[std::size_t(r + nr * q)];
                plane[std::size_t(r + ld * q)] = v[std::size_t(r + nr * q)];
            }
        std::vector<double> w(static_cast<std::size_t>(n * n));
        std::vector<std::int32_t> rk(static_cast<std::size_t>(n)), ck(static_cast<std::size_t>(n));
        EXPECT_EXIT(zam::trimblk1(n, 1, 1, {compact, {1, 1}, {1, 1}}, w, rows, cols, rk, ck),
                    testing::ExitedWithCode(1), "not a finite number");
        for (const bool portable : {false, true}) {
            SCOPED_TRACE(portable ? "two lanes" : "as the processor allows");
            std::optional<zam::lanes::PortableOnly> narrow;
            if (portable)
                narrow.emplace();
            EXPECT_EXIT(zam::trimplane(n, plane, ld, w, rows, cols, rk, ck), testing::ExitedWithCode(1),
                        "not a finite number");
        }
        // The same block with the value made finite trims as before.
        v[std::size_t(c.r + nr * c.q)] = 0.5;
        for (std::int64_t r = 0; r < nr; ++r)
            for (std::int64_t q = 0; q < nc; ++q)
                plane[std::size_t(r + ld * q)] = v[std::size_t(r + nr * q)];
        const zam::Trimmed t = zam::trimplane(n, plane, ld, w, rows, cols, rk, ck);
        EXPECT_EQ(t.nrow, 5);
        EXPECT_EQ(t.ncol, 2);
    }
}

// The record of a function pair read back and decoded equals C^T W C
// within one unit per element, and the file holds the labels.
TEST(HalfTransformation, RecordDecodesToTheTransformedBlock)
{
    const std::int64_t n = 4, m = 2;
    const double thresh = 1.0e-8;
    std::vector<double> c = {0.7, -0.2, 0.1, 0.5, 0.3, 0.9, -0.4, 0.05}; // n x m
    std::vector<double> w(std::size_t(n * n), 0.0);
    // Kept rows j {1, 3}, columns l {2, 4, 3}: W(r, s) in units.
    const std::vector<std::int32_t> rk{1, 3}, ck{2, 4, 3};
    const double wv[2][3] = {{1.25e6, -3.0e4, 7.0e9}, {-2.5e7, 8.0e5, 1.0e3}};
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 3; ++s)
            w[std::size_t(r + s * n)] = wv[r][s];
    const std::string path = (zamtest::test_scratch_directory() / "t.htr").string();
    zam::io::open_unit(41, path, zam::io::Status::Replace, zam::io::Form::Unformatted, zam::io::Access::Direct,
                       zam::htr_record_length(m));
    zam::HtrScratch scratch(n, m);
    std::int64_t nrec = 0;
    zam::htrwrite(n, m, 9, 7, 0, 41, {2, 3}, rk, ck, thresh, w, c, scratch, nrec);
    EXPECT_EQ(nrec, 1);
    std::vector<std::byte> rec(std::size_t(8 + 5 * m * m));
    ASSERT_TRUE(zam::io::read_direct(41, 1, rec));
    zam::io::close_unit(41, true);
    std::int32_t labels[2];
    std::memcpy(labels, rec.data(), 8);
    EXPECT_EQ(labels[0], 9);
    EXPECT_EQ(labels[1], 7);
    for (std::int64_t b = 0; b < m; ++b)
        for (std::int64_t a = 0; a < m; ++a) {
            double expect = 0.0;
            for (int r = 0; r < 2; ++r)
                for (int s = 0; s < 3; ++s)
                    expect += c[std::size_t(rk[r] - 1 + n * a)] * wv[r][s] * c[std::size_t(ck[s] - 1 + n * b)];
            zam::Packed v;
            v.n = std::int8_t(rec[std::size_t(8 + a + m * b)]);
            std::memcpy(&v.p, rec.data() + 8 + m * m + 4 * (a + m * b), 4);
            EXPECT_NEAR(zam::unpack(v, thresh), expect * thresh, thresh) << a << " " << b;
        }
}

} // namespace
