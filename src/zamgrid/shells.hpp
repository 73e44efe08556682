// Shell maxima with which the evaluators size their tables, and the order
// of the shells of the job files with the numbering of their functions.
#pragma once

#include "zamgrid/molecule.hpp"

namespace zamgrid {

// Each 0 for a molecule without shells.
int get_lmax(const Molecule& molecule);
int get_maxcontr(const Molecule& molecule); // coefficient columns: 2 for sp, else ngc
int get_maxprim(const Molecule& molecule);
int get_maxcart(const Molecule& molecule);
int get_maxcc(const Molecule& molecule); // Cartesian count times ngc

// Orders the shells by type code, then by falling primitive count, then by
// falling atomic number of the centre, keeping the order of equals; then
// numbers their functions from 1.
void sort_shells(Molecule& molecule);

} // namespace zamgrid
