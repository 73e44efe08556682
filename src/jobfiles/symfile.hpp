// The symmetry file <job>.sym: point group, operations and equivalent atoms
// as the geometry module found them, for every later module and run.
//
//   $symmetry
//   (A8,A4)  "$group  " and the symbol, lower case, e.g. "c1  "
//   (A8,I4)  "$natoms ", "$ntrans ", "$ndeg   " and their counts
//   $rotation_matrix:            three rows (3F20.14)
//   ('$sym_unique_atoms  ',I4)   then the unique atoms (20I4)
//   per operation: ('symmetry_operation:  ',I4), three rows (3F20.14)
//   $equivalent_atoms_array:     per operation natoms numbers (20I4)
//   $end
//
// 3 x 3 matrices are stored column by column and written row by row; the
// operations are 9 reals each, one after the other; the equivalences one
// column of natoms entries per operation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Writes <job>.sym anew on unit 40 and closes it.
void WrSYM(std::int64_t natoms, std::span<const double> rotation, std::string_view group, std::int64_t ntrans,
           std::int64_t ndeg, std::int64_t nuniq, std::span<const std::int64_t> unique_atoms,
           std::span<const double> operations, std::span<const std::int64_t> equivalences);

// Reads <job>.sym on unit 40. natoms: on entry the column length of the
// caller's equivalence table, on return the count of the file. full (the
// group has two or more operations) reads the unique atoms, the operations
// and the equivalences; otherwise the group becomes "c1  ", ndeg 3 natoms - 6
// (at least 1), every atom unique, and operations and equivalences are not
// touched. Counts that do not fit the caller's arrays, atom numbers outside
// 1..natoms and a short or unreadable file are fatal.
void RdSYM(bool full, std::int64_t& natoms, std::span<double> rotation, std::string& group, std::int64_t& ntrans,
           std::int64_t& ndeg, std::int64_t& nuniq, std::span<std::int64_t> unique_atoms,
           std::span<double> operations, std::span<std::int64_t> equivalences);

} // namespace zam
