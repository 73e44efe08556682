// Atomic axial tensors of vibrational circular dichroism from the Hessian
// CPHF: per atom the overlap of the response of the occupied orbitals to
// its displacement (.pcoef) with their response to a magnetic field (the
// record "c1_magn" of tape 2, left by an NMR run with vcd), the derivative-
// integral terms and the nuclear term.
//
// A tensor T is 3 x 3 by columns: T(m, c) at 3(c-1) + m, c the displacement
// component, m the field component; the block holds 9 na values, atom
// after atom.
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// The tensors of the atoms at unique-list positions iat1..iat2 (replaced;
// the other atoms' tensors stay). scratch: 3 ncf^2 values. Reads .pcoef
// record h (pass position) and "c1_magn" (a missing record is fatal); the
// derivative-integral terms of gauge-including orbitals enter unless the
// named integer `nogiao` is set. Prints with `printh` 1 (totals) and 2
// (every term).
void aatelec(std::int64_t na, std::int64_t iat1, std::int64_t iat2, std::int64_t ncf, std::int64_t nocc,
             std::int64_t ntri, std::span<const std::int32_t> unique, std::span<double> scratch,
             std::span<double> tensors);

// The nuclear term of atom a: Z/4 times the antisymmetric matrix of its
// position (N(2,1) = Z z/4, N(3,1) = -Z y/4, N(3,2) = Z x/4, ...).
void aatnuc(const NucTable& nuc, std::int64_t atom, std::span<double> out);

// The packed lower triangle p of an n x n matrix times factor on the unit,
// under an eight-character title; only the title and a notice above 200.
void prtrilim(std::span<const double> p, std::int64_t n, int unit, std::string_view title, double factor);

} // namespace zam
