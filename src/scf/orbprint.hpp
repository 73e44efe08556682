// The labelled orbital table of the report: orbitals side by side in blocks
// of four columns, each headed by its number, its value (the orbital energy
// for canonical orbitals) and an occupation mark, one row per basis function
// naming the atom and the kind of function.
#pragma once

#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Prints orbitals 1 .. min(nocc + extra, ncf) of coef (ncf rows, column j =
// orbital j) with values[j-1] above each column on unit; orbitals up to nocc
// are marked " occ", the others "virt". The rows are labelled from the first
// ncs shells of the shell table and the atom names of the atom table.
void printorb(std::int64_t ncf, std::span<const double> values, std::span<const double> coef, std::int64_t extra,
              std::int64_t nocc, int unit, std::int64_t ncs, const NucTable& atoms, const InxTable& inx);

} // namespace zam
