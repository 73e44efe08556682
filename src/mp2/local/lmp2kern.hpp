// Small kernels of the local MP2 code: the block of a matrix over a local
// domain, a vector copy, and one record of reals on a sequential unformatted
// unit (the form in which operators and amplitudes pass through the
// module's sequential scratch files). Matrices are column-major; lists hold
// 1-based 2-byte function numbers.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// B(j, i) = A(rows(j), cols(i)), B of leading dimension m, A of lda.
void gathsub(std::span<const double> a, std::span<double> b, std::int64_t lda, std::int64_t m, std::int64_t n,
             std::span<const std::int16_t> rows, std::span<const std::int16_t> cols);

void cpyvec(std::span<const double> source, std::span<double> target, std::int64_t n);

// One record of n reals (an empty record when n < 1). A record that is
// missing, or not of n reals, ends the run.
void rdrec8(std::span<double> values, std::int64_t n, int unit);
void wrrec8(std::span<const double> values, std::int64_t n, int unit);

} // namespace zam
