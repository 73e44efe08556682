// Products of the CPHF with first-order matrices: three components at a
// time (x, y, z), each a packed symmetric matrix of ntri = n(n+1)/2 values
// (lower triangle by rows, element (i, j), j <= i, at i(i-1)/2 + j), the
// three one after another; square matrices n x n by columns. And the small
// helpers of the set-up and the subspace step.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// R_c := R_c - (f/2) A X_c A (A packed; W: 3 n^2 work values).
void dxdhalf(std::span<double> w, std::int64_t n, std::int64_t ntri, std::span<const double> a,
             std::span<const double> x, double f, std::span<double> r);
// R_c := R_c - A X_c A / 2.
void axahalf(std::span<double> w, std::int64_t n, std::int64_t ntri, std::span<const double> a,
             std::span<const double> x, std::span<double> r);
// T_c := D0 S1_c D0 / 2, then R_c := R_c - (f/2) S T_c S (scratch from the
// work array, given back).
void rhsdsd(std::span<double> r, std::int64_t n, std::int64_t ntri, std::span<const double> d0,
            std::span<const double> s, std::span<const double> s1, std::span<double> t, double f);
// Out_c := Y_c - A X_c - (A X_c)^T, three square matrices (A square, X and
// Y three-component packed).
void yaxsym(std::int64_t n, std::int64_t ntri, std::span<const double> a, std::span<const double> x,
            std::span<const double> y, std::span<double> out);
// Out_c := X_c M + (X_c M)^T + P (Q_c + R_c) P, halved when half (P packed,
// M square, W: 3 n^2 work values).
void rhsprod3(bool half, std::int64_t n, std::int64_t ntri, std::span<const double> p, std::span<const double> m,
              std::span<const double> q, std::span<const double> r, std::span<const double> x, std::span<double> w,
              std::span<double> out);
// W := P1 P2 (square), written as record rec of the .brill file (unit 60).
void ppwrite(std::int64_t rec, std::int64_t n, std::span<const double> p1, std::span<const double> p2,
             std::span<double> w);
// v(j + k) := 1/sqrt(v(i)) (1-based positions).
void invsqrt1(std::int64_t i, std::int64_t j, std::int64_t k, std::span<double> v);
// Solves M x = b (M m x m by columns, destroyed; b scaled in place): rows
// scaled by their diagonal (unless at most 1e-15), Gauss-Jordan inverse; a
// singular system (|det| at most 1e-15) gives x = (1, ..., 1).
void subsolve(std::int64_t m, std::span<double> mat, std::span<double> b, std::span<double> x);
// dst(i, j) := src(i, j), i, j <= m (src leading dimension lda, dst m).
void cpblock(std::span<const double> src, std::int64_t lda, std::span<double> dst, std::int64_t m);
// c := a + b, c := a - b (c may be a or b).
void vadd(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> c);
void vsub(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> c);

} // namespace zam
