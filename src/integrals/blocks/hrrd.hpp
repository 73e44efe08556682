// Horizontal transfer of a gradient ("forc") block: the nine first
// derivatives of every quartet (rows 9(q-1)+m, m in the order Ax, Bx, Cx,
// Ay, By, Cy, Az, Bz, Cz) go through the recurrence of hrr.hpp together
// with the undifferentiated integrals (row q), which supply the
// product-rule terms of the pair vectors: d(A-B)/dA = +1, d(A-B)/dB = -1,
// d(C-D)/dC = +1 (the fourth centre is not carried). forcprep prepares the
// pair-vector rows and, per direction, the quartets whose pair vector has
// that component exactly zero, whose steps are plain copies.
#pragma once

#include "core/pool.hpp"
#include "integrals/blocks/blockdesc.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Outputs of forcprep. The eight integer arrays are the caller's (counts 3
// entries each, lists 3 x nbls with the direction fastest); pvbra and pvket
// (ncomp nbls rows x 3 each, every quartet's vector repeated in its ncomp
// rows) are reserved by forcprep, pvbra first, and left to the caller.
struct ForcPrep {
    std::int64_t ipvbra = 1, ipvket = 1;
    I4View nzab, nnzab, nzcd, nnzcd;
    I4View lzab, lnzab, lzcd, lnzcd;
};

// qbra, qket: the bra and ket pair of each quartet; abv (npbra, 3) and cdv
// (npket, 3): the pair vectors A - B and C - D. A component compares equal
// to zero when it is +0.0 or -0.0; a NaN is not zero. A pair outside its
// table is fatal.
void forcprep(std::int64_t ncomp, std::int64_t nbls, std::int64_t npbra, std::int64_t npket, const I4View& qbra,
              const I4View& qket, std::span<const double> abv, std::span<const double> cdv, ForcPrep& out);

// One slice of a gradient block without sp shells that needs the transfer:
// r (9 nbls x ncrtq) from the derivative integrals s (9 nbls x ncbra x
// ncket) and the plain ones s0 (nbls x ncbra x ncket); w and t are the
// transfer buffers of hrrsizes for 9 nbls rows followed by their plain
// parts (nbls rows); pvbra, pvket and the lists from forcprep. Buffers too
// short, or shells not in transfer order, are fatal.
void blkhrrd(const BlockDesc& d, std::span<double> r, std::span<const double> s, std::span<const double> s0,
             std::span<double> w, std::span<double> t, std::int64_t nbls, std::span<const double> pvbra,
             std::span<const double> pvket, const ForcPrep& lists);

} // namespace zam
