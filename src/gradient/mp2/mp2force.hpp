// The MP2 analytic gradient: the entry that the force module calls for an
// RMP2 wavefunction, and its driver over the files that the mp2 card left in
// gradient mode (`.Tij`, `.Kov`). The driver runs the A-term sort, the X, W
// and Y terms, G(DDT), the AO amplitude bins, the D1 terms, the Z-vector
// equations, the A2 terms and the derivative traces, prints the relaxed MP2
// dipole and puts it in $dipole of <job>.control (with $dipmethod naming
// it), where the finite-difference loops take it.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// natoms: atoms with dummies; natreal: real atoms; closed: closed shell;
// ictr: work-array index of the shell table. The caller (FORCE) has defined
// the named matrix den0, the force arrays lforc1..3 and computed the
// one-electron terms. The integral limits it changes are put back on return.
void MP2FORCE(std::int64_t natoms, std::int64_t natreal, bool closed, std::int32_t ictr);

// The driver; forces: 3 natoms.
void mp2gmain(std::int64_t ncf, std::int64_t nact, std::int64_t nvir, std::int32_t nprint, double thresh,
              std::int64_t nocc, std::int64_t natoms, std::span<double> forces, std::int64_t ncore);

} // namespace zam
