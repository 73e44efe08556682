// Horizontal transfer of a quartet block (see hrr.hpp). The recurrence
// (a, b + 1_k) = (a + 1_k, b) + (A - B)_k (a, b) is applied one column pair
// at a time over all rows, so each update is one unit-stride loop that
// vectorises across the quartets of the block.
#include "integrals/blocks/hrr.hpp"

#include "core/errors.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/recindex.hpp"

#include <algorithm>
#include <cstring>

namespace zam {

ZAM_WIDE_KERNEL __attribute__((noinline)) void hrrk::step_wide(double* __restrict dst, const double* __restrict pv,
                                                               const double* __restrict src,
                                                               const double* __restrict up, std::int64_t n)
{
    hrrk::step<lanes::D4>(dst, pv, src, up, n);
}

ZAM_WIDE_KERNEL __attribute__((noinline)) void hrrk::step3_wide(double* __restrict d1, double* __restrict d2,
                                                                double* __restrict d3, const double* __restrict pv,
                                                                const double* __restrict src,
                                                                const double* __restrict u1,
                                                                const double* __restrict u2,
                                                                const double* __restrict u3, std::int64_t n)
{
    hrrk::step3<lanes::D4>(d1, d2, d3, pv, src, u1, u2, u3, n);
}

namespace {

inline void copycol(double* __restrict dst, const double* __restrict src, std::int64_t n)
{
    std::memcpy(dst, src, std::size_t(n) * sizeof(double));
}

void need(std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, "blkhrr", what, words, std::int64_t(have));
}

// The columns of one family, numbered by one component index x: column x
// at first + (x - x0) step. Every buffer of the transfer places its columns
// linearly in each index with the others fixed, so a loop over one index
// resolves where its family lies once and then costs one multiply-add per
// column: the high-momentum blocks of a large basis set are a few rows long,
// and there forming each column's place from all its indices would cost
// more than the column's products.
template <class P>
struct Cols {
    P first;
    std::int64_t x0;
    std::int64_t step;
    P at(std::int64_t x) const { return first + (x - x0) * step; }
};

// The bra transfer with the column steps S (hrrk::Portable or hrrk::Wide);
// tcol(b) gives the family of columns (a, b| (index a) that the integrals
// of the ket column go to.
template <class S, class TCol>
void hrrbra_with(std::span<const double> s, std::span<double> w, std::int64_t lnmax, std::span<const double> pvbra,
                 std::int64_t rows, std::int32_t lvl1, std::int32_t lvl2, std::int32_t lsbra, TCol tcol)
{
    const RecIndex& rx = recindex();
    const std::int64_t n = rows;
    // Columns are 1-based component numbers.
    const Cols<const double*> scol{s.data(), 1, n};
    const auto wcol = [&](std::int64_t b) { return Cols<double*>{w.data() + (b - 1) * lnmax * n, 1, n}; };
    auto pv = [&](std::int64_t k) { return pvbra.data() + (k - 1) * n; };

    const std::int64_t a_lo = ioffd(lvl1) + 1;
    const std::int64_t a_hi = cumcomp(lvl1);
    // Level 2 of b (x, y, z: directions 1, 2, 3) straight from the
    // summed-level columns, the three directions of a column at once.
    const bool last = lvl2 == 2;
    {
        const Cols<double*> o2 = last ? tcol(2) : wcol(2), o3 = last ? tcol(3) : wcol(3),
                            o4 = last ? tcol(4) : wcol(4);
        const std::int64_t a_top = last ? a_hi : cumcomp(lsbra - 1);
        for (std::int64_t a = a_lo; a <= a_top; ++a)
            S::step3(o2.at(a), o3.at(a), o4.at(a), pv(1), scol.at(a), scol.at(rx.raise(a, 1)),
                     scol.at(rx.raise(a, 2)), scol.at(rx.raise(a, 3)), n);
    }
    if (last)
        return;
    // Intermediate levels of b, each needing one level less of a.
    for (std::int32_t lb = 3; lb <= lvl2 - 1; ++lb)
        for (std::int64_t b = ioffd(lb) + 1, b_top = cumcomp(lb), a_top = cumcomp(lsbra + 1 - lb); b <= b_top; ++b) {
            const std::int32_t k = rx.idir1[std::size_t(b)];
            const std::int64_t bm = rx.ilow1[std::size_t(b)];
            const Cols<double*> dst = wcol(b), src = wcol(bm);
            const double* const p = pv(k);
            for (std::int64_t a = a_lo; a <= a_top; ++a)
                S::step(dst.at(a), p, src.at(a), src.at(rx.raise(a, k)), n);
        }
    for (std::int64_t b = ioffd(lvl2) + 1, b_top = cumcomp(lvl2); b <= b_top; ++b) {
        const std::int32_t k = rx.idir1[std::size_t(b)];
        const std::int64_t bm = rx.ilow1[std::size_t(b)];
        const Cols<double*> dst = tcol(b), src = wcol(bm);
        const double* const p = pv(k);
        for (std::int64_t a = a_lo; a <= a_hi; ++a)
            S::step(dst.at(a), p, src.at(a), src.at(rx.raise(a, k)), n);
    }
}

// Column steps of a fixed row count N below the four-lane width: the
// scalar steps of hrrk::Wide unrolled, the same products and sums.
template <std::int64_t N>
struct FixedRows {
    static void step(double* dst, const double* pv, const double* src, const double* up, std::int64_t)
    {
        for (std::int64_t r = 0; r < N; ++r)
            dst[r] = pv[r] * src[r] + up[r];
    }
    static void step3(double* d1, double* d2, double* d3, const double* pv, const double* src, const double* u1,
                      const double* u2, const double* u3, std::int64_t)
    {
        for (std::int64_t r = 0; r < N; ++r) {
            const double s = src[r];
            d1[r] = pv[r] * s + u1[r];
            d2[r] = pv[N + r] * s + u2[r];
            d3[r] = pv[2 * N + r] * s + u3[r];
        }
    }
};

// The block transfer with the column steps S, on buffers blkhrr checked.
template <class S>
void blkhrr_with(const BlockDesc& d, std::span<double> r, std::span<const double> s, std::span<double> w,
                 std::span<double> t, std::int64_t rows, std::span<const double> pvbra, std::span<const double> pvket)
{
    const RecIndex& rx = recindex();
    const HrrSizes z = hrrsizes(d);
    const std::int64_t n = rows;
    const std::int64_t ncbra = d.ncbra;
    const std::int64_t ncket = d.ncket;
    const std::int32_t l1 = d.klvl[0], l2 = d.klvl[1], l3 = d.klvl[2], l4 = d.klvl[3];
    const std::int64_t tslice = n * z.nc1 * z.tbra; // one ket column of t
    const std::int64_t a_lo = ioffd(l1) + 1, a_hi = cumcomp(l1);
    // Without a bra transfer the ket step reads the summed-level columns
    // where they stand; otherwise the bra step fills t first, or, without a
    // ket transfer (the fourth shell an s shell), writes straight into the
    // result, ket component f being a function of the third shell.
    const bool bra_transfer = d.lsbra != d.lmxbra;
    const bool ket_transfer = d.lsket != d.lmxket;
    const std::int64_t b_lo = ioffd(l2) + 1;
    const std::int64_t c_lo = ioffd(l3) + 1, c_hi = cumcomp(l3);
    // Words from one function of a shell to the next in the result.
    const std::int64_t r4 = n, r3 = std::int64_t(d.ncrt[3]) * r4, r2 = std::int64_t(d.ncrt[2]) * r3,
                       r1 = std::int64_t(d.ncrt[1]) * r2;
    if (bra_transfer)
        for (std::int64_t f = ioffd(d.lmxket) + 1; f <= ncket; ++f) {
            const std::span<const double> scolf = s.subspan(std::size_t((f - 1) * n * ncbra), std::size_t(n * ncbra));
            if (ket_transfer) {
                double* const tf = t.data() + (f - 1) * tslice;
                hrrbra_with<S>(scolf, w, z.lnmax, pvbra, n, l1, l2, d.lsbra, [=](std::int64_t b) {
                    return Cols<double*>{tf + (b - 1) * z.nc1 * n, 1, n};
                });
            } else {
                double* const rf = r.data() + (f - c_lo) * r3;
                hrrbra_with<S>(scolf, w, z.lnmax, pvbra, n, l1, l2, d.lsbra, [=](std::int64_t b) {
                    return Cols<double*>{rf + (b - b_lo) * r2, a_lo, r1};
                });
            }
        }
    if (bra_transfer && !ket_transfer)
        return;
    // Columns (a, b) at ket component c of the bra-transferred integrals,
    // the family in c.
    const auto bra_done = [&](std::int64_t a, std::int64_t b) -> Cols<const double*> {
        if (!bra_transfer)
            return {s.data() + (a - 1) * n, 1, ncbra * n};
        return {t.data() + ((a - 1) + (b - 1) * z.nc1) * n, 1, tslice};
    };

    const auto wcol = [&](std::int64_t dd) { return Cols<double*>{w.data() + (dd - 1) * z.lnmax * n, 1, n}; };
    auto pk = [&](std::int64_t k) { return pvket.data() + (k - 1) * n; };
    const std::int64_t d_lo = ioffd(l4) + 1;
    const std::int64_t b_hi = cumcomp(l2);
    for (std::int64_t a = a_lo; a <= a_hi; ++a)
        for (std::int64_t b = b_lo; b <= b_hi; ++b) {
            double* const rab = r.data() + (a - a_lo) * r1 + (b - b_lo) * r2;
            // The result columns of function dd of the fourth shell, the
            // family in c.
            const auto result = [&](std::int64_t dd) { return Cols<double*>{rab + (dd - d_lo) * r4, c_lo, r3}; };
            const Cols<const double*> first = bra_done(a, b);
            if (!ket_transfer) {
                // No transfer at all: the summed-level columns are the integrals.
                const Cols<double*> to = result(d_lo);
                for (std::int64_t c = c_lo; c <= c_hi; ++c)
                    copycol(to.at(c), first.at(c), n);
                continue;
            }
            // The ket step reads level 1 of d from the bra-transferred
            // columns and writes its last level straight into the result.
            const auto source = [&](std::int64_t dm) -> Cols<const double*> {
                if (dm == 1)
                    return first;
                const Cols<double*> wc = wcol(dm);
                return {wc.first, wc.x0, wc.step};
            };
            {
                const auto out = [&](std::int64_t dd) { return l4 == 2 ? result(dd) : wcol(dd); };
                const Cols<double*> o2 = out(2), o3 = out(3), o4 = out(4);
                const double* const p = pk(1);
                const std::int64_t c_top = cumcomp(d.lsket - 1);
                for (std::int64_t c = c_lo; c <= c_top; ++c)
                    S::step3(o2.at(c), o3.at(c), o4.at(c), p, first.at(c), first.at(rx.raise(c, 1)),
                             first.at(rx.raise(c, 2)), first.at(rx.raise(c, 3)), n);
            }
            for (std::int32_t ld = 3; ld <= l4; ++ld)
                for (std::int64_t dd = ioffd(ld) + 1, dd_top = cumcomp(ld), c_top = cumcomp(d.lsket + 1 - ld);
                     dd <= dd_top; ++dd) {
                    const std::int32_t k = rx.idir1[std::size_t(dd)];
                    const std::int64_t dm = rx.ilow1[std::size_t(dd)];
                    const Cols<double*> dst = ld == l4 ? result(dd) : wcol(dd);
                    const Cols<const double*> src = source(dm);
                    const double* const p = pk(k);
                    for (std::int64_t c = c_lo; c <= c_top; ++c)
                        S::step(dst.at(c), p, src.at(c), src.at(rx.raise(c, k)), n);
                }
        }
}

} // namespace

void hrrbra(std::span<const double> s, std::span<double> w, std::int64_t lnmax, std::span<const double> pvbra,
            std::int64_t rows, std::int32_t lvl1, std::int32_t lvl2, std::int32_t lsbra, std::span<double> t,
            std::int64_t nc1)
{
    const std::int64_t n = rows;
    const auto tcol = [&](std::int64_t b) { return Cols<double*>{t.data() + (b - 1) * nc1 * n, 1, n}; };
    if (lanes::wide())
        hrrbra_with<hrrk::Wide>(s, w, lnmax, pvbra, rows, lvl1, lvl2, lsbra, tcol);
    else
        hrrbra_with<hrrk::Portable>(s, w, lnmax, pvbra, rows, lvl1, lvl2, lsbra, tcol);
}

HrrSizes hrrsizes(const BlockDesc& d)
{
    HrrSizes z;
    z.lnmax = std::max(d.ncbra, d.ncket);
    z.t24 = std::max(cumcomp(d.klvl[1]), cumcomp(d.klvl[3]));
    z.tbra = cumcomp(d.lmxbra);
    z.nc1 = cumcomp(d.klvl[0]);
    return z;
}

void blkhrr(const BlockDesc& d, std::span<double> r, std::span<const double> s, std::span<double> w,
            std::span<double> t, std::int64_t rows, std::span<const double> pvbra, std::span<const double> pvket)
{
    // The transfer only moves momentum onto the second shell of a pair.
    if (d.klvl[0] < d.klvl[1] || d.klvl[2] < d.klvl[3] || d.nlsh != 0)
        fatalerr(1, "blkhrr", "block shells not in transfer order", d.klvl[1], d.klvl[3]);
    const HrrSizes z = hrrsizes(d);
    const std::int64_t n = rows;
    need(s.size(), n * d.ncbra * d.ncket, "summed-level buffer too short");
    need(r.size(), n * d.ncrtq, "result buffer too short");
    need(w.size(), z.wwords(n), "transfer work buffer too short");
    need(t.size(), z.twords(n, d.ncket), "bra transfer buffer too short");
    need(pvbra.size(), 3 * n, "bra pair vectors too short");
    need(pvket.size(), 3 * n, "ket pair vectors too short");
    // Blocks of one to three rows (most f and g blocks of a large basis
    // set) take steps of their row count fixed at compile time.
    switch (n) {
    case 1: blkhrr_with<FixedRows<1>>(d, r, s, w, t, 1, pvbra, pvket); return;
    case 2: blkhrr_with<FixedRows<2>>(d, r, s, w, t, 2, pvbra, pvket); return;
    case 3: blkhrr_with<FixedRows<3>>(d, r, s, w, t, 3, pvbra, pvket); return;
    default: break;
    }
    if (lanes::wide())
        blkhrr_with<hrrk::Wide>(d, r, s, w, t, rows, pvbra, pvket);
    else
        blkhrr_with<hrrk::Portable>(d, r, s, w, t, rows, pvbra, pvket);
}

} // namespace zam
