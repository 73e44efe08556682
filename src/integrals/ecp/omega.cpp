// Angular kernels. The constants are 4 pi times the harmonics' monomial
// coefficients (tools/ecp_angular_tables.py); each component's sum over its
// monomials is complete before it meets the direction harmonic, so the
// all-orders and one-order kernels give the same value for one order.
#include "integrals/ecp/omega.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "integrals/ecp/omega_axial_table.hpp"
#include "integrals/ecp/omega_full_table.hpp"
#include "integrals/ecp/omega_projector_table.hpp"

#include <cstddef>
#include <string_view>

namespace zam {
namespace {

constexpr std::int32_t max_order_all = 16;
constexpr std::int32_t max_order_one = 14;
constexpr std::int32_t max_projector = 6;

// sum over c = l, l-2, ... of T(l,0;0,0,c) A(i, j, k+c), with `column` the
// position of A(i, j, k) and `stride_z` the distance between two z powers.
double axial_sum(std::int32_t lambda, std::span<const double> A, std::size_t column, std::size_t stride_z)
{
    const std::size_t first = static_cast<std::size_t>(ecp_tables::axial_offset[static_cast<std::size_t>(lambda)]);
    const std::size_t last = static_cast<std::size_t>(ecp_tables::axial_offset[static_cast<std::size_t>(lambda) + 1]);
    double sum = 0.0;
    std::size_t power = static_cast<std::size_t>(lambda);
    for (std::size_t t = first; t < last; ++t, power -= 2)
        sum += ecp_tables::axial_coeff[t] * A[column + power * stride_z];
    return sum;
}

std::size_t table_column(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t n)
{
    const auto side = static_cast<std::size_t>(n) + 1;
    return static_cast<std::size_t>(i) + side * (static_cast<std::size_t>(j) + side * static_cast<std::size_t>(k));
}

std::size_t harmonic_position(std::int32_t lambda)
{
    const auto l = static_cast<std::size_t>(lambda);
    return l * l + l;
}

// Sum over the components of order lambda that survive the parity of
// (i, j, k); the other components' sphere integrals vanish. With j even the
// components m = i mod 2, +2, ..; with j odd m = -(1 + i mod 2), -2, ..
double full_order(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t lambda, std::span<const double> Y,
                  std::int32_t n, std::span<const double> A)
{
    const auto side = static_cast<std::size_t>(n) + 1;
    const std::size_t column = table_column(i, j, k, n);
    const std::size_t centre = harmonic_position(lambda);
    const std::int32_t first = (j % 2 == 0) ? i % 2 : 1 + i % 2;
    const std::int32_t sign = (j % 2 == 0) ? 1 : -1;
    double value = 0.0;
    for (std::int32_t m = first; m <= lambda; m += 2) {
        const std::size_t component = centre + static_cast<std::size_t>(sign * m);
        const auto begin = static_cast<std::size_t>(ecp_tables::full_offset[component]);
        const auto end = static_cast<std::size_t>(ecp_tables::full_offset[component + 1]);
        double sum = 0.0;
        for (std::size_t t = begin; t < end; ++t) {
            const auto& term = ecp_tables::full_terms[t];
            sum += term.coeff * A[column + static_cast<std::size_t>(term.a) +
                                  side * (static_cast<std::size_t>(term.b) + side * static_cast<std::size_t>(term.c))];
        }
        value += Y[component] * sum;
    }
    return value;
}

// The one-order kernels' limits: the exponent sum first (with its own
// report line), then the order.
void check_one_order_limits(std::string_view label, std::int32_t s, std::int32_t lambda)
{
    if (s > max_order_one) {
        io::writef(6, "(A,A,2I6)", label, ": maximum l value exceeded", s, max_order_one);
        fatalerr(1, label, "maximum l value exceeded", s, max_order_one);
    }
    if (lambda > max_order_one)
        fatalerr(2, label, "inconsistent call", lambda, max_order_one);
}

// The all-orders kernels' limit, then out[0..s] cleared: the orders of the
// other parity stay 0.0, the caller's entries beyond s stay as they were.
void start_all_orders(std::string_view label, std::int32_t s, std::span<double> out)
{
    if (s > max_order_all)
        fatalerr(1, label, "maximum l value exceeded", s, max_order_all);
    for (std::int32_t lambda = 0; lambda <= s; ++lambda)
        out[static_cast<std::size_t>(lambda)] = 0.0;
}

} // namespace

void omega1(std::int32_t i, std::int32_t j, std::int32_t k, std::span<const double> Y, std::int32_t n,
            std::span<const double> A, std::span<double> out)
{
    const std::int32_t s = i + j + k;
    start_all_orders("omega1", s, out);
    for (std::int32_t lambda = s % 2; lambda <= s; lambda += 2)
        out[static_cast<std::size_t>(lambda)] = full_order(i, j, k, lambda, Y, n, A);
}

void omega0(std::int32_t i, std::int32_t j, std::int32_t k, std::span<const double> Y, std::int32_t n,
            std::span<const double> A, std::span<double> out)
{
    const std::int32_t s = i + j + k;
    start_all_orders("omega0", s, out);
    if (i % 2 != 0 || j % 2 != 0)
        return;
    const std::size_t column = table_column(i, j, k, n);
    const std::size_t stride_z = (static_cast<std::size_t>(n) + 1) * (static_cast<std::size_t>(n) + 1);
    for (std::int32_t lambda = k % 2; lambda <= s; lambda += 2)
        out[static_cast<std::size_t>(lambda)] = Y[harmonic_position(lambda)] * axial_sum(lambda, A, column, stride_z);
}

void omega1one(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t lambda, std::span<const double> Y,
               std::int32_t n, std::span<const double> A, double& out)
{
    const std::int32_t s = i + j + k;
    check_one_order_limits("omega1one", s, lambda);
    if (lambda < 0 || (lambda - s) % 2 != 0) {
        out = 0.0;
        return;
    }
    out = full_order(i, j, k, lambda, Y, n, A);
}

void omega0one(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t lambda, std::span<const double> Y,
               std::int32_t n, std::span<const double> A, double& out)
{
    const std::int32_t s = i + j + k;
    check_one_order_limits("omega0one", s, lambda);
    if (i % 2 != 0 || j % 2 != 0 || lambda < 0 || (lambda - k) % 2 != 0) {
        out = 0.0;
        return;
    }
    const std::size_t stride_z = (static_cast<std::size_t>(n) + 1) * (static_cast<std::size_t>(n) + 1);
    out = Y[harmonic_position(lambda)] * axial_sum(lambda, A, table_column(i, j, k, n), stride_z);
}

} // namespace zam

namespace zam {

void omega2one(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t lp, std::int32_t lambda, std::int32_t t,
               std::int32_t selector, std::span<const double> Y, std::int32_t n, std::span<const double> A,
               double& scratch, std::span<double> result)
{
    if (lp > max_projector)
        fatalerr(1, "omega2one", "maximum lp value exceeded", lp, max_projector);
    const std::int32_t s = i + j + k;
    if (s + lp < lambda)
        fatalerr(2, "omega2one", "inconsistent call", lambda, s + lp);
    for (std::int32_t m = -lp; m <= lp; ++m)
        result[static_cast<std::size_t>(t + m)] = 0.0;
    if (selector == 0 && lambda != 0)
        return;
    const auto side = static_cast<std::size_t>(n) + 1;
    const std::size_t centre = harmonic_position(lp);
    for (std::int32_t m = -lp; m <= lp; ++m) {
        const std::size_t component = centre + static_cast<std::size_t>(m);
        const auto begin = static_cast<std::size_t>(ecp_tables::projector_offset[component]);
        const auto end = static_cast<std::size_t>(ecp_tables::projector_offset[component + 1]);
        double sum = 0.0;
        for (std::size_t term_index = begin; term_index < end; ++term_index) {
            const auto& term = ecp_tables::projector_terms[term_index];
            const std::int32_t a = i + term.a, b = j + term.b, c = k + term.c;
            if (selector == 0) {
                if (a % 2 == 0 && b % 2 == 0 && c % 2 == 0)
                    sum += term.coeff * A[static_cast<std::size_t>(a) +
                                          side * (static_cast<std::size_t>(b) + side * static_cast<std::size_t>(c))];
                continue;
            }
            // A monomial of lower degree than lambda has no component of that order.
            if (a + b + c < lambda)
                continue;
            if (selector == 1)
                omega0one(a, b, c, lambda, Y, n, A, scratch);
            else
                omega1one(a, b, c, lambda, Y, n, A, scratch);
            sum += term.coeff * scratch;
        }
        result[static_cast<std::size_t>(t + m)] = sum;
    }
}

} // namespace zam
