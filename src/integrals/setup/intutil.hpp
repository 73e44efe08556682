// Small routines of the integral package that its own stages and several
// consuming modules share: the reset of the integral timers, the canonical
// order of a quartet, a density-maximum table without density screening,
// row offsets of packed triangles, the decimal-digit estimate, segment
// offsets, the reader of the four basis descriptors of a task and the
// automatic choice of the integral route.
//
// The threshold words (thrset) live with the integral options
// (int_options.hpp), the quartet-block lists (memblist, memquart) with the
// small blocks (smallblocks.hpp).
//
// Indices, counts and table elements are 1-based, as in the work array.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "integrals/setup/blocksizes.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// Clears the integral timers of the task set-up data (every caller passes
// t = 0, which is the value they get).
void inttime(double t);

// Canonical order of a quartet of shell or function indices: each pair
// larger index first, and the pair with the larger first (then second)
// index first; equal pairs keep the bra first.
std::array<std::int64_t, 4> canquart(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l);

// Every entry of the n x n table and the overall density maximum of the
// integral control data set to 1 (no density screening).
void dmxone(std::int64_t n, std::span<double> table);

// iof(i) = i(i-1)/2 for i = 1..n; n = 0 leaves the table alone. A table
// shorter than n, or offsets beyond a 4-byte integer, are fatal.
void trirow(const I4View& iof, std::int64_t n);

// The integer nearest to k log10(a b), halves away from zero, when a b > 10;
// 0 otherwise. The blocking knows it as digloss.
inline std::int64_t decdigits(double a, double b, std::int64_t k)
{
    return digloss(a, b, k);
}

// a, a + b, a + 2b.
std::array<std::int64_t, 3> offs3a(std::int64_t a, std::int64_t b);

// The basis of one index position of a quartet: work-array indices of its
// per-shell table and its basis data, and its sizes.
struct BasisDescriptor {
    std::int64_t inx = 0;
    std::int64_t ibas = 0;
    std::int64_t ncs = 0;
    std::int64_t ncf = 0;
    std::int64_t nsh = 0;
    std::int64_t nbf = 0;
};

// The named integers inx_N, ibas_N, ncs_N, ncf_N, nsh_N, nbf_N of the four
// positions N = 1..4 (element N - 1).
std::array<BasisDescriptor, 4> rdbas4();

// Automatic integral route (1 or 2) for the atoms 1..na of the nuclear
// table. Atoms whose charge rounds below 1 (ghosts, dummies) are not
// counted, charges above 117 count as 117, and a molecule in which no atom
// counts gets route 2, as one of a single element does. No atoms is fatal.
std::int32_t routesel(std::int64_t na, const NucTable& nuc);

} // namespace zam
