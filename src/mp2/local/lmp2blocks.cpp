// Grouped sums of scaled blocks (see lmp2blocks.hpp).
#include "mp2/local/lmp2blocks.hpp"

#include "core/lanes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Blocks summed in one sweep over y: eight streams and y stay within what
// the processor follows at once.
constexpr std::size_t group = 8;

// y[0, len) += sum of c x over the blocks, in their order.
void scaled_portable(double* y, i64 len, std::span<const BlockTerm* const> blocks)
{
    // Nineteen blocks, for example, go as sweeps of 8, 8 and 3, so y is read and written three
    // times rather than nineteen.
    for (std::size_t g = 0; g < blocks.size(); g += group) {
        const std::size_t n = std::min(group, blocks.size() - g);
        for (i64 e = 0; e < len; ++e) {
            double v = y[e];
            for (std::size_t t = 0; t < n; ++t)
                v = v + blocks[g + t]->c * blocks[g + t]->x[e];
            y[e] = v;
        }
    }
}

// N is a template argument so that the loops over the blocks have a fixed length the compiler can
// unroll. The terms are added in the blocks' order, as in scaled_portable, and a scalar loop takes
// the elements that do not fill four lanes.
template <std::size_t N>
[[gnu::always_inline]] inline void scaled_group(double* y, i64 len, const BlockTerm* const* b)
{
    using D4 = lanes::D4;
    D4 c[N];
    const double* x[N];
    // Coefficients and pointers are copied to locals once per group, so the vector sweep need not
    // go through b[t] again at each step.
    for (std::size_t t = 0; t < N; ++t) {
        c[t] = D4{b[t]->c, b[t]->c, b[t]->c, b[t]->c};
        x[t] = b[t]->x;
    }
    i64 e = 0;
    for (; e + 4 <= len; e += 4) {
        D4 v = lanes::load<D4>(y + e);
        for (std::size_t t = 0; t < N; ++t)
            v = v + c[t] * lanes::load<D4>(x[t] + e);
        lanes::store(y + e, v);
    }
    // With len = 10 the vector loop stops at e = 8 and this one takes elements 8 and 9; a full
    // vector there would reach past the end of y and the blocks.
    for (; e < len; ++e) {
        double v = y[e];
        for (std::size_t t = 0; t < N; ++t)
            v = v + b[t]->c * x[t][e];
        y[e] = v;
    }
}

ZAM_WIDE_KERNEL void scaled_wide(double* y, i64 len, std::span<const BlockTerm* const> blocks)
{
    std::size_t g = 0;
    for (; g + group <= blocks.size(); g += group)
        scaled_group<group>(y, len, blocks.data() + g);
    const BlockTerm* const* rest = blocks.data() + g;
    // The remainder, 0 to 7 after the loop above, is known only at run time and has to become a
    // compile-time N, hence one case per count. With 19 blocks g stops at 16 and case 3 finishes.
    // Raising group needs further cases here, or the default would drop blocks.
    switch (blocks.size() - g) {
    case 7: scaled_group<7>(y, len, rest); break;
    case 6: scaled_group<6>(y, len, rest); break;
    case 5: scaled_group<5>(y, len, rest); break;
    case 4: scaled_group<4>(y, len, rest); break;
    case 3: scaled_group<3>(y, len, rest); break;
    case 2: scaled_group<2>(y, len, rest); break;
    case 1: scaled_group<1>(y, len, rest); break;
    default: break;
    }
}

void add_scaled(std::span<double> y, std::span<const BlockTerm* const> blocks)
{
    if (blocks.empty())
        return;
    if (lanes::wide_build && lanes::wide())
        scaled_wide(y.data(), i64(y.size()), blocks);
    else
        scaled_portable(y.data(), i64(y.size()), blocks);
}

template <class V>
[[gnu::always_inline]] inline V splat(double x)
{
    V v;
    for (std::size_t l = 0; l < sizeof(V) / sizeof(double); ++l)
        v[l] = x;
    return v;
}

// Lane by lane the scalar operations in their order: each lane's value is
// the scalar code's.
template <class V>
[[gnu::always_inline]] inline void diagonal_terms(double* r, const double* t, const double* e, i64 m)
{
    constexpr i64 w = i64(sizeof(V) / sizeof(double));
    // e_b is fixed along column b, so it is spread over the lanes once per column while a runs
    // through contiguous elements.
    for (i64 b = 0; b < m; ++b) {
        const V eb = splat<V>(e[b]);
        double* rb = r + b * m;
        const double* tb = t + b * m;
        i64 a = 0;
        for (; a + w <= m; a += w)
            lanes::store(rb + a, lanes::load<V>(rb + a) + (lanes::load<V>(e + a) + eb) * lanes::load<V>(tb + a));
        for (; a < m; ++a)
            rb[a] += (e[a] + e[b]) * tb[a];
    }
}

// Updates t in place and only reads r. The lanes keep their running maxima in big, the leftover
// rows theirs in largest, and the two are joined at the end; m = 0 returns 0. The denominators are
// not tested here: e and shift must keep e_a + e_b - shift away from zero.
template <class V>
[[gnu::always_inline]] inline double increment(double* t, const double* r, const double* e, i64 m, double shift)
{
    constexpr i64 w = i64(sizeof(V) / sizeof(double));
    const V s = splat<V>(shift);
    V big = splat<V>(0.0);
    double largest = 0.0;
    for (i64 b = 0; b < m; ++b) {
        const V eb = splat<V>(e[b]);
        double* tb = t + b * m;
        const double* rb = r + b * m;
        i64 a = 0;
        for (; a + w <= m; a += w) {
            // With r = 0.2, e_a = e_b = 0.5 and shift = -1 the denominator is 2 and v = -0.1: t
            // drops by 0.1, and 0.1 competes for the maximum.
            const V v = -lanes::load<V>(rb + a) / ((lanes::load<V>(e + a) + eb) - s);
            const V mag = v < 0.0 ? -v : v;
            big = mag > big ? mag : big;
            lanes::store(tb + a, lanes::load<V>(tb + a) + v);
        }
        for (; a < m; ++a) {
            const double v = -rb[a] / (e[a] + e[b] - shift);
            largest = std::max(largest, std::abs(v));
            tb[a] += v;
        }
    }
    for (i64 l = 0; l < w; ++l)
        largest = std::max(largest, big[l]);
    return largest;
}

ZAM_WIDE_KERNEL void diagonal_wide(double* r, const double* t, const double* e, i64 m)
{
    diagonal_terms<lanes::D4>(r, t, e, m);
}

ZAM_WIDE_KERNEL double increment_wide(double* t, const double* r, const double* e, i64 m, double shift)
{
    return increment<lanes::D4>(t, r, e, m, shift);
}

} // namespace

void add_diagonal_terms(std::span<double> r, std::span<const double> t, std::span<const double> e, i64 m)
{
    if (lanes::wide_build && lanes::wide())
        diagonal_wide(r.data(), t.data(), e.data(), m);
    else
        diagonal_terms<lanes::D2>(r.data(), t.data(), e.data(), m);
}

double add_increment(std::span<double> t, std::span<const double> r, std::span<const double> e, i64 m, double shift)
{
    if (lanes::wide_build && lanes::wide())
        return increment_wide(t.data(), r.data(), e.data(), m, shift);
    return increment<lanes::D2>(t.data(), r.data(), e.data(), m, shift);
}

// u must not overlap r, since elements of u would then be read after they had been changed.
void add_turned(std::span<double> r, std::span<const double> u, i64 m)
{
    // r is walked along its columns but u across them, m doubles per step; a tile confines both to
    // 32 columns at a time. For m = 40 the second tile is cut by the min to 32..39.
    constexpr i64 tile = 32;
    for (i64 b0 = 0; b0 < m; b0 += tile)
        for (i64 a0 = 0; a0 < m; a0 += tile)
            for (i64 b = b0; b < std::min(m, b0 + tile); ++b)
                for (i64 a = a0; a < std::min(m, a0 + tile); ++a)
                    r[std::size_t(b * m + a)] += u[std::size_t(a * m + b)];
}

void add_blocks(std::span<double> r, i64 m, std::span<const BlockTerm> terms, bool symmetric)
{
    const auto size = std::size_t(m * m);
    std::vector<const BlockTerm*> straight, turned;
    // The pointers refer into terms, so no block is copied. When symmetric is set the transposed
    // flag is ignored and turned stays empty.
    for (const BlockTerm& t : terms)
        (t.transposed && !symmetric ? turned : straight).push_back(&t);
    if (symmetric) {
        // W + W^T is the same for a block taken either way: every block is
        // summed as stored into u, and r gets u + u^T.
        if (straight.empty())
            return;
        // The sum needs its own buffer because r may already hold other contributions, which must
        // not be turned with it.
        std::vector<double> u(size, 0.0);
        add_scaled(u, straight);
        for (std::size_t q = 0; q < size; ++q)
            r[q] += u[q];
        add_turned(r, u, m);
        return;
    }
    // first(size) matters: add_scaled takes its length from the span, and the blocks have only m *
    // m elements.
    add_scaled(r.first(size), straight);
    if (turned.empty())
        return;
    // c1 X1^T + c2 X2^T is the transpose of c1 X1 + c2 X2, so one turn serves all these terms.
    std::vector<double> u(size, 0.0);
    add_scaled(u, turned);
    add_turned(r, u, m);
}

} // namespace zam
