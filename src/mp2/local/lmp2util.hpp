// Matrix and list utilities of the local MP2 set-up: gathers of listed rows
// or columns, a column normalisation, the inverse square root of an
// overlap-type matrix, one basis function per core orbital, the functions of
// largest orbital weight, and the ascending sort of 2-byte lists. Matrices
// are column-major; lists hold 1-based numbers.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// B(r, v) = A(r, list(v)), r = 1..m, v = 1..n; both of leading dimension m.
void gathcol2(std::span<const double> a, std::span<double> b, std::int64_t m, std::int64_t n,
              std::span<const std::int16_t> list);
// B(r, v) = A(list(r), v), r = 1..n, v = 1..ncol; A of lda, B of n.
void gathrow2(std::span<const double> a, std::span<double> b, std::int64_t lda, std::int64_t ncol, std::int64_t n,
              std::span<const std::int16_t> list);
// B(r, v) = A(list(r), v), r = 1..n, v = 1..m; A is m x m, B of n.
void gathrowsq(std::span<const double> a, std::span<double> b, std::int64_t m, std::int64_t n,
               std::span<const std::int16_t> list);
// Each of the m columns of the n x m matrix divided by its length.
void colnorm(std::span<double> a, std::int64_t n, std::int64_t m);
// X = S^(-1/2) of the packed symmetric S (n x n); v (n x n) and e (n) are
// work. A lowest eigenvalue below 1e-7 gives a warning line.
void sinvhalf(std::span<const double> s, std::span<double> x, std::span<double> v, std::span<double> e,
              std::int64_t n);
// For each core orbital the function of its largest coefficient not taken
// by an earlier one; the list in descending order. a (ncf x ncore) is
// overwritten.
void coreaos(std::span<double> a, std::int64_t ncore, std::int64_t ncf, std::span<std::int32_t> list,
             std::int32_t iprint);
// The m functions of largest weight sum_k A(i, k)^2 over the m columns of
// the n x m matrix A, their numbers (as
// reals) in descending order in index(1..m); w and index hold n reals.
void rmvsel(std::int64_t m, std::span<const double> a, std::int64_t n, std::span<double> w,
            std::span<double> index);
// list(1..n) in ascending order.
void isort2(std::span<std::int16_t> list, std::int64_t n);

} // namespace zam
