// Symmetric eigensolvers and packed-triangle helpers. The solver's eigenvector
// signs are part of its result, so the small cases compare signed columns;
// larger matrices are checked against LAPACK's DSYEV on the same matrix and
// through the residual A v - d v and the orthonormality of the columns.
#include "core/eigen.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
using Matrix = std::vector<double>; // column by column

// Tests symdiag first, against known results, LAPACK and the defining equations, and then uses it
// as the reference for the packed and LAPACK-based solvers. A fault in symdiag can therefore make
// the later tests fail too. Square matrices are stored column by column, packed ones as the
// columns of the upper triangle. Bad input is checked in death tests, which expect a fatal report
// naming the routine.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The work array belongs to the whole process, so it is allocated only when no earlier test has
// done so.
void ensure_pool()
{
    if (zam::work_pool().length == 0)
        zam::allocmem(200000);
}

// Columns start ld elements apart: with ld = 5, element (2, 3) is at index 2 * 5 + 1 = 11.
double& at(Matrix& m, i64 ld, i64 i, i64 j) { return m[(j - 1) * ld + (i - 1)]; } // 1-based
double at(const Matrix& m, i64 ld, i64 i, i64 j) { return m[(j - 1) * ld + (i - 1)]; }

// Draws each element of the lower triangle once and mirrors it, so the matrix is exactly
// symmetric. The same order and seed give the same matrix again, which lets a test name its input
// by two numbers.
Matrix random_symmetric(i64 n, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Matrix a(n * n);
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = j; i <= n; ++i)
            at(a, n, i, j) = at(a, n, j, i) = uniform(engine);
    return a;
}

// Largest |A v_k - d_k v_k| and largest |V^T V - I|, A full and symmetric.
struct Quality {
    // Both figures are absolute, so a caller with very large or small matrices has to scale its
    // residual limit.
    double residual = 0.0;
    double orthogonality = 0.0;
};

// The leading dimension ld applies to v only; a must be a full n x n array without spare rows.
Quality quality(const Matrix& a, const std::vector<double>& d, const Matrix& v, i64 ld, i64 n)
{
    Quality q;
    for (i64 k = 1; k <= n; ++k) {
        for (i64 i = 1; i <= n; ++i) {
            double av = 0.0;
            for (i64 j = 1; j <= n; ++j)
                av += at(a, n, i, j) * at(v, ld, j, k);
            q.residual = std::max(q.residual, std::abs(av - d[k - 1] * at(v, ld, i, k)));
        }
        for (i64 l = 1; l <= n; ++l) {
            double dot = 0.0;
            for (i64 i = 1; i <= n; ++i)
                dot += at(v, ld, i, k) * at(v, ld, i, l);
            // A column times itself should give 1, times another column 0.
            q.orthogonality = std::max(q.orthogonality, std::abs(dot - (k == l ? 1.0 : 0.0)));
        }
    }
    return q;
}

// A tolerance of 0 asks for exact equality. The cases with references of six decimals use 1e-6, as
// such a reference may itself be off by 5e-7.
struct SmallCase {
    const char* name;
    i64 n;
    std::vector<double> a; // full matrix, column by column
    std::vector<double> d;
    std::vector<double> v; // eigenvector columns, signs included
    double tol;
};

// The documented small results, eigenvector signs and the order of equal
// eigenvalues included.
TEST(Symdiag, DocumentedSmallCases)
{
    // In "diag132" the diagonal 1, 3, 2 is sorted to 1, 2, 3, so the second vector is the third
    // unit vector and the third is the second.
    const std::vector<SmallCase> cases{
        {"one", 1, {-2.5}, {-2.5}, {1.0}, 0.0},
        {"two", 2, {2, 1, 1, 2}, {1, 3}, {0.707107, -0.707107, 0.707107, 0.707107}, 1e-6},
        {"three",
         3,
         {4, 1, 2, 1, 3, 0, 2, 0, 1},
         {-0.068708, 2.722246, 5.346462},
         {-0.465827, 0.151799, 0.871758, -0.255565, 0.920113, -0.296781, 0.847167, 0.361040, 0.389819},
         1e-6},
        {"diag132", 3, {1, 0, 0, 0, 3, 0, 0, 0, 2}, {1, 2, 3}, {1, 0, 0, 0, 0, 1, 0, 1, 0}, 0.0},
        {"identity", 2, {1, 0, 0, 1}, {1, 1}, {1, 0, 0, 1}, 0.0},
    };
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> d(c.n);
        // No expected element is near -7, so an element the solver leaves unwritten is noticed.
        Matrix v(c.n * c.n, -7.0);
        zam::symdiag(c.n, c.n, c.a, d, v);
        for (i64 k = 0; k < c.n; ++k)
            EXPECT_NEAR(d[k], c.d[k], c.tol) << "eigenvalue " << k + 1;
        for (i64 k = 0; k < c.n * c.n; ++k)
            EXPECT_NEAR(v[k], c.v[k], c.tol) << "eigenvector element " << k + 1;
    }
    // The 2 x 2 values exactly: 1/sqrt(2) up to rounding.
    std::vector<double> d(2);
    Matrix v(4);
    zam::symdiag(2, 2, Matrix{2, 1, 1, 2}, d, v);
    EXPECT_NEAR(d[0], 1.0, 1e-15);
    EXPECT_NEAR(d[1], 3.0, 1e-15);
    EXPECT_NEAR(v[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(v[1], -std::sqrt(0.5), 1e-15);
}

// Only the lower triangle is read (even a NaN above the diagonal does not
// matter), A and V may be one array, and rows beyond n of a larger leading
// dimension keep their contents.
TEST(Symdiag, StorageVariants)
{
    const double full[3][3] = {{4, 1, 2}, {1, 3, 0}, {2, 0, 1}};
    const std::vector<double> d_ref{-0.068708, 2.722246, 5.346462};
    const std::vector<double> col1_ref{-0.465827, 0.151799, 0.871758};
    for (const i64 ld : {3, 5}) {
        for (const bool same_array : {false, true}) {
            SCOPED_TRACE(testing::Message() << "ld " << ld << (same_array ? " aliased" : " separate"));
            const i64 n = 3;
            Matrix a(ld * n, 99.0); // 99 stands in rows n+1..ld
            for (i64 j = 1; j <= n; ++j)
                for (i64 i = 1; i <= n; ++i)
                    at(a, ld, i, j) = (i >= j) ? full[i - 1][j - 1] : nan_value;
            const Matrix a_before = a;
            Matrix separate(ld * n, 99.0);
            // In the aliased case v is another name for a, and the solver gets one array as both
            // input and output.
            Matrix& v = same_array ? a : separate;
            std::vector<double> d(n);
            zam::symdiag(ld, n, a, d, v);

            for (i64 k = 0; k < n; ++k)
                EXPECT_NEAR(d[k], d_ref[k], 1e-6);
            for (i64 i = 1; i <= n; ++i)
                EXPECT_NEAR(at(v, ld, i, 1), col1_ref[i - 1], 1e-6);
            // The reference matrix is built anew because a has NaN above its diagonal and, when
            // aliased, now holds the eigenvectors.
            Matrix sym(n * n);
            for (i64 j = 1; j <= n; ++j)
                for (i64 i = 1; i <= n; ++i)
                    at(sym, n, i, j) = full[i - 1][j - 1];
            const Quality q = quality(sym, d, v, ld, n);
            EXPECT_LT(q.residual, 1e-13);
            EXPECT_LT(q.orthogonality, 1e-14);
            // With ld = 3 there are no such rows and the inner loop is empty; with ld = 5 rows 4
            // and 5 are checked.
            for (i64 j = 1; j <= n; ++j)
                for (i64 i = n + 1; i <= ld; ++i)
                    EXPECT_EQ(at(v, ld, i, j), 99.0) << "row " << i << " column " << j;
            if (!same_array) {
                for (std::size_t k = 0; k < a.size(); ++k) {
                    // NaN never compares equal, not even to itself, so the entries above the
                    // diagonal are left out of the comparison.
                    if (!std::isnan(a_before[k])) {
                        EXPECT_EQ(a[k], a_before[k]) << "A changed at " << k;
                    }
                }
            }
        }
    }
}

// A random 50 x 50 matrix against DSYEV: the same eigenvalues, the same
// eigenvectors up to their sign.
TEST(Symdiag, AgreesWithLapack)
{
    const i64 n = 50;
    const Matrix a = random_symmetric(n, 20240611);
    std::vector<double> d(n);
    Matrix v(n * n);
    zam::symdiag(n, n, a, d, v);

    // DSYEV replaces its matrix by the eigenvectors, so it works on a copy and a stays intact.
    Matrix z = a;
    std::vector<double> w(n), work(64 * n);
    ASSERT_EQ(zam::la::dsyev('V', 'L', n, z.data(), n, w.data(), work.data(), static_cast<zam::la::Int>(work.size())), 0);
    for (i64 k = 0; k < n; ++k) {
        EXPECT_NEAR(d[k], w[k], 1e-10) << "eigenvalue " << k + 1;
        // An eigenvector of a single eigenvalue is fixed only up to its sign. The dot product
        // tells whether the two columns point the same way, and the LAPACK one is flipped if not.
        const double sign = (zam::la::ddot(n, &v[k * n], 1, &z[k * n], 1) < 0.0) ? -1.0 : 1.0;
        for (i64 i = 0; i < n; ++i)
            EXPECT_NEAR(v[k * n + i], sign * z[k * n + i], 1e-10) << "vector " << k + 1 << " element " << i + 1;
    }
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
}

// Spectra that stress the QL iteration: degenerate eigenvalues, a matrix that
// is tridiagonal from the start, a zero matrix, extreme scales. Each must
// converge within the sweep limit and give an accurate eigensystem.
TEST(Symdiag, HardSpectraConverge)
{
    struct Case {
        const char* name;
        Matrix a;
        i64 n;
    };
    std::vector<Case> cases;
    {
        // Q diag(1,1,1,2,2,5) Q^T with Q from a random eigenbasis.
        const i64 n = 6;
        const Matrix r = random_symmetric(n, 7);
        Matrix q = r;
        std::vector<double> w(n), work(64 * n);
        zam::la::dsyev('V', 'U', n, q.data(), n, w.data(), work.data(), 64 * n);
        const double lambda[6] = {1, 1, 1, 2, 2, 5};
        Matrix a(n * n, 0.0);
        // Adds up lambda_k q_k q_k^T over the columns of q. As these are orthonormal, the result
        // has exactly the chosen eigenvalues, up to rounding.
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= n; ++j)
                for (i64 k = 1; k <= n; ++k)
                    at(a, n, i, j) += at(q, n, i, k) * lambda[k - 1] * at(q, n, j, k);
        cases.push_back({"degenerate", a, n});
    }
    {
        // Wilkinson's W21+: nearly equal eigenvalue pairs.
        const i64 n = 21;
        Matrix a(n * n, 0.0);
        // The diagonal runs 10, 9, ..., 0, ..., 9, 10, with ones beside it. The last row has no
        // neighbour below, hence the test on i.
        for (i64 i = 1; i <= n; ++i) {
            at(a, n, i, i) = std::abs(11.0 - i);
            if (i < n)
                at(a, n, i + 1, i) = at(a, n, i, i + 1) = 1.0;
        }
        cases.push_back({"wilkinson", a, n});
    }
    cases.push_back({"zero", Matrix(16, 0.0), 4});
    // Far from 1 the solver scales by a power of two first; without that,
    // rows below 1e-100 would be taken as reduced and squares would overflow.
    for (const double scale : {1e-300, 1e-150, 1e-90, 1e150, 1e300, 1e306}) {
        // Entries are at most 1 in size before scaling, so even at 1e306 no eigenvalue exceeds
        // 12e306, which a double still holds.
        Matrix a = random_symmetric(12, 3);
        for (double& x : a)
            x *= scale;
        cases.push_back({scale < 1 ? "tiny" : "huge", a, 12});
    }
    for (i64 n = 2; n <= 40; n += 7)
        cases.push_back({"random", random_symmetric(n, static_cast<unsigned>(n)), n});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " n=" << c.n);
        std::vector<double> d(c.n);
        Matrix v(c.n * c.n);
        zam::symdiag(c.n, c.n, c.a, d, v);
        // The largest element serves as the size of the matrix.
        double norm = 0.0;
        for (const double x : c.a)
            norm = std::max(norm, std::abs(x));
        const Quality q = quality(c.a, d, v, c.n, c.n);
        // The limit grows with the size and order of the matrix: entries near 1e300 allow a
        // residual of about 1.2e289 for n = 12. The floor of 1e-300 keeps the limit above zero for
        // the zero matrix.
        EXPECT_LE(q.residual, 1e-12 * std::max(norm, 1e-300) * c.n);
        // This limit needs no scaling, since the columns have unit length whatever the size of the
        // matrix.
        EXPECT_LT(q.orthogonality, 1e-12);
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
    }
}

TEST(SymdiagDeathTest, BadInputIsFatal)
{
    // In this style the child runs the test program anew up to the death test instead of going on
    // from a bare fork, which matters when the parent has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Matrix good{2, 1, 1, 2};
    // Both arrays are long enough for order 3, so each case fails for the reason it names and not
    // for a short output array.
    std::vector<double> d(3);
    Matrix v(9);
    struct Case {
        const char* name;
        // The call is stored and made only inside EXPECT_EXIT, so it runs in the child.
        std::function<void()> call;
        const char* message;
    };
    // The bad elements sit at index 1, below the diagonal, where symdiag reads. In the overflow
    // case the input is finite, but the eigenvalues are 0 and 3e308, and the second is beyond the
    // largest double, about 1.8e308.
    const std::vector<Case> cases{
        {"nan below diagonal", [&] { zam::symdiag(2, 2, Matrix{2, nan_value, 0, 2}, d, v); },
         "in symdiag.*not a finite number"},
        {"nan on diagonal", [&] { zam::symdiag(2, 2, Matrix{nan_value, 1, 1, 2}, d, v); }, "in symdiag.*not a finite number"},
        {"infinity", [&] { zam::symdiag(2, 2, Matrix{2, INFINITY, 0, 2}, d, v); }, "in symdiag.*not a finite number"},
        {"eigenvalue overflow", [&] { zam::symdiag(2, 2, Matrix{1.5e308, 1.5e308, 0, 1.5e308}, d, v); },
         "in symdiag.*eigenvalue is not a finite number parameters:2 2"},
        {"order zero", [&] { zam::symdiag(2, 0, good, d, v); }, "in symdiag.*order out of range"},
        {"order above ld", [&] { zam::symdiag(1, 2, good, d, v); }, "in symdiag.*order out of range"},
        {"short matrix", [&] { zam::symdiag(3, 3, good, d, v); }, "in symdiag.*matrix shorter"},
        {"short eigenvalues", [&] { std::vector<double> d1(1); zam::symdiag(2, 2, good, d1, v); },
         "in symdiag.*eigenvalue vector shorter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

// The DSPEVX wrappers against symdiag on the same matrix; their scratch goes
// back to the work array.
TEST(PackedEigen, LowestAndAllPairs)
{
    ensure_pool();
    const i64 n = 7;
    const Matrix full = random_symmetric(n, 11);
    std::vector<double> d(n);
    Matrix v(n * n);
    zam::symdiag(n, n, full, d, v);
    // Order 7 needs 7 * 8 / 2 = 28 packed elements.
    std::vector<double> packed(n * (n + 1) / 2);
    zam::packsym(full, packed, n);

    // Taken before the solver calls and compared after them: the same request count and top mean
    // that each request was given back.
    const zam::MemStat before = zam::memstat();
    for (const i64 k : {1, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "k=" << k);
        // DSPEVX destroys the packed matrix it is given, so every call starts from a new copy.
        std::vector<double> ap = packed;
        // DSPEVX wants room for n eigenvalues even when fewer are asked for; only the first k are
        // compared.
        std::vector<double> w(n, -5.0);
        Matrix z(n * k);
        zam::sdiaglow(ap, z, w, n, k);
        for (i64 e = 0; e < k; ++e) {
            EXPECT_NEAR(w[e], d[e], 1e-12);
            double overlap = 0.0;
            for (i64 i = 0; i < n; ++i)
                overlap += z[e * n + i] * v[e * n + i];
            // Both vectors have unit length, so an overlap of 1 in size means the same direction,
            // whatever the sign.
            EXPECT_NEAR(std::abs(overlap), 1.0, 1e-12);
        }
    }
    std::vector<double> ap = packed;
    std::vector<double> w(n);
    Matrix z(n * n);
    zam::sdiagall(ap, z, w, n);
    for (i64 e = 0; e < n; ++e)
        EXPECT_NEAR(w[e], d[e], 1e-12);
    const Quality q = quality(full, w, z, n, n);
    EXPECT_LT(q.residual, 1e-13);
    EXPECT_LT(q.orthogonality, 1e-13);

    const zam::MemStat after = zam::memstat();
    EXPECT_EQ(after.requests, before.requests);
    EXPECT_EQ(after.top, before.top);
}

// lapdiag uses its own scratch below order 4 (the caller's work array may be
// smaller than DSYEV needs there) and the caller's n*n reals from order 4 on.
TEST(Lapdiag, SmallAndLargeOrders)
{
    for (const i64 n : {1, 2, 3, 4, 9}) {
        SCOPED_TRACE(testing::Message() << "n=" << n);
        const Matrix full = random_symmetric(n, 100 + static_cast<unsigned>(n));
        std::vector<double> d(n);
        Matrix v(n * n);
        zam::symdiag(n, n, full, d, v);
        // lapdiag returns the eigenvectors in its matrix argument; full is kept for the residual.
        Matrix a = full;
        std::vector<double> w(n);
        // DSYEV needs at least 3n - 1 reals: 5 for n = 2, where n * n gives only 4, but 11 for n =
        // 4, where it gives 16. Below order 4 an empty array must do.
        std::vector<double> work(n >= 4 ? n * n : 0);
        zam::lapdiag(a, n, work, w);
        for (i64 k = 0; k < n; ++k)
            EXPECT_NEAR(w[k], d[k], 1e-13);
        const Quality q = quality(full, w, a, n, n);
        EXPECT_LT(q.residual, 1e-13);
        EXPECT_LT(q.orthogonality, 1e-13);
    }
}

TEST(PackedEigenDeathTest, BadInputIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child of a threadsafe death test runs this line as well, so it has a work array of its
    // own.
    ensure_pool();
    // The packed 2, 1, 2 is the same matrix as a. The empty work array is allowed, as the calls
    // that use it stay below order 4.
    std::vector<double> ap{2, 1, 2}, w(2), z(4);
    Matrix a{2, 1, 1, 2}, work;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // lapdiag has to notice the NaN at index 2, above the diagonal, a place symdiag ignores. The
    // short arrays miss their length by one: 3 elements where 2 vectors of order 2 need 4, and 15
    // where order 4 needs 16.
    const std::vector<Case> cases{
        {"no pairs", [&] { zam::sdiaglow(ap, z, w, 2, 0); }, "in sdiaglow.*number of eigenpairs out of range"},
        {"too many pairs", [&] { zam::sdiaglow(ap, z, w, 2, 3); }, "in sdiaglow.*number of eigenpairs out of range"},
        {"nan packed", [&] { std::vector<double> bad{2, nan_value, 2}; zam::sdiagall(bad, z, w, 2); },
         "in sdiagall.*not a finite number"},
        {"short packed", [&] { std::vector<double> bad{2, 1}; zam::sdiagall(bad, z, w, 2); }, "in sdiagall.*packed matrix"},
        {"short vectors", [&] { std::vector<double> z1(3); zam::sdiaglow(ap, z1, w, 2, 2); }, "in sdiaglow.*eigenvector"},
        {"nan upper", [&] { Matrix bad{2, 0, nan_value, 2}; zam::lapdiag(bad, 2, work, w); }, "in lapdiag.*not a finite"},
        {"short work", [&] { Matrix big(16, 1.0); std::vector<double> w4(4), work15(15); zam::lapdiag(big, 4, work15, w4); },
         "in lapdiag.*work array"},
        {"negative order", [&] { zam::lapdiag(a, -1, work, w); }, "in lapdiag.*negative matrix order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

TEST(PackedStorage, ConversionsAndProducts)
{
    // packsym reads the upper triangle of a non-symmetric square array.
    const Matrix sq{1, 90, 91, 2, 3, 92, 4, 5, 6}; // columns (1,90,91) (2,3,92) (4,5,6)
    std::vector<double> packed(6, -1.0);
    // Element (i, j) with i <= j goes to place j(j-1)/2 + i, counted from 1: (2, 3) is the fifth.
    // The values 90 to 92 below the diagonal must not appear.
    zam::packsym(sq, packed, 3);
    EXPECT_EQ(packed, (std::vector<double>{1, 2, 3, 4, 5, 6}));

    Matrix full(9, -1.0);
    // expandsym takes the order first and expandsym2 takes it last; the results must be the same.
    zam::expandsym(3, packed, full);
    EXPECT_EQ(full, (Matrix{1, 2, 4, 2, 3, 5, 4, 5, 6}));
    Matrix full2(9, -1.0);
    zam::expandsym2(packed, full2, 3);
    EXPECT_EQ(full2, full);

    Matrix sym(9, -1.0);
    zam::unpacksym(packed, sym, 1.0, 3);
    EXPECT_EQ(sym, full);
    Matrix anti(4, -1.0);
    // With -1 the upper triangle keeps its sign, the lower one is negated and the diagonal becomes
    // 0, although the packed diagonal holds 1 and 3.
    zam::unpacksym(std::vector<double>{1, 2, 3}, anti, -1.0, 2);
    EXPECT_EQ(anti, (Matrix{0, -2, 2, 0})); // rows (0, 2) and (-2, 0)

    // Trace of P Q and S x against the expanded matrices.
    const i64 n = 5;
    const Matrix p_full = random_symmetric(n, 1), q_full = random_symmetric(n, 2);
    std::vector<double> p(15), q(15);
    zam::packsym(p_full, p, n);
    zam::packsym(q_full, q, n);
    // The sum runs over the full matrices, so each off-diagonal pair counts twice, while the
    // packed form stores it once.
    double trace = 0.0;
    for (i64 i = 1; i <= n; ++i)
        for (i64 k = 1; k <= n; ++k)
            trace += at(p_full, n, i, k) * at(q_full, n, k, i);
    EXPECT_NEAR(zam::trsymprod(p, q, n), trace, 1e-14);
    Matrix identity(n * n, 0.0);
    for (i64 i = 1; i <= n; ++i)
        at(identity, n, i, i) = 1.0;
    std::vector<double> id_packed(15);
    zam::packsym(identity, id_packed, n);
    // The identity isolates the diagonal: counted once it gives 5, counted twice it would give 10.
    EXPECT_EQ(zam::trsymprod(id_packed, id_packed, n), 5.0);

    const std::vector<double> x{1, -2, 0.5, 3, -1};
    // The 99s show that packmv sets y and does not add to it.
    std::vector<double> y(n, 99.0);
    zam::packmv(p, x, y, n);
    for (i64 i = 1; i <= n; ++i) {
        double sum = 0.0;
        for (i64 j = 1; j <= n; ++j)
            sum += at(p_full, n, i, j) * x[j - 1];
        EXPECT_NEAR(y[i - 1], sum, 1e-14);
    }
}

} // namespace
