// Accumulation of the primitive batches of a second-derivative ("hess")
// block of segmented shells into its ten derivative sections: the batch,
// and the batch weighted by fa, fb, fc (twice the exponents of the
// primitives on positions 1, 2 and 3) and by their six products.
//
// Sections, each G(nbls, ncbra, ncket) and one after the other:
//   1 weight 1, 2 fa, 3 fb, 4 fc, 5 fa fb, 6 fa fc, 7 fb fc, 8 fa^2,
//   9 fb^2, 10 fc^2.
// A section covers the bra components of excess up to the number of bra
// factors (fa, fb) in its weight and the ket components of excess up to the
// number of ket factors (fc). Excess 0 runs from ioffd(lmxbra)+1 to
// ioffd(lsbra-1), excess 1 to ioffd(lsbra), excess 2 to ncbra (ket side
// alike); lsbra, lsket are the raised level sums and lmxbra, lmxket the
// levels lowered for the block loop, as the descriptors hold them then.
//
// Store calls (first true) assign the kept quartets and zero the listed
// complement quartets over every visited (bra, ket) pair of excesses
// (their sum at most 2) in every section the kernel writes, then clear
// first; add calls add into the kept quartets only. The kept list keep and
// the complement list drop must hold quartet numbers 1..nbls and together
// name every quartet once; anything else, or a buffer too short, is fatal.
#pragma once

#include "integrals/blocks/blockdesc.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The six products fa fb, fa fc, fb fc, fa^2, fb^2, fc^2.
std::array<double, 6> hessprod(double fa, double fb, double fc);

// Sections 1-4 (g from section 1) with the scalar factors.
void hessacc1(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop, double fa,
              double fb, double fc);

// Sections 5-10 (g from section 5) with the six products of hessprod.
void hessacc2(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop,
              const std::array<double, 6>& eprod);

// Both passes for one primitive quartet: fa = xa(ia), fb = xb(ib),
// fc = xc(ic) (1-based; outside a table is fatal); g from section 1. Both
// calls start from first as given; first returns as hessacc2 leaves it.
void hessboth(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop,
              std::span<const double> xa, std::int64_t ia, std::span<const double> xb, std::int64_t ib,
              std::span<const double> xc, std::int64_t ic);

// All ten sections in one pass (g from section 1): sgacc10x with one set of
// factors for the batch, sgacc10s with one per batch row (fa, fb, fc of
// nkept entries each).
void sgacc10x(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop, double fa,
              double fb, double fc);
void sgacc10s(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop,
              std::span<const double> fa, std::span<const double> fb, std::span<const double> fc);

// One weighted row of a contraction: dst(at) = or += weight * src(h) over
// the kept rows, the weight one value for the batch or one per row; with
// Full every row is kept in order, else keep holds 1-based row positions.
// Shared by the energy and the second-derivative accumulation kernels.
template <bool Store, bool Full, bool Rows>
inline void weighted_row(double* __restrict dst, const double* __restrict src, const double* __restrict rows,
                         double value, const std::int32_t* keep, std::int64_t nkept)
{
    for (std::int64_t h = 0; h < nkept; ++h) {
        double v;
        if constexpr (Rows)
            v = rows[h] * src[h];
        else
            v = value * src[h];
        const std::int64_t at = Full ? h : keep[h] - 1;
        if constexpr (Store)
            dst[at] = v;
        else
            dst[at] += v;
    }
}

} // namespace zam
