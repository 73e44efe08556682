// The CPHF's orbital-space algebra against finite differences of the
// density of a perturbed eigenproblem (random symmetric Fock and positive
// definite overlap matrices, solved here by Loewdin orthogonalisation), and
// the element-wise steps and the convergence line.
#include "common/test_scratch.hpp"

#include "core/eigen.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/orbalg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

// Order of the test matrices; a packed triangle then has nt = 7 * 8 / 2 = 28 elements.
constexpr i64 n = 7;
constexpr i64 nt = n * (n + 1) / 2;

// Square matrices are stored by columns, element (i, j) at j * n + i. With ta set, a(k, i) is
// taken in place of a(i, k), which gives a^T b without forming the transpose.
Mat mul(const Mat& a, const Mat& b, bool ta = false)
{
    Mat c(static_cast<std::size_t>(n * n), 0.0);
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j)
            for (i64 k = 0; k < n; ++k)
                c[static_cast<std::size_t>(j * n + i)] +=
                    (ta ? a[static_cast<std::size_t>(i * n + k)] : a[static_cast<std::size_t>(k * n + i)]) * b[static_cast<std::size_t>(j * n + k)];
    return c;
}

// Packed row i starts at i (i + 1) / 2, so element (2, 1) is p[4]; it goes to both m(2, 1) and
// m(1, 2).
Mat square(const double* p)
{
    Mat m(static_cast<std::size_t>(n * n));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            m[static_cast<std::size_t>(j * n + i)] = m[static_cast<std::size_t>(i * n + j)] = p[i * (i + 1) / 2 + j];
    return m;
}

std::vector<double> packed(const Mat& m)
{
    std::vector<double> p(static_cast<std::size_t>(nt));
    // Only the lower triangle is read, so a rounding difference between m(i, j) and m(j, i) is
    // dropped.
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            p[static_cast<std::size_t>(i * (i + 1) / 2 + j)] = m[static_cast<std::size_t>(j * n + i)];
    return p;
}

// The seed fixes the sequence, so a run can be repeated. diag adds diag * (i + 1) to diagonal
// element i: 0.4 spreads the levels of the Fock matrix, and 1.0 lifts an overlap's diagonal to at
// least 0.7, because solve needs positive overlap eigenvalues.
std::vector<double> random_packed(unsigned seed, double diag = 0.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<double> p(static_cast<std::size_t>(nt));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            p[static_cast<std::size_t>(i * (i + 1) / 2 + j)] = u(rng) + (i == j ? diag * double(i + 1) : 0.0);
    return p;
}

// Orbital k is column k of c, starting at k * n, and belongs to energy e[k].
struct Orbitals {
    Mat c;
    std::vector<double> e;
};

// F C = S C e by S^(-1/2).
Orbitals solve(const Mat& f, const Mat& s)
{
    // lapdiag replaces its matrix by the eigenvectors, one per column, so it works on a copy of s.
    Mat u = s, work(static_cast<std::size_t>(n * n));
    std::vector<double> w(static_cast<std::size_t>(n));
    zam::lapdiag(u, n, work, w);
    Mat x(static_cast<std::size_t>(n * n), 0.0);
    // X = U w^(-1/2) U^T. The division by sqrt(w) needs a positive definite s; a zero or negative
    // eigenvalue would spread infinities or NaNs through the result.
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j)
            for (i64 k = 0; k < n; ++k)
                x[static_cast<std::size_t>(j * n + i)] += u[static_cast<std::size_t>(k * n + i)] * u[static_cast<std::size_t>(k * n + j)] / std::sqrt(w[static_cast<std::size_t>(k)]);
    // X is symmetric, so X F X is the transformed matrix without a separate transpose.
    Mat fp = mul(mul(x, f), x);
    Orbitals o;
    o.e.resize(static_cast<std::size_t>(n));
    zam::lapdiag(fp, n, work, o.e);
    // Going back with X makes the orbitals orthonormal over s, C^T S C = 1.
    o.c = mul(x, fp);
    return o;
}

// occ C_occ C_occ^T, packed.
std::vector<double> density(const Orbitals& o, i64 nocc, double occ)
{
    // Each orbital enters twice as a product, so the arbitrary sign of an eigenvector cancels.
    // That is why the tests can subtract densities from separate solves, where coefficients might
    // differ in sign.
    Mat d(static_cast<std::size_t>(n * n), 0.0);
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j)
            for (i64 k = 0; k < nocc; ++k)
                d[static_cast<std::size_t>(j * n + i)] += occ * o.c[static_cast<std::size_t>(k * n + i)] * o.c[static_cast<std::size_t>(k * n + j)];
    return packed(d);
}

// Returns a + l b as a square matrix ready for solve; the packed inputs stay as they are for the
// step with -l.
Mat plus(const std::vector<double>& a, double l, const std::vector<double>& b)
{
    std::vector<double> p(a);
    for (std::size_t k = 0; k < p.size(); ++k)
        p[k] += l * b[k];
    return square(p.data());
}

// Prepares the parameters and work pool once for the suite, then sets a mark before each test and
// returns to it afterwards.
class OrbAlg : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        // The pool belongs to the whole process, so it is allocated only when no earlier suite has
        // done so.
        if (zam::work_pool().length == 0)
            zam::allocmem(100'000);
    }
    void SetUp() override { zam::mmark(); }
    void TearDown() override { zam::retmark(); }
};

// d1update(2, F1) = [D(l) - D(-l)] / 2l for F0 + l F1 with S = 1; a shift
// moves every denominator; dens1xyz matches the generalised problem with
// S + l S1, closed (2, 1/2) and open (1, 1) weights; its coefficients give
// 2 (C1 C_occ^T + C_occ C1^T) = D1.
TEST_F(OrbAlg, UpdatesAreDerivativesOfTheDensity)
{
    constexpr i64 nocc = 3;
    // The error of a central difference falls as l^2 = 1e-8, and rounding adds about 1e-16 / 2e-4
    // = 5e-13; the tolerance of 1e-7 leaves room for both.
    constexpr double l = 1e-4;
    const auto f0 = random_packed(1, 0.4), f1 = random_packed(2);
    std::vector<double> unit(static_cast<std::size_t>(nt), 0.0);
    for (i64 i = 0; i < n; ++i)
        unit[static_cast<std::size_t>(i * (i + 1) / 2 + i)] = 1.0;
    // With a unit overlap held fixed, the density changes only through mixing of occupied and
    // virtual orbitals.
    const Mat s = square(unit.data());
    const Orbitals o = solve(square(f0.data()), s);
    std::vector<double> d1(static_cast<std::size_t>(nt)), w1(static_cast<std::size_t>(n * n)), w2(static_cast<std::size_t>(n * n));
    zam::d1update(2.0, n, nocc, 0.0, f1, o.c, o.e, d1, w1, w2);
    // The occupation 2.0 must agree with the factor given to d1update, or the two sides differ by
    // a constant ratio.
    const auto dp = density(solve(plus(f0, l, f1), s), nocc, 2.0), dm = density(solve(plus(f0, -l, f1), s), nocc, 2.0);
    for (i64 k = 0; k < nt; ++k)
        EXPECT_NEAR(d1[static_cast<std::size_t>(k)], (dp[static_cast<std::size_t>(k)] - dm[static_cast<std::size_t>(k)]) / (2 * l), 1e-7) << k;

    // A shift: the same update for energies with the virtual ones raised.
    std::vector<double> shifted(static_cast<std::size_t>(nt)), e2 = o.e;
    // Raising e_a by 0.3 turns e_i - e_a into e_i - e_a - 0.3, the denominator with the shift. The
    // orbitals stay the same.
    for (i64 a = nocc; a < n; ++a)
        e2[static_cast<std::size_t>(a)] += 0.3;
    zam::d1update(2.0, n, nocc, 0.3, f1, o.c, o.e, shifted, w1, w2);
    zam::d1update(2.0, n, nocc, 0.0, f1, o.c, e2, d1, w1, w2);
    for (i64 k = 0; k < nt; ++k)
        EXPECT_NEAR(shifted[static_cast<std::size_t>(k)], d1[static_cast<std::size_t>(k)], 1e-14);

    // dens1xyz against S + l S1.
    const auto s0 = random_packed(3, 1.0);
    // The three components lie one after another, component c starting at c * nt.
    std::vector<double> f3, s3;
    for (unsigned c = 0; c < 3; ++c) {
        const auto fc = random_packed(10 + c), sc = random_packed(20 + c);
        f3.insert(f3.end(), fc.begin(), fc.end());
        s3.insert(s3.end(), sc.begin(), sc.end());
    }
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        const double occ = closed ? 2.0 : 1.0;
        const Orbitals g = solve(square(f0.data()), square(s0.data()));
        const auto d0 = density(g, nocc, occ);
        std::vector<double> d3(static_cast<std::size_t>(3 * nt)), c1(static_cast<std::size_t>(3 * n * nocc));
        // d0 carries the same occupation as the closed flag stands for. The coefficients in c1 are
        // checked only in the closed pass.
        zam::dens1xyz(closed, n, nt, nocc, g.c, g.e, d0, f3, s3, d3, closed, c1);
        for (i64 c = 0; c < 3; ++c) {
            const std::vector<double> fc(f3.begin() + c * nt, f3.begin() + (c + 1) * nt),
                sc(s3.begin() + c * nt, s3.begin() + (c + 1) * nt);
            // Fock and overlap matrices move together with the same l. The moving overlap also
            // changes the normalisation of the occupied orbitals, which the check with S = 1
            // cannot show.
            const auto up = density(solve(plus(f0, l, fc), plus(s0, l, sc)), nocc, occ);
            const auto um = density(solve(plus(f0, -l, fc), plus(s0, -l, sc)), nocc, occ);
            for (i64 k = 0; k < nt; ++k)
                EXPECT_NEAR(d3[static_cast<std::size_t>(c * nt + k)], (up[static_cast<std::size_t>(k)] - um[static_cast<std::size_t>(k)]) / (2 * l), 1e-7)
                    << "component " << c << " element " << k;
            if (!closed)
                continue;
            // An algebraic identity with no finite difference in it, hence the tighter tolerance.
            // In c1, orbital k of component c starts at c * n * nocc + k * n.
            for (i64 i = 0; i < n; ++i)
                for (i64 j = 0; j <= i; ++j) {
                    double x = 0.0;
                    for (i64 k = 0; k < nocc; ++k)
                        x += c1[static_cast<std::size_t>(c * n * nocc + k * n + i)] * g.c[static_cast<std::size_t>(k * n + j)] +
                             g.c[static_cast<std::size_t>(k * n + i)] * c1[static_cast<std::size_t>(c * n * nocc + k * n + j)];
                    EXPECT_NEAR(2.0 * x, d3[static_cast<std::size_t>(c * nt + i * (i + 1) / 2 + j)], 1e-12);
                }
        }
    }
}

TEST_F(OrbAlg, ElementWiseSteps)
{
    const std::vector<double> a{1.0, 2.0}, b{-1.0, 0.5, 3.0}, e{0.5, -2.0};
    std::vector<double> x{1, 2, 3, 4, 5, 6}, y{1, 1, 1, 1, 1, 1};
    // y(i, k) -= e(i) x(i, k) with two rows per column: the second element is 1 + 2 * 2 = 5.
    zam::subes1(2, 3, e, x, y);
    EXPECT_EQ(y, (std::vector<double>{0.5, 5, -0.5, 9, -1.5, 13}));
    // x(i, k) is divided by a(i) - b(k) - 0.25; the first denominator is 1 + 1 - 0.25 = 1.75. The
    // numerators 1 to 6 show that subes1 left x alone.
    zam::edenom(2, 3, a, b, 0.25, x);
    EXPECT_EQ(x, (std::vector<double>{1 / 1.75, 2 / 2.75, 3 / 0.25, 4 / 1.25, 5 / -2.25, 6 / -1.25}));
}

// The convergence line: clamped residuals, minutes, the growth flag.
TEST_F(OrbAlg, ConvergenceTestAndItsLine)
{
    const auto dir = zamtest::test_scratch_directory();
    zam::io::open_unit(31, (dir / "conv.out").string(), zam::io::Status::Replace);
    // cphfconv gets no unit number; its line reaches this file through the iout parameter, which
    // must be set first.
    zam::setival("iout", 31);
    std::vector<double> prev{1.0, 1.0, 1.0};
    // conv and grew start at values the first call has to replace.
    std::int32_t conv = -1;
    double rmax = 0.0;
    bool grew = true;
    // Each component's largest magnitude equals the threshold exactly, which still counts as
    // converged.
    const std::vector<double> at{1e-5, -1e-5, 1e-5, 0.0, -1e-5, 1e-5};
    zam::cphfconv(at, 1e-5, 2, 1, 60.0, 120.0, conv, rmax, prev, grew);
    EXPECT_EQ(conv, 1);
    EXPECT_FALSE(grew);
    const std::vector<double> rising{3e-4, 0.0, 2e-6, 0.0, 1e-6, 0.0};
    // All three residuals grow, but the last two stay below 1e-5 and alone would not raise the
    // flag.
    prev = {1e-4, 1e-7, 1e-7};
    zam::cphfconv(rising, 1e-5, 2, 2, 0.0, 0.0, conv, rmax, prev, grew);
    EXPECT_EQ(conv, 0);
    EXPECT_TRUE(grew); // only the first component, above the threshold
    EXPECT_EQ(rmax, 3e-4);
    // prev keeps the true maxima for the next comparison, although the line prints the small ones
    // as 1e-5.
    EXPECT_EQ(prev, (std::vector<double>{3e-4, 2e-6, 1e-6}));
    prev = {1e-7, 1e-7, 1e-7};
    // Without elements the maxima are zero, which counts as converged.
    zam::cphfconv({}, 1e-5, 0, 3, 0.0, 0.0, conv, rmax, prev, grew);
    EXPECT_EQ(conv, 1);
    EXPECT_EQ(rmax, 0.0);
    // Closed before reading, so that the lines are in the file.
    zam::io::close_unit(31);
    std::ifstream in(dir / "conv.out");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "  1     0.1000E-04  0.1000E-04  0.1000E-04     1.00     2.00     F\n"
                          "  2     0.3000E-03  0.1000E-04  0.1000E-04     0.00     0.00     T\n"
                          "  3     0.1000E-04  0.1000E-04  0.1000E-04     0.00     0.00     F\n");
}

} // namespace
