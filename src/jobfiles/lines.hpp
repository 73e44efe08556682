// Single-line records of <job>.control: the keys whose line carries several
// values in fixed columns ($<s2>, $dipole, $field, $scan, $pol, $prop_grid,
// $path) and the functional number of $dft.
//
// Every routine works on <job>.control opened by its caller on `unit`
// (formatted, existing file); it rewinds the unit itself and leaves it open.
// Keys are found and lines put in place by the rules of control.hpp: the
// whole key is compared, nothing behind the end marker is looked at, and a
// writer replaces the first line of its key or inserts one just above the end
// marker. A value that does not fit its field (or is not a finite number) is
// refused with a fatal error before anything is written, since the fixed-
// column readers could not take it back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// $<s2>: the expectation value of S**2 and the multiplicity derived from it.
void WrS2(int unit, double s2, double multiplicity);
// found := false; when the line exists, both values are read and found := true.
void RdS2(int unit, double& s2, double& multiplicity, bool& found);

// $dipole: the dipole moment (atomic units) of the method whose energy and
// gradient were computed last: -dE/dF of that energy, which the finite-
// difference loops difference. $dipmethod beside it names the method (the
// dipole source, at most 60 printable characters), which <job>.deriv carries
// on for the intensities. Both lines are written in one rewrite; an empty
// source deletes $dipmethod. A $dipole without $dipmethod reads with an
// empty source, and $dipmethod counts only beside a $dipole.
void WrDIPOLE(int unit, std::span<const double, 3> dipole, std::string_view source);
void RdDIPOLE(int unit, std::span<double, 3> dipole, bool& found);
void RdDIPOLE(int unit, std::span<double, 3> dipole, bool& found, std::string& source);

// The dipole sources: of an SCF ("HF", "DFT", with " (COSMO)" in a
// solvent), and of the MP2 gradient's relaxed density (iscs 0 plain, 1 SCS,
// 2 scaled opposite- and same-spin parts).
std::string scf_dipole_source(bool dft, bool cosmo);
std::string mp2_dipole_source(int iscs);

// $field: the external electric field (atomic units).
void WrFIELD(int unit, std::span<const double, 3> field);
void RdFIELD(int unit, std::span<double, 3> field, bool& found);

// $scan: the coordinate of a potential scan. Atom form: the coordinate type
// (4 characters) and four atom numbers; Z-matrix form (zmat true): the name
// of a Z-matrix variable, the atoms ignored. Then first value, last value
// and step. A coordinate type "zmat" in the atom form is refused (it would
// read back as the Z-matrix form).
void WrSCAN(int unit, bool zmat, std::string_view name, std::span<const std::int64_t, 4> atoms, double first,
            double last, double step);
// When the line exists: zmat from the line, then the fields of that form
// (name gets 4 characters; the atoms are left alone in the Z-matrix form).
// When absent nothing is changed.
void RdSCAN(int unit, bool& zmat, std::string& name, std::span<std::int64_t, 4> atoms, double& first, double& last,
            double& step);

// $pol: the finite field strength and the type of the numerical
// polarizability (0, 1 or 2).
void WrPOL(int unit, double field, std::int64_t type);
// When the line is absent nothing is changed.
void RdPOL(int unit, double& field, std::int64_t& type);

// $prop_grid: the options fact, radf, lmax, nrad and nang of the prop card.
void WrPROPG(int unit, double fac, double r0f, std::int64_t lmax, std::int64_t nrad, std::int64_t nang);
void RdPROPG(int unit, double& fac, double& r0f, std::int64_t& lmax, std::int64_t& nrad, std::int64_t& nang);

// $path: the options coor (its first four characters), dmax, sign, iter and
// dtol of the path card.
void WrPATH(int unit, std::string_view coor, double dmax, std::int64_t sign, std::int64_t iter, double dtol);
// coor receives four characters. When the line is absent nothing is changed.
void RdPATH(int unit, std::string& coor, double& dmax, std::int64_t& sign, std::int64_t& iter, double& dtol);

// The functional number of the $dft line: 0 when the line is absent (and for
// a Hartree-Fock run).
void RdDFT(int unit, std::int64_t& idft);

} // namespace zam
