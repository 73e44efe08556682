// Segmented contraction (see contract.hpp). The store and add calls, and
// the blocks in which screening kept every quartet, run separate loops so
// that the innermost loop over rows tests neither the first flag nor the
// kept list.
#include "integrals/blocks/contract.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "core/params.hpp"
#include "integrals/blocks/hessacc.hpp"
#include "integrals/blocks/rowacc.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace zam {

namespace {

// One rectangle of components [e0, e1] x [f0, f1].
struct Region {
    // Components are 1-based and both ends belong to the range, so a rectangle with e1 < e0 or f1
    // < f0 is empty.
    std::int64_t e0, e1, f0, f1;
};

// Column (e, f) of the batch starts ((e - 1) + (f - 1) ncbra) ld words into P, the matching row of
// S the same count times nbls. With ncbra = 10 and ld = 3, component (5, 2) starts at word (4 +
// 10) * 3 = 42. Full requires nkept == nbls; keep and runs are then not read.
template <bool Store, bool Full, class V>
inline void accumulate(const Region& g, std::int64_t nbls, std::int64_t nkept, std::int64_t ld, std::int64_t ncbra,
                       const double* p, double* s, const std::int32_t* keep, const rowacc::RunList& runs)
{
    // An empty bra range has to leave here, because the single-run path below would otherwise pass
    // on a count of zero or less. An empty ket range needs no test, since its loop does not start.
    if (g.e1 < g.e0)
        return;
    for (std::int64_t f = g.f0; f <= g.f1; ++f) {
        const double* src = p + ((g.e0 - 1) + (f - 1) * ncbra) * ld;
        double* dst = s + ((g.e0 - 1) + (f - 1) * ncbra) * nbls;
        if constexpr (Full) {
            // With every quartet kept the bra components of a ket component
            // follow one another in both buffers: one run (one per
            // component when the batch is a part of longer rows).
            if (ld == nkept)
                rowacc::in_order<Store, rowacc::Unit, V>(dst, src, (g.e1 - g.e0 + 1) * nkept, rowacc::Unit{});
            else
                for (std::int64_t e = g.e0; e <= g.e1; ++e, src += ld, dst += nbls)
                    rowacc::in_order<Store, rowacc::Unit, V>(dst, src, nkept, rowacc::Unit{});
        } else {
            for (std::int64_t e = g.e0; e <= g.e1; ++e, src += ld, dst += nbls) {
                // The first batch clears the quartets it does not reach.
                if (runs.usable()) {
                    if constexpr (Store)
                        rowacc::clear_between(dst, runs, nbls);
                    rowacc::in_runs<Store, rowacc::Unit, V>(dst, src, runs, rowacc::Unit{});
                } else {
                    // The scattered store reaches just the listed quartets, so the whole row is
                    // zeroed first; without this, quartets outside keep would hold old words that
                    // later batches add to.
                    if constexpr (Store)
                        std::fill_n(dst, nbls, 0.0);
                    // The kept list is 1-based, hence dst - 1: entry 1 lands on dst[0].
                    rowacc::scattered<Store>(dst - 1, src, keep, nkept, rowacc::Unit{});
                }
            }
        }
    }
}

// The regions of one call, V lanes wide.
template <class V>
inline void accumulate_all(bool store, bool full, const Region* regions, int nreg, std::int64_t nbls,
                           std::int64_t nkept, std::int64_t ld, std::int64_t ncbra, const double* p, double* s,
                           const std::int32_t* keep, const rowacc::RunList& runs)
{
    // Turns the two run-time flags into template arguments once per region, so the loops inside
    // carry neither test.
    for (int i = 0; i < nreg; ++i) {
        if (store && full)
            accumulate<true, true, V>(regions[i], nbls, nkept, ld, ncbra, p, s, keep, runs);
        else if (store)
            accumulate<true, false, V>(regions[i], nbls, nkept, ld, ncbra, p, s, keep, runs);
        else if (full)
            accumulate<false, true, V>(regions[i], nbls, nkept, ld, ncbra, p, s, keep, runs);
        else
            accumulate<false, false, V>(regions[i], nbls, nkept, ld, ncbra, p, s, keep, runs);
    }
}

// Holds the same walk as accumulate_wide with the narrower lane type. Both must stay equal in
// arguments and effect, as sgacc1 picks one or the other by the machine it runs on.
void accumulate_portable(bool store, bool full, const Region* regions, int nreg, std::int64_t nbls,
                         std::int64_t nkept, std::int64_t ld, std::int64_t ncbra, const double* p, double* s,
                         const std::int32_t* keep, const rowacc::RunList& runs)
{
    accumulate_all<rowacc::Lanes>(store, full, regions, nreg, nbls, nkept, ld, ncbra, p, s, keep, runs);
}

// To be called only where lanes::wide() is true, as sgacc1 does; the test has to stay outside this
// function, which is built for the wide lanes as a whole.
ZAM_WIDE_KERNEL void accumulate_wide(bool store, bool full, const Region* regions, int nreg, std::int64_t nbls,
                                     std::int64_t nkept, std::int64_t ld, std::int64_t ncbra, const double* p,
                                     double* s, const std::int32_t* keep, const rowacc::RunList& runs)
{
    accumulate_all<lanes::D4>(store, full, regions, nreg, nbls, nkept, ld, ncbra, p, s, keep, runs);
}

// The size is compared as a signed number, because words may come out zero or negative for
// degenerate dimensions; such a request passes.
void need(std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, "sgacc1", what, words, std::int64_t(have));
}

} // namespace

// Checks every size and kept entry first, since the loops below do no bounds checks, then splits
// the component ranges into regions and runs them as stores when first is set, as adds otherwise.
// With first set, S need not be initialised: quartets missing from keep are zeroed within the
// regions.
void sgacc1(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
            std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep, std::int64_t ld)
{
    // Zero means that the batch is dense. A larger ld lets the batch be a slice of longer rows,
    // with its columns ld words apart.
    if (ld == 0)
        ld = nkept;
    const std::string_view code = task.substr(0, 4);
    if (code != "fock" && code != "shif")
        fatalerr(1, "sgacc1", "task code without a summed-level kernel", 0, 0);
    if (nkept < 1 || nkept > nbls)
        fatalerr(1, "sgacc1", "kept quartets out of range", nkept, nbls);
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    if (ld < nkept)
        fatalerr(1, "sgacc1", "batch rows shorter than the batch", ld, nkept);
    // The last column needs only its nkept words, not a full ld. With 4 components, ld = 5 and
    // nkept = 3 the batch must have 3 * 5 + 3 = 18 words, not 20, so a slice at the end of longer
    // rows passes.
    need(p.size(), (ncbra * ncket - 1) * ld + nkept, "primitive batch too short");
    need(s.size(), nbls * ncbra * ncket, "summed-level buffer too short");
    // A full block is kept as 1..nbls; only a partial one reads the list.
    const bool full = nkept == nbls;
    // The entries become write positions in S, so each is checked before any word is written. A
    // full block skips this, and its keep may be empty.
    if (!full) {
        need(keep.size(), nkept, "kept list too short");
        for (std::int64_t h = 0; h < nkept; ++h)
            if (keep[std::size_t(h)] < 1 || keep[std::size_t(h)] > nbls)
                fatalerr(1, "sgacc1", "kept quartet out of range", keep[std::size_t(h)], nbls);
    }

    // ioffd(l) serves as the number of the last component below degree l, so the ranges start just
    // above the components below lmxbra and lmxket.
    const std::int64_t eb = ioffd(d.lmxbra) + 1, fb = ioffd(d.lmxket) + 1;
    Region regions[3];
    int nreg = 0;
    if (code == "fock") {
        regions[nreg++] = {eb, ncbra, fb, ncket};
    } else {
        // GIAO: one degree up on the bra or on the ket, never on both.
        const std::int64_t etop = ioffd(d.lsbra), ftop = ioffd(d.lsket);
        // The three rectangles are disjoint, so no component is added twice. With eb = 2, etop =
        // 4, ncbra = 10, fb = ftop = 1 and ncket = 4 they are bra 2-4 by ket 1, bra 5-10 by ket 1
        // and bra 2-4 by ket 2-4. The corner bra 5-10 by ket 2-4 is left untouched, also on the
        // first call, so nothing may read it.
        regions[nreg++] = {eb, etop, fb, ftop};
        regions[nreg++] = {etop + 1, ncbra, fb, ftop};
        regions[nreg++] = {eb, etop, ftop + 1, ncket};
    }
    const double* pp = p.data();
    double* sp = s.data();
    const std::int32_t* kp = keep.data();
    // A full block gives the run list a length of zero, so that a keep that may be empty is not
    // read.
    const rowacc::RunList runs(kp, full ? 0 : nkept);
    if (lanes::wide())
        accumulate_wide(first, full, regions, nreg, nbls, nkept, ld, ncbra, pp, sp, kp, runs);
    else
        accumulate_portable(first, full, regions, nreg, nbls, nkept, ld, ncbra, pp, sp, kp, runs);
    // Cleared only after all regions are done, since each of them must see the same store or add
    // choice.
    first = false;
}

namespace {

// Batch k's terms into one element row of S: stored when it is the first
// term the block gives, else added; a batch that keeps every quartet goes
// a vector of lanes V at a time (each lane adds as the plain loop does).
template <bool Store, class V>
inline void add_batch(double* __restrict dst, const double* __restrict src, std::int64_t nbls, std::int64_t npq,
                      const std::int32_t* keep)
{
    // A batch as long as the block is taken to hold quartets 1..nbls in order, so its list is not
    // read. This needs lists that are ascending and free of repeats.
    if (npq == nbls) {
        // Lanes per vector. With w = 4 and npq = 10 the vector loop takes h = 0 and 4, and the
        // plain loop after it takes 8 and 9.
        constexpr std::int64_t w = std::int64_t(sizeof(V) / sizeof(double));
        std::int64_t h = 0;
        for (; h + w <= npq; h += w) {
            const V v = lanes::load<V>(src + h);
            if constexpr (Store)
                lanes::store(dst + h, v);
            else
                lanes::store(dst + h, lanes::load<V>(dst + h) + v);
        }
        for (; h < npq; ++h)
            dst[h] = Store ? src[h] : dst[h] + src[h];
        return;
    }
    // Quartets this batch lacks must start from zero, because later batches add to them without
    // looking at the first flag.
    if constexpr (Store)
        std::fill_n(dst, nbls, 0.0);
    for (std::int64_t h = 0; h < npq; ++h) {
        double& to = dst[keep[h] - 1];
        // Under Store a quartet listed twice would keep its last term instead of the sum, so a
        // batch must name each quartet once.
        to = Store ? src[h] : to + src[h];
    }
}

// The batched rows of a block of NB quartets whose batches all keep every
// quartet: row k NB + h of P is batch k's term of quartet h. Each element
// of S is the sum of its terms in the batches' order (stored by the first
// batch of a block), as one call per batch forms it; the sums of G
// elements run side by side, G NB independent chains.
template <int NB>
void full_batches(bool first, std::int64_t eb, std::int64_t fb, std::int64_t ncbra, std::int64_t ncket,
                  std::int64_t n, const double* __restrict pp, double* __restrict sp)
{
    // The number of elements summed together gives 8, 8, 6 and 8 running sums for NB = 1, 2, 3 and
    // 4.
    constexpr int G = NB == 1 ? 8 : NB == 2 ? 4 : 2;
    // The division is exact: sgacc1_rows comes here only when n equals the batch count times NB.
    const std::int64_t nbat = n / NB;
    const std::int64_t nc = ncbra - eb + 1;
    for (std::int64_t f = fb; f <= ncket; ++f) {
        const std::int64_t c0 = (eb - 1) + (f - 1) * ncbra;
        std::int64_t c = 0;
        for (; c + G <= nc; c += G) {
            const double* const r = pp + (c0 + c) * n;
            double* const to = sp + (c0 + c) * NB;
            double v[G * NB];
#pragma GCC unroll 8
            // u counts over elements and quartets together: u / NB is the element, whose column
            // lies n words further on, and u % NB the quartet. For NB = 2, u = 5 is quartet 1 of
            // element 2, both counted from zero.
            for (int u = 0; u < G * NB; ++u) {
                const double* const ru = r + (u / NB) * n + u % NB;
                // Batch 0 starts the sums. On the first call S is not read, so it may be
                // uninitialised; later the old value goes in first, which keeps the order of
                // additions that one call per batch would give.
                v[u] = first ? ru[0] : to[u] + ru[0];
            }
            // Starts at 1 because batch 0 is already in v. Changing the order of k would change
            // the rounding of the results.
            for (std::int64_t k = 1; k < nbat; ++k)
#pragma GCC unroll 8
                for (int u = 0; u < G * NB; ++u)
                    v[u] = v[u] + r[(u / NB) * n + k * NB + u % NB];
#pragma GCC unroll 8
            for (int u = 0; u < G * NB; ++u)
                to[u] = v[u];
        }
        // Elements left over from the groups of G, one at a time and with the same order of
        // additions. With nc = 11 and G = 4 the groups begin at 0 and 4, and elements 8, 9 and 10
        // come here.
        for (; c < nc; ++c) {
            const double* const r = pp + (c0 + c) * n;
            double* const to = sp + (c0 + c) * NB;
            double v[NB];
            for (int h = 0; h < NB; ++h)
                v[h] = first ? r[h] : to[h] + r[h];
            for (std::int64_t k = 1; k < nbat; ++k)
                for (int h = 0; h < NB; ++h)
                    v[h] = v[h] + r[k * NB + h];
            for (int h = 0; h < NB; ++h)
                to[h] = v[h];
        }
    }
}

// The batches of sgacc1_rows in the general case. Each element takes its
// terms in the batches' order, as before, but the pass goes batch by batch:
// a batch's bounds, kind and kept list are then resolved once for all its
// elements instead of once per element and batch, which was most of the
// pass for the blocks of two to eight quartets that reach it.
struct BatchRows {
    // A copy of the caller's flag; the caller clears its own after the pass.
    bool first;
    std::int64_t eb, fb, ncbra, ncket, nbls, n;
    // 0-based first rows of the batches. This span and the pointers below are borrowed and must
    // outlive the pass.
    std::span<const std::int64_t> starts;
    const double* pp;
    double* sp;
    // One 1-based quartet number per row of P, so batch k's list begins at its first row, not at
    // zero.
    const std::int32_t* kp;
};

template <class V>
void batch_rows(const BatchRows& b)
{
    const std::int64_t nb = std::int64_t(b.starts.size());
    const std::int64_t ne = b.ncbra - b.eb + 1;
    for (std::int64_t k = 0; k < nb; ++k) {
        const std::int64_t at = b.starts[std::size_t(k)];
        // The last batch has no following start and ends at n. With starts 0, 3, 5 and n = 6 the
        // batches hold rows 0-2, 3-4 and 5.
        const std::int64_t end = k + 1 < nb ? b.starts[std::size_t(k + 1)] : b.n;
        const std::int64_t npq = end - at;
        const std::int32_t* const kp = b.kp + at;
        // Only batch 0 of a first call stores. It also zeroes the quartets it lacks, in all
        // elements, before any other batch runs, so batches 1 and up can simply add.
        const bool store = b.first && k == 0;
        for (std::int64_t f = b.fb; f <= b.ncket; ++f) {
            const std::int64_t c0 = (b.eb - 1) + (f - 1) * b.ncbra;
            const double* src = b.pp + c0 * b.n + at;
            double* dst = b.sp + c0 * b.nbls;
            if (store) {
                for (std::int64_t e = 0; e < ne; ++e, src += b.n, dst += b.nbls)
                    add_batch<true, V>(dst, src, b.nbls, npq, kp);
            } else if (npq == b.nbls) {
                for (std::int64_t e = 0; e < ne; ++e, src += b.n, dst += b.nbls)
                    add_batch<false, V>(dst, src, b.nbls, npq, kp);
            } else {
                // A partial batch adds to its listed quartets alone; the others keep what earlier
                // batches left.
                for (std::int64_t e = 0; e < ne; ++e, src += b.n, dst += b.nbls)
                    for (std::int64_t h = 0; h < npq; ++h) {
                        double& to = dst[kp[h] - 1];
                        to = to + src[h];
                    }
            }
        }
    }
}

// Valid only where lanes::wide() holds; sgacc1_rows tests it before the call.
ZAM_WIDE_KERNEL void batch_rows_wide(const BatchRows& b)
{
    batch_rows<lanes::D4>(b);
}

} // namespace

// Covers the same component range as the "fock" case of sgacc1, for many batches at once. The
// layout is checked in full first, then blocks with nothing screened out and at most four quartets
// take full_batches, the rest batch_rows. Both give the same order of additions, so the choice
// does not alter the sums.
void sgacc1_rows(bool& first, const BlockDesc& d, std::int64_t nbls, std::span<const std::int64_t> starts,
                 std::int64_t n, std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep)
{
    const std::int64_t nb = std::int64_t(starts.size());
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    if (nb < 1 || n < 1 || starts[0] != 0)
        fatalerr(1, "sgacc1", "no batches in the rows", nb, n);
    for (std::int64_t k = 0; k < nb; ++k) {
        const std::int64_t end = k + 1 < nb ? starts[std::size_t(k + 1)] : n;
        // Makes the starts strictly increasing and each batch 1 to nbls rows long. An empty batch
        // is refused, and nbls is thereby known to be at least 1.
        if (end <= starts[std::size_t(k)] || end > n || end - starts[std::size_t(k)] > nbls)
            fatalerr(1, "sgacc1", "kept quartets out of range", end - starts[std::size_t(k)], nbls);
    }
    need(p.size(), n * ncbra * ncket, "primitive batch too short");
    need(s.size(), nbls * ncbra * ncket, "summed-level buffer too short");
    need(keep.size(), n, "kept list too short");
    for (std::int64_t h = 0; h < n; ++h)
        if (keep[std::size_t(h)] < 1 || keep[std::size_t(h)] > nbls)
            fatalerr(1, "sgacc1", "kept quartet out of range", keep[std::size_t(h)], nbls);

    const std::int64_t eb = ioffd(d.lmxbra) + 1, fb = ioffd(d.lmxket) + 1;
    const double* const pp = p.data();
    double* const sp = s.data();
    // Blocks of one to four quartets whose batches all keep every quartet
    // (the usual case of the f and g blocks of a large basis set): each
    // element's sums stay in registers across the batches.
    bool all_full = nbls <= 4 && n == nb * nbls;
    // With nbls = 2, starts 0, 2, 4 and n = 6 qualify. The kept list is not used on this path: row
    // k nbls + h is taken as quartet h + 1, so full batches must list their quartets in ascending
    // order.
    for (std::int64_t k = 0; all_full && k < nb; ++k)
        all_full = starts[std::size_t(k)] == k * nbls;
    if (all_full) {
        // Makes the quartet count a compile-time constant. The default case can only be 4, since
        // the checks above leave 1 to 4.
        switch (nbls) {
        case 1: full_batches<1>(first, eb, fb, ncbra, ncket, n, pp, sp); break;
        case 2: full_batches<2>(first, eb, fb, ncbra, ncket, n, pp, sp); break;
        case 3: full_batches<3>(first, eb, fb, ncbra, ncket, n, pp, sp); break;
        default: full_batches<4>(first, eb, fb, ncbra, ncket, n, pp, sp); break;
        }
        first = false;
        return;
    }
    const BatchRows rows{first, eb, fb, ncbra, ncket, nbls, n, starts, pp, sp, keep.data()};
    if (lanes::wide())
        batch_rows_wide(rows);
    else
        batch_rows<lanes::D2>(rows);
    first = false;
}

namespace {

// The weight of a batch row: one value for the batch, or one per row.
struct Weight {
    // Which member counts is decided by the Rows template argument, not by a null test, so the two
    // must agree. A default Weight is a plain factor of one.
    const double* rows = nullptr;
    double value = 1.0;
};

template <bool Store, bool Full, bool Rows>
void weighted(const Region& g, std::int64_t nbls, std::int64_t nkept, std::int64_t ncbra, const double* p, double* r,
              const std::int32_t* keep, const Weight& w)
{
    for (std::int64_t f = g.f0; f <= g.f1; ++f)
        for (std::int64_t e = g.e0; e <= g.e1; ++e) {
            const double* __restrict src = p + ((e - 1) + (f - 1) * ncbra) * nkept;
            double* __restrict dst = r + ((e - 1) + (f - 1) * ncbra) * nbls;
            const double* __restrict wr = w.rows;
            const double wv = w.value;
            // The row routine gets no nbls and so cannot clear the quartets outside keep; after a
            // partial store that is left to zero_listed.
            weighted_row<Store, Full, Rows>(dst, src, wr, wv, keep, nkept);
        }
}

// Must run over the same region as the store it completes: a smaller one would leave old words in
// S, a larger one would wipe components that the section does not own.
void zero_listed(const Region& g, std::int64_t nbls, std::int64_t ncbra, double* r,
                 std::span<const std::int32_t> list)
{
    for (std::int64_t f = g.f0; f <= g.f1; ++f)
        for (std::int64_t e = g.e0; e <= g.e1; ++e) {
            double* dst = r + ((e - 1) + (f - 1) * ncbra) * nbls;
            for (const std::int32_t k : list)
                dst[k - 1] = 0.0;
        }
}

// The text in what is used only when the list is short; a bad entry has its own message. Entries
// past the first n are not looked at.
void check_list(std::span<const std::int32_t> list, std::int64_t n, std::int64_t nbls, const char* what)
{
    if (std::int64_t(list.size()) < n)
        fatalerr(1, "sgacc4", what, n, std::int64_t(list.size()));
    for (std::int64_t h = 0; h < n; ++h)
        if (list[std::size_t(h)] < 1 || list[std::size_t(h)] > nbls)
            fatalerr(1, "sgacc4", " quartet out of range", list[std::size_t(h)], nbls);
}

// The four-section walk shared by the seven members.
template <bool Store, bool Full, bool Rows>
void acc4(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p, std::span<double> r,
          std::span<const std::int32_t> keep, std::span<const std::int32_t> complement,
          const std::array<Weight, 3>& w)
{
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    // The Full variants take row h as quartet h + 1 without a list, so they are refused for a
    // partial batch.
    if (nkept < 1 || nkept > nbls || (Full && nkept != nbls))
        fatalerr(1, "sgacc4", " kept quartets out of range", nkept, nbls);
    if (std::int64_t(p.size()) < nkept * ncbra * ncket)
        fatalerr(1, "sgacc4", " primitive batch too short", nkept * ncbra * ncket, std::int64_t(p.size()));
    // Words in one section; the section is the last index of the buffer. With nbls = 2, ncbra = 10
    // and ncket = 4 a section has 80 words, and the third starts at word 160.
    const std::int64_t sect = nbls * ncbra * ncket;
    if (std::int64_t(r.size()) < 4 * sect)
        fatalerr(1, "sgacc4", " derivative sections too short", 4 * sect, std::int64_t(r.size()));
    if (!Full)
        check_list(keep, nkept, nbls, " kept list too short");
    check_list(complement, std::int64_t(complement.size()), nbls, " complement list too short");
    const std::int64_t eb = ioffd(d.lmxbra) + 1, et = ioffd(d.lsbra);
    const std::int64_t fb = ioffd(d.lmxket) + 1, ft = ioffd(d.lsket);
    // Sections 2 and 3 need the top bra degree and section 4 the top ket degree, while section 1
    // needs neither. Components outside a section's rectangle are not written, even by a store.
    const Region region[4] = {{eb, et, fb, ft}, {eb, ncbra, fb, ft}, {eb, ncbra, fb, ft}, {eb, et, fb, ncket}};
    const std::int32_t* kp = keep.data();
    for (std::size_t s = 0; s < 4; ++s) {
        double* rs = r.data() + std::int64_t(s) * sect;
        // The first section is the unweighted sum, so it takes the unit weight with Rows off
        // whatever the caller uses; w[0] to w[2] belong to sections 2 to 4.
        if (s == 0)
            weighted<Store, Full, false>(region[s], nbls, nkept, ncbra, p.data(), rs, kp, Weight{});
        else
            weighted<Store, Full, Rows>(region[s], nbls, nkept, ncbra, p.data(), rs, kp, w[s - 1]);
        // The list must hold exactly the quartets absent from keep. One left out would retain old
        // words, and one that is also kept would lose the term just stored. Adding calls must not
        // clear anything.
        if (Store && !complement.empty())
            zero_listed(region[s], nbls, ncbra, rs, complement);
    }
}

std::array<Weight, 3> scalars(double fa, double fb, double fc)
{
    return {Weight{nullptr, fa}, Weight{nullptr, fb}, Weight{nullptr, fc}};
}

// Only pointers are kept, so the factor arrays must outlive the kernel call. Each needs one entry
// per batch row, in row order; the scalar value is not read in this form.
std::array<Weight, 3> rows(std::int64_t nkept, std::span<const double> fa, std::span<const double> fb,
                           std::span<const double> fc)
{
    if (std::int64_t(std::min({fa.size(), fb.size(), fc.size()})) < nkept)
        fatalerr(1, "sgacc4", " exponent factors too short", nkept, std::int64_t(fa.size()));
    return {Weight{fa.data(), 0.0}, Weight{fb.data(), 0.0}, Weight{fc.data(), 0.0}};
}

} // namespace

// Marks the kept quartets, then collects the unmarked ones in ascending order: nbls = 5 with keep
// 1, 4 gives 2, 3, 5. Order and repeats in keep do not matter, and a full list gives an empty
// result.
std::vector<std::int32_t> complement_of(std::int64_t nbls, std::span<const std::int32_t> keep)
{
    std::vector<char> kept(std::size_t(std::max<std::int64_t>(nbls, 0)), 0);
    for (const std::int32_t k : keep) {
        if (k < 1 || k > nbls)
            fatalerr(1, "complist", " entry out of range", k, nbls);
        kept[std::size_t(k - 1)] = 1;
    }
    std::vector<std::int32_t> out;
    for (std::int64_t q = 1; q <= nbls; ++q)
        if (kept[std::size_t(q - 1)] == 0)
            out.push_back(std::int32_t(q));
    return out;
}

// First batch of a block with every quartet kept. It overwrites the sections and has no flag to
// clear, so the caller must switch to the adding form afterwards.
void sgacc4xfs(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
               std::span<double> r, double fa, double fb, double fc)
{
    acc4<true, true, false>(d, nbls, nkept, p, r, {}, {}, scalars(fa, fb, fc));
}

void sgacc4xfa(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
               std::span<double> r, double fa, double fb, double fc)
{
    acc4<false, true, false>(d, nbls, nkept, p, r, {}, {}, scalars(fa, fb, fc));
}

// First batch when some quartets are screened out. Note the argument order: complement comes
// before keep, and since both are spans of the same type a swap would still compile.
void sgacc4xs(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const std::int32_t> complement, std::span<const std::int32_t> keep,
              double fa, double fb, double fc)
{
    acc4<true, false, false>(d, nbls, nkept, p, r, keep, complement, scalars(fa, fb, fc));
}

// Needs no complement, because the storing call has already zeroed the quartets that were missing
// then.
void sgacc4xa(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const std::int32_t> keep, double fa, double fb, double fc)
{
    acc4<false, false, false>(d, nbls, nkept, p, r, keep, {}, scalars(fa, fb, fc));
}

// Unlike the other gradient kernels it chooses store or add itself and clears first, so forc_task
// does not touch the flag after it.
void sgacc4sf(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const double> fa, std::span<const double> fb,
              std::span<const double> fc)
{
    if (first)
        acc4<true, true, true>(d, nbls, nkept, p, r, {}, {}, rows(nkept, fa, fb, fc));
    else
        acc4<false, true, true>(d, nbls, nkept, p, r, {}, {}, rows(nkept, fa, fb, fc));
    first = false;
}

void sgacc4ss(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const std::int32_t> complement, std::span<const std::int32_t> keep,
              std::span<const double> fa, std::span<const double> fb, std::span<const double> fc)
{
    acc4<true, false, true>(d, nbls, nkept, p, r, keep, complement, rows(nkept, fa, fb, fc));
}

void sgacc4sa(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const std::int32_t> keep, std::span<const double> fa,
              std::span<const double> fb, std::span<const double> fc)
{
    acc4<false, false, true>(d, nbls, nkept, p, r, keep, {}, rows(nkept, fa, fb, fc));
}

namespace {

// The gradient dispatch of contseg.
void forc_task(bool& flag, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
               std::span<double> r, std::span<const std::int32_t> keep, const SegBatch& b)
{
    const bool full = nkept == nbls;
    // Route 1 has one factor per batch row, so rows of one batch may come from different
    // primitives; route 2 has a single primitive quartet and hence one scalar per position.
    if (b.route1) {
        const std::span<const double> fa = b.xa, fb = b.xb, fc = b.xc;
        if (full) {
            sgacc4sf(flag, d, nbls, nkept, p, r, fa, fb, fc);
        } else if (flag) {
            // keep may be longer than the batch. Entries past nkept are not kept quartets and
            // would wrongly drop out of the complement.
            const std::vector<std::int32_t> comp = complement_of(nbls, keep.first(std::size_t(nkept)));
            sgacc4ss(d, nbls, nkept, p, r, comp, keep, fa, fb, fc);
            flag = false;
        } else {
            sgacc4sa(d, nbls, nkept, p, r, keep, fa, fb, fc);
        }
        return;
    }
    // Primitive numbers are 1-based: entry i of the table is x[i - 1].
    const auto at = [](std::span<const double> x, std::int64_t i) {
        if (i < 1 || i > std::int64_t(x.size()))
            fatalerr(1, "contseg", " primitive outside the exponent table", i, std::int64_t(x.size()));
        return x[std::size_t(i - 1)];
    };
    const double fa = at(b.xa, b.prims.ia), fb = at(b.xb, b.prims.ib), fc = at(b.xc, b.prims.ic);
    if (full && flag) {
        sgacc4xfs(d, nbls, nkept, p, r, fa, fb, fc);
        flag = false;
    } else if (full) {
        sgacc4xfa(d, nbls, nkept, p, r, fa, fb, fc);
    } else if (flag) {
        const std::vector<std::int32_t> comp = complement_of(nbls, keep.first(std::size_t(nkept)));
        sgacc4xs(d, nbls, nkept, p, r, comp, keep, fa, fb, fc);
        flag = false;
    } else {
        sgacc4xa(d, nbls, nkept, p, r, keep, fa, fb, fc);
    }
}

// The second-derivative dispatch of contseg: the complement list always
// (the kernels check it against the kept list); route 1 one pass with
// per-row factors, route 2 one pass for blocks whose ten sections stay
// below the cache size and two passes of four and six sections otherwise.
void hess_task(bool& flag, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
               std::span<double> r, std::span<const std::int32_t> keep, const SegBatch& b)
{
    // Clamping only protects the slice below, where a count beyond the list would be undefined.
    // The kernels still receive the original nkept.
    const std::int64_t nk = std::clamp<std::int64_t>(nkept, 0, std::int64_t(keep.size()));
    const std::span<const std::int32_t> kept = keep.first(std::size_t(nk));
    const std::vector<std::int32_t> comp = complement_of(nbls, kept);
    if (b.route1) {
        sgacc10s(flag, d, nbls, nkept, p, r, keep, comp, b.xa, b.xb, b.xc);
        return;
    }
    const std::int64_t words = 10 * nbls * d.ncbra * d.ncket;
    // The limit is a run-time setting, compared in words with all ten sections together; a block
    // of exactly that size already takes the two-pass route.
    if (words < std::int64_t(igetival("cach"))) {
        const auto at = [](std::span<const double> x, std::int64_t i) {
            if (i < 1 || i > std::int64_t(x.size()))
                fatalerr(1, "contseg", " primitive outside the exponent table", i, std::int64_t(x.size()));
            return x[std::size_t(i - 1)];
        };
        sgacc10x(flag, d, nbls, nkept, p, r, keep, comp, at(b.xa, b.prims.ia), at(b.xb, b.prims.ib),
                 at(b.xc, b.prims.ic));
        return;
    }
    // Gets the whole exponent tables and the primitive numbers, where the one-pass kernel gets the
    // three looked-up values.
    hessboth(flag, d, nbls, nkept, p, r, keep, comp, b.xa, b.prims.ia, b.xb, b.prims.ib, b.xc, b.prims.ic);
}

// Selects on the first four characters of the task. A code outside the four handled here does
// nothing and leaves flag as it was, so a later call would still count as the first.
void seg_task(bool& flag, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
              std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep,
              const SegBatch* batch)
{
    const std::string_view code = task.substr(0, 4);
    if (code == "fock" || code == "shif") {
        sgacc1(flag, d, task, nbls, nkept, p, s, keep);
    } else if (code == "forc") {
        // The force driver splits sp shells before a gradient task.
        if (batch == nullptr || d.nlsh > 0)
            fatalerr(1, "contseg", " gradient block without exponent factors or with sp shells", d.nlsh, 0);
        forc_task(flag, d, nbls, nkept, p, s, keep, *batch);
    } else if (code == "hess") {
        // The Hessian driver splits sp shells as the force driver does.
        if (batch == nullptr || d.nlsh > 0)
            fatalerr(1, "contseg", " second-derivative block without exponent factors or with sp shells", d.nlsh,
                     0);
        hess_task(flag, d, nbls, nkept, p, s, keep, *batch);
    }
}

} // namespace

void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep,
             const SegBatch& batch)
{
    if (d.nlsh > 0 && !batch.route1 && task.substr(0, 4) == "fock") {
        // Both kernels in one pass over the batch.
        if (nkept < 1 || nkept > nbls)
            fatalerr(1, "sgacc1", "kept quartets out of range", nkept, nbls);
        // This path reads and clears the caller's flag directly, so the separate sp step below
        // must not run as well.
        contfock2(first, d, nbls, nkept, p, s, keep, batch.prims);
        return;
    }
    // Works on a copy so that first still holds the caller's value when the sp kernels start.
    bool flag = first;
    seg_task(flag, d, task, nbls, nkept, p, s, keep, &batch);
    if (d.nlsh > 0) {
        // The sp kernels store on the first batch as well: they start from
        // the caller's flag, not from what the task kernel left.
        bool lflag = first;
        if (batch.route1)
            contlsh1(lflag, d, task, nbls, nkept, p, keep, batch.prims, batch.npbra, batch.npket);
        else
            contlsh2(lflag, d, task, nbls, nkept, p, keep, batch.prims);
        // The block counts as started once either kernel has cleared its flag.
        flag = flag && lflag;
    }
    first = flag;
}

void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep)
{
    // Without a SegBatch there are no primitive numbers for the sp kernels. The null batch passed
    // below likewise makes the "forc" and "hess" codes end in an error, which leaves "fock" and
    // "shif" as the tasks served here.
    if (d.nlsh > 0)
        fatalerr(1, "spcont", " not available in this build", d.nlsh, 0);
    bool flag = first;
    seg_task(flag, d, task, nbls, nkept, p, s, keep, nullptr);
    first = flag;
}

} // namespace zam
