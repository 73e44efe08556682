// The harmonic analysis of a Cartesian Hessian: mass weighting, projection
// of the overall translations and rotations, normal modes and wavenumbers,
// infrared, Raman and rotational intensities per mode, the symmetry labels
// of the modes, and the hand-over to the printouts and the thermochemistry.
//
// n = 3N coordinates, atom by atom (x, y, z of atom 1 first); matrices are
// column by column; dipole derivatives n x 3, polarizability derivatives
// n x 6 (xx xy yy xz yz zz), axial tensors n x 3.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// Wavenumber of an eigenvalue of the mass-weighted Hessian (hartree /
// (bohr^2 amu)), negative for a negative eigenvalue, and the eigenvalue
// threshold of a wavenumber: a mode is dropped exactly when |nu| <= lowf.
double eigenvalue_wavenumber(double lambda);
double wavenumber_threshold(double lowf);

// The centre of mass and the inertia tensor about it (amu bohr^2, 3 x 3).
std::array<double, 3> centre_of_mass(std::int64_t natoms, std::span<const double> masses, std::span<const double> xyz);
std::array<double, 9> inertia_tensor(std::int64_t natoms, std::span<const double> masses, std::span<const double> xyz,
                                     const std::array<double, 3>& centre);

// mode 1: v_i *= sqrt(m_atom); mode -1: v_i /= sqrt(m_atom); others: nothing.
void massweigh(int mode, std::int64_t natoms, std::span<const double> masses, std::span<double> v);
// H(A,B) /= sqrt(m_A m_B) block by block.
void masshess(std::int64_t natoms, std::span<const double> masses, std::span<double> h);
// h := P h P with P = 1 - sum v v^T over the mass-weighted translations and
// rotations about the principal axes; projector gets P, vectors h P. xyz is
// shifted to the centre of mass while the vectors are built and restored.
void projtrrot(std::int64_t natoms, int print, std::span<double> xyz, std::span<const double> masses,
               std::span<double> projector, std::span<double> vectors, std::span<double> h);

// Per-mode properties of the displacement vector v (n reals).
void irintens(std::int64_t n, std::span<const double> v, std::span<const double> dipder, std::array<double, 3>& dmudq,
              double& intensity);
void ramintens(std::int64_t n, std::span<const double> v, std::span<const double> polder, double& activity,
               double& depolarisation);
void rotstren(std::int64_t n, std::span<const double> v, std::span<const double> dipder, std::span<const double> aat,
              double& strength);

// Labels of nmodes unit mode vectors (columns of modes, n rows) from the
// group's elements and characters; "???" for a mode no representation fits.
struct ModeLabels {
    std::vector<std::string> symmetry, infrared, raman; // 3 characters each
};

struct VibInput {
    std::int64_t natoms = 0;
    std::string group;                 // 4 characters as on <job>.sym
    std::int64_t nops = 1;             // 12 for "c*v ", 24 for "d*h "
    std::vector<std::string> names;    // 8 characters
    std::vector<double> xyz;           // bohr
    std::vector<double> masses;        // 0: the table mass
    std::vector<double> hessian;       // destroyed
    std::vector<double> dipder, polder, aat;
    bool have_dipder = false, have_polder = false, have_aat = false;
    int print = 3;
    double lowf = 15.0;
    double temp = 298.18, tend = 0.0, tstep = 0.0;
    double pres = 1.0, pend = 0.0, pstep = 0.0;
};

struct VibResult {
    std::int64_t nmodes = 0, nneg = 0;
    std::vector<double> frequencies;     // nmodes wavenumbers, ascending
    std::vector<double> modes;           // n x nmodes unit displacement vectors
    std::vector<double> intensities;     // n x 4: IR, Raman, depolarisation, rotational strength
    std::vector<double> dmudq;           // 3 x n
    ModeLabels labels;
    std::vector<double> masses;          // as completed
};

ModeLabels ModeLBL(std::int64_t natoms, std::int64_t nmodes, std::string_view group, std::int64_t nops, int print,
                   std::span<const double> xyz, std::span<const double> modes);

// The whole analysis: modes, intensities, labels, then prnmodes on iout,
// prfreqtab on icond and thermchem.
VibResult vibfreq(VibInput in);

} // namespace zam
