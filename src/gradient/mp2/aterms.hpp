// The A term of the MP2 gradient: the amplitudes of `.Tij` (one record per
// active pair ij, i >= j, in the packed form of mp2/packed.hpp) re-sorted
// into one bin per virtual pair (a >= b) and summed into
//   Aik = sum over (a, b) of Tbar^T Tab,  Tab(i, j) = T_ij(a, b),
// Tbar the tilde form (flag "n") of Tab.
//
// The bin file (direct access, record length 10 o bytes): bin k = a(a-1)/2
// + b owns records (k-1) r + 1 .. k r; a record holds 2 o codes, then 2 o
// 4-byte mantissas; pair p sits in record (k-1) r + (p-1)/o + 1, slot
// (p-1) mod o + 1, holding T_p(a, b) then T_p(b, a).
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// The sort; returns the records written and prints " Number of bins
// written:" with the record length on the output unit.
std::int64_t binsorta(std::int64_t nact, std::int64_t nvir, int tij_unit, int bins_unit, std::int64_t o,
                      std::int64_t r);

// The second phase: adds to aik (nact x nact, square) from the bins.
void aikterm(std::int64_t nact, std::int64_t nvir, std::int64_t r, int bins_unit, std::int64_t o, double thresh,
             std::int32_t iprint, std::span<double> aik, std::int32_t iscs);

// Both, with the timing line at print level 2 or more.
void ATerms(std::int64_t nact, std::int64_t nvir, int tij_unit, int bins_unit, std::int32_t nprint, std::int64_t o,
            std::int64_t r, double thresh, std::int32_t iscs, std::span<double> aik);

} // namespace zam
