// The job files that hold data of the atoms of one molecule: orbitals
// (<job>.mos, <job>.mob), basis sets (<job>.basis and the previous one,
// <job>.basis2), the Hessian (<job>.hess), the gradient (<job>.grad) and,
// once a molecule is on record, the dipole and polarisability derivatives
// (<job>.deriv) and the atomic axial tensors (<job>.aat).
// They outlive the run, so that a second run of the job starts from the
// first run's orbitals; a geometry card that brings another molecule
// removes them, so that nothing of the old atoms is read for the new ones.
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

// Compares the natoms centres of the nuclear table with those of the
// <job>.coord still on disk (the molecule of the earlier geometry step):
// the same molecule has as many centres, each with the same charge and the
// same name up to its digits (the names the basis is kept under). For
// another molecule, or an old file that does not read, removes the
// molecule's job files and returns the names of those it removed. Without a
// <job>.coord there is no earlier molecule: nothing is removed.
std::vector<std::string> forget_other_molecule(std::int64_t natoms, const NucTable& nuc);

} // namespace zam
