// Per-block screening data and symmetry factors of a quartet block: the
// Schwarz bound of the whole block, the quartet filter and the density
// weights of a Schwarz pass, the ket primitive-pair bounds, the jump table
// and the symmetry factors under point-group symmetry, and the precision
// test of the fixed recursion order.
//
// The quartet grid of a block has nbra rows (bra positions) and nket
// columns; in a triangle block (nketblk = 0) row r has r columns. Quartets
// are numbered row by row from 1. A Schwarz pass is told by the consumer's
// task code intblk().where0 == "sch1".
#pragma once

#include "core/pool.hpp"
#include "integrals/setup/pairblocks.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Schwarz bound of a quartet block from its first bra pair ij and first ket
// pair kl (packed pair numbers): publishes S(i, j) and S(k, l) as the named
// reals `x_ij_ij` and `x_kl_kl` and returns true (skip) when
// t^2 > D S(i, j) S(k, l), t the threshold and D the overall density
// maximum of intctl. schwarz is the ncs x ncs table, column-major.
bool schwblk(std::span<const double> schwarz, std::int64_t ncs, std::int64_t ij, std::int64_t kl);

// Schwarz pass: in the triangle of pair block e over positions g..h keeps
// only the quartets (ij|ij).
void schwdiag(const PairBlocks& blocks, std::int64_t e, std::int64_t g, std::int64_t h, const I4View& flags);

// Schwarz pass: every density weight 1.0e6, and `dmx_over` 1.0e6.
void dmx_big(std::span<double> weights);

// bound(m) = dmx_over max(0, E(1, m), ..., E(nket, m)) for m = 1..hket; E
// the ket screening estimates (nket x hket, pair fastest).
void dmxket(std::int64_t nket, std::int64_t hket, std::span<const double> estimates, std::span<double> bounds);

// jump(i) = 0 when row i has a positive flag, else -1 (all 0 in a Schwarz
// pass).
void symjump(const I4View& flags, std::int64_t nbra, std::int64_t nket, std::int64_t nketblk, const I4View& jump);

// factor(n) = flag(n) symfac for the quartets with a positive flag (1.0 in
// a Schwarz pass); the factors of the others are not written.
void symfacr(const I4View& flags, std::int64_t nbra, std::int64_t nket, std::int64_t nketblk, double symfac,
             std::span<double> factors);

// True when the fixed recursion order keeps enough digits for the block
// described by intblk().desc under task code `task`: always with the named
// integer `stab` = 1, and whenever the block is too small for the loss to
// matter.
bool stabtest(std::string_view task);

} // namespace zam
