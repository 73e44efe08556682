// Stand-alone MINDO/3 calculation for molecules of H, B, C, N, O and F: the
// integrals and core Hamiltonian (mindo3ham) and a complete closed-shell SCF
// with level shift, DIIS and the report blocks (mindo3scf). No card calls it;
// the semi-empirical guess and the semi card use the semi-empirical module.
//
// It works in hartree and bohr with its own conversion constants below. The
// parameters, the orbital numbering, the Slater overlaps and the Fock terms
// come from the semi-empirical module (scf/semi). What a classic program
// kept on five scratch units lives in Mindo3Scratch, in memory.
//
// Matrices are packed lower triangles, element (i, j), i >= j, 1-based, at
// position j + i(i-1)/2.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace zam {

namespace mindo3 {
inline constexpr double angstrom_per_bohr = 0.52917713;
inline constexpr double ev_per_hartree = 27.211605;
inline constexpr double kcal_per_hartree = 627.50934;
inline constexpr double ajoule_per_hartree = 1.0 / 0.22936758;
inline constexpr double debye_per_au = 1.0 / 0.39342657;
inline constexpr double coulomb_metre_per_au = 1.0 / 1.1794634e29;
} // namespace mindo3

struct Mindo3Molecule {
    std::vector<int> z; // atomic numbers: 1, 5, 6, 7, 8, 9
    std::vector<double> xyz; // bohr, three per atom
};

// What mindo3ham leaves for the SCF.
struct Mindo3Ham {
    std::vector<double> core; // core charge per atom: Z for H, Z - 2 otherwise
    std::vector<int> first, last; // orbitals of each atom, 1-based
    std::int64_t norb = 0;
    std::vector<double> gamma; // natoms x natoms, hartree; zero for A = B
    std::vector<double> h; // core Hamiltonian, packed, hartree
    double ecore = 0.0; // core-core repulsion, hartree
    double eisol = 0.0; // sum of the isolated-atom energies, hartree
    double dhatom = 0.0; // sum of the atomic heats of formation, hartree
};

// The module's scratch stores: the current Fock matrix, a stored matrix for
// the starting estimate, and the Fock matrices and change vectors of DIIS.
struct Mindo3Scratch {
    std::vector<double> fock;
    std::vector<double> stored;
    std::deque<std::vector<double>> diis_fock;
    std::deque<std::vector<double>> diis_change;
};

// Builds the core Hamiltonian and the core-core repulsion; the electron-core
// attraction on the diagonal is scaled by g. With `print` the matrices
// "H-MATRIX" and " COULOMB" go to the output unit. An element outside H, B,
// C, N, O, F is fatal.
void mindo3ham(const Mindo3Molecule& mol, double g, bool print, Mindo3Ham& ham);

struct Mindo3Options {
    std::int64_t ndocc = 0; // doubly occupied orbitals, the lowest
    std::vector<int> singly; // singly occupied orbitals, 1-based, above ndocc
    int print_level = 0; // 5 or more: one line per cycle
    bool print = false; // the labelled matrices
    int max_cycles = 50;
    double threshold = 1.0e-9; // on the change of E1, hartree
    bool level_shift = false; // cleared from cycle 9 on
    double shift = 0.0; // hartree
    int diis_start = 2; // first cycle that stores for DIIS
    int diis_max = 6; // stored Fock matrices
    // Start from a * stored + b * fock of the scratch stores; otherwise from
    // start_matrix (the core Hamiltonian when empty).
    bool start_estimate = false;
    double weight_stored = 0.0;
    double weight_current = 0.0;
    std::span<const double> start_matrix;
};

struct Mindo3Result {
    bool converged = false;
    int cycles = 0;
    double total = 0.0; // hartree, core repulsion included
    double electronic = 0.0;
    double bonding = 0.0;
    double heat = 0.0; // heat of formation, hartree
    std::vector<double> eps; // orbital energies, hartree
    std::vector<double> c; // orbitals, norb x norb, column by column
    std::vector<double> p; // total density, packed
    std::vector<double> charges;
    std::array<double, 3> dipole_atomic{}; // a.u.
    std::array<double, 3> dipole{}; // a.u., s-p hybrid term included
};

Mindo3Result mindo3scf(const Mindo3Molecule& mol, const Mindo3Ham& ham, const Mindo3Options& opts,
                       Mindo3Scratch& scratch);

} // namespace zam
