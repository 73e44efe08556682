// The FFT library: plans and the mixed-radix complex and real transforms
// over ranges of sequences that the FTC Coulomb method runs along its grid
// axes.
//
// Conventions shared by every routine here:
// - forward transforms use exp(-2 pi i jk/n), backward ones exp(+2 pi i jk/n),
//   and nothing is scaled: forward then backward multiplies by n;
// - a plan is made once per length and kind (vzffti for the complex, vrffti
//   for the real transforms) and only read afterwards; it holds the twiddle
//   table and, from byte 16n (complex) or 8n (real) on, the factor table of
//   packed 4-byte integers (entry 1 = n, entry 2 = the number of factors,
//   then the factors in the order the passes apply them);
// - the vector forms transform the sequences mi, mi + ms, ... (a counted loop
//   of (mf - mi + ms) / ms steps) of an array whose sequence index runs
//   fastest with leading dimension ldc (complex numbers) or ldr (reals);
// - real spectra are half-complex: h(1) the zero-frequency term, h(2k) and
//   h(2k + 1) the real and imaginary parts of coefficient k, and for even n
//   h(n) the Nyquist term;
// - every transform of length n > 1 takes one scratch block from the work
//   array and gives it back before it returns.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Plans: at least 2n + 15 (complex) or n + 15 (real) words. For n = 1 the
// plan is left as it is.
void vzffti(std::int32_t n, std::span<double> plan);
void vrffti(std::int32_t n, std::span<double> plan);

// Complex vector transforms: c holds ldc * n complex numbers (real part
// first), element j of sequence m at complex index (j - 1) * ldc + (m - 1).
void vzfftb(std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n, std::span<double> c, std::int32_t ldc,
            std::span<const double> plan);
void vzfftf(std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n, std::span<double> c, std::int32_t ldc,
            std::span<const double> plan);

// One contiguous complex sequence of n values (2n reals).
void zfftb1(std::int32_t n, std::span<double> c, std::span<const double> plan);
void zfftf1(std::int32_t n, std::span<double> c, std::span<const double> plan);

// Real vector transforms: r holds ldr * n reals, element e of sequence j at
// word (j - 1) + ldr * (e - 1); the spectra are half-complex.
void vrfftb(std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n, std::span<double> r, std::int32_t ldr,
            std::span<const double> plan);
void vrfftf(std::int32_t mi, std::int32_t mf, std::int32_t ms, std::int32_t n, std::span<double> r, std::int32_t ldr,
            std::span<const double> plan);

} // namespace zam
