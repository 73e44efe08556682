// e^x on two (or four) lanes for the radial factors of the basis functions on grid
// points, where the library's scalar exponential was the largest single
// cost. The argument is split as k ln2 + r with |r| <= ln2/2 (k ln2 from a
// two-word ln2, the high word short enough for k ln2_hi to be exact), e^r is
// 1 + (r + r^2 q(r)) with q the Taylor series to r^11 (its tail is below
// 0.05 of an ulp), so the last addition carries the rounding, and 2^k goes
// into the exponent field. Every operation is a plain IEEE product or sum,
// so the result is the same on every machine and within an ulp of the
// rounded e^x (checked against the library over the range in the tests).
// Valid for x in [-708, 708]; the caller keeps the argument there. The
// four-lane form does each lane's operations of the two-lane one, so both
// give the same bits; it is for kernels built with ZAM_WIDE_KERNEL only.
#pragma once

#include "core/lanes.hpp"

#include <cstddef>
#include <cstdint>

namespace zam {

inline constexpr double exp_lanes_lowest = -708.0;

namespace exp_detail {
// The integer lanes matching a vector of doubles, for the exponent field.
template <std::size_t Bytes>
struct IntLanes;
template <>
struct IntLanes<16> {
    using type = std::int64_t __attribute__((vector_size(16)));
};
template <>
struct IntLanes<32> {
    using type = std::int64_t __attribute__((vector_size(32)));
};
} // namespace exp_detail

template <class V = lanes::D2>
[[gnu::always_inline]] inline V exp_lanes(const V& x)
{
    using I = typename exp_detail::IntLanes<sizeof(V)>::type;
    constexpr double log2e = 1.4426950408889634;
    // 1.5 2^52: adding it rounds to an integer held in the low mantissa bits.
    constexpr double shifter = 6755399441055744.0;
    constexpr double ln2_hi = 6.93147180369123816490e-01; // 32 trailing zero bits
    constexpr double ln2_lo = 1.90821492927058770002e-10;
    const V shifted = x * log2e + shifter;
    const V k = shifted - shifter;
    const V r = (x - k * ln2_hi) - k * ln2_lo;
    // 1/2! .. 1/13!, as whole vectors so that no constant is spread at run time.
    constexpr V c[12] = {V{} + 0.5,
                         V{} + 1.0 / 6.0,
                         V{} + 1.0 / 24.0,
                         V{} + 1.0 / 120.0,
                         V{} + 1.0 / 720.0,
                         V{} + 1.0 / 5040.0,
                         V{} + 1.0 / 40320.0,
                         V{} + 1.0 / 362880.0,
                         V{} + 1.0 / 3628800.0,
                         V{} + 1.0 / 39916800.0,
                         V{} + 1.0 / 479001600.0,
                         V{} + 1.0 / 6227020800.0};
    V q = c[10] + r * c[11];
#pragma GCC unroll 10
    for (int i = 9; i >= 0; --i)
        q = c[i] + r * q;
    const V er = 1.0 + (r + (r * r) * q);
    // k is in the low bits of `shifted`; shifted's own exponent bits cancel.
    const I bits = (I)shifted - (I)(V{} + shifter);
    return (V)((I)er + (bits << 52));
}

} // namespace zam
