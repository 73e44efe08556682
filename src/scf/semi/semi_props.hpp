// Results of a converged semi-empirical SCF beyond the energy: atomic
// populations, the dipole moment and the Cartesian gradient of the heat of
// formation by central differences of pair energies at fixed densities.
// Coordinates in angstrom; gradient in kcal/mol per angstrom with the sign
// of the force (-dE/dx).
#pragma once

#include "scf/semi/semi_hcore.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Population of each atom: the diagonal of the total density over its orbitals.
void semipop(std::int64_t natoms, std::span<const int> aofirst, std::span<const int> aolast,
             std::span<const double> ptot, std::span<double> pop);

// Dipole from point charges and the s-p hybrid term, in atomic units;
// returns the length (atomic units). work receives the point-charge, hybrid
// and total vectors (Debye), each followed by its length.
double semidip(std::int64_t natoms, std::span<const int> zat, std::span<const double> xyz, std::string_view method,
               std::span<const int> aofirst, std::span<const double> ptot, std::span<const double> charges,
               std::span<double, 12> work, std::span<double, 3> dipole);

// The densities semigrad differentiates at.
struct SemiDensities {
    std::span<const double> total, alpha, beta; // packed; beta unused when closed shell
    bool open_shell = false;
};

// Gradient (3 per atom) of the heat of formation; central differences
// when `central`, else one-sided. Print level above 2 lists it.
void semigrad(std::int64_t natoms, std::span<const int> zat, std::span<const double> xyz, std::string_view method,
              int print_level, std::span<const int> aofirst, std::span<const int> aomid,
              std::span<const int> aolast, const SemiDensities& dens, bool central, std::span<double> grad);

// The densities of one atom pair, packed over the pair's orbitals (atom B's
// first, then atom A's).
struct SemiPairDensity {
    std::array<double, 36> total{}, alpha{}, beta{};
};

// Energy (eV) of the pair: A at xa, B at xb, A the later atom; the
// geometry-independent one-centre energies left out.
double pairener(int za, int zb, std::span<const double, 3> xa, std::span<const double, 3> xb, SemiOrbitalRange ra,
                SemiOrbitalRange rb, const SemiPairDensity& dens, std::string_view method, bool open_shell);

} // namespace zam
