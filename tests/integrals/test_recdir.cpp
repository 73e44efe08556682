// Choice of the recursion order: the digits the threshold leaves, the loss
// estimate of each default side, the modes and levels it returns, the
// exponent ratio and the counters; and, from pair data built out of real
// primitives, the whole chain screen -> weighted centres or order choice ->
// recurrence stage against the oracle, in the default and in the switched
// order, on both routes.
#include "integrals/blocks/recdir.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/recindex.hpp"
#include "integrals/blocks/recur.hpp"
#include "integrals/blocks/wcentre.hpp"
#include "oracle_eri_vrr.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

// Copies a list into pool storage read from index 1. An empty list still reserves one element,
// which is left unset. The storage lasts until the fixture's retmark, so a view must not outlive
// its test.
zam::I4View ints(const std::vector<std::int32_t>& values)
{
    const std::int64_t n = std::max<std::int64_t>(1, std::int64_t(values.size()));
    const zam::I4View view = zam::i4view(zam::getimem(n), n);
    for (std::size_t i = 0; i < values.size(); ++i)
        view.set(std::int64_t(i) + 1, values[i]);
    return view;
}

class RecOrderChoice : public testing::Test {
protected:
    // Runs once for the suite. The pool is allocated only if its length is still zero, since
    // another suite in the same program may have set it up already.
    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(1'000'000);
        zam::datlog(6);
    }
    // Each test starts from the same threshold, because some cases change it, and sets a pool mark
    // that TearDown releases together with everything ints reserved.
    void SetUp() override
    {
        zam::thrset(1.0e-10);
        zam::mmark();
    }
    void TearDown() override { zam::retmark(); }
};

// ---- the decision --------------------------------------------------------

// A block of one bra and one ket pair with one primitive pair each, whose
// reciprocal exponent sums are chosen so that the test value y equals the
// named ratio read by the order choice.
struct Tiny {
    // Sums and reciprocals are set independently here and are not inverses of each other. With
    // both reciprocals at 1 the test value is boa_max or doc_max itself, while the sum 2.0 still
    // shows up in the ratio.
    std::vector<double> bsum{2.0}, brec{1.0}, ksum{4.0}, krec{1.0};
    std::vector<double> ones = std::vector<double>(3, 1.0), zero3 = std::vector<double>(3, 0.0);
    // The three vectors have room for two survivors with three components each.
    std::vector<double> wp = std::vector<double>(6), wq = std::vector<double>(6), xf = std::vector<double>(6);
    std::vector<double> ratio = std::vector<double>(2);
    std::vector<double> rpq{0.25};

    zam::PairSideData side(bool bra) const
    {
        zam::PairSideData d;
        d.npairs = 1;
        d.expsum = bra ? bsum : ksum;
        d.recsum = bra ? brec : krec;
        d.screen = ones;
        d.coef = ones;
        d.centre = zero3;
        d.wsum = zero3;
        d.shiftnum = zero3;
        // Both quartets refer to the one pair of this side, so two survivors can be counted
        // without a second pair.
        d.pairof = ints({1, 1});
        return d;
    }
};

struct DecisionCase {
    const char* what;
    double thr;
    const char* where;
    // These level sums include the levels added for derivatives; the decision takes them off again
    // according to the task name.
    int lsbra, lsket;
    // A nonzero value selects the modes for sp shells: 1 instead of 2 in the bra order, 3 instead
    // of 4 in the ket order.
    int lpbra, lpket;
    double boa_max, doc_max;
    bool switched;
};

zam::RecurBlock block_of(int lsbra, int lsket, int lpbra, int lpket)
{
    zam::RecurBlock b;
    b.lsbra = lsbra;
    b.lsket = lsket;
    // Two level sums count the lowest level twice, hence the minus one: 3 and 3 give 5.
    b.lstot = lsbra + lsket - 1;
    b.lpbra = lpbra;
    b.lpket = lpket;
    b.lmxbra = b.lmxket = 1;
    return b;
}

// The digits left are trunc(15 + log10 t), at least 0 (5 at 1e-10, 0 at
// 1e-16); the loss is round(E log10 y) for y > 10, E one less than the
// smaller level sum without the derivative levels; only the default side's
// ratio is read.
TEST_F(RecOrderChoice, SwitchesWhenTheLossExceedsTheDigitsLeft)
{
    // Put on the side that must not be read. If the choice looked at the wrong ratio, a case
    // expected to keep its order would switch.
    const double huge = 1.0e30;
    // With sums 3 and 3, E is 2: a ratio of 10^2.4 gives 4.8, rounded to 5, which still fits 5
    // digits, while 10^2.8 gives 5.6, rounded to 6, and switches. In the "forc" case the sums of 4
    // count as 3, so the loss is again 5; with E = 3 it would be 7. In the "hess" case the sums of
    // 3 count as 1, E is 0 and no ratio can cost a digit.
    const DecisionCase cases[] = {
        {"loss 5 of 5 digits", 1e-10, "fock", 3, 3, 0, 0, std::pow(10.0, 2.4), huge, false},
        {"loss 6 of 5 digits", 1e-10, "fock", 3, 3, 0, 0, std::pow(10.0, 2.8), huge, true},
        {"loss 4 at 1e-10", 1e-10, "fock", 3, 3, 0, 0, 100.0, huge, false},
        {"loss 4 at 1e-16", 1e-16, "fock", 3, 3, 0, 0, 100.0, huge, true},
        {"loss 1 of 0 digits", 1e-16, "fock", 2, 2, 0, 0, 20.0, huge, true},
        {"y exactly 10", 1e-16, "fock", 2, 2, 0, 0, 10.0, huge, false},
        {"derivative levels do not count", 1e-10, "forc", 4, 4, 0, 0, std::pow(10.0, 2.4), huge, false},
        {"hess at the smallest sums", 1e-16, "hess", 3, 3, 0, 0, huge, huge, false},
        {"ket default keeps", 1e-10, "fock", 2, 4, 0, 0, huge, 50.0, false},
        {"ket default switches", 1e-10, "fock", 2, 4, 0, 0, 1.0, 1.0e7, true},
        {"sp bra, bra order", 1e-10, "fock", 3, 2, 1, 2, 1.0, huge, false},
        {"sp ket after switching", 1e-10, "fock", 3, 2, 1, 2, 1.0e7, huge, true},
    };
    for (const DecisionCase& c : cases) {
        zam::thrset(c.thr);
        // The ratios reach the choice through named parameters rather than arguments, so both must
        // be set before each call; a value left from the previous case would decide otherwise.
        zam::setrval("boa_max", c.boa_max);
        zam::setrval("doc_max", c.doc_max);
        Tiny t;
        const zam::RecurBlock blk = block_of(c.lsbra, c.lsket, c.lpbra, c.lpket);
        // A copy of the counters, not a reference: they accumulate over the cases, so only
        // differences can be tested.
        const zam::IntStats before = zam::intblk().stats;
        const zam::RecOrder order = zam::recdir2(2, 1, 1, t.side(true), t.side(false), ints({1, 2}), t.rpq, blk,
                                                 c.where, {t.wp, t.wq, t.xf, t.ratio});
        // Equal level sums count as bra default. The next line flips that side when a switch is
        // expected.
        const bool default_bra = c.lsbra >= c.lsket;
        const bool bra_order = default_bra != c.switched;
        SCOPED_TRACE(c.what);
        if (bra_order) {
            EXPECT_EQ(order.mode, c.lpbra > 0 ? 1 : 2);
            // The side the recursion runs on first gets the full range of levels, the other only
            // its own: sums 3 and 3 give the limits 3 and 1 here, and 1 and 3 in the ket order.
            EXPECT_EQ(order.mla, blk.lstot - 2);
            EXPECT_EQ(order.mlb, blk.lsket - 2);
            EXPECT_DOUBLE_EQ(t.ratio[0], 2.0); // zeta/eta = 2 x 1/eta
        } else {
            EXPECT_EQ(order.mode, c.lpket > 0 ? 3 : 4);
            EXPECT_EQ(order.mla, blk.lsbra - 2);
            EXPECT_EQ(order.mlb, blk.lstot - 2);
            // The ket order needs eta/zeta, the inverse of the 2.0 above.
            EXPECT_DOUBLE_EQ(t.ratio[0], 0.5);
        }
        const zam::IntStats after = zam::intblk().stats;
        // The order is chosen for the block as a whole, so both survivors go to the same counter.
        EXPECT_EQ(after.nstable - before.nstable, c.switched ? 0 : 2);
        EXPECT_EQ(after.nunstable - before.nunstable, c.switched ? 2 : 0);
    }
}

// No survivors: the order and levels are still set, the counters do not move.
TEST_F(RecOrderChoice, NoSurvivorsStillChooseAnOrder)
{
    zam::setrval("boa_max", 1.0e7);
    Tiny t;
    // The bra has the larger sum and is the default. E is 1 and the ratio 1e7 costs 7 digits of 5,
    // so the ket order is taken: mode 3 for the sp ket, with levels 4 - 2 = 2 and 5 - 2 = 3.
    const zam::RecurBlock blk = block_of(4, 2, 0, 1);
    const zam::IntStats before = zam::intblk().stats;
    const zam::RecOrder order =
        zam::recdir2(0, 1, 1, t.side(true), t.side(false), ints({}), t.rpq, blk, "fock", {t.wp, t.wq, t.xf, t.ratio});
    EXPECT_EQ(order.mode, 3);
    EXPECT_EQ(order.mla, 2);
    EXPECT_EQ(order.mlb, 3);
    EXPECT_EQ(zam::intblk().stats.nstable, before.nstable);
    EXPECT_EQ(zam::intblk().stats.nunstable, before.nunstable);
}

// Route 1 tests the largest 1/eta over the survivors and writes one ratio
// per survivor, inverted when the ket order is taken.
TEST_F(RecOrderChoice, Route1TestsTheLargestInverseOverTheSurvivors)
{
    // With this factor at 1 the test value is the largest 1/eta itself, that is worst.
    zam::setrval("boa_max", 1.0);
    for (const double worst : {100.0, 1000.0}) {
        // ket pairs 1 and 2 in a pair-block table of 3 positions starting at 2
        const std::vector<double> bsum{2.0, 3.0}, brec{0.5, 1.0 / 3.0};
        // Position 1 lies before the ket's first position and holds a value no survivor uses;
        // reading it would give a wrong ratio. Ket pair 2, at position 3, carries the extreme
        // inverse, so looking at the first survivor alone would miss it.
        const std::vector<double> ksum{9.0, 1.0, 1.0 / worst}, krec{1.0 / 9.0, 1.0, worst};
        const std::vector<double> ones(2, 1.0), zero(6, 0.0);
        zam::PairSideData bra, ket;
        bra.npairs = 2;
        bra.ldexp = 2;
        bra.expsum = bsum;
        bra.recsum = brec;
        bra.screen = bra.coef = ones;
        bra.centre = bra.wsum = bra.shiftnum = zero;
        bra.pairof = ints({1, 2});
        // The ket takes over the bra's pair count and its neutral screen, coefficient and centre
        // data; the lines below replace what differs, above all the stride 3 and the first
        // position 2.
        ket = bra;
        ket.ldexp = 3;
        ket.first = 2;
        ket.expsum = ksum;
        ket.recsum = krec;
        ket.pairof = ints({1, 2});
        std::vector<double> wp(6), wq(6), xf(6), ratio(2);
        const std::vector<double> rpq{0.2, 0.3};
        const zam::RecOrder order = zam::recdir1(2, 1, 1, bra, ket, ints({1, 2}), rpq, block_of(3, 3, 0, 0), "fock",
                                                 {wp, wq, xf, ratio});
        const bool switched = worst > 500.0; // loss round(2 log10 y): 4 keeps, 6 switches
        EXPECT_EQ(order.mode, switched ? 4 : 2);
        // zeta times 1/eta for each survivor: bra pair 1 with ket pair 1, bra pair 2 with ket pair
        // 2. For worst = 1000 the second is 3000, and the switched order must store 1/3000.
        const std::array<double, 2> straight{2.0 * 1.0, 3.0 * worst};
        for (std::size_t m = 0; m < 2; ++m)
            EXPECT_DOUBLE_EQ(ratio[m], switched ? 1.0 / straight[m] : straight[m]);
    }
}

// ---- the chain against the oracle ----------------------------------------

constexpr double pi = 3.14159265358979323846;

struct Shell {
    Vec3 centre{};
    std::vector<double> expo;
};

// One side of a block: npairs shell pairs (first, second) with their
// primitives, the pair data the pair-data routines would leave for them, and
// the tables the selector gathers from.
struct ChainSide {
    // h is the number of primitive pairs, nh the number of multiples of 1/(2 zeta) stored for
    // each, and nc the number of Cartesian components in the table comp.
    std::int64_t npairs = 0, na = 0, nb = 0, h = 0, nh = 0, nc = 0;
    bool first_centre = true; // recursion on the first shell of each pair
    // True on route 1, where each pair has its own exponents; false on route 2, where the tables
    // that depend on exponents alone have a single row.
    bool per_pair = false;
    double sigma = 1.0; // ket scale 8/t
    std::vector<Shell> first, second;
    std::vector<double> expsum, recsum, screen, coef, centre, wsum, shiftnum, cshift, half, comp;
    std::int64_t ldexp = 1, firstpos = 1;

    // Splits the primitive pair number k, counted from 1, into its two primitives with the second
    // running fastest: for nb = 2, k = 3 is the second primitive of the first shell and the first
    // of the second shell.
    double alpha(std::int64_t p, std::int64_t k) const { return first[std::size_t(p - 1)].expo[std::size_t((k - 1) / nb)]; }
    double beta(std::int64_t p, std::int64_t k) const { return second[std::size_t(p - 1)].expo[std::size_t((k - 1) % nb)]; }
    // Position in an array stored with the pair fastest, then the component, then the primitive
    // pair. With two pairs, p = 2, c = 3, k = 2 gives (3 + 2) x 2 + 1 = 11.
    std::size_t at3(std::int64_t p, std::int64_t c, std::int64_t k) const
    {
        return std::size_t(((k - 1) * 3 + c - 1) * npairs + p - 1);
    }

    // Fills every table from the shells. The counts, the flags, sigma and both shell lists must be
    // set before, since the array sizes and the values come from them.
    void build(std::int64_t n_total)
    {
        h = na * nb;
        nh = n_total - 1;
        // For n_total = 5 this is 5 x 4 x 6 / 6 = 20 = 1 + 3 + 6 + 10, the degrees 0 to 3.
        nc = n_total * (n_total - 1) * (n_total + 1) / 6; // components of degrees below N - 1
        // Route 1 reads its exponent sums from a table of a whole pair block. One extra position
        // in front makes the stride differ from the pair count and the first position differ from
        // 1, so an ignored offset or stride shows.
        if (per_pair) {
            ldexp = npairs + 1;
            firstpos = 2;
        }
        // The value 7 stays in the extra position on route 1, where it would spoil the integrals
        // if it were read.
        expsum.assign(std::size_t(ldexp * h), 7.0);
        recsum.assign(expsum.size(), 1.0 / 7.0);
        // Screening factors of 1 leave the decision to the coefficients, so that no quartet drops
        // out for a reason the comparison does not want.
        screen.assign(std::size_t(npairs * h), 1.0);
        coef.resize(std::size_t(npairs * h));
        for (auto* v : {&centre, &wsum, &shiftnum, &cshift})
            v->resize(std::size_t(npairs * 3 * h));
        half.resize(std::size_t((per_pair ? npairs : 1) * nh * h));
        comp.resize(std::size_t((per_pair ? npairs : 1) * 3 * nc * h));
        const std::vector<oracle_vrr::Pow> pw = oracle_vrr::monomials(n_total);
        for (std::int64_t p = 1; p <= npairs; ++p) {
            const Vec3& a = first[std::size_t(p - 1)].centre;
            const Vec3& b = second[std::size_t(p - 1)].centre;
            double r2 = 0.0;
            for (std::size_t x = 0; x < 3; ++x)
                r2 += (a[x] - b[x]) * (a[x] - b[x]);
            for (std::int64_t k = 1; k <= h; ++k) {
                const double al = alpha(p, k), be = beta(p, k), zeta = al + be;
                // On route 2 the first pair writes the shared sums for all pairs. On route 1, p =
                // 1 and k = 2 go to slot 1 + 3 = 4 with the stride 3, and slots 0 and 3 keep the
                // filler.
                if (per_pair || p == 1) {
                    const std::size_t slot = per_pair ? std::size_t((firstpos + p - 2) + (k - 1) * ldexp) : std::size_t(k - 1);
                    expsum[slot] = zeta;
                    recsum[slot] = 1.0 / zeta;
                }
                coef[std::size_t((k - 1) * npairs + p - 1)] =
                    sigma * std::pow(al * be, 0.75) / zeta * std::exp(-al * be / zeta * r2);
                for (std::int64_t c = 1; c <= 3; ++c) {
                    const double ac = a[std::size_t(c - 1)], bc = b[std::size_t(c - 1)];
                    const double pc = (al * ac + be * bc) / zeta;
                    centre[at3(p, c, k)] = pc;
                    wsum[at3(p, c, k)] = al * ac + be * bc;
                    cshift[at3(p, c, k)] = first_centre ? pc - ac : pc - bc;
                    // This is zeta times the shift: zeta (P - A) = -be (A - B) and zeta (P - B) =
                    // al (A - B). Taken from the difference of the centres, it avoids subtracting
                    // a rounded P from a nearby centre.
                    shiftnum[at3(p, c, k)] = first_centre ? -be * (ac - bc) : al * (ac - bc);
                }
                // Must come after the prefactor and the centres, which every pair needs on both
                // routes. Only the tables below depend on exponents alone and can be left to the
                // first pair on route 2.
                if (!per_pair && p > 1)
                    continue;
                const std::int64_t rows = per_pair ? npairs : 1;
                const std::int64_t pc = per_pair ? p - 1 : 0;
                for (std::int64_t m = 1; m <= nh; ++m)
                    half[std::size_t(((k - 1) * nh + m - 1) * rows + pc)] = double(m) / (2.0 * zeta);
                // Entry (c, jc) is the power of coordinate c in component jc over 2 zeta. The
                // components follow the order of oracle_vrr::monomials, which the comparison with
                // the oracle also uses.
                for (std::int64_t jc = 1; jc <= nc; ++jc)
                    for (std::int64_t c = 1; c <= 3; ++c)
                        comp[std::size_t((((k - 1) * nc + jc - 1) * 3 + c - 1) * rows + pc)] =
                            double(pw[std::size_t(jc - 1)][std::size_t(c - 1)]) / (2.0 * zeta);
            }
        }
    }

    // pairof gives the pair of this side for each compacted quartet. It is written to the pool, so
    // the result is valid only until the mark is released. The tables cshift, half and comp are
    // not passed on; run_chain gathers from them itself.
    zam::PairSideData data(const std::vector<std::int32_t>& pairof) const
    {
        zam::PairSideData d;
        d.npairs = npairs;
        d.expsum = expsum;
        d.recsum = recsum;
        d.ldexp = ldexp;
        d.first = firstpos;
        d.screen = screen;
        d.coef = coef;
        d.centre = centre;
        d.wsum = wsum;
        d.shiftnum = shiftnum;
        d.pairof = ints(pairof);
        return d;
    }
};

// Classes 2 and 3 both reach level 2, so from class 4 on the level is one less than the class: 4
// gives 3 and 5 gives 4.
int class_lvl(int cls)
{
    return cls <= 1 ? 1 : (cls <= 3 ? 2 : cls - 1);
}

// Counts the Cartesian components of degrees 0 to level - 1: level 3 gives 3 x 4 x 5 / 6 = 10 = 1
// + 3 + 6.
std::int64_t ncomp_below(std::int64_t level)
{
    return level * (level + 1) * (level + 2) / 6;
}

struct ChainResult {
    // Largest error relative to the oracle's scale; an entry that is not a number counts as 1.
    double worst = 0.0;
    std::int64_t checked = 0;
    std::int64_t switched = 0;
    std::int64_t combinations = 0;
};

// stable computes the weighted centres in the default order; choice lets recdir1 or recdir2 pick
// the order and fill the same arrays.
enum class Path { stable, choice };

// A block of 2 bra pairs by 2 ket pairs with two primitives per shell: for
// every primitive combination the screen, then the weighted centres (stable
// blocks) or the order choice, the selector's gathers, and the recurrence
// stage; every entry the stage defines for the order used is compared with
// the oracle, scaled by the integrals' 8/t and primitive factors.
struct Range {
    // Exponents are drawn evenly in their logarithm, so both limits must be positive.
    double lo, hi;
};

// exps: the range of the exponents of each position 1..4.
ChainResult run_chain(const std::array<int, 4>& cls, const std::string& where, int iroute, Path path,
                      const std::array<Range, 4>& exps, std::uint64_t seed, double forced_ratio = 0.0)
{
    // The draws do not depend on the path, so two calls with the same seed, classes, route and
    // ranges see the same shells and can be compared.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> pos(-1.0, 1.0);
    const bool per_pair = iroute == 1;
    // Levels added to each side for the derivatives, and below the levels by which the smallest
    // stored level drops. The two differ for "shif", which raises by one but lowers nothing.
    const int raise = (where == "shif" || where == "forc") ? 1 : (where == "hess" ? 2 : 0);
    const int lower = where == "forc" ? 1 : (where == "hess" ? 2 : 0);
    std::array<int, 4> lvl{};
    for (std::size_t i = 0; i < 4; ++i)
        lvl[i] = class_lvl(cls[i]);
    zam::RecurBlock blk;
    // For classes (5 2|3 1) and "forc" the levels are 4, 2, 2, 1, so the sums are 4 + 2 - 1 + 1 =
    // 6 and 2 + 1 - 1 + 1 = 3, the total is 8, and the lower limits are 4 - 1 = 3 and 2 - 1 = 1.
    blk.lsbra = lvl[0] + lvl[1] - 1 + raise;
    blk.lsket = lvl[2] + lvl[3] - 1 + raise;
    blk.lstot = blk.lsbra + blk.lsket - 1;
    blk.lmxbra = std::max(1, std::max(lvl[0], lvl[1]) - lower);
    blk.lmxket = std::max(1, std::max(lvl[2], lvl[3]) - lower);
    // A two-bit code: 1 if the first shell of the side is sp, 2 if the second is, 3 for both.
    blk.lpbra = (cls[0] == 3 ? 1 : 0) + (cls[1] == 3 ? 2 : 0);
    blk.lpket = (cls[2] == 3 ? 1 : 0) + (cls[3] == 3 ? 2 : 0);
    blk.iroute = iroute;

    const double sigma = 8.0 * zam::intctl().thrint_inv;
    ChainSide sides[2];
    for (int s = 0; s < 2; ++s) {
        ChainSide& side = sides[s];
        const Range r1 = exps[std::size_t(2 * s)], r2 = exps[std::size_t(2 * s + 1)];
        std::uniform_real_distribution<double> lexp1(std::log(r1.lo), std::log(r1.hi));
        std::uniform_real_distribution<double> lexp2(std::log(r2.lo), std::log(r2.hi));
        side.npairs = 2;
        side.na = side.nb = 2;
        side.per_pair = per_pair;
        // The recursion runs on the shell with the higher level, the first one on a tie. The
        // oracle below must be given its shells in the same order.
        side.first_centre = lvl[std::size_t(2 * s)] >= lvl[std::size_t(2 * s + 1)];
        // Only the ket carries the scale, so that it enters the product of the two prefactors
        // once.
        side.sigma = s == 1 ? sigma : 1.0;
        std::vector<double> shared_a(2), shared_b(2);
        for (double& e : shared_a)
            e = std::exp(lexp1(rng));
        for (double& e : shared_b)
            e = std::exp(lexp2(rng));
        for (int p = 0; p < 2; ++p) {
            Shell a, b;
            for (std::size_t x = 0; x < 3; ++x) {
                a.centre[x] = pos(rng);
                b.centre[x] = pos(rng);
            }
            a.expo = shared_a;
            b.expo = shared_b;
            // Route 1 draws new exponents for every pair, so code that used another pair's
            // exponents would miss the oracle.
            if (per_pair) {
                for (double& e : a.expo)
                    e = std::exp(lexp1(rng));
                for (double& e : b.expo)
                    e = std::exp(lexp2(rng));
            }
            side.first.push_back(a);
            side.second.push_back(b);
        }
        // The tables are sized by the total level, which covers both recursion orders; each side's
        // own level sum would be too small once the other order is taken.
        side.build(blk.lstot);
    }
    const ChainSide& bra = sides[0];
    const ChainSide& ket = sides[1];

    // Quartet grid 2 x 2, every quartet flagged; compacted quartet (i-1) 2 + j.
    const std::int64_t nq = 4;
    // Compacted quartet q belongs to these pairs: quartet 3 is bra pair 2 with ket pair 1.
    const std::vector<std::int32_t> brapair{1, 1, 2, 2}, ketpair{1, 2, 1, 2};
    const std::vector<double> ones(4, 1.0);
    const zam::QuartetGrid grid{2, 2, false, 0, ints({1, 1, 1, 1}), ints({1, 2, 3, 4}), ints({0, 0}), ones, ones};
    const zam::PairSideData bra_data = bra.data(brapair);
    const zam::PairSideData ket_data = ket.data(ketpair);
    // A bound for each ket primitive pair, set so high that none of them lets route 2 dismiss a
    // combination.
    const std::vector<double> smax(std::size_t(ket.h), 1.0e30);

    const std::int64_t ncbra = ncomp_below(blk.lsbra), ncket = ncomp_below(blk.lsket);
    const std::int64_t m1 = blk.lstot, m2 = ncomp_below(blk.lstot);
    const std::int64_t nxfr = zam::recur_xfrsize(blk.lstot, blk.lsbra, blk.lsket);
    // Room for all four quartets. On route 2 only the first element of rpqinv is passed on,
    // because the shared exponents give one value per combination.
    std::vector<double> boysarg(nq), quarpref(nq), rpqinv(nq), qfrac(nq), pfrac(nq), wp(3 * nq), wq(3 * nq),
        xf(3 * nq), ratio(nq), pa(3 * nq), qc(3 * nq), hz, he, xe;
    std::vector<double> vrr(std::size_t(nq * m1 * m2)), xfr(std::size_t(nq * nxfr)), out(std::size_t(nq * ncbra * ncket));
    const zam::I4View quarlst = ints(std::vector<std::int32_t>(nq, 0));
    // Only lprime is taken from this call. The limits dbra and dket are asked for again below,
    // once the order and its levels are known.
    const zam::RecurAdjust adj = zam::recur_adjust(where, blk.lstot, 0, 0);

    ChainResult result;
    for (std::int64_t ip = 1; ip <= 2; ++ip)
        for (std::int64_t jp = 1; jp <= 2; ++jp)
            for (std::int64_t kp = 1; kp <= 2; ++kp)
                for (std::int64_t lp = 1; lp <= 2; ++lp) {
                    const std::int64_t ij = (ip - 1) * 2 + jp, kl = (kp - 1) * 2 + lp;
                    // The selector's exponent ratios: largest over the pairs.
                    double boa = 0.0, doc = 0.0;
                    for (std::int64_t p = 1; p <= 2; ++p) {
                        // The denominator is held at 1 or more: alpha = 0.5 and beta = 20 give 40,
                        // not 80.
                        boa = std::max(boa, 2.0 * bra.beta(p, ij) / std::max(1.0, bra.alpha(p, ij)));
                        doc = std::max(doc, 2.0 * ket.beta(p, kl) / std::max(1.0, ket.alpha(p, kl)));
                    }
                    // A forced ratio replaces both parameters, so the default side reads it
                    // whichever side that is.
                    zam::setrval("boa_max", forced_ratio > 0.0 ? forced_ratio : boa);
                    zam::setrval("doc_max", forced_ratio > 0.0 ? forced_ratio : doc);
                    const zam::QuarData qd{quarlst, boysarg, quarpref, rpqinv, qfrac, pfrac, {}, {}};
                    // Comes first because it fills the survivor list, the Boys arguments and the
                    // reciprocal sums that the steps below read.
                    const std::int64_t n = per_pair ? zam::quardat1(grid, ij, kl, bra_data, ket_data, qd)
                                                    : zam::quardat2(grid, ij, kl, bra_data, ket_data, smax, qd);
                    // The error check would pass over a dropped quartet in silence, so all four
                    // must survive every primitive combination.
                    EXPECT_EQ(n, nq);
                    // The spans are cut to the survivors, since the arrays are stored with a
                    // stride of n, not of the full quartet count.
                    const zam::WvecData wv{std::span<double>(wp).first(std::size_t(3 * n)),
                                           std::span<double>(wq).first(std::size_t(3 * n)),
                                           std::span<double>(xf).first(std::size_t(3 * n)), ratio};
                    // The same rule as in the choice: the side with the larger level sum, the bra
                    // on a tie. The stable path uses it as it is; the other path overwrites it and
                    // counts a changed mode as a switch.
                    zam::RecOrder order = blk.lsbra >= blk.lsket
                                              ? zam::RecOrder{blk.lpbra > 0 ? 1 : 2, blk.lstot - 2, blk.lsket - 2}
                                              : zam::RecOrder{blk.lpket > 0 ? 3 : 4, blk.lsbra - 2, blk.lstot - 2};
                    const std::span<const double> rpq(rpqinv.data(), per_pair ? std::size_t(n) : 1);
                    if (path == Path::stable) {
                        if (per_pair)
                            zam::wvec1(n, ij, kl, bra_data, ket_data, quarlst, rpq, blk, wv);
                        else
                            zam::wvec2(n, ij, kl, bra_data, ket_data, quarlst, rpq, blk, wv);
                    } else {
                        const zam::RecOrder def = order;
                        order = per_pair ? zam::recdir1(n, ij, kl, bra_data, ket_data, quarlst, rpq, blk, where, wv)
                                         : zam::recdir2(n, ij, kl, bra_data, ket_data, quarlst, rpq, blk, where, wv);
                        result.switched += order.mode != def.mode;
                    }
                    ++result.combinations;

                    // The selector's gathers.
                    const std::int64_t rows = per_pair ? n : 1;
                    hz.assign(std::size_t(bra.nh * rows), 0.0);
                    he.assign(std::size_t(ket.nh * rows), 0.0);
                    xe.assign(std::size_t(3 * ket.nc * rows), 0.0);
                    for (std::int64_t m = 1; m <= n; ++m) {
                        // Survivor m carries its quartet number, from which its two pairs follow.
                        // All gathered rows are numbered by survivor, not by quartet.
                        const std::int64_t q = quarlst.get(m);
                        const std::int64_t b = brapair[std::size_t(q - 1)], j = ketpair[std::size_t(q - 1)];
                        for (std::int64_t c = 1; c <= 3; ++c) {
                            pa[std::size_t((c - 1) * n + m - 1)] = bra.cshift[bra.at3(b, c, ij)];
                            qc[std::size_t((c - 1) * n + m - 1)] = ket.cshift[ket.at3(j, c, kl)];
                        }
                        // On route 2 the remaining tables have one row for all quartets, so the
                        // first survivor fills them; the shifts above differ between pairs and are
                        // needed for each.
                        if (!per_pair && m > 1)
                            continue;
                        const std::int64_t pb = per_pair ? b - 1 : 0, pk = per_pair ? j - 1 : 0;
                        const std::int64_t rb = per_pair ? bra.npairs : 1, rk = per_pair ? ket.npairs : 1;
                        const std::int64_t out_row = per_pair ? m - 1 : 0;
                        for (std::int64_t c = 1; c <= bra.nh; ++c)
                            hz[std::size_t((c - 1) * rows + out_row)] = bra.half[std::size_t(((ij - 1) * bra.nh + c - 1) * rb + pb)];
                        for (std::int64_t c = 1; c <= ket.nh; ++c)
                            he[std::size_t((c - 1) * rows + out_row)] = ket.half[std::size_t(((kl - 1) * ket.nh + c - 1) * rk + pk)];
                        for (std::int64_t w = 1; w <= 3 * ket.nc; ++w)
                            xe[std::size_t((w - 1) * rows + out_row)] = ket.comp[std::size_t(((kl - 1) * 3 * ket.nc + w - 1) * rk + pk)];
                    }
                    const zam::RecurInput in{boysarg, quarpref, qfrac, pfrac, hz, he, pa, qc, wp, wq, xf, ratio, xe};
                    // An entry the stage should have written but did not stays not-a-number and is
                    // caught below, instead of keeping a value from the previous combination.
                    std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
                    zam::xferblk(blk, where, in, {vrr, xfr, out}, n, m1, m2, nxfr, order.mla, order.mlb, order.mode);

                    const zam::RecurAdjust da = zam::recur_adjust(where, blk.lstot, order.mla, order.mlb);
                    const std::vector<oracle_vrr::Pow> pw = oracle_vrr::monomials(blk.lstot);
                    const auto deg = [&](std::int64_t k) {
                        const auto& p = pw[std::size_t(k - 1)];
                        return p[0] + p[1] + p[2];
                    };
                    const bool bra_order = order.mode != 3 && order.mode != 4;
                    for (std::int64_t m = 1; m <= n; ++m) {
                        const std::int64_t q = quarlst.get(m);
                        const std::int64_t b = brapair[std::size_t(q - 1)], j = ketpair[std::size_t(q - 1)];
                        const auto prim = [](const Shell& sh, double e) {
                            return oracle_vrr::Primitive{{sh.centre[0], sh.centre[1], sh.centre[2]}, e};
                        };
                        const double al = bra.alpha(b, ij), be = bra.beta(b, ij);
                        const double ga = ket.alpha(j, kl), de = ket.beta(j, kl);
                        const oracle_vrr::Primitive pa1 = prim(bra.first[std::size_t(b - 1)], al);
                        const oracle_vrr::Primitive pb1 = prim(bra.second[std::size_t(b - 1)], be);
                        const oracle_vrr::Primitive pc1 = prim(ket.first[std::size_t(j - 1)], ga);
                        const oracle_vrr::Primitive pd1 = prim(ket.second[std::size_t(j - 1)], de);
                        // The recursion centre goes first on each side, matching the shifts that
                        // build stored for the same choice.
                        const oracle_vrr::Quartet oracle(bra.first_centre ? pa1 : pb1, bra.first_centre ? pb1 : pa1,
                                                         ket.first_centre ? pc1 : pd1, ket.first_centre ? pd1 : pc1,
                                                         blk.lsbra - 1, blk.lsket - 1);
                        const oracle_vrr::LevelTable t =
                            oracle_vrr::summed_levels(oracle, blk.lsbra, blk.lsket, adj.lprime - 1);
                        // Four s normalisation factors (2a/pi)^(3/4) multiply to 8 (al be ga
                        // de)^(3/4) / pi^3. The 8 is already part of sigma, so only the power and
                        // pi^3 appear here.
                        const long double factor =
                            (long double)sigma * std::pow((long double)(al * be * ga * de), 0.75L) /
                            (oracle_vrr::pi * oracle_vrr::pi * oracle_vrr::pi);
                        for (std::int64_t f = 1; f <= ncket; ++f)
                            for (std::int64_t e = 1; e <= ncbra; ++e) {
                                const int dge = deg(e), dgf = deg(f);
                                // Only entries the stage defines for this mode are compared. The
                                // first is always there; pure bra entries are left out in mode 4
                                // and pure ket entries in mode 2, otherwise they reach one degree
                                // past dbra or dket; mixed entries need at least the lowest stored
                                // degree on both sides and a total within lprime - 1.
                                const bool defined =
                                    (e == 1 && f == 1) || (f == 1 && order.mode != 4 && dge <= da.dbra + 1) ||
                                    (e == 1 && order.mode != 2 && dgf <= da.dket + 1) ||
                                    ((bra_order ? blk.lsket >= 2 : blk.lsbra >= 2) && dge >= blk.lmxbra - 1 &&
                                     dgf >= blk.lmxket - 1 && dge + dgf <= adj.lprime - 1);
                                if (!defined)
                                    continue;
                                // The bra component runs fastest in the oracle's table; in the
                                // output the survivor runs faster still.
                                const std::size_t w = std::size_t((f - 1) * ncbra + e - 1);
                                const long double ref = t.value[w] * factor;
                                const double got = out[w * std::size_t(n) + std::size_t(m - 1)];
                                // The error is measured against the oracle's scale rather than the
                                // value, which can be close to zero when terms cancel.
                                const double err = double(std::fabs((long double)got - ref) / (t.scale[w] * factor));
                                // std::max would silently keep the old value when the new one is
                                // not a number, because that comparison is false. Counting it as 1
                                // makes the test fail.
                                result.worst = std::max(result.worst, std::isnan(err) ? 1.0 : err);
                                ++result.checked;
                            }
                    }
                }
    return result;
}

struct ChainCase {
    std::array<int, 4> cls;
    const char* where;
};

// The list has bra defaults, ket defaults such as (2 1|5 4), and sp shells on both sides, so each
// of the four modes is used.
const ChainCase chain_cases[] = {
    {{4, 1, 2, 2}, "fock"}, {{2, 2, 4, 1}, "fock"}, {{3, 1, 4, 3}, "fock"}, {{5, 2, 3, 1}, "forc"},
    {{2, 1, 5, 4}, "forc"}, {{4, 4, 2, 1}, "hess"}, {{4, 3, 3, 3}, "shif"}, {{5, 5, 4, 1}, "fock"},
};

// The block in its default order (weighted centres) and in the order the
// choice returns when a huge exponent ratio forces every combination to
// switch: both must give the oracle's integrals, on both routes.
TEST_F(RecOrderChoice, SwitchedOrderGivesTheSameIntegrals)
{
    // Exponents of similar size keep the digit loss small in either order, so both can be held to
    // the same tight limit.
    const Range m{0.7, 1.4};
    const std::array<Range, 4> moderate{m, m, m, m};
    for (const ChainCase& c : chain_cases)
        for (const int iroute : {2, 1}) {
            const ChainResult stable = run_chain(c.cls, c.where, iroute, Path::stable, moderate, 101);
            // Same seed as the stable run, so the same shells. Even with the smallest level sum of
            // 2, where E is 1, the ratio costs about 30 digits against the 5 left at 1e-10.
            const ChainResult forced = run_chain(c.cls, c.where, iroute, Path::choice, moderate, 101, 1.0e30);
            SCOPED_TRACE(std::string(c.where) + " route " + std::to_string(iroute));
            // Guards against an empty comparison, whose worst error of 0 would pass.
            EXPECT_GT(stable.checked, 0);
            EXPECT_GT(forced.checked, 0);
            EXPECT_EQ(forced.switched, forced.combinations);
            EXPECT_LE(stable.worst, 1.0e-12);
            EXPECT_LE(forced.worst, 1.0e-12);
        }
}

// Exponents for which the default order loses digits: a tight second shell
// on the side with the larger level sum (its exponent ratio is large) and a
// diffuse opposite pair. The choice switches, and the integrals stay at the
// oracle's.
TEST_F(RecOrderChoice, ChosenOrderStaysAccurateWhenTheDefaultWouldNot)
{
    // For (4 1|2 2) the ratio is at least 2 x 20 / 1.5 = 26.7 and 1/eta at least 1 / 0.04 = 25, so
    // y is at least 667. With E = 2 the loss is 5.6 or more, rounded to 6, above the 5 digits
    // left.
    const Range soft{0.5, 1.5}, tight{20.0, 60.0}, diffuse{0.004, 0.02};
    const ChainCase cases[] = {{{4, 1, 2, 2}, "fock"}, {{2, 2, 4, 1}, "fock"}, {{5, 5, 4, 1}, "fock"},
                               {{4, 4, 2, 2}, "forc"}, {{4, 4, 4, 2}, "hess"}, {{3, 3, 3, 3}, "shif"}};
    for (const ChainCase& c : cases)
        for (const int iroute : {2, 1}) {
            // The derivative levels raise both sums alike, so comparing the bare levels finds the
            // same default side as run_chain. The tight shell then goes to the second position of
            // that side.
            const bool bra_default =
                class_lvl(c.cls[0]) + class_lvl(c.cls[1]) >= class_lvl(c.cls[2]) + class_lvl(c.cls[3]);
            const std::array<Range, 4> exps = bra_default ? std::array<Range, 4>{soft, tight, diffuse, diffuse}
                                                          : std::array<Range, 4>{diffuse, diffuse, soft, tight};
            const ChainResult chosen = run_chain(c.cls, c.where, iroute, Path::choice, exps, 31);
            // The default order on the same shells. Its error is only printed, not tested, since
            // how far it drifts depends on the case.
            const ChainResult kept = run_chain(c.cls, c.where, iroute, Path::stable, exps, 31);
            SCOPED_TRACE(std::string(c.where) + " route " + std::to_string(iroute));
            EXPECT_GT(chosen.switched, 0);
            EXPECT_LE(chosen.worst, 1.0e-12);
            std::printf("%d%d%d%d %s route %d: %lld of %lld switched, chosen order %.2g, default order %.2g\n",
                        c.cls[0], c.cls[1], c.cls[2], c.cls[3], c.where, iroute, (long long)chosen.switched,
                        (long long)chosen.combinations, chosen.worst, kept.worst);
        }
}

} // namespace
