/*
 * Compares the Boys function routines, fmch for one order and fmch_vec for orders 0 to a top
 * order, with a file of reference values and with a series summed here. The routines share one
 * table, visible through fmch_state(), which fmch_init builds and fmch_free drops, so a test that
 * builds it first frees what an earlier one left. FmchTest does this for order 12, while the plain
 * Fmch tests build their own tables to check growth, reuse and release. Accuracy is judged by
 * relative error, and exact equality serves to show which path or expansion point was taken.
 */
#include "zamgrid/boys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamgrid;

constexpr int top_order = 12;

struct ReferenceRow {
    double x;
    std::vector<double> f; // F_0 .. F_24, 50-digit values rounded to 20
};

// A file that cannot be opened gives an empty vector and no error, so the caller has to check the
// number of rows.
std::vector<ReferenceRow> reference_table()
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/../../integrals/data/boys_reference.txt");
    std::vector<ReferenceRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ReferenceRow row{};
        fields >> row.x;
        double value = 0.0;
        while (fields >> value) row.f.push_back(value);
        rows.push_back(row);
    }
    return rows;
}

// Independent oracle for arguments the table does not hold: the series of
// positive terms summed in long double, which has no cancellation at all.
double boys_oracle(int v, double x)
{
    // Sums F_v(x) = e^(-x)/2 * (1/(v+1/2) + x/((v+1/2)(v+3/2)) + ...). At x = 0 only the first
    // term is left, giving 0.5/(v + 0.5) = 1/(2v + 1).
    long double term = 1.0L / (v + 0.5L);
    long double sum = term;
    for (int k = 1; k < 5000; ++k) {
        term *= static_cast<long double>(x) / (v + 0.5L + k);
        sum += term;
        // Terms grow while x exceeds v + 0.5 + k, so this can only be met after the peak, once the
        // terms have become negligible.
        if (term < sum * 1e-22L) break;
    }
    return static_cast<double>(0.5L * std::exp(-static_cast<long double>(x)) * sum);
}

// The reference must not be zero; F_v is positive for every finite x. A NaN value fails the
// EXPECT_LE around it.
double relative(double value, double reference)
{
    return std::abs(value - reference) / std::abs(reference);
}

class FmchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this a larger table left behind would stay, and fmch_init would return its order
        // instead of top_order.
        fmch_free();
        ASSERT_EQ(fmch_init(top_order), top_order);
    }
    void TearDown() override { fmch_free(); }
};

TEST_F(FmchTest, AgreesWithHighPrecisionTable)
{
    const auto rows = reference_table();
    // Catches a missing or truncated file, with which the loop below would pass without comparing
    // anything.
    ASSERT_GT(rows.size(), 100u);
    std::vector<double> out(top_order + 1);
    for (const auto& row : rows) {
        if (row.x > 120.0) continue;
        fmch_vec(out, top_order, row.x);
        for (int v = 0; v <= top_order; ++v) {
            EXPECT_LE(relative(fmch(v, row.x), row.f[v]), 1e-14) << "v=" << v << " x=" << row.x;
            EXPECT_LE(relative(out[v], row.f[v]), 1e-14) << "vec v=" << v << " x=" << row.x;
        }
    }
}

TEST_F(FmchTest, AtZeroIsOneOverTwoVPlusOne)
{
    for (int v = 0; v <= top_order; ++v) EXPECT_EQ(fmch(v, 0.0), 1.0 / (2 * v + 1)) << v;
}

TEST_F(FmchTest, TableEndsAndTheLargeArgumentFormMeet)
{
    const auto& st = fmch_state();
    for (int v = 0; v <= top_order; ++v) {
        // xfl[v] is the last argument served by row v of the table; the next double above it
        // already takes the large-argument form.
        const double end = st.xfl[v];
        const double above = std::nextafter(end, 1e300);
        EXPECT_EQ(fmch(v, end), fmch_lookup(v, end)) << v;
        EXPECT_EQ(fmch(v, above), fmch_asymp(v, above)) << v;
        EXPECT_LE(relative(fmch(v, end), boys_oracle(v, end)), 1e-14) << v;
        EXPECT_LE(relative(fmch(v, above), boys_oracle(v, above)), 1e-14) << v;
    }
}

TEST_F(FmchTest, HalfWayTieExpandsAboutTheLowerPoint)
{
    const auto& st = fmch_state();
    int ties = 0;
    for (int k = 0; k < 200; ++k) {
        const double lower = k * st.step;
        const double upper = (k + 1) * st.step;
        const double x = 0.5 * (lower + upper);
        // Rounding can put x slightly nearer to one neighbour; only exact ties are tested, and the
        // count at the end proves that there were some.
        if (std::abs(upper - x) != std::abs(lower - x)) continue;
        ++ties;
        const int v = 3;
        // The derivative of F_v is -F_(v+1), so the Taylor series about lower has the terms
        // F_(v+j)(lower) * (lower - x)^j / j!. Dividing by j at each step builds the factorial
        // into power.
        const double delta = lower - x;
        double expected = 0.0;
        double power = 1.0;
        for (int j = 0; j <= st.nterms; ++j) {
            if (j > 0) power *= delta / j;
            expected += st.tab[v + j][k] * power;
        }
        // Exact equality tells the two expansion points apart; an expansion about upper would be
        // just as accurate.
        EXPECT_EQ(fmch_lookup(v, x), expected) << k;
        EXPECT_LE(relative(fmch(v, x), boys_oracle(v, x)), 1e-14) << k;
    }
    EXPECT_GT(ties, 0);
}

TEST_F(FmchTest, RecursionAroundForty)
{
    // Leaving e^(-x) out of the recursion from 40 on would cost 1e-7 here.
    std::vector<double> out(top_order + 1);
    for (double x : {std::nextafter(40.0, 0.0), 40.0, std::nextafter(40.0, 1e300), 39.5, 55.0}) {
        fmch_vec(out, top_order, x);
        for (int v = 0; v <= top_order; ++v) EXPECT_LE(relative(out[v], boys_oracle(v, x)), 1e-14) << v << " " << x;
    }
}

TEST_F(FmchTest, VecOfOrderZeroWritesOnlyItsElement)
{
    // NaN in the other elements reveals a write beyond order 0.
    std::vector<double> out(3, NAN);
    fmch_vec(out, 0, 2.5);
    EXPECT_LE(relative(out[0], boys_oracle(0, 2.5)), 1e-14);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_TRUE(std::isnan(out[2]));
}

TEST(Fmch, EveryOrderBuildsCompleteRows)
{
    for (int vmax = 0; vmax <= top_order; ++vmax) {
        fmch_free();
        ASSERT_EQ(fmch_init(vmax), vmax);
        const auto& st = fmch_state();
        // The expansion for order vmax reads rows up to vmax + nterms, hence the extra rows.
        ASSERT_EQ(st.tab.size(), static_cast<std::size_t>(vmax + st.nterms + 1));
        for (int v = 0; v < vmax; ++v) EXPECT_LE(st.tab[v].size(), st.tab[v + 1].size()) << vmax;
        // Rows above vmax serve only the expansions of lower orders, so they need no more points
        // than row vmax.
        for (int v = vmax; v <= vmax + st.nterms; ++v) EXPECT_EQ(st.tab[v].size(), st.tab[vmax].size()) << vmax;
        for (int v = 0; v <= vmax; ++v) {
            // Point 0 lies at x = 0, so a row of size() points ends at size() - 1 steps.
            EXPECT_EQ(st.xfl[v], (st.tab[v].size() - 1) * st.step) << vmax << " " << v;
            for (double x : {0.3, 7.777, st.xfl[v] * 0.99})
                EXPECT_LE(relative(fmch(v, x), boys_oracle(v, x)), 1e-14) << vmax << " " << v << " " << x;
        }
    }
    fmch_free();
}

TEST(Fmch, HighOrderRowGrowsPastItsFirstRoom)
{
    // The top row of order 30 needs well over 500 points.
    fmch_free();
    ASSERT_EQ(fmch_init(30), 30);
    const auto& st = fmch_state();
    EXPECT_GT(st.tab[30].size(), 500u);
    EXPECT_EQ(st.tab[30].size(), st.tab[36].size());
    for (double x : {1.0, 20.0, 60.0, st.xfl[30]})
        EXPECT_LE(relative(fmch(30, x), boys_oracle(30, x)), 1e-14) << x;
    fmch_free();
}

TEST(Fmch, LowerOrderLeavesTheTableAlone)
{
    fmch_free();
    ASSERT_EQ(fmch_init(top_order), top_order);
    const auto& st = fmch_state();
    const auto before = st.tab;
    // Equal values alone could come from a rebuild; the unchanged address shows that the row was
    // left in place.
    const double* row0 = st.tab[0].data();
    // The return value is the order the table holds, here 12, not the order asked for.
    EXPECT_EQ(fmch_init(0), top_order);
    EXPECT_EQ(st.vmax, top_order);
    EXPECT_EQ(st.tab[0].data(), row0);
    EXPECT_EQ(st.tab, before);
    // The full recursion from the top order still works after the lower call.
    std::vector<double> out(top_order + 1);
    fmch_vec(out, top_order, 3.3);
    for (int v = 0; v <= top_order; ++v) EXPECT_LE(relative(out[v], boys_oracle(v, 3.3)), 1e-14) << v;
    fmch_free();
    // st refers to the shared state, so it shows the release: vmax is -1 when no table exists.
    EXPECT_EQ(st.vmax, -1);
    fmch_free(); // nothing built: still safe
}

TEST(Fmch, GrowingTheTableKeepsLowerRowsAndExtendsHigherOnes)
{
    fmch_free();
    ASSERT_EQ(fmch_init(4), 4);
    const auto& st = fmch_state();
    // A copy, because a reference would follow the table as it grows and compare the row with
    // itself.
    const auto row2 = st.tab[2];
    ASSERT_EQ(fmch_init(10), 10);
    EXPECT_EQ(st.tab[2], row2);
    for (int v = 0; v <= 10; ++v)
        for (double x : {0.01, 4.2, 17.0, 33.3, 90.0})
            EXPECT_LE(relative(fmch(v, x), boys_oracle(v, x)), 1e-14) << v << " " << x;
    fmch_free();
}

TEST(Fmch, ChangedAccuracyReleasesTheTable)
{
    fmch_free();
    fmch_init(3);
    const auto& st = fmch_state();
    const double acc = st.acc;
    // Setting the accuracy already in force keeps the table; only a different value drops it.
    fmch_set_acc(acc);
    EXPECT_EQ(st.vmax, 3);
    fmch_set_acc(1e-13);
    EXPECT_EQ(st.vmax, -1);
    EXPECT_TRUE(st.tab.empty());
    // The accuracy outlives the test, so it is put back for those that follow.
    fmch_set_acc(acc);
    fmch_free();
}

TEST(Fmch, SeriesGivesUpAfterFiveHundredTerms)
{
    // -99.99 is the return value for no convergence. At x = 600 the ratio of successive terms,
    // 600/(k + 0.5), is still about 1.2 at k = 500, so the terms are still growing.
    EXPECT_EQ(fmch_series(0, 600.0), -99.99);
    EXPECT_LE(relative(fmch_series(2, 1.5), boys_oracle(2, 1.5)), 1e-14);
}

} // namespace
