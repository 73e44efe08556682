// Integrals of quartet blocks of angular-sum code N <= 2: (ss|ss) and one p
// or sp shell among three s shells, straight from B0 and B1 (boys.hpp),
// without recursion, transfer or ordering. lowsel1 and lowsel2
// (blkstages.hpp) loop over the primitive combinations of the block,
// screen the quartets of each, and accumulate the survivors into
// intblk().buf.contrbuf: segmented blocks directly, generally contracted
// ones through lowlgen and a final transposition.
//
// Result layout: contrbuf(r, c, t), quartet r = 1..nq fastest, then the
// Cartesian component c (an sp shell: s part, then x, y, z), then the
// contraction combination t (fourth shell's contraction fastest). Every
// value carries the factor 8/t of the neglect threshold t.
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Contracted integrals of a generally contracted block (no sp shell) from
// the n survivors of one primitive combination:
//   out(t, R(i), c) (+)= P(i, c) cf(t, R(i)), t = 1..ngcq,
// with P(i, 1) = pref B0 for (ss|ss) and, for a p shell on the bra pair,
// P(i, c) = pref (D_c B0 - W_c B1), on the ket pair pref (D_c B0 + W_c B1)
// (D the pair's displacement P - A, P - B, Q - C or Q - D; W the scaled
// centre difference, P - W or W - Q). Stores when `first` is set and
// clears it; adds otherwise. w is overwritten; prim holds n ncrtq words.
// Reads lstot, kclass and ncrtq of intblk().desc.
void lowlgen(bool& first, std::int64_t nbls, std::int64_t n, const I4View& list, std::span<double> out,
             std::span<double> prim, std::span<const double> pref, std::span<const double> targ,
             std::span<double> w, std::span<const double> d, std::int64_t ngcq, std::span<const double> cf);

} // namespace zam
