// Vector helpers: results against hand-computed values, the n <= 0 and tie
// rules that callers rely on, and the packed-index inverse checked exhaustively
// against the forward formula i(i-1)/2 + j.
#include "core/vectors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using zam::PackedIndex;

const double nan_value = std::numeric_limits<double>::quiet_NaN();

TEST(Vectors, ElementwiseRoutines)
{
    const std::vector<double> a{1.5, -2.0, 4.0, 8.0};
    const std::vector<double> b{0.5, 3.0, -1.0, 2.0};

    std::vector<double> x = a;
    zam::zerovec(x, 3);
    EXPECT_EQ(x, (std::vector<double>{0.0, 0.0, 0.0, 8.0}));

    std::vector<std::int32_t> ix{7, 8, 9};
    zam::izerovec(ix, 2);
    EXPECT_EQ(ix, (std::vector<std::int32_t>{0, 0, 9}));

    std::vector<double> to(4, -1.0);
    zam::copyvec(a, to, 3);
    EXPECT_EQ(to, (std::vector<double>{1.5, -2.0, 4.0, -1.0}));
    std::fill(to.begin(), to.end(), -1.0);
    zam::veccopy(2, a, to);
    EXPECT_EQ(to, (std::vector<double>{1.5, -2.0, -1.0, -1.0}));

    std::vector<std::int32_t> ito(3, 5);
    zam::icopyvec(2, std::vector<std::int32_t>{-4, 6, 1}, ito);
    EXPECT_EQ(ito, (std::vector<std::int32_t>{-4, 6, 5}));

    x = a;
    zam::scalvec(x, -0.5, 4);
    EXPECT_EQ(x, (std::vector<double>{-0.75, 1.0, -2.0, -4.0}));
    x = a;
    zam::vecscal(3, 2.0, x);
    EXPECT_EQ(x, (std::vector<double>{3.0, -4.0, 8.0, 8.0}));

    std::vector<double> y = b;
    zam::axpyvec(a, 2.0, y, 4);
    EXPECT_EQ(y, (std::vector<double>{3.5, -1.0, 7.0, 18.0}));
    y = b;
    zam::addvec(a, y, 4);
    EXPECT_EQ(y, (std::vector<double>{2.0, 1.0, 3.0, 10.0}));

    std::vector<double> c(4, 0.0);
    zam::sumvec(4, a, b, c);
    EXPECT_EQ(c, (std::vector<double>{2.0, 1.0, 3.0, 10.0}));
    zam::subvec(4, a, b, c);
    EXPECT_EQ(c, (std::vector<double>{1.0, -5.0, 5.0, 6.0}));
    // The result may overwrite an operand.
    x = a;
    zam::subvec(4, x, b, x);
    EXPECT_EQ(x, (std::vector<double>{1.0, -5.0, 5.0, 6.0}));

    // 0.75 - 6 - 4 + 16
    EXPECT_DOUBLE_EQ(zam::dotvec(4, a, b), 6.75);
    EXPECT_DOUBLE_EQ(zam::dotvec(1, a, b), 0.75);
}

// Scaling by zero is a multiplication: a NaN must survive it, as it does in
// arithmetic, rather than be wiped out by a shortcut.
TEST(Vectors, ScalingByZeroKeepsNaN)
{
    std::vector<double> x{1.0, nan_value};
    zam::scalvec(x, 0.0, 2);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_TRUE(std::isnan(x[1]));
}

TEST(Vectors, NonPositiveCountTouchesNothing)
{
    const std::vector<double> a{1.0, 2.0};
    const std::vector<double> b{5.0, 7.0};
    const std::vector<std::int32_t> ia{3, 4};
    for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-3}}) {
        SCOPED_TRACE(n);
        std::vector<double> x{9.0, 9.0};
        std::vector<std::int32_t> ix{9, 9};
        zam::zerovec(x, n);
        zam::izerovec(ix, n);
        zam::copyvec(a, x, n);
        zam::veccopy(n, a, x);
        zam::icopyvec(n, ia, ix);
        zam::scalvec(x, 3.0, n);
        zam::vecscal(n, 3.0, x);
        zam::axpyvec(a, 3.0, x, n);
        zam::addvec(a, x, n);
        zam::sumvec(n, a, b, x);
        zam::subvec(n, a, b, x);
        zam::mtransp(a, n, x, 1);
        EXPECT_EQ(x, (std::vector<double>{9.0, 9.0}));
        EXPECT_EQ(ix, (std::vector<std::int32_t>{9, 9}));

        EXPECT_EQ(zam::dotvec(n, a, b), 0.0);
        EXPECT_TRUE(zam::samevec(n, a, b, 0.0));

        std::int64_t k = -7;
        double value = -7.0;
        zam::maxdiff(n, a, b, k, value);
        zam::absmax(n, a, k, value);
        zam::absmin(n, a, k, value);
        EXPECT_EQ(k, -7);
        EXPECT_EQ(value, -7.0);
    }
}

TEST(Vectors, SamevecTolerance)
{
    const std::vector<double> a{1.0, 2.0, 3.0};
    // Differences 0.25, 0.5 and 0.125: all exact in binary.
    const std::vector<double> b{1.25, 1.5, 3.125};
    EXPECT_TRUE(zam::samevec(3, a, b, 0.5));    // equal to tol still counts as same
    EXPECT_FALSE(zam::samevec(3, a, b, 0.375)); // element 2 differs by more
    EXPECT_TRUE(zam::samevec(1, a, b, 0.25));   // only the first n are compared

    // A NaN is never the same as anything.
    const std::vector<double> c{1.0, nan_value, 3.0};
    EXPECT_FALSE(zam::samevec(3, a, c, 1.0e300));
    EXPECT_FALSE(zam::samevec(3, c, c, 1.0e300));
}

struct SearchCase {
    const char* what;
    std::vector<double> x;
    std::int64_t max_index;
    double max_value;
    std::int64_t min_index;
    double min_value;
};

TEST(Vectors, AbsmaxAbsminLowestIndexOnTies)
{
    const std::vector<SearchCase> cases{
        {"single element", {-3.0}, 1, 3.0, 1, 3.0},
        {"ties of opposite sign", {1.0, -4.0, 4.0, -1.0}, 2, 4.0, 1, 1.0},
        {"largest last", {0.5, -0.25, 2.0}, 3, 2.0, 2, 0.25},
        {"zero is smallest", {3.0, 0.0, -0.0, 5.0}, 4, 5.0, 2, 0.0},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = static_cast<std::int64_t>(c.x.size());
        std::int64_t k = 0;
        double value = 0.0;
        zam::absmax(n, c.x, k, value);
        EXPECT_EQ(k, c.max_index);
        EXPECT_EQ(value, c.max_value);
        zam::absmin(n, c.x, k, value);
        EXPECT_EQ(k, c.min_index);
        EXPECT_EQ(value, c.min_value);
    }
}

TEST(Vectors, MaxdiffFirstOfEqualDifferences)
{
    const std::vector<double> a{1.0, 5.0, 2.0, -1.0};
    const std::vector<double> b{1.5, 3.0, 4.0, -3.0};
    std::int64_t k = 0;
    double dmax = 0.0;
    zam::maxdiff(4, a, b, k, dmax);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(dmax, 2.0);
    zam::maxdiff(1, a, b, k, dmax);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(dmax, 0.5);
}

// Convergence tests rest on maxdiff and absmax: a NaN must come out as the
// largest element, never be stepped over.
TEST(Vectors, NaNIsTheLargestElement)
{
    std::int64_t k = 0;
    double value = 0.0;
    const std::vector<double> x{1.0, nan_value, 100.0, nan_value};
    zam::absmax(4, x, k, value);
    EXPECT_EQ(k, 2);
    EXPECT_TRUE(std::isnan(value));

    const std::vector<double> zeros(4, 0.0);
    zam::maxdiff(4, zeros, x, k, value);
    EXPECT_EQ(k, 2);
    EXPECT_TRUE(std::isnan(value));

    const std::vector<double> first_nan{nan_value, 5.0};
    zam::absmax(2, first_nan, k, value);
    EXPECT_EQ(k, 1);
    EXPECT_TRUE(std::isnan(value));
}

TEST(Vectors, UnpackijSmallIndices)
{
    const std::vector<std::pair<std::int64_t, PackedIndex>> cases{
        {1, {1, 1}}, {2, {2, 1}}, {3, {2, 2}}, {4, {3, 1}}, {6, {3, 3}}, {7, {4, 1}}, {10, {4, 4}}, {11, {5, 1}},
    };
    for (const auto& [ij, expected] : cases) {
        const PackedIndex got = zam::unpackij(ij);
        EXPECT_EQ(got.i, expected.i) << "ij=" << ij;
        EXPECT_EQ(got.j, expected.j) << "ij=" << ij;
    }
}

// Every packed index from 1 to beyond 1e8 (rows up to 14143), generated in
// order from the forward formula, must come back as its row and column. This
// crosses 2^24, where a single-precision square root loses the row.
TEST(Vectors, UnpackijRoundTripTo1e8)
{
    std::int64_t ij = 0;
    std::int64_t failures = 0;
    for (std::int64_t i = 1; ij < 100'000'000; ++i) {
        for (std::int64_t j = 1; j <= i; ++j) {
            ++ij;
            const PackedIndex got = zam::unpackij(ij);
            if (got.i != i || got.j != j) {
                if (++failures <= 5)
                    ADD_FAILURE() << "ij=" << ij << " gave (" << got.i << "," << got.j << "), expected (" << i << "," << j << ")";
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Row boundaries far beyond the exhaustive range, where the double-precision
// root is no longer exact either: the first and last element of each row.
TEST(Vectors, UnpackijRowBoundariesOfHugeIndices)
{
    for (const std::int64_t row : {std::int64_t{4097}, std::int64_t{16'777'217}, std::int64_t{94'906'265},
                                   std::int64_t{1'000'000'007}, std::int64_t{3'037'000'499}}) {
        const std::int64_t before = (row - 1) * row / 2; // exact: row < 2^32
        PackedIndex got = zam::unpackij(before + 1);
        EXPECT_EQ(got.i, row);
        EXPECT_EQ(got.j, 1);
        got = zam::unpackij(before + row);
        EXPECT_EQ(got.i, row);
        EXPECT_EQ(got.j, row);
        got = zam::unpackij(before);
        EXPECT_EQ(got.i, row - 1);
        EXPECT_EQ(got.j, row - 1);
    }
}

TEST(Vectors, MtranspTwoByThree)
{
    // a = [1 3 5; 2 4 6] column by column
    const std::vector<double> a{1, 2, 3, 4, 5, 6};
    std::vector<double> b(6, 0.0);
    zam::mtransp(a, 2, b, 3);
    // b = [1 2; 3 4; 5 6] column by column
    EXPECT_EQ(b, (std::vector<double>{1, 3, 5, 2, 4, 6}));
    std::vector<double> back(6, 0.0);
    zam::mtransp(b, 3, back, 2);
    EXPECT_EQ(back, a);
}

TEST(Vectors, Nblocks)
{
    struct Case {
        std::int64_t n, bs, nb, last;
    };
    const std::vector<Case> cases{
        {10, 3, 4, 1}, {9, 3, 3, 3}, {0, 5, 0, 5}, {1, 1, 1, 1}, {2, 7, 1, 2}, {10'000'000'001, 1'000'000'000, 11, 1},
    };
    for (const Case& c : cases) {
        const zam::BlockCount got = zam::nblocks(c.n, c.bs);
        EXPECT_EQ(got.nb, c.nb) << c.n << "/" << c.bs;
        EXPECT_EQ(got.last, c.last) << c.n << "/" << c.bs;
    }
}

TEST(Vectors, Bondunit)
{
    // Points 1 (0,0,0), 2 (1,2,2), 3 (3,4,0): d = p3 - p2 = (2,2,-2), r2 = 12.
    const std::vector<double> xyz{0, 0, 0, 1, 2, 2, 3, 4, 0};
    std::vector<double> e(3, 0.0);
    double r2 = 0.0;
    zam::bondunit(e, r2, 3, 2, xyz);
    EXPECT_DOUBLE_EQ(r2, 12.0);
    const double s = 1.0 / std::sqrt(3.0);
    EXPECT_DOUBLE_EQ(e[0], s);
    EXPECT_DOUBLE_EQ(e[1], s);
    EXPECT_DOUBLE_EQ(e[2], -s);
    zam::bondunit(e, r2, 2, 1, xyz);
    EXPECT_DOUBLE_EQ(r2, 9.0);
    EXPECT_DOUBLE_EQ(e[0], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(e[2], 2.0 / 3.0);
}

// Misuse that would otherwise read or write outside the caller's arrays, or
// divide by zero, ends in the fatal-error report.
TEST(VectorsDeathTest, MisuseIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<double> three(3, 1.0);
    std::vector<double> two(2, 0.0);
    const std::vector<std::function<void()>> calls{
        [&] { zam::copyvec(three, two, 3); },
        [&] { zam::zerovec(two, 3); },
        [&] { (void)zam::dotvec(4, three, three); },
        [&] { (void)zam::unpackij(0); },
        [&] { (void)zam::nblocks(10, 0); },
        [&] { (void)zam::nblocks(-1, 3); },
    };
    for (std::size_t c = 0; c < calls.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EXIT(calls[c](), testing::ExitedWithCode(1), "ZAM Fatal Error:");
    }
}

} // namespace
