// The one-electron step of the force module: every gradient term that needs
// no two-electron integrals, for the converged SCF or DFT wavefunction. In
// order: nuclear repulsion with the nuclei's interaction with an external
// field (into lforc3), then the overlap term with the energy-weighted
// density, the kinetic-energy term, the electrons' interaction with the
// field and the electron-nuclear attraction (into lforc1). ewdens forms the
// energy-weighted density from the SCF records of tape 4.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>

namespace zam {

// Adds the terms to the force arrays at lforc1 and lforc3 (3 x na, zeroed by
// the caller), reading ldensi (closed shell: the total density; open shell:
// alpha, with the beta density at ldensB), the basis (ictr given as
// `shells`, ibas, nsh, ncs, ncf), the nuclear table (inuc, na) and the
// external-field block. The labelled parts are printed at nprint >= 2, the
// timing line always. On return ldensi holds what it held on entry.
// With COSMO (cosmo nonzero) the solvation terms of the surface data c_data
// are added; data that are not those of the last SCF at this geometry end
// the run.
void forc1e(bool closed, const InxTable& shells, std::int32_t nprint);

// Reserves W (ncf(ncf+1)/2 words) and fills it with the energy-weighted
// density: 2 sum_occ e_k c_k c_k^T (closed shell, records evec_rhf,
// eval_rhf, nocc_rhf) or the sum of the alpha and beta parts (records
// evea_uhf, evaa_uhf, eveb_uhf, evab_uhf, nocc_uhf). Returns its word index;
// W stays reserved.
std::int64_t ewdens(bool closed);

} // namespace zam
