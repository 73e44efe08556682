// Potential integrals by Rys quadrature: closed forms for two s primitives,
// the far-point limit, and every pair of angular classes against the
// independent McMurchie-Davidson oracle (which uses its own Boys function,
// not the program's Boys or Rys routines).
#include "integrals/oneel/potential.hpp"

#include "integrals/oneel/boys.hpp"
#include "oracle_oneint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using zam::Vec3;

// Two primitive Gaussians with exponents a and b on centres A and B. Their product is one Gaussian
// of exponent zeta() about P(), scaled by K(), and the closed forms below are built from these
// three.
struct Pair {
    double a, b;
    Vec3 A, B;
    double zeta() const { return a + b; }
    double r2() const
    {
        return (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]);
    }
    // For the exponents 0.9 and 1.6 of the first test, zeta is 2.5 and r2 is 1.42, so K is
    // exp(-0.576 * 1.42), about 0.44. It is 1 when the centres coincide.
    double K() const { return std::exp(-a * b / zeta() * r2()); }
    Vec3 P() const
    {
        return {(a * A[0] + b * B[0]) / zeta(), (a * A[1] + b * B[1]) / zeta(), (a * A[2] + b * B[2]) / zeta()};
    }
    // The factor the one-electron driver passes for coefficient c.
    double factor(double c) const { return c * K() * std::pow(zeta(), -1.5); }
};

TEST(Potential, TwoSPrimitivesGiveTheBoysClosedForm)
{
    const Pair pair{0.9, 1.6, {0.1, -0.3, 0.4}, {0.7, 0.2, -0.5}};
    const double c = 1.7;
    const Vec3 P = pair.P();
    // The first point is P itself, so T = 0 is also covered inside the loop.
    const Vec3 points[] = {P, {1.0, 1.0, 1.0}, {-2.0, 0.5, 3.0}, {0.3, 0.0, -0.2}};
    for (const Vec3& C : points) {
        std::vector<double> out(1);
        zam::rysnuc(1, 1, pair.a, pair.b, pair.factor(c), pair.A, pair.B, C, out);
        const double t = pair.zeta() *
                         ((P[0] - C[0]) * (P[0] - C[0]) + (P[1] - C[1]) * (P[1] - C[1]) + (P[2] - C[2]) * (P[2] - C[2]));
        const double f0 = double(oracle::boys(0, t)[0]);
        // pair.factor(c) already carries c, K and zeta^-1.5, so rysnuc has to supply the remaining
        // 2 pi sqrt(zeta) F_0.
        const double expected = c * 2.0 * std::numbers::pi / pair.zeta() * pair.K() * f0;
        EXPECT_NEAR(out[0], expected, 1e-14 * std::fabs(expected)) << "T = " << t;
        EXPECT_EQ(zam::oneqp().nroot, 1);
    }
    // The point on P: T = 0 and F_0 = 1.
    std::vector<double> out(1);
    zam::rysnuc(1, 1, pair.a, pair.b, pair.factor(1.0), pair.A, pair.B, P, out);
    EXPECT_NEAR(out[0], 2.0 * std::numbers::pi / pair.zeta() * pair.K(), 1e-14);

    // Far away the charge distribution looks like a point charge.
    const Vec3 far{P[0] + 30.0, P[1] - 40.0, P[2]};
    // The offset (30, -40, 0) has length 50, so T = 2.5 * 2500 = 6250. There F_0 equals sqrt(pi /
    // T) / 2 to double precision, which is why a tight relative tolerance holds.
    zam::rysnuc(1, 1, pair.a, pair.b, pair.factor(c), pair.A, pair.B, far, out);
    // (pi / zeta)^1.5 * K is the overlap of the two primitives, that is, the total charge seen
    // from afar.
    const double point_charge = c * std::pow(std::numbers::pi / pair.zeta(), 1.5) * pair.K() / 50.0;
    EXPECT_NEAR(out[0], point_charge, 1e-13 * point_charge);
}

TEST(Potential, EveryClassPairMatchesTheOracle)
{
    const Pair pairs[] = {
        {1.3, 0.7, {0.2, -0.5, 0.9}, {-0.4, 0.6, 0.1}},
        {0.35, 2.4, {1.0, 0.3, -0.2}, {0.1, -0.8, 0.5}},
    };
    const Vec3 points[] = {{0.5, 0.5, -0.5}, {-1.5, 2.0, 0.8}};
    for (const Pair& pair : pairs)
        for (const Vec3& C : points)
            for (int c1 = 1; c1 <= 8; ++c1)
                for (int c2 = 1; c2 <= 8; ++c2) {
                    const auto comp1 = zam::cart_powers(c1);
                    const auto comp2 = zam::cart_powers(c2);
                    std::vector<double> out(comp1.size() * comp2.size());
                    // The s-type normalisation is used for every class. It multiplies both the
                    // result and the reference, so it only sets their magnitude.
                    const double c = std::pow(2.0 * pair.a / std::numbers::pi, 0.75) *
                                     std::pow(2.0 * pair.b / std::numbers::pi, 0.75);
                    zam::rysnuc(c1, c2, pair.a, pair.b, pair.factor(c), pair.A, pair.B, C, out);
                    // Integer division: powers 1 and 2 give 5 / 2 = 2 roots.
                    EXPECT_EQ(zam::oneqp().nroot, (zam::class_power(c1) + zam::class_power(c2) + 2) / 2);
                    std::vector<double> ref(out.size());
                    // The floor keeps the tolerance at 1e-15 or more when a whole block is tiny or
                    // zero by symmetry.
                    double scale = 1e-3;
                    for (std::size_t m1 = 0; m1 < comp1.size(); ++m1)
                        for (std::size_t m2 = 0; m2 < comp2.size(); ++m2) {
                            const oracle::Pow la{comp1[m1][0], comp1[m1][1], comp1[m1][2]};
                            const oracle::Pow lb{comp2[m2][0], comp2[m2][1], comp2[m2][2]};
                            const double v = double(
                                oracle::real(c) * oracle::potential(la, lb, pair.a, pair.b, {pair.A[0], pair.A[1], pair.A[2]},
                                                                    {pair.B[0], pair.B[1], pair.B[2]}, {C[0], C[1], C[2]}));
                            // The second shell's component runs fastest, the layout expected of
                            // out.
                            ref[m1 * comp2.size() + m2] = v;
                            scale = std::max(scale, std::fabs(v));
                        }
                    // Compared only after the block is complete, because scale is its largest
                    // reference value; small elements left by cancellation are not held to their
                    // own relative error.
                    for (std::size_t n = 0; n < out.size(); ++n)
                        ASSERT_NEAR(out[n], ref[n], 1e-12 * scale) << "classes " << c1 << "," << c2 << " at " << n;
                }
}

} // namespace
