// The solvation model inside one SCF run: the cavity and its A matrix
// before the iterations, the potential, screening charges, Hamiltonian term
// and dielectric energy of every cycle, and after convergence the
// outlying-charge correction, the result file, the data file c_data and the
// results block. The SCF drivers call these in that order; the state of a
// run lives in CosmoScf from the set-up to the end of the run.
#pragma once

#include "cosmo/cavity.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

struct CosmoScf {
    std::int64_t natoms = 0; // atoms with radii (c_nratom)
    std::int64_t maxnps = 0;
    std::int64_t nps = 0;
    std::int64_t npsphe = 0;
    std::int64_t ncf = 0;
    std::int64_t ncs = 0;
    std::int64_t ntri = 0;
    double fepsi = 1.0;
    double ediel = 0.0;
    std::vector<double> xyz;             // atom positions, bohr
    std::vector<double> radii;           // atomic radii, bohr
    std::vector<std::int32_t> charges;   // integer nuclear charges
    Cavity cavity;                       // segments: nps cavity, then npsphe outer
    std::vector<double> factor;          // packed factor of A
    std::vector<double> phi;             // total potential
    std::vector<double> phin;            // nuclear potential
    std::vector<double> q;               // screening charges (unscaled)
    std::vector<double> h0c;             // Hamiltonian term, packed
    std::vector<double> buffer;          // one segment matrix
    double cpu = 0.0;                    // seconds spent in COSMO steps
    double wall = 0.0;
};

// Builds the cavity of the atoms in `xyz` (radii in bohr, integer charges):
// direction grids, cavity construction; publishes c_nps, c_npsphe, c_npsd,
// c_disex2, c_area, c_volume and prints the cavity lines. perturbed and
// rext receive the atom positions and extended radii the cavity was built
// with, dirvec the basis grid (for the A matrix). Failures are fatal (label
// cosmo_surf).
void cosmo_surf(std::span<const double> xyz, std::span<const std::int32_t> charges, std::span<const double> radii,
                std::int64_t maxnps, Cavity& cavity, std::vector<double>& perturbed, std::vector<double>& rext,
                std::vector<double>& dirvec);

// Set-up before the iterations for natoms atoms of the nuclear table:
// radii, cavity, A matrix, nuclear potential. Prints the title line.
void cosmo_scf_setup(CosmoScf& c, std::int64_t natoms);

// The segment integrals of the cavity (after the SCF's integral set-up).
void cosmo_scf_integrals(CosmoScf& c, const InxTable& inx, const BasdatTable& basdat);

// One cycle with the packed total density: phi, q, h0c and the dielectric
// energy (returned and published as c_ediel).
double cosmo_scf_cycle(CosmoScf& c, std::span<const double> density, const InxTable& inx,
                       const BasdatTable& basdat);

// The closing step after convergence with the packed total density and the
// SCF energy: outlying-charge correction, result file, data file, results
// block on iout. Marks c_data as the data of the current geometry.
void cosmo_scf_close(CosmoScf& c, std::span<const double> density, double energy, const InxTable& inx,
                     const BasdatTable& basdat, int iout);

// The end of the run: the segment-integral file goes.
void cosmo_scf_end(CosmoScf& c);

// The results block: charges, energies, COSMO times (seconds).
void cosmo_results(int iout, double energy, double cpu_seconds, double wall_seconds);

// Named integer that says whether c_data belongs to the last SCF: every SCF
// sets it to 0 at its start, a COSMO SCF to 1 when it has written c_data.
inline constexpr const char* cosmo_current_key = "c_curscf";

} // namespace zam
