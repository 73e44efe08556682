// Integer lanes beside the double lanes of core/lanes.hpp, for the masks
// that comparisons give and that select entries by their bits.
#pragma once

#include "core/lanes.hpp"

#include <cstdint>
#include <cstring>

namespace zam::lanes {

using I2 = std::int64_t __attribute__((vector_size(16)));
using I4 = std::int64_t __attribute__((vector_size(32)));

// The integer lanes of the double lanes V, and V with every lane x.
// and one byte a lane, for the flags kept as bytes.
template <class V> struct MaskOf;
template <> struct MaskOf<D2> {
    using type = I2;
    using bytes = unsigned char __attribute__((vector_size(2)));
};
template <> struct MaskOf<D4> {
    using type = I4;
    using bytes = unsigned char __attribute__((vector_size(4)));
};
template <class V> using Mask = typename MaskOf<V>::type;

// Bytes to integer lanes (each byte's value), and integer lanes to bytes
// (each lane's low byte).
template <class V>
[[gnu::always_inline]] inline Mask<V> load_bytes(const unsigned char* p)
{
    typename MaskOf<V>::bytes b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Mask<V>);
}

template <class V>
[[gnu::always_inline]] inline void store_bytes(unsigned char* p, Mask<V> x)
{
    const auto b = __builtin_convertvector(x, typename MaskOf<V>::bytes);
    std::memcpy(p, &b, sizeof b);
}

template <class V, class T>
[[gnu::always_inline]] inline V splat(T x)
{
    V v;
    for (int l = 0; l < int(sizeof(V) / sizeof(x)); ++l)
        v[l] = x;
    return v;
}

} // namespace zam::lanes
