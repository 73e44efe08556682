// The close of every gradient calculation: sumforc totals the one-electron,
// two-electron and nuclear force arrays and writes <job>.grad; prtforc
// prints the final force table with its translation and rotation check and
// the largest component; prtgradf reads <job>.grad back and prints it.
//
// Force arrays are the work-array blocks at the named integers lforc1
// (one-electron terms), lforc2 (two-electron terms) and lforc3 (nuclear
// term, then the total): x, y, z of atom 1, then atom 2, and so on, in
// hartree per bohr.
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>
#include <span>

namespace zam {

// lforc3 := lforc1 + lforc2 + lforc3 for atoms 1..natoms, the parts printed
// at nprint >= 2, and <job>.grad written from lforc3.
void sumforc(std::int64_t natoms, std::int32_t nprint);

// The force table at the derivative run's print level >= 1, the warning
// when the sum or the torque about the origin does not vanish (above 1.0e-6
// for Hartree-Fock, nfunc = 0, or at print level >= 2; above 5.0e-5 always)
// and the largest Cartesian component with its atom.
void prtforc(std::int64_t natoms, std::int32_t nfunc, const NucTable& nuclei, std::span<const double> forces);

// <job>.grad read into lforc3 (the file is kept) and printed by prtforc.
void prtgradf(std::int32_t nfunc, std::int64_t natoms);

} // namespace zam
