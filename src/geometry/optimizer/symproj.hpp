// Two clean-ups of a Cartesian Hessian (3N x 3N, column by column, atoms in
// order x, y, z): the average over the symmetry group (SymHESS) and the
// projection of overall translations and rotations (ProjHESS).
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// hout := (1/nop) sum_o R_o^T hin(a(h,o), a(h',o)) R_o block by block, then
// elements below tau (lower triangle) set to zero and the lower triangle
// mirrored. ops: 9 reals per operation (identity first); map: natoms x nop,
// 1-based atom numbers. hin is not changed.
void SymHESS(std::int64_t natoms, std::int64_t nop, std::span<const std::int32_t> map, std::span<const double> ops,
             std::span<const double> hin, double tau, std::span<double> hout);

// H := P H P, P projecting out the translations (code 1) or the translations
// and the rotations about the principal axes of the unit-mass inertia tensor
// (code 2); any other code projects nothing. xyz is shifted to its centroid
// while the vectors are built and restored afterwards.
void ProjHESS(std::int64_t natoms, std::span<double> xyz, int code, int print, std::span<double> h);

} // namespace zam
