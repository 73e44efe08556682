// Generation of the primitive internal coordinates from the connectivity:
// the bonded primitives of each fragment (PrimGEN), the repair of
// near-linear bends by linear-bend pairs (LinBEND), constraints on the
// primitives of fixed atoms (FixPRIM), the linking primitives between a
// surface and its adsorbate (SurfLINK), the inverse distances between the
// molecules of a cluster (dtopology), the stretch list of a linear molecule
// (LinTOPO) and the estimate of the list length (NumPRIM).
//
// The connectivity matrix ic is natoms x natoms 4-byte integers, column by
// column, nonzero for a bond. Fragment m holds atoms imol(m-1)+1..imol(m)
// (imol has nmol+1 entries, imol(0) = 0). Coordinates 3 x natoms in bohr.
// Point groups are 4-character lower-case symbols ("c2v ").
#pragma once

#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/primlist.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Stretches, bends, out-of-plane bends (planar four-atom molecules with one
// centre only) and torsions of every fragment, fragment by fragment.
// notors = 1 leaves out the torsions of fragment 1.
void PrimGEN(std::int64_t natoms, std::int64_t nmol, std::span<const std::int32_t> imol, int notors,
             std::string_view group, std::int64_t nuniq, std::span<const std::int32_t> ic, int iprnt,
             PrimList& prims);

// Replaces every bend above linthr (radians) by colinear/perpendicular
// bend pairs on a reference atom and torsions across the linear unit; the
// surface fragment (itop 1) only loses its near-linear bends. Returns 0.
int LinBEND(std::int64_t natoms, std::int64_t nmol, std::span<const std::int32_t> imol, std::span<const double> xc,
            double linthr, int itop, std::span<const std::int32_t> ic, int iprnt, PrimList& prims);

// nfix := the number of atoms whose x coordinate is fixed (ifix: 3 flags per
// atom); every primitive whose atoms are all fixed becomes a constraint on
// its current value, appended at ncon (the capacity is the length of
// cons.ictyp). An inverse distance is held at bskal / r, its primitive value.
void FixPRIM(std::int64_t natoms, std::span<const double> xc, std::int64_t& nfix, std::span<const std::int32_t> ifix,
             const PrimList& prims, double bskal, int iprnt, std::int64_t& ncon, const ConstraintList& cons);

// Contacts between the surface (fragment 1) and the adsorbate (fragment 2)
// within bcut angstrom, the cutoff growing by 1 until one exists (beyond 10
// angstrom the run ends, status 9); appends the linking stretches, bends and
// torsions. bcut keeps its value.
void SurfLINK(std::int64_t natoms, std::span<const std::int32_t> imol, std::span<const double> xc, double linthr,
              double bcut, int iprnt, std::span<std::int32_t> ic, PrimList& prims);

// ic := the contacts between different molecules within bcut angstrom, and
// an inverse-distance primitive for each; the cutoff grows by 1 angstrom
// until the list holds at least ndeg primitives (past 40 the run ends).
void dtopology(std::int64_t natoms, std::int64_t nmol, std::span<const std::int32_t> imol, std::span<const double> xc,
               std::int64_t ndeg, double bcut, int iprnt, std::span<std::int32_t> ic, PrimList& prims);

// The bonds of a linear molecule as stretches (inverse distances for
// itop 2). Returns 0, or -1 when the bonds do not form a chain.
int LinTOPO(std::int64_t natoms, std::span<const std::int32_t> ic, int itop, PrimList& prims);

// Estimated number of primitives of the whole system as one fragment
// (torsions counted when the lowest bit of torsflag is set), plus 2 natoms.
std::int64_t NumPRIM(std::int64_t natoms, int torsflag, std::span<const std::int32_t> ic);

} // namespace zam
