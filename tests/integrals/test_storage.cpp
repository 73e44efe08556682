// Storage plan of the two-electron integral set-up: price levels, the mean
// quartet size, the sparsity estimate and the full-direct / in-core /
// on-disk decisions over hand-built pair blocks. Expected values are worked
// out by hand from the rules of the storage plan.
#include "blockdriver_fixture.hpp"

#include "integrals/setup/storage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using driver_test::Blocking;
using driver_test::DriverRun;
using driver_test::Pair;

// Two s shells; pair block 1 = {(1,1)}, pair block 2 = {(2,1),(2,2)}.
// Super-blocks (1,1): nq 1; (2,1): nq 2; (2,2): nq 3; every size 1, so
// N = Q = 1, 2, 3 exactly.
DriverRun two_block_run(const std::vector<std::int32_t>& prices)
{
    // The three entries of maxq and nsub follow the triangle of pair blocks: (1,1), (2,1), (2,2).
    // Two pair blocks give 2 x 3 / 2 = 3 super-blocks.
    Blocking b;
    b.blocks = {{Pair{1, 1}}, {Pair{2, 1}, Pair{2, 2}}};
    b.maxq = {1, 2, 3};
    b.nsub = {1, 1, 1};
    // start_run has to come first, because ctl.nsuper, which sizes the price table and bounds the
    // loop, is read right after it.
    DriverRun run = driver_test::start_run(blocking_test::identical_shells(2), {6.0, 6.0}, b);
    zam::IntCtl& ctl = zam::intctl();
    ctl.iforwhat = 1;
    // One four-byte price per super-block, counted from 1. The caller must pass at least nsuper
    // prices, since prices[s - 1] is not range-checked.
    ctl.iprice = zam::getimem(ctl.nsuper);
    for (std::int64_t s = 1; s <= ctl.nsuper; ++s)
        zam::i4view(ctl.iprice, ctl.nsuper).set(s, prices[std::size_t(s - 1)]);
    // Clears what an earlier test left in the shared control block. Tests therefore set maxprice,
    // sparsity and the addresses after this call; values set before it would be lost.
    zam::fckctl() = zam::FckCtl{};
    return run;
}

// The sign of a price carries the decision: negative marks a super-block whose integrals are
// stored, positive one that is recomputed. The magnitude stays the price.
std::vector<std::int32_t> prices_now()
{
    const zam::IntCtl& ctl = zam::intctl();
    return blocking_test::ints_at(ctl.iprice, ctl.nsuper);
}

bool named_exists(const char* name)
{
    int flag = 0;
    zam::tstival(name, flag);
    return flag == 1;
}

// The integer that follows `label` in the report text.
long long value_after(const std::string& text, const std::string& label)
{
    const auto at = text.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    // EXPECT_NE records a failure but does not leave the function. Without this return, npos +
    // label.size() would wrap round to a small offset and a number from the wrong place would be
    // read. No test expects -999999.
    if (at == std::string::npos)
        return -999999;
    // Extraction skips the blanks after the label and stops at the first character that cannot
    // belong to an integer, so a value printed as "7." reads as 7.
    std::istringstream in(text.substr(at + label.size()));
    long long v = -999999;
    in >> v;
    return v;
}

TEST(StoragePriceLevels, TruncatedFractionsOfTheHighestPrice)
{
    const std::array<std::int64_t, zam::nlevels> a = zam::price_levels(1000);
    const std::array<std::int64_t, zam::nlevels> want_a = {0, 1, 3, 5, 7, 10, 15, 30, 50, 75, 100, 150, 250, 500, 750};
    EXPECT_EQ(a, want_a);
    // 999 tells truncation from rounding: 0.003 x 999 = 2.997 must give 2, not 3. Levels may also
    // coincide, as the first two do here, both 0.
    const std::array<std::int64_t, zam::nlevels> b = zam::price_levels(999);
    const std::array<std::int64_t, zam::nlevels> want_b = {0, 0, 2, 4, 6, 9, 14, 29, 49, 74, 99, 149, 249, 499, 749};
    EXPECT_EQ(b, want_b);
}

// The third pair of arguments, 99/9 = 11, must not enter. A mean over all three would give 12, and
// pooling the first two classes would give 40/3 = 13.3, so 12.5 singles out the rule.
TEST(StorageMeanQuartetSize, MeanOfTheTwoClassMeans)
{
    // class A 10/1 = 10, class B 30/2 = 15 -> 12.5
    EXPECT_DOUBLE_EQ(zam::mean_quartet_size(10.0, 1.0, 30.0, 2.0, 99.0, 9.0), 12.5);
}

TEST(StorageSuperSize, CountsFromTheFirstPairs)
{
    const DriverRun run = two_block_run({1, 1, 1});
    const zam::PairBlocks blocks = zam::pair_blocks();
    // A diagonal super-block of n pairs has n (n + 1) / 2 quartets, 1 for n = 1 and 3 for n = 2,
    // while an off-diagonal one has the full product, 2 x 1 = 2. The empty flag list leaves every
    // quartet counted.
    const zam::SuperSize d1 = zam::super_size(run.basis.inx, blocks, 1, 1, {});
    const zam::SuperSize off = zam::super_size(run.basis.inx, blocks, 2, 1, {});
    const zam::SuperSize d2 = zam::super_size(run.basis.inx, blocks, 2, 2, {});
    EXPECT_EQ(d1.nq, 1);
    EXPECT_EQ(off.nq, 2);
    EXPECT_EQ(d2.nq, 3);
    EXPECT_EQ(d2.size, 1);
    EXPECT_EQ(d2.integrals(), 3);
    // FTC flags: shell 1 sharp, shell 2 smooth. (2,2) quartets:
    // (21,21) 1+1=2 counts, (22,21) 0+1 no, (22,22) 0 no -> 1.
    const std::vector<std::int32_t> sharp = {1, 0};
    EXPECT_EQ(zam::super_size(run.basis.inx, blocks, 2, 2, sharp).nq, 1);
    // (1,1): flags 2 -> counts.
    EXPECT_EQ(zam::super_size(run.basis.inx, blocks, 1, 1, sharp).nq, 1);
}

TEST(StorageDecision, NoSemiGivesFullDirectNothingPrinted)
{
    // The middle price starts out marked as stored. Full-direct must remove the mark, so -20 comes
    // back as 20.
    two_block_run({10, -20, 30});
    zam::fckctl().maxprice = 30;
    zam::fckctl().sparsity = 1.0;
    zam::fckctl().ivalues = 77;
    // Well above the 2000000 at which the in-core tests start to store, so the false flag passed
    // to stordecide is what forces full-direct.
    zam::setival("incore", 5000000);
    std::string mode;
    // The returned run is not kept, so the shell table is reached through its pool name: 24
    // entries, 12 for each of the two shells.
    zam::stordecide(zam::InxTable(zam::i4view(zam::igetival("ictr"), 24)), false, mode);
    EXPECT_EQ(mode, "full-direct");
    EXPECT_EQ(zam::inttask().scftype, "full-direct");
    EXPECT_EQ(zam::fckctl().ivalues, 0);
    EXPECT_EQ(prices_now(), (std::vector<std::int32_t>{10, 20, 30}));
    EXPECT_FALSE(named_exists("integbl"));
    EXPECT_EQ(blocking_test::statistics_text().find("more expensive"), std::string::npos);
}

TEST(StorageDecision, BelowBothMinimumsIsFullDirectWithNothingCreated)
{
    const DriverRun run = two_block_run({10, 20, 30});
    zam::fckctl().maxprice = 30;
    zam::fckctl().sparsity = 1.0;
    zam::FckCtl& f = zam::fckctl();
    // Nonzero leftovers in every address field, so that the zeros checked below show a reset and
    // not merely untouched fields.
    f.ivalues = 5;
    f.ilabels = {1, 2, 3, 4};
    f.irecords = {5, 6, 7, 8};
    f.irecquart = 9;
    // One below each limit: 2000000 for incore and 100 for indisk are enough for semi-direct in
    // the tests that follow.
    zam::setival("incore", 1999999);
    zam::setival("indisk", 99);
    std::string mode;
    zam::stordecide(run.basis.inx, true, mode);
    EXPECT_EQ(mode, "full-direct");
    EXPECT_EQ(f.ivalues, 0);
    EXPECT_EQ(f.ilabels, (std::array<std::int64_t, 4>{}));
    EXPECT_EQ(f.irecords, (std::array<std::int64_t, 4>{}));
    EXPECT_EQ(f.irecquart, 0);
    EXPECT_FALSE(named_exists("integbl"));
    EXPECT_FALSE(named_exists("iqrtsbl"));
    EXPECT_FALSE(named_exists("intmem"));
    EXPECT_EQ(prices_now(), (std::vector<std::int32_t>{10, 20, 30}));
    EXPECT_EQ(blocking_test::statistics_text().find("more expensive"), std::string::npos);
}

TEST(StorageDecision, InCoreLayoutAndIntmem)
{
    const DriverRun run = two_block_run({10, 20, 30});
    zam::fckctl().maxprice = 30;
    zam::fckctl().sparsity = 1.0;
    zam::setival("incore", 2000000);
    // Zero disk space leaves the in-core branch alone to produce the semi-direct result.
    zam::setival("indisk", 0);
    zam::setival("nslv", 1);
    zam::setival("incorex", 1000);
    std::string mode;
    zam::stordecide(run.basis.inx, true, mode);
    EXPECT_EQ(mode, "semi-direct");
    EXPECT_EQ(zam::inttask().scftype, "semi-direct");
    // r = 1; capacity ~1e6 integrals > count(1) = 6: threshold cost(1) = 0,
    // every super-block stored: 6 quartets -> K = 6 + 1 + 1 = 8, L = 2.
    EXPECT_EQ(prices_now(), (std::vector<std::int32_t>{-10, -20, -30}));
    const zam::FckCtl& f = zam::fckctl();
    // The four label tables start at incorex and lie L + 1 = 3 apart, with L = K / 4 = 2. The
    // values follow the last table: 1000 + 4 x 3 = 1012.
    EXPECT_EQ(f.ilabels, (std::array<std::int64_t, 4>{1000, 1003, 1006, 1009}));
    EXPECT_EQ(f.ivalues, 1012);
    // The 16 words taken off equal 4 L + 8 for L = 2; the ten-quartet test below takes off 20 for
    // L = 3.
    EXPECT_EQ(zam::igetival("intmem"), 2000000 - 8 - 8);
    for (std::int64_t a = 0; a < 4; ++a)
        EXPECT_GT(f.irecords[std::size_t(a)], 0);
    EXPECT_GT(f.irecquart, 0);
    ASSERT_TRUE(named_exists("integbl"));
    ASSERT_TRUE(named_exists("iqrtsbl"));
    // Both tables hold one double per super-block, its own number of integrals or quartets.
    // Running sums would read 1, 3, 6 instead.
    const std::span<double> integbl = zam::work_span(zam::igetival("integbl"), 3);
    const std::span<double> iqrtsbl = zam::work_span(zam::igetival("iqrtsbl"), 3);
    EXPECT_EQ(std::vector<double>(integbl.begin(), integbl.end()), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(std::vector<double>(iqrtsbl.begin(), iqrtsbl.end()), (std::vector<double>{1, 2, 3}));
    const std::string text = blocking_test::statistics_text();
    // cost(1) = 0 (F8.0) and count(1) = 6 (F15.0)
    EXPECT_NE(text.find("  number of integ. more expensive than       0.              6.\n"), std::string::npos)
        << text;
    EXPECT_EQ(value_after(text, "store in-core more expensive than :"), 0);
    EXPECT_NE(text.find("  in_core stored big blocks ="), std::string::npos);
}

TEST(StorageDecision, InCoreLabelLayoutWithTenQuartets)
{
    // One pair block of four s pairs: (1,1) super-block with nq = 10.
    Blocking b;
    // A single pair block makes a single super-block, hence one entry in maxq and nsub. Its four
    // pairs give 4 x 5 / 2 = 10 quartets.
    b.blocks = {{Pair{1, 1}, Pair{2, 1}, Pair{2, 2}, Pair{3, 1}}};
    b.maxq = {10};
    b.nsub = {1};
    const DriverRun run = driver_test::start_run(blocking_test::identical_shells(3), {6.0, 6.0, 6.0}, b);
    zam::intctl().iforwhat = 2;
    zam::intctl().iprice = zam::getimem(1);
    zam::i4view(zam::intctl().iprice, 1).set(1, 5);
    zam::fckctl() = zam::FckCtl{};
    zam::fckctl().maxprice = 5;
    zam::fckctl().sparsity = 1.0;
    zam::setival("incore", 3000000);
    zam::setival("nslv", 0); // taken as 1
    zam::setival("incorex", 40);
    std::string mode;
    zam::stordecide(run.basis.inx, true, mode);
    EXPECT_EQ(mode, "semi-direct");
    // K = 10 + 1 + 1 = 12, L = 3
    EXPECT_EQ(zam::fckctl().ilabels, (std::array<std::int64_t, 4>{40, 44, 48, 52}));
    EXPECT_EQ(zam::fckctl().ivalues, 56);
    EXPECT_EQ(zam::igetival("intmem"), 3000000 - 20);
}

TEST(StorageDecision, InCoreThresholdIsOneLevelBelowTheFirstThatFits)
{
    // The super-blocks hold 1, 2 and 3 integrals, and a level counts those priced strictly above
    // it: above 3 are prices 4 and 6, 2 + 3 = 5; above 5 is price 6 alone, 3.
    const DriverRun run = two_block_run({2, 4, 6});
    // Levels of 1000: 0,1,3,5,7,...; with sparsity S the counts are
    // 6S (k=1,2), 5S (k=3, price > 3), 3S (k=4, price > 5), 0 (k >= 5).
    // S = 250000: capacity ~1e6 integrals; 3S fits, 5S does not -> cost(3) = 3.
    zam::fckctl().maxprice = 1000;
    zam::fckctl().sparsity = 250000.0;
    zam::setival("incore", 2000000);
    zam::setival("indisk", 0);
    zam::setival("nslv", 1);
    zam::setival("incorex", 1000);
    std::string mode;
    zam::stordecide(run.basis.inx, true, mode);
    EXPECT_EQ(mode, "semi-direct");
    // The threshold is read from the report because the final signs cannot show it: the second
    // pass stores the cheap block too, so all prices end up negative.
    const std::string text = blocking_test::statistics_text();
    EXPECT_EQ(value_after(text, "store in-core more expensive than :"), 3);
    // no disk: no level fits, the highest price
    EXPECT_EQ(value_after(text, "store on-disk more expensive than :"), 1000);
    // price 2 recomputed in pass 1 and stored in pass 2 (all fit)
    EXPECT_EQ(prices_now(), (std::vector<std::int32_t>{-2, -4, -6}));
}

TEST(StorageDecision, InCoreThresholdHighestPriceWhenNoLevelFits)
{
    // One block has to cost more than the top level, 750. Otherwise count(15) would be 0 and that
    // level would fit whatever the sparsity.
    const DriverRun run = two_block_run({2, 4, 800});
    // price 800 > cost(15) = 750: count(15) = 3S = 3e6 > capacity
    zam::fckctl().maxprice = 1000;
    zam::fckctl().sparsity = 1.0e6;
    zam::setival("incore", 2000000);
    zam::setival("nslv", 1);
    zam::setival("incorex", 1000);
    std::string mode;
    zam::stordecide(run.basis.inx, true, mode);
    EXPECT_EQ(value_after(blocking_test::statistics_text(), "store in-core more expensive than :"), 1000);
}

TEST(StorageDecision, OnDiskCapacityInWordsTimesWorkers)
{
    // Counts with S = 3e6: 18e6 (k=1,2), 15e6 (k=3), 9e6 (k=4), 0 (k>=5).
    // Disk: 100 MB x 125000 words x nslv, r/(r+1) = 1/2 of it integrals.
    for (const std::int32_t nslv : {1, 2}) {
        // Rebuilt for each worker count, because the decision turns the prices negative in place
        // and the second round needs them positive again.
        const DriverRun run = two_block_run({2, 4, 6});
        zam::fckctl().maxprice = 1000;
        zam::fckctl().sparsity = 3.0e6;
        // No memory for integrals, so the disk limit alone decides.
        zam::setival("incore", 0);
        zam::setival("indisk", 100);
        zam::setival("nslv", nslv);
        std::string mode;
        zam::stordecide(run.basis.inx, true, mode);
        EXPECT_EQ(mode, "semi-direct");
        // Unlike the in-core rule, the disk threshold is the first fitting level itself. With one
        // worker 9e6 exceeds 6.25e6, so level 5 (cost 7) is taken; stepping one level back would
        // give 5.
        const std::string text = blocking_test::statistics_text();
        // nslv 1: 6.25e6 integrals -> first fit k = 5, cost(5) = 7;
        // nslv 2: 12.5e6 integrals -> first fit k = 4, cost(4) = 5.
        EXPECT_EQ(value_after(text, "store on-disk more expensive than :"), nslv == 1 ? 7 : 5) << nslv;
        // intmem is 90 for an indisk of 100 with one worker and with two, so it does not scale
        // with nslv.
        EXPECT_EQ(zam::igetival("intmem"), 90);
        EXPECT_EQ(zam::fckctl().ivalues, 0);
        EXPECT_NE(text.find("  on_disk stored big blocks ="), std::string::npos);
        EXPECT_EQ(prices_now(), (std::vector<std::int32_t>{-2, -4, -6}));
    }
}

// Overlap-estimate basis: s shells of exponent 1 and coefficient 1 at
// x = 0, 1, 2, ...: X(p,p) = pi^-1.5 = 0.17958, neighbours x e^-0.5
// = 0.10892, two apart x e^-2 = 0.02430.
DriverRun spread_s_run(std::int64_t n)
{
    Blocking b;
    // This one-pair blocking does not limit the estimate, which runs over all shell pairs: 3 for
    // two shells, 6 for three.
    b.blocks = {{Pair{1, 1}}};
    b.maxq = {1};
    b.nsub = {1};
    std::vector<double> charges(std::size_t(n), 1.0);
    DriverRun run = driver_test::start_run(blocking_test::identical_shells(n), charges, b);
    for (std::int64_t p = 1; p <= n; ++p) {
        // Columns 11 to 13 of a basdat row are the x, y, z of its centre. Row p belongs to shell p
        // because each shell here has one primitive.
        run.basis.basdat.set(p, 11, double(p - 1));
        run.basis.basdat.set(p, 12, 0.0);
        run.basis.basdat.set(p, 13, 0.0);
    }
    zam::fckctl() = zam::FckCtl{};
    return run;
}

TEST(StorageSparsity, TwoThirdsOfThePairs)
{
    // The two diagonal pairs, 0.17958, pass the 0.15 limit and the neighbour pair, 0.10892, does
    // not. The fraction enters squared because a quartet is made of two pairs.
    const DriverRun run = spread_s_run(2);
    // sqrt(0.0225) = 0.15: 2 of 3 pairs -> 1.8 x 4/9 = 0.8
    const double e = zam::sparsity_estimate(run.basis.inx, run.basis.basdat, 2, 0.0225, blocking_test::istat_unit);
    EXPECT_NEAR(e, 0.8, 1e-12);
    EXPECT_NE(blocking_test::statistics_text().find("\n estimated sparsity of integrals = 0.80\n\n"),
              std::string::npos)
        << blocking_test::statistics_text();
}

TEST(StorageSparsity, EstimateOnlyCallCappedAndSymmetryScaled)
{
    const DriverRun run = spread_s_run(2);
    zam::intctl().thrint = 1.0e-10; // every pair counts: min(1, 1.8) = 1
    zam::blksym().nsym = 3;
    zam::blksym().symfac = 0.25;
    // The pool top is compared after the call: an estimate must give back whatever work space it
    // takes.
    const std::int64_t top = zam::memstat().top;
    std::string mode = "           ";
    zam::BlockingResult range;
    range.npb = 1;
    range.minprice = 3;
    range.maxprice = 40;
    // The last argument 1 asks for the estimate alone. The price range is copied to the control
    // block, but no storage mode is chosen, so the blanks in mode must survive.
    zam::storstrat(run.basis.inx, run.basis.basdat, 2, range, 1, mode, 1);
    EXPECT_DOUBLE_EQ(zam::fckctl().sparsity, 0.25);
    EXPECT_EQ(zam::fckctl().minprice, 3);
    EXPECT_EQ(zam::fckctl().maxprice, 40);
    EXPECT_EQ(zam::memstat().top, top);
    EXPECT_EQ(mode, "           ");
    const std::string text = blocking_test::statistics_text();
    // The report shows the capped value before symmetry scaling, 1.00, while the control block
    // keeps 1 x 0.25.
    EXPECT_NE(text.find(" estimated sparsity of integrals = 1.00"), std::string::npos) << text;
    EXPECT_EQ(text.find("Integral statistics"), std::string::npos);
}

TEST(StorageSparsity, HalfThePairsWithSymmetry)
{
    const DriverRun run = spread_s_run(3);
    // 3 diagonal pairs of 6 at or above 0.15: f = 0.5, 1.8 x 0.25 = 0.45
    zam::intctl().thrint = 0.0225;
    zam::blksym().nsym = 1;
    zam::blksym().symfac = 0.5;
    std::string mode;
    zam::storstrat(run.basis.inx, run.basis.basdat, 3, zam::BlockingResult{1, 1, 1, 0.0, 0.0}, 0, mode, 1);
    // The stored value carries the symmetry factor, 0.45 x 0.5 = 0.225; the report line checked
    // next shows the unscaled 0.45.
    EXPECT_NEAR(zam::fckctl().sparsity, 0.225, 1e-12);
    EXPECT_NE(blocking_test::statistics_text().find(" estimated sparsity of integrals = 0.45"), std::string::npos);
}

TEST(StorageStrategy, SecondCallWithoutSemiIsFullDirect)
{
    const DriverRun run = spread_s_run(2);
    zam::intctl().thrint = 1.0e-10;
    zam::intctl().iprice = zam::getimem(2);
    // With the last argument 0, storstrat goes on to the storage decision, which works on the
    // price table, so the table must exist and hold a price.
    zam::i4view(zam::intctl().iprice, 1).set(1, 7);
    // Enough memory for in-core storage, so full-direct follows from the 0 passed before mode and
    // not from a lack of space.
    zam::setival("incore", 4000000);
    std::string mode;
    zam::storstrat(run.basis.inx, run.basis.basdat, 2, zam::BlockingResult{1, 7, 7, 1.0, 1.0}, 0, mode, 0);
    EXPECT_EQ(mode, "full-direct");
    EXPECT_EQ(zam::fckctl().ivalues, 0);
    EXPECT_FALSE(named_exists("integbl"));
}

} // namespace
