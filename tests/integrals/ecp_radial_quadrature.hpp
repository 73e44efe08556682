// Independent radial integrals for the ECP tests: int_0^inf r^M exp(-p r^2)
// i_a(kA r) i_b(kB r) dr in long double, by composite Gauss-Legendre over
// the region where the integrand lives, with the scaled Bessel functions
// exp(-z) i_l(z) from their power series (all terms positive).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace zam::testing {

using ld = long double;

inline ld scaled_bessel(int l, ld z)
{
    if (z == 0.0L)
        return l == 0 ? 1.0L : 0.0L;
    if (z > 30.0L) {
        // (1/2z) [sum_m b_m (-1/2z)^m -+ exp(-2z) sum_m b_m (1/2z)^m],
        // b_m = (l+m)!/(m!(l-m)!): no cancellation that long double feels.
        ld b = 1, minus = 0, plus = 0, power = 1;
        const ld u = 0.5L / z;
        for (int m = 0; m <= l; ++m) {
            plus += b * power;
            minus += (m % 2 == 0 ? b : -b) * power;
            power *= u;
            b *= ld(l + m + 1) * ld(l - m) / ld(m + 1);
        }
        const ld e2 = std::exp(-2 * z);
        return u * (l % 2 == 0 ? minus - e2 * plus : minus + e2 * plus);
    }
    ld term = std::pow(z, ld(l));
    for (int t = 3; t <= 2 * l + 1; t += 2)
        term /= ld(t);
    ld sum = term;
    const ld half = 0.5L * z * z;
    for (int k = 1; k < 5000; ++k) {
        term *= half / (ld(k) * ld(2 * l + 2 * k + 1));
        sum += term;
        if (term < 1e-24L * sum)
            break;
    }
    return sum * std::exp(-z);
}

struct LegendreRule {
    std::vector<ld> x, w;
};

inline const LegendreRule& legendre16()
{
    static const LegendreRule rule = [] {
        const int n = 16;
        LegendreRule r;
        r.x.resize(n);
        r.w.resize(n);
        for (int i = 0; i < n; ++i) {
            ld z = std::cos(3.14159265358979323846264L * (i + 0.75L) / (n + 0.5L));
            ld dp = 0;
            for (int it = 0; it < 100; ++it) {
                ld p0 = 1, p1 = z;
                for (int k = 2; k <= n; ++k) {
                    const ld p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                dp = n * (z * p1 - p0) / (z * z - 1);
                const ld dz = p1 / dp;
                z -= dz;
                if (std::fabs(dz) < 1e-21L)
                    break;
            }
            r.x[std::size_t(i)] = z;
            r.w[std::size_t(i)] = 2 / ((1 - z * z) * dp * dp);
        }
        return r;
    }();
    return rule;
}

// exp(-shift) int_0^inf r^M exp(-p r^2) i_a(kA r) i_b(kB r) dr.
inline ld radial_integral(int M, ld p, ld kA, int a, ld kB, int b, ld shift = 0)
{
    const ld K = kA + kB;
    // Peak of r^M exp(-p r^2 + K r), and a width that covers its tails.
    const ld peak = (K + std::sqrt(K * K + 8 * p * M)) / (4 * p);
    const ld width = 1 / std::sqrt(p);
    const ld lo = std::max<ld>(0, peak - 16 * width);
    const ld hi = peak + 16 * width + 4 * std::sqrt(ld(M + 1)) * width;
    const int panels = 120;
    const LegendreRule& rule = legendre16();
    ld sum = 0;
    for (int k = 0; k < panels; ++k) {
        const ld a0 = lo + (hi - lo) * k / panels;
        const ld a1 = lo + (hi - lo) * (k + 1) / panels;
        const ld mid = 0.5L * (a0 + a1), half = 0.5L * (a1 - a0);
        for (std::size_t i = 0; i < rule.x.size(); ++i) {
            const ld r = mid + half * rule.x[i];
            if (r <= 0)
                continue;
            const ld exponent = -p * r * r + K * r - shift + M * std::log(r);
            sum += half * rule.w[i] * std::exp(exponent) * scaled_bessel(a, kA * r) * scaled_bessel(b, kB * r);
        }
    }
    return sum;
}

} // namespace zam::testing
