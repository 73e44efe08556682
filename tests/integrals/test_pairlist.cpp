// The tables of the pair-list integrals: candidate orders and limits of the
// pair blocks, the quartet-block list, shell blocks, the block density
// maximum and the quartet factors of the MP2 screening, the entry's errors,
// and the pass and batch planners of the MP2 codes.
#include "blocking_fixture.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/pairlist/calcint2n.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/pairlist/pairblks.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using blocking_test::Shell;
using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

std::int32_t packed(std::int64_t i, std::int64_t j)
{
    const std::int64_t a = std::max(i, j), b = std::min(i, j);
    return std::int32_t(a * (a - 1) / 2 + b);
}

Pairs candidates(std::int64_t f1, std::int64_t l1, std::int64_t f2, std::int64_t l2)
{
    Pairs out;
    zam::fill_candidates(f1, l1, f2, l2, [&](std::int64_t i, std::int64_t j) { out.emplace_back(i, j); });
    return out;
}

// A 4-byte table in the work array with the given values.
zam::I4View table(const std::vector<std::int32_t>& values)
{
    const std::int64_t n = std::max<std::int64_t>(1, std::int64_t(values.size()));
    const zam::I4View view = zam::i4view(zam::getimem(n), n);
    for (std::size_t k = 0; k < values.size(); ++k)
        view.set(std::int64_t(k + 1), values[k]);
    return view;
}

TEST(PairBlocks, CandidateOrderOfOneShellAgainstARange)
{
    // A = {s}, B = shells 4..9: inside, apart and at the start of the range.
    EXPECT_EQ(candidates(6, 6, 4, 9), (Pairs{{6, 6}, {6, 4}, {6, 5}, {6, 7}, {6, 8}, {6, 9}}));
    EXPECT_EQ(candidates(9, 9, 4, 9), (Pairs{{9, 4}, {9, 5}, {9, 6}, {9, 7}, {9, 8}, {9, 9}}));
    EXPECT_EQ(candidates(4, 4, 4, 9), (Pairs{{4, 4}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {4, 9}}));
    // Overlapping ranges: every unordered pair once, i >= j inside the overlap.
    const Pairs both = candidates(2, 5, 4, 7);
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    for (auto [i, j] : both)
        EXPECT_TRUE(seen.insert({std::max(i, j), std::min(i, j)}).second) << i << " " << j;
    EXPECT_EQ(seen.size(), std::size_t(4 * 4 - 1)); // (4,5) x (4,5) overlap counted once each way
}

TEST(PairBlocks, LimitsOfHighAngularMomentum)
{
    struct Case {
        std::int32_t t1, t2, kind;
        std::int64_t limit;
    };
    // Type codes: 1 s, 2 p, 4 d, 6 f, 8 g15, 11 g.
    const Case cases[] = {{1, 8, 5, 4}, {8, 2, 5, 3}, {4, 11, 5, 2}, {4, 6, 5, 150}, {4, 6, 6, 2},
                          {1, 6, 6, 4},  {2, 4, 5, 150}, {8, 8, 1, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(zam::pair_limit(150, c.t1, c.t2, c.kind), c.limit) << c.t1 << " " << c.t2 << " " << c.kind;
    EXPECT_EQ(zam::pair_limit(3, 1, 8, 5), 3);
}

// A run with n identical s shells on carbon atoms, a Schwarz table of ones
// (some entries set by the caller) and the named integers pairblks reads.
struct BlockRun {
    blocking_test::Basis basis;
    std::span<double> schwarz;
};

BlockRun block_run(std::int64_t n, std::int32_t limpair = 150, std::int32_t route = 2)
{
    blocking_test::fresh_run();
    BlockRun run;
    run.basis = blocking_test::make_basis(blocking_test::identical_shells(n), std::vector<double>(std::size_t(n), 6.0));
    const std::int64_t is = zam::getmem(n * n);
    run.schwarz = zam::work_span(is, n * n);
    std::fill(run.schwarz.begin(), run.schwarz.end(), 1.0);
    zam::setival("schwarz", std::int32_t(is));
    zam::setival("limpair", limpair);
    zam::setival("iroute", route);
    zam::setival("stab", 1);
    zam::intctl().ncs = n;
    zam::intctl().iforwhat = 5;
    zam::thrset(1.0e-10);
    return run;
}

std::vector<std::int32_t> block_pairs(const char* count, const char* pairs, const char* rows, std::int64_t b)
{
    const std::int64_t ld = zam::igetival(rows);
    const std::int64_t n = zam::i4view(zam::igetival(count), ld).get(b);
    std::vector<std::int32_t> out;
    const zam::I4View t = zam::i4view(zam::igetival(pairs), ld * n);
    for (std::int64_t k = 1; k <= n; ++k)
        out.push_back(t.get((k - 1) * ld + b));
    return out;
}

TEST(PairBlocks, SevenPairsWithLimitThreeAndScreenedPairs)
{
    BlockRun run = block_run(9, 3);
    const zam::I4View a = table({9, 9});
    const zam::I4View b = table({3, 9});
    zam::pairblks("ijpairs", run.basis.inx, 1, a, 1, b);
    ASSERT_EQ(zam::igetival("blocksij"), 3);
    EXPECT_GE(zam::igetival("blpredij"), 3);
    EXPECT_EQ(block_pairs("nparx", "ijblx", "blpredij", 1), (std::vector<std::int32_t>{packed(9, 3), packed(9, 4), packed(9, 5)}));
    EXPECT_EQ(block_pairs("nparx", "ijblx", "blpredij", 2), (std::vector<std::int32_t>{packed(9, 6), packed(9, 7), packed(9, 8)}));
    EXPECT_EQ(block_pairs("nparx", "ijblx", "blpredij", 3), (std::vector<std::int32_t>{packed(9, 9)}));
    EXPECT_EQ(zam::i4view(zam::igetival("mapijblx"), 45).get(packed(9, 6)), 2);

    // Sorted by falling Schwarz bound, equal bounds in generation order;
    // a pair below t^2 is dropped, and a side without pairs has no block.
    BlockRun run2 = block_run(9, 150);
    auto at = [&](std::int64_t i, std::int64_t j) -> double& { return run2.schwarz[std::size_t((j - 1) * 9 + i - 1)]; };
    at(9, 5) = at(5, 9) = 2.0;
    at(9, 7) = at(7, 9) = 1.0e-21;
    const zam::I4View a2 = table({9, 9});
    const zam::I4View b2 = table({4, 9});
    zam::pairblks("klpairs", run2.basis.inx, 1, a2, 1, b2);
    ASSERT_EQ(zam::igetival("blockskl"), 1);
    EXPECT_EQ(block_pairs("npary", "ijbly", "blpredkl", 1),
              (std::vector<std::int32_t>{packed(9, 5), packed(9, 4), packed(9, 6), packed(9, 8), packed(9, 9)}));
    for (std::int64_t k = 1; k <= 9; ++k)
        at(9, k) = at(k, 9) = 0.0;
    zam::pairblks("klpairs", run2.basis.inx, 1, a2, 1, b2);
    EXPECT_EQ(zam::igetival("blockskl"), 0);
}

TEST(PairBlocksDeathTest, OverlappingBlocksOfEqualSizeEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            BlockRun run = block_run(9);
            // A: blocks 1..3 and 4..6; B: 2..4 and 5..7: overlapping
            // ranges of equal size on both sides, none equal.
            const zam::I4View a = table({1, 3, 4, 6});
            const zam::I4View b = table({2, 4, 5, 7});
            zam::pairblks("ijpairs", run.basis.inx, 2, a, 2, b);
        },
        "overlapping shell blocks of equal size");
}

// Pair tables of one side: blocks given as lists of (i, j) pairs; ld rows.
struct SideTables {
    zam::I4View count, pairs;
    std::int64_t ld = 0;
};

SideTables side_tables(const std::vector<std::vector<std::pair<int, int>>>& blocks)
{
    SideTables t;
    t.ld = std::int64_t(blocks.size());
    std::size_t longest = 1;
    for (const auto& b : blocks)
        longest = std::max(longest, b.size());
    std::vector<std::int32_t> count, pairs(t.ld * longest, 0);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        count.push_back(std::int32_t(blocks[b].size()));
        for (std::size_t k = 0; k < blocks[b].size(); ++k)
            pairs[k * t.ld + b] = packed(blocks[b][k].first, blocks[b][k].second);
    }
    t.count = table(count);
    t.pairs = table(pairs);
    return t;
}

std::vector<std::pair<int, int>> listed(const zam::I4View& list, std::int64_t n)
{
    std::vector<std::pair<int, int>> out;
    for (std::int64_t q = 1; q <= n; ++q)
        out.emplace_back(list.get(2 * q - 1), list.get(2 * q));
    return out;
}

TEST(QuartetBlocks, ListsOfRelatedAndUnrelatedSides)
{
    BlockRun run = block_run(9);
    const SideTables same = side_tables({{{2, 1}}, {{4, 3}}, {{6, 5}}});
    const SideTables other = side_tables({{{9, 1}}, {{9, 2}}, {{9, 3}}});
    const zam::I4View list = table(std::vector<std::int32_t>(18, 0));
    std::int64_t n = zam::mkblock4(same.pairs, 3, 3, same.count, other.pairs, 3, 3, other.count, run.basis.inx, list);
    EXPECT_EQ(listed(list, n),
              (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 1}, {1, 3}, {3, 2}, {2, 3}, {3, 3}}));
    n = zam::mkblock4(same.pairs, 3, 3, same.count, same.pairs, 3, 3, same.count, run.basis.inx, list);
    EXPECT_EQ(listed(list, n), (std::vector<std::pair<int, int>>{{-1, -1}, {2, 1}, {-2, -2}, {3, 1}, {3, 2}, {-3, -3}}));
    EXPECT_EQ(zam::quartet_blocks(), 6);
    const zam::BlockPair third = zam::getblk4(list, 3);
    EXPECT_EQ(third.ij, 2);
    EXPECT_EQ(third.kl, 2);
    // One ij block against three kl blocks, negated where the same.
    const SideTables one = side_tables({{{4, 3}}});
    n = zam::mkblock4(one.pairs, 1, 1, one.count, same.pairs, 3, 3, same.count, run.basis.inx, list);
    EXPECT_EQ(listed(list, n), (std::vector<std::pair<int, int>>{{1, 1}, {-1, -2}, {1, 3}}));
    // A diagonal block of four pairs without general contraction: 10 + 4 + 40.
    const SideTables four = side_tables({{{2, 1}, {3, 1}, {4, 1}, {5, 1}}});
    n = zam::mkblock4(four.pairs, 1, 1, four.count, four.pairs, 1, 1, four.count, run.basis.inx, list);
    EXPECT_EQ(listed(list, n), (std::vector<std::pair<int, int>>{{-1, -1}}));
    EXPECT_EQ(zam::intctl().maxlab_blk, 54);
    // No block on a side: no entry, label maximum 0.
    n = zam::mkblock4(four.pairs, 1, 0, four.count, four.pairs, 1, 1, four.count, run.basis.inx, list);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(zam::intctl().maxlab_blk, 0);
}

TEST(ShellBlocks, RunsOfAlikeShells)
{
    // Route 1: d shells within 0.5..1000 stay together; one whose first
    // exponent is 1200 is a block of its own.
    blocking_test::fresh_run();
    const std::vector<Shell> d = {{4, 1, {500.0, 1.0}, {1.0, 1.0}, 0},
                                  {4, 2, {400.0, 2.0}, {0.5, 0.5}, 0},
                                  {4, 3, {1200.0, 1.0}, {1.0, 1.0}, 0},
                                  {4, 4, {500.0, 1.0}, {1.0, 1.0}, 0}};
    blocking_test::Basis basis = blocking_test::make_basis(d, {6.0, 8.0, 6.0, 6.0});
    zam::setival("iroute", 1);
    const zam::I4View list = table({1, 2, 3, 4});
    const zam::I4View blocks = table(std::vector<std::int32_t>(8, 0));
    const zam::I4View map = table(std::vector<std::int32_t>(4, 0));
    zam::ShellBlockCount c = zam::shblocks(basis.nuc, list, basis.inx, basis.basdat, 1, 4, blocks, map);
    EXPECT_EQ(c.nblocks, 3);
    EXPECT_EQ(blocks.get(1), 1);
    EXPECT_EQ(blocks.get(2), 2);
    EXPECT_EQ(blocks.get(3), 3);
    EXPECT_EQ(blocks.get(4), 3);
    EXPECT_EQ(map.get(4), 3);
    EXPECT_EQ(c.largest, 2);

    // Route 2: the same s shell on two carbon atoms stays together, on a
    // carbon and an oxygen it is split; a gap in the list ends a block; a
    // stretch of one position is one block.
    blocking_test::fresh_run();
    const std::vector<Shell> s = {{1, 1, {3.0}, {1.0}, 0}, {1, 2, {3.0}, {1.0}, 0}, {1, 3, {3.0}, {1.0}, 0},
                                  {1, 4, {3.0}, {1.0}, 0}, {1, 5, {3.0}, {1.0}, 0}};
    basis = blocking_test::make_basis(s, {6.0, 6.0, 8.0, 8.0, 8.0});
    zam::setival("iroute", 2);
    const zam::I4View list2 = table({1, 2, 3, 5});
    const zam::I4View blocks2 = table(std::vector<std::int32_t>(10, 0));
    const zam::I4View map2 = table(std::vector<std::int32_t>(5, 0));
    c = zam::shblocks(basis.nuc, list2, basis.inx, basis.basdat, 1, 4, blocks2, map2);
    EXPECT_EQ(c.nblocks, 3);
    EXPECT_EQ(blocks2.get(2), 2);
    EXPECT_EQ(blocks2.get(3), 3);
    EXPECT_EQ(blocks2.get(4), 3);
    EXPECT_EQ(blocks2.get(5), 5);
    c = zam::shblocks(basis.nuc, list2, basis.inx, basis.basdat, 3, 3, blocks2, map2);
    EXPECT_EQ(c.nblocks, 1);
    EXPECT_EQ(c.largest, 1);
    EXPECT_EQ(map2.get(3), 1);
}

// A quartet-block list of one entry (ij block 1: pair (i, j); kl block 1:
// pair (k, l)) with the set-up's shell tables of the pairs, for the density
// maximum; na atoms in the task.
void one_entry(std::int64_t ncs, std::int64_t na, std::pair<int, int> ij, std::pair<int, int> kl)
{
    zam::inttask().na = na;
    zam::intctl().ncs = ncs;
    const std::int64_t npairs = ncs * (ncs + 1) / 2;
    std::vector<std::int32_t> sh1(static_cast<std::size_t>(npairs)), sh2(static_cast<std::size_t>(npairs));
    for (std::int64_t i = 1; i <= ncs; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            sh1[std::size_t(packed(i, j) - 1)] = std::int32_t(i);
            sh2[std::size_t(packed(i, j) - 1)] = std::int32_t(j);
        }
    const std::int64_t i1 = zam::getimem(npairs), i2 = zam::getimem(npairs);
    for (std::int64_t p = 1; p <= npairs; ++p) {
        zam::i4view(i1, npairs).set(p, sh1[std::size_t(p - 1)]);
        zam::i4view(i2, npairs).set(p, sh2[std::size_t(p - 1)]);
    }
    zam::intctl().ipairsh1 = i1;
    zam::intctl().ipairsh2 = i2;
    const auto publish = [](const char* name, std::vector<std::int32_t> v) {
        const std::int64_t n = std::int64_t(v.size());
        const std::int64_t at = zam::getimem(n);
        for (std::int64_t k = 1; k <= n; ++k)
            zam::i4view(at, n).set(k, v[std::size_t(k - 1)]);
        zam::setival(name, std::int32_t(at));
    };
    publish("nparx", {1});
    publish("ijblx", {packed(ij.first, ij.second)});
    publish("npary", {1});
    publish("ijbly", {packed(kl.first, kl.second)});
    publish("nblock4", {1, 1});
    zam::setival("blpredij", 1);
    zam::setival("blpredkl", 1);
    zam::setival("blocksij", 1);
    zam::setival("blockskl", 1);
}

struct Dens {
    std::int64_t n;
    std::vector<double> d;
    explicit Dens(std::int64_t ncs) : n(ncs), d(std::size_t(ncs * ncs), 0.0) {}
    double& operator()(std::int64_t r, std::int64_t c) { return d[std::size_t((c - 1) * n + r - 1)]; }
};

TEST(DensityMaximum, KindsOfTheBlockMaximum)
{
    blocking_test::fresh_run();
    Dens d(9);
    one_entry(9, 51, {2, 1}, {4, 3});
    zam::intctl().screen = "fock";
    d(2, 1) = 1.0;
    d(4, 3) = 1.0;
    zam::dmax_find_4b(1, d.d, 9, "forc");
    EXPECT_DOUBLE_EQ(zam::block_dmax(), 16.0);
    d(2, 1) = 0.1;
    d(4, 3) = 0.0;
    d(2, 4) = 1.0;
    zam::dmax_find_4b(1, d.d, 9, "fock");
    EXPECT_DOUBLE_EQ(zam::block_dmax(), 1.6);
    // 50 atoms: no density screening whatever the kind.
    zam::inttask().na = 50;
    for (const char* kind : {"forc", "fock", "mp2 ", "hess", "xxxx"}) {
        zam::block_dmax() = -1.0;
        zam::dmax_find_4b(1, d.d, 9, kind);
        EXPECT_EQ(zam::block_dmax(), 1.0) << kind;
    }
    // "mp2 ": only the j x l rectangle; negative entries never count; an
    // unlisted kind gives 0; "mp2d" takes the named real.
    zam::inttask().na = 51;
    zam::dmax_find_4b(1, d.d, 9, "mp2 ");
    EXPECT_EQ(zam::block_dmax(), 0.0); // rows j = 1, columns l = 3
    d(1, 3) = 0.25;
    d(1, 4) = 5.0; // column k: not in the rectangle
    zam::dmax_find_4b(1, d.d, 9, "mp2 ");
    EXPECT_EQ(zam::block_dmax(), 0.25);
    d(1, 3) = -2.0;
    zam::dmax_find_4b(1, d.d, 9, "mp2 ");
    EXPECT_EQ(zam::block_dmax(), 0.0);
    zam::dmax_find_4b(1, d.d, 9, "abcd");
    EXPECT_EQ(zam::block_dmax(), 0.0);
    zam::setrval("dmx_mp2d", 0.125);
    zam::dmax_find_4b(1, d.d, 9, "mp2d");
    EXPECT_EQ(zam::block_dmax(), 0.125);
}

TEST(DensityMaximum, RectanglesOverShellIntervals)
{
    Dens d(9);
    for (std::int64_t r = 1; r <= 9; ++r)
        for (std::int64_t c = 1; c <= 9; ++c)
            d(r, c) = 0.01 * double(10 * r + c);
    zam::ShellIntervals s;
    s.imin = 3, s.imax = 5, s.jmin = 1, s.jmax = 2, s.kmin = 7, s.kmax = 7, s.lmin = 1, s.lmax = 4;
    const zam::RectMax m = zam::dmxrect(9, d.d, "djl_max", s);
    EXPECT_DOUBLE_EQ(m.djl, d(2, 4));
    EXPECT_EQ(m.dij, 0.0);
    EXPECT_EQ(m.dkl, 0.0);
    const zam::RectMax all = zam::dmxrect(9, d.d, "allijkl", s);
    EXPECT_DOUBLE_EQ(all.dik, d(5, 7));
    EXPECT_DOUBLE_EQ(all.dkl, d(7, 4));
    zam::ShellIntervals empty;
    const zam::RectMax none = zam::dmxrect(9, d.d, "allijkl", empty);
    EXPECT_EQ(none.dij + none.dik + none.dil + none.djk + none.djl + none.dkl, 0.0);
}

TEST(QuartetFactor, FixedShellsAndKinds)
{
    Dens d(9);
    for (std::int64_t r = 1; r <= 9; ++r)
        for (std::int64_t c = 1; c <= 9; ++c)
            d(r, c) = double(10 * r + c);
    zam::mp2scr() = zam::Mp2Scr{4, 9};
    EXPECT_EQ(zam::get_maxscreen(d.d, 9, 4, 2, 9, 7, "mp2 "), d(7, 2));
    EXPECT_EQ(zam::get_maxscreen(d.d, 9, 2, 4, 7, 9, "lmp2"), d(7, 2));
    zam::mp2scr() = zam::Mp2Scr{5, 9};
    EXPECT_EQ(zam::get_maxscreen(d.d, 9, 9, 5, 9, 5, "mp2d"), d(5, 9));
    Dens e(4);
    e(1, 2) = 0.5;
    e(3, 4) = 0.25;
    EXPECT_EQ(zam::get_maxscreen(e.d, 4, 1, 2, 3, 4, "coul"), 8.0);
    e(3, 4) = 0.5;
    EXPECT_EQ(zam::get_maxscreen(e.d, 4, 1, 2, 3, 4, "forc"), 1.0);
}

// screen4_n over a diagonal block of three sorted pairs (Schwarz bounds 1,
// 5e-11, 5e-11 at t = 1e-10): the ket test of bra pair 3 fails at ket pair 2,
// which switches off quartets 5 and 6; bra pair 2 loses its quartet 3 the
// same way. A zero block maximum switches off the whole block; a flag that
// is already 0 stays 0 and gets no factor.
TEST(PairScreening, SortedPairsEndTheWalkEarly)
{
    blocking_test::fresh_run();
    one_entry(4, 3, {2, 1}, {4, 3});
    const std::int64_t is = zam::getmem(16);
    const std::span<double> s = zam::work_span(is, 16);
    std::fill(s.begin(), s.end(), 0.0);
    const auto set = [&](std::int64_t i, std::int64_t j, double v) { s[std::size_t((j - 1) * 4 + i - 1)] = s[std::size_t((i - 1) * 4 + j - 1)] = v; };
    set(2, 1, 1.0);
    set(3, 1, 5.0e-11);
    set(4, 1, 5.0e-11);
    zam::setival("schwarz", std::int32_t(is));
    zam::thrset(1.0e-10);
    zam::intctl().screen = "fock";
    zam::PairBlocks blocks;
    blocks.npb = 1;
    blocks.pairsh1 = zam::i4view(zam::intctl().ipairsh1, 10);
    blocks.pairsh2 = zam::i4view(zam::intctl().ipairsh2, 10);
    blocks.npair = table({3});
    blocks.list = table({packed(2, 1), packed(3, 1), packed(4, 1)});
    const std::vector<double> d(16, 1.0);
    const zam::I4View flags = table({1, 1, 1, 1, 1, 1});
    std::vector<double> factors(6, -1.0);
    zam::block_dmax() = 1.0;
    EXPECT_EQ(zam::screen4_n(blocks, 1, 3, 1, 3, 0, d, flags, factors), 3);
    std::vector<std::int32_t> got;
    for (std::int64_t g = 1; g <= 6; ++g)
        got.push_back(flags.get(g));
    EXPECT_EQ(got, (std::vector<std::int32_t>{1, 1, 0, 1, 0, 0}));
    EXPECT_EQ(factors[0], 16.0);
    EXPECT_EQ(factors[2], -1.0);
    EXPECT_EQ(zam::rgetrval("dmx_over"), 16.0);

    for (std::int64_t g = 1; g <= 6; ++g)
        flags.set(g, g == 2 ? 0 : 1);
    std::fill(factors.begin(), factors.end(), -1.0);
    EXPECT_EQ(zam::screen4_n(blocks, 1, 3, 1, 3, 0, d, flags, factors), 2);
    EXPECT_EQ(flags.get(2), 0);
    EXPECT_EQ(factors[1], -1.0);

    zam::block_dmax() = 0.0;
    for (std::int64_t g = 1; g <= 6; ++g)
        flags.set(g, 1);
    zam::setrval("dmx_over", 3.0);
    EXPECT_EQ(zam::screen4_n(blocks, 1, 3, 1, 3, 0, d, flags, factors), 0);
    for (std::int64_t g = 1; g <= 6; ++g)
        EXPECT_EQ(flags.get(g), 0);
    EXPECT_EQ(zam::rgetrval("dmx_over"), 3.0);

    // A piece of the block: the triangle of pairs 2 and 3 holds only
    // quartets below the bound, and pairs 2..3 against pair 1 are both
    // kept; screened as pairs 1..2 the triangle kept two.
    zam::block_dmax() = 1.0;
    for (std::int64_t g = 1; g <= 6; ++g)
        flags.set(g, 1);
    EXPECT_EQ(zam::screen4_n(blocks, 1, 2, 1, 2, 0, d, flags, factors, 2, 2), 0);
    for (std::int64_t g = 1; g <= 3; ++g)
        EXPECT_EQ(flags.get(g), 0) << g;
    for (std::int64_t g = 1; g <= 6; ++g)
        flags.set(g, 1);
    EXPECT_EQ(zam::screen4_n(blocks, 1, 2, 1, 1, 1, d, flags, factors, 2, 1), 2);
    EXPECT_EQ(factors[0], 16.0);
    EXPECT_EQ(factors[1], 16.0);
}

TEST(QuartetFactorDeathTest, UndefinedFactorsEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<double> d(16, 1.0);
    EXPECT_DEATH(zam::get_maxscreen(d, 4, 1, 2, 3, 4, "hess"), "no hess type screening");
    EXPECT_DEATH(zam::get_maxscreen(d, 4, 1, 2, 3, 4, "2pde"), "unknown screening kind");
    const auto unfixed = [&d]() {
        zam::mp2scr() = zam::Mp2Scr{4, 9};
        zam::get_maxscreen(d, 4, 1, 2, 3, 4, "mp2 ");
    };
    EXPECT_DEATH(unfixed(), "quartet without the fixed shells");
    EXPECT_DEATH(
        {
            blocking_test::fresh_run();
            one_entry(9, 51, {2, 1}, {4, 3});
            const std::vector<double> dd(81, 1.0);
            zam::dmax_find_4b(1, dd, 9, "hess");
        },
        "not ready for hessian");
}

TEST(PairListEntryDeathTest, BlockNumbersOutsideTheList)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto call = [](std::int64_t q) {
        blocking_test::fresh_run();
        zam::quartet_blocks() = 1;
        const std::vector<double> d(1, 1.0);
        std::string where = "lmp2";
        zam::Calcint2Result result;
        bool more = false;
        zam::calcint2_n(q, zam::InxTable{}, 1.0e-10, d, where, zam::I4View{}, result, more);
    };
    EXPECT_DEATH(call(0), "calcint2[^\\n]*\\n?.*negative block number; can not do it");
    EXPECT_DEATH(call(2), "beyond the quartet-block list");
}

TEST(PairListEntry, TaskWordsWithoutIntegralsAndEmptyBlocks)
{
    blocking_test::fresh_run();
    one_entry(9, 3, {2, 1}, {4, 3});
    zam::quartet_blocks() = 1;
    const std::vector<double> d(81, 1.0);
    const zam::I4View labels = table(std::vector<std::int32_t>(64, 0));
    zam::Calcint2Result result;
    result.ncomp = 5;
    bool more = true;
    std::string where = "mp2 ";
    const std::int64_t before = zam::memstat().requests;
    zam::calcint2_n(1, zam::InxTable{}, 1.0e-10, d, where, labels, result, more);
    EXPECT_EQ(result.ncomp, 0);
    EXPECT_FALSE(more);
    EXPECT_EQ(where, "mp2 ");
    EXPECT_EQ(zam::intblk().where0, "mp2 ");
    EXPECT_EQ(zam::memstat().requests, before);

    // An ij block without pairs: the line on the output, no integrals.
    zam::setival("nparx", zam::igetival("nparx"));
    zam::i4view(zam::igetival("nparx"), 1).set(1, 0);
    zam::i4view(zam::igetival("nblock4"), 2).set(1, -1);
    zam::i4view(zam::igetival("nblock4"), 2).set(2, -1);
    testing::internal::CaptureStdout();
    where = "lmp2";
    zam::calcint2_n(1, zam::InxTable{}, 1.0e-10, d, where, labels, result, more);
    zam::io::flush_unit(6);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.ncomp, 0);
    EXPECT_NE(out.find(" nbls=0 after blockin4 : go to 100 executed"), std::string::npos) << out;
    EXPECT_EQ(where, "fock");
    EXPECT_EQ(zam::intblk().where0, "lmp2");
}

// The caller's buffers of mp2batch are checked before anything is written,
// and a basis of more functions than two-byte labels hold is refused.
TEST(Mp2BatchDeathTest, BuffersAndFunctionCounts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto call = [](std::int64_t ncf, std::size_t room) {
        blocking_test::fresh_run();
        const blocking_test::Basis basis = blocking_test::make_basis({{1, 1, {1.0}, {1.0}, 0}}, {1.0});
        zam::inttask().ncf = ncf;
        zam::intctl().ncs = 1;
        std::vector<std::int32_t> fmap(1, 1), cols(1), rows(1), cleared(1);
        std::vector<double> b(room), d(1, 1.0);
        zam::mp2batch(basis.inx, 1.0e-10, 1, 1, 1, 1, 1, 1, fmap, d, 0, b, {cols, rows, cleared});
    };
    EXPECT_DEATH(call(1, 0), "batch buffer too small");
    EXPECT_DEATH(call(32768, 1), "too many basis functions");
}

TEST(Planners, BalancedBatches)
{
    struct Case {
        std::int64_t nper, ntot, want;
    };
    const Case cases[] = {{4, 10, 4}, {6, 10, 5}, {10, 10, 10}, {30, 100, 25}, {7, 0, 7}, {1, 5, 1}};
    for (const Case& c : cases) {
        std::int64_t n = c.nper;
        zam::balbatch(n, c.ntot);
        EXPECT_EQ(n, c.want) << c.nper << " " << c.ntot;
    }
}

std::string kpasses_report(std::int64_t room_for)
{
    // Shells s, s, d6: ncf 8; the pair (3, 3) needs 36 matrices of 64
    // words, (3, 2) and below at most 6.
    blocking_test::fresh_run();
    const std::vector<Shell> shells = {{1, 1, {1.0}, {1.0}, 0}, {1, 1, {0.5}, {1.0}, 0}, {5, 1, {0.8}, {1.0}, 0}};
    const blocking_test::Basis basis = blocking_test::make_basis(shells, {6.0});
    const std::int64_t ifree = zam::getmem(1);
    zam::retmem(1);
    zam::setival("lcore", std::int32_t(ifree + 999998 + room_for * 64));
    const std::string path = (blocking_test::scratch_dir() / "kpasses.txt").string();
    zam::io::open_unit(93, path, zam::io::Status::Replace);
    zam::setival("iout", 93);
    zam::kpasses(basis.inx, 3, 8, 0);
    zam::io::close_unit(93);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Planners, PassesOfTheLargestShellPairs)
{
    const std::string two = kpasses_report(20);
    EXPECT_NE(two.find("  Because available memory limited to      1280 Words\n"), std::string::npos) << two;
    EXPECT_NE(two.find("  calculations of the K(ics,kcs)(ncf,ncf) matrices \n"), std::string::npos) << two;
    EXPECT_NE(two.find("  for    1 shell-pairs ( sizes :  6 , 6   and up )\n"), std::string::npos) << two;
    EXPECT_NE(two.find("  will be done in     2 passes ( instead of    1 )\n"), std::string::npos) << two;
    // Room for everything, or not even for one matrix: nothing.
    EXPECT_EQ(kpasses_report(36), "");
    EXPECT_EQ(kpasses_report(0), "");
    EXPECT_EQ(kpasses_report(-40), "");
}

} // namespace
