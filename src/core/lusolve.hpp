// Small dense linear systems: LU decomposition with partial pivoting and
// implicit row scaling (Crout), the matching substitution and the inverse
// built from the two. The routines work in place on the caller's arrays.
//
// a is n x n, column by column (element (i, j), 1-based, at (j - 1) n + i - 1).
// After ludecomp it holds L below the diagonal (unit diagonal not stored) and
// U on and above it, for the row-permuted matrix. indx(j), 1-based, is the row
// exchanged with row j at step j. A view shorter than n asks for and a
// non-finite element of a are fatal.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// LU decomposition of a in place; vv (n reals) is scratch for the row
// scales; parity := +1 or -1, the sign of the row permutation (the
// determinant is parity times the product of U's diagonal). Returns true
// when a is singular: a row whose largest magnitude is below 1e-20 (a, indx
// and parity = 1 untouched then), or a pivot that is zero relative to its
// row's scale (the decomposition stops at that column). A singular
// decomposition must not be passed to lusolve.
[[nodiscard]] bool ludecomp(std::span<double> a, std::int64_t n, std::span<double> vv, std::span<std::int64_t> indx,
                            int& parity);

// Solves a x = b for the matrix decomposed by ludecomp; b is overwritten by x.
void lusolve(std::span<const double> a, std::int64_t n, std::span<const std::int64_t> indx, std::span<double> b);

// y (n x n) := a^-1; a is overwritten by its decomposition. Returns true when
// a is singular, y untouched then.
[[nodiscard]] bool luinvert(std::span<double> a, std::int64_t n, std::span<double> vv, std::span<std::int64_t> indx,
                            std::span<double> y);

} // namespace zam
