// Helpers the canonical MP2 pass shares with the local MP2 module and the MP2
// gradient: the frozen-core count and (with the passes) the planning of
// integral passes over pairs of outer shells.
#pragma once

#include <span>

namespace zam {

// Number of leading orbital energies (ascending) at or below the core cut:
// the orbitals left out of the correlation treatment by default.
int ncoreorb(int n, std::span<const double> epsi, double cut);

} // namespace zam
