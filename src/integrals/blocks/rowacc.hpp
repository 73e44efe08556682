// Row kernels of the contraction step: dst = or += w(h) src(h) over the
// rows of one component column, the rows either in order (the whole block
// kept), in runs of consecutive quartets, or scattered through a 1-based
// quartet map.
//
// -O2 vectorises no loop of unknown length by itself, so the in-order
// kernels take several rows at a time through a vector of lanes V: two
// (one SSE2 register) in the baseline code, four in the copies built with
// ZAM_WIDE_KERNEL. Each lane multiplies and adds as the single step does,
// and -ffp-contract=off keeps the two apart, so the results are those of
// the plain loop bit for bit whatever V is.
#pragma once

#include "core/lanes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zam::rowacc {

using Lanes = lanes::D2;
using lanes::load;
using lanes::store;

// Rows per vector.
template <class V>
inline constexpr std::int64_t width = std::int64_t(sizeof(V) / sizeof(double));

// Every lane x: set lane by lane, so that the bits of x (a negative zero
// too) reach each lane unchanged.
template <class V>
inline V splat(double x)
{
    V v;
    for (std::int64_t i = 0; i < width<V>; ++i)
        v[i] = x;
    return v;
}

// The weight of a row: one value for the column, one per row, or the
// product of two per-row values (formed before the row is weighted).
struct Unit {
    static constexpr bool per_column = true;
    double at(std::int64_t) const { return 1.0; }
    Unit from(std::int64_t) const { return *this; }
};
struct Scalar {
    static constexpr bool per_column = true;
    double value;
    double at(std::int64_t) const { return value; }
    template <class V>
    V vec(std::int64_t) const
    {
        return splat<V>(value);
    }
    Scalar from(std::int64_t) const { return *this; }
};
struct Rows {
    static constexpr bool per_column = false;
    const double* x;
    double at(std::int64_t h) const { return x[h]; }
    template <class V>
    V vec(std::int64_t h) const
    {
        return load<V>(x + h);
    }
    Rows from(std::int64_t h) const { return {x + h}; }
};
struct RowProduct {
    static constexpr bool per_column = false;
    const double* x;
    const double* y;
    double at(std::int64_t h) const { return x[h] * y[h]; }
    template <class V>
    V vec(std::int64_t h) const
    {
        return load<V>(x + h) * load<V>(y + h);
    }
    RowProduct from(std::int64_t h) const { return {x + h, y + h}; }
};

// Rows 0..n-1 of src into rows 0..n-1 of dst, width<V> rows a step and
// the rest one by one.
template <bool Store, class Weight, class V = Lanes>
inline void in_order(double* __restrict dst, const double* __restrict src, std::int64_t n, const Weight& w)
{
    constexpr std::int64_t nv = width<V>;
    std::int64_t h = 0;
    if constexpr (std::is_same_v<Weight, Unit>) {
        if constexpr (Store) {
            if (n >= 32) {
                std::memcpy(dst, src, std::size_t(n) * sizeof(double));
                return;
            }
            // A short run costs less in registers than in a call.
            for (; h + nv <= n; h += nv)
                store(dst + h, load<V>(src + h));
            for (; h < n; ++h)
                dst[h] = src[h];
        } else {
            for (; h + nv <= n; h += nv)
                store(dst + h, load<V>(dst + h) + load<V>(src + h));
            for (; h < n; ++h)
                dst[h] += src[h];
        }
    } else {
        for (; h + nv <= n; h += nv) {
            const V v = w.template vec<V>(h) * load<V>(src + h);
            if constexpr (Store)
                store(dst + h, v);
            else
                store(dst + h, load<V>(dst + h) + v);
        }
        for (; h < n; ++h) {
            if constexpr (Store)
                dst[h] = w.at(h) * src[h];
            else
                dst[h] += w.at(h) * src[h];
        }
    }
}

// Row h of src into row map[h] of dst, which is one before its column so
// that the 1-based quartet numbers index it.
template <bool Store, class Weight>
inline void scattered(double* __restrict dst, const double* __restrict src, const std::int32_t* __restrict map,
                      std::int64_t n, const Weight& w)
{
    for (std::int64_t h = 0; h < n; ++h) {
        double v;
        if constexpr (std::is_same_v<Weight, Unit>)
            v = src[h];
        else
            v = w.at(h) * src[h];
        if constexpr (Store)
            dst[map[h]] = v;
        else
            dst[map[h]] += v;
    }
}

// Consecutive batch rows that go to consecutive quartets: rows row..row+len-1
// to the 0-based positions at..at+len-1 of a column. A block's kept list is
// ascending and, after the screen, mostly made of such runs, so a column is
// a few in-order pieces instead of one scattered store per row.
struct Run {
    std::int32_t row, at, len;
};

class RunList {
public:
    // Beyond this many runs a list is left to the scattered kernel: its
    // runs are short.
    static constexpr std::size_t capacity = 64;

    // The runs of map(0..n-1), 1-based quartet numbers (already checked).
    RunList(const std::int32_t* map, std::int64_t n)
    {
        std::int64_t h = 0;
        while (h < n) {
            std::int64_t e = h + 1;
            while (e < n && map[e] == map[e - 1] + 1)
                ++e;
            if (count_ == capacity) {
                count_ = 0;
                return;
            }
            runs_[count_++] = {std::int32_t(h), map[h] - 1, std::int32_t(e - h)};
            h = e;
        }
        // Worth it when the runs are long enough for the paired kernel.
        usable_ = std::int64_t(count_) * 4 <= n;
        for (std::size_t k = 1; k < count_; ++k)
            ascending_ = ascending_ && runs_[k].at >= runs_[k - 1].at + runs_[k - 1].len;
    }
    bool usable() const { return usable_; }
    // Whether each run starts beyond the end of the one before it (a kept
    // list is ascending).
    bool ascending() const { return ascending_; }
    const Run* begin() const { return runs_.data(); }
    const Run* end() const { return runs_.data() + count_; }

private:
    std::array<Run, capacity> runs_{};
    std::size_t count_ = 0;
    bool usable_ = false;
    bool ascending_ = true;
};

// The first store of a block into a column of n quartets whose rows come
// through runs: the quartets no run reaches (those the screen dropped) are
// set to zero, so that the later batches, which only add, find them
// cleared. Only the words between ascending runs are written; a list out
// of order clears the whole column, and the store then writes its rows.
inline void clear_between(double* dst, const RunList& runs, std::int64_t n)
{
    if (!runs.ascending()) {
        std::fill_n(dst, n, 0.0);
        return;
    }
    std::int64_t at = 0;
    for (const Run& r : runs) {
        std::fill(dst + at, dst + r.at, 0.0);
        at = std::int64_t(r.at) + r.len;
    }
    std::fill(dst + at, dst + n, 0.0);
}

template <bool Store, class Weight, class V = Lanes>
inline void in_runs(double* __restrict dst, const double* __restrict src, const RunList& runs, const Weight& w)
{
    for (const Run& r : runs)
        in_order<Store, Weight, V>(dst + r.at, src + r.row, r.len, w.from(r.row));
}

} // namespace zam::rowacc
