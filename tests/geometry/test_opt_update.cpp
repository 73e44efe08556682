// Hessian updates, the BFGS step, the convergence test and GDIIS.
#include "geometry/optimizer/gdiis.hpp"
#include "geometry/optimizer/updhess.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <vector>

namespace {

using opttest::OptTest;

// A symmetric positive definite start Hessian, a step and the gradient
// change of a stiffer quadratic: y = A s with A = H + extra.
struct SecantData {
    std::int64_t n = 3;
    // Both matrices are symmetric, so it does not matter whether they are read by rows or by
    // columns.
    std::vector<double> h{2.0, 0.3, 0.1, 0.3, 1.5, -0.2, 0.1, -0.2, 1.0};
    std::vector<double> a{3.0, 0.5, 0.0, 0.5, 2.0, 0.4, 0.0, 0.4, 1.2};
    std::vector<double> s{0.1, -0.05, 0.2};
    std::vector<double> gold{0.3, -0.1, 0.2};
    std::vector<double> g;
    SecantData()
    {
        // The member initialisers have already run, so g starts as the old gradient and then gains
        // A s = (0.275, 0.03, 0.22). The product s.y is 0.07, positive, as a BFGS update needs to
        // stay positive definite.
        g = gold;
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                g[static_cast<std::size_t>(i)] += a[static_cast<std::size_t>(j * n + i)] * s[static_cast<std::size_t>(j)];
    }
};

// Two kinds of update are tested. UpdHESS improves the Hessian itself and must satisfy H s = y,
// where y is the new gradient minus the old; optbfgs improves the inverse B and must satisfy B y =
// s.
class OptUpdate : public OptTest {};

TEST_F(OptUpdate, EveryUpdateSatisfiesTheSecantConditionAndStaysSymmetric)
{
    struct Case {
        int code;
        const char* message;
    };
    for (const Case& c : {Case{1, " Hessian Updated using Murtagh-Sargent Update"},
                          Case{2, " Hessian Updated using Powell Update"},
                          Case{3, " Hessian Updated using Powell/Murtagh-Sargent Update"},
                          Case{4, " Hessian Updated using BFGS Update"}, Case{5, " Hessian Updated using BFGS Update"},
                          Case{7, " Hessian Updated using BFGS Update"}}) {
        SCOPED_TRACE(c.code);
        // UpdHESS overwrites the Hessian, so each code starts from fresh data. w1 and w2 have
        // length n, and the new gradient is passed before the old one.
        SecantData t;
        std::vector<double> w1(3), w2(3);
        zam::UpdHESS(t.n, c.code, 2, t.s, t.g, t.gold, w1, w2, t.h);
        for (std::int64_t i = 0; i < t.n; ++i) {
            double hs = 0.0;
            for (std::int64_t j = 0; j < t.n; ++j) {
                hs += t.h[static_cast<std::size_t>(j * t.n + i)] * t.s[static_cast<std::size_t>(j)];
                // Symmetry is asked for exactly, not within a tolerance: an update that computed
                // the two halves separately could differ in the last bits.
                EXPECT_EQ(t.h[static_cast<std::size_t>(j * t.n + i)], t.h[static_cast<std::size_t>(i * t.n + j)]);
            }
            EXPECT_NEAR(hs, t.g[static_cast<std::size_t>(i)] - t.gold[static_cast<std::size_t>(i)], 1.0e-12);
        }
        const std::string out = take_output();
        // The comparison stops at the first line end because code 3 goes on to print its mixing
        // factors. Codes 4, 5 and 7 share one message.
        EXPECT_EQ(out.substr(0, out.find('\n')), c.message);
        if (c.code == 3) {
            EXPECT_NE(out.find("  Mixing factors: "), std::string::npos);
            EXPECT_NE(out.find(" Murtagh-Sargent\n"), std::string::npos);
        }
    }
}

TEST_F(OptUpdate, SkippedUpdatesLeaveTheHessianAsItWas)
{
    // Code 0, and a gradient change with s.y < 0 under code 5 (code 4 still
    // applies the update after the warning).
    SecantData t;
    std::vector<double> w1(3), w2(3);
    const std::vector<double> before = t.h;
    // With code 0 the third argument decides about the report: 1 stays silent, 2 prints the line
    // about the skipped update. The Hessian is untouched in both calls.
    zam::UpdHESS(t.n, 0, 1, t.s, t.g, t.gold, w1, w2, t.h);
    EXPECT_EQ(t.h, before);
    EXPECT_TRUE(take_output().empty());
    zam::UpdHESS(t.n, 0, 2, t.s, t.g, t.gold, w1, w2, t.h);
    EXPECT_EQ(take_output(), " Hessian Update Skipped by Request\n");

    std::vector<double> g = t.gold;
    for (std::int64_t i = 0; i < t.n; ++i)
        g[static_cast<std::size_t>(i)] -= t.s[static_cast<std::size_t>(i)]; // y = -s
    // With y = -s the product s.y is -(0.01 + 0.0025 + 0.04) = -0.0525. Code 5 refuses the update,
    // so the call with code 4 below still starts from the original Hessian.
    zam::UpdHESS(t.n, 5, 2, t.s, g, t.gold, w1, w2, t.h);
    EXPECT_EQ(t.h, before);
    EXPECT_EQ(take_output(), " Hessian Updated using BFGS Update\n**WARNING** Hereditary positive definiteness "
                             "endangered\n Hessian Update Skipped this cycle\n");
    zam::UpdHESS(t.n, 4, 2, t.s, g, t.gold, w1, w2, t.h);
    EXPECT_NE(t.h, before);
    EXPECT_EQ(count(take_output(), "Skipped"), 0);
    // r = 0: Murtagh-Sargent skips with the small-product warning.
    t.h = before;
    // The gradient change is built as H s, so the old Hessian already explains it. Murtagh-Sargent
    // divides by the product of r and s, which here is zero or mere round-off, so the routine must
    // compare it with a small threshold and not with exact zero.
    std::vector<double> gexact = t.gold;
    for (std::int64_t i = 0; i < t.n; ++i)
        for (std::int64_t j = 0; j < t.n; ++j)
            gexact[static_cast<std::size_t>(i)] += before[static_cast<std::size_t>(j * t.n + i)] * t.s[static_cast<std::size_t>(j)];
    zam::UpdHESS(t.n, 1, 2, t.s, gexact, t.gold, w1, w2, t.h);
    EXPECT_EQ(t.h, before);
    EXPECT_NE(take_output().find("**WARNING** Small Scalar Product\n Hessian Update Skipped this cycle\n"),
              std::string::npos);
}

TEST_F(OptUpdate, ConvCHECKNeedsTheGradientAndOneOfStepOrEnergy)
{
    struct Case {
        double g, s, de;
        std::int64_t na, nb;
        bool converged;
    };
    // The first two rows converge through the step and through the energy; the third has a small
    // gradient but neither of these. In the fourth the gradient equals its tolerance of 3e-4,
    // which is not enough. In the last all three numbers pass, but na = 1 blocks convergence.
    const std::vector<Case> cases{
        {1.0e-4, 1.0e-4, 1.0e-3, 0, 0, true},  {1.0e-4, 1.0e-3, 1.0e-7, 0, 0, true},
        {1.0e-4, 1.0e-3, 1.0e-3, 0, 0, false}, {3.0e-4, 1.0e-4, 1.0e-7, 0, 0, false}, // strict
        {1.0e-4, 1.0e-4, 1.0e-7, 1, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<double> x{1.0}, s{c.s}, g{-c.g};
        // The flag starts at the opposite of the expected answer, so a call that failed to set it
        // would be noticed. The gradient is passed as negative, which makes the test depend on its
        // absolute value.
        bool converged = !c.converged;
        zam::ConvCHECK(1, x, s, g, -1.0 + c.de, -1.0, 0, 3.0e-4, 3.0e-4, 1.0e-6, c.na, c.nb, converged);
        EXPECT_EQ(converged, c.converged) << c.g << " " << c.s << " " << c.de;
    }
    std::vector<double> x{1.0, 2.0}, s{0.001, -0.0001}, g{-0.0001, 0.0002};
    bool converged = false;
    // Each maximum is taken over absolute values by itself: the gradient's 0.0002 comes from
    // coordinate 2, the displacement's 0.001 from coordinate 1. The energy fell by 2e-6, and its
    // size is compared with 1e-6, so a drop counts as change too. New Value is the sum of value
    // and displacement.
    zam::ConvCHECK(2, x, s, g, -1.000002, -1.0, 3, 3.0e-4, 3.0e-4, 1.0e-6, 0, 0, converged);
    EXPECT_FALSE(converged);
    EXPECT_EQ(take_output(), "\n\n     Parameter Values and Displacements in Internal Coordinates\n"
                             "  Coordinate   Current Value    Gradient  Displacement   New Value\n"
                             "       1           1.000000    -0.000100     0.001000     1.001000\n"
                             "       2           2.000000     0.000200    -0.000100     1.999900\n"
                             "\n                             Maximum     Tolerance    Cnvgd?\n"
                             "         Gradient           0.000200      0.000300     YES\n"
                             "         Displacement       0.001000      0.000300      NO\n"
                             "         Energy change     -0.000002      0.000001      NO\n\n");
}

TEST_F(OptUpdate, OptbfgsInverseUpdateAndStep)
{
    // First cycle with a Hessian to invert: s = -H^-1 g.
    SecantData t;
    // b goes in as the Hessian and comes back as its inverse, which the second call reuses. The
    // same g serves as new and old gradient, since a first cycle has no earlier one.
    std::vector<double> b = t.h, x{0.0, 0.0, 0.0}, w1(3), w2(3), s(3);
    std::vector<double> g{0.01, 0.02, -0.01};
    double rmsg = 0.0;
    bool converged = true;
    zam::optbfgs(1, 3, 3.0e-4, 3.0e-4, 1.0e-6, 0.3, true, 1, -1.0, 0.0, x, g, g, b, w1, w2, s, rmsg, converged);
    EXPECT_FALSE(converged);
    for (std::int64_t i = 0; i < 3; ++i) {
        double hs = 0.0;
        for (std::int64_t j = 0; j < 3; ++j)
            hs += t.h[static_cast<std::size_t>(j * 3 + i)] * s[static_cast<std::size_t>(j)];
        // The step is multiplied by the untouched Hessian in t, because b now holds the inverse.
        // The step is well below the 0.3 passed as the step limit, so it is not shortened. x began
        // at zero and therefore equals the step exactly.
        EXPECT_NEAR(hs, -g[static_cast<std::size_t>(i)], 1.0e-14);
        EXPECT_EQ(x[static_cast<std::size_t>(i)], s[static_cast<std::size_t>(i)]);
    }
    // The squares of g add up to 0.0001 + 0.0004 + 0.0001 = 0.0006; divided by three and rooted
    // this is 0.01414, the value in the printed line.
    EXPECT_NEAR(rmsg, std::sqrt(0.0006 / 3.0), 1.0e-15);
    const std::string out = take_output();
    EXPECT_NE(out.find("\n ** Cycle    1  Energy     -1.000000000   RMSG  0.01414   RMSD "), std::string::npos) << out;
    EXPECT_NE(last_log().find(" ** Cycle    1  Energy "), std::string::npos);
    // Later cycle: the updated inverse satisfies B y = s.
    zam::optbfgs(2, 3, 3.0e-4, 3.0e-4, 1.0e-6, 0.3, false, 0, -1.0, 0.0, x, t.g, t.gold, b, w1, w2, t.s, rmsg,
                 converged);
    // The second call received t.s as the previous step and wrote the next step over it, so the
    // secant check takes its vectors from an unused copy.
    SecantData fresh;
    for (std::int64_t i = 0; i < 3; ++i) {
        double by = 0.0;
        for (std::int64_t j = 0; j < 3; ++j)
            by += b[static_cast<std::size_t>(j * 3 + i)] * (fresh.g[static_cast<std::size_t>(j)] - fresh.gold[static_cast<std::size_t>(j)]);
        EXPECT_NEAR(by, fresh.s[static_cast<std::size_t>(i)], 1.0e-13);
    }
    EXPECT_TRUE(take_output().empty());
    // s.y < 0: warning at every print level, steepest descent, B unchanged.
    const std::vector<double> kept = b;
    // The gradient changes by -1 along a step of 0.1, so s.y = -0.1 and the inverse update is
    // refused. Steepest descent would move by 0.5, and the limit of 0.3 cuts that to the value
    // checked below.
    std::vector<double> step{0.1, 0.0, 0.0}, gnew{-0.5, 0.0, 0.0}, gprev{0.5, 0.0, 0.0};
    zam::optbfgs(3, 3, 3.0e-4, 3.0e-4, 1.0e-6, 0.3, false, 0, -1.0, 0.0, x, gnew, gprev, b, w1, w2, step, rmsg,
                 converged);
    EXPECT_EQ(b, kept);
    EXPECT_DOUBLE_EQ(step[0], 0.3);
    EXPECT_EQ(take_output(), "**WARNING** Hereditary positive definiteness endangered\n"
                             " Hessian Update Skipped this cycle\n Taking Steepest Descent Step\n");
    // A singular Hessian to invert is fatal.
    std::vector<double> singular(9, 1.0);
    EXPECT_OPT_EXIT(zam::optbfgs(1, 3, 3.0e-4, 3.0e-4, 1.0e-6, 0.3, true, 0, 0.0, 0.0, x, g, g, singular, w1, w2, s,
                                 rmsg, converged),
                    zam::fatal_exit_status, "ERROR INVERTING HESSIAN");
}

// GDIIS keeps its history in the caller's arrays: s counts the stored points, and xs and gs hold
// their coordinates and gradients, n numbers per point. Successive calls must pass the same three.
class OptGdiis : public OptTest {};

TEST_F(OptGdiis, ExactHessianLandsOnTheMinimumOnTheSecondCall)
{
    // E = 1/2 x^T A x: the gradient is A x, the Newton step from any point
    // hits the origin.
    const std::int64_t n = 2;
    // u holds the eigenvectors and b the eigenvalues, so A is diag(2, 0.5). At x1 = (0.1, 0.2) the
    // gradient is (0.2, 0.1), as passed.
    const std::vector<double> u{1.0, 0.0, 0.0, 1.0}, b{2.0, 0.5};
    // The 7s reveal whether d is written. The first call merely stores its point and must leave
    // them, since one point gives nothing to interpolate.
    std::vector<double> xs(n * 4), gs(n * 4), d{7.0, 7.0};
    std::int64_t s = 0;
    std::vector<double> x1{0.1, 0.2}, g1{0.2, 0.1};
    zam::GDIIS(2, n, 4, s, 2, u, b, x1, g1, xs, gs, d);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(d[0], 7.0);
    EXPECT_EQ(take_output(), "** Switching on GDIIS **\n");
    std::vector<double> x2{0.05, 0.1}, g2{0.1, 0.05};
    zam::GDIIS(2, n, 4, s, 2, u, b, x2, g2, xs, gs, d);
    EXPECT_EQ(s, 2);
    // The error vectors are -x1 and -x2, with x2 half of x1. Coefficients -1 and 2 add up to one
    // and cancel the error, and the same combination of points is the origin. d is measured from
    // the current point, so it is (-0.05, -0.1).
    EXPECT_NEAR(x2[0] + d[0], 0.0, 1.0e-10);
    EXPECT_NEAR(x2[1] + d[1], 0.0, 1.0e-10);
    EXPECT_EQ(take_output(), " Minimizing Using GDIIS   Size of DIIS Subspace:   2\n");
}

TEST_F(OptGdiis, PruningKeepsPointsWithinRangeAndNeverTheNewest)
{
    // Stored points at distances 0.3, 0.31, 0.0009 from the current point,
    // and the newest one 0.0005 away; gradients chosen so that the kept
    // error vectors are affinely independent.
    const std::int64_t n = 2;
    const std::vector<double> u{1.0, 0.0, 0.0, 1.0}, b{1.0, 1.0};
    // Four stored points and an empty fifth slot for the current one. 0.31 is too far and 0.0009
    // too near, while the newest stays although it is nearer still at 0.0005.
    std::vector<double> xs{0.3, 0.0, 0.31, 0.0, 0.0009, 0.0, 0.0005, 0.0, 0.0, 0.0};
    std::vector<double> gs{1.0, 0.0, 2.0, 1.0, 3.0, 0.0, 0.0, 1.0, 0.0, 0.0}, d(2);
    std::int64_t s = 4;
    // With unit eigenvalues the errors are the negative gradients. Those kept are (1, 0), (0, 1)
    // and (0.3, 0.9); the last has components adding up to 1.2, not 1, so it lies off the line
    // through the others.
    std::vector<double> x{0.0, 0.0}, g{0.3, 0.9};
    zam::GDIIS(2, n, 5, s, 3, u, b, x, g, xs, gs, d);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(xs[0], 0.3);
    // Survivors are packed to the front in their old order and the current point follows, with the
    // gradients moved along. Three distances are reported for four stored points, as the newest is
    // not tested.
    EXPECT_EQ(xs[2], 0.0005);
    EXPECT_EQ(xs[4], 0.0);
    EXPECT_EQ(gs[5], 0.9);
    const std::string out = take_output();
    EXPECT_EQ(count(out, " point will be rejected"), 2);
    EXPECT_NE(out.find(" Previous point:  2  Distance from Current point:   0.31000000\n point will be rejected"),
              std::string::npos)
        << out;
    EXPECT_EQ(count(out, " Previous point: "), 3);
    EXPECT_EQ(count(out, "Sum of GDIIS"), 0);
    // A full subspace drops its oldest point.
    std::vector<double> ys{0.1, 0.0, 0.2, 0.05, 0.0, 0.0}, hs{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    std::int64_t full = 3;
    std::vector<double> y{0.15, 0.1}, gy{0.5, 0.8};
    zam::GDIIS(2, n, 3, full, 0, u, b, y, gy, ys, hs, d);
    EXPECT_EQ(full, 3);
    EXPECT_EQ(ys[0], 0.2);
    EXPECT_EQ(ys[4], 0.15);
    // Points whose error vectors are affinely dependent make the error
    // matrix singular: GDIIS switches itself off and leaves the step alone.
    std::vector<double> zs{0.1, 0.0, 0.2, 0.0, 0.0, 0.0}, ks{1.0, 0.0, 2.0, 0.0, 0.0, 0.0}, keep{9.0, 9.0};
    std::int64_t two = 2;
    std::vector<double> z{0.15, 0.0}, gz{1.5, 0.0};
    zam::GDIIS(2, n, 3, two, 2, u, b, z, gz, zs, ks, keep);
    // The gradients (1, 0), (2, 0) and (1.5, 0) lie on one line, the third being the mean of the
    // others. Setting the count to zero discards the history, the same state in which the first
    // test starts, and the step keeps its 9s.
    EXPECT_EQ(two, 0);
    EXPECT_EQ(keep[0], 9.0);
    EXPECT_NE(take_output().find("**WARNING** Error Matrix Singular - Switching Off GDIIS"), std::string::npos);
}

} // namespace
