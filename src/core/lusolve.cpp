// LU decomposition with implicit row scaling, substitution and inverse.
// Indices in the formulas of this file are 1-based; the accessors shift to
// the 0-based spans once.
#include "core/lusolve.hpp"

#include "core/errors.hpp"
#include "core/vectors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace zam {

namespace {

using i64 = std::int64_t;

template <class T>
void need(std::span<T> view, i64 count, std::string_view label, std::string_view what)
{
    if (count > static_cast<i64>(view.size()))
        fatalerr(1, label, what, count, static_cast<i64>(view.size()));
}

template <class T>
class Square {
public:
    Square(T* data, i64 n) : data_(data), n_(n) {}
    T& operator()(i64 i, i64 j) const { return data_[(j - 1) * n_ + (i - 1)]; }

private:
    T* data_;
    i64 n_;
};

// A row whose largest element is below this counts as zero.
constexpr double zero_row = 1e-20;

} // namespace

bool ludecomp(std::span<double> a, i64 n, std::span<double> vv, std::span<i64> indx, int& parity)
{
    parity = 1;
    if (n <= 0)
        return false;
    need(a, n * n, "ludecomp", "matrix shorter than its order");
    need(vv, n, "ludecomp", "scale vector shorter than the order");
    need(indx, n, "ludecomp", "pivot vector shorter than the order");
    const Square<double> A(a.data(), n);
    auto VV = [&](i64 i) -> double& { return vv[i - 1]; };

    for (i64 i = 1; i <= n; ++i) {
        double big = 0.0;
        for (i64 j = 1; j <= n; ++j) {
            const double x = A(i, j);
            if (!std::isfinite(x))
                fatalerr(1, "ludecomp", "matrix element is not a finite number", i, j);
            big = std::max(big, std::abs(x));
        }
        if (big < zero_row)
            return true;
        VV(i) = 1.0 / big;
    }

    // A pivot that is zero up to the rounding of the elimination, measured
    // against its row's largest element, means a rank-deficient matrix.
    // Replacing it by a tiny number would hand the caller a solution of the
    // size 1/tiny that looks like a result.
    const double singular_pivot = static_cast<double>(n) * std::numeric_limits<double>::epsilon();
    for (i64 j = 1; j <= n; ++j) {
        for (i64 i = 1; i < j; ++i) {
            double sum = A(i, j);
            for (i64 k = 1; k < i; ++k)
                sum -= A(i, k) * A(k, j);
            A(i, j) = sum;
        }
        double big = 0.0;
        i64 imax = j;
        for (i64 i = j; i <= n; ++i) {
            double sum = A(i, j);
            for (i64 k = 1; k < j; ++k)
                sum -= A(i, k) * A(k, j);
            A(i, j) = sum;
            const double scaled = VV(i) * std::abs(sum);
            // ">=": among equal candidates the last row wins.
            if (scaled >= big) {
                big = scaled;
                imax = i;
            }
        }
        if (imax != j) {
            for (i64 k = 1; k <= n; ++k)
                std::swap(A(imax, k), A(j, k));
            parity = -parity;
            VV(imax) = VV(j);
        }
        indx[j - 1] = imax;
        if (big <= singular_pivot)
            return true;
        if (j != n) {
            const double pivot = A(j, j);
            for (i64 i = j + 1; i <= n; ++i)
                A(i, j) /= pivot;
        }
    }
    return false;
}

void lusolve(std::span<const double> a, i64 n, std::span<const i64> indx, std::span<double> b)
{
    if (n <= 0)
        return;
    need(a, n * n, "lusolve", "matrix shorter than its order");
    need(indx, n, "lusolve", "pivot vector shorter than the order");
    need(b, n, "lusolve", "right-hand side shorter than the order");
    const Square<const double> A(a.data(), n);
    auto B = [&](i64 i) -> double& { return b[i - 1]; };

    // Forward substitution; leading zeros of the permuted right-hand side
    // are skipped.
    i64 first = 0;
    for (i64 i = 1; i <= n; ++i) {
        const i64 ip = indx[i - 1];
        if (ip < 1 || ip > n)
            fatalerr(1, "lusolve", "pivot row out of range", ip, n);
        double sum = B(ip);
        B(ip) = B(i);
        if (first != 0) {
            for (i64 j = first; j < i; ++j)
                sum -= A(i, j) * B(j);
        } else if (sum != 0.0) {
            first = i;
        }
        B(i) = sum;
    }
    for (i64 i = n; i >= 1; --i) {
        double sum = B(i);
        for (i64 j = i + 1; j <= n; ++j)
            sum -= A(i, j) * B(j);
        B(i) = sum / A(i, i);
    }
}

bool luinvert(std::span<double> a, i64 n, std::span<double> vv, std::span<i64> indx, std::span<double> y)
{
    int parity = 1;
    if (ludecomp(a, n, vv, indx, parity))
        return true;
    if (n <= 0)
        return false;
    need(y, n * n, "luinvert", "inverse array shorter than its order");
    zerovec(y, n * n);
    for (i64 j = 0; j < n; ++j) {
        y[j * n + j] = 1.0;
        lusolve(a, n, indx, y.subspan(j * n, n));
    }
    return false;
}

} // namespace zam
