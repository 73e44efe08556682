// Reduction of one atom's grid to its symmetry-unique part: every operation
// that leaves the atom in place maps its grid onto itself, so one side of the
// operation's symmetry element is dropped and the points on the element keep
// half their weight. The caller's symmetrisation restores the rest.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Operation codes 1..7 name the coordinates an operation negates: 1 x, 2 y,
// 3 z, 4 x and y, 5 x and z, 6 y and z, 7 all three. The atom map has natoms
// rows and one column per operation (column after column): element (A, j) is
// the atom operation j carries atom A onto. The first ngener operations are
// the generators. An operation that the map says fixes the centre while the
// centre lies more than 1e-8 bohr off its symmetry element is fatal.
void gridsymm(std::int32_t natoms, std::int32_t centre, double xc, double yc, double zc, std::int32_t nsym,
              std::int32_t ngener, std::span<const std::int32_t> codes, std::span<const std::int32_t> atom_map,
              std::int32_t& npts, std::span<double> points, std::span<double> weights);

} // namespace zam
