// The Boys-function table of the grid program and its evaluation.
#include "zamgrid/boys.hpp"

#include "zamgrid/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace zamgrid {

FmchState& fmch_state()
{
    static FmchState state;
    return state;
}

namespace {

constexpr int max_series_terms = 500;
constexpr std::int64_t row_room_step = 500;

// Grows the double-factorial chain to index n; returns the top index.
std::int64_t fmch_dfact(std::int64_t n)
{
    auto& dfact = fmch_state().dfact;
    const auto top = static_cast<std::int64_t>(dfact.size()) - 1;
    if (n <= top) return top;
    try {
        dfact.resize(static_cast<std::size_t>(n + 1));
    } catch (const std::bad_alloc&) {
        grid_fatal("Fmch: memory allocation for double factorial table failed.");
    }
    for (std::int64_t k = std::max<std::int64_t>(top + 1, 0); k <= n; ++k)
        dfact[static_cast<std::size_t>(k)] = k < 2 ? 1.0 : static_cast<double>(k) * dfact[static_cast<std::size_t>(k - 2)];
    return n;
}

// The lookup expands about k*h, so the table must hold F at exactly that
// abscissa; a sum of k steps drifts by several ulps over a long row, which
// alone costs more than 1e-14 in F.
double abscissa(std::int64_t k)
{
    return static_cast<double>(k) * fmch_state().step;
}

bool converged(double value, double asymptote, double acc)
{
    return std::abs(value - asymptote) / std::abs(value) <= acc;
}

int fmch_table(int vmax)
{
    auto& st = fmch_state();
    if (vmax <= st.vmax) return st.vmax;
    const int base = st.vmax + 1;
    const int top = vmax + st.nterms;
    try {
        // Rows above the old top order were only derivative rows, cut to the
        // old order's length: they are recomputed as orders of their own.
        for (int v = base; v < static_cast<int>(st.tab.size()); ++v) st.tab[static_cast<std::size_t>(v)].clear();
        st.tab.resize(static_cast<std::size_t>(top + 1));
        st.xfl.resize(static_cast<std::size_t>(vmax + 1));
    } catch (const std::bad_alloc&) {
        grid_fatal("Fmch: memory allocation for lookup table failed.");
    }

    try {
        for (int v = vmax; v <= top; ++v) st.tab[static_cast<std::size_t>(v)].reserve(row_room_step);
        std::vector<double> column(static_cast<std::size_t>(top + 1));
        for (std::int64_t k = 0;; ++k) {
            const double x = abscissa(k);
            const double e = std::exp(-x);
            double f = fmch_series(top, x);
            if (f == -99.99)
                grid_fatal(fmt::format("Fmch: summation failed for v={} x={:g} ACC={:g}", top, x, st.acc));
            for (int j = top; j >= vmax; --j) {
                if (j < top) f = (e + 2.0 * x * f) / (2.0 * j + 1.0);
                auto& row = st.tab[static_cast<std::size_t>(j)];
                if (row.size() == row.capacity()) row.reserve(row.size() + row_room_step);
                row.push_back(f);
            }
            if (x > 0.0 && converged(st.tab[static_cast<std::size_t>(vmax)].back(), fmch_asymp(vmax, x), st.acc)) {
                st.xfl[static_cast<std::size_t>(vmax)] = x;
                break;
            }
        }
        for (int v = vmax; v <= top; ++v) st.tab[static_cast<std::size_t>(v)].shrink_to_fit();

        for (int v = vmax - 1; v >= base; --v) {
            const auto& above = st.tab[static_cast<std::size_t>(v + 1)];
            auto& row = st.tab[static_cast<std::size_t>(v)];
            const auto limit = static_cast<std::int64_t>(above.size());
            row.reserve(above.size());
            double x_k = 0.0;
            for (std::int64_t k = 0;; ++k) {
                if (k + 1 > limit) grid_fatal("Fmch: mismatch in number of terms. Cannot continue.");
                x_k = abscissa(k);
                const double f = (std::exp(-x_k) + 2.0 * x_k * above[static_cast<std::size_t>(k)]) / (2.0 * v + 1.0);
                row.push_back(f);
                if (x_k > 0.0 && converged(f, fmch_asymp(v, x_k), st.acc)) break;
            }
            row.shrink_to_fit();
            st.xfl[static_cast<std::size_t>(v)] = x_k;
        }
    } catch (const std::bad_alloc&) {
        grid_fatal("Fmch: memory allocation for lookup table failed.");
    }
    st.vmax = vmax;
    return vmax;
}

} // namespace

double fmch_series(int v, double x)
{
    const double acc = fmch_state().acc;
    double term = 1.0 / (v + 0.5);
    double sum = term;
    double c = v + 0.5;
    do {
        c += 1.0;
        if (c > v + max_series_terms) return -99.99;
        term *= x / c;
        sum += term;
    } while (std::abs(term / sum) > acc);
    return 0.5 * std::exp(-x) * sum;
}

double fmch_asymp(int v, double x)
{
    // sqrt(pi/2) to 13 decimals: the table ends were chosen against this
    // constant, so it stays as it is.
    const double half_inverse = 1.0 / (2.0 * x);
    const double s = 1.2533141373155 * std::sqrt(half_inverse);
    if (v <= 0) return s;
    if (v == 1) return s * half_inverse;
    // Far from every centre the potential's integrals take this road at
    // almost every point: a product is much cheaper than pow.
    double power = half_inverse;
    for (int k = 2; k <= v; ++k)
        power *= half_inverse;
    return s * power * fmch_state().dfact[static_cast<std::size_t>(2 * v - 1)];
}

double fmch_lookup(int v, double x)
{
    const auto& st = fmch_state();
    const double h = st.step;
    auto k = static_cast<std::int64_t>(std::floor(x / h));
    if (std::abs(static_cast<double>(k + 1) * h - x) < std::abs(static_cast<double>(k) * h - x)) ++k;
    // Rounding of x/h must not step past the last stored point of a row.
    k = std::min<std::int64_t>(k, static_cast<std::int64_t>(st.tab[static_cast<std::size_t>(v)].size()) - 1);
    const double delta = static_cast<double>(k) * h - x;
    const auto index = static_cast<std::size_t>(k);
    double result = st.tab[static_cast<std::size_t>(v)][index];
    if (delta == 0.0) return result;
    double power = 1.0;
    for (int j = 1; j <= st.nterms; ++j) {
        power *= delta / j;
        result += st.tab[static_cast<std::size_t>(v + j)][index] * power;
    }
    return result;
}

double fmch(int v, double x)
{
    const auto& st = fmch_state();
    if (x <= st.xfl[static_cast<std::size_t>(v)]) return fmch_lookup(v, x);
    return fmch_asymp(v, x);
}

void fmch_vec(std::span<double> out, int m, double x)
{
    const auto& st = fmch_state();
    if (m < 0 || m > st.vmax || out.size() < static_cast<std::size_t>(m) + 1)
        grid_fatal(fmt::format("Fmch fmch_vec: order {} not available", m));
    out[static_cast<std::size_t>(m)] = fmch(m, x);
    if (m == 0) return;
    const double twox = 2.0 * x;
    // e^(-x) stays in at every x: at x = 40 it is still 1e-7 of 2x*F_12, and
    // the error of leaving it out would run down into every lower order.
    // Beyond 746 e^(-x) is 0 in double; exp would take its slow underflow
    // path to say so.
    const double e = x < 746.0 ? std::exp(-x) : 0.0;
    for (int j = m; j >= 1; --j)
        out[static_cast<std::size_t>(j - 1)] = st.den[static_cast<std::size_t>(j)] * (twox * out[static_cast<std::size_t>(j)] + e);
}

int fmch_init(int vmax)
{
    auto& st = fmch_state();
    // Sized for the table that stays, not only the order asked for: a lower
    // order leaves a higher table in place, and its recursion reads these.
    const int rows = std::max(vmax, st.vmax) + st.nterms + 1;
    try {
        st.den.assign(static_cast<std::size_t>(rows + 1), 0.0);
    } catch (const std::bad_alloc&) {
        grid_fatal("Fmch fmch_init: cannot allocate FMCH_DEN");
    }
    for (int i = 0; i <= rows; ++i) st.den[static_cast<std::size_t>(i)] = 1.0 / (2.0 * i - 1.0);
    fmch_dfact(2 * static_cast<std::int64_t>(vmax + st.nterms) - 1);
    return fmch_table(vmax);
}

void fmch_free()
{
    auto& st = fmch_state();
    st.tab.clear();
    st.tab.shrink_to_fit();
    st.xfl.clear();
    st.xfl.shrink_to_fit();
    st.den.clear();
    st.den.shrink_to_fit();
    st.vmax = -1;
}

void fmch_set_acc(double acc)
{
    auto& st = fmch_state();
    if (acc == st.acc) return;
    st.tab.clear();
    st.xfl.clear();
    st.vmax = -1;
    st.acc = acc;
}

} // namespace zamgrid
