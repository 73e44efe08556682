// The entry through which the MP2 codes obtain two-electron integrals over
// lists of shell pairs: calcint2_n computes one quartet block of the list
// that lmp2blks (mp2ints.hpp) set up, combining one ij pair block (bra) with
// one kl pair block (ket). The block runs through the stages of the SCF
// block path (pair data, kernel selectors, spherical transformation,
// labels) with the pair-list screening of pairscreen.hpp, and its values
// are plain integrals in units of the threshold: (ij|kl) / t, no
// permutational weight.
//
// Calling order of a consumer, once lmp2blks has built the lists:
//   for q = 1 .. number of quartet blocks
//     dmax_find_4b(q, D, ncs, kind)
//     store the task code ("lmp2", or "forc" for derivatives) and call
//     calcint2_n(q, ...)
//     result.ncomp >= 1: use ngc x nq x ncomp values (x 9 for "forc")
//
// The values and the label array have the layout of calcint2.hpp; they lie
// in the work array above its top and stay valid until the consumer
// reserves memory again.
#pragma once

#include "core/pool.hpp"
#include "integrals/blocks/blkstages.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Quartet block q (1-based) of the list at the named integer `nblock4`.
//   where  the task code: "lmp2" becomes "fock" (written back), "sch1"
//          "fock", "sch2" "shif", "sch3" "forc", "sch4" "hess"; the requested code stays in intblk().where0. A code
//          other than "fock", "shif", "forc", "hess" after the mapping
//          computes nothing (result.ncomp = 0);
//   dens   the ncs x ncs screening table (dmax_find_4b's);
//   more   continuation flag: a block that does not fit the free work
//          array whole is computed in pieces that do (runs of its bra and
//          ket positions), one piece per call; `more` is true while pieces
//          are left, and the caller calls again with the same q and `more`
//          as it came back. Not even one quartet that fits is fatal, with
//          the work array that fits the largest quartet of the basis.
// A block number below 1, or beyond the list, is fatal.
void calcint2_n(std::int64_t q, const InxTable& inx, double thres, std::span<const double> dens, std::string& where,
                const I4View& labels, Calcint2Result& result, bool& more,
                const BlockStages& stages = block_stages());

// Words that a block of one quartet of the largest kind in the basis (ncs
// shells) takes for the task code `where` (after the mapping above), with
// the margin the pieces are cut with.
std::int64_t pairlist_quartet_words(const InxTable& inx, std::int64_t ncs, std::string_view where);

// The primitive-pair estimates of the block driver: esti2ij(p) the largest
// bra estimate of column p, esti2kl(q) dmx_over times the largest ket
// estimate of column q (the bra's for a triangle block, nketblk = 0).
void esti2max(std::int64_t nketblk, std::int64_t nbra, std::int64_t hbra, std::span<const double> pest_bra,
              std::span<double> esti2ij, std::int64_t nket, std::int64_t hket, std::span<const double> pest_ket,
              std::span<double> esti2kl);

} // namespace zam
