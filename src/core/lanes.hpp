// Two doubles as the lanes of one vector: one SSE2 register at the baseline
// x86-64 instruction set, plain code on a target without a vector unit. -O2
// vectorises no loop of unknown length by itself, so the hot loops that
// want two lanes say so with this type. Lane arithmetic is the scalar
// arithmetic on each lane and -ffp-contract=off keeps products and sums
// apart, so each lane's value is the scalar code's bit for bit.
#pragma once

#include <cstring>
#include <type_traits>

namespace zam::lanes {

using D2 = double __attribute__((vector_size(16)));

// Unaligned load and store of a double or of two lanes.
template <class V = D2>
inline V load(const double* p)
{
    if constexpr (std::is_same_v<V, double>) {
        return *p;
    } else {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

template <class V>
inline void store(double* p, V v)
{
    if constexpr (std::is_same_v<V, double>)
        *p = v;
    else
        std::memcpy(p, &v, sizeof v);
}

} // namespace zam::lanes
