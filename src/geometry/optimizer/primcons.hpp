// Constraints in the space of the delocalised internal coordinates: the
// primitive that carries each constraint (PrimCONS, appended when the list
// lacks it) and the Schmidt orthogonalisation that makes each independent
// constraint a coordinate of its own, the active coordinates orthogonal to
// them (SCHMIDT).
//
// Constraint records as in condefs.hpp (types 1-7, 9 composite), composite
// terms five integers each (type 1-4, then four atoms). Primitive and
// constraint numbers are 1-based.
#pragma once

#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/primlist.hpp"

#include <cstdint>
#include <span>

namespace zam {

// ipcon(k) := the primitive of constraint k (0 for a composite one), ipcomp(t)
// := the primitive of composite term t. Only the primitives present on entry
// are searched; a missing one is appended. An out-of-plane constraint met
// with its second and third atoms exchanged negates its target. A composite
// term without a primitive ends the run (error 51).
void PrimCONS(std::int64_t ncon, const ConstraintList& cons, std::int64_t ncprim, std::span<const std::int32_t> icprim,
              int iprnt, PrimList& prims, std::span<std::int32_t> ipcon, std::span<std::int32_t> ipcomp);

// Orthonormalises the kstb projected constraint vectors pvec (nprim rows;
// pvec has kstb + nic columns), drops zero and dependent ones (icflag 1),
// builds the active coordinates from the nic columns of ut orthogonal to
// them and rewrites ut as nactive active columns followed by the kept
// constraint vectors of cvec. Returns 0, or -1 when the space has the wrong
// dimension.
int SCHMIDT(std::int64_t nic, std::int64_t nprim, std::int64_t& kstb, std::span<double> cvec, double thr, int iprnt,
            std::span<double> pvec, std::int64_t& nactive, std::span<std::int32_t> icflag, std::span<double> ut);

} // namespace zam
