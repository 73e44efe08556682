// Coefficient order and magnitude statistics (see lmp2tabs.hpp).
#include "mp2/local/lmp2tabs.hpp"

#include "core/params.hpp"
#include "mp2/local/lmp2say.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace zam {

using i64 = std::int64_t;

// x itself is reordered along with ix, so afterwards a value is traced back to its function only
// through ix. The column (0.2, -0.9, 0.5) becomes (-0.9, 0.5, 0.2) with ix (2, 3, 1). Only
// neighbours are compared, so a run of values that each lie within the tie share of the next keeps
// its order even when its ends differ by more.
void srtcols(i64 ncol, i64 nrow, std::span<double> x, std::span<std::int32_t> ix)
{
    for (i64 col = 0; col < ncol; ++col) {
        const std::span<double> v = x.subspan(std::size_t(col * nrow), std::size_t(nrow));
        const std::span<std::int32_t> order = ix.subspan(std::size_t(col * nrow), std::size_t(nrow));
        for (i64 r = 0; r < nrow; ++r)
            order[std::size_t(r)] = std::int32_t(r + 1);
        for (bool exchanged = true; exchanged;) {
            exchanged = false;
            for (i64 r = 0; r + 1 < nrow; ++r) {
                const auto a = std::size_t(r), b = std::size_t(r + 1);
                // Every exchange removes a true inversion, because the tolerance only makes the
                // test stricter; that is why the passes come to an end.
                if (std::abs(v[a]) < std::abs(v[b]) * (1.0 - coefficient_tie)) {
                    std::swap(v[a], v[b]);
                    std::swap(order[a], order[b]);
                    exchanged = true;
                }
            }
        }
    }
}

void coefstat(std::span<const double> c, i64 m, i64 n)
{
    std::array<i64, 5> counts{};
    const i64 total = m * n;
    for (i64 k = 0; k < total; ++k) {
        const double a = std::abs(c[std::size_t(k)]);
        // The limits are strict, so a magnitude of exactly 0.01 falls into class 2, while 0.05
        // falls into class 1.
        const int cls = a > 0.1 ? 0 : a > 0.01 ? 1 : a > 0.001 ? 2 : a > 0.0001 ? 3 : 4;
        ++counts[std::size_t(cls)];
    }
    static constexpr std::array<std::string_view, 5> texts{
        " % of coeffcients > 0.1", " % of coeffcients > 0.01 and <0.1", " % of coeffcients > 0.001 and <0.01",
        " % of coeffcients > 0.0001 and <0.001", " % of coeffcients < 0.0001"};
    const int iout = igetival("iout");
    for (std::size_t k = 0; k < 5; ++k) {
        // An empty matrix reports 0 in each class instead of dividing by zero.
        const double share = total > 0 ? 100.0 * double(counts[k]) / double(total) : 0.0;
        lmp2::say(iout, share, texts[k]);
    }
}

DstatCounts dstat_counts(i64 n, std::span<const double> a, int mode)
{
    // The squared limits are the squares as the arithmetic forms them
    // (0.1 * 0.1 is 0.010000000000000002).
    const std::array<double, 4> limits =
        mode == 1 ? std::array<double, 4>{0.1 * 0.1, 1.0e-4, 1.0e-6, 1.0e-8}
                  : std::array<double, 4>{0.1, 0.01, 0.001, 0.0001};
    DstatCounts counts;
    for (i64 r = 1; r <= n; ++r)
        for (i64 c = 1; c <= r; ++c) {
            // The sign is kept: a negative element passes none of the limits and is counted in the
            // last class.
            const double v = a[std::size_t((c - 1) * n + r - 1)];
            std::size_t cls = 4;
            // The limits descend, so the first one exceeded decides the class. In mode 1 a stored
            // square of 0.005 fails 0.01 but passes 1.0e-4 and lands in class 1.
            for (std::size_t l = 0; l < 4; ++l)
                if (v > limits[l]) {
                    cls = l;
                    break;
                }
            ++counts.classes[cls];
        }
    // This equals the sum of the five classes, as the loops visit each element with r >= c once; n
    // = 3 gives 6.
    counts.total = n * (n + 1) / 2;
    return counts;
}

void dstat(i64 n, std::span<const double> a, int mode)
{
    const DstatCounts counts = dstat_counts(n, a, mode);
    static constexpr std::array<std::string_view, 5> texts{
        " number of D elements > 0.1", " number of D elements > 0.01 and < 0.1",
        " number of D elements > 0.001 and < 0.01", " number of D elements > 0.0001 and < 0.001",
        " number of D elements < 0.0001"};
    const int iout = igetival("iout");
    for (std::size_t k = 0; k < 5; ++k)
        lmp2::say(iout, counts.classes[k], texts[k]);
    lmp2::say(iout, "total number of elements: ", counts.total);
}

} // namespace zam
