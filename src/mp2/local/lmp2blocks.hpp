// Sums of many scaled amplitude blocks into one, as the coupling terms of
// the shared pair basis take them.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// c op(X): X an m x m block by columns, op the identity or the transpose.
struct BlockTerm {
    const double* x = nullptr;
    double c = 0.0;
    bool transposed = false;
};

// r (m x m, by columns) += W, or W + W^T when symmetric, with W the sum of
// the terms' c op(X). The blocks stream past a few at a time, each read
// once in its stored order, so that r is read and written once per group
// of blocks instead of once per block; what enters transposed is summed
// in its stored order and turned once.
void add_blocks(std::span<double> r, std::int64_t m, std::span<const BlockTerm> terms, bool symmetric);

// r += u^T (both m x m, by columns), tile by tile.
void add_turned(std::span<double> r, std::span<const double> u, std::int64_t m);

// r (m x m, by columns) += (e_a + e_b) t(a, b): the diagonal Fock terms
// of a residual in a pseudo-canonical basis with orbital energies e.
void add_diagonal_terms(std::span<double> r, std::span<const double> t, std::span<const double> e, std::int64_t m);

// t += v, v(a, b) = -r(a, b) / (e_a + e_b - shift), and returns the
// largest |v|: the amplitude increment in a pseudo-canonical basis.
double add_increment(std::span<double> t, std::span<const double> r, std::span<const double> e, std::int64_t m,
                     double shift);

} // namespace zam
