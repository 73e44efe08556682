// Boys function B_m(T) = (2/sqrt(pi)) F_m(T) for the integral code. Owns the
// interpolation tables boysfine and boyscoarse and the odd reciprocals
// oddrecip; they are built once, on first use, and only read afterwards.
//
// Branches of boysf, cheapest first:
//   T < 44, m <= 20: Taylor step through the fifth power of the distance
//     to the nearest table row for the top order, downward recursion for the rest (one exponential);
//   T >= 44, 2m + 1 <= T: B_0 = 1/sqrt(T) (erf(sqrt T) is 1 to far below
//     double precision there) and the exact upward recursion, which keeps its
//     e^(-T) term: dropping it (the bare asymptotic form) is wrong in the
//     second to seventh digit for high orders well beyond T = 44;
//   otherwise: downward recursion from a start order high enough that its
//     start error has died out by order m.
#include "integrals/boys.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr double two_over_sqrt_pi = 1.1283791670955125739; // 2/sqrt(pi)

// Orders per table row. The Taylor step of order m reads orders m..m+5, and
// it serves m <= 20.
constexpr i64 row_orders = 26;
constexpr i64 max_taylor_order = 20;
constexpr i64 fine_rows = 500;    // T_r = (r + 1/2) 0.01, 0 <= T < 5
constexpr i64 coarse_rows = 2000; // T_r = 5 + (r + 1/2) 0.02, 5 <= T < 45
constexpr double fine_step = 0.01;
constexpr double coarse_start = 5.0;
constexpr double coarse_step = 0.02;
constexpr double table_end = 44.0; // boysf reads rows below this T only
constexpr i64 odd_reciprocals = 21;

struct BoysTables {
    std::array<double, fine_rows * row_orders> boysfine{};
    std::array<double, coarse_rows * row_orders> boyscoarse{};
    std::array<double, odd_reciprocals> oddrecip{};
};

// One row: B_0..B_25 at t by downward recursion in extended precision. The
// start order lies 80 above 2t, so the error of the crude start value
// E/(2n0 + 1) has shrunk below 1e-19 of every stored order.
void fill_row(double t, std::span<double> row)
{
    const long double tt = t;
    const i64 start = static_cast<i64>(2.0 * t) + 80;
    const long double e = 1.1283791670955125738961589031215452L * std::exp(-tt);
    long double g = e / static_cast<long double>(2 * start + 1);
    for (i64 k = start - 1; k >= 0; --k) {
        g = (2.0L * tt * g + e) / static_cast<long double>(2 * k + 1);
        if (k < row_orders)
            row[static_cast<std::size_t>(k)] = static_cast<double>(g);
    }
}

BoysTables build_tables()
{
    BoysTables tab;
    for (i64 r = 0; r < fine_rows; ++r)
        fill_row((static_cast<double>(r) + 0.5) * fine_step,
                 std::span(tab.boysfine).subspan(static_cast<std::size_t>(r * row_orders), row_orders));
    for (i64 r = 0; r < coarse_rows; ++r)
        fill_row(coarse_start + (static_cast<double>(r) + 0.5) * coarse_step,
                 std::span(tab.boyscoarse).subspan(static_cast<std::size_t>(r * row_orders), row_orders));
    for (i64 k = 0; k < odd_reciprocals; ++k)
        tab.oddrecip[static_cast<std::size_t>(k)] = 1.0 / static_cast<double>(2 * k + 1);
    return tab;
}

// Thread-safe one-time construction: boysf can never see unfilled tables,
// whoever calls it first.
const BoysTables& boys_tables()
{
    static const BoysTables tables = build_tables();
    return tables;
}

[[noreturn, gnu::cold, gnu::noinline]] void bad_request(double t, i64 m, std::size_t room)
{
    if (m < 0 || m > boys_max_order)
        fatalerr(1, "boysf", "order out of range, order and maximum", m, boys_max_order);
    if (static_cast<i64>(room) <= m)
        fatalerr(1, "boysf", "result array too short, order and length", m, static_cast<i64>(room));
    if (std::isnan(t))
        fatalerr(1, "boysf", "argument is not a number", m, 0);
    fatalerr(1, "boysf", "negative argument", m, 0);
}

// f[0..m] by downward recursion from order n0 = floor(2T + m/2 + 20), where
// the start value E/(2n0 + 1) is taken for B_n0. Serves every T at which the
// table step or the upward recursion would not be exact. For T < m/4 + 5
// that start would lie too close to (for m > 40, even below) order m, so the
// start is at least m + 30: each step down from there divides the start
// error by at least 4, which leaves it below 1e-18 at order m.
void downward_from_start(double t, i64 m, std::span<double> f)
{
    const i64 start = std::max(static_cast<i64>(2.0 * t + 0.5 * static_cast<double>(m) + 20.0), m + 30);
    const double e = two_over_sqrt_pi * std::exp(-t);
    const double two_t = 2.0 * t;
    double g = e / static_cast<double>(2 * start + 1);
    for (i64 k = start - 1; k >= 0; --k) {
        g = (two_t * g + e) / static_cast<double>(2 * k + 1);
        if (k <= m)
            f[static_cast<std::size_t>(k)] = g;
    }
}

} // namespace

void boystab() { (void)boys_tables(); }

void boysf(double t, i64 m, std::span<double> f)
{
    if (m < 0 || m > boys_max_order || static_cast<i64>(f.size()) <= m || !(t >= 0.0)) [[unlikely]]
        bad_request(t, m, f.size());

    const BoysTables& tab = boys_tables();
    const auto order = [](i64 k) { return static_cast<std::size_t>(k); };

    if (t == 0.0) {
        for (i64 k = 0; k <= m; ++k)
            f[order(k)] = two_over_sqrt_pi *
                          (k < odd_reciprocals ? tab.oddrecip[order(k)] : 1.0 / static_cast<double>(2 * k + 1));
        return;
    }

    if (t >= table_end) {
        const double inv_t = 1.0 / t;
        f[0] = std::sqrt(inv_t);
        if (m == 0)
            return;
        if (static_cast<double>(2 * m + 1) <= t) {
            // Upward B_k = ((2k - 1) B_(k-1) - E)/(2T): while 2k - 1 < T the
            // term E is a tiny fraction of (2k - 1) B_(k-1), so nothing cancels.
            const double e = two_over_sqrt_pi * std::exp(-t);
            const double half_inv_t = 0.5 * inv_t;
            for (i64 k = 1; k <= m; ++k)
                f[order(k)] = (static_cast<double>(2 * k - 1) * f[order(k - 1)] - e) * half_inv_t;
            return;
        }
        downward_from_start(t, m, f);
        return;
    }

    if (m > max_taylor_order) {
        downward_from_start(t, m, f);
        return;
    }

    const double* row = nullptr;
    double delta = 0.0;
    if (t < coarse_start) {
        const i64 r = std::min(static_cast<i64>(100.0 * t), fine_rows - 1);
        row = tab.boysfine.data() + r * row_orders;
        delta = t - (static_cast<double>(r) + 0.5) * fine_step;
    } else {
        const i64 r = std::min(static_cast<i64>(50.0 * (t - coarse_start)), coarse_rows - 1);
        row = tab.boyscoarse.data() + r * row_orders;
        delta = t - (coarse_start + (static_cast<double>(r) + 0.5) * coarse_step);
    }
    // Taylor series about T_r (dB_j/dT = -B_(j+1)) through delta^5: with
    // |delta| <= 0.01 the remainder is below 2e-15 of B_m.
    const double* fm = row + m;
    f[order(m)] =
        fm[0] +
        delta * (-fm[1] +
                 delta * 0.5 *
                     (fm[2] + delta * (1.0 / 3.0) * (-fm[3] + delta * 0.25 * (fm[4] - delta * 0.2 * fm[5]))));
    if (m == 0)
        return;

    const double e = two_over_sqrt_pi * std::exp(-t);
    const double two_t = 2.0 * t;
    for (i64 k = m - 1; k >= 0; --k)
        f[order(k)] = (two_t * f[order(k + 1)] + e) * tab.oddrecip[order(k)];
}

void boys01()
{
    BoysCm& area = boyscm();
    std::array<double, 2> values{};
    boysf(area.targ, 1, values);
    area.fval[0] = values[0];
    area.fval[1] = values[1];
}

} // namespace zam
