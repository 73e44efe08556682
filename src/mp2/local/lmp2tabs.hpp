// Coefficient order and magnitude statistics of the local MP2 set-up: the
// per-function order of the correlated orbitals by coefficient size that the
// half transformation screens its loops with, and the class counts printed at
// print level 2.
//
// Matrices are column-major; indices in the tables are 1-based orbital
// numbers.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// For each of the ncol columns of the nrow x ncol matrix x: sorts the column
// by decreasing magnitude (neighbour exchanges on magnitudes smaller by more
// than the share coefficient_tie of the larger, so equal ones keep their
// order) and stores the permutation of 1..nrow in the same column of ix.
// Images of one orbital have equal magnitudes on the functions that the
// operations keep, but for the rounding of the SCF that made them: ordered
// by that rounding, a rerun from other orbitals would order them
// otherwise, and its half transformation with them (1e-7 Eh at thre=1e-6).
inline constexpr double coefficient_tie = 1.0e-10;
void srtcols(std::int64_t ncol, std::int64_t nrow, std::span<double> x, std::span<std::int32_t> ix);

// Prints the share of the n x m coefficients in five magnitude classes
// (> 0.1, (0.01, 0.1], (0.001, 0.01], (0.0001, 0.001], <= 0.0001).
void coefstat(std::span<const double> c, std::int64_t m, std::int64_t n);

// Class counts of the lower triangle of the n x n matrix a (elements as
// stored, strict limits 0.1, 0.01, 0.001, 0.0001; mode 1: their squares).
struct DstatCounts {
    std::int64_t classes[5]{};
    std::int64_t total = 0;
};
DstatCounts dstat_counts(std::int64_t n, std::span<const double> a, int mode);
// Prints the counts of dstat_counts.
void dstat(std::int64_t n, std::span<const double> a, int mode);

} // namespace zam
