// Shell blocks, the two blocking passes over the shell pairs and the
// shell-class helpers (see pairblocks.hpp). Shells, pairs, blocks and list
// positions are 1-based throughout.
#include "integrals/setup/pairblocks.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blkmem.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/prices.hpp"
#include "integrals/setup/srtpairs.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace zam {

namespace {

std::int64_t packed(std::int64_t a, std::int64_t b)
{
    return a * (a - 1) / 2 + b;
}

struct ExponentBounds {
    double upper = 0.0; // for the largest exponents
    double lower = 0.0; // for the smallest exponents
};

ExponentBounds exponent_bounds(std::int32_t code)
{
    switch (code) {
    case 1:
        return {100000.0, 0.005};
    case 2:
    case 3:
        return {10000.0, 0.05};
    case 4:
    case 5:
        return {1000.0, 0.5};
    case 6:
    case 7:
        return {100.0, 1.0};
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
        return {10.0, 1.0};
    default:
        return {0.0, 0.0};
    }
}

int statistics_unit()
{
    return igetival("istat");
}

// Counts of one walk over the shell-block pairs.
struct WalkCounts {
    std::int64_t npb = 0;   // pair blocks opened
    std::int64_t kept = 0;  // pairs retained
    std::int64_t total = 0; // pairs visited
    std::int64_t maxpb = 0; // most pairs in one pair block
};

// The loop nest that both passes run twice, once to count and once to fill:
// for every pair (I, J), J <= I, of shell blocks, the pairs (a, b) with a in
// I and b in J (b <= a on the diagonal), cut into pair blocks of at most
// `limpair` retained pairs. A shell-block pair without a retained pair opens
// no pair block. store(B, k, p) receives the k-th pair p of pair block B.
template <class Keep, class Store>
WalkCounts walk_pair_blocks(const I4View& boundary, std::int64_t nbl1, std::int64_t limpair, Keep keep, Store store)
{
    WalkCounts counts;
    for (std::int64_t bi = 1; bi <= nbl1; ++bi) {
        for (std::int64_t bj = 1; bj <= bi; ++bj) {
            ++counts.npb;
            std::int64_t count = 0;
            bool used = false;
            for (std::int64_t a = boundary.get(bi) + 1; a <= boundary.get(bi + 1); ++a) {
                const std::int64_t last = bi == bj ? a : boundary.get(bj + 1);
                for (std::int64_t b = boundary.get(bj) + 1; b <= last; ++b) {
                    ++counts.total;
                    if (!keep(a, b))
                        continue;
                    ++counts.kept;
                    if (count >= limpair) {
                        ++counts.npb;
                        count = 0;
                    }
                    ++count;
                    counts.maxpb = std::max(counts.maxpb, count);
                    used = true;
                    store(counts.npb, count, packed(a, b));
                }
            }
            if (!used)
                --counts.npb;
        }
    }
    return counts;
}

std::int64_t checked_limpair(std::string_view label)
{
    // Below one pair per block the walk would open blocks it never fills.
    const std::int64_t limpair = intopt().limpair;
    if (limpair < 1)
        fatalerr(1, label, "limpair must be at least 1", limpair, 0);
    return limpair;
}

// pairsh1/pairsh2 in packed order.
void fill_pair_shells(std::int64_t ncs, const I4View& pairsh1, const I4View& pairsh2)
{
    for (std::int64_t a = 1; a <= ncs; ++a)
        for (std::int64_t b = 1; b <= a; ++b) {
            pairsh1.set(packed(a, b), std::int32_t(a));
            pairsh2.set(packed(a, b), std::int32_t(b));
        }
}

// Reserves pairsh1 and pairsh2 and keeps their indices in intctl.
void reserve_pair_shells(std::int64_t ncs)
{
    IntCtl& ctl = intctl();
    const std::int64_t npairs = ncs * (ncs + 1) / 2;
    ctl.ncs = ncs;
    ctl.ipairsh1 = getimem(npairs);
    ctl.ipairsh2 = getimem(npairs);
}

// Reserves npair, list and maxq for the counted blocking.
void reserve_pair_lists(const WalkCounts& counts)
{
    IntCtl& ctl = intctl();
    const std::int64_t nqb = counts.npb * (counts.npb + 1) / 2;
    ctl.nbl2 = counts.npb;
    ctl.maxpb = counts.maxpb;
    ctl.inpair = getimem(counts.npb);
    ctl.ilist = getimem(counts.maxpb * counts.npb);
    ctl.imaxq = getimem(nqb);
}

// Second walk: the pair lists themselves.
void fill_pair_lists(const I4View& boundary, std::int64_t nbl1, std::int64_t limpair, const PairBlocks& blocks,
                     const auto& keep)
{
    walk_pair_blocks(boundary, nbl1, limpair, keep, [&](std::int64_t block, std::int64_t k, std::int64_t p) {
        blocks.npair.set(block, std::int32_t(k));
        blocks.list.set((k - 1) * blocks.npb + block, std::int32_t(p));
    });
    setival("last_big2", std::int32_t(blocks.npb));
    setival("last_mid2", std::int32_t(blocks.npb));
}

// Pair-image table T(g, p) = packed index of the images of the two shells of
// pair p under operation g (g fastest).
void pair_images(std::int64_t ncs, std::int64_t nsym, const PairBlocks& blocks)
{
    const std::int64_t npairs = ncs * (ncs + 1) / 2;
    BlkSym& sym = blksym();
    sym.ipimage = getimem(nsym * npairs);
    const I4View images = i4view(sym.ipimage, nsym * npairs);
    const I4View shell_images = i4view(igetival("SymShPr"), 7 * ncs);
    for (std::int64_t p = 1; p <= npairs; ++p) {
        const std::int64_t a = blocks.pairsh1.get(p);
        const std::int64_t b = blocks.pairsh2.get(p);
        for (std::int64_t g = 1; g <= nsym; ++g) {
            const std::int64_t ia = shell_images.get((a - 1) * 7 + g);
            const std::int64_t ib = shell_images.get((b - 1) * 7 + g);
            images.set((p - 1) * nsym + g, std::int32_t(packed(std::max(ia, ib), std::min(ia, ib))));
        }
    }
}

// The price and cost block and the prices of every super-block.
BlockingResult price_blocks(const InxTable& inx, const PairBlocks& blocks, std::int32_t iprn)
{
    IntCtl& ctl = intctl();
    const std::int64_t nqb = blocks.npb * (blocks.npb + 1) / 2;
    ctl.iprice = getmem(2 * nqb);
    const PriceRange range = blkprice(inx, blocks, i4view(ctl.insub, nqb), iprn, i4view(ctl.iprice, nqb),
                                      work_span(ctl.iprice + nqb, nqb));
    return {blocks.npb, range.minprice, range.maxprice, range.mincost, range.maxcost};
}

void print_count(int unit, std::string_view label, std::int64_t value)
{
    io::writef(unit, "(A,I7)", label, value);
}

// Pair blocks of the first pass: every shell pair retained.
void blkpair1(std::int64_t ncs, const InxTable& inx, std::int64_t nbl1, std::int64_t lcore, std::int64_t nsym)
{
    IntCtl& ctl = intctl();
    const std::int64_t npairs = ncs * (ncs + 1) / 2;
    fill_pair_shells(ncs, i4view(ctl.ipairsh1, npairs), i4view(ctl.ipairsh2, npairs));
    const I4View boundary = i4view(igetival("nblock1"), nbl1 + 1);
    const std::int64_t limpair = checked_limpair("blkpair1");
    const auto every_pair = [](std::int64_t, std::int64_t) { return true; };
    const auto no_store = [](std::int64_t, std::int64_t, std::int64_t) {};
    const WalkCounts counts = walk_pair_blocks(boundary, nbl1, limpair, every_pair, no_store);
    setival("ncspairs", std::int32_t(counts.total));
    const int istat = statistics_unit();
    print_count(istat, " Number of Blocks of Contracted Shell Pairs    =", counts.npb);
    print_count(istat, " total number of contracted shell pairs        =", counts.total);
    print_count(istat, " maximum number of shell-pairs/block           =", counts.maxpb);

    reserve_pair_lists(counts);
    const PairBlocks blocks = pair_blocks();
    fill_pair_lists(boundary, nbl1, limpair, blocks, every_pair);
    const std::int64_t nqb = counts.npb * (counts.npb + 1) / 2;
    ctl.insub = getimem(nqb);
    const std::int32_t iroute = intopt().iroute;
    blkmemor(blocks, inx, lcore, iroute);
    blksizer(blocks, inx, i4view(ctl.imaxq, nqb), i4view(ctl.insub, nqb), lcore, nsym, ncs, iroute);
}

// Super-blocks left to the conventional integrals in an FTC run, judged by
// the first (largest) pair of each pair block.
void ftc_partition(std::int64_t ncs, const PairBlocks& blocks)
{
    int present = 0;
    tstival("ftc0", present);
    if (present == 0)
        setival("ftc0", 0);
    const std::int64_t ftc0 = igetival("ftc0");
    if (ftc0 == 0)
        return;
    const std::int64_t ccdd = igetival("ccdd");
    const I4View flag = i4view(ftc0, ncs);
    const std::int64_t npb = blocks.npb;
    const std::int64_t nqb = npb * (npb + 1) / 2;
    const std::int64_t scratch = getimem(nqb);
    const I4View kept = i4view(scratch, nqb);
    const auto pair_flags = [&](std::int32_t p) {
        return std::int64_t(flag.get(blocks.pairsh1.get(p))) + flag.get(blocks.pairsh2.get(p));
    };
    const auto flags_of = [&](std::int64_t block) { return pair_flags(blocks.pair(block, 1)); };
    // A block is judged by its first pair: a block whose pairs differ in
    // their flag sums would put quartets on the wrong side, counted twice
    // or not at all.
    for (std::int64_t block = 1; block <= blocks.npb; ++block)
        for (std::int64_t k = 2; k <= blocks.count(block); ++k)
            if (pair_flags(blocks.pair(block, k)) != flags_of(block))
                fatalerr(1, "blockin2", "pair block mixes sharp and smooth shell pairs for FTC", block, k);
    std::int64_t q = 0;
    std::int64_t n = 0;
    for (std::int64_t bra = 1; bra <= npb; ++bra) {
        const std::int64_t f1 = flags_of(bra);
        if (ccdd == 0 && f1 == 0) {
            q += bra;
            continue;
        }
        for (std::int64_t ket = 1; ket <= bra; ++ket) {
            ++q;
            const std::int64_t f2 = flags_of(ket);
            if ((ccdd != 0 || f2 != 0) && f1 + f2 >= 2)
                kept.set(++n, std::int32_t(q));
        }
    }
    const int istat = statistics_unit();
    io::writef(istat, "()");
    io::writef(istat, "(A,I10,A,I10)", " Number of blocks : Total=", q, "  for FTC=", n);
    io::writef(istat, "()");
    // The shorter list starts where the scratch list started, so its first n
    // entries stay in place.
    retmem(1);
    const std::int64_t list_index = getimem(n);
    setival("nftcbl4", std::int32_t(list_index));
    setival("nbl4ftc", std::int32_t(n));
}

void blocking2(std::int64_t lcore, std::int64_t ncs, const InxTable& inx, std::int64_t nbl1,
               std::span<const double> schwarz)
{
    IntCtl& ctl = intctl();
    const std::int64_t npairs = ncs * (ncs + 1) / 2;
    fill_pair_shells(ncs, i4view(ctl.ipairsh1, npairs), i4view(ctl.ipairsh2, npairs));
    const I4View boundary = i4view(igetival("nblock1"), nbl1 + 1);
    const std::int64_t limpair = checked_limpair("blocking2");
    const double eps = ctl.thrint;
    // Schwarz values are on the squared scale of an integral; a pair exactly
    // at eps^2 is kept.
    const auto retained = [&](std::int64_t a, std::int64_t b) {
        return eps * eps <= schwarz[std::size_t((b - 1) * ncs + a - 1)];
    };
    const auto no_store = [](std::int64_t, std::int64_t, std::int64_t) {};
    const WalkCounts counts = walk_pair_blocks(boundary, nbl1, limpair, retained, no_store);
    setival("ncspairs", std::int32_t(counts.kept));

    const int istat = statistics_unit();
    io::writef(istat, "(A)", std::string(18, ' '));
    io::writef(istat, "(1X,A)", "Second Blocking Procedure ");
    print_count(istat, " Number of Blocks of Contracted Shell Pairs    =", counts.npb);
    print_count(istat, " total number of contracted shell pairs        =", counts.total);
    print_count(istat, " number of contracted shell pairs retained     =", counts.kept);
    io::writef(istat, "(A,1PE11.4,A)", " (those with (ij|ij) >= eps**2, where eps =", eps, ")");
    print_count(istat, " maximum number of shell-pairs/block           =", counts.maxpb);

    reserve_pair_lists(counts);
    const PairBlocks blocks = pair_blocks();
    fill_pair_lists(boundary, nbl1, limpair, blocks, retained);
    srtpairs(ncs, schwarz, blocks.npb, blocks.npb, blocks.npair, blocks.list);

    const std::int64_t nqb = counts.npb * (counts.npb + 1) / 2;
    ctl.insub = getimem(nqb);
    blksizer(blocks, inx, i4view(ctl.imaxq, nqb), i4view(ctl.insub, nqb), lcore, blksym().nsym, ncs,
             intopt().iroute);
    ftc_partition(ncs, blocks);
}

} // namespace

std::int32_t angclass(std::int32_t code)
{
    static constexpr std::array<std::int32_t, 13> cls = {1, 2, 3, 4, 4, 5, 5, 6, 7, 8, 6, 7, 8};
    if (code < 1 || code > 13)
        fatalerr(1, "lclass2", "unknown shell type", code, 0);
    return cls[std::size_t(code - 1)];
}

void lclass2(std::int32_t code1, std::int32_t code2, std::int32_t& class1, std::int32_t& class2)
{
    class1 = angclass(code1);
    class2 = angclass(code2);
}

bool exprange(double amax, double amin, double bmax, double bmin, std::int32_t code)
{
    const ExponentBounds bounds = exponent_bounds(code);
    if (amin < bounds.lower || bmin < bounds.lower)
        return false;
    return amax <= bounds.upper && bmax <= bounds.upper;
}

PairBlocks pair_blocks()
{
    const IntCtl& ctl = intctl();
    const std::int64_t npairs = ctl.ncs * (ctl.ncs + 1) / 2;
    PairBlocks blocks;
    blocks.npb = ctl.nbl2;
    blocks.pairsh1 = i4view(ctl.ipairsh1, npairs);
    blocks.pairsh2 = i4view(ctl.ipairsh2, npairs);
    blocks.npair = i4view(ctl.inpair, ctl.nbl2);
    blocks.list = i4view(ctl.ilist, ctl.nbl2 * ctl.maxpb);
    return blocks;
}

bool shells_alike(std::int64_t i, std::int64_t j, const InxTable& inx, std::int32_t iroute, const NucTable& nuc,
                  const BasdatTable& basdat)
{
    const auto charge = [&](std::int64_t shell) {
        const std::int64_t atom = inx.get(shell, 2);
        return atom < 1 ? std::int64_t{0} : std::int64_t(nuc.charge(atom));
    };
    const auto first_prim = [&](std::int64_t shell) { return std::int64_t(inx.get(shell, 1)) + 1; };
    const auto last_prim = [&](std::int64_t shell) { return std::int64_t(inx.get(shell, 5)); };
    bool same = inx.get(i, 12) == inx.get(j, 12) && last_prim(i) - first_prim(i) == last_prim(j) - first_prim(j) &&
                inx.get(i, 4) == inx.get(j, 4);
    if (same && iroute == 1) {
        same = exprange(basdat.get(first_prim(i), 1), basdat.get(last_prim(i), 1), basdat.get(first_prim(j), 1),
                        basdat.get(last_prim(j), 1), inx.get(i, 12));
    } else if (same) {
        // Exact comparison on purpose: only shells copied from one basis
        // set entry share a block.
        same = charge(i) == charge(j) && basdat.get(first_prim(i), 1) == basdat.get(first_prim(j), 1) &&
               basdat.get(first_prim(i), 2) == basdat.get(first_prim(j), 2);
    }
    return same;
}

std::int64_t blkbound(std::int64_t ncs, const InxTable& inx, std::int32_t iroute, const NucTable& nuc,
                      const BasdatTable& basdat, const I4View& boundary)
{
    std::int64_t nbl1 = 1;
    std::int64_t largest = 0;
    std::int64_t block_start = 1;
    boundary.set(1, 0);
    for (std::int64_t i = 1; i < ncs; ++i) {
        const std::int64_t j = i + 1;
        const bool same = shells_alike(i, j, inx, iroute, nuc, basdat);
        if (!same) {
            largest = std::max(largest, i - block_start + 1);
            block_start = j;
            ++nbl1;
            boundary.set(nbl1, std::int32_t(i));
        }
    }
    largest = std::max(largest, ncs - block_start + 1);
    boundary.set(nbl1 + 1, std::int32_t(ncs));

    const int istat = statistics_unit();
    print_count(istat, " Number of Blocks of Contracted Shells         =", nbl1);
    print_count(istat, " total number of contracted shells             =", ncs);
    print_count(istat, " maximum number of shells/block                =", largest);
    io::writef(istat, "()");
    return nbl1;
}

std::int64_t blkshell(std::int64_t ncs, const InxTable& inx, const NucTable& nuc, const BasdatTable& basdat)
{
    if (ncs < 1)
        fatalerr(1, "blkshell", "no contracted shells to block", ncs, 0);
    const std::int64_t nblock1 = getimem(ncs + 1);
    setival("nblock1", std::int32_t(nblock1));
    const std::int64_t nblock1b = getimem(ncs);
    setival("nblock1b", std::int32_t(nblock1b));
    const I4View boundary = i4view(nblock1, ncs + 1);
    const std::int64_t nbl1 = blkbound(ncs, inx, intopt().iroute, nuc, basdat, boundary);
    setival("nbl1", std::int32_t(nbl1));
    const I4View block_of = i4view(nblock1b, ncs);
    for (std::int64_t b = 1; b <= nbl1; ++b)
        for (std::int64_t shell = boundary.get(b) + 1; shell <= boundary.get(b + 1); ++shell)
            block_of.set(shell, std::int32_t(b));
    return nbl1;
}

std::int64_t raised_limxmem(std::int64_t need)
{
    // Taken in double precision and truncated: 1.15 x 400000 lies just below
    // 460000, so the limit becomes 459999.
    return std::int64_t(1.15 * double(need));
}

void blkmemor(const PairBlocks& blocks, const InxTable& inx, std::int64_t lcore, std::int32_t iroute)
{
    const std::int64_t avail = lcore - igetival("ioffset");
    const std::int64_t limxmem = intopt().limxmem;
    const std::int32_t task = task_code(intctl().iforwhat);
    // The limit only grows and the coefficients do not depend on it, so one
    // sweep that raises it in place ends where restarting after every raise
    // would.
    std::int64_t limit = limxmem;
    for (std::int64_t bra = 1; bra <= blocks.npb; ++bra) {
        for (std::int64_t ket = 1; ket <= bra; ++ket) {
            const QuartetKind kind = quartet_kind(blocks, inx, bra, ket);
            const std::int64_t npi = blocks.count(bra);
            const std::int64_t npj = blocks.count(ket);
            const BlockCoef coef = iroute == 1 ? blkcoef2(bra, ket, npi, npj, kind, task)
                                               : blkcoef1(bra, ket, npi, npj, kind, task);
            const std::int64_t need = coef.f0 + coef.fb + coef.fk + coef.fq;
            if (need >= limit)
                limit = raised_limxmem(need);
        }
    }
    // The advice holds the raised limit above what the sizing of the blocks
    // keeps below it, so that the work array it names passes that sizing
    // too, not only this check.
    const auto advice = [&](std::string_view what, std::int64_t words) {
        const std::int64_t top = getmem(0);
        retmem(1);
        const std::int64_t ncs = intctl().ncs;
        const std::int64_t kept = top + 2 + blocks.npb * (blocks.npb + 1) / 2 + blksym().nsym * (ncs * (ncs + 1) / 2);
        return std::string(what) + card_memory_remedy(memstat().length - lcore + kept + words);
    };
    // Before the SCF: the blocks of the derivative cards that follow it in
    // the deck (see the scf card) start from their own limit and are raised
    // from the same basis.
    int flagged = 0;
    tstival("later_blocks", flagged);
    const std::int32_t later = flagged != 0 ? igetival("later_blocks") : 0;
    if (later != 0 && task != 3 && task != 4) {
        std::int64_t later_limit = 0;
        for (const std::int32_t t : {3, 4}) {
            if ((later & (t == 3 ? 1 : 2)) == 0)
                continue;
            std::int64_t lim = t == 3 ? std::int64_t(igetival("later_limxmem")) : 0;
            for (std::int64_t bra = 1; bra <= blocks.npb; ++bra)
                for (std::int64_t ket = 1; ket <= bra; ++ket) {
                    const QuartetKind kind = quartet_kind(blocks, inx, bra, ket);
                    const std::int64_t npi = blocks.count(bra), npj = blocks.count(ket);
                    const BlockCoef coef = iroute == 1 ? blkcoef2(bra, ket, npi, npj, kind, t)
                                                       : blkcoef1(bra, ket, npi, npj, kind, t);
                    const std::int64_t need = coef.f0 + coef.fb + coef.fk + coef.fq;
                    if (need >= std::max<std::int64_t>(lim, 1))
                        lim = raised_limxmem(need);
                }
            later_limit = std::max(later_limit, lim);
        }
        const std::string remedy =
            advice(later == 2 ? "The integral blocks of the hess card need a longer work array: "
                              : "The integral blocks of the forc card need a longer work array: ",
                   later_limit);
        // The stop the later card would make: below its starting limit, or
        // below the limit raised from it.
        const std::int64_t start = (later & 1) != 0 ? std::int64_t(igetival("later_limxmem")) : 0;
        if (avail < start)
            fatalerr_remedy(1, "blkmemor", "lcore smaller than limxmem:", avail, start, remedy);
        if (later_limit != start && later_limit >= avail)
            fatalerr_remedy(1, "redefmem", "lcore too samll for new limxmem:", avail, later_limit, remedy);
    }
    if (avail < limxmem || (limit != limxmem && limit >= avail)) {
        const std::string remedy = advice("The integral blocks need a longer work array: ", limit);
        if (avail < limxmem)
            fatalerr_remedy(1, "blkmemor", "lcore smaller than limxmem:", avail, limxmem, remedy);
        fatalerr_remedy(1, "redefmem", "lcore too samll for new limxmem:", avail, limit, remedy);
    }
    if (limit == limxmem)
        return;
    redefmem(avail, limit, intopt().limxmem);
}

BlockingResult blkpass1(std::int64_t lcore, std::int32_t iprn, std::int64_t ncs, const InxTable& inx,
                        std::int64_t nbl1)
{
    reserve_pair_shells(ncs);
    const std::int64_t nsym = blksym().nsym;
    blkpair1(ncs, inx, nbl1, lcore, nsym);
    const PairBlocks blocks = pair_blocks();
    if (nsym >= 1)
        pair_images(ncs, nsym, blocks);
    return price_blocks(inx, blocks, iprn);
}

BlockingResult blockin2(std::int64_t lcore, std::int32_t iprn, std::int64_t ncs, const InxTable& inx,
                        std::int64_t nbl1)
{
    reserve_pair_shells(ncs);
    const std::span<const double> schwarz = work_span(igetival("schwarz"), ncs * ncs);
    blocking2(lcore, ncs, inx, nbl1, schwarz);
    const PairBlocks blocks = pair_blocks();
    const std::int64_t nsym = blksym().nsym;
    if (nsym >= 1)
        pair_images(ncs, nsym, blocks);
    return price_blocks(inx, blocks, iprn);
}

} // namespace zam
