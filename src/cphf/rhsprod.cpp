// Products of the CPHF with first-order matrices (see rhsprod.hpp).
#include "cphf/rhsprod.hpp"

#include "core/errors.hpp"
#include "core/invert.hpp"
#include "core/pool.hpp"
#include "cphf/direct.hpp"

#include <cmath>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Offset from 0 of element (i, j), counted from 1, in a packed lower triangle. The larger index is
// taken as the row, so both orders reach the same value: pk(3, 2) = pk(2, 3) = 3 + 2 - 1 = 4. This
// lets the products below read a packed matrix as if it were a full square.
inline i64 pk(i64 i, i64 j)
{
    return i >= j ? i * (i - 1) / 2 + j - 1 : j * (j - 1) / 2 + i - 1;
}

// Compares as signed integers, so a zero or negative requirement passes. The label tells which
// routine was called with the short array.
void need(std::string_view label, std::size_t have, i64 want)
{
    if (i64(have) < want)
        fatalerr(1, label, "array shorter than the matrices need", i64(have), want);
}

// The shared core of axahalf and dxdhalf: R_c -= g A X_c A over the packed
// elements.
void axa(std::string_view label, std::span<double> w, i64 n, i64 ntri, std::span<const double> a,
         std::span<const double> x, double g, std::span<double> r)
{
    // The lengths are checked before the first write, so a refused call leaves r unchanged.
    // Forming X_c A first and then A (X_c A) costs two n^3 products instead of one n^4 sum.
    need(label, w.size(), 3 * n * n);
    need(label, a.size(), ntri);
    need(label, x.size(), 3 * ntri);
    need(label, r.size(), 3 * ntri);
    for (i64 c = 0; c < 3; ++c) {
        const double* xc = x.data() + c * ntri;
        double* p = w.data() + c * n * n;
        for (i64 j = 1; j <= n; ++j)
            for (i64 i = 1; i <= n; ++i) {
                // X_c A is in general not symmetric although both factors are, so all n^2 elements
                // are formed and kept by columns.
                double s = 0.0;
                for (i64 k = 1; k <= n; ++k)
                    s += xc[pk(i, k)] * a[std::size_t(pk(k, j))];
                p[(j - 1) * n + i - 1] = s;
            }
        double* rc = r.data() + c * ntri;
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= i; ++j) {
                // A X_c A is symmetric again, so the lower triangle is enough. X_c is no longer
                // read here, but A is, so r must not overlap A.
                double s = 0.0;
                for (i64 k = 1; k <= n; ++k)
                    s += a[std::size_t(pk(i, k))] * p[(j - 1) * n + k - 1];
                rc[pk(i, j)] -= g * s;
            }
    }
}

} // namespace

void dxdhalf(std::span<double> w, std::int64_t n, std::int64_t ntri, std::span<const double> a,
             std::span<const double> x, double f, std::span<double> r)
{
    axa("dxdhalf", w, n, ntri, a, x, 0.5 * f, r);
}

void axahalf(std::span<double> w, std::int64_t n, std::int64_t ntri, std::span<const double> a,
             std::span<const double> x, std::span<double> r)
{
    axa("axahalf", w, n, ntri, a, x, 0.5, r);
}

void rhsdsd(std::span<double> r, std::int64_t n, std::int64_t ntri, std::span<const double> d0,
            std::span<const double> s, std::span<const double> s1, std::span<double> t, double f)
{
    need("rhsdsd", t.size(), 3 * ntri);
    // Asks for at least one value, so that n = 0 still yields a block for retmem to give back.
    const i64 iw = getmem(std::max<i64>(3 * n * n, 1));
    const std::span<double> w = work_span(iw, std::max<i64>(3 * n * n, 1));
    // axahalf subtracts from what it finds, so T has to start from zero.
    for (i64 k = 0; k < 3 * ntri; ++k)
        t[std::size_t(k)] = 0.0;
    axahalf(w, n, ntri, d0, s1, t);
    // T holds -D0 S1_c D0 / 2 at this point; the sign is turned before T is used as a factor.
    for (i64 k = 0; k < 3 * ntri; ++k)
        t[std::size_t(k)] = -t[std::size_t(k)];
    // The scratch is reused, as the first product is finished. For n = 1, D0 = 2, S = 1, S1 = 3
    // and f = 1, T is 6 and R drops by 3.
    dxdhalf(w, n, ntri, s, t, f, r);
    retmem(1);
}

void yaxsym(std::int64_t n, std::int64_t ntri, std::span<const double> a, std::span<const double> x,
            std::span<const double> y, std::span<double> out)
{
    need("yaxsym", a.size(), n * n);
    need("yaxsym", x.size(), 3 * ntri);
    need("yaxsym", y.size(), 3 * ntri);
    need("yaxsym", out.size(), 3 * n * n);
    // One square serves all three components in turn. The whole product is needed before any
    // output element, because each one also takes the transposed element of A X_c.
    std::vector<double> ax(std::size_t(n * n));
    for (i64 c = 0; c < 3; ++c) {
        const double* xc = x.data() + c * ntri;
        const double* yc = y.data() + c * ntri;
        double* o = out.data() + c * n * n;
        for (i64 j = 1; j <= n; ++j)
            for (i64 i = 1; i <= n; ++i) {
                double s = 0.0;
                for (i64 k = 1; k <= n; ++k)
                    s += a[std::size_t((k - 1) * n + i - 1)] * xc[pk(k, j)];
                ax[std::size_t((j - 1) * n + i - 1)] = s;
            }
        // The result is symmetric but is written as a full square, both halves computed from the
        // same three terms.
        for (i64 j = 1; j <= n; ++j)
            for (i64 i = 1; i <= n; ++i)
                o[(j - 1) * n + i - 1] = yc[pk(i, j)] - ax[std::size_t((j - 1) * n + i - 1)] -
                                         ax[std::size_t((i - 1) * n + j - 1)];
    }
}

void rhsprod3(bool half, std::int64_t n, std::int64_t ntri, std::span<const double> p, std::span<const double> m,
              std::span<const double> q, std::span<const double> r, std::span<const double> x, std::span<double> w,
              std::span<double> out)
{
    need("rhsprod3", p.size(), ntri);
    need("rhsprod3", m.size(), n * n);
    for (const std::size_t size : {q.size(), r.size(), x.size(), out.size()})
        need("rhsprod3", size, 3 * ntri);
    need("rhsprod3", w.size(), 3 * n * n);
    // Each component uses its own square of w twice, first for X M and then for P (Q + R); on
    // return w holds the second product.
    for (i64 c = 0; c < 3; ++c) {
        const double* xc = x.data() + c * ntri;
        const double* qc = q.data() + c * ntri;
        const double* rc = r.data() + c * ntri;
        double* wc = w.data() + c * n * n;
        double* o = out.data() + c * ntri;
        // W = X M; Out = W + W^T.
        for (i64 j = 1; j <= n; ++j)
            for (i64 i = 1; i <= n; ++i) {
                double s = 0.0;
                for (i64 k = 1; k <= n; ++k)
                    s += xc[pk(i, k)] * m[std::size_t((j - 1) * n + k - 1)];
                wc[(j - 1) * n + i - 1] = s;
            }
        // Assigns rather than adds, so earlier contents of out do not matter; a diagonal element
        // becomes 2 W(i, i). Since this precedes the reading of Q and R, out must not share
        // storage with them.
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= i; ++j)
                o[pk(i, j)] = wc[(j - 1) * n + i - 1] + wc[(i - 1) * n + j - 1];
        // W = P (Q + R); Out += W P.
        for (i64 j = 1; j <= n; ++j)
            for (i64 i = 1; i <= n; ++i) {
                // Q and R are added inside the sum, which saves a second pair of matrix products.
                double s = 0.0;
                for (i64 k = 1; k <= n; ++k)
                    s += p[std::size_t(pk(i, k))] * (qc[pk(k, j)] + rc[pk(k, j)]);
                wc[(j - 1) * n + i - 1] = s;
            }
        for (i64 i = 1; i <= n; ++i)
            for (i64 j = 1; j <= i; ++j) {
                // P (Q + R) P is symmetric, so only the packed elements are computed and added to
                // the first term.
                double s = 0.0;
                for (i64 k = 1; k <= n; ++k)
                    s += wc[(k - 1) * n + i - 1] * p[std::size_t(pk(k, j))];
                o[pk(i, j)] += s;
            }
        // Comes last so that the halving covers both terms.
        if (half)
            for (i64 k = 0; k < ntri; ++k)
                o[k] *= 0.5;
    }
}

void ppwrite(std::int64_t rec, std::int64_t n, std::span<const double> p1, std::span<const double> p2,
             std::span<double> w)
{
    const i64 ntri = n * (n + 1) / 2;
    need("ppwrite", p1.size(), ntri);
    need("ppwrite", p2.size(), ntri);
    need("ppwrite", w.size(), n * n);
    // The product of two symmetric matrices is in general not symmetric, so the record takes the
    // full n^2 values and not a triangle.
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= n; ++i) {
            double s = 0.0;
            for (i64 k = 1; k <= n; ++k)
                s += p1[std::size_t(pk(i, k))] * p2[std::size_t(pk(k, j))];
            w[std::size_t((j - 1) * n + i - 1)] = s;
        }
    wrdirect(60, rec, n * n, w);
}

// Both positions count from 1 and are checked before use. k = 0 with j = i replaces the value in
// place, and v(i) must be positive for a finite result: v(i) = 4 stores 0.5.
void invsqrt1(std::int64_t i, std::int64_t j, std::int64_t k, std::span<double> v)
{
    if (i < 1 || j + k < 1 || i > i64(v.size()) || j + k > i64(v.size()))
        fatalerr(1, "invsqrt1", "position outside the array", i, j + k);
    v[std::size_t(j + k - 1)] = 1.0 / std::sqrt(v[std::size_t(i - 1)]);
}

void subsolve(std::int64_t m, std::span<double> mat, std::span<double> b, std::span<double> x)
{
    // An empty system returns at once and leaves x untouched.
    if (m < 1)
        return;
    need("subsolve", mat.size(), m * m);
    need("subsolve", b.size(), m);
    need("subsolve", x.size(), m);
    constexpr double tiny = 1.0e-15;
    for (i64 i = 0; i < m; ++i) {
        // Divides row i and b(i) by the diagonal element, which keeps the solution and makes the
        // diagonal 1. A row (4, 2) with b = 8 becomes (1, 0.5) with b = 2. A diagonal of at most
        // 1e-15 in size leaves its row unscaled, avoiding a division by almost zero.
        const double d = mat[std::size_t(i * m + i)];
        const double s = std::abs(d) > tiny ? 1.0 / d : 1.0;
        b[std::size_t(i)] *= s;
        for (i64 k = 0; k < m; ++k)
            mat[std::size_t(k * m + i)] *= s;
    }
    std::vector<std::int64_t> prow(static_cast<std::size_t>(m)), pcol(static_cast<std::size_t>(m));
    const double det = gjinvert(mat.first(std::size_t(m * m)), m, tiny, prow, pcol);
    // The determinant is that of the scaled matrix, so the overall size of a row does not decide
    // whether the system counts as singular. Otherwise mat now holds the inverse and x is its
    // product with the scaled b.
    if (std::abs(det) > tiny) {
        for (i64 i = 0; i < m; ++i) {
            double s = 0.0;
            for (i64 k = 0; k < m; ++k)
                s += mat[std::size_t(k * m + i)] * b[std::size_t(k)];
            x[std::size_t(i)] = s;
        }
    } else {
        for (i64 i = 0; i < m; ++i)
            x[std::size_t(i)] = 1.0;
    }
}

void cpblock(std::span<const double> src, std::int64_t lda, std::span<double> dst, std::int64_t m)
{
    if (m < 1)
        return;
    // The last column needs only its first m values, not a full lda: with lda = 10 and m = 3 the
    // source must hold 23 values.
    need("cpblock", src.size(), lda * (m - 1) + m);
    need("cpblock", dst.size(), m * m);
    for (i64 j = 0; j < m; ++j)
        for (i64 i = 0; i < m; ++i)
            dst[std::size_t(j * m + i)] = src[std::size_t(j * lda + i)];
}

// The caller guarantees n values in each span; n below 1 does nothing.
void vadd(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> c)
{
    for (i64 i = 0; i < n; ++i)
        c[std::size_t(i)] = a[std::size_t(i)] + b[std::size_t(i)];
}

void vsub(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> c)
{
    for (i64 i = 0; i < n; ++i)
        c[std::size_t(i)] = a[std::size_t(i)] - b[std::size_t(i)];
}

} // namespace zam
