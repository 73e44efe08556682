// The molecule from the job files of a zam run: <job>.control, .basis,
// .coord, .sym and the binary orbital files .mos, .mob, .los/.loc, .lob,
// .nos.
#pragma once

#include "zamgrid/molecule.hpp"

#include <memory>
#include <string>

namespace zamgrid {

// None when <job>.control is missing or has no $natoms.
std::unique_ptr<Molecule> read_jobfiles(const std::string& job);

std::unique_ptr<Molecule> read_control(const std::string& job);
void Read_atomdata(Molecule& molecule, const std::string& job);
void read_symdata(Molecule& molecule, const std::string& job);
void read_basis(Molecule& molecule, const std::string& job);
void read_orbitals(Molecule& molecule, const std::string& job);
// intsize: the width of the header integers when the header record's own
// length does not tell (1: 8 bytes, else 4).
std::unique_ptr<OrbitalSet> read_mofile(const std::string& path, int nbasis, int intsize);

// Job names longer than this do not fit the record and are refused.
inline constexpr std::size_t max_job_name = 99;
void check_job_name(const std::string& job);

} // namespace zamgrid
