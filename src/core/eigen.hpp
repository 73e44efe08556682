// Dense symmetric eigensolvers and the helpers for symmetric matrices held as
// packed triangles.
//
// Storage conventions of this family:
// - square arrays are column by column with a leading dimension (row count);
//   element (i, j), 1-based, is at (j - 1) * ld + i - 1 of the span;
// - a packed triangle of order n holds n(n+1)/2 reals, element (r, c) with
//   r <= c at c(c-1)/2 + r (1-based): the upper triangle column by column,
//   the same sequence as the lower triangle row by row, and the order the
//   packed LAPACK calls get with triangle 'U';
// - eigenvalues come out ascending, eigenvector k in column k.
// A view shorter than its dimensions ask for, a dimension out of range and a
// solver that fails all end the run through fatalerr.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Eigenvalues (ascending, into d(1..n)) and eigenvectors (columns of v) of the
// symmetric n x n matrix held in a with leading dimension ld; only the
// elements on and below the diagonal of a are read and a is not changed.
// a and v may be the same array. Rows n+1..ld of v keep their contents.
// Requires 1 <= n <= ld. Householder reduction and implicit QL with shifts;
// the eigenvector signs are those the reduction produces.
void symdiag(std::int64_t ld, std::int64_t n, std::span<const double> a, std::span<double> d, std::span<double> v);

// The k lowest eigenvalues of the packed matrix ap of order n into w(1..k),
// ascending, and their eigenvectors into the columns of z (n rows, k
// columns). w must hold n reals; ap is destroyed. 1 <= k <= n (nothing is
// done for n = 0). Scratch comes from the work array.
void sdiaglow(std::span<double> ap, std::span<double> z, std::span<double> w, std::int64_t n, std::int64_t k);
// All n eigenpairs of the packed matrix ap in the same way.
void sdiagall(std::span<double> ap, std::span<double> z, std::span<double> w, std::int64_t n);

// Eigenvalues of the n x n matrix a (leading dimension n, upper triangle
// read) into w, ascending; a is overwritten by the eigenvectors. work must
// hold n*n reals when n >= 4 and is not used for smaller n.
void lapdiag(std::span<double> a, std::int64_t n, std::span<double> work, std::span<double> w);

// packed(r, c) := sq(r, c) for r <= c: the upper triangle of the n x n array.
void packsym(std::span<const double> sq, std::span<double> packed, std::int64_t n);
// The n x n array from a packed triangle: full(r, c) := |f| p and
// full(c, r) := f p for r < c, full(c, c) := |f| p (f + |f|)/2. f = +1 gives
// the symmetric, f = -1 the antisymmetric matrix (zero diagonal).
void unpacksym(std::span<const double> packed, std::span<double> full, double f, std::int64_t n);
// full(r, c) := full(c, r) := packed(r, c).
void expandsym(std::int64_t n, std::span<const double> packed, std::span<double> full);
void expandsym2(std::span<const double> packed, std::span<double> full, std::int64_t n);
// Trace of P Q for two packed symmetric matrices of order n.
double trsymprod(std::span<const double> p, std::span<const double> q, std::int64_t n);
// y := S x, S a packed symmetric matrix of order n.
void packmv(std::span<const double> s, std::span<const double> x, std::span<double> y, std::int64_t n);

} // namespace zam
