// The rotation angles of the localisation sweeps: each Boys or
// Pipek-Mezey rotation brings its pair to the maximum of the pair's share
// of the functional over all angles (checked by a scan), including the
// degenerate Boys pair whose ratio is replaced by the tangent of pi/8.
#include "scf/localise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace {

// One pair of three symmetric matrices: (i,i), (i,j), (j,j) each.
struct BoysPair {
    std::array<double, 3> ii, ij, jj;
};

// Sum over the three matrices of (i,i)^2 + (j,j)^2 after the rotation
// i' = c i + s j, j' = -s i + c j.
double boys_value(const BoysPair& p, double s)
{
    const double c = std::sqrt(1.0 - s * s);
    double sum = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double a = c * c * p.ii[k] + 2.0 * c * s * p.ij[k] + s * s * p.jj[k];
        const double b = s * s * p.ii[k] - 2.0 * c * s * p.ij[k] + c * c * p.jj[k];
        sum += a * a + b * b;
    }
    return sum;
}

double best_over_angles(const auto& value)
{
    double best = -1e300;
    for (int k = -20000; k <= 20000; ++k)
        best = std::max(best, value(std::sin(k * M_PI / 40000.0)));
    return best;
}

TEST(BoysSine, RotationReachesThePairMaximum)
{
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        BoysPair p;
        for (std::size_t k = 0; k < 3; ++k) {
            p.ii[k] = u(engine);
            p.jj[k] = u(engine);
            // Near-localised pairs as well as strongly mixed ones.
            p.ij[k] = u(engine) * (trial % 2 ? 1.0 : 0.01);
        }
        std::array<double, 3> m{}, d{};
        for (std::size_t k = 0; k < 3; ++k) {
            m[k] = p.ij[k];
            d[k] = p.jj[k] - p.ii[k];
        }
        const double s = zam::boys_sine(m, d);
        const double best = best_over_angles([&](double x) { return boys_value(p, x); });
        EXPECT_GE(boys_value(p, s), best - 1e-7) << trial;
    }
}

TEST(BoysSine, DegeneratePairTurnsByPiOver32AgainstB)
{
    const std::array<double, 3> zero{0.0, 0.0, 0.0};
    EXPECT_NEAR(zam::boys_sine(zero, zero), std::sin(M_PI / 32.0), 1e-12);
    // |A| below 1e-6 with B > 0: the tangent of -pi/8.
    const std::array<double, 3> m{1e-4, 0.0, 0.0}, d{2e-4, 0.0, 0.0};
    const double s = zam::boys_sine(m, d);
    EXPECT_NEAR(std::abs(s), std::sin(M_PI / 32.0), 1e-12);
    EXPECT_LT(s, 0.0);
}

// Per atom: populations Qii, Qjj and the cross term P = 2 Qij; the rotation
// i' = c i - s j, j' = s i + c j.
struct PipekAtom {
    double qii, qjj, p;
};

double pipek_value(const std::vector<PipekAtom>& atoms, double s)
{
    const double c = std::sqrt(1.0 - s * s);
    double sum = 0.0;
    for (const PipekAtom& a : atoms) {
        const double qij = 0.5 * a.p;
        const double i = c * c * a.qii - 2.0 * c * s * qij + s * s * a.qjj;
        const double j = s * s * a.qii + 2.0 * c * s * qij + c * c * a.qjj;
        sum += i * i + j * j;
    }
    return sum;
}

TEST(PipekSine, RotationReachesThePairMaximum)
{
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<PipekAtom> atoms(3);
        for (PipekAtom& a : atoms)
            a = {u(engine), u(engine), (u(engine) - 0.5) * (trial % 2 ? 1.0 : 0.02)};
        double a = 0.0, b = 0.0;
        for (const PipekAtom& t : atoms) {
            a += (t.qjj - t.qii) * (t.qjj - t.qii) - t.p * t.p;
            b += (t.qjj - t.qii) * t.p;
        }
        const double s = zam::pipek_sine(a, b, 1e-15);
        const double best = best_over_angles([&](double x) { return pipek_value(atoms, x); });
        EXPECT_GE(pipek_value(atoms, s), best - 1e-7) << trial;
    }
}

} // namespace
