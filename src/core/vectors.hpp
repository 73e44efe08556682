// Small vector helpers shared by every module: clear, copy, scale, add,
// dot, compare, search, the inverse of the packed-triangle index, the
// out-of-place transpose and block counting.
//
// Two argument orders live side by side and each routine keeps its own: the
// element count last (zerovec, izerovec, copyvec, scalvec, axpyvec, addvec)
// or first (dotvec, vecscal, veccopy, icopyvec, sumvec, subvec, samevec,
// maxdiff, absmax, absmin). A count n <= 0 leaves every output untouched.
// The views must hold at least n elements; a shorter one is a caller's bug
// and ends the run through fatalerr instead of touching foreign memory.
// Indices that these routines return (maxdiff, absmax, absmin, unpackij,
// bondunit's point numbers) are 1-based, as everywhere in the matrix code.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

void zerovec(std::span<double> x, std::int64_t n);
void izerovec(std::span<std::int32_t> ix, std::int64_t n);

void copyvec(std::span<const double> from, std::span<double> to, std::int64_t n);
void veccopy(std::int64_t n, std::span<const double> from, std::span<double> to);
void icopyvec(std::int64_t n, std::span<const std::int32_t> from, std::span<std::int32_t> to);

// x(i) := a * x(i)
void scalvec(std::span<double> x, double a, std::int64_t n);
void vecscal(std::int64_t n, double a, std::span<double> x);

// y(i) := y(i) + a * x(i)
void axpyvec(std::span<const double> x, double a, std::span<double> y, std::int64_t n);
// y(i) := y(i) + x(i)
void addvec(std::span<const double> x, std::span<double> y, std::int64_t n);
// c(i) := a(i) + b(i); c may be a or b.
void sumvec(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> c);
// c(i) := a(i) - b(i); c may be a or b.
void subvec(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> c);

// Sum of a(i) * b(i); 0 for n <= 0.
double dotvec(std::int64_t n, std::span<const double> a, std::span<const double> b);
// True when |a(i) - b(i)| <= tol for every i (true for n <= 0); a NaN
// difference is never within tol.
bool samevec(std::int64_t n, std::span<const double> a, std::span<const double> b, double tol);

// dmax := max |a(i) - b(i)|, k := its lowest index. For maxdiff and absmax
// the first NaN counts as the largest element.
void maxdiff(std::int64_t n, std::span<const double> a, std::span<const double> b, std::int64_t& k, double& dmax);
// k := lowest index of the largest |x(i)|, amax := |x(k)|.
void absmax(std::int64_t n, std::span<const double> x, std::int64_t& k, double& amax);
// k := lowest index of the smallest |x(i)|, amin := |x(k)|.
void absmin(std::int64_t n, std::span<const double> x, std::int64_t& k, double& amin);

// Row i and column j (i >= j) of the packed index ij = i(i-1)/2 + j, ij >= 1.
struct PackedIndex {
    std::int64_t i = 0;
    std::int64_t j = 0;
};
PackedIndex unpackij(std::int64_t ij);

// b(j, i) := a(i, j); a has n rows and m columns, b m rows and n columns,
// both column by column.
void mtransp(std::span<const double> a, std::int64_t n, std::span<double> b, std::int64_t m);

// Number of blocks of at most bs elements covering n (n >= 0, bs >= 1) and
// the size of the last one (bs when n is 0 or a multiple of bs).
struct BlockCount {
    std::int64_t nb = 0;
    std::int64_t last = 0;
};
BlockCount nblocks(std::int64_t n, std::int64_t bs);

// d := point i - point j of xyz (3 reals per point, points from 1);
// r2 := d.d; e := d / sqrt(r2). Coincident points are the caller's concern.
void bondunit(std::span<double> e, double& r2, std::int64_t i, std::int64_t j, std::span<const double> xyz);

} // namespace zam
