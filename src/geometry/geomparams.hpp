// The table of geometry parameters of the nuclear table (GeomParams): the
// bonds grouped by element pair with their shortest and longest length, the
// bond angles, out-of-plane angles and torsions along them. Bonds are taken
// from fixed bond radii (angstrom), not from the optimizer's connectivity.
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>

namespace zam {

// Prints the table of the first natoms centres of nuc on the output unit
// `iout`; nothing for fewer than 2 centres, a refusal for more than 500, no
// angles for more than 100.
void GeomParams(std::int64_t natoms, const NucTable& nuc);

} // namespace zam
