// The functional-derivative dispatchers and the point compaction: closed
// shell against open shell at equal spins for every functional number,
// energy, electrons and first partials against the SCF's drivers, the
// threshold and local-functional cases, an empty spin, and the compaction,
// translational-fill and Hessian-block helpers.
#include "core/units.hpp"
#include "dft/functionals.hpp"
#include "dft/hessian/gridcomp.hpp"
#include "dft/hessian/xcderiv.hpp"
#include "dft/hessian/xcdrv2.hpp"
#include "dft/xcdrv.hpp"
#include "common/test_scratch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Points of one batch: densities from 1e-3 to 10 with gradients of either
// size; open shells with unequal spins.
struct Batch {
    // grad, ga and gb hold three components per point, so component k of point q sits at 3*q+k.
    // The weights w serve the closed and the open calls alike.
    std::vector<double> rho, grad, w;          // closed: total density, grad rho_a
    std::vector<double> ra, rb, ga, gb;        // open
    int n() const { return int(rho.size()); }
};

// The seed makes a batch repeatable. Each draw advances the one generator, so adding or reordering
// draws changes every later number in the batch.
Batch make_batch(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Batch b;
    for (int i = 0; i < n; ++i) {
        // The exponent runs from -3 to 1, which spreads the points evenly in the logarithm: a draw
        // of 0.5 gives 10^-1 = 0.1.
        const double rho = std::pow(10.0, -3.0 + 4.0 * u(rng));
        b.rho.push_back(rho);
        // The share stays between 0.1 and 0.9, so neither spin is ever empty. The smallest spin
        // density is about 1e-4, far above the 1e-10 threshold the tests pass with these batches.
        const double share = 0.1 + 0.8 * u(rng);
        b.ra.push_back(share * rho);
        b.rb.push_back((1 - share) * rho);
        for (int k = 0; k < 3; ++k) {
            // Gradient components scale with the density they belong to and stay within half of
            // it, so a thin point does not get an absurdly large reduced gradient.
            b.grad.push_back((u(rng) - 0.5) * rho);
            b.ga.push_back((u(rng) - 0.5) * share * rho);
            b.gb.push_back((u(rng) - 0.5) * (1 - share) * rho);
        }
        b.w.push_back(0.1 + u(rng));
    }
    return b;
}

// The weights set here outlive the call, because the drivers pick them up from the shared mix.
// Each functional number therefore needs its own call before its drivers run, and the drivers must
// still be given that same number.
void set_mix(std::int32_t functional)
{
    // An output that dftfunset requires; the tests have no use for it.
    double fraction = 0.0;
    if (functional == 23) {
        // A user mix of every piece, both VWN fits included.
        zam::dftfunset(5, 6, 20, fraction);
        // This must be a reference: edits to a copy would never reach the drivers. Weights not
        // assigned below keep what number 20 gave them.
        zam::XcMix& m = zam::xcmix();
        m.xp86l = 0.3, m.xp86nl = 0.2, m.xpw91x = 0.1, m.xpw91l = 0.2, m.xpw91nl = 0.1, m.xoptx = 0.1,
        m.xpbex = 0.2, m.xpbec = 0.3, m.xvwn5 = 0.1;
        return;
    }
    zam::dftfunset(5, 6, functional, fraction);
}

// Record arrays of n points, filled with a sentinel.
template <std::size_t N>
struct Record {
    std::vector<std::vector<double>> data;
    // The spans view the buffers in data. A copied Record gets its own data, but its spans still
    // point into the source's buffers, so read a copy through operator() and never hand its spans
    // to a routine.
    std::array<std::span<double>, N> spans;
    // The fill value marks entries a routine has not written. data reaches its final size before
    // the body takes the spans, and it must not be resized afterwards or they would dangle.
    Record(int n, double fill = -7.0) : data(N, std::vector<double>(std::size_t(n), fill))
    {
        for (std::size_t k = 0; k < N; ++k)
            spans[k] = data[k];
    }
    // Reads data rather than the spans, which is what makes a copy a true snapshot of the values
    // before a call.
    double operator()(std::size_t entry, int p) const { return data[entry][std::size_t(p)]; }
};
using Closed = Record<zam::xc2c::size>;
using Open = Record<zam::xc2o::size>;

double rel(double a, double b) { return std::fabs(a - b) / std::max({std::fabs(a), std::fabs(b), 1e-300}); }

// Closed-shell values are the open-shell ones at rho_b = rho_a, grad rho_b
// = grad rho_a, in the combinations the consumers use.
TEST(XcSecondDispatch, ClosedShellIsTheOpenShellAtEqualSpins)
{
    using namespace zam;
    const Batch b = make_batch(25, 3);
    const int n = b.n();
    const std::size_t un = std::size_t(n);
    // Halving is exact in binary, so the two spins add back to exactly the closed-shell density
    // and both calls see the same points.
    std::vector<double> half(un), ed(un), edo(un);
    for (int i = 0; i < n; ++i)
        half[std::size_t(i)] = 0.5 * b.rho[std::size_t(i)];
    for (std::int32_t f = 1; f <= max_functional; ++f) {
        SCOPED_TRACE(f);
        set_mix(f);
        Closed c(n);
        Open o(n);
        double exc = 0, nel = 0, exc_o = 0, nel_o = 0;
        xcdrv2c(f, n, 1e-10, b.rho, b.grad, b.w, c.spans, exc, nel, ed, 1);
        // b.grad is already the gradient of one spin, so it goes in unhalved for both spins,
        // unlike the density.
        xcdrv2o(f, n, 1e-10, half, half, b.grad, b.grad, b.w, o.spans, exc_o, nel_o, edo, 1);
        EXPECT_LE(rel(exc_o, exc), 1e-12);
        EXPECT_LE(rel(nel_o, nel), 1e-13);
        for (int p = 0; p < n; ++p) {
            EXPECT_LE(rel(edo[std::size_t(p)], ed[std::size_t(p)]), 1e-12) << p;
            EXPECT_LE(rel(o(xc2o::vra, p), c(xc2c::vra, p)), 1e-12) << p;
            EXPECT_LE(rel(o(xc2o::vra, p), o(xc2o::vrb, p)), 1e-14) << p;
            if (f <= 3) {
                // entry 2 alone is the whole sum for the local functionals
                EXPECT_LE(rel(o(xc2o::vrara, p) + o(xc2o::vrarb, p), c(xc2c::vrara, p)), 1e-12) << p;
                continue;
            }
            // Each sum is a derivative along the equal-spin direction. With all three gammas equal
            // to g, the first derivative in g is 2 (vgaa + vgab/2), and the second is twice the
            // last sum. Only these sums have to agree, because a closed-shell entry may differ
            // from the open-shell entry of the same name.
            const std::array<std::pair<double, double>, 4> sums{{
                {c(xc2c::vrara, p) + c(xc2c::vrarb, p), o(xc2o::vrara, p) + o(xc2o::vrarb, p)},
                {c(xc2c::vgaa, p) + c(xc2c::vgab, p) / 2, o(xc2o::vgaa, p) + o(xc2o::vgab, p) / 2},
                {c(xc2c::vragaa, p) + c(xc2c::vragbb, p) + c(xc2c::vragab, p),
                 o(xc2o::vragaa, p) + o(xc2o::vragbb, p) + o(xc2o::vragab, p)},
                {c(xc2c::vgaagaa, p) + c(xc2c::vgaagbb, p) + 2 * c(xc2c::vgaagab, p) + c(xc2c::vgabgab, p) / 2,
                 o(xc2o::vgaagaa, p) + o(xc2o::vgaagbb, p) + 2 * o(xc2o::vgaagab, p) + o(xc2o::vgabgab, p) / 2},
            }};
            for (std::size_t s = 0; s < sums.size(); ++s)
                EXPECT_LE(rel(sums[s].first, sums[s].second), 1e-12)
                    << "sum " << s << " point " << p << ": " << sums[s].first << " " << sums[s].second;
        }
    }
}

// The energy, electron count and first partials are those of the SCF's XC
// drivers for every functional number, closed and open shell: the second
// partials belong to the energy the SCF minimised.
TEST(XcSecondDispatch, FirstPartialsAreTheScfDrivers)
{
    using namespace zam;
    const Batch b = make_batch(25, 11);
    const int n = b.n();
    const std::size_t un = std::size_t(n);
    for (std::int32_t f = 1; f <= max_functional; ++f) {
        SCOPED_TRACE(f);
        set_mix(f);
        // closed shell
        Closed c(n);
        std::vector<double> ed(un), v(un), vg(3 * un), ed_scf(un);
        double exc = 0, nel = 0, exc_scf = 0, nel_scf = 0;
        xcdrv2c(f, n, 1e-10, b.rho, b.grad, b.w, c.spans, exc, nel, ed, 1);
        xcdrvc(f, n, 1e-10, 1, b.rho, b.grad, b.w, v, vg, exc_scf, nel_scf, ed_scf);
        EXPECT_LE(rel(exc, exc_scf), 1e-12);
        EXPECT_LE(rel(nel, nel_scf), 1e-14);
        for (int p = 0; p < n; ++p) {
            const std::size_t q = std::size_t(p);
            EXPECT_LE(rel(ed[q], ed_scf[q]), 1e-12) << p;
            EXPECT_LE(rel(c(xc2c::vra, p), v[q]), 1e-12) << p;
            // Numbers 1 to 3 leave the gradient entries unwritten, so reading them here would
            // compare the fill value.
            if (f > 3)
                for (std::size_t k = 0; k < 3; ++k) {
                    // The SCF driver returns a vector, not gamma partials. Differentiating
                    // gamma_aa gives 2 grad rho_a and gamma_ab gives grad rho_b, which equals grad
                    // rho_a here. With vgaa = 0.5, vgab = 0.2 and a component of 0.1 the result is
                    // 1.2 * 0.1 = 0.12.
                    const double mine = (2 * c(xc2c::vgaa, p) + c(xc2c::vgab, p)) * b.grad[3 * q + k];
                    EXPECT_LE(std::fabs(mine - vg[3 * q + k]), 1e-12 * std::fabs(vg[3 * q + k]) + 1e-300) << p;
                }
        }
        // open shell
        Open o(n);
        std::vector<double> va(un), vb(un), vga(3 * un), vgb(3 * un);
        // The totals are reused from the closed-shell half, so they have to start from zero again.
        exc = nel = exc_scf = nel_scf = 0;
        xcdrv2o(f, n, 1e-10, b.ra, b.rb, b.ga, b.gb, b.w, o.spans, exc, nel, ed, 1);
        xcdrvo(f, n, 1e-10, b.ra, b.rb, b.ga, b.gb, b.w, va, vb, vga, vgb, exc_scf, nel_scf, ed_scf);
        EXPECT_LE(rel(exc, exc_scf), 1e-12);
        EXPECT_LE(rel(nel, nel_scf), 1e-14);
        for (int p = 0; p < n; ++p) {
            const std::size_t q = std::size_t(p);
            EXPECT_LE(rel(ed[q], ed_scf[q]), 1e-12) << p;
            EXPECT_LE(rel(o(xc2o::vra, p), va[q]), 1e-12) << p;
            EXPECT_LE(rel(o(xc2o::vrb, p), vb[q]), 1e-12) << p;
            if (f > 3)
                for (std::size_t k = 0; k < 3; ++k) {
                    // With unequal spins the gamma_ab term brings in the other spin's gradient, so
                    // each spin's vector mixes ga and gb.
                    const double mine_a = 2 * o(xc2o::vgaa, p) * b.ga[3 * q + k] + o(xc2o::vgab, p) * b.gb[3 * q + k];
                    const double mine_b = 2 * o(xc2o::vgbb, p) * b.gb[3 * q + k] + o(xc2o::vgab, p) * b.ga[3 * q + k];
                    // The two terms of a component can have opposite signs and nearly cancel. The
                    // error is measured against the size of the terms, since the small remainder
                    // cannot carry twelve digits of its own.
                    const double scale = std::fabs(2 * o(xc2o::vgaa, p) * b.ga[3 * q + k]) +
                                         std::fabs(o(xc2o::vgab, p) * b.gb[3 * q + k]) +
                                         std::fabs(2 * o(xc2o::vgbb, p) * b.gb[3 * q + k]);
                    EXPECT_LE(std::fabs(mine_a - vga[3 * q + k]), 1e-12 * scale + 1e-300) << p;
                    EXPECT_LE(std::fabs(mine_b - vgb[3 * q + k]), 1e-12 * scale + 1e-300) << p;
                }
        }
    }
}

// Thresholds and local functionals: a point below the threshold gets zeros
// (only entries 1-2 or 1-5 for numbers 1 to 3), adds nothing and keeps its
// energy density; a point at the threshold is computed; n = 0 does nothing.
TEST(XcSecondDispatch, ThresholdAndLocalFunctionals)
{
    using namespace zam;
    const double threshold = 1e-6;
    // One point at half the threshold, one exactly on it and one well above.
    const std::vector<double> rho{0.5 * threshold, threshold, 0.3};
    const std::vector<double> grad{1e-7, 0, 0, 0, 0, 0, 0.1, 0.2, -0.1};
    const std::vector<double> w{2.0, 3.0, 0.5};
    for (std::int32_t f : {1, 2, 3, 9, 18, 25}) {
        SCOPED_TRACE(f);
        set_mix(f);
        Closed c(3);
        std::vector<double> ed(3, -7.0);
        double exc = 0, nel = 0;
        xcdrv2c(f, 3, threshold, rho, grad, w, c.spans, exc, nel, ed, 1);
        const std::size_t written = f <= 3 ? std::size_t(2) : std::size_t(xc2c::size);
        for (std::size_t k = 0; k < xc2c::size; ++k) {
            EXPECT_EQ(c(k, 0), k < written ? 0.0 : -7.0) << k;
            // The point exactly on the threshold must be computed, so the cut has to be a strict
            // less-than.
            EXPECT_EQ(c(k, 1) == -7.0, k >= written) << k;
        }
        EXPECT_EQ(ed[0], -7.0);
        EXPECT_NE(ed[1], -7.0);
        // Only the last two points count: 1e-6 * 3 + 0.3 * 0.5 = 0.150003. The skipped point would
        // have added 0.5e-6 * 2 = 1e-6, far more than the tolerance allows.
        EXPECT_LE(rel(nel, threshold * 3.0 + 0.3 * 0.5), 1e-15);

        // The open-shell cut acts on the sum of the spins. The first point has 0.45 of the
        // threshold and is skipped; the second has two halves that add up to exactly the
        // threshold, so it is computed although each spin alone lies below.
        const std::vector<double> ra{0.25 * threshold, 0.5 * threshold, 0.2}, rb{0.2 * threshold, 0.5 * threshold, 0.1};
        Open o(3);
        double exc_o = 0, nel_o = 0;
        xcdrv2o(f, 3, threshold, ra, rb, grad, grad, w, o.spans, exc_o, nel_o, ed, 1);
        const std::size_t written_o = f <= 3 ? std::size_t(5) : std::size_t(xc2o::size);
        for (std::size_t k = 0; k < xc2o::size; ++k) {
            EXPECT_EQ(o(k, 0), k < written_o ? 0.0 : -7.0) << k;
            EXPECT_EQ(o(k, 1) == -7.0, k >= written_o) << k;
        }
        EXPECT_LE(rel(nel_o, threshold * 3.0 + 0.3 * 0.5), 1e-15);

        // nothing at all for an empty batch
        Closed untouched(1);
        // Non-zero starting totals show that an empty batch neither adds to them nor resets them.
        double e0 = 1.5, n0 = 2.5;
        std::vector<double> ed0(1, -7.0);
        xcdrv2c(f, 0, threshold, rho, grad, w, untouched.spans, e0, n0, ed0, 1);
        EXPECT_EQ(e0, 1.5);
        EXPECT_EQ(n0, 2.5);
        EXPECT_EQ(ed0[0], -7.0);
        for (std::size_t k = 0; k < xc2c::size; ++k)
            EXPECT_EQ(untouched(k, 0), -7.0);
    }
}

// hfs: Slater alone, in closed form; the energy density only on request.
TEST(XcSecondDispatch, SlaterInClosedForm)
{
    using namespace zam;
    set_mix(1);
    const std::vector<double> rho{1e-4, 0.7, 40.0}, grad(9, 0.0), w{1, 1, 1};
    Closed c(3);
    std::vector<double> ed(3, -7.0);
    double exc = 0, nel = 0;
    xcdrv2c(1, 3, 1e-10, rho, grad, w, c.spans, exc, nel, ed, 0);
    // cv is 4/3 of ce, the derivative of ce rho^(4/3).
    const double ce = -0.7385587663820226, cv = -0.9847450218426967;
    double energy = 0;
    for (int p = 0; p < 3; ++p) {
        const double r = rho[std::size_t(p)];
        EXPECT_LE(rel(c(xc2c::vra, p), cv * std::cbrt(r)), 1e-15);
        // The factor is 2/3 and not the 1/3 of d v/d rho, because this entry is the sum of the
        // alpha-alpha and alpha-beta partials: moving both spins together changes rho twice as
        // fast.
        EXPECT_LE(rel(c(xc2c::vrara, p), 2.0 / 3.0 * cv / std::pow(r, 2.0 / 3.0)), 1e-15);
        // The last argument was 0, so the energy density must still hold its fill value.
        EXPECT_EQ(ed[std::size_t(p)], -7.0);
        energy += ce * std::pow(r, 4.0 / 3.0);
    }
    EXPECT_LE(rel(exc, energy), 1e-15);
}

// A one-electron doublet has no beta density anywhere: every entry is
// finite, and the alpha side is the limit of a vanishing beta spin.
TEST(XcSecondDispatch, EmptyBetaSpin)
{
    using namespace zam;
    // hydrogen-like 1s density and its gradient at a few radii
    std::vector<double> ra, rb, ga, gb, w;
    for (double r : {0.2, 1.0, 3.0}) {
        // exp(-2r)/pi, about 0.0431 at r = 1. Its gradient has length 2d and is laid along (0.6,
        // 0.8, 0), a unit vector.
        const double d = std::exp(-2 * r) / std::acos(-1.0);
        ra.push_back(d);
        rb.push_back(0.0);
        ga.insert(ga.end(), {-2 * d * 0.6, -2 * d * 0.8, 0.0});
        gb.insert(gb.end(), {0.0, 0.0, 0.0});
        w.push_back(1.0);
    }
    // Non-zero, yet too small to change the total density in double precision, so any difference
    // from the empty spin comes from how the routines treat the spin itself.
    std::vector<double> rb_tiny(3, 1e-30);
    // Entries that involve alpha alone. Partials reaching into the empty spin are left out, as
    // only finiteness is asked of them in general.
    const std::size_t alpha_side[] = {xc2o::vra, xc2o::vrara, xc2o::vgaa, xc2o::vragaa, xc2o::vgaagaa};
    for (std::int32_t f : {1, 2, 3, 7, 9, 11, 17, 18, 20, 24, 27}) {
        SCOPED_TRACE(f);
        set_mix(f);
        Open o(3), limit(3);
        std::vector<double> ed(3), ed_limit(3);
        double exc = 0, nel = 0, exc_l = 0, nel_l = 0;
        xcdrv2o(f, 3, 1e-10, ra, rb, ga, gb, w, o.spans, exc, nel, ed, 1);
        xcdrv2o(f, 3, 1e-10, ra, rb_tiny, ga, gb, w, limit.spans, exc_l, nel_l, ed_limit, 1);
        const std::size_t written = f <= 3 ? std::size_t(5) : std::size_t(xc2o::size);
        for (int p = 0; p < 3; ++p) {
            for (std::size_t k = 0; k < written; ++k)
                EXPECT_TRUE(std::isfinite(o(k, p))) << k;
            // nothing of the empty spin where only exchange or the B97 form
            // act (correlation has a potential for the empty spin)
            if (f == 1 || f >= 24) {
                EXPECT_EQ(o(xc2o::vrb, p), 0.0);
            }
            for (std::size_t k : alpha_side) {
                // For the local functionals the gradient entries in this list are never written,
                // so they are skipped.
                if (k < written) {
                    EXPECT_LE(std::fabs(o(k, p) - limit(k, p)), 1e-9 * std::fabs(limit(k, p)) + 1e-300) << k;
                }
            }
        }
        EXPECT_TRUE(std::isfinite(exc));
        EXPECT_LE(rel(exc, exc_l), 1e-9);
    }
}

// A mix that weights both VWN fits evaluates both, as the SCF does.
TEST(XcSecondDispatch, UserMixWithBothVwnFits)
{
    using namespace zam;
    double fraction = 0.0;
    // Number 2 supplies the Slater part of the mix; the two correlation weights are then replaced.
    // The drivers below run as number 23, so they use these weights as they stand.
    dftfunset(5, 6, 2, fraction);
    XcMix& m = xcmix();
    m.xvwn = 0.25;
    m.xvwn5 = 0.75;
    const std::vector<double> rho{0.01, 0.3, 2.0}, grad(9, 0.0), w{1.0, 1.0, 1.0};
    Closed c(3);
    std::vector<double> ed(3), v(3), vg(9), ed_scf(3);
    double exc = 0, nel = 0, exc_scf = 0, nel_scf = 0;
    xcdrv2c(23, 3, 1e-10, rho, grad, w, c.spans, exc, nel, ed, 1);
    xcdrvc(23, 3, 1e-10, 1, rho, grad, w, v, vg, exc_scf, nel_scf, ed_scf);
    EXPECT_LE(rel(exc, exc_scf), 1e-14);
    for (int p = 0; p < 3; ++p) {
        EXPECT_LE(rel(c(xc2c::vra, p), v[std::size_t(p)]), 1e-14);
        LocalRecord l5, lr;
        vwnd2(rho[std::size_t(p)], 0, true, lr);
        vwn5d2(rho[std::size_t(p)], 0, true, l5);
        // The mix's own closed-shell Slater coefficient takes the place of cv in the Slater test
        // above, with the same factor 2/3 for the summed entry.
        const double slater = 2.0 / 3.0 * m.slater_closed_v / std::pow(rho[std::size_t(p)], 2.0 / 3.0);
        EXPECT_LE(rel(c(xc2c::vrara, p), slater + 0.25 * lr.vaa + 0.75 * l5.vaa), 1e-14);
    }
}

// The compactions, in one table: the strict threshold, NaN, the entries that
// move for local and gradient functionals, and the open test on |vra| +
// |vrb|.
TEST(XcSecondDispatch, Compaction)
{
    using namespace zam;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::int32_t functional;
        std::vector<double> vra, vrb; // vrb only for the open cases
        // Point numbers counted from 1, as the routines return them in index.
        std::vector<std::int32_t> kept;
    };
    // At a threshold of 1e-3 the second case drops 1e-3 for being equal and NaN for failing every
    // comparison, and keeps -5.0 by its magnitude, leaving points 2 and 4.
    const std::vector<Case> closed_cases{
        {"all at or below", 9, {1e-3, -1e-3, 0.0}, {}, {}},
        {"strict and NaN", 9, {1e-3, 2e-3, nan, -5.0}, {}, {2, 4}},
        {"local functional", 2, {0.0, 4.0, 0.0, -3.0}, {}, {2, 4}},
    };
    for (const Case& c : closed_cases) {
        SCOPED_TRACE(c.what);
        const int n = int(c.vra.size());
        Closed r(n);
        for (std::size_t k = 0; k < xc2c::size; ++k)
            for (int p = 0; p < n; ++p)
                r.data[k][std::size_t(p)] = k == xc2c::vra ? c.vra[std::size_t(p)] : 100.0 * double(k) + p;
        const Closed before = r;
        std::vector<std::int32_t> index(std::size_t(n), -1);
        std::int32_t kept = -1;
        gridcompc(c.functional, n, 1e-3, r.spans, index, kept);
        // Fatal on mismatch, because the loop below indexes c.kept up to kept.
        ASSERT_EQ(kept, std::int32_t(c.kept.size()));
        const std::size_t moved = c.functional <= 3 ? std::size_t(2) : std::size_t(xc2c::size);
        for (int k = 0; k < kept; ++k) {
            EXPECT_EQ(index[std::size_t(k)], c.kept[std::size_t(k)]);
            // Kept points slide to the front. In the case keeping 2 and 4, entry 3 becomes 301,
            // 303 in its first two places. For a local functional that entry is not moved and
            // stays 300, 301.
            for (std::size_t e = 0; e < xc2c::size; ++e)
                EXPECT_EQ(r(e, k), e < moved ? before(e, c.kept[std::size_t(k)] - 1) : before(e, k)) << e;
        }
        // Places past the kept points are not cleared. Entry 0 is left out because it is vra,
        // which may hold NaN there, and NaN never compares equal to itself.
        for (int k = kept; k < n; ++k)
            for (std::size_t e = 1; e < xc2c::size; ++e)
                EXPECT_EQ(r(e, k), before(e, k));
    }
    // In the first case 5 and -5 count as 10 rather than cancelling, 4e-4 + 7e-4 = 1.1e-3 passes
    // although neither does alone, and 0 + 1e-3 only equals the threshold and is dropped.
    const std::vector<Case> open_cases{
        {"magnitudes add", 18, {5.0, 4e-4, 0.0}, {-5.0, 7e-4, 1e-3}, {1, 2}},
        {"local functional", 3, {0.0, 2.0}, {0.0, -2.0}, {2}},
    };
    for (const Case& c : open_cases) {
        SCOPED_TRACE(c.what);
        const int n = int(c.vra.size());
        Open r(n);
        for (std::size_t k = 0; k < xc2o::size; ++k)
            for (int p = 0; p < n; ++p)
                r.data[k][std::size_t(p)] = k == xc2o::vra   ? c.vra[std::size_t(p)]
                                            : k == xc2o::vrb ? c.vrb[std::size_t(p)]
                                                             : 100.0 * double(k) + p;
        const Open before = r;
        std::vector<std::int32_t> index(std::size_t(n), -1);
        std::int32_t kept = -1;
        gridcompu(c.functional, n, 1e-3, r.spans, index, kept);
        ASSERT_EQ(kept, std::int32_t(c.kept.size()));
        const std::size_t moved = c.functional <= 3 ? std::size_t(5) : std::size_t(xc2o::size);
        for (int k = 0; k < kept; ++k) {
            EXPECT_EQ(index[std::size_t(k)], c.kept[std::size_t(k)]);
            for (std::size_t e = 0; e < xc2o::size; ++e)
                EXPECT_EQ(r(e, k), e < moved ? before(e, c.kept[std::size_t(k)] - 1) : before(e, k)) << e;
        }
    }
    // an empty batch keeps nothing
    Closed r(1);
    std::vector<std::int32_t> index(1, -1);
    // Starts at 7 so that the zero must really be written.
    std::int32_t kept = 7;
    gridcompc(9, 0, 1e-3, r.spans, index, kept);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(index[0], -1);
}

// The centre atom's derivative Fock terms: minus the sum of the others'
// (added to what the slot held); one atom alone is left as it was.
TEST(XcSecondDispatch, TranslationalFill)
{
    // ntri = 3 * 4 / 2, the packed lower or upper half of a 3 x 3 symmetric matrix.
    const std::int64_t ncf = 3, ntri = 6;
    for (std::int64_t natoms : {1, 3}) {
        std::vector<double> fda(std::size_t(3 * natoms * ntri));
        // Multiples of 0.25 are exact in binary, so the sums can be compared for equality whatever
        // order the terms are taken in.
        for (std::size_t i = 0; i < fda.size(); ++i)
            fda[i] = 0.5 + double(i) * 0.25;
        const std::vector<double> before = fda;
        const std::int64_t centre = natoms == 1 ? 1 : 2;
        zam::fdertrans(fda, natoms, ncf, centre);
        for (std::int64_t k = 0; k < ntri; ++k)
            for (std::int64_t a = 1; a <= natoms; ++a)
                for (std::int64_t c = 0; c < 3; ++c) {
                    // The component runs fastest, then the atom, then the packed index. Atoms
                    // count from 1, hence a - 1.
                    const std::size_t at = std::size_t((k * natoms + a - 1) * 3 + c);
                    // For three atoms with centre 2, the first slot of the centre becomes 1.25 -
                    // 0.5 - 2.0 = -1.25; the slots of the other atoms must not change.
                    double want = before[at];
                    if (a == centre)
                        for (std::int64_t b = 1; b <= natoms; ++b)
                            if (b != centre)
                                want -= before[std::size_t((k * natoms + b - 1) * 3 + c)];
                    EXPECT_EQ(fda[at], want);
                }
    }
}

// H += R on the atom blocks a <= b, the diagonal blocks whole, nothing below.
TEST(XcSecondDispatch, HessianBlocksAboveTheDiagonal)
{
    const std::int64_t natoms = 3, n = 9;
    std::vector<double> h(std::size_t(n * n)), r(std::size_t(n * n));
    for (std::size_t i = 0; i < h.size(); ++i) {
        h[i] = double(i);
        r[i] = 1000.0 + double(i);
    }
    const std::vector<double> before = h;
    zam::hessblkadd(h, r, natoms);
    for (std::int64_t col = 0; col < n; ++col)
        for (std::int64_t row = 0; row < n; ++row) {
            // Stored by columns, three coordinates per atom.
            const std::size_t at = std::size_t(col * n + row);
            // Dividing by 3 turns a coordinate into its atom. Row 4, column 3 is below the matrix
            // diagonal but inside atom block (1, 1), so it is added; row 6, column 5 falls in
            // block (2, 1) and stays as it was.
            const bool upper_block = row / 3 <= col / 3;
            EXPECT_EQ(h[at], upper_block ? before[at] + r[at] : before[at]) << row << " " << col;
        }
}

// A pass's derivative Fock terms added into the per-atom records of a
// direct-access file.
TEST(XcSecondDispatch, DerivativeFockRecordsAccumulate)
{
    // The pass covers atoms 2 to 3 only: fda holds just these natb = 2 atoms, while the file's
    // record numbers are the atom numbers themselves.
    const std::int64_t ntri = 3, first = 2, last = 3, natb = 2;
    const int unit = zam::io::free_unit(40);
    // One record holds one atom: three components of ntri doubles, here 3 * 3 * 8 = 72 bytes.
    zam::io::open_unit(unit, (zamtest::test_scratch_directory() / "fda.rec").string(), zam::io::Status::Unknown,
                       zam::io::Form::Unformatted, zam::io::Access::Direct, std::int64_t(3 * ntri * 8));
    std::vector<double> fda(std::size_t(3 * natb * ntri)), buffer(std::size_t(3 * ntri));
    for (std::size_t i = 0; i < fda.size(); ++i)
        fda[i] = 1.0 + double(i);
    zam::fderacc(unit, ntri, first, last, fda, buffer);
    // The same pass again must leave exactly twice the values; a routine that overwrote the
    // records would leave them once.
    zam::fderacc(unit, ntri, first, last, fda, buffer);
    for (std::int64_t a = first; a <= last; ++a) {
        std::vector<double> rec(std::size_t(3 * ntri));
        ASSERT_TRUE(zam::io::read_direct(unit, a, std::as_writable_bytes(std::span(rec))));
        // The record is ordered differently from fda: the packed index runs fastest, within each
        // component. For atom 3, c = 1, k = 2, place 5 of the record must hold twice fda[16] = 17,
        // that is 34.
        for (std::int64_t k = 0; k < ntri; ++k)
            for (std::int64_t c = 0; c < 3; ++c)
                EXPECT_EQ(rec[std::size_t(c * ntri + k)], 2 * fda[std::size_t((k * natb + a - first) * 3 + c)]);
    }
    zam::io::close_unit(unit, true);
}

} // namespace
