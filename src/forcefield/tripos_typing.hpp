// Tripos connectivity perception and atom typing: bonds and bond orders
// from the Cartesian geometry, the user's bond list <job>.fld on top, then
// one Tripos type per atom from its element and highest bond code.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Works out bondord and trityp for natoms atoms at xyz (angstrom, 3 per
// atom). distmat (natoms x natoms) receives the distances; nbopen and
// valfree are per-atom work arrays. fferr, set to 0 by the caller, becomes
// -1 when perception failed and -2 when a type or an order stayed open;
// it is never reset. An element beyond the tables, and a bond list line
// that is unreadable or out of range, end the run.
void tritype(std::int64_t natoms, std::int32_t iprint, std::span<const std::int32_t> iatno,
             std::span<const double> xyz, std::span<double> distmat, std::span<std::int32_t> nbopen,
             std::span<std::int32_t> valfree, std::span<std::int32_t> trityp, std::span<std::int32_t> bondord,
             std::int32_t& fferr);

// The perception step alone (same arguments; iprint and trityp unused).
void triconn(std::int64_t natoms, std::int32_t iprint, std::span<const std::int32_t> iatno,
             std::span<const double> xyz, std::span<double> distmat, std::span<std::int32_t> nbopen,
             std::span<std::int32_t> valfree, std::span<std::int32_t> trityp, std::span<std::int32_t> bondord,
             std::int32_t& fferr);

} // namespace zam
