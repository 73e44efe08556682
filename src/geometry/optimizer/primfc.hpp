// The model Hessian of the primitive internal coordinates: one default
// force constant per primitive (PrimFC), carried into the delocalised
// coordinates (DefHESI), kept over the primitives (DefHESP), or used to
// complete a Hessian transformed from a partial Cartesian one (PartHESS).
//
// Force constants in hartree/bohr^2 (stretches) and hartree/radian^2;
// ian holds the atomic numbers (0 for a dummy); coordinates 3 x natoms bohr;
// ut is nprim x nic column by column.
#pragma once

#include "geometry/optimizer/primlist.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The default force constant of primitive i. tswitch 0 takes the torsion
// constant from the length of its central bond, any other value 0.045.
double PrimFC(const PrimList& prims, std::int64_t i, int tswitch, std::span<const std::int32_t> ian,
              std::span<const double> xc);

// f := the force constants; hint (nic x nic) := ut^t diag(f) ut.
void DefHESI(std::int64_t nic, int tswitch, const PrimList& prims, std::span<const double> xc,
             std::span<const std::int32_t> ian, std::span<double> f, std::span<const double> ut,
             std::span<double> hint);

// hprim (nprim x nprim) := diag of the force constants.
void DefHESP(int tswitch, const PrimList& prims, std::span<const double> xc, std::span<const std::int32_t> ian,
             std::span<double> hprim);

// Atoms whose diagonal Cartesian Hessian block (hcart, 3 natoms square) is
// the unit placeholder have no data: the primitives touching them get their
// default force constant, the others keep the transformed hint.
void PartHESS(std::int64_t natoms, std::span<const std::int32_t> ian, std::span<const double> xc,
              const PrimList& prims, std::int64_t nic, std::span<const double> hcart, int iprnt,
              std::span<const double> ut, std::span<double> hint);

} // namespace zam
