// Orbital symmetry labels: the irreducible representation of each orbital in
// the largest Abelian subgroup of the molecule's point group, printed in rows
// of five with the orbital energies, and the occupancy per representation.
//
// The subgroup comes from the symmetry set-up: its operations numbered 1 ..
// nsym in the order of the fixed slots sigma(yz), sigma(xz), sigma(xy),
// C2(z), C2(y), C2(x), i; the named texts `Sflies` (full point group, e.g.
// "c3v ") and `Abelian` (subgroup, e.g. "Cs "); and the function pair table
// `SymFunPr`: 7 x ncf four-byte integers, operation fastest, entry (op, j) the
// signed number of the function onto which op maps function j (0: none).
#pragma once

#include "core/pool.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The representation labels, index 1..20 in this order; 20 is the mark of
// an orbital that could not be labelled.
inline constexpr std::array<std::string_view, 20> irrep_labels{
    "A  ", "B  ", "A' ", "A\" ", "Ag ", "Au ", "A1 ", "A2 ", "B1 ", "B2 ",
    "B3 ", "Bg ", "Bu ", "B1g", "B1u", "B2g", "B2u", "B3g", "B3u", " ? "};
inline constexpr std::int32_t unlabelled = 20;

// Lists orbitals 1..nocc and the first nvshow virtual ones (fewer when the
// basis has fewer) on `iout`, with their labels when nsym >= 1 and their
// energies when print_energies is set, then the occupancy summary (nsym >= 1).
// coef: ncf x ncf, orbital k in column k; s: the packed overlap; pairs: the
// function pair table; eps: ncf orbital energies. Degenerate partners (energy
// difference below 1e-5) are marked "(E)" when the full point group is not
// Abelian.
void orbsym(std::int64_t nsym, std::int64_t ncf, std::int64_t nocc, std::int64_t nvshow, std::span<const double> coef,
            std::span<const double> s, const I4View& pairs, bool print_energies, std::span<const double> eps);

// Label of orbital k: the characters t.(S c) of its images under the nsym
// operations decide it, by the subgroup name. label receives 8 characters;
// index 1..19 for a label of the table, 20 for " ?" (a decisive character
// not within 1e-6 of +1 or -1). sc_column is column k of S C; scratch holds
// ncf reals.
void orbirrep(std::int64_t nsym, std::int64_t ncf, std::int64_t k, std::span<const double> coef,
              std::span<const double> sc_column, const I4View& pairs, std::string_view subgroup, std::string& label,
              std::int32_t& index, std::span<double> scratch);

// Orbital energies closer than this count as one degenerate level.
inline constexpr double degenerate_levels = 1.0e-7;

// Rotates each degenerate level among orbitals first..last (1-based columns
// of c, n x norb; energies e) into orbitals that the nsym operations carry
// into plus or minus themselves: the common eigenvectors of the level's
// representation matrices R_l (C_S R_l = image of C_S under operation l),
// found as those of sum_l 2^(l-1) R_l, whose eigenvalues tell apart every
// pattern of characters; the orbitals of a level come out in the ascending
// order of those eigenvalues. A diagonalisation leaves a degenerate level in
// any rotation (which one turns on the rounding of the BLAS kernel); after
// this it is one set in one order. fimages: the function pair table (7 x n,
// operation fastest). Returns false, changing nothing, when a level is not
// carried into itself (an orbital range that cuts a level, energies that are
// not quite degenerate).
bool adapt_levels(std::int64_t nsym, std::int64_t n, std::vector<double>& c, std::vector<double>& e,
                  std::span<const std::int32_t> fimages, std::int64_t first, std::int64_t last);

} // namespace zam
