// Small operations of the XC Hessian and response quadrature: the compaction
// of a batch's points to those whose functional derivatives matter, the
// translational-invariance fill of the grid-centre atom's derivative Fock
// terms, the upper atom-block addition into the Hessian, and the addition of
// a pass's derivative Fock terms into per-atom direct-access records.
//
// Derivative Fock array FDA: (component x/y/z fastest, atom, packed element);
// Hessian H: 3N x 3N, column-major, atom a owning rows and columns 3a-2..3a.
// Atoms are numbered from 1.
#pragma once

#include "dft/hessian/xcdrv2.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Keeps, in order and in place, the points with |vra| > threshold (a NaN is
// never kept): index(k) is the 1-based batch number of kept point k. Moves
// entries 1 and 2 for functional numbers 1 to 3, all twelve otherwise;
// values behind the kept count are left as they were.
void gridcompc(std::int32_t functional, std::int32_t npts, double threshold, const ClosedXcArrays& rec,
               std::span<std::int32_t> index, std::int32_t& kept);
// The same with |vra| + |vrb| > threshold, moving entries 1 to 5 or all
// twenty.
void gridcompu(std::int32_t functional, std::int32_t npts, double threshold, const OpenXcArrays& rec,
               std::span<std::int32_t> index, std::int32_t& kept);

// FDA(c, centre, k) -= FDA(c, a, k) over every other atom a.
void fdertrans(std::span<double> fda, std::int64_t natoms, std::int64_t ncf, std::int64_t centre);

// H += R on the atom blocks a <= b (the diagonal blocks whole); nothing below
// the block diagonal changes.
void hessblkadd(std::span<double> h, std::span<const double> r, std::int64_t natoms);

// For atoms first..last: record a of the direct-access unit (3 ntri doubles,
// the packed X, Y and Z matrices) gains the atom's FDA terms. buffer holds
// 3 ntri doubles.
void fderacc(int unit, std::int64_t ntri, std::int64_t first, std::int64_t last, std::span<const double> fda,
             std::span<double> buffer);

// The compactions under their second names.
inline constexpr auto ptcompc = &gridcompc;
inline constexpr auto ptcompu = &gridcompu;

} // namespace zam
