// Localised occupied orbitals after an SCF: Boys (largest sum of squared
// orbital centroids) and Pipek-Mezey (largest sum of squared Mulliken atomic
// populations) localisation of the valence orbitals, their diagonal Fock
// elements, centroids and second moments as records on tape 4, and the
// report table.
//
// Matrices are column by column; orbital k is column k (0-based in the spans,
// 1-based in the report and in the record layouts).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Boys rotations of the nval valence orbitals in cval (ncf x nval) from the
// dipole matrices x, y, z of the basis (ncf x ncf, full). Returns the number
// of rotations made; cval is replaced by the localised orbitals.
std::int64_t boysloc(std::int64_t ncf, std::int64_t nval, std::span<double> cval, std::span<const double> x,
                     std::span<const double> y, std::span<const double> z);

// Pipek-Mezey rotations of cval (ncf x nval) with the overlap matrix s
// (ncf x ncf, full); atom_of[mu] is the atom (0-based) of basis function mu,
// natoms the number of atoms. Returns the number of rotations made.
std::int64_t pipekloc(std::int64_t ncf, std::int64_t nval, std::span<double> cval, std::span<const double> s,
                      std::span<const std::int32_t> atom_of, std::int64_t natoms);

// The sine of the Boys rotation of a pair from the off-diagonal elements m
// and the differences d = (j,j) - (i,i) of the three dipole matrices.
double boys_sine(std::span<const double, 3> m, std::span<const double, 3> d);

// The sine of the Pipek-Mezey rotation of a pair from the sums a and b over
// the atoms; acc is the small-value threshold of the named real `acc`.
double pipek_sine(double a, double b, double acc);

// Localises the nocc occupied orbitals of the named coefficient matrix
// (`coef`, or `coefB` for the beta orbitals of an open shell) whose energy is
// not below core: method "boys" or "pipe" (its first four characters; a
// leading b or p of the caller's word becomes upper case). The orbital
// energies and the Fock matrix are `diag` and `fock` for `coef`, `diagB` and
// `fockB` for `coefB`; `dipx`, `dipy`, `dipz` must be defined. Writes
// loca_rhf/eloc_rhf (loca_uhf/eloc_uhf for `coefB`), xcor_loc, ycor_loc,
// zcor_loc and rr_loc on tape 4 and the table on unit `iout` (iprint >= 4
// also prints the occupied orbitals). Returns false, with nothing changed,
// written or printed, when no orbital is above core or the method is not
// known.
bool locorbs(std::int64_t nocc, std::string& method, int iprint, double core, std::string_view coef_name);

} // namespace zam
