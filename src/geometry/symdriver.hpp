// The symmetry driver: from named centres to their point group, its
// operations, the table of equivalent atoms, symmetrised coordinates in the
// standard orientation and the rotation that leads there from the input
// frame.
//
// Coordinates are 3 x nat lists in bohr (atom by atom); operations 3 x 3
// matrices column by column acting on column vectors, operation 1 the unit
// matrix; the equivalent-atom table has nat rows per operation, entry
// (i, k) at (k - 1) nat + i - 1 the centre onto which operation k carries
// centre i. Centre and operation numbers are 1-based.
#pragma once

#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

inline constexpr std::int64_t max_group_order = 120;

struct SymmetryResult {
    std::string group = "c1  "; // 4 characters, lower case
    std::int64_t nops = 1;
    std::vector<Mat3> ops;            // nops operations
    std::vector<std::int32_t> table;  // nat x nops
    // output = frame.rotation * (input - frame.origin) for every centre before
    // symmetrisation: the move that dummies and vectors of the molecule's
    // frame (the external field) must follow.
    FrameChange frame;
};

// Finds the point group of the nat centres (names compared on their first 8
// characters), centring xyz_in in place on the plain centroid. xyz_out gets
// the symmetrised centres in the standard orientation (or just centred when
// `reorient` is false and the molecule is not linear); a successful
// orientation clears `reorient`. A search that fails, leaves the table of
// equivalent atoms incomplete or, at a threshold of 1e-5 or below, would
// move a centre by more than sqrt(3) times the threshold from its turned
// input place is repeated at 10, 100 and 1000 times tighter thresholds; the
// first group found there is kept with a warning in the report, else "c1  "
// with the centred input coordinates and the unit rotation (after the
// warning on unit 6 where no search succeeded). A frame that still moves a
// centre that far ends the run naming the centres. The operations of a
// group that is kept form an exact group (elements at their ideal values
// where the frame may turn), the frame is turned to fit them, and every
// centre of xyz_out lies on its exact images under them.
SymmetryResult SYMTRY(std::int64_t nat, std::span<const std::string> names, std::span<double> xyz_in,
                      std::span<double> xyz_out, double threshold, bool& reorient, int print);

// Column 1 the identity; for k >= 2 entry (i, k) is the first centre within
// tol (every coordinate) of operation k applied to centre i. Returns 0, or
// -1 at the first image without a partner (the table is then incomplete).
int SymAtMap(std::int64_t nat, std::span<const double> xyz, std::int64_t nops, std::span<const Mat3> ops, double tol,
             std::span<std::int32_t> table);

// For each centre the number of distinct centres among its images under all
// operations, itself included.
std::vector<std::int64_t> SymOrbits(std::int64_t nat, std::int64_t nops, std::span<const std::int32_t> table);

// The point group, the operations and the equivalent-atom table on `iout`.
void SymPrint(std::int64_t nat, const std::string& group, std::int64_t nops, std::span<const Mat3> ops,
              std::span<const std::int32_t> table);

} // namespace zam
