// Test oracle of the GIAO one-electron integrals over unnormalised
// Cartesian primitives, in long double, from the McMurchie-Davidson
// expansion of tests/integrals/oracle_oneint.hpp: shifted bra and ket
// powers, the ket derivative written out as shifted powers, and the field
// of the point charge (r - C)_k / |r - C|^3 = d/dC_k (1/|r - C|) as the
// C-derivative of the Hermite Coulomb integrals (dR_tuv/dC_x = -R_t+1,uv).
// It shares nothing with the program's quadratures or Rys roots.
#pragma once

#include "integrals/oracle_oneint.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace giaoracle {

using oracle::Point;
using oracle::Pow;
using oracle::real;

inline Pow raise(Pow p, int d, int by = 1)
{
    p[std::size_t(d)] += by;
    return p;
}

inline bool valid(const Pow& p)
{
    return p[0] >= 0 && p[1] >= 0 && p[2] >= 0;
}

// Potential integrals int g_a g_b d^k/dC^k (1/|r - C|) of one primitive
// pair and point, for bra powers up to la and ket powers up to lb in each
// direction, C-derivatives included, up to the total order L (powers of
// both functions and the derivative order together).
class Potential {
public:
    Potential(int la, int lb, int L, real a, real b, const Point& A, const Point& B, const Point& C)
        : p_(a + b), L_(L), dim_(L_ + 1),
          Ex_(la, lb, a, b, A[0], B[0]), Ey_(la, lb, a, b, A[1], B[1]), Ez_(la, lb, a, b, A[2], B[2])
    {
        Point P;
        for (std::size_t d = 0; d < 3; ++d)
            P[d] = (a * A[d] + b * B[d]) / p_;
        const real X = P[0] - C[0], Y = P[1] - C[1], Z = P[2] - C[2];
        const std::vector<real> F = oracle::boys(L_, p_ * (X * X + Y * Y + Z * Z));
        R_.assign(std::size_t(dim_) * dim_ * dim_ * dim_, 0.0L);
        real factor = 1.0L;
        for (int n = 0; n <= L_; ++n) {
            R_[idx(n, 0, 0, 0)] = factor * F[std::size_t(n)];
            factor *= -2.0L * p_;
        }
        for (int sum = 1; sum <= L_; ++sum)
            for (int t = 0; t <= sum; ++t)
                for (int u = 0; u <= sum - t; ++u) {
                    const int v = sum - t - u;
                    for (int n = 0; n <= L_ - sum; ++n) {
                        real r;
                        if (t > 0)
                            r = (t > 1 ? (t - 1) * R_[idx(n + 1, t - 2, u, v)] : 0.0L) + X * R_[idx(n + 1, t - 1, u, v)];
                        else if (u > 0)
                            r = (u > 1 ? (u - 1) * R_[idx(n + 1, t, u - 2, v)] : 0.0L) + Y * R_[idx(n + 1, t, u - 1, v)];
                        else
                            r = (v > 1 ? (v - 1) * R_[idx(n + 1, t, u, v - 2)] : 0.0L) + Z * R_[idx(n + 1, t, u, v - 1)];
                        R_[idx(n, t, u, v)] = r;
                    }
                }
    }

    // Zero for a negative power.
    real value(const Pow& l, const Pow& n, const Pow& dC = {0, 0, 0}) const
    {
        if (!valid(l) || !valid(n))
            return 0.0L;
        real sum = 0.0L;
        for (int t = 0; t <= l[0] + n[0]; ++t)
            for (int u = 0; u <= l[1] + n[1]; ++u)
                for (int v = 0; v <= l[2] + n[2]; ++v)
                    sum += Ex_.get(l[0], n[0], t) * Ey_.get(l[1], n[1], u) * Ez_.get(l[2], n[2], v) *
                           R_[idx(0, t + dC[0], u + dC[1], v + dC[2])];
        const int order = dC[0] + dC[1] + dC[2];
        return (order % 2 == 0 ? 1.0L : -1.0L) * 2.0L * oracle::pi / p_ * sum;
    }

private:
    std::size_t idx(int n, int t, int u, int v) const
    {
        return std::size_t(((n * dim_ + t) * dim_ + u) * dim_ + v);
    }

    real p_;
    int L_, dim_;
    oracle::Hermite1D Ex_, Ey_, Ez_;
    std::vector<real> R_;
};

// f(coefficient, ket powers) for the terms of d/dr_h of a ket of powers n
// and exponent b: n_h (h-) - 2b (h+).
template <class F>
void ket_derivative(const Pow& n, int h, real b, F&& f)
{
    if (n[std::size_t(h)] > 0)
        f(real(n[std::size_t(h)]), raise(n, h, -1));
    f(-2.0L * b, raise(n, h, 1));
}

inline int nxt(int d) { return (d + 1) % 3; }
inline int prv(int d) { return (d + 2) % 3; }

// <a|((r - B) x nabla)_k|b>, and about O: + ((B - O) x nabla)_k.
inline real angular(const Pow& l, const Pow& n, real a, real b, const Point& A, const Point& B, int k,
                    const Point* O = nullptr)
{
    const Pow none{0, 0, 0};
    real sum = 0.0L;
    for (const auto& [g, h, s] : {std::array<int, 3>{nxt(k), prv(k), 1}, std::array<int, 3>{prv(k), nxt(k), -1}})
        ket_derivative(n, h, b, [&](real c, const Pow& n1) {
            real term = oracle::overlap_moment(l, raise(n1, g), a, b, A, B, none);
            if (O != nullptr)
                term += (B[std::size_t(g)] - (*O)[std::size_t(g)]) * oracle::overlap_moment(l, n1, a, b, A, B, none);
            sum += s * c * term;
        });
    return sum;
}

// Kind 4 of one Cartesian pair: the twelve values of the field-moment
// tensor (3(i-1)+j) and the nucleus-moment integrals (9+k), straight from
// their definitions; O: the gauge origin of the common-origin mode (null:
// GIAOs).
inline std::array<real, 12> nucmom(const Potential& V, const Pow& l, const Pow& n, real b, const Point& A,
                                   const Point& B, const Point* O)
{
    const auto e = [](int d) {
        Pow p{0, 0, 0};
        p[std::size_t(d)] = 1;
        return p;
    };
    const Pow none{0, 0, 0};
    std::array<real, 12> out{};
    const Point D{A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    // <a|f (r - C)_g/|r - C|^3 d_h b> with f = (D x r)_i (i >= 0) or 1.
    const auto field = [&](int i, int g, int h) {
        real sum = 0.0L;
        ket_derivative(n, h, b, [&](real c, const Pow& n1) {
            if (i < 0) {
                sum += c * V.value(l, n1, e(g));
                return;
            }
            const int i1 = nxt(i), i2 = prv(i);
            // (D x r)_i = D_i1 r_i2 - D_i2 r_i1, r = (r - A) + A.
            sum += c * (D[std::size_t(i1)] * (V.value(raise(l, i2), n1, e(g)) + A[std::size_t(i2)] * V.value(l, n1, e(g))) -
                        D[std::size_t(i2)] * (V.value(raise(l, i1), n1, e(g)) + A[std::size_t(i1)] * V.value(l, n1, e(g))));
        });
        return sum;
    };
    // <a|(r - X)_m (r - C)_k/|r - C|^3|b>, X = B or O.
    const auto dia = [&](int m, int k) {
        real v = V.value(l, raise(n, m), e(k));
        if (O != nullptr)
            v += (B[std::size_t(m)] - (*O)[std::size_t(m)]) * V.value(l, n, e(k));
        return v;
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            real v = -dia(j, i);
            if (i == j)
                v += dia(0, 0) + dia(1, 1) + dia(2, 2);
            if (O == nullptr)
                v += field(i, nxt(j), prv(j)) - field(i, prv(j), nxt(j));
            out[std::size_t(3 * i + j)] = v;
        }
    for (int k = 0; k < 3; ++k)
        out[std::size_t(9 + k)] = field(-1, nxt(k), prv(k)) - field(-1, prv(k), nxt(k));
    (void)none;
    return out;
}

} // namespace giaoracle
