// UFF energy and Cartesian gradient of one geometry, in the force field's
// units: angstrom, radians, kcal/mol.
#pragma once

#include "forcefield/uff_params.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Energy (kcal/mol) and gradient dE/dx (kcal/mol/angstrom, 3 per atom) from
// RIJ, KIJ and the lists of uffparm, with the counts of ffcount(); distmat
// is refilled. vdwcut (angstrom) limits the van der Waals pairs only. At
// iprint >= 3 the energy breakdown is printed. ufftyp is not read. A bend
// form or torsion periodicity the gradient has no derivative for ends the
// run ("eguff").
void eguff(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
           std::span<const std::int32_t> ufftyp, std::span<const std::int32_t> bondord, std::span<double> distmat,
           std::span<const double> RIJ, std::span<const double> KIJ, const UffTerms& terms, double& energy,
           std::span<double> ffgrad);

// The same energy without the gradient, for line searches; it has no
// failure path.
void euff(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
          std::span<const std::int32_t> ufftyp, std::span<const std::int32_t> bondord, std::span<double> distmat,
          std::span<const double> RIJ, std::span<const double> KIJ, const UffTerms& terms, double& energy);

} // namespace zam
