// Independent references for the ECP angular kernels: the sphere-moment
// table from its closed form, real harmonics from the associated-Legendre
// recursion, and sphere means by a product rule (Gauss-Legendre in z, equal
// steps in the azimuth) that is exact for the polynomial degrees tested.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace zam::testing {

inline double double_factorial(int m)
{
    double value = 1.0;
    for (int t = m; t > 1; t -= 2)
        value *= t;
    return value;
}

// The table of Preomega for bound n: (a-1)!!(b-1)!!(c-1)!!/(a+b+c+1)!! for
// even indices with a+b+c <= n; every other entry a NaN, so that reading one
// shows in the result.
inline std::vector<double> sphere_moments(int n)
{
    const auto side = static_cast<std::size_t>(n + 1);
    std::vector<double> table(side * side * side, std::nan(""));
    for (int c = 0; c <= n; c += 2)
        for (int b = 0; b + c <= n; b += 2)
            for (int a = 0; a + b + c <= n; a += 2)
                table[static_cast<std::size_t>(a) + side * (static_cast<std::size_t>(b) + side * static_cast<std::size_t>(c))] =
                    double_factorial(a - 1) * double_factorial(b - 1) * double_factorial(c - 1) /
                    double_factorial(a + b + c + 1);
    return table;
}

// S(l, m) of the unit direction (sin t cos p, sin t sin p, cos t): sqrt(2)
// N(l,|m|) P_l^|m|(cos t) times cos(m p) or sin(|m| p), P_l^m with the
// factor (-1)^m.
inline double real_harmonic(int l, int m, double cos_theta, double phi)
{
    const int am = std::abs(m);
    const double sin_theta = std::sqrt(std::max(0.0, 1.0 - cos_theta * cos_theta));
    double pmm = 1.0;
    for (int t = 1; t <= am; ++t)
        pmm *= -(2.0 * t - 1.0) * sin_theta;
    double plm = pmm;
    if (l > am) {
        double previous = pmm;
        double current = cos_theta * (2.0 * am + 1.0) * pmm;
        for (int ll = am + 2; ll <= l; ++ll) {
            const double next = ((2.0 * ll - 1.0) * cos_theta * current - (ll + am - 1.0) * previous) / (ll - am);
            previous = current;
            current = next;
        }
        plm = current;
    }
    double ratio = 1.0; // (l-m)!/(l+m)!
    for (int t = l - am + 1; t <= l + am; ++t)
        ratio /= t;
    const double norm = std::sqrt((2.0 * l + 1.0) / (4.0 * std::numbers::pi) * ratio);
    if (m == 0)
        return norm * plm;
    return std::sqrt(2.0) * norm * plm * (m > 0 ? std::cos(am * phi) : std::sin(am * phi));
}

// The direction-harmonic vector of orders 0..lmax for a general direction.
inline std::vector<double> direction_harmonics(int lmax, double cos_theta, double phi)
{
    std::vector<double> y(static_cast<std::size_t>((lmax + 1) * (lmax + 1)));
    for (int l = 0; l <= lmax; ++l)
        for (int m = -l; m <= l; ++m)
            y[static_cast<std::size_t>(l * l + l + m)] = real_harmonic(l, m, cos_theta, phi);
    return y;
}

// Mean over the unit sphere of f(x, y, z, cos_theta, phi); exact for
// polynomials of total degree below 2*nz in z and below nphi in the azimuth.
inline double sphere_mean(const std::function<double(double, double, double, double, double)>& f, int nz = 26,
                          int nphi = 56)
{
    std::vector<double> nodes(static_cast<std::size_t>(nz)), weights(static_cast<std::size_t>(nz));
    for (int r = 0; r < nz; ++r) {
        double x = std::cos(std::numbers::pi * (r + 0.75) / (nz + 0.5));
        double dp = 0.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = x;
            for (int l = 2; l <= nz; ++l) {
                const double p2 = ((2.0 * l - 1.0) * x * p1 - (l - 1.0) * p0) / l;
                p0 = p1;
                p1 = p2;
            }
            dp = nz * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / dp;
            x -= step;
            if (std::abs(step) < 1e-16)
                break;
        }
        nodes[static_cast<std::size_t>(r)] = x;
        weights[static_cast<std::size_t>(r)] = 2.0 / ((1.0 - x * x) * dp * dp);
    }
    double total = 0.0;
    for (int r = 0; r < nz; ++r) {
        const double z = nodes[static_cast<std::size_t>(r)];
        const double rho = std::sqrt(1.0 - z * z);
        double ring = 0.0;
        for (int q = 0; q < nphi; ++q) {
            const double phi = 2.0 * std::numbers::pi * q / nphi;
            ring += f(rho * std::cos(phi), rho * std::sin(phi), z, z, phi);
        }
        total += weights[static_cast<std::size_t>(r)] * ring / nphi;
    }
    return total / 2.0;
}

inline double monomial(double x, double y, double z, int i, int j, int k)
{
    return std::pow(x, i) * std::pow(y, j) * std::pow(z, k);
}

} // namespace zam::testing
