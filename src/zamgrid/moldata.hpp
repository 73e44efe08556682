// The molecule of a job as the commands use it: read from the job files
// (else the single-file form), then completed with its density matrices,
// its key, its overlap matrix and the flags of what it can deliver.
#pragma once

#include "zamgrid/molecule.hpp"

#include <memory>
#include <string>

namespace zamgrid {

// None when neither form of the job can be read.
std::unique_ptr<Molecule> read_moldata(const std::string& job);

void Compute_density(Molecule& molecule);
// Folds the atoms (numbers and coordinates) and every byte of the total
// density into the key: a molecule moved on a fixed box keeps its density
// matrix but not its key.
void density_key(Molecule& molecule);
void add_overlap(Molecule& molecule);
std::unique_ptr<AvailFlags> avail_flags(const Molecule* molecule);

// The occupied orbitals of a set are all there: n <= 0, or the set holds
// coefficients of at least n orbitals.
bool set_complete(const OrbitalSet* set, int n);

} // namespace zamgrid
