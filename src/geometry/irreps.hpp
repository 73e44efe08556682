// Real irreducible representations of the point groups of pgtables.hpp:
// labels in a fixed order, dimensions, the matrices of the generators, of
// all elements, and the characters. Complex-conjugate pairs are combined
// into one real two-dimensional representation (an e label).
//
// Labels are 4 lower-case characters, blank-filled; a prime is stored as the
// apostrophe and a double prime as the double-quote character ("a1' ").
// Matrices are column by column. A packed block holds the matrices of all
// representations of one element in label order; its size S is the sum of
// the squared dimensions.
#pragma once

#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

struct IrrepSet {
    std::vector<std::string> labels;
    std::vector<int> dims;
    std::int64_t packed_size = 0; // S
    std::int64_t sum_dims = 0;
};

// Labels and dimensions of the group (family, order, suffix as parsegrp and
// pggener left them); prints the list on `iout`. More than `limit`
// representations is fatal.
IrrepSet getrep(char family, int order, char suffix, std::int64_t limit);

// The generator matrices in every representation: generators.size() packed
// blocks, one per generator in order.
std::vector<double> irrgens(char family, int order, char suffix, std::span<const Mat3> generators, const IrrepSet& reps);

struct IrrepMatrices {
    // Character of element e in representation r at (r - 1) * k + e - 1.
    std::vector<double> characters;
    // Representation r: a block of k * d_r^2 reals from k * (sum of the
    // earlier d^2), the matrices of elements 1..k one after the other.
    std::vector<double> elements;
};

// All k elements from the generation record of grpclose.
IrrepMatrices irrmats(std::int64_t k, std::span<const std::int64_t> left, std::span<const std::int64_t> right,
                      const IrrepSet& reps, std::span<const double> generator_matrices);

} // namespace zam
