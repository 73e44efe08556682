// The basis file <job>.basis (and <job>.basis2, the basis before the last
// basis card): the basis dimensions, the ECP atoms, and the shells written
// once per kind of atom.
//
//   ('$nbasis',1X,I6)  ('$nshell',1X,I6)  ('$nprim',2X,I6)
//   ('$npseud',1X,I6) and per ECP atom (2(1X,I4)) atom, core electrons
//   $basis
//   ('for       ',A8)                     block head: name without digits
//   (A3,3X,ES24.16E3,9(2X,ES24.16E3))     first primitive of a shell
//   (6X,ES24.16E3,9(2X,ES24.16E3))        further primitives
//   $end
//
// Exponents and coefficients carry 17 significant digits, so the basis read
// back is the basis written, bit for bit. A primitive line holds the
// exponent and one coefficient per contraction (s and p for an L shell).
// The reader takes the numbers of a primitive line in free format, so files
// with the older fixed columns F20.7 / 2X,F10.7 read the same way.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// The three-character shell-type name of code 1..13 ("s  ", "p  ", "l  ", ...).
std::string_view shell_type_name(std::int32_t type);

// Records the basis name (its first 20 characters) as `$basis` in
// <job>.control, copies an existing <job>.basis to <job>.basis2, and writes
// <job>.basis from the tables: for each kind of atom (the atoms whose names
// agree without digits, in order of first occurrence among the real atoms
// of <job>.coord) the shells of its first atom. npsp > 0 takes the ECP
// atoms from the ECP scratch file open on ecp_unit. Everything is checked
// before <job>.basis is opened, so a refused basis leaves the old file.
void WrBASIS(std::int64_t ncf, std::int64_t ncs, std::int64_t nsh, std::int64_t npsp, const InxTable& inx,
             const BasdatTable& basdat, std::string_view basis_name, int ecp_unit);

// Counts of a basis section read by RdBASIS.
struct BasisCounts {
    std::int64_t nshells = 0;
    std::int64_t nprims = 0;
    std::int64_t nfunctions = 0; // contracted functions, every component
};

// Reads the $basis section of the file open on unit for atoms 1..natoms
// (8-character names, 3 x natoms coordinates) into shell records (four
// integers per shell) and primitive rows of basdat. A block head serves
// every atom whose digit-free name equals its 8 characters; each shell comes
// out on every such atom before the next shell. A shell's count of extra
// contractions is the number of coefficient columns beyond the first (a
// zero coefficient counts). Unknown type names, malformed lines, heads that
// match no atom, and more shells or primitives than the tables hold are
// fatal. The file is left behind the line that ended the section.
BasisCounts RdBASIS(int unit, std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
                    const I4View& shell_records, const BasdatTable& basdat);

// What a basis file gives the molecule of <job>.coord whose first natoms
// centres are its real atoms: each block's shells, primitives and basis
// functions times the atoms of its kind, counted by RdBASIS's own reader in
// a mode that fills no table (so nothing is sized by the counts of the
// file). A file RdBASIS would refuse (a cut section, a malformed line, a
// block for no atom) stops the run as RdBASIS does.
struct BasisHeld {
    std::int64_t functions = 0;
    std::int64_t shells = 0;
    std::int64_t primitives = 0;
};
BasisHeld basis_file_holds(const std::string& path, std::int64_t natoms);

// Rebuilds `BASDAT` and `INX` from <job>.coord and <job>.basis. The file
// must give exactly ncs shells and nsh primitives.
void LoadBASIS(std::int64_t natoms, std::int64_t ncs, std::int64_t nsh, const InxTable& inx,
               const BasdatTable& basdat);

// The basis files (library or own, comma-separated) that the last basis card
// of the run read to make <job>.basis, kept as the named text "basfiles":
// a stop after the card that a damaged file can cause (too few functions for
// an atom, a basis whose functions coincide) names them. The card sets it,
// empty when it read no file; a list longer than a named text is cut.
void set_basis_sources(std::string_view files);
// " (basis files read: <files>)", or "" when the card read none or no basis
// card ran in this run (a <job>.basis of an earlier run).
std::string basis_sources_note();

} // namespace zam
