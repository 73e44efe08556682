// Quartet list, labels and block scratch (see quartets.hpp). The scratch
// routines write the array indices of intblk(); quartlist and blklabels
// keep no state.
#include "integrals/blocks/quartets.hpp"

#include "core/errors.hpp"
#include "integrals/blocks/blockctl.hpp"

#include <algorithm>
#include <vector>

namespace zam {

namespace {

// Counts the reservations of one scratch routine.
class Reserver {
public:
    // Reserves n reals and counts the call, not the words, so a reservation of any length adds
    // one.
    std::int64_t words(std::int64_t n)
    {
        ++count_;
        return getmem(n);
    }
    // The same for n integers; both kinds go into one count.
    std::int64_t ints(std::int64_t n)
    {
        ++count_;
        return getimem(n);
    }
    // The number that the mempair and memquar routines hand back to their callers.
    std::int64_t count() const { return count_; }

private:
    std::int64_t count_ = 0;
};

// Sizes of one side of the block, so that the reservation routines can be written once for bra and
// ket.
struct SideSizes {
    std::int64_t m1 = 0, m2 = 0; // primitives of the side's two shells
    std::int64_t hp = 0;         // primitive pairs
    std::int64_t g1 = 0, g2 = 0; // extra general contractions
};

// The block description holds the four shells in order, so the bra reads entries 0 and 1 and the
// ket entries 2 and 3.
SideSizes side_sizes(bool bra)
{
    const BlockDesc& d = intblk().desc;
    const std::size_t a = bra ? 0 : 2;
    return {d.kprim[a], d.kprim[a + 1], bra ? d.nppbra : d.nppket, d.kgcx[a], d.kgcx[a + 1]};
}

// Route 2: the primitive data once per block; the exponents come last.
std::int64_t mempair2(PairArrays& arr, bool bra, std::int64_t npair, std::int64_t lm)
{
    const SideSizes s = side_sizes(bra);
    const std::int64_t ngcq = intblk().desc.ngcq;
    Reserver r;
    // Resetting first puts a conditional array that is skipped below back to its default index
    // instead of leaving that of an earlier block.
    arr = PairArrays{};
    // The exponent ratios need one word per primitive here, since the pairs share their exponents.
    // Route 1 multiplies the same sizes by npair.
    arr.ratio1 = r.words(s.m1);
    arr.ratio2 = r.words(s.m2);
    arr.cdiff = r.words(3 * npair);
    arr.centre = r.words(3 * npair * s.hp);
    arr.shift = r.words(3 * npair * s.hp);
    arr.wsum = r.words(3 * npair * s.hp);
    // The two sides differ here: for 10 pairs and 6 primitive pairs the bra gets 6 words and the
    // ket 60.
    arr.ratprod = r.words(bra ? s.hp : npair * s.hp);
    arr.pcoef = r.words(npair * s.hp);
    arr.screen = r.words(npair * s.hp);
    arr.shiftnum = r.words(3 * npair * s.hp);
    arr.half = r.words(s.hp * lm);
    // The test uses the contraction product of all four shells, so a side whose own g1 and g2 are
    // 0 still gets the array when the other side is generally contracted. It then holds a single
    // set of hp words.
    if (ngcq > 1)
        arr.gcprod = r.words((s.g1 + 1) * (s.g2 + 1) * s.hp);
    arr.exp1 = r.words(s.m1);
    arr.exp2 = r.words(s.m2);
    return r.count();
}

// Route 1: every pair with its own primitives; the exponents come first.
std::int64_t mempair1(PairArrays& arr, bool bra, std::int64_t npair, std::int64_t lm)
{
    const SideSizes s = side_sizes(bra);
    const std::int64_t ngcq = intblk().desc.ngcq;
    Reserver r;
    arr = PairArrays{};
    // Each pair brings its own exponents, hence npair values per primitive.
    arr.exp1 = r.words(npair * s.m1);
    arr.exp2 = r.words(npair * s.m2);
    arr.ratio1 = r.words(npair * s.m1);
    arr.ratio2 = r.words(npair * s.m2);
    arr.cdiff = r.words(3 * npair);
    arr.centre = r.words(3 * npair * s.hp);
    arr.shift = r.words(3 * npair * s.hp);
    arr.wsum = r.words(3 * npair * s.hp);
    arr.ratprod = r.words(npair * s.hp);
    arr.pcoef = r.words(npair * s.hp);
    arr.screen = r.words(npair * s.hp);
    arr.shiftnum = r.words(3 * npair * s.hp);
    arr.half = r.words(npair * s.hp * lm);
    // Route 1 reserves the coefficients of each shell separately and per pair, where route 2 has
    // one array of products. This is why its count rises by two and not by one.
    if (ngcq > 1) {
        arr.gccoef1 = r.words((s.g1 + 1) * npair * s.m1);
        arr.gccoef2 = r.words((s.g2 + 1) * npair * s.m2);
    }
    return r.count();
}

// Both routes reserve the per-quartet arrays in the same order and skip the
// ones they do not use.
std::int64_t memquar(bool route1, std::int64_t nq, std::int64_t lm, std::int64_t ncomp, std::int64_t knl)
{
    const std::int64_t ngcq = intblk().desc.ngcq;
    QuartetArrays& q = intblk().quart;
    // As in the pair routines, the reset keeps indices of an earlier block from surviving in the
    // arrays that this route skips.
    q = QuartetArrays{};
    Reserver r;
    // Quantities that route 2 shares among the survivors of a primitive
    // quartet are one word there.
    const std::int64_t per_quartet = route1 ? nq : 1;
    // The five integer lists are sized by the full grid count nq, which bounds the number of
    // quartets that can survive.
    q.map = r.ints(nq);
    q.grid = r.ints(nq);
    q.row = r.ints(nq);
    q.col = r.ints(nq);
    q.quarlst = r.ints(nq);
    // For a grid of 200 quartets this is 200 words in route 1 and a single word in route 2.
    q.rpqinv = r.words(per_quartet);
    q.lswork = r.words(nq);
    q.qfrac = r.words(per_quartet);
    q.pfrac = r.words(per_quartet);
    // Route 2 needs no counterpart, because its half arrays per primitive pair do not depend on
    // the shell pair.
    if (route1) {
        q.halfbra = r.words(nq * lm);
        q.halfket = r.words(nq * lm);
    }
    q.bragath = r.words(3 * nq);
    q.vecwp = r.words(3 * nq);
    q.ketgath = r.words(3 * nq);
    q.vecwq = r.words(3 * nq);
    q.vecxf = r.words(3 * nq);
    q.pqratio = r.words(per_quartet);
    q.quarpref = r.words(nq);
    q.boysarg = r.words(nq);
    // The caller passes the number of components without the factor 3, which is applied here.
    q.comptab = r.words(3 * ncomp);
    if (route1)
        q.compgath = r.words(3 * nq * knl);
    // One word per contraction combination in each list; the lists are reserved even when ngcq is
    // 1, so they do not change the count.
    for (std::int64_t& list : q.lablist)
        list = r.words(ngcq);
    if (ngcq > 1) {
        q.gccount = r.words(nq);
        q.gcprod = r.words(ngcq * nq);
    }
    return r.count();
}

} // namespace

std::int64_t membra2(std::int64_t nbra, std::int64_t lm)
{
    return mempair2(intblk().bra, true, nbra, lm);
}

std::int64_t memket2(std::int64_t nket, std::int64_t lm)
{
    return mempair2(intblk().ket, false, nket, lm);
}

std::int64_t membra1(std::int64_t nbra, std::int64_t lm)
{
    return mempair1(intblk().bra, true, nbra, lm);
}

std::int64_t memket1(std::int64_t nket, std::int64_t lm)
{
    return mempair1(intblk().ket, false, nket, lm);
}

// One component table is sized for the larger side: with knl = 5 and 6 and 9 primitive pairs it
// has 5 * 9 = 45 entries, or 135 reals. The unnamed pair counts do not enter the sizes.
std::int64_t memquar2(std::int64_t nq, std::int64_t lm, std::int64_t, std::int64_t, std::int64_t knl)
{
    const BlockDesc& d = intblk().desc;
    return memquar(false, nq, lm, knl * std::max(d.nppbra, d.nppket), knl);
}

// Here the caller supplies the component count, since the route-1 table also depends on the number
// of ket pairs.
std::int64_t memquar1(std::int64_t nq, std::int64_t lm, std::int64_t, std::int64_t, std::int64_t ncomp1,
                      std::int64_t knl)
{
    return memquar(true, nq, lm, ncomp1, knl);
}

// Both arrays are reserved unconditionally, so the returned count is fixed.
std::int64_t memgiao(std::int64_t nbra, std::int64_t nket)
{
    IntBlk& blk = intblk();
    blk.giaobra = getmem(3 * nbra);
    blk.giaoket = getmem(3 * nket);
    return 2;
}

// Compacts the grid in one pass. The running number u follows the grid and n the list, and since n
// never exceeds u the lists need no more room than the grid. blklabels later repeats the same walk
// and relies on the map written here.
std::int64_t quartlist(std::int64_t nbra, std::int64_t, std::int64_t nketblk, std::int64_t g, std::int64_t h,
                       std::int64_t k1, std::int64_t k2, const I4View& rows, const I4View& cols,
                       const I4View& flags, const I4View& grid, const I4View& map)
{
    // An empty bra range leaves the lists and the map untouched.
    if (g > h)
        return 0;
    std::int64_t u = 0;
    std::int64_t n = 0;
    for (std::int64_t r = 1; r <= nbra; ++r) {
        // In a triangle block the row ends at its own bra position. With g = 3 and k1 = 1 the rows
        // have 3, 4, 5 and so on columns, so a grid number has to be counted and cannot be
        // computed from a fixed row length.
        const std::int64_t last = nketblk == 0 ? g + r - 1 : k2;
        const std::int64_t columns = last - k1 + 1;
        for (std::int64_t c = 1; c <= columns; ++c) {
            // Counted before the flag is tested, so that screened quartets keep their grid number
            // too.
            ++u;
            if (flags.get(u) == 0) {
                map.set(u, 0);
                continue;
            }
            ++n;
            // Row and column are relative and start at 1, so the bra position is g + r - 1 and the
            // ket position k1 + c - 1.
            rows.set(n, std::int32_t(r));
            cols.set(n, std::int32_t(c));
            grid.set(n, std::int32_t(u));
            map.set(u, std::int32_t(n));
        }
    }
    return n;
}

void blklabels(std::int64_t e, std::int64_t f, const PairBlocks& blocks, std::int64_t g, std::int64_t h,
               std::int64_t k1, std::int64_t k2, const I4View& flags, const InxTable& inx, std::int64_t ngc,
               const I4View& map, std::int64_t n, const I4View& labels)
{
    // For n = 3 and G = 2 the labels fill 1 to 24, the function counts 25 to 28 and the set counts
    // 29 to 31, which makes 31 integers in all.
    const std::int64_t sets = 4 * n * ngc;
    // Consumers size the label array from the largest block the blocking
    // planned; a smaller one would be overrun without this test.
    if (sets + 4 + n > labels.size())
        fatalerr(1, "blklabels", " label array too short for the block", sets + 4 + n, labels.size());
    const BlockDesc& d = intblk().desc;
    for (std::int64_t p = 0; p < 4; ++p)
        labels.set(sets + 1 + p, d.kfun[std::size_t(p)]);

    // The ket pairs' shells and first functions, read once for all bra pairs.
    const std::int64_t klast = k2 == 0 ? h : k2;
    struct KetShells {
        std::int64_t s3, s4;
        std::int32_t f3, f4;
    };
    // The lower bound of 0 matters for an empty ket range, where a negative length would turn into
    // a huge unsigned size.
    std::vector<KetShells> kets(static_cast<std::size_t>(std::max<std::int64_t>(klast - k1 + 1, 0)));
    for (std::int64_t ket = k1; ket <= klast; ++ket) {
        const std::int32_t pk = blocks.pair(f, ket);
        const std::int64_t s3 = blocks.pairsh1.get(pk), s4 = blocks.pairsh2.get(pk);
        kets[std::size_t(ket - k1)] = {s3, s4, inx.get(s3, 11), inx.get(s4, 11)};
    }
    // This walk must number the grid just as quartlist did, bra outer and ket inner with skipped
    // quartets counted, or flags and map would be read for the wrong quartet. A triangle block is
    // recognised by k2 = 0 here, not by nketblk.
    std::int64_t u = 0;
    for (std::int64_t bra = g; bra <= h; ++bra) {
        const std::int32_t pb = blocks.pair(e, bra);
        const std::int64_t s1 = blocks.pairsh1.get(pb);
        const std::int64_t s2 = blocks.pairsh2.get(pb);
        const std::int32_t f1 = inx.get(s1, 11), f2 = inx.get(s2, 11);
        const std::int64_t last = k2 == 0 ? bra : k2;
        for (std::int64_t ket = k1; ket <= last; ++ket) {
            ++u;
            if (flags.get(u) == 0)
                continue;
            // Labels are placed by list number and not by grid number, which leaves no gaps for
            // screened quartets.
            const std::int64_t v = map.get(u);
            const KetShells& kp = kets[std::size_t(ket - k1)];
            const std::int64_t s3 = kp.s3, s4 = kp.s4;
            // Zero-based start of this quartet's labels: for v = 3 and ngc = 2 it is 16, so its
            // two sets occupy 17 to 24.
            std::int64_t at = 4 * (v - 1) * ngc;
            // Without general contraction the first-function offsets are the labels, and the
            // values read ahead suffice.
            if (ngc == 1) {
                labels.set(at + 1, f1);
                labels.set(at + 2, f2);
                labels.set(at + 3, kp.f3);
                labels.set(at + 4, kp.f4);
            } else {
                // Checked before anything is written, because the loops below store `product` sets
                // while the quartet has room for ngc. A larger product would run into the labels
                // of the next quartet.
                const std::int64_t product = std::int64_t(inx.get(s1, 4) + 1) * (inx.get(s2, 4) + 1) *
                                             (inx.get(s3, 4) + 1) * (inx.get(s4, 4) + 1);
                if (product != ngc)
                    fatalerr(1, "blklabels", " contraction pattern differs within a block", product, ngc);
                // Bra combinations outer, ket combinations inner, the second
                // shell of each pair fastest.
                for (std::int64_t c1 = 0; c1 <= inx.get(s1, 4); ++c1)
                    for (std::int64_t c2 = 0; c2 <= inx.get(s2, 4); ++c2)
                        for (std::int64_t c3 = 0; c3 <= inx.get(s3, 4); ++c3)
                            for (std::int64_t c4 = 0; c4 <= inx.get(s4, 4); ++c4) {
                                // Each further contraction shifts the offset by the shell's
                                // function count: with word 11 equal to 20 and word 3 equal to 5,
                                // c1 = 2 gives 30.
                                labels.set(at + 1, std::int32_t(inx.get(s1, 11) + c1 * inx.get(s1, 3)));
                                labels.set(at + 2, std::int32_t(inx.get(s2, 11) + c2 * inx.get(s2, 3)));
                                labels.set(at + 3, std::int32_t(inx.get(s3, 11) + c3 * inx.get(s3, 3)));
                                labels.set(at + 4, std::int32_t(inx.get(s4, 11) + c4 * inx.get(s4, 3)));
                                at += 4;
                            }
            }
            // Also indexed by list number, directly behind the four function counts.
            labels.set(sets + 4 + v, std::int32_t(ngc));
        }
    }
}

} // namespace zam
