// Density screening of the quartets of one small block: a quartet (ij|kl)
// stays in only when its Schwarz bound times a density factor of the
// consumer's screening kind reaches the integral threshold. The kind
// ("fock", "coul", "forc", "shif", "giao", "cphf", "cph2", "2pde", "2pd1"),
// the square of the largest density element and the threshold are read from
// intctl; the Schwarz table from the named integer `schwarz`.
//
// Shell x shell tables hold ncs x ncs reals column by column: X(a, b) at
// (b - 1) ncs + a, 1-based. Positions and quartets are 1-based; the quartet
// order is that of the small blocks (smallblocks.hpp).
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Screens the nquart quartets of a small block: nij bra positions from
// ijfirst in pair block ijblk against nkl ket positions from klfirst in
// pair block klblk, or a triangle when kllast = 0. dens holds the density-
// maximum table (two tables one after the other for "giao", "cph2" and
// "2pde"). Sets the flags of dropped quartets to 0 and stores v = F^2 in
// `factors` for the kept ones; publishes the largest of dmax^2 and the
// stored factors as the named real `dmx_over`; returns the quartets kept.
// An unknown screening kind ends the run.
std::int64_t screen4(std::int64_t nquart, std::int64_t ncs, std::int64_t nij, std::int64_t nkl, std::int64_t kllast,
                     std::int64_t ijfirst, std::int64_t klfirst, std::int64_t npb, std::int64_t ijblk,
                     std::int64_t klblk, const I4View& list, const I4View& pairsh1, const I4View& pairsh2,
                     std::span<const double> dens, const I4View& flags, std::span<double> factors);

// X(a, b) for the shells a >= b of the pair at position k of pair block
// `block` (pair list with leading dimension npb).
double pairdmx(std::int64_t ncs, std::int64_t k, std::int64_t npb, std::int64_t block, const I4View& list,
               const I4View& pairsh1, const I4View& pairsh2, std::span<const double> table);

} // namespace zam
