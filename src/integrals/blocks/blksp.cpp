// Ordering of blocks with sp shells (see blksp.hpp). The four kernels share
// one procedure, driven by the sets of sp positions:
//
// Phase 1, bra transfer. For every ket set K (the ket sp positions on
// their s part: none, 3, 4, or 3 and 4) and every ket component f that the
// integrals of K need, each bra set B gives the bra functions (a, b) whose
// s functions are exactly B: B empty by the full transfer of the split
// (B u K), B = {1} by one transfer step to the level of position 2, B = {2}
// and {1, 2} by a copy. The results of all B of one K go into one buffer
// T_K(a, b, f), each (a, b) written once from its own split.
//
// Phase 2, ket transfer. For every bra function pair (a, b) the columns
// T_{}(a, b, f) are transferred to (c, d); then the ket sets 3, 4 and 3,4
// overwrite the columns (c, d) whose s functions they hold, from T_3, T_4
// and T_34 by one step or a copy; the pair is scattered into the result.
#include "integrals/blocks/blksp.hpp"

#include "core/errors.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/setup/recindex.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace zam {

namespace {

constexpr std::int32_t sp_class = 3;

inline void copycol(double* __restrict dst, const double* __restrict src, std::int64_t n)
{
    std::memcpy(dst, src, std::size_t(n) * sizeof(double));
}

// dst = pv * src + srcup over n rows.
inline void hstep(double* __restrict dst, const double* __restrict pv, const double* __restrict src,
                  const double* __restrict srcup, std::int64_t n)
{
    for (std::int64_t r = 0; r < n; ++r)
        dst[r] = pv[r] * src[r] + srcup[r];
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

// A T_K buffer: T(rows, a, b, f) with dimensions (ld1, ld2, *).
struct TBuf {
    double* data = nullptr;
    std::int64_t ld1 = 1, ld2 = 1;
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
    double* tcol(const TBuf& t, std::int64_t a, std::int64_t b, std::int64_t f) const
    {
        return t.data + ((a - 1) + t.ld1 * ((b - 1) + t.ld2 * (f - 1))) * n;
    }
};

// One step from an s function to the p level in the three directions:
// out(k) = pv(., k) w + y(k), through hrrp3.
template <class Out, class In>
void step3(std::int64_t n, const double* pv, Out out, In y, const double* w)
{
    const auto col = [n](double* p) { return std::span<double>(p, std::size_t(n)); };
    const auto ccol = [n](const double* p) { return std::span<const double>(p, std::size_t(n)); };
    hrrp3(n, std::span<const double>(pv, std::size_t(3 * n)), col(out(1)), col(out(2)), col(out(3)), ccol(y(1)),
          ccol(y(2)), ccol(y(3)), ccol(w));
}

// The first and last component of a position's functions.
std::int64_t first_fun(std::int32_t cls, std::int32_t lvl)
{
    return cls == sp_class ? 1 : ioffd(lvl) + 1;
}

// Phase 1 for one ket set: the splits of its bra sets (index = bra set,
// bit 1 position 1, bit 2 position 2), ket components f0..f1, into t.
void bra_phase(const Engine& e, const std::array<Split, 4>& q, std::int64_t f0, std::int64_t f1, const TBuf& t)
{
    const std::int64_t n = e.n;
    const RecIndex& rx = recindex();
    const std::int64_t a_lo = ioffd(e.l1) + 1, a_hi = cumcomp(e.l1);
    const std::int64_t b_lo = ioffd(e.l2) + 1, b_hi = cumcomp(e.l2);
    for (std::int64_t f = f0; f <= f1; ++f) {
        // Both bra functions on their p part (or not sp): the full transfer.
        if (q[0].data != nullptr) {
            if (e.l2 == 1) {
                for (std::int64_t a = a_lo; a <= a_hi; ++a)
                    copycol(e.tcol(t, a, 1, f), e.qcol(q[0], a, f), n);
            } else {
                const std::int64_t lsum = e.l1 + e.l2 - 1;
                copycol(e.wcol(a_lo, 1), e.qcol(q[0], a_lo, f), (cumcomp(lsum) - a_lo + 1) * n);
                hrrpair(std::span<double>(e.w, std::size_t(n * e.lnmax * e.t24)), e.lnmax, e.t24,
                        std::span<const double>(e.pvb, std::size_t(3 * n)), n, e.l1, e.l2, e.l1 + e.l2);
                for (std::int64_t b = b_lo; b <= b_hi; ++b)
                    copycol(e.tcol(t, a_lo, b, f), e.wcol(a_lo, b), (a_hi - a_lo + 1) * n);
            }
        }
        // s of position 1: one step to the level of position 2 (s or p).
        if (q[1].data != nullptr) {
            if (e.l2 == 1) {
                copycol(e.tcol(t, 1, 1, f), e.qcol(q[1], 1, f), n);
            } else {
                step3(n, e.pvb, [&](std::int64_t k) { return e.tcol(t, 1, 1 + k, f); },
                      [&](std::int64_t k) { return e.qcol(q[1], rx.raise(1, k), f); }, e.qcol(q[1], 1, f));
            }
        }
        // s of position 2: the summed level is already that of position 1.
        if (q[2].data != nullptr)
            copycol(e.tcol(t, a_lo, 1, f), e.qcol(q[2], a_lo, f), (a_hi - a_lo + 1) * n);
        if (q[3].data != nullptr)
            copycol(e.tcol(t, 1, 1, f), e.qcol(q[3], 1, f), n);
    }
}

void order(const char* label, std::int32_t nsp, const BlockDesc& d, std::int64_t nrow, std::span<double> r,
           std::span<const double> sum, const SpSplits& in, const SpWork& wk, std::span<const double> pvbra,
           std::span<const double> pvket)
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

    // Ket component ranges of the four ket sets.
    const std::int64_t c_lo = ioffd(e.l3) + 1, c_hi = cumcomp(e.l3);
    const TBuf t0{wk.trb.data(), e.tc1, e.tbra};
    bra_phase(e, splits(0), c_lo, e.ncket, t0);
    // With one ket sp shell its bra-transferred split uses the first buffer.
    TBuf t3{}, t4{}, t34{};
    if (e.sp3) {
        need(wk.tr3.size(), n * e.tc1 * e.tc2 * e.tket, " split transfer buffer too short (3)");
        t3 = {wk.tr3.data(), e.tc1, e.tc2};
        bra_phase(e, splits(1), 1, cumcomp(e.l4), t3);
    }
    if (e.sp4) {
        const std::span<double> buf = e.sp3 ? wk.tr4 : wk.tr3;
        need(buf.size(), n * e.tc1 * e.tc2 * e.tket, " split transfer buffer too short (4)");
        t4 = {buf.data(), e.tc1, e.tc2};
        bra_phase(e, splits(2), c_lo, c_hi, t4);
    }
    if (e.sp3 && e.sp4) {
        need(wk.tw34.size(), n * e.tc1 * e.tc2, " split transfer buffer too short (3, 4)");
        t34 = {wk.tw34.data(), e.tc1, e.tc2};
        bra_phase(e, splits(3), 1, 1, t34);
    }

    const std::int64_t a0 = first_fun(d.kclass[0], e.l1), a1 = cumcomp(e.l1);
    const std::int64_t b0 = first_fun(d.kclass[1], e.l2), b1 = cumcomp(e.l2);
    const std::int64_t c0 = first_fun(d.kclass[2], e.l3), c1 = c_hi;
    const std::int64_t d0 = first_fun(d.kclass[3], e.l4), d1 = cumcomp(e.l4);
    const std::span<double> wspan(e.w, std::size_t(n * e.lnmax * e.t24));
    const std::span<const double> pvk(e.pvk, std::size_t(3 * n));
    const RecIndex& rx = recindex();
    for (std::int64_t a = a0; a <= a1; ++a)
        for (std::int64_t b = b0; b <= b1; ++b) {
            for (std::int64_t f = c_lo; f <= e.ncket; ++f)
                copycol(e.wcol(f, 1), e.tcol(t0, a, b, f), n);
            hrrpair(wspan, e.lnmax, e.t24, pvk, n, e.l3, e.l4, e.l3 + e.l4);
            if (e.sp3) {
                if (e.l4 == 1) {
                    copycol(e.wcol(1, 1), e.tcol(t3, a, b, 1), n);
                } else {
                    step3(n, e.pvk, [&](std::int64_t k) { return e.wcol(1, 1 + k); },
                          [&](std::int64_t k) { return e.tcol(t3, a, b, rx.raise(1, k)); }, e.tcol(t3, a, b, 1));
                }
            }
            if (e.sp4)
                for (std::int64_t c = c_lo; c <= c_hi; ++c)
                    copycol(e.wcol(c, 1), e.tcol(t4, a, b, c), n);
            if (e.sp3 && e.sp4)
                copycol(e.wcol(1, 1), e.tcol(t34, a, b, 1), n);
            for (std::int64_t c = c0; c <= c1; ++c)
                for (std::int64_t dd = d0; dd <= d1; ++dd) {
                    const std::int64_t col = ijklpos(d.ncrt, a - a0 + 1, b - b0 + 1, c - c0 + 1, dd - d0 + 1);
                    copycol(r.data() + (col - 1) * n, e.wcol(c, dd), n);
                }
        }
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
    for (std::int32_t l = 1; l <= lb - 1; ++l)
        for (std::int64_t j = ioffd(l + 1) + 1; j <= ioffd(l + 2); ++j) {
            const std::int32_t g = rx.idir1[std::size_t(j)];
            const std::int64_t p = rx.ilow1[std::size_t(j)];
            const double* rg = r.data() + (g - 1) * nr;
            for (std::int32_t k = ltop - l - 1; k >= la; --k)
                for (std::int64_t a = ioffd(k) + 1; a <= cumcomp(k); ++a)
                    hstep(col(a, j), rg, col(a, p), col(rx.raise(a, g), p), nr);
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
    hstep(o1.data(), r.data(), w.data(), y1.data(), n);
    hstep(o2.data(), r.data() + n, w.data(), y2.data(), n);
    hstep(o3.data(), r.data() + 2 * n, w.data(), y3.data(), n);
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
