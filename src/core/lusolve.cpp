// LU decomposition with implicit row scaling, substitution and inverse.
// Indices in the formulas of this file are 1-based; the accessors shift to
// the 0-based spans once.
#include "core/lusolve.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "core/vectors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include <vector>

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
    // The multipliers of the finished columns, row by row (lower[(i - 1) n
    // + k - 1] = A(i, k), k < i): every sum below runs along one row of
    // them and down one column of A, in the order of the plain loops.
    std::vector<double> lower(static_cast<std::size_t>(n * n));
    const auto L = [&](i64 i) { return lower.data() + (i - 1) * n - 1; };
    for (i64 j = 1; j <= n; ++j) {
        const double* column = &A(1, j) - 1;
        for (i64 i = 1; i < j; ++i) {
            double sum = A(i, j);
            const double* row = L(i);
            for (i64 k = 1; k < i; ++k)
                sum -= row[k] * column[k];
            A(i, j) = sum;
        }
        double big = 0.0;
        i64 imax = j;
        for (i64 i = j; i <= n; ++i) {
            double sum = A(i, j);
            const double* row = L(i);
            for (i64 k = 1; k < j; ++k)
                sum -= row[k] * column[k];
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
            std::swap_ranges(L(imax) + 1, L(imax) + j, L(j) + 1);
            parity = -parity;
            VV(imax) = VV(j);
        }
        indx[j - 1] = imax;
        if (big <= singular_pivot)
            return true;
        if (j != n) {
            const double pivot = A(j, j);
            for (i64 i = j + 1; i <= n; ++i) {
                A(i, j) /= pivot;
                L(i)[j] = A(i, j);
            }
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

namespace {

using lanes::D2;

// lusolve over the factors held row by row (rows[(i - 1) n + j - 1] =
// A(i, j)) for two right-hand sides at once, held side by side in pairs
// (pair[2 (i - 1) + side]). Each side gets the operations of lusolve in
// their order, its own leading zeros skipped as lusolve skips them, so
// each comes out as lusolve would give it. The pivots have been checked.
void solve_pair_by_rows(const std::vector<double>& rows, i64 n, std::span<const i64> indx, std::vector<double>& pair)
{
    auto at = [&](i64 i) { return pair.data() + 2 * (i - 1); };
    i64 first[2] = {0, 0};
    for (i64 i = 1; i <= n; ++i) {
        const i64 ip = indx[i - 1];
        double sum[2] = {at(ip)[0], at(ip)[1]};
        at(ip)[0] = at(i)[0];
        at(ip)[1] = at(i)[1];
        const double* row = rows.data() + (i - 1) * n;
        bool started[2];
        for (int side = 0; side < 2; ++side) {
            started[side] = first[side] != 0;
            if (!started[side] && sum[side] != 0.0)
                first[side] = i;
        }
        if (started[0] && started[1]) {
            // The side that started first takes its earlier terms alone.
            const int early = first[0] <= first[1] ? 0 : 1;
            const i64 both = std::max(first[0], first[1]);
            for (i64 j = first[early]; j < both; ++j)
                sum[early] -= row[j - 1] * at(j)[early];
            D2 s = {sum[0], sum[1]};
            for (i64 j = both; j < i; ++j) {
                const D2 r = {row[j - 1], row[j - 1]};
                s -= r * lanes::load<D2>(at(j));
            }
            sum[0] = s[0];
            sum[1] = s[1];
        } else {
            for (int side = 0; side < 2; ++side)
                if (started[side])
                    for (i64 j = first[side]; j < i; ++j)
                        sum[side] -= row[j - 1] * at(j)[side];
        }
        at(i)[0] = sum[0];
        at(i)[1] = sum[1];
    }
    for (i64 i = n; i >= 1; --i) {
        const double* row = rows.data() + (i - 1) * n;
        D2 s = lanes::load<D2>(at(i));
        for (i64 j = i + 1; j <= n; ++j) {
            const D2 r = {row[j - 1], row[j - 1]};
            s -= r * lanes::load<D2>(at(j));
        }
        const D2 d = {row[i - 1], row[i - 1]};
        lanes::store(at(i), s / d);
    }
}

} // namespace

bool luinvert(std::span<double> a, i64 n, std::span<double> vv, std::span<i64> indx, std::span<double> y)
{
    int parity = 1;
    if (ludecomp(a, n, vv, indx, parity))
        return true;
    if (n <= 0)
        return false;
    need(y, n * n, "luinvert", "inverse array shorter than its order");
    for (i64 i = 1; i <= n; ++i)
        if (indx[i - 1] < 1 || indx[i - 1] > n)
            fatalerr(1, "lusolve", "pivot row out of range", indx[i - 1], n);
    // n solves read every row of the factors n times: a row-wise copy keeps
    // those reads in order through memory.
    std::vector<double> rows(static_cast<std::size_t>(n * n));
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < n; ++i)
            rows[static_cast<std::size_t>(i * n + j)] = a[static_cast<std::size_t>(j * n + i)];
    zerovec(y, n * n);
    // The columns of the inverse two at a time (the last one of an odd
    // order alone, by lusolve itself).
    std::vector<double> pair(static_cast<std::size_t>(2 * n));
    i64 j = 0;
    for (; j + 1 < n; j += 2) {
        std::fill(pair.begin(), pair.end(), 0.0);
        pair[static_cast<std::size_t>(2 * j)] = 1.0;
        pair[static_cast<std::size_t>(2 * (j + 1) + 1)] = 1.0;
        solve_pair_by_rows(rows, n, indx, pair);
        for (i64 i = 0; i < n; ++i) {
            y[j * n + i] = pair[static_cast<std::size_t>(2 * i)];
            y[(j + 1) * n + i] = pair[static_cast<std::size_t>(2 * i + 1)];
        }
    }
    if (j < n) {
        y[j * n + j] = 1.0;
        lusolve(a, n, indx, y.subspan(j * n, n));
    }
    return false;
}

} // namespace zam
