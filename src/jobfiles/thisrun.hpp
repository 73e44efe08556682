// What this run has written of its job files. A later card of the run takes
// those results as its own (the end line names the energy, the orbitals
// serve the molecule wherever the run has moved it, the Hessian passes from
// a scan point to the next), where an earlier run's must first show through
// its identity that they belong. One record for the life of the process.
#pragma once

#include <string>

namespace zam {

struct ThisRun {
    bool energy_written = false;   // an $energy line since the last reset
    std::string energy_method;     // the method of that energy where $wavefunc names another
    // An energy reached after it that job.control does not carry (local MP2),
    // with its method; no method: none.
    std::string uncarried_method;
    double uncarried_energy = 0.0;
    bool orbitals_written = false; // orbital files (and their identities) of this run
    bool hessian_written = false;  // <job>.hess of this run
    bool gradient_written = false; // <job>.grad of this run (or restored by its rest card)
};

ThisRun& this_run();

} // namespace zam
