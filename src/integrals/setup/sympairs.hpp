// The molecular symmetry as the computing modules use it: the switch that
// turns symmetry off and back on around work that must run without it, and
// the images of every shell and basis function of the current basis under
// the axis-aligned operations in use (`symcnt`, from the symmetry set-up).
//
// Operation codes: 1 mirror x = 0, 2 mirror y = 0, 3 mirror z = 0, 4
// two-fold axis along z, 5 along y, 6 along x, 7 inversion.
#pragma once

#include <cstdint>

namespace zam {

// Saves the count in use as `nsymC` and sets it to 0 in `symcnt`, in the
// integral areas `basdim` and `blksym` (weight 1) and as `nsym`.
void symoff();
// Restores the count saved by symoff (an absent `nsymC` is fatal) in the same
// places, with the weight 1 / (count + 1).
void symon();

// Builds the tables `SymFunPr` (7 x ncf) and `SymShPr` (7 x ncs) of the
// current basis: entry (k, s) of SymShPr the shell onto which the k-th
// operation of `symcnt` carries shell s, entry (k, f) of SymFunPr the
// function onto which it carries function f, negative when its sign changes.
// reuse != 0: the published blocks (when they exist and are large enough)
// are refilled for the geometry now in <job>.coord, which is first loaded
// into the nuclear table and the basis; otherwise new blocks are taken from
// the work array and published. The blocks stay on the work array.
void SymPairs(int reuse);

} // namespace zam
