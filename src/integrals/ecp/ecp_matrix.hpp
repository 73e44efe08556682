// The one-electron matrix of the effective core potentials over the basis
// functions, shell pair by shell pair, and the services the ECP derivative
// drivers share with it (dimensions, spherical transformation).
//
// Shell, primitive and atom tables are those of the basis (INX, BASDAT and
// the nuclear table); functions are numbered from 1; the packed lower
// triangle holds element (r, c), c <= r, at r(r-1)/2 + c (1-based).
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// lecp: largest lpmax of the npsp ECP records (0 without records); lbas:
// largest angular momentum of the ncs shells; mxblk: largest
// max(primitives, contractions) times Cartesian components over the shells
// (0 without shells).
void psp_dims(std::int64_t npsp, std::int64_t maxlpsp, std::int64_t ncs, const InxTable& inx,
              const I4View& records, std::int32_t& lecp, std::int32_t& lbas, std::int32_t& mxblk);

// Cartesian-to-spherical transformation, in place, of the block B(nv, nc1,
// nc2) (v fastest) along the first index when bit 0 of sph1 is set and
// along the second when bit 0 of sph2 is set, with the functions of the
// one-electron matrices (shell types 4, 6, 11, 12; other types pass
// unchanged). The results occupy B(v, i <= nf1, j <= nf2) with the leading
// dimensions kept. W: at least nv nc1 nc2 reals.
void psp_sphtran(std::span<double> B, std::int64_t nv, std::int32_t type1, std::int32_t sph1, std::int32_t nc1,
                 std::int32_t nf1, std::int32_t type2, std::int32_t sph2, std::int32_t nc2, std::int32_t nf2,
                 std::span<double> W);

// The ECP matrix over the ncf functions of the ncs shells into the packed
// triangle h (overwritten), from the ECP tables published by the basis card
// (named integers nradp, maxlpsp, iiecpdat, inrrad, iarad, icrad). thr is
// the neglect threshold (the SCF passes ithr/100); a negative or NaN thr,
// and a spherical i shell, are fatal. na is not used.
void psp_mat_drv(std::int64_t na, std::int64_t npsp, std::int64_t ncf, std::int64_t ncs, const InxTable& inx,
                 const NucTable& nuc, const BasdatTable& bas, double thr, std::span<double> h);

} // namespace zam
