// The two-electron step of the force module for Hartree-Fock and DFT
// wavefunctions: segments the basis for derivative integrals, runs the
// gradient integral task through forc2e, scales and times the result,
// totals the force arrays into <job>.grad (sumforc) and restores the basis.
#pragma once

#include <cstdint>

namespace zam {

// nfunc: the functional number (0 Hartree-Fock); nreal: the atoms summed
// and written; ictr: the shell table's work-array index, set back to its
// entry value on return. Reads lforc2, ldensi (ldensB open shell), nprint
// and the derivative-run settings; on return <job>.grad holds the total
// and the work array is back at the caller's last mark. For DFT the
// exchange-correlation gradient is still to be added to <job>.grad.
void forc2drv(std::int32_t nfunc, std::int64_t natoms, std::int64_t nreal, bool closed, std::int32_t& ictr);

} // namespace zam
