// Zeroing of the quartets that screening dropped from the first primitive
// quartet of a block: the later primitive quartets only add into the result
// tables, so the slots of a dropped quartet must start at zero.
//
// Result tables are laid out T(c, n, j, i): c = ngcq words per quartet
// slot, n = nbls quartets, then the bra component j and the ket component
// i. Quartet numbers, components and list entries are 1-based.
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The ascending list of the numbers 1..n that are not among the m entries
// of `list`, written to the front of `out`; entries of `out` beyond the
// complement stay as they were. marks is scratch for n entries. An entry of
// `list` outside 1..n is fatal.
void complist(std::int64_t n, std::int64_t m, const I4View& list, const I4View& out, const I4View& marks);

// Sets to zero the c words at T(1, list(k), j, i) for k = 1..cnt,
// j = jlo..jhi, i = ilo..ihi; T is dimensioned (c, n, jhi, *).
void zerolst4(std::int64_t n, std::int64_t cnt, std::int64_t c, const I4View& list, std::span<double> table,
              std::int64_t jhi, std::int64_t ihi, std::int64_t jlo, std::int64_t ilo);

// Clears, in every result table that the block's recursion and contraction
// stages fill, the slots of the ndrop = nbls - nkept quartets that are not
// in the kept list at work-array index ipkeep. igbuf is the contracted
// buffer of a generally contracted block (used when ngcq >= 2). Reserves
// and releases two blocks of nbls words. A block of the task "fock"
// (intblk().where) above the low levels with one contraction per quartet
// is left alone: its contraction clears those slots in its first store.
void zerodrop(std::int64_t nbls, std::int64_t nkept, std::int64_t ndrop, std::int64_t ncbra, std::int64_t ncket,
              std::int64_t ipkeep, std::int64_t ngcq, std::int64_t igbuf);

} // namespace zam
