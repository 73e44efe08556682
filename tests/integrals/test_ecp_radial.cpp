// ECP radial integrals: the Q function and the scaled Bessel values against
// mpmath (data/ecp_radial_reference.txt), the local and semi-local tables
// against independent radial quadrature, and the limits of the series.
#include "integrals/ecp/ecp_radial.hpp"

#include "core/errors.hpp"
#include "ecp_radial_quadrature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zam {
namespace {

using testing::ld;
using testing::radial_integral;

// One reference value of Q(n, l, k, alpha), the integral over r >= 0 of r^n exp(-alpha r^2) i_l(k
// r), with i_l the modified spherical Bessel function.
struct QCase {
    int n, l;
    double k, alpha, value;
};
struct BesselCase {
    int l;
    double x, value;
};

struct Reference {
    std::vector<QCase> q;
    std::vector<BesselCase> bessel;
};

// Reads the file once, on first use, and hands the same data to every caller. The first word of a
// line selects the kind, q or b; lines starting otherwise are skipped. A file that cannot be
// opened leaves both lists empty.
const Reference& reference()
{
    static const Reference ref = [] {
        Reference r;
        std::ifstream in(std::string(ZAM_TEST_DATA) + "/ecp_radial_reference.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "q") {
                QCase c{};
                words >> c.n >> c.l >> c.k >> c.alpha >> c.value;
                r.q.push_back(c);
            } else if (kind == "b") {
                BesselCase c{};
                words >> c.l >> c.x >> c.value;
                r.bessel.push_back(c);
            }
        }
        return r;
    }();
    return ref;
}

TEST(EcpRadial, QFunctionMatchesMpmathInEveryRegime)
{
    // Guards against an empty or cut data file, with which the loop below would pass while testing
    // little or nothing.
    ASSERT_GT(reference().q.size(), 1000u);
    for (const QCase& c : reference().q) {
        const double q = DoQ12f(c.n, c.l, c.k, c.alpha);
        // The tiny absolute part keeps the bound above zero when the reference value itself is
        // zero or nearly so.
        EXPECT_NEAR(q, c.value, 1e-13 * std::abs(c.value) + 1e-300)
            << "n=" << c.n << " l=" << c.l << " k=" << c.k << " alpha=" << c.alpha;
    }
}

TEST(EcpRadial, QFunctionNearTheSwitchPointsForHighOrders)
{
    // x = 27.6 just above the switch point of n = 5: the terminating
    // asymptotic series must be summed whole; n + l even with n <= l
    // falls back on the power series (whose terms are all positive).
    const std::array<std::array<int, 2>, 4> cases{{{5, 12}, {0, 16}, {2, 14}, {4, 11}}};
    for (const auto& [n, l] : cases)
        for (const double x : {27.6, 36.5, 60.0}) {
            const double alpha = 0.7;
            // x = k^2 / (4 alpha) is the variable of the switch points, so k is solved from the
            // wanted x.
            const double k = std::sqrt(4.0 * alpha * x);
            // A second Bessel factor of order 0 at argument 0 equals 1, which reduces the
            // double-Bessel quadrature to the single integral.
            const ld expected = radial_integral(n, alpha, k, l, 0.0L, 0);
            EXPECT_NEAR(DoQ12f(n, l, k, alpha), double(expected), 1e-13 * double(expected))
                << "n=" << n << " l=" << l << " x=" << x;
        }
}

TEST(EcpRadial, QFunctionEdgesAndLimit)
{
    EXPECT_EQ(DoQ12f(3, 2, 0.0, 1.3), 0.0);
    // The Gaussian moments Gamma((n+1)/2)/(2 alpha^((n+1)/2)).
    for (int n : {0, 1, 2, 7, 30})
        EXPECT_NEAR(DoQ12f(n, 0, 0.0, 1.3), std::tgamma(0.5 * (n + 1)) / (2.0 * std::pow(1.3, 0.5 * (n + 1))),
                    1e-14 * std::tgamma(0.5 * (n + 1)));
    // The message spans lines, so the pattern allows newlines between its parts; it asks for the
    // value 31 and then the limit 30.
    EXPECT_EXIT(DoQ12f(31, 0, 1.0, 1.0), ::testing::ExitedWithCode(fatal_exit_status),
                "Maximum value of n or l exceeded(.|\n)*31(.|\n)*30");
    EXPECT_EXIT(DoQ12f(0, 31, 1.0, 1.0), ::testing::ExitedWithCode(fatal_exit_status),
                "Maximum value of n or l exceeded");
}

TEST(EcpRadial, ScaledBesselMatchesMpmathOnBothSidesOf11)
{
    // High orders just above 11 are where the closed form cancels.
    for (const BesselCase& c : reference().bessel) {
        double f = 0.0;
        Sbess1pn(c.l, std::span<const double>(&c.x, 1), 1, std::span<double>(&f, 1));
        EXPECT_NEAR(f, c.value, 1e-13 * c.value) << "l=" << c.l << " x=" << c.x;
    }
    // Many points at once, and nothing written for none.
    std::vector<double> x{0.5, 11.0, 11.01, 40.0, 200.0}, f(5, 0.0);
    // Order 20 is the highest accepted. The points 11.0 and 11.01 fall on either side of the
    // change of method, so one call has to use both.
    Sbess1pn(20, x, 5, f);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(f[i], double(testing::scaled_bessel(20, x[i])), 1e-13 * f[i]);
    double untouched = -7.0;
    Sbess1pn(3, x, 0, std::span<double>(&untouched, 1));
    EXPECT_EQ(untouched, -7.0);
    EXPECT_EXIT(Sbess1pn(21, x, 1, f), ::testing::ExitedWithCode(fatal_exit_status), "Maximum l value exceeded");
    std::vector<double> many(21, 1.0);
    EXPECT_EXIT(Sbess1pn(1, many, 21, many), ::testing::ExitedWithCode(fatal_exit_status),
                "Cannot compute more points than");
}

// The local table against pref sum_i d_i Q(n_i + N, lambda), for both
// recursion directions, the direct entries above 14, and k = 0.
TEST(EcpRadial, LocalTableMatchesQuadrature)
{
    struct Case {
        int nmax;
        double k;
    };
    // Term i of the potential is d[i] r^n[i] exp(-zeta[i] r^2); the Gaussian alpha of the pair
    // adds to each zeta.
    const std::vector<std::int32_t> n{2, 1, 0};
    const std::vector<double> zeta{1.2, 0.45, 3.0}, d{-1.3, 2.1, 0.7};
    const double alpha = 0.8, pref = 1.7, E = 0.0;
    // k such that x of the second term is exactly 5 (downward), and larger.
    const double k5 = std::sqrt(20.0 * (alpha + zeta[1]));
    for (const Case c : {Case{16, k5}, Case{16, 9.5}, Case{2, 1.1}, Case{1, 2.0}, Case{0, 2.0}, Case{6, 0.0},
                         Case{14, 3.3}}) {
        // Column lambda starts at (nmax+1)*lambda and N runs along it. Entries with N + lambda odd
        // or lambda > N are not compared, whatever they hold.
        std::vector<double> Q(std::size_t((c.nmax + 1) * (c.nmax + 1)), -99.0);
        DomRad1(c.nmax, n, c.k, alpha, zeta, d, 3, pref, E, std::log(1e-30), c.nmax, Q);
        double largest = 0.0;
        std::vector<double> expected(Q.size(), 0.0);
        for (int N = 0; N <= c.nmax; ++N)
            for (int lambda = N % 2; lambda <= N; lambda += 2) {
                ld sum = 0;
                for (std::size_t i = 0; i < 3; ++i)
                    sum += d[i] * radial_integral(n[i] + N, alpha + zeta[i], c.k, lambda, 0.0L, 0);
                expected[std::size_t(N + (c.nmax + 1) * lambda)] = double(pref * sum);
                // One scale serves the whole table: entries come from each other by recursion, so
                // a small one can inherit the rounding of a large one.
                largest = std::max(largest, std::abs(double(pref * sum)));
            }
        for (int N = 0; N <= c.nmax; ++N)
            for (int lambda = N % 2; lambda <= N; lambda += 2) {
                const std::size_t at = std::size_t(N + (c.nmax + 1) * lambda);
                EXPECT_NEAR(Q[at], expected[at], 1e-12 * largest)
                    << "nmax=" << c.nmax << " k=" << c.k << " N=" << N << " lambda=" << lambda;
            }
    }
    std::vector<double> Q(4);
    EXPECT_EXIT(DomRad1(1, n, 1.0, 1.0, zeta, d, 0, 1.0, 0.0, -30.0, 1, Q),
                ::testing::ExitedWithCode(fatal_exit_status), "Improper value of parameter len");
}

// A tight pair far from the ECP: x and E near 5e4 each, exp(x - E) of
// order one; the exponentials must meet before they are formed.
TEST(EcpRadial, LocalTableOfATightDistantPairIsFinite)
{
    const std::vector<std::int32_t> n{2, 0};
    const std::vector<double> zeta{1.2, 0.3}, d{-0.8, 1.9};
    // E = 20000 * 2.56 = 51200, and x = k^2 / (4 (alpha + zeta)) lies just below it. exp(51200) is
    // far beyond the range of a double, but x - E is about -zeta R^2: -3.07 for zeta = 1.2 and
    // -0.77 for 0.3.
    const double alpha = 2.0e4, R = 1.6, k = 2.0 * alpha * R, E = alpha * R * R;
    const int nmax = 4;
    std::vector<double> Q(25, 0.0);
    DomRad1(nmax, n, k, alpha, zeta, d, 2, 1.0, E, std::log(1e-30), nmax, Q);
    for (int N = 0; N <= nmax; ++N)
        for (int lambda = N % 2; lambda <= N; lambda += 2) {
            ld expected = 0;
            for (std::size_t i = 0; i < 2; ++i)
                expected += d[i] * radial_integral(n[i] + N, alpha + zeta[i], k, lambda, 0.0L, 0, E);
            EXPECT_NEAR(Q[std::size_t(N + 5 * lambda)], double(expected), 1e-11 * std::abs(double(expected)))
                << "N=" << N << " lambda=" << lambda;
        }
}

TEST(EcpRadial, LocalTableDropsScreenedTerms)
{
    const std::vector<std::int32_t> n{2};
    const std::vector<double> zeta{1.0}, d{1.0};
    // Filled with -1, so the zeros expected below must be written although the one term is
    // dropped.
    std::vector<double> Q(9, -1.0);
    // x - E = 4/(4 * 2) - 5.2 = -4.7 < ln 0.01.
    DomRad1(2, n, 2.0, 1.0, zeta, d, 1, 1.0, 5.2, std::log(0.01), 2, Q);
    for (int N = 0; N <= 2; ++N)
        for (int lambda = N % 2; lambda <= N; lambda += 2)
            EXPECT_EQ(Q[std::size_t(N + 3 * lambda)], 0.0);
}

// The semi-local table of one projector against double-Bessel quadrature,
// in every method: the series (T < 50), the 20-, 10- and 5-point rules,
// and the cases with one or both Bessel arguments zero.
TEST(EcpRadial, SemiLocalTableMatchesQuadratureInEveryMethod)
{
    struct Case {
        const char* name;
        int la, lb, lp;
        double kA, kB, alphaA, alphaB;
    };
    // T = (kA + kB)^2 / (4 p), p = alphaA + alphaB + zeta.
    const std::vector<Case> cases{
        {"series", 3, 2, 2, 2.0, 3.1, 0.5, 0.8},
        {"series A big", 2, 4, 1, 4.2, 1.0, 0.6, 0.3},
        {"series small arguments", 3, 3, 3, 0.3, 0.25, 0.12, 0.1},
        {"series small s pair", 0, 0, 2, 0.58, 0.58, 0.12, 0.12},
        {"20 points", 2, 3, 3, 20.0, 18.0, 2.0, 2.5},
        {"10 points", 4, 2, 1, 640.0, 630.0, 100.0, 100.0},
        {"5 points", 2, 2, 2, 11000.0, 10900.0, 1000.0, 990.0},
        {"kB zero", 3, 4, 2, 2.5, 0.0, 0.7, 0.4},
        {"kA zero", 3, 3, 1, 0.0, 3.5, 0.7, 0.4},
        {"both zero", 4, 3, 2, 0.0, 0.0, 0.7, 0.4},
        {"lp 0 la lb 0", 0, 0, 0, 1.5, 2.5, 0.7, 0.4},
    };
    const std::vector<std::int32_t> npow{2, 1, 0};
    const std::vector<double> coef{1.4, -0.6, 0.35};
    const double scale = 2.5;
    for (const Case& c : cases) {
        const std::vector<double> zeta = c.kA > 100 ? std::vector<double>{1.0, 2.0, 0.5}
                                                     : std::vector<double>{1.1, 0.35, 2.4};
        const int ndim = c.la + c.lb, lmx = std::max(c.la, c.lb) + c.lp;
        // R is indexed N + s1 lA + s2 lB, with N up to la + lb and both orders up to max(la, lb) +
        // lp, so the strides follow from ndim and lmx.
        const std::size_t s1 = std::size_t(ndim + 1), s2 = s1 * std::size_t(lmx + 1);
        std::vector<double> R(s2 * std::size_t(lmx + 1), 0.0);
        DomRad2(c.la, c.lb, c.lp, npow, c.kA, c.kB, c.alphaA, c.alphaB, zeta, coef, 3, ndim, lmx, scale,
                std::log(1e-30), R);
        // The factor exp(-E0) belongs to the integral. In the 5-point case T and E0 are both near
        // 60000 and differ by about 30 for zeta = 1, so neither can be exponentiated alone.
        const ld E0 = ld(c.kA) * c.kA / (4 * ld(c.alphaA)) + ld(c.kB) * c.kB / (4 * ld(c.alphaB));
        std::vector<std::array<double, 4>> expected; // N, lA, lB, value
        double largest = 0.0;
        // The order on a centre shares the parity of lp + a and ends at lp + a. Pairs with equal a
        // + b address the same N, so some entries are listed and checked more than once; their
        // expected values agree.
        for (int a = 0; a <= c.la; ++a)
            for (int b = 0; b <= c.lb; ++b)
                for (int lA = (c.lp + a) % 2; lA <= c.lp + a; lA += 2)
                    for (int lB = (c.lp + b) % 2; lB <= c.lp + b; lB += 2) {
                        ld sum = 0;
                        for (std::size_t i = 0; i < 3; ++i)
                            sum += coef[i] * radial_integral(a + b + npow[i], c.alphaA + c.alphaB + zeta[i], c.kA,
                                                             lA, c.kB, lB, E0);
                        expected.push_back({double(a + b), double(lA), double(lB), double(scale * sum)});
                        largest = std::max(largest, std::abs(double(scale * sum)));
                    }
        // If every expected value were zero, the bound 1e-12 * largest would be zero and the
        // comparison would say little.
        ASSERT_GT(largest, 0.0) << c.name;
        for (const auto& e : expected) {
            const double got = R[std::size_t(e[0]) + s1 * std::size_t(e[1]) + s2 * std::size_t(e[2])];
            EXPECT_NEAR(got, e[3], 1e-12 * largest)
                << c.name << " N=" << e[0] << " lA=" << e[1] << " lB=" << e[2];
        }
    }
}

TEST(EcpRadial, SemiLocalTableLimits)
{
    const std::vector<std::int32_t> npow{2};
    const std::vector<double> zeta{1.0}, coef{1.0};
    std::vector<double> R(20000, 0.0);
    // Here la + lb = 6 does not fit ndim = 5; next, max(la, lb) + lp = 5 does not fit lmx = 4;
    // last, a length of 0 is refused.
    EXPECT_EXIT(DomRad2(3, 3, 1, npow, 1.0, 1.0, 1.0, 1.0, zeta, coef, 1, 5, 4, 1.0, -30.0, R),
                ::testing::ExitedWithCode(fatal_exit_status), "Maximum n value exceeded:");
    EXPECT_EXIT(DomRad2(3, 3, 2, npow, 1.0, 1.0, 1.0, 1.0, zeta, coef, 1, 6, 4, 1.0, -30.0, R),
                ::testing::ExitedWithCode(fatal_exit_status), "Maximum l value exceeded:");
    EXPECT_EXIT(DomRad2(3, 3, 1, npow, 1.0, 1.0, 1.0, 1.0, zeta, coef, 0, 6, 4, 1.0, -30.0, R),
                ::testing::ExitedWithCode(fatal_exit_status), "Improper value of parameter len");
    // max(la, lb) + lp = 16 passes with a zero argument, not in general.
    DomRad2(10, 2, 6, npow, 1.0, 0.0, 1.0, 1.0, zeta, coef, 1, 12, 16, 1.0, -30.0, R);
    EXPECT_EXIT(DomRad2(10, 2, 6, npow, 1.0, 1.0, 1.0, 1.0, zeta, coef, 1, 12, 16, 1.0, -30.0, R),
                ::testing::ExitedWithCode(fatal_exit_status), "Maximum lq1 value exceeded");
    // A primitive screened out leaves the cleared table zero.
    std::fill(R.begin(), R.end(), 5.0);
    // The threshold is ln 1 = 0. T = 25 / 8 = 3.125 and E0 = 4.5 + 2 = 6.5, so the exponent -3.375
    // falls below it and the one primitive is dropped.
    DomRad2(2, 2, 1, npow, 3.0, 2.0, 0.5, 0.5, zeta, coef, 1, 4, 3, 1.0, 0.0, R);
    for (int N = 0; N <= 4; ++N)
        for (int l1 = 0; l1 <= std::min(1 + N, 3); ++l1)
            for (int l2 = 0; l2 <= std::min(1 + N, 3); ++l2)
                EXPECT_EQ(R[std::size_t(N + 5 * l1 + 20 * l2)], 0.0);
}

TEST(EcpRadial, SeriesTablesGrowOnlyAsNeeded)
{
    // Terms (x^2/2)^k/k!.
    std::vector<double> t(51, -1.0);
    Csumterm(0, 0, 2.0, t, 50);
    EXPECT_EQ(t[0], 1.0);
    EXPECT_EQ(t[1], -1.0);
    // Adds terms 1 to 4 to a table that already holds t[0]: x^2/2 = 2 and t[4] = 2^4/4! = 16/24.
    Csumterm(1, 4, 2.0, t, 50);
    EXPECT_DOUBLE_EQ(t[4], 16.0 / 24.0);
    EXPECT_EXIT(Csumterm(0, 51, 2.0, t, 50), ::testing::ExitedWithCode(fatal_exit_status),
                "Maximum number of terms exceeded");
    EXPECT_EXIT(Csumterm(-1, 3, 2.0, t, 50), ::testing::ExitedWithCode(fatal_exit_status), "Improper call");

    // Q table rows by DoQ12f and by the recurrence in the power; odd
    // entries untouched.
    const int ndim = 110, lmax = 6, ks = 1;
    const double y = 2.7;
    std::vector<double> Q(std::size_t((ndim + 1) * (lmax + 1)), -5.0);
    // Fills rows 0 to 30 for the fixed argument y and alpha = 1; entry (n, l) holds Q of the power
    // n + ks.
    recq1(lmax, ks, 0, 30, y, ndim, Q);
    for (int n = 0; n <= 29; ++n)
        for (int l = 0; l <= lmax; ++l) {
            const double v = Q[std::size_t(n + (ndim + 1) * l)];
            if ((n + l) % 2 == 1)
                EXPECT_EQ(v, -5.0);
            else
                EXPECT_NEAR(v, DoQ12f(n + ks, l, y, 1.0), 1e-12 * std::abs(v));
        }
    EXPECT_EXIT(recq1(lmax, ks, 0, 111, y, ndim, Q), ::testing::ExitedWithCode(fatal_exit_status),
                "Maximum n value exceeded:");

    // A sum within the tables leaves them as they are; one that needs more
    // extends them; without batches the continuation gives the same sum.
    Csumterm(0, 10, 0.3, t, 50);
    // nt and nq say how far t and Q are filled. Sumspn raises them when it extends a table, so
    // they must match what was filled above.
    int nt = 10, nq = 30;
    const std::vector<double> t_before = t, q_before = Q;
    // For x = 0.3 the terms fall like 0.045^k/k!, so ten are plenty and neither table grows.
    const double small = Sumspn(2, ks, 1, 3, 0.3, y, 10, nt, 50, t, nq, lmax, ndim, Q);
    EXPECT_EQ(nt, 10);
    EXPECT_EQ(nq, 30);
    EXPECT_EQ(t, t_before);
    EXPECT_EQ(Q, q_before);
    // x^l1 S = int u^(na+ks) exp(-u^2) i_l1(x u) i_m(y u) du.
    EXPECT_NEAR(0.3 * small, double(radial_integral(2 + ks, 1.0L, 0.3L, 1, y, 3)), 1e-13 * std::abs(0.3 * small));
    // t depends on x and is rebuilt, while Q depends on y and stays. Now the terms are 8^k/k!,
    // still about 296 at k = 10, so the sum has to run past both tables.
    Csumterm(0, 10, 4.0, t, 50);
    const double big = Sumspn(2, ks, 1, 3, 4.0, y, 10, nt, 50, t, nq, lmax, ndim, Q);
    EXPECT_GT(nt, 10);
    EXPECT_GT(nq, 30);
    EXPECT_NEAR(4.0 * big, double(radial_integral(2 + ks, 1.0L, 4.0L, 1, y, 3)), 1e-13 * std::abs(4.0 * big));
    // Fresh tables filled to the first extent again; those left by the last call already hold the
    // added terms.
    std::vector<double> t2(51), Q2(Q.size());
    Csumterm(0, 10, 4.0, t2, 50);
    recq1(lmax, ks, 0, 30, y, ndim, Q2);
    int nt2 = 10, nq2 = 30;
    // A batch size of 0 rules out extending, so the counters stay put and the terms beyond the
    // tables are continued inside the call.
    const double continued = Sumspn(2, ks, 1, 3, 4.0, y, 0, nt2, 50, t2, nq2, lmax, ndim, Q2);
    EXPECT_EQ(nt2, 10);
    EXPECT_EQ(nq2, 30);
    EXPECT_NEAR(continued, big, 1e-13 * std::abs(big));
    EXPECT_EXIT(Sumspn(2, ks, 21, 3, 4.0, y, 0, nt2, 50, t2, nq2, lmax, ndim, Q2),
                ::testing::ExitedWithCode(fatal_exit_status), "Maximum l1 value exceeded ");
}

} // namespace
} // namespace zam
