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

// Four doubles: one AVX register. A kernel with a four-lane copy compiles
// that copy with ZAM_WIDE_KERNEL and runs it only where wide() says so; the
// baseline build keeps its two-lane or scalar code for every other machine.
// Each lane still does the scalar operations in their order (no fused
// multiply-add is enabled), so which copy runs changes the speed only.
using D4 = double __attribute__((vector_size(32)));

// Four-lane values live inside one wide kernel (flatten inlines its
// helpers into it) and never cross a call between code built for different
// instruction sets, so the warning that their passing convention differs
// there says nothing about this code.
#pragma GCC diagnostic ignored "-Wpsabi"

// An unoptimised build inlines nothing into a wide kernel but what is
// always inlined, so its helpers would take four-lane values by the
// baseline's convention: such a build keeps to the portable code.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZAM_WIDE_KERNEL __attribute__((target("avx2"), flatten))
#ifdef __OPTIMIZE__
inline constexpr bool wide_build = true;
#else
inline constexpr bool wide_build = false;
#endif
#else
#define ZAM_WIDE_KERNEL
inline constexpr bool wide_build = false;
#endif

// Whether the four-lane copies may run: the processor executes AVX2 and no
// PortableOnly is alive. Callers ask once per call, not per element.
bool wide();

// While one lives, wide() is false everywhere in the process: tests run the
// portable code on machines that would otherwise never reach it.
class PortableOnly {
public:
    PortableOnly();
    ~PortableOnly();
    PortableOnly(const PortableOnly&) = delete;
    PortableOnly& operator=(const PortableOnly&) = delete;
};

// Unaligned load and store of a double or of a vector of lanes. Always
// inlined, so a four-lane value never passes through a call compiled for
// the baseline instruction set.
template <class V = D2>
[[gnu::always_inline]] inline V load(const double* p)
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
[[gnu::always_inline]] inline void store(double* p, V v)
{
    if constexpr (std::is_same_v<V, double>)
        *p = v;
    else
        std::memcpy(p, &v, sizeof v);
}

} // namespace zam::lanes
