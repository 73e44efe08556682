// The exchange-correlation part of the analytic gradient of a DFT
// wavefunction: the quadrature of the XC derivative terms over the grids of
// the atoms (optionally with the derivatives of the grid weights), merged
// into <job>.grad after the other terms of the force module.
//
// The basis, the densities and the symmetry tables are the force module's
// live ones (the named tables and the packed densities at ldensi/ldensB),
// so the densities and the functions they refer to are always in one
// order. The grid is the SCF's: the quality factor "$factor" and the
// radial and angular settings "$lrad" and "$lang" of <job>.control (absent
// keys: the default grid).
#pragma once

#include <cstdint>

namespace zam {

struct GradDftJob {
    std::int32_t functional = 0; // $dft, at least 1
    std::int64_t natoms = 0;     // real atoms
    bool closed = true;
    std::int32_t weight = 0; // 1: the grid-weight derivatives are included
    std::int32_t nprint = 1;
};

// Rewrites <job>.grad with the XC gradient subtracted (the file holds
// forces). Prints " DFT gradient contribution is:" (the gradient, print
// level 2 and above), the XC timing and the electron count over the grid.
// Fatal: too little work memory ("Unable to allocate", label "GRADDFT",
// exit 9); a function on no atom; the basis-function evaluators' errors
// (g shells and above).
void GRADDFT(const GradDftJob& job);

} // namespace zam
