#include "integrals/oneel/rys_roots.hpp"

#include "integrals/oneel/boys.hpp"

#include "boys_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace zam {
namespace {

struct Rule {
    std::array<double, 10> u{};
    std::array<double, 10> w{};
};

enum class Routine { Chosen, Rysrn };

// The rule as every caller gets it: n <= 3 rysr123, 4 rysr4, 5 rysr5, more
// rysrn; or rysrn for any n.
Rule run(Routine routine, int n, double t)
{
    boyscm().targ = t;
    oneqp().nroot = n;
    if (routine == Routine::Rysrn || n > 5)
        rysrn();
    else if (n <= 3)
        rysr123();
    else if (n == 4)
        rysr4();
    else
        rysr5();
    Rule rule;
    rule.u = boyscm().uroot;
    rule.w = boyscm().wroot;
    return rule;
}

double relative(double value, double reference) { return std::abs(value - reference) / std::abs(reference); }

// Largest relative error of sum_i W_i x_i^k against F_k(t), k = 0..2n-1;
// also checks the rule's shape (ascending roots in (0, inf), positive
// weights).
double moment_error(const Rule& rule, int n, const testing::BoysReferenceRow& row)
{
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        EXPECT_GT(rule.u[i], 0.0) << "root " << i;
        EXPECT_GT(rule.w[i], 0.0) << "weight " << i;
        if (i > 0) {
            EXPECT_GT(rule.u[i], rule.u[i - 1]) << "order of root " << i;
        }
    }
    for (int k = 0; k < 2 * n; ++k) {
        long double sum = 0.0L;
        for (int i = 0; i < n; ++i) {
            const long double x = static_cast<long double>(rule.u[i]) / (1.0L + rule.u[i]);
            sum += rule.w[i] * std::pow(x, k);
        }
        worst = std::max(worst, static_cast<double>(std::abs(sum - row.f[k]) / row.f[k]));
    }
    return worst;
}

// The defining property of the rule, against an independent reference of the
// Boys values, at arguments that include every switch point and its two
// neighbouring doubles.
TEST(RysRoots, MomentsMatchBoysReference)
{
    const auto reference = testing::load_boys_reference();
    for (const Routine routine : {Routine::Chosen, Routine::Rysrn}) {
        for (int n = 1; n <= 9; ++n) {
            const double tolerance = n <= 5 ? 1e-13 : 1e-12;
            double worst = 0.0;
            for (const auto& row : reference) {
                const double err = moment_error(run(routine, n, row.t), n, row);
                worst = std::max(worst, err);
                EXPECT_LE(err, tolerance) << (routine == Routine::Rysrn ? "rysrn" : "fitted") << " n=" << n
                                          << " T=" << row.t;
            }
            std::printf("%s n=%d worst moment error %.2e\n", routine == Routine::Rysrn ? "rysrn " : "chosen", n,
                        worst);
        }
    }
}

// The fitted routines and rysrn reach the same rule by unrelated means (fits
// of an extended-precision construction against a run-time double-double
// one); on a dense grid they must agree, also between the reference points.
// Past its last switch point a fitted routine takes the Hermite form, whose
// own error there (a few 1e-14, falling like e^(-T)) sets the looser bound;
// rysrn switches to that form only where it is exact to double precision.
TEST(RysRoots, FittedRoutinesAgreeWithRysrn)
{
    const std::array<double, 5> hermite_from = {33, 40, 47, 53, 59};
    for (int n = 1; n <= 5; ++n) {
        for (double t = 0.0; t < 75.0; t += 0.173) {
            const double tolerance = t > hermite_from[n - 1] ? 5e-14 : 5e-15;
            const Rule fitted = run(Routine::Chosen, n, t);
            const Rule built = run(Routine::Rysrn, n, t);
            for (int i = 0; i < n; ++i) {
                EXPECT_LE(relative(fitted.u[i], built.u[i]), tolerance) << "n=" << n << " T=" << t << " U" << i + 1;
                EXPECT_LE(relative(fitted.w[i], built.w[i]), tolerance) << "n=" << n << " T=" << t << " W" << i + 1;
            }
        }
    }
}

// A switch point belongs to the range below it; the rule must not jump there.
TEST(RysRoots, ContinuousAcrossSwitchPoints)
{
    const std::array<double, 14> switches = {3e-7, 1, 3, 5, 10, 15, 20, 25, 33, 35, 40, 47, 53, 59};
    for (const Routine routine : {Routine::Chosen, Routine::Rysrn}) {
        for (int n = 1; n <= 9; ++n) {
            for (double s : switches) {
                const Rule below = run(routine, n, s);
                const Rule above = run(routine, n, std::nextafter(s, 100.0));
                for (int i = 0; i < n; ++i) {
                    EXPECT_LE(relative(below.u[i], above.u[i]), 1e-13) << "n=" << n << " T=" << s << " U" << i + 1;
                    EXPECT_LE(relative(below.w[i], above.w[i]), 1e-13) << "n=" << n << " T=" << s << " W" << i + 1;
                }
            }
        }
    }
}

TEST(RysRoots, SpecialValues)
{
    for (const Routine routine : {Routine::Chosen, Routine::Rysrn}) {
        const Rule one = run(routine, 1, 0.0);
        EXPECT_DOUBLE_EQ(one.u[0], 0.5);
        EXPECT_DOUBLE_EQ(one.w[0], 1.0);
        // Folded 4-point Gauss-Legendre rule.
        const Rule two = run(routine, 2, 0.0);
        EXPECT_NEAR(two.u[0], 0.130693606237085, 1e-15);
        EXPECT_NEAR(two.u[1], 2.86930639376291, 1e-14);
        EXPECT_NEAR(two.w[0], 0.652145154862545, 2e-15);
        EXPECT_NEAR(two.w[1], 0.347854845137453, 1e-15);
        // Far out: the Hermite form.
        const Rule far = run(routine, 2, 1000.0);
        EXPECT_LE(relative(far.u[0], 0.275255128608411 / (1000.0 - 0.275255128608411)), 1e-14);
        EXPECT_LE(relative(far.w[1], 0.0917517095361369 * std::sqrt(std::acos(-1.0) / 4000.0)), 1e-14);
        EXPECT_DOUBLE_EQ(far.w[0] + far.w[1], std::sqrt(std::acos(-1.0) / 4000.0));
    }
    // rysrn with one root: U = F_1/(F_0 - F_1), W = F_0.
    for (double t : {0.7, 12.0, 41.0}) {
        const double f0 = std::sqrt(std::acos(-1.0) / (4 * t)) * std::erf(std::sqrt(t));
        const double f1 = (f0 - std::exp(-t)) / (2 * t);
        const Rule rule = run(Routine::Rysrn, 1, t);
        EXPECT_LE(relative(rule.u[0], f1 / (f0 - f1)), 1e-14) << t;
        EXPECT_LE(relative(rule.w[0], f0), 1e-15) << t;
    }
}

TEST(RysRoots, OnlyTheRequestedSlotsChange)
{
    for (int n = 1; n <= 9; ++n) {
        for (const Routine routine : {Routine::Chosen, Routine::Rysrn}) {
            for (double t : {0.0, 2.0, 30.0, 200.0}) {
                boyscm().uroot.fill(-3.0);
                boyscm().wroot.fill(-4.0);
                const Rule rule = run(routine, n, t);
                for (int i = n; i < 10; ++i) {
                    EXPECT_EQ(rule.u[i], -3.0);
                    EXPECT_EQ(rule.w[i], -4.0);
                }
            }
        }
    }
}

TEST(RysRoots, FourAndFiveIgnoreTheRootCount)
{
    for (const double t : {0.5, 18.0, 70.0}) {
        boyscm().targ = t;
        oneqp().nroot = 4;
        rysr4();
        const auto u4 = boyscm().uroot;
        oneqp().nroot = 0;
        rysr4();
        EXPECT_EQ(boyscm().uroot, u4);
        oneqp().nroot = 5;
        rysr5();
        const auto u5 = boyscm().uroot;
        oneqp().nroot = 2;
        rysr5();
        EXPECT_EQ(boyscm().uroot, u5);
    }
}

// Shifted Legendre polynomials on (0, 1): the roots of each degree bracket
// those of the next, and their roots have closed forms up to degree 4.
std::vector<double> shifted_legendre(int n, double scale)
{
    std::vector<double> a(n + 1);
    for (int j = 0; j <= n; ++j) {
        double c = ((n + j) % 2 == 0) ? 1.0 : -1.0;
        for (int i = 1; i <= j; ++i)
            c *= static_cast<double>((n - i + 1) * (n + i)) / (i * i);
        a[j] = scale * c;
    }
    return a;
}

TEST(RysRoots, DnodeFindsBracketedRoots)
{
    const double s35 = std::sqrt(3.0 / 5.0);
    const double inner = std::sqrt(3.0 / 7.0 - 2.0 / 7.0 * std::sqrt(6.0 / 5.0));
    const double outer = std::sqrt(3.0 / 7.0 + 2.0 / 7.0 * std::sqrt(6.0 / 5.0));
    const std::vector<std::vector<double>> exact = {
        {0.5},
        {(1 - 1 / std::sqrt(3.0)) / 2, (1 + 1 / std::sqrt(3.0)) / 2},
        {(1 - s35) / 2, 0.5, (1 + s35) / 2},
        {(1 - outer) / 2, (1 - inner) / 2, (1 + inner) / 2, (1 + outer) / 2},
    };
    // The scale of the coefficients must not matter.
    for (double scale : {1.0, 1e-8, 1e6}) {
        std::array<double, 8> r{};
        for (int k = 1; k <= 8; ++k) {
            r[k - 1] = 1.0;
            const std::vector<double> a = shifted_legendre(k, scale);
            dnode(a, r, k);
            const auto p = [&](double x) {
                double v = a[k];
                for (int j = k - 1; j >= 0; --j)
                    v = v * x + a[j];
                return v;
            };
            for (int i = 0; i < k; ++i) {
                if (k <= 4) {
                    EXPECT_NEAR(r[i], exact[k - 1][i], 5e-13) << "scale " << scale << " degree " << k << " root " << i;
                } else {
                    // No closed form: the root must be a sign change.
                    EXPECT_LE(p(r[i] - 1e-11) * p(r[i] + 1e-11), 0.0) << "degree " << k << " root " << i;
                }
            }
        }
    }
}

TEST(RysRootsDeathTest, BadInputIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto call = [](void (*routine)(), int n, double t) {
        boyscm().targ = t;
        oneqp().nroot = n;
        routine();
    };
    EXPECT_EXIT(call(rysr123, 4, 1.0), ::testing::ExitedWithCode(1), "number of roots out of range");
    EXPECT_EXIT(call(rysr123, 0, 1.0), ::testing::ExitedWithCode(1), "number of roots out of range");
    EXPECT_EXIT(call(rysrn, 10, 1.0), ::testing::ExitedWithCode(1), "number of roots out of range");
    EXPECT_EXIT(call(rysrn, 0, 1.0), ::testing::ExitedWithCode(1), "number of roots out of range");
    for (auto* routine : {rysr123, rysr4, rysr5, rysrn}) {
        EXPECT_EXIT(call(routine, 2, std::nan("")), ::testing::ExitedWithCode(1), "argument is not a number");
        EXPECT_EXIT(call(routine, 2, -1.0), ::testing::ExitedWithCode(1), "negative argument");
    }

    // Brackets without a sign change: x - 0.5 bracketed by (0, 0.25).
    const std::array<double, 2> line = {-0.5, 1.0};
    std::array<double, 2> r = {0.25, 0.0};
    EXPECT_EXIT(dnode(line, r, 1), ::testing::ExitedWithCode(1), "was unable to find root no.");
    const std::array<double, 2> not_a_number = {std::nan(""), 1.0};
    r = {1.0, 0.0};
    EXPECT_EXIT(dnode(not_a_number, r, 1), ::testing::ExitedWithCode(1), "was unable to find root no.");
    EXPECT_EXIT(dnode(line, r, 2), ::testing::ExitedWithCode(1), "degree out of range");
}

} // namespace
} // namespace zam
