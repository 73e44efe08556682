// The cosm card: switches the solvation model on or off and publishes its
// parameters (cosmo, c_*) for the SCF runs that follow.
#pragma once

#include <cstdint>
#include <string_view>

namespace zam {

// Reads the card from the deck unit `inp`; job is the job name, of which
// the first length characters count.
void cosmo_init(std::string_view job, std::int64_t length);

// Sets permittivity and probe radius (bohr) of a solvent of the table; an
// unknown name ends the run.
void cosmo_sol(std::string_view name, double& eps, double& rsolv);

} // namespace zam
