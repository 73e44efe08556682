// The pop card: its option reader, which keeps the options as keys of
// <job>.control ($pop, $pthrsh, $print), and its executor, which reads the
// geometry, the basis and the orbitals of the last SCF from the job files,
// forms the density, the overlap matrix and its square root in an
// atom-grouped function order and prints the population analysis.
#pragma once

#include <cstdint>

namespace zam {

// Reads the pop card at the input unit: options pop (method word), pthr
// (bond-order threshold, default 0.01) and prin (print level, default 2).
// A card without a method word selects "standard".
void rdpopcard(int input_unit);

// Runs the analysis in navail words of the work array from word ifree on.
// Too little memory: "***ERROR*** Unable to allocate", exit status 9.
// Fatal (label "Population module"): "MOS File Does Not Exist" when the
// orbital file is missing or of another kind, "MOB File Does Not Exist"
// for the beta orbitals of an open shell. Sets $print to 1 when done.
void POPML(std::int64_t navail, std::int64_t ifree);

} // namespace zam
