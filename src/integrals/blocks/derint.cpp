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

void skip1cen(const QuartetFilterArgs& a)
{
    const bool triangle = a.nketblk == 0;
    const I4View flagb = i4view(a.bramarks, a.nbra);
    const I4View flagk = i4view(a.ketmarks, a.nket);
    for (std::int64_t i = 1; i <= a.nbra; ++i)
        flagb.set(i, pair_flag(a, a.blocks.pair(a.e, a.g + i - 1), bra_two_centres));
    for (std::int64_t k = 1; k <= a.nket; ++k) {
        if (triangle) {
            const std::int32_t f = flagb.get(k);
            flagk.set(k, f == bra_two_centres ? ket_two_centres : f);
        } else {
            flagk.set(k, pair_flag(a, a.blocks.pair(a.f, a.k1 + k - 1), ket_two_centres));
        }
    }
    std::int64_t q = 1;
    for (std::int64_t j = 1; j <= a.nbra; ++j) {
        const std::int64_t kmax = triangle ? j : a.nket;
        for (std::int64_t k = 1; k <= kmax; ++k, ++q)
            if (flagb.get(j) == flagk.get(k))
                a.flags.set(q, 0);
    }
}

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
        if (p < 1 || p > npair)
            fatalerr(1, "abgather", " pair out of range", p, npair);
        for (std::int64_t k = 0; k < 3; ++k)
            v[std::size_t(q - 1 + nbls * k)] = ab[std::size_t(p - 1 + npair * k)];
    }
}

void derbuild1(const DerDims& n, std::span<const double> s, std::int64_t nsets, std::span<double> d,
               std::span<double> p, std::span<const double> v, const DerLists& bra, const DerLists& ket)
{
    const std::int64_t nbls = n.nbls;
    if (nbls < 0 || n.ncomb < 1 || nsets < 4 || n.ebeg < 1 || n.fbeg < 1 || n.eend > n.eendr || n.fend > n.fendr)
        fatalerr(1, "derbuild1", " inconsistent dimensions", n.eend, n.eendr);
    const std::int64_t set = nbls * n.eendr * n.fendr * n.ncomb;
    const std::int64_t slab = nbls * n.eend * n.fend;
    need(s.size(), 4 * set, " input sets too short");
    need(d.size(), 9 * slab * n.ncomb, " derivative area too short");
    need(p.size(), slab * n.ncomb, " integral area too short");
    need(v.size(), 3 * nbls, " pair vectors too short");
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
        const auto out = [&](std::int64_t e, std::int64_t f) { return (e - 1) + n.eend * (f - 1); };
        for (std::int64_t f = n.fbeg; f <= n.fend; ++f)
            for (std::int64_t e = n.ebeg; e <= n.eend; ++e) {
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
                    double* __restrict dk = dd + 3 * (k - 1);
                    for (std::int64_t q = 0; q < nbls; ++q) {
                        dk[9 * q] = a[q];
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
    DerDims n;
    n.ncomb = ncomb;
    n.nbls = nbls;
    n.eendr = eendr;
    n.fendr = fendr;
    n.eend = d.ncbra;
    n.fend = d.ncket;
    n.ebeg = ioffd(d.lmxbra) + 1;
    n.fbeg = ioffd(d.lmxket) + 1;
    // The areas were sized by the buffer plan of the block: a step that
    // would read or write past them is a planning fault, not a result.
    const std::int64_t in_words = 4 * nbls * eendr * fendr * ncomb;
    const std::int64_t out_words = 10 * nbls * n.eend * n.fend * ncomb;
    if (in_words > blk.buf.contrwords)
        fatalerr(1, "derint1", " input sets larger than their area", in_words, blk.buf.contrwords);
    if (out_words > blk.buf.primwords)
        fatalerr(1, "derint1", " derivatives larger than their area", out_words, blk.buf.primwords);
    const std::int64_t iv = getmem(3 * nbls);
    const std::span<double> v = work_span(iv, 3 * nbls);
    abgather(nbls, npair, i4view(iquab, nbls), work_span(iab, 3 * npair), v);
    const DerLists bra = derlists(n.ebeg, n.eend);
    const DerLists ket = derlists(n.fbeg, n.fend);
    const std::int64_t dwords = 9 * nbls * n.eend * n.fend * ncomb;
    blk.buf.ibsum = blk.buf.primbuf;
    blk.buf.ibder0 = blk.buf.primbuf + dwords;
    derbuild1(n, work_span(blk.buf.contrbuf, in_words), 4, work_span(blk.buf.ibsum, dwords),
              work_span(blk.buf.ibder0, out_words - dwords), v, bra, ket);
    retmem(1);
}

} // namespace zam
