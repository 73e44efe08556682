// The symmetry-element search: the point group of a set of labelled centres,
// its operations as 3 x 3 matrices (column by column, acting on column
// vectors; operation 1 the identity), their classification, and the turn of
// the centres into the group's standard frame.
#pragma once

#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

struct SymFindResult {
    std::string group = "????"; // 4 characters, lower case ("c2v ", "c*v ", "d*h ", "ih  ")
    int status = 0;             // 0 found; -1 or 1 failed: treat as c1 with the identity alone
    std::int64_t nops = 1;
    std::vector<Mat3> ops;            // nops operations
    std::vector<Vec3> axes;           // per operation: rotation axis or plane normal (not for linear groups)
    std::vector<int> types;           // per operation: 1 E, n C_n, -1 mirror, -2 inversion, -n S_n
    std::vector<std::int64_t> inverse; // per operation: number of its inverse (not for linear groups)
    // The turn applied to the positions: new = rotation * old. A linear
    // molecule is always turned onto z; any other only with orientation on.
    Mat3 rotation = unit_mat3;
};

// xyz: 3 x natoms positions relative to the centre the caller chose, turned
// in place. labels: one per centre, compared on their first 8 characters
// (blank-padded); centres with different labels are never equivalent.
// maxops: capacity of the operation list (120 in the program). tau: the
// symmetry threshold for positions; operation matrices are compared within
// min(tau, 0.1).
SymFindResult SymFind(std::span<double> xyz, std::span<const std::string> labels, std::int64_t maxops, double tau,
                      bool orient);

} // namespace zam
