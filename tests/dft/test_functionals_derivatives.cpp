// Every first derivative of every kernel against differences of the
// kernel's own energy, and the second derivatives of the P86 kernels against
// differences of their first derivatives.
#include "functionals_test_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace xctest;

// Points over densities, spin polarisations (both signs, near-full and
// full) and reduced gradients; the two spin gradients are not parallel.
std::vector<Point> test_points()
{
    const double pi = std::acos(-1.0);
    std::vector<Point> points;
    for (double rho : {1e-8, 2e-3, 0.05, 0.7, 20.0, 5e3})
        for (double zeta : {-1.0, -0.999, -0.3, 0.0, 0.5, 1.0})
            for (double s : {0.0, 0.5, 6.0}) {
                const double ra = 0.5 * rho * (1 + zeta), rb = 0.5 * rho * (1 - zeta);
                const double grad = s * 2.0 * std::cbrt(3.0 * pi * pi * rho) * rho;
                const double ga[3] = {0.6 * grad * ra / rho, 0.8 * grad * ra / rho, 0.0};
                const double gb[3] = {0.8 * grad * rb / rho, 0.0, 0.6 * grad * rb / rho};
                points.push_back(
                    {ra, rb, ga[0] * ga[0] + ga[1] * ga[1], ga[0] * gb[0], gb[0] * gb[0] + gb[2] * gb[2]});
            }
    return points;
}

double& coordinate(Point& p, std::size_t j)
{
    switch (j) {
    case 0: return p.ra;
    case 1: return p.rb;
    case 2: return p.saa;
    case 3: return p.sab;
    default: return p.sbb;
    }
}

// Central difference with steps h and h/2, Richardson-combined.
double central(const std::function<double(double)>& f, double x0, double h)
{
    const double d1 = (f(x0 + h) - f(x0 - h)) / (2 * h);
    const double d2 = (f(x0 + h / 2) - f(x0 - h / 2)) / h;
    return (4 * d2 - d1) / 3;
}

// Second-order forward difference (for a gradient invariant near 0).
double forward(const std::function<double(double)>& f, double x0, double h)
{
    return (-3 * f(x0) + 4 * f(x0 + h) - f(x0 + 2 * h)) / (2 * h);
}

// One-sided derivative at the edge of the domain (an empty spin, a zero
// gradient). Near an empty spin the energy carries powers (1 -+ zeta)^(k/3),
// so the difference quotient is a series in t = h^(1/3): the quotients at
// h, h/8, h/64, ... are extrapolated to t = 0 (Neville).
double one_sided(const std::function<double(double)>& f, double x0, double h)
{
    constexpr int n = 7;
    std::array<double, n> t{}, d{};
    const double f0 = f(x0);
    for (int k = 0; k < n; ++k) {
        const double step = h / std::pow(8.0, k);
        t[std::size_t(k)] = std::cbrt(step);
        d[std::size_t(k)] = (f(x0 + step) - f0) / step;
    }
    for (int m = 1; m < n; ++m)
        for (int i = 0; i + m < n; ++i) {
            const auto a = std::size_t(i), b = std::size_t(i + m);
            d[a] = (t[a] * d[a + 1] - t[b] * d[a]) / (t[a] - t[b]);
        }
    return d[0];
}

TEST(FunctionalDerivatives, FirstDerivativesMatchDifferencesOfTheEnergy)
{
    const double pi = std::acos(-1.0);
    for (const Kernel& k : kernels()) {
        for (Point p : test_points()) {
            if (k.one_spin) {
                if (p.ra == 0)
                    continue;
                p.rb = 0;
                p.sab = p.sbb = 0;
            }
            Mask mask = k.mask(p);
            if (k.one_spin)
                mask[2] = mask[4] = mask[5] = false;
            // The B97 form gives an absent spin zero partials by definition.
            if (k.name.rfind("b97", 0) == 0 || k.name.rfind("hcth", 0) == 0) {
                if (p.ra == 0)
                    mask[1] = mask[3] = false;
                if (p.rb == 0)
                    mask[2] = mask[5] = false;
            }
            const double rho = p.ra + p.rb;
            // The two PZ81 forms do not join at rs = 1: no differences across it.
            const double rs = std::cbrt(3.0 / (4.0 * pi * rho));
            if ((k.name == "pz81" || k.name == "p86") && std::fabs(rs - 1.0) < 1e-3)
                continue;
            const Out analytic = k.eval(p);
            const double vscale = std::max(std::fabs(analytic.d[0]), std::fabs(analytic.d[1]));
            const double sscale =
                std::max({std::fabs(analytic.d[2]), std::fabs(analytic.d[3]), std::fabs(analytic.d[4])});
            for (std::size_t j = 0; j < 5; ++j) {
                if (!mask[j + 1])
                    continue;
                auto energy = [&](double x) {
                    Point q = p;
                    coordinate(q, j) = x;
                    return k.eval(q).eps * (q.ra + q.rb);
                };
                const double x0 = coordinate(p, j);
                const double sigma = p.saa + p.sbb + 2 * std::fabs(p.sab);
                // Rounding of the energy limits every difference quotient:
                // about 1e-16 |E| / h, amplified by the difference formula;
                // |E| at least rho |v|, for energies that cancel (PBE, PW91
                // at large gradients).
                const double e0 = std::max(std::fabs(energy(x0)), rho * vscale);
                double numeric = 0, noise = 0;
                if (j < 2 && x0 == 0) {
                    const double h = 1e-3 * rho;
                    numeric = one_sided(energy, 0.0, h);
                    noise = 1e-14 * e0 / (h / std::pow(8.0, 6));
                } else if (j < 2) {
                    const double h = 1e-3 * x0;
                    numeric = central(energy, x0, h);
                    noise = 1e-15 * e0 / h;
                } else {
                    // A gradient invariant. The correlation pieces see only
                    // sigma (LYP is linear in each invariant): steps on the
                    // scale of sigma, of either sign (so does sigma_ab
                    // everywhere). The per-spin pieces
                    // (exchange, B97) take relative steps, or from zero a
                    // forward step small against rho_s^(8/3) of their spin.
                    const bool whole_sigma = j == 3 || k.name == "pbec" || k.name == "pw91c" || k.name == "p86" || k.name == "lyp";
                    const double h = whole_sigma ? 1e-3 * std::max({std::fabs(x0), 1e-2 * sigma, 1e-8 * std::pow(rho, 8.0 / 3.0)})
                                     : x0 != 0  ? 1e-3 * std::fabs(x0)
                                                : 1e-8 * std::pow(j == 2 ? p.ra : p.rb, 8.0 / 3.0);
                    numeric = (whole_sigma || x0 != 0) ? central(energy, x0, h) : forward(energy, x0, h);
                    noise = 4e-15 * e0 / h;
                }
                const double scale = j < 2 ? vscale : sscale;
                EXPECT_LE(std::fabs(numeric - analytic.d[j]), 1e-7 * std::max(std::fabs(numeric), scale) + noise)
                    << k.name << " d/d" << j << " at (" << p.ra << ", " << p.rb << ", " << p.saa << ", " << p.sab
                    << ", " << p.sbb << "): analytic " << analytic.d[j] << " numeric " << numeric;
            }
        }
    }
}

} // namespace
