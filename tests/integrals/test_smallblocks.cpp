// Small-block lists of a super-block and symmetry multiplicities: the cutting
// examples, coverage of every quartet exactly once within the quartet limit,
// agreement with the blocking's prediction for random shapes, the count
// check, and the symmetry-unique quartets.
#include "integrals/blocks/smallblocks.hpp"

#include "blocking_fixture.hpp"
#include "core/pool.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using blocking_test::fresh_run;

struct Entry {
    std::int32_t nquart, ijfirst, ijlast, klfirst, kllast;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << "{" << e.nquart << ", " << e.ijfirst << "-" << e.ijlast << " x " << e.klfirst << "-" << e.kllast
               << "}";
}

// npair of two pair blocks (bra 2, ket 1; or a diagonal block 1).
zam::I4View pair_counts(std::int64_t di, std::int64_t dk)
{
    const zam::I4View npair = zam::i4view(zam::getimem(2), 2);
    npair.set(1, std::int32_t(dk));
    npair.set(2, std::int32_t(di));
    return npair;
}

// Builds the list of super-block (bra, ket) and returns its entries.
std::vector<Entry> build(bool diagonal, std::int64_t di, std::int64_t dk, std::int64_t g, std::int64_t nsub)
{
    const zam::I4View npair = pair_counts(di, diagonal ? di : dk);
    const std::int64_t bra = diagonal ? 1 : 2;
    zam::blkquart(diagonal ? 1 : 2, bra, 1, nsub, g, npair);
    const zam::SmallBlockList lists = zam::small_block_list(nsub);
    std::vector<Entry> entries;
    for (std::int64_t n = 1; n <= nsub; ++n) {
        EXPECT_EQ(lists.ijblk.get(n), bra);
        EXPECT_EQ(lists.klblk.get(n), 1);
        entries.push_back({lists.nquart.get(n), lists.ijfirst.get(n), lists.ijlast.get(n), lists.klfirst.get(n),
                           lists.kllast.get(n)});
    }
    return entries;
}

// Every quartet of the super-block exactly once, each entry within g and
// holding the quartets it claims.
void expect_cover(const std::vector<Entry>& entries, bool diagonal, std::int64_t di, std::int64_t dk, std::int64_t g)
{
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    std::int64_t total = 0;
    for (const Entry& e : entries) {
        std::int64_t count = 0;
        for (std::int32_t p = e.ijfirst; p <= e.ijlast; ++p) {
            const std::int32_t last = e.kllast == 0 ? p : e.kllast;
            for (std::int32_t r = e.klfirst; r <= last; ++r) {
                EXPECT_TRUE(seen.insert({p, r}).second) << "quartet " << p << "," << r << " twice";
                if (diagonal) {
                    EXPECT_LE(r, p);
                }
                ++count;
            }
        }
        if (e.kllast == 0) {
            EXPECT_EQ(e.klfirst, e.ijfirst) << e;
        }
        EXPECT_EQ(count, e.nquart) << e;
        EXPECT_LE(e.nquart, g) << e;
        total += count;
    }
    EXPECT_EQ(total, diagonal ? di * (di + 1) / 2 : di * dk);
}

TEST(SmallBlocks, CuttingExamples)
{
    struct Case {
        const char* name;
        bool diagonal;
        std::int64_t di, dk, g;
        std::vector<Entry> entries;
    };
    const std::vector<Case> cases = {
        {"D 10, G 20", true, 10, 10, 20, {{10, 1, 4, 1, 0}, {10, 5, 8, 5, 0}, {16, 5, 8, 1, 4}, {16, 9, 10, 1, 8},
                                          {3, 9, 10, 9, 0}}},
        {"D 10, G 12", true, 10, 10, 12, {{6, 1, 3, 1, 0}, {6, 4, 6, 4, 0}, {6, 7, 9, 7, 0}, {9, 4, 6, 1, 3},
                                          {9, 7, 9, 1, 3}, {9, 7, 9, 4, 6}, {9, 10, 10, 1, 9}, {1, 10, 10, 10, 0}}},
        {"D 1", true, 1, 1, 7, {{1, 1, 1, 1, 0}}},
        {"D 4, whole triangle", true, 4, 4, 10, {{10, 1, 4, 1, 0}}},
        // The rest rows merged greedily: 3 x 1 rest against chunks of 2 until
        // 8 quartets would be passed.
        {"D 7, G 4, restarts", true, 7, 7, 4,
         {{3, 1, 2, 1, 0}, {3, 3, 4, 3, 0}, {3, 5, 6, 5, 0}, {4, 3, 4, 1, 2}, {4, 5, 6, 1, 2}, {4, 5, 6, 3, 4},
          {4, 7, 7, 1, 4}, {2, 7, 7, 5, 6}, {1, 7, 7, 7, 0}}},
        {"5 x 7, G 12", false, 5, 7, 12, {{10, 1, 5, 1, 2}, {10, 1, 5, 3, 4}, {10, 1, 5, 5, 6}, {5, 1, 5, 7, 7}}},
        {"30 x 4, G 12", false, 30, 4, 12,
         {{12, 1, 12, 1, 1}, {12, 1, 12, 2, 2}, {12, 1, 12, 3, 3}, {12, 1, 12, 4, 4}, {12, 13, 24, 1, 1},
          {12, 13, 24, 2, 2}, {12, 13, 24, 3, 3}, {12, 13, 24, 4, 4}, {6, 25, 30, 1, 1}, {6, 25, 30, 2, 2},
          {6, 25, 30, 3, 3}, {6, 25, 30, 4, 4}}},
        {"3 x 4 in one block", false, 3, 4, 12, {{12, 1, 3, 1, 4}}},
        {"2 x 2, G 1", false, 2, 2, 1, {{1, 1, 1, 1, 1}, {1, 1, 1, 2, 2}, {1, 2, 2, 1, 1}, {1, 2, 2, 2, 2}}},
    };
    for (const Case& c : cases) {
        fresh_run();
        const std::vector<Entry> entries = build(c.diagonal, c.di, c.dk, c.g, std::int64_t(c.entries.size()));
        EXPECT_EQ(entries, c.entries) << c.name;
        expect_cover(entries, c.diagonal, c.di, c.dk, c.g);
    }
}

TEST(SmallBlocks, QuartetArraysSizedByTheLargestEntry)
{
    fresh_run();
    build(true, 10, 10, 20, 5); // largest entry 16 quartets
    const zam::IntCtl& ctl = zam::intctl();
    const std::int64_t flags = zam::blksym().iqflags;
    EXPECT_EQ(flags, ctl.iquart2 + 16); // 2 x 16 integers in 16 words
    EXPECT_EQ(zam::getmem(0), flags + 16);
    // The seven lists lie one after the other.
    for (std::size_t k = 1; k < 7; ++k)
        EXPECT_EQ(ctl.iblist[k], ctl.iblist[k - 1] + 3) << k; // 5 integers in 3 words
}

TEST(SmallBlocks, GOneGivesOneEntryPerQuartet)
{
    fresh_run();
    const std::vector<Entry> entries = build(true, 5, 5, 1, 15);
    EXPECT_EQ(entries.size(), 15u);
    expect_cover(entries, true, 5, 5, 1);
}

TEST(SmallBlocksDeathTest, CountDiffersFromTheBlocking)
{
    fresh_run();
    EXPECT_EXIT(build(true, 10, 10, 20, 6), testing::ExitedWithCode(1),
                "Error no. 1 in blksizer \\*\\*\n  wrong number of blocks parameters:5 6\n");
    EXPECT_EXIT(build(false, 5, 7, 12, 3), testing::ExitedWithCode(1),
                "Error no. 2 in blksizer \\*\\*\n  wrong number of blocks parameters:4 3\n");
}

// The prediction of the blocking and the list built agree on the number of
// small blocks and the largest one, whatever the shape and the limit.
TEST(SmallBlocks, PredictionMatchesTheListBuilt)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::int64_t> pairs(1, 60);
    std::uniform_int_distribution<std::int64_t> limit(1, 400);
    const zam::BlockCoef coef{10, 3, 3, 7};
    for (int trial = 0; trial < 400; ++trial) {
        const bool diagonal = trial % 2 == 0;
        const std::int64_t di = pairs(random);
        const std::int64_t dk = diagonal ? di : pairs(random);
        const std::int64_t g = limit(random);
        const std::int64_t nq = diagonal ? di * (di + 1) / 2 : di * dk;
        const zam::SplitEstimate est =
            zam::blksplit(2, diagonal ? 1 : 2, 1, g, nq, di, diagonal ? di : dk, coef);
        // A count that differs from the prediction ends the run inside
        // blkquart with both numbers.
        fresh_run(100000);
        const std::vector<Entry> entries = build(diagonal, di, dk, g, est.nsub);
        std::int64_t largest = 0;
        for (const Entry& e : entries)
            largest = std::max<std::int64_t>(largest, e.nquart);
        EXPECT_EQ(largest, est.mq) << di << " x " << dk << " G " << g;
        expect_cover(entries, diagonal, di, dk, g);
        if (testing::Test::HasFailure())
            break;
    }
}

// A pair list of one pair block (npb = 1) and a pair-image table; symquart
// over the whole small block with every flag 1 except `cleared`.
struct SymCase {
    const char* name;
    std::vector<std::int32_t> pairs;               // the pair block
    std::vector<std::vector<std::int32_t>> images; // images[p - 1][g - 1]
    std::int64_t ijfirst, ijlast, klfirst, kllast;
    std::vector<std::int32_t> cleared;             // quartets flagged 0 beforehand
    std::int64_t unique;
    std::vector<std::int32_t> flags;
};

TEST(SymmetryQuartets, UniqueQuartetsAndMultiplicities)
{
    // One operation: pairs 2 and 3 swap, pair 1 stays.
    const std::vector<std::vector<std::int32_t>> swap23 = {{1}, {3}, {2}};
    // Three operations moving pairs 1-4 around and keeping pair 5.
    const std::vector<std::vector<std::int32_t>> orbit = {{2, 3, 4}, {1, 4, 3}, {4, 1, 2}, {3, 2, 1}, {5, 5, 5}};
    const std::vector<SymCase> cases = {
        // Triangle over pairs (3, 2): (3,3) beats its image (2,2) and stands
        // for two quartets; (2,3) is its own image; (2,2) loses.
        {"one operation", {3, 2}, swap23, 1, 2, 1, 0, {}, 2, {2, 1, 0}},
        {"screened quartet stays out", {3, 2}, swap23, 1, 2, 1, 0, {1}, 1, {0, 1, 0}},
        // Rectangle: bra positions 1-2 (pairs 4, 5) x ket positions 1-3
        // (pairs 4, 5, 1).
        {"three operations", {4, 5, 1}, orbit, 1, 2, 1, 3, {}, 5, {4, 4, 2, 4, 1, 0}},
        {"three operations, cleared", {4, 5, 1}, orbit, 1, 2, 1, 3, {2, 5}, 3, {4, 0, 2, 4, 0, 0}},
    };
    for (const SymCase& c : cases) {
        fresh_run();
        const auto npairs = std::int64_t(c.images.size());
        const auto nsym = std::int64_t(c.images[0].size());
        const auto npos = std::int64_t(c.pairs.size());
        const zam::I4View list = zam::i4view(zam::getimem(npos), npos);
        for (std::int64_t k = 1; k <= npos; ++k)
            list.set(k, c.pairs[std::size_t(k - 1)]);
        const zam::I4View images = zam::i4view(zam::getimem(npairs * nsym), npairs * nsym);
        for (std::int64_t p = 1; p <= npairs; ++p)
            for (std::int64_t g = 1; g <= nsym; ++g)
                images.set((p - 1) * nsym + g, c.images[std::size_t(p - 1)][std::size_t(g - 1)]);
        const auto nquart = std::int64_t(c.flags.size());
        const std::int64_t flag_index = zam::getimem(nquart);
        const zam::I4View flags = zam::i4view(flag_index, nquart);
        for (std::int64_t q = 1; q <= nquart; ++q)
            flags.set(q, 1);
        for (std::int32_t q : c.cleared)
            flags.set(q, 0);
        const std::int64_t unique =
            zam::symquart(1, 1, list, 1, c.ijfirst, c.ijlast, c.klfirst, c.kllast, images, nsym, flags);
        EXPECT_EQ(unique, c.unique) << c.name;
        EXPECT_EQ(blocking_test::ints_at(flag_index, nquart), c.flags) << c.name;
    }
}

} // namespace
