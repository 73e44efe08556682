// Derivatives of the attraction integrals <a| 1/|r - S| |b> of a contracted
// shell pair towards a point S with respect to both shell centres (natder1,
// from natprim), and the electron-nucleus term of the SCF force (natgrad1
// for one nucleus, natgrad for all). The derivative with respect to S is
// minus the sum of the two (translational invariance), left to the caller.
//
// dA and dB: direction k, function a of the first shell, function b of the
// second at (k nA + a) nB + b (from 0), as in dershell.hpp. Shells, atoms
// and functions are numbered from 1.
#pragma once

#include "core/nuctable.hpp"
#include "integrals/oneel/oneint.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Room natder1 needs in each of dA and dB: three directions of two i shells
// before their transformation.
inline constexpr std::int64_t natder1_block_size = 3 * max_cart * max_cart;

// Shell ics (contraction igc) and jcs (jgc) towards the point S of charge q.
// A primitive pair is neglected when thr1 > K |q| max(sqrt a, sqrt b), K
// its prefactor and thr1 that of the derivative run (forcset.hpp), so a
// point of charge 0 gives zeros.
void natder1(std::int64_t ics, std::int64_t jcs, std::int32_t igc, std::int32_t jgc, const BasdatTable& basis,
             std::span<double> dA, std::span<double> dB, const InxTable& inx, const Vec3& S, double q);

// One primitive pair over Cartesian components, unnormalised by the
// contraction coefficients: outA and outB laid out like dA and dB.
void natprim(std::int32_t classA, std::int32_t classB, double alpha, double beta, double K, const Vec3& A,
             const Vec3& B, std::span<double> outA, std::span<double> outB, const Vec3& S);

// Adds to F (three per atom) the force of the attraction between the
// electrons (packed density D over the ncs shells) and nucleus iat: on the
// centres of both shells of every pair and on the nucleus itself.
void natgrad1(std::int64_t iat, const InxTable& inx, const BasdatTable& basis, const NucTable& nuclei, std::int64_t ncs,
              std::span<const double> D, std::span<double> F);

// natgrad1 for nuclei 1..natoms.
void natgrad(std::int64_t natoms, const InxTable& inx, const BasdatTable& basis, const NucTable& nuclei,
             std::int64_t ncs, std::span<const double> D, std::span<double> F);

} // namespace zam
