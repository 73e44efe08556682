// The results printout of an SCF run: kinetic energy and electric moments of
// the final density, the "SCF RESULTS" block with the energies in other
// units, the moments about the centroid of nuclear charge, the orbitals and
// their symmetries, and the dipole-integral records "aoX", "aoY", "aoZ" on
// tape 1 for later modules.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace zam {

// Plain Cartesian moments of a charge distribution (atomic units): dipole
// x y z; second xx yy zz xy xz yz; third xxx xxy xxz xyy xyz xzz yyy yyz yzz
// zzz.
struct Moments {
    std::array<double, 3> dipole{};
    std::array<double, 6> second{};
    std::array<double, 10> third{};
};

// One packed one-electron matrix over the basis (ncf(ncf+1)/2 reals) of the
// one-electron integral driver's kind with its two components: kind 2
// kinetic energy (0, 0); 3 dipole (1..3 for x, y, z, 0); 5 second moments
// (i, j); 10 third moments (10 i + j, k); moments about the origin.
using OneElectronMatrix = std::function<void(int kind, int component1, int component2, std::span<double> packed)>;

// The printout after an SCF. Uses the named matrices "dens" (and "densB"
// when nbeta >= 1, which is added into "dens"), "coef", "diag" (and
// "coefB", "diagB"), the record "s matrix" of tape 1, the first natoms atoms
// of the atom table `inuc` and the named integer `nsym`; integrals computes
// the one-electron matrices. Prints on unit; orbitals at print level 3 or
// more with nvirt virtual ones; returns the dipole about the origin (au).
void scfprint(std::int64_t nalpha, std::int64_t nbeta, std::int64_t ncf, std::int64_t ncs, std::int64_t natoms,
              double etot, double e1, double e2, double enuc, int unit, std::int64_t nvirt, const InxTable& inx,
              const I4View& symfunpr, int iprint, std::span<double, 3> dipole, const OneElectronMatrix& integrals);

// The moments about the centroid of nuclear charge of the first natoms atoms
// from those about the origin, for a molecule of the named real `charge`.
void centmom(std::int64_t natoms, const NucTable& atoms, const Moments& origin, Moments& centroid);

// Prints the "SCF RESULTS" block and the moments about the centroid that
// differ from those about the origin.
void prtresult(double etot, double e1, double e2, double ekin, double enuc, const Moments& origin,
               const Moments& centroid, int unit);

} // namespace zam
