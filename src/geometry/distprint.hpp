// The molecular geometry as chemists read it: every bond length, bond angle
// and dihedral angle along the bonds of a connectivity matrix, printed by the
// GEOMETRY module at print level 3 and above.
//
// Names are 8-character atom names; coordinates 3 x nat in bohr; the
// connectivity matrix nat x nat 4-byte integers, column by column, nonzero
// for a bond (symmetric). Lengths are printed in angstrom, angles in
// degrees. Atom numbers are 1-based.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Bond lengths, bond angles (nat >= 3) and dihedral angles (nat >= 4) on
// `unit`, labelled by the names (with the atom numbers appended when no name
// carries a number of its own).
void GeomPrint(int unit, std::int64_t nat, std::span<const std::string> names, std::span<const double> xyz,
               std::span<const std::int32_t> ic);

// The same after building the connectivity from the names (atomic numbers)
// and the distances with MakeCONN at factor 0.85.
void GeomPrintConn(int unit, std::int64_t nat, std::span<const std::string> names, std::span<const double> xyz);

} // namespace zam
