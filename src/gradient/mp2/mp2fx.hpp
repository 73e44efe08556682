// The first-order one-electron matrices of the MP2 gradient, parked on two
// direct-access scratch files, one record per atom (x, y, z packed
// matrices of ncf(ncf+1)/2 doubles): `.fock1` the one-electron part of the
// derivative Fock matrices (kinetic with the external field terms,
// electron-nuclear attraction, ECP), `.over1` the derivative overlap
// matrices. The caller closes (and deletes) both.
#pragma once

#include <cstdint>

namespace zam {

// Opens `<scrf>.fock1` on fock_unit and `<scrf>.over1` on over_unit and
// writes the records of every atom. (mp2fxset, with mp2fx1e.)
void mp2fxset(std::int64_t natoms, std::int32_t nprint, int fock_unit, int over_unit);

} // namespace zam
