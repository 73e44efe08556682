// A Z-matrix-like description of a molecule built only from its primitive
// internal coordinates (Tor2ZN): the atoms are placed one by one, each by a
// bond, an angle and a third coordinate (torsion, second angle or
// out-of-plane bend) to atoms placed before.
#pragma once

#include "geometry/optimizer/primlist.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

struct ZMatSelection {
    // natoms x 4, column by column: per row the bond row, angle row, third
    // row and the kind of the third coordinate (0 torsion, 1 second angle,
    // 2 out-of-plane bend); 0 where a row has no reference.
    std::vector<std::int32_t> iz;
    std::vector<double> zrowval;     // natoms x 3: bond, angle, third value
    std::vector<std::int32_t> izord; // natoms x 2: atom of row i, and i
    std::vector<std::int32_t> izprim; // primitives used: bonds, angles, thirds
};

// izstat := 0 when row i holds atom i for every i, 1 when the order differs,
// -1 when no description was found (a message says why; sel is then not to
// be used). igen = -1 starts from the first bend and also places atoms by
// out-of-plane bends and pairs of bends; otherwise a molecule of four or
// more atoms starts from the first torsion. The list is read as runs of
// stretches, bends, out-of-plane bends and torsions.
void Tor2ZN(std::int64_t natoms, int igen, const PrimList& prims, std::span<const double> primval,
            std::span<const double> xc, int iprnt, ZMatSelection& sel, int& izstat);

// The planarity ratio ((X(n) - X(a)) . m) / |m|^2, m = (X(o) - X(a)) x
// (X(s) - X(a)).
double planarity_ratio(std::int64_t n, std::int64_t a, std::int64_t o, std::int64_t s, std::span<const double> xc);

} // namespace zam
