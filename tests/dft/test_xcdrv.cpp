// The exchange-correlation drivers on hand-made points: the open-shell
// driver at equal spins gives what the closed-shell one gives for every
// functional number, points below the threshold are left out, and a user
// mix weighting both VWN fits gets both.
#include "dft/functionals.hpp"
#include "dft/xcdrv.hpp"
#include "dft/xc_lda.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// rho and w hold one value per point, grad three in a row, so component k of point i sits at
// grad[3 * i + k].
struct Points {
    std::vector<double> rho, grad, w;
};

// Densities from 1e-3 to 10 with gradients of either size, and one point
// below the threshold.
Points make_points(int n)
{
    // The fixed seed gives the same points on each run with a given library, so a failing index
    // can be looked up again.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Points p;
    for (int i = 0; i < n; ++i) {
        // The exponent runs from -3 up to 1, spreading the densities evenly in the logarithm: u =
        // 0.5 gives 0.1.
        const double rho = std::pow(10.0, -3.0 + 4.0 * u(rng));
        p.rho.push_back(rho);
        for (int k = 0; k < 3; ++k)
            p.grad.push_back((u(rng) - 0.5) * 2.0 * rho);
        p.w.push_back(0.1 + u(rng));
    }
    // Appended last, so the result holds n + 1 points and the tests find this one at index n - 1
    // of their own count.
    p.rho.push_back(1.0e-12);
    p.grad.insert(p.grad.end(), {1e-13, 0.0, 0.0});
    p.w.push_back(1.0);
    return p;
}

// The mix is shared state that the drivers read, so this has to run before each driver call that
// changes functional.
void set_mix(std::int32_t functional)
{
    double fraction = 0.0;
    if (functional == 23) {
        // A user mix of every piece.
        zam::XcMix& m = zam::xcmix();
        // m refers to the shared mix, so the weights of functional 20 filled in here show through
        // it; those not overwritten below stay in force.
        zam::dftfunset(5, 6, 20, fraction);
        m.xp86l = 0.3, m.xp86nl = 0.2, m.xpw91x = 0.1, m.xpw91l = 0.2, m.xpw91nl = 0.1, m.xoptx = 0.1,
        m.xpbex = 0.2, m.xpbec = 0.3, m.xvwn5 = 0.1;
        return;
    }
    zam::dftfunset(5, 6, functional, fraction);
}

TEST(XcDrivers, OpenShellAtEqualSpinsIsTheClosedShell)
{
    const Points p = make_points(40);
    const int n = int(p.rho.size());
    const double threshold = 1.0e-10;
    for (std::int32_t f = 1; f <= 27; ++f) {
        SCOPED_TRACE(f);
        set_mix(f);
        // The fill of -7.0 marks slots a driver leaves alone, which the checks at the end of the
        // loop rely on.
        std::vector<double> v(n, -7.0), vg(3 * n, -7.0), ed(n, -7.0);
        double exc = 0.0, nel = 0.0;
        zam::xcdrvc(f, n, threshold, 1, p.rho, p.grad, p.w, v, vg, exc, nel, ed);

        // Each spin gets half the density, but p.grad goes unscaled to both spins and to the
        // closed shell, so the test also fixes how the two drivers' gradient arguments relate.
        std::vector<double> half(n), va(n, -7.0), vb(n, -7.0), vga(3 * n, -7.0), vgb(3 * n, -7.0), edo(n, -7.0);
        for (int i = 0; i < n; ++i)
            half[i] = 0.5 * p.rho[i];
        double exc_o = 0.0, nel_o = 0.0;
        zam::xcdrvo(f, n, threshold, half, half, p.grad, p.grad, p.w, va, vb, vga, vgb, exc_o, nel_o, edo);

        EXPECT_NEAR(exc_o, exc, 1.0e-11 * std::abs(exc));
        EXPECT_NEAR(nel_o, nel, 1.0e-12 * nel);
        for (int i = 0; i < n; ++i) {
            // Relative above 1 and absolute below: a potential of -3 allows 3e-10, one of 0.01
            // still 1e-10.
            const double scale = 1.0e-10 * std::max(1.0, std::abs(v[i]));
            EXPECT_NEAR(va[i], v[i], scale) << i;
            EXPECT_NEAR(vb[i], v[i], scale) << i;
            EXPECT_NEAR(edo[i], ed[i], 1.0e-10 * std::max(1.0, std::abs(ed[i]))) << i;
            for (int k = 0; k < 3; ++k) {
                if (f >= 4) {
                    EXPECT_NEAR(vga[3 * i + k], vg[3 * i + k], 1.0e-10 * std::max(1.0, std::abs(vg[3 * i + k])));
                    EXPECT_NEAR(vgb[3 * i + k], vg[3 * i + k], 1.0e-10 * std::max(1.0, std::abs(vg[3 * i + k])));
                } else {
                    // Local functionals never write the gradient vectors.
                    EXPECT_EQ(vg[3 * i + k], -7.0);
                    EXPECT_EQ(vga[3 * i + k], -7.0);
                }
            }
        }
        // The point below the threshold: zero potential, no energy density.
        EXPECT_EQ(v[n - 1], 0.0);
        EXPECT_EQ(ed[n - 1], -7.0);
        EXPECT_EQ(edo[n - 1], -7.0);
    }
}

TEST(XcDrivers, EnergyPerParticleOrPerVolume)
{
    const Points p = make_points(5);
    const int n = int(p.rho.size());
    set_mix(20);
    std::vector<double> v(n), vg(3 * n), per_particle(n), per_volume(n);
    double e1 = 0.0, n1 = 0.0, e2 = 0.0, n2 = 0.0;
    // The fourth argument picks the form of the energy density: 2 per particle, 1 per volume.
    zam::xcdrvc(20, n, 1e-10, 2, p.rho, p.grad, p.w, v, vg, e1, n1, per_particle);
    zam::xcdrvc(20, n, 1e-10, 1, p.rho, p.grad, p.w, v, vg, e2, n2, per_volume);
    double sum = 0.0, count = 0.0;
    // Stops before the last point, which lies below the threshold and gets no energy density.
    for (int i = 0; i < n - 1; ++i) {
        EXPECT_NEAR(per_volume[i], per_particle[i] * p.rho[i], 1e-14 * std::abs(per_volume[i]));
        sum += p.w[i] * per_volume[i];
        count += p.w[i] * p.rho[i];
    }
    // Exact, since the switch may change only the stored density and not the integrated energy.
    EXPECT_EQ(e1, e2);
    EXPECT_NEAR(e1, sum, 1e-12 * std::abs(sum));
    EXPECT_NEAR(n1, count, 1e-12 * count);
}

// With both VWN weights set, each fit enters with its own weight.
TEST(XcDrivers, UserMixWeightsBothVwnFits)
{
    double fraction = 0.0;
    zam::dftfunset(5, 6, 2, fraction);
    zam::XcMix& m = zam::xcmix();
    // With exchange off, only the two correlation fits should be left in the result.
    m.xs = 0.0;
    m.xvwn = 0.25;
    m.xvwn5 = 0.75;
    const std::vector<double> rho{0.01, 0.3, 2.0}, grad(9, 0.0), w{1.0, 1.0, 1.0};
    std::vector<double> v(3), vg(9), ed(3);
    double exc = 0.0, nel = 0.0;
    // Form 2 makes ed directly comparable with the fits' own energies, with no factor of rho.
    zam::xcdrvc(23, 3, 1e-10, 2, rho, grad, w, v, vg, exc, nel, ed);
    for (int i = 0; i < 3; ++i) {
        double e_rpa = 0.0, v_rpa = 0.0, e5 = 0.0, v5 = 0.0, unused = 0.0;
        zam::vwnrpa(rho[i], 0.0, true, e_rpa, v_rpa, unused);
        zam::vwn5c(rho[i], 0.0, true, e5, v5, unused);
        EXPECT_NEAR(ed[i], 0.25 * e_rpa + 0.75 * e5, 1e-15);
        EXPECT_NEAR(v[i], 0.25 * v_rpa + 0.75 * v5, 1e-15);
    }
}

} // namespace
