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

#include "core/lanes.hpp"
#include "integrals/blocks/blockdesc.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The two column kernels of every transfer. -O2 vectorises no loop of
// unknown length by itself, so they take several rows a step through a
// vector of lanes V (two in the baseline code, four in the copies built
// with ZAM_WIDE_KERNEL); each lane multiplies and adds as the scalar step
// does, so the values are those of the plain loop bit for bit.
namespace hrrk {

template <class V>
inline constexpr std::int64_t width = std::int64_t(sizeof(V) / sizeof(double));

// dst = pv src + up over n rows.
template <class V = lanes::D2>
inline void step(double* __restrict dst, const double* __restrict pv, const double* __restrict src,
                 const double* __restrict up, std::int64_t n)
{
    using lanes::load;
    std::int64_t r = 0;
    for (; r + width<V> <= n; r += width<V>)
        lanes::store(dst + r, load<V>(pv + r) * load<V>(src + r) + load<V>(up + r));
    for (; r < n; ++r)
        dst[r] = pv[r] * src[r] + up[r];
}

// The three directions from one source column in one pass: dk = pv(., k)
// src + uk, pv n x 3. The source is read once instead of three times.
template <class V = lanes::D2>
inline void step3(double* __restrict d1, double* __restrict d2, double* __restrict d3, const double* __restrict pv,
                  const double* __restrict src, const double* __restrict u1, const double* __restrict u2,
                  const double* __restrict u3, std::int64_t n)
{
    using lanes::load;
    using lanes::store;
    const double* __restrict p2 = pv + n;
    const double* __restrict p3 = pv + 2 * n;
    std::int64_t r = 0;
    for (; r + width<V> <= n; r += width<V>) {
        const V s = load<V>(src + r);
        store(d1 + r, load<V>(pv + r) * s + load<V>(u1 + r));
        store(d2 + r, load<V>(p2 + r) * s + load<V>(u2 + r));
        store(d3 + r, load<V>(p3 + r) * s + load<V>(u3 + r));
    }
    for (; r < n; ++r) {
        d1[r] = pv[r] * src[r] + u1[r];
        d2[r] = p2[r] * src[r] + u2[r];
        d3[r] = p3[r] * src[r] + u3[r];
    }
}

// The four-lane steps, compiled for the wider instruction set and kept out
// of line: inlined into a whole transfer they would share its registers and
// reload their pointers on every step. Only for a caller that asked
// lanes::wide().
void step_wide(double* __restrict dst, const double* __restrict pv, const double* __restrict src,
               const double* __restrict up, std::int64_t n);
void step3_wide(double* __restrict d1, double* __restrict d2, double* __restrict d3, const double* __restrict pv,
                const double* __restrict src, const double* __restrict u1, const double* __restrict u2,
                const double* __restrict u3, std::int64_t n);

// The column steps a transfer template is built with: the two-lane code
// of the baseline, or the four-lane copies.
struct Portable {
    static void step(double* dst, const double* pv, const double* src, const double* up, std::int64_t n)
    {
        hrrk::step(dst, pv, src, up, n);
    }
    static void step3(double* d1, double* d2, double* d3, const double* pv, const double* src, const double* u1,
                      const double* u2, const double* u3, std::int64_t n)
    {
        hrrk::step3(d1, d2, d3, pv, src, u1, u2, u3, n);
    }
};

// A column shorter than four rows never reaches the four-lane loop: the
// call and its loop set-up would cost more than the few products, and the
// high-momentum blocks of a large basis set are mostly one to three
// quartets long. Those columns take the scalar step inline (the same
// products and sums, so the same values).
struct Wide {
    static void step(double* dst, const double* pv, const double* src, const double* up, std::int64_t n)
    {
        if (n < width<lanes::D4>) {
            for (std::int64_t r = 0; r < n; ++r)
                dst[r] = pv[r] * src[r] + up[r];
            return;
        }
        step_wide(dst, pv, src, up, n);
    }
    static void step3(double* d1, double* d2, double* d3, const double* pv, const double* src, const double* u1,
                      const double* u2, const double* u3, std::int64_t n)
    {
        if (n < width<lanes::D4>) {
            const double* p2 = pv + n;
            const double* p3 = pv + 2 * n;
            for (std::int64_t r = 0; r < n; ++r) {
                const double s = src[r];
                d1[r] = pv[r] * s + u1[r];
                d2[r] = p2[r] * s + u2[r];
                d3[r] = p3[r] * s + u3[r];
            }
            return;
        }
        step3_wide(d1, d2, d3, pv, src, u1, u2, u3, n);
    }
};

} // namespace hrrk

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
