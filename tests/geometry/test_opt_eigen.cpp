// Mode selection, eigenvalue bounds, Hessian scaling, step-length control and
// the RFO / P-RFO step formation.
#include "geometry/optimizer/formstep.hpp"
#include "geometry/optimizer/opteig.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <vector>

namespace {

using opttest::OptTest;

class OptEigen : public OptTest {};

TEST_F(OptEigen, ChkEIGBoundsMagnitudesInThreePasses)
{
    struct Case {
        std::vector<double> in;
        std::vector<double> out;
        int small;
        int large;
    };
    const std::vector<Case> cases{
        {{-30.0, -5.0e-5, 3.0e-5, 2.0, 40.0}, {-25.0, -1.0e-4, 1.0e-4, 2.0, 25.0}, 2, 2},
        // Nothing above the minimum: only the first pass runs, -30 stays.
        {{-30.0, -5.0e-5, 0.0}, {-30.0, -1.0e-4, 0.0}, 2, 0},
        {{0.5, 1.0, 2.0}, {0.5, 1.0, 2.0}, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> b = c.in;
        zam::ChkEIG(static_cast<std::int64_t>(b.size()), 1.0e-4, 25.0, b);
        for (std::size_t i = 0; i < b.size(); ++i)
            EXPECT_EQ(b[i], c.out[i]) << i;
        const std::string out = take_output();
        EXPECT_EQ(count(out, "too small."), c.small);
        EXPECT_EQ(count(out, "too large."), c.large);
    }
    std::vector<double> b{-30.0, -5.0e-5, 3.0e-5, 2.0, 40.0};
    zam::ChkEIG(5, 1.0e-4, 25.0, b);
    const std::string out = take_output();
    EXPECT_NE(out.find("**WARNING** Magnitude of eigenvalue   2 too small.  Replaced by    -0.000100\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("**WARNING** Magnitude of eigenvalue   5 too large.  Replaced by    25.000000\n"),
              std::string::npos);
}

TEST_F(OptEigen, EigHESSDropsNearZeroModesAndModesWithoutGradient)
{
    // Eigenvalues -2, -1e-12, 1e-10, 3, 4 with unit eigenvectors; the column
    // of each mode carries its index so the moves can be followed.
    const std::int64_t n = 5;
    auto make = [&](std::vector<double>& u, std::vector<double>& b) {
        b = {-2.0, -1.0e-12, 1.0e-10, 3.0, 4.0};
        u.assign(n * n, 0.0);
        for (std::int64_t k = 0; k < n; ++k)
            u[static_cast<std::size_t>(k * n + k)] = 1.0;
    };
    std::vector<double> u, b;
    make(u, b);
    const std::vector<double> g{1.0, 1.0, 1.0, 0.0, 1.0};
    std::int64_t kept = 0;
    EXPECT_EQ(zam::EigHESS(n, 0, 2, u, b, false, g, 1.0e-8, kept), 3);
    EXPECT_EQ(b[0], -2.0);
    EXPECT_EQ(b[1], 3.0);
    EXPECT_EQ(b[2], 4.0);
    EXPECT_EQ(u[static_cast<std::size_t>(1 * n + 3)], 1.0); // column of eigenvalue 3
    std::string out = take_output();
    EXPECT_NE(out.find("\n  3 Hessian modes will be used to form the next step\n  Hessian Eigenvalues:\n"
                       "    -2.000000    3.000000    4.000000\n"),
              std::string::npos)
        << out;
    // Screening drops the mode orthogonal to the gradient (eigenvalue 3).
    make(u, b);
    EXPECT_EQ(zam::EigHESS(n, 0, 1, u, b, true, g, 1.0e-8, kept), 2);
    EXPECT_EQ(b[1], 4.0);
    EXPECT_TRUE(take_output().empty());
    // All positive: every mode kept.
    std::vector<double> bp{1.0, 2.0}, up{1.0, 0.0, 0.0, 1.0};
    EXPECT_EQ(zam::EigHESS(2, 0, 0, up, bp, false, g, 1.0e-8, kept), 2);
}

// At a saddle the gradient along the reaction mode falls below the screen's
// threshold: the transition-state search keeps the negative mode it follows,
// and only that one (a negative mode without gradient that it does not
// follow breaks the symmetry and is dropped as before).
TEST_F(OptEigen, EigHESSKeepsTheFollowedNegativeModeWhateverItsGradient)
{
    const std::int64_t n = 4;
    auto make = [&](std::vector<double>& u, std::vector<double>& b) {
        b = {-0.8, -0.002, 0.2, 0.4};
        u.assign(n * n, 0.0);
        for (std::int64_t k = 0; k < n; ++k)
            u[static_cast<std::size_t>(k * n + k)] = 1.0;
    };
    const std::vector<double> g{1.0e-10, 0.0, 1.0e-3, 2.0e-3};
    struct Case {
        const char* name;
        std::vector<double> followed;
        std::int64_t used;
        double lowest;
    };
    const Case cases[] = {
        {"no mode followed", {}, 2, 0.2},
        {"the reaction mode followed", {1.0, 0.0, 0.0, 0.0}, 3, -0.8},
        // A followed positive mode keeps nothing.
        {"a positive mode followed", {0.0, 0.0, 1.0, 0.0}, 2, 0.2},
        {"the symmetry-breaking mode followed", {0.0, 1.0, 0.0, 0.0}, 3, -0.002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> u, b;
        make(u, b);
        std::int64_t kept = 0;
        EXPECT_EQ(zam::EigHESS(n, 0, 0, u, b, true, g, 1.0e-8, kept, c.followed), c.used);
        EXPECT_EQ(b[0], c.lowest);
    }
}

TEST_F(OptEigen, EigHESSCountsConstraintModesRemoved)
{
    // Space of 2 geometric coordinates and 1 multiplier; the negative mode
    // has no gradient overlap but a multiplier component.
    const std::int64_t n = 3;
    std::vector<double> b{-1.0, 2.0, 3.0};
    std::vector<double> u{0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
    const std::vector<double> g{1.0, 1.0};
    std::int64_t kept = 0;
    EXPECT_EQ(zam::EigHESS(n, 1, 2, u, b, true, g, 1.0e-8, kept), 2);
    EXPECT_EQ(kept, 0);
    EXPECT_NE(take_output().find("\n  1 constraint modes removed due to symmetry\n"), std::string::npos);
}

TEST_F(OptEigen, EigHESSWithAllNegativeEigenvaluesFailsAboveNine)
{
    auto run = [](std::int64_t n) {
        std::vector<double> b(static_cast<std::size_t>(n)), u(static_cast<std::size_t>(n * n), 0.0), g(b.size(), 1.0);
        for (std::int64_t i = 0; i < n; ++i) {
            b[static_cast<std::size_t>(i)] = -1.0 - static_cast<double>(n - i);
            u[static_cast<std::size_t>(i * n + i)] = 1.0;
        }
        std::int64_t kept = 0;
        return zam::EigHESS(n, 0, 0, u, b, false, g, 1.0e-8, kept);
    };
    EXPECT_EQ(run(6), 6);
    EXPECT_OPT_EXIT(run(12), 9, "\\*\\*\\*ERROR\\*\\*\\* Hessian Appears to have all zero or negative eigenvalues");
}

TEST_F(OptEigen, NumNEGCountsUpToTheFirstPositive)
{
    EXPECT_EQ(zam::NumNEG(3, std::vector<double>{0.0, 0.0, 1.0}), 2);
    EXPECT_EQ(zam::NumNEG(2, std::vector<double>{1.0, -1.0}), 0);
    EXPECT_EQ(zam::NumNEG(2, std::vector<double>{-1.0, -2.0}), 2);
}

TEST_F(OptEigen, ScalHESSScalesOnlyWithinFactorFiveAndRestoresSilently)
{
    std::vector<double> h{1.0, 2.0, 2.0, 3.0};
    double scale = 1.0;
    zam::ScalHESS(2, 2, std::vector<double>{0.1, 0.2}, h, scale);
    EXPECT_DOUBLE_EQ(scale, 4.0);
    EXPECT_DOUBLE_EQ(h[3], 12.0);
    EXPECT_EQ(take_output(), " ** Scaling Hessian by  4.000000 **\n\n");
    zam::ScalHESS(2, 2, std::vector<double>{0.1, 0.2}, h, scale);
    EXPECT_EQ(scale, 1.0);
    EXPECT_DOUBLE_EQ(h[3], 3.0);
    EXPECT_TRUE(take_output().empty());
    for (const std::vector<double>& b : {std::vector<double>{0.1, 0.3}, std::vector<double>{0.0005, 0.001}}) {
        zam::ScalHESS(2, 3, b, h, scale);
        EXPECT_EQ(scale, 1.0);
        EXPECT_EQ(h[3], 3.0);
        EXPECT_EQ(take_output(), " ** No Hessian Scaling Attempted **\n\n");
    }
}

TEST_F(OptEigen, ChkSTEPShortensLongSteps)
{
    std::vector<double> d{0.36, 0.48};
    zam::ChkSTEP(2, 0.3, 2, d);
    EXPECT_DOUBLE_EQ(d[0], 0.18);
    EXPECT_DOUBLE_EQ(d[1], 0.24);
    EXPECT_EQ(take_output(), " Calculated Step too Large.  Step scaled by  0.500000\n Step Taken.  Stepsize is  0.300000\n");
    std::vector<double> s{0.1};
    zam::ChkSTEP(1, 0.3, 1, s);
    EXPECT_EQ(s[0], 0.1);
    EXPECT_TRUE(take_output().empty());
}

class OptFormStep : public OptTest {};

TEST_F(OptFormStep, OneVariableRfoAndPrfoSteps)
{
    const std::vector<double> u{1.0};
    struct Case {
        double b;
        std::int64_t wanted;
        double step;
        const char* heading;
    };
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    for (const Case& c : {Case{1.0, 0, -golden, " Minimum Search - Taking Simple RFO Step"},
                          Case{-1.0, 1, golden, " Transition State Search - Taking P-RFO Step"}}) {
        std::vector<double> b{c.b}, g{1.0}, f(1), v(1), d(1);
        int mode = 0;
        const std::int64_t found = c.b < 0.0 ? 1 : 0;
        EXPECT_EQ(zam::FormSTEP(1, 1, 1, 0, found, c.wanted, mode, 2, u, b, g, f, v, d), 0);
        EXPECT_NEAR(d[0], c.step, 1.0e-8);
        const std::string out = take_output();
        EXPECT_NE(out.find(c.heading), std::string::npos);
        // The shift equals the step for one variable with g = 1.
        EXPECT_NE(out.find(" Value Taken    Lambda = " + zam::io::edit_f(c.wanted ? golden : -golden, 12, 8)),
                  std::string::npos)
            << out;
    }
}

TEST_F(OptFormStep, RfoStepOnAQuadraticSolvesTheShiftedNewtonEquations)
{
    // Diagonal Hessian: d_i = -F_i/(b_i - lambda) with lambda = sum F_i d_i.
    const std::vector<double> u{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> b{0.5, 1.0, 2.0}, g{0.3, -0.2, 0.1}, f(3), v(3), d(3);
    int mode = 0;
    ASSERT_EQ(zam::FormSTEP(1, 3, 3, 0, 0, 0, mode, 0, u, b, g, f, v, d), 0);
    double lambda = 0.0;
    for (int i = 0; i < 3; ++i)
        lambda += g[static_cast<std::size_t>(i)] * d[static_cast<std::size_t>(i)];
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(d[static_cast<std::size_t>(i)] * (b[static_cast<std::size_t>(i)] - lambda),
                    -g[static_cast<std::size_t>(i)], 1.0e-7);
    EXPECT_LT(lambda, 0.0);
    // A zero gradient gives a zero step; a zero component along a positive
    // maximised mode adds nothing instead of 0/0.
    std::vector<double> zero(3, 0.0);
    ASSERT_EQ(zam::FormSTEP(1, 3, 3, 0, 0, 0, mode, 0, u, b, zero, f, v, d), 0);
    EXPECT_EQ(d, zero);
    std::vector<double> g2{0.0, 0.1, 0.1};
    ASSERT_EQ(zam::FormSTEP(1, 3, 3, 0, 0, 1, mode, 0, u, b, g2, f, v, d), 0);
    for (double x : d)
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(d[0], 0.0);
    // The same with a component too small to move the shift off b1.
    std::vector<double> g3{1.0e-13, 0.1, 0.1};
    ASSERT_EQ(zam::FormSTEP(1, 3, 3, 0, 0, 1, mode, 0, u, b, g3, f, v, d), 0);
    EXPECT_EQ(d[0], 0.0);
    EXPECT_TRUE(std::isfinite(d[1]));
}

TEST_F(OptFormStep, FailedShiftFallsBackToNewtonRaphsonOnlyWithTheWantedStructure)
{
    // A minimum search whose lowest mode is negative: the shift must lie
    // below b1, which a huge gradient with a tiny b2 keeps out of reach
    // within 1000 evaluations.
    const std::vector<double> u{1, 0, 0, 1};
    auto run = [&](std::vector<double> b, std::int64_t found, std::int64_t wanted, int& status) {
        std::vector<double> g{1.0e3, 1.0e3}, f(2), v(2), d(2);
        int mode = 0;
        status = zam::FormSTEP(1, 2, 2, 0, found, wanted, mode, 2, u, b, g, f, v, d);
        return d;
    };
    int status = 0;
    run({-1.0e-4, 1.0e-4}, 1, 0, status);
    EXPECT_EQ(status, -1);
    std::string out = take_output();
    EXPECT_NE(out.find("\n\n ****************************************\n ** UNABLE TO DETERMINE Lambda IN FormD **\n"
                       " ****************************************\n\n\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Newton-Raphson"), std::string::npos);
    // The same failure in a transition-state search with one negative mode.
    const std::vector<double> d = run({-1.0e-4, 1.0e-4}, 1, 1, status);
    EXPECT_EQ(status, 0);
    out = take_output();
    EXPECT_NE(out.find("UNABLE TO DETERMINE Lambda IN FormD"), std::string::npos);
    EXPECT_NE(out.find("\n Taking Simple Newton-Raphson Step\n"), std::string::npos);
    EXPECT_NEAR(d[0], 1.0e7, 1.0);
    EXPECT_NEAR(d[1], -1.0e7, 1.0);
}

TEST_F(OptFormStep, FollowMODEPicksTheLargestOverlapLowestIndexFirst)
{
    const double s = std::sqrt(0.5);
    const std::vector<double> u{s, s, 0.0, s, -s, 0.0, 0.0, 0.0, 1.0};
    std::vector<double> v{1.0, 0.0, 0.0};
    EXPECT_EQ(zam::FollowMODE(2, 3, 3, 2, 2, u, v), 1);
    EXPECT_EQ(v[0], s);
    EXPECT_NE(take_output().find(" Overlap of Current mode with previous mode is     0.707107"), std::string::npos);
    // Only the modes used are searched: mode 3 would win but is not used.
    std::vector<double> w{0.0, 0.0, 1.0};
    EXPECT_EQ(zam::FollowMODE(2, 2, 3, 3, 0, u, w), 1);
    // Cycle 1 follows the mode asked for.
    EXPECT_EQ(zam::FollowMODE(1, 3, 3, 2, 2, u, w), 2);
    EXPECT_EQ(take_output(), " Hessian Mode Following Switched On\n Following mode:   2\n");
}

TEST_F(OptFormStep, ModeFollowingInATransitionStateSearch)
{
    // Follow mode 2 from cycle 1; when the best overlap falls on mode 1,
    // following switches itself off.
    const std::vector<double> u{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> b{-0.5, -0.2, 1.0}, g{0.1, 0.1, 0.1}, f(3), v(3), d(3);
    int mode = 2;
    ASSERT_EQ(zam::FormSTEP(1, 3, 3, 0, 2, 1, mode, 2, u, b, g, f, v, d), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_GT(d[1], 0.0); // uphill along the followed mode
    take_output();
    const std::vector<double> swapped{0, 1, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(zam::FormSTEP(2, 3, 3, 0, 2, 1, mode, 2, swapped, b, g, f, v, d), 0);
    EXPECT_EQ(mode, 0);
    const std::string out = take_output();
    EXPECT_NE(out.find("**WARNING** Mode Switching: Was Following mode   2 Now Following mode   1"), std::string::npos);
    EXPECT_NE(out.find(" Mode Following Switched Off"), std::string::npos);
}

TEST_F(OptFormStep, TransitionStateSearchKeepsClimbingTheModeItClimbed)
{
    // No mode asked for: the first cycle climbs the lowest mode; when an
    // updated Hessian puts another mode below it, the search goes on
    // climbing the mode it climbed (largest overlap), not the new lowest.
    const std::vector<double> u{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> b{-0.5, -0.2, 1.0}, g{0.1, 0.1, 0.1}, f(3), v(3, 0.0), d(3);
    int mode = 0;
    ASSERT_EQ(zam::FormSTEP(1, 3, 3, 0, 2, 1, mode, 2, u, b, g, f, v, d), 0);
    EXPECT_GT(d[0], 0.0); // uphill along mode 1
    EXPECT_LT(d[1], 0.0);
    EXPECT_EQ(v, (std::vector<double>{1, 0, 0}));
    EXPECT_NE(take_output().find(" Searching for Lambda that Maximizes Along the Lowest mode"), std::string::npos);

    const std::vector<double> swapped{0, 1, 0, 1, 0, 0, 0, 0, 1};
    std::vector<double> b2{-0.6, -0.3, 1.0};
    ASSERT_EQ(zam::FormSTEP(2, 3, 3, 0, 2, 1, mode, 2, swapped, b2, g, f, v, d), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_GT(d[0], 0.0); // still uphill along the first axis, now mode 2
    EXPECT_LT(d[1], 0.0); // downhill along the new lowest mode
    EXPECT_EQ(v, (std::vector<double>{1, 0, 0}));
    const std::string out = take_output();
    EXPECT_NE(out.find(" Overlap of Current mode with previous mode is     1.000000"), std::string::npos) << out;
    EXPECT_NE(out.find(" Searching for Lambda that Maximizes along mode   2"), std::string::npos) << out;
    EXPECT_EQ(out.find("Mode Switching"), std::string::npos);

    // A mode given before the first step (the image of the Cartesian mode
    // in internal coordinates) picks the mode it overlaps most; a vector
    // that is no unit vector (none kept) leaves the lowest mode.
    std::vector<double> seeded{0.6, 0.8, 0.0};
    ASSERT_EQ(zam::FormSTEP(1, 3, 3, 0, 2, 1, mode, 0, u, b, g, f, seeded, d), 0);
    EXPECT_LT(d[0], 0.0);
    EXPECT_GT(d[1], 0.0);
    EXPECT_EQ(seeded, (std::vector<double>{0, 1, 0}));
    std::vector<double> none(3, 0.0);
    ASSERT_EQ(zam::FormSTEP(5, 3, 3, 0, 2, 1, mode, 0, u, b, g, f, none, d), 0);
    EXPECT_GT(d[0], 0.0);
    EXPECT_EQ(none, (std::vector<double>{1, 0, 0}));
}

TEST_F(OptFormStep, CONFormDRejectsAShiftAboveTheNextEigenvalue)
{
    // One constraint, constrained minimum: closed-form shift for mode 1.
    const std::vector<double> u{1, 0, 0, 1};
    std::vector<double> b{-1.0, 0.1}, g{2.0, 0.1}, f(2), v(2), d(2);
    int mode = 0;
    EXPECT_EQ(zam::FormSTEP(1, 2, 2, 1, 1, 1, mode, 2, u, b, g, f, v, d), -1);
    const double lambda = 0.5 * (-1.0 + std::sqrt(1.0 + 16.0));
    EXPECT_EQ(b[0], 0.1);
    EXPECT_DOUBLE_EQ(b[1], lambda);
    const std::string out = take_output();
    EXPECT_NE(out.find(" ** ERROR IN DETERMINING Lamda IN CONFormD **"), std::string::npos) << out;
    EXPECT_NE(out.find(" Minimum Search - Taking P-RFO Step"), std::string::npos);
    // With a large enough next eigenvalue the step is accepted: uphill along
    // the constraint mode, downhill along the other.
    std::vector<double> b2{-1.0, 5.0};
    EXPECT_EQ(zam::FormSTEP(1, 2, 2, 1, 1, 1, mode, 0, u, b2, g, f, v, d), 0);
    EXPECT_NEAR(d[0], 2.0 / (lambda + 1.0), 1.0e-12);
    EXPECT_LT(d[1], 0.0);
}

} // namespace
