// Horizontal transfer of gradient blocks (see hrrd.hpp). Each step updates
// one element of both sections from its parent and the parent's raised
// neighbour; the derivative rows then take the parent's plain value as
// the product-rule term of the pair vector's direction.
#include "integrals/blocks/hrrd.hpp"

#include "core/errors.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/recindex.hpp"

#include <cstring>

namespace zam {

namespace {

// The nine rows of a quartet run centre first within a direction: 0-based centre c (A, B, C) and
// 1-based direction k meet in row 3(k-1)+c. The pair-vector tables read here repeat each value
// over the same nine rows.
constexpr std::int64_t nder = 9;

// The size is cast to the signed type so that both sides compare as signed numbers. A buffer of
// exactly the needed length passes.
void need(std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, "blkhrrd", what, words, std::int64_t(have));
}

// The zero and non-zero lists of one side.
struct SideLists {
    // nz and nnz hold one count per direction k = 1..3; lz and lnz hold 1-based quartet numbers,
    // entry n of direction k at k + 3(n-1). forcprep puts every quartet on exactly one of the two
    // lists per direction, and dstep relies on that to fill the whole column. The views are
    // borrowed from the caller's ForcPrep.
    const I4View* nz;
    const I4View* nnz;
    const I4View* lz;
    const I4View* lnz;
    // Selects the product-rule rows: A and B when true, C alone when false.
    bool bra;
};

// A column pair of both sections: derivative rows (9 per quartet) and the
// plain row of each quartet.
struct Col {
    double* d;
    double* p;
};
struct CCol {
    const double* d;
    const double* p;
};

// dst = pv src + up in direction k (1-based) for every quartet, with the
// product-rule terms of the side.
void dstep(Col dst, CCol src, CCol up, const double* pv, std::int64_t k, const SideLists& l, std::int64_t nbls)
{
    // An empty zero list allows the loop over all rows; otherwise the two lists together visit
    // each quartet once.
    const std::int64_t nzero = l.nz->get(k);
    if (nzero == 0) {
        // No quartet with a zero component: whole columns, vectorised.
        const std::int64_t rows = nder * nbls;
        // The restrict promise holds because the destination column belongs to a higher component
        // of the second shell than its parents, or lies in another buffer.
        double* __restrict dd = dst.d;
        const double* __restrict sd = src.d;
        const double* __restrict ud = up.d;
        const double* __restrict pr = pv;
        for (std::int64_t r = 0; r < rows; ++r)
            dd[r] = pr[r] * sd[r] + ud[r];
        // Plain rows are one per quartet, so the pair vector is read at every ninth row: quartet
        // index 2 takes pv[18].
        for (std::int64_t q = 0; q < nbls; ++q)
            dst.p[q] = pv[nder * q] * src.p[q] + up.p[q];
    } else {
        // With a zero component the product with src vanishes and the step is a copy of the raised
        // neighbour. The parent's plain value is still needed for the derivative terms further
        // down.
        for (std::int64_t n = 1; n <= nzero; ++n) {
            const std::int64_t q = l.lz->get(k + 3 * (n - 1)) - 1;
            dst.p[q] = up.p[q];
            std::memcpy(dst.d + nder * q, up.d + nder * q, nder * sizeof(double));
        }
        const std::int64_t nnon = l.nnz->get(k);
        for (std::int64_t n = 1; n <= nnon; ++n) {
            const std::int64_t q = l.lnz->get(k + 3 * (n - 1)) - 1;
            const double p = pv[nder * q];
            dst.p[q] = p * src.p[q] + up.p[q];
            for (std::int64_t m = 0; m < nder; ++m)
                dst.d[nder * q + m] = p * src.d[nder * q + m] + up.d[nder * q + m];
        }
    }
    // The product-rule terms are added after either branch, since both overwrite dst.d. They apply
    // to quartets with a zero component too: the derivative of the pair vector is +1 or -1
    // whatever its value. For k = 2, base is 3, so the rows changed are Ay and By, or Cy on the
    // ket.
    const std::int64_t base = 3 * (k - 1);
    if (l.bra) {
        for (std::int64_t q = 0; q < nbls; ++q) {
            dst.d[nder * q + base] += src.p[q];
            dst.d[nder * q + base + 1] -= src.p[q];
        }
    } else {
        for (std::int64_t q = 0; q < nbls; ++q)
            dst.d[nder * q + base + 2] += src.p[q];
    }
}

// Column views of one buffer carried with its plain part.
struct Pair2 {
    double* d;
    double* p;
    // blkhrrd sets these to 9 nbls and nbls, so one column number addresses both parts.
    std::int64_t nd, np; // rows of the two parts
    std::int64_t ld;     // first column dimension
    Col at(std::int64_t a, std::int64_t b) const
    {
        // Component numbers count from 1 over all levels. With ld = 10, at(3, 2) gives c = 2 + 10
        // = 12, that is 12 nd doubles into d and 12 np into p.
        const std::int64_t c = (a - 1) + (b - 1) * ld;
        return {d + c * nd, p + c * np};
    }
    CCol cat(std::int64_t a, std::int64_t b) const
    {
        const Col c = at(a, b);
        return {c.d, c.p};
    }
};

// The bra transfer of one ket column (hrrbra on both sections).
void hrrfbra(CCol s, const Pair2& w, const Pair2& t, const double* pvbra, std::int64_t nbls, std::int32_t lvl1,
             std::int32_t lvl2, std::int32_t lsbra, const SideLists& l)
{
    const RecIndex& rx = recindex();
    // The source holds one column per bra component, counted from component 1, with nothing on the
    // second shell yet.
    const auto scol = [&](std::int64_t a) { return CCol{s.d + (a - 1) * nder * nbls, s.p + (a - 1) * nbls}; };
    const auto pv = [&](std::int64_t k) { return pvbra + (k - 1) * nder * nbls; };
    const std::int64_t a_lo = ioffd(lvl1) + 1, a_hi = cumcomp(lvl1);
    // At level 2 the parents are the source columns themselves, so the result goes straight to t
    // and w is not touched.
    if (lvl2 == 2) {
        for (std::int64_t b = 2; b <= 4; ++b) {
            const std::int32_t k = rx.idir1[std::size_t(b)];
            for (std::int64_t a = a_lo; a <= a_hi; ++a)
                dstep(t.at(a, b), scol(a), scol(rx.raise(a, k)), pv(k), k, l, nbls);
        }
        return;
    }
    for (std::int64_t b = 2; b <= 4; ++b) {
        const std::int32_t k = rx.idir1[std::size_t(b)];
        // Each step up in the second shell costs one level of the first, because the raised
        // neighbour must exist. With lvl1 = 3, lvl2 = 4 and lsbra = 6, level 2 is built for a up
        // to level 5, level 3 up to level 4, and the last pass raises level 3 to 4.
        for (std::int64_t a = a_lo; a <= cumcomp(lsbra - 1); ++a)
            dstep(w.at(a, b), scol(a), scol(rx.raise(a, k)), pv(k), k, l, nbls);
    }
    // Levels must rise, as each column reads parent columns bm that an earlier pass left in w. For
    // lvl2 = 3 this loop is empty.
    for (std::int32_t lb = 3; lb <= lvl2 - 1; ++lb)
        for (std::int64_t b = ioffd(lb) + 1; b <= cumcomp(lb); ++b) {
            const std::int32_t k = rx.idir1[std::size_t(b)];
            const std::int64_t bm = rx.ilow1[std::size_t(b)];
            for (std::int64_t a = a_lo; a <= cumcomp(lsbra + 1 - lb); ++a)
                dstep(w.at(a, b), w.cat(a, bm), w.cat(rx.raise(a, k), bm), pv(k), k, l, nbls);
        }
    // The last level is written to t for the components of lvl1 only, because w is overwritten by
    // the next ket column.
    for (std::int64_t b = ioffd(lvl2) + 1; b <= cumcomp(lvl2); ++b) {
        const std::int32_t k = rx.idir1[std::size_t(b)];
        const std::int64_t bm = rx.ilow1[std::size_t(b)];
        for (std::int64_t a = a_lo; a <= a_hi; ++a)
            dstep(t.at(a, b), w.cat(a, bm), w.cat(rx.raise(a, k), bm), pv(k), k, l, nbls);
    }
}

// The ket transfer in w (columns (c, 1) filled), both sections.
void hrrfket(const Pair2& w, const double* pvket, std::int64_t nbls, std::int32_t lvl3, std::int32_t lvl4,
             std::int32_t lsket, const SideLists& l)
{
    const RecIndex& rx = recindex();
    const std::int64_t c_lo = ioffd(lvl3) + 1;
    // Works in place: a column of level ld reads only columns of lower dd, starting from the (c,
    // 1) columns. For lvl4 = 1 the loop does nothing.
    for (std::int32_t ld = 2; ld <= lvl4; ++ld)
        for (std::int64_t dd = ioffd(ld) + 1; dd <= cumcomp(ld); ++dd) {
            const std::int32_t k = rx.idir1[std::size_t(dd)];
            const std::int64_t dm = rx.ilow1[std::size_t(dd)];
            for (std::int64_t c = c_lo; c <= cumcomp(lsket + 1 - ld); ++c)
                dstep(w.at(c, dd), w.cat(c, dm), w.cat(rx.raise(c, k), dm), pvket + (k - 1) * nder * nbls, k, l,
                      nbls);
        }
}

} // namespace

// ncomp fixes the row stride of the pair vectors. blkhrrd steps from one direction to the next by
// 9 nbls rows, so vectors meant for it need ncomp = 9.
void forcprep(std::int64_t ncomp, std::int64_t nbls, std::int64_t npbra, std::int64_t npket, const I4View& qbra,
              const I4View& qket, std::span<const double> abv, std::span<const double> cdv, ForcPrep& out)
{
    if (ncomp < 1 || nbls < 0 || std::int64_t(abv.size()) < 3 * npbra || std::int64_t(cdv.size()) < 3 * npket)
        fatalerr(1, "forcprep", " inconsistent dimensions", ncomp, nbls);
    const std::int64_t nrow = ncomp * nbls;
    out.ipvbra = getmem(3 * nrow);
    out.ipvket = getmem(3 * nrow);
    const std::span<double> pvbra = work_span(out.ipvbra, 3 * nrow);
    const std::span<double> pvket = work_span(out.ipvket, 3 * nrow);
    // The counts are cleared first because sort appends by raising them; stale counts would shift
    // every list entry.
    for (std::int64_t k = 1; k <= 3; ++k)
        for (const I4View* v : {&out.nzab, &out.nnzab, &out.nzcd, &out.nnzcd})
            v->set(k, 0);
    // Appends quartet q to the zero or the non-zero list of direction k.
    const auto sort = [](const I4View& n0, const I4View& l0, const I4View& n1, const I4View& l1, std::int64_t k,
                         std::int64_t q, double value) {
        // The test is exact, without a tolerance: a tiny component goes to the non-zero list and
        // is multiplied as usual.
        const bool zero = value == 0.0;
        const I4View& n = zero ? n0 : n1;
        const I4View& l = zero ? l0 : l1;
        // The new count is also the slot of the entry. The third quartet of direction 2 lands at 2
        // + 3 * 2 = 8.
        const std::int64_t m = n.get(k) + 1;
        n.set(k, std::int32_t(m));
        l.set(k + 3 * (m - 1), std::int32_t(q));
    };
    for (std::int64_t q = 1; q <= nbls; ++q) {
        const std::int64_t p = qbra.get(q), s = qket.get(q);
        // The check comes before p and s are used as indices into the pair tables.
        if (p < 1 || p > npbra || s < 1 || s > npket)
            fatalerr(1, "forcprep", " pair of a quartet out of range", p, s);
        for (std::int64_t k = 1; k <= 3; ++k) {
            const double ab = abv[std::size_t(p - 1 + (k - 1) * npbra)];
            const double cd = cdv[std::size_t(s - 1 + (k - 1) * npket)];
            for (std::int64_t c = 1; c <= ncomp; ++c) {
                const std::int64_t r = (q - 1) * ncomp + c;
                pvbra[std::size_t(r - 1 + (k - 1) * nrow)] = ab;
                pvket[std::size_t(r - 1 + (k - 1) * nrow)] = cd;
            }
            // The lists take a quartet once, outside the loop over its rows, so they hold quartet
            // numbers in ascending order and not row numbers.
            sort(out.nzab, out.lzab, out.nnzab, out.lnzab, k, q, ab);
            sort(out.nzcd, out.lzcd, out.nnzcd, out.lnzcd, k, q, cd);
        }
    }
}

// Runs in two stages. The bra transfer fills t for each ket column f; then, for each bra component
// pair (a, b), the ket columns are gathered into w, transferred in place and copied to r. The
// plain section travels along only to feed the product-rule terms.
void blkhrrd(const BlockDesc& d, std::span<double> r, std::span<const double> s, std::span<const double> s0,
             std::span<double> w, std::span<double> t, std::int64_t nbls, std::span<const double> pvbra,
             std::span<const double> pvket, const ForcPrep& lists)
{
    // Both transfers raise the first shell of a pair and build up the second, so the first must
    // not have the lower level.
    if (d.klvl[0] < d.klvl[1] || d.klvl[2] < d.klvl[3] || d.nlsh != 0)
        fatalerr(1, "blkhrrd", "block shells not in transfer order", d.klvl[1], d.klvl[3]);
    const HrrSizes z = hrrsizes(d);
    const std::int64_t n = nder * nbls;
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    need(s.size(), n * ncbra * ncket, "derivative integrals too short");
    need(s0.size(), nbls * ncbra * ncket, "integrals too short");
    need(r.size(), n * d.ncrtq, "result buffer too short");
    need(w.size(), z.wwords(n + nbls), "transfer work buffer too short");
    need(t.size(), z.twords(n + nbls, ncket), "bra transfer buffer too short");
    need(pvbra.size(), 3 * n, "bra pair vectors too short");
    need(pvket.size(), 3 * n, "ket pair vectors too short");

    const SideLists bra{&lists.nzab, &lists.nnzab, &lists.lzab, &lists.lnzab, true};
    const SideLists ket{&lists.nzcd, &lists.nnzcd, &lists.lzcd, &lists.lnzcd, false};
    const std::int32_t l1 = d.klvl[0], l2 = d.klvl[1], l3 = d.klvl[2], l4 = d.klvl[3];
    // The plain section starts where the derivative section of wwords(n) words ends; the size
    // check with n + nbls rows covers the two together.
    const Pair2 ww{w.data(), w.data() + z.wwords(n), n, nbls, z.lnmax};
    // One ket column of t holds nc1 x tbra elements.
    const std::int64_t tcols = z.nc1 * z.tbra;
    const Pair2 tt{t.data(), t.data() + z.twords(n, ncket), n, nbls, z.nc1};
    const std::int64_t a_lo = ioffd(l1) + 1, a_hi = cumcomp(l1);
    for (std::int64_t f = ioffd(d.lmxket) + 1; f <= ncket; ++f) {
        const CCol sf{s.data() + (f - 1) * n * ncbra, s0.data() + (f - 1) * nbls * ncbra};
        const Pair2 tf{tt.d + (f - 1) * tcols * n, tt.p + (f - 1) * tcols * nbls, n, nbls, z.nc1};
        // Here the second bra shell adds no level, so the source columns are already the result
        // and go to b = 1 of t in one contiguous copy per section.
        if (d.lsbra == d.lmxbra) {
            const std::int64_t cnt = a_hi - a_lo + 1;
            std::memcpy(tf.at(a_lo, 1).d, sf.d + (a_lo - 1) * n, std::size_t(cnt * n) * sizeof(double));
            std::memcpy(tf.at(a_lo, 1).p, sf.p + (a_lo - 1) * nbls, std::size_t(cnt * nbls) * sizeof(double));
        } else {
            hrrfbra(sf, ww, tf, pvbra.data(), nbls, l1, l2, d.lsbra, bra);
        }
    }

    const std::int64_t c_lo = ioffd(l3) + 1, c_hi = cumcomp(l3);
    const std::int64_t d_lo = ioffd(l4) + 1, d_hi = cumcomp(l4);
    const std::int64_t b_lo = ioffd(l2) + 1, b_hi = cumcomp(l2);
    for (std::int64_t a = a_lo; a <= a_hi; ++a)
        for (std::int64_t b = b_lo; b <= b_hi; ++b) {
            for (std::int64_t f = c_lo; f <= ncket; ++f) {
                const Col src{tt.d + (f - 1) * tcols * n, tt.p + (f - 1) * tcols * nbls};
                // The column is the same for every f; successive f lie tcols columns apart. With
                // nc1 = 10, a = 5 and b = 2 it is 4 + 10 = 14.
                const std::int64_t col = (a - 1) + (b - 1) * z.nc1;
                const Col to = ww.at(f, 1);
                std::memcpy(to.d, src.d + col * n, std::size_t(n) * sizeof(double));
                std::memcpy(to.p, src.p + col * nbls, std::size_t(nbls) * sizeof(double));
            }
            // Without a ket transfer the gathered (c, 1) columns are the result as they stand.
            if (d.lsket > d.lmxket)
                hrrfket(ww, pvket.data(), nbls, l3, l4, d.lsket, ket);
            for (std::int64_t c = c_lo; c <= c_hi; ++c)
                for (std::int64_t dd = d_lo; dd <= d_hi; ++dd) {
                    // ijklpos takes positions within each shell, counted from 1, so the offsets of
                    // the levels are taken off.
                    const std::int64_t col =
                        ijklpos(d.ncrt, a - a_lo + 1, b - b_lo + 1, c - c_lo + 1, dd - d_lo + 1);
                    std::memcpy(r.data() + (col - 1) * n, ww.at(c, dd).d, std::size_t(n) * sizeof(double));
                }
        }
}

} // namespace zam
