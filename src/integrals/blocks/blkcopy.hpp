// Ordering of a finished quartet block that needs no horizontal transfer
// (one shell of each pair at level 1): a pure reordering of the summed-level
// integrals into the block result, with the s parts of sp shells taken from
// the sp-split buffers. Every task code.
#pragma once

#include "integrals/blocks/blockdesc.hpp"

#include <cstdint>
#include <span>

namespace zam {

// One slice: r (rows x ncrtq, columns by ijklpos) from s (rows x ncbra x
// ncket). b (rows x tbra x ncket): the integrals with the s part of the bra
// pair's sp shell, read at column (1, f); k (rows x ncbra x tket): those
// with the s part of the ket pair's sp shell, column (e, 1); p (rows): the
// s parts of one bra and one ket sp shell. The sp-split buffers are read
// only when the block has such shells. A block that needs the transfer, or
// a buffer too short, is fatal.
void blkcopy(const BlockDesc& d, std::int64_t rows, std::span<double> r, std::span<const double> s,
             std::span<const double> b, std::span<const double> k, std::span<const double> p, std::int64_t tbra);

} // namespace zam
