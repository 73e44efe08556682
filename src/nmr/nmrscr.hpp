// The direct-access scratch files of the response runs (NMR and
// polarizability) and the NMR step that stores the CPHF screening matrix.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// The path of the scratch file with the suffix: the scratch stem `scrf`
// followed by it.
std::string nmr_scratch_path(std::string_view suffix);

// Opens, for ncf and ncs of the named integers, units 61 ".fock1", 62
// ".over1", 63 ".dens1", 64 ".resi1", 65 ".dcon1" (records of 3 t doubles,
// t = ncf(ncf+1)/2), 69 ".screen" (ncs^2 doubles) and, for idft > 0, 66
// ".temp1" (sequential). The files are the user's own; however the run
// ends, they do not outlive it.
void opnmrscr(std::int32_t idft);

// Closes and deletes the files of the set that are open.
void delnmrscr();

// Record 1 of ".screen" := the CPHF screening matrix of the SCF orbitals
// (named integers lvec, lval; occupied count from the record "nocc_rhf").
void nmrscreen(const InxTable& inx);

} // namespace zam
