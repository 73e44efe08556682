// The zeroth-order data of a Hessian run: overlap, densities, Fock
// matrices, orbitals and orbital energies of the converged SCF, and the
// energy-weighted density, in the work-array blocks the driver laid out.
#pragma once

#include <cstdint>

namespace zam {

// Fills the blocks at `lsmat`, `ldensi`, `lfock0`, `ldewsi`, `lvec`, `lval`
// (open shell also `ldensB`, `lfock0B`, `lvecB`, `lvalB`) from the SCF
// records of tapes 1 and 4 and forms W: 2 sum_occ e C C^T for a closed
// shell, the alpha plus the beta sum for an open one. A directory that does
// not list the records (a run restarted from the record files) is rebuilt
// from the file first. No overlap record is fatal; another missing record
// ends the run in the record reader.
void read_dfeig(bool rhf, std::int64_t ncf, std::int64_t nalpha, std::int64_t nbeta);

} // namespace zam
