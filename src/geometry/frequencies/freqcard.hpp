// The freq card (intc runs the same handlers): its option reader, which
// checks the temperature and pressure ranges and writes them into
// <job>.control, and its executor, which reads the Hessian, the property
// derivatives, the coordinates and the symmetry from the job files and runs
// the normal-mode analysis.
#pragma once

#include <cstdint>

namespace zam {

void rdfreq(int input_unit);
// free_words: the free part of the work array, which the analysis must fit.
void FREQ(std::int64_t free_words);

} // namespace zam
