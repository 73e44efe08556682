// The magnetic coupled-perturbed equations of a closed shell: from the
// first-order Fock and overlap matrices of the three field components
// (record 1 of ".fock1" and ".over1") the first-order densities D1, written
// as the record "den1_rhf" (tape 4) for the shielding step; with the named
// integer `vcd` also the first-order occupied coefficients "c1_magn"
// (tape 2). The iteration is the shared one of the response solvers
// (cphf/cphfiter.hpp) with the magnetic Fock build (magfock1) and update
// (d1magupd).
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The solver step of the NMR run. idft: functional number (0 Hartree-Fock);
// ax: the exact-exchange weight of the functional.
void cphfnmr(std::int32_t idft, double ax, const InxTable& inx);

// The constant part, then the iterations (Hartree-Fock, or a functional
// with exact exchange and ncphf = 1) or the uncoupled result; "c1_magn"
// from c1 when it is not empty. Returns false when the iterations did not
// converge.
bool cphfmag(std::int32_t idft, double ax, std::int32_t ncphf, const InxTable& inx, std::int64_t nocc, double thres,
             std::span<double> solution, std::span<double> start, std::span<double> fock, std::span<double> over,
             std::span<double> c1);

} // namespace zam
