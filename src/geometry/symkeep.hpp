// The symmetry a moved geometry keeps. Loops and optimisation steps move the
// atoms in the frame of the geometry card; the operations of <job>.sym that
// no longer carry the new <job>.coord onto itself must not be used by the
// cards that follow, or the SCF and gradient would hold the atoms to a
// symmetry they lost.
#pragma once

#include <cstdint>
#include <string>

namespace zam {

struct KeptSymmetry {
    std::int64_t before = 1; // operations of <job>.sym on entry
    std::int64_t after = 1;  // operations kept
    std::string group;       // the group of the kept operations, 4 characters
};

// Tests every operation of <job>.sym against the geometry of <job>.coord at
// the geometry card's threshold ($sym_threshold; atoms of equal charge carried
// as the table of equivalent atoms says). When some are lost, <job>.sym is
// written anew with those kept (a subgroup: an operation whose product with
// another kept one is not kept goes too), the real atoms of <job>.coord are
// made exact images under them, and a line says so on the output and log
// units. Nothing changes without symmetry, without those job files, or when
// they hold another count of atoms than natoms (all centres) and nreal (real
// atoms).
KeptSymmetry keep_moved_symmetry(std::int64_t natoms, std::int64_t nreal);

} // namespace zam
