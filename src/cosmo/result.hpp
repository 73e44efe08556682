// The COSMO result file <job>.cosmo (name in c_outfil) of a converged COSMO
// SCF: parameters, cavity dimensions, atoms with radii, the atoms once more
// in the archive layout (angstrom), screening-charge and energy totals and
// one line per cavity segment.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

struct CosmoResultArrays {
    std::span<const double> xyz;           // atoms, 3 each, bohr
    std::span<const std::int32_t> charges; // integer nuclear charges
    std::span<const double> radii;         // atomic radii, bohr
    std::span<const double> cosurf;        // segment positions, 3 each, bohr
    std::span<const double> areas;         // bohr^2
    std::span<const std::int32_t> iatsp;   // owning atoms, from 1
    std::span<const double> qc;            // corrected charges
    std::span<const double> phic;          // corrected potentials, au
};

// Writes the file for natoms atoms with the SCF energy; reads the c_*
// parameters. The file is written beside the old one and renamed over it
// when complete. Returns 0, or -1 with the message set (then the earlier
// file stays as it was).
std::int32_t cosmo_write(const CosmoResultArrays& a, double energy, std::int64_t natoms, std::string& message);

} // namespace zam
