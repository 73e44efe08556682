// The qmmm card: one pass of the QM/MM cycle E = E_MM(full) - E_MM(model)
// + E_QM(model) per card. The running totals, the link list and the stage
// travel in <job>.qmmm; each pass leaves the molecule the next calculation
// needs in <job>.coord and <job>.control.
#pragma once

#include <cstdint>

namespace zam {

// Reads the qmmm card on unit inp (options prin, qmmm) and stores $print
// (default 2) in <job>.control; nqmcard is not used.
void rdqmmm(int inp, std::int64_t nqmcard);

// Runs one pass with `free` words of the work array and returns the stage
// of the cycle after it: 1 the model system's force field is next, 2 its
// quantum chemistry, 0 the full system's force field (the cycle is done).
std::int32_t QMMMRUN(std::int64_t free);

// Estimated single-bond length table entry (bohr) of elements 1..92.
double qmbondlen(std::int32_t z);

} // namespace zam
