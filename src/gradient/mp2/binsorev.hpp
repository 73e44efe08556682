// The first phase of the MP2 gradient's second bin sort: every active
// pair's amplitudes of `.Tij` back-transformed to the AO basis,
// A_p = C_v T_p C_v^T, and distributed into one bin per function pair
// mu >= nu (bin b = mu(mu-1)/2 + nu, records (b-1) r + 1 .. b r, record
// length 10 o bytes: 2 o codes, then 2 o mantissas; pair p in record
// (b-1) r + (p-1)/o + 1, slot (p-1) mod o + 1 holding A_p(mu, nu) then
// A_p(nu, mu)), in the packed form of mp2/packed.hpp.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// virt: the ncf x nvir virtual orbitals. Returns the records written.
std::int64_t BinSoRev(std::int64_t ncf, std::int64_t nact, std::int32_t nprint, int tij_unit, int bins_unit,
                      double thresh, std::int64_t nvir, std::int64_t o, std::int64_t r, std::span<const double> virt);

} // namespace zam
