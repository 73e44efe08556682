/*
 * Checks the angular kernels omega0, omega0one, omega1, omega1one and omega2one against averages
 * over the unit sphere, and spot-checks their constant tables. A sweep builds a moment table with
 * sphere_moments(n) and a direction vector y indexed by l*l+l+m, runs a kernel and compares it
 * with a reference worked out from the definition. The sums can cancel heavily, so axial_reference
 * and full_scale also supply the size of the terms for the tolerances. Output arrays filled with
 * the sentinel show which entries were written. The death tests expect a broken limit to end the
 * process with fatal_exit_status and a message giving the value and the limit.
 */
#include "integrals/ecp/omega.hpp"
#include "integrals/ecp/omega_axial_table.hpp"
#include "integrals/ecp/omega_full_table.hpp"
#include "integrals/ecp/omega_projector_table.hpp"

#include "core/errors.hpp"
#include "ecp_sphere.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace zam {
namespace {

using testing::direction_harmonics;
using testing::sphere_moments;

constexpr double four_pi = 4.0 * std::numbers::pi;
constexpr double sentinel = -777.0;

// 4 pi Y[l^2+l] <S(l,0) x^i y^j z^k> by quadrature, and the size of its
// largest term (|coefficients| of the harmonic times the moments), which sets
// the rounding the kernels may show: the order-16 constants reach 1e6.
struct AxialReference {
    double value;
    // Not clamped: it is zero when no even moment contributes or the harmonic vanishes, so a
    // tolerance built on it may need a floor such as max(1.0, scale).
    double scale;
};

// The value comes from quadrature alone; the scale is summed separately from absolute Legendre
// coefficients, so cancellation in the value does not shrink it. y must reach index lambda^2 +
// lambda.
AxialReference axial_reference(int i, int j, int k, int lambda, const std::vector<double>& y)
{
    // Order l fills the entries l^2 to l^2 + 2l with m running from -l to l, so m = 0 sits at l^2
    // + l: index 12 for order 3.
    const double harmonic = y[static_cast<std::size_t>(lambda * lambda + lambda)];
    const double mean = testing::sphere_mean([&](double x, double yy, double z, double cos_theta, double phi) {
        return testing::real_harmonic(lambda, 0, cos_theta, phi) * testing::monomial(x, yy, z, i, j, k);
    });
    // Legendre coefficients by the three-term recursion, power by power.
    std::vector<double> previous{1.0}, current{0.0, 1.0};
    // The recursion below does not run for order 0, and current would be left holding the order 1
    // polynomial instead of the constant.
    if (lambda == 0)
        current = previous;
    // (l+1) P(l+1) = (2l+1) t P(l) - l P(l-1), with index p holding the coefficient of t^p. The
    // step l = 1 turns {1} and {0, 1} into {-0.5, 0, 1.5}.
    for (int l = 1; l < lambda; ++l) {
        std::vector<double> next(static_cast<std::size_t>(l + 2), 0.0);
        for (int p = 0; p <= l; ++p)
            next[static_cast<std::size_t>(p + 1)] += (2.0 * l + 1.0) * current[static_cast<std::size_t>(p)] / (l + 1.0);
        for (int p = 0; p < l; ++p)
            next[static_cast<std::size_t>(p)] -= l * previous[static_cast<std::size_t>(p)] / (l + 1.0);
        previous = current;
        current = next;
    }
    double scale = 0.0;
    // The sphere average of x^a y^b z^c with even exponents is (a-1)!! (b-1)!! (c-1)!! /
    // (a+b+c+1)!!, and zero if one is odd: z^2 gives 1/3!! = 1/3. An exponent of zero calls
    // double_factorial(-1), which has to be 1 here.
    for (int p = 0; p <= lambda; ++p)
        if ((i % 2 == 0) && (j % 2 == 0) && (k + p) % 2 == 0)
            scale += std::abs(current[static_cast<std::size_t>(p)]) * testing::double_factorial(i - 1) *
                     testing::double_factorial(j - 1) * testing::double_factorial(k + p - 1) /
                     testing::double_factorial(i + j + k + p + 1);
    // S(l,0) is sqrt((2l+1)/(4 pi)) P(l), and the 4 pi in front turns that root into sqrt(4 pi
    // (2l+1)). For l = 1 it is 6.13996, the order 1 constant listed in QuotedConstants.
    scale *= std::sqrt(four_pi * (2 * lambda + 1)) * std::abs(harmonic);
    return {four_pi * harmonic * mean, scale};
}

// Draws a direction evenly over the sphere, which needs cos(theta), not theta, to be uniform. lmax
// must cover the highest order the caller will ask the kernel for.
std::vector<double> random_direction(std::mt19937_64& rng, int lmax)
{
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const double cos_theta = uniform(rng);
    return direction_harmonics(lmax, cos_theta, std::numbers::pi * uniform(rng));
}

// Every monomial with i+j+k <= 16, each with its own random direction: the
// axial integral of every order against quadrature of its definition, the
// orders of the other parity exactly zero, and the caller's array beyond
// order s untouched.
TEST(AxialAngularKernel, AllOrdersMatchSphereQuadrature)
{
    // Order lambda adds up to lambda powers of z, so the largest exponent looked up is 16 + 16 =
    // 32.
    const int n = 32;
    const auto table = sphere_moments(n);
    std::mt19937_64 rng(47);
    for (int s = 0; s <= 16; ++s)
        for (int i = 0; i <= s; ++i)
            for (int j = 0; i + j <= s; ++j) {
                const int k = s - i - j;
                const auto y = random_direction(rng, 16);
                std::array<double, 20> out;
                // 20 entries leave at least three beyond the last order, even for s = 16, for the
                // check of the tail.
                out.fill(sentinel);
                omega0(i, j, k, y, n, table, out);
                for (int lambda = 0; lambda <= s; ++lambda) {
                    const double got = out[static_cast<std::size_t>(lambda)];
                    // The weight depends on z alone, so an odd power of x or y averages to zero,
                    // and z -> -z removes orders whose parity differs from k. The exact comparison
                    // asks for a stored zero, not a small sum. A negative lambda - k works too: -3
                    // % 2 is -1, still nonzero.
                    if (i % 2 != 0 || j % 2 != 0 || (lambda - k) % 2 != 0) {
                        EXPECT_EQ(got, 0.0) << i << ' ' << j << ' ' << k << " order " << lambda;
                        continue;
                    }
                    const auto ref = axial_reference(i, j, k, lambda, y);
                    // Relative to the largest term: rounding alone stays near 1e-16,
                    // a constant wrong in its twelfth digit does not.
                    const double error = std::abs(got - ref.value) / std::max(1.0, ref.scale);
                    EXPECT_LT(error, 1e-14) << i << ' ' << j << ' ' << k << " order " << lambda;
                }
                for (std::size_t t = static_cast<std::size_t>(s) + 1; t < out.size(); ++t)
                    EXPECT_EQ(out[t], sentinel);
            }
}

// The one-order kernel gives each order of the all-orders kernel (the same
// constants), zero for a parity mismatch, and for orders above i+j+k only a
// rounding residue of the quadrature's zero.
TEST(AxialAngularKernel, OneOrderAgreesWithAllOrders)
{
    // 14 + 14: both the exponent sum and the order of the one-order kernel stop at 14.
    const int n = 28;
    const auto table = sphere_moments(n);
    std::mt19937_64 rng(4747);
    for (int s = 0; s <= 14; ++s)
        for (int i = 0; i <= s; ++i)
            for (int j = 0; i + j <= s; ++j) {
                const int k = s - i - j;
                const auto y = random_direction(rng, 14);
                std::array<double, 17> all{};
                omega0(i, j, k, y, n, table, all);
                for (int lambda = 0; lambda <= 14; ++lambda) {
                    // Reset before each call, so a parity zero has to be written by the kernel and
                    // cannot be left from the order before.
                    double one = sentinel;
                    omega0one(i, j, k, lambda, y, n, table, one);
                    if (i % 2 != 0 || j % 2 != 0 || (lambda - k) % 2 != 0) {
                        EXPECT_EQ(one, 0.0);
                    } else if (lambda <= s) {
                        EXPECT_NEAR(one, all[static_cast<std::size_t>(lambda)],
                                    1e-14 * std::max(1.0, axial_reference(i, j, k, lambda, y).scale));
                    } else {
                        // A harmonic of order lambda is orthogonal to polynomials of lower degree:
                        // for the monomial 1 and order 2 the Legendre terms give 1.5 / 3 - 0.5 =
                        // 0. The reference is held to the same bound as the kernel, which shows
                        // that zero is the right target.
                        const auto ref = axial_reference(i, j, k, lambda, y);
                        EXPECT_NEAR(one, 0.0, 1e-13 * std::max(1.0, ref.scale));
                        EXPECT_NEAR(ref.value, 0.0, 1e-13 * std::max(1.0, ref.scale));
                    }
                }
            }
}

// Hand-worked values: the s function on its own direction integrates to one;
// x^0 y^0 z^3 has only the odd orders.
TEST(AxialAngularKernel, WorkedValues)
{
    const int n = 6;
    const auto table = sphere_moments(n);
    std::vector<double> y(16, 0.0);
    // Harmonics on the +z axis, sqrt((2l+1)/(4 pi)) for l = 0, 1 and 3, placed at l^2 + l. Order 2
    // at index 6 stays zero; parity removes it from z^3 anyway.
    y[0] = 0.2820947917738782;
    y[2] = 0.4886025119029199;
    y[12] = 0.7463526651802308; // sqrt(7/(4 pi))
    std::array<double, 4> out{};
    omega0(0, 0, 0, y, n, table, std::span<double>(out).first(1));
    EXPECT_NEAR(out[0], 1.0, 1e-15);
    double one = 0.0;
    omega0one(0, 0, 0, 0, y, n, table, one);
    EXPECT_NEAR(one, 1.0, 1e-15);

    omega0(0, 0, 3, y, n, table, out);
    // Sphere averages of z^4 and z^6: z^(2q) averages to 1/(2q+1).
    const double a4 = 1.0 / 5.0, a6 = 1.0 / 7.0;
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_NEAR(out[1], 6.139960247678931 * a4 * y[2], 1e-15);
    // The cubic term of the harmonic meets z^3 as z^6 and the linear one as z^4. Order 1 comes to
    // 0.6 and order 3 to 0.4; they add up to 1, the value of z^3 at the direction z = 1.
    EXPECT_NEAR(out[3], (23.44736049917376 * a6 - 14.06841629950425 * a4) * y[12], 1e-14);
}

// The rows quoted for the axial constants, to their printed digits.
TEST(AxialAngularKernel, QuotedConstants)
{
    struct Row {
        int order;
        std::vector<double> values;
    };
    // Coefficients of 4 pi S(l,0), highest power of z first and in steps of two. Order 2 is
    // sqrt(20 pi) times 1.5 and -0.5. For order 16 just the three leading ones are listed.
    const std::vector<Row> rows{
        {0, {3.544907701811032}},
        {1, {6.139960247678931}},
        {2, {11.88998189281803, -3.963327297606011}},
        {3, {23.44736049917376, -14.06841629950425}},
        {4, {46.5269135862698, -39.88021164537411, 3.988021164537411}},
        {16, {186773.1876130107, -722992.9843084282, 1134351.061587362}},
    };
    for (const auto& row : rows)
        for (std::size_t t = 0; t < row.values.size(); ++t) {
            const double stored =
                ecp_tables::axial_coeff[static_cast<std::size_t>(ecp_tables::axial_offset[static_cast<std::size_t>(row.order)]) + t];
            EXPECT_NEAR(stored, row.values[t], 1e-15 * std::abs(row.values[t])) << row.order << ' ' << t;
        }
    // The last entry is the constant term of order 16, so this also pins the end of the table.
    EXPECT_NEAR(ecp_tables::axial_coeff.back(), 3.999083923831631, 1e-15);
}

// EXPECT_EXIT runs each call in a child process, so the exit under test does not stop the suite.
// The contents of the table and y play no part, as the limit check ends the run.
TEST(AxialAngularKernelDeathTest, LimitsEndTheRun)
{
    const int n = 40;
    const std::vector<double> table(41 * 41 * 41, 0.0);
    const std::vector<double> y(300, 0.0);
    std::array<double, 20> out{};
    double one = 0.0;
    // all_orders picks omega0, which takes no order, so lambda is ignored there. message is a
    // regular expression matched against stderr, with the offending value before the limit.
    struct Case {
        int i, j, k, lambda;
        bool all_orders;
        const char* message;
    };
    // Several cases would be zero by parity, such as {9, 0, 6} or order 15 on z^2; they expect the
    // limit to be checked before that shortcut.
    const std::array<Case, 5> cases{{
        {0, 0, 17, 0, true, "omega0.*maximum l value exceeded parameters:17 16"},
        {9, 0, 6, 0, false, "omega0one.*maximum l value exceeded parameters:15 14"},
        {0, 0, 2, 15, false, "omega0one.*inconsistent call parameters:15 14"},
        // Both limits broken: the exponent sum is reported.
        {8, 8, 0, 20, false, "omega0one.*maximum l value exceeded parameters:16 14"},
        {1, 1, 15, 0, true, "omega0.*maximum l value exceeded parameters:17 16"},
    }};
    for (const auto& c : cases) {
        if (c.all_orders)
            EXPECT_EXIT(omega0(c.i, c.j, c.k, y, n, table, out), ::testing::ExitedWithCode(fatal_exit_status), c.message);
        else
            EXPECT_EXIT(omega0one(c.i, c.j, c.k, c.lambda, y, n, table, one),
                        ::testing::ExitedWithCode(fatal_exit_status), c.message);
    }
}

// At the limits themselves the kernels compute.
TEST(AxialAngularKernel, LimitsThemselvesCompute)
{
    const int n = 32;
    const auto table = sphere_moments(n);
    std::mt19937_64 rng(7);
    const auto y = random_direction(rng, 16);
    std::array<double, 17> out{};
    omega0(0, 0, 16, y, n, table, out);
    const auto ref16 = axial_reference(0, 0, 16, 16, y);
    EXPECT_NEAR(out[16], ref16.value, 1e-12 * ref16.scale);
    double one = 0.0;
    omega0one(0, 2, 12, 14, y, n, table, one);
    const auto ref14 = axial_reference(0, 2, 12, 14, y);
    EXPECT_NEAR(one, ref14.value, 1e-12 * std::max(1.0, ref14.scale));
    // Exponents and order have matching parity, so an exact zero would mean that the term had been
    // skipped.
    EXPECT_NE(one, 0.0);
}

// The full integral of every order by the addition theorem: sum over m of
// S(l,m)(d) S(l,m)(r) = (2l+1)/(4 pi) P_l(d.r), so W(l) = (2l+1) <P_l(d.r)
// x^i y^j z^k>, free of any harmonic convention but the one that built Y.
std::vector<double> full_reference(int i, int j, int k, double cos_theta, double phi, int lmax)
{
    const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
    // y has to be built from the same cos_theta and phi, since this vector and y must describe one
    // direction.
    const std::array<double, 3> d{sin_theta * std::cos(phi), sin_theta * std::sin(phi), cos_theta};
    std::vector<double> result(static_cast<std::size_t>(lmax + 1));
    for (int lambda = 0; lambda <= lmax; ++lambda)
        result[static_cast<std::size_t>(lambda)] =
            (2.0 * lambda + 1.0) * testing::sphere_mean([&](double x, double y, double z, double, double) {
                const double t = d[0] * x + d[1] * y + d[2] * z;
                double p0 = 1.0, p1 = t;
                if (lambda == 0)
                    p1 = 1.0;
                // The same recursion as in axial_reference, on values at t instead of
                // coefficients: l = 1 gives (3 t^2 - 1) / 2.
                for (int l = 1; l < lambda; ++l) {
                    const double p2 = ((2.0 * l + 1.0) * t * p1 - l * p0) / (l + 1.0);
                    p0 = p1;
                    p1 = p2;
                }
                return p1 * testing::monomial(x, y, z, i, j, k);
            });
    return result;
}

// Magnitude of the largest products of an order (for the rounding allowance).
double full_scale(int i, int j, int k, int lambda, const std::vector<double>& y, const std::vector<double>& table, int n)
{
    // n must be the one the table was built with and at least i + j + k + lambda, the largest
    // exponent a lookup can form; a smaller n would index a wrong entry or leave the table.
    const auto side = static_cast<std::size_t>(n + 1);
    double scale = 0.0;
    for (int m = -lambda; m <= lambda; ++m) {
        const auto component = static_cast<std::size_t>(lambda * lambda + lambda + m);
        // The offsets are cumulative, so the terms of a component end where the next one's begin;
        // the array needs one entry more than there are components.
        for (auto t = ecp_tables::full_offset[component]; t < ecp_tables::full_offset[component + 1]; ++t) {
            const auto& term = ecp_tables::full_terms[static_cast<std::size_t>(t)];
            const int a = i + term.a, b = j + term.b, c = k + term.c;
            if (a % 2 == 0 && b % 2 == 0 && c % 2 == 0)
                scale += std::abs(term.coeff * y[component] *
                                  table[static_cast<std::size_t>(a) + side * (static_cast<std::size_t>(b) + side * static_cast<std::size_t>(c))]);
        }
    }
    return scale;
}

// Every monomial with i+j+k <= 16, each with its own random general
// direction, every order against the addition-theorem quadrature; the
// other parity exactly zero; the tail of the caller's array untouched.
TEST(FullAngularKernel, AllOrdersMatchSphereQuadrature)
{
    const int n = 32;
    const auto table = sphere_moments(n);
    std::mt19937_64 rng(1647);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int s = 0; s <= 16; ++s)
        for (int i = 0; i <= s; ++i)
            for (int j = 0; i + j <= s; ++j) {
                const int k = s - i - j;
                const double cos_theta = uniform(rng), phi = std::numbers::pi * uniform(rng);
                const auto y = direction_harmonics(16, cos_theta, phi);
                const auto ref = full_reference(i, j, k, cos_theta, phi, s);
                std::array<double, 20> out;
                out.fill(sentinel);
                omega1(i, j, k, y, n, table, out);
                for (int lambda = 0; lambda <= s; ++lambda) {
                    const double got = out[static_cast<std::size_t>(lambda)];
                    // Under r -> -r the harmonic gains (-1)^lambda and the monomial (-1)^s, so the
                    // total parity decides. Odd i or j alone is no reason for a zero here, unlike
                    // in the axial test.
                    if ((lambda - s) % 2 != 0) {
                        EXPECT_EQ(got, 0.0);
                        continue;
                    }
                    const double scale = std::max(1.0, full_scale(i, j, k, lambda, y, table, n));
                    EXPECT_LT(std::abs(got - ref[static_cast<std::size_t>(lambda)]) / scale, 1e-14)
                        << i << ' ' << j << ' ' << k << " order " << lambda;
                }
                for (std::size_t t = static_cast<std::size_t>(s) + 1; t < out.size(); ++t)
                    EXPECT_EQ(out[t], sentinel);
            }
}

// On the z axis the full kernel reduces to the axial one.
TEST(FullAngularKernel, AxialDirectionGivesAxialKernel)
{
    const int n = 32;
    const auto table = sphere_moments(n);
    for (const double cos_theta : {1.0, -1.0}) {
        // 17^2 entries for orders 0 to 16. On the axis harmonics with m != 0 vanish, which the
        // zero fill supplies.
        std::vector<double> y(289, 0.0);
        for (int l = 0; l <= 16; ++l)
            y[static_cast<std::size_t>(l * l + l)] = testing::real_harmonic(l, 0, cos_theta, 0.0);
        // Exponent sums 16, 11, 16 and 6; {1, 2, 3} has an odd power of x, where the axial kernel
        // returns zeros and the full one must agree.
        for (const auto& [i, j, k] : std::vector<std::array<int, 3>>{{0, 0, 16}, {2, 4, 5}, {6, 0, 10}, {1, 2, 3}}) {
            std::array<double, 17> full{}, axial{};
            omega1(i, j, k, y, n, table, full);
            omega0(i, j, k, y, n, table, axial);
            for (int lambda = 0; lambda <= i + j + k; ++lambda)
                EXPECT_NEAR(full[static_cast<std::size_t>(lambda)], axial[static_cast<std::size_t>(lambda)], 1e-12);
        }
    }
}

// With a table of arbitrary values the expansions of a harmonic no longer
// agree: the sums must be those of the z-power form (m = 0) and the
// z-reduced form (m != 0), as the hand-written rows of orders 1 to 3 show.
TEST(FullAngularKernel, ArbitraryTableGivesReducedFormSums)
{
    // omega1 computes the orders up to s = 5 of these cases, so the largest exponent is 2 + 5 = 7.
    const int n = 8;
    const auto side = static_cast<std::size_t>(n + 1);
    std::vector<double> table(side * side * side);
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> uniform(0.5, 1.5);
    // True sphere moments obey <x^2> + <y^2> + <z^2> = <1>, which lets different forms of a
    // harmonic give the same sum. Random entries break that relation, so the result depends on
    // which monomials are stored.
    for (auto& value : table)
        value = uniform(rng);
    std::vector<double> y(289);
    for (auto& value : y)
        value = uniform(rng);
    auto at = [&](int a, int b, int c) {
        return table[static_cast<std::size_t>(a) + side * (static_cast<std::size_t>(b) + side * static_cast<std::size_t>(c))];
    };
    struct Case {
        std::array<int, 3> ijk;
        int order;
        double expected;
    };
    // Components that leave an odd exponent drop out: for y^2 and order 2 just y[6] and y[8] (m =
    // 0 and 2) survive. The reduced form replaces z^2 by 1 - x^2 - y^2; for order 3 and |m| = 1
    // this turns 5 z^2 - 1 into 4 - 5 x^2 - 5 y^2, the 22.97 : 28.72 ratio below. Odd m carries a
    // further sign of -1.
    const std::vector<Case> cases{
        {{0, 2, 0}, 2, y[6] * (11.88998189281803 * at(0, 2, 2) - 3.963327297606011 * at(0, 2, 0)) +
                           y[8] * 6.864684246478268 * (at(2, 2, 0) - at(0, 4, 0))},
        {{1, 1, 1}, 3, 36.32449469032864 * y[10] * at(2, 2, 2)},
        {{2, 1, 2}, 3, y[9] * (7.414706429645167 * at(2, 4, 2) - 22.2441192889355 * at(4, 2, 2)) +
                               y[11] * (28.71703451903279 * (at(4, 2, 2) + at(2, 4, 2)) -
                                        22.97362761522623 * at(2, 2, 2))},
        {{1, 2, 2}, 3, y[13] * (28.71703451903279 * (at(4, 2, 2) + at(2, 4, 2)) -
                                    22.97362761522623 * at(2, 2, 2)) +
                               y[15] * (22.2441192889355 * at(2, 4, 2) - 7.414706429645167 * at(4, 2, 2))},
        {{2, 2, 1}, 3, y[12] * (23.44736049917376 * at(2, 2, 4) - 14.06841629950425 * at(2, 2, 2)) +
                               y[14] * 18.16224734516432 * (at(4, 2, 2) - at(2, 4, 2))},
        {{1, 0, 0}, 1, -6.139960247678931 * y[3] * at(2, 0, 0)},
        {{0, 1, 1}, 2, -13.72936849295654 * y[5] * at(0, 2, 2)},
        {{1, 1, 0}, 2, 13.72936849295654 * y[4] * at(2, 2, 0)},
    };
    for (const auto& c : cases) {
        std::array<double, 17> out{};
        omega1(c.ijk[0], c.ijk[1], c.ijk[2], y, n, table, out);
        EXPECT_NEAR(out[static_cast<std::size_t>(c.order)], c.expected, 1e-13 * std::abs(c.expected))
            << c.ijk[0] << ' ' << c.ijk[1] << ' ' << c.ijk[2];
    }
}

TEST(FullAngularKernelDeathTest, SumAbove16EndsTheRun)
{
    const std::vector<double> table(41 * 41 * 41, 0.0);
    const std::vector<double> y(300, 0.0);
    std::array<double, 20> out{};
    EXPECT_EXIT(omega1(9, 8, 0, y, 40, table, out), ::testing::ExitedWithCode(fatal_exit_status),
                "omega1.*maximum l value exceeded parameters:17 16");
}

// The one-order kernel: each order of omega1, the quadrature's zero above
// i+j+k, an exact 0.0 for the other parity and for a negative order.
TEST(FullAngularKernel, OneOrderAgreesWithAllOrders)
{
    const int n = 28;
    const auto table = sphere_moments(n);
    std::mt19937_64 rng(3147);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int s = 0; s <= 14; ++s)
        for (int i = 0; i <= s; ++i)
            for (int j = 0; i + j <= s; ++j) {
                const int k = s - i - j;
                const auto y = direction_harmonics(14, uniform(rng), std::numbers::pi * uniform(rng));
                std::array<double, 17> all{};
                omega1(i, j, k, y, n, table, all);
                for (int lambda = -1; lambda <= 14; ++lambda) {
                    double one = sentinel;
                    omega1one(i, j, k, lambda, y, n, table, one);
                    // The sign needs its own test: for odd s, order -1 has the right parity.
                    // Leaving here also keeps all[lambda] below from being indexed with a negative
                    // order.
                    if (lambda < 0 || (lambda - s) % 2 != 0) {
                        EXPECT_EQ(one, 0.0);
                        continue;
                    }
                    const double scale = std::max(1.0, full_scale(i, j, k, lambda, y, table, n));
                    const double expected = lambda <= s ? all[static_cast<std::size_t>(lambda)] : 0.0;
                    EXPECT_NEAR(one, expected, 1e-14 * scale) << i << ' ' << j << ' ' << k << " order " << lambda;
                }
            }
}

// The quoted order-14 rows: the m = 0 and m = 14 components read alone
// through a direction vector that holds only that component.
TEST(FullAngularKernel, QuotedOrder14Rows)
{
    const int n = 28;
    const auto side = static_cast<std::size_t>(n + 1);
    std::vector<double> table(side * side * side);
    std::mt19937_64 rng(14);
    std::uniform_real_distribution<double> uniform(0.5, 1.5);
    for (auto& value : table)
        value = uniform(rng);
    auto at = [&](int a, int b, int c) {
        return table[static_cast<std::size_t>(a) + side * (static_cast<std::size_t>(b) + side * static_cast<std::size_t>(c))];
    };
    // Orders 0 to 14 fill 15^2 = 225 entries; order 14 takes 196 to 224, with m = 0 at 210 and m =
    // 14 at 224.
    std::vector<double> y(225, 0.0);
    y[210] = 0.75;
    double out = 0.0;
    omega1one(0, 0, 0, 14, y, n, table, out);
    // With zero exponents the kernel reads the harmonic's own monomials from the table, here 4 pi
    // S(14,0) in even powers of z.
    const double axial = 0.75 * (46742.08812108592 * at(0, 0, 14) - 157538.1488525489 * at(0, 0, 12) +
                                 207950.3564853645 * at(0, 0, 10) - 135619.7977078464 * at(0, 0, 8) +
                                 45206.5992359488 * at(0, 0, 6) - 7137.884089886653 * at(0, 0, 4) +
                                 419.8755346992149 * at(0, 0, 2) - 3.998814616182999 * at(0, 0, 0));
    EXPECT_NEAR(out, axial, 2e-9); // 16-digit constants on terms up to 6e5
    // Must be cleared first, or the m = 0 sum would be added to the m = 14 one.
    y[210] = 0.0;
    y[224] = -0.5;
    omega1one(0, 0, 0, 14, y, n, table, out);
    // m = 14 is the real part of (x + iy)^14, whose binomials 1, 91, 1001 and 3003 give the four
    // constants: 91 * 10.43665 = 949.735. The pairs have opposite signs because swapping x and y
    // negates it, and z does not occur.
    const double sectoral = -0.5 * (10.4366482991984 * (at(14, 0, 0) - at(0, 14, 0)) -
                                    949.7349952270546 * (at(12, 2, 0) - at(2, 12, 0)) +
                                    10447.0849474976 * (at(10, 4, 0) - at(4, 10, 0)) -
                                    31341.2548424928 * (at(8, 6, 0) - at(6, 8, 0)));
    EXPECT_NEAR(out, sectoral, 5e-10);
}

// The third call breaks both limits, 18 > 14 and 20 > 14, and expects the exponent sum to be
// reported, so that check comes first. The second keeps the sum at 6 and breaks the order alone.
TEST(FullAngularKernelDeathTest, OneOrderLimitsEndTheRun)
{
    const std::vector<double> table(41 * 41 * 41, 0.0);
    const std::vector<double> y(300, 0.0);
    double out = 0.0;
    EXPECT_EXIT(omega1one(15, 0, 0, 1, y, 40, table, out), ::testing::ExitedWithCode(fatal_exit_status),
                "omega1one.*maximum l value exceeded parameters:15 14");
    EXPECT_EXIT(omega1one(2, 2, 2, 15, y, 40, table, out), ::testing::ExitedWithCode(fatal_exit_status),
                "omega1one.*inconsistent call parameters:15 14");
    EXPECT_EXIT(omega1one(9, 9, 0, 20, y, 40, table, out), ::testing::ExitedWithCode(fatal_exit_status),
                "omega1one.*maximum l value exceeded parameters:18 14");
}

// Projector integrals against quadrature of their definition: no direction,
// <S(lp,m) x^i y^j z^k>; an axial direction, 4 pi Y[l^2+l] <S(lp,m) S(l,0)
// x^i y^j z^k>; a general one, (2l+1) <S(lp,m) P_l(d.r) x^i y^j z^k>. Random
// cases over every momentum, each order of the right parity up to s + lp.
TEST(ProjectorAngularKernel, MatchesSphereQuadrature)
{
    // s + lp is at most 14 and lambda at most s + lp, so no exponent passes 28.
    const int n = 28;
    const auto table = sphere_moments(n);
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int selector = 0; selector <= 2; ++selector)
        for (int sample = 0; sample < 60; ++sample) {
            const int lp = static_cast<int>(rng() % 7);
            const int s = static_cast<int>(rng() % static_cast<unsigned>(15 - lp));
            const int i = static_cast<int>(rng() % static_cast<unsigned>(s + 1));
            const int j = static_cast<int>(rng() % static_cast<unsigned>(s - i + 1));
            const int k = s - i - j;
            // s + lp is the highest order that can couple to the product. Parity is left to
            // chance: on a mismatch the quadrature gives zero to rounding and the kernel has to
            // agree.
            const int lambda = selector == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(s + lp + 1));
            const double cos_theta = selector == 1 ? (sample % 2 == 0 ? 1.0 : -1.0) : uniform(rng);
            const double phi = std::numbers::pi * uniform(rng);
            std::vector<double> y = direction_harmonics(14, cos_theta, phi);
            if (selector == 1)
                for (int l = 0; l <= 14; ++l)
                    for (int m = -l; m <= l; ++m)
                        if (m != 0)
                            y[static_cast<std::size_t>(l * l + l + m)] = 0.0;
            // Component m is written at 7 + m, 7 being the centre passed to omega2one. Even lp = 6
            // fills just 1 to 13, which leaves both ends to show a write out of range.
            std::array<double, 15> result;
            result.fill(sentinel);
            double scratch = 0.0;
            omega2one(i, j, k, lp, lambda, 7, selector, y, n, table, scratch, result);
            const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
            const std::array<double, 3> d{sin_theta * std::cos(phi), sin_theta * std::sin(phi), cos_theta};
            for (int m = -lp; m <= lp; ++m) {
                const double mean = testing::sphere_mean([&](double x, double yy, double z, double ct, double ph) {
                    double weight = 1.0;
                    if (selector == 1)
                        weight = four_pi * y[static_cast<std::size_t>(lambda * lambda + lambda)] *
                                 testing::real_harmonic(lambda, 0, ct, ph);
                    else if (selector == 2)
                        weight = (2.0 * lambda + 1.0) *
                                 std::legendre(static_cast<unsigned>(lambda), d[0] * x + d[1] * yy + d[2] * z);
                    return weight * testing::real_harmonic(lp, m, ct, ph) * testing::monomial(x, yy, z, i, j, k);
                });
                // The projector's monomials shift the exponents by (a, b, c), and each product
                // carries the rounding of a full angular sum, so the sizes are added over the
                // monomials. Starting at 1 keeps the bound above zero.
                double scale = 1.0;
                const auto component = static_cast<std::size_t>(lp * lp + lp + m);
                for (auto t = ecp_tables::projector_offset[component]; t < ecp_tables::projector_offset[component + 1]; ++t) {
                    const auto& term = ecp_tables::projector_terms[static_cast<std::size_t>(t)];
                    scale += std::abs(term.coeff) * full_scale(i + term.a, j + term.b, k + term.c, lambda, y, table, n);
                }
                EXPECT_NEAR(result[static_cast<std::size_t>(7 + m)], mean, 1e-14 * scale)
                    << "selector " << selector << " lp " << lp << " m " << m << " ijk " << i << j << k << " order " << lambda;
            }
            for (int p = 0; p < 15; ++p)
                if (std::abs(p - 7) > lp) {
                    EXPECT_EQ(result[static_cast<std::size_t>(p)], sentinel);
                }
        }
}

// Worked values, the absent direction beyond order 0, and the scratch
// left with the last kernel value (the last monomial of m = +lp).
TEST(ProjectorAngularKernel, WorkedValuesAndScratch)
{
    const int n = 16;
    const auto table = sphere_moments(n);
    // 13 entries centred on 6 fit lp = 6 exactly, from m = -6 at 0 to m = 6 at 12.
    std::array<double, 13> result{};
    double scratch = -1.0;
    // Selector 0 needs no direction, so an empty span is passed for y. What is left is the average
    // of the constant harmonic, 1/sqrt(4 pi).
    omega2one(0, 0, 0, 0, 0, 6, 0, {}, n, table, scratch, result);
    EXPECT_DOUBLE_EQ(result[6], 0.2820947917738782);
    omega2one(1, 0, 0, 0, 0, 6, 0, {}, n, table, scratch, result);
    EXPECT_EQ(result[6], 0.0);
    omega2one(0, 1, 0, 1, 0, 6, 0, {}, n, table, scratch, result);
    // S(1,-1) is -0.48860 y with the sign of odd m, and y^2 averages to 1/3. It sits at 6 - 1 = 5.
    EXPECT_DOUBLE_EQ(result[5], -0.4886025119029199 / 3.0);
    EXPECT_EQ(result[6], 0.0);
    EXPECT_EQ(result[7], 0.0);
    EXPECT_EQ(scratch, -1.0);

    result.fill(sentinel);
    // An absent direction has no part beyond order 0; asked for order 2, the call has to write
    // zeros over all 13 sentinels.
    omega2one(2, 2, 2, 6, 2, 6, 0, {}, n, table, scratch, result);
    for (double value : result)
        EXPECT_EQ(value, 0.0);

    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const auto y = direction_harmonics(14, uniform(rng), uniform(rng));
    omega2one(1, 0, 2, 3, 2, 6, 2, y, n, table, scratch, result);
    // lp = 3 covers components 9 to 15, so the entry before offset 16 is the last monomial of m =
    // +3.
    const auto last = static_cast<std::size_t>(ecp_tables::projector_offset[16] - 1);
    const auto& term = ecp_tables::projector_terms[last];
    double expected = 0.0;
    omega1one(1 + term.a, term.b, 2 + term.c, 2, y, n, table, expected);
    EXPECT_EQ(scratch, expected);
}

// The quoted projector rows, to their printed digits.
TEST(ProjectorAngularKernel, QuotedRows)
{
    struct Row {
        int lp, m;
        std::vector<std::pair<std::array<int, 3>, double>> terms;
    };
    // These are the harmonics themselves, without the 4 pi of the full table: 2.285229 * 4 pi =
    // 28.717, the constant of m = -1 in ArbitraryTableGivesReducedFormSums. The m = 0 rows use
    // powers of z, the others the reduced form.
    const std::vector<Row> rows{
        {2, 0, {{{0, 0, 2}, 0.94617469575756}, {{0, 0, 0}, -0.31539156525252}}},
        {3, -1, {{{2, 1, 0}, 2.285228997322329}, {{0, 3, 0}, 2.285228997322329}, {{0, 1, 0}, -1.828183197857863}}},
        {4, 2, {{{4, 0, 0}, -3.31161143515146}, {{0, 4, 0}, 3.31161143515146}, {{2, 0, 0}, 2.83852408727268}, {{0, 2, 0}, -2.83852408727268}}},
        {5, -3, {{{4, 1, 0}, 13.20943408475176}, {{2, 3, 0}, 8.806289389834507}, {{0, 5, 0}, -4.403144694917254},
                 {{2, 1, 0}, -11.74171918644601}, {{0, 3, 0}, 3.913906395482003}}},
        {6, 0, {{{0, 0, 6}, 14.68448572382217}, {{0, 0, 4}, -20.02429871430295}, {{0, 0, 2}, 6.674766238100985},
                {{0, 0, 0}, -0.3178460113381421}}},
        {6, 6, {{{6, 0, 0}, 0.6831841051919143}, {{4, 2, 0}, -10.24776157787872}, {{2, 4, 0}, 10.24776157787872},
                {{0, 6, 0}, -0.6831841051919143}}},
    };
    for (const auto& row : rows) {
        const auto component = static_cast<std::size_t>(row.lp * row.lp + row.lp + row.m);
        const auto begin = ecp_tables::projector_offset[component], end = ecp_tables::projector_offset[component + 1];
        // With equal counts and distinct quoted monomials, finding each quoted one below also
        // shows that no extra term is stored.
        ASSERT_EQ(static_cast<std::size_t>(end - begin), row.terms.size()) << row.lp << ' ' << row.m;
        for (const auto& [monomial, value] : row.terms) {
            bool found = false;
            for (auto t = begin; t < end; ++t) {
                const auto& term = ecp_tables::projector_terms[static_cast<std::size_t>(t)];
                if (term.a == monomial[0] && term.b == monomial[1] && term.c == monomial[2]) {
                    // Both are the exact value rounded to 16 digits: they may differ by two
                    // half-units of the last digit.
                    EXPECT_NEAR(term.coeff, value, 1.2e-15 * std::abs(value)) << row.lp << ' ' << row.m;
                    found = true;
                }
            }
            EXPECT_TRUE(found) << row.lp << ' ' << row.m;
        }
    }
}

TEST(ProjectorAngularKernelDeathTest, LimitsEndTheRun)
{
    const std::vector<double> table(41 * 41 * 41, 0.0);
    const std::vector<double> y(300, 0.0);
    std::array<double, 15> result{};
    double scratch = 0.0;
    EXPECT_EXIT(omega2one(0, 0, 0, 7, 0, 7, 2, y, 40, table, scratch, result),
                ::testing::ExitedWithCode(fatal_exit_status), "omega2one.*maximum lp value exceeded parameters:7 6");
    // The order may not exceed i + j + k + lp = 3 + 2 = 5.
    EXPECT_EXIT(omega2one(1, 2, 0, 2, 6, 6, 2, y, 40, table, scratch, result),
                ::testing::ExitedWithCode(fatal_exit_status), "omega2one.*inconsistent call parameters:6 5");
    // The kernels keep their own limit on the shifted exponents.
    EXPECT_EXIT(omega2one(4, 4, 4, 3, 1, 6, 2, y, 40, table, scratch, result),
                ::testing::ExitedWithCode(fatal_exit_status), "omega1one.*maximum l value exceeded parameters:15 14");
    // The same exponents, 12 + 3 = 15, reach omega0one for the axial selector and omega1one for
    // the general one.
    EXPECT_EXIT(omega2one(4, 4, 4, 3, 1, 6, 1, y, 40, table, scratch, result),
                ::testing::ExitedWithCode(fatal_exit_status), "omega0one.*maximum l value exceeded parameters:15 14");
}

// Without a direction no kernel is called, so s + lp may pass 14.
TEST(ProjectorAngularKernel, NoDirectionReachesSixteen)
{
    const int n = 16;
    const auto table = sphere_moments(n);
    std::array<double, 13> result{};
    double scratch = 0.0;
    // z^10 times S(6,0) needs z^16, the whole range of the table; the sum 16 would break the limit
    // of 14 in the one-order kernels.
    omega2one(0, 0, 10, 6, 0, 6, 0, {}, n, table, scratch, result);
    const double mean = testing::sphere_mean([](double x, double y, double z, double ct, double ph) {
        return testing::real_harmonic(6, 0, ct, ph) * testing::monomial(x, y, z, 0, 0, 10);
    });
    EXPECT_NEAR(result[6], mean, 1e-14);
}

} // namespace
} // namespace zam
