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
template <class V> struct MaskOf;
template <> struct MaskOf<D2> {
    using type = I2;
};
template <> struct MaskOf<D4> {
    using type = I4;
};
template <class V> using Mask = typename MaskOf<V>::type;

// Bytes to integer lanes (each byte's value), and integer lanes to bytes
// (each lane's low byte), through one word and lane shifts.
template <class V>
[[gnu::always_inline]] inline Mask<V> load_bytes(const unsigned char* p)
{
    using I = Mask<V>;
    constexpr int width = sizeof(V) / sizeof(double);
    std::uint32_t word = 0;
    std::memcpy(&word, p, width);
    I shifts, lanes;
    for (int l = 0; l < width; ++l) {
        shifts[l] = 8 * l;
        lanes[l] = std::int64_t(word);
    }
    return (lanes >> shifts) & 0xff;
}

template <class V>
[[gnu::always_inline]] inline void store_bytes(unsigned char* p, Mask<V> x)
{
    constexpr int width = sizeof(V) / sizeof(double);
    std::uint32_t word = 0;
    for (int l = 0; l < width; ++l)
        word |= std::uint32_t(x[l] & 0xff) << (8 * l);
    std::memcpy(p, &word, width);
}

template <class V, class T>
[[gnu::always_inline]] inline V splat(T x)
{
    V v;
    for (int l = 0; l < int(sizeof(V) / sizeof(v[0])); ++l)
        v[l] = x;
    return v;
}

} // namespace zam::lanes
