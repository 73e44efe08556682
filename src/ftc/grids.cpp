// Extents, the molecular box and its ranges, and the padded FFT grid.
#include "ftc/grids.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

// Column 1..4 of the range table for type codes 1..7 (s, p/sp, d, f).
std::size_t range_column(std::int32_t type)
{
    static constexpr std::array<std::size_t, 7> columns{1, 2, 2, 3, 3, 4, 4};
    // The check comes before the lookup because the code is used as a table index: type 4 reads
    // columns[3] = 3, while 0 or 8 would fall outside the seven entries.
    if (type < 1 || type > 7)
        fatalerr(1, "sharp_grid_ranges", "unknown basis function", type, 0);
    return columns[std::size_t(type - 1)];
}

void check_row(std::int32_t row)
{
    // The row picks a table line; any other value would read past it.
    if (row < 1 || row > range_rows)
        fatalerr(1, "sharp_grid_ranges", "FTC range row outside 1..8", row, 0);
}

std::array<double, 3> shell_centre(const BasdatTable& basdat, const InxTable& inx, std::int32_t shell)
{
    // inx column 5 is used directly as a basdat row, the same row that gives sharp_grid_ranges its
    // exponent.
    const std::int32_t last = inx.get(shell, 5);
    return {basdat.get(last, 11), basdat.get(last, 12), basdat.get(last, 13)};
}

// Truncation toward zero of a grid coordinate.
std::int32_t trunc_index(double x)
{
    // Negative values move up, so -2.7 gives -2; callers that need an outer bound add a point
    // themselves.
    return std::int32_t(std::trunc(x));
}

bool five_smooth(std::int32_t n)
{
    // n must not be zero, as the division loop would then never end. 60 divides down to 1 and
    // passes; 58 leaves 29 and fails.
    std::int32_t rest = n;
    for (const std::int32_t f : {2, 3, 4, 5})
        while (rest % f == 0)
            rest /= f;
    return rest == 1;
}

// Padded count and margin of one axis: the margin starts at m0 and grows
// until npw + margin is even and 5-smooth.
void pad_axis(std::int32_t npw, std::int32_t m0, std::int32_t& npwe, std::int32_t& margin)
{
    margin = m0;
    for (;;) {
        std::int32_t n = npw + margin;
        if (n % 2 != 0) {
            ++margin;
            n = npw + margin;
        }
        // n is even here and steps of 2 keep it so. With npw = 50 and m0 = 7, n goes from 57 to
        // 58; 58 fails, 60 passes, and the margin becomes 10.
        std::int32_t padded = n;
        while (!five_smooth(padded))
            padded += 2;
        if (padded == n) {
            npwe = n;
            return;
        }
        // The next pass starts from an even, 5-smooth total and returns at once, so the loop runs
        // twice at most.
        margin = padded - npw;
    }
}

} // namespace

void set_range_table(std::span<double> table)
{
    static constexpr std::array<double, range_words> factors{
        2.98, 3.20, 3.39, 3.55, //
        3.17, 3.39, 3.57, 3.73, //
        3.35, 3.56, 3.74, 3.90, //
        3.52, 3.73, 3.91, 4.06, //
        3.69, 3.89, 4.06, 4.22, //
        3.84, 4.04, 4.21, 4.36, //
        3.99, 4.19, 4.36, 4.51, //
        4.14, 4.33, 4.50, 4.64};
    // The table needs room for at least 32 values. The factors grow along the rows and down the
    // columns, so a higher accuracy row gives larger extents.
    std::ranges::copy(factors, table.begin());
}

// Works in three stages: extents and a raw box, limits snapped outward to the grid, then index
// ranges made again until the first ones fit. Only extent1 shapes the box.
void sharp_grid_ranges(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx,
                       std::span<const double> ranges, std::span<double> extent1, double& lxmin, double& lxmax,
                       double& lymin, double& lymax, double& lzmin, double& lzmax, const I4View& igridranges,
                       std::int32_t irangeacc, double griddens, std::span<double> extent2,
                       const I4View& igridranges2, std::int32_t irangeacc2, std::int32_t& npwx, std::int32_t& npwy,
                       std::int32_t& npwz)
{
    check_row(irangeacc);
    check_row(irangeacc2);
    const double g = griddens;
    const double h = 1.0 / g;
    // Starting from zero keeps the origin between the raw limits even when all shells lie on one
    // side of it.
    std::array<double, 3> lo{0.0, 0.0, 0.0};
    std::array<double, 3> hi{0.0, 0.0, 0.0};
    for (std::int32_t i = 1; i <= ncs; ++i) {
        const std::int32_t last = inx.get(i, 5);
        const double root = std::sqrt(basdat.get(last, 1));
        const std::size_t column = range_column(inx.get(i, 12));
        const std::size_t k = std::size_t(i - 1);
        // Row and column count from 1: row 2, column 3 reads ranges[6], which is 3.57 in the table
        // of set_range_table. An exponent of 4 halves it to 1.785; the exponent must be positive.
        extent1[k] = ranges[std::size_t(range_columns) * std::size_t(irangeacc - 1) + column - 1] / root;
        extent2[k] = ranges[std::size_t(range_columns) * std::size_t(irangeacc2 - 1) + column - 1] / root;
        const std::array<double, 3> c = shell_centre(basdat, inx, i);
        for (std::size_t a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a] - extent1[k]);
            hi[a] = std::max(hi[a], c[a] + extent1[k]);
        }
    }
    const auto snap = [g](double v) {
        // The limit moves past the truncated point: with g = 4, 1.3 becomes 1.5 and -1.3 becomes
        // -1.5. A limit already on the grid, such as 1.0, still moves on, to 1.25.
        const double t = std::trunc(v * g);
        return v <= 0.0 ? (t - 1.0) / g : (t + 1.0) / g;
    };
    for (std::size_t a = 0; a < 3; ++a) {
        lo[a] = snap(lo[a]);
        hi[a] = snap(hi[a]);
    }

    std::array<std::int32_t, 3> npw{};
    for (;;) {
        // The box length is a whole number of spacings apart from rounding, and the 0.01 keeps
        // that rounding from changing the count. A box from -1.5 to 1.5 with g = 4 gives
        // trunc(11.99) + 1 = 12 points, the upper limit itself not counted.
        for (std::size_t a = 0; a < 3; ++a)
            npw[a] = trunc_index(g * (hi[a] - lo[a]) - 0.01) + 1;
        for (std::int32_t i = 1; i <= ncs; ++i) {
            const std::size_t k = std::size_t(i - 1);
            const std::int32_t a1 = trunc_index(g * extent1[k]);
            const std::int32_t a2 = trunc_index(g * extent2[k]);
            const std::array<double, 3> c = shell_centre(basdat, inx, i);
            for (std::int64_t a = 0; a < 3; ++a) {
                // The extra point on both sides makes up for truncating centre and extent. An
                // extent of 1.3 at the origin of that box gives 6 - 5 - 1 = 0 to 6 + 5 + 1 = 12.
                const std::int32_t centre = trunc_index(g * (c[std::size_t(a)] - lo[std::size_t(a)]));
                const std::int64_t word = 6 * std::int64_t(k) + 2 * a + 1;
                igridranges.set(word, centre - a1 - 1);
                igridranges.set(word + 1, centre + a1 + 1);
                igridranges2.set(word, centre - a2 - 1);
                igridranges2.set(word + 1, centre + a2 + 1);
            }
        }
        // The first shell out of the box widens it by one spacing on the
        // side it leaves, and every range is made again.
        bool widened = false;
        for (std::int32_t i = 1; i <= ncs && !widened; ++i) {
            const std::int64_t base = 6 * std::int64_t(i - 1);
            for (std::size_t a = 0; a < 3 && !widened; ++a)
                if (igridranges.get(base + 2 * std::int64_t(a) + 1) < 1) {
                    // Moving lo shifts the index of the centres on this axis, so the ranges are
                    // computed afresh. In the example lo becomes -1.75, npw 13 and the range 1 to
                    // 13, which fits.
                    lo[a] -= h;
                    widened = true;
                }
            for (std::size_t a = 0; a < 3 && !widened; ++a)
                if (igridranges.get(base + 2 * std::int64_t(a) + 2) > npw[a]) {
                    hi[a] += h;
                    widened = true;
                }
        }
        if (!widened)
            break;
    }
    lxmin = lo[0];
    lxmax = hi[0];
    lymin = lo[1];
    lymax = hi[1];
    lzmin = lo[2];
    lzmax = hi[2];
    npwx = npw[0];
    npwy = npw[1];
    npwz = npw[2];
}

void max_pair_extent(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx,
                     std::span<const double> extent1, double& pldmax)
{
    pldmax = 0.0;
    for (std::int32_t i = 1; i <= ncs; ++i) {
        const std::array<double, 3> ci = shell_centre(basdat, inx, i);
        // The distance is symmetric, so j stops at i. A shell paired with itself contributes twice
        // its extent, which is therefore a lower bound for pldmax.
        for (std::int32_t j = 1; j <= i; ++j) {
            const std::array<double, 3> cj = shell_centre(basdat, inx, j);
            const double dx = ci[0] - cj[0];
            const double dy = ci[1] - cj[1];
            const double dz = ci[2] - cj[2];
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            pldmax = std::max(pldmax, d + extent1[std::size_t(i - 1)] + extent1[std::size_t(j - 1)]);
        }
    }
}

void ftc_fft_dims(std::int32_t npwx, std::int32_t npwy, std::int32_t npwz, std::int32_t& npwxe, std::int32_t& npwye,
                  std::int32_t& npwze, double pldmax, double griddens, double lxo, double lyo, double lzo,
                  double& lxe, double& lye, double& lze)
{
    // One more than the truncated product makes the margin longer than pldmax: 3.1 at 4 points per
    // unit length gives 13 points, or 3.25.
    const std::int32_t m0 = trunc_index(pldmax * griddens) + 1;
    std::int32_t margin = 0;
    // margin is overwritten by the next call, so the padded length has to be taken before the
    // following axis is handled.
    pad_axis(npwx, m0, npwxe, margin);
    lxe = lxo + margin / griddens;
    pad_axis(npwy, m0, npwye, margin);
    lye = lyo + margin / griddens;
    pad_axis(npwz, m0, npwze, margin);
    lze = lzo + margin / griddens;
}

} // namespace zam
