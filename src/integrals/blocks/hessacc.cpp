// Ten-section accumulation of second-derivative blocks (see hessacc.hpp).
// One walk serves every member: the store and add calls, scalar and per-row
// factors, and blocks in which screening kept every quartet run separate
// instances, so the innermost loop over the batch rows tests nothing.
#include "integrals/blocks/hessacc.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zam {

namespace {

// Bra and ket excess limits of sections 1..10 (index 0 unused).
constexpr int bra_limit[11] = {0, 0, 1, 1, 0, 2, 1, 1, 2, 2, 0};
// The limits follow from the section weights: each factor fa or fb raises the bra by one and each
// fc the ket by one. Section 6, weighted by fa * fc, therefore has limits 1 and 1, section 8 with
// fa * fa has 2 and 0, and section 10 with fc * fc has 0 and 2. Changing the section order means
// changing these tables, scalar_sections and hessprod together.
constexpr int ket_limit[11] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2};

// The component range of each excess band of one side.
struct Bands {
    std::int64_t lo[3], hi[3];
};

Bands bands(std::int32_t lmx, std::int32_t ls, std::int64_t nc)
{
    // The bands join without gap or overlap, since each starts one past the end of the band
    // before. Band 0 begins at the block's lowest level, bands 1 and 2 hold the one and two levels
    // of excess.
    return {{ioffd(lmx) + 1, ioffd(ls - 1) + 1, ioffd(ls) + 1}, {ioffd(ls - 1), ioffd(ls), nc}};
}

// The weight of one section: a scalar for the batch, or one per batch row.
struct Weight {
    // Stays null for a scalar weight; in the per-row form it points at nkept factors owned by the
    // caller, which must outlive the walk.
    const double* rows = nullptr;
    double value = 1.0;
};

// The sections s0..s1 (1-based, global numbers) that one call writes.
struct Sections {
    int s0 = 1, s1 = 10;
    // Indexed by the global section number, so entry 0 is unused and a call for sections 5..10
    // still reads w[5]..w[10].
    Weight w[11];
};

// Each column of the batch is visited once and serves all requested sections before the next is
// read. The bound bx + by <= 2 drops the band pairs that no section can take. In kept rows,
// columns outside a section's limits are left untouched.
template <bool Store, bool Full, bool Rows>
void walk(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, const double* p, double* g,
          const std::int32_t* keep, std::span<const std::int32_t> drop, const Sections& sec)
{
    const std::int64_t ncbra = d.ncbra;
    const std::int64_t sect = nbls * ncbra * d.ncket;
    const Bands bb = bands(d.lmxbra, d.lsbra, d.ncbra);
    const Bands kb = bands(d.lmxket, d.lsket, d.ncket);
    for (int by = 0; by <= 2; ++by)
        for (std::int64_t f = kb.lo[by]; f <= kb.hi[by]; ++f)
            for (int bx = 0; bx + by <= 2; ++bx)
                for (std::int64_t e = bb.lo[bx]; e <= bb.hi[bx]; ++e) {
                    const std::int64_t column = (e - 1) + (f - 1) * ncbra;
                    // The batch is packed over kept quartets while the sections span the whole
                    // block, hence the two strides. With ncbra = 20, e = 3 and f = 2 the column is
                    // 22; for nkept = 5 and nbls = 8 it starts at word 110 of p and word 176 of
                    // its section.
                    const double* __restrict src = p + column * nkept;
                    for (int s = sec.s0; s <= sec.s1; ++s) {
                        if (bx > bra_limit[s] || by > ket_limit[s])
                            continue;
                        // The destination counts sections from s0, so in a call for 5..10 section
                        // 7 is the third one in g.
                        double* __restrict dst = g + (s - sec.s0) * sect + column * nbls;
                        const double* __restrict wr = sec.w[s].rows;
                        const double wv = sec.w[s].value;
                        weighted_row<Store, Full, Rows>(dst, src, wr, wv, keep, nkept);
                    }
                    // A storing call must also clear the rows that screening removed, because
                    // later calls add to whatever is there. Adding calls skip this, as a dropped
                    // quartet contributes nothing.
                    if constexpr (Store && !Full)
                        for (int s = sec.s0; s <= sec.s1; ++s) {
                            double* dst = g + (s - sec.s0) * sect + column * nbls;
                            for (const std::int32_t k : drop)
                                dst[k - 1] = 0.0;
                        }
                }
}

void need(std::string_view label, std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, label, what, words, std::int64_t(have));
}

// The lists are the caller's: a quartet outside the block, named twice or
// not at all would be written out of place or left with stale values.
// Returns true when keep is 1..nbls in order (nothing to zero).
bool check_lists(std::string_view label, std::int64_t nbls, std::int64_t nkept, std::span<const std::int32_t> keep,
                 std::span<const std::int32_t> drop)
{
    if (nkept < 0 || nkept > nbls)
        fatalerr(1, label, " kept quartets out of range", nkept, nbls);
    need(label, keep.size(), nkept, " kept list too short");
    // Together with the range and duplicate tests below, the matching count proves that every
    // quartet is named exactly once: nbls distinct numbers within 1..nbls leave none out.
    if (nkept + std::int64_t(drop.size()) != nbls)
        fatalerr(1, label, " kept and complement lists do not cover the block", nkept + std::int64_t(drop.size()),
                 nbls);
    std::vector<char> seen(std::size_t(nbls), 0);
    bool identity = true;
    const auto mark = [&](std::int32_t k) {
        if (k < 1 || k > nbls)
            fatalerr(1, label, " quartet out of range", k, nbls);
        if (seen[std::size_t(k - 1)] != 0)
            fatalerr(1, label, " quartet listed twice", k, nbls);
        seen[std::size_t(k - 1)] = 1;
    };
    for (std::int64_t h = 0; h < nkept; ++h) {
        mark(keep[std::size_t(h)]);
        // Order matters as well as content: 1, 2, 3 in a block of three counts as full, but 2, 1,
        // 3 does not and takes the path that uses the keep list, with an empty complement.
        identity = identity && keep[std::size_t(h)] == h + 1;
    }
    for (const std::int32_t k : drop)
        mark(k);
    return identity && nkept == nbls;
}

void run(std::string_view label, bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept,
         std::span<const double> p, std::span<double> g, std::span<const std::int32_t> keep,
         std::span<const std::int32_t> drop, const Sections& sec, bool rows)
{
    // Sections 5, 8 and 9 use bra excess 2 and section 10 ket excess 2, so each side must be
    // summed at least two levels above its lowest: lmxbra = 2 needs lsbra of 4 or more.
    if (d.lmxbra < 1 || d.lmxket < 1 || d.lsbra < d.lmxbra + 2 || d.lsket < d.lmxket + 2)
        fatalerr(1, label, " levels of the block not those of a second-derivative task", d.lsbra, d.lsket);
    const bool full = check_lists(label, nbls, nkept, keep, drop);
    const std::int64_t sect = nbls * d.ncbra * d.ncket;
    need(label, p.size(), nkept * d.ncbra * d.ncket, " primitive batch too short");
    need(label, g.size(), (sec.s1 - sec.s0 + 1) * sect, " derivative sections too short");
    const double* pp = p.data();
    double* gp = g.data();
    const std::int32_t* kp = keep.data();
    // Storing, fullness and the kind of weight are settled here, once per batch, by choosing among
    // eight instances.
    if (first) {
        if (full && rows)
            walk<true, true, true>(d, nbls, nkept, pp, gp, kp, drop, sec);
        else if (full)
            walk<true, true, false>(d, nbls, nkept, pp, gp, kp, drop, sec);
        else if (rows)
            walk<true, false, true>(d, nbls, nkept, pp, gp, kp, drop, sec);
        else
            walk<true, false, false>(d, nbls, nkept, pp, gp, kp, drop, sec);
        // Cleared even when nkept is 0: the storing walk has then zeroed the rows through the
        // complement list, so the next batch can add.
        first = false;
        return;
    }
    if (full && rows)
        walk<false, true, true>(d, nbls, nkept, pp, gp, kp, drop, sec);
    else if (full)
        walk<false, true, false>(d, nbls, nkept, pp, gp, kp, drop, sec);
    else if (rows)
        walk<false, false, true>(d, nbls, nkept, pp, gp, kp, drop, sec);
    else
        walk<false, false, false>(d, nbls, nkept, pp, gp, kp, drop, sec);
}

Sections scalar_sections(int s0, int s1, double fa, double fb, double fc, const std::array<double, 6>& e)
{
    Sections sec;
    sec.s0 = s0;
    sec.s1 = s1;
    // Entry s is the weight of section s. Callers that write only some sections pass zeros for the
    // rest, which the walk does not read because it stays within s0..s1.
    const double values[11] = {0.0, 1.0, fa, fb, fc, e[0], e[1], e[2], e[3], e[4], e[5]};
    for (int s = 1; s <= 10; ++s)
        sec.w[s].value = values[s];
    return sec;
}

} // namespace

std::array<double, 6> hessprod(double fa, double fb, double fc)
{
    // The order is that of sections 5..10. For fa = 2, fb = 3, fc = 5 the result is 6, 10, 15, 4,
    // 9, 25.
    return {fa * fb, fa * fc, fb * fc, fa * fa, fb * fb, fc * fc};
}

void hessacc1(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop, double fa,
              double fb, double fc)
{
    run("hessacc1", first, d, nbls, nkept, p, g, keep, drop, scalar_sections(1, 4, fa, fb, fc, {}), false);
}

void hessacc2(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop,
              const std::array<double, 6>& eprod)
{
    // Here g begins at section 5, not at section 1, and holds six sections.
    run("hessacc2", first, d, nbls, nkept, p, g, keep, drop, scalar_sections(5, 10, 0.0, 0.0, 0.0, eprod), false);
}

void hessboth(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop,
              std::span<const double> xa, std::int64_t ia, std::span<const double> xb, std::int64_t ib,
              std::span<const double> xc, std::int64_t ic)
{
    const auto at = [](std::span<const double> x, std::int64_t i) {
        if (i < 1 || i > std::int64_t(x.size()))
            fatalerr(1, "hessboth", " primitive outside the exponent table", i, std::int64_t(x.size()));
        return x[std::size_t(i - 1)];
    };
    const double fa = at(xa, ia), fb = at(xb, ib), fc = at(xc, ic);
    const std::int64_t sect = nbls * d.ncbra * d.ncket;
    // Tested before anything is written, and before subspan below, whose offset of four sections
    // must lie within g.
    need("hessboth", g.size(), 10 * sect, " derivative sections too short");
    bool flag = first;
    hessacc1(flag, d, nbls, nkept, p, g, keep, drop, fa, fb, fc);
    // Both halves must see the caller's original flag. Had the first call's cleared flag been
    // passed on, sections 5..10 would be added to storage that was not yet set.
    flag = first;
    hessacc2(flag, d, nbls, nkept, p, g.subspan(std::size_t(4 * sect)), keep, drop, hessprod(fa, fb, fc));
    first = flag;
}

void sgacc10x(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop, double fa,
              double fb, double fc)
{
    // Covers the same ten sections as hessboth, but in one walk, so the batch is read once instead
    // of twice.
    run("sgacc10x", first, d, nbls, nkept, p, g, keep, drop, scalar_sections(1, 10, fa, fb, fc, hessprod(fa, fb, fc)),
        false);
}

void sgacc10s(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> g, std::span<const std::int32_t> keep, std::span<const std::int32_t> drop,
              std::span<const double> fa, std::span<const double> fb, std::span<const double> fc)
{
    // A negative count is raised to 0 only so that the vector sizes below stay valid; run still
    // receives nkept itself and rejects it.
    const std::int64_t n = std::max<std::int64_t>(nkept, 0);
    for (const std::span<const double> x : {fa, fb, fc})
        need("sgacc10s", x.size(), n, " exponent factors too short");
    // The products once per row, six vectors of nkept.
    std::vector<double> eprod(std::size_t(6 * n));
    // Row h is the position in the batch, not the quartet number, so the factors must be packed in
    // the order of the keep list. With n = 3, product k = 2 of row h = 1 lands at word 7.
    for (std::int64_t h = 0; h < n; ++h) {
        const std::array<double, 6> e = hessprod(fa[std::size_t(h)], fb[std::size_t(h)], fc[std::size_t(h)]);
        for (std::size_t k = 0; k < 6; ++k)
            eprod[k * std::size_t(n) + std::size_t(h)] = e[k];
    }
    // Section 1 has weight one, but the per-row instances are used for all ten sections, so it
    // needs a vector of its own.
    std::vector<double> ones(std::size_t(n), 1.0);
    Sections sec;
    sec.w[1].rows = ones.data();
    sec.w[2].rows = fa.data();
    sec.w[3].rows = fb.data();
    sec.w[4].rows = fc.data();
    // Sections 5..10 point into eprod, which therefore has to keep its size and stay alive until
    // run returns.
    for (int k = 0; k < 6; ++k)
        sec.w[5 + k].rows = eprod.data() + k * n;
    run("sgacc10s", first, d, nbls, nkept, p, g, keep, drop, sec, true);
}

} // namespace zam
