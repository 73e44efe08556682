// Quartet bookkeeping of a block: the compacted quartet list, the scratch
// reservations of both routes (counts, sizes, order), the label sets with
// and without general contraction; and the per-block screening data: the
// Schwarz bound of a block, the Schwarz-pass filter and weights, the ket
// primitive-pair bounds, the jump table, the symmetry factors and the
// precision test of the fixed recursion order.
#include "integrals/blocks/quartets.hpp"

#include "blockdriver_fixture.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blkscreen.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/blockdesc.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/pairblocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using driver_test::Blocking;
using driver_test::DriverRun;
using driver_test::Shell;

zam::I4View ints(const std::vector<std::int32_t>& values)
{
    const auto n = std::int64_t(values.size());
    const zam::I4View view = zam::i4view(zam::getimem(std::max<std::int64_t>(n, 1)), std::max<std::int64_t>(n, 1));
    for (std::int64_t k = 1; k <= n; ++k)
        view.set(k, values[std::size_t(k - 1)]);
    return view;
}

std::vector<std::int32_t> values(const zam::I4View& view, std::int64_t n)
{
    std::vector<std::int32_t> out;
    for (std::int64_t k = 1; k <= n; ++k)
        out.push_back(view.get(k));
    return out;
}

// ---- quartlist ------------------------------------------------------------

struct ListCase {
    const char* name;
    std::int64_t nbra, nket, nketblk, g, h, k1, k2;
    std::vector<std::int32_t> flags;
    std::vector<std::int32_t> rows, cols, grid, map;
};

TEST(Quartlist, CompactsTheFlaggedQuartets)
{
    const std::vector<ListCase> cases = {
        {"triangle of 3 rows, all flagged", 3, 3, 0, 4, 6, 4, 0, {1, 1, 1, 1, 1, 1},
         {1, 2, 2, 3, 3, 3}, {1, 1, 2, 1, 2, 3}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"nothing flagged", 3, 3, 0, 1, 3, 1, 0, {0, 0, 0, 0, 0, 0}, {}, {}, {}, {0, 0, 0, 0, 0, 0}},
        // Multiplicities count as flags.
        {"rectangle 2 x 3", 2, 3, 3, 5, 6, 2, 4, {2, 0, 1, 0, 0, 4},
         {1, 1, 2}, {1, 3, 3}, {1, 3, 6}, {1, 0, 2, 0, 0, 3}},
        {"empty bra range", 0, 2, 2, 3, 2, 1, 2, {1}, {}, {}, {}, {}},
    };
    for (const ListCase& c : cases) {
        blocking_test::fresh_run();
        const std::int64_t grid_count = std::int64_t(c.flags.size());
        const zam::I4View rows = ints(std::vector<std::int32_t>(std::size_t(grid_count), -9));
        const zam::I4View cols = ints(std::vector<std::int32_t>(std::size_t(grid_count), -9));
        const zam::I4View grid = ints(std::vector<std::int32_t>(std::size_t(grid_count), -9));
        const zam::I4View map = ints(std::vector<std::int32_t>(std::size_t(grid_count), -9));
        const std::int64_t n =
            zam::quartlist(c.nbra, c.nket, c.nketblk, c.g, c.h, c.k1, c.k2, rows, cols, ints(c.flags), grid, map);
        EXPECT_EQ(n, std::int64_t(c.rows.size())) << c.name;
        EXPECT_EQ(values(rows, n), c.rows) << c.name;
        EXPECT_EQ(values(cols, n), c.cols) << c.name;
        EXPECT_EQ(values(grid, n), c.grid) << c.name;
        EXPECT_EQ(values(map, std::int64_t(c.map.size())), c.map) << c.name;
    }
}

// ---- scratch reservations -------------------------------------------------

// Descriptors of a block: primitives m1..m4 and extra contractions g1..g4.
void describe(std::array<std::int64_t, 4> prims, zam::Pos4 gcx)
{
    zam::intblk() = zam::IntBlk{};
    zam::BlockDesc& d = zam::intblk().desc;
    d.kprim = prims;
    d.kgcx = gcx;
    d.ngcq = 1;
    for (std::size_t p = 0; p < 4; ++p) {
        d.kgc[p] = gcx[p] + 1;
        d.ngcq *= d.kgc[p];
    }
    d.nppbra = prims[0] * prims[1];
    d.nppket = prims[2] * prims[3];
}

TEST(BlockScratch, ReservationCountsOfBothRoutes)
{
    struct Case {
        const char* name;
        zam::Pos4 gcx;
        std::int64_t route2, route1;
    };
    const Case cases[] = {{"segmented", {0, 0, 0, 0}, 48, 51}, {"general contraction", {0, 2, 0, 1}, 52, 57}};
    for (const Case& c : cases) {
        blocking_test::fresh_run();
        describe({3, 2, 1, 2}, c.gcx);
        const std::int64_t nq = 6, lm = 4, nbra = 3, nket = 2, knl = 10;
        std::int64_t requests = zam::memstat().requests;
        const std::int64_t r2 =
            zam::membra2(nbra, lm) + zam::memket2(nket, lm) + zam::memquar2(nq, lm, nbra, nket, knl);
        EXPECT_EQ(r2, c.route2) << c.name;
        EXPECT_EQ(zam::memstat().requests - requests, c.route2) << c.name;
        requests = zam::memstat().requests;
        const std::int64_t r1 = zam::membra1(nbra, lm) + zam::memket1(nket, lm) +
                                zam::memquar1(nq, lm, nbra, nket, knl * nket * 2, knl);
        EXPECT_EQ(r1, c.route1) << c.name;
        EXPECT_EQ(zam::memstat().requests - requests, c.route1) << c.name;
        EXPECT_EQ(zam::memgiao(nbra, nket), 2) << c.name;
    }
}

TEST(BlockScratch, SizesAndOrderOfTheArrays)
{
    blocking_test::fresh_run();
    describe({3, 2, 1, 2}, {0, 0, 0, 0}); // hb = 6, hk = 2
    const std::int64_t nq = 5, lm = 4, nbra = 3, nket = 2, knl = 10;
    zam::membra2(nbra, lm);
    zam::memket2(nket, lm);
    zam::memquar2(nq, lm, nbra, nket, knl);
    const zam::IntBlk& b = zam::intblk();
    // Route 2, bra: ratios m1, m2, differences 3 nbra, three consecutive
    // blocks of 3 nbra hb, ratio products hb, ... exponents last.
    EXPECT_EQ(b.bra.ratio2 - b.bra.ratio1, 3);
    EXPECT_EQ(b.bra.cdiff - b.bra.ratio2, 2);
    EXPECT_EQ(b.bra.centre - b.bra.cdiff, 9);
    EXPECT_EQ(b.bra.shift - b.bra.centre, 54);
    EXPECT_EQ(b.bra.wsum - b.bra.shift, 54);
    EXPECT_EQ(b.bra.ratprod - b.bra.wsum, 54);
    EXPECT_EQ(b.bra.pcoef - b.bra.ratprod, 6);
    EXPECT_EQ(b.bra.half - b.bra.shiftnum, 54);
    EXPECT_EQ(b.bra.exp1 - b.bra.half, 24);
    EXPECT_EQ(b.bra.exp2 - b.bra.exp1, 3);
    EXPECT_EQ(b.bra.gcprod, 1);
    EXPECT_EQ(b.bra.gccoef1, 1);
    // The ket's ratio products are per pair on route 2.
    EXPECT_EQ(b.ket.pcoef - b.ket.ratprod, nket * 2);
    // Per-quartet arrays: 4-byte lists of nq (3 words each), single words
    // for the shared ratios, the component table 3 knl max(hb, hk).
    EXPECT_EQ(b.quart.grid - b.quart.map, 3);
    EXPECT_EQ(b.quart.lswork - b.quart.rpqinv, 1);
    EXPECT_EQ(b.quart.bragath - b.quart.pfrac, 1);
    EXPECT_EQ(b.quart.halfbra, 1);
    EXPECT_EQ(b.quart.compgath, 1);
    EXPECT_EQ(b.quart.lablist[0] - b.quart.comptab, 3 * knl * 6);
    EXPECT_EQ(b.quart.gcprod, 1);

    zam::membra1(nbra, lm);
    zam::memquar1(nq, lm, nbra, nket, knl * nket * 2, knl);
    // Route 1: exponents first and per pair; per-quartet ratios.
    EXPECT_EQ(b.bra.exp2 - b.bra.exp1, nbra * 3);
    EXPECT_EQ(b.bra.ratio1 - b.bra.exp2, nbra * 2);
    EXPECT_EQ(b.bra.pcoef - b.bra.ratprod, nbra * 6);
    EXPECT_EQ(b.quart.lswork - b.quart.rpqinv, nq);
    EXPECT_EQ(b.quart.halfket - b.quart.halfbra, nq * lm);
    EXPECT_EQ(b.quart.compgath - b.quart.comptab, 3 * knl * nket * 2);
    EXPECT_EQ(b.quart.lablist[0] - b.quart.compgath, 3 * nq * knl);
}

// ---- labels ---------------------------------------------------------------

TEST(BlockLabels, OneSetPerQuartetAndContractionCombination)
{
    // Shell 1 s; shell 2 a spherical d with one extra contraction (5
    // functions twice); shell 3 a p with two extra contractions; shell 4 s.
    const std::vector<Shell> shells = {Shell{1, 1}, Shell{4, 2, {1.0}, {1}, 1}, Shell{2, 3, {1.0}, {1}, 2},
                                       Shell{1, 4}};
    // Offsets (first function minus one): 0, 1, 11, 20.
    const Blocking blocking{{{{2, 1}}, {{3, 1}}, {{4, 1}, {4, 4}}}, {1, 1, 1, 2, 2, 3}, {1, 1, 1, 1, 1, 1}};
    DriverRun run = driver_test::start_run(shells, {1, 1, 1, 1}, blocking);
    const zam::PairBlocks blocks = zam::pair_blocks();
    const zam::I4View flags = ints({1, 1});
    const zam::I4View map = ints({1, 2});

    // (s s|s s) pairs (4,1) x (4,1), (4,4): G = 1.
    zam::intblk().desc.kfun = {1, 1, 1, 1};
    zam::blklabels(3, 3, blocks, 1, 1, 1, 2, flags, run.basis.inx, 1, map, 2, run.labels);
    EXPECT_EQ(values(run.labels, 14), (std::vector<std::int32_t>{20, 0, 20, 0, 20, 0, 20, 20, 1, 1, 1, 1, 1, 1}));

    // (d s|s s): pair (2,1) against (4,1); g1 = 1: two sets, the second
    // with the d offset moved by its 5 functions.
    zam::intblk().desc.kfun = {5, 1, 1, 1};
    zam::blklabels(1, 3, blocks, 1, 1, 1, 1, flags, run.basis.inx, 2, map, 1, run.labels);
    EXPECT_EQ(values(run.labels, 13), (std::vector<std::int32_t>{1, 0, 20, 0, 6, 0, 20, 0, 5, 1, 1, 1, 2}));

    // (d s|p s): pair (2,1) against (3,1): G = 2 x 3, ket contraction
    // fastest.
    zam::intblk().desc.kfun = {5, 1, 3, 1};
    zam::blklabels(1, 2, blocks, 1, 1, 1, 1, flags, run.basis.inx, 6, map, 1, run.labels);
    const std::vector<std::int32_t> expected = {1, 0, 11, 0, 1, 0, 14, 0, 1, 0, 17, 0, 6, 0, 11, 0, 6, 0, 14, 0,
                                                6, 0, 17, 0, 5, 1, 3, 1, 6};
    EXPECT_EQ(values(run.labels, 29), expected);
}

// ---- per-block screening data ----------------------------------------------

TEST(BlockScreen, SchwarzBoundOfABlock)
{
    blocking_test::fresh_run();
    zam::intctl().dens_max2 = 4.0;
    zam::thrset(1.0e-3);
    // ncs = 3; S(3,2) = 2.5e-4 (pair 5), S(1,1) = 1e-3 (pair 1).
    std::vector<double> schwarz(9, 7.0);
    schwarz[1 * 3 + 2] = 2.5e-4;
    schwarz[0] = 1.0e-3;
    // t^2 = 1e-6 = D S S exactly: kept.
    EXPECT_FALSE(zam::schwblk(schwarz, 3, 5, 1));
    EXPECT_DOUBLE_EQ(zam::rgetrval("x_ij_ij"), 2.5e-4);
    EXPECT_DOUBLE_EQ(zam::rgetrval("x_kl_kl"), 1.0e-3);
    zam::intctl().dens_max2 = 3.9;
    EXPECT_TRUE(zam::schwblk(schwarz, 3, 5, 1));
}

TEST(BlockScreen, SchwarzPassFilterAndWeights)
{
    // Pairs (1,1), (2,1), (2,2), (3,1) at positions 1..4: in the triangle
    // of positions 2..4 only the diagonal quartets stay.
    DriverRun run = driver_test::start_run({Shell{1, 1}, Shell{1, 2}, Shell{1, 3}}, {1, 1, 1},
                                           Blocking{{{{1, 1}, {2, 1}, {2, 2}, {3, 1}}}, {10}, {1}});
    const zam::I4View flags = ints({1, 1, 1, 1, 1, 1});
    zam::schwdiag(zam::pair_blocks(), 1, 2, 4, flags);
    EXPECT_EQ(values(flags, 6), (std::vector<std::int32_t>{1, 0, 1, 0, 0, 1}));

    std::vector<double> weights(4, 0.0);
    zam::dmx_big(weights);
    EXPECT_EQ(weights, std::vector<double>(4, 1.0e6));
    EXPECT_DOUBLE_EQ(zam::rgetrval("dmx_over"), 1.0e6);
}

TEST(BlockScreen, KetPrimitivePairBounds)
{
    blocking_test::fresh_run();
    zam::setrval("dmx_over", 2.0);
    // Two ket pairs, three primitive pairs (pair fastest).
    const std::vector<double> estimates = {-1.0, -3.0, 0.0, 0.0, 0.5, 4.0};
    std::vector<double> bounds(3, -1.0);
    zam::dmxket(2, 3, estimates, bounds);
    EXPECT_EQ(bounds, (std::vector<double>{0.0, 0.0, 8.0}));
    zam::dmxket(0, 3, {}, bounds);
    EXPECT_EQ(bounds, (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(BlockScreen, JumpTableAndSymmetryFactors)
{
    blocking_test::fresh_run();
    zam::intblk() = zam::IntBlk{};
    zam::intblk().where0 = "fock";
    // Triangle of 3 rows: row 1 none canonical, row 2 only its last column,
    // row 3 two of three.
    const zam::I4View flags = ints({0, 0, 1, 2, 0, 1});
    const zam::I4View jump = ints({9, 9, 9});
    zam::symjump(flags, 3, 3, 0, jump);
    EXPECT_EQ(values(jump, 3), (std::vector<std::int32_t>{-1, 0, 0}));
    std::vector<double> factors(6, -5.0);
    zam::symfacr(flags, 3, 3, 0, 0.5, factors);
    EXPECT_EQ(factors, (std::vector<double>{-5.0, -5.0, 0.5, 1.0, -5.0, 0.5}));

    // A rectangle of 2 x 2, no canonical quartet in row 2.
    const zam::I4View rect = ints({1, 0, 0, 0});
    zam::symjump(rect, 2, 2, 2, jump);
    EXPECT_EQ(values(jump, 2), (std::vector<std::int32_t>{0, -1}));

    // A Schwarz pass: no jumps, factors 1.
    zam::intblk().where0 = "sch1";
    zam::symjump(flags, 3, 3, 0, jump);
    EXPECT_EQ(values(jump, 3), (std::vector<std::int32_t>{0, 0, 0}));
    std::fill(factors.begin(), factors.end(), -5.0);
    zam::symfacr(flags, 3, 3, 0, 0.5, factors);
    EXPECT_EQ(factors, (std::vector<double>{-5.0, -5.0, 1.0, 1.0, -5.0, 1.0}));
}

TEST(BlockScreen, PrecisionOfTheFixedRecursionOrder)
{
    struct Case {
        const char* name;
        zam::Pos4 classes;
        const char* task;
        double boa_rcpd; // boamax * rcpdmax (rcpdmax 1)
        double doc_rap;  // docmax * rapbmax (rapbmax 1)
        bool stable;
    };
    // t = 1e-6 leaves 9 digits (8 for "forc", "shif", 7 for "hess").
    // (ff|ff) has m = 6 for all tasks: a ratio of 10^(8/6) costs 8 digits,
    // one of 10^(9/6) nine. (ds|ff) has the smaller bra (m = 2) and reads
    // the ket's ratio.
    const double eight = std::pow(10.0, 8.0 / 6.0);
    const double nine = std::pow(10.0, 9.0 / 6.0);
    const Case cases[] = {
        {"fock loses 8", {5, 5, 5, 5}, "fock", eight, 1.0e9, true},
        {"forc loses 8", {5, 5, 5, 5}, "forc", eight, 1.0e9, true},
        {"hess loses 8", {5, 5, 5, 5}, "hess", eight, 1.0e9, false},
        {"fock loses 9", {5, 5, 5, 5}, "fock", nine, 1.0e9, true},
        {"shif loses 9", {5, 5, 5, 5}, "shif", nine, 1.0e9, false},
        {"ratio of 10 loses nothing", {5, 5, 5, 5}, "hess", 10.0, 1.0e9, true},
        {"smaller bra reads the ket ratio", {4, 1, 5, 5}, "fock", 1.0, 1.0e5, false},
        {"... and not the bra one", {4, 1, 5, 5}, "fock", 1.0e5, 1.0, true},
        {"(pp|pp): levels at most 2", {2, 2, 2, 2}, "fock", 1.0e30, 1.0e30, true},
        {"(dd|ss): level sum too small", {4, 4, 1, 1}, "fock", 1.0e30, 1.0e30, true},
        {"(fs|ps): N = 5 but m = 1", {5, 1, 2, 1}, "fock", 1.0e30, 1.0e30, true},
    };
    for (const Case& c : cases) {
        blocking_test::fresh_run();
        zam::thrset(1.0e-6);
        zam::setival("stab", 0);
        zam::setrval("boamax", c.boa_rcpd);
        zam::setrval("rcpdmax", 1.0);
        zam::setrval("docmax", c.doc_rap);
        zam::setrval("rapbmax", 1.0);
        zam::blkdims(c.classes, c.task);
        EXPECT_EQ(zam::stabtest(c.task), c.stable) << c.name;
        zam::setival("stab", 1);
        EXPECT_TRUE(zam::stabtest(c.task)) << c.name << " with stab = 1";
    }
}

} // namespace
