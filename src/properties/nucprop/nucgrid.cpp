/*
 * Supplies the numerical tools for integrals around a nucleus: radial points and weights, angles,
 * real spherical harmonics, a symmetry test for grid points and the projection of orbitals onto
 * the harmonics. On each shell, realylm tabulates the harmonics for a direction, using dirangles,
 * and ylmproj adds that point's share to the projections; both address the table through
 * ylm_index. The codes symuniqp writes to its list have the same numbering as those ylmproj reads.
 * Nothing is kept between calls, so clearing the sums is up to the caller.
 */
#include "properties/nucprop/nucgrid.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>
#include <algorithm>

namespace zam {

namespace {

// Newton's method on a Legendre polynomial converges in a handful of steps;
// the cap only keeps a point that rounding holds just above the tolerance
// from turning for ever.
constexpr int max_newton_steps = 100;

} // namespace

void radgausl(std::int32_t n, double x1, double x2, std::span<double> r, std::span<double> w)
{
    constexpr double pi = std::numbers::pi;
    // The roots of a Legendre polynomial are symmetric about zero, so half of them suffice. For n
    // = 5 the loop ends at i = 3, where both assignments hit the middle element 2.
    const std::int32_t m = (n + 1) / 2;
    const double c = (x2 - x1) / 2.0;
    const double h = (x2 + x1) / 2.0;
    for (std::int32_t i = 1; i <= m; ++i) {
        // Starting guess close enough to the i-th root for Newton's method to reach that root and
        // not a neighbour.
        double z = std::cos(pi * (double(i) - 0.25) / (double(n) + 0.5));
        double dp = 0.0;
        for (int step = 0; step < max_newton_steps; ++step) {
            double p1 = 1.0, p2 = 0.0;
            for (std::int32_t j = 1; j <= n; ++j) {
                const double p3 = p2;
                p2 = p1;
                p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
            }
            // The derivative follows from the last two polynomials of the recurrence. The roots
            // lie strictly inside -1..1, so the denominator is not zero; the final value is used
            // again for the weight.
            dp = n * (z * p1 - p2) / (z * z - 1.0);
            const double previous = z;
            z = previous - p1 / dp;
            if (std::abs(z - previous) <= 3e-14)
                break;
        }
        const double lo = c - h * z, hi = c + h * z;
        const double wgl = 2.0 * h / ((1.0 - z * z) * dp * dp);
        r[std::size_t(i - 1)] = lo;
        r[std::size_t(n - i)] = hi;
        // The volume element goes into the weight, so callers sum plain function values, averaged
        // over the sphere.
        w[std::size_t(i - 1)] = 4.0 * pi * lo * lo * wgl;
        w[std::size_t(n - i)] = 4.0 * pi * hi * hi * wgl;
    }
}

// The vector need not have unit length, and a null vector counts as pointing along +z. phi runs
// from -pi/2 to 3 pi/2: (-1, -1, 0) gives pi/4 + pi. On the z axis phi is set to -pi/2, which has
// no effect as sin(theta) is zero.
void dirangles(double x, double y, double z, double& cos_theta, double& phi)
{
    const double d = std::sqrt(x * x + y * y + z * z);
    cos_theta = d > 1e-10 ? z / d : 1.0;
    if (std::abs(x) > 1e-10) {
        phi = std::atan(y / x);
        if (x < 0.0)
            phi += std::numbers::pi;
    } else {
        phi = y > 0.0 ? std::numbers::pi / 2.0 : -std::numbers::pi / 2.0;
    }
}

void realylm(double x, double y, double z, std::int32_t lmax, std::span<double> ylm)
{
    double ct = 0.0, phi = 0.0;
    dirangles(x, y, z, ct, phi);
    const double st = std::sqrt(std::max(0.0, 1.0 - ct * ct));
    // Associated Legendre functions with the Condon-Shortley sign.
    const std::int64_t n = lmax + 1;
    std::vector<double> p(static_cast<std::size_t>(n * n), 0.0); // P(l, m) at l + m n
    const auto at = [n](std::int32_t l, std::int32_t m) { return std::size_t(l + std::int64_t(m) * n); };
    p[at(0, 0)] = 1.0;
    for (std::int32_t m = 0; m <= lmax; ++m) {
        // The order matters: each diagonal element comes from the previous m, the one above it
        // from the diagonal, and the recurrence in l needs both.
        if (m > 0)
            p[at(m, m)] = -(2.0 * m - 1.0) * st * p[at(m - 1, m - 1)];
        if (m + 1 <= lmax)
            p[at(m + 1, m)] = (2.0 * m + 1.0) * ct * p[at(m, m)];
        for (std::int32_t l = m + 2; l <= lmax; ++l)
            p[at(l, m)] = ((2.0 * l - 1.0) * ct * p[at(l - 1, m)] - (l + m - 1.0) * p[at(l - 2, m)]) / (l - m);
    }
    constexpr double inv_sqrt_2pi = 0.39894228040143265;
    for (std::int32_t l = 0; l <= lmax; ++l) {
        double norm = inv_sqrt_2pi * std::sqrt(2.0 * l + 1.0);
        ylm[std::size_t(ylm_index(l, 0, lmax))] = norm / std::sqrt(2.0) * p[at(l, 0)];
        for (std::int32_t m = 1; m <= l; ++m) {
            // Step by step this builds the root of (l - m)! / (l + m)!. For l = m = 1 the norm is
            // 0.4886, so the function is -0.4886 sin(theta) cos(phi). Positive m carries the
            // cosine, negative m the sine.
            norm /= std::sqrt(double(l + m) * double(l - m + 1));
            ylm[std::size_t(ylm_index(l, m, lmax))] = norm * p[at(l, m)] * std::cos(m * phi);
            ylm[std::size_t(ylm_index(l, -m, lmax))] = norm * p[at(l, m)] * std::sin(m * phi);
        }
    }
}

// Returns 0 for a point that a symmetry image represents, otherwise the factor for its weight.
// Only operations that leave the atom in place and whose element contains it count; the
// coordinates are compared with exact zero. After a return of 0 the list may be partly filled and
// must be ignored.
std::int32_t symuniqp(std::int32_t natoms, std::int32_t iatom, double ax, double ay, double az, double px, double py,
                      double pz, std::int32_t nops, std::int32_t ngen, std::span<const std::int32_t> codes,
                      std::span<const std::int32_t> equivalences, std::int32_t& count, std::span<std::int32_t> list)
{
    std::int32_t mult = 1;
    count = 0;
    const auto on_element = [&](std::int32_t code) {
        switch (code) {
        case 1: return ax == 0.0;
        case 2: return ay == 0.0;
        case 3: return az == 0.0;
        case 4: return ax == 0.0 && ay == 0.0;
        case 5: return ax == 0.0 && az == 0.0;
        case 6: return ay == 0.0 && az == 0.0;
        default: return ax == 0.0 && ay == 0.0 && az == 0.0;
        }
    };
    const auto test_value = [&](std::int32_t code) {
        switch (code) {
        case 1:
        case 4: return px;
        case 2:
        case 6: return py;
        case 3:
        case 5: return pz;
        default: return px * py * pz;
        }
    };
    const auto pass = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t k = first; k <= last; ++k) {
            const std::int32_t code = codes[std::size_t(k - 1)];
            const std::int32_t image = equivalences[std::size_t(std::int64_t(k - 1) * natoms + iatom - 1)];
            if (image != iatom || !on_element(code))
                continue;
            list[std::size_t(count++)] = code;
            const double v = test_value(code);
            if (v < 0.0)
                return false;
            // A point on the positive side also stands for its dropped image, so its factor
            // doubles; with a test value of zero it counts once.
            if (v > 0.0)
                mult *= 2;
        }
        return true;
    };
    if (!pass(1, ngen))
        return 0;
    // The remaining operations are tried only when no generator has doubled the factor.
    if (mult == 1 && !pass(ngen + 1, nops))
        return 0;
    if (count == 2) {
        const std::int32_t a = list[0], b = list[1];
        const bool rotations = a >= 4 && a <= 6 && b >= 4 && b <= 6;
        if (rotations) {
            // The rotation codes add up to 4 + 5 + 6 = 15, so this gives the third one: 4 and 5
            // leave 6.
            list[0] = 15 - a - b;
            count = 1;
        }
    }
    return mult;
}

void ylmproj(std::int32_t nocc, std::int32_t lmax, double t, std::int32_t count, std::span<const std::int32_t> list,
             std::span<const std::int32_t> characters, std::span<const double> ylm, std::span<const double> psi,
             std::span<double> projection)
{
    // Sign a harmonic takes under the operation. Code 3 gives (-1)^(l + m), so l = 2, m = 1
    // changes sign.
    const auto parity = [](std::int32_t code, std::int32_t l, std::int32_t m) {
        const int el = l % 2 == 0 ? 1 : -1;
        const int em = std::abs(m) % 2 == 0 ? 1 : -1;
        const bool neg = m < 0;
        switch (code) {
        case 1: return neg ? -em : em;
        case 2: return neg ? -1 : 1;
        case 3: return el * em;
        case 4: return em;
        case 5: return neg ? -el : el;
        case 6: return neg ? -el * em : el * em;
        default: return el;
        }
    };
    for (std::int32_t l = 0; l <= lmax; ++l)
        for (std::int32_t m = -l; m <= l; ++m) {
            const double term = t * ylm[std::size_t(ylm_index(l, m, lmax))];
            const std::int64_t base = ylm_index(l, m, lmax) * nocc;
            for (std::int32_t k = 0; k < nocc; ++k) {
                bool survives = true;
                for (std::int32_t c = 0; c < count && survives; ++c) {
                    const std::int32_t code = list[std::size_t(c)];
                    const int character = characters[std::size_t(std::int64_t(code - 1) * nocc + k)] >= 1 ? 1 : -1;
                    // An orbital keeps the term only if it has the same sign behaviour as the
                    // harmonic under each listed operation; otherwise the integral vanishes by
                    // symmetry. An empty list keeps every term.
                    survives = parity(code, l, m) * character == 1;
                }
                if (survives)
                    projection[std::size_t(base + k)] += term * psi[std::size_t(k)];
            }
        }
}

} // namespace zam
