// Weighted-centre data of the vertical recursion: the screen of one
// primitive combination on both routes (row and quartet thresholds, NaN
// bounds, symmetry rows and factors, the diagonal block, the survivor
// numbering) and the survivors' recursion vectors and exponent ratio.
#include "integrals/blocks/wcentre.hpp"

#include "core/lanes.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/recindex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

zam::I4View ints(const std::vector<std::int32_t>& values)
{
    const std::int64_t n = std::max<std::int64_t>(1, std::int64_t(values.size()));
    const zam::I4View view = zam::i4view(zam::getimem(n), n);
    for (std::size_t i = 0; i < values.size(); ++i)
        view.set(std::int64_t(i) + 1, values[i]);
    return view;
}

// One side's pair data with h primitive pairs. Route 2 keeps one exponent sum
// per primitive pair; route 1 keeps a table of ldexp pairs per primitive
// pair, of which the block's pairs are positions first..first+npairs-1.
struct Side {
    std::int64_t npairs = 0;
    std::int64_t h = 0;
    std::vector<double> expsum, recsum, screen, coef, centre, wsum, shiftnum;
    std::vector<std::int32_t> pairof;
    std::int64_t ldexp = 1;
    std::int64_t first = 1;

    Side(std::int64_t np, std::int64_t nh, bool per_pair, std::mt19937_64& rng) : npairs(np), h(nh)
    {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::uniform_real_distribution<double> e(0.4, 3.0);
        if (per_pair) {
            ldexp = np + 3;
            first = 2;
        }
        expsum.resize(std::size_t(ldexp * h));
        recsum.resize(expsum.size());
        for (std::size_t i = 0; i < expsum.size(); ++i) {
            expsum[i] = e(rng);
            recsum[i] = 1.0 / expsum[i];
        }
        screen.assign(std::size_t(np * h), 1.0);
        coef.resize(std::size_t(np * h));
        for (double& c : coef)
            c = 0.5 + 0.5 * u(rng) * u(rng);
        for (auto* v : {&centre, &wsum, &shiftnum}) {
            v->resize(std::size_t(np * 3 * h));
            for (double& x : *v)
                x = u(rng);
        }
    }
    double p(std::int64_t pair, std::int64_t k, bool per_pair) const
    {
        return per_pair ? expsum[std::size_t((first + pair - 2) + (k - 1) * ldexp)] : expsum[std::size_t(k - 1)];
    }
    double at3(const std::vector<double>& v, std::int64_t pair, std::int64_t c, std::int64_t k) const
    {
        return v[std::size_t(((k - 1) * 3 + c - 1) * npairs + pair - 1)];
    }
    zam::PairSideData data() const
    {
        zam::PairSideData d;
        d.npairs = npairs;
        d.expsum = expsum;
        d.recsum = recsum;
        d.ldexp = ldexp;
        d.first = first;
        d.screen = screen;
        d.coef = coef;
        d.centre = centre;
        d.wsum = wsum;
        d.shiftnum = shiftnum;
        d.pairof = ints(pairof);
        return d;
    }
};

struct Grid {
    std::int64_t npij, npkl;
    bool same = false;
    std::int32_t symflag = 0;
    std::vector<std::int32_t> flags, map, jump;
    std::vector<double> weight, symfac;

    Grid(std::int64_t ni, std::int64_t nk, bool same_block) : npij(ni), npkl(same_block ? ni : nk), same(same_block)
    {
        const std::int64_t npos = same ? ni * (ni + 1) / 2 : ni * nk;
        flags.assign(std::size_t(npos), 1);
        weight.assign(std::size_t(npos), 1.0);
        symfac.assign(std::size_t(npos), 1.0);
        jump.assign(std::size_t(ni), 0);
        renumber();
    }
    // map(g): the running count of flagged positions, as the compaction numbers them
    void renumber()
    {
        map.assign(flags.size(), 0);
        std::int32_t n = 0;
        for (std::size_t g = 0; g < flags.size(); ++g)
            if (flags[g] != 0)
                map[g] = ++n;
    }
    std::int64_t pos(std::int64_t i, std::int64_t j) const { return same ? i * (i - 1) / 2 + j : (i - 1) * npkl + j; }
    bool plain = false;
    zam::QuartetGrid view() const
    {
        return {npij, npkl, same, symflag, ints(flags), ints(map), ints(jump), weight, symfac, plain};
    }
};

struct Survivors {
    std::vector<double> boysarg, quarpref, rpqinv, qfrac, pfrac;
    zam::I4View quarlst;
    explicit Survivors(std::int64_t n)
        : boysarg(std::size_t(n)), quarpref(std::size_t(n)), rpqinv(std::size_t(n)), qfrac(std::size_t(n)),
          pfrac(std::size_t(n)), quarlst(ints(std::vector<std::int32_t>(std::size_t(n), 0)))
    {
    }
    zam::QuarData view() { return {quarlst, boysarg, quarpref, rpqinv, qfrac, pfrac, {}, {}}; }
    // The same, with room for the survivors' pairs.
    std::vector<std::int32_t> brapair, ketpair;
    zam::QuarData view_with_pairs()
    {
        brapair.assign(boysarg.size(), -7);
        ketpair.assign(boysarg.size(), -7);
        return {quarlst, boysarg, quarpref, rpqinv, qfrac, pfrac, brapair, ketpair};
    }
};

class WeightedCentre : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(1'000'000);
        zam::datlog(5);
    }
    void SetUp() override
    {
        zam::thrset(1.0e-10);
        zam::mmark();
    }
    void TearDown() override { zam::retmark(); }
};

// Route 2 with p + q = 1, so that s = 1 and every bound is an exact product:
// a bra row whose bound S_bra s smax(l) equals the threshold is kept, one
// below it is dropped; inside a kept row a quartet at exactly the threshold
// is dropped and one above it kept; a NaN row bound keeps the row.
TEST_F(WeightedCentre, Route2ScreenDropsRowsBelowAndQuartetsAtTheThreshold)
{
    std::mt19937_64 rng(1);
    const double tau = zam::intctl().thrint_sqc;
    Side bra(3, 2, false, rng), ket(2, 2, false, rng);
    bra.expsum = {0.25, 0.5};
    ket.expsum = {0.75, 0.5};
    const std::int64_t k = 2, l = 2; // p + q = 1
    bra.screen[std::size_t((k - 1) * 3 + 0)] = tau;       // row 1: bound == tau, kept
    bra.screen[std::size_t((k - 1) * 3 + 1)] = 0.5 * tau; // row 2: below, dropped
    bra.screen[std::size_t((k - 1) * 3 + 2)] = 0.5 * tau; // row 3: the same
    Grid grid(3, 2, false);
    grid.weight = {1.0, 2.0, 64.0, 64.0, 2.0, 4.0};
    bra.pairof = {1, 1, 2, 2, 3, 3};
    ket.pairof = {1, 2, 1, 2, 1, 2};
    for (const bool nan_row : {false, true}) {
        std::vector<double> smax{1.0, nan_row ? std::nan("") : 1.0};
        Survivors out(6);
        const std::int64_t n = zam::quardat2(grid.view(), k, l, bra.data(), ket.data(), smax, out.view());
        // Row 1: (1,1) sits at tau exactly and is dropped, (1,2) lies above.
        // Rows 2 and 3 pass only with the NaN bound; then (3,1) sits at tau.
        const std::vector<std::int32_t> expect =
            nan_row ? std::vector<std::int32_t>{2, 3, 4, 6} : std::vector<std::int32_t>{2};
        ASSERT_EQ(n, std::int64_t(expect.size())) << (nan_row ? "NaN bound" : "finite bound");
        for (std::size_t m = 0; m < expect.size(); ++m)
            EXPECT_EQ(out.quarlst.get(std::int64_t(m) + 1), expect[m]);
        EXPECT_EQ(out.rpqinv[0], 1.0);
        EXPECT_EQ(out.qfrac[0], 0.5);
        EXPECT_EQ(out.pfrac[0], 0.5);
    }
}

// A pair-list block (the MP2 integrals): an off-diagonal quartet at exactly
// the threshold stays in, and on a diagonal block the quartet of a pair
// with itself keeps its whole prefactor.
TEST_F(WeightedCentre, Route2ScreenOfPairListBlocks)
{
    std::mt19937_64 rng(1);
    const double tau = zam::intctl().thrint_sqc;
    Side bra(3, 2, false, rng), ket(2, 2, false, rng);
    bra.expsum = {0.25, 0.5};
    ket.expsum = {0.75, 0.5};
    const std::int64_t k = 2, l = 2;
    bra.screen[std::size_t((k - 1) * 3 + 0)] = tau;
    bra.screen[std::size_t((k - 1) * 3 + 1)] = 0.5 * tau;
    bra.screen[std::size_t((k - 1) * 3 + 2)] = 0.5 * tau;
    Grid grid(3, 2, false);
    grid.plain = true;
    grid.weight = {1.0, 2.0, 64.0, 64.0, 2.0, 4.0};
    bra.pairof = {1, 1, 2, 2, 3, 3};
    ket.pairof = {1, 2, 1, 2, 1, 2};
    for (const bool nan_row : {false, true}) {
        std::vector<double> smax{1.0, nan_row ? std::nan("") : 1.0};
        Survivors out(6);
        const std::int64_t n = zam::quardat2(grid.view(), k, l, bra.data(), ket.data(), smax, out.view());
        const std::vector<std::int32_t> expect =
            nan_row ? std::vector<std::int32_t>{1, 2, 3, 4, 5, 6} : std::vector<std::int32_t>{1, 2};
        ASSERT_EQ(n, std::int64_t(expect.size())) << (nan_row ? "NaN bound" : "finite bound");
        for (std::size_t m = 0; m < expect.size(); ++m)
            EXPECT_EQ(out.quarlst.get(std::int64_t(m) + 1), expect[m]);
    }

    Side one(2, 1, false, rng);
    Grid diag(2, 2, true);
    diag.plain = true;
    const std::vector<double> big{1.0e10};
    Survivors out(3);
    ASSERT_EQ(zam::quardat2(diag.view(), 1, 1, one.data(), one.data(), big, out.view()), 3);
    const double base = std::sqrt(1.0 / (2.0 * one.expsum[0])) * zam::intctl().thrint_inv * 8.0;
    EXPECT_DOUBLE_EQ(out.quarpref[0], one.coef[0] * base * one.coef[0]);
    EXPECT_DOUBLE_EQ(out.quarpref[2], one.coef[1] * base * one.coef[1]);
}

// Route 2 on a diagonal block with symmetry: rows flagged as empty are
// skipped with their whole length (the numbering of the later rows stays
// right), every prefactor carries the symmetry factor and 8/t (the ket
// coefficients of one pair block lack it), and (ij|ij) gets half.
TEST_F(WeightedCentre, Route2ScreenOnADiagonalBlockWithSymmetry)
{
    std::mt19937_64 rng(2);
    Side bra(3, 1, false, rng);
    Grid grid(3, 3, true);
    grid.symflag = 1;
    grid.flags = {1, 0, 0, 1, 1, 1}; // row 2 (positions 2, 3) has nothing flagged
    grid.jump = {0, -1, 0};
    grid.renumber();
    for (std::size_t g = 0; g < grid.symfac.size(); ++g)
        grid.symfac[g] = 1.0 + double(g);
    const std::int64_t k = 1;
    const std::vector<double> smax{1.0e10};
    Survivors out(6);
    const std::int64_t n = zam::quardat2(grid.view(), k, k, bra.data(), bra.data(), smax, out.view());
    ASSERT_EQ(n, 4);
    const double p = bra.expsum[0];
    const double s = 1.0 / (p + p);
    const double base = std::sqrt(s) * zam::intctl().thrint_inv * 8.0;
    struct Expect {
        std::int64_t i, j;
    };
    const std::array<Expect, 4> kept{{{1, 1}, {3, 1}, {3, 2}, {3, 3}}};
    for (std::int64_t m = 1; m <= n; ++m) {
        const Expect e = kept[std::size_t(m - 1)];
        const std::int64_t g = grid.pos(e.i, e.j);
        EXPECT_EQ(out.quarlst.get(m), grid.map[std::size_t(g - 1)]);
        double pref = bra.coef[std::size_t(e.j - 1)] * base * bra.coef[std::size_t(e.i - 1)];
        pref *= grid.symfac[std::size_t(g - 1)];
        if (e.i == e.j)
            pref *= 0.5;
        EXPECT_DOUBLE_EQ(out.quarpref[std::size_t(m - 1)], pref) << "survivor " << m;
        double r2 = 0.0;
        for (std::int64_t c = 1; c <= 3; ++c) {
            const double d = bra.at3(bra.centre, e.i, c, k) - bra.at3(bra.centre, e.j, c, k);
            r2 += d * d;
        }
        EXPECT_DOUBLE_EQ(out.boysarg[std::size_t(m - 1)], p * p * s * r2);
    }
}

// Route 2 over rows of every length from 1 to 11, with quartets unflagged,
// at the threshold, above and below it, jumped rows, symmetry factors and
// the diagonal block: the screen gives the survivors, their pairs and the
// bits of the plain loop written out here.
TEST_F(WeightedCentre, Route2ScreenGivesTheBitsOfThePlainLoop)
{
    struct Case {
        const char* name;
        std::int64_t npij, npkl;
        bool same, sym, plain, unit; // unit: p + q = 1 and unit bounds, so that w is the weight exactly
    };
    const std::vector<Case> cases = {
        {"rows of 1 to 11", 5, 11, false, false, false, false},
        {"pair list, weights at the threshold", 4, 9, false, false, true, true},
        {"weights at the threshold", 4, 7, false, false, false, true},
        {"symmetry", 6, 10, false, true, false, false},
        {"diagonal block", 11, 11, true, false, false, false},
        {"diagonal pair list with symmetry", 9, 9, true, true, true, false},
    };
    const double tau = zam::intctl().thrint_sqc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(11);
        const std::int64_t nk = c.same ? c.npij : c.npkl;
        Side bra(c.npij, 2, false, rng), ket(nk, 3, false, rng);
        const std::int64_t k = 2, l = 3;
        if (c.unit) {
            bra.expsum[std::size_t(k - 1)] = 0.25;
            ket.expsum[std::size_t(l - 1)] = 0.75;
        } else {
            std::uniform_real_distribution<double> u(0.2, 2.0);
            for (double& x : bra.screen)
                x = u(rng);
            for (double& x : ket.screen)
                x = u(rng);
        }
        Grid grid(c.npij, c.npkl, c.same);
        grid.plain = c.plain;
        grid.symflag = c.sym ? 1 : 0;
        std::uniform_int_distribution<int> pick(0, 9);
        std::uniform_real_distribution<double> spread(-3.0, 3.0);
        for (std::size_t g = 0; g < grid.flags.size(); ++g) {
            const int x = pick(rng);
            grid.flags[g] = x == 0 ? 0 : 1;
            // A third at the threshold (exactly so with unit bounds), the
            // others a few orders above or below it.
            grid.weight[g] = x % 3 == 1 ? tau : tau * std::pow(10.0, spread(rng));
            grid.symfac[g] = 1.0 + double(pick(rng));
        }
        if (c.sym)
            grid.jump[1] = 1;
        grid.renumber();
        const std::vector<double> smax{1.0, 1.0, 1.0};
        const zam::PairSideData pb = bra.data(), pk = c.same ? bra.data() : ket.data();
        const Side& kt = c.same ? bra : ket;
        const std::int64_t lk = c.same ? k : l;

        // The plain loop.
        const double p = bra.expsum[std::size_t(k - 1)], q = kt.expsum[std::size_t(lk - 1)];
        const double s = 1.0 / (p + q), rho = p * q * s;
        const double base = c.same ? std::sqrt(s) * zam::intctl().thrint_inv * 8.0 : std::sqrt(s);
        const bool keep_equal = c.plain && !c.same;
        std::vector<std::int32_t> want_q, want_b, want_k;
        std::vector<double> want_arg, want_pref;
        for (std::int64_t i = 1; i <= c.npij; ++i) {
            const std::int64_t rowlen = c.same ? i : c.npkl;
            if (c.sym && (grid.jump[std::size_t(i - 1)] & 1) != 0)
                continue;
            const double sigma = bra.screen[std::size_t((k - 1) * c.npij + i - 1)] * s;
            for (std::int64_t j = 1; j <= rowlen; ++j) {
                const std::size_t g = std::size_t(grid.pos(i, j) - 1);
                const double w = kt.screen[std::size_t((lk - 1) * nk + j - 1)] * sigma * grid.weight[g];
                if (grid.flags[g] == 0 || !(w > tau || (keep_equal && w == tau)))
                    continue;
                want_q.push_back(grid.map[g]);
                want_b.push_back(std::int32_t(i - 1));
                want_k.push_back(std::int32_t(j - 1));
                double r2 = 0.0;
                for (std::int64_t x = 1; x <= 3; ++x) {
                    const double d = bra.at3(bra.centre, i, x, k) - kt.at3(kt.centre, j, x, lk);
                    r2 = x == 1 ? d * d : r2 + d * d;
                }
                want_arg.push_back(rho * r2);
                double pref = kt.coef[std::size_t((lk - 1) * nk + j - 1)] * base *
                              bra.coef[std::size_t((k - 1) * c.npij + i - 1)];
                if (c.sym)
                    pref *= grid.symfac[g];
                if (c.same && i == j && !c.plain)
                    pref *= 0.5;
                want_pref.push_back(pref);
            }
        }
        ASSERT_GT(want_q.size(), 3u);
        ASSERT_LT(want_q.size(), grid.flags.size());

        for (const bool pairs : {false, true}) {
            SCOPED_TRACE(pairs ? "with the pairs" : "without the pairs");
            Survivors out(std::int64_t(grid.flags.size()));
            const zam::QuarData view = pairs ? out.view_with_pairs() : out.view();
            const std::int64_t n = zam::quardat2(grid.view(), k, lk, pb, pk, smax, view);
            ASSERT_EQ(n, std::int64_t(want_q.size()));
            for (std::int64_t m = 0; m < n; ++m) {
                const std::size_t u = std::size_t(m);
                EXPECT_EQ(out.quarlst.get(m + 1), want_q[u]) << "survivor " << m;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(out.boysarg[u]), std::bit_cast<std::uint64_t>(want_arg[u]))
                    << "survivor " << m;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(out.quarpref[u]),
                          std::bit_cast<std::uint64_t>(want_pref[u]))
                    << "survivor " << m;
                if (pairs) {
                    EXPECT_EQ(out.brapair[u], want_b[u]);
                    EXPECT_EQ(out.ketpair[u], want_k[u]);
                }
            }
        }
    }
}

// Route 1: each quartet with its own exponent sums (taken at the block's
// positions of the pair-block tables), no row prescreen, survivors numbered
// by the running count of the flagged positions, and symmetry only for a
// positive flag.
TEST_F(WeightedCentre, Route1ScreenUsesEachQuartetsExponents)
{
    std::mt19937_64 rng(3);
    Side bra(2, 2, true, rng), ket(3, 3, true, rng);
    Grid grid(2, 3, false);
    grid.flags = {1, 0, 1, 1, 1, 0};
    grid.weight = {1.0, 1.0, 1.0, 1.0e-30, 1.0, 1.0}; // position 4 fails the quartet test
    grid.jump = {-1, -1};                              // ignored: the flag below is not positive
    grid.symflag = -1;
    grid.symfac.assign(6, 3.0);
    const std::int64_t k = 2, l = 3;
    Survivors out(6);
    const std::int64_t n = zam::quardat1(grid.view(), k, l, bra.data(), ket.data(), out.view());
    ASSERT_EQ(n, 3);
    struct Expect {
        std::int64_t i, j, number;
    };
    const std::array<Expect, 3> kept{{{1, 1, 1}, {1, 3, 2}, {2, 2, 4}}};
    for (std::int64_t m = 1; m <= n; ++m) {
        const Expect e = kept[std::size_t(m - 1)];
        const double p = bra.p(e.i, k, true), q = ket.p(e.j, l, true);
        const double s = 1.0 / (p + q);
        EXPECT_EQ(out.quarlst.get(m), e.number);
        EXPECT_EQ(out.rpqinv[std::size_t(m - 1)], s);
        EXPECT_EQ(out.qfrac[std::size_t(m - 1)], q * s);
        EXPECT_EQ(out.pfrac[std::size_t(m - 1)], p * s);
        EXPECT_DOUBLE_EQ(out.quarpref[std::size_t(m - 1)],
                         ket.coef[std::size_t((l - 1) * 3 + e.j - 1)] * std::sqrt(s) *
                             bra.coef[std::size_t((k - 1) * 2 + e.i - 1)]);
    }

    // With a positive flag the rows marked empty are skipped.
    grid.symflag = 1;
    grid.jump = {0, -1};
    Survivors again(6);
    EXPECT_EQ(zam::quardat1(grid.view(), k, l, bra.data(), ket.data(), again.view()), 2);
    EXPECT_DOUBLE_EQ(again.quarpref[0], 3.0 * out.quarpref[0]);
}

// The vectors of survivor m come from the pairs of its quartet at the
// current primitive pairs: W - P, W - Q and (U_bra + U_ket)/q; the ratio is
// p/q when the bra level sum is at least the ket one and q/p otherwise; the
// survivors count as kept in the fixed order. A short list, and a long one
// of a whole block's survivors in no order.
TEST_F(WeightedCentre, VectorsFollowTheSurvivorsPairs)
{
    std::mt19937_64 rng(4);
    struct Case {
        std::vector<std::int32_t> brapair, ketpair, quartets;
        std::vector<double> rpqinv;
    };
    std::vector<Case> cases{{{3, 1, 2, 3, 1}, {1, 2, 2, 1, 2}, {5, 2, 4}, {0.21, 0.33, 0.47}}};
    {
        Case big;
        std::uniform_int_distribution<std::int32_t> pick(1, 700);
        for (std::int32_t q = 1; q <= 700; ++q) {
            big.brapair.push_back(1 + q % 3);
            big.ketpair.push_back(1 + (q / 3) % 2);
        }
        for (int m = 0; m < 600; ++m) {
            big.quartets.push_back(pick(rng));
            big.rpqinv.push_back(0.1 + 0.001 * m);
        }
        cases.push_back(big);
    }
    for (const Case& cs : cases)
    for (const bool per_pair : {false, true}) {
        Side bra(3, 4, per_pair, rng), ket(2, 3, per_pair, rng);
        bra.pairof = cs.brapair;
        ket.pairof = cs.ketpair;
        const std::int64_t k = 3, l = 2, n = std::int64_t(cs.quartets.size());
        const zam::I4View quarlst = ints(cs.quartets);
        const std::vector<double>& rpqinv = cs.rpqinv;
        std::vector<double> wp(static_cast<std::size_t>(3 * n)), wq(wp.size()), xf(wp.size()),
            ratio(static_cast<std::size_t>(n));
        for (const bool bra_larger : {true, false}) {
            zam::RecurBlock blk;
            blk.lsbra = bra_larger ? 4 : 2;
            blk.lsket = 3;
            const std::int64_t before = zam::intblk().stats.nstable;
            const zam::WvecData out{wp, wq, xf, ratio};
            if (per_pair)
                zam::wvec1(n, k, l, bra.data(), ket.data(), quarlst, rpqinv, blk, out);
            else
                zam::wvec2(n, k, l, bra.data(), ket.data(), quarlst, rpqinv, blk, out);
            EXPECT_EQ(zam::intblk().stats.nstable, before + n);
            for (std::int64_t m = 1; m <= n; ++m) {
                const std::int64_t quartet = quarlst.get(m);
                const std::int64_t b = bra.pairof[std::size_t(quartet - 1)];
                const std::int64_t j = ket.pairof[std::size_t(quartet - 1)];
                const double s = per_pair ? rpqinv[std::size_t(m - 1)] : rpqinv[0];
                const double p = bra.p(b, k, per_pair), q = ket.p(j, l, per_pair);
                for (std::int64_t c = 1; c <= 3; ++c) {
                    const double w = (bra.at3(bra.wsum, b, c, k) + ket.at3(ket.wsum, j, c, l)) * s;
                    const std::size_t slot = std::size_t((c - 1) * n + m - 1);
                    EXPECT_DOUBLE_EQ(wp[slot], w - bra.at3(bra.centre, b, c, k));
                    EXPECT_DOUBLE_EQ(wq[slot], w - ket.at3(ket.centre, j, c, l));
                    EXPECT_DOUBLE_EQ(xf[slot], (bra.at3(bra.shiftnum, b, c, k) + ket.at3(ket.shiftnum, j, c, l)) / q);
                }
                if (per_pair || m == 1) {
                    EXPECT_DOUBLE_EQ(ratio[std::size_t(m - 1)], bra_larger ? p / q : q / p);
                }
            }
        }
    }
}

// The screen lists the pairs of each survivor: those of its quartet in the
// quartet tables, on both routes, for blocks with scattered unflagged and
// screened-out quartets or none, and for a diagonal block with an empty
// row. The vectors formed from that list, by the four-lane and by the
// portable code, are bit for bit the scalar formulas of the pairs looked up
// through the tables; a list naming a pair outside the block ends the run.
TEST_F(WeightedCentre, ScreenListsTheSurvivorsPairsThatTheVectorsRead)
{
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (const bool dense : {false, true})
    for (const bool same : {false, true})
        for (const bool per_pair : {false, true}) {
            const std::int64_t nb = 6, nk = same ? 6 : 11, h = 2, k = 2, l = same ? 2 : 1;
            // A diagonal block reads one pair block on both sides, with the
            // ket's own quartet table.
            Side bra(nb, h, per_pair, rng);
            Side ket = same ? bra : Side(nk, h, per_pair, rng);
            Grid grid(nb, nk, same);
            for (std::size_t g = 0; g < grid.flags.size(); ++g) {
                grid.flags[g] = !dense && u(rng) < 0.2 ? 0 : 1;
                grid.weight[g] = !dense && u(rng) < 0.25 ? 1.0e-30 : 1.0;
            }
            if (same) {
                grid.symflag = 1;
                for (std::int64_t j = 1; j <= 3; ++j)
                    grid.flags[std::size_t(grid.pos(3, j) - 1)] = 0;
                grid.jump[2] = -1;
            }
            grid.renumber();
            // The quartet tables: the pairs of each flagged position, in the
            // order of its number (both routes number the flagged positions).
            for (std::int64_t i = 1; i <= nb; ++i)
                for (std::int64_t j = 1; j <= (same ? i : nk); ++j)
                    if (grid.flags[std::size_t(grid.pos(i, j) - 1)] != 0) {
                        bra.pairof.push_back(std::int32_t(i));
                        ket.pairof.push_back(std::int32_t(j));
                    }
            const Side& kside = ket;
            const std::vector<double> smax(std::size_t(h), 1.0);
            Survivors out(std::int64_t(grid.flags.size()));
            const std::int64_t n =
                per_pair ? zam::quardat1(grid.view(), k, l, bra.data(), kside.data(), out.view_with_pairs())
                         : zam::quardat2(grid.view(), k, l, bra.data(), kside.data(), smax, out.view_with_pairs());
            ASSERT_GT(n, 4);
            if (!dense) {
                ASSERT_LT(n, std::int64_t(bra.pairof.size()));
            }
            for (std::int64_t m = 1; m <= n; ++m) {
                const std::int64_t quartet = out.quarlst.get(m);
                EXPECT_EQ(out.brapair[std::size_t(m - 1)] + 1, bra.pairof[std::size_t(quartet - 1)]) << m;
                EXPECT_EQ(out.ketpair[std::size_t(m - 1)] + 1, kside.pairof[std::size_t(quartet - 1)]) << m;
            }
            const std::span<const std::int32_t> bp = std::span(out.brapair).first(std::size_t(n));
            const std::span<const std::int32_t> kp = std::span(out.ketpair).first(std::size_t(n));
            // The scalar formulas, each in the order of its operations.
            std::vector<double> rwp(std::size_t(3 * n)), rwq(rwp.size()), rxf(rwp.size());
            for (std::int64_t m = 1; m <= n; ++m) {
                const std::int64_t quartet = out.quarlst.get(m);
                const std::int64_t b = bra.pairof[std::size_t(quartet - 1)];
                const std::int64_t j = kside.pairof[std::size_t(quartet - 1)];
                const double s = per_pair ? out.rpqinv[std::size_t(m - 1)] : out.rpqinv[0];
                const double qinv =
                    per_pair ? kside.recsum[std::size_t((kside.first + j - 2) + (l - 1) * kside.ldexp)]
                             : kside.recsum[std::size_t(l - 1)];
                for (std::int64_t c = 1; c <= 3; ++c) {
                    const double w = (bra.at3(bra.wsum, b, c, k) + kside.at3(kside.wsum, j, c, l)) * s;
                    const std::size_t slot = std::size_t((c - 1) * n + m - 1);
                    rwp[slot] = w - bra.at3(bra.centre, b, c, k);
                    rwq[slot] = w - kside.at3(kside.centre, j, c, l);
                    rxf[slot] = (bra.at3(bra.shiftnum, b, c, k) + kside.at3(kside.shiftnum, j, c, l)) * qinv;
                }
            }
            std::vector<double> wp(rwp.size()), wq(rwp.size()), xf(rwp.size());
            for (const bool portable : {false, true})
                for (const bool known : {false, true}) {
                    std::optional<zam::lanes::PortableOnly> only;
                    if (portable)
                        only.emplace();
                    std::fill(wp.begin(), wp.end(), -1.0);
                    std::fill(wq.begin(), wq.end(), -1.0);
                    std::fill(xf.begin(), xf.end(), -1.0);
                    const zam::WvecData vec{wp, wq, xf, {}};
                    if (known)
                        zam::wcentre_vectors(n, k, l, bra.data(), kside.data(), zam::Survivors{out.quarlst, bp, kp},
                                             out.rpqinv, per_pair, vec);
                    else
                        zam::wcentre_vectors(n, k, l, bra.data(), kside.data(), out.quarlst, out.rpqinv, per_pair,
                                             vec);
                    for (std::size_t w = 0; w < wp.size(); ++w) {
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(wp[w]), std::bit_cast<std::uint64_t>(rwp[w]))
                            << w << (portable ? " portable" : " wide") << (known ? ", listed pairs" : "");
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(wq[w]), std::bit_cast<std::uint64_t>(rwq[w])) << w;
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(xf[w]), std::bit_cast<std::uint64_t>(rxf[w])) << w;
                    }
                }
            if (same && per_pair && !dense) {
                GTEST_FLAG_SET(death_test_style, "threadsafe");
                std::vector<std::int32_t> wrong(bp.begin(), bp.end());
                wrong.back() = std::int32_t(nb);
                const zam::WvecData vec{wp, wq, xf, {}};
                EXPECT_EXIT(zam::wcentre_vectors(n, k, l, bra.data(), kside.data(),
                                                 zam::Survivors{out.quarlst, wrong, kp}, out.rpqinv, per_pair, vec),
                            ::testing::ExitedWithCode(1), "ZAM Fatal Error:(.|\n)*wvec(.|\n)*pair out of range");
            }
        }
}

// A quartet whose bra and ket centres coincide: T = 0 and W - P = W - Q = 0.
TEST_F(WeightedCentre, CoincidingCentresGiveZeroArgumentAndVectors)
{
    std::mt19937_64 rng(5);
    Side bra(1, 1, false, rng), ket(1, 1, false, rng);
    const Vec3 centre{0.3, -0.2, 0.9};
    const double p = bra.expsum[0], q = ket.expsum[0];
    for (std::int64_t c = 1; c <= 3; ++c) {
        bra.centre[std::size_t(c - 1)] = ket.centre[std::size_t(c - 1)] = centre[std::size_t(c - 1)];
        bra.wsum[std::size_t(c - 1)] = p * centre[std::size_t(c - 1)];
        ket.wsum[std::size_t(c - 1)] = q * centre[std::size_t(c - 1)];
    }
    bra.pairof = {1};
    ket.pairof = {1};
    Grid grid(1, 1, false);
    Survivors out(1);
    const std::vector<double> smax{1.0};
    ASSERT_EQ(zam::quardat2(grid.view(), 1, 1, bra.data(), ket.data(), smax, out.view()), 1);
    EXPECT_EQ(out.boysarg[0], 0.0);
    std::vector<double> wp(3), wq(3), xf(3), ratio(1);
    zam::RecurBlock blk;
    blk.lsbra = blk.lsket = 3;
    zam::wvec2(1, 1, 1, bra.data(), ket.data(), out.quarlst, out.rpqinv, blk, {wp, wq, xf, ratio});
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(wp[c], 0.0, 1e-15);
        EXPECT_NEAR(wq[c], 0.0, 1e-15);
    }
}

} // namespace
