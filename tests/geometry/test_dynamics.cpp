// The molecular-dynamics routines: the initial velocities against the
// temperature they are drawn for, and the Verlet integrator with its kinetic
// energy on a harmonic model, whose total energy it must keep.
#include "test_opt_fixture.hpp"

#include "core/constants.hpp"
#include "core/params.hpp"
#include "geometry/dynamics.hpp"

#include <cmath>
#include <regex>

namespace {

using opttest::OptTest;

class Dynamics : public OptTest {
protected:
    void SetUp() override
    {
        OptTest::SetUp();
        zam::setival("accu", 15);
        zam::defparms();
        zam::setconst();
    }
};

double printed_initial_energy(const std::string& out)
{
    const std::regex line(R"(Initial kinetic energy=\s+(\S+))");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, line)) << out;
    return m.size() > 1 ? std::stod(m[1].str()) : 0.0;
}

TEST_F(Dynamics, WithoutForcesTheStartHasTheTemperatureOfEachFreeMode)
{
    // Bent triatomic (f = 3N - 6 = 3) and a linear one (f = 3N - 5 = 4):
    // kinetic energy f k T (the Part's scale gives k T per degree of freedom).
    struct Case {
        std::vector<double> xyz;
        int f;
    };
    const std::vector<Case> cases{{{0.0, 0.0, 0.0, 1.4, 1.1, 0.0, -1.4, 1.1, 0.0}, 3},
                                  {{0.0, 0.0, -2.2, 0.0, 0.0, 0.0, 0.0, 0.0, 2.2}, 4}};
    const std::vector<double> masses{15.995, 1.008, 1.008};
    const std::vector<double> zero(9, 0.0);
    const double kt = zam::unitcon().bolt * 300.0 / (1.0e-18 / zam::rgetrval("ajou"));
    for (const Case& c : cases) {
        std::vector<double> xnew(9);
        std::int32_t seed = 12345;
        zam::mdinit(3, 20.0, c.xyz, masses, 300.0, xnew, zero, seed);
        EXPECT_NEAR(printed_initial_energy(take_output()), c.f * kt, 1e-10 * kt);
        // No drift of the centre of mass.
        for (int k = 0; k < 3; ++k) {
            double p = 0.0;
            for (int i = 0; i < 3; ++i)
                p += masses[i] * (xnew[3 * i + k] - c.xyz[3 * i + k]);
            EXPECT_NEAR(p, 0.0, 1e-12);
        }
    }
}

TEST_F(Dynamics, OneAtomStartsAtRest)
{
    const std::vector<double> x{0.1, 0.2, 0.3}, masses{4.0}, zero(3, 0.0);
    std::vector<double> xnew(3);
    std::int32_t seed = 7;
    zam::mdinit(1, 10.0, x, masses, 300.0, xnew, zero, seed);
    EXPECT_EQ(xnew, x);
    EXPECT_EQ(printed_initial_energy(take_output()), 0.0);
}

TEST_F(Dynamics, VerletKeepsTheEnergyOfAHarmonicBond)
{
    // Two atoms on a spring k (hartree/bohr^2) along z, masses in amu.
    const double k = 0.5, r0 = 1.4, dt = 5.0;
    const std::vector<double> masses{1.0, 2.0};
    const double massfac = zam::unitcon().amu / zam::unitcon().me;
    auto accel = [&](const std::vector<double>& x) {
        const double f = -k * (x[5] - x[2] - r0); // force on atom 2 along z
        std::vector<double> a(6, 0.0);
        a[2] = -f / (massfac * masses[0]);
        a[5] = f / (massfac * masses[1]);
        return a;
    };
    auto potential = [&](const std::vector<double>& x) { return 0.5 * k * (x[5] - x[2] - r0) * (x[5] - x[2] - r0); };
    std::vector<double> xold{0.0, 0.0, 0.0, 0.0, 0.0, r0 + 0.1};
    std::vector<double> x = xold;
    // First step from rest.
    std::vector<double> a = accel(x);
    for (int i = 0; i < 6; ++i)
        x[i] += 0.5 * a[i] * dt * dt;
    std::vector<double> totals;
    std::vector<double> xnew(6);
    for (int step = 0; step < 200; ++step) {
        a = accel(x);
        zam::mdverlet(2, dt, xold, x, a, xnew);
        const double t = zam::mdkin(2, xnew, xold, masses, dt, massfac);
        totals.push_back(t + potential(x));
        xold = x;
        x = xnew;
    }
    const auto [lo, hi] = std::minmax_element(totals.begin(), totals.end());
    EXPECT_LT(*hi - *lo, 1.0e-5);
    EXPECT_NEAR(totals.front(), potential({0, 0, 0, 0, 0, r0 + 0.1}), 1.0e-4);
}

TEST_F(Dynamics, GeneralisedInverseLeavesSmallEigenvalues)
{
    // diag(4, 2, 0.001) turned about z: 4 and 2 inverted, 0.001 kept.
    const double c = std::cos(0.3), s = std::sin(0.3);
    std::vector<double> a{4 * c * c + 2 * s * s, (4 - 2) * c * s, 0, (4 - 2) * c * s, 4 * s * s + 2 * c * c, 0,
                          0,                     0,               0.001};
    double product = 0.0;
    EXPECT_EQ(zam::mdginv(3, a, 1.0e-4, product), 2);
    EXPECT_NEAR(product, 8.0, 1e-12);
    EXPECT_NEAR(a[0], c * c / 4 + s * s / 2, 1e-12);
    EXPECT_NEAR(a[8], 0.001, 1e-15);
}

} // namespace
