// Generation of the internal optimization coordinates of a molecule from its
// Cartesian geometry (MakeINTC): connectivity, primitive internals, the
// extra primitives of clusters and surfaces, fixed-atom and user
// constraints, the compact primitive B-matrix, the delocalised internal
// coordinates and, for a molecule without symmetry, a Z-matrix-like
// selection of primitives.
#pragma once

#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/primlist.hpp"
#include "geometry/optimizer/tor2zn.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

struct IntcMolecule {
    std::int64_t natoms = 0;
    std::span<const std::string> atsymb; // atom names, turned into atomic numbers
    std::span<const double> xc;          // 3 x natoms, bohr
    std::int64_t nmol = 1;
    std::span<const std::int32_t> imol;  // nmol + 1 fragment boundaries
    std::string_view group = "c1  ";     // point group, lower case, 4 characters
    std::int64_t nuniq = 0;              // symmetry-unique atoms
    std::int64_t ntrans = 1;             // symmetry operations
};

// Constraint records and fixed atoms; ncon and nfix are updated.
struct IntcConstraints {
    std::int64_t ncon = 0;
    ConstraintList cons;                 // capacity: length of cons.ictyp
    std::span<std::int32_t> ipcon;       // primitive of each constraint (out)
    std::int64_t ncprim = 0;
    std::span<const std::int32_t> icprim; // composite terms, 5 per term
    std::span<std::int32_t> ipcomp;      // primitive of each term (out)
    std::int64_t nfix = 0;               // fixed coordinates in, fixed atoms out
    std::span<const std::int32_t> ifix;  // 3 flags per atom
};

struct IntcOptions {
    int igen = 2;       // 2 build anew, 1 keep the primitive list
    int itop = 0;       // 0 molecule, 1 surface, 2 cluster
    int notors = 0;     // 1: no torsions in fragment 1
    double bcut = 3.0;  // bonding cutoff of clusters and surfaces, angstrom
    double bskal = 1.0; // inverse-distance scale factor
    double linthr = 175.0 * 0.017453292519943295; // near-linear bend threshold, radians
    int iprnt = 0;
};

struct IntcCoords {
    std::int64_t ndeg = 0;   // columns of ut
    std::int64_t nprim0 = 0; // primitives after the bonded ones and the near-linear repair
    std::vector<double> primmask, torref, primval;
    std::vector<double> ut;  // nprim x ndeg, column by column
};

// Builds prims (kept as given when igen = 1), ic (natoms x natoms) and the
// coordinates. nmem is the free work in 8-byte words (too little ends the
// run, status 9). izstat: in -1 for no Z-matrix selection, out its status.
// Returns 0, or nonzero when the coordinates could not be built (a message
// says why).
int MakeINTC(const IntcMolecule& mol, IntcConstraints& con, const IntcOptions& opt, std::int64_t nmem,
             PrimList& prims, std::span<std::int32_t> ic, IntcCoords& coords, ZMatSelection& zsel, int& izstat);

} // namespace zam
