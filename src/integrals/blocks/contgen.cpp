// General-contraction step (see contgen.hpp). The first call and the later
// ones run separate loops, so that the inner loop over the combinations
// tests nothing.
#include "integrals/blocks/contgen.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "core/pool.hpp"
#include "core/vectors.hpp"
#include "integrals/blocks/contract.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

namespace zam {

namespace {

// The loops below work on raw pointers and test no index, so each entry point calls this for its
// spans first. A failure reports the words required and the words present.
void need(std::string_view label, std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, label, what, words, std::int64_t(have));
}

// First bra and ket component of the step, checked against the dimensions.
std::array<std::int64_t, 2> first_components(std::string_view label, const BlockDesc& d, std::int64_t ncbra,
                                             std::int64_t ncket)
{
    // ioffd gives the number of components to skip on a side, so the first one used is the next,
    // counted from 1. The caller's ncbra and ncket are array dimensions and may exceed the
    // descriptor's counts, but not fall below them.
    const std::int64_t eb = ioffd(d.lmxbra) + 1, fb = ioffd(d.lmxket) + 1;
    if (d.lmxbra < 1 || d.lmxket < 1 || d.ncbra > ncbra || d.ncket > ncket)
        fatalerr(1, label, " block sizes do not match the descriptors", ncbra, ncket);
    return {eb, fb};
}

// One primitive's share of a row of combinations: out := v w on the first
// call, out += v w after it; a zero v stores zeros or adds nothing.
inline void scaled_row(bool store, double* __restrict out, double v, const double* __restrict w, std::int64_t n)
{
    // A storing call has to write even when v is zero, because the buffer may hold old values.
    // Zeros are written without forming v * w, so an infinity or NaN in w does not get in. A NaN
    // in v compares unequal to zero and passes through both branches. out and w must not overlap.
    if (store) {
        if (v == 0.0)
            std::fill_n(out, n, 0.0);
        else
            for (std::int64_t l = 0; l < n; ++l)
                out[l] = v * w[l];
    } else if (v != 0.0) {
        for (std::int64_t l = 0; l < n; ++l)
            out[l] += v * w[l];
    }
}

// NG combinations as one vector of lanes; each lane does the operations
// of scaled_row on its combination, so the bits are the same.
// (A vector size that depends on a template parameter is dropped by the
// compiler in an alias template: the three sizes are spelled out.)
using D8 = double __attribute__((vector_size(64)));
// Any NG other than 2 or 4 yields the eight-lane type, so a new combination count needs its own
// case here as well as in the switches below.
template <int NG>
using Combos = std::conditional_t<NG == 2, lanes::D2, std::conditional_t<NG == 4, lanes::D4, D8>>;
static_assert(sizeof(Combos<2>) == 16 && sizeof(Combos<4>) == 32 && sizeof(Combos<8>) == 64);

// The vector form of the storing branch of scaled_row: a zero v gives plain zeros and leaves w
// unread, instead of a product that could be NaN or a negative zero.
template <int NG>
[[gnu::always_inline]] inline Combos<NG> first_term(double v, const double* w)
{
    return v == 0.0 ? Combos<NG>{} : v * lanes::load<Combos<NG>>(w);
}

// scaled_row for NG > 0 combinations as one vector, else for ngcq.
template <int NG>
[[gnu::always_inline]] inline void scaled_combos(bool store, double* out, double v, const double* w, std::int64_t ngcq)
{
    if constexpr (NG == 0) {
        scaled_row(store, out, v, w, ngcq);
    } else {
        using V = Combos<NG>;
        if (store)
            lanes::store(out, first_term<NG>(v, w));
        else if (v != 0.0)
            lanes::store(out, lanes::load<V>(out) + v * lanes::load<V>(w));
    }
}

// The accumulation rule over one region of one section of a contracted
// buffer of nsect sections: only an exact zero is skipped, so that a NaN
// reaches the result as it does through the segmented step.
struct Section {
    // Inclusive component ranges counted from 1; a range whose end lies below its start is empty,
    // and the loops then do nothing.
    std::int64_t e0, e1, f0, f1;
    // Primitive batch with the kept quartets running fastest, then bra, then ket components. It is
    // packed: a column has nkept entries, not nbls.
    const double* p;
    std::int64_t ncbra, nbls;
    // Contracted buffer with the combinations running fastest, then section, quartet, bra and ket
    // component. Its quartet dimension is the full nbls.
    double* g;
    std::int64_t nsect, section;
    // For each packed position the quartet's number in the block, counted from 1; this links the
    // packed p to the unpacked g and w.
    const std::int32_t* keep;
    std::int64_t nkept, ngcq;
    const double* w;
    // Distance in w between the rows of two successive quartets: ngcq when a section has its own
    // weight array, 10 ngcq when ten sections are interleaved in one.
    std::int64_t wstride;
};

template <bool First, int NG>
[[gnu::always_inline]] inline void section_with(const Section& a)
{
    // For a fixed NG the count is a compile-time constant, which must equal a.ngcq; section_any
    // guarantees that by its switch.
    const std::int64_t ngcq = NG > 0 ? NG : a.ngcq;
    const std::int64_t slot = a.nsect * ngcq, nkept = a.nkept, wstride = a.wstride;
    const std::int32_t* const keep = a.keep;
    const double* const w = a.w;
    for (std::int64_t f = a.f0; f <= a.f1; ++f)
        for (std::int64_t e = a.e0; e <= a.e1; ++e) {
            // With e = 2, f = 3 and ncbra = 4 the column is 9. For nkept = 2, nbls = 5, nsect = 4,
            // ngcq = 2 and section 1, src starts at 18 and dst at 9 * 8 * 5 + 2 = 362; quartet 3
            // then lies 16 words further, at 378.
            const std::int64_t column = (e - 1) + (f - 1) * a.ncbra;
            const double* src = a.p + column * nkept;
            double* dst = a.g + column * slot * a.nbls + a.section * ngcq;
            for (std::int64_t k = 0; k < nkept; ++k) {
                const std::int64_t quartet = keep[k] - 1;
                // src is read by packed position k, but the weights by the quartet's number in the
                // block. Mixing up the two would go unnoticed as long as no quartet is dropped,
                // since both indices then agree.
                scaled_combos<NG>(First, dst + quartet * slot, src[k], w + quartet * wstride, ngcq);
            }
        }
}

// Two, four and eight combinations as vectors of lanes.
template <bool First>
[[gnu::always_inline]] inline void section_any(const Section& a)
{
    // Turns the run-time count into a template argument; any count not listed goes through the
    // scalar loop of scaled_row and gives the same result.
    switch (a.ngcq) {
    case 2: section_with<First, 2>(a); break;
    case 4: section_with<First, 4>(a); break;
    case 8: section_with<First, 8>(a); break;
    default: section_with<First, 0>(a); break;
    }
}

template <bool First>
void section_portable(const Section& a)
{
    section_any<First>(a);
}

// The body is the same as in section_portable. section_any and what it calls are forced inline so
// that the loops become part of this function and are compiled under its attributes. It may be
// entered only when lanes::wide() holds.
template <bool First>
ZAM_WIDE_KERNEL void section_wide(const Section& a)
{
    section_any<First>(a);
}

template <bool First>
void accumulate_section(std::int64_t e0, std::int64_t e1, std::int64_t f0, std::int64_t f1, const double* p,
                        std::int64_t ncbra, std::int64_t nbls, double* g, std::int64_t nsect, std::int64_t section,
                        const std::int32_t* keep, std::int64_t nkept, std::int64_t ngcq, const double* w,
                        std::int64_t wstride)
{
    // The initializer follows the declaration order of Section. Most members are of one integer
    // type, so a reordered member would compile and silently swap dimensions.
    const Section a{e0, e1, f0, f1, p, ncbra, nbls, g, nsect, section, keep, nkept, ngcq, w, wstride};
    if (lanes::wide())
        section_wide<First>(a);
    else
        section_portable<First>(a);
}

// The rows of one gcacc1_rows call.
struct GcRows {
    bool first;
    // n is the number of rows in all batches together and also the length of one column of p; nbls
    // remains the quartet dimension of g.
    std::int64_t eb, fb, ncbra, ncket, nbls, n, ngcq;
    // Row at which each batch begins, counted from 0; a batch ends where the next begins, the last
    // one at n.
    std::span<const std::int64_t> starts;
    const double* p;
    double* g;
    const std::int32_t* keep;
    // One row of ngcq products per row of p, already in row order. Unlike the weights of Section
    // it is not indexed by quartet number.
    const double* cp;
};

// Any combination count, one element of G at a time.
void rows_general(const GcRows& r)
{
    const std::int64_t nb = std::int64_t(r.starts.size()), ngcq = r.ngcq;
    for (std::int64_t f = r.fb; f <= r.ncket; ++f)
        for (std::int64_t e = r.eb; e <= r.ncbra; ++e) {
            const std::int64_t column = (e - 1) + (f - 1) * r.ncbra;
            const double* const src = r.p + column * r.n;
            double* const dst = r.g + column * ngcq * r.nbls;
            for (std::int64_t k = 0; k < nb; ++k) {
                const std::int64_t at = r.starts[std::size_t(k)];
                const std::int64_t end = k + 1 < nb ? r.starts[std::size_t(k + 1)] : r.n;
                // Only the first batch of a first call stores. With starts {0, 2} and n = 5, rows
                // 0 and 1 store and rows 2 to 4 add. A quartet that first appears in a later batch
                // is only added to, so its slots must have been cleared beforehand.
                const bool store = r.first && k == 0;
                for (std::int64_t h = at; h < end; ++h)
                    scaled_row(store, dst + (r.keep[h] - 1) * ngcq, src[h], r.cp + h * ngcq, ngcq);
            }
        }
}

// NB > 0: every batch keeps the block's NB quartets in order, and the
// sums of a column stay in registers across the batches.
template <int NG, int NB>
[[gnu::always_inline]] inline void rows_fixed(const GcRows& r)
{
    using V = Combos<NG>;
    const std::int64_t nb = std::int64_t(r.starts.size()), n = r.n;
    const std::int64_t first_end = nb > 1 ? r.starts[1] : n;
    const bool first = r.first;
    const std::int32_t* const keep = r.keep;
    const double* const cp = r.cp;
    for (std::int64_t f = r.fb; f <= r.ncket; ++f)
        for (std::int64_t e = r.eb; e <= r.ncbra; ++e) {
            const std::int64_t column = (e - 1) + (f - 1) * r.ncbra;
            const double* const src = r.p + column * r.n;
            double* const dst = r.g + column * NG * r.nbls;
            // This branch ignores keep: row k * NB + h belongs to quartet h + 1 by the caller's
            // check, for example row 7 to quartet 2 of batch 2 when NB = 3.
            if constexpr (NB > 0) {
                std::array<V, std::size_t(NB)> acc;
                std::int64_t k = 0;
                if (first) {
                    // The first batch sets the sums instead of adding to them, so the old contents
                    // of g are not read; the loop over the batches then starts at 1. On a later
                    // call the sums start from g and batch 0 is added like the others.
                    for (int h = 0; h < NB; ++h)
                        acc[std::size_t(h)] = first_term<NG>(src[h], cp + h * NG);
                    k = 1;
                } else {
                    for (int h = 0; h < NB; ++h)
                        acc[std::size_t(h)] = lanes::load<V>(dst + h * NG);
                }
                for (; k < nb; ++k)
                    for (int h = 0; h < NB; ++h) {
                        const std::int64_t row = k * NB + h;
                        const double v = src[row];
                        // Skips an exact zero just as scaled_row does, so both routes give the
                        // same sums even where cp holds a NaN or an infinity.
                        if (v != 0.0)
                            acc[std::size_t(h)] = acc[std::size_t(h)] + v * lanes::load<V>(cp + row * NG);
                    }
                // g is written once per column, after the last batch, which is what saves the load
                // and store per row of the branch below.
                for (int h = 0; h < NB; ++h)
                    lanes::store(dst + h * NG, acc[std::size_t(h)]);
            } else {
                // The first batch of a block stores; every later row adds.
                std::int64_t h = 0;
                if (first)
                    for (; h < first_end; ++h)
                        lanes::store(dst + (keep[h] - 1) * NG, first_term<NG>(src[h], cp + h * NG));
                // h is not reset: on a first call it goes on at the end of the first batch, on a
                // later call it starts at row 0.
                for (; h < n; ++h) {
                    const double v = src[h];
                    double* const to = dst + (keep[h] - 1) * NG;
                    if (v != 0.0)
                        lanes::store(to, lanes::load<V>(to) + v * lanes::load<V>(cp + h * NG));
                }
            }
        }
}

template <int NG>
[[gnu::always_inline]] inline void rows_fixed_nb(const GcRows& r, std::int64_t nb)
{
    // Here nb is the quartet count held in registers, not the number of batches; 0 selects the
    // branch that follows the kept list.
    switch (nb) {
    case 1: rows_fixed<NG, 1>(r); break;
    case 2: rows_fixed<NG, 2>(r); break;
    case 3: rows_fixed<NG, 3>(r); break;
    case 4: rows_fixed<NG, 4>(r); break;
    default: rows_fixed<NG, 0>(r); break;
    }
}

template <int NG>
void rows_fixed_any(const GcRows& r, std::int64_t nb)
{
    rows_fixed_nb<NG>(r, nb);
}

template <int NG>
ZAM_WIDE_KERNEL void rows_fixed_wide(const GcRows& r, std::int64_t nb)
{
    rows_fixed_nb<NG>(r, nb);
}

} // namespace

void gcacc1(bool& first, const BlockDesc& d, std::span<const double> p, std::int64_t ncbra, std::int64_t ncket,
            std::int64_t nbls, std::span<double> g, std::span<const std::int32_t> keep, std::int64_t nkept,
            std::int64_t ngcq, std::span<const double> cp)
{
    // nkept = 0 is allowed: the batch then adds nothing, and the span checks are skipped along
    // with the loops.
    if (ngcq < 1 || nkept < 0 || nkept > nbls)
        fatalerr(1, "gcacc1", " kept quartets out of range", nkept, nbls);
    const auto [eb, fb] = first_components("gcacc1", d, ncbra, ncket);
    if (nkept > 0) {
        need("gcacc1", p.size(), nkept * ncbra * ncket, " primitive batch too short");
        need("gcacc1", g.size(), ngcq * nbls * ncbra * ncket, " contracted buffer too short");
        need("gcacc1", keep.size(), nkept, " kept list too short");
        // Needs rows for all nbls quartets even when few are kept, because the row is picked by
        // quartet number.
        need("gcacc1", cp.size(), ngcq * nbls, " coefficient products too short");
        // keep drives unchecked writes into g, so every entry is tested before the first write.
        // The quartets must also be distinct, which is not tested: on a first call the second of
        // two equal entries would overwrite the first.
        for (std::int64_t k = 0; k < nkept; ++k)
            if (keep[std::size_t(k)] < 1 || keep[std::size_t(k)] > nbls)
                fatalerr(1, "gcacc1", " kept quartet out of range", keep[std::size_t(k)], nbls);
        if (first)
            accumulate_section<true>(eb, d.ncbra, fb, d.ncket, p.data(), ncbra, nbls, g.data(), 1, 0, keep.data(),
                                     nkept, ngcq, cp.data(), ngcq);
        else
            accumulate_section<false>(eb, d.ncbra, fb, d.ncket, p.data(), ncbra, nbls, g.data(), 1, 0, keep.data(),
                                      nkept, ngcq, cp.data(), ngcq);
    }
    // Cleared even when nothing was kept, so the next call adds. Quartets that this call did not
    // store must therefore hold zeros before they are added to.
    first = false;
}

// Does in one pass what one gcacc1 call per batch would do, going through all batches of a column
// before the next column. p and g have exactly the descriptor's component counts here, with no
// larger array dimensions.
void gcacc1_rows(bool& first, const BlockDesc& d, std::int64_t nbls, std::span<const std::int64_t> starts,
                 std::int64_t n, std::span<const double> p, std::int64_t ngcq, std::span<double> g,
                 std::span<const std::int32_t> keep, std::span<const double> cp)
{
    const std::int64_t nb = std::int64_t(starts.size());
    if (ngcq < 1 || nb < 1 || n < 1 || starts[0] != 0)
        fatalerr(1, "gcacc1", " no batches in the rows", nb, n);
    // The batches must be non-empty, in rising order and no longer than nbls, and together cover
    // rows 0 to n - 1. For n = 5 and nbls = 3, starts {0, 2} pass, while {0, 4} fail with a batch
    // of four rows.
    for (std::int64_t k = 0; k < nb; ++k) {
        const std::int64_t end = k + 1 < nb ? starts[std::size_t(k + 1)] : n;
        if (end <= starts[std::size_t(k)] || end > n || end - starts[std::size_t(k)] > nbls)
            fatalerr(1, "gcacc1", " kept quartets out of range", end - starts[std::size_t(k)], nbls);
    }
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    const auto [eb, fb] = first_components("gcacc1", d, ncbra, ncket);
    need("gcacc1", p.size(), n * ncbra * ncket, " primitive batch too short");
    need("gcacc1", g.size(), ngcq * nbls * ncbra * ncket, " contracted buffer too short");
    need("gcacc1", keep.size(), n, " kept list too short");
    need("gcacc1", cp.size(), ngcq * n, " coefficient products too short");
    for (std::int64_t h = 0; h < n; ++h)
        if (keep[std::size_t(h)] < 1 || keep[std::size_t(h)] > nbls)
            fatalerr(1, "gcacc1", " kept quartet out of range", keep[std::size_t(h)], nbls);
    const GcRows rows{first, eb, fb, ncbra, ncket, nbls, n, ngcq, starts, p.data(), g.data(), keep.data(), cp.data()};
    // Blocks of one to four quartets whose batches all keep every quartet
    // (the usual f and g blocks of a large basis set with its generally
    // contracted s and p shells) hold their combinations in registers
    // across the batches.
    bool all_full = nbls <= 4 && n == nb * nbls;
    // Tests that the kept lists read 1 to nbls in every batch and that the batches begin at
    // multiples of nbls. With nbls = 2 and three batches, keep must be 1 2 1 2 1 2 and starts 0 2
    // 4. The size test before it keeps h / nbls within starts.
    for (std::int64_t h = 0; all_full && h < n; ++h)
        all_full = keep[std::size_t(h)] == h % nbls + 1 && (h % nbls != 0 || starts[std::size_t(h / nbls)] == h);
    const std::int64_t fixed_nb = all_full ? nbls : 0;
    const bool wide = lanes::wide();
    // Other combination counts take rows_general, which follows the kept list and makes no use of
    // fixed_nb.
    switch (ngcq) {
    case 2: wide ? rows_fixed_wide<2>(rows, fixed_nb) : rows_fixed_any<2>(rows, fixed_nb); break;
    case 4: wide ? rows_fixed_wide<4>(rows, fixed_nb) : rows_fixed_any<4>(rows, fixed_nb); break;
    case 8: wide ? rows_fixed_wide<8>(rows, fixed_nb) : rows_fixed_any<8>(rows, fixed_nb); break;
    default: rows_general(rows); break;
    }
    first = false;
}

void gcclear(const BlockDesc& d, std::span<double> g, std::int64_t ngcq, std::int64_t nsect, std::int64_t nbls,
             std::int64_t ncbra, std::int64_t ncket, const I4View& list, std::int64_t n)
{
    // An empty list returns before any check, so the other arguments are not looked at in that
    // case.
    if (n < 1)
        return;
    if (ngcq < 1 || nsect < 1 || n > nbls)
        fatalerr(1, "gcclear", " inconsistent dimensions", ngcq * nsect, n);
    // The ket loop runs to the descriptor's count; ncket is not needed.
    (void)ncket;
    // The descriptor's own ket count is passed as the dimension, so only the bra dimension is
    // really compared.
    const auto [eb, fb] = first_components("gcclear", d, ncbra, d.ncket);
    const std::int64_t slot = ngcq * nsect;
    need("gcclear", g.size(), slot * nbls * ncbra * d.ncket, " contracted buffer too short");
    for (std::int64_t m = 1; m <= n; ++m)
        if (list.get(m) < 1 || list.get(m) > nbls)
            fatalerr(1, "gcclear", " quartet out of range", list.get(m), nbls);
    for (std::int64_t f = fb; f <= d.ncket; ++f)
        for (std::int64_t e = eb; e <= d.ncbra; ++e)
            for (std::int64_t m = 1; m <= n; ++m) {
                // Clears all sections and combinations of a quartet in one run. With slot = 8,
                // nbls = 5, ncbra = 4, quartet 3, e = 2 and f = 3 the run starts at 8 * (2 + 5 *
                // 9) = 376, matching the layout used by section_with.
                const std::int64_t start = slot * ((list.get(m) - 1) + nbls * ((e - 1) + ncbra * (f - 1)));
                zerovec(g.subspan(std::size_t(start)), slot);
            }
}


// Accumulates one primitive batch into four sections of g: section 0 with the plain products,
// sections 1 to 3 with the weights wa, wb and wc. All four read the same p and differ only in
// weights and component range.
void gcacc4(bool& first, const BlockDesc& d, std::span<const double> p, std::int64_t ncbra, std::int64_t ncket,
            std::int64_t nbls, std::span<double> g, std::span<const std::int32_t> keep, std::int64_t nkept,
            std::int64_t ngcq, std::span<const double> cp, std::span<const double> wa, std::span<const double> wb,
            std::span<const double> wc)
{
    if (ngcq < 1 || nkept < 0 || nkept > nbls)
        fatalerr(1, "gcacc4", " kept quartets out of range", nkept, nbls);
    const auto [eb, fb] = first_components("gcacc4", d, ncbra, ncket);
    if (nkept > 0) {
        need("gcacc4", p.size(), nkept * ncbra * ncket, " primitive batch too short");
        need("gcacc4", g.size(), 4 * ngcq * nbls * ncbra * ncket, " contracted buffer too short");
        need("gcacc4", keep.size(), nkept, " kept list too short");
        for (const std::span<const double> w : {cp, wa, wb, wc})
            need("gcacc4", w.size(), ngcq * nbls, " weights too short");
        for (std::int64_t k = 0; k < nkept; ++k)
            if (keep[std::size_t(k)] < 1 || keep[std::size_t(k)] > nbls)
                fatalerr(1, "gcacc4", " kept quartet out of range", keep[std::size_t(k)], nbls);
        // Last component below the top degree on each side; the top degree itself runs from there
        // to ncbra or ncket.
        const std::int64_t etop = ioffd(d.lsbra), ftop = ioffd(d.lsket);
        const std::int64_t e1 = d.ncbra, f1 = d.ncket;
        const double* weights[4] = {cp.data(), wa.data(), wb.data(), wc.data()};
        for (std::int64_t s = 0; s < 4; ++s) {
            // The first call stores the full range in all sections, so that no component between
            // the first and last one is left unset for the kept quartets.
            if (first) {
                accumulate_section<true>(eb, e1, fb, f1, p.data(), ncbra, nbls, g.data(), 4, s, keep.data(), nkept,
                                         ngcq, weights[s], ngcq);
                continue;
            }
            // Later calls add only where a section is accumulated: sections 1 and 2 reach the top
            // degree on the bra side, section 3 on the ket side, section 0 on neither. Outside
            // these ranges a section holds just the first call's share, so a reader must keep
            // within them.
            const std::int64_t ehi = s == 1 || s == 2 ? e1 : etop;
            const std::int64_t fhi = s == 3 ? f1 : ftop;
            accumulate_section<false>(eb, ehi, fb, fhi, p.data(), ncbra, nbls, g.data(), 4, s, keep.data(), nkept,
                                      ngcq, weights[s], ngcq);
        }
    }
    first = false;
}

void gcacc10(bool& first, const BlockDesc& d, std::span<const double> p, std::int64_t ncbra, std::int64_t ncket,
             std::int64_t nbls, std::span<double> g, std::span<const std::int32_t> keep, std::int64_t nkept,
             std::int64_t ngcq, std::span<const double> w)
{
    if (ngcq < 1 || nkept < 0 || nkept > nbls)
        fatalerr(1, "gcacc10", " kept quartets out of range", nkept, nbls);
    const auto [eb, fb] = first_components("gcacc10", d, ncbra, ncket);
    if (nkept > 0) {
        need("gcacc10", p.size(), nkept * ncbra * ncket, " primitive batch too short");
        need("gcacc10", g.size(), 10 * ngcq * nbls * ncbra * ncket, " contracted buffer too short");
        need("gcacc10", keep.size(), nkept, " kept list too short");
        // One array carries the weights of all ten sections, interleaved per quartet, in contrast
        // to the four separate arrays of gcacc4.
        need("gcacc10", w.size(), 10 * ngcq * nbls, " weights too short");
        for (std::int64_t k = 0; k < nkept; ++k)
            if (keep[std::size_t(k)] < 1 || keep[std::size_t(k)] > nbls)
                fatalerr(1, "gcacc10", " kept quartet out of range", keep[std::size_t(k)], nbls);
        // Below the top degree of a side, and the whole side.
        const std::int64_t etop = ioffd(d.lsbra), ftop = ioffd(d.lsket);
        const std::int64_t e1 = d.ncbra, f1 = d.ncket;
        struct Rect {
            std::int64_t e0, e1, f0, f1;
        };
        for (std::int64_t s = 0; s < 10; ++s) {
            // Sections 5-10 cover everything but the corner where both
            // sides are at their top degree: two rectangles.
            Rect r[2] = {{eb, etop, fb, ftop}, {1, 0, 1, 0}};
            // Sections 1 to 3 take the same ranges as in gcacc4, and section 0 keeps the default
            // below both top degrees.
            if (s == 1 || s == 2)
                r[0] = {eb, e1, fb, ftop};
            else if (s == 3)
                r[0] = {eb, etop, fb, f1};
            else if (s >= 4) {
                r[0] = {eb, e1, fb, ftop};
                // Starts just past the first rectangle's ket range, so no component is stored or
                // added twice. If both sides run from 2 to 10 with etop = ftop = 4, the rectangles
                // hold 27 and 18 of the 81 pairs, and the corner of 36 is left out.
                r[1] = {eb, etop, ftop + 1, f1};
            }
            // The unused second rectangle has its end below its start and runs no iteration.
            for (const Rect& x : r) {
                // Unlike gcacc4, the first call stores only inside the rectangles too; components
                // outside them keep whatever g held.
                if (first)
                    accumulate_section<true>(x.e0, x.e1, x.f0, x.f1, p.data(), ncbra, nbls, g.data(), 10, s,
                                             keep.data(), nkept, ngcq, w.data() + s * ngcq, 10 * ngcq);
                else
                    accumulate_section<false>(x.e0, x.e1, x.f0, x.f1, p.data(), ncbra, nbls, g.data(), 10, s,
                                              keep.data(), nkept, ngcq, w.data() + s * ngcq, 10 * ngcq);
            }
        }
    }
    first = false;
}

// Chooses the accumulation by task: "forc" fills four sections, "hess" ten, and any other code
// one. For the two derivative tasks it first builds the weights from the exponent factors and, on
// a first call, clears the quartets that were dropped.
void contgen(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::int64_t ncbra, std::int64_t ncket, const std::array<std::int64_t, 4>& prim, std::int64_t ngcq,
             std::span<const double> p, std::span<double> g, std::span<const std::int32_t> keep,
             std::span<const double> cp, const GradFactors& factors)
{
    const std::string_view code = task.substr(0, std::min<std::size_t>(4, task.size()));
    const bool hessian = code == "hess";
    if (code != "forc" && !hessian) {
        // This path clears nothing: the slots of quartets missing from keep are left as they are,
        // even on a first call.
        gcacc1(first, d, p, ncbra, ncket, nbls, g, keep, nkept, ngcq, cp);
        return;
    }
    // Tested here because the weight loops below read keep and cp before gcacc4 or gcacc10 runs
    // its own checks.
    if (nkept < 0 || nkept > nbls || std::int64_t(keep.size()) < nkept || std::int64_t(cp.size()) < ngcq * nbls)
        fatalerr(1, "contgen", " kept quartets out of range", nkept, nbls);
    // Looks up a factor by an index counted from 1; an index outside the array is fatal.
    const auto factor = [&](std::span<const double> x, std::int64_t i) {
        if (i < 1 || i > std::int64_t(x.size()))
            fatalerr(1, "contgen", " exponent factor out of range", i, std::int64_t(x.size()));
        return x[std::size_t(i - 1)];
    };
    // On a first call the kept quartets are stored, but the dropped ones are not written at all,
    // and later batches may add to them. Clearing the complement of keep gives those sums their
    // zero start.
    const auto clear_dropped = [&](std::int64_t nsect) {
        const std::vector<std::int32_t> dropped = complement_of(nbls, keep.first(std::size_t(nkept)));
        // The list is needed only by gcclear, so its reservation is released before the lambda
        // returns and the pool's top is unchanged for the caller.
        const std::int64_t ilist = getimem(std::int64_t(dropped.size()));
        const I4View list = i4view(ilist, std::int64_t(dropped.size()));
        for (std::size_t m = 0; m < dropped.size(); ++m)
            list.set(std::int64_t(m + 1), dropped[m]);
        gcclear(d, g, ngcq, nsect, nbls, ncbra, ncket, list, std::int64_t(dropped.size()));
        retmem(1);
    };
    if (hessian) {
        // W(l, s, K): the coefficient products times 1, fa, fb, fc and the
        // six factor products, for the kept quartets only.
        std::vector<double> w(std::size_t(10 * ngcq * nbls), 0.0);
        for (std::int64_t h = 1; h <= nkept; ++h) {
            const std::int64_t quartet = keep[std::size_t(h - 1)];
            if (quartet < 1 || quartet > nbls)
                fatalerr(1, "contgen", " kept quartet out of range", quartet, nbls);
            // With route1 the factors are stored per kept quartet, so the index is the packed
            // position h and not the quartet's number. Otherwise the whole batch shares the one
            // primitive index in prim.
            const std::int64_t i1 = factors.route1 ? h : prim[0];
            const std::int64_t i2 = factors.route1 ? h : prim[1];
            const std::int64_t i3 = factors.route1 ? h : prim[2];
            const double fa = factor(factors.xa, i1), fb = factor(factors.xb, i2), fc = factor(factors.xc, i3);
            // The order fixes the meaning of sections 0 to 9: one, the three factors, the mixed
            // products, the squares. For fa = 2, fb = 3 and fc = 5 it reads 1, 2, 3, 5, 6, 10, 15,
            // 4, 9, 25.
            const double f[10] = {1.0, fa, fb, fc, fa * fb, fa * fc, fb * fc, fa * fa, fb * fb, fc * fc};
            for (std::int64_t l = 0; l < ngcq; ++l) {
                const double c = cp[std::size_t((quartet - 1) * ngcq + l)];
                // Must match the stride and offset that gcacc10 passes on: with ngcq = 2, quartet
                // 3, section 4 and l = 1 the word is 1 + 2 * (4 + 20) = 49.
                for (std::int64_t s = 0; s < 10; ++s)
                    w[std::size_t(l + ngcq * (s + 10 * (quartet - 1)))] = f[s] * c;
            }
        }
        // Has to come before gcacc10, which resets first. With nkept = 0 every quartet is cleared
        // here, and gcacc10 then stores nothing.
        if (first && nkept < nbls)
            clear_dropped(10);
        gcacc10(first, d, p, ncbra, ncket, nbls, g, keep, nkept, ngcq, w);
        return;
    }
    // The exponent-weighted copies of the coefficient products, for the
    // kept quartets only.
    std::vector<double> w(std::size_t(3 * ngcq * nbls), 0.0);
    // The three spans are slices of one vector and stay valid only while w lives and keeps its
    // size.
    const std::span<double> wa(w.data(), std::size_t(ngcq * nbls));
    const std::span<double> wb(w.data() + ngcq * nbls, std::size_t(ngcq * nbls));
    const std::span<double> wc(w.data() + 2 * ngcq * nbls, std::size_t(ngcq * nbls));
    for (std::int64_t h = 1; h <= nkept; ++h) {
        const std::int64_t quartet = keep[std::size_t(h - 1)];
        if (quartet < 1 || quartet > nbls)
            fatalerr(1, "contgen", " kept quartet out of range", quartet, nbls);
        const std::int64_t i1 = factors.route1 ? h : prim[0];
        const std::int64_t i2 = factors.route1 ? h : prim[1];
        const std::int64_t i3 = factors.route1 ? h : prim[2];
        const double fa = factor(factors.xa, i1), fb = factor(factors.xb, i2), fc = factor(factors.xc, i3);
        for (std::int64_t l = 0; l < ngcq; ++l) {
            // wa, wb and wc use the index of cp, by quartet number, so gcacc4 can treat all four
            // arrays alike. Rows of dropped quartets stay zero and are not read.
            const std::size_t at = std::size_t((quartet - 1) * ngcq + l);
            wa[at] = fa * cp[at];
            wb[at] = fb * cp[at];
            wc[at] = fc * cp[at];
        }
    }
    // As for "hess", but with four sections; the section count must agree with the function called
    // next, since it sets the stride of g.
    if (first && nkept < nbls)
        clear_dropped(4);
    gcacc4(first, d, p, ncbra, ncket, nbls, g, keep, nkept, ngcq, cp, wa, wb, wc);
}

} // namespace zam
