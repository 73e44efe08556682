// General kernel selectors of quartet blocks of angular-sum code N >= 3:
// gensel1 (route 1, pair data per pair) and gensel2 (route 2, pair data
// shared by the pairs of a pair block), declared in blkstages.hpp. They run
// the primitive loops of a block (screen, weighted centres or recursion
// order, recurrence stage, contraction) and, after them, the ordering into
// the block result intblk().buf.contrbuf. This file also declares
// pairprodc, which the pair-list integral path shares.
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Bra coefficient rows of route 1: for q = 1..n with p = pr(q),
// out((a-1) gb + b, q) = ca(p, a, i) cb(p, b, j), a = 1..ga, b = 1..gb (b
// fastest), rows of lr words. ca and cb: (ld, ga, *) and (ld, gb, *),
// pair fastest. i and j are 1-based primitives. Nothing is written when
// n < 1.
void pairprodc(std::int64_t n, const I4View& pr, std::int64_t ld, std::int64_t i, std::int64_t j, std::int64_t ga,
               std::int64_t gb, std::int64_t lr, std::span<const double> ca, std::span<const double> cb,
               std::span<double> out);

} // namespace zam
