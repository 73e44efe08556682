// The point group of the molecule with its real irreducible representations,
// as the vibrational analysis names normal modes with them: the group name
// of <job>.sym (the linear groups "c*v " and "d*h " stand in as c6v and
// d6h), its elements in the standard frame with their generation record and
// inverses, and every representation's labels, matrices and characters
// (pgtables.hpp, irreps.hpp).
#pragma once

#include "geometry/irreps.hpp"
#include "geometry/pgtables.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

struct GroupIrreps {
    std::string group;                      // the name the tables were built for, 4 characters
    ParsedGroup parsed;                     // as pggener left it (ih carries suffix v)
    std::vector<Mat3> generators;           // in the standard frame, column by column
    GroupElements elements;                 // elements, left, right, inverse
    IrrepSet reps;                          // labels and dimensions
    std::vector<double> generator_matrices; // one packed block per generator
    IrrepMatrices matrices;                 // characters and element matrices
};

// The tables of the named group with `order` elements, at most `limit`
// representations (16 in the vibrational analysis). A name that is no point
// group, more representations than the limit, and a closure that does not
// give exactly `order` elements with their inverses are fatal.
GroupIrreps IrrepTables(std::string_view group, std::int64_t order, std::int64_t limit);

// The tables of the molecule's group as <job>.sym holds it (its operation
// count is the group order; 12 for "c*v ", 24 for "d*h "). natoms: the real
// atoms of the molecule.
GroupIrreps IrrepLBL(std::int64_t natoms, std::int64_t limit);

} // namespace zam
