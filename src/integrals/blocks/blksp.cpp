// Ordering of blocks with sp shells (see blksp.hpp). The four kernels share
// one procedure, driven by the sets of sp positions:
//
// Phase 1, bra transfer. For every ket set K (the ket sp positions on
// their s part: none, 3, 4, or 3 and 4) and every ket component f that the
// integrals of K need, each bra set B gives the bra functions (a, b) whose
// s functions are exactly B: B empty by the full transfer of the split
// (B u K), B = {1} by one transfer step to the level of position 2. The
// other bra functions (B = {2} and {1, 2}, and B empty or {1} when position
// 2 is an s shell) need no bra step: their columns are read where they
// stand in the split.
//
// Phase 2, ket transfer. For every bra function pair (a, b) the columns of
// K empty are transferred to (c, d), and those of K = {3} take one step;
// the last level goes straight into the result. Every other integral has d
// on an s function: its ket column f is the result column (a, b, f, 1), so
// phase 1 writes it there and a column taken from a split is copied there
// once. Nothing is copied between the stages.
#include "integrals/blocks/blksp.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/setup/recindex.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace zam {

namespace {

constexpr std::int32_t sp_class = 3;

// The column steps of the transfer, two lanes wide (Portable) or four
// (Wide).
using hrrk::Portable;
using hrrk::Wide;

inline void copycol(double* __restrict dst, const double* __restrict src, std::int64_t n)
{
    std::memcpy(dst, src, std::size_t(n) * sizeof(double));
}

void need(std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, "blksp", what, words, std::int64_t(have));
}

// One split buffer seen as Q(rows, e, f) with bra leading dimension ld.
struct Split {
    const double* data = nullptr;
    std::int64_t ld = 1;
};

// Where the integrals (a, b | f) of one ket set go: column
// data + (a - a0) sa + (b - b0) sb + (f - f0) sf (in words), either a
// transfer buffer T(rows, a, b, f) or the result columns (a, b, f, 1).
struct Cols {
    double* data = nullptr;
    std::int64_t a0 = 1, b0 = 1, f0 = 1;
    std::int64_t sa = 0, sb = 0, sf = 0;
    double* at(std::int64_t a, std::int64_t b, std::int64_t f) const
    {
        return data + (a - a0) * sa + (b - b0) * sb + (f - f0) * sf;
    }
};

// The ket columns (a, b | f) of one bra function pair: f at data + (f - 1) sf.
struct KetCols {
    const double* data = nullptr;
    std::int64_t sf = 0;
    const double* at(std::int64_t f) const { return data + (f - 1) * sf; }
};

struct Engine {
    const BlockDesc& d;
    std::int64_t n; // rows
    std::int64_t ncbra, ncket, tbra, tket, tc1, tc2, lnmax, t24;
    std::int32_t l1, l2, l3, l4;
    bool sp1, sp2, sp3, sp4;
    const double* pvb;
    const double* pvk;
    double* w; // ibtrk

    double* wcol(std::int64_t a, std::int64_t b) const { return w + ((a - 1) + (b - 1) * lnmax) * n; }
    const double* qcol(const Split& q, std::int64_t e, std::int64_t f) const
    {
        return q.data + ((e - 1) + (f - 1) * q.ld) * n;
    }
    // The bra set of (a, b): bit 1 position 1 on its s function, bit 2
    // position 2.
    int bra_set(std::int64_t a, std::int64_t b) const { return (sp1 && a == 1 ? 1 : 0) | (sp2 && b == 1 ? 2 : 0); }
    // Whether phase 1 computes (a, b | f) rather than finding it in a split.
    bool computed(int bset) const { return bset <= 1 && l2 > 1; }
    // The ket columns of (a, b) for the splits q of a ket set whose
    // computed columns are in t.
    KetCols source(const std::array<Split, 4>& q, const Cols& t, std::int64_t a, std::int64_t b) const
    {
        const int bset = bra_set(a, b);
        if (computed(bset))
            return {t.at(a, b, 1), t.sf};
        const Split& s = q[std::size_t(bset)];
        return {s.data + ((bset & 1) != 0 ? 0 : a - 1) * n, s.ld * n};
    }
};

// The first component of a position's functions.
std::int64_t first_fun(std::int32_t cls, std::int32_t lvl)
{
    return cls == sp_class ? 1 : ioffd(lvl) + 1;
}

// The transfer within one pair: out(x, y) for x of level lx and y of
// level ly >= 2 from the summed-level columns src(x) (y on its s
// function), pv the rows x 3 pair vectors, the intermediate levels of y in
// the work buffer. Each value is formed as in hrrpair. S: the column steps.
template <class S, class Src, class Out>
inline void pair_transfer(const Engine& e, const double* pv, std::int32_t lx, std::int32_t ly, Src src, Out out)
{
    const std::int64_t n = e.n;
    const RecIndex& rx = recindex();
    const std::int64_t x_lo = ioffd(lx) + 1, x_hi = cumcomp(lx);
    const std::int32_t lsum = lx + ly - 1;
    const bool last = ly == 2;
    for (std::int64_t x = x_lo; x <= (last ? x_hi : cumcomp(lsum - 1)); ++x) {
        const auto o = [&](std::int64_t y) { return last ? out(x, y) : e.wcol(x, y); };
        S::step3(o(2), o(3), o(4), pv, src(x), src(rx.raise(x, 1)), src(rx.raise(x, 2)), src(rx.raise(x, 3)),
                       n);
    }
    if (last)
        return;
    for (std::int32_t l = 3; l <= ly; ++l)
        for (std::int64_t y = ioffd(l) + 1; y <= cumcomp(l); ++y) {
            const std::int32_t k = rx.idir1[std::size_t(y)];
            const std::int64_t ym = rx.ilow1[std::size_t(y)];
            const std::int64_t top = l == ly ? x_hi : cumcomp(lsum + 1 - l);
            for (std::int64_t x = x_lo; x <= top; ++x)
                S::step(l == ly ? out(x, y) : e.wcol(x, y), pv + (k - 1) * n, e.wcol(x, ym),
                              e.wcol(rx.raise(x, k), ym), n);
        }
}

// Phase 1 for one ket set: the computed columns of its bra sets (q by bra
// set) for the ket components f0..f1, into t.
template <class S>
inline void bra_phase(const Engine& e, const std::array<Split, 4>& q, std::int64_t f0, std::int64_t f1, const Cols& t)
{
    if (e.l2 == 1)
        return; // every column stands in a split
    const std::int64_t n = e.n;
    for (std::int64_t f = f0; f <= f1; ++f) {
        // Both bra functions on their p part (or not sp): the full transfer.
        if (q[0].data != nullptr) {
            const double* col = e.qcol(q[0], 1, f);
            pair_transfer<S>(
                e, e.pvb, e.l1, e.l2, [&](std::int64_t a) { return col + (a - 1) * n; },
                [&](std::int64_t a, std::int64_t b) { return t.at(a, b, f); });
        }
        // s of position 1: one step to the p level of position 2.
        if (q[1].data != nullptr)
            S::step3(t.at(1, 2, f), t.at(1, 3, f), t.at(1, 4, f), e.pvb, e.qcol(q[1], 1, f),
                           e.qcol(q[1], 2, f), e.qcol(q[1], 3, f), e.qcol(q[1], 4, f), n);
    }
}

// The columns of a ket set whose d is an s function and that phase 1 did
// not write into the result: copied there from their splits.
inline void copy_final(const Engine& e, const std::array<Split, 4>& q, const Cols& r, std::int64_t a0, std::int64_t a1,
                std::int64_t b0, std::int64_t b1, std::int64_t f0, std::int64_t f1)
{
    for (std::int64_t a = a0; a <= a1; ++a)
        for (std::int64_t b = b0; b <= b1; ++b) {
            if (e.computed(e.bra_set(a, b)))
                continue;
            const KetCols s = e.source(q, r, a, b);
            for (std::int64_t f = f0; f <= f1; ++f)
                copycol(r.at(a, b, f), s.at(f), e.n);
        }
}

// The ordering with the column steps S.
template <class S>
void order_rows(const char* label, std::int32_t nsp, const BlockDesc& d, std::int64_t nrow,
                       std::span<double> r, std::span<const double> sum, const SpSplits& in, const SpWork& wk,
                       std::span<const double> pvbra, std::span<const double> pvket)
{
    if (d.nlsh != nsp)
        fatalerr(1, label, " block has another number of sp shells", d.nlsh, nsp);
    if (d.klvl[0] < d.klvl[1] || d.klvl[2] < d.klvl[3])
        fatalerr(1, label, " block shells not in transfer order", d.klvl[1], d.klvl[3]);
    // An sp shell first in its pair may only have an s, p or sp partner.
    if ((d.kclass[0] == sp_class && d.kclass[1] > sp_class) || (d.kclass[2] == sp_class && d.kclass[3] > sp_class))
        fatalerr(1, label, " sp shell paired with a higher shell", d.kclass[1], d.kclass[3]);
    if (nrow < 1)
        fatalerr(1, label, " no rows", nrow, 0);
    const std::int64_t n = nrow;
    Engine e{d,
             n,
             d.ncbra,
             d.ncket,
             cumcomp(d.lmxbra),
             cumcomp(d.lmxket),
             cumcomp(d.klvl[0]),
             cumcomp(d.klvl[1]),
             std::max(d.ncbra, d.ncket),
             std::max(cumcomp(d.klvl[1]), cumcomp(d.klvl[3])),
             d.klvl[0],
             d.klvl[1],
             d.klvl[2],
             d.klvl[3],
             d.kclass[0] == sp_class,
             d.kclass[1] == sp_class,
             d.kclass[2] == sp_class,
             d.kclass[3] == sp_class,
             pvbra.data(),
             pvket.data(),
             wk.trk.data()};
    if (e.ncbra != cumcomp(e.l1 + e.l2 - 1) || e.ncket != cumcomp(e.l3 + e.l4 - 1))
        fatalerr(1, label, " level sums still raised", d.lsbra, d.lsket);
    need(r.size(), n * d.ncrtq, " result buffer too short");
    need(sum.size(), n * e.ncbra * e.ncket, " summed-level buffer too short");
    need(pvbra.size(), 3 * n, " bra pair vectors too short");
    need(pvket.size(), 3 * n, " ket pair vectors too short");
    need(wk.trk.size(), n * e.lnmax * e.t24, " transfer work buffer too short");
    need(wk.trb.size(), n * e.tc1 * e.tbra * e.ncket, " bra transfer buffer too short");

    // Splits by bra set (bits: 1 position 1, 2 position 2) and ket set
    // (1 position 3, 2 position 4), with their bra leading dimension and
    // number of ket columns.
    const int bra_sets = (e.sp1 ? 1 : 0) | (e.sp2 ? 2 : 0);

    const std::array<std::array<std::span<const double>, 4>, 4> bufs = {{{sum, in.sp1, in.sp2, in.sp12},
                                                                          {in.sp3, in.sp13, in.sp23, in.sp123},
                                                                          {in.sp4, in.sp14, in.sp24, in.sp124},
                                                                          {in.sp34, in.sp134, in.sp234, in.sp1234}}};
    const std::array<std::int64_t, 4> ldb = {e.ncbra, e.tbra, e.tbra, 1};
    const std::array<std::int64_t, 4> nfk = {e.ncket, e.tket, e.tket, 1};
    const std::array<const char*, 4> what = {" sp-split buffer too short (ket on p)", " sp-split buffer too short (3)",
                                             " sp-split buffer too short (4)", " sp-split buffer too short (3, 4)"};
    auto splits = [&](int kset) {
        std::array<Split, 4> q{};
        for (int bset = 0; bset < 4; ++bset) {
            if ((bset & ~bra_sets) != 0)
                continue;
            const std::span<const double> b = bufs[std::size_t(kset)][std::size_t(bset)];
            need(b.size(), n * ldb[std::size_t(bset)] * nfk[std::size_t(kset)], what[std::size_t(kset)]);
            q[std::size_t(bset)] = {b.data(), ldb[std::size_t(bset)]};
        }
        return q;
    };

    const std::int64_t a0 = first_fun(d.kclass[0], e.l1), a1 = cumcomp(e.l1);
    const std::int64_t b0 = first_fun(d.kclass[1], e.l2), b1 = cumcomp(e.l2);
    const std::int64_t c0 = first_fun(d.kclass[2], e.l3);
    const std::int64_t c_lo = ioffd(e.l3) + 1, c_hi = cumcomp(e.l3);
    // The result columns (a, b, f, 1): the ket sets whose d is an s
    // function write there (position 4 then is an s or sp shell, d0 = 1).
    const auto col = [&](std::int64_t i1, std::int64_t i2, std::int64_t i3) {
        return (ijklpos(d.ncrt, i1, i2, i3, 1) - 1) * n;
    };
    const Cols res{r.data(), a0, b0, c0, col(2, 1, 1) - col(1, 1, 1), col(1, 2, 1) - col(1, 1, 1),
                   col(1, 1, 2) - col(1, 1, 1)};
    // A transfer buffer T(rows, a, b, f) with dimensions (ld1, ld2, *).
    const auto tbuf = [n](double* p, std::int64_t ld1, std::int64_t ld2) {
        return Cols{p, 1, 1, 1, n, ld1 * n, ld1 * ld2 * n};
    };
    // Without a ket step (position 4 an s shell) the ket sets without
    // position 4 are finished by phase 1 as well.
    const bool ket_step = e.l4 > 1;

    const std::array<Split, 4> q0 = splits(0);
    const Cols t0 = ket_step ? tbuf(wk.trb.data(), e.tc1, e.tbra) : res;
    bra_phase<S>(e, q0, c_lo, e.ncket, t0);
    if (!ket_step)
        copy_final(e, q0, res, a0, a1, b0, b1, c_lo, e.ncket);
    std::array<Split, 4> q3{};
    Cols t3{};
    if (e.sp3) {
        need(wk.tr3.size(), n * e.tc1 * e.tc2 * e.tket, " split transfer buffer too short (3)");
        q3 = splits(1);
        t3 = ket_step ? tbuf(wk.tr3.data(), e.tc1, e.tc2) : res;
        bra_phase<S>(e, q3, 1, cumcomp(e.l4), t3);
        if (!ket_step)
            copy_final(e, q3, res, a0, a1, b0, b1, 1, 1);
    }
    if (e.sp4) {
        const std::array<Split, 4> q4 = splits(2);
        bra_phase<S>(e, q4, c_lo, c_hi, res);
        copy_final(e, q4, res, a0, a1, b0, b1, c_lo, c_hi);
    }
    if (e.sp3 && e.sp4) {
        const std::array<Split, 4> q34 = splits(3);
        bra_phase<S>(e, q34, 1, 1, res);
        copy_final(e, q34, res, a0, a1, b0, b1, 1, 1);
    }
    if (!ket_step)
        return;

    // Phase 2: d on its p (or higher) functions.
    const std::int64_t d_lo = ioffd(e.l4) + 1;
    const std::int64_t d0 = first_fun(d.kclass[3], e.l4);
    for (std::int64_t a = a0; a <= a1; ++a)
        for (std::int64_t b = b0; b <= b1; ++b) {
            const auto result = [&](std::int64_t c, std::int64_t dd) {
                return r.data() + (ijklpos(d.ncrt, a - a0 + 1, b - b0 + 1, c - c0 + 1, dd - d0 + 1) - 1) * n;
            };
            // The ket transfer of K empty: level 1 of d read from the
            // bra-transferred columns, the last level into the result.
            const KetCols s = e.source(q0, t0, a, b);
            pair_transfer<S>(e, e.pvk, e.l3, e.l4, [&](std::int64_t c) { return s.at(c); }, result);
            // s of position 3: one step to the p level of position 4.
            if (e.sp3) {
                const KetCols s3 = e.source(q3, t3, a, b);
                S::step3(result(1, d_lo), result(1, d_lo + 1), result(1, d_lo + 2), e.pvk, s3.at(1),
                               s3.at(2), s3.at(3), s3.at(4), n);
            }
        }
}

void order(const char* label, std::int32_t nsp, const BlockDesc& d, std::int64_t nrow, std::span<double> r,
           std::span<const double> sum, const SpSplits& in, const SpWork& wk, std::span<const double> pvbra,
           std::span<const double> pvket)
{
    if (lanes::wide())
        order_rows<Wide>(label, nsp, d, nrow, r, sum, in, wk, pvbra, pvket);
    else
        order_rows<Portable>(label, nsp, d, nrow, r, sum, in, wk, pvbra, pvket);
}

} // namespace

void hrrpair(std::span<double> x, std::int64_t na, std::int64_t nb, std::span<const double> r, std::int64_t nr,
             std::int32_t la, std::int32_t lb, std::int32_t ltop)
{
    if (lb <= 1)
        return;
    if (la < 1 || ltop != la + lb || na < cumcomp(ltop - 1) || nb < cumcomp(lb))
        fatalerr(1, "hrrpair", " levels do not fit the buffer", la, lb);
    need(x.size(), nr * na * nb, " transfer buffer too short");
    need(r.size(), 3 * nr, " pair vectors too short");
    const RecIndex& rx = recindex();
    double* xd = x.data();
    auto col = [&](std::int64_t a, std::int64_t b) { return xd + ((a - 1) + (b - 1) * na) * nr; };
    // The first level: the three directions of a column at once.
    for (std::int64_t a = ioffd(la) + 1; a <= cumcomp(ltop - 2); ++a)
        hrrk::step3(col(a, 2), col(a, 3), col(a, 4), r.data(), col(a, 1), col(rx.raise(a, 1), 1),
                    col(rx.raise(a, 2), 1), col(rx.raise(a, 3), 1), nr);
    for (std::int32_t l = 2; l <= lb - 1; ++l)
        for (std::int64_t j = ioffd(l + 1) + 1; j <= ioffd(l + 2); ++j) {
            const std::int32_t g = rx.idir1[std::size_t(j)];
            const std::int64_t p = rx.ilow1[std::size_t(j)];
            const double* rg = r.data() + (g - 1) * nr;
            for (std::int32_t k = ltop - l - 1; k >= la; --k)
                for (std::int64_t a = ioffd(k) + 1; a <= cumcomp(k); ++a)
                    hrrk::step(col(a, j), rg, col(a, p), col(rx.raise(a, g), p), nr);
        }
}

void hrrp3(std::int64_t n, std::span<const double> r, std::span<double> o1, std::span<double> o2,
           std::span<double> o3, std::span<const double> y1, std::span<const double> y2, std::span<const double> y3,
           std::span<const double> w)
{
    if (n < 0)
        fatalerr(1, "hrrp3", " negative row count", n, 0);
    need(r.size(), 3 * n, " pair vectors too short");
    for (const auto s : {o1.size(), o2.size(), o3.size(), y1.size(), y2.size(), y3.size(), w.size()})
        need(s, n, " vector too short");
    hrrk::step3(o1.data(), o2.data(), o3.data(), r.data(), w.data(), y1.data(), y2.data(), y3.data(), n);
}

void blksp1(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
            const SpSplits& in, const SpWork& w, std::span<const double> pvbra, std::span<const double> pvket)
{
    order("blksp1", 1, d, nrow, r, sum, in, w, pvbra, pvket);
}

void blksp2(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
            const SpSplits& in, const SpWork& w, std::span<const double> pvbra, std::span<const double> pvket)
{
    order("blksp2", 2, d, nrow, r, sum, in, w, pvbra, pvket);
}

void blksp3(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
            const SpSplits& in, const SpWork& w, std::span<const double> pvbra, std::span<const double> pvket)
{
    order("blksp3", 3, d, nrow, r, sum, in, w, pvbra, pvket);
}

void blksp4(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
            const SpSplits& in, const SpWork& w, std::span<const double> pvbra, std::span<const double> pvket)
{
    order("blksp4", 4, d, nrow, r, sum, in, w, pvbra, pvket);
}

} // namespace zam
