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



// Routines the module does not call.
// x normalised; y := (x.y) x - y; prints "prod" and the new x.y.
void orthprod(std::span<double> x, std::span<double> y, std::int64_t n);
// v(i) = sum of squares of row i of the n x m matrix; then m times the
// position of the largest v (the first of equal ones) is appended to the list
// and its v set to 0. Prints "vec" and "jrem".
void bigrows(std::span<const double> mat, std::span<std::int16_t> list, std::span<double> v, std::int64_t n,
             std::int64_t m);
// Appends every position i with values(i) < 1 to the list (count is its
// length so far, updated), printing the count and the position.
void lowlist(std::span<std::int16_t> list, std::int64_t& count, std::span<const std::int32_t> values,
             std::int64_t n);
// Copies ncol domain columns (ld rows each, as many entries as their sizes)
// and the sizes.
void domcopy(std::span<const std::int16_t> from, std::span<const std::int16_t> from_sizes,
             std::span<std::int16_t> to, std::span<std::int16_t> to_sizes, std::int64_t ld, std::int64_t ncol);
// Pair domains: for every pair (i, j), 1 <= j < i <= M, whose mask entry is
// clear, the ascending union of the two orbital domains as the next column
// (ld rows) of the pair domain table; work is N x M.
void pairunion(std::span<const std::int16_t> ldom, std::span<const std::int16_t> nldom,
               std::span<const std::int8_t> notstrong, std::span<std::int16_t> pdom, std::span<std::int16_t> npdom,
               std::span<std::int16_t> work, std::int64_t n, std::int64_t m, std::int64_t ld);

} // namespace zam
