// Orbital-space algebra of the CPHF solvers (see orbalg.hpp).
#include "cphf/orbalg.hpp"

#include "core/clocks.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

void need(std::string_view label, std::size_t have, i64 want)
{
    if (i64(have) < want)
        fatalerr(1, label, "array shorter than the matrices need", i64(have), want);
}

// The common tail of both updates: Z (nocc x nvirt, leading dimension nocc)
// in w1, denominators, W2 := C_virt U^T, W1 := alpha W2 C_occ^T, D1 packed.
void finish_update(double alpha, i64 n, i64 nocc, double shift, std::span<const double> c,
                   std::span<const double> e, std::span<double> d1, double* w1, double* w2)
{
    const i64 nvirt = n - nocc;
    for (i64 a = 0; a < nvirt; ++a)
        for (i64 i = 0; i < nocc; ++i)
            w1[a * nocc + i] /= e[std::size_t(i)] - (e[std::size_t(nocc + a)] + shift);
    // W2 (n x nocc) := C_virt U^T.
    la::dgemm('N', 'T', la::Int(n), la::Int(nocc), la::Int(nvirt), 1.0, c.data() + nocc * n, la::Int(n), w1,
              la::Int(nocc), 0.0, w2, la::Int(n));
    // W1 (n x n) := alpha W2 C_occ^T.
    la::dgemm('N', 'T', la::Int(n), la::Int(n), la::Int(nocc), alpha, w2, la::Int(n), c.data(), la::Int(n), 0.0, w1,
              la::Int(n));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            d1[std::size_t(i * (i + 1) / 2 + j)] = w1[j * n + i] + w1[i * n + j];
}

void zero_update(i64 n, std::span<double> d1)
{
    std::fill_n(d1.begin(), n * (n + 1) / 2, 0.0);
}

} // namespace

void d1update(double alpha, std::int64_t n, std::int64_t nocc, double shift, std::span<const double> f1,
              std::span<const double> c, std::span<const double> e, std::span<double> d1, std::span<double> w1,
              std::span<double> w2)
{
    const i64 ntri = n * (n + 1) / 2;
    need("d1update", f1.size(), ntri);
    need("d1update", d1.size(), ntri);
    need("d1update", c.size(), n * n);
    need("d1update", e.size(), n);
    need("d1update", w1.size(), n * n);
    need("d1update", w2.size(), n * nocc);
    if (nocc < 1 || nocc >= n)
        return zero_update(n, d1);
    unpacksym(f1, w1, 1.0, n);
    // W2 (nocc x n) := C_occ^T F1; Z (nocc x nvirt) := W2 C_virt into W1.
    la::dgemm('T', 'N', la::Int(nocc), la::Int(n), la::Int(n), 1.0, c.data(), la::Int(n), w1.data(), la::Int(n), 0.0,
              w2.data(), la::Int(nocc));
    la::dgemm('N', 'N', la::Int(nocc), la::Int(n - nocc), la::Int(n), 1.0, w2.data(), la::Int(nocc),
              c.data() + nocc * n, la::Int(n), 0.0, w1.data(), la::Int(nocc));
    finish_update(alpha, n, nocc, shift, c, e, d1, w1.data(), w2.data());
}

void d1upds(double alpha, std::int64_t n, std::int64_t nocc, double shift, std::span<const double> f1,
            std::span<const double> s1, std::span<const double> c, std::span<const double> e, std::span<double> d1,
            std::span<double> w1, std::span<double> w2, std::span<double> w3)
{
    const i64 ntri = n * (n + 1) / 2;
    const i64 nvirt = n - nocc;
    need("d1upds", f1.size(), ntri);
    need("d1upds", s1.size(), ntri);
    need("d1upds", d1.size(), ntri);
    need("d1upds", c.size(), n * n);
    need("d1upds", e.size(), n);
    need("d1upds", w1.size(), n * n);
    need("d1upds", w2.size(), n * std::max(nocc, nvirt));
    need("d1upds", w3.size(), nocc * n);
    if (nocc < 1 || nocc >= n)
        return zero_update(n, d1);
    unpacksym(f1, w1, 1.0, n);
    la::dgemm('T', 'N', la::Int(nocc), la::Int(n), la::Int(n), 1.0, c.data(), la::Int(n), w1.data(), la::Int(n), 0.0,
              w2.data(), la::Int(nocc));
    unpacksym(s1, w1, 1.0, n);
    la::dgemm('T', 'N', la::Int(nocc), la::Int(n), la::Int(n), 1.0, c.data(), la::Int(n), w1.data(), la::Int(n), 0.0,
              w3.data(), la::Int(nocc));
    for (i64 mu = 0; mu < n; ++mu)
        for (i64 i = 0; i < nocc; ++i)
            w2[std::size_t(mu * nocc + i)] -= e[std::size_t(i)] * w3[std::size_t(mu * nocc + i)];
    la::dgemm('N', 'N', la::Int(nocc), la::Int(nvirt), la::Int(n), 1.0, w2.data(), la::Int(nocc), c.data() + nocc * n,
              la::Int(n), 0.0, w1.data(), la::Int(nocc));
    finish_update(alpha, n, nocc, shift, c, e, d1, w1.data(), w2.data());
}

void dens1xyz(bool closed, std::int64_t n, std::int64_t ntri, std::int64_t nocc, std::span<const double> c,
              std::span<const double> e, std::span<const double> d0, std::span<const double> f1,
              std::span<const double> s1, std::span<double> d1, bool want_c1, std::span<double> c1)
{
    const double w1f = closed ? 2.0 : 1.0, w2f = closed ? 0.5 : 1.0;
    const i64 nvirt = n - nocc;
    need("dens1xyz", d0.size(), ntri);
    need("dens1xyz", f1.size(), 3 * ntri);
    need("dens1xyz", s1.size(), 3 * ntri);
    need("dens1xyz", d1.size(), 3 * ntri);
    if (want_c1)
        need("dens1xyz", c1.size(), 3 * n * nocc);
    {
        const i64 l1 = std::max<i64>(n * n, 1), l2 = std::max<i64>(n * std::max(nocc, nvirt), 1),
                  l3 = std::max<i64>(nocc * n, 1);
        const std::span<double> w1 = work_span(getmem(l1), l1);
        const std::span<double> w2 = work_span(getmem(l2), l2);
        const std::span<double> w3 = work_span(getmem(l3), l3);
        for (i64 k = 0; k < 3; ++k) {
            d1upds(w1f, n, nocc, 0.0, f1.subspan(std::size_t(k * ntri)), s1.subspan(std::size_t(k * ntri)), c, e,
                   d1.subspan(std::size_t(k * ntri)), w1, w2, w3);
            if (want_c1) {
                double* out = c1.data() + k * n * nocc;
                if (nocc >= 1 && nocc < n)
                    std::copy_n(w2.data(), n * nocc, out);
                else
                    std::fill_n(out, n * nocc, 0.0);
            }
        }
        retmem(3);
    }
    const i64 l = std::max<i64>(n * n, 1);
    const std::span<double> w1 = work_span(getmem(l), l);
    const std::span<double> w2 = work_span(getmem(l), l);
    const std::span<double> w3 = work_span(getmem(l), l);
    for (i64 k = 0; k < 3 && n > 0; ++k) {
        unpacksym(d0, w1, 1.0, n);
        unpacksym(s1.subspan(std::size_t(k * ntri)), w2, 1.0, n);
        la::dgemm('N', 'N', la::Int(n), la::Int(n), la::Int(n), 1.0, w1.data(), la::Int(n), w2.data(), la::Int(n),
                  0.0, w3.data(), la::Int(n));
        la::dgemm('N', 'N', la::Int(n), la::Int(n), la::Int(n), w2f, w3.data(), la::Int(n), w1.data(), la::Int(n),
                  0.0, w2.data(), la::Int(n));
        double* dc = d1.data() + k * ntri;
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j <= i; ++j)
                dc[i * (i + 1) / 2 + j] -= w2[std::size_t(j * n + i)];
        if (want_c1 && nocc >= 1)
            la::dgemm('N', 'N', la::Int(n), la::Int(nocc), la::Int(n), -0.25, w3.data(), la::Int(n), c.data(),
                      la::Int(n), 1.0, c1.data() + k * n * nocc, la::Int(n));
    }
    retmem(3);
}

void edenom(std::int64_t n, std::int64_t m, std::span<const double> a, std::span<const double> b, double shift,
            std::span<double> x)
{
    need("edenom", x.size(), n * m);
    for (i64 i = 0; i < m; ++i)
        for (i64 j = 0; j < n; ++j)
            x[std::size_t(i * n + j)] /= a[std::size_t(j)] - (b[std::size_t(i)] + shift);
}

void subes1(std::int64_t n, std::int64_t m, std::span<const double> e, std::span<const double> x,
            std::span<double> y)
{
    need("subes1", x.size(), n * m);
    need("subes1", y.size(), n * m);
    for (i64 i = 0; i < m; ++i)
        for (i64 j = 0; j < n; ++j)
            y[std::size_t(i * n + j)] -= e[std::size_t(j)] * x[std::size_t(i * n + j)];
}

void cphfconv(std::span<const double> r, double thresh, std::int64_t n, std::int64_t iter, double cpu, double wall,
              std::int32_t& conv, double& rmax, std::span<double> prev, bool& grew)
{
    if (n > 0)
        need("cphfconv", r.size(), 3 * n);
    need("cphfconv", prev.size(), 3);
    std::array<double, 3> rc{};
    for (i64 k = 0; k < 3; ++k)
        for (i64 p = 0; p < n; ++p)
            rc[std::size_t(k)] = std::max(rc[std::size_t(k)], std::abs(r[std::size_t(k * n + p)]));
    grew = false;
    for (std::size_t k = 0; k < 3; ++k)
        if (rc[k] > prev[k] && rc[k] > thresh)
            grew = true;
    rmax = std::max({rc[0], rc[1], rc[2]});
    conv = rmax > thresh ? 0 : 1;
    const int iout = igetival("iout");
    io::writef(iout, "(I3,3X,3(1X,E11.4),1X,F8.2,1X,F8.2,1X,L5)", iter, std::max(rc[0], thresh),
               std::max(rc[1], thresh), std::max(rc[2], thresh), cpu / 60.0, wall / 60.0, grew);
    flushunit(iout);
    for (std::size_t k = 0; k < 3; ++k)
        prev[k] = rc[k];
}

} // namespace zam
