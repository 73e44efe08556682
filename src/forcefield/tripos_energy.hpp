// Tripos energy and Cartesian gradient of one geometry, in the force
// field's units: angstrom, degrees, kcal/mol.
#pragma once

#include "forcefield/tripos_params.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Energy (kcal/mol) and gradient dE/dx (kcal/mol/angstrom, 3 per atom) from
// the term lists of triparm and the counts in ffcount(); distmat is
// refilled. vdwcut (angstrom) limits the van der Waals pairs only. At
// iprint >= 3 the energy breakdown is printed.
void egtripos(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
              std::span<const std::int32_t> trityp, std::span<const std::int32_t> bondord, std::span<double> distmat,
              std::span<const double> RIJ, std::span<const double> KIJ, const TriposTerms& terms, double& energy,
              std::span<double> ffgrad);

// The same energy without the gradient, for line searches.
void etripos(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
             std::span<const std::int32_t> trityp, std::span<const std::int32_t> bondord, std::span<double> distmat,
             std::span<const double> RIJ, std::span<const double> KIJ, const TriposTerms& terms, double& energy);

} // namespace zam
