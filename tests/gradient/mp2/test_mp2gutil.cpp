// The small pieces of the MP2 gradient: the packed code at its edges, the
// bin plans, the tilde amplitudes, the helpers and the pair-block kernels.
#include "gradient/mp2/mp2gutil.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "mp2/packed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
// Checks the building blocks of the MP2 gradient one by one with small hand-made inputs. Packing,
// bin plans, the tilde transform and the index helpers are compared with literal numbers, and the
// pair kernels with a plain double loop over the same formula. Matrices are column-major
// throughout, while orbital and column indices handed to the tested routines count from 1. The
// tilde tests set the parameters p1 and p2 before each scaled call, so the order of those steps
// matters.
constexpr double two31 = 2147483648.0;

// The one packed code of the MP2 files at the edges the gradient meets
// (unit 1): below 2^31, exactly 2^31 (remainder 0 keeps a unit of its
// sign), a negative value just past 2^31 keeps its sign, the exponent-byte
// range, and the decimal range.
TEST(PackedCode, EdgesOfTheRanges)
{
    struct Case {
        double y;
        std::int8_t code;
        std::int32_t mantissa;
        double back;
    };
    // The threshold is 1.0, so the value and its quotient by the threshold coincide. The fraction
    // is cut, not rounded: -(2^31 + 0.5) leaves a remainder of -0.5, which becomes 0 and then -1.
    // For 2^40 the ratio to 2^31 is 512, so three decimal digits go and 1099511627.776 is stored
    // as 1099511627.
    for (const Case& c : {Case{two31 - 0.1, 0, 2147483647, two31 - 1.0},
                          Case{two31, 1, 1, two31 + 1.0},
                          Case{-(two31 + 0.5), 1, -1, -(two31 + 1.0)},
                          Case{3 * two31 + 5, 3, 5, 3 * two31 + 5},
                          Case{std::ldexp(1.0, 40), -3, 1099511627, 1099511627000.0},
                          Case{128 * two31, -3, std::int32_t(std::trunc(128 * two31 / 1000)),
                               std::trunc(128 * two31 / 1000) * 1000}}) {
        SCOPED_TRACE(c.y);
        const zam::Packed p = zam::pack(c.y, 1.0);
        EXPECT_EQ(p.n, c.code);
        EXPECT_EQ(p.p, c.mantissa);
        EXPECT_EQ(zam::unpack(p, 1.0), c.back);
    }
}

// The plan gives O slots in a record and R records in a bin. R is 1 when O reaches P and P / O + 1
// otherwise, so P = 2000 with O = 1000 plans 3 records although two would hold the pairs.
TEST(BinPlans, SlotsAndRecordsPerBin)
{
    struct Case {
        const char* name;
        i64 free, bins, pairs, o, r;
    };
    // O = 8 F / (10 K) before the cap at P.
    for (const Case& c : {Case{"fewer pairs than 100 slots", 1250, 10, 15, 15, 1},
                          Case{"O = P", 12500, 10, 1000, 1000, 1},
                          Case{"O = P - 1", 12500, 10, 1001, 1000, 2},
                          Case{"O = P / 2", 12500, 10, 2000, 1000, 3},
                          // 8 F passes 2^31 words: 64-bit sizes.
                          Case{"large free memory", 400000000, 1000, 400000, 320000, 2}}) {
        SCOPED_TRACE(c.name);
        const zam::BinPlan plan = zam::mp2binplan(c.free, c.bins, c.pairs, "<ATerms>");
        EXPECT_EQ(plan.o, c.o);
        EXPECT_EQ(plan.r, c.r);
    }
}

// The lower limit is tested on O before the cap at P: 8 * 1249 / 100 gives 99 slots and stops the
// program, although 15 pairs would fit, while 1250 words give 100 and pass above. Negative free
// memory ends the same way.
TEST(BinPlansDeathTest, TooFewSlots)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zam::mp2binplan(1249, 10, 15, "<ATerms>"), testing::ExitedWithCode(1), "<ATerms> Sort bin too small");
    EXPECT_EXIT(zam::mp2binplan(-5, 10, 15, "<BinSoRev>"), testing::ExitedWithCode(1),
                "<BinSoRev> Sort bin too small");
}

class Tilde : public testing::Test {
protected:
    void SetUp() override { zam::allocmem(1000); }
    void TearDown() override { zam::freework(); }
};

TEST_F(Tilde, PlainAndScaledForms)
{
    const std::vector<double> t{1.0, 2.0, 3.0, 4.0}; // T(1,1)=1, T(2,1)=2, T(1,2)=3, T(2,2)=4
    // The transform overwrites its argument, so each call works on a fresh copy of t.
    const auto apply = [&](const char* flag, std::int32_t iscs) {
        std::vector<double> x = t;
        zam::ttilde(x, 2, flag, iscs);
        return x;
    };
    // Plain: "y" 2 T^T - T, "n" 2 T - T^T.
    EXPECT_EQ(apply("y", 0), (std::vector<double>{1.0, 4.0, 1.0, 4.0}));
    // The flag is accepted in either case.
    EXPECT_EQ(apply("Y", 0), (std::vector<double>{1.0, 4.0, 1.0, 4.0}));
    // At k = 1 this is 2 * 2 - 3 = 1, and at k = 2 it is 2 * 3 - 2 = 4.
    EXPECT_EQ(apply("n", 0), (std::vector<double>{1.0, 1.0, 4.0, 4.0}));
    // Scaled with p1 = 1.2, p2 = 1/3.
    zam::setrval("p1", 1.2);
    zam::setrval("p2", 1.0 / 3.0);
    // In the scaled form s = p1 + p2 takes the place of the factor 2, and p2 that of the factor 1.
    // With "y" at k = 1 that is 1.5333 * 3 - 0.3333 * 2 = 3.9333.
    const double s = 1.2 + 1.0 / 3.0, p2 = 1.0 / 3.0;
    // The nonzero iscs values 1 and 2 both have to select the scaled form.
    const std::vector<double> y = apply("y", 1), n = apply("n", 2);
    const std::vector<double> want_y{s * 1 - p2 * 1, s * 3 - p2 * 2, s * 2 - p2 * 3, s * 4 - p2 * 4};
    const std::vector<double> want_n{s * 1 - p2 * 1, s * 2 - p2 * 3, s * 3 - p2 * 2, s * 4 - p2 * 4};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(y[k], want_y[k]);
        EXPECT_DOUBLE_EQ(n[k], want_n[k]);
    }
    // p1 = p2 = 1 is the plain form.
    zam::setrval("p1", 1.0);
    zam::setrval("p2", 1.0);
    EXPECT_EQ(apply("y", 1), apply("y", 0));
    EXPECT_EQ(apply("n", 1), apply("n", 0));
}

TEST(Helpers, ListsTranspositionScatterAndColumnSelection)
{
    std::vector<std::int32_t> l(4, 0);
    zam::idxinit(4, l);
    EXPECT_EQ(l, (std::vector<std::int32_t>{1, 2, 3, 4}));
    std::vector<double> a{1, 2, 3, 4, 5, 6, 7, 8, 9};
    zam::transq(a, 3);
    EXPECT_EQ(a, (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    // Order 0 is a legal call that only has to return.
    zam::transq(a, 0);
    std::vector<double> big(16, 0.0);
    // The first index list places the columns of the block and the second its rows, both from 1.
    // Element (2,1) of the block, value 2, therefore lands in row 1, column 4.
    zam::scatblk(4, big, std::vector<double>{1, 2, 3, 4}, 2, 2, std::vector<std::int32_t>{4, 2},
                 std::vector<std::int32_t>{3, 1});
    EXPECT_EQ(big[2 + 4 * 3], 1.0);
    EXPECT_EQ(big[0 + 4 * 3], 2.0);
    EXPECT_EQ(big[2 + 4 * 1], 3.0);
    EXPECT_EQ(big[0 + 4 * 1], 4.0);
    // colsel: columns of E with largest magnitudes 3, 0.5, 2; D rows 1 and 2.
    const std::vector<double> e{1, -3, 0.5, 0.2, 2, -1};
    const std::vector<double> d{1.0, 0.1, 1.0, 0.1, 1.0, 1.0}; // D(1, c), D(2, c) for c = 1..3
    std::vector<std::int32_t> s1(3), s2(3);
    std::int64_t sum = 10;
    // With the limit 0.9, D row 1 keeps columns 1 (3 * 1.0) and 3 (2 * 1.0) and drops column 2
    // (0.5 * 1.0). D row 2 keeps column 3 alone, since 3 * 0.1 is too small. The running sum is
    // added to, not reset.
    const zam::ColumnSelection c =
        zam::colsel(e, 3, 2, s1, s2, d, 2, 1, 2, sum, std::vector<std::int32_t>{1, 2, 3}, 0.9);
    EXPECT_EQ(c.k1, 2);
    EXPECT_EQ(c.k2, 1);
    EXPECT_EQ(s1[0], 1);
    EXPECT_EQ(s1[1], 3);
    EXPECT_EQ(s2[0], 3);
    EXPECT_EQ(sum, 11);
    const zam::ColumnSelection none =
        zam::colsel(e, 3, 2, s1, s2, d, 2, 1, 2, sum, std::vector<std::int32_t>{1, 2, 3}, 100.0);
    EXPECT_EQ(none.k1 + none.k2, 0);
    EXPECT_EQ(sum, 11);
}

// The kernels against the formulas written out, on symmetric D and Q; a
// diagonal pair gets term 1 only; n = 0 changes nothing.
TEST(PairKernels, FormulasAndDiagonalPairs)
{
    const i64 n = 4;
    // The fixed seed makes each run use the same matrices.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> d(n * n), q(n * n);
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j) {
            d[i + n * j] = d[j + n * i] = u(rng);
            q[i + n * j] = q[j + n * i] = u(rng);
        }
    std::vector<double> packed_d, packed_q;
    std::vector<std::int64_t> f(n);
    for (i64 i = 1; i <= n; ++i) {
        // f holds the number of packed elements before row i, so element (i, j) with j <= i sits
        // at f[i - 1] + j, counted from 1. Element (3,1) is number 3 + 1 = 4.
        f[i - 1] = i * (i - 1) / 2;
        for (i64 j = 1; j <= i; ++j) {
            packed_d.push_back(d[(i - 1) + n * (j - 1)]);
            packed_q.push_back(q[(i - 1) + n * (j - 1)]);
        }
    }
    const auto D = [&](i64 x, i64 y) { return d[(x - 1) + n * (y - 1)]; };
    const auto Q = [&](i64 x, i64 y) { return q[(x - 1) + n * (y - 1)]; };
    // Term 1 fills a(r, g) for any pair. Term 2 fills the transposed place a(g, r) and needs dd <
    // c, so the pair (1,4) gets term 1 only, just like a diagonal pair. Sigma weights the part
    // made of D alone.
    const auto reference = [&](i64 c, i64 dd, double sigma) {
        std::vector<double> a(n * n, 0.0);
        for (i64 r = 1; r <= n; ++r)
            for (i64 g = 1; g <= n; ++g) {
                a[(r - 1) + n * (g - 1)] += 0.25 * Q(c, g) * D(dd, r) - 0.125 * Q(c, dd) * D(g, r) +
                                            sigma * (D(c, g) * D(dd, r) - 0.5 * D(c, dd) * D(g, r));
                if (dd < c)
                    a[(g - 1) + n * (r - 1)] += 0.25 * Q(dd, g) * D(c, r) - 0.125 * Q(c, dd) * D(g, r);
            }
        return a;
    };
    const auto expect_equal = [&](const std::vector<double>& got, const std::vector<double>& want) {
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], want[k], 1e-14) << k;
    };
    for (const auto& [c, dd] : {std::pair<i64, i64>{3, 1}, {2, 2}, {1, 4}}) {
        SCOPED_TRACE(std::to_string(c) + "," + std::to_string(dd));
        // The weight is halved on the diagonal. pairkq differs for c < dd: its sigma depends on dd
        // < c, so the pair (1,4) uses 0.125 there and 0.25 in the three kernels after it.
        const double off = c != dd ? 0.25 : 0.125;
        std::vector<double> a(n * n, 0.0);
        zam::pairkx(a, d, q, n, c, dd);
        expect_equal(a, reference(c, dd, 0.0));
        a.assign(n * n, 0.0);
        zam::pairkq(a, d, q, n, c, dd);
        expect_equal(a, reference(c, dd, dd < c ? 0.25 : 0.125));
        a.assign(n * n, 0.0);
        zam::pairkt(a, d, q, n, c, dd);
        expect_equal(a, reference(c, dd, off));
        a.assign(n * n, 0.0);
        zam::pairks(a, d, q, n, c, dd);
        expect_equal(a, reference(c, dd, off));
        a.assign(n * n, 0.0);
        // The packed position of the pair needs the larger index first: (1,4) is number 6 + 1 = 7.
        zam::pairkp(a, packed_d, packed_q, n, c, dd, f[std::max(c, dd) - 1] + std::min(c, dd), f);
        expect_equal(a, reference(c, dd, off));
    }
    std::vector<double> none;
    zam::pairkx(none, none, none, 0, 1, 1);
    EXPECT_TRUE(none.empty());
}

} // namespace
