// sp-shell contraction kernels (see spcont.hpp). Every section runs the same
// loop: ket component outer, bra component, batch row inner, the row
// scattered through qmap into the target. Route 2 has one factor per
// section; route 1 builds the per-row factor vector once per section in the
// work array, so that the inner loop reads one contiguous vector instead of
// two lookups per row.
#include "integrals/blocks/spcont.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/rowacc.hpp"
#include "integrals/setup/blocksizes.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace zam {

namespace {

// Section numbers in run order.
enum Section : int { sa, sb, sc, sd, sab, scd, sac, sad, sbc, sbd, sabc, sabd, sacd, sbcd, sabcd };

bool is_shif(std::string_view task)
{
    return task.substr(0, 4) == "shif";
}

// How the rows of a batch reach their quartets: in order (every quartet
// kept, so a column is one contiguous run in the target), in runs, or one
// by one.
struct RowMap {
    const std::int32_t* qmap = nullptr;
    bool in_order = false;
    rowacc::RunList runs{nullptr, 0};
};

// The loop of a section, V the lanes of the in-order rows.
template <bool Store, class Weight, class V>
void section_loop(const LshSection& s, std::int64_t nquart, const double* src, std::int64_t nbatch,
                  std::int64_t nbra, const RowMap& rows, const Weight& weight)
{
    double* tgt = work_span(s.target, nquart * s.d2 * s.d3).data();
    if (s.i1 < s.i0)
        return;
    for (std::int64_t k = s.k0; k <= s.k1; ++k) {
        const double* p = src + ((s.i0 - 1) + (k - 1) * nbra) * nbatch;
        double* t = tgt + ((s.i0 - 1) + (k - 1) * s.d2) * nquart;
        if (rows.in_order && Weight::per_column) {
            // Rows in order and one weight: the bra components of a ket
            // component follow one another in both buffers, one run.
            rowacc::in_order<Store, Weight, V>(t, p, (s.i1 - s.i0 + 1) * nbatch, weight);
        } else {
            for (std::int64_t i = s.i0; i <= s.i1; ++i, p += nbatch, t += nquart) {
                if (rows.in_order) {
                    rowacc::in_order<Store, Weight, V>(t, p, nbatch, weight);
                } else if (rows.runs.usable()) {
                    if constexpr (Store)
                        rowacc::clear_between(t, rows.runs, nquart);
                    rowacc::in_runs<Store, Weight, V>(t, p, rows.runs, weight);
                } else {
                    if constexpr (Store)
                        std::fill_n(t, nquart, 0.0);
                    rowacc::scattered<Store>(t - 1, p, rows.qmap, nbatch, weight);
                }
            }
        }
    }
}

// The four-lane copies of the section loops.
template <class Weight>
ZAM_WIDE_KERNEL void section_loop_wide(bool store, const LshSection& s, std::int64_t nquart, const double* src,
                                       std::int64_t nbatch, std::int64_t nbra, const RowMap& rows,
                                       const Weight& weight)
{
    if (store)
        section_loop<true, Weight, lanes::D4>(s, nquart, src, nbatch, nbra, rows, weight);
    else
        section_loop<false, Weight, lanes::D4>(s, nquart, src, nbatch, nbra, rows, weight);
}

template <class Weight>
void run_section(bool& flag, bool wide, const LshSection& s, std::int64_t nquart, const double* src,
                 std::int64_t nbatch, std::int64_t nbra, const RowMap& rows, const Weight& weight)
{
    if (wide)
        section_loop_wide(flag, s, nquart, src, nbatch, nbra, rows, weight);
    else if (flag)
        section_loop<true, Weight, rowacc::Lanes>(s, nquart, src, nbatch, nbra, rows, weight);
    else
        section_loop<false, Weight, rowacc::Lanes>(s, nquart, src, nbatch, nbra, rows, weight);
    flag = false;
}

RowMap check_batch(const char* label, const BlockDesc& d, std::int64_t nquart, std::int64_t nbatch,
                   std::span<const double> primbuf, std::span<const std::int32_t> qmap)
{
    if (d.nlsh < 1)
        fatalerr(1, label, " block without sp shells", d.nlsh, 0);
    if (nbatch < 1 || nbatch > nquart)
        fatalerr(1, label, " batch size out of range", nbatch, nquart);
    if (std::int64_t(primbuf.size()) < nbatch * d.ncbra * d.ncket)
        fatalerr(1, label, " primitive batch too short", nbatch * d.ncbra * d.ncket, std::int64_t(primbuf.size()));
    if (std::int64_t(qmap.size()) < nbatch)
        fatalerr(1, label, " quartet map too short", nbatch, std::int64_t(qmap.size()));
    bool identity = nbatch == nquart;
    for (std::int64_t q = 0; q < nbatch; ++q) {
        const std::int32_t m = qmap[std::size_t(q)];
        if (m < 1 || m > nquart)
            fatalerr(1, label, " quartet of a batch row out of range", m, nquart);
        identity = identity && m == q + 1;
    }
    return {qmap.data(), identity, rowacc::RunList(qmap.data(), identity ? 0 : nbatch)};
}

// Primitive (or primitive-pair) column of a factor table: 1..n.
void check_column(const char* label, std::int64_t col, std::int64_t n)
{
    if (col < 1 || col > n)
        fatalerr(1, label, " primitive index out of range", col, n);
}

} // namespace

std::int64_t lshbra_limit(const BlockDesc& d, std::string_view task)
{
    if (is_shif(task))
        return d.lmxbra1 == d.lsbra ? cumcomp(d.lmxbra) : cumcomp(d.lmxbra1);
    return d.lmxbra == d.lsbra ? 1 : cumcomp(d.lmxbra);
}

std::int64_t lshket_limit(const BlockDesc& d, std::string_view task)
{
    if (is_shif(task))
        return d.lmxket1 == d.lsket ? cumcomp(d.lmxket) : cumcomp(d.lmxket1);
    return d.lmxket == d.lsket ? 1 : cumcomp(d.lmxket);
}

std::array<LshSection, 15> lshsections(const BlockDesc& d, std::string_view task)
{
    const KernelBuffers& kb = intblk().buf;
    const std::int64_t hbra = lshbra_limit(d, task), hket = lshket_limit(d, task);
    const std::int64_t ib0 = d.ifbra, ik0 = d.ifket;
    const std::int64_t nbra = d.ncbra, nket = d.ncket;
    const int nl = d.nlsh;
    std::array<LshSection, 15> s{};
    auto set = [&](int n, bool runs, std::int64_t target, std::int64_t d2, std::int64_t d3, std::int64_t i0,
                   std::int64_t i1, std::int64_t k0, std::int64_t k1) {
        s[std::size_t(n)] = {runs, target, d2, d3, i0, i1, k0, k1};
    };
    const bool bra_a = d.lpbra == 1 || d.lpbra == 3, bra_b = d.lpbra == 2 || d.lpbra == 3;
    const bool ket_c = d.lpket == 1 || d.lpket == 3, ket_d = d.lpket == 2 || d.lpket == 3;
    set(sa, bra_a, kb.ibsp1, kb.nspbra, nket, ib0, hbra, ik0, nket);
    set(sb, bra_b, kb.ibsp2, kb.nspbra, nket, ib0, hbra, ik0, nket);
    set(sc, ket_c, kb.ibsp3, nbra, kb.nspket, ib0, nbra, ik0, hket);
    set(sd, ket_d, kb.ibsp4, nbra, kb.nspket, ib0, nbra, ik0, hket);
    set(sab, nl >= 2 && d.lpbra == 3, kb.ibsp12, kb.nsp12, nket, 1, kb.nsp12, ik0, nket);
    set(scd, nl >= 2 && d.lpket == 3, kb.ibsp34, nbra, kb.nsp34, ib0, nbra, 1, kb.nsp34);
    set(sac, nl >= 2 && d.lsp13 == 1, kb.ibsp13, kb.nspbra, kb.nspket, ib0, hbra, ik0, hket);
    set(sad, nl >= 2 && d.lsp14 == 1, kb.ibsp14, kb.nspbra, kb.nspket, ib0, hbra, ik0, hket);
    set(sbc, nl >= 2 && d.lsp23 == 1, kb.ibsp23, kb.nspbra, kb.nspket, ib0, hbra, ik0, hket);
    set(sbd, nl >= 2 && d.lsp24 == 1, kb.ibsp24, kb.nspbra, kb.nspket, ib0, hbra, ik0, hket);
    set(sabc, nl >= 3 && d.lsp123 == 1, kb.ibsp123, kb.nsp3, kb.nspmax, 1, kb.nsp3, ik0, hket);
    set(sabd, nl >= 3 && d.lsp124 == 1, kb.ibsp124, kb.nsp3, kb.nspmax, 1, kb.nsp3, ik0, hket);
    set(sacd, nl >= 3 && d.lsp134 == 1, kb.ibsp134, kb.nspmax, kb.nsp3, ib0, hbra, 1, kb.nsp3);
    set(sbcd, nl >= 3 && d.lsp234 == 1, kb.ibsp234, kb.nspmax, kb.nsp3, ib0, hbra, 1, kb.nsp3);
    set(sabcd, nl == 4, kb.ibsp1234, kb.nsp4, kb.nsp4, 1, kb.nsp4, 1, kb.nsp4);
    // A range reaching past its target would write into the next buffer.
    for (const LshSection& x : s)
        if (x.runs && ((x.i1 >= x.i0 && (x.i0 < 1 || x.i1 > x.d2)) || (x.k1 >= x.k0 && (x.k0 < 1 || x.k1 > x.d3))))
            fatalerr(1, "contlsh", " sp buffer smaller than its component range", x.i1, x.d2);
    return s;
}

namespace {

// The route-2 factor of every section: the products of the ratios cs/cp
// of its positions at the batch's primitives.
std::array<double, 15> route2_factors(const char* label, const BlockDesc& d, const std::array<LshSection, 15>& sec,
                                      const LshPrims& prims)
{
    const IntBlk& blk = intblk();
    const std::int64_t na = d.kprim[0], nb = d.kprim[1], nc = d.kprim[2], nd = d.kprim[3];
    // A factor list is read only when its shell is an sp shell.
    auto factor = [&](std::int64_t index, std::int64_t col, std::int64_t n) {
        check_column(label, col, n);
        return work_span(index, n)[std::size_t(col - 1)];
    };
    const bool a = sec[sa].runs || sec[sac].runs || sec[sad].runs;
    const bool b = sec[sb].runs || sec[sbc].runs || sec[sbd].runs;
    const bool c = sec[sc].runs || sec[sac].runs || sec[sbc].runs;
    const bool dd = sec[sd].runs || sec[sad].runs || sec[sbd].runs;
    const bool ab = d.lpbra == 3, cd = d.lpket == 3;
    const double rsa = a ? factor(blk.bra.ratio1, prims.ia, na) : 0.0;
    const double rsb = b ? factor(blk.bra.ratio2, prims.ib, nb) : 0.0;
    const double rsc = c ? factor(blk.ket.ratio1, prims.ic, nc) : 0.0;
    const double rsd = dd ? factor(blk.ket.ratio2, prims.id, nd) : 0.0;
    const double rsab = ab ? factor(blk.bra.ratprod, prims.iab, na * nb) : 0.0;
    const double rscd = cd ? factor(blk.ket.ratprod, prims.icd, nc * nd) : 0.0;
    return {rsa,        rsb,        rsc,        rsd,        rsab,       rscd,       rsa * rsc, rsa * rsd,
            rsb * rsc,  rsb * rsd,  rsab * rsc, rsab * rsd, rsa * rscd, rsb * rscd, rsab * rscd};
}

// The targets of the fused pass: T(nquart, d2, *) += w P over the
// components [i0, i1] x [k0, k1] of each.
using Target = FockTarget;

struct Targets {
    std::array<Target, 16> t;
    std::size_t n = 0;
    const Target* begin() const { return t.data(); }
    const Target* end() const { return t.data() + n; }
};

// Up to four targets at once: each batch value is loaded once and every
// target takes w times it, as the one-target kernels do. The targets are
// spelled out (J...) so that their pointers and weights stay in registers.
constexpr int group = 4;

template <bool Store, class V>
inline void put(double* t, V v)
{
    if constexpr (Store)
        rowacc::store(t, v);
    else
        rowacc::store(t, rowacc::load<V>(t) + v);
}

// Rows 0..n-1 of src into rows 0..n-1 of each target, width<V> rows a step.
template <bool Store, class V, std::size_t... J>
inline void group_in_order(std::index_sequence<J...>, double* const* t, const double* w,
                           const double* __restrict src, std::int64_t n)
{
    constexpr std::int64_t nv = rowacc::width<V>;
    double* const tl[] = {t[J]...};
    const double ws[] = {w[J]...};
    const V wl[] = {rowacc::splat<V>(w[J])...};
    std::int64_t h = 0;
    for (; h + nv <= n; h += nv) {
        const V p = rowacc::load<V>(src + h);
        (put<Store>(tl[J] + h, wl[J] * p), ...);
    }
    if constexpr (nv > 2) {
        // Runs are short: two of the last rows together as well.
        if (h + 2 <= n) {
            const rowacc::Lanes p = rowacc::load<rowacc::Lanes>(src + h);
            (put<Store>(tl[J] + h, rowacc::splat<rowacc::Lanes>(ws[J]) * p), ...);
            h += 2;
        }
    }
    for (; h < n; ++h) {
        const double p = src[h];
        (put<Store>(tl[J] + h, ws[J] * p), ...);
    }
}

// Row h into row map[h] of each target (t one before its column).
template <bool Store, std::size_t... J>
inline void group_scattered(std::index_sequence<J...>, double* const* t, const double* w,
                            const double* __restrict src, const std::int32_t* __restrict map, std::int64_t n)
{
    double* const tl[] = {t[J]...};
    const double ws[] = {w[J]...};
    for (std::int64_t h = 0; h < n; ++h) {
        const double p = src[h];
        const std::int32_t q = map[h];
        (put<Store>(tl[J] + q, ws[J] * p), ...);
    }
}

// One run of rows (rows in order: len rows; otherwise one bra component,
// through the runs or the map) into M <= group targets at t, columns of
// nquart quartets; the first batch clears the quartets it does not reach.
template <bool Store, class V, std::size_t M>
inline void group_rows(double* const* t, const double* w, const double* src, std::int64_t len, std::int64_t nquart,
                       const RowMap& rows)
{
    const auto js = std::make_index_sequence<M>{};
    if (rows.in_order) {
        group_in_order<Store, V>(js, t, w, src, len);
    } else if (rows.runs.usable()) {
        if constexpr (Store)
            for (std::size_t j = 0; j < M; ++j)
                rowacc::clear_between(t[j], rows.runs, nquart);
        for (const rowacc::Run& r : rows.runs) {
            std::array<double*, M> tr;
            for (std::size_t j = 0; j < M; ++j)
                tr[j] = t[j] + r.at;
            group_in_order<Store, V>(js, tr.data(), w, src + r.row, r.len);
        }
    } else {
        std::array<double*, M> tm;
        for (std::size_t j = 0; j < M; ++j) {
            if constexpr (Store)
                std::fill_n(t[j], nquart, 0.0);
            tm[j] = t[j] - 1;
        }
        group_scattered<Store>(js, tm.data(), w, src, rows.qmap, len);
    }
}

template <bool Store, class V>
inline void targets_rows(double* const* t, const double* w, int m, const double* src, std::int64_t len,
                         std::int64_t nquart, const RowMap& rows)
{
    for (int j0 = 0; j0 < m; j0 += group) {
        switch (std::min(group, m - j0)) {
        case 1:
            group_rows<Store, V, 1>(t + j0, w + j0, src, len, nquart, rows);
            break;
        case 2:
            group_rows<Store, V, 2>(t + j0, w + j0, src, len, nquart, rows);
            break;
        case 3:
            group_rows<Store, V, 3>(t + j0, w + j0, src, len, nquart, rows);
            break;
        default:
            group_rows<Store, V, 4>(t + j0, w + j0, src, len, nquart, rows);
            break;
        }
    }
}

// The bra stretches of the fused pass: between consecutive cuts the same
// targets take the batch.
struct Stretches {
    std::array<std::int64_t, 2 * 16> cuts;
    std::size_t n = 0;
    std::int64_t fmin = 0, fmax = 0;
};

// The fused pass: for every ket column, the bra components stretch by
// stretch, each into the targets that take it.
template <bool Store, class V>
inline void fused_pass(const Targets& tg, const Stretches& st, std::int64_t nquart, const double* src,
                       std::int64_t nbatch, std::int64_t nbra, const RowMap& rows)
{
    std::array<double*, 16> tp;
    std::array<double, 16> wv;
    for (std::int64_t f = st.fmin; f <= st.fmax; ++f)
        for (std::size_t c = 0; c + 1 < st.n; ++c) {
            const std::int64_t e0 = st.cuts[c], e1 = st.cuts[c + 1] - 1;
            int m = 0;
            for (const Target& x : tg)
                if (x.k0 <= f && f <= x.k1 && x.i0 <= e0 && e1 <= x.i1) {
                    tp[std::size_t(m)] = x.data + ((e0 - 1) + (f - 1) * x.d2) * nquart;
                    wv[std::size_t(m)] = x.w;
                    ++m;
                }
            if (m == 0)
                continue;
            const double* p = src + ((e0 - 1) + (f - 1) * nbra) * nbatch;
            if (rows.in_order) {
                // The bra components of a ket column follow one another in
                // every buffer: one run.
                targets_rows<Store, V>(tp.data(), wv.data(), m, p, (e1 - e0 + 1) * nbatch, nquart, rows);
                continue;
            }
            for (std::int64_t e = e0; e <= e1; ++e, p += nbatch) {
                targets_rows<Store, V>(tp.data(), wv.data(), m, p, nbatch, nquart, rows);
                for (int j = 0; j < m; ++j)
                    tp[std::size_t(j)] += nquart;
            }
        }
}

void fused_pass_portable(bool store, const Targets& tg, const Stretches& st, std::int64_t nquart,
                         const double* src, std::int64_t nbatch, std::int64_t nbra, const RowMap& rows)
{
    if (store)
        fused_pass<true, rowacc::Lanes>(tg, st, nquart, src, nbatch, nbra, rows);
    else
        fused_pass<false, rowacc::Lanes>(tg, st, nquart, src, nbatch, nbra, rows);
}

ZAM_WIDE_KERNEL void fused_pass_wide(bool store, const Targets& tg, const Stretches& st, std::int64_t nquart,
                                     const double* src, std::int64_t nbatch, std::int64_t nbra, const RowMap& rows)
{
    if (store)
        fused_pass<true, lanes::D4>(tg, st, nquart, src, nbatch, nbra, rows);
    else
        fused_pass<false, lanes::D4>(tg, st, nquart, src, nbatch, nbra, rows);
}

// Batches that one pass of contfock2_batches takes at most.
constexpr std::size_t max_batches = 8;

// The first word of a run: stored, or added to the target's word.
template <bool Store, class V>
inline V start(const double* t, V v)
{
    if constexpr (Store)
        return v;
    else
        return rowacc::load<V>(t) + v;
}

// Rows off..off+n-1 of the nb batches src[b], in batch order, into rows
// 0..n-1 of each target: each word takes, batch after batch, the
// operations group_in_order gives it for that batch, in registers between
// the batches. w[b group + j] is target j's weight for batch b.
template <bool Store, class V, std::size_t... J>
inline void group_batches(std::index_sequence<J...>, double* const* t, const double* w, std::size_t nb,
                          const double* const* src, std::int64_t off, std::int64_t n)
{
    constexpr std::int64_t nv = rowacc::width<V>;
    double* const tl[] = {t[J]...};
    std::array<V, max_batches * group> wl;
    for (std::size_t b = 0; b < nb; ++b)
        ((wl[b * group + J] = rowacc::splat<V>(w[b * group + J])), ...);
    std::int64_t h = 0;
    for (; h + nv <= n; h += nv) {
        const V p0 = rowacc::load<V>(src[0] + off + h);
        V a[] = {start<Store, V>(tl[J] + h, wl[J] * p0)...};
        for (std::size_t b = 1; b < nb; ++b) {
            const V p = rowacc::load<V>(src[b] + off + h);
            ((a[J] = a[J] + wl[b * group + J] * p), ...);
        }
        (rowacc::store(tl[J] + h, a[J]), ...);
    }
    if constexpr (nv > 2) {
        // Runs are short: two of the last rows together as well.
        if (h + 2 <= n) {
            using L = rowacc::Lanes;
            const L p0 = rowacc::load<L>(src[0] + off + h);
            L a[] = {start<Store, L>(tl[J] + h, rowacc::splat<L>(w[J]) * p0)...};
            for (std::size_t b = 1; b < nb; ++b) {
                const L p = rowacc::load<L>(src[b] + off + h);
                ((a[J] = a[J] + rowacc::splat<L>(w[b * group + J]) * p), ...);
            }
            (rowacc::store(tl[J] + h, a[J]), ...);
            h += 2;
        }
    }
    for (; h < n; ++h) {
        const double p0 = src[0][off + h];
        double a[] = {start<Store, double>(tl[J] + h, w[J] * p0)...};
        for (std::size_t b = 1; b < nb; ++b) {
            const double p = src[b][off + h];
            ((a[J] = a[J] + w[b * group + J] * p), ...);
        }
        ((tl[J][h] = a[J]), ...);
    }
}

// Consecutive batches of one contraction call that share their row map:
// batches b0..b0+nb-1, nbatch rows each; store: the first of them is the
// first batch of its block.
struct Segment {
    const RowMap* rows;
    std::int64_t nbatch;
    std::size_t b0, nb;
    bool store;
};

// The fused pass over the batches of several segments, in their order;
// wb[b 16 + n] is the weight of target n for batch b. Within a segment
// that reaches its quartets in order or in runs, every target word takes
// the segment's batches in registers; between segments a target column
// stays in the cache, since all segments pass over it before the next. The
// first batch of a block clears the quartets it does not reach, as the
// one-batch pass does.
template <class V>
inline void fused_pass_segments(const Targets& tg, const Stretches& st, std::int64_t nquart,
                                std::span<const Segment> segs, const double* const* src, const double* wb,
                                std::int64_t nbra)
{
    std::array<double*, 16> tp;
    std::array<std::size_t, 16> which;
    // The weights of each group of targets of a stretch, batch by batch.
    constexpr std::size_t ngroups = 16 / group;
    std::array<std::array<double, max_batches * group>, ngroups> ws;
    const auto groups = [&]<bool Store>(const Segment& sg, int m, double* const* t, std::int64_t off,
                                        std::int64_t len) {
        const double* const* const sp = src + sg.b0;
        for (int j0 = 0; j0 < m; j0 += group) {
            const double* const w = ws[std::size_t(j0 / group)].data() + sg.b0 * group;
            switch (std::min(group, m - j0)) {
            case 1:
                group_batches<Store, V>(std::make_index_sequence<1>{}, t + j0, w, sg.nb, sp, off, len);
                break;
            case 2:
                group_batches<Store, V>(std::make_index_sequence<2>{}, t + j0, w, sg.nb, sp, off, len);
                break;
            case 3:
                group_batches<Store, V>(std::make_index_sequence<3>{}, t + j0, w, sg.nb, sp, off, len);
                break;
            default:
                group_batches<Store, V>(std::make_index_sequence<4>{}, t + j0, w, sg.nb, sp, off, len);
                break;
            }
        }
    };
    const auto run = [&](const Segment& sg, int m, double* const* t, std::int64_t off, std::int64_t len) {
        if (sg.store)
            groups.template operator()<true>(sg, m, t, off, len);
        else
            groups.template operator()<false>(sg, m, t, off, len);
    };
    const std::size_t nb = segs.back().b0 + segs.back().nb;
    for (std::int64_t f = st.fmin; f <= st.fmax; ++f)
        for (std::size_t c = 0; c + 1 < st.n; ++c) {
            const std::int64_t e0 = st.cuts[c], e1 = st.cuts[c + 1] - 1;
            int m = 0;
            for (std::size_t n = 0; n < tg.n; ++n) {
                const Target& x = tg.t[n];
                if (x.k0 <= f && f <= x.k1 && x.i0 <= e0 && e1 <= x.i1) {
                    tp[std::size_t(m)] = x.data + ((e0 - 1) + (f - 1) * x.d2) * nquart;
                    which[std::size_t(m)] = n;
                    ++m;
                }
            }
            if (m == 0)
                continue;
            for (int j = 0; j < m; ++j)
                for (std::size_t b = 0; b < nb; ++b)
                    ws[std::size_t(j / group)][b * group + std::size_t(j % group)] =
                        wb[b * 16 + which[std::size_t(j)]];
            const std::int64_t col = (e0 - 1) + (f - 1) * nbra;
            if (segs.size() == 1 && segs[0].rows->in_order) {
                // The bra components of a ket column follow one another in
                // every buffer: one run.
                run(segs[0], m, tp.data(), col * segs[0].nbatch, (e1 - e0 + 1) * segs[0].nbatch);
                continue;
            }
            for (std::int64_t e = e0; e <= e1; ++e) {
                std::array<double*, 16> tc;
                for (int j = 0; j < m; ++j)
                    tc[std::size_t(j)] = tp[std::size_t(j)] + (e - e0) * nquart;
                for (const Segment& sg : segs) {
                    const RowMap& rows = *sg.rows;
                    const std::int64_t off = (col + (e - e0)) * sg.nbatch;
                    if (rows.in_order) {
                        run(sg, m, tc.data(), off, sg.nbatch);
                        continue;
                    }
                    if (rows.runs.usable()) {
                        if (sg.store)
                            for (int j = 0; j < m; ++j)
                                rowacc::clear_between(tc[std::size_t(j)], rows.runs, nquart);
                        for (const rowacc::Run& r : rows.runs) {
                            std::array<double*, 16> tr;
                            for (int j = 0; j < m; ++j)
                                tr[std::size_t(j)] = tc[std::size_t(j)] + r.at;
                            run(sg, m, tr.data(), off + r.row, r.len);
                        }
                        continue;
                    }
                    // Scattered rows: segments of one batch.
                    std::array<double*, 16> tm;
                    for (int j = 0; j < m; ++j) {
                        if (sg.store)
                            std::fill_n(tc[std::size_t(j)], nquart, 0.0);
                        tm[std::size_t(j)] = tc[std::size_t(j)] - 1;
                    }
                    const double* const p = src[sg.b0] + off;
                    for (int j = 0; j < m; ++j) {
                        const double w = ws[std::size_t(j / group)][sg.b0 * group + std::size_t(j % group)];
                        if (sg.store)
                            group_scattered<true>(std::make_index_sequence<1>{}, tm.data() + j, &w, p, rows.qmap,
                                                  sg.nbatch);
                        else
                            group_scattered<false>(std::make_index_sequence<1>{}, tm.data() + j, &w, p, rows.qmap,
                                                   sg.nbatch);
                    }
                }
            }
        }
}

void fused_pass_segments_portable(const Targets& tg, const Stretches& st, std::int64_t nquart,
                                  std::span<const Segment> segs, const double* const* src, const double* wb,
                                  std::int64_t nbra)
{
    fused_pass_segments<rowacc::Lanes>(tg, st, nquart, segs, src, wb, nbra);
}

ZAM_WIDE_KERNEL void fused_pass_segments_wide(const Targets& tg, const Stretches& st, std::int64_t nquart,
                                              std::span<const Segment> segs, const double* const* src,
                                              const double* wb, std::int64_t nbra)
{
    fused_pass_segments<lanes::D4>(tg, st, nquart, segs, src, wb, nbra);
}

// The targets and stretches of a plan, the targets weighted with the
// factors f of one batch.
Targets weighted(const FockPlan& plan, const std::array<double, 15>& f)
{
    Targets tg;
    tg.n = plan.ntargets;
    for (std::size_t n = 0; n < tg.n; ++n) {
        tg.t[n] = plan.t[n];
        if (tg.t[n].section >= 0)
            tg.t[n].w = f[std::size_t(tg.t[n].section)];
    }
    return tg;
}

Stretches stretches_of(const FockPlan& plan)
{
    Stretches st;
    st.cuts = plan.cuts;
    st.n = plan.ncuts;
    st.fmin = plan.fmin;
    st.fmax = plan.fmax;
    return st;
}

void check_plan(const char* label, const FockPlan& plan, std::int64_t nquart)
{
    if (plan.nquart != nquart)
        fatalerr(1, label, " plan made for another block size", plan.nquart, nquart);
}

void check_summed(const char* label, const BlockDesc& d, std::int64_t nquart, std::span<const double> s)
{
    if (std::int64_t(s.size()) < nquart * d.ncbra * d.ncket)
        fatalerr(1, label, " summed-level buffer too short", nquart * d.ncbra * d.ncket, std::int64_t(s.size()));
}

} // namespace

FockPlan fock_plan(const BlockDesc& d, std::int64_t nquart, std::span<double> s)
{
    check_summed("fock_plan", d, nquart, s);
    FockPlan plan;
    plan.nquart = nquart;
    plan.sec = lshsections(d, "fock");
    const auto add = [&](const Target& x) { plan.t[plan.ntargets++] = x; };
    // The summed-level region, weight one: 1 x is x, so these are the
    // values of the plain sums.
    add({s.data(), d.ncbra, 1.0, ioffd(d.lmxbra) + 1, d.ncbra, ioffd(d.lmxket) + 1, d.ncket, -1});
    for (std::size_t n = 0; n < plan.sec.size(); ++n) {
        const LshSection& x = plan.sec[n];
        if (!x.runs || x.i1 < x.i0 || x.k1 < x.k0)
            continue;
        add({work_span(x.target, nquart * x.d2 * x.d3).data(), x.d2, 0.0, x.i0, x.i1, x.k0, x.k1, int(n)});
    }
    // The targets' range ends, sorted, once for the block.
    plan.fmin = std::numeric_limits<std::int64_t>::max();
    for (std::size_t n = 0; n < plan.ntargets; ++n) {
        const Target& x = plan.t[n];
        plan.fmin = std::min(plan.fmin, x.k0);
        plan.fmax = std::max(plan.fmax, x.k1);
        plan.cuts[plan.ncuts++] = x.i0;
        plan.cuts[plan.ncuts++] = x.i1 + 1;
    }
    const auto cut0 = plan.cuts.begin(), cut1 = plan.cuts.begin() + std::ptrdiff_t(plan.ncuts);
    std::sort(cut0, cut1);
    plan.ncuts = std::size_t(std::unique(cut0, cut1) - cut0);
    return plan;
}

void contfock2_batches(bool& first, const FockPlan& plan, const BlockDesc& d, std::int64_t nquart,
                       std::span<const FockBatch> batches)
{
    if (batches.empty())
        return;
    check_plan("contfock2", plan, nquart);
    const bool wide = lanes::wide();
    const Stretches st = stretches_of(plan);
    // The targets as the segment pass reads them: their place and range
    // (their weights come batch by batch from wb), made once a pass takes
    // more than one batch.
    std::optional<Targets> geometry;
    for (std::size_t b0 = 0; b0 < batches.size(); b0 += max_batches) {
        const std::size_t nb = std::min(max_batches, batches.size() - b0);
        // The row maps of the batches that start a segment (a batch that
        // joins one has the same list, already checked).
        std::array<std::optional<RowMap>, max_batches> maps;
        std::array<Segment, max_batches> segs;
        std::size_t nseg = 0;
        std::array<const double*, max_batches> src;
        std::array<double, max_batches * 16> wb;
        std::array<double, 15> first_factors{};
        for (std::size_t b = 0; b < nb; ++b) {
            const FockBatch& x = batches[b0 + b];
            const std::int64_t rows = std::int64_t(x.qmap.size());
            src[b] = x.p.data();
            const std::array<double, 15> f = route2_factors("contfock2", d, plan.sec, x.prims);
            if (b == 0)
                first_factors = f;
            for (std::size_t n = 0; n < plan.ntargets; ++n)
                wb[b * 16 + n] = plan.t[n].section >= 0 ? f[std::size_t(plan.t[n].section)] : plan.t[n].w;
            // A batch joins the segment before it when both reach the same
            // quartets in order or in runs.
            if (nseg > 0) {
                const Segment& last = segs[nseg - 1];
                const std::span<const std::int32_t> before = batches[b0 + last.b0].qmap;
                const bool same = (x.qmap.data() == before.data() && x.qmap.size() == before.size()) ||
                                  std::equal(x.qmap.begin(), x.qmap.end(), before.begin(), before.end());
                if ((last.rows->in_order || last.rows->runs.usable()) && same) {
                    if (std::int64_t(x.p.size()) < rows * d.ncbra * d.ncket)
                        fatalerr(1, "contfock2", " primitive batch too short", rows * d.ncbra * d.ncket,
                                 std::int64_t(x.p.size()));
                    ++segs[nseg - 1].nb;
                    continue;
                }
            }
            maps[b].emplace(check_batch("contfock2", d, nquart, rows, x.p, x.qmap));
            segs[nseg++] = {&*maps[b], rows, b, 1, first && b0 + b == 0};
        }
        const std::span<const Segment> sv(segs.data(), nseg);
        if (nb == 1) {
            // One batch: the one-batch pass.
            const Targets tg = weighted(plan, first_factors);
            if (wide)
                fused_pass_wide(first, tg, st, nquart, src[0], segs[0].nbatch, d.ncbra, *maps[0]);
            else
                fused_pass_portable(first, tg, st, nquart, src[0], segs[0].nbatch, d.ncbra, *maps[0]);
        } else {
            if (!geometry)
                geometry.emplace(weighted(plan, {}));
            if (wide)
                fused_pass_segments_wide(*geometry, st, nquart, sv, src.data(), wb.data(), d.ncbra);
            else
                fused_pass_segments_portable(*geometry, st, nquart, sv, src.data(), wb.data(), d.ncbra);
        }
        first = false;
    }
}

void contfock2(bool& first, const FockPlan& plan, const BlockDesc& d, std::int64_t nquart, std::int64_t nbatch,
               std::span<const double> primbuf, std::span<const std::int32_t> qmap, const LshPrims& prims)
{
    const RowMap rows = check_batch("contfock2", d, nquart, nbatch, primbuf, qmap);
    check_plan("contfock2", plan, nquart);
    const Targets tg = weighted(plan, route2_factors("contfock2", d, plan.sec, prims));
    const Stretches st = stretches_of(plan);
    if (lanes::wide())
        fused_pass_wide(first, tg, st, nquart, primbuf.data(), nbatch, d.ncbra, rows);
    else
        fused_pass_portable(first, tg, st, nquart, primbuf.data(), nbatch, d.ncbra, rows);
    first = false;
}

void contfock2(bool& first, const BlockDesc& d, std::int64_t nquart, std::int64_t nbatch,
               std::span<const double> primbuf, std::span<double> s, std::span<const std::int32_t> qmap,
               const LshPrims& prims)
{
    check_batch("contfock2", d, nquart, nbatch, primbuf, qmap);
    check_summed("contfock2", d, nquart, s);
    contfock2(first, fock_plan(d, nquart, s), d, nquart, nbatch, primbuf, qmap, prims);
}

void contlsh2(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nquart, std::int64_t nbatch,
              std::span<const double> primbuf, std::span<const std::int32_t> qmap, const LshPrims& prims)
{
    const RowMap rows = check_batch("contlsh2", d, nquart, nbatch, primbuf, qmap);
    const std::array<LshSection, 15> sec = lshsections(d, task);
    const std::array<double, 15> f = route2_factors("contlsh2", d, sec, prims);

    const double* src = primbuf.data();
    const bool wide = lanes::wide();
    bool ran = false, last = first;
    for (std::size_t n = 0; n < sec.size(); ++n) {
        if (!sec[n].runs)
            continue;
        // Every section starts from the caller's flag.
        bool flag = first;
        run_section(flag, wide, sec[n], nquart, src, nbatch, d.ncbra, rows, rowacc::Scalar{f[n]});
        ran = true;
        last = flag;
    }
    if (ran)
        first = last;
}

void contlsh1(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nquart, std::int64_t nbatch,
              std::span<const double> primbuf, std::span<const std::int32_t> qmap, const LshPrims& prims,
              std::int64_t npbra, std::int64_t npket)
{
    const RowMap rows = check_batch("contlsh1", d, nquart, nbatch, primbuf, qmap);
    if (npbra < 1 || npket < 1)
        fatalerr(1, "contlsh1", " no pairs on a side", npbra, npket);
    const IntBlk& blk = intblk();
    const std::array<LshSection, 15> sec = lshsections(d, task);
    const std::int64_t na = d.kprim[0], nb = d.kprim[1], nc = d.kprim[2], nd = d.kprim[3];
    const I4View qbra = i4view(blk.quart.row, nquart);
    const I4View qket = i4view(blk.quart.col, nquart);
    for (std::int64_t q = 0; q < nbatch; ++q) {
        const std::int64_t m = qmap[std::size_t(q)];
        if (qbra.get(m) < 1 || qbra.get(m) > npbra || qket.get(m) < 1 || qket.get(m) > npket)
            fatalerr(1, "contlsh1", " pair of a quartet out of range", qbra.get(m), qket.get(m));
    }

    // Factor vectors over the batch rows: v(q) = table(pair of row q, col).
    struct Table {
        std::int64_t index = 1, rows = 0, col = 1, ncols = 0;
        bool bra = true;
    };
    const Table ta{blk.bra.ratio1, npbra, prims.ia, na, true};
    const Table tb{blk.bra.ratio2, npbra, prims.ib, nb, true};
    const Table tc{blk.ket.ratio1, npket, prims.ic, nc, false};
    const Table td{blk.ket.ratio2, npket, prims.id, nd, false};
    const Table tab{blk.bra.ratprod, npbra, prims.iab, na * nb, true};
    const Table tcd{blk.ket.ratprod, npket, prims.icd, nc * nd, false};
    auto fill = [&](const Table& t, std::span<double> v) {
        check_column("contlsh1", t.col, t.ncols);
        const std::span<const double> table = work_span(t.index, t.rows * t.ncols);
        const std::int64_t off = t.rows * (t.col - 1) - 1;
        const I4View& pairs = t.bra ? qbra : qket;
        for (std::int64_t q = 0; q < nbatch; ++q)
            v[std::size_t(q)] = table[std::size_t(off + pairs.get(qmap[std::size_t(q)]))];
    };
    // The tables of each section, in run order; the second is null for
    // the one-table sections.
    const std::array<std::pair<const Table*, const Table*>, 15> tables = {{{&ta, nullptr},
                                                                           {&tb, nullptr},
                                                                           {&tc, nullptr},
                                                                           {&td, nullptr},
                                                                           {&tab, nullptr},
                                                                           {&tcd, nullptr},
                                                                           {&ta, &tc},
                                                                           {&ta, &td},
                                                                           {&tb, &tc},
                                                                           {&tb, &td},
                                                                           {&tc, &tab},
                                                                           {&td, &tab},
                                                                           {&ta, &tcd},
                                                                           {&tb, &tcd},
                                                                           {&tab, &tcd}}};

    const double* src = primbuf.data();
    const bool wide = lanes::wide();
    bool ran = false, last = first;
    for (std::size_t n = 0; n < sec.size(); ++n) {
        if (!sec[n].runs)
            continue;
        bool flag = first;
        const auto [tx, ty] = tables[n];
        const std::int64_t ix = getmem(nbatch);
        const std::span<double> vx = work_span(ix, nbatch);
        fill(*tx, vx);
        if (ty == nullptr) {
            run_section(flag, wide, sec[n], nquart, src, nbatch, d.ncbra, rows, rowacc::Rows{vx.data()});
            retmem(1);
        } else {
            const std::int64_t iy = getmem(nbatch);
            const std::span<double> vy = work_span(iy, nbatch);
            fill(*ty, vy);
            run_section(flag, wide, sec[n], nquart, src, nbatch, d.ncbra, rows,
                        rowacc::RowProduct{vx.data(), vy.data()});
            retmem(2);
        }
        ran = true;
        last = flag;
    }
    if (ran)
        first = last;
}

namespace {

// Shared body of scalacc and vprdacc.
template <class Weight>
void region_acc(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
                std::span<const double> p, std::int64_t dp2, std::span<double> t, std::int64_t dt2,
                std::span<const std::int32_t> keep, const char* label, Weight weight)
{
    const std::int64_t hbra = lshbra_limit(d, task), hket = lshket_limit(d, task);
    if (nkept < 0 || nkept > nbls || std::int64_t(keep.size()) < nkept)
        fatalerr(1, label, " kept rows out of range", nkept, nbls);
    if (hbra >= d.ifbra && (hbra > dp2 || hbra > dt2))
        fatalerr(1, label, " buffer smaller than its component range", hbra, std::min(dp2, dt2));
    const std::int64_t ncol = std::max<std::int64_t>(hket, 0);
    if (std::int64_t(p.size()) < nkept * dp2 * ncol || std::int64_t(t.size()) < nbls * dt2 * ncol)
        fatalerr(1, label, " buffer too short", nbls * dt2 * ncol, std::int64_t(t.size()));
    for (std::int64_t h = 0; h < nkept; ++h)
        if (keep[std::size_t(h)] < 1 || keep[std::size_t(h)] > nbls)
            fatalerr(1, label, " kept quartet out of range", keep[std::size_t(h)], nbls);
    LshSection s{true, 1, dt2, ncol, d.ifbra, hbra, d.ifket, hket};
    // The loop of section_loop over caller-owned buffers.
    auto loop = [&]<bool Store>() {
        for (std::int64_t k = s.k0; k <= s.k1; ++k)
            for (std::int64_t i = s.i0; i <= s.i1; ++i) {
                const double* __restrict src = p.data() + ((i - 1) + (k - 1) * dp2) * nkept;
                double* __restrict tgt = t.data() + ((i - 1) + (k - 1) * dt2) * nbls - 1;
                for (std::int64_t h = 0; h < nkept; ++h) {
                    if constexpr (Store)
                        tgt[keep[std::size_t(h)]] = weight(h) * src[h];
                    else
                        tgt[keep[std::size_t(h)]] += weight(h) * src[h];
                }
            }
    };
    if (first)
        loop.template operator()<true>();
    else
        loop.template operator()<false>();
    first = false;
}

} // namespace

void scalacc(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::int64_t dp2, std::span<double> t, std::int64_t dt2, double fa, double fb,
             std::span<const std::int32_t> keep)
{
    const double f = fa * fb;
    region_acc(first, d, task, nbls, nkept, p, dp2, t, dt2, keep, "scalacc", [f](std::int64_t) { return f; });
}

void vprdacc(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::int64_t dp2, std::span<double> t, std::int64_t dt2,
             std::span<const double> u, std::span<const double> v, std::span<const std::int32_t> keep)
{
    if (std::int64_t(u.size()) < nkept || std::int64_t(v.size()) < nkept)
        fatalerr(1, "vprdacc", " factor vectors too short", nkept, std::int64_t(std::min(u.size(), v.size())));
    const double *x = u.data(), *y = v.data();
    region_acc(first, d, task, nbls, nkept, p, dp2, t, dt2, keep, "vprdacc",
               [x, y](std::int64_t h) { return x[h] * y[h]; });
}

} // namespace zam
