// Row kernels of the contraction step: dst = or += w(h) src(h) over the
// rows of one component column, the rows either in order (the whole block
// kept) or scattered through a 1-based quartet map.
//
// -O2 vectorises no loop of unknown length by itself, so the in-order
// kernels take two rows at a time through a pair of doubles (one SSE2
// register). Each lane multiplies and adds as the single step does, and
// -ffp-contract=off keeps the two apart, so the results are those of the
// plain loop bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zam::rowacc {

using Lanes = double __attribute__((vector_size(16)));

inline Lanes load(const double* x)
{
    Lanes v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

inline void store(double* x, Lanes v)
{
    std::memcpy(x, &v, sizeof v);
}

// The weight of a row: one value for the column, one per row, or the
// product of two per-row values (formed before the row is weighted).
struct Unit {
    static constexpr bool per_column = true;
    double at(std::int64_t) const { return 1.0; }
};
struct Scalar {
    static constexpr bool per_column = true;
    double value;
    double at(std::int64_t) const { return value; }
    Lanes lanes(std::int64_t) const { return Lanes{value, value}; }
};
struct Rows {
    static constexpr bool per_column = false;
    const double* x;
    double at(std::int64_t h) const { return x[h]; }
    Lanes lanes(std::int64_t h) const { return load(x + h); }
};
struct RowProduct {
    static constexpr bool per_column = false;
    const double* x;
    const double* y;
    double at(std::int64_t h) const { return x[h] * y[h]; }
    Lanes lanes(std::int64_t h) const { return load(x + h) * load(y + h); }
};

// Rows 0..n-1 of src into rows 0..n-1 of dst.
template <bool Store, class Weight>
inline void in_order(double* __restrict dst, const double* __restrict src, std::int64_t n, const Weight& w)
{
    std::int64_t h = 0;
    if constexpr (std::is_same_v<Weight, Unit>) {
        if constexpr (Store) {
            std::memcpy(dst, src, std::size_t(n) * sizeof(double));
            return;
        } else {
            for (; h + 2 <= n; h += 2)
                store(dst + h, load(dst + h) + load(src + h));
            for (; h < n; ++h)
                dst[h] += src[h];
        }
    } else {
        for (; h + 2 <= n; h += 2) {
            const Lanes v = w.lanes(h) * load(src + h);
            if constexpr (Store)
                store(dst + h, v);
            else
                store(dst + h, load(dst + h) + v);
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

} // namespace zam::rowacc
