// First-derivative step of a gradient task (see derint.hpp).
#include "integrals/blocks/derint.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/recindex.hpp"

#include <algorithm>

namespace zam {

namespace {

// Pair flags: the atom both shells of a pair sit on, else a sentinel that
// differs between the bra and the ket, so that two two-centre pairs never
// compare equal.
constexpr std::int32_t bra_two_centres = -12;
constexpr std::int32_t ket_two_centres = -34;

// The caller passes its own sentinel, so the result is either the shared atom number or a value
// that marks the side (bra or ket) the pair came from.
std::int32_t pair_flag(const QuartetFilterArgs& a, std::int32_t pair, std::int32_t two_centres)
{
    const std::int32_t atom1 = a.inx.get(a.blocks.pairsh1.get(pair), 2);
    const std::int32_t atom2 = a.inx.get(a.blocks.pairsh2.get(pair), 2);
    return atom1 == atom2 ? atom1 : two_centres;
}

void need(std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, "derbuild1", what, words, std::int64_t(have));
}

} // namespace

// Flags both sides first, then compares flags: equal ones mean four shells on one atom, and that
// quartet's entry in a.flags becomes 0. Entries are only cleared here, so quartets dropped earlier
// stay dropped. Pairs on atoms (3,3) and (3,3) give 3 and 3 and are cleared; (3,5) and (3,5) give
// -12 and -34 and are kept.
void skip1cen(const QuartetFilterArgs& a)
{
    const bool triangle = a.nketblk == 0;
    const I4View flagb = i4view(a.bramarks, a.nbra);
    const I4View flagk = i4view(a.ketmarks, a.nket);
    for (std::int64_t i = 1; i <= a.nbra; ++i)
        flagb.set(i, pair_flag(a, a.blocks.pair(a.e, a.g + i - 1), bra_two_centres));
    for (std::int64_t k = 1; k <= a.nket; ++k) {
        // In the triangular case the ket pairs are the bra pairs, so their flags are copied rather
        // than looked up again. The bra sentinel has to be swapped for the ket one, or a
        // two-centre pair would match itself and any other two-centre pair.
        if (triangle) {
            const std::int32_t f = flagb.get(k);
            flagk.set(k, f == bra_two_centres ? ket_two_centres : f);
        } else {
            flagk.set(k, pair_flag(a, a.blocks.pair(a.f, a.k1 + k - 1), ket_two_centres));
        }
    }
    // q counts on through both loops and must follow the quartet numbering of a.flags: ket index
    // fastest, and k up to j only in a triangular block. There q = j(j-1)/2 + k, so j = 3, k = 2
    // is quartet 5.
    std::int64_t q = 1;
    for (std::int64_t j = 1; j <= a.nbra; ++j) {
        const std::int64_t kmax = triangle ? j : a.nket;
        for (std::int64_t k = 1; k <= kmax; ++k, ++q)
            if (flagb.get(j) == flagk.get(k))
                a.flags.set(q, 0);
    }
}

// A component enters one list per direction in which it has a power: xy lands in x and in y, an s
// component in none. derbuild1 uses the lists to visit only components whose lowering term exists.
DerLists derlists(std::int64_t first, std::int64_t last)
{
    const RecIndex& rx = recindex();
    DerLists l;
    for (std::int64_t e = first; e <= last; ++e) {
        if (rx.expo(e, 1) > 0)
            l.x.push_back(std::int32_t(e));
        if (rx.expo(e, 2) > 0)
            l.y.push_back(std::int32_t(e));
        if (rx.expo(e, 3) > 0)
            l.z.push_back(std::int32_t(e));
    }
    return l;
}

void abgather(std::int64_t nbls, std::int64_t npair, const I4View& pair, std::span<const double> ab,
              std::span<double> v)
{
    if (std::int64_t(ab.size()) < 3 * npair || std::int64_t(v.size()) < 3 * nbls)
        fatalerr(1, "abgather", " table too short", 3 * nbls, std::int64_t(v.size()));
    for (std::int64_t q = 1; q <= nbls; ++q) {
        const std::int64_t p = pair.get(q);
        // Checked before the read, since p indexes the pair table directly. The vectors are copied
        // into quartet order so that the kernels can run over q with unit stride.
        if (p < 1 || p > npair)
            fatalerr(1, "abgather", " pair out of range", p, npair);
        for (std::int64_t k = 0; k < 3; ++k)
            v[std::size_t(q - 1 + nbls * k)] = ab[std::size_t(p - 1 + npair * k)];
    }
}

// Forms each first derivative in two passes. The first stores the raised, exponent-weighted terms
// with plain assignment; the second subtracts the lowering terms from them, so the passes cannot
// be swapped. With a Gaussian of power m in direction k, the derivative by its centre is 2a(m+1) -
// m(m-1), where the brackets stand for the raised and lowered integrals.
void derbuild1(const DerDims& n, std::span<const double> s, std::int64_t nsets, std::span<double> d,
               std::span<double> p, std::span<const double> v, const DerLists& bra, const DerLists& ket)
{
    const std::int64_t nbls = n.nbls;
    // eend and fend may not exceed the input dimensions, but the loops also read raise(e, k) and
    // raise(f, k). The caller therefore has to supply sets that reach one degree above eend and
    // fend.
    if (nbls < 0 || n.ncomb < 1 || nsets < 4 || n.ebeg < 1 || n.fbeg < 1 || n.eend > n.eendr || n.fend > n.fendr)
        fatalerr(1, "derbuild1", " inconsistent dimensions", n.eend, n.eendr);
    // Distance in words between two weighted sets. The set index is the outermost dimension, so a
    // buffer with more than four sets, such as the ten of derint2, can be read with the same
    // strides.
    const std::int64_t set = nbls * n.eendr * n.fendr * n.ncomb;
    const std::int64_t slab = nbls * n.eend * n.fend;
    need(s.size(), 4 * set, " input sets too short");
    need(d.size(), 9 * slab * n.ncomb, " derivative area too short");
    need(p.size(), slab * n.ncomb, " integral area too short");
    need(v.size(), 3 * nbls, " pair vectors too short");
    // The size checks come first, so an empty block with inconsistent dimensions still ends the
    // run.
    if (nbls == 0)
        return;
    const RecIndex& rx = recindex();
    const double* vx[3] = {v.data(), v.data() + nbls, v.data() + 2 * nbls};
    for (std::int64_t g = 0; g < n.ncomb; ++g) {
        const double* s1 = s.data() + g * nbls * n.eendr * n.fendr;
        const double* s2 = s1 + set;
        const double* s3 = s2 + set;
        const double* s4 = s3 + set;
        double* dg = d.data() + 9 * g * slab;
        double* pg = p.data() + g * slab;
        // Column (e, f) of an input set and of the results.
        const auto in = [&](const double* sk, std::int64_t e, std::int64_t f) {
            return sk + nbls * ((e - 1) + n.eendr * (f - 1));
        };
        // Column offset in units of one quartet column: the caller multiplies by nbls for P and by
        // 9 * nbls for D.
        const auto out = [&](std::int64_t e, std::int64_t f) { return (e - 1) + n.eend * (f - 1); };
        for (std::int64_t f = n.fbeg; f <= n.fend; ++f)
            for (std::int64_t e = n.ebeg; e <= n.eend; ++e) {
                // The restrict qualifiers promise that D and P do not overlap each other or the
                // input sets.
                double* __restrict dd = dg + 9 * nbls * out(e, f);
                double* __restrict pp = pg + nbls * out(e, f);
                const double* __restrict plain = in(s1, e, f);
                for (std::int64_t q = 0; q < nbls; ++q)
                    pp[q] = plain[q];
                for (std::int64_t k = 1; k <= 3; ++k) {
                    const double* __restrict a = in(s2, rx.raise(e, k), f);
                    const double* __restrict b = in(s3, rx.raise(e, k), f);
                    const double* __restrict b0 = in(s3, e, f);
                    const double* __restrict c = in(s4, e, rx.raise(f, k));
                    const double* __restrict w = vx[k - 1];
                    // Direction k owns three neighbouring slots, in the order A, B, C. For k = 2
                    // they are the zero-based slots 3, 4 and 5, that is Ay, By, Cy.
                    double* __restrict dk = dd + 3 * (k - 1);
                    for (std::int64_t q = 0; q < nbls; ++q) {
                        dk[9 * q] = a[q];
                        // The bra's angular part sits wholly on A, so the function on B is a plain
                        // exponential and its derivative is 2b(r - B). Writing r - B as (r - A) +
                        // (A - B) turns this into the raised integral plus the pair vector times
                        // the unraised one, both from the 2b set. For the same reason B has no
                        // lowering term.
                        dk[9 * q + 1] = b[q] + w[q] * b0[q];
                        dk[9 * q + 2] = c[q];
                    }
                }
            }
        // The lowering terms of the centre that carries the composite.
        const std::vector<std::int32_t>* bl[3] = {&bra.x, &bra.y, &bra.z};
        const std::vector<std::int32_t>* kl[3] = {&ket.x, &ket.y, &ket.z};
        for (std::int64_t k = 1; k <= 3; ++k) {
            for (const std::int32_t e : *bl[k - 1])
                for (std::int64_t f = n.fbeg; f <= n.fend; ++f) {
                    // The power of direction k is the factor of the lowering term: for xx and k =
                    // 1 the unweighted x integral is subtracted twice. The lowered component can
                    // lie below ebeg, so set 1 must hold valid values there too.
                    const double m = rx.expo(e, k);
                    const double* __restrict low = in(s1, rx.lower(e, k), f);
                    double* __restrict dk = dg + 9 * nbls * out(e, f) + 3 * (k - 1);
                    for (std::int64_t q = 0; q < nbls; ++q)
                        dk[9 * q] -= m * low[q];
                }
            for (const std::int32_t f : *kl[k - 1])
                for (std::int64_t e = n.ebeg; e <= n.eend; ++e) {
                    const double m = rx.expo(f, k);
                    const double* __restrict low = in(s1, e, rx.lower(f, k));
                    // The extra 2 selects the C slot of direction k; the bra loop above uses
                    // offset 0, the A slot.
                    double* __restrict dk = dg + 9 * nbls * out(e, f) + 3 * (k - 1) + 2;
                    for (std::int64_t q = 0; q < nbls; ++q)
                        dk[9 * q] -= m * low[q];
                }
        }
    }
}

void derint1(std::int64_t nbls, std::int64_t eendr, std::int64_t fendr, std::int64_t npair, std::int64_t ncomb,
             std::int64_t iquab, std::int64_t iab)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const DerDims n{ncomb, nbls, eendr, fendr, d.ncbra, d.ncket, ioffd(d.lmxbra) + 1, ioffd(d.lmxket) + 1};
    // The areas were sized by the buffer plan of the block: a step that
    // would read or write past them is a planning fault, not a result.
    const std::int64_t in_words = 4 * nbls * eendr * fendr * ncomb;
    // Ten words per output element: nine derivatives and one plain integral.
    const std::int64_t out_words = 10 * nbls * n.eend * n.fend * ncomb;
    if (in_words > blk.buf.contrwords)
        fatalerr(1, "derint1", " input sets larger than their area", in_words, blk.buf.contrwords);
    if (out_words > blk.buf.primwords)
        fatalerr(1, "derint1", " derivatives larger than their area", out_words, blk.buf.primwords);
    // Scratch for the gathered pair vectors, given back by retmem(1) at the end; anything else
    // taken from the work array in between would have to be released first.
    const std::int64_t iv = getmem(3 * nbls);
    const std::span<double> v = work_span(iv, 3 * nbls);
    abgather(nbls, npair, i4view(iquab, nbls), work_span(iab, 3 * npair), v);
    const DerLists bra = derlists(n.ebeg, n.eend);
    const DerLists ket = derlists(n.fbeg, n.fend);
    const std::int64_t dwords = 9 * nbls * n.eend * n.fend * ncomb;
    blk.buf.ibsum = blk.buf.primbuf;
    blk.buf.ibder0 = blk.buf.primbuf + dwords;
    // The remainder out_words - dwords is exactly one word per element, the size of P, which
    // starts directly behind D.
    derbuild1(n, work_span(blk.buf.contrbuf, in_words), 4, work_span(blk.buf.ibsum, dwords),
              work_span(blk.buf.ibder0, out_words - dwords), v, bra, ket);
    retmem(1);
}

namespace {

// One term of a second derivative: coef W_set[m, l] times the pair-vector
// components of directions d1 and d2 (0: none).
struct Der2Term {
    double coef = 0.0;
    // Set numbers count from 1, as do m and l.
    std::int32_t set = 0;
    std::int64_t m = 0, l = 0;
    std::int32_t d1 = 0, d2 = 0;
};

// The level whose components end at count (count = cumcomp of it).
std::int64_t top_level(std::int64_t count)
{
    // Smallest level whose cumulative count reaches count; a count inside a level gives that
    // level.
    std::int64_t level = 0;
    while (cumcomp(level) < count)
        ++level;
    return level;
}

} // namespace

// Each derivative is first written down as a short list of terms, each a coefficient, a weighted
// set, a component pair and optional pair-vector factors, and then evaluated for all quartets and
// contractions. The lists follow from applying the first-derivative rules twice: raise with 2a or
// 2c and lower with the power for A and C, raise plus pair vector with 2b for B.
void der2kern(const Der2Dims& n, std::span<const double> level, std::span<double> out, std::span<const double> c)
{
    const std::int64_t nbls = n.nbls;
    const std::int64_t set = nbls * n.nbrabuf * n.nketbuf * n.ncomb;
    if (nbls < 0 || n.ncomb < 0 || n.lminbra < 1 || n.lminket < 1)
        fatalerr(1, "der2kern", " inconsistent dimensions", nbls, n.ncomb);
    if (std::int64_t(level.size()) < 10 * set || std::int64_t(out.size()) < 45 * nbls * n.ncbra * n.ncket * n.ncomb ||
        std::int64_t(c.size()) < 3 * nbls)
        fatalerr(1, "der2kern", " buffer too short", 10 * set, std::int64_t(level.size()));
    const std::int64_t m0 = cumcomp(n.lminbra - 1) + 1, l0 = cumcomp(n.lminket - 1) + 1;
    // An empty output range returns before the check on raised components, so such a call does not
    // need sets of full height.
    if (nbls == 0 || n.ncomb == 0 || m0 > n.ncbra || l0 > n.ncket)
        return;
    // The raised components reach two degrees above the output.
    if (cumcomp(top_level(n.ncbra) + 2) > n.nbrabuf || cumcomp(top_level(n.ncket) + 2) > n.nketbuf)
        fatalerr(1, "der2kern", " sets without the raised components", n.nbrabuf, n.nketbuf);
    const RecIndex& rx = recindex();
    const auto R = [&](std::int64_t a, std::int32_t j) { return std::int64_t(rx.raise(a, j)); };
    // Component 0 stands for a vanished function: L and E map it to 0. R has no such guard, so
    // components are raised before they are lowered, or the power is tested first.
    const auto L = [&](std::int64_t a, std::int32_t j) { return a == 0 ? 0 : std::int64_t(rx.lower(a, j)); };
    const auto E = [&](std::int64_t a, std::int32_t j) { return a == 0 ? 0 : rx.expo(a, j); };
    std::vector<Der2Term> terms;
    const auto add = [&](double coef, std::int32_t k, std::int64_t m, std::int64_t l, std::int32_t d1 = 0,
                         std::int32_t d2 = 0) {
        // Drops vanished terms, so the formulas below can be written in general form; for example
        // -djk is 0 for two different directions and adds nothing.
        if (coef != 0.0 && m > 0 && l > 0)
            terms.push_back({coef, k, m, l, d1, d2});
    };
    const auto evaluate = [&](std::int32_t slot, std::int64_t m, std::int64_t l) {
        for (std::int64_t g = 0; g < n.ncomb; ++g) {
            double* __restrict o = out.data() + slot - 1 + 45 * nbls * ((m - 1) + n.ncbra * ((l - 1) + n.ncket * g));
            // The slot is cleared and then summed, so one evaluate call must carry the complete
            // term list of its slot; a second call for the same slot would discard the first.
            for (std::int64_t q = 0; q < nbls; ++q)
                o[45 * q] = 0.0;
            for (const Der2Term& t : terms) {
                const double* __restrict w =
                    level.data() + set * (t.set - 1) + nbls * ((t.m - 1) + n.nbrabuf * ((t.l - 1) + n.nketbuf * g));
                const double* c1 = t.d1 == 0 ? nullptr : c.data() + nbls * (t.d1 - 1);
                const double* c2 = t.d2 == 0 ? nullptr : c.data() + nbls * (t.d2 - 1);
                for (std::int64_t q = 0; q < nbls; ++q) {
                    double v = t.coef * w[q];
                    if (c1 != nullptr)
                        v *= c1[q];
                    if (c2 != nullptr)
                        v *= c2[q];
                    o[45 * q] += v;
                }
            }
        }
    };
    const std::int32_t pairs[6][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}};
    for (std::int64_t l = l0; l <= n.ncket; ++l)
        for (std::int64_t m = m0; m <= n.ncbra; ++m) {
            for (std::int32_t p = 0; p < 6; ++p) {
                // j and k are the two directions of a one-centre block; p gives the slot within
                // its six, in the order xx, xy, xz, yy, yz, zz.
                const std::int32_t j = pairs[p][0], k = pairs[p][1];
                const std::int32_t djk = j == k ? 1 : 0;
                const int mj = E(m, j), mk = E(m, k), lj = E(l, j), lk = E(l, k);
                terms.clear();
                // AA block. The second lowering acts on a function already raised in j, hence mk +
                // djk, and the last term on one already lowered, hence mk - djk. For m = xx and j
                // = k = x the terms are 4a^2 xxxx, -2 and -3 times 2a xx, and 2 times the plain s
                // integral.
                add(1, 8, R(R(m, j), k), l);
                if (mj > 0)
                    add(-mj, 2, L(R(m, k), j), l);
                if (mk + djk > 0)
                    add(-(mk + djk), 2, L(R(m, j), k), l);
                if (mj > 0 && E(L(m, j), k) > 0)
                    add(double(mj * (mk - djk)), 1, L(L(m, j), k), l);
                evaluate(1 + p, m, l);
                terms.clear();
                // BB block: the product (r - B)j (r - B)k expanded with r - B = (r - A) + (A - B),
                // four terms from the 4b^2 set. For j = k the two mixed terms coincide and both
                // are needed. Differentiating the factor itself leaves -2b on the diagonal only.
                add(1, 9, R(R(m, j), k), l);
                add(1, 9, R(m, j), l, k);
                add(1, 9, R(m, k), l, j);
                add(1, 9, m, l, j, k);
                add(-djk, 3, m, l);
                evaluate(25 + p, m, l);
                terms.clear();
                // CC block, the AA formula applied to the ket component with the 2c and 4c^2 sets.
                add(1, 10, m, R(R(l, j), k));
                if (lj > 0)
                    add(-lj, 4, m, L(R(l, k), j));
                if (lk + djk > 0)
                    add(-(lk + djk), 4, m, L(R(l, j), k));
                if (lj > 0 && E(L(l, j), k) > 0)
                    add(double(lj * (lk - djk)), 1, m, L(L(l, j), k));
                evaluate(40 + p, m, l);
            }
            for (std::int32_t i = 1; i <= 3; ++i)
                for (std::int32_t j = 1; j <= 3; ++j) {
                    // Direction of the first centre major: i = 2, j = 3 gives 5, so AB yz goes to
                    // slot 12, AC yz to 21 and BC yz to 36.
                    const std::int32_t at = 3 * (i - 1) + (j - 1);
                    const int mi = E(m, i), lj = E(l, j);
                    terms.clear();
                    // AB block: the A derivative multiplied by 2b(r - B)j. The factor is mi, the
                    // power before raising, even for i = j, because the B factor multiplies a
                    // function that has already been differentiated.
                    add(1, 5, R(R(m, i), j), l);
                    add(1, 5, R(m, i), l, j);
                    if (mi > 0) {
                        add(-mi, 3, L(R(m, j), i), l);
                        add(-mi, 3, L(m, i), l, j);
                    }
                    evaluate(7 + at, m, l);
                    terms.clear();
                    // AC block: bra and ket derivatives are independent, so this is a plain
                    // product of two two-term rules. Lowering one side removes that side's
                    // exponent weight, which leaves 2c with the lowered bra, 2a with the lowered
                    // ket and the plain set when both are lowered.
                    add(1, 6, R(m, i), R(l, j));
                    if (mi > 0)
                        add(-mi, 4, L(m, i), R(l, j));
                    if (lj > 0)
                        add(-lj, 2, R(m, i), L(l, j));
                    if (mi > 0 && lj > 0)
                        add(double(mi * lj), 1, L(m, i), L(l, j));
                    evaluate(16 + at, m, l);
                    terms.clear();
                    // BC block: raise plus pair vector on the bra, raise and lower on the ket.
                    // Lowering the ket leaves only the 2b weight.
                    add(1, 7, R(m, i), R(l, j));
                    add(1, 7, m, R(l, j), i);
                    if (lj > 0) {
                        add(-lj, 3, R(m, i), L(l, j));
                        add(-lj, 3, m, L(l, j), i);
                    }
                    evaluate(31 + at, m, l);
                }
        }
}

void derint2(std::int64_t nbls, std::int64_t nbrabuf, std::int64_t nketbuf, std::int64_t npairbra,
             std::int64_t ngcomb, std::int64_t ipairlst, std::int64_t ipairvec)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    const std::int64_t nn = nbls * ngcomb * ncbra * ncket;
    const std::int64_t in_words = 10 * nbls * nbrabuf * nketbuf * ngcomb;
    const std::int64_t ilev = blk.buf.contrbuf, ires = blk.buf.primbuf;
    if (in_words > blk.buf.contrwords)
        fatalerr(1, "derint2", " weighted sets larger than their area", in_words, blk.buf.contrwords);
    // 55 words per output element: 45 second derivatives, 9 first derivatives and 1 plain
    // integral, stored in that order.
    if (55 * nn > blk.buf.primwords)
        fatalerr(1, "derint2", " derivatives larger than their area", 55 * nn, blk.buf.primwords);
    // Written over the sets it reads, the step would use its own output.
    if (ires < ilev + in_words && ilev < ires + 55 * nn)
        fatalerr(1, "derint2", " derivative areas overlap the weighted sets", ires, ilev);
    const std::int64_t iv = getmem(3 * nbls);
    const std::span<double> v = work_span(iv, 3 * nbls);
    abgather(nbls, npairbra, i4view(ipairlst, nbls), work_span(ipairvec, 3 * npairbra), v);
    blk.buf.ibder2 = ires;
    blk.buf.ibder1 = ires + 45 * nn;
    blk.buf.ibder0 = ires + 54 * nn;
    const std::span<const double> level = work_span(ilev, in_words);
    // The first derivatives read the first four sets only.
    const DerDims one{ngcomb, nbls, nbrabuf, nketbuf, ncbra, ncket, ioffd(d.lmxbra) + 1, ioffd(d.lmxket) + 1};
    // With no output elements the kernels are skipped; derbuild1 would otherwise end the run for
    // ngcomb = 0. The area starts are recorded and the scratch released either way.
    if (nn > 0) {
        // The first four of the ten sets carry the weights 1, 2a, 2b, 2c in the order derbuild1
        // expects, so the level buffer is passed unchanged.
        derbuild1(one, level, 10, work_span(blk.buf.ibder1, 9 * nn), work_span(blk.buf.ibder0, nn), v,
                  derlists(one.ebeg, ncbra), derlists(one.fbeg, ncket));
        const Der2Dims two{ngcomb, nbls, nbrabuf, nketbuf, ncbra, ncket, d.lmxbra, d.lmxket};
        der2kern(two, level, work_span(blk.buf.ibder2, 45 * nn), v);
    }
    retmem(1);
}

} // namespace zam
