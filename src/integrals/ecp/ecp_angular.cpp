// Angular pre-tables of the ECP integrals.
#include "integrals/ecp/ecp_angular.hpp"

#include "core/errors.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace zam {
namespace {

using std::size_t;

constexpr double y00 = 0.2820947917738782; // 1/(2 sqrt pi)

// Counts down in steps of two and stops above 1, so 1, 0 and -1 give the empty product 1. Preomega
// needs that for exponent 0, where it asks for (-1)!!; m = 5 gives 5 * 3 = 15.
double double_factorial(int m)
{
    double value = 1.0;
    for (int t = m; t > 1; t -= 2)
        value *= t;
    return value;
}

} // namespace

// All three loops step by two, as a monomial with an odd exponent averages to zero over the
// sphere. Those slots keep what the caller put there, so T must come in zeroed if they are read.
// For p = 2, q = r = 0 the entry is 1!!/3!! = 1/3.
void Preomega(std::int32_t n, std::span<double> T)
{
    constexpr std::int32_t limit = 40;
    if (n >= limit)
        fatalerr(1, "Preomega", "maximum value exceeded", n, limit);
    const size_t side = size_t(n) + 1;
    for (std::int32_t r = 0; r <= n; r += 2)
        for (std::int32_t q = 0; q + r <= n; q += 2)
            for (std::int32_t p = 0; p + q + r <= n; p += 2)
                T[size_t(p) + side * (size_t(q) + side * size_t(r))] = double_factorial(p - 1) *
                                                                       double_factorial(q - 1) *
                                                                       double_factorial(r - 1) /
                                                                       double_factorial(p + q + r + 1);
}

// Y doubles as workspace: the slots with m >= 0 first hold unnormalised Legendre values, and the
// last loop scales each one and splits it into the +m and -m slots.
void yrleg(std::int32_t L, double theta, double phi, std::span<double> Y)
{
    constexpr std::int32_t limit = 50;
    if (L > limit)
        fatalerr(1, "yrleg", "maximum l value exceeded", L, limit);
    const double x = std::cos(theta);
    const double s = std::sqrt(std::max(0.0, 1.0 - x * x));
    auto pos = [](std::int32_t l, std::int32_t m) { return size_t(l * l + l + m); };

    // Associated Legendre functions P(l, m >= 0) in the m >= 0 half of Y.
    Y[0] = 1.0;
    if (L >= 1) {
        Y[pos(1, 0)] = x;
        Y[pos(1, 1)] = -s;
    }
    for (std::int32_t l = 2; l <= L; ++l) {
        // The two highest orders of row l come from row l - 1 alone, because row l - 2 has no
        // entry at m = l - 1 or m = l. The three-term recurrence below can therefore start only at
        // m = l - 2.
        Y[pos(l, l)] = -double(2 * l - 1) * s * Y[pos(l - 1, l - 1)];
        Y[pos(l, l - 1)] = double(2 * l - 1) * x * Y[pos(l - 1, l - 1)];
        for (std::int32_t m = l - 2; m >= 0; --m)
            Y[pos(l, m)] = (double(2 * l - 1) * x * Y[pos(l - 1, m)] - double(l + m - 1) * Y[pos(l - 2, m)]) /
                           double(l - m);
    }
    std::array<double, limit + 1> cosm{};
    std::array<double, limit + 1> sinm{};
    for (std::int32_t m = 1; m <= L; ++m) {
        cosm[size_t(m)] = std::cos(double(m) * phi);
        sinm[size_t(m)] = std::sin(double(m) * phi);
    }
    // The Legendre start value 1 at this slot was needed by the recurrences above, so it gives way
    // to the normalised harmonic only now.
    Y[0] = y00;
    for (std::int32_t l = 1; l <= L; ++l) {
        const double norm = std::sqrt(double(2 * l + 1) / (4.0 * std::numbers::pi));
        Y[pos(l, 0)] *= norm;
        double ratio = 1.0; // (l-m)!/(l+m)!
        for (std::int32_t m = 1; m <= l; ++m) {
            // The factorial ratio is built up step by step, without forming large factorials: for
            // l = 2 it is 1/(3 * 2) = 1/6 at m = 1 and then 1/6/(4 * 1) = 1/24 at m = 2.
            ratio /= double(l + m) * double(l - m + 1);
            const double value = std::numbers::sqrt2 * norm * std::sqrt(ratio) * Y[pos(l, m)];
            Y[pos(l, m)] = value * cosm[size_t(m)];
            Y[pos(l, -m)] = value * sinm[size_t(m)];
        }
    }
}

// Writes the m = 0 slots and leaves the others as they were. The recurrence runs on unnormalised
// Legendre values in two scalars, and each is scaled only when it is stored.
void yrleg0(std::int32_t L, double theta, std::span<double> Y)
{
    const double x = std::cos(theta);
    auto pos = [](std::int32_t l) { return size_t(l * l + l); };
    Y[0] = y00;
    if (L >= 1)
        Y[pos(1)] = 0.4886025119029199 * x;
    double previous = 1.0;
    double current = x;
    for (std::int32_t l = 2; l <= L; ++l) {
        const double next = (double(2 * l - 1) * x * current - double(l - 1) * previous) / double(l);
        previous = current;
        current = next;
        Y[pos(l)] = std::sqrt(double(2 * l + 1)) * y00 * next;
    }
}

} // namespace zam
