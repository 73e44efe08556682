// Orthogonaliser and Fock diagonalisation: the Cholesky factor and its
// inverse against their defining identities and LAPACK's eigenvalues, the
// generalised eigenproblem F C = S C e against DSYGV on the same matrices,
// the level shift, densities, the commutator against its closed form, the
// nuclear dipole and the square roots of S.
#include "scf/orthog.hpp"

#include "core/lapack.hpp"
#include "core/matrix_ops.hpp"
#include "scf_test_support.hpp"

#include <cmath>
#include <fstream>
#include <random>
#include <string>

namespace {

using scftest::define;
using scftest::stored;
using i64 = std::int64_t;

using scftest::Dense;

// Multiplies op(a) by op(b), where ta and tb swap the indices of a factor as it is read, so no
// transposed copy is made. The order comes from a alone, so both matrices must have the same
// order. Indices start at 1.
Dense multiply(const Dense& a, const Dense& b, bool ta = false, bool tb = false)
{
    Dense c(a.n);
    for (i64 i = 1; i <= a.n; ++i)
        for (i64 j = 1; j <= a.n; ++j) {
            double sum = 0.0;
            for (i64 k = 1; k <= a.n; ++k)
                sum += (ta ? a(k, i) : a(i, k)) * (tb ? b(j, k) : b(k, j));
            c(i, j) = sum;
        }
    return c;
}

// Takes the first n * n values in the storage order of the matrix table, in which column k of a
// square matrix begins at (k - 1) * n. v must hold at least that many.
Dense from_square(const std::vector<double>& v, i64 n)
{
    Dense d(n);
    d.x = std::vector<double>(v.begin(), v.begin() + n * n);
    return d;
}

// Writes the upper triangle column by column: (1,1), (1,2), (2,2), (1,3) and so on. Element (i,j)
// with i <= j lands at j(j-1)/2 + i - 1, so (2,3) is at 3 + 2 - 1 = 4. The lower triangle is not
// read, so d has to be symmetric for nothing to be lost.
std::vector<double> packed(const Dense& d)
{
    std::vector<double> p;
    for (i64 j = 1; j <= d.n; ++j)
        for (i64 i = 1; i <= j; ++i)
            p.push_back(d(i, j));
    return p;
}

// Inverse of packed for a symmetric matrix: each stored element goes to both (i,j) and (j,i).
Dense from_packed(const std::vector<double>& p, i64 n)
{
    Dense d(n);
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= j; ++i)
            d(i, j) = d(j, i) = p[std::size_t(j * (j - 1) / 2 + i - 1)];
    return d;
}

// A random symmetric matrix, positive definite when shift is large enough.
Dense random_symmetric(i64 n, unsigned seed, double shift)
{
    // The fixed seed gives the same matrix on each run, which the tight tolerances of the tests
    // depend on.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense a(n);
    for (double& v : a.x)
        v = u(rng);
    // A^T A is symmetric with no negative eigenvalue, so adding shift to the diagonal puts the
    // lowest eigenvalue at shift or above, up to rounding. The overlaps use a positive shift for
    // this reason. A Fock matrix needs symmetry alone, so a shift of -1 or -0.5 is fine there.
    Dense s = multiply(a, a, true, false);
    for (i64 i = 1; i <= n; ++i)
        s(i, i) += shift;
    return s;
}

// Generalised eigenvalues of (F, S) by LAPACK, ascending.
std::vector<double> generalised_eigenvalues(const Dense& f, const Dense& s)
{
    // DSYGV overwrites both matrices, hence the copies. Type 1 is the problem F C = S C e, and 'N'
    // asks for eigenvalues without vectors.
    const zam::la::Int n = zam::la::Int(f.n);
    std::vector<double> a = f.x, b = s.x, w(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(64 * n));
    const zam::la::Int info = zam::la::dsygv(1, 'N', 'U', n, a.data(), n, b.data(), n, w.data(), work.data(),
                                             zam::la::Int(work.size()));
    // EXPECT and not ASSERT, because a fatal googletest assertion can be used only in a function
    // returning void.
    EXPECT_EQ(info, 0);
    return w;
}

void expect_near(const Dense& got, const Dense& want, double tol)
{
    for (i64 j = 1; j <= got.n; ++j)
        for (i64 i = 1; i <= got.n; ++i)
            EXPECT_NEAR(got(i, j), want(i, j), tol) << "(" << i << "," << j << ")";
}

Dense identity(i64 n)
{
    Dense d(n);
    for (i64 i = 1; i <= n; ++i)
        d(i, i) = 1.0;
    return d;
}

// The routines under test take their matrices by name from a shared table. A test therefore
// defines its inputs under names, passes those names on, and reads the results back with stored.
class Orthog : public scftest::ScfTest {
protected:
    // S, its factor U and inverse uinv, set up as the SCF does.
    void orthogonaliser(const Dense& s)
    {
        // S is handed over as a packed triangle. Cholesky has to come first, since U_inverse reads
        // the factor it leaves in "u"; both create their target when the name does not exist yet.
        define("S", "s", s.n, s.n, packed(s));
        double xlow = 0.0;
        zam::Cholesky("S", "u", s.n, xlow);
        zam::U_inverse("u", "uinv", s.n);
    }
};
using OrthogDeathTest = Orthog;

TEST_F(Orthog, CholeskyOfOneByOne)
{
    // The smallest case can be followed by hand: the square root of 2.25 is 1.5, its inverse is
    // 1/1.5, and the lowest eigenvalue is the element itself.
    define("S", "s", 1, 1, {2.25});
    double xlow = 0.0;
    zam::Cholesky("S", "u", 1, xlow);
    zam::U_inverse("u", "uinv", 1);
    EXPECT_DOUBLE_EQ(xlow, 2.25);
    EXPECT_DOUBLE_EQ(stored("u")[0], 1.5);
    EXPECT_DOUBLE_EQ(stored("uinv")[0], 1.0 / 1.5);
    EXPECT_EQ(report(), " Lowest eigenvalue of the overlap matrix  0.225000E+01\n");
}

TEST_F(Orthog, CholeskyOfRandomSixBySix)
{
    const Dense s = random_symmetric(6, 7, 0.05);
    // Counted before S is defined, so the three matrices that stay are exactly the difference
    // expected below.
    const i64 table = zam::matrix_table().count;
    orthogonaliser(s);
    // S, u and uinv only: no temporary survives.
    EXPECT_EQ(zam::matrix_table().count, table + 3);

    const Dense u = from_square(stored("u"), 6);
    const Dense uinv = from_square(stored("uinv"), 6);
    for (i64 j = 1; j <= 6; ++j)
        for (i64 i = j + 1; i <= 6; ++i) {
            // Compared with exact zero: the part below the diagonal has to be cleared, not left
            // holding elements of S or rounding residue.
            EXPECT_EQ(u(i, j), 0.0);
            EXPECT_EQ(uinv(i, j), 0.0);
        }
    // Fixes the convention S = U^T U with U upper triangular. The product U U^T would be a
    // different matrix, and commerr and fockdiag are tested against this choice.
    expect_near(multiply(u, u, true, false), s, 1e-12);
    expect_near(multiply(u, uinv), identity(6), 1e-12);

    // The lowest eigenvalue against LAPACK on the same matrix.
    std::vector<double> a = s.x, w(6), work(64);
    // DSYEV destroys its input, so it works on the copy a. It returns the eigenvalues in ascending
    // order, which makes w[0] the lowest.
    ASSERT_EQ(zam::la::dsyev('N', 'U', 6, a.data(), 6, w.data(), work.data(), 64), 0);
    double xlow = 0.0;
    zam::Cholesky("S", "u", 6, xlow); // an existing factor of the right size is reused
    // The solver's absolute tolerance for this eigenvalue is 1e-10.
    EXPECT_NEAR(xlow, w[0], 1e-10);
    EXPECT_EQ(zam::matrix_table().count, table + 3);
}

// EXPECT_EXIT runs its block in a child process, so the output units changed there do not carry
// over to the test process.
TEST_F(OrthogDeathTest, OverlapThatIsNotPositiveDefinite)
{
    // Packed, this is 1 on the diagonal and 2 off it. Eliminating the first row leaves 1 - 2 * 2 =
    // -3 as the second pivot, which has no real square root.
    define("S", "s", 2, 2, {1.0, 2.0, 1.0}); // eigenvalues -1 and 3
    double xlow = 0.0;
    EXPECT_SCF_FATAL(zam::Cholesky("S", "u", 2, xlow), "Cholesky", "Matrix is notpositive definite parameters:2 0");
    // The lowest eigenvalue is reported before the run stops (the report
    // sent to standard error here, where the dying run leaves it).
    EXPECT_EXIT(
        {
            zam::set_error_unit(0);
            zam::setival("iout", 0);
            zam::Cholesky("S", "u", 2, xlow);
        },
        ::testing::ExitedWithCode(zam::fatal_exit_status),
        scftest::regex_quote(" Lowest eigenvalue of the overlap matrix -0.100000E+01\n") + "(.|\n)*" +
            scftest::regex_quote("Matrix is notpositive definite"));
}

TEST_F(OrthogDeathTest, TargetsOfTheWrongShapeOrSize)
{
    define("S", "s", 2, 2, {2.0, 0.5, 2.0});
    double xlow = 0.0;
    // The order is right here but the storage is diagonal, so it is the shape check that has to
    // refuse it.
    zam::matdef("diag", "d", 2, 2);
    EXPECT_SCF_FATAL(zam::Cholesky("S", "diag", 2, xlow), "Cholesky", "Target matrix is not square parameters:6 0");
    // A square target of order 3 passes the shape check and fails on size: it holds 9 words where
    // order 2 needs 4, the two numbers in the message.
    zam::matdef("big", "q", 3, 3);
    EXPECT_SCF_FATAL(zam::Cholesky("S", "big", 2, xlow), "Cholesky",
                     "Target matrix is not the right      size parameters:9 4");
    // A valid factor is needed first, so that U_inverse fails on its target and not on its input.
    zam::Cholesky("S", "u", 2, xlow);
    EXPECT_SCF_FATAL(zam::U_inverse("u", "big", 2), "U_inverse", "Target matrix is not the right size parameters:9 4");
    // A triangular matrix is singular as soon as one diagonal element is zero, so clearing (2,2)
    // is enough.
    zam::matput("u", 2, 2, 0.0);
    EXPECT_SCF_FATAL(zam::U_inverse("u", "uinv", 2), "U_inverse", "S matrix is singular parameters:2 2");
}

TEST_F(Orthog, FockDiagonalisationSolvesTheGeneralisedProblem)
{
    const i64 n = 5;
    const Dense s = random_symmetric(n, 11, 0.2);
    Dense f = random_symmetric(n, 12, 0.0);
    // Taking 0.7 off every element keeps F symmetric but removes the guarantee that its
    // eigenvalues are not negative.
    for (double& v : f.x)
        v -= 0.7;
    orthogonaliser(s);
    define("fock", "s", n, n, packed(f));
    zam::matdef("diag", "d", n, n);
    zam::matdef("coef", "q", n, n);
    zam::matdef("dens", "s", n, n);
    zam::matzero("dens");

    // The reference is solved from F and S directly, without u or uinv, so an error in the
    // orthogonaliser cannot cancel out of the comparison.
    const std::vector<double> reference = generalised_eigenvalues(f, s);
    // nvec = 0 asks for all orbitals, and 3 for the three lowest.
    for (i64 nvec : {i64(0), i64(3)}) {
        // Table count and memory top are taken before the call, to show that fockdiag gives back
        // all its temporaries in both modes.
        const i64 table = zam::matrix_table().count;
        const i64 top = zam::memstat().top;
        zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, nvec, 'U');
        EXPECT_EQ(zam::matrix_table().count, table);
        EXPECT_EQ(zam::memstat().top, top);
        // With nvec = 3 the checks stop at the third orbital; nothing is claimed about the later
        // entries of "diag" and "coef".
        const i64 found = nvec == 0 ? n : nvec;
        const std::vector<double> e = stored("diag");
        const Dense c = from_square(stored("coef"), n);
        const Dense fc = multiply(f, c);
        const Dense sc = multiply(s, c);
        for (i64 k = 1; k <= found; ++k) {
            EXPECT_NEAR(e[std::size_t(k - 1)], reference[std::size_t(k - 1)], 1e-10);
            // Eigenvectors are fixed only up to sign, so the test checks the residual F c - e S c
            // element by element and does not compare the vectors with LAPACK's.
            for (i64 i = 1; i <= n; ++i)
                EXPECT_NEAR(fc(i, k), e[std::size_t(k - 1)] * sc(i, k), 1e-10);
            // Orthonormal in the metric of S.
            for (i64 l = 1; l <= found; ++l) {
                double overlap = 0.0;
                for (i64 i = 1; i <= n; ++i)
                    overlap += c(i, k) * sc(i, l);
                EXPECT_NEAR(overlap, k == l ? 1.0 : 0.0, 1e-10);
            }
        }
    }
    // F is left as it was.
    EXPECT_EQ(stored("fock"), packed(f));
}

// The natural-orbital matrix of BH+ in C2v: thirteen exactly zero
// occupations in blocks of the symmetry. Inverse iteration after bisection
// to the SCF tolerance left four of them unconverged; the full set must come
// out, matching LAPACK's QR solver on the same matrix.
TEST_F(Orthog, FockDiagonalisationResolvesALargeExactlyDegenerateSet)
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/degenerate_occupations.txt");
    std::string header;
    // The first line of the data file is a heading and is skipped; the rest is read as numbers
    // until the stream fails.
    std::getline(in, header);
    std::vector<double> p;
    for (double v = 0.0; in >> v;)
        p.push_back(v);
    const i64 n = 17;
    // The packed triangle of order 17 has 17 * 18 / 2 = 153 elements. A missing or short file
    // stops the test here, before p is indexed.
    ASSERT_EQ(i64(p.size()), n * (n + 1) / 2);
    const Dense f = from_packed(p, n);
    Dense unit(n);
    for (i64 i = 1; i <= n; ++i)
        unit(i, i) = 1.0;
    // With a unit overlap the problem is the ordinary eigenproblem of f, so plain DSYEV can serve
    // as the reference.
    orthogonaliser(unit);
    define("fock", "s", n, n, p);
    zam::matdef("diag", "d", n, n);
    zam::matdef("coef", "q", n, n);
    zam::matdef("dens", "s", n, n);
    zam::matzero("dens");
    zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, 0, 'U');

    std::vector<double> a = f.x;
    std::vector<double> w(static_cast<std::size_t>(n));
    std::vector<double> work(static_cast<std::size_t>(64 * n));
    ASSERT_EQ(zam::la::dsyev('N', 'U', zam::la::Int(n), a.data(), zam::la::Int(n), w.data(), work.data(),
                             zam::la::Int(work.size())),
              0);
    const std::vector<double> e = stored("diag");
    const Dense c = from_square(stored("coef"), n);
    const Dense fc = multiply(f, c);
    for (i64 k = 1; k <= n; ++k) {
        EXPECT_NEAR(e[std::size_t(k - 1)], w[std::size_t(k - 1)], 1e-10);
        for (i64 i = 1; i <= n; ++i)
            EXPECT_NEAR(fc(i, k), e[std::size_t(k - 1)] * c(i, k), 1e-10);
        // Within a degenerate set the residual check accepts any vector of the set, even the same
        // one twice. Orthonormality over all pairs is what shows that the full set was found.
        for (i64 l = 1; l <= n; ++l) {
            double overlap = 0.0;
            for (i64 i = 1; i <= n; ++i)
                overlap += c(i, k) * c(i, l);
            EXPECT_NEAR(overlap, k == l ? 1.0 : 0.0, 1e-10);
        }
    }
}

// A well-conditioned overlap gets the Cholesky orthogonaliser, unchanged.
TEST_F(Orthog, WellConditionedOverlapKeepsTheCholeskyFactor)
{
    const Dense s = random_symmetric(5, 31, 0.1);
    orthogonaliser(s);
    // Copies are kept because the matrices are removed next, which makes zam::orthogonaliser build
    // both from nothing.
    const std::vector<double> u = stored("u"), uinv = stored("uinv");
    zam::matrem("uinv");
    zam::matrem("u");
    double xlow = 0.0;
    // The return value is the number of combinations dropped. With 0 the results must equal those
    // of Cholesky and U_inverse to the last bit, hence the exact comparisons.
    EXPECT_EQ(zam::orthogonaliser("S", "u", "uinv", 5, xlow), 0);
    EXPECT_EQ(stored("u"), u);
    EXPECT_EQ(stored("uinv"), uinv);
}

// Functions 1 and 2 nearly the same (overlap 1 - 2e-11), function 3
// orthogonal to both: the overlap eigenvalues are 2 - 2e-11, 1 and 2e-11,
// the last 1e-11 of the largest, between the singular stop (1e-12) and the
// cut (1e-10). What stays is (1, 1, 0)/sqrt(2 (2 - 2e-11)) and (0, 0, 1),
// and the Fock problem is the 2 x 2 one over them, solved in closed form.
TEST_F(Orthog, NearDependentOverlapDropsTheCombinationBelowTheCut)
{
    const double eps = 1e-11;
    Dense s(3);
    s(1, 1) = s(2, 2) = s(3, 3) = 1.0;
    s(1, 2) = s(2, 1) = 1.0 - 2.0 * eps;
    define("S", "s", 3, 3, packed(s));
    double xlow = 0.0;
    ASSERT_EQ(zam::orthogonaliser("S", "u", "uinv", 3, xlow), 1);
    // xlow is the lowest eigenvalue among those kept, here the 1 of function 3, and not the 2e-11
    // that was cut.
    EXPECT_NEAR(xlow, 1.0, 1e-12);
    // After a drop "uinv" is rectangular, with a row for each function and a column for each
    // combination kept, so code reading it has to ask for its shape.
    const zam::MatInfo x = zam::matinfo("uinv");
    EXPECT_EQ(x.shape, zam::MatShape::r);
    EXPECT_EQ(x.rows, 3);
    EXPECT_EQ(x.columns, 2);
    EXPECT_NE(report().find(" Near-linearly dependent basis:    1 combinations of the functions dropped\n"),
              std::string::npos)
        << report();

    const double a = -1.1, b = -0.9, e = -0.7, p = 0.2, q = 0.05, d = 0.4;
    Dense f(3);
    f(1, 1) = a;
    f(2, 2) = e;
    f(3, 3) = d;
    f(1, 2) = f(2, 1) = b;
    f(1, 3) = f(3, 1) = p;
    f(2, 3) = f(3, 2) = q;
    const double norm2 = 2.0 * (2.0 - 2.0 * eps);
    // F over the two kept combinations. With norm2 close to 4, f11 = (-1.1 - 1.8 - 0.7) / 4 =
    // -0.9, f12 = 0.25 / 2 = 0.125 and f22 = 0.4. The eigenvalues are then -0.25 -/+ 0.662, about
    // -0.912 and 0.412.
    const double f11 = (a + 2.0 * b + e) / norm2, f12 = (p + q) / std::sqrt(norm2), f22 = d;
    const double mid = 0.5 * (f11 + f22), half = std::sqrt(0.25 * (f11 - f22) * (f11 - f22) + f12 * f12);
    const double low = mid - half, high = mid + half;

    define("fock", "s", 3, 3, packed(f));
    zam::matdef("diag", "d", 3, 3);
    zam::matdef("coef", "q", 3, 3);
    zam::matdef("dens", "s", 3, 3);
    zam::matdef("comm", "a", 3, 3);
    zam::matzero("dens");
    for (i64 nvec : {i64(0), i64(1), i64(3)}) {
        SCOPED_TRACE(nvec);
        // Cleared before each pass, so that orbitals left by the previous one cannot satisfy the
        // checks.
        zam::matzero("coef");
        zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, nvec, 'U');
        const std::vector<double> values = stored("diag");
        const Dense c = from_square(stored("coef"), 3);
        EXPECT_NEAR(values[0], low, 1e-9);
        // nvec = 3 asks for more orbitals than the two that exist. It is accepted, since the basis
        // has three functions, and gives the same result as nvec = 0.
        if (nvec != 1) {
            EXPECT_NEAR(values[1], high, 1e-9);
            // The dropped combination holds nothing and sorts last.
            EXPECT_EQ(values[2], values[1]);
            // The third orbital is exactly zero and its energy repeats the highest real one, so
            // the energies stay in ascending order.
            for (i64 i = 1; i <= 3; ++i)
                EXPECT_EQ(c(i, 3), 0.0);
        }
        // The orbitals are orthonormal and lie in what stays: functions 1
        // and 2 with equal weights.
        const Dense sc = multiply(s, c);
        const i64 found = nvec == 1 ? 1 : 2;
        for (i64 k = 1; k <= found; ++k) {
            // Equal weights mean that no part of the dropped difference of functions 1 and 2 has
            // come back into the orbital.
            EXPECT_NEAR(c(1, k), c(2, k), 1e-9);
            for (i64 l = 1; l <= found; ++l) {
                double overlap = 0.0;
                for (i64 i = 1; i <= 3; ++i)
                    overlap += c(i, k) * sc(i, l);
                EXPECT_NEAR(overlap, k == l ? 1.0 : 0.0, 1e-9);
            }
        }
    }

    // The commutator vanishes for the density of the lowest orbital, and
    // for one of another orbital of what stays it is the closed form
    // 1/2 (P'F' - F'P') over the two combinations kept.
    zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, 0, 'U');
    zam::mkdens("coef", "dens", 1, false);
    double cmax = 0.0, csq = 0.0;
    zam::commerr("u", "uinv", "dens", "fock", "comm", cmax, csq);
    EXPECT_LT(cmax, 1e-9);
    // Weight of functions 1 and 2 in the normalised combination (1, 1, 0). The density below is
    // the outer product of that vector, packed as (1,1), (1,2), (2,2) and then zeros for function
    // 3.
    const double c1 = 1.0 / std::sqrt(norm2);
    zam::matfrom("dens", std::vector<double>{c1 * c1, c1 * c1, c1 * c1, 0.0, 0.0, 0.0}, 6); // P' = diag(0, 1)
    zam::commerr("u", "uinv", "dens", "fock", "comm", cmax, csq);
    const std::vector<double> comm = stored("comm");
    // Packed index 1 is element (1,2). With P' = diag(0, 1) it is half of f12 in size, about
    // 0.0625. The sign depends on the arbitrary signs of the kept combinations, so magnitudes are
    // compared.
    EXPECT_NEAR(std::abs(comm[1]), 0.5 * std::abs(f12), 1e-9);
    EXPECT_NEAR(cmax, 0.5 * std::abs(f12), 1e-9);
    // Indices 0, 2 and 5 are the diagonal, zero by antisymmetry; 3 and 4 belong to the dropped
    // combination and must be exactly zero.
    for (std::size_t k : {std::size_t(0), std::size_t(2), std::size_t(3), std::size_t(4), std::size_t(5)})
        EXPECT_EQ(comm[k], 0.0) << k;
}

// Nearer to singular the orthogonaliser stops as Cholesky does.
TEST_F(OrthogDeathTest, OverlapAtTheSingularStop)
{
    // The eigenvalues are 2 - 2e-13 and 2e-13, a ratio of 1e-13. That is below the singular stop
    // of 1e-12, so the run ends instead of dropping a combination.
    define("S", "s", 2, 2, {1.0, 1.0 - 2e-13, 1.0});
    double xlow = 0.0;
    EXPECT_SCF_FATAL(zam::orthogonaliser("S", "u", "uinv", 2, xlow), "Cholesky",
                     "Matrix is notpositive definite parameters:2 0");
}

TEST_F(Orthog, LevelShiftLowersTheOccupiedOrbitalsOnly)
{
    const i64 n = 6, nocc = 2;
    const double sigma = 0.3;
    const Dense s = random_symmetric(n, 21, 0.3);
    const Dense f = random_symmetric(n, 22, -1.0);
    orthogonaliser(s);
    define("fock", "s", n, n, packed(f));
    zam::matdef("diag", "d", n, n);
    zam::matdef("coef", "q", n, n);
    zam::matdef("dens", "s", n, n);
    // A first pass without shift supplies both the reference energies and the orbitals for the
    // density. The shift must use the density of this same F: with another one it would mix the
    // orbitals and not just move their energies.
    zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, 0, 'U');
    const std::vector<double> unshifted = stored("diag");
    zam::mkdens("coef", "dens", nocc, true);

    zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", sigma, 0, 'U');
    const std::vector<double> shifted = stored("diag");
    // The density holds two electrons per orbital, so sigma = 0.3 lowers the two occupied energies
    // by 2 * 0.3 = 0.6. They were the lowest already, so the ascending order is kept and index k
    // names the same orbital in both lists.
    for (i64 k = 0; k < n; ++k)
        EXPECT_NEAR(shifted[std::size_t(k)], unshifted[std::size_t(k)] - (k < nocc ? 2.0 * sigma : 0.0), 1e-10)
            << "orbital " << k + 1;
}

TEST_F(Orthog, DensityFromOccupiedOrbitals)
{
    const i64 n = 4;
    std::vector<double> c(16);
    // Arbitrary columns, not orthonormal ones: mkdens is a plain sum of products and asks nothing
    // more of the coefficients.
    for (std::size_t k = 0; k < c.size(); ++k)
        c[k] = std::cos(0.7 * double(k) + 0.2);
    define("coef", "q", n, n, c);
    zam::matdef("dens", "s", n, n);

    for (bool dbl : {true, false}) {
        zam::mkdens("coef", "dens", 3, dbl);
        const Dense d = from_packed(stored("dens"), n);
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= n; ++j) {
                double sum = 0.0;
                for (i64 k = 1; k <= 3; ++k)
                    sum += c[std::size_t((k - 1) * n + i - 1)] * c[std::size_t((k - 1) * n + j - 1)];
                EXPECT_NEAR(d(i, j), (dbl ? 2.0 : 1.0) * sum, 1e-14);
            }
        // The view "occu" must be gone after the call, because a later mkdens would take a
        // leftover one in place of the first columns, as the end of this test shows.
        EXPECT_EQ(zam::matfind("occu"), 0);
    }

    // No occupied orbitals: a zero density, the orbitals untouched.
    zam::mkdens("coef", "dens", 0, true);
    // "dens" still held the previous density, so zeros here mean that the matrix was really
    // written.
    for (double v : stored("dens"))
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(stored("coef"), c);

    // A view the caller has defined is used in place of the first columns.
    zam::matsub("occu", "coef", 4, 4);
    zam::mkdens("coef", "dens", 1, false);
    // Element c[12] is the first of column 4. Had the view been ignored, the result would be the
    // square of c[0]. The call removes the caller's view as well.
    EXPECT_NEAR(stored("dens")[0], c[12] * c[12], 1e-15);
    EXPECT_EQ(zam::matfind("occu"), 0);
}

TEST_F(Orthog, CommutatorAgainstItsClosedForm)
{
    const i64 n = 5;
    const Dense s = random_symmetric(n, 31, 0.4);
    const Dense f = random_symmetric(n, 32, -0.5);
    // P is just a symmetric matrix, not a density of orbitals of f, so the commutator has elements
    // well away from zero to compare.
    const Dense p = random_symmetric(n, 33, 0.0);
    orthogonaliser(s);
    define("fock", "s", n, n, packed(f));
    define("dens", "s", n, n, packed(p));
    zam::matdef("commut", "a", n, n);

    // Neither result can be negative, so -1 would show an output that was not set.
    double cmax = -1.0, csq = -1.0;
    const i64 table = zam::matrix_table().count;
    zam::commerr("u", "uinv", "dens", "fock", "commut", cmax, csq);
    EXPECT_EQ(zam::matrix_table().count, table);

    const Dense u = from_square(stored("u"), n);
    const Dense uinv = from_square(stored("uinv"), n);
    const Dense pp = multiply(multiply(u, p), u, false, true);     // U P U^T
    const Dense fp = multiply(multiply(uinv, f, true), uinv);      // U^-T F U^-1
    // P' and F' are symmetric, so F'P' is the transpose of x = P'F'. One product is therefore
    // enough, and the commutator is half of x minus its transpose.
    const Dense x = multiply(pp, fp);
    const std::vector<double> comm = stored("commut");
    double largest = 0.0, squares = 0.0;
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= j; ++i) {
            const double want = 0.5 * (x(i, j) - x(j, i));
            EXPECT_NEAR(comm[std::size_t(j * (j - 1) / 2 + i - 1)], want, 1e-12);
            largest = std::max(largest, std::abs(want));
            // The sum runs over the packed triangle, so csq counts an antisymmetric pair once and
            // not twice.
            squares += want * want;
        }
    EXPECT_NEAR(cmax, largest, 1e-12);
    EXPECT_NEAR(csq, squares, 1e-12);

    // A converged pair (the density of the orbitals of the same F) commutes.
    zam::matdef("diag", "d", n, n);
    zam::matdef("coef", "q", n, n);
    zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, 0, 'U');
    zam::mkdens("coef", "dens", 2, true);
    zam::commerr("u", "uinv", "dens", "fock", "commut", cmax, csq);
    EXPECT_LT(cmax, 1e-12);
    EXPECT_LT(csq, 1e-24);
}

TEST_F(Orthog, NuclearDipoleAddsToWhatItIsGiven)
{
    // Five words per atom, two atoms. The table is a view that writes into words, so the vector
    // has to outlive it.
    std::vector<double> words(10, 0.0);
    const zam::NucTable atoms(words);
    atoms.set_charge(1, 8.0);
    atoms.set_xyz(1, std::array<double, 3>{0.0, 0.0, 0.25});
    atoms.set_charge(2, 1.0);
    atoms.set_xyz(2, std::array<double, 3>{1.5, -2.0, 0.5});
    std::array<double, 3> dipole{0.5, 0.25, -1.0};
    // With zero atoms the dipole must come back as it was, which shows that the routine does not
    // clear it first.
    zam::nucdip(0, dipole, atoms);
    EXPECT_EQ(dipole, (std::array<double, 3>{0.5, 0.25, -1.0}));
    zam::nucdip(2, dipole, atoms);
    // x is 0.5 + 1.5 = 2, y is 0.25 - 2 = -1.75 and z is -1 + 8 * 0.25 + 0.5 = 1.5. All terms are
    // exact in binary, so exact comparison is allowed.
    EXPECT_EQ(dipole, (std::array<double, 3>{2.0, -1.75, 1.5}));
}

TEST_F(Orthog, SquareRootsOfTheOverlap)
{
    const i64 n = 4;
    const Dense s = random_symmetric(n, 41, 0.1);
    define("S", "s", n, n, packed(s));
    zam::matdef("shalf", "q", n, n);
    zam::matdef("sminus", "q", n, n);
    double xlow = 0.0;
    zam::sminhalf("S", "shalf", "sminus", xlow);
    const Dense half = from_square(stored("shalf"), n);
    const Dense minus = from_square(stored("sminus"), n);
    // The product has no transpose, so a triangular Cholesky factor in "shalf" would fail here.
    expect_near(multiply(half, half), s, 1e-12);
    expect_near(multiply(multiply(minus, s), minus), identity(n), 1e-12);

    std::vector<double> a = s.x, w(static_cast<std::size_t>(n)), work(64);
    ASSERT_EQ(zam::la::dsyev('N', 'U', zam::la::Int(n), a.data(), zam::la::Int(n), w.data(), work.data(), 64), 0);
    EXPECT_NEAR(xlow, w[0], 1e-12);
    // The whole report is compared, so sminhalf must write this one line and nothing else.
    EXPECT_EQ(report(), " Lowest eigenvalue of the overlap matrix " + zam::io::edit_e(w[0], 14, 6) + "\n");
}

TEST_F(OrthogDeathTest, BadInputToTheSquareRootsAndTheDiagonalisation)
{
    // The values are those of a unit matrix, which is symmetric. It is refused for its square
    // storage.
    define("Q", "q", 2, 2, {1.0, 0.0, 0.0, 1.0});
    // Symmetric storage this time, but one eigenvalue is -1, so there is no real square root.
    define("N", "s", 2, 2, {1.0, 2.0, 1.0});
    zam::matdef("shalf", "q", 2, 2);
    zam::matdef("sminus", "q", 2, 2);
    double xlow = 0.0;
    EXPECT_SCF_FATAL(zam::sminhalf("Q", "shalf", "sminus", xlow), "sminhalf",
                     "Overlap matrix is not symmetric parameters:2 0");
    EXPECT_SCF_FATAL(zam::sminhalf("N", "shalf", "sminus", xlow), "sminhalf", "Matrix is notpositive definite");

    // A sound overlap and factor, so that the next two failures can come only from the Fock matrix
    // and from the orbital count.
    define("S", "s", 2, 2, {1.0, 0.0, 1.0});
    zam::Cholesky("S", "u", 2, xlow);
    zam::U_inverse("u", "uinv", 2);
    define("fock", "s", 2, 2, {1.0, std::nan(""), 1.0});
    zam::matdef("diag", "d", 2, 2);
    zam::matdef("coef", "q", 2, 2);
    zam::matdef("dens", "s", 2, 2);
    EXPECT_SCF_FATAL(zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, 0, 'U'), "fockdiag",
                     "matrix element is not a finite number");
    // Puts finite numbers back in place of the NaN, so that the call gets to fail on the count: 3
    // orbitals asked of 2 functions.
    zam::matfrom("fock", std::vector<double>{1.0, 0.0, 1.0}, 3);
    EXPECT_SCF_FATAL(zam::fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, 3, 'U'), "fockdiag",
                     "number of orbitals out of range parameters:3 2");
}

} // namespace
