// LU decomposition, substitution and inverse (documented small cases, random
// systems against LAPACK's DGESV, and the singularity test relative to the
// row scale), and the index sort over all three of its methods.
#include "core/lusolve.hpp"
#include "core/sort.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
using Matrix = std::vector<double>; // column by column

const double nan_value = std::numeric_limits<double>::quiet_NaN();

Matrix random_matrix(i64 rows, i64 cols, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Matrix m(rows * cols);
    for (double& x : m)
        x = uniform(engine);
    return m;
}

// Rows given as they read, stored column by column.
Matrix from_rows(i64 n, std::initializer_list<double> rows)
{
    const std::vector<double> r(rows);
    Matrix m(n * n);
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j)
            m[j * n + i] = r[i * n + j];
    return m;
}

TEST(Ludecomp, DocumentedCases)
{
    {
        Matrix a = from_rows(2, {2, 1, 4, 3});
        std::vector<double> vv(2);
        std::vector<i64> indx(2, -1);
        int parity = 0;
        EXPECT_FALSE(zam::ludecomp(a, 2, vv, indx, parity));
        EXPECT_EQ(indx, (std::vector<i64>{2, 2}));
        EXPECT_EQ(parity, -1);
        EXPECT_EQ(a, from_rows(2, {4, 3, 0.5, -0.5}));
    }
    {
        // A zero row: flagged at once, nothing touched.
        Matrix a = from_rows(2, {0, 0, 1, 2});
        const Matrix before = a;
        std::vector<double> vv(2);
        std::vector<i64> indx(2, -1);
        int parity = 0;
        EXPECT_TRUE(zam::ludecomp(a, 2, vv, indx, parity));
        EXPECT_EQ(parity, 1);
        EXPECT_EQ(a, before);
        EXPECT_EQ(indx, (std::vector<i64>{-1, -1}));
    }
    {
        // Two equal rows: the scaled candidates tie and the last row wins;
        // the second pivot is zero, so the matrix is singular.
        Matrix a = from_rows(2, {1, 2, 1, 2});
        std::vector<double> vv(2);
        std::vector<i64> indx(2, -1);
        int parity = 0;
        EXPECT_TRUE(zam::ludecomp(a, 2, vv, indx, parity));
        EXPECT_EQ(indx, (std::vector<i64>{2, 2}));
        EXPECT_EQ(parity, -1);
    }
    {
        Matrix a = from_rows(2, {0, 1, 1, 0});
        std::vector<double> vv(2), b{0, 5};
        std::vector<i64> indx(2);
        int parity = 0;
        ASSERT_FALSE(zam::ludecomp(a, 2, vv, indx, parity));
        zam::lusolve(a, 2, indx, b);
        EXPECT_EQ(b, (std::vector<double>{5, 0}));
    }
    {
        Matrix a = from_rows(3, {3, 1, 2, 6, 3, 4, 3, 1, 5});
        std::vector<double> vv(3), y(9, 99.0);
        std::vector<i64> indx(3);
        ASSERT_FALSE(zam::luinvert(a, 3, vv, indx, y));
        const Matrix want = from_rows(3, {11.0 / 9, -1.0 / 3, -2.0 / 9, -2, 1, 0, -1.0 / 3, 0, 1.0 / 3});
        for (std::size_t k = 0; k < y.size(); ++k)
            EXPECT_NEAR(y[k], want[k], 1e-15) << k;
    }
}

// Rank-deficient matrices are flagged whatever their scale; regular ones,
// however badly their rows are scaled or however ill-conditioned, are not.
TEST(Ludecomp, SingularityRelativeToRowScale)
{
    struct Case {
        const char* name;
        i64 n;
        Matrix a;
        bool singular;
    };
    std::vector<Case> cases{
        {"arithmetic rows", 3, from_rows(3, {1, 1, 1, 1, 2, 3, 2, 3, 4}), true},
        {"scaled copies", 3, from_rows(3, {1e-8, 2e-8, 3e-8, 4, 5, 6, 1e8, 2e8, 3e8}), true},
        {"tiny rows", 2, from_rows(2, {1e-18, 0, 0, 1}), false},
        {"mixed scales", 3, from_rows(3, {1e-15, 2e-15, 0, 0, 1, 1, 3e15, 0, 1e15}), false},
    };
    {
        // A 6 x 6 matrix of rank 4, X Y with X 6 x 4 and Y 4 x 6.
        const Matrix x = random_matrix(6, 4, 1), y = random_matrix(4, 6, 2);
        Matrix a(36, 0.0);
        for (i64 j = 0; j < 6; ++j)
            for (i64 i = 0; i < 6; ++i)
                for (i64 k = 0; k < 4; ++k)
                    a[j * 6 + i] += x[k * 6 + i] * y[j * 4 + k];
        cases.push_back({"rank 4 of 6", 6, a, true});
    }
    {
        // Hilbert matrix of order 8: condition about 1.5e10, still regular.
        Matrix h(64);
        for (i64 j = 0; j < 8; ++j)
            for (i64 i = 0; i < 8; ++i)
                h[j * 8 + i] = 1.0 / static_cast<double>(i + j + 1);
        cases.push_back({"hilbert 8", 8, h, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix a = c.a;
        std::vector<double> vv(c.n);
        std::vector<i64> indx(c.n);
        int parity = 0;
        EXPECT_EQ(zam::ludecomp(a, c.n, vv, indx, parity), c.singular);
        if (!c.singular) {
            // The solution of A x = A 1 is 1.
            std::vector<double> b(c.n, 0.0);
            for (i64 j = 0; j < c.n; ++j)
                for (i64 i = 0; i < c.n; ++i)
                    b[i] += c.a[j * c.n + i];
            zam::lusolve(a, c.n, indx, b);
            for (i64 i = 0; i < c.n; ++i)
                EXPECT_NEAR(b[i], 1.0, 1e-5) << i;
        }
    }
    // The inverse of a singular matrix is not formed.
    Matrix a = from_rows(2, {1, 2, 2, 4});
    std::vector<double> vv(2), y(4, 7.0);
    std::vector<i64> indx(2);
    EXPECT_TRUE(zam::luinvert(a, 2, vv, indx, y));
    EXPECT_EQ(y, Matrix(4, 7.0));
}

TEST(Ludecomp, AgreesWithLapack)
{
    const i64 n = 40;
    const Matrix input = random_matrix(n, n, 77);
    const std::vector<double> rhs = random_matrix(n, 1, 78);

    Matrix lu = input;
    std::vector<double> vv(n), x = rhs;
    std::vector<i64> indx(n);
    int parity = 0;
    ASSERT_FALSE(zam::ludecomp(lu, n, vv, indx, parity));
    zam::lusolve(lu, n, indx, x);
    double det = parity;
    for (i64 i = 0; i < n; ++i)
        det *= lu[i * n + i];

    Matrix ref = input;
    std::vector<double> ref_x = rhs;
    std::vector<zam::la::Int> ipiv(n);
    ASSERT_EQ(zam::la::dgesv(n, 1, ref.data(), n, ipiv.data(), ref_x.data(), n), 0);
    double ref_det = 1.0;
    for (i64 i = 0; i < n; ++i)
        ref_det *= (ipiv[i] != i + 1 ? -1.0 : 1.0) * ref[i * n + i];
    for (i64 i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], ref_x[i], 1e-11) << i;
    EXPECT_NEAR(det, ref_det, 1e-10 * std::abs(ref_det));

    Matrix a = input, y(n * n);
    ASSERT_FALSE(zam::luinvert(a, n, vv, indx, y));
    Matrix ref_inv(n * n, 0.0);
    for (i64 i = 0; i < n; ++i)
        ref_inv[i * n + i] = 1.0;
    ref = input;
    ASSERT_EQ(zam::la::dgesv(n, n, ref.data(), n, ipiv.data(), ref_inv.data(), n), 0);
    for (std::size_t k = 0; k < y.size(); ++k)
        EXPECT_NEAR(y[k], ref_inv[k], 1e-10) << k;
}

// The decomposition reads its multipliers from a row-wise copy; its factors
// must be those of the plain Crout loops bit for bit (the optimizer's steps
// and the tests that hold their geometries depend on it).
TEST(Ludecomp, FactorsHaveTheBitsOfThePlainCroutLoops)
{
    const auto plain = [](Matrix a, i64 n, std::vector<i64>& indx) {
        const auto A = [&](i64 i, i64 j) -> double& { return a[(j - 1) * n + i - 1]; };
        std::vector<double> vv(n);
        for (i64 i = 1; i <= n; ++i) {
            double big = 0.0;
            for (i64 j = 1; j <= n; ++j)
                big = std::max(big, std::abs(A(i, j)));
            vv[i - 1] = 1.0 / big;
        }
        for (i64 j = 1; j <= n; ++j) {
            for (i64 i = 1; i < j; ++i) {
                double sum = A(i, j);
                for (i64 k = 1; k < i; ++k)
                    sum -= A(i, k) * A(k, j);
                A(i, j) = sum;
            }
            double big = 0.0;
            i64 imax = j;
            for (i64 i = j; i <= n; ++i) {
                double sum = A(i, j);
                for (i64 k = 1; k < j; ++k)
                    sum -= A(i, k) * A(k, j);
                A(i, j) = sum;
                if (vv[i - 1] * std::abs(sum) >= big) {
                    big = vv[i - 1] * std::abs(sum);
                    imax = i;
                }
            }
            if (imax != j) {
                for (i64 k = 1; k <= n; ++k)
                    std::swap(A(imax, k), A(j, k));
                vv[imax - 1] = vv[j - 1];
            }
            indx[j - 1] = imax;
            for (i64 i = j + 1; i <= n; ++i)
                A(i, j) /= A(j, j);
        }
        return a;
    };
    for (const i64 n : {2, 3, 5, 8, 21}) {
        SCOPED_TRACE(n);
        Matrix a = random_matrix(n, n, unsigned(7 * n));
        for (i64 i = 0; i < n; ++i)
            a[i * n + (i * 3) % n] += 2.0; // pivots away from the diagonal
        std::vector<i64> ref_indx(n), indx(n);
        const Matrix ref = plain(a, n, ref_indx);
        std::vector<double> vv(n);
        int parity = 0;
        ASSERT_FALSE(zam::ludecomp(a, n, vv, indx, parity));
        EXPECT_EQ(indx, ref_indx);
        for (i64 e = 0; e < n * n; ++e)
            ASSERT_EQ(a[e], ref[e]) << e;
    }
}

// The inverse is built two columns at a time from a row-wise copy of the
// factors: every column must carry the bits of lusolve on the unit vector,
// for even and odd orders and for unit vectors whose permuted leading zeros
// end at different rows in the two columns of a pair.
TEST(Luinvert, EveryColumnHasTheBitsOfLusolve)
{
    for (const i64 n : {1, 2, 3, 4, 7, 10, 33}) {
        for (const unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " seed=" << seed);
            Matrix a = random_matrix(n, n, seed * 100 + unsigned(n));
            // Dominant entries far down force row exchanges.
            for (i64 i = 0; i < n; ++i)
                a[i * n + (n - 1 - i)] += 3.0;
            Matrix factors = a, y(n * n);
            std::vector<double> vv(n);
            std::vector<i64> indx(n);
            ASSERT_FALSE(zam::luinvert(factors, n, vv, indx, y));
            for (i64 j = 0; j < n; ++j) {
                std::vector<double> column(n, 0.0);
                column[j] = 1.0;
                zam::lusolve(factors, n, indx, column);
                for (i64 i = 0; i < n; ++i) {
                    const double got = y[j * n + i];
                    EXPECT_EQ(std::signbit(got), std::signbit(column[i])) << i << "," << j;
                    EXPECT_EQ(got, column[i]) << i << "," << j;
                }
            }
        }
    }
}

TEST(LudecompDeathTest, BadInputIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<double> vv(2), b(2);
    std::vector<i64> indx(2);
    int parity = 0;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const std::vector<Case> cases{
        {"nan", [&] { Matrix a{1, 0, nan_value, 1}; (void)zam::ludecomp(a, 2, vv, indx, parity); },
         "in ludecomp.*not a finite number parameters:1 2"},
        {"short matrix", [&] { Matrix a(3, 1.0); (void)zam::ludecomp(a, 2, vv, indx, parity); },
         "in ludecomp.*matrix shorter"},
        {"short scale", [&] { Matrix a(4, 1.0); std::vector<double> v1(1); (void)zam::ludecomp(a, 2, v1, indx, parity); },
         "in ludecomp.*scale vector"},
        {"pivot out of range", [&] { Matrix a{1, 0, 0, 1}; std::vector<i64> bad{3, 2}; zam::lusolve(a, 2, bad, b); },
         "in lusolve.*pivot row out of range parameters:3 2"},
        {"short inverse", [&] { Matrix a{1, 0, 0, 1}, y(3); (void)zam::luinvert(a, 2, vv, indx, y); },
         "in luinvert.*inverse array shorter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

// idx is a permutation of 1..n that orders the keys.
void expect_sorted(const std::vector<double>& a, const std::vector<i64>& idx, i64 n)
{
    std::vector<i64> seen(idx.begin(), idx.begin() + n);
    std::sort(seen.begin(), seen.end());
    std::vector<i64> all(n);
    std::iota(all.begin(), all.end(), 1);
    ASSERT_EQ(seen, all);
    for (i64 k = 1; k < n; ++k)
        ASSERT_LE(a[idx[k - 1] - 1], a[idx[k] - 1]) << "position " << k;
}

TEST(Sortidx, InsertionKeepsEqualKeysInOrder)
{
    const std::vector<double> a{3, 1, 2, 1, 3, 0.5, 2, 1, -4, 3};
    std::vector<i64> idx(10);
    zam::sortidx(10, a, idx);
    EXPECT_EQ(idx, (std::vector<i64>{9, 6, 2, 4, 8, 3, 7, 1, 5, 10}));

    std::vector<i64> untouched{7, 7};
    zam::sortidx(0, a, untouched);
    zam::sortidx(-3, a, untouched);
    EXPECT_EQ(untouched, (std::vector<i64>{7, 7}));
    std::vector<i64> one{0};
    zam::sortidx(1, a, one);
    EXPECT_EQ(one, (std::vector<i64>{1}));
}

// Every length from 1 to 600 covers the three methods and their borders (49,
// 50, 64, 499, 500); keys with many repeats, sorted and reversed input.
TEST(Sortidx, EveryLengthEveryMethod)
{
    std::mt19937_64 engine(4);
    std::uniform_int_distribution<int> few(0, 9);
    std::uniform_real_distribution<double> uniform(-1e3, 1e3);
    for (i64 n = 1; n <= 600; ++n) {
        SCOPED_TRACE(testing::Message() << "n=" << n);
        std::vector<std::vector<double>> inputs(4, std::vector<double>(n));
        for (i64 i = 0; i < n; ++i) {
            inputs[0][i] = uniform(engine);
            inputs[1][i] = few(engine);
            inputs[2][i] = static_cast<double>(i);
            inputs[3][i] = static_cast<double>(n - i);
        }
        for (const auto& a : inputs) {
            std::vector<i64> idx(n, 0);
            zam::sortidx(n, a, idx);
            expect_sorted(a, idx, n);
        }
    }
}

TEST(Sortidx, TenThousandValues)
{
    const i64 n = 10000;
    std::mt19937_64 engine(10);
    std::uniform_int_distribution<int> keys(-500, 500);
    std::vector<double> a(n);
    for (double& x : a)
        x = keys(engine) * 0.25;
    a[17] = -std::numeric_limits<double>::infinity();
    a[42] = std::numeric_limits<double>::infinity();
    std::vector<i64> idx(n);
    zam::sortidx(n, a, idx);
    expect_sorted(a, idx, n);
    EXPECT_EQ(idx.front(), 18);
    EXPECT_EQ(idx.back(), 43);
}

TEST(SortidxDeathTest, BadInputIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<i64> idx(60);
    std::vector<double> a(60, 1.0);
    a[33] = nan_value;
    EXPECT_EXIT(zam::sortidx(60, a, idx), testing::ExitedWithCode(zam::fatal_exit_status),
                "in sortidx.*key is not a number, position parameters:34 60");
    EXPECT_EXIT(zam::sortidx(61, a, idx), testing::ExitedWithCode(zam::fatal_exit_status), "in sortidx.*key vector");
    std::vector<i64> short_idx(5);
    EXPECT_EXIT(zam::sortidx(6, a, short_idx), testing::ExitedWithCode(zam::fatal_exit_status), "in sortidx.*index vector");
}

} // namespace
