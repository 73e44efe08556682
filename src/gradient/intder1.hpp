// One-electron derivative integrals of a contracted shell pair: first
// derivatives of overlap, kinetic-energy and Cartesian multipole integrals
// with respect to the centre of the first shell (intder1, from primint1 and
// derprim1), the two cross-product operators of the atomic axial tensors,
// and stforc, the overlap, kinetic-energy and external-field term of the
// one-electron gradient.
//
// Integral kinds of intder1 (A, B the centres of the first and second
// shell, r the electron position about the origin):
//   1     d/dA_d <a|M|b>, M by the multipole selector (3 components)
//   2     d/dA_d <a|-1/2 nabla^2|b>
//   3..8  zero
//   9     1/2 (B x d<a|r|b>/dA_d)_m as component 3(m-1)+d (9 components)
//   10    d/dA_d <a|b>
//   11    1/2 (B x <a|r|b>)_m
//   other as kind 1
// Multipole selector (kind 1): 0 -> 1, 1 x, 2 y, 3 z, 4 x^2, 5 xy, 6 y^2,
// 7 xz, 8 yz, 9 z^2, anything else -> 1.
//
// Blocks: component c, function a of the first and b of the second shell
// at (c-1) nA nB + (a-1) nB + b (1-based), as in dershell.hpp. Shells,
// primitives and functions are numbered from 1.
#pragma once

#include "integrals/oneel/oneint.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Room intder1 needs in its block: nine components of two i shells before
// their transformation.
inline constexpr std::int64_t intder1_block_size = 9 * max_cart * max_cart;

// The block of shells ish (contraction igc, 0 = first) and jsh (jgc) for an
// integral kind. buf must hold ncomp x ncart_i x ncart_j values.
void intder1(std::int64_t ish, std::int64_t jsh, std::int32_t igc, std::int32_t jgc, const BasdatTable& prim,
             std::span<double> buf, const InxTable& shells, std::int32_t kind, std::int32_t mpole);

// All Cartesian component pairs of one primitive pair (classes class1,
// class2; exponents alpha at A, beta at B; pref the pair prefactor) for one
// kind: ncomp blocks of ncart1 x ncart2 values.
void primint1(std::int32_t class1, std::int32_t class2, std::int32_t kind, std::int32_t mpole, double alpha,
              double beta, double pref, const Vec3& A, const Vec3& B, std::span<double> out);

// d/dA of <a + offA| x^px y^py z^pz |b + offB> for all component pairs,
// three directions, direction slowest, then a, then b; a component whose
// shifted power is negative gives 0.
void derprim1(std::int32_t class1, std::int32_t class2, double alpha, double beta, double pref, const Vec3& A,
              const Vec3& B, const Powers3& offA, const Powers3& offB, const Powers3& pow, std::span<double> out);

// Adds to F (three components per atom) the forces
//   sum_ij W_ij dS_ij/dR - D_ij dT_ij/dR - sum_k E_k D_ij d<i|x_k|j>/dR,
// the last term only with fieldon = 1. D and W are packed lower triangles by
// rows (element (i, j), i >= j, at i(i-1)/2 + j).
void stforc(const InxTable& shells, std::int32_t fieldon, const Vec3& field, const BasdatTable& prim, std::int64_t ncs,
            std::span<const double> D, std::span<const double> W, std::span<double> F);

} // namespace zam
