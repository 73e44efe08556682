// Bra and ket pair data of a quartet block (see pairdata.hpp).
#include "integrals/blocks/pairdata.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/recindex.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace zam {

namespace {

// Stride of the centre table. Words 2 to 4 of a record are read as the coordinates, so atom 3
// starts at offset 10 and its coordinates lie at offsets 11, 12 and 13.
constexpr std::int64_t nuc_words = 5;

// One side of the block as the side routines need it.
struct Side {
    // Selects the array set (intblk().bra or .ket), the names the maxima are stored under and
    // whether sigma enters the coefficients.
    bool bra = true;
    // Positions within the pair block, both ends included. last < first means an empty side, which
    // is also the default state.
    std::int64_t block = 0, first = 1, last = 0;
    // Added to the shell index of the descriptor arrays: the side's two shells are entries pos and
    // pos + 1 of kprim, kclass, kgcx and klvl.
    std::int64_t pos = 0; // 0 for the bra positions 1, 2; 2 for the ket's 3, 4
    double sigma = 1.0;   // applied on the ket side only
};

struct Tables {
    std::span<double> basis;
    std::span<double> nuc;
};

Tables tables()
{
    const IntTask& task = inttask();
    return {work_span(task.ibas, task.nsh * basdat_words), work_span(task.inuc, task.na * nuc_words)};
}

// Both indices are 1-based. Callers pass p1 + i with i from 1, so the value stored for a shell is
// the number of primitives before its first one. Word 1 is the exponent and the coefficients start
// at word 2.
double bas(const Tables& t, std::int64_t prim, std::int64_t word)
{
    return t.basis[std::size_t((prim - 1) * basdat_words + word - 1)];
}

std::array<double, 3> centre_of(const Tables& t, std::int64_t atom)
{
    // Reached with 0 when neither shell of a pair has a centre, because pair_centres has by then
    // replaced a single missing one. Both shells then sit at the origin and their difference is
    // zero.
    if (atom <= 0)
        return {0.0, 0.0, 0.0};
    const std::size_t at = std::size_t((atom - 1) * nuc_words);
    return {t.nuc[at + 1], t.nuc[at + 2], t.nuc[at + 3]};
}

// A shell without a centre sits on its partner's centre.
void pair_centres(const Tables& t, const InxTable& inx, std::int64_t s1, std::int64_t s2, std::array<double, 3>& a,
                  std::array<double, 3>& b)
{
    std::int64_t c1 = inx.get(s1, 2);
    std::int64_t c2 = inx.get(s2, 2);
    // With c1 = 0 and c2 = 7 both become 7, so a - b vanishes and so do the shift numerators
    // formed from it. The second test can only change anything when c1 was nonzero from the start.
    if (c1 == 0)
        c1 = c2;
    if (c2 == 0)
        c2 = c1;
    a = centre_of(t, c1);
    b = centre_of(t, c2);
}

bool doubled_exponents()
{
    // A search limited to position 0 can match only at the start, so these are prefix tests: any
    // task name beginning with either word counts.
    const std::string& w = intblk().where;
    return w.rfind("forc", 0) == 0 || w.rfind("hess", 0) == 0;
}

// Geometry of one primitive pair, shared by both routes.
struct PrimGeom {
    std::array<double, 3> centre, shift, wsum;
};

// r must be the reciprocal of alpha + beta for this very primitive pair. In one coordinate, alpha
// = 1, beta = 3, r = 0.25, a = 0 and b = 4 give centre 3, weighted sum 12, and shift 3 from a or
// -1 from b.
PrimGeom prim_geom(const std::array<double, 3>& a, const std::array<double, 3>& b, double alpha, double beta,
                   double r, bool shift_from_a)
{
    PrimGeom g{};
    for (std::size_t c = 0; c < 3; ++c) {
        g.centre[c] = a[c] * (alpha * r) + b[c] * (beta * r);
        g.shift[c] = g.centre[c] - (shift_from_a ? a[c] : b[c]);
        g.wsum[c] = alpha * a[c] + beta * b[c];
    }
    return g;
}

// Largest shift component in magnitude, but at least 1, so a short shift cannot lower a screening
// estimate: (0.2, -3, 1) gives 3 and (0.2, 0.1, 0) gives 1.
double shift_scale(const std::array<double, 3>& s)
{
    return std::max({1.0, std::abs(s[0]), std::abs(s[1]), std::abs(s[2])});
}

void publish(bool bra, double max1, double max2)
{
    // A bra call stores its maxima under the ket names as well. They stand when the ket is only an
    // alias of the bra and no ket call follows; a ket call overwrites them. The bra must therefore
    // be done before the ket, or it would replace the ket's values.
    if (bra) {
        setrval("boamax", 2.0 * max1);
        setrval("rapbmax", max2);
    }
    setrval("docmax", 2.0 * max1);
    setrval("rcpdmax", max2);
}

// Route 2: one side. pp: exponent sums, reciprocals, prefactors; npb the
// leading dimension of the prefactors.
std::array<double, 2> pairside2(const PairDataArgs& args, const Side& s, const std::array<std::int64_t, 3>& pp,
                                std::int64_t npb)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    PairArrays& arr = s.bra ? blk.bra : blk.ket;
    const std::size_t pa = std::size_t(s.pos), pb = pa + 1;
    const std::int64_t na = d.kprim[pa], nb = d.kprim[pb], h = na * nb;
    const std::int64_t np = s.last - s.first + 1;
    // An empty side publishes zero maxima and leaves its arrays and the coefficient tables
    // untouched.
    if (np <= 0) {
        publish(s.bra, 0.0, 0.0);
        return {0.0, 0.0};
    }
    const Tables t = tables();
    const InxTable& inx = args.inx;
    const bool sp1 = d.kclass[pa] == 3, sp2 = d.kclass[pb] == 3;
    const std::int64_t ga = d.kgcx[pa], gb = d.kgcx[pb];
    // Summed over all four shells, not just this side's two. One generally contracted ket shell
    // thus sends the bra through the general branch too, where ga = gb = 0 simply gives one
    // coefficient product per primitive pair.
    const std::int64_t gsum = d.kgcx[0] + d.kgcx[1] + d.kgcx[2] + d.kgcx[3];
    // The shift is measured from the shell of higher level, the first one on a tie. The weights of
    // the shift numerators further down use the same flag, and the two must agree.
    const bool shift_from_a = d.klvl[pa] >= d.klvl[pb];

    // Coefficient tables from the first pair of the range.
    PairDataState& st = pairdata();
    st.bound.assign(std::size_t(h), 0.0);
    st.product.assign(std::size_t(h), 0.0);
    {
        // The exponents and coefficients taken here serve the whole range, so this route requires
        // that all pairs of the block share the primitives of the first. Only the geometry and the
        // prefactors are taken pair by pair.
        const std::int32_t ij = args.blocks.pair(s.block, s.first);
        const std::int64_t s1 = args.blocks.pairsh1.get(ij), s2 = args.blocks.pairsh2.get(ij);
        const std::int64_t p1 = inx.get(s1, 1), p2 = inx.get(s2, 1);
        const std::span<double> e1 = work_span(arr.exp1, na), e2 = work_span(arr.exp2, nb);
        for (std::int64_t i = 1; i <= na; ++i)
            e1[std::size_t(i - 1)] = bas(t, p1 + i, 1);
        for (std::int64_t j = 1; j <= nb; ++j)
            e2[std::size_t(j - 1)] = bas(t, p2 + j, 1);
        if (gsum == 0) {
            const std::span<double> r1 = work_span(arr.ratio1, na), r2 = work_span(arr.ratio2, nb);
            const std::span<double> rp = work_span(arr.ratprod, (sp1 && sp2) ? h : 0);
            for (std::int64_t i = 1; i <= na; ++i) {
                const double cs = bas(t, p1 + i, 2), cp = bas(t, p1 + i, 3);
                // For an sp shell (class 3) the product carries the p coefficient and the ratio
                // s/p is kept beside it. With cs = 0.6 and cp = 0.3 the ratio is 2, and 2 times
                // 0.3 gives the s coefficient back. The p coefficient must not be zero there.
                r1[std::size_t(i - 1)] = sp1 ? cs / cp : cs;
                const double ci = (sp1 ? cp : cs) * (s.bra ? 1.0 : s.sigma);
                const double bi = std::max(std::abs(cs), std::abs(cp));
                for (std::int64_t j = 1; j <= nb; ++j) {
                    const std::size_t k = std::size_t((i - 1) * nb + j - 1);
                    const double ds = bas(t, p2 + j, 2), dp = bas(t, p2 + j, 3);
                    // The bound takes the larger magnitude of the two coefficient words of each
                    // shell. It leaves out sigma, which enters only the product, so the screening
                    // values do not carry the factor 8/t.
                    st.bound[k] = bi * std::max(std::abs(ds), std::abs(dp));
                    st.product[k] = ci * (sp2 ? dp : ds);
                    // Each pass over i writes the same value again. It has to be set before the
                    // line below, which reads it for the ratio product.
                    r2[std::size_t(j - 1)] = sp2 ? ds / dp : ds;
                    if (sp1 && sp2)
                        rp[k] = r1[std::size_t(i - 1)] * r2[std::size_t(j - 1)];
                }
            }
        } else {
            // Number of contraction combinations per primitive pair; the table runs over m
            // fastest, then n, then k. For ga = 1 and gb = 2 there are 6, and m = 1, n = 2, k = 2
            // lies at offset 1 + 2 * 2 + 6 = 11.
            const std::int64_t nm = (ga + 1) * (gb + 1);
            const std::span<double> gc = work_span(arr.gcprod, nm * h);
            for (std::int64_t i = 1; i <= na; ++i)
                for (std::int64_t j = 1; j <= nb; ++j) {
                    const std::int64_t k = (i - 1) * nb + j;
                    // The coefficients stay separate in gcprod, so the bound is neutral and the
                    // product holds nothing but the ket factor.
                    st.bound[std::size_t(k - 1)] = 1.0;
                    st.product[std::size_t(k - 1)] = s.bra ? 1.0 : s.sigma;
                    for (std::int64_t n = 0; n <= gb; ++n)
                        for (std::int64_t m = 0; m <= ga; ++m)
                            gc[std::size_t(m + (ga + 1) * n + nm * (k - 1))] =
                                bas(t, p1 + i, 2 + m) * bas(t, p2 + j, 2 + n);
                }
        }
    }

    // One reciprocal per primitive pair serves every shell pair, whereas the prefactors depend on
    // the geometry and have one row per pair of the whole pair block.
    const std::span<const double> recip = work_span(pp[1], h);
    const std::span<const double> pref = work_span(pp[2], npb * h);
    const std::span<double> cdiff = work_span(arr.cdiff, 3 * np);
    const std::span<double> cen = work_span(arr.centre, 3 * np * h);
    const std::span<double> shf = work_span(arr.shift, 3 * np * h);
    const std::span<double> wsm = work_span(arr.wsum, 3 * np * h);
    const std::span<double> pco = work_span(arr.pcoef, np * h);
    const std::span<double> scr = work_span(arr.screen, np * h);
    const std::span<double> num = work_span(arr.shiftnum, 3 * np * h);
    const std::span<const double> e1 = work_span(arr.exp1, na), e2 = work_span(arr.exp2, nb);
    double max1 = 0.0, max2 = 0.0;
    for (std::int64_t pc = 1; pc <= np; ++pc) {
        const std::int64_t p = s.first + pc - 1;
        const std::int32_t ij = args.blocks.pair(s.block, p);
        const std::int64_t s1 = args.blocks.pairsh1.get(ij), s2 = args.blocks.pairsh2.get(ij);
        // A shell paired with itself gets half weight, except in a pair-list block. The factor
        // goes into pcoef only, not into the screening value.
        const double f = s1 == s2 && !blk.pairlist ? 0.5 : 1.0;
        std::array<double, 3> a{}, b{};
        pair_centres(t, inx, s1, s2, a, b);
        for (std::size_t c = 0; c < 3; ++c)
            cdiff[std::size_t(pc - 1) + std::size_t(np) * c] = a[c] - b[c];
        const std::int64_t p1 = inx.get(s1, 1), p2 = inx.get(s2, 1);
        for (std::int64_t i = 1; i <= na; ++i) {
            const double alpha = bas(t, p1 + i, 1);
            for (std::int64_t j = 1; j <= nb; ++j) {
                const double beta = bas(t, p2 + j, 1);
                const std::int64_t k = (i - 1) * nb + j;
                const double r = recip[std::size_t(k - 1)];
                // The divisor is at least 1, so a small alpha does not inflate the ratio: alpha =
                // 0.5, beta = 3 gives 3, while alpha = 6, beta = 3 gives 0.5.
                max1 = std::max(max1, beta / std::max(alpha, 1.0));
                max2 = std::max(max2, r);
                PrimGeom g = prim_geom(a, b, alpha, beta, r, shift_from_a);
                // A zero exponent marks a primitive without extent. The shift is cleared, matching
                // the zero weight its numerator gets below; centre and weighted sum are kept as
                // computed.
                if (alpha <= 0.0 || beta <= 0.0)
                    g.shift = {0.0, 0.0, 0.0};
                // Prefactors are addressed by the position p in the whole pair block, the output
                // arrays by the counter pc within the range. The two differ as soon as the range
                // does not start at 1.
                const double x = pref[std::size_t(p - 1 + npb * (k - 1))];
                for (std::size_t c = 0; c < 3; ++c) {
                    // Order (pc, c, k) with pc fastest. For np = 10 the third pair, third
                    // coordinate and second primitive pair give 2 + 10 * (2 + 3) = 52.
                    const std::size_t o = std::size_t(pc - 1) + std::size_t(np) * (c + 3 * std::size_t(k - 1));
                    cen[o] = g.centre[c];
                    shf[o] = g.shift[c];
                    wsm[o] = g.wsum[c];
                }
                const std::size_t o = std::size_t(pc - 1 + np * (k - 1));
                pco[o] = st.product[std::size_t(k - 1)] * f * x;
                const double e = st.bound[std::size_t(k - 1)] * x * shift_scale(g.shift);
                // Stored squared, so whatever compares against it has to work with squared
                // magnitudes.
                scr[o] = e * e;
            }
        }
    }
    publish(s.bra, max1, max2);

    // pairside2_kept repeats this condition for the record's kind and memo_check for its mark. All
    // of them have to change together, or numerators of one form would be handed to a block that
    // expects the other.
    const bool normalise = args.lstot == 2 && (d.kclass[pa] > 1 || d.kclass[pb] > 1);
    for (std::int64_t i = 1; i <= na; ++i)
        for (std::int64_t j = 1; j <= nb; ++j) {
            const std::int64_t k = (i - 1) * nb + j;
            const double alpha = e1[std::size_t(i - 1)], beta = e2[std::size_t(j - 1)];
            // Since P - A = -beta (A - B) / (alpha + beta) and P - B = alpha (A - B) / (alpha +
            // beta), the numerator is the shift without its division. With alpha = 1, beta = 3 and
            // A - B = -4 it is 12; the reciprocal 0.25 turns it into the shift 3.
            double w = shift_from_a ? (alpha <= 0.0 ? 0.0 : -beta) : (beta <= 0.0 ? 0.0 : alpha);
            if (normalise)
                w *= recip[std::size_t(k - 1)];
            for (std::int64_t pc = 1; pc <= np; ++pc)
                for (std::size_t c = 0; c < 3; ++c)
                    num[std::size_t(pc - 1) + std::size_t(np) * (c + 3 * std::size_t(k - 1))] =
                        w * cdiff[std::size_t(pc - 1) + std::size_t(np) * c];
        }
    // This has to stay the last step: the numerators above read e1 and e2 undoubled, and those
    // spans view the very words changed here. On the ket side only the first shell's exponents are
    // doubled.
    if (doubled_exponents()) {
        for (double& e : work_span(arr.exp1, na))
            e *= 2.0;
        if (s.bra)
            for (double& e : work_span(arr.exp2, nb))
                e *= 2.0;
    }
    // Handed back so that a memo record can publish the same maxima when the side is later copied
    // instead of computed.
    return {max1, max2};
}

// The work-array stretches (index, length) that pairside2 writes for a
// side, in one fixed order: what a memo record holds.
struct SideSpans {
    // Twelve is the exact need of the largest case, a side of two sp shells without general
    // contraction. push_back does not check, so one more array in side_spans needs a larger
    // capacity here.
    std::array<std::array<std::int64_t, 2>, 12> at{};
    std::size_t n = 0;
    void push_back(const std::array<std::int64_t, 2>& span) { at[n++] = span; }
    auto begin() const { return at.begin(); }
    auto end() const { return at.begin() + std::ptrdiff_t(n); }
};

// Must list what pairside2 writes into the work array, with the same lengths and under the same
// conditions. The order is also the layout of a record's words, used alike for saving and
// restoring. The coefficient tables and maxima live elsewhere and are recorded separately.
SideSpans side_spans(const Side& s)
{
    const IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const PairArrays& arr = s.bra ? blk.bra : blk.ket;
    const std::size_t pa = std::size_t(s.pos), pb = pa + 1;
    const std::int64_t na = d.kprim[pa], nb = d.kprim[pb], h = na * nb;
    const std::int64_t np = s.last - s.first + 1;
    const bool sp = d.kclass[pa] == 3 && d.kclass[pb] == 3;
    SideSpans out;
    out.push_back({arr.exp1, na});
    out.push_back({arr.exp2, nb});
    if (d.kgcx[0] + d.kgcx[1] + d.kgcx[2] + d.kgcx[3] == 0) {
        out.push_back({arr.ratio1, na});
        out.push_back({arr.ratio2, nb});
        if (sp)
            out.push_back({arr.ratprod, h});
    } else {
        out.push_back({arr.gcprod, (d.kgcx[pa] + 1) * (d.kgcx[pb] + 1) * h});
    }
    out.push_back({arr.cdiff, 3 * np});
    for (const std::int64_t at : {arr.centre, arr.shift, arr.wsum, arr.shiftnum})
        out.push_back({at, 3 * np * h});
    out.push_back({arr.pcoef, np * h});
    out.push_back({arr.screen, np * h});
    return out;
}

// pairside2 through the pair-list memo: a side whose pairs and kind a
// record holds is copied from it, else computed and, room permitting,
// recorded.
void pairside2_kept(const PairDataArgs& args, const Side& s, const std::array<std::int64_t, 3>& pp, std::int64_t npb)
{
    PairDataState& st = pairdata();
    PairListMemo& memo = st.listmemo;
    // Without an active memo, or for an empty side, the computation runs directly and nothing is
    // recorded.
    if (!memo.active || s.last < s.first) {
        pairside2(args, s, pp, npb);
        return;
    }
    const BlockDesc& d = intblk().desc;
    const std::size_t pa = std::size_t(s.pos), pb = pa + 1;
    const bool normalise = args.lstot == 2 && (d.kclass[pa] > 1 || d.kclass[pb] > 1);
    const bool general = d.kgcx[0] + d.kgcx[1] + d.kgcx[2] + d.kgcx[3] != 0;
    // Everything besides the pairs and sigma that changes the words pairside2 produces. A new
    // dependence there needs an entry here, or a record would be copied into a block it does not
    // fit.
    const std::array<std::int64_t, 4> kind{s.bra ? 1 : 0, normalise ? 1 : 0, doubled_exponents() ? 1 : 0,
                                           general ? 1 : 0};
    const std::int64_t np = s.last - s.first + 1;
    // Compares pair numbers one by one and in order, because the arrays are indexed by the pair
    // counter: the same pairs in another order would be another record.
    const auto same_pairs = [&](const std::vector<std::int32_t>& pairs) {
        if (std::int64_t(pairs.size()) != np)
            return false;
        for (std::int64_t p = 0; p < np; ++p)
            if (pairs[std::size_t(p)] != args.blocks.pair(s.block, s.first + p))
                return false;
        return true;
    };
    // Taken from the current block's indices. A record stores no addresses, so it can be restored
    // wherever this block's arrays now lie; only the lengths must match, and equal pairs and kind
    // provide that.
    const SideSpans spans = side_spans(s);
    for (const PairListMemo::Side& r : memo.sides) {
        if (r.kind != kind || r.sigma != s.sigma || !same_pairs(r.pairs))
            continue;
        std::size_t at = 0;
        for (const auto& [index, length] : spans) {
            const std::span<double> to = work_span(index, length);
            std::copy_n(r.words.begin() + std::ptrdiff_t(at), length, to.begin());
            at += std::size_t(length);
        }
        // The copy has to leave the same module state as a computation would: the coefficient
        // tables here, then the exponent maxima.
        st.bound = r.bound;
        st.product = r.product;
        publish(s.bra, r.max1, r.max2);
        return;
    }
    const std::array<double, 2> maxima = pairside2(args, s, pp, npb);
    std::int64_t length = 0;
    for (const auto& span : spans)
        length += span[1];
    if (!memo.room(length))
        return;
    // The side is already complete in the work array, so running out of memory here costs only the
    // record. give_up drops the records held so far and sets the count to the limit, which makes
    // room() refuse further ones until clear().
    try {
        PairListMemo::Side r;
        r.pairs.resize(std::size_t(np));
        for (std::int64_t p = 0; p < np; ++p)
            r.pairs[std::size_t(p)] = args.blocks.pair(s.block, s.first + p);
        r.kind = kind;
        r.sigma = s.sigma;
        r.words.reserve(std::size_t(length));
        for (const auto& [index, n] : spans) {
            const std::span<const double> from = work_span(index, n);
            r.words.insert(r.words.end(), from.begin(), from.end());
        }
        r.bound = st.bound;
        r.product = st.product;
        r.max1 = maxima[0];
        r.max2 = maxima[1];
        // Counted only after the copies have succeeded; should push_back still throw, give_up
        // resets the count.
        memo.words += length;
        memo.sides.push_back(std::move(r));
    } catch (const std::bad_alloc&) {
        memo.give_up();
    }
}

// Route 1: one side, every pair with its own primitives.
void pairside1(const PairDataArgs& args, const Side& s, std::int64_t start, std::int64_t npb, std::int64_t np)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    PairArrays& arr = s.bra ? blk.bra : blk.ket;
    const std::size_t pa = std::size_t(s.pos), pb = pa + 1;
    const std::int64_t na = d.kprim[pa], nb = d.kprim[pb], h = na * nb;
    if (np <= 0) {
        publish(s.bra, 0.0, 0.0);
        return;
    }
    const Tables t = tables();
    const InxTable& inx = args.inx;
    const bool sp1 = d.kclass[pa] == 3, sp2 = d.kclass[pb] == 3;
    const std::int64_t ga = d.kgcx[pa], gb = d.kgcx[pb];
    const bool general = d.kgcx[0] + d.kgcx[1] + d.kgcx[2] + d.kgcx[3] > 0;
    const bool shift_from_a = d.klvl[pa] >= d.klvl[pb];
    const bool normalise = args.lstot == 2 && (d.kclass[pa] > 1 || d.kclass[pb] > 1);
    // The pair block holds three stretches of npb * h words: sums, reciprocals, prefactors. For
    // npb = 4 and h = 6 the reciprocals start 24 words after `start` and the prefactors 48. Unlike
    // route 2, each shell pair has its own reciprocals.
    const std::span<const double> recip = work_span(start + npb * h, npb * h);
    const std::span<const double> pref = work_span(start + 2 * npb * h, npb * h);
    const std::span<double> e1 = work_span(arr.exp1, np * na), e2 = work_span(arr.exp2, np * nb);
    const std::span<double> r1 = work_span(arr.ratio1, np * na), r2 = work_span(arr.ratio2, np * nb);
    const std::span<double> cdiff = work_span(arr.cdiff, 3 * np);
    const std::span<double> cen = work_span(arr.centre, 3 * np * h);
    const std::span<double> shf = work_span(arr.shift, 3 * np * h);
    const std::span<double> wsm = work_span(arr.wsum, 3 * np * h);
    const std::span<double> rp = work_span(arr.ratprod, np * h);
    const std::span<double> pco = work_span(arr.pcoef, np * h);
    const std::span<double> scr = work_span(arr.screen, np * h);
    const std::span<double> num = work_span(arr.shiftnum, 3 * np * h);
    // The spans have length zero without general contraction, and the branches below then leave
    // them alone.
    const std::span<double> gc1 = work_span(arr.gccoef1, general ? (ga + 1) * np * na : 0);
    const std::span<double> gc2 = work_span(arr.gccoef2, general ? (gb + 1) * np * nb : 0);
    double max1 = 0.0, max2 = 0.0;
    for (std::int64_t pc = 1; pc <= np; ++pc) {
        const std::int64_t p = s.first + pc - 1;
        const std::int32_t ij = args.blocks.pair(s.block, p);
        const std::int64_t s1 = args.blocks.pairsh1.get(ij), s2 = args.blocks.pairsh2.get(ij);
        const double f = s1 == s2 && !blk.pairlist ? 0.5 : 1.0;
        std::array<double, 3> a{}, b{};
        pair_centres(t, inx, s1, s2, a, b);
        std::array<double, 3> ab{};
        for (std::size_t c = 0; c < 3; ++c) {
            ab[c] = a[c] - b[c];
            cdiff[std::size_t(pc - 1) + std::size_t(np) * c] = ab[c];
        }
        const std::int64_t p1 = inx.get(s1, 1), p2 = inx.get(s2, 1);
        const std::size_t pcz = std::size_t(pc - 1);
        for (std::int64_t i = 1; i <= na; ++i) {
            const double alpha = bas(t, p1 + i, 1);
            e1[pcz + std::size_t(np * (i - 1))] = alpha;
            // ci gathers what does not depend on j: the diagonal factor, the first shell's
            // coefficient unless contraction is general, and sigma on the ket. The inner loop
            // multiplies in the second shell and the prefactor.
            double bi = 1.0, ci = f;
            if (!general) {
                const double cs = bas(t, p1 + i, 2), cp = bas(t, p1 + i, 3);
                r1[pcz + std::size_t(np * (i - 1))] = sp1 ? cs / cp : cs;
                bi = std::max(std::abs(cs), std::abs(cp));
                ci = (sp1 ? cp : cs) * f;
            } else {
                for (std::int64_t m = 0; m <= ga; ++m)
                    gc1[pcz + std::size_t(np * (m + (ga + 1) * (i - 1)))] = bas(t, p1 + i, 2 + m);
            }
            if (!s.bra)
                ci *= s.sigma;
            for (std::int64_t j = 1; j <= nb; ++j) {
                const double beta = bas(t, p2 + j, 1);
                const std::int64_t k = (i - 1) * nb + j;
                e2[pcz + std::size_t(np * (j - 1))] = beta;
                max1 = std::max(max1, beta / std::max(alpha, 1.0));
                double bound = f, product = ci;
                if (!general) {
                    const double ds = bas(t, p2 + j, 2), dp = bas(t, p2 + j, 3);
                    bound = std::max(std::abs(ds), std::abs(dp)) * bi;
                    product = ci * (sp2 ? dp : ds);
                    r2[pcz + std::size_t(np * (j - 1))] = sp2 ? ds / dp : ds;
                    if (sp1 && sp2)
                        rp[pcz + std::size_t(np * (k - 1))] =
                            r1[pcz + std::size_t(np * (i - 1))] * r2[pcz + std::size_t(np * (j - 1))];
                } else {
                    for (std::int64_t n = 0; n <= gb; ++n)
                        gc2[pcz + std::size_t(np * (n + (gb + 1) * (j - 1)))] = bas(t, p2 + j, 2 + n);
                }
                // Offset into the whole pair block, hence p and npb; the outputs below use pc and
                // np. With first = 5, pc = 1, k = 2 and npb = 8 it is 4 + 8 = 12.
                const std::size_t pk = std::size_t(p - 1 + npb * (k - 1));
                const double r = recip[pk], x = pref[pk];
                max2 = std::max(max2, r);
                PrimGeom g = prim_geom(a, b, alpha, beta, r, shift_from_a);
                const double m = shift_scale(g.shift);
                if (alpha <= 0.0 || beta <= 0.0)
                    g.shift = {0.0, 0.0, 0.0};
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::size_t o = pcz + std::size_t(np) * (c + 3 * std::size_t(k - 1));
                    cen[o] = g.centre[c];
                    shf[o] = g.shift[c];
                    wsm[o] = g.wsum[c];
                    // The same weights as in route 2, but formed per pair, since exponents and
                    // reciprocal may differ from one pair to the next.
                    double w = shift_from_a ? (alpha <= 0.0 ? 0.0 : -beta) : (beta <= 0.0 ? 0.0 : alpha);
                    if (normalise)
                        w *= r;
                    num[o] = w * ab[c];
                }
                const std::size_t o = pcz + std::size_t(np * (k - 1));
                pco[o] = product * x;
                const double e = bound * x * m;
                scr[o] = e * e;
            }
        }
    }
    publish(s.bra, max1, max2);
}

struct MemoCheck {
    std::array<std::int64_t, 6> memo{};
    bool reuse = false;
};

// The bra side is kept when its pair block, range ends and contraction are
// the memo's, and N is the same or no side normalised its shift
// numerators. Requiring both marks 0 when N differs also refuses the case
// of unnormalised numerators left for a block that reads them normalised.
MemoCheck memo_check(const PairDataArgs& args)
{
    const BlockDesc& d = intblk().desc;
    MemoCheck m;
    // Marks a bra whose numerators were multiplied by the reciprocals, which happens only for N =
    // 2 with a shell class above 1.
    const std::int64_t mark = (args.lstot == 2 && (d.kclass[0] > 1 || d.kclass[1] > 1)) ? 2 : 0;
    const std::int64_t gcode = 1000 * d.kgc[0] + 100 * d.kgc[1] + 10 * d.kgc[2] + d.kgc[3];
    // An empty bra range has no end pairs to look up, so zeros stand in for them.
    const std::int64_t pfirst = args.g <= args.h ? args.blocks.pair(args.e, args.g) : 0;
    const std::int64_t plast = args.g <= args.h ? args.blocks.pair(args.e, args.h) : 0;
    m.memo = {args.e, pfirst, plast, mark, args.lstot, gcode};
    const std::array<std::int64_t, 6>& old = intblk().pairmemo;
    // A memo whose first word is 0 matches nothing. If the same bra was left with N = 2 and mark
    // 2, a block with N = 3 is refused: N differs and the old mark is not 0. With both marks 0, a
    // change of N from 3 to 4 is accepted.
    m.reuse = old[0] != 0 && old[0] == m.memo[0] && old[1] == m.memo[1] && old[2] == m.memo[2] &&
              old[5] == m.memo[5] && (old[4] == m.memo[4] || (old[3] == 0 && mark == 0));
    return m;
}

} // namespace

// One instance serves the whole program. The sides also share its coefficient tables: once a ket
// side has been computed in route 2, `bound` and `product` describe the ket, no longer the bra.
PairDataState& pairdata()
{
    static PairDataState state;
    return state;
}

// t needs n * v.size() words and n must be at least 1, as the first entry is written regardless.
// For v = 3 and n = 4 a column is 1.5, 3, 4.5, 6.
void khalf2(std::int64_t n, std::span<const double> v, std::span<double> t)
{
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t col = i * std::size_t(n);
        t[col] = v[i] * 0.5;
        for (std::int64_t k = 1; k < n; ++k)
            t[col + std::size_t(k)] = t[col + std::size_t(k) - 1] + t[col];
    }
}

void scal3v2(std::span<const double> v, std::span<double> out, std::int64_t nc)
{
    const RecIndex& ri = recindex();
    std::size_t o = 0;
    // Writes straight through, so the loop nesting is the layout: c fastest, then jc, then i.
    // hexpo is indexed by jc itself and its row 0 is not used here.
    for (const double value : v)
        for (std::int64_t jc = 1; jc <= nc; ++jc)
            for (std::size_t c = 0; c < 3; ++c)
                out[o++] = value * ri.hexpo[std::size_t(jc)][c];
}

std::array<std::int64_t, 3> offs3b(std::int64_t a, std::int64_t b)
{
    return {a, a + b, a + 2 * b};
}

// Copies the array indices, not the data. Afterwards both sides name the same words, and a write
// through the ket's indices would change the bra too.
void savepair()
{
    IntBlk& blk = intblk();
    blk.ket = blk.bra;
    pairdata().ketpp = pairdata().brapp;
}

void pairdat2(const PairDataArgs& args)
{
    IntBlk& blk = intblk();
    PairDataState& st = pairdata();
    // Has to run before pairmemo is overwritten below, because it compares this block with the
    // memo of the previous one.
    const MemoCheck m = memo_check(args);
    st.reused = m.reuse;
    blk.pairmemo = m.memo;
    const double sigma = 8.0 * intctl().thrint_inv;

    st.firstbra = args.g;
    st.firstket = args.k1;
    // The stretches are h words apart here, since sums and reciprocals have one entry per
    // primitive pair; pairdat1 spaces them by npairs * h.
    st.brapp = offs3b(blk.brapp.index, blk.brapp.h);
    ++st.considered;
    if (!st.reused) {
        ++st.computed;
        pairside2_kept(args, Side{true, args.e, args.g, args.h, 0, sigma}, st.brapp, blk.brapp.npairs);
        if (args.lstot > 2)
            khalf2(args.lm, work_span(st.brapp[1], blk.brapp.h),
                   work_span(blk.bra.half, args.lm * blk.brapp.h));
    }
    // Both sides draw on the same pair block, so the ket takes over its location before ketpp is
    // derived from it.
    if (args.f == args.e)
        blk.ketpp = blk.brapp;
    if (args.nketblk != 0) {
        ++st.considered;
        ++st.computed;
        st.ketpp = offs3b(blk.ketpp.index, blk.ketpp.h);
        pairside2_kept(args, Side{false, args.f, args.k1, args.k2, 2, sigma}, st.ketpp, blk.ketpp.npairs);
        if (args.lstot > 2)
            khalf2(args.lm, work_span(st.ketpp[1], blk.ketpp.h),
                   work_span(blk.ket.half, args.lm * blk.ketpp.h));
    } else {
        savepair();
    }
    if (args.lstot > 2) {
        // Built even when the bra was kept, since it follows the ket's reciprocals. After savepair
        // st.ketpp points at the bra's, so the length must come from the bra as well.
        const std::int64_t h = args.nketblk != 0 ? blk.ketpp.h : blk.brapp.h;
        scal3v2(work_span(st.ketpp[1], h), work_span(blk.quart.comptab, 3 * args.knl * h), args.knl);
    }
}

void pairdat1(const PairDataArgs& args)
{
    IntBlk& blk = intblk();
    PairDataState& st = pairdata();
    const MemoCheck m = memo_check(args);
    st.reused = m.reuse;
    blk.pairmemo = m.memo;
    const double sigma = 8.0 * intctl().thrint_inv;
    const std::int64_t nh = args.lm;

    st.firstbra = args.g;
    st.firstket = args.k1;
    const PrimPairData bpp = blk.brapp;
    st.brapp = offs3b(bpp.index, bpp.npairs * bpp.h);
    ++st.considered;
    if (!st.reused) {
        ++st.computed;
        pairside1(args, Side{true, args.e, args.g, args.h, 0, sigma}, bpp.index, bpp.npairs, args.nbra);
        // The source covers the whole pair block and the table only this range, hence the leading
        // dimension npairs and the start position g.
        if (args.lstot > 2)
            khalf1(nh, bpp.h, args.nbra, work_span(st.brapp[1], bpp.npairs * bpp.h), bpp.npairs, args.g,
                   work_span(blk.bra.half, args.nbra * nh * bpp.h));
    }
    if (args.f == args.e) {
        blk.ketpp.index = bpp.index;
        blk.ketpp.size = bpp.size;
        blk.ketpp.npairs = bpp.npairs;
    }
    // Taken after the assignments above, so that it sees the shared location when both sides use
    // one pair block. Those assignments leave the ket's h as it was.
    const PrimPairData kpp = blk.ketpp;
    if (args.nketblk != 0) {
        ++st.considered;
        ++st.computed;
        st.ketpp = offs3b(kpp.index, kpp.npairs * kpp.h);
        pairside1(args, Side{false, args.f, args.k1, args.k2, 2, sigma}, kpp.index, kpp.npairs, args.nket);
        if (args.lstot > 2)
            khalf1(nh, kpp.h, args.nket, work_span(st.ketpp[1], kpp.npairs * kpp.h), kpp.npairs, args.k1,
                   work_span(blk.ket.half, args.nket * nh * kpp.h));
    } else {
        savepair();
    }
    // No component table on this route: the transfer forms its exponent
    // factors from the ket's half-multiples (RecurInput).
}

void khalf1(std::int64_t n, std::int64_t m, std::int64_t np, std::span<const double> v, std::int64_t npb,
            std::int64_t first, std::span<double> t)
{
    for (std::int64_t k = 1; k <= m; ++k)
        for (std::int64_t pc = 1; pc <= np; ++pc) {
            const std::size_t col = std::size_t(pc - 1 + np * n * (k - 1));
            // `first` and pc are both 1-based, which accounts for the - 2: first = 5, pc = 1, k =
            // 2, npb = 8 reads offset 12, the same entry pairside1 uses.
            const double half = v[std::size_t(first + pc - 2 + npb * (k - 1))] * 0.5;
            t[col] = half;
            for (std::int64_t q = 2; q <= n; ++q)
                t[col + std::size_t(np * (q - 1))] = t[col + std::size_t(np * (q - 2))] + half;
        }
}

// ldo may exceed np; the entries from np + 1 to ldo of each column are then left as they were. v
// is read from position `first` on, while out is filled from its first row.
void scal3v1(std::int64_t np, std::span<const double> v, std::int64_t ldv, std::int64_t m, std::span<double> out,
             std::int64_t ldo, std::int64_t nc, std::int64_t first)
{
    const RecIndex& ri = recindex();
    for (std::int64_t k = 1; k <= m; ++k)
        for (std::int64_t jc = 1; jc <= nc; ++jc)
            for (std::int64_t c = 1; c <= 3; ++c)
                for (std::int64_t pc = 1; pc <= np; ++pc)
                    out[std::size_t(pc - 1 + ldo * (c - 1 + 3 * (jc - 1 + nc * (k - 1))))] =
                        ri.hexpo[std::size_t(jc)][std::size_t(c - 1)] *
                        v[std::size_t(first + pc - 2 + ldv * (k - 1))];
}

} // namespace zam
