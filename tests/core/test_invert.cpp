// Gauss-Jordan inversion (documented pivots and determinants, and random
// matrices against LAPACK's DGESV) and the general products of the matrix
// layer against plain triple loops.
#include "core/invert.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
using Matrix = std::vector<double>; // column by column

const double nan_value = std::numeric_limits<double>::quiet_NaN();

// A pool length of 0 means that nothing has been allocated yet. The check lets several tests in
// one process ask for the pool while it is allocated once.
void ensure_pool()
{
    if (zam::work_pool().length == 0)
        zam::allocmem(100000);
}

// Each call builds its own generator, so a seed always stands for the same matrix, whatever ran
// before. Factors of one product need different seeds or they would share their values.
Matrix random_matrix(i64 rows, i64 cols, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Matrix m(rows * cols);
    for (double& x : m)
        x = uniform(engine);
    return m;
}

// The lower triangle is copied over the upper one, so the two halves agree to the last bit and
// packing the matrix loses nothing.
Matrix random_symmetric(i64 n, unsigned seed)
{
    Matrix m = random_matrix(n, n, seed);
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < j; ++i)
            m[j * n + i] = m[i * n + j];
    return m;
}

// For n = 3 the order is (1,1), (1,2), (2,2), (1,3), (2,3), (3,3), which makes n(n + 1)/2 values.
// The lower triangle is ignored, so for a non-symmetric input this is just its upper part.
std::vector<double> pack(const Matrix& full, i64 n) // upper triangle, column by column
{
    std::vector<double> packed;
    for (i64 c = 0; c < n; ++c)
        for (i64 r = 0; r <= c; ++r)
            packed.push_back(full[c * n + r]);
    return packed;
}

// C = A B, A m x l, B l x n, plain loops.
Matrix product(const Matrix& a, const Matrix& b, i64 m, i64 l, i64 n)
{
    Matrix c(m * n, 0.0);
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < m; ++i)
            for (i64 k = 0; k < l; ++k)
                c[j * m + i] += a[k * m + i] * b[j * l + k];
    return c;
}

// rows and cols describe the input. The result has cols rows, which is why its column step is
// cols.
Matrix transpose(const Matrix& a, i64 rows, i64 cols)
{
    Matrix t(rows * cols);
    for (i64 j = 0; j < cols; ++j)
        for (i64 i = 0; i < rows; ++i)
            t[i * cols + j] = a[j * rows + i];
    return t;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol)
{
    // A length mismatch returns from this helper before the loop can read past the shorter vector;
    // the calling test continues.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], tol) << "element " << k;
}

struct InvertCase {
    const char* name;
    i64 n;
    Matrix a;       // column by column
    double thr;
    double det;     // expected determinant (0: singular)
    Matrix inverse; // when not singular
    std::vector<i64> prow, pcol; // expected pivots (-1: step not reached)
};

TEST(Gjinvert, DocumentedCases)
{
    // The pivots show that each step takes the largest remaining element. In "two" that is 3 in
    // row 2, column 1, then 2 after the exchange, and the one exchange makes the determinant -(3 *
    // 2) = -6. In "singular" the 4 goes first and leaves 1 - 2 * 2 / 4 = 0. The pivot of the
    // failing step is still recorded.
    const std::vector<InvertCase> cases{
        // rows (0, 2), (3, 1)
        {"two", 2, {0, 3, 2, 1}, 1e-12, -6.0, {-1.0 / 6, 0.5, 1.0 / 3, 0.0}, {2, 2}, {1, 2}},
        // rows (4, 1, 2), (1, 3, 0), (2, 0, 1); inverse rows (-3, 1, 6), (1, 0, -2), (6, -2, -11)
        {"three", 3, {4, 1, 2, 1, 3, 0, 2, 0, 1}, 1e-12, -1.0, {-3, 1, 6, 1, 0, -2, 6, -2, -11}, {1, 2, 3}, {1, 2, 3}},
        // rows (1, 2), (2, 4): singular in the second step
        {"singular", 2, {1, 2, 2, 4}, 1e-12, 0.0, {}, {2, 2}, {2, 2}},
        // a pivot exactly at the threshold is accepted
        {"at threshold", 2, {2, 0, 0, 1e-12}, 1e-12, 2e-12, {0.5, 0, 0, 1e12}, {1, 2}, {1, 2}},
        // below the threshold in the first step
        {"below threshold", 2, {1e-13, 0, 0, 1e-13}, 1e-12, 0.0, {}, {1, -1}, {1, -1}},
        // a zero pivot is singular even when the caller passes no threshold
        {"zero, thr 0", 2, {1, 0, 0, 0}, 0.0, 0.0, {}, {1, 2}, {1, 2}},
        {"zero, thr negative", 2, {0, 0, 0, 0}, -1.0, 0.0, {}, {1, -1}, {1, -1}},
    };
    for (const InvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The inverse replaces the matrix, so the constant table entry is copied first.
        Matrix a = c.a;
        // No valid pivot is -1, so entries that keep it belong to steps the elimination did not
        // reach.
        std::vector<i64> prow(c.n, -1), pcol(c.n, -1);
        const double det = zam::gjinvert(a, c.n, c.thr, prow, pcol);
        EXPECT_NEAR(det, c.det, 1e-14 * std::abs(c.det));
        // A determinant of exactly 0 is how the caller learns of a singular matrix, so it is
        // tested without tolerance. The contents of the matrix are not checked in that case.
        if (c.det == 0.0) {
            EXPECT_EQ(det, 0.0);
        } else {
            // The tolerance grows with the element: for the 1e12 in "at threshold" it is 0.01,
            // while elements below 1 get 1e-14.
            for (std::size_t k = 0; k < a.size(); ++k)
                EXPECT_NEAR(a[k], c.inverse[k], 1e-14 * std::max(1.0, std::abs(c.inverse[k]))) << "element " << k;
        }
        EXPECT_EQ(prow, c.prow);
        EXPECT_EQ(pcol, c.pcol);
    }
    Matrix empty;
    std::vector<i64> none;
    // A matrix of order 0 has an empty product of pivots, which is 1, so it does not count as
    // singular.
    EXPECT_EQ(zam::gjinvert(empty, 0, 1e-12, none, none), 1.0);
}

// Random non-symmetric matrices (and one whose diagonal is zero, so every
// step exchanges rows and columns) against DGESV's solution of A X = I and
// the determinant from its LU factors.
TEST(Gjinvert, AgreesWithLapack)
{
    std::vector<Matrix> inputs{random_matrix(30, 30, 5), random_matrix(7, 7, 6)};
    {
        Matrix permuted = random_matrix(9, 9, 8);
        for (i64 i = 0; i < 9; ++i)
            permuted[i * 9 + i] = 0.0;
        inputs.push_back(permuted);
    }
    for (const Matrix& input : inputs) {
        // The order is recovered from the element count, 900 giving 30. Rounding instead of
        // truncating guards against a root that falls just short of the integer.
        const i64 n = static_cast<i64>(std::lround(std::sqrt(static_cast<double>(input.size()))));
        SCOPED_TRACE(testing::Message() << "n=" << n);
        Matrix a = input;
        std::vector<i64> prow(n), pcol(n);
        const double det = zam::gjinvert(a, n, 1e-12, prow, pcol);

        // dgesv overwrites both arguments: the matrix becomes its LU factors, and the identity
        // becomes the solution X, which is the inverse.
        Matrix lu = input, x(n * n, 0.0);
        for (i64 i = 0; i < n; ++i)
            x[i * n + i] = 1.0;
        std::vector<zam::la::Int> ipiv(n);
        // A nonzero return means that no solution was computed, so comparing any further would be
        // pointless.
        ASSERT_EQ(zam::la::dgesv(n, n, lu.data(), n, ipiv.data(), x.data(), n), 0);
        // The determinant is the product of the diagonal of U, negated once for each real row
        // exchange. LAPACK counts rows from 1, so step i exchanged rows when ipiv[i] differs from
        // i + 1.
        double lapack_det = 1.0;
        for (i64 i = 0; i < n; ++i)
            lapack_det *= (ipiv[i] != i + 1 ? -1.0 : 1.0) * lu[i * n + i];
        EXPECT_NEAR(det, lapack_det, 1e-11 * std::abs(lapack_det));
        // Errors in an inverse scale with its largest element, so the tolerance is taken relative
        // to that and not to 1.
        double scale = 0.0;
        for (const double v : x)
            scale = std::max(scale, std::abs(v));
        expect_near(a, x, 1e-12 * scale);
    }
}

TEST(GjinvertDeathTest, BadInputIsFatal)
{
    // In this style the child starts the test program afresh and runs the test up to the death
    // statement, so the setup before it is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<i64> two(2), one(1);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // The NaN is the third stored value, which is row 1, column 2 in column order, and the message
    // reports that position. The reciprocal case likewise counts its elements from 1.
    const std::vector<Case> cases{
        {"nan", [&] { Matrix a{1, 0, nan_value, 1}; (void)zam::gjinvert(a, 2, 1e-12, two, two); },
         "in gjinvert.*not a finite number parameters:1 2"},
        {"infinity", [&] { Matrix a{INFINITY, 0, 0, 1}; (void)zam::gjinvert(a, 2, 1e-12, two, two); },
         "in gjinvert.*not a finite number"},
        {"short matrix", [&] { Matrix a{1, 0, 0}; (void)zam::gjinvert(a, 2, 1e-12, two, two); },
         "in gjinvert.*matrix shorter"},
        {"short pivots", [&] { Matrix a{1, 0, 0, 1}; (void)zam::gjinvert(a, 2, 1e-12, one, two); },
         "in gjinvert.*pivot-row vector"},
        {"reciprocal of zero", [&] { std::vector<double> x{2, 0}; zam::recipvec(x, 2); },
         "in recipvec.*reciprocal of zero, element parameters:2 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

TEST(Recipvec, Reciprocals)
{
    std::vector<double> x{2, 4, -0.5, 7};
    // A length of 3 leaves the final 7 alone. The other inputs are powers of two, whose
    // reciprocals are exact, so the vectors can be compared for equality.
    zam::recipvec(x, 3);
    EXPECT_EQ(x, (std::vector<double>{0.5, 0.25, -2, 7}));
}

// Every storage combination of mamu against the full product; the work-array
// blocks are given back.
TEST(Mamu, AllStorageCombinations)
{
    ensure_pool();
    const i64 n = 6;
    // The factors must be symmetric because packed storage keeps one triangle and the other has to
    // be its mirror image.
    const Matrix a_full = random_symmetric(n, 21), b_full = random_symmetric(n, 22);
    // The product of two symmetric matrices is in general not symmetric, so a packed result holds
    // just the upper triangle of it.
    const Matrix ab = product(a_full, b_full, n, n, n);
    const zam::MemStat before = zam::memstat();
    for (const int ta : {0, 1})
        for (const int tb : {0, 1})
            for (const int tc : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "ta=" << ta << " tb=" << tb << " tc=" << tc);
                // A flag of 1 selects full storage and 0 packed, for the factors and the result
                // alike. For n = 6 that means 36 or 21 values.
                const std::vector<double> a = ta ? a_full : pack(a_full, n);
                const std::vector<double> b = tb ? b_full : pack(b_full, n);
                std::vector<double> r(tc ? n * n : n * (n + 1) / 2, 99.0);
                zam::mamu(a, b, r, ta, tb, tc, n);
                expect_near(r, tc ? ab : pack(ab, n), 1e-14);
            }
    // A full non-symmetric factor is used as it stands.
    const Matrix g = random_matrix(n, n, 23);
    std::vector<double> r(n * n);
    zam::mamu(g, g, r, 1, 1, 1, n);
    expect_near(r, product(g, g, n, n, n), 1e-14);
    const zam::MemStat after = zam::memstat();
    // The request count and the top of the pool must both return to their values from before the
    // calls, or repeated products would use the pool up.
    EXPECT_EQ(after.requests, before.requests);
    EXPECT_EQ(after.top, before.top);
}

TEST(MamuDeathTest, WrongFlagsReportAndStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ensure_pool();
    zam::initvals();
    zam::setival("iout", 0); // standard error, where the death test looks
    // Three values are a packed 2 x 2 matrix, so the lengths suit the flags that are 0, and the
    // flag of 2 is what stops the call.
    std::vector<double> a(3, 1.0), r(3, 5.0);
    // The pattern is anchored at the start: the explanation must come out first and the general
    // fatal message after it.
    EXPECT_EXIT(zam::mamu(a, a, r, 0, 0, 2, 2), testing::ExitedWithCode(zam::fatal_exit_status),
                "^mamu\nincorrect use of mamu: integer arguments must be 1 or 0\n.*ZAM Fatal Error:");
    EXPECT_EXIT(zam::mamu(a, a, r, 2, 0, 0, 2), testing::ExitedWithCode(zam::fatal_exit_status),
                "^mamu\nincorrect use of mamu: integer arguments must be 1 or 0 2 0\n");
}

// The strided product through column-major, row-major and sub-block views,
// with dimensions beyond one tile.
TEST(Strmul, StridesAndTiles)
{
    const i64 m = 70, l = 130, n = 65;
    const Matrix a = random_matrix(m, l, 31), b = random_matrix(l, n, 32);
    const Matrix want = product(a, b, m, l, n);

    // Column-major everywhere.
    Matrix r(m * n, 99.0);
    // A stride pair gives the step to the next row and then to the next column, so {1, m} is
    // column-major storage with m rows.
    zam::strmul(a, {1, m}, b, {1, l}, r, {1, m}, m, l, n);
    expect_near(r, want, 1e-13);

    // A and R row-major (A given as its transpose's storage), B column-major.
    const Matrix a_rows = transpose(a, m, l); // element (i, k) at i*l + k
    Matrix r_rows(m * n, 99.0);
    // With {l, 1} the next row lies l elements on and the next column is adjacent, which is
    // row-major. The result comes out by rows too, so it is compared with the transpose of the
    // reference.
    zam::strmul(a_rows, {l, 1}, b, {1, l}, r_rows, {n, 1}, m, l, n);
    expect_near(r_rows, transpose(want, m, n), 1e-13);

    // strmuladd adds onto what R holds.
    Matrix r_add(m * n, 1.0);
    zam::strmuladd(a, {1, m}, b, {1, l}, r_add, {1, m}, m, l, n);
    // R started at 1 everywhere, so taking 1 away must leave the plain product. A routine that
    // overwrote R would end up 1 too low.
    for (double& x : r_add)
        x -= 1.0;
    expect_near(r_add, want, 1e-13);

    // A 2 x 3 block of a 4 x 5 array times a 3 x 2 block, into a block of a
    // 5 x 5 result; the rest of the result stays as it was.
    const Matrix big_a = random_matrix(4, 5, 33), big_b = random_matrix(4, 4, 34);
    Matrix big_r(25, 7.0);
    // An offset is row + column * leading dimension. r0 = 3 + 1 * 5 = 8 is row 3, column 1 of the
    // result, so the block covers rows 3 to 4 and columns 1 to 2, as the condition below expects.
    const i64 a0 = 1 + 2 * 4, b0 = 2, r0 = 3 + 1 * 5; // 0-based offsets of the blocks
    zam::strmul(std::span(big_a).subspan(a0), {1, 4}, std::span(big_b).subspan(b0), {1, 4},
                std::span(big_r).subspan(r0), {1, 5}, 2, 3, 2);
    for (i64 j = 0; j < 5; ++j)
        for (i64 i = 0; i < 5; ++i) {
            double expect = 7.0;
            if (i >= 3 && i < 5 && j >= 1 && j < 3) {
                expect = 0.0;
                for (i64 k = 0; k < 3; ++k)
                    expect += big_a[a0 + (i - 3) + k * 4] * big_b[b0 + k + (j - 1) * 4];
            }
            EXPECT_NEAR(big_r[j * 5 + i], expect, 1e-15) << i << "," << j;
        }
}

TEST(Packprod, TranspositionFlags)
{
    // op(A) is 4 x 3 and op(B) 3 x 4 in every combination.
    const i64 m = 4, k = 3;
    const Matrix a = random_matrix(m, k, 41), b = random_matrix(k, m, 42);
    const Matrix want = product(a, b, m, k, m);
    const Matrix at = transpose(a, m, k), bt = transpose(b, k, m);
    for (const bool ta : {false, true})
        for (const bool tb : {false, true}) {
            SCOPED_TRACE(testing::Message() << "ta=" << ta << " tb=" << tb);
            std::vector<double> r(10, 99.0);
            // The dimensions describe each matrix as stored, before the flag is applied: a
            // transposed A is passed as 3 x 4. The result holds the 4 * 5 / 2 = 10 values of the
            // upper triangle, and the final false replaces the 99s.
            zam::packprod(ta, tb, ta ? at : a, ta ? k : m, ta ? m : k, tb ? bt : b, tb ? m : k, tb ? k : m, r, false);
            expect_near(r, pack(want, m), 1e-15);
            // With the final argument true the product is added to what r holds. This relies on
            // the call before it, so the sum is twice the product.
            zam::packprod(ta, tb, ta ? at : a, ta ? k : m, ta ? m : k, tb ? bt : b, tb ? m : k, tb ? k : m, r, true);
            std::vector<double> twice = pack(want, m);
            for (double& x : twice)
                x *= 2.0;
            expect_near(r, twice, 1e-15);
        }
}

TEST(TransposedProducts, BlocksRangesAndDots)
{
    const i64 n = 9;
    const Matrix a = random_matrix(n, n, 51), b = random_matrix(n, n, 52);
    const Matrix atb = product(transpose(a, n, n), b, n, n, n);

    Matrix r(n * n, 99.0);
    // Each block side is given as a first index, counted from 1, and a length: rows 3 to 6 and
    // columns 2 to 6. Elements outside must keep their 99.
    zam::atbblock(a, 3, 4, b, 2, 5, r, n);
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= n; ++i) {
            const bool inside = i >= 3 && i <= 6 && j >= 2 && j <= 6;
            EXPECT_NEAR(r[(j - 1) * n + i - 1], inside ? atb[(j - 1) * n + i - 1] : 99.0, 1e-15) << i << "," << j;
        }

    const std::vector<double> x{1, -1, 2, 0.5, 3, -2, 1, 0, 4};
    std::vector<double> y(n, 99.0);
    // The range is again start and length, so elements 4 to 6 of A^T x are formed, each from a
    // whole column of A.
    zam::atxrange(a, 4, 3, x, y, n);
    for (i64 i = 1; i <= n; ++i) {
        double want = 99.0;
        if (i >= 4 && i <= 6) {
            want = 0.0;
            for (i64 k = 1; k <= n; ++k)
                want += a[(i - 1) * n + k - 1] * x[k - 1];
        }
        EXPECT_NEAR(y[i - 1], want, 1e-15) << i;
    }

    // A and B with k = 20 rows, R 18 x 35: more than one 16 x 16 block each way.
    const i64 rows = 20, m = 18, cols = 35;
    const Matrix ta = random_matrix(rows, m, 53), tb = random_matrix(rows, cols, 54);
    Matrix rd(m * cols, 99.0);
    // 18 = 16 + 2 and 35 = 16 + 16 + 3, so both directions end in an incomplete block, where an
    // error in the loop bounds would show.
    zam::atbdot(ta, tb, rd, m, cols, rows);
    expect_near(rd, product(transpose(ta, rows, m), tb, m, rows, cols), 1e-14);
}

TEST(Trshape, ShapeCodes)
{
    // In packed storage the diagonal sits at positions 1, 3 and 6, and since the values equal
    // their positions the trace is 1 + 3 + 6 = 10.
    const std::vector<double> packed{1, 2, 3, 4, 5, 6}; // diagonal 1, 3, 6
    EXPECT_EQ(zam::trshape(packed, 3, 3), 10.0);
    EXPECT_EQ(zam::trshape(packed, 3, 4), 10.0);
    EXPECT_EQ(zam::trshape(packed, 3, 6), 6.0);                      // first three values
    // In square storage the diagonal elements are n + 1 apart: 1 + 5 + 9 = 15. Code 5 below is
    // read the same way, giving 1 + 4.
    EXPECT_EQ(zam::trshape(Matrix{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 2), 15.0); // square
    EXPECT_EQ(zam::trshape(Matrix{1, 2, 3, 4}, 2, 5), 5.0);
}

TEST(ProductsDeathTest, BadDimensionsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Matrix four(4, 1.0);
    Matrix r(4);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // In "atbblock rows" a block starting at row 2 with length 2 would end at row 3 of 2. In
    // "atbdot short" the result is too short as well, since 2 x 3 needs 6 values, so the factor
    // has to be checked before it for this message to appear.
    const std::vector<Case> cases{
        {"strmul short result", [&] { Matrix r3(3); zam::strmul(four, {1, 2}, four, {1, 2}, r3, {1, 2}, 2, 2, 2); },
         "in strmul.*result shorter"},
        {"strmul negative stride", [&] { zam::strmul(four, {-1, 2}, four, {1, 2}, r, {1, 2}, 2, 2, 2); },
         "in strmul.*negative stride"},
        {"packprod inner", [&] { zam::packprod(false, false, four, 2, 2, Matrix(6), 3, 2, r, false); },
         "in packprod.*inner dimensions differ parameters:2 3"},
        {"packprod not square", [&] { zam::packprod(false, false, Matrix(6), 3, 2, four, 2, 2, r, false); },
         "in packprod.*product is not square parameters:3 2"},
        {"atbblock rows", [&] { zam::atbblock(four, 2, 2, four, 1, 1, r, 2); }, "in atbblock.*block rows"},
        {"atbdot short", [&] { zam::atbdot(four, four, r, 2, 3, 2); }, "in atbdot.*second factor shorter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

} // namespace
