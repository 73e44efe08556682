// UFF connectivity perception and atom typing: bonds and bond orders from
// the Cartesian geometry, the user's bond list <job>.fld on top, then one
// UFF type per atom from its element, bond count, highest order and
// bond-order sum.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Works out bondord (natoms x natoms, column-major) and ufftyp for natoms
// atoms at xyz (angstrom, 3 per atom). distmat receives the distances;
// nbopen and valfree are per-atom work arrays. fferr, set to 0 by the
// caller, becomes -1 when an atom has no neighbour. An element outside
// 1..103 and an unreadable or out-of-range bond list line end the run.
void ufftype(std::int64_t natoms, std::int32_t iprint, std::span<const std::int32_t> iatno,
             std::span<const double> xyz, std::span<double> distmat, std::span<std::int32_t> nbopen,
             std::span<std::int32_t> valfree, std::span<std::int32_t> ufftyp, std::span<std::int32_t> bondord,
             std::int32_t& fferr);

// The perception step alone, on an all-zero bondord.
void uffconn(std::int64_t natoms, std::span<const std::int32_t> iatno, std::span<const double> xyz,
             std::span<double> distmat, std::span<std::int32_t> nbopen, std::span<std::int32_t> valfree,
             std::span<std::int32_t> bondord, std::int32_t& fferr);

} // namespace zam
