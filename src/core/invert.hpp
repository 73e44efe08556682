// In-place inversion of a dense matrix (Gauss-Jordan with full pivoting) and
// the general matrix products of the matrix layer.
//
// Arrays are column by column; element (i, j), 1-based, of an array with r
// rows is at (j - 1) * r + i - 1 of the span. Packed triangles hold element
// (r, c), r <= c, at c(c-1)/2 + r (1-based). Row and column numbers these
// routines return are 1-based. A view too short for its dimensions ends the
// run through fatalerr.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// a (n x n) := a^-1 by Gauss-Jordan elimination with full pivoting; returns
// det(a), sign included. prow(k) and pcol(k) receive the row and column of
// the pivot of step k. A pivot of magnitude below thr (or exactly zero)
// stops the elimination: the result is 0 and a is left partly transformed,
// not to be used. n < 1 returns 1 and touches nothing. A non-finite element
// is fatal.
double gjinvert(std::span<double> a, std::int64_t n, double thr, std::span<std::int64_t> prow,
                std::span<std::int64_t> pcol);

// x(i) := 1/x(i) for i = 1..n; a zero element is fatal.
void recipvec(std::span<double> x, std::int64_t n);

// R := A B for matrices of order n; each flag says how its array holds the
// matrix: 0 a packed symmetric triangle, 1 a full n x n array (for R with
// tc = 0 the elements (r, c), r <= c, of the product are packed). Scratch
// comes from the work array. A flag other than 0 or 1 writes the two lines
// "mamu" and the usage message on the output unit, then is fatal.
void mamu(std::span<const double> a, std::span<const double> b, std::span<double> r, int ta, int tb, int tc,
          std::int64_t n);

// Strided arrays: element (p, q) of an array with strides (ip, jp) is element
// 1 + (p-1) ip + (q-1) jp of its storage, so one routine serves columns, rows
// and sub-blocks. Strides must not be negative.
struct Strided {
    std::int64_t row = 1; // stride between rows
    std::int64_t col = 1; // stride between columns
};

// R(i, j) := sum_{k=1..l} A(i, k) B(k, j), i = 1..m, j = 1..n; R is cleared
// first. R must not overlap A or B.
void strmul(std::span<const double> a, Strided sa, std::span<const double> b, Strided sb, std::span<double> r,
            Strided sr, std::int64_t m, std::int64_t l, std::int64_t n);
// R(i, j) := R(i, j) + sum_{k=1..l} A(i, k) B(k, j).
void strmuladd(std::span<const double> a, Strided sa, std::span<const double> b, Strided sb, std::span<double> r,
               Strided sr, std::int64_t m, std::int64_t l, std::int64_t n);

// The packed triangle (elements (r, c), r <= c) of the square product
// op(A) op(B), op transposing when ta / tb is set; A has lda rows and acols
// columns, B ldb rows and bcols columns. Added into R, which is cleared first
// unless add is set. Dimensions that do not give a square product are fatal.
void packprod(bool ta, bool tb, std::span<const double> a, std::int64_t lda, std::int64_t acols,
              std::span<const double> b, std::int64_t ldb, std::int64_t bcols, std::span<double> r, bool add);

// R(i, j) := sum_{k=1..n} A(k, i) B(k, j) for i = i0..i0+ni-1, j = j0..j0+nj-1;
// A, B and R all have n rows.
void atbblock(std::span<const double> a, std::int64_t i0, std::int64_t ni, std::span<const double> b, std::int64_t j0,
              std::int64_t nj, std::span<double> r, std::int64_t n);
// y(i) := sum_{k=1..n} A(k, i) x(k) for i = i0..i0+ni-1; A has n rows.
void atxrange(std::span<const double> a, std::int64_t i0, std::int64_t ni, std::span<const double> x,
              std::span<double> y, std::int64_t n);
// R(i, j) := sum_{p=1..k} A(p, i) B(p, j) for i = 1..m, j = 1..n; A and B have
// k rows, R has m rows.
void atbdot(std::span<const double> a, std::span<const double> b, std::span<double> r, std::int64_t m, std::int64_t n,
            std::int64_t k);

// Trace of the n x n matrix held in x in the storage of a named-matrix shape
// code: 3 and 4 packed, 6 diagonal (n values), anything else square.
double trshape(std::span<const double> x, std::int64_t n, int shape);

} // namespace zam
