// The turn of orbitals into another frame of their molecule, shell by
// shell: an orbital of every kind of shell the evaluator has (s, p, sp,
// spherical and Cartesian d and f, generally contracted sets), turned or
// mirrored and shifted with its centres, has at every point the value the
// old orbital has at the point carried back, phi_new(r) = phi_old(R^T (r -
// t)), far from the points the turn was fitted on; a shell without an
// evaluator (g) cannot be turned.
#include "dft/aovalues.hpp"
#include "hand_basis.hpp"
#include "scf/orbital_turn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using dfttest::HandShell;

class OrbitalTurnShells : public ::testing::Test {
protected:
    void SetUp() override { zam::allocmem(200000); }
    void TearDown() override { zam::freework(); }
};

// The turn by `angle` about the axis u (unit), times -1 for a mirror image.
zam::Mat3 turn(const std::array<double, 3>& u, double angle, bool mirror)
{
    const double c = std::cos(angle), s = std::sin(angle), sign = mirror ? -1.0 : 1.0;
    zam::Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = u[std::size_t(i)] * u[std::size_t(j)] * (1.0 - c) + (i == j ? c : 0.0);
            if (i != j) {
                const int k = 3 - i - j;
                const double e = (j == (i + 1) % 3) ? -1.0 : 1.0; // -eps_ijk
                v += e * s * u[std::size_t(k)];
            }
            r[std::size_t(i + 3 * j)] = sign * v;
        }
    return r;
}

std::vector<HandShell> every_kind()
{
    return {
        {1, 1, {30.0, 5.0, 0.8}, {{0.2, 0.5, 0.4}, {-0.1, 0.3, 0.9}}}, // s, two sets
        {3, 1, {4.0, 0.9}, {{0.3, 0.7}, {0.5, 0.6}}},                  // sp
        {2, 2, {2.0, 0.4}, {{0.6, 0.5}}},                              // p
        {4, 1, {1.1}, {{1.0}}},                                        // spherical d
        {5, 2, {1.5, 0.5}, {{0.4, 0.7}, {0.9, -0.2}}},                 // Cartesian d, two sets
        {6, 1, {0.9}, {{1.0}}},                                        // spherical f
        {7, 2, {1.3, 0.6}, {{0.5, 0.6}}},                              // Cartesian f
    };
}

// The orbital with coefficients c of the basis on centres xyz at points.
std::vector<double> orbital_at(const dfttest::HandBasis& b, const std::vector<double>& xyz,
                               const std::vector<double>& points, const std::vector<double>& c)
{
    const std::int32_t npts = std::int32_t(points.size() / 3);
    std::vector<double> v(std::size_t(npts) * std::size_t(b.ncf), 0.0);
    zam::AOVal(npts, b.ncs, b.ncf, points, xyz, b.factors, b.basdat, b.inx, 1.0e30, b.amin, v);
    std::vector<double> phi(std::size_t(npts), 0.0);
    for (std::int32_t p = 0; p < npts; ++p)
        for (std::int32_t k = 0; k < b.ncf; ++k)
            phi[std::size_t(p)] += v[std::size_t(p) * std::size_t(b.ncf) + std::size_t(k)] * c[std::size_t(k)];
    return phi;
}

TEST_F(OrbitalTurnShells, TurnedOrbitalTakesTheOldValuesAtThePointsCarriedBack)
{
    const dfttest::HandBasis b = dfttest::hand_basis(every_kind());
    const std::vector<double> old_xyz{0.1, -0.3, 0.2, 1.2, 0.8, -1.9};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> any(-1.0, 1.0);
    const double n = std::sqrt(14.0);
    const std::array<double, 3> shift{0.4, -1.1, 0.7};
    for (const bool mirror : {false, true}) {
        const zam::Mat3 r = turn({1.0 / n, 2.0 / n, 3.0 / n}, 37.0 * std::numbers::pi / 180.0, mirror);
        std::vector<double> new_xyz(6);
        for (std::size_t a = 0; a < 2; ++a)
            for (std::size_t i = 0; i < 3; ++i) {
                new_xyz[3 * a + i] = shift[i];
                for (std::size_t j = 0; j < 3; ++j)
                    new_xyz[3 * a + i] += r[i + 3 * j] * old_xyz[3 * a + j];
            }
        const auto turns = zam::shell_turns(b.ncs, b.inx, b.basdat, new_xyz, r);
        ASSERT_TRUE(turns.has_value());
        std::vector<double> c(std::size_t(b.ncf));
        for (double& x : c)
            x = any(random);
        std::vector<double> turned = c;
        zam::turn_orbitals(b.ncs, b.inx, *turns, b.ncf, 1, turned);

        // Points anywhere about the molecule, and each carried back.
        std::vector<double> points, back;
        for (int k = 0; k < 60; ++k) {
            std::array<double, 3> p{};
            for (std::size_t i = 0; i < 3; ++i)
                p[i] = new_xyz[3 * std::size_t(k % 2) + i] + 1.5 * any(random);
            for (std::size_t i = 0; i < 3; ++i) {
                double x = 0.0;
                for (std::size_t j = 0; j < 3; ++j)
                    x += r[j + 3 * i] * (p[j] - shift[j]);
                points.push_back(p[i]);
                back.push_back(x);
            }
        }
        const std::vector<double> now = orbital_at(b, new_xyz, points, turned);
        const std::vector<double> then = orbital_at(b, old_xyz, back, c);
        double size = 0.0;
        for (const double x : then)
            size = std::max(size, std::abs(x));
        ASSERT_GT(size, 0.1);
        for (std::size_t p = 0; p < now.size(); ++p)
            EXPECT_NEAR(now[p], then[p], 1.0e-10 * size) << (mirror ? "mirror" : "turn") << ", point " << p;
    }
}

TEST_F(OrbitalTurnShells, ShellsWithoutAnEvaluatorAreNotTurned)
{
    const dfttest::HandBasis b = dfttest::hand_basis({{2, 1, {1.0}, {{1.0}}}, {8, 1, {0.7}, {{1.0}}}});
    const std::vector<double> xyz{0.0, 0.0, 0.0};
    EXPECT_FALSE(zam::shell_turns(b.ncs, b.inx, b.basdat, xyz, turn({0.0, 0.0, 1.0}, 0.5, false)).has_value());
}

} // namespace
