// Matrix and list utilities of the local MP2 set-up (see lmp2util.hpp).
#include "mp2/local/lmp2util.hpp"

#include "core/eigen.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace zam {

using i64 = std::int64_t;

void gathcol2(std::span<const double> a, std::span<double> b, i64 m, i64 n, std::span<const std::int16_t> list)
{
    for (i64 v = 0; v < n; ++v)
        for (i64 r = 0; r < m; ++r)
            b[std::size_t(v * m + r)] = a[std::size_t((list[std::size_t(v)] - 1) * m + r)];
}

// B is packed to leading dimension n, not lda, so B must be addressed with n by whoever reads it.
void gathrow2(std::span<const double> a, std::span<double> b, i64 lda, i64 ncol, i64 n,
              std::span<const std::int16_t> list)
{
    for (i64 v = 0; v < ncol; ++v)
        for (i64 r = 0; r < n; ++r)
            b[std::size_t(v * n + r)] = a[std::size_t(v * lda + list[std::size_t(r)] - 1)];
}

void gathrowsq(std::span<const double> a, std::span<double> b, i64 m, i64 n, std::span<const std::int16_t> list)
{
    gathrow2(a, b, m, m, n, list);
}

// The dimensions come as rows n, then columns m. The columns must be nonzero, since each is
// divided by its own length.
void colnorm(std::span<double> a, i64 n, i64 m)
{
    for (i64 k = 0; k < m; ++k) {
        double sum = 0.0;
        for (i64 r = 0; r < n; ++r)
            sum += a[std::size_t(k * n + r)] * a[std::size_t(k * n + r)];
        const double length = std::sqrt(sum);
        for (i64 r = 0; r < n; ++r)
            a[std::size_t(k * n + r)] /= length;
    }
}

// Diagonalises S = V e V^T and forms V e^(-1/2) V^T. S must be positive definite, because the
// square root and the reciprocal of every eigenvalue are taken.
void sinvhalf(std::span<const double> s, std::span<double> x, std::span<double> v, std::span<double> e, i64 n)
{
    std::vector<double> full(std::size_t(n * n));
    expandsym(n, s, full);
    symdiag(n, n, full, e, v);
    // Only e[0] is tested, which relies on the eigenvalues coming in ascending order. The warning
    // does not stop the calculation.
    if (e[0] < 1.0e-7) {
        const int iout = igetival("iout");
        io::write_line(iout, "");
        io::write_line(iout, "");
        io::write_line(iout, "  ********* WARNING   EIGENVALUE OF OVERLAP:" + io::edit_f(e[0], 15, 10));
    }
    // From here e holds the inverse square roots and no longer the eigenvalues: 4 becomes 0.5.
    for (i64 k = 0; k < n; ++k)
        e[std::size_t(k)] = 1.0 / std::sqrt(e[std::size_t(k)]);
    // Only j <= i is summed and the value is stored in both places, which makes X exactly
    // symmetric.
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (i64 k = 0; k < n; ++k)
                sum += v[std::size_t(k * n + i)] * v[std::size_t(k * n + j)] * e[std::size_t(k)];
            x[std::size_t(j * n + i)] = sum;
            x[std::size_t(i * n + j)] = sum;
        }
}

// The choice is greedy in column order: if two core orbitals both peak at function 5, the first
// takes it and the second falls back on its next largest coefficient. There must be no more core
// orbitals than functions.
void coreaos(std::span<double> a, i64 ncore, i64 ncf, std::span<std::int32_t> list, std::int32_t iprint)
{
    const int iout = igetival("iout");
    for (i64 k = 0; k < ncore; ++k) {
        const i64 m = la::idamax(la::Int(ncf), a.data() + k * ncf, la::Int(1));
        if (iprint >= 3)
            lmp2::say(iout, "core:", k + 1, m);
        // Clearing row m in every core column keeps the later searches from finding this function
        // again.
        for (i64 c = 0; c < ncore; ++c)
            a[std::size_t(c * ncf + m - 1)] = 0.0;
        list[std::size_t(k)] = std::int32_t(m);
    }
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        for (i64 r = 1; r < ncore; ++r)
            if (list[std::size_t(r)] > list[std::size_t(r - 1)]) {
                std::swap(list[std::size_t(r)], list[std::size_t(r - 1)]);
                exchanged = true;
            }
    }
    if (iprint >= 2) {
        std::vector<io::FmtValue> items{io::FmtValue("CORE AOS:")};
        for (i64 k = 0; k < ncore; ++k)
            items.emplace_back(list[std::size_t(k)]);
        io::write_line(iout, io::list_directed(items));
    }
}

// Sorts twice: first all weights, with the numbers carried along, then the first m numbers alone.
// Weights (0.1, 0.9, 0.5) with m = 2 give the numbers (2, 3, 1) and then (3, 2) in front. m must
// not exceed n.
void rmvsel(i64 m, std::span<const double> a, i64 n, std::span<double> w, std::span<double> index)
{
    for (i64 i = 0; i < n; ++i) {
        double sum = 0.0;
        for (i64 k = 0; k < m; ++k)
            sum += a[std::size_t(k * n + i)] * a[std::size_t(k * n + i)];
        w[std::size_t(i)] = sum;
        index[std::size_t(i)] = double(i + 1);
    }
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        for (i64 r = 1; r < n; ++r)
            if (w[std::size_t(r)] > w[std::size_t(r - 1)]) {
                // Weight and number have to move together, or the numbers would no longer name the
                // rows the weights came from.
                std::swap(w[std::size_t(r)], w[std::size_t(r - 1)]);
                std::swap(index[std::size_t(r)], index[std::size_t(r - 1)]);
                exchanged = true;
            }
    }
    // This pass leaves w untouched, so the first m entries of w and index no longer correspond
    // afterwards.
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        for (i64 r = 1; r < m; ++r)
            if (index[std::size_t(r)] > index[std::size_t(r - 1)]) {
                std::swap(index[std::size_t(r)], index[std::size_t(r - 1)]);
                exchanged = true;
            }
    }
    std::vector<io::FmtValue> items{io::FmtValue("rmv")};
    for (i64 k = 0; k < m; ++k)
        items.emplace_back(index[std::size_t(k)]);
    io::write_line(igetival("iout"), io::list_directed(items));
}

void isort2(std::span<std::int16_t> list, i64 n)
{
    if (n < 2)
        return;
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        // The strict comparison leaves duplicates in place; exchanging equal neighbours would keep
        // the passes going forever.
        for (i64 r = 1; r < n; ++r)
            if (list[std::size_t(r)] < list[std::size_t(r - 1)]) {
                std::swap(list[std::size_t(r)], list[std::size_t(r - 1)]);
                exchanged = true;
            }
    }
}

} // namespace zam
