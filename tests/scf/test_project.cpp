// Projection of orbitals between bases, against closed forms and against the
// two properties that define the symmetric orthonormalisation of the
// least-squares images D = S^-1 S12 C0 (the test solves for D itself):
//   C1^T S C1 = 1   and   D^T S C1 symmetric positive definite,
// which together fix C1 = D (D^T S D)^-1/2. Also the guard against linearly
// dependent images and the fatal paths.
#include "scf/project.hpp"

#include "scf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Matrix = std::vector<double>; // column-major

class Project : public scftest::ScfTest {};

double& at(Matrix& m, std::int64_t rows, std::int64_t r, std::int64_t c)
{
    return m[std::size_t(c * rows + r)];
}

// A^T B for A (n x p), B (n x q).
Matrix tmul(const Matrix& a, const Matrix& b, std::int64_t n, std::int64_t p, std::int64_t q)
{
    Matrix out(std::size_t(p * q), 0.0);
    for (std::int64_t i = 0; i < p; ++i)
        for (std::int64_t j = 0; j < q; ++j)
            for (std::int64_t k = 0; k < n; ++k)
                out[std::size_t(j * p + i)] += a[std::size_t(i * n + k)] * b[std::size_t(j * n + k)];
    return out;
}

// A B for A (n x k), B (k x q).
Matrix mul(const Matrix& a, const Matrix& b, std::int64_t n, std::int64_t k, std::int64_t q)
{
    Matrix out(std::size_t(n * q), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < q; ++j)
            for (std::int64_t l = 0; l < k; ++l)
                out[std::size_t(j * n + i)] += a[std::size_t(l * n + i)] * b[std::size_t(j * k + l)];
    return out;
}

// Solves S X = B by Gaussian elimination with partial pivoting.
Matrix solve(Matrix s, Matrix b, std::int64_t n, std::int64_t q)
{
    for (std::int64_t c = 0; c < n; ++c) {
        std::int64_t p = c;
        for (std::int64_t r = c + 1; r < n; ++r)
            if (std::fabs(at(s, n, r, c)) > std::fabs(at(s, n, p, c)))
                p = r;
        for (std::int64_t k = 0; k < n; ++k)
            std::swap(at(s, n, c, k), at(s, n, p, k));
        for (std::int64_t k = 0; k < q; ++k)
            std::swap(at(b, n, c, k), at(b, n, p, k));
        for (std::int64_t r = c + 1; r < n; ++r) {
            const double f = at(s, n, r, c) / at(s, n, c, c);
            for (std::int64_t k = c; k < n; ++k)
                at(s, n, r, k) -= f * at(s, n, c, k);
            for (std::int64_t k = 0; k < q; ++k)
                at(b, n, r, k) -= f * at(b, n, c, k);
        }
    }
    for (std::int64_t r = n - 1; r >= 0; --r)
        for (std::int64_t k = 0; k < q; ++k) {
            double x = at(b, n, r, k);
            for (std::int64_t c = r + 1; c < n; ++c)
                x -= at(s, n, r, c) * at(b, n, c, k);
            at(b, n, r, k) = x / at(s, n, r, r);
        }
    return b;
}

struct Problem {
    std::int64_t ncf, nmo2, m;
    Matrix s, s12, c0;
};

// A random overlap-like S (B^T B + n), mixed overlap and guess orbitals.
Problem random_problem(std::int64_t ncf, std::int64_t nmo2, std::int64_t m, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Problem p{ncf, nmo2, m, {}, Matrix(std::size_t(ncf * nmo2)), Matrix(std::size_t(nmo2 * m))};
    Matrix b(std::size_t(ncf * ncf));
    for (double& x : b)
        x = u(gen);
    p.s = tmul(b, b, ncf, ncf, ncf);
    for (std::int64_t i = 0; i < ncf; ++i)
        at(p.s, ncf, i, i) += double(ncf);
    for (double& x : p.s12)
        x = u(gen);
    for (double& x : p.c0)
        x = u(gen);
    return p;
}

std::int64_t run(Problem p, Matrix& c1, std::int64_t required)
{
    Matrix work(std::size_t(zam::projorb_work_size(p.m, p.ncf)));
    c1.assign(std::size_t(p.ncf * p.m), 7.0);
    return zam::projorb(p.m, p.ncf, p.nmo2, p.s, p.s12, p.c0, work, c1, required);
}

TEST_F(Project, OneOrbitalIsItsNormalisedImage)
{
    // S = [[2, .5], [.5, 1]], S12 = [1, .3]^T, C0 = 2: D = S^-1 S12 C0 and
    // C1 = D / sqrt(D^T S D).
    Problem p{2, 1, 1, {2.0, 0.5, 0.5, 1.0}, {1.0, 0.3}, {2.0}};
    const double det = 2.0 * 1.0 - 0.25;
    const double d1 = 2.0 * (1.0 * 1.0 - 0.5 * 0.3) / det;
    const double d2 = 2.0 * (2.0 * 0.3 - 0.5 * 1.0) / det;
    const double norm = std::sqrt(2.0 * d1 * d1 + 2 * 0.5 * d1 * d2 + 1.0 * d2 * d2);
    Matrix c1;
    EXPECT_EQ(run(p, c1, 1), 1);
    EXPECT_NEAR(c1[0], d1 / norm, 1e-15);
    EXPECT_NEAR(c1[1], d2 / norm, 1e-15);
}

TEST_F(Project, ResultIsTheSymmetricOrthonormalisationOfTheImages)
{
    struct Shape {
        std::int64_t ncf, nmo2, m;
        unsigned seed;
    };
    for (const Shape& shape : {Shape{6, 4, 3, 1u}, Shape{5, 9, 5, 2u}, Shape{8, 8, 1, 3u}, Shape{7, 3, 3, 4u}}) {
        const Problem p = random_problem(shape.ncf, shape.nmo2, shape.m, shape.seed);
        Matrix c1;
        ASSERT_EQ(run(p, c1, shape.m), shape.m);
        const std::int64_t n = p.ncf, m = p.m;
        const Matrix d = solve(p.s, mul(p.s12, p.c0, n, p.nmo2, m), n, m);
        const Matrix sc1 = mul(p.s, c1, n, n, m);
        const Matrix ortho = tmul(c1, sc1, n, m, m);
        Matrix g = tmul(d, sc1, n, m, m); // D^T S C1 = (D^T S D)^1/2
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < m; ++j) {
                EXPECT_NEAR(ortho[std::size_t(j * m + i)], i == j ? 1.0 : 0.0, 1e-12) << shape.seed;
                EXPECT_NEAR(g[std::size_t(j * m + i)], g[std::size_t(i * m + j)], 1e-11) << shape.seed;
            }
        // Positive definite: its Cholesky factorisation goes through.
        for (std::int64_t c = 0; c < m; ++c) {
            double diag = at(g, m, c, c);
            for (std::int64_t k = 0; k < c; ++k)
                diag -= at(g, m, c, k) * at(g, m, c, k);
            ASSERT_GT(diag, 0.0) << shape.seed;
            at(g, m, c, c) = std::sqrt(diag);
            for (std::int64_t r = c + 1; r < m; ++r) {
                double x = at(g, m, r, c);
                for (std::int64_t k = 0; k < c; ++k)
                    x -= at(g, m, r, k) * at(g, m, c, k);
                at(g, m, r, c) = x / at(g, m, c, c);
            }
        }
    }
}

TEST_F(Project, OrbitalsOfTheSameBasisComeBackUnchanged)
{
    // S12 = S and C0 S-orthonormal (columns of L^-T for S = L L^T).
    const Problem base = random_problem(5, 5, 5, 11u);
    const std::int64_t n = 5;
    Matrix l(std::size_t(n * n), 0.0);
    Matrix s = base.s;
    for (std::int64_t c = 0; c < n; ++c) {
        double diag = at(s, n, c, c);
        for (std::int64_t k = 0; k < c; ++k)
            diag -= at(l, n, c, k) * at(l, n, c, k);
        at(l, n, c, c) = std::sqrt(diag);
        for (std::int64_t r = c + 1; r < n; ++r) {
            double x = at(s, n, r, c);
            for (std::int64_t k = 0; k < c; ++k)
                x -= at(l, n, r, k) * at(l, n, c, k);
            at(l, n, r, c) = x / at(l, n, c, c);
        }
    }
    Matrix lt(std::size_t(n * n));
    for (std::int64_t r = 0; r < n; ++r)
        for (std::int64_t c = 0; c < n; ++c)
            at(lt, n, r, c) = at(l, n, c, r);
    Matrix identity(std::size_t(n * n), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        at(identity, n, i, i) = 1.0;
    const Matrix c0 = solve(lt, identity, n, n); // L^-T
    for (std::int64_t m : {5, 3}) {
        Problem p{n, n, m, base.s, base.s, Matrix(c0.begin(), c0.begin() + n * m)};
        Matrix c1;
        ASSERT_EQ(run(p, c1, m), m);
        for (std::int64_t k = 0; k < n * m; ++k)
            EXPECT_NEAR(c1[std::size_t(k)], c0[std::size_t(k)], 1e-12) << m << " " << k;
    }
}

TEST_F(Project, DependentImagesAreDroppedFromTheEnd)
{
    // Orbital 3 repeats orbital 1: its image depends on the first one.
    Problem p = random_problem(6, 4, 4, 5u);
    for (std::int64_t r = 0; r < p.nmo2; ++r)
        at(p.c0, p.nmo2, r, 2) = at(p.c0, p.nmo2, r, 0);
    Matrix c1;
    EXPECT_EQ(run(p, c1, 2), 2);
    for (std::int64_t k = 2 * p.ncf; k < 4 * p.ncf; ++k)
        EXPECT_EQ(c1[std::size_t(k)], 0.0) << k;
    for (std::int64_t k = 0; k < 2 * p.ncf; ++k)
        EXPECT_TRUE(std::isfinite(c1[std::size_t(k)]));
    EXPECT_NE(report().find("Linearly Dependent Guess Orbitals Dropped: 2"), std::string::npos) << report();

    // The two leading orbitals equal the projection of those two alone.
    Problem two{p.ncf, p.nmo2, 2, p.s, p.s12, Matrix(p.c0.begin(), p.c0.begin() + 2 * p.nmo2)};
    Matrix c1two;
    run(two, c1two, 2);
    for (std::int64_t k = 0; k < 2 * p.ncf; ++k)
        EXPECT_NEAR(c1[std::size_t(k)], c1two[std::size_t(k)], 1e-12);

    // An orbital the guess needs is never dropped silently.
    EXPECT_SCF_FATAL(run(p, c1, 3), "GUESS module", "Guess Orbitals Linearly Dependent in Current Basis");
}

TEST_F(Project, MoreOrbitalsThanTheCurrentBasisHoldsAreRefused)
{
    // A tiny current basis: three orbitals cannot live in two functions.
    const Problem p = random_problem(2, 4, 3, 6u);
    Matrix c1;
    EXPECT_SCF_FATAL(run(p, c1, 1), "GUESS module", "Orbital count outside the bases of the projection");
}

TEST_F(Project, OverlapThatIsNotPositiveDefiniteIsFatal)
{
    Problem p{2, 1, 1, {1.0, 2.0, 2.0, 1.0}, {1.0, 0.0}, {1.0}};
    Matrix c1;
    EXPECT_SCF_FATAL(run(p, c1, 1), "GUESS module", "Unable to Convert Coeff Matrix! parameters:2 0");
}

TEST_F(Project, NonFiniteGuessOrbitalsNeverReachTheResult)
{
    Problem p = random_problem(4, 3, 2, 8u);
    p.c0[1] = std::nan("");
    Matrix c1;
    EXPECT_EXIT(run(p, c1, 1), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to Diagonalize Composite Overlap!|Linearly Dependent in Current Basis");
}

} // namespace
