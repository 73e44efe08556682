// Boys function B_m(T) = (2/sqrt(pi)) F_m(T) for the integral code. Owns the
// interpolation table, the exponentials of its rows and the odd reciprocals;
// they are built once, on first use, and only read afterwards.
//
// Branches of boysf, cheapest first:
//   T < 44, m <= 20: Taylor step through the seventh power of the distance
//     to the nearest table row for the top order, downward recursion for the
//     rest (one exponential);
//   T >= 44, 2m + 1 <= T: B_0 = 1/sqrt(T) (erf(sqrt T) is 1 to far below
//     double precision there) and the exact upward recursion, which keeps its
//     e^(-T) term: dropping it (the bare asymptotic form) is wrong in the
//     second to seventh digit for high orders well beyond T = 44;
//   otherwise: downward recursion from a start order high enough that its
//     start error has died out by order m.
// boysf_batch takes the same branches for many arguments: the exponential
// one argument at a time, the table steps several arguments at once and the
// downward recursion of the table branch one order row at a time across the
// arguments, in vector registers (four lanes where the processor has them,
// with the same bits); the arguments of the last branch go through boysf.
#include "integrals/oneel/boys.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr double two_over_sqrt_pi = 1.1283791670955125739; // 2/sqrt(pi)

// One table of rows T_r = (r + 1/2) 0.05 below T = 44. The Taylor step of
// order m <= 20 reads orders m..m+7 of its row; over the arguments of a
// batch the rows are met in no order, so each order m has its own copy of
// the eight values per row, one 64-byte line: the 880 lines one order reads
// (55 kB) stay in a core's second-level cache, where rows of all orders at
// a finer step would not.
constexpr i64 taylor_terms = 8;
constexpr i64 max_taylor_order = 20;
constexpr i64 row_orders = max_taylor_order + taylor_terms;
constexpr double table_step_width = 0.05;
constexpr double table_end = 44.0; // boysf reads rows below this T only
constexpr i64 table_rows = 880;    // table_end / table_step_width
constexpr i64 line_words = taylor_terms;
constexpr i64 odd_reciprocals = 21;

struct BoysTables {
    std::array<double, odd_reciprocals> oddrecip{};
    std::vector<double> storage;             // the lines, with room to align them
    const double* lines = nullptr;           // first line, 64-byte aligned

    // B_m .. B_(m+7) at table row r.
    const double* line(i64 m, i64 r) const { return lines + (m * table_rows + r) * line_words; }
};

double row_argument(i64 r)
{
    return (static_cast<double>(r) + 0.5) * table_step_width;
}

// One row: B_0..B_27 at t by downward recursion in extended precision. The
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
    constexpr i64 words = (max_taylor_order + 1) * table_rows * line_words;
    constexpr std::size_t align = line_words * sizeof(double);
    tab.storage.assign(static_cast<std::size_t>(words + line_words), 0.0);
    const auto address = reinterpret_cast<std::uintptr_t>(tab.storage.data());
    const std::size_t skip = ((align - address % align) % align) / sizeof(double);
    double* const lines = tab.storage.data() + skip;
    tab.lines = lines;
    std::array<double, row_orders> row{};
    for (i64 r = 0; r < table_rows; ++r) {
        const double t = row_argument(r);
        fill_row(t, row);
        for (i64 m = 0; m <= max_taylor_order; ++m)
            std::copy_n(row.begin() + m, taylor_terms, lines + (m * table_rows + r) * line_words);
    }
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

// The table row of 0 <= t < table_end and the distance to its argument.
struct TableRow {
    i64 r;
    double delta;
};

inline TableRow table_row(double t)
{
    const i64 r = std::min(static_cast<i64>(t * (1.0 / table_step_width)), table_rows - 1);
    return {r, t - row_argument(r)};
}

// Taylor series about T_r (dB_j/dT = -B_(j+1)) through delta^7, from
// f(k) = B_(m+k)(T_r): with |delta| <= 0.025 the remainder is below 4e-18
// of B_m. V is a double or a vector of them, one argument per lane; each
// lane does the same operations in the same order, so every copy gives the
// scalar bits.
template <class V, class F>
inline V taylor_sum(const F& f, V d)
{
    return f(0) +
        d * (-f(1) +
             d * 0.5 *
                 (f(2) +
                  d * (1.0 / 3.0) *
                      (-f(3) +
                       d * 0.25 *
                           (f(4) + d * 0.2 * (-f(5) + d * (1.0 / 6.0) * (f(6) - d * (1.0 / 7.0) * f(7)))))));
}

// B_m(t) for 0 <= t < table_end and m <= max_taylor_order from the nearest
// table row. Inline, so that boysf and boysf_batch round alike.
inline double table_step(const BoysTables& tab, const TableRow& at, i64 m)
{
    const double* fm = tab.line(m, at.r);
    return taylor_sum([fm](int k) { return fm[k]; }, at.delta);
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

// For T >= 44: a number c with E = (2/sqrt(pi)) e^(-T), as std::exp and
// the product round it, at most 2^-55 c. x - E then rounds to x for every
// x >= c, so the upward step ((2k - 1) B_(k-1) - E)/(2T) of such an x
// does not depend on E. With n = floor(T log2 e) - 1 (the 1 covers the
// rounding of the product T log2 e), e^(-T) <= 2^-n and E < 1.2 2^-n, so
// c = 1.2 2^(55 - n). n stops at 1000, where c is still a normal number
// and an upper bound.
inline double exponential_cap(double t)
{
    const double bits = t * 1.4426950408889634; // log2 e
    const i64 n = bits >= 1001.0 ? 1000 : static_cast<i64>(bits) - 1;
    return 1.2 * std::bit_cast<double>(static_cast<std::uint64_t>(1023 + 55 - n) << 52);
}

// Survivors per pass of boysf_batch: the per-argument factors of a pass
// live on the stack.
constexpr i64 batch_chunk = 128;

// Two arguments a step (core/lanes.hpp): each lane does the operations of
// boysf.
using Lanes = lanes::D2;

// table_step for two arguments, one per lane, with its operations in its
// order: each lane's value equals table_step's bit for bit.
inline Lanes table_step2(const BoysTables& tab, const TableRow& a, const TableRow& b, i64 m)
{
    const double* fa = tab.line(m, a.r);
    const double* fb = tab.line(m, b.r);
    const auto f = [&](int k) { return Lanes{fa[k], fb[k]}; };
    return taylor_sum(f, Lanes{a.delta, b.delta});
}

// Downward step of one order for a pass; the rows are distinct.
void downward_row(double* __restrict dst, const double* __restrict src, const double* __restrict two_t,
                  const double* __restrict e, double recip, i64 n)
{
    const Lanes r2{recip, recip};
    i64 j = 0;
    for (; j + 2 <= n; j += 2)
        lanes::store(dst + j, (lanes::load(two_t + j) * lanes::load(src + j) + lanes::load(e + j)) * r2);
    for (; j < n; ++j)
        dst[j] = (two_t[j] * src[j] + e[j]) * recip;
}

// The top orders of the table arguments listed in stepped (positions in tc
// and top), two at a time; the chains of the two overlap.
void table_steps(const BoysTables& tab, const double* tc, const std::int32_t* stepped, i64 nstep, i64 m,
                 double* top)
{
    i64 u = 0;
    for (; u + 2 <= nstep; u += 2) {
        const i64 j0 = stepped[u];
        const i64 j1 = stepped[u + 1];
        const Lanes v = table_step2(tab, table_row(tc[j0]), table_row(tc[j1]), m);
        top[j0] = v[0];
        top[j1] = v[1];
    }
    if (u < nstep) {
        const i64 j = stepped[u];
        top[j] = table_step(tab, table_row(tc[j]), m);
    }
}

// B_0 = 1/sqrt(T) of the upward arguments listed in up (positions in tc and
// b0) and, unless half_inv is null, 1/(2T) there.
void upward_starts(const double* tc, const std::int32_t* up, i64 nup, double* b0, double* half_inv)
{
    for (i64 u = 0; u < nup; ++u) {
        const i64 j = up[u];
        const double inv_t = 1.0 / tc[j];
        if (half_inv != nullptr)
            half_inv[j] = 0.5 * inv_t;
        b0[j] = std::sqrt(inv_t);
    }
}

// Four-lane copies of table_steps, upward_starts and the downward steps of
// a pass
// (core/lanes.hpp): each lane does the operations of the portable code in
// its order, so the values are the same bits; the remainders go through
// the portable code.
using Wide = lanes::D4;

ZAM_WIDE_KERNEL void table_steps_wide(const BoysTables& tab, const double* tc, const std::int32_t* stepped,
                                      i64 nstep, i64 m, double* top)
{
    i64 u = 0;
    for (; u + 4 <= nstep; u += 4) {
        const i64 j0 = stepped[u], j1 = stepped[u + 1], j2 = stepped[u + 2], j3 = stepped[u + 3];
        const TableRow a0 = table_row(tc[j0]), a1 = table_row(tc[j1]), a2 = table_row(tc[j2]),
                       a3 = table_row(tc[j3]);
        const double* const f0 = tab.line(m, a0.r);
        const double* const f1 = tab.line(m, a1.r);
        const double* const f2 = tab.line(m, a2.r);
        const double* const f3 = tab.line(m, a3.r);
        const auto f = [&](int k) { return Wide{f0[k], f1[k], f2[k], f3[k]}; };
        const Wide v = taylor_sum(f, Wide{a0.delta, a1.delta, a2.delta, a3.delta});
        top[j0] = v[0];
        top[j1] = v[1];
        top[j2] = v[2];
        top[j3] = v[3];
    }
    table_steps(tab, tc, stepped + u, nstep - u, m, top);
}

// Square roots of four lanes, each rounded as std::sqrt rounds it.
ZAM_WIDE_KERNEL inline Wide sqrt4(Wide x)
{
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_ia32_sqrtpd256(x);
#else
    return Wide{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
#endif
}

ZAM_WIDE_KERNEL void upward_starts_wide(const double* tc, const std::int32_t* up, i64 nup, double* b0,
                                        double* half_inv)
{
    const Wide one{1.0, 1.0, 1.0, 1.0}, half{0.5, 0.5, 0.5, 0.5};
    i64 u = 0;
    for (; u + 4 <= nup; u += 4) {
        const i64 j0 = up[u], j1 = up[u + 1], j2 = up[u + 2], j3 = up[u + 3];
        const Wide inv_t = one / Wide{tc[j0], tc[j1], tc[j2], tc[j3]};
        // Division and square root round correctly in every lane.
        const Wide r = sqrt4(inv_t);
        if (half_inv != nullptr) {
            const Wide h = half * inv_t;
            half_inv[j0] = h[0];
            half_inv[j1] = h[1];
            half_inv[j2] = h[2];
            half_inv[j3] = h[3];
        }
        b0[j0] = r[0];
        b0[j1] = r[1];
        b0[j2] = r[2];
        b0[j3] = r[3];
    }
    upward_starts(tc, up + u, nup - u, b0, half_inv);
}

ZAM_WIDE_KERNEL void downward_rows_wide(double* out, i64 ld, i64 mmax, const double* __restrict two_t,
                                        const double* __restrict e, const BoysTables& tab, i64 n)
{
    for (i64 k = mmax - 1; k >= 0; --k) {
        double* __restrict const dst = out + k * ld;
        const double* __restrict const src = out + (k + 1) * ld;
        const double recip = tab.oddrecip[static_cast<std::size_t>(k)];
        const Wide r4{recip, recip, recip, recip};
        i64 j = 0;
        for (; j + 4 <= n; j += 4)
            lanes::store(dst + j,
                         (lanes::load<Wide>(two_t + j) * lanes::load<Wide>(src + j) + lanes::load<Wide>(e + j)) * r4);
        for (; j < n; ++j)
            dst[j] = (two_t[j] * src[j] + e[j]) * recip;
    }
}

[[noreturn, gnu::cold, gnu::noinline]] void bad_batch(i64 m, i64 n, i64 ld, std::size_t room)
{
    if (m < 0 || m > boys_max_order)
        fatalerr(1, "boysf_batch", "order out of range, order and maximum", m, boys_max_order);
    if (ld < n)
        fatalerr(1, "boysf_batch", "row stride below the number of arguments", ld, n);
    fatalerr(1, "boysf_batch", "result array too short, words and length", m * ld + n, static_cast<i64>(room));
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

    const TableRow at = table_row(t);
    f[order(m)] = table_step(tab, at, m);
    if (m == 0)
        return;

    const double e = two_over_sqrt_pi * std::exp(-t);
    const double two_t = 2.0 * t;
    for (i64 k = m - 1; k >= 0; --k)
        f[order(k)] = (two_t * f[order(k + 1)] + e) * tab.oddrecip[order(k)];
}

void boysf_batch(i64 mmax, std::span<const double> t, std::span<double> out, i64 ld)
{
    const i64 n = static_cast<i64>(t.size());
    if (mmax < 0 || mmax > boys_max_order || ld < n || static_cast<i64>(out.size()) < mmax * ld + n) [[unlikely]]
        bad_batch(mmax, n, ld, out.size());
    if (n == 0)
        return;

    const BoysTables& tab = boys_tables();
    const bool wide = lanes::wide();
    const bool table_orders = mmax <= max_taylor_order;
    const double upward_from = static_cast<double>(2 * mmax + 1);
    const auto row = [&](i64 k) { return out.data() + k * ld; };

    // Per pass: the table survivors get their top order here and the lower
    // ones from the vector downward step; the upward survivors share its
    // exponential; the few others (high orders, negative or NaN arguments,
    // which boysf refuses) go through boysf itself.
    std::array<double, batch_chunk> two_t;
    std::array<double, batch_chunk> e;
    std::array<double, batch_chunk> cap;
    std::array<std::int32_t, batch_chunk> upward;
    std::array<std::int32_t, batch_chunk> other;
    std::array<std::int32_t, batch_chunk> stepped;
    for (i64 q0 = 0; q0 < n; q0 += batch_chunk) {
        const i64 nc = std::min(batch_chunk, n - q0);
        const double* const tc = t.data() + q0;
        double* const top = row(mmax) + q0;
        i64 ntable = 0, nup = 0, nother = 0, nstep = 0;
        for (i64 j = 0; j < nc; ++j) {
            const double tj = tc[j];
            const std::size_t sj = static_cast<std::size_t>(j);
            if (table_orders && tj >= 0.0 && tj < table_end) {
                // At T = 0 boysf returns the exact values, which the
                // downward step reproduces from the exact exponential.
                if (tj == 0.0) {
                    top[j] = two_over_sqrt_pi * tab.oddrecip[static_cast<std::size_t>(mmax)];
                    e[sj] = two_over_sqrt_pi;
                } else {
                    // The top order and the exponential follow below, over
                    // the list of these arguments.
                    stepped[static_cast<std::size_t>(nstep++)] = static_cast<std::int32_t>(j);
                    e[sj] = 0.0;
                    // The rows of a batch are met in no order: their lines
                    // are fetched now, while the exponentials run.
                    __builtin_prefetch(tab.line(mmax, table_row(tj).r));
                }
                two_t[sj] = 2.0 * tj;
                ++ntable;
                continue;
            }
            // Zeros keep the downward step finite in these lanes; their
            // values are written afterwards.
            top[j] = 0.0;
            two_t[sj] = 0.0;
            e[sj] = 0.0;
            if (tj >= table_end && (mmax == 0 || upward_from <= tj)) {
                // The exponential waits until a step of the recursion
                // needs it (see the upward loop below).
                if (mmax > 0)
                    cap[sj] = exponential_cap(tj);
                upward[static_cast<std::size_t>(nup++)] = static_cast<std::int32_t>(j);
            } else {
                other[static_cast<std::size_t>(nother++)] = static_cast<std::int32_t>(j);
            }
        }
        // Order 0 alone needs no exponential; the calls in a loop of their
        // own keep the classification's values out of their way.
        if (mmax > 0)
            for (i64 u = 0; u < nstep; ++u) {
                const std::size_t j = static_cast<std::size_t>(stepped[static_cast<std::size_t>(u)]);
                e[j] = two_over_sqrt_pi * std::exp(-tc[j]);
            }
        // The Taylor steps of the table arguments, apart from the
        // exponentials, so that the chains of several arguments overlap.
        if (wide)
            table_steps_wide(tab, tc, stepped.data(), nstep, mmax, top);
        else
            table_steps(tab, tc, stepped.data(), nstep, mmax, top);
        if (mmax == 0) {
            if (wide)
                upward_starts_wide(tc, upward.data(), nup, top, nullptr);
            else
                upward_starts(tc, upward.data(), nup, top, nullptr);
        } else {
            if (ntable > 0 && wide)
                downward_rows_wide(out.data() + q0, ld, mmax, two_t.data(), e.data(), tab, nc);
            else if (ntable > 0)
                for (i64 k = mmax - 1; k >= 0; --k)
                    downward_row(row(k) + q0, row(k + 1) + q0, two_t.data(), e.data(),
                                 tab.oddrecip[static_cast<std::size_t>(k)], nc);
            // Upward B_k = ((2k - 1) B_(k-1) - E)/(2T), as in boysf, one
            // order row at a time: a column would touch a cache line per order.
            if (nup > 0) {
                // two_t holds the lane's 1/(2T) from here on.
                if (wide)
                    upward_starts_wide(tc, upward.data(), nup, row(0) + q0, two_t.data());
                else
                    upward_starts(tc, upward.data(), nup, row(0) + q0, two_t.data());
                // A lane's E is formed only at the first step whose
                // (2k - 1) B_(k-1) it could change: until then subtracting
                // it would give back that number, so the zero in its place
                // gives the same bits, and beyond T of about 100 no step
                // needs it at all.
                for (i64 k = 1; k <= mmax; ++k) {
                    const double odd = static_cast<double>(2 * k - 1);
                    const double* const below = row(k - 1) + q0;
                    double* const here = row(k) + q0;
                    for (i64 u = 0; u < nup; ++u) {
                        const std::size_t j = static_cast<std::size_t>(upward[static_cast<std::size_t>(u)]);
                        const double x = odd * below[j];
                        if (!(x >= cap[j])) [[unlikely]] {
                            e[j] = two_over_sqrt_pi * std::exp(-tc[j]);
                            cap[j] = 0.0;
                        }
                        here[j] = (x - e[j]) * two_t[j];
                    }
                }
            }
        }
        if (nother > 0) {
            std::array<double, boys_max_order + 1> f{};
            for (i64 o = 0; o < nother; ++o) {
                const i64 j = other[static_cast<std::size_t>(o)];
                boysf(tc[j], mmax, f);
                for (i64 k = 0; k <= mmax; ++k)
                    row(k)[q0 + j] = f[static_cast<std::size_t>(k)];
            }
        }
    }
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
