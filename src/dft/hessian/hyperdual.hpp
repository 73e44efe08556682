// A second-order forward-mode number over N independent variables: the value,
// its N first partials and the packed N(N+1)/2 second partials. The
// functional terms of the second-derivative routines are written once as
// templates over this type and differentiate themselves; an elementary
// function enters through its value and two derivatives (`chain`), which is
// also how the terms put in the cut-offs of their singular spin functions.
// Internal to src/dft.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace zam::xc_detail {

template <std::size_t N>
struct Hd {
    static constexpr std::size_t nh = N * (N + 1) / 2;
    double v = 0.0;
    std::array<double, N> d{};
    std::array<double, nh> h{}; // (i, j), j <= i, at i(i+1)/2 + j

    Hd() = default;
    Hd(double value) : v(value) {} // implicit, so that constants mix into formulas

    static Hd variable(double value, std::size_t k)
    {
        Hd x(value);
        x.d[k] = 1.0;
        return x;
    }
    double second(std::size_t i, std::size_t j) const { return i >= j ? h[i * (i + 1) / 2 + j] : h[j * (j + 1) / 2 + i]; }
};

// g(x) from g, g'(x) and g''(x) at x.v.
template <std::size_t N>
Hd<N> chain(const Hd<N>& x, double g, double dg, double d2g)
{
    Hd<N> r(g);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = dg * x.d[i];
    std::size_t k = 0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++k)
            r.h[k] = dg * x.h[k] + d2g * x.d[i] * x.d[j];
    return r;
}

// g(x, y) from g and its partials at (x.v, y.v), for a function whose
// partials are known in a form that does not cancel where the quotient rule
// would.
template <std::size_t N>
Hd<N> chain2(const Hd<N>& x, const Hd<N>& y, double g, double gx, double gy, double gxx, double gxy, double gyy)
{
    Hd<N> r(g);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = gx * x.d[i] + gy * y.d[i];
    std::size_t k = 0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++k)
            r.h[k] = gx * x.h[k] + gy * y.h[k] + gxx * x.d[i] * x.d[j] + gyy * y.d[i] * y.d[j] +
                     gxy * (x.d[i] * y.d[j] + x.d[j] * y.d[i]);
    return r;
}

template <std::size_t N>
Hd<N> operator+(const Hd<N>& a, const Hd<N>& b)
{
    Hd<N> r(a.v + b.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = a.d[i] + b.d[i];
    for (std::size_t k = 0; k < Hd<N>::nh; ++k)
        r.h[k] = a.h[k] + b.h[k];
    return r;
}
template <std::size_t N>
Hd<N> operator-(const Hd<N>& a, const Hd<N>& b)
{
    Hd<N> r(a.v - b.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = a.d[i] - b.d[i];
    for (std::size_t k = 0; k < Hd<N>::nh; ++k)
        r.h[k] = a.h[k] - b.h[k];
    return r;
}
template <std::size_t N>
Hd<N> operator-(const Hd<N>& a)
{
    Hd<N> r(-a.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = -a.d[i];
    for (std::size_t k = 0; k < Hd<N>::nh; ++k)
        r.h[k] = -a.h[k];
    return r;
}
template <std::size_t N>
Hd<N> operator*(const Hd<N>& a, const Hd<N>& b)
{
    Hd<N> r(a.v * b.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = a.v * b.d[i] + b.v * a.d[i];
    std::size_t k = 0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++k)
            r.h[k] = a.v * b.h[k] + b.v * a.h[k] + a.d[i] * b.d[j] + a.d[j] * b.d[i];
    return r;
}
template <std::size_t N>
Hd<N> operator*(double c, const Hd<N>& a)
{
    Hd<N> r(c * a.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = c * a.d[i];
    for (std::size_t k = 0; k < Hd<N>::nh; ++k)
        r.h[k] = c * a.h[k];
    return r;
}
template <std::size_t N>
Hd<N> operator*(const Hd<N>& a, double c)
{
    return c * a;
}
template <std::size_t N>
Hd<N> operator+(const Hd<N>& a, double c)
{
    Hd<N> r = a;
    r.v += c;
    return r;
}
template <std::size_t N>
Hd<N> operator+(double c, const Hd<N>& a)
{
    return a + c;
}
template <std::size_t N>
Hd<N> operator-(const Hd<N>& a, double c)
{
    return a + (-c);
}
template <std::size_t N>
Hd<N> operator-(double c, const Hd<N>& a)
{
    return (-a) + c;
}
template <std::size_t N>
Hd<N> inverse(const Hd<N>& a)
{
    const double r = 1.0 / a.v;
    return chain(a, r, -r * r, 2.0 * r * r * r);
}
// Written out rather than a * (1/b), so that the value is the correctly
// rounded quotient (a polarisation of exactly -1 or 1 stays exact).
template <std::size_t N>
Hd<N> operator/(const Hd<N>& a, const Hd<N>& b)
{
    Hd<N> r(a.v / b.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = (a.d[i] - r.v * b.d[i]) / b.v;
    std::size_t k = 0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++k)
            r.h[k] = (a.h[k] - r.v * b.h[k] - r.d[i] * b.d[j] - r.d[j] * b.d[i]) / b.v;
    return r;
}
template <std::size_t N>
Hd<N> operator/(const Hd<N>& a, double c)
{
    return (1.0 / c) * a;
}
template <std::size_t N>
Hd<N> operator/(double c, const Hd<N>& a)
{
    return Hd<N>(c) / a;
}

template <std::size_t N>
Hd<N> sqrt(const Hd<N>& a)
{
    const double s = std::sqrt(a.v);
    return chain(a, s, 0.5 / s, -0.25 / (s * a.v));
}
template <std::size_t N>
Hd<N> cbrt(const Hd<N>& a)
{
    const double c = std::cbrt(a.v);
    const double d = c / (3.0 * a.v);
    return chain(a, c, d, -2.0 * d / (3.0 * a.v));
}
// x^p for p > 2: finite value and derivatives down to x = 0.
template <std::size_t N>
Hd<N> power(const Hd<N>& a, double p)
{
    return chain(a, std::pow(a.v, p), p * std::pow(a.v, p - 1.0), p * (p - 1.0) * std::pow(a.v, p - 2.0));
}
template <std::size_t N>
Hd<N> exp(const Hd<N>& a)
{
    const double e = std::exp(a.v);
    return chain(a, e, e, e);
}
template <std::size_t N>
Hd<N> expm1(const Hd<N>& a)
{
    const double e = std::exp(a.v);
    return chain(a, std::expm1(a.v), e, e);
}
template <std::size_t N>
Hd<N> log(const Hd<N>& a)
{
    const double r = 1.0 / a.v;
    return chain(a, std::log(a.v), r, -r * r);
}
template <std::size_t N>
Hd<N> log1p(const Hd<N>& a)
{
    const double r = 1.0 / (1.0 + a.v);
    return chain(a, std::log1p(a.v), r, -r * r);
}
template <std::size_t N>
Hd<N> atan(const Hd<N>& a)
{
    const double r = 1.0 / (1.0 + a.v * a.v);
    return chain(a, std::atan(a.v), r, -2.0 * a.v * r * r);
}

// sqrt(t) asinh(b sqrt(t)) as a function of t >= 0, smooth through t = 0 (a
// series where the closed derivatives cancel); the B88 and PW91 exchange
// enhancements depend on the gradient only through it and through t itself.
template <std::size_t N>
Hd<N> root_asinh(const Hd<N>& t, double b)
{
    const double y = b * b * t.v; // (b s)^2
    if (y < 1e-3) {
        // s asinh(b s) = b t (1 - y/6 + 3y^2/40 - 5y^3/112 + 35y^4/1152 - 63y^5/2816 ...)
        const double c1 = -1.0 / 6.0, c2 = 3.0 / 40.0, c3 = -5.0 / 112.0, c4 = 35.0 / 1152.0, c5 = -63.0 / 2816.0;
        const double g = b * t.v * (1.0 + y * (c1 + y * (c2 + y * (c3 + y * (c4 + y * c5)))));
        const double dg = b * (1.0 + y * (2.0 * c1 + y * (3.0 * c2 + y * (4.0 * c3 + y * (5.0 * c4 + y * 6.0 * c5)))));
        const double d2g =
            b * b * b * (2.0 * c1 + y * (6.0 * c2 + y * (12.0 * c3 + y * (20.0 * c4 + y * 30.0 * c5))));
        return chain(t, g, dg, d2g);
    }
    const double s = std::sqrt(t.v);
    const double q = std::sqrt(1.0 + y);
    const double ash = std::asinh(b * s);
    const double dg = 0.5 * (ash / s + b / q);
    const double d2g = (0.5 * b / (s * q) - 0.5 * ash / (s * s) - 0.5 * b * b * b * s / (q * q * q)) / (2.0 * s);
    return chain(t, s * ash, dg, d2g);
}

} // namespace zam::xc_detail
