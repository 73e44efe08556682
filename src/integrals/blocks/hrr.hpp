// Horizontal transfer of a finished quartet block: angular momentum moves
// from the summed bra level onto the second bra shell (hrrbra), then from
// the summed ket level onto the second ket shell, and the integrals are
// scattered into the block result (blkhrr). Used for "fock" and "shif"
// blocks without sp shells whose pairs are not already at level 1 on one
// side.
//
// Every buffer keeps its row index (the quartets of the block times the
// task's components) fastest and contiguous; a column is `rows` reals.
// Component numbers follow the recursion tables (recindex.hpp) and are
// 1-based in the comments; a shell of level L holds the components
// ioffd(L)+1 .. cumcomp(L).
#pragma once

#include "integrals/blocks/blockdesc.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Column of the function quartet (i1, i2, i3, i4) (1-based function numbers
// of the four shells) in the block result: position 4 fastest, position 1
// slowest.
constexpr std::int64_t ijklpos(const Pos4& ncrt, std::int64_t i1, std::int64_t i2, std::int64_t i3, std::int64_t i4)
{
    return ((i1 - 1) * ncrt[1] + (i2 - 1)) * std::int64_t(ncrt[2]) * ncrt[3] + (i3 - 1) * ncrt[3] + i4;
}

// Bra transfer of one ket column. s: rows x ncbra summed-level integrals of
// the column; t: rows x cumcomp(lvl1) x tbra, receives t(., a, b) for the
// components a of level lvl1 and b of level lvl2; w: rows x lnmax x t24
// scratch (lnmax >= ncbra, t24 >= cumcomp(lvl2)); pvbra: rows x 3, the
// bra-pair vector A - B of each row. lsbra = lvl1 + lvl2 - 1, lvl2 >= 2.
void hrrbra(std::span<const double> s, std::span<double> w, std::int64_t lnmax, std::span<const double> pvbra,
            std::int64_t rows, std::int32_t lvl1, std::int32_t lvl2, std::int32_t lsbra, std::span<double> t,
            std::int64_t nc1);

// Sizes of the work buffers of one blkhrr slice, from the block descriptors
// (plain level sums, pair order klvl(1) >= klvl(2), klvl(3) >= klvl(4)).
struct HrrSizes {
    std::int64_t lnmax = 0; // max(ncbra, ncket)
    std::int64_t t24 = 0;   // max(cumcomp(klvl(2)), cumcomp(klvl(4)))
    std::int64_t tbra = 0;  // cumcomp(lmxbra)
    std::int64_t nc1 = 0;   // cumcomp(klvl(1))
    std::int64_t wwords(std::int64_t rows) const { return rows * lnmax * t24; }
    std::int64_t twords(std::int64_t rows, std::int64_t ncket) const { return rows * nc1 * tbra * ncket; }
};
HrrSizes hrrsizes(const BlockDesc& d);

// One slice: r (rows x ncrtq, columns by ijklpos) from s (rows x ncbra x
// ncket), with w and t the scratch of hrrsizes and pvbra, pvket the rows x 3
// pair-vector rows. A block whose pairs are not in the order above, or a
// buffer too short, is fatal.
void blkhrr(const BlockDesc& d, std::span<double> r, std::span<const double> s, std::span<double> w,
            std::span<double> t, std::int64_t rows, std::span<const double> pvbra, std::span<const double> pvket);

} // namespace zam
