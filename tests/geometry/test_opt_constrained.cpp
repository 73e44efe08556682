// The penalty-function and Lagrange-multiplier steps on a model surface: an
// H-O-O-H valence force field (harmonic stretches and bends, a cosine
// torsion and an H...H repulsion that couples them). Each run is checked
// against the constrained minimum found here independently: the constrained
// coordinate eliminated, the rest minimised by plain Newton steps.
#include "core/geomprim.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/optcon.hpp"
#include "geometry/optimizer/optpen.hpp"
#include "test_opt_fixture.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace {

using opttest::OptTest;
using Vec = std::array<double, 3>;

constexpr double deg = std::numbers::pi / 180.0;

Vec atom(const std::vector<double>& x, int a) { return {x[3 * a], x[3 * a + 1], x[3 * a + 2]}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dist(const std::vector<double>& x, int a, int b)
{
    const Vec d = sub(atom(x, a), atom(x, b));
    return std::sqrt(dot(d, d));
}
double angle(const std::vector<double>& x, int a, int b, int c)
{
    const Vec u = sub(atom(x, a), atom(x, b)), v = sub(atom(x, c), atom(x, b));
    return std::acos(dot(u, v) / std::sqrt(dot(u, u) * dot(v, v)));
}
double cos_dihedral(const std::vector<double>& x)
{
    const Vec b1 = sub(atom(x, 1), atom(x, 0)), b2 = sub(atom(x, 2), atom(x, 1)), b3 = sub(atom(x, 3), atom(x, 2));
    const Vec n1 = cross(b1, b2), n2 = cross(b2, b3);
    return dot(n1, n2) / std::sqrt(dot(n1, n1) * dot(n2, n2));
}

// Atoms 1 H, 2 O, 3 O, 4 H (0-based 0..3); hartree and bohr.
double model_energy(const std::vector<double>& x)
{
    const double k_oh = 0.5, r_oh = 1.83, k_oo = 0.35, r_oo = 2.75, k_a = 0.16, a0 = 100.0 * deg;
    const double v1 = 0.004, v2 = 0.0025, rep = 0.6, range = 1.1;
    const double c = cos_dihedral(x);
    const double e_str = 0.5 * k_oh * (std::pow(dist(x, 0, 1) - r_oh, 2) + std::pow(dist(x, 2, 3) - r_oh, 2)) +
                         0.5 * k_oo * std::pow(dist(x, 1, 2) - r_oo, 2);
    const double e_bend = 0.5 * k_a * (std::pow(angle(x, 0, 1, 2) - a0, 2) + std::pow(angle(x, 1, 2, 3) - a0, 2));
    return e_str + e_bend + v1 * c + v2 * (2.0 * c * c - 1.0) + rep * std::exp(-dist(x, 0, 3) / range);
}

using Function = std::function<double(const std::vector<double>&)>;

// Central differences of f over the first n entries of x.
std::vector<double> central_gradient(const Function& f, std::vector<double> x, int n)
{
    std::vector<double> g(n);
    const double h = 1.0e-5;
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        x[i] = xi + h;
        const double fp = f(x);
        x[i] = xi - h;
        const double fm = f(x);
        x[i] = xi;
        g[i] = (fp - fm) / (2.0 * h);
    }
    return g;
}

// Over the 12 coordinates of the real atoms.
std::vector<double> model_gradient(const std::vector<double>& x) { return central_gradient(model_energy, x, 12); }

std::vector<double> model_hessian(std::vector<double> x)
{
    std::vector<double> hess(144);
    const double h = 1.0e-4;
    for (int i = 0; i < 12; ++i) {
        const double xi = x[i];
        x[i] = xi + h;
        const std::vector<double> gp = model_gradient(x);
        x[i] = xi - h;
        const std::vector<double> gm = model_gradient(x);
        x[i] = xi;
        for (int j = 0; j < 12; ++j)
            hess[i * 12 + j] = (gp[j] - gm[j]) / (2.0 * h);
    }
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < i; ++j)
            hess[i * 12 + j] = hess[j * 12 + i] = 0.5 * (hess[i * 12 + j] + hess[j * 12 + i]);
    return hess;
}

// O-O along z from the origin, H1 in the xz plane, H2 at dihedral phi.
std::vector<double> build(double r_oo, double r1, double r3, double a1, double a2, double phi)
{
    return {r1 * std::sin(a1), 0.0, r1 * std::cos(a1), 0.0, 0.0, 0.0, 0.0, 0.0, r_oo,
            r3 * std::sin(a2) * std::cos(phi), r3 * std::sin(a2) * std::sin(phi), r_oo - r3 * std::cos(a2)};
}

// Newton on f(z) with difference derivatives; far from the minimum, where
// the Newton step does not lower f, a growing shift of the Hessian's diagonal
// shortens it towards steepest descent.
std::vector<double> newton(const Function& f, std::vector<double> z)
{
    const auto n = static_cast<int>(z.size());
    auto grad = [&](const std::vector<double>& y) { return central_gradient(f, y, n); };
    // Solves (h + shift) s = -g by Gauss elimination with pivoting.
    auto solve = [n](std::vector<double> h, double shift, const std::vector<double>& g) {
        std::vector<double> a(n * (n + 1));
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c)
                a[r * (n + 1) + c] = h[r * n + c] + (r == c ? shift : 0.0);
            a[r * (n + 1) + n] = -g[r];
        }
        for (int col = 0; col < n; ++col) {
            int pivot = col;
            for (int r = col + 1; r < n; ++r)
                if (std::fabs(a[r * (n + 1) + col]) > std::fabs(a[pivot * (n + 1) + col]))
                    pivot = r;
            for (int c = 0; c <= n; ++c)
                std::swap(a[col * (n + 1) + c], a[pivot * (n + 1) + c]);
            for (int r = col + 1; r < n; ++r) {
                const double m = a[r * (n + 1) + col] / a[col * (n + 1) + col];
                for (int c = col; c <= n; ++c)
                    a[r * (n + 1) + c] -= m * a[col * (n + 1) + c];
            }
        }
        std::vector<double> s(n);
        for (int r = n - 1; r >= 0; --r) {
            double v = a[r * (n + 1) + n];
            for (int c = r + 1; c < n; ++c)
                v -= a[r * (n + 1) + c] * s[c];
            s[r] = v / a[r * (n + 1) + r];
        }
        return s;
    };
    for (int iter = 0; iter < 200; ++iter) {
        const std::vector<double> g = grad(z);
        double gmax = 0.0;
        for (const double gi : g)
            gmax = std::max(gmax, std::fabs(gi));
        if (gmax < 1.0e-10)
            return z;
        std::vector<double> h(n * n);
        for (int i = 0; i < n; ++i) {
            std::vector<double> y = z;
            y[i] += 1.0e-4;
            const std::vector<double> gp = grad(y);
            y[i] -= 2.0e-4;
            const std::vector<double> gm = grad(y);
            for (int j = 0; j < n; ++j)
                h[i * n + j] = (gp[j] - gm[j]) / 2.0e-4;
        }
        const double f0 = f(z);
        for (double shift = 0.0; shift < 1.0e6; shift = shift == 0.0 ? 1.0e-4 : 4.0 * shift) {
            const std::vector<double> s = solve(h, shift, g);
            std::vector<double> y = z;
            for (int i = 0; i < n; ++i)
                y[i] += s[i];
            if (f(y) <= f0) {
                z = y;
                break;
            }
        }
    }
    ADD_FAILURE() << "the reference minimisation did not converge";
    return z;
}

// Start: a skewed H2O2 with a dihedral of 100 degrees.
const double start[5] = {2.70, 1.85, 1.80, 98.0 * deg, 103.0 * deg};
std::vector<double> start_geometry() { return build(start[0], start[1], start[2], start[3], start[4], 100.0 * deg); }

// Minimum with the dihedral held at phi: the bonds and bends relaxed.
std::vector<double> reference_at_dihedral(double phi)
{
    const auto f = [phi](const std::vector<double>& z) { return model_energy(build(z[0], z[1], z[2], z[3], z[4], phi)); };
    const std::vector<double> z = newton(f, {start[0], start[1], start[2], start[3], start[4]});
    return build(z[0], z[1], z[2], z[3], z[4], phi);
}

enum class Algorithm { penalty, lagrange };

struct RunResult {
    bool converged = false;
    int cycles = 0;
    std::vector<double> x;
};

class OptConstrained : public OptTest {
protected:
    // Cycles of one algorithm, with the energy, gradient and Hessian of the
    // model at every geometry; dummy atoms are placed first, as the
    // optimization cycle does.
    RunResult optimise(Algorithm algorithm, std::vector<double> x, std::int64_t ndum, const std::vector<std::int32_t>& idum,
                 const zam::ConstraintView& cons, const std::vector<std::int32_t>& flags, double tolg)
    {
        const std::int64_t natoms = 4;
        const std::int64_t nfixed = std::count(flags.begin(), flags.end(), 1);
        const std::vector<std::string> names(4, "H       ");
        const std::vector<double> ops{1, 0, 0, 0, 1, 0, 0, 0, 1};
        const std::vector<std::int32_t> map{1, 2, 3, 4};
        const zam::OptSymmetry sym{1, ops, map};
        zam::OptStepControl ctl;
        ctl.tolg = tolg;
        ctl.told = 1.0e-6;
        ctl.tole = 1.0e-12;
        ctl.dmax = 0.3;
        ctl.print = 2;
        ctl.hess_status = 0;
        zam::OptHistory hist;
        zam::OscillationState osc;
        std::vector<double> d(x.size(), 0.0);
        double eold = 0.0;
        RunResult run;
        for (int cycle = 1; cycle <= 40 && !run.converged; ++cycle) {
            if (ndum > 0)
                zam::PosDUM(cycle, natoms, ndum, cons.ncons, x, 8, idum, cons.ictyp, cons.rcon, cons.icon);
            ctl.cycle = cycle;
            const double e = model_energy(x);
            const std::vector<double> g = model_gradient(x);
            std::vector<double> h = model_hessian(x);
            double rmsg = 0.0;
            if (algorithm == Algorithm::penalty) {
                zam::OPTPEN(ctl, natoms, ndum, cons, names, x, nfixed, flags, false, sym, 2, e, eold, g, h, d, hist,
                            rmsg, run.converged);
            } else {
                EXPECT_EQ(zam::OPTCON(ctl, natoms, ndum, cons, names, x, nfixed, flags, false, sym, 2, e, eold, g, h,
                                      d, hist, osc, rmsg, run.converged),
                          zam::OptConStatus::step);
            }
            eold = e;
            run.cycles = cycle;
        }
        run.x = x;
        return run;
    }
};

TEST_F(OptConstrained, TorsionHeldByPenaltyAndByMultipliers)
{
    const double target = 90.0 * deg;
    const std::vector<double> ref = reference_at_dihedral(target);
    const double e_ref = model_energy(ref);
    // dE/dphi at the constrained minimum: the multiplier, and the residual
    // 10 c = dE/dphi that the penalty leaves.
    const double lambda = [&] {
        const double h = 1.0e-4;
        std::vector<double> z{dist(ref, 1, 2), dist(ref, 0, 1), dist(ref, 2, 3), angle(ref, 0, 1, 2), angle(ref, 1, 2, 3)};
        return (model_energy(build(z[0], z[1], z[2], z[3], z[4], target + h)) -
                model_energy(build(z[0], z[1], z[2], z[3], z[4], target - h))) /
               (2.0 * h);
    }();
    ASSERT_GT(std::fabs(lambda), 1.0e-3) << "the constraint holds against a real force";

    const std::vector<std::int32_t> ictyp{4}, icon{1, 2, 3, 4};
    const std::vector<double> rcon{target};
    const zam::ConstraintView cons{1, ictyp, rcon, icon};
    // Pinned: O1 whole and, so that no rotation is left, the x and y of O2
    // (on the z axis) and the y of H1 (in the xz plane).
    const std::vector<std::int32_t> pinned{0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        Algorithm algorithm;
        bool pin;
    };
    const Case cases[] = {
        {"penalty", Algorithm::penalty, false},
        {"multipliers", Algorithm::lagrange, false},
        {"penalty, O1 fixed", Algorithm::penalty, true},
        {"multipliers, O1 fixed", Algorithm::lagrange, true},
    };
    for (const Case& c : cases) {
        std::vector<double> x = start_geometry();
        x.push_back(0.0);
        const std::vector<std::int32_t> flags = c.pin ? pinned : std::vector<std::int32_t>(13, 0);
        const std::vector<double> x0 = x;
        const RunResult run = optimise(c.algorithm, x, 0, {}, cons, flags, 1.0e-6);
        ASSERT_TRUE(run.converged) << c.what << " after " << run.cycles << " cycles";
        const std::vector<double>& xf = run.x;
        double phi = 0.0;
        zam::ictors(4, 1, 2, 3, 4, xf, phi, false, {});
        if (c.algorithm == Algorithm::lagrange) {
            EXPECT_NEAR(phi, target, 1.0e-6) << c.what;
            EXPECT_NEAR(model_energy(xf), e_ref, 1.0e-9) << c.what;
            EXPECT_NEAR(xf[12], lambda, 1.0e-5) << c.what << ": the multiplier is dE/dphi";
        } else {
            // The penalty holds the torsion where its force 10 c balances
            // dE/dphi, phi = target - lambda / 10, to first order.
            EXPECT_NEAR(phi, target - lambda / 10.0, 0.05 * std::fabs(lambda) / 10.0) << c.what;
            EXPECT_NEAR(model_energy(xf), e_ref, 2.0 * lambda * lambda / 10.0) << c.what;
        }
        const double tol = c.algorithm == Algorithm::lagrange ? 1.0e-6 : 1.0e-3;
        EXPECT_NEAR(dist(xf, 1, 2), dist(ref, 1, 2), tol) << c.what;
        EXPECT_NEAR(dist(xf, 0, 1), dist(ref, 0, 1), tol) << c.what;
        EXPECT_NEAR(dist(xf, 2, 3), dist(ref, 2, 3), tol) << c.what;
        EXPECT_NEAR(angle(xf, 0, 1, 2), angle(ref, 0, 1, 2), tol) << c.what;
        EXPECT_NEAR(angle(xf, 1, 2, 3), angle(ref, 1, 2, 3), tol) << c.what;
        for (int i = 0; i < 12; ++i) {
            if (flags[i] == 1) {
                EXPECT_EQ(xf[i], x0[i]) << c.what << " coordinate " << i;
            }
        }
        const std::string out = take_output();
        const char* banner = c.algorithm == Algorithm::penalty ? "   Using Penalty Function Algorithm"
                                                               : "   Using Lagrange Multiplier Algorithm";
        EXPECT_EQ(count(out, banner), run.cycles) << c.what;
        EXPECT_EQ(count(last_log(), " ** Cycle "), run.cycles) << c.what;
    }
}

TEST_F(OptConstrained, DistanceToACentroidDummyAtom)
{
    // Dummy 5 is the O-O midpoint; the O atoms are fixed, so it stays put,
    // and H1 is held 2.3 bohr from it.
    const double target = 2.3;
    const std::vector<double> x0 = start_geometry();
    const Vec mid{0.0, 0.0, 0.5 * start[0]};
    // Reference: H1 on the circle about the midpoint in the xz plane (its y
    // is pinned, so that no rotation about the O-O axis is left), H2 free.
    const auto place = [&](const std::vector<double>& z) {
        std::vector<double> x = x0;
        x[0] = mid[0] + target * std::sin(z[0]);
        x[2] = mid[2] + target * std::cos(z[0]);
        std::copy(z.begin() + 1, z.end(), x.begin() + 9);
        return x;
    };
    const Vec h1 = sub(atom(x0, 0), mid);
    const std::vector<double> z = newton([&](const std::vector<double>& y) { return model_energy(place(y)); },
                                         {std::acos(h1[2] / std::sqrt(dot(h1, h1))), x0[9], x0[10], x0[11]});
    const std::vector<double> ref = place(z);

    std::vector<double> x = x0;
    x.insert(x.end(), {7.0, 7.0, 7.0, 0.0}); // dummy (placed each cycle), multiplier
    std::vector<std::int32_t> idum(8, 0);
    idum[0] = 1;
    idum[1] = 2;
    idum[2] = 3;
    std::vector<std::int32_t> flags(16, 0);
    flags[1] = 1;
    std::fill_n(flags.begin() + 3, 6, 1);  // atoms 2 and 3
    std::fill_n(flags.begin() + 12, 3, 1); // the dummy atom
    const std::vector<std::int32_t> ictyp{1}, icon{1, 5, 0, 0};
    const std::vector<double> rcon{target};
    const zam::ConstraintView cons{1, ictyp, rcon, icon};
    const RunResult run = optimise(Algorithm::lagrange, x, 1, idum, cons, flags, 1.0e-6);
    ASSERT_TRUE(run.converged) << run.cycles << " cycles";
    EXPECT_NEAR(dist(run.x, 0, 4), target, 1.0e-6);
    EXPECT_NEAR(model_energy(run.x), model_energy(ref), 1.0e-9);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(run.x[i], ref[i], 1.0e-5) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(run.x[12 + i], mid[i], 1.0e-14);
}

} // namespace

namespace {

TEST_F(OptConstrained, PersistentOscillationStopsWithoutConverging)
{
    // Six interpolations made already: the next cycle that does not converge
    // ends the optimization as stopped, never as converged, and leaves the
    // geometry where it is.
    const std::vector<std::int32_t> ictyp{4}, icon{1, 2, 3, 4};
    const std::vector<double> rcon{90.0 * deg};
    const zam::ConstraintView cons{1, ictyp, rcon, icon};
    std::vector<double> x = start_geometry();
    x.push_back(0.0);
    const std::vector<double> x0 = x;
    const std::vector<std::int32_t> flags(13, 0);
    const std::vector<std::string> names(4, "H       ");
    const std::vector<double> ops{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<std::int32_t> map{1, 2, 3, 4};
    zam::OptStepControl ctl;
    ctl.print = 1;
    zam::OptHistory hist;
    zam::OscillationState osc;
    osc.interpolations = 6;
    std::vector<double> d(13, 0.0);
    std::vector<double> h = model_hessian(x);
    double rmsg = 0.0;
    bool converged = true;
    const zam::OptConStatus status =
        zam::OPTCON(ctl, 4, 0, cons, names, x, 0, flags, false, {1, ops, map}, 2, model_energy(x), 0.0,
                    model_gradient(x), h, d, hist, osc, rmsg, converged);
    EXPECT_EQ(status, zam::OptConStatus::stopped);
    EXPECT_FALSE(converged);
    EXPECT_EQ(x, x0);
    const std::string out = take_output();
    EXPECT_NE(out.find(" ** PERSISTENT OSCILLATORY BEHAVIOUR **\n    This is the best structure you are likely to get."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" ** Cycle    1  Energy "), std::string::npos) << "print level 1 puts the cycle line in the output";
}

} // namespace
