// Small routines on the nuclear table (charge, x, y, z in bohr, name per
// centre): the nuclear repulsion energy, the electron counts from charge
// and multiplicity, the fixed-column atom lines, masses from charges, and
// the vector helpers of the Z-matrix placement. The totals and the
// coincidence check of the real atoms are `nucparam` (jobfiles/
// neighbours.hpp).
//
// Every routine works on the first n centres of the table it is given;
// centre numbers are 1-based.
#pragma once

#include "core/nuctable.hpp"
#include "geometry/coordstyles.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

using Vec3d = std::span<const double, 3>;
using OutVec3d = std::span<double, 3>;

// Sum over pairs of Z_i Z_j / R_ij in hartree; a pair is left out when a
// charge is below 1e-10 in magnitude or the centres are closer than 1e-10.
double nucrep(std::int64_t n, const NucTable& nuc);

struct ElectronCounts {
    std::int32_t nalpha = 0;
    std::int32_t nbeta = 0; // 0 for a singlet, whose nalpha counts the doubly occupied orbitals
};
// Electrons of the centres that are not dummies (a name starting with x
// but not xe) minus the molecular charge, split by the multiplicity. A
// count that is not an integer within 1e-6 and a multiplicity that does
// not fit the count are fatal ("GEOMETRY module").
ElectronCounts chk_charge_mult(std::int64_t n, const NucTable& nuc, double charge, std::int64_t multiplicity);

// Unit vector from a to b; centres 1e-6 or less apart are fatal.
void bondvec(Vec3d a, Vec3d b, OutVec3d result);
// c := a x b (c may be a or b).
void crossv(Vec3d a, Vec3d b, OutVec3d c);
// Turns the point about the unit axis through the origin by the angle of
// the given cosine and sine (right-handed).
void rotaxis(OutVec3d point, Vec3d axis, double cosine, double sine);
// (R sin t cos(psi + d), R sin t sin(psi + d), -R cos t), psi the azimuth
// of the reference vector about z; a reference vector within 1e-4 of the
// z axis is fatal.
void azimuth(Vec3d reference, double distance, double polar, double offset, OutVec3d result);

// Record k := atomic number, coordinates (3 per centre) and name.
void mknuctab(std::int64_t n, std::span<const std::string> names, std::span<const std::int32_t> atomic,
              std::span<const double> xyz, const NucTable& nuc);

// Reads the atom lines "n=" of the fixed-column style from the unit: name
// in columns 3-10, charge and x, y, z in 10 columns each (6 implied
// decimals). The first other line stays unread. Returns the number read.
std::int64_t rdfixcol(int unit, CentreList& centres);

// masses(k) := table-A weight of the integer part of centre k's charge;
// charges outside 0 to 103 give 0.
void chgmass(std::int64_t n, const NucTable& nuc, std::span<double> masses);
// Table-B weight of an atomic number 1 to 92, else 0.
double atwmass(std::int64_t z);

// " nuclear coordinates in Angstrom" and one line per centre on `iout`.
void prnucang(std::int64_t n, const NucTable& nuc);

} // namespace zam
