// The geometry card's job files: WrGEOM creates <job>.control (or updates it
// key by key, keeping the keys of other modules) and writes <job>.coord;
// RdGEOM takes an earlier run's molecule back for GEOM=READ and for the
// symmetry set-up.
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>
#include <span>

namespace zam {

// natoms atoms of the nuclear table with their masses; boundaries 0..nmol
// (entry k the last atom of molecule k). Values that the key reader takes in
// free format are written with the digits they need when they outgrow
// their field; $ndummy and $field, read by column, refuse such values.
void WrGEOM(std::int64_t natoms, std::int64_t ndum1, std::int64_t ndum2, const NucTable& atoms, std::int64_t nmol,
            std::span<const std::int64_t> boundaries, std::span<const double> masses, double charge,
            std::int64_t multiplicity, std::int64_t nalpha, std::int64_t nbeta, std::int64_t print_level,
            double dist_print_thresh, double sym_threshold, bool reorient, bool centre, bool field_given,
            std::span<const double, 3> field);

// Out: natoms, the dummy counts, charge, multiplicity, the first natoms
// rows of the nuclear table and the masses (then the charges of ECP atoms
// are set anew). nmol -1 on entry: nmol and the boundaries are left alone;
// otherwise nmol becomes the number of "$" lines met in <job>.coord and the
// boundaries are filled. A missing <job>.control or <job>.coord is fatal
// ("GEOM=READ Specified but old <control> File Does Not Exist"), as is a
// molecule larger than the table or the masses.
void RdGEOM(std::int64_t& natoms, std::int64_t& ndum1, std::int64_t& ndum2, const NucTable& atoms,
            std::span<double> masses, std::int64_t& nmol, std::span<std::int64_t> boundaries, double& charge,
            std::int64_t& multiplicity);

} // namespace zam
