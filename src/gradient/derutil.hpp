// Small operations on derivative matrices that the response and derivative
// modules share: completing Cartesian second-derivative arrays, printing
// packed matrices and derivative Fock matrices, transposing in place,
// per-atom derivative records, and index helpers. Arrays are column-major
// and 1-based in their descriptions; a packed matrix holds its lower
// triangle by rows, element (i, j), i >= j, at i(i-1)/2 + j.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

// H (3 na x 3 na): H(q, p) := H(p, q) for every p < q (upper into lower).
void hessfill(std::span<double> H, std::int64_t na);
// The reverse: H(p, q) := H(q, p) for every p < q.
void hessfill2(std::span<double> H, std::int64_t na);

// Title line (30X,'***',A8,'***') and, for n <= 200, row i of the packed
// n x n matrix in the form (1X,I4,2X,7F12.7/(7X,7F12.7)); for n > 200 one
// free-format notice instead of the rows.
void prtrimat(std::span<const double> A, std::int64_t n, int unit, std::string_view title);

// Transposes the n x m matrix A in place through a work-array block.
void transin(std::span<double> A, std::int64_t n, std::int64_t m);

// Record a (a = 1..na) of the direct-access file on unit: the x, then y,
// then z derivatives of the n elements of A(3, na, n) for atom a; buf
// holds 3n doubles.
void wrderrec(int unit, std::int64_t na, std::int64_t n, std::span<double> buf, std::span<const double> A);

// Derivative Fock matrices F(3, na, ntri), every value times factor, on the
// report unit 6.
void prfder(std::span<const double> F, std::int64_t na, std::int64_t ntri, double factor);

// iflag(1..n) := 0, then iflag(list(k)) := 1 for k = 1..nlist.
void idxflag(std::span<std::int32_t> iflag, std::span<const std::int32_t> list, std::int64_t n, std::int64_t nlist);

// value := array(i).
void ielem3(std::int64_t i, std::int32_t& value, std::span<const std::int32_t> array);

// Symmetry-unique atoms. image: na x nsym atom images (entry a + na (s-1)
// the image of atom a under operation s). list: the lowest-numbered atom of
// every class in increasing order (nuniq of them); rep(a) = a for a listed
// atom, else -b for the listed atom b that the first operation oper(a)
// carries a into; pos(a): the position of a listed atom in list.
struct SymUnique {
    std::int64_t nuniq = 0;
    std::vector<std::int32_t> list, rep, oper, pos;
};
SymUnique symuniq(std::int64_t na, std::int64_t nsym, std::span<const std::int32_t> image);

} // namespace zam

namespace zam {

// Completes A (m x m, column-major) of Cartesian component c (1 x, 2 y,
// 3 z) over the group of the ngen generators (operation codes 1..7, those
// of gridsymm.hpp): for each generator in turn A := A + g(A), with g(A)(j,
// k) = s sigma_j sigma_k A(|img j|, |img k|), s the sign of component c
// under the operation, sigma the sign of the image entry. image: 7 entries
// per index, generator position fastest. An image entry of 0 or beyond m,
// or an unknown operation code, is fatal.
void dersymm(std::int64_t ngen, std::span<const std::int32_t> generators, std::int64_t m,
             std::span<const std::int32_t> image, std::int32_t c, std::span<double> A);

} // namespace zam
