// The two-electron oracle against what does not depend on it: the closed
// form of (ss|ss) through the error function, the derivative relations that
// give p and d functions from s functions (by finite differences in long
// double), the permutational symmetry of (ab|cd), translation invariance,
// and the order of the Cartesian components.
#include "oracle_eri.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using oracle::Point;
using oracle::Pow;
using oracle::real;

const Pow s{0, 0, 0};

// (ss|ss) = 2 pi^(5/2)/(p q sqrt(p + q)) K_ab K_cd F0(T), with
// F0(T) = sqrt(pi/T) erf(sqrt T)/2.
real ssss(real a, real b, real c, real d, const Point& A, const Point& B, const Point& C, const Point& D)
{
    const real p = a + b;
    const real q = c + d;
    real ab2 = 0, cd2 = 0, pq2 = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        ab2 += (A[k] - B[k]) * (A[k] - B[k]);
        cd2 += (C[k] - D[k]) * (C[k] - D[k]);
        const real P = (a * A[k] + b * B[k]) / p;
        const real Q = (c * C[k] + d * D[k]) / q;
        pq2 += (P - Q) * (P - Q);
    }
    const real T = p * q / (p + q) * pq2;
    const real f0 = T < 1.0e-30L ? 1.0L : 0.5L * std::sqrt(oracle::pi / T) * std::erf(std::sqrt(T));
    return 2.0L * std::pow(oracle::pi, 2.5L) / (p * q * std::sqrt(p + q)) * std::exp(-a * b / p * ab2) *
           std::exp(-c * d / q * cd2) * f0;
}

TEST(OracleEri, SsssClosedForm)
{
    const Point O{0, 0, 0};
    EXPECT_NEAR(double(oracle::eri(s, s, s, s, 1, 1, 1, 1, O, O, O, O)), double(std::pow(oracle::pi, 2.5L) / 4.0L),
                1.0e-15);
    const Point A{0.1L, -0.3L, 0.7L}, B{1.2L, 0.4L, -0.2L}, C{-0.8L, 0.9L, 0.3L}, D{0.5L, -1.1L, 1.4L};
    const real cases[][4] = {{1.0L, 0.5L, 2.0L, 0.3L}, {10.0L, 0.1L, 0.2L, 5.0L}, {0.05L, 0.07L, 0.09L, 0.02L}};
    for (const auto& e : cases) {
        const real ref = ssss(e[0], e[1], e[2], e[3], A, B, C, D);
        const real got = oracle::eri(s, s, s, s, e[0], e[1], e[2], e[3], A, B, C, D);
        EXPECT_NEAR(double(got / ref), 1.0, 1.0e-14);
    }
}

// First and second derivative of f at 0 by central differences with one
// Richardson step (error of order h^4).
template <class F>
std::array<real, 2> derivatives(F f, real h)
{
    const auto first = [&](real k) { return (f(k) - f(-k)) / (2 * k); };
    const auto second = [&](real k) { return (f(k) - 2 * f(0) + f(-k)) / (k * k); };
    return {(4 * first(h / 2) - first(h)) / 3, (4 * second(h / 2) - second(h)) / 3};
}

TEST(OracleEri, HigherFunctionsFromDerivativesOfSFunctions)
{
    // d/dA_x of g_s(A) = 2a x_A g_s, so (p_x s|ss) = (1/2a) d/dA_x (ss|ss)
    // and (d_xx s|ss) = ((1/4a^2) d^2/dA_x^2 + (1/2a)) (ss|ss).
    const real a = 0.8L, b = 0.6L, c = 1.3L, d = 0.4L;
    const Point A{0.2L, 0.1L, -0.3L}, B{-0.5L, 0.7L, 0.2L}, C{0.9L, -0.4L, 0.6L}, D{0.1L, 0.3L, 1.0L};
    const real f0 = oracle::eri(s, s, s, s, a, b, c, d, A, B, C, D);
    for (std::size_t dir = 0; dir < 3; ++dir) {
        const auto moved_a = [&](real h) {
            Point X = A;
            X[dir] += h;
            return oracle::eri(s, s, s, s, a, b, c, d, X, B, C, D);
        };
        const std::array<real, 2> dv = derivatives(moved_a, 1.0e-3L);
        Pow p{0, 0, 0};
        p[dir] = 1;
        Pow dd{0, 0, 0};
        dd[dir] = 2;
        EXPECT_NEAR(double(oracle::eri(p, s, s, s, a, b, c, d, A, B, C, D)), double(dv[0] / (2 * a)), 1.0e-11);
        EXPECT_NEAR(double(oracle::eri(dd, s, s, s, a, b, c, d, A, B, C, D)),
                    double(dv[1] / (4 * a * a) + f0 / (2 * a)), 1.0e-9);
    }
    // (ss|s p_y) from the fourth centre.
    const auto moved_d = [&](real h) {
        Point X = D;
        X[1] += h;
        return oracle::eri(s, s, s, s, a, b, c, d, A, B, C, X);
    };
    EXPECT_NEAR(double(oracle::eri(s, s, s, Pow{0, 1, 0}, a, b, c, d, A, B, C, D)),
                double(derivatives(moved_d, 1.0e-3L)[0] / (2 * d)), 1.0e-11);
}

TEST(OracleEri, PermutationSymmetryAndTranslation)
{
    const Pow px{1, 0, 0}, dxy{1, 1, 0}, fxyz{1, 1, 1}, dzz{0, 0, 2};
    const real a = 0.9L, b = 0.35L, c = 1.7L, d = 0.6L;
    const Point A{0.2L, 0.1L, -0.3L}, B{-0.5L, 0.7L, 0.2L}, C{0.9L, -0.4L, 0.6L}, D{0.1L, 0.3L, 1.0L};
    const real v = oracle::eri(px, dxy, fxyz, dzz, a, b, c, d, A, B, C, D);
    EXPECT_NEAR(double(oracle::eri(dxy, px, fxyz, dzz, b, a, c, d, B, A, C, D) / v), 1.0, 1.0e-14);
    EXPECT_NEAR(double(oracle::eri(px, dxy, dzz, fxyz, a, b, d, c, A, B, D, C) / v), 1.0, 1.0e-14);
    EXPECT_NEAR(double(oracle::eri(fxyz, dzz, px, dxy, c, d, a, b, C, D, A, B) / v), 1.0, 1.0e-14);
    const Point shift{0.3L, -1.2L, 2.5L};
    const auto moved = [&](const Point& X) { return Point{X[0] + shift[0], X[1] + shift[1], X[2] + shift[2]}; };
    EXPECT_NEAR(double(oracle::eri(px, dxy, fxyz, dzz, a, b, c, d, moved(A), moved(B), moved(C), moved(D)) / v), 1.0,
                1.0e-13);
}

TEST(OracleEri, ComponentOrderAndContractedBlocks)
{
    EXPECT_EQ(oracle::cartesian_components(1), (std::vector<Pow>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(oracle::cartesian_components(2),
              (std::vector<Pow>{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}));
    const std::vector<Pow> f = oracle::cartesian_components(3);
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[1], (Pow{2, 1, 0}));
    EXPECT_EQ(f[3], (Pow{1, 2, 0}));
    EXPECT_EQ(f[9], (Pow{0, 0, 3}));
    EXPECT_EQ(oracle::cartesian_components(4).size(), 15u);

    // A contracted block is the coefficient-weighted sum of its primitives,
    // position 4 fastest.
    const oracle::ContractedShell sp{1, {0.1L, 0.2L, 0.3L}, {1.0L, 0.3L}, {0.6L, 0.4L}};
    const oracle::ContractedShell ss{0, {-0.4L, 0.0L, 0.5L}, {0.8L}, {2.0L}};
    const std::vector<real> block = oracle::eri_block(sp, ss, ss, sp);
    ASSERT_EQ(block.size(), 9u);
    real direct = 0.0L;
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t m = 0; m < 2; ++m)
            direct += sp.coefs[i] * 2.0L * 2.0L * sp.coefs[m] *
                      oracle::eri(Pow{0, 1, 0}, s, s, Pow{0, 0, 1}, sp.exps[i], 0.8L, 0.8L, sp.exps[m], sp.centre,
                                  ss.centre, ss.centre, sp.centre);
    EXPECT_NEAR(double(block[1 * 3 + 2] / direct), 1.0, 1.0e-15);
}

} // namespace
