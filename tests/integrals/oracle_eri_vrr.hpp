// Test oracle: two-electron repulsion integrals over unnormalised Cartesian
// Gaussian primitives by the McMurchie-Davidson scheme (Hermite expansion
// coefficients E, Hermite Coulomb integrals R), in long double. It is written
// independently of the code under test: its own Boys function (series plus
// downward recursion), no recursion tables, no Obara-Saika steps.
//
// A primitive is x_A^i y_A^j z_A^k exp(-a r_A^2). One Quartet object holds
// the four centres and exponents of a primitive quartet and tabulates R up to
// a total order; value() then gives (a b | c d) for any powers whose total
// stays within that order.
#pragma once

#include <array>
#include <cmath>
#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

namespace oracle_vrr {

using real = long double;
using Point = std::array<real, 3>;
using Pow = std::array<int, 3>;

inline constexpr real pi = 3.141592653589793238462643383279502884L;

// The Cartesian powers of degrees 0..maxdeg in the order of the program's
// recursion tables: degrees 0 to 2 as 1; x y z; xx yy zz xy xz yz; from
// degree 3 on lexicographic with x before y before z.
inline std::vector<Pow> monomials(int maxdeg)
{
    std::vector<Pow> list;
    for (int d = 0; d <= maxdeg; ++d) {
        if (d == 2) {
            for (const Pow& p : {Pow{2, 0, 0}, Pow{0, 2, 0}, Pow{0, 0, 2}, Pow{1, 1, 0}, Pow{1, 0, 1}, Pow{0, 1, 1}})
                list.push_back(p);
            continue;
        }
        for (int a = d; a >= 0; --a)
            for (int b = d - a; b >= 0; --b)
                list.push_back(Pow{a, b, d - a - b});
    }
    return list;
}

// F_m(T) for m = 0..mmax: the top order by its series (all terms positive),
// the others by downward recursion, which is stable. For large T (far
// apart tight primitives) the series would overflow: there F_0 is its
// asymptotic value (the neglected erfc(sqrt T) is below 1e-28 relative)
// and the upward recursion is stable.
inline std::vector<real> boys(int mmax, real t)
{
    std::vector<real> f(std::size_t(mmax + 1));
    const real e = std::exp(-t);
    if (t > 66.0L) {
        f[0] = 0.5L * std::sqrt(pi / t);
        for (int m = 0; m < mmax; ++m)
            f[std::size_t(m + 1)] = ((2 * m + 1) * f[std::size_t(m)] - e) / (2.0L * t);
        return f;
    }
    real term = 1.0L / (2 * mmax + 1);
    real sum = term;
    for (int k = 1; k < 1000000; ++k) {
        term *= 2.0L * t / (2 * mmax + 2 * k + 1);
        sum += term;
        if (term < 1.0e-22L * sum)
            break;
    }
    f[std::size_t(mmax)] = e * sum;
    for (int m = mmax; m > 0; --m)
        f[std::size_t(m - 1)] = (2.0L * t * f[std::size_t(m)] + e) / (2 * m - 1);
    return f;
}

// E^{ij}_t of one direction for the product of x_A^i e^{-a x_A^2} and
// x_B^j e^{-b x_B^2}, the Gaussian-product exponential included.
class Hermite1D {
public:
    Hermite1D() = default;
    Hermite1D(int imax, int jmax, real a, real b, real xa, real xb) : imax_(imax), jmax_(jmax)
    {
        e_.assign(std::size_t((imax + 1) * (jmax + 1) * (imax + jmax + 2)), 0.0L);
        const real p = a + b;
        const real xp = (a * xa + b * xb) / p;
        const real mu = a * b / p;
        at(0, 0, 0) = std::exp(-mu * (xa - xb) * (xa - xb));
        for (int i = 0; i <= imax; ++i)
            for (int j = 0; j <= jmax; ++j) {
                if (i == 0 && j == 0)
                    continue;
                for (int t = 0; t <= i + j; ++t) {
                    if (i > 0)
                        at(i, j, t) = 0.5L / p * get(i - 1, j, t - 1) + (xp - xa) * get(i - 1, j, t) +
                                      real(t + 1) * get(i - 1, j, t + 1);
                    else
                        at(i, j, t) = 0.5L / p * get(i, j - 1, t - 1) + (xp - xb) * get(i, j - 1, t) +
                                      real(t + 1) * get(i, j - 1, t + 1);
                }
            }
    }
    real get(int i, int j, int t) const
    {
        if (t < 0 || t > i + j)
            return 0.0L;
        return e_[index(i, j, t)];
    }

private:
    std::size_t index(int i, int j, int t) const
    {
        return std::size_t((i * (jmax_ + 1) + j) * (imax_ + jmax_ + 2) + t);
    }
    real& at(int i, int j, int t) { return e_[index(i, j, t)]; }

    int imax_ = 0;
    int jmax_ = 0;
    std::vector<real> e_;
};

struct Primitive {
    Point centre{};
    real exponent = 1.0L;
};

class Quartet {
public:
    // lbra, lket: the highest total power on the bra pair (a + b) and on the
    // ket pair (c + d) that value() will be asked for.
    Quartet(const Primitive& a, const Primitive& b, const Primitive& c, const Primitive& d, int lbra, int lket)
        : lbra_(lbra), lket_(lket)
    {
        p_ = a.exponent + b.exponent;
        q_ = c.exponent + d.exponent;
        for (int x = 0; x < 3; ++x) {
            bra_[std::size_t(x)] = Hermite1D(lbra, lbra, a.exponent, b.exponent, a.centre[std::size_t(x)],
                                             b.centre[std::size_t(x)]);
            ket_[std::size_t(x)] = Hermite1D(lket, lket, c.exponent, d.exponent, c.centre[std::size_t(x)],
                                             d.centre[std::size_t(x)]);
        }
        Point pc{};
        Point qc{};
        for (int x = 0; x < 3; ++x) {
            pc[std::size_t(x)] = (a.exponent * a.centre[std::size_t(x)] + b.exponent * b.centre[std::size_t(x)]) / p_;
            qc[std::size_t(x)] = (c.exponent * c.centre[std::size_t(x)] + d.exponent * d.centre[std::size_t(x)]) / q_;
        }
        hermite_coulomb(pc, qc);
    }

    // (a b | c d) with powers a, b on the first two primitives and c, d on
    // the last two.
    real value(const Pow& pa, const Pow& pb, const Pow& pc, const Pow& pd) const
    {
        if (pa[0] + pa[1] + pa[2] + pb[0] + pb[1] + pb[2] > lbra_ || pc[0] + pc[1] + pc[2] + pd[0] + pd[1] + pd[2] > lket_)
            throw std::logic_error("oracle_vrr::Quartet::value: powers beyond the tabulated order");
        real sum = 0.0L;
        for (int t = 0; t <= pa[0] + pb[0]; ++t)
            for (int u = 0; u <= pa[1] + pb[1]; ++u)
                for (int v = 0; v <= pa[2] + pb[2]; ++v) {
                    const real eb = bra_[0].get(pa[0], pb[0], t) * bra_[1].get(pa[1], pb[1], u) *
                                    bra_[2].get(pa[2], pb[2], v);
                    if (eb == 0.0L)
                        continue;
                    real inner = 0.0L;
                    for (int tau = 0; tau <= pc[0] + pd[0]; ++tau)
                        for (int nu = 0; nu <= pc[1] + pd[1]; ++nu)
                            for (int phi = 0; phi <= pc[2] + pd[2]; ++phi) {
                                const real ek = ket_[0].get(pc[0], pd[0], tau) * ket_[1].get(pc[1], pd[1], nu) *
                                                ket_[2].get(pc[2], pd[2], phi);
                                const real sign = ((tau + nu + phi) % 2) ? -1.0L : 1.0L;
                                inner += sign * ek * r(t + tau, u + nu, v + phi);
                            }
                    sum += eb * inner;
                }
        return 2.0L * std::pow(pi, 2.5L) / (p_ * q_ * std::sqrt(p_ + q_)) * sum;
    }

    // (e 0 | f 0): power e on the first primitive, f on the third.
    real value(const Pow& e, const Pow& f) const { return value(e, Pow{}, f, Pow{}); }

private:
    // R^0_{tuv} for t + u + v <= lbra + lket, from R^n_{000} = (-2 alpha)^n F_n
    // by the usual three-term recursion on n.
    void hermite_coulomb(const Point& pc, const Point& qc)
    {
        const int ltot = lbra_ + lket_;
        side_ = ltot + 1;
        const real alpha = p_ * q_ / (p_ + q_);
        const Point pq{pc[0] - qc[0], pc[1] - qc[1], pc[2] - qc[2]};
        const real r2 = pq[0] * pq[0] + pq[1] * pq[1] + pq[2] * pq[2];
        const std::vector<real> f = boys(ltot, alpha * r2);
        // work[n][t][u][v]
        std::vector<real> work(std::size_t((ltot + 1) * side_ * side_ * side_), 0.0L);
        const auto at = [&](int n, int t, int u, int v) -> real& {
            return work[std::size_t(((n * side_ + t) * side_ + u) * side_ + v)];
        };
        real power = 1.0L;
        for (int n = 0; n <= ltot; ++n) {
            at(n, 0, 0, 0) = power * f[std::size_t(n)];
            power *= -2.0L * alpha;
        }
        for (int total = 1; total <= ltot; ++total)
            for (int n = 0; n + total <= ltot; ++n)
                for (int t = 0; t <= total; ++t)
                    for (int u = 0; t + u <= total; ++u) {
                        const int v = total - t - u;
                        real value = 0.0L;
                        if (t > 0) {
                            value = pq[0] * at(n + 1, t - 1, u, v);
                            if (t > 1)
                                value += real(t - 1) * at(n + 1, t - 2, u, v);
                        } else if (u > 0) {
                            value = pq[1] * at(n + 1, t, u - 1, v);
                            if (u > 1)
                                value += real(u - 1) * at(n + 1, t, u - 2, v);
                        } else {
                            value = pq[2] * at(n + 1, t, u, v - 1);
                            if (v > 1)
                                value += real(v - 1) * at(n + 1, t, u, v - 2);
                        }
                        at(n, t, u, v) = value;
                    }
        r_.assign(std::size_t(side_ * side_ * side_), 0.0L);
        for (int t = 0; t <= ltot; ++t)
            for (int u = 0; t + u <= ltot; ++u)
                for (int v = 0; t + u + v <= ltot; ++v)
                    r_[std::size_t((t * side_ + u) * side_ + v)] = at(0, t, u, v);
    }
    real r(int t, int u, int v) const { return r_[std::size_t((t * side_ + u) * side_ + v)]; }

    int lbra_ = 0;
    int lket_ = 0;
    real p_ = 0.0L;
    real q_ = 0.0L;
    std::array<Hermite1D, 3> bra_{};
    std::array<Hermite1D, 3> ket_{};
    int side_ = 0;
    std::vector<real> r_;
};

// The summed-level integrals (e0|f0) of one quartet: e over the powers of
// degrees 0..lsbra-1 on the quartet's first primitive, f over degrees
// 0..lsket-1 on its third, in the order of monomials(); only pairs with
// degree(e) + degree(f) <= maxsum are evaluated (NaN elsewhere). scale(e, f)
// is the largest magnitude among the integrals of the same two degrees: an
// entry that cancels to nearly nothing cannot keep its own relative
// precision in any recurrence, but its class can.
struct LevelTable {
    long ncbra = 0;
    long ncket = 0;
    std::vector<real> value; // [(f-1) ncbra + e-1]
    std::vector<real> scale;
};

inline LevelTable summed_levels(const Quartet& quartet, int lsbra, int lsket, int maxsum)
{
    const std::vector<Pow> comps = monomials(std::max(lsbra, lsket));
    const auto degree = [&](long k) {
        const Pow& p = comps[std::size_t(k - 1)];
        return p[0] + p[1] + p[2];
    };
    LevelTable t;
    t.ncbra = long(lsbra) * (lsbra + 1) * (lsbra + 2) / 6;
    t.ncket = long(lsket) * (lsket + 1) * (lsket + 2) / 6;
    const std::size_t words = std::size_t(t.ncbra * t.ncket);
    t.value.assign(words, std::numeric_limits<real>::quiet_NaN());
    t.scale.assign(words, 0.0L);
    const int nd = lsbra + lsket;
    std::vector<real> class_max(std::size_t(nd * nd), 0.0L);
    for (long f = 1; f <= t.ncket; ++f)
        for (long e = 1; e <= t.ncbra; ++e) {
            if (degree(e) + degree(f) > maxsum)
                continue;
            const real v = quartet.value(comps[std::size_t(e - 1)], comps[std::size_t(f - 1)]);
            t.value[std::size_t((f - 1) * t.ncbra + e - 1)] = v;
            real& m = class_max[std::size_t(degree(e) * nd + degree(f))];
            m = std::max(m, std::fabs(v));
        }
    for (long f = 1; f <= t.ncket; ++f)
        for (long e = 1; e <= t.ncbra; ++e)
            t.scale[std::size_t((f - 1) * t.ncbra + e - 1)] = class_max[std::size_t(degree(e) * nd + degree(f))];
    return t;
}

} // namespace oracle_vrr
