// Atomic axial tensors of the symmetry-equivalent atoms of a vibrational
// circular dichroism run, from those of the symmetry-unique atoms.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// For each unique atom A (unique(A) != 0, ascending) and each operation op
// (ascending), the atom B = equivalent(A, op) not yet done receives
// det(R) R P_A R^T: axial tensors are pseudo-tensors, so an improper
// operation (reflection, inversion, S_n) flips their sign.
//   input:  P_A(k, m) at 3(A-1)+k + 3 na (m-1) (3 na x 3, by columns)
//   output: P'_B(k, m) at 9(B-1) + 3(k-1) + m, added to (the caller zeroes)
//   ops:    R_op(a, b) at 9(op-1) + 3(b-1) + a
//   equivalent: the image of A under op at (op-1) na + A
//   done:   na scratch flags (set here)
// All positions 1-based.
void symaat(std::int64_t na, std::int64_t nops, std::span<const std::int32_t> unique,
            std::span<const std::int32_t> equivalent, std::span<const double> ops, std::span<const double> input,
            std::span<double> output, std::span<std::int32_t> done);

} // namespace zam
