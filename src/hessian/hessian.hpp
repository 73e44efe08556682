// The analytic Hessian module: the executor of the `hess` card. Reads the
// card and the converged SCF, lays out the shared zeroth-order blocks,
// runs the term builders in their fixed order over the per-atom scratch
// files, completes the result by symmetry, writes <job>.hess and sets
// `$hessqual` in <job>.control.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace zam {

// What the term builders of a run are handed; everything else they find
// through the named integers the driver publishes (`lhess`, `lsmat`,
// `ldensi`, ..., `nocc`, `noccB`, the symmetry lists).
struct HessRun {
    std::int64_t idft = 0; // functional number, 0 for Hartree-Fock
    bool rhf = true;       // closed shell
    std::int32_t ictr = 0; // shell table (of the split basis)
    std::int64_t N = 0;    // real atoms
    std::int64_t ncf = 0, ncs = 0, ntri = 0;
    std::span<double> H;   // 3N x 3N by columns
    // The symmetry-unique atoms of <job>.sym (from the CPHF step on).
    std::span<const std::int32_t> unique;
};

// The term builders of the Hessian in the order the driver calls them. A
// builder that is not part of this build ends the run with "<builder> not
// available in this build"; hess_steps() holds the builders of the run
// (module-wide), which tests replace by stand-ins.
struct HessSteps {
    using Step = std::function<void(const HessRun&)>;
    // Returns whether the response equations converged: the quality of the
    // Hessian rests on it.
    using CphfStep = std::function<bool(const HessRun&)>;
    Step hess2e2;   // two-electron second-derivative term
    Step hess2e1;   // two-electron part of the first-order Fock matrices
    Step hess1e;    // one-electron terms and first-order matrices
    CphfStep hesscphf; // CPHF: first-order densities of the unique atoms
    Step hessrspa;  // response terms, no symmetry
    Step hessrspu;  // response terms of the unique atoms
    Step hessderiv; // dipole derivatives, <job>.deriv
};
HessSteps& hess_steps();
// The builders of this build, guards included.
HessSteps built_hess_steps();

// The `hess` card; inp: the input deck, standing at the card line.
void HESSIAN(int inp);

// Stops the run ("common bl too small for hess  run, required =", then
// fatal "Memory: needed and available ") when the work array is shorter
// than a Hessian run needs; returns otherwise. Reads `basdim`.
void hessmem(bool rhf);

// Sets the named integer `na` and the `na` of `basdim` to n.
void setna(std::int64_t n);

} // namespace zam
