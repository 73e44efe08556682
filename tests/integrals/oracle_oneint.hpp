// Test oracle: one-electron integrals over Cartesian Gaussian primitives by
// the McMurchie-Davidson scheme (Hermite expansion coefficients E, Hermite
// Coulomb integrals R), in long double and written independently of the
// code under test: it uses neither the quadratures nor the Boys or Rys
// routines of the program.
//
// A primitive is x_A^i y_A^j z_A^k exp(-a r_A^2), unnormalised. Operators:
// overlap, kinetic energy -1/2 nabla^2, Cartesian moments x^p y^q z^s about
// the origin, and the potential 1/|r - C|.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace oracle {

using real = long double;
using Point = std::array<real, 3>;
using Pow = std::array<int, 3>;

inline constexpr real pi = 3.141592653589793238462643383279502884L;

// F_m(T) = int_0^1 t^(2m) exp(-T t^2) dt for m = 0..mmax: the highest order
// by its series (all terms positive), the others by downward recursion.
inline std::vector<real> boys(int mmax, real T)
{
    std::vector<real> f(std::size_t(mmax + 1));
    // Far beyond the range of exp(-T) the series overflows; there F_m is
    // its asymptotic form, exact to terms of order exp(-T).
    if (T > 1000.0L) {
        f[0] = 0.5L * std::sqrt(pi / T);
        for (int m = 1; m <= mmax; ++m)
            f[std::size_t(m)] = f[std::size_t(m - 1)] * (2 * m - 1) / (2.0L * T);
        return f;
    }
    const real e = std::exp(-T);
    real term = 1.0L / (2 * mmax + 1);
    real sum = term;
    for (int k = 1; k < 100000; ++k) {
        term *= 2.0L * T / (2 * mmax + 2 * k + 1);
        sum += term;
        if (term < 1.0e-24L * sum)
            break;
    }
    f[std::size_t(mmax)] = e * sum;
    for (int m = mmax; m > 0; --m)
        f[std::size_t(m - 1)] = (2.0L * T * f[std::size_t(m)] + e) / (2 * m - 1);
    return f;
}

// Hermite expansion coefficients E^{ij}_t of one direction, including
// exp(-mu X_AB^2): E[i][j][t].
struct Hermite1D {
    int imax = 0;
    int jmax = 0;
    std::vector<real> e;

    real& at(int i, int j, int t) { return e[std::size_t((i * (jmax + 1) + j) * (imax + jmax + 2) + t)]; }
    real get(int i, int j, int t) const
    {
        if (t < 0 || t > i + j)
            return 0.0L;
        return e[std::size_t((i * (jmax + 1) + j) * (imax + jmax + 2) + t)];
    }

    Hermite1D(int imax_, int jmax_, real a, real b, real A, real B) : imax(imax_), jmax(jmax_)
    {
        e.assign(std::size_t((imax + 1) * (jmax + 1) * (imax + jmax + 2)), 0.0L);
        const real p = a + b;
        const real P = (a * A + b * B) / p;
        const real mu = a * b / p;
        at(0, 0, 0) = std::exp(-mu * (A - B) * (A - B));
        for (int i = 0; i <= imax; ++i) {
            for (int j = 0; j <= jmax; ++j) {
                if (i == 0 && j == 0)
                    continue;
                for (int t = 0; t <= i + j; ++t) {
                    if (i > 0)
                        at(i, j, t) = 0.5L / p * get(i - 1, j, t - 1) + (P - A) * get(i - 1, j, t) +
                                      (t + 1) * get(i - 1, j, t + 1);
                    else
                        at(i, j, t) = 0.5L / p * get(i, j - 1, t - 1) + (P - B) * get(i, j - 1, t) +
                                      (t + 1) * get(i, j - 1, t + 1);
                }
            }
        }
    }
};

// One-dimensional moment integral int x_A^i x_B^j x^k exp(...) dx (k about
// the origin) by the Hermite moment recursion.
inline real moment1d(const Hermite1D& E, int i, int j, int k, real a, real b, real A, real B)
{
    const real p = a + b;
    const real P = (a * A + b * B) / p;
    const int tmax = i + j + k + 1;
    std::vector<real> m(std::size_t(tmax + 2), 0.0L);
    m[0] = std::sqrt(pi / p);
    for (int e = 0; e < k; ++e) {
        std::vector<real> next(m.size(), 0.0L);
        for (int t = 0; t + 1 < int(m.size()); ++t)
            next[std::size_t(t)] = (t > 0 ? t * m[std::size_t(t - 1)] : 0.0L) + P * m[std::size_t(t)] +
                                   0.5L / p * m[std::size_t(t + 1)];
        m = next;
    }
    real sum = 0.0L;
    for (int t = 0; t <= i + j && t <= tmax; ++t)
        sum += E.get(i, j, t) * m[std::size_t(t)];
    return sum;
}

inline real overlap1d(const Hermite1D& E, int i, int j, real p)
{
    if (i < 0 || j < 0)
        return 0.0L;
    return E.get(i, j, 0) * std::sqrt(pi / p);
}

// The primitive-pair integral of the operator; `moment` gives the powers of
// a moment operator (all 0 for the overlap).
inline real overlap_moment(const Pow& la, const Pow& lb, real a, real b, const Point& A, const Point& B,
                           const Pow& moment)
{
    real value = 1.0L;
    for (std::size_t d = 0; d < 3; ++d) {
        const Hermite1D E(la[d], lb[d], a, b, A[d], B[d]);
        value *= moment1d(E, la[d], lb[d], moment[d], a, b, A[d], B[d]);
    }
    return value;
}

// -1/2 <a|nabla^2|b> = 1/2 sum_d <d_d a | d_d b>.
inline real kinetic(const Pow& la, const Pow& lb, real a, real b, const Point& A, const Point& B)
{
    const real p = a + b;
    std::array<real, 3> s{};
    std::array<real, 3> dd{};
    for (std::size_t d = 0; d < 3; ++d) {
        const int i = la[d];
        const int j = lb[d];
        const Hermite1D E(i + 1, j + 1, a, b, A[d], B[d]);
        s[d] = overlap1d(E, i, j, p);
        dd[d] = (i > 0 && j > 0 ? real(i * j) * overlap1d(E, i - 1, j - 1, p) : 0.0L) -
                (j > 0 ? 2.0L * a * j * overlap1d(E, i + 1, j - 1, p) : 0.0L) -
                (i > 0 ? 2.0L * b * i * overlap1d(E, i - 1, j + 1, p) : 0.0L) +
                4.0L * a * b * overlap1d(E, i + 1, j + 1, p);
    }
    return 0.5L * (dd[0] * s[1] * s[2] + s[0] * dd[1] * s[2] + s[0] * s[1] * dd[2]);
}

// int g_a g_b / |r - C|.
inline real potential(const Pow& la, const Pow& lb, real a, real b, const Point& A, const Point& B, const Point& C)
{
    const real p = a + b;
    Point P;
    for (std::size_t d = 0; d < 3; ++d)
        P[d] = (a * A[d] + b * B[d]) / p;
    const int L = la[0] + lb[0] + la[1] + lb[1] + la[2] + lb[2];
    const real X = P[0] - C[0];
    const real Y = P[1] - C[1];
    const real Z = P[2] - C[2];
    const std::vector<real> F = boys(L, p * (X * X + Y * Y + Z * Z));
    const int dim = L + 1;
    // R[n][t][u][v]
    std::vector<real> R(std::size_t(dim * dim * dim * dim), 0.0L);
    const auto idx = [dim](int n, int t, int u, int v) { return std::size_t(((n * dim + t) * dim + u) * dim + v); };
    real factor = 1.0L;
    for (int n = 0; n <= L; ++n) {
        R[idx(n, 0, 0, 0)] = factor * F[std::size_t(n)];
        factor *= -2.0L * p;
    }
    for (int sum = 1; sum <= L; ++sum)
        for (int t = 0; t <= sum; ++t)
            for (int u = 0; u <= sum - t; ++u) {
                const int v = sum - t - u;
                for (int n = 0; n <= L - sum; ++n) {
                    real r;
                    if (t > 0)
                        r = (t > 1 ? (t - 1) * R[idx(n + 1, t - 2, u, v)] : 0.0L) + X * R[idx(n + 1, t - 1, u, v)];
                    else if (u > 0)
                        r = (u > 1 ? (u - 1) * R[idx(n + 1, t, u - 2, v)] : 0.0L) + Y * R[idx(n + 1, t, u - 1, v)];
                    else
                        r = (v > 1 ? (v - 1) * R[idx(n + 1, t, u, v - 2)] : 0.0L) + Z * R[idx(n + 1, t, u, v - 1)];
                    R[idx(n, t, u, v)] = r;
                }
            }
    const Hermite1D Ex(la[0], lb[0], a, b, A[0], B[0]);
    const Hermite1D Ey(la[1], lb[1], a, b, A[1], B[1]);
    const Hermite1D Ez(la[2], lb[2], a, b, A[2], B[2]);
    real sum = 0.0L;
    for (int t = 0; t <= la[0] + lb[0]; ++t)
        for (int u = 0; u <= la[1] + lb[1]; ++u)
            for (int v = 0; v <= la[2] + lb[2]; ++v)
                sum += Ex.get(la[0], lb[0], t) * Ey.get(la[1], lb[1], u) * Ez.get(la[2], lb[2], v) * R[idx(0, t, u, v)];
    return 2.0L * pi / p * sum;
}

} // namespace oracle
