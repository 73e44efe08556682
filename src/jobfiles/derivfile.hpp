// The property-derivative file <job>.deriv (dipole and polarizability
// derivatives with respect to the nuclear coordinates) and the axial-tensor
// file <job>.aat (atomic axial tensors of vibrational circular dichroism).
// Every number line is (10X,3F20.14); coordinates are numbered
// k = 3(a-1)+c for coordinate c of atom a.
//
//   <job>.deriv                           <job>.aat
//   $dipole derivatives [method] (n)      $aa tensors   (3 lines per atom)
//   $polarizability derivatives (2n)      $end
//   $end
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Writes <job>.deriv anew: the dipole section from d (n x 3, column by
// column) when with_dipoles, the polarizability section from p (n x 6:
// xx xy yy xz yz zz) when with_polarizabilities, then "$end". The dipole
// head names, behind two blanks, the method whose dipole the derivatives
// are of (the dipole source of lines.hpp; none when empty), for the
// intensities that freq prints.
void WrDERIV(std::int64_t n, std::span<const double> d, std::span<const double> p, bool with_dipoles,
             bool with_polarizabilities, std::string_view dipole_source);

// Reads <job>.deriv for n coordinates. Each flag becomes true for a section
// read completely; a missing file or section leaves it false. The
// polarizability section counts only after a dipole section. A section that
// ends early or holds a field that is not a number is fatal.
void RdDERIV(std::int64_t n, std::span<double> d, std::span<double> p, bool& dipoles_found,
             bool& polarizabilities_found);
// The same, with the method named on the dipole head (empty when it names
// none or there is no dipole section).
void RdDERIV(std::int64_t n, std::span<double> d, std::span<double> p, bool& dipoles_found,
             bool& polarizabilities_found, std::string& dipole_source);

// Writes <job>.aat anew from t (3 x 3 x natoms, first index fastest): line j
// of atom a holds T(1,j,a), T(2,j,a), T(3,j,a).
void WrAAT(std::int64_t natoms, std::span<const double> t);

// Reads n = 3 natoms lines of <job>.aat into a (n x 3, column by column), so
// that a(3(a-1)+j, i) = T(i,j,a). found stays false for a missing file or
// header.
void RdAAT(std::int64_t n, std::span<double> a, bool& found);

} // namespace zam
