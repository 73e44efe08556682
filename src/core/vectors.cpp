// Vector helpers. Plain loops throughout, also where the classic family
// delegated to the BLAS: the results agree to rounding, the loops take 64-bit
// counts, and scaling by zero stays a multiplication (a NaN stays a NaN) on
// every BLAS build.
#include "core/vectors.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace zam {

namespace {

// A view shorter than the count is a caller's bug; stopping here keeps it
// from overwriting whatever lies behind the view.
template <class T>
void need(std::span<T> view, std::int64_t n, std::string_view label)
{
    if (n > static_cast<std::int64_t>(view.size()))
        fatalerr(1, label, "vector shorter than its element count", n, static_cast<std::int64_t>(view.size()));
}

// i(i+1)/2 without overflowing the product for rows up to 2^32.
std::int64_t triangle(std::int64_t i)
{
    return (i % 2 == 0) ? (i / 2) * (i + 1) : i * ((i + 1) / 2);
}

} // namespace

void zerovec(std::span<double> x, std::int64_t n)
{
    need(x, n, "zerovec");
    for (std::int64_t i = 0; i < n; ++i)
        x[i] = 0.0;
}

void izerovec(std::span<std::int32_t> ix, std::int64_t n)
{
    need(ix, n, "izerovec");
    for (std::int64_t i = 0; i < n; ++i)
        ix[i] = 0;
}

void copyvec(std::span<const double> from, std::span<double> to, std::int64_t n)
{
    need(from, n, "copyvec");
    need(to, n, "copyvec");
    for (std::int64_t i = 0; i < n; ++i)
        to[i] = from[i];
}

void veccopy(std::int64_t n, std::span<const double> from, std::span<double> to)
{
    need(from, n, "veccopy");
    need(to, n, "veccopy");
    for (std::int64_t i = 0; i < n; ++i)
        to[i] = from[i];
}

void icopyvec(std::int64_t n, std::span<const std::int32_t> from, std::span<std::int32_t> to)
{
    need(from, n, "icopyvec");
    need(to, n, "icopyvec");
    for (std::int64_t i = 0; i < n; ++i)
        to[i] = from[i];
}

void scalvec(std::span<double> x, double a, std::int64_t n)
{
    need(x, n, "scalvec");
    for (std::int64_t i = 0; i < n; ++i)
        x[i] *= a;
}

void vecscal(std::int64_t n, double a, std::span<double> x)
{
    need(x, n, "vecscal");
    for (std::int64_t i = 0; i < n; ++i)
        x[i] *= a;
}

void axpyvec(std::span<const double> x, double a, std::span<double> y, std::int64_t n)
{
    need(x, n, "axpyvec");
    need(y, n, "axpyvec");
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += a * x[i];
}

void addvec(std::span<const double> x, std::span<double> y, std::int64_t n)
{
    need(x, n, "addvec");
    need(y, n, "addvec");
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += x[i];
}

void sumvec(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> c)
{
    need(a, n, "sumvec");
    need(b, n, "sumvec");
    need(c, n, "sumvec");
    for (std::int64_t i = 0; i < n; ++i)
        c[i] = a[i] + b[i];
}

void subvec(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> c)
{
    need(a, n, "subvec");
    need(b, n, "subvec");
    need(c, n, "subvec");
    for (std::int64_t i = 0; i < n; ++i)
        c[i] = a[i] - b[i];
}

double dotvec(std::int64_t n, std::span<const double> a, std::span<const double> b)
{
    need(a, n, "dotvec");
    need(b, n, "dotvec");
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

bool samevec(std::int64_t n, std::span<const double> a, std::span<const double> b, double tol)
{
    need(a, n, "samevec");
    need(b, n, "samevec");
    // Written as "not within" so that a NaN difference is never the same.
    for (std::int64_t i = 0; i < n; ++i)
        if (!(std::abs(a[i] - b[i]) <= tol))
            return false;
    return true;
}

// maxdiff and absmax feed convergence tests: the first NaN counts as the
// largest element, so that a diverged vector can never look converged.
void maxdiff(std::int64_t n, std::span<const double> a, std::span<const double> b, std::int64_t& k, double& dmax)
{
    if (n <= 0)
        return;
    need(a, n, "maxdiff");
    need(b, n, "maxdiff");
    std::int64_t best = 0;
    double largest = std::abs(a[0] - b[0]);
    for (std::int64_t i = 1; i < n && !std::isnan(largest); ++i) {
        const double diff = std::abs(a[i] - b[i]);
        if (diff > largest || std::isnan(diff)) {
            largest = diff;
            best = i;
        }
    }
    k = best + 1;
    dmax = largest;
}

void absmax(std::int64_t n, std::span<const double> x, std::int64_t& k, double& amax)
{
    if (n <= 0)
        return;
    need(x, n, "absmax");
    std::int64_t best = 0;
    double largest = std::abs(x[0]);
    for (std::int64_t i = 1; i < n && !std::isnan(largest); ++i) {
        if (std::abs(x[i]) > largest || std::isnan(x[i])) {
            largest = std::abs(x[i]);
            best = i;
        }
    }
    k = best + 1;
    amax = largest;
}

void absmin(std::int64_t n, std::span<const double> x, std::int64_t& k, double& amin)
{
    if (n <= 0)
        return;
    need(x, n, "absmin");
    std::int64_t best = 0;
    double smallest = std::abs(x[0]);
    for (std::int64_t i = 1; i < n; ++i) {
        if (std::abs(x[i]) < smallest) {
            smallest = std::abs(x[i]);
            best = i;
        }
    }
    k = best + 1;
    amin = smallest;
}

PackedIndex unpackij(std::int64_t ij)
{
    if (ij < 1)
        fatalerr(1, "unpackij", "packed index below 1", ij, 0);
    // Row i is the one with i(i-1)/2 < ij <= i(i+1)/2. A single-precision root
    // is off by a row above 2^24, and even a double one can miss for very large
    // indices, so the estimate is corrected in both directions on exact
    // integers.
    auto row = static_cast<std::int64_t>(std::floor(std::sqrt(2.0 * static_cast<double>(ij))));
    if (row < 1)
        row = 1;
    while (triangle(row - 1) >= ij)
        --row;
    while (triangle(row) < ij)
        ++row;
    return {row, ij - triangle(row - 1)};
}

void mtransp(std::span<const double> a, std::int64_t n, std::span<double> b, std::int64_t m)
{
    if (n <= 0 || m <= 0)
        return;
    need(a, n * m, "mtransp");
    need(b, n * m, "mtransp");
    for (std::int64_t j = 0; j < m; ++j)
        for (std::int64_t i = 0; i < n; ++i)
            b[i * m + j] = a[j * n + i];
}

BlockCount nblocks(std::int64_t n, std::int64_t bs)
{
    if (bs < 1)
        fatalerr(1, "nblocks", "block size below 1", bs, n);
    if (n < 0)
        fatalerr(1, "nblocks", "negative element count", n, bs);
    if (n % bs == 0)
        return {n / bs, bs};
    return {n / bs + 1, n % bs};
}

void bondunit(std::span<double> e, double& r2, std::int64_t i, std::int64_t j, std::span<const double> xyz)
{
    need(e, 3, "bondunit");
    need(xyz, 3 * std::max(i, j), "bondunit");
    if (i < 1 || j < 1)
        fatalerr(1, "bondunit", "point number below 1", i, j);
    double d[3];
    for (std::size_t c = 0; c < 3; ++c)
        d[c] = xyz[3 * (i - 1) + c] - xyz[3 * (j - 1) + c];
    r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double r = std::sqrt(r2);
    for (std::size_t c = 0; c < 3; ++c)
        e[c] = d[c] / r;
}

} // namespace zam
