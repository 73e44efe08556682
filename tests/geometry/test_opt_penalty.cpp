// The constraint terms of the Cartesian constrained steps (ConGRAD, ConHESS)
// and the helpers of the Lagrange-multiplier step: bordered Hessian,
// oscillation check, constraint-mode ordering and convergence table.
#include "core/geomprim.hpp"
#include "geometry/optimizer/optcon.hpp"
#include "geometry/optimizer/optpen.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace {

using opttest::OptTest;

// Degrees to radians; torsion targets and values are in radians throughout.
constexpr double deg = std::numbers::pi / 180.0;

class OptPenalty : public OptTest {};

// The number of constraints is the length of ictyp, so rcon needs one entry and icon four entries
// for each of them.
zam::ConstraintView view(const std::vector<std::int32_t>& ictyp, const std::vector<double>& rcon,
                         const std::vector<std::int32_t>& icon)
{
    return {static_cast<std::int64_t>(ictyp.size()), ictyp, rcon, icon};
}

TEST_F(OptPenalty, StretchPenaltyPullsTheAtomsTogether)
{
    // Atom 1 2.1 bohr from atom 2 along u = (0.6, 0, 0.8), target 2.0.
    const std::vector<double> u{0.6, 0.0, 0.8};
    // Six coordinates followed by one slot for the constraint. The step routines expect the
    // multiplier behind the atoms, so x and g have 7 entries but b, a pure coordinate column, has
    // 6.
    std::vector<double> x{2.1 * u[0], 2.1 * u[1], 2.1 * u[2], 0.0, 0.0, 0.0, 0.0};
    std::vector<double> g(7, 0.0), b(6, 0.0);
    const std::vector<std::int32_t> ictyp{1}, icon{1, 2, 0, 0};
    const std::vector<double> rcon{2.0};
    // Mode 2 is the penalty mode: the slot behind the coordinates is overwritten with ten times
    // the residual, 10 * (2.0 - 2.1) = -1.
    zam::ConGRAD(2, view(ictyp, rcon, icon), 2, x, g, b);
    EXPECT_NEAR(x[6], -1.0, 1.0e-14);
    for (int c = 0; c < 3; ++c) {
        // b is the derivative of target minus length, not of the length, hence -u on atom 1. The
        // gradient is the slot value times b: -1 * -u = u.
        EXPECT_NEAR(b[c], -u[c], 1.0e-14);
        EXPECT_NEAR(b[3 + c], u[c], 1.0e-14);
        EXPECT_NEAR(g[c], u[c], 1.0e-14) << "the force on atom 1 points to atom 2";
        EXPECT_NEAR(g[3 + c], -u[c], 1.0e-14);
    }
    // In penalty mode the constraint's slot in the gradient is left alone; the residual goes there
    // in Lagrange mode only.
    EXPECT_EQ(g[6], 0.0);
    // The Gauss-Newton term alone (no curvature at w = 0): +-10 u u^T.
    std::vector<double> h(36, 0.0);
    // The curvature of the stretch is weighted by this slot, so zero removes it and leaves 10 b
    // b^T. ConHESS reads the b that ConGRAD filled above; the order of the two calls matters.
    x[6] = 0.0;
    zam::ConHESS(2, view(ictyp, rcon, icon), 2, x, b, h);
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
            // Atom 1 with itself has the positive sign, atom 1 with atom 2 the negative one. For p
            // = 0 and q = 2 the values are 10 * 0.6 * 0.8 = 4.8 and -4.8.
            EXPECT_NEAR(h[q * 6 + p], 10 * u[p] * u[q], 1.0e-14);
            EXPECT_NEAR(h[(3 + q) * 6 + p], -10 * u[p] * u[q], 1.0e-14);
        }

    // Lagrange mode: the residual goes to the gradient slot and the
    // multiplier in the coordinate slot weights the column.
    std::vector<double> g1(7, 0.0);
    // In mode 1 the multiplier is input and must survive the call. The gradient on atom 1 is then
    // 0.25 * -u, so its first component is -0.15.
    x[6] = 0.25;
    zam::ConGRAD(2, view(ictyp, rcon, icon), 1, x, g1, b);
    EXPECT_NEAR(g1[6], -0.1, 1.0e-14);
    EXPECT_NEAR(x[6], 0.25, 0.0);
    EXPECT_NEAR(g1[0], -0.25 * u[0], 1.0e-14);
}

TEST_F(OptPenalty, TorsionResidualIsTakenAcrossThePlanarBoundary)
{
    const double phi = -175.0 * deg;
    // Atoms 2 and 3 lie on the z axis, so the torsion is the angle between atoms 1 and 4 seen
    // along it. The last entry is the multiplier, zero here.
    std::vector<double> x{1, 0, 0, 0, 0, 0, 0, 0, 1.5, std::cos(phi), std::sin(phi), 1.5, 0.0};
    double value = 0.0;
    zam::ictors(4, 1, 2, 3, 4, x, value, false, {});
    // Guards the sign convention: were the torsion +175 degrees, the residual below would no
    // longer cross the boundary and the test would show nothing.
    ASSERT_NEAR(value, phi, 1.0e-12);
    std::vector<double> g(13, 0.0), b(12, 0.0);
    const std::vector<std::int32_t> ictyp{4}, icon{1, 2, 3, 4};
    const std::vector<double> rcon{170.0 * deg};
    zam::ConGRAD(4, view(ictyp, rcon, icon), 1, x, g, b);
    // 170 - (-175) = 345 degrees, brought into the range around zero as 345 - 360 = -15.
    EXPECT_NEAR(g[12], -15.0 * deg, 1.0e-12);
}

TEST_F(OptPenalty, ConstraintsOutsideStretchBendAndTorsionAddNothing)
{
    std::vector<double> x{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 7.0};
    // The gradient starts with distinct numbers and b with 3.0, so a stray addition shows up in g
    // while b proves to be cleared even for a constraint that is passed over. The slot x[12] also
    // keeps its 7.0, though mode 2 would overwrite it for a supported type.
    std::vector<double> g{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, b(12, 3.0);
    const std::vector<double> g0 = g;
    const std::vector<std::int32_t> ictyp{3}, icon{1, 2, 3, 4};
    const std::vector<double> rcon{0.5};
    zam::ConGRAD(4, view(ictyp, rcon, icon), 2, x, g, b);
    EXPECT_EQ(x[12], 7.0);
    EXPECT_EQ(b, std::vector<double>(12, 0.0));
    EXPECT_EQ(g, g0);
}

// ---- ConHESS against differences of the penalised function --------------

// A skewed H-O-O-H, bohr.
const std::vector<double> hooh{1.7, 0.3, -1.3, 0.0, 0.0, -1.37, 0.0, 0.0, 1.37, -1.2, 1.3, 1.5};

// The constraint's coordinate from the value routines, its torsion taken
// on the target's side as the residual is.
double coordinate(std::int32_t type, const std::vector<std::int32_t>& a, const std::vector<double>& x)
{
    // Filled by the value routine through the reference. Types other than 1 and 2 are treated as
    // torsions, so only 1, 2 and 4 may be passed.
    double v = 0.0;
    if (type == 1)
        zam::icstre(4, a[0], a[1], x, v, false, {});
    else if (type == 2)
        zam::icbend(4, a[0], a[1], a[2], x, v, false, {});
    else
        zam::ictors(4, a[0], a[1], a[2], a[3], x, v, false, {});
    return v;
}

// Second differences of f over the 12 coordinates (h = 1e-3).
std::vector<double> fd_hessian(const std::function<double(const std::vector<double>&)>& f, std::vector<double> x)
{
    // The truncation error falls with h squared, about 1e-6, while the division by h squared
    // magnifies rounding in f; both stay under the bound of 1e-5 used below.
    const double h = 1.0e-3;
    std::vector<double> hess(144);
    const double f0 = f(x);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j <= i; ++j) {
            double value = 0.0;
            if (i == j) {
                const double xi = x[i];
                // x is the function's own copy and is displaced in place. The saved value is
                // written back instead of subtracting h again, so no rounding builds up over the
                // many evaluations.
                x[i] = xi + h;
                const double fp = f(x);
                x[i] = xi - h;
                const double fm = f(x);
                x[i] = xi;
                value = (fp - 2.0 * f0 + fm) / (h * h);
            } else {
                double sum = 0.0;
                for (const int si : {1, -1})
                    for (const int sj : {1, -1}) {
                        const double xi = x[i], xj = x[j];
                        x[i] += si * h;
                        x[j] += sj * h;
                        // Adds f(++) - f(+-) - f(-+) + f(--), which cancels the pure second
                        // derivatives and leaves 4 h^2 times the mixed one.
                        sum += si * sj * f(x);
                        x[i] = xi;
                        x[j] = xj;
                    }
                value = sum / (4.0 * h * h);
            }
            // Only j <= i is evaluated; the value is stored in both triangles.
            hess[j * 12 + i] = value;
            hess[i * 12 + j] = value;
        }
    return hess;
}

TEST_F(OptPenalty, ConstraintHessianIsTheSecondDerivativeOfThePenaltyAndTheLagrangian)
{
    struct Case {
        const char* what;
        std::int32_t type;
        std::vector<std::int32_t> atoms;
        double offset; // target - current value
    };
    // The torsion of this geometry is about 122.7 degrees in size. Offsets of 0.3 and -0.25 rad
    // keep the target inside +-pi, so the plain difference in the residual below needs no
    // correction by 2 pi.
    const Case cases[] = {
        {"stretch", 1, {2, 3, 0, 0}, 0.15},
        {"bend", 2, {1, 2, 3, 0}, -0.2},
        {"torsion", 4, {1, 2, 3, 4}, 0.3},
        {"torsion, atoms reversed", 4, {4, 3, 2, 1}, -0.25},
    };
    for (const Case& c : cases) {
        const double target = coordinate(c.type, c.atoms, hooh) + c.offset;
        const std::vector<std::int32_t> ictyp{c.type};
        const std::vector<double> rcon{target};
        const auto cons = view(ictyp, rcon, c.atoms);
        const auto residual = [&](const std::vector<double>& x) { return target - coordinate(c.type, c.atoms, x); };
        // 2 is the penalty function, 1 the Lagrangian.
        for (const int flag : {2, 1}) {
            const double lambda = 0.7;
            std::vector<double> x = hooh;
            x.push_back(lambda);
            std::vector<double> g(13, 0.0), b(12);
            zam::ConGRAD(4, cons, flag == 2 ? 2 : 1, x, g, b);
            // Taken after ConGRAD, which in penalty mode replaces lambda by ten times the
            // residual, 1.5 for the stretch. ConHESS needs that value and must leave it as it is.
            const std::vector<double> before = x;
            std::vector<double> h(144, 0.0);
            zam::ConHESS(4, cons, flag, x, b, h);
            EXPECT_EQ(x, before) << "the coordinates are put back";
            // The function behind each mode. The second derivative of 5 r^2 is 10 b b^T + 10 r
            // r'', that of lambda * r is lambda * r'' alone, so the second mode tests the
            // curvature without the Gauss-Newton term.
            const auto f = [&](const std::vector<double>& y) {
                const double r = residual(y);
                return flag == 2 ? 5.0 * r * r : lambda * r;
            };
            const std::vector<double> ref = fd_hessian(f, hooh);
            // The gradient of the same function, to the same standard.
            for (int i = 0; i < 12; ++i) {
                std::vector<double> y = hooh;
                y[i] += 1.0e-5;
                const double fp = f(y);
                // From +1e-5 back by 2e-5 to -1e-5, a central difference over 2e-5.
                y[i] -= 2.0e-5;
                const double fm = f(y);
                EXPECT_NEAR(g[i], (fp - fm) / 2.0e-5, 1.0e-8) << c.what << " flag " << flag << " row " << i;
            }
            double worst = 0.0;
            for (int i = 0; i < 144; ++i)
                worst = std::max(worst, std::fabs(h[i] - ref[i]));
            EXPECT_LT(worst, 1.0e-5) << c.what << " flag " << flag;
            // Exact equality: both triangles must hold the same number, not two separately rounded
            // ones.
            for (int i = 0; i < 12; ++i)
                for (int j = 0; j < 12; ++j)
                    EXPECT_EQ(h[j * 12 + i], h[i * 12 + j]);
        }
    }
}

// ---- Lagrange-multiplier helpers ------------------------------------------

TEST_F(OptPenalty, BorderedHessianHoldsTheConstraintColumns)
{
    const std::vector<double> hl{1, 2, 2, 3};
    const std::vector<double> b{5, 6, 7, 8};
    // Starts at -1 so that an entry left unwritten shows, above all in the zero corner between the
    // constraints.
    std::vector<double> hb(16, -1.0);
    zam::BordHESS(2, 2, hl, b, hb);
    const std::vector<double> expected{1, 2, 5, 7, 2, 3, 6, 8, 5, 6, 0, 0, 7, 8, 0, 0};
    EXPECT_EQ(hb, expected);
}

TEST_F(OptPenalty, OscillatingMultipliersAreInterpolatedOnce)
{
    // Three atoms, two stretches sharing atom 2: n = 9 + 2.
    const std::vector<std::int32_t> ictyp{1, 1}, icon{1, 2, 0, 0, 2, 3, 0, 0};
    const std::vector<double> rcon{1.0, 1.0};
    const auto cons = view(ictyp, rcon, icon);
    // Nine coordinates, then the two multipliers. x is carried through all the calls, as in a real
    // optimization.
    std::vector<double> x{1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5, -0.5};
    std::vector<double> previous_step(11, 0.1);
    zam::OscillationState osc;
    // Down and then up again: the change of sign on the third call is what makes the energy
    // oscillate.
    const double energies[] = {1.0, 0.9, 1.1};
    // Multiplier gradients: -0.01, 0.02, -0.005 (a = 0.2, b = 0.8) and
    // 0.03, -0.01, 0.01 (a = b = 0.5).
    const double grads[3][2] = {{-0.01, 0.03}, {0.02, -0.01}, {-0.005, 0.01}};
    // The weight a comes from the last two gradients of a multiplier, at the point where it would
    // vanish: 0.005 / (0.02 + 0.005) = 0.2 for the first constraint, 0.01 / (0.01 + 0.01) = 0.5
    // for the second.
    for (int call = 0; call < 3; ++call) {
        std::vector<double> w(11, 0.0);
        w[9] = grads[call][0];
        w[10] = grads[call][1];
        // A fresh copy for each call, because ChkOSC replaces the step by the change it made when
        // it interpolates.
        std::vector<double> step = previous_step;
        const std::vector<double> before = x;
        zam::ChkOSC(11, cons, 2, 3.0e-4, energies[call], x, step, w, osc);
        if (call < 2) {
            EXPECT_EQ(x, before) << "cycles 1 and 2 never interpolate";
            EXPECT_FALSE(osc.interpolated);
            continue;
        }
        EXPECT_TRUE(osc.interpolated);
        EXPECT_EQ(osc.interpolations, 1);
        // x := b x + a (x - previous step): atoms 1 and 2 (shared) and
        // lambda 1 by the first constraint, atom 3 and lambda 2 by the second.
        for (int i = 0; i < 11; ++i) {
            // Atom 2 belongs to both stretches and is moved just once, with the weight of the
            // first: 0.2 * 0.1 = 0.02 back along the last step.
            const double a = (i < 6 || i == 9) ? 0.2 : 0.5;
            EXPECT_NEAR(x[i], before[i] - a * 0.1, 1.0e-14) << i;
            EXPECT_NEAR(step[i], x[i] - before[i], 1.0e-14) << i;
        }
    }
    EXPECT_NE(take_output().find("**WARNING** Energy is Oscillating  Using Linear Interpolation"), std::string::npos);
    // The cycle after an interpolation only shifts the histories.
    std::vector<double> w(11, 0.0);
    w[9] = 0.02;
    w[10] = -0.02;
    std::vector<double> step = previous_step;
    const std::vector<double> before = x;
    // Energies 0.9, 1.1, 0.95 still oscillate and both multiplier gradients change sign; the call
    // holds back only because the one before it interpolated.
    zam::ChkOSC(11, cons, 2, 3.0e-4, 0.95, x, step, w, osc);
    EXPECT_EQ(x, before);
    EXPECT_FALSE(osc.interpolated);
    EXPECT_EQ(osc.interpolations, 1);
    EXPECT_EQ(osc.energies, (std::array<double, 3>{0.9, 1.1, 0.95}));
    // One pair per cycle, oldest first; the pair of the first cycle has dropped out.
    EXPECT_EQ(osc.mult_grads, (std::vector<double>{0.02, -0.01, -0.005, 0.01, 0.02, -0.02}));

    // A monotonic energy never interpolates, whatever the multipliers do.
    zam::OscillationState calm;
    // The first multiplier gradient changes sign as before, but the energies 1.0, 0.9, 0.8 keep
    // falling.
    for (int call = 0; call < 3; ++call) {
        std::vector<double> wc(11, 0.0);
        wc[9] = grads[call][0];
        std::vector<double> s = previous_step;
        const std::vector<double> keep = x;
        zam::ChkOSC(11, cons, 2, 3.0e-4, 1.0 - 0.1 * call, x, s, wc, calm);
        EXPECT_EQ(x, keep);
    }
    EXPECT_EQ(calm.interpolations, 0);
}

TEST_F(OptPenalty, ConstraintModesComeFirstAmongTheNegativeModes)
{
    // Six coordinates, the last a multiplier; mode 3 lies along it.
    std::vector<double> b{-4, -3, -2, -1, 1, 2};
    // Entry m is the coordinate along which mode m points. Index 5 is the multiplier, so the third
    // mode, eigenvalue -2, is the constraint mode.
    const int along[6] = {0, 1, 5, 2, 3, 4};
    std::vector<double> u(36, 0.0);
    for (int mode = 0; mode < 6; ++mode)
        u[mode * 6 + along[mode]] = 1.0;
    zam::ReOrdNEG(5, 1, 6, 4, b, u, 4);
    EXPECT_EQ(b, (std::vector<double>{-2, -4, -3, -1, 1, 2}));
    // The eigenvectors must move with their eigenvalues; the other modes keep their order behind
    // the constraint mode.
    const int after[6] = {5, 0, 1, 2, 3, 4};
    for (int mode = 0; mode < 6; ++mode)
        EXPECT_EQ(u[mode * 6 + after[mode]], 1.0) << mode;
    EXPECT_NE(take_output().find("  ReOrdering Negative modes"), std::string::npos);

    // Two constraint modes held are sorted by eigenvalue.
    std::vector<double> b2{-4, -3, -2, 1};
    std::vector<double> u2(16, 0.0);
    // With two coordinates the multipliers are indices 2 and 3. Modes -4 and -2 lie along them and
    // go first, and -3 moves to third place.
    const int along2[4] = {3, 0, 2, 1};
    for (int mode = 0; mode < 4; ++mode)
        u2[mode * 4 + along2[mode]] = 1.0;
    zam::ReOrdNEG(2, 2, 4, 3, b2, u2, 0);
    EXPECT_EQ(b2, (std::vector<double>{-4, -2, -3, 1}));

    // No negative mode along the multiplier: the assignment fails.
    std::vector<double> b3{-1, 1, 2};
    // The only negative mode lies along coordinate 0; the mode along the multiplier, index 2, has
    // the eigenvalue 2.
    std::vector<double> u3{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_OPT_EXIT(zam::ReOrdNEG(2, 1, 3, 1, b3, u3, 0), 9,
                    "\\*\\*\\*ERROR\\*\\*\\* Something Wrong in Assigning Constraint modes");
}

TEST_F(OptPenalty, MultiplierGradientsCountInTheConvergenceTest)
{
    // One real atom, one dummy atom, two multipliers (one kept).
    const std::vector<std::string> names{"O       "};
    // Two centres of three coordinates, then the multipliers. The large values 0.7 and 0.9 in d
    // and w sit in the slots that must be ignored.
    const std::vector<double> x{0.1, 0.2, 0.3, 9, 9, 9, 0.5, 0.25};
    const std::vector<double> d{1.0e-6, 0, 0, 0.7, 0.7, 0.7, 2.0e-6, 0.9};
    std::vector<double> w{1.0e-6, 0, 0, 0.7, 0.7, 0.7, 0.01, 0.9};
    // Everything that counts is within its limit except the multiplier gradient 0.01, above
    // 3.0e-4, which alone prevents convergence.
    EXPECT_FALSE(zam::ConvCON(1, 2, 1, names, x, d, w, -1.0, -1.0, 3, 3.0e-4, 3.0e-4, 1.0e-6, 1, 1));
    const std::string out = take_output();
    EXPECT_NE(out.find("                      Lagrange Multipliers for Constraints\n"
                       "       Constraint  Current Value    Gradient  Displacement   New Value\n"
                       "            1          0.500000     0.010000     0.000002     0.500002\n"),
              std::string::npos)
        << out;
    // The heading appears once for the atoms and once for the multipliers.
    EXPECT_EQ(count(out, "Displacement   New Value"), 2) << out;
    EXPECT_NE(out.find("Gradient           0.010000"), std::string::npos) << out;
    // Without the multiplier's share the dummy atom and the second
    // multiplier do not count: converged.
    w[6] = 1.0e-5;
    EXPECT_TRUE(zam::ConvCON(1, 2, 1, names, x, d, w, -1.0, -1.0, 0, 3.0e-4, 3.0e-4, 1.0e-6, 1, 1));
    // The same numbers as in the converged call; only the last argument but one differs, 0 for 1,
    // and that is enough to withhold convergence.
    EXPECT_FALSE(zam::ConvCON(1, 2, 1, names, x, d, w, -1.0, -1.0, 0, 3.0e-4, 3.0e-4, 1.0e-6, 0, 1));
}

} // namespace
