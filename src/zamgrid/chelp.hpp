// CHELP(G) charges: one point charge per real atom fitted, under the
// constraint of the molecule's total charge, to the electrostatic potential
// on the grid points between 1.0 and 1.8 van der Waals radii from the
// atoms; written with the fit statistics and the charges' dipole to
// <job>.chelp, which zam reads back.
#pragma once

#include "zamgrid/grid.hpp"
#include "zamgrid/molecule.hpp"

#include <span>
#include <string>
#include <vector>

namespace zamgrid {

inline constexpr double chelp_bohr_per_angstrom = 1.889725991249198;
inline constexpr double chelp_debye_per_au = 1.0 / 0.393427328;

// The process-wide CHELP state; written by chelp_init and chelp_reset on the
// main thread while no worker runs.
struct ChelpState {
    const Molecule* molecule = nullptr;
    const Atom* atoms = nullptr;
    int natoms = 0;             // the real atoms, first in the atom list
    std::vector<double> radii;  // bohr
    int charge = 0;
    double threshold = 1e-7;
    bool initialised() const { return molecule != nullptr && atoms != nullptr && !radii.empty() && natoms != 0; }
};
const ChelpState& chelp_state();

// Angstrom; 0 outside 1..110.
double vdw_radius(int z);
int chelp_init(const Molecule* molecule, double threshold);
int chelp_inrange(const double* point);
void chelp_reset();

// Fits the charges to the potential on the accepted points and writes
// <job>.chelp. True when the charges were written.
bool chelpg(const GridValues* potential, const std::string& job);
void chelp_symavg(std::span<double> charges, const SymmetryData& symmetry);

} // namespace zamgrid
