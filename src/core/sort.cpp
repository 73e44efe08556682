// Index sort of reals. The method follows the length: insertion for short
// arrays, Shell's method with halving increments for medium ones and heap
// sort for long ones. Positions in idx are 1-based.
#include "core/sort.hpp"

#include "core/errors.hpp"

#include <cmath>
#include <utility>

namespace zam {

namespace {

using i64 = std::int64_t;

void insertion(i64 n, std::span<const double> a, std::span<i64> idx)
{
    for (i64 j = 1; j < n; ++j) {
        const i64 moving = idx[j];
        const double key = a[moving - 1];
        i64 i = j - 1;
        // Strictly greater keys move up: equal keys keep their order.
        while (i >= 0 && a[idx[i] - 1] > key) {
            idx[i + 1] = idx[i];
            --i;
        }
        idx[i + 1] = moving;
    }
}

void shell(i64 n, std::span<const double> a, std::span<i64> idx)
{
    // floor(log2 n) passes, computed in single precision; the 1e-5 makes an
    // exact power of two count fully. Halving n that many times ends at 1.
    const auto passes = static_cast<i64>(std::log(static_cast<float>(n)) / 0.69314718f + 1e-5f);
    i64 m = n;
    for (i64 pass = 0; pass < passes; ++pass) {
        m /= 2;
        for (i64 j = 1; j <= n - m; ++j) {
            for (i64 i = j; i >= 1 && a[idx[i - 1] - 1] > a[idx[i + m - 1] - 1]; i -= m)
                std::swap(idx[i - 1], idx[i + m - 1]);
        }
    }
}

void heap(i64 n, std::span<const double> a, std::span<i64> idx)
{
    auto key = [&](i64 position) { return a[idx[position - 1] - 1]; };
    // Moves entry t (key q) down from position i within positions 1..ir.
    auto sift = [&](i64 t, i64 i, i64 ir) {
        const double q = a[t - 1];
        i64 j = 2 * i;
        while (j <= ir) {
            if (j < ir && key(j + 1) > key(j))
                ++j;
            if (!(q < key(j)))
                break;
            idx[i - 1] = idx[j - 1];
            i = j;
            j = 2 * j;
        }
        idx[i - 1] = t;
    };
    for (i64 l = n / 2; l >= 1; --l)
        sift(idx[l - 1], l, n);
    for (i64 ir = n;;) {
        const i64 t = idx[ir - 1];
        idx[ir - 1] = idx[0];
        --ir;
        if (ir == 1) {
            idx[0] = t;
            break;
        }
        sift(t, 1, ir);
    }
}

} // namespace

void sortidx(i64 n, std::span<const double> a, std::span<i64> idx)
{
    if (n <= 0)
        return;
    if (n > static_cast<i64>(a.size()))
        fatalerr(1, "sortidx", "key vector shorter than its element count", n, static_cast<i64>(a.size()));
    if (n > static_cast<i64>(idx.size()))
        fatalerr(1, "sortidx", "index vector shorter than its element count", n, static_cast<i64>(idx.size()));
    // A NaN compares false with everything and would leave an order that
    // looks sorted but is not.
    for (i64 i = 0; i < n; ++i)
        if (std::isnan(a[i]))
            fatalerr(1, "sortidx", "key is not a number, position", i + 1, n);
    for (i64 i = 0; i < n; ++i)
        idx[i] = i + 1;
    if (n < 50)
        insertion(n, a, idx);
    else if (n < 500)
        shell(n, a, idx);
    else
        heap(n, a, idx);
}

} // namespace zam
