// The step routines on analytic model surfaces: every test runs the cycle
// loop that the step driver runs (energy, gradient and Hessian of the new
// point, previous gradient and energy kept) until the routine reports
// convergence, and checks the point reached against the analytic one.
#include "geometry/optimizer/opteig.hpp"
#include "geometry/optimizer/optsteps.hpp"
#include "geometry/optimizer/updhess.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace {

using opttest::OptTest;

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

struct Surface {
    const char* name;
    std::int64_t n;
    std::function<double(const std::vector<double>&)> energy;
    std::function<std::vector<double>(const std::vector<double>&)> gradient;
};

// Hessian by central differences of the analytic gradient.
std::vector<double> hessian(const Surface& s, const std::vector<double>& x)
{
    const double h = 1.0e-5;
    std::vector<double> out(at(s.n * s.n));
    for (std::int64_t j = 0; j < s.n; ++j) {
        std::vector<double> plus = x, minus = x;
        plus[at(j)] += h;
        minus[at(j)] -= h;
        const auto gp = s.gradient(plus), gm = s.gradient(minus);
        for (std::int64_t i = 0; i < s.n; ++i)
            out[at(j * s.n + i)] = (gp[at(i)] - gm[at(i)]) / (2.0 * h);
    }
    for (std::int64_t i = 0; i < s.n; ++i)
        for (std::int64_t j = 0; j < i; ++j) {
            const double mean = 0.5 * (out[at(j * s.n + i)] + out[at(i * s.n + j)]);
            out[at(j * s.n + i)] = out[at(i * s.n + j)] = mean;
        }
    return out;
}

// E = 1/2 (x - x0)^T A (x - x0).
Surface quadratic()
{
    static const std::vector<double> a{3.0, 0.5, 0.2, 0.5, 2.0, -0.3, 0.2, -0.3, 1.0};
    static const std::vector<double> x0{0.4, -0.3, 0.25};
    auto grad = [](const std::vector<double>& x) {
        std::vector<double> g(3, 0.0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                g[at(i)] += a[at(j * 3 + i)] * (x[at(j)] - x0[at(j)]);
        return g;
    };
    auto energy = [grad](const std::vector<double>& x) {
        const auto g = grad(x);
        double e = 0.0;
        for (int i = 0; i < 3; ++i)
            e += 0.5 * g[at(i)] * (x[at(i)] - x0[at(i)]);
        return e;
    };
    return {"quadratic", 3, energy, grad};
}

// Rosenbrock's valley scaled by 1/100, so that its curvatures lie within the
// eigenvalue bounds of the optimizer (at most 25).
Surface rosenbrock()
{
    auto energy = [](const std::vector<double>& x) {
        return 0.01 * ((1.0 - x[0]) * (1.0 - x[0]) + 100.0 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]));
    };
    auto grad = [](const std::vector<double>& x) {
        const double t = x[1] - x[0] * x[0];
        return std::vector<double>{0.01 * (-2.0 * (1.0 - x[0]) - 400.0 * x[0] * t), 2.0 * t};
    };
    return {"rosenbrock", 2, energy, grad};
}

// The Mueller-Brown surface scaled by 1/1000, so that its curvatures lie
// within the eigenvalue bounds of the optimizer; z adds 1/2 z^2 when the
// surface is taken as the Cartesian coordinates of one atom.
constexpr double mb_a[4] = {-200.0, -100.0, -170.0, 15.0};
constexpr double mb_ea[4] = {-1.0, -1.0, -6.5, 0.7};
constexpr double mb_b[4] = {0.0, 0.0, 11.0, 0.6};
constexpr double mb_c[4] = {-10.0, -10.0, -6.5, 0.7};
constexpr double mb_x0[4] = {1.0, 0.0, -0.5, -1.0};
constexpr double mb_y0[4] = {0.0, 0.5, 1.5, 1.0};

Surface muller_brown(std::int64_t n)
{
    auto energy = [n](const std::vector<double>& x) {
        double e = 0.0;
        for (int k = 0; k < 4; ++k) {
            const double dx = x[0] - mb_x0[k], dy = x[1] - mb_y0[k];
            e += mb_a[k] * std::exp(mb_ea[k] * dx * dx + mb_b[k] * dx * dy + mb_c[k] * dy * dy);
        }
        return e / 1000.0 + (n == 3 ? 0.5 * x[2] * x[2] : 0.0);
    };
    auto grad = [n](const std::vector<double>& x) {
        std::vector<double> g(at(n), 0.0);
        for (int k = 0; k < 4; ++k) {
            const double dx = x[0] - mb_x0[k], dy = x[1] - mb_y0[k];
            const double t = mb_a[k] * std::exp(mb_ea[k] * dx * dx + mb_b[k] * dx * dy + mb_c[k] * dy * dy) / 1000.0;
            g[0] += t * (2.0 * mb_ea[k] * dx + mb_b[k] * dy);
            g[1] += t * (mb_b[k] * dx + 2.0 * mb_c[k] * dy);
        }
        if (n == 3)
            g[2] = x[2];
        return g;
    };
    return {"muller-brown", n, energy, grad};
}

// A bent triatomic with harmonic bonds 1-2, 2-3 (r0 = 1.8, k = 0.5) and a
// harmonic angle at atom 2 (theta0 = 104.5 degrees, k = 0.16).
constexpr double tri_r0 = 1.8, tri_kr = 0.5, tri_kt = 0.16;
const double tri_theta0 = 104.5 * std::numbers::pi / 180.0;

struct TriInternals {
    double r1, r2, theta;
};

TriInternals tri_internals(const std::vector<double>& x)
{
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = x[at(k)] - x[at(3 + k)];
        v[k] = x[at(6 + k)] - x[at(3 + k)];
    }
    const double r1 = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double r2 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (r1 * r2);
    return {r1, r2, std::acos(c)};
}

Surface triatomic()
{
    auto energy = [](const std::vector<double>& x) {
        const TriInternals q = tri_internals(x);
        return 0.5 * tri_kr * ((q.r1 - tri_r0) * (q.r1 - tri_r0) + (q.r2 - tri_r0) * (q.r2 - tri_r0)) +
               0.5 * tri_kt * (q.theta - tri_theta0) * (q.theta - tri_theta0);
    };
    auto grad = [](const std::vector<double>& x) {
        const TriInternals q = tri_internals(x);
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = x[at(k)] - x[at(3 + k)];
            v[k] = x[at(6 + k)] - x[at(3 + k)];
        }
        const double c = std::cos(q.theta), s = std::sin(q.theta);
        std::vector<double> g(9, 0.0);
        const double f1 = tri_kr * (q.r1 - tri_r0), f2 = tri_kr * (q.r2 - tri_r0);
        const double ft = tri_kt * (q.theta - tri_theta0);
        for (int k = 0; k < 3; ++k) {
            // d cos/du and d cos/dv; d theta = -d cos / sin.
            const double dcu = v[k] / (q.r1 * q.r2) - c * u[k] / (q.r1 * q.r1);
            const double dcv = u[k] / (q.r1 * q.r2) - c * v[k] / (q.r2 * q.r2);
            const double g1 = f1 * u[k] / q.r1 - ft * dcu / s;
            const double g3 = f2 * v[k] / q.r2 - ft * dcv / s;
            g[at(k)] = g1;
            g[at(6 + k)] = g3;
            g[at(3 + k)] = -g1 - g3;
        }
        return g;
    };
    return {"triatomic", 9, energy, grad};
}

double max_abs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

// Number of negative eigenvalues of the (finite-difference) Hessian at x.
std::int64_t negative_modes(const Surface& s, const std::vector<double>& x)
{
    std::vector<double> h = hessian(s, x), b(at(s.n));
    zam::diag_opt_hessian(s.n, h, b);
    return zam::NumNEG(s.n, b);
}

// Tolerances tight enough to pin the point reached to 1e-6.
zam::OptStepControl tight(bool ts)
{
    zam::OptStepControl ctl;
    ctl.ts = ts;
    ctl.tolg = 1.0e-7;
    ctl.told = 1.0e-7;
    ctl.tole = 1.0e-14;
    ctl.print = 0;
    return ctl;
}

struct Outcome {
    int cycles = 0;
    bool converged = false;
    std::vector<double> x;
};

class OptSteps : public OptTest {
protected:
    // OPTINT cycles; exact: the Hessian of every point, else BFGS updates
    // from the start Hessian (exact, or the unit matrix).
    static Outcome run_optint(const Surface& s, std::vector<double> x, zam::OptStepControl ctl, bool exact,
                              bool unit_start, int limit = 200)
    {
        zam::OptHistory hist;
        std::vector<double> h = hessian(s, x), d(at(s.n), 0.0), gold(at(s.n), 0.0);
        if (unit_start) {
            std::fill(h.begin(), h.end(), 0.0);
            for (std::int64_t i = 0; i < s.n; ++i)
                h[at(i * s.n + i)] = 1.0;
        }
        double eold = 0.0;
        Outcome out;
        for (int cycle = 1; cycle <= limit; ++cycle) {
            ctl.cycle = cycle;
            const double e = s.energy(x);
            const std::vector<double> g = s.gradient(x);
            if (exact) {
                h = hessian(s, x);
                ctl.hess_status = 0;
            } else {
                ctl.hess_status = cycle == 1 ? 2 : 1;
            }
            double rmsg = 0.0;
            bool converged = false;
            zam::OPTINT(ctl, s.n, e, eold, x, g, gold, h, d, hist, rmsg, converged);
            out.cycles = cycle;
            if (converged) {
                out.converged = true;
                break;
            }
            gold = g;
            eold = e;
        }
        out.x = x;
        return out;
    }
};

TEST_F(OptSteps, OptintReachesMinimaAndSaddles)
{
    struct Case {
        Surface surface;
        std::vector<double> start;
        bool ts;
        bool exact;
        bool unit_start;
        std::int64_t gdiis;
        std::vector<double> expected; // analytic stationary point (1e-6)
        int cycles;                   // regression guard
    };
    const std::vector<Case> cases{
        {quadratic(), {0.0, 0.0, 0.0}, false, false, true, 0, {0.4, -0.3, 0.25}, 9},
        {quadratic(), {0.0, 0.0, 0.0}, false, false, true, 4, {0.4, -0.3, 0.25}, 8},
        {rosenbrock(), {-1.2, 1.0}, false, false, false, 0, {1.0, 1.0}, 54},
        {rosenbrock(), {-1.2, 1.0}, false, true, false, 0, {1.0, 1.0}, 20},
        // The two saddle points of the Mueller-Brown surface as published
        // (the scaling does not move them).
        {muller_brown(2), {-0.75, 0.55}, true, true, false, 0, {-0.822001558732732, 0.624312802814871}, 5},
        {muller_brown(2), {0.25, 0.3}, true, true, false, 0, {0.212486582000662, 0.292988325107368}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.surface.name) + (c.ts ? " ts" : "") + (c.exact ? " exact" : " update") +
                     " gdiis " + std::to_string(c.gdiis));
        zam::OptStepControl ctl = tight(c.ts);
        ctl.gdiis_max = c.gdiis;
        const Outcome o = run_optint(c.surface, c.start, ctl, c.exact, c.unit_start);
        ASSERT_TRUE(o.converged);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(o.x[i], c.expected[i], 1.0e-6) << i;
        EXPECT_LT(max_abs(c.surface.gradient(o.x)), 1.0e-7);
        EXPECT_EQ(negative_modes(c.surface, o.x), c.ts ? 1 : 0);
        EXPECT_EQ(o.cycles, c.cycles);
        take_output();
    }
}

TEST_F(OptSteps, OptintReportsTheSearchAndTheCycleLine)
{
    zam::OptStepControl ctl;
    ctl.ts = true;
    ctl.hess_status = 0;
    const Surface s = muller_brown(2);
    std::vector<double> x{-0.75, 0.55}, h = hessian(s, x), d(2), g = s.gradient(x);
    zam::OptHistory hist;
    double rmsg = 0.0;
    bool converged = true;
    zam::OPTINT(ctl, 2, s.energy(x), 0.0, x, g, g, h, d, hist, rmsg, converged);
    EXPECT_FALSE(converged);
    const std::string out = take_output();
    EXPECT_NE(out.find("\n Transition State Search - Taking P-RFO Step\n"), std::string::npos) << out;
    EXPECT_NE(out.find("                             Maximum     Tolerance    Cnvgd?\n"), std::string::npos);
    EXPECT_NE(last_log().find("\n ** Cycle    1  Energy "), std::string::npos) << last_log();
    EXPECT_EQ(out.find(" ** Cycle"), std::string::npos); // print level 2: log only
}

TEST_F(OptSteps, SteepestDescentCountsAsAFullStepWithTheWantedStructure)
{
    // Far from convergence: d = -g cut to the maximum step; with a tiny
    // gradient the step converges, which needs the negative counts to agree.
    zam::OptStepControl ctl;
    ctl.steepest = true;
    ctl.print = 2;
    zam::OptHistory hist;
    std::vector<double> q{0.0, 0.0}, g{3.0, 4.0}, h{1, 0, 0, 1}, d(2);
    double rmsg = 0.0;
    bool converged = true;
    zam::OPTINT(ctl, 2, -1.0, -0.5, q, g, g, h, d, hist, rmsg, converged);
    EXPECT_FALSE(converged);
    EXPECT_NEAR(d[0], -0.18, 1.0e-15);
    EXPECT_NEAR(q[1], -0.24, 1.0e-15);
    EXPECT_EQ(h, (std::vector<double>{1, 0, 0, 1}));
    EXPECT_NE(take_output().find("\n ** Taking Steepest Descent Step **\n"), std::string::npos);
    EXPECT_NE(last_log().find("RMSG  3.53553   RMSD  0.21213 **"), std::string::npos) << last_log();
    std::vector<double> small{1.0e-5, 0.0};
    zam::OPTINT(ctl, 2, -1.0, -1.0, q, small, small, h, d, hist, rmsg, converged);
    EXPECT_TRUE(converged);
}

TEST_F(OptSteps, OptintcReachesTheConstrainedMinimum)
{
    // Quadratic of quadratic(), constraint on coordinate 3: q3 = 0.6. The
    // analytic answer solves [[A, e3], [e3^T, 0]] (q, lambda) = (A q0, 0.6).
    const Surface s = quadratic();
    const std::vector<double> a = hessian(s, {0.0, 0.0, 0.0});
    const double target = 0.6;
    // Eliminating q3 = 0.6: the 2 x 2 block solves for q1, q2.
    const std::vector<double> x0{0.4, -0.3, 0.25};
    const double r1 = a[0] * x0[0] + a[3] * x0[1] + a[6] * x0[2] - a[6] * target;
    const double r2 = a[1] * x0[0] + a[4] * x0[1] + a[7] * x0[2] - a[7] * target;
    const double det = a[0] * a[4] - a[3] * a[1];
    const double q1 = (r1 * a[4] - a[3] * r2) / det, q2 = (a[0] * r2 - a[1] * r1) / det;

    // The Hessian handed in is only the diagonal of A, as an approximate
    // Hessian would be: the iteration closes in on the point gradually.
    zam::OptStepControl ctl = tight(false);
    ctl.print = 2;
    zam::OptHistory hist;
    std::vector<double> q{0.0, 0.0, 0.0, 0.0}, d(4), h(9, 0.0);
    for (int i = 0; i < 3; ++i)
        h[at(i * 4)] = a[at(i * 4)];
    const std::vector<std::int32_t> flags{1};
    double eold = 0.0;
    bool converged = false;
    int cycles = 0;
    for (int cycle = 1; cycle <= 50 && !converged; ++cycle) {
        ctl.cycle = cycle;
        const std::vector<double> dev{target - q[2]};
        const std::vector<double> qq(q.begin(), q.begin() + 3);
        const double e = s.energy(qq);
        double rmsg = 0.0;
        ASSERT_EQ(zam::OPTINTC(ctl, 3, 2, 1, flags, dev, e, eold, q, s.gradient(qq), h, d, hist, rmsg, converged),
                  0);
        eold = e;
        cycles = cycle;
    }
    ASSERT_TRUE(converged);
    EXPECT_NEAR(q[0], q1, 1.0e-6);
    EXPECT_NEAR(q[1], q2, 1.0e-6);
    EXPECT_NEAR(q[2], target, 1.0e-6);
    // The multiplier balances the gradient along the constrained coordinate.
    EXPECT_NEAR(q[3], -s.gradient({q[0], q[1], q[2]})[2], 1.0e-6);
    EXPECT_EQ(cycles, 11);
    const std::string out = take_output();
    EXPECT_NE(out.find("\n   Using Lagrange Multiplier Algorithm\n"), std::string::npos);
    EXPECT_NE(out.find("\n Minimum Search - Taking P-RFO Step\n"), std::string::npos) << out;
}

TEST_F(OptSteps, LagrangianPiecesKeepSatisfiedConstraintsOut)
{
    // Two constrained coordinates, only the second violated: the bordered
    // space is the 2 active coordinates, the violated one and its multiplier.
    const std::vector<std::int32_t> flags{0, 1};
    std::vector<double> h(16);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            h[at(j * 4 + i)] = 10.0 * (i + 1) + (j + 1);
    std::vector<double> w(16);
    zam::LagHESS(2, 2, 1, flags, h, w);
    EXPECT_EQ(w[at(0 * 4 + 2)], h[at(3 * 4 + 0)]); // W(1, 3) = H(1, 4)
    EXPECT_EQ(w[at(2 * 4 + 2)], h[at(3 * 4 + 3)]);
    EXPECT_EQ(w[at(2 * 4 + 3)], 1.0);
    EXPECT_EQ(w[at(3 * 4 + 3)], 0.0);
    const std::vector<double> q{1, 2, 3, 4, 0.5, 0.7}, g{0.1, 0.2, 0.3, 0.4}, dev{0.0, 0.25};
    std::vector<double> grad(4);
    zam::LagGRAD(2, 2, 1, flags, dev, q, g, grad);
    EXPECT_EQ(grad, (std::vector<double>{0.1, 0.2, 0.4 + 0.7, -0.25}));
    std::vector<double> d(6, 9.0);
    zam::LagSTEP(2, 2, 1, flags, std::vector<double>{1, 2, 3, 4}, d);
    EXPECT_EQ(d, (std::vector<double>{1, 2, 0, 3, 0, 4}));
}

class OptCart : public OptTest {
protected:
    const std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

    Outcome run_optcart(const Surface& s, std::vector<double> x, zam::OptStepControl ctl, int project,
                        std::int64_t nfixed = 0, std::vector<std::int32_t> flags = {})
    {
        const std::int64_t natoms = s.n / 3;
        const std::vector<std::string> names(at(natoms), "X");
        std::vector<std::int32_t> map(at(natoms));
        for (std::int64_t a = 0; a < natoms; ++a)
            map[at(a)] = static_cast<std::int32_t>(a + 1);
        if (flags.empty())
            flags.assign(at(s.n), 0);
        const zam::OptSymmetry sym{1, identity, map};
        zam::OptHistory hist;
        std::vector<double> d(at(s.n));
        double eold = 0.0;
        Outcome out;
        for (int cycle = 1; cycle <= 100; ++cycle) {
            ctl.cycle = cycle;
            ctl.hess_status = 0;
            const double e = s.energy(x);
            double rmsg = 0.0;
            bool converged = false;
            zam::OPTCART(ctl, natoms, names, x, nfixed, flags, true, sym, project, e, eold, s.gradient(x),
                         hessian(s, x), d, hist, rmsg, converged);
            out.cycles = cycle;
            if (converged) {
                out.converged = true;
                break;
            }
            eold = e;
        }
        out.x = x;
        return out;
    }
};

TEST_F(OptCart, ReachesTheTriatomicMinimumAndASaddle)
{
    // A distorted start: bonds 1.6 and 2.1, angle near 90 degrees.
    const std::vector<double> start{1.6, 0.1, 0.05, 0.0, 0.0, 0.0, -0.2, 2.1, -0.1};
    zam::OptStepControl ctl = tight(false);
    const Outcome o = run_optcart(triatomic(), start, ctl, 2);
    ASSERT_TRUE(o.converged);
    const TriInternals q = tri_internals(o.x);
    EXPECT_NEAR(q.r1, tri_r0, 1.0e-6);
    EXPECT_NEAR(q.r2, tri_r0, 1.0e-6);
    EXPECT_NEAR(q.theta, tri_theta0, 1.0e-6);
    EXPECT_EQ(o.cycles, 4);
    take_output();
    // One atom moving on the Mueller-Brown surface (z harmonic), no
    // projection: the saddle with one negative eigenvalue.
    zam::OptStepControl ts = tight(true);
    ts.print = 2;
    const Outcome saddle = run_optcart(muller_brown(3), {-0.75, 0.55, 0.1}, ts, 0);
    ASSERT_TRUE(saddle.converged);
    EXPECT_NEAR(saddle.x[0], -0.822001558732732, 1.0e-6);
    EXPECT_NEAR(saddle.x[1], 0.624312802814871, 1.0e-6);
    EXPECT_NEAR(saddle.x[2], 0.0, 1.0e-6);
    EXPECT_EQ(negative_modes(muller_brown(3), saddle.x), 1);
    EXPECT_EQ(saddle.cycles, 5);
    const std::string out = take_output();
    EXPECT_NE(out.find("\n Transition State Search - Taking P-RFO Step\n"), std::string::npos);
    EXPECT_NE(out.find("\n Projection of Translations/Rotations Skipped by Request\n"), std::string::npos);
}

TEST_F(OptCart, FixedAtomStaysAndGdiisIsNotTried)
{
    // Atom 2 fixed: it does not move at all, and the step of the other two
    // keeps no net-translation correction that would drag it.
    std::vector<std::int32_t> flags(9, 0);
    flags[3] = flags[4] = flags[5] = 1;
    const std::vector<double> start{1.6, 0.1, 0.05, 0.0, 0.0, 0.0, -0.2, 2.1, -0.1};
    zam::OptStepControl ctl = tight(false);
    ctl.gdiis_max = 4;
    ctl.print = 2;
    const Outcome o = run_optcart(triatomic(), start, ctl, 2, 3, flags);
    ASSERT_TRUE(o.converged);
    EXPECT_EQ(o.x[3], 0.0);
    EXPECT_EQ(o.x[4], 0.0);
    EXPECT_EQ(o.x[5], 0.0);
    const TriInternals q = tri_internals(o.x);
    EXPECT_NEAR(q.r1, tri_r0, 1.0e-6);
    EXPECT_NEAR(q.theta, tri_theta0, 1.0e-6);
    const std::string out = take_output();
    EXPECT_EQ(out.find("GDIIS"), std::string::npos);
    EXPECT_EQ(out.find("Projected Out"), std::string::npos);
}

TEST_F(OptCart, AddFIXRemovesTheMeanStepOnlyWithoutFixedRealAtoms)
{
    // One real atom and one dummy atom: fixing the dummy keeps the rule that
    // the real atoms' step has no net translation.
    const std::vector<std::int32_t> dummy_fixed{0, 0, 0, 1, 1, 1};
    std::vector<double> d(6), g(6);
    zam::AddFIX(1, 1, 6, dummy_fixed, std::vector<double>{0.3, 0.0, -0.3}, std::vector<double>{1, 2, 3}, d, g);
    EXPECT_EQ(d, (std::vector<double>{0.0, 0.0, 0.0, -0.3, 0.0, 0.3}));
    EXPECT_EQ(g, (std::vector<double>{1, 2, 3, 0, 0, 0}));
    // A fixed coordinate of a real atom stays where it is.
    const std::vector<std::int32_t> real_fixed{1, 0, 0, 0, 0, 0};
    zam::AddFIX(2, 0, 6, real_fixed, std::vector<double>{0.1, 0.1, 0.1, 0.1, 0.1}, std::vector<double>(5, 1.0), d, g);
    EXPECT_EQ(d, (std::vector<double>{0.0, 0.1, 0.1, 0.1, 0.1, 0.1}));
    // The reduced gradient and Hessian keep the free rows and columns.
    const std::vector<std::int32_t> middle_fixed{0, 1, 0};
    std::vector<double> gr(2), hr(4);
    const std::vector<double> h{1, 2, 3, 2, 4, 5, 3, 5, 6};
    zam::RmFIX(3, middle_fixed, std::vector<double>{7, 8, 9}, h, false, 2, gr, hr);
    EXPECT_EQ(gr, (std::vector<double>{7, 9}));
    EXPECT_EQ(hr, (std::vector<double>{1, 3, 3, 6}));
}

TEST_F(OptCart, RmFIXRefusesEitherWrongCount)
{
    // Markers all 0 or 1 but a free count that does not match m.
    const std::vector<std::int32_t> flags{0, 1, 0};
    std::vector<double> gr(3), hr(9);
    const std::vector<double> g(3, 1.0), h(9, 1.0);
    EXPECT_OPT_EXIT(zam::RmFIX(3, flags, g, h, false, 1, gr, hr), 9,
                    "\\*\\*\\*ERROR\\*\\*\\* Incorrect number of Fixed Coordinates in <RmFIX>");
}

} // namespace
