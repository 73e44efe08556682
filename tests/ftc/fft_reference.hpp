// Reference transforms for the FFT tests: the discrete Fourier sums taken
// term by term in long double, O(n^2), and the helpers that fill and read
// the arrays of the vector forms.
#pragma once

#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace ffttest {

using Cl = std::complex<long double>;

// exp(sign 2 pi i m / n), with m reduced first so that the angle stays small.
inline Cl root(int sign, std::int64_t m, std::int64_t n)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double angle = 2.0L * pi * (long double)(m % n) / (long double)n;
    return {std::cos(angle), sign * std::sin(angle)};
}

// X_q = sum_k x_k exp(sign 2 pi i qk / n).
inline std::vector<Cl> dft(const std::vector<Cl>& x, int sign)
{
    const std::int64_t n = std::int64_t(x.size());
    std::vector<Cl> y(x.size());
    for (std::int64_t q = 0; q < n; ++q) {
        Cl sum = 0;
        for (std::int64_t k = 0; k < n; ++k)
            sum += x[std::size_t(k)] * root(sign, q * k, n);
        y[std::size_t(q)] = sum;
    }
    return y;
}

// Half-complex spectrum of a real sequence (forward sums).
inline std::vector<long double> real_forward(const std::vector<long double>& x)
{
    const std::size_t n = x.size();
    const std::vector<Cl> c = dft(std::vector<Cl>(x.begin(), x.end()), -1);
    std::vector<long double> h(n);
    h[0] = c[0].real();
    for (std::size_t k = 1; 2 * k + 1 <= n; ++k) {
        h[2 * k - 1] = c[k].real();
        h[2 * k] = c[k].imag();
    }
    if (n % 2 == 0)
        h[n - 1] = c[n / 2].real();
    return h;
}

// Real sequence synthesised from a half-complex spectrum.
inline std::vector<long double> real_backward(const std::vector<long double>& h)
{
    const std::size_t n = h.size();
    std::vector<Cl> c(n, 0);
    c[0] = h[0];
    for (std::size_t k = 1; 2 * k + 1 <= n; ++k) {
        c[k] = Cl(h[2 * k - 1], h[2 * k]);
        c[n - k] = std::conj(c[k]);
    }
    if (n % 2 == 0)
        c[n / 2] = h[n - 1];
    const std::vector<Cl> x = dft(c, +1);
    std::vector<long double> out(n);
    for (std::size_t e = 0; e < n; ++e)
        out[e] = x[e].real();
    return out;
}

inline std::vector<double> random_values(std::size_t count, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> values(count);
    for (double& v : values)
        v = uniform(engine);
    return values;
}

// The largest |value| of a reference, the scale of the 1e-13 tolerance.
template <class T>
long double largest(const std::vector<T>& values)
{
    long double m = 0;
    for (const T& v : values)
        m = std::max(m, (long double)std::abs(v));
    return m;
}

// Work array for the scratch blocks of the transforms.
inline void fresh_pool()
{
    zam::allocmem(4000000);
}

} // namespace ffttest
