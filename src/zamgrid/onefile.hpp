// The single-file molecule form <job>.zmm: electron counts, atoms, basis
// sets and up to five orbital sets in one text file of $-keyed sections.
#pragma once

#include "zamgrid/molecule.hpp"

#include <memory>
#include <string>

namespace zamgrid {

// None when <job>.zmm cannot be opened.
std::unique_ptr<Molecule> read_onefile(const std::string& job);

void read_coord(Molecule& molecule, const std::string& job);
void read_basis_sect(Molecule& molecule, const std::string& job);
void read_mo_sections(Molecule& molecule, const std::string& job);
std::unique_ptr<OrbitalSet> read_orbital_text(const std::string& job, const std::string& key, int nbasis);

} // namespace zamgrid
