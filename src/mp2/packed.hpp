// The packed form in which the MP2 codes keep their large intermediates on
// disk (half-transformed integrals, bins, gradient files): a real x becomes
// a 4-byte mantissa P and a signed exponent byte N in units of the MP2
// integral threshold t. With w = x / t (truncation toward zero):
//   |w| < 2^31                      N = 0,   P = w
//   2^31 <= |w| < 128 2^31          N = |w| / 2^31 (1..127),
//                                   P = w - sign(w) N 2^31, or sign(w) when that is 0
//   |w| >= 128 2^31                 N = -k, k = floor(log10(|w| / 2^31)) + 1,
//                                   P = w 10^-k
// and back: N = 0: P t; N < 0: P t 10^-N; N > 0: P t + s |N 2^31 t|, s = -1
// when P t < 0, else +1. A value below one unit packs to (0, 0).
#pragma once

#include <cstdint>

namespace zam {

struct Packed {
    std::int32_t p = 0;
    std::int8_t n = 0;
};

// A value that is not finite, or too large for an exponent byte, or a unit
// that is not a positive finite number, ends the run.
Packed pack(double x, double t);
double unpack(Packed v, double t);

} // namespace zam
