// The closed-shell Fock-type build G(D) of the MP2 gradient: direct
// two-electron integrals of an SCF-type task contracted with one or more
// densities, nothing stored, no symmetrisation.
//
// Packed matrices are lower triangles by rows, element (i, j), i >= j, at
// i(i-1)/2 + j (1-based); nfock matrices are interleaved element by element,
// the set index fastest.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// G += J[D] - K[D]/2 for each of the nfock densities in `dens`, over the
// super-blocks first .. first + count - 1 of the task the caller set up
// (twoint_init), or all nblocks of them when first is 0. `screen` gives the
// shell-pair density maxima (for nfock > 1 the largest magnitude of the
// sets counts); it may be the same array as `dens`. Leaves the integral
// task word "fock" and the work array as it found it. labels: the label
// array of the block driver (intctl().maxlab_blk integers).
void gfock_mp2(std::int64_t nblocks, std::int64_t nfock, std::int64_t n, const InxTable& inx, double thresh,
               std::span<const double> screen, std::span<double> fock, std::span<const double> dens,
               const I4View& labels, std::int64_t first, std::int64_t count);

} // namespace zam
