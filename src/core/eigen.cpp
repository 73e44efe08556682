// Symmetric eigensolvers (the program's own Householder/QL solver and thin
// LAPACK wrappers) and the packed-triangle helpers. Indices in the formulas
// of this file are 1-based, as in the packed-triangle convention; the small
// accessors below do the shift to the 0-based spans once.
#include "core/eigen.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/pool.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Sweeps of the QL iteration allowed for one eigenvalue. A sound matrix
// needs two or three; the limit only turns a matrix that can never converge
// (non-finite elements, overflow) into a fatal error instead of a hang.
constexpr i64 max_ql_sweeps = 50;

i64 packed_size(i64 n) { return (n % 2 == 0) ? (n / 2) * (n + 1) : n * ((n + 1) / 2); }

// Position (0-based) of packed element (r, c), r <= c, 1-based.
i64 packed_at(i64 r, i64 c) { return packed_size(c - 1) + r - 1; }

template <class T>
void need(std::span<T> view, i64 count, std::string_view label, std::string_view what)
{
    if (count > static_cast<i64>(view.size()))
        fatalerr(1, label, what, count, static_cast<i64>(view.size()));
}

// Elements a square array of n columns with leading dimension ld must hold:
// the last column needs only its first n rows.
i64 square_extent(i64 ld, i64 n) { return n < 1 ? 0 : (n - 1) * ld + n; }

// LAPACK's behaviour on NaN or infinite elements is not defined; stop
// before handing them over.
void need_finite(std::span<const double> values, std::string_view label)
{
    for (std::size_t k = 0; k < values.size(); ++k)
        if (!std::isfinite(values[k]))
            fatalerr(1, label, "matrix element is not a finite number, position", static_cast<i64>(k) + 1, 0);
}

la::Int lapack_order(i64 n, std::string_view label)
{
    if (n < 0)
        fatalerr(1, label, "negative matrix order", n, 0);
    if (n > std::numeric_limits<la::Int>::max())
        fatalerr(1, label, "matrix order too large for LAPACK", n, std::numeric_limits<la::Int>::max());
    return static_cast<la::Int>(n);
}

// Column-major access with a leading dimension, 1-based.
template <class T>
class Square {
public:
    Square(T* data, i64 ld) : data_(data), ld_(ld) {}
    T& operator()(i64 i, i64 j) const { return data_[(j - 1) * ld_ + (i - 1)]; }

private:
    T* data_;
    i64 ld_;
};

// The DSPEVX call shared by sdiaglow and sdiagall.
void packed_eigen(std::span<double> ap, std::span<double> z, std::span<double> w, i64 n, char range, i64 k,
                  double abstol, std::string_view label)
{
    const la::Int order = lapack_order(n, label);
    if (n == 0)
        return;
    if (k < 1 || k > n)
        fatalerr(1, label, "number of eigenpairs out of range", k, n);
    need(ap, packed_size(n), label, "packed matrix shorter than its order");
    need(w, n, label, "eigenvalue vector shorter than the order");
    need(z, n * k, label, "eigenvector array too short");
    need_finite(ap.first(static_cast<std::size_t>(packed_size(n))), label);

    const i64 real_work = getmem(8 * n);
    const i64 int_work = getmem(5 * n);
    const i64 fail_index = getmem(n);
    // DSPEVX sees the integer blocks as plain 4-byte arrays from the first
    // byte of their words, the layout the pool promises for integer blocks.
    auto* iwork = reinterpret_cast<la::Int*>(detail::work_bytes(int_work, 5 * n, 4));
    auto* ifail = reinterpret_cast<la::Int*>(detail::work_bytes(fail_index, n, 4));
    la::Int found = 0;
    // The value bounds are not used for a range by index.
    const la::Int info = la::dspevx('V', range, 'U', order, ap.data(), 0.0, 0.0, 1, static_cast<la::Int>(k), abstol, &found,
                                    w.data(), z.data(), order, work_span(real_work, 8 * n).data(), iwork, ifail);
    retmem(3);
    // A failed reduction or missing eigenvectors would leave the caller with
    // numbers that look like a result.
    if (info != 0)
        fatalerr(1, label, "DSPEVX failed, info and order", info, n);
    if (found != k)
        fatalerr(1, label, "DSPEVX found too few eigenpairs", found, k);
}

} // namespace

void symdiag(i64 ld, i64 n, std::span<const double> a, std::span<double> d, std::span<double> v)
{
    if (n < 1 || n > ld)
        fatalerr(1, "symdiag", "order out of range, order and leading dimension", n, ld);
    need(a, square_extent(ld, n), "symdiag", "matrix shorter than its dimensions");
    need(v, square_extent(ld, n), "symdiag", "eigenvector array shorter than its dimensions");
    need(d, n, "symdiag", "eigenvalue vector shorter than the order");

    const Square<const double> A(a.data(), ld);
    const Square<double> V(v.data(), ld);
    auto D = [&](i64 i) -> double& { return d[i - 1]; };

    // Step 1: the lower triangle into V. A and V may share storage, so A is
    // never read after this loop.
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = j; i <= n; ++i) {
            const double x = A(i, j);
            if (!std::isfinite(x))
                fatalerr(1, "symdiag", "matrix element is not a finite number", i, j);
            V(i, j) = x;
        }
    if (n == 1) {
        D(1) = V(1, 1);
        V(1, 1) = 1.0;
        return;
    }

    // The reduction skips a row whose squared length is below 1e-200 as if
    // it were already reduced, and squares of elements near the top of the
    // range overflow. A matrix whose largest element is far from 1 is
    // therefore scaled by a power of two first; that scaling is exact, so
    // matrices of ordinary size see exactly the unscaled arithmetic.
    double largest = 0.0;
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = j; i <= n; ++i)
            largest = std::max(largest, std::abs(V(i, j)));
    int scale_exponent = 0;
    if (largest > 0.0 && (largest < 0x1p-200 || largest > 0x1p200)) {
        std::frexp(largest, &scale_exponent);
        for (i64 j = 1; j <= n; ++j)
            for (i64 i = j; i <= n; ++i)
                V(i, j) = std::ldexp(V(i, j), -scale_exponent);
    }

    std::vector<double> off(static_cast<std::size_t>(n));
    auto E = [&](i64 i) -> double& { return off[static_cast<std::size_t>(i - 1)]; };

    // Step 2: Householder reduction, last row first.
    for (i64 i = n; i >= 2; --i) {
        const i64 l = i - 1;
        const double f = V(i, l);
        if (l == 1) {
            D(i) = 0.0;
            E(l) = f;
            continue;
        }
        double sigma = 0.0;
        for (i64 k = 1; k <= l - 1; ++k)
            sigma += V(i, k) * V(i, k);
        const double h = f * f + sigma;
        if (h < 1e-200 || !(sigma > 0.0)) {
            D(i) = 0.0;
            E(l) = f;
            continue;
        }
        const double g = (f > 0.0) ? -std::sqrt(h) : std::sqrt(h);
        const double hh = h - f * g;
        V(i, l) = f - g;
        double ff = 0.0;
        for (i64 j = 1; j <= l; ++j) {
            V(j, i) = V(i, j) / hh;
            double along_row = 0.0;
            for (i64 k = 1; k <= j; ++k)
                along_row += V(j, k) * V(i, k);
            double down_column = 0.0;
            for (i64 k = j + 1; k <= l; ++k)
                down_column += V(k, j) * V(i, k);
            E(j) = (along_row + down_column) / hh;
            ff += E(j) * V(i, j);
        }
        const double kk = ff / (hh + hh);
        for (i64 k = 1; k <= l; ++k)
            E(k) -= kk * V(i, k);
        for (i64 j = 1; j <= l; ++j) {
            const double vij = V(i, j);
            const double ej = E(j);
            for (i64 k = 1; k <= j; ++k)
                V(j, k) = V(j, k) - vij * E(k) - ej * V(i, k);
        }
        D(i) = hh;
        E(l) = g;
    }

    // Step 3: accumulate the transformations into V.
    D(1) = V(1, 1);
    V(1, 1) = 1.0;
    for (i64 i = 2; i <= n; ++i) {
        const i64 l = i - 1;
        if (D(i) > 0.0) {
            for (i64 j = 1; j <= l; ++j) {
                double q = 0.0;
                for (i64 k = 1; k <= l; ++k)
                    q += V(i, k) * V(k, j);
                for (i64 k = 1; k <= l; ++k)
                    V(k, j) -= q * V(k, i);
            }
        }
        D(i) = V(i, i);
        V(i, i) = 1.0;
        for (i64 j = 1; j <= l; ++j) {
            V(i, j) = 0.0;
            V(j, i) = 0.0;
        }
    }
    E(n) = 0.0;

    // Step 4: implicit QL with an explicit shift. The comparisons are written
    // so that a NaN never counts as converged.
    double shift = 0.0;
    double tol = 0.0;
    for (i64 l = 1; l <= n; ++l) {
        const double local = 1e-14 * (std::abs(D(l)) + std::abs(E(l)));
        if (local > tol)
            tol = local;
        i64 m = l;
        while (m < n && !(std::abs(E(m)) <= tol))
            ++m;
        if (m > l) {
            i64 sweeps = 0;
            do {
                if (++sweeps > max_ql_sweeps)
                    fatalerr(1, "symdiag", "QL iterations do not converge, eigenvalue and sweeps", l, max_ql_sweeps);
                double p = (D(l + 1) - D(l)) * 0.5 / E(l);
                double r = std::sqrt(p * p + 1.0);
                p = (p >= 0.0) ? p + r : p - r;
                const double s0 = D(l) - E(l) / p;
                for (i64 k = l; k <= n; ++k)
                    D(k) -= s0;
                shift += s0;

                p = D(m);
                double c = 1.0;
                double s = 0.0;
                for (i64 i = m - 1; i >= l; --i) {
                    const double g = c * E(i);
                    const double h = c * p;
                    if (std::abs(E(i)) <= std::abs(p)) {
                        // p = e(i) = 0 is an exact decoupling: the identity
                        // rotation, not 0/0.
                        const double tau = (p == 0.0) ? 0.0 : E(i) / p;
                        r = std::sqrt(tau * tau + 1.0);
                        E(i + 1) = s * p * r;
                        s = tau / r;
                        c = 1.0 / r;
                    } else {
                        const double tau = p / E(i);
                        r = std::sqrt(tau * tau + 1.0);
                        E(i + 1) = s * E(i) * r;
                        s = 1.0 / r;
                        c = tau / r;
                    }
                    p = c * D(i) - s * g;
                    D(i + 1) = h + s * (c * g + s * D(i));
                    for (i64 k = 1; k <= n; ++k) {
                        const double upper = V(k, i + 1);
                        const double lower = V(k, i);
                        V(k, i + 1) = c * upper + s * lower;
                        V(k, i) = c * lower - s * upper;
                    }
                }
                E(l) = s * p;
                D(l) = c * p;
            } while (!(std::abs(E(l)) <= tol));
        }
        D(l) += shift;
    }
    for (i64 l = 1; l <= n; ++l) {
        D(l) = std::ldexp(D(l), scale_exponent);
        // An eigenvalue beyond the range of a double (a matrix with elements
        // near the largest double) cannot be returned.
        if (!std::isfinite(D(l)))
            fatalerr(1, "symdiag", "eigenvalue is not a finite number", l, n);
    }

    // Step 5: ascending order; the first of equal values stays first.
    for (i64 i = 1; i < n; ++i) {
        i64 j = i;
        for (i64 k = i + 1; k <= n; ++k)
            if (D(k) < D(j))
                j = k;
        if (j != i) {
            std::swap(D(i), D(j));
            for (i64 k = 1; k <= n; ++k)
                std::swap(V(k, i), V(k, j));
        }
    }
}

void sdiaglow(std::span<double> ap, std::span<double> z, std::span<double> w, i64 n, i64 k)
{
    packed_eigen(ap, z, w, n, 'I', k, 2.0 * la::dlamch('S'), "sdiaglow");
}

void sdiagall(std::span<double> ap, std::span<double> z, std::span<double> w, i64 n)
{
    packed_eigen(ap, z, w, n, 'A', n, 0.0, "sdiagall");
}

void lapdiag(std::span<double> a, i64 n, std::span<double> work, std::span<double> w)
{
    const la::Int order = lapack_order(n, "lapdiag");
    if (n == 0)
        return;
    need(a, n * n, "lapdiag", "matrix shorter than its order");
    need(w, n, "lapdiag", "eigenvalue vector shorter than the order");
    // Only the upper triangle is read.
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= j; ++i)
            if (!std::isfinite(a[(j - 1) * n + i - 1]))
                fatalerr(1, "lapdiag", "matrix element is not a finite number", i, j);
    // DSYEV wants at least 3n - 1 reals, more than n*n for n = 2; the small
    // orders get a local scratch instead of the caller's.
    double small[10];
    double* scratch = small;
    la::Int length = 10;
    if (n >= 4) {
        if (n * n > std::numeric_limits<la::Int>::max())
            fatalerr(1, "lapdiag", "matrix order too large for LAPACK", n, 0);
        need(work, n * n, "lapdiag", "work array shorter than order squared");
        scratch = work.data();
        length = static_cast<la::Int>(n * n);
    }
    const la::Int info = la::dsyev('V', 'U', order, a.data(), order, w.data(), scratch, length);
    if (info != 0)
        fatalerr(1, "lapdiag", "DSYEV failed, info and order", info, n);
}

void packsym(std::span<const double> sq, std::span<double> packed, i64 n)
{
    if (n <= 0)
        return;
    need(sq, n * n, "packsym", "square array shorter than its order");
    need(packed, packed_size(n), "packsym", "packed matrix shorter than its order");
    const Square<const double> S(sq.data(), n);
    for (i64 c = 1; c <= n; ++c)
        for (i64 r = 1; r <= c; ++r)
            packed[packed_at(r, c)] = S(r, c);
}

void unpacksym(std::span<const double> packed, std::span<double> full, double f, i64 n)
{
    if (n <= 0)
        return;
    need(packed, packed_size(n), "unpacksym", "packed matrix shorter than its order");
    need(full, n * n, "unpacksym", "square array shorter than its order");
    const Square<double> F(full.data(), n);
    const double af = std::abs(f);
    for (i64 c = 1; c <= n; ++c) {
        for (i64 r = 1; r < c; ++r) {
            const double p = packed[packed_at(r, c)];
            F(r, c) = af * p;
            F(c, r) = f * p;
        }
        F(c, c) = af * packed[packed_at(c, c)] * (f + af) / 2.0;
    }
}

void expandsym(i64 n, std::span<const double> packed, std::span<double> full)
{
    if (n <= 0)
        return;
    need(packed, packed_size(n), "expandsym", "packed matrix shorter than its order");
    need(full, n * n, "expandsym", "square array shorter than its order");
    const Square<double> F(full.data(), n);
    for (i64 c = 1; c <= n; ++c)
        for (i64 r = 1; r <= c; ++r) {
            const double p = packed[packed_at(r, c)];
            F(r, c) = p;
            F(c, r) = p;
        }
}

void expandsym2(std::span<const double> packed, std::span<double> full, i64 n)
{
    expandsym(n, packed, full);
}

double trsymprod(std::span<const double> p, std::span<const double> q, i64 n)
{
    if (n <= 0)
        return 0.0;
    const i64 npacked = packed_size(n);
    need(p, npacked, "trsymprod", "packed matrix shorter than its order");
    need(q, npacked, "trsymprod", "packed matrix shorter than its order");
    // Every off-diagonal product appears twice in the trace, the diagonal
    // ones once.
    double all = 0.0;
    for (i64 k = 0; k < npacked; ++k)
        all += p[k] * q[k];
    double diagonal = 0.0;
    for (i64 i = 1; i <= n; ++i)
        diagonal += p[packed_at(i, i)] * q[packed_at(i, i)];
    return 2.0 * all - diagonal;
}

void packmv(std::span<const double> s, std::span<const double> x, std::span<double> y, i64 n)
{
    if (n <= 0)
        return;
    need(s, packed_size(n), "packmv", "packed matrix shorter than its order");
    need(x, n, "packmv", "vector shorter than the order");
    need(y, n, "packmv", "vector shorter than the order");
    for (i64 i = 1; i <= n; ++i) {
        double sum = 0.0;
        for (i64 j = 1; j <= n; ++j)
            sum += s[j <= i ? packed_at(j, i) : packed_at(i, j)] * x[j - 1];
        y[i - 1] = sum;
    }
}

} // namespace zam
