// The response terms of the analytic Hessian: once the CPHF step has left
// the first-order densities, H(Ai, Bj) += Tr(D1(Ai) F1(Bj)) - Tr(W1(Ai)
// S1(Bj)) (+ Tr(D1B(Ai) F1B(Bj)) for an open shell), from the per-atom
// records of .fock1 (61), .over1 (62), .dens1 (63), .wens1 (64), .fock1B
// (71) and .dens1B (73). Two roads: hessrspu adds the rows of the
// symmetry-unique atoms for a later symmetry completion; hessrspa adds all
// atom pairs, pair-averaged (hessrspp), after rebuilding the density
// records of the images of the integral symmetry (dens1sym).
//
// H is 3N x 3N by columns, coordinate (A, i) at 3(A-1)+i (1-based).
// Records hold three packed triangles (x, y, z) of ntri doubles each.
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Rows of the unique atoms (list, any order): the lower triangle of H is
// first rebuilt from the upper one; the unique rows get the response terms
// and are copied into their columns; every block whose row and column atoms
// are both outside the list is cleared. Each buffer holds one record
// (3 ntri).
void hessrspu(bool rhf, std::int64_t N, std::span<const std::int32_t> list, std::int64_t ncf, std::int64_t ntri,
              std::span<double> bufD, std::span<double> bufW, std::span<double> bufF, std::span<double> bufS,
              std::span<double> H);

// flags(A) := 1 for the atoms of the list, 0 for the others.
void markunq(std::int64_t N, std::span<const std::int32_t> list, std::span<std::int32_t> flags);

// All atom pairs into H at `lhess`: with `nsym` > 0 the density records of
// the image atoms first (dens1sym), then hessrspp, then the lower triangle
// from the upper. Takes and gives back four blocks of 6 ntri doubles.
void hessrspa(bool rhf, std::int64_t N, std::int64_t ncf);

// The pair-averaged response terms into the upper triangle of H. Each
// buffer holds two records (6 ntri): atom A in the first half, atom B in
// the second.
void hessrspp(bool rhf, std::int64_t N, std::int64_t ntri, std::int64_t ncf, std::span<double> bufD,
              std::span<double> bufF, std::span<double> bufW, std::span<double> bufS, std::span<double> H);

// For every atom A with listall(A) < 0: the .dens1, .dens1B (open shell) and
// .wens1 records of its partner -listall(A), carried by operation
// listsym(A) (function images from funpr, 7 per function, operation
// fastest; coordinate signs from opsign()), written as record A. Buffers of
// 6 ntri doubles.
void dens1sym(bool rhf, const I4View& funpr, const I4View& listall, const I4View& listsym, std::int64_t N,
              std::span<double> bufD, std::span<double> bufDB, std::span<double> bufW, std::int64_t ncf,
              std::int64_t ntri);

} // namespace zam
