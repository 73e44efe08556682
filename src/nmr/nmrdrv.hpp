// The NMR module: the executor of the `nmr` card (and of `mass`). Loads the
// converged closed-shell SCF, prepares the basis (sp shells split, s-only
// doubly contracted shells segmented), reads the card, opens the response
// scratch files and runs the shielding steps in their fixed order; then
// restores the basis and removes what it made.
#pragma once

#include <cstdint>
#include <functional>

namespace zam {

// What the later steps of a run are handed.
struct NmrRun {
    std::int32_t idft = 0;  // functional number, 0 for Hartree-Fock
    std::int32_t ictr = 0;  // shell table of the prepared basis
    std::int32_t nnmr = 0;  // number of this run since the last SCF
};

// The steps of the run after the one-electron matrices and the screening
// matrix, in the order the driver calls them; nmr_steps() holds the steps
// of the run (module-wide), which tests replace by stand-ins.
struct NmrSteps {
    using Step = std::function<void(const NmrRun&)>;
    Step trans_forw;  // nmrtrans "forw": the translation of the molecule
    Step giaofock;    // giaofockdrv: two-electron part of the first-order Fock matrices
    Step cphf;        // cphfnmr: the magnetic coupled-perturbed equations
    Step trans_back;  // nmrtrans "back"
    Step shield;      // nmrshield: shielding tensors and their printout
};
NmrSteps& nmr_steps();
NmrSteps built_nmr_steps();

// The `nmr` card; inp: the deck unit, standing at the card line.
void NMR(int inp);

// The SCF orbitals (`lvec`), orbital energies (`lval`) and density
// (`lden`, room for three triangles) from the record file.
void nmrscfin();

// Stops the run ("common bl too small for shift run, required =", then the
// fatal "Memory: needed and available ") when the work array cannot hold
// what the run needs.
void Chshift();

} // namespace zam
