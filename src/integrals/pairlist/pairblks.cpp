// Shell blocks, pair blocks and the quartet-block list of the pair-list
// integrals (see pairblks.hpp).
#include "integrals/pairlist/pairblks.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/vectors.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "integrals/setup/srtpairs.hpp"

#include <algorithm>
#include <string>

namespace zam {

namespace {

// Ordering time of every pairblks call of the run.
double& reorder_seconds()
{
    // One total for the whole run, handed out by reference: each pairblks call, bra or ket, adds
    // its time here and then publishes the sum so far.
    static double sum = 0.0;
    return sum;
}

// Both ends are inclusive, so 3..5 has size 3 and last = first - 1 has size 0. Equality compares
// both ends; pickcomb uses it to recognise identical blocks.
struct Range {
    std::int64_t first = 0, last = 0;
    std::int64_t size() const { return last - first + 1; }
    bool operator==(const Range&) const = default;
};

Range range_of(const I4View& blocks, std::int64_t b)
{
    return {blocks.get(2 * b - 1), blocks.get(2 * b)};
}

// With inclusive ends, ranges that share a single shell, such as 1..3 and 3..5, are not disjoint.
bool disjoint(const Range& x, const Range& y)
{
    return x.last < y.first || y.last < x.first;
}

// Everything the grouping of one side reads.
struct Side {
    const InxTable& inx;
    BasdatTable basdat;
    I4View blocks_a, blocks_b;
    std::int64_t na = 0, nb = 0;
    std::int64_t limpair = 150;
    std::int32_t iroute = 0, stab = 0, iforwhat = 0;
};

// Pair limit of the combination of A-block a with B-block b.
std::int64_t combination_limit(const Side& s, std::int64_t a, std::int64_t b)
{
    const Range ra = range_of(s.blocks_a, a), rb = range_of(s.blocks_b, b);
    // The first shell of each block gives the type for the whole block, so the blocks must hold
    // alike shells, as shblocks cuts them.
    const std::int32_t ta = s.inx.get(ra.first, 12), tb = s.inx.get(rb.first, 12);
    std::int64_t limit = pair_limit(s.limpair, ta, tb, s.iforwhat);
    // The largest quotient of a B exponent over an A exponent, taken over the primitives of both
    // blocks, decides here. Above the bound, with one type at least 4, the limit drops to 1 and
    // each pair gets a block of its own. Route 2 or a positive stab skips the scan.
    if (s.iroute != 2 && s.stab <= 0) {
        double ratio = 0.0;
        for (std::int64_t i = ra.first; i <= ra.last; ++i)
            for (std::int64_t p = s.inx.get(i, 1) + 1; p <= s.inx.get(i, 5); ++p)
                for (std::int64_t j = rb.first; j <= rb.last; ++j)
                    for (std::int64_t q = s.inx.get(j, 1) + 1; q <= s.inx.get(j, 5); ++q)
                        ratio = std::max(ratio, s.basdat.get(q, 1) / s.basdat.get(p, 1));
        if (2.0 * ratio > 31622.8 && std::max(ta, tb) >= 4)
            limit = 1;
    }
    return limit;
}

// Walks the combinations in the order of the grouping: visit(A range,
// B range, limit) once per fillblks call.
template <class Visit>
void walk_combinations(const Side& s, Visit&& visit)
{
    // The blocks that both lists have are walked as a triangle, the rest of the longer list as a
    // rectangle. With na = 3 and nb = 2 the order is (1,1), then (2,1) together with (1,2), then
    // (2,2), (3,1) and (3,2).
    const std::int64_t m = std::min(s.na, s.nb);
    for (std::int64_t a = 1; a <= m; ++a)
        for (std::int64_t b = 1; b <= a; ++b) {
            const std::int64_t limit = combination_limit(s, a, b);
            if (a == b) {
                visit(range_of(s.blocks_a, a), range_of(s.blocks_b, b), limit);
                continue;
            }
            // For a > b the swapped combination (b, a) is settled here too, because it may hold
            // the same unordered pairs. The ranges that come back share the limit computed for (a,
            // b).
            const Combinations c = pickcomb(a, b, s.blocks_a, s.blocks_b);
            for (int k = 0; k < c.n; ++k)
                visit(Range{c.c[k].f1, c.c[k].l1}, Range{c.c[k].f2, c.c[k].l2}, limit);
        }
    const auto rectangle = [&](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
        for (std::int64_t a = a0; a <= a1; ++a)
            for (std::int64_t b = b0; b <= b1; ++b)
                visit(range_of(s.blocks_a, a), range_of(s.blocks_b, b), combination_limit(s, a, b));
    };
    if (s.na >= s.nb)
        rectangle(m + 1, s.na, 1, s.nb);
    else
        rectangle(1, s.na, m + 1, s.nb);
}

struct Prediction {
    std::int64_t blocks = 0;
    std::int64_t longest = 0;
};

// The prediction of the blocking: every combination (a, b) of the two
// lists with its own limit, ceil(c / L) blocks for its c = |A_a| |B_b|
// pairs; raised, where the triangle's extra combinations would need more,
// to what the grouping can build at most, so that every block it builds
// has its row in the tables.
Prediction predblks(const Side& s)
{
    Prediction p;
    for (std::int64_t a = 1; a <= s.na; ++a)
        for (std::int64_t b = 1; b <= s.nb; ++b) {
            const std::int64_t limit = combination_limit(s, a, b);
            const Range ra = range_of(s.blocks_a, a), rb = range_of(s.blocks_b, b);
            ++p.blocks;
            std::int64_t k = 0;
            for (std::int64_t n = 0; n < ra.size() * rb.size(); ++n) {
                // A new block is counted when a pair meets a full one, not when the block fills.
                // With limit 150, 310 pairs give blocks of 150, 150 and 10; exactly 150 pairs stay
                // in one block.
                if (k >= limit) {
                    ++p.blocks;
                    k = 0;
                }
                ++k;
                p.longest = std::max(p.longest, k);
            }
        }
    // This second count uses the same walk and the same candidates as pairblks but leaves out the
    // Schwarz test. Dropping pairs can only shorten the grouping, so its block count cannot exceed
    // this one. Changing the walk in one place but not the other would break that.
    Prediction bound;
    walk_combinations(s, [&](const Range& ra, const Range& rb, std::int64_t limit) {
        std::int64_t c = 0;
        fill_candidates(ra.first, ra.last, rb.first, rb.last, [&](std::int64_t, std::int64_t) { ++c; });
        const std::int64_t lim = std::max<std::int64_t>(limit, 1);
        bound.blocks += std::max<std::int64_t>((c + lim - 1) / lim, 1);
        bound.longest = std::max(bound.longest, std::min(c, lim));
    });
    // Rows and columns are maximised separately, since the table needs room for the larger of each
    // even when they come from different counts.
    return {std::max(p.blocks, bound.blocks), std::max(p.longest, bound.longest)};
}

struct Names {
    const char* count;
    const char* table;
    const char* map;
    const char* nblocks;
    const char* rows;
};

} // namespace

ShellBlockCount shblocks(const NucTable& nuc, const I4View& list, const InxTable& inx, const BasdatTable& basdat,
                         std::int64_t first, std::int64_t last, const I4View& blocks, const I4View& map)
{
    const std::int32_t iroute = igetival("iroute");
    std::int64_t k = 1;
    // Block 1 is opened before the loop and the last block closed after it, so the list section
    // must hold at least one position (first <= last).
    blocks.set(1, list.get(first));
    for (std::int64_t p = first; p < last; ++p) {
        const std::int64_t s = list.get(p), t = list.get(p + 1);
        // The number test comes first, so shells_alike is asked only about neighbours. For shells
        // 3, 4, 5, 9 with just 3 and 4 alike, the blocks are 3..4, 5..5 and 9..9.
        if (t - s <= 1 && shells_alike(s, t, inx, iroute, nuc, basdat))
            continue;
        blocks.set(2 * k, std::int32_t(s));
        ++k;
        blocks.set(2 * k - 1, std::int32_t(t));
    }
    blocks.set(2 * k, list.get(last));
    ShellBlockCount result;
    result.nblocks = k;
    for (std::int64_t b = 1; b <= k; ++b) {
        result.largest = std::max<std::int64_t>(result.largest, blocks.get(2 * b) - blocks.get(2 * b - 1) + 1);
        // The map is indexed by shell number, not by list position; shells outside the blocks keep
        // whatever entry they had.
        for (std::int64_t s = blocks.get(2 * b - 1); s <= blocks.get(2 * b); ++s)
            map.set(s, std::int32_t(b));
    }
    return result;
}

std::int64_t pair_limit(std::int64_t limpair, std::int32_t t1, std::int32_t t2, std::int32_t iforwhat)
{
    const std::int32_t tmax = std::max(t1, t2), tmin = std::min(t1, t2);
    // The lower type picks the cap, and a smaller limpair still wins. Types 8 and 2 with limpair
    // 150 give 3; with limpair 1 they give 1.
    if (tmax >= 8 || ((tmax == 6 || tmax == 7) && iforwhat == 6))
        return std::min<std::int64_t>(limpair, tmin == 1 ? 4 : tmin == 2 ? 3 : 2);
    return limpair;
}

Combinations pickcomb(std::int64_t a, std::int64_t b, const I4View& blocks_a, const I4View& blocks_b)
{
    const Range aa = range_of(blocks_a, a), ab = range_of(blocks_a, b);
    const Range ba = range_of(blocks_b, a), bb = range_of(blocks_b, b);
    // f1 is A(a) x B(b) and f2 is A(b) x B(a). They can share an unordered pair only if A(a) meets
    // B(a) and A(b) meets B(b), so the branches below compare those ranges.
    const RangePair f1{aa.first, aa.last, bb.first, bb.last};
    const RangePair f2{ab.first, ab.last, ba.first, ba.last};
    Combinations c;
    const auto add = [&c](const RangePair& r) { c.c[c.n++] = r; };
    if (ab == bb && aa == ba) {
        add(f1);
    } else if (disjoint(ab, bb) || disjoint(aa, ba)) {
        // No pair is common to both products, so both are built whole.
        add(f1);
        add(f2);
    } else if (ab == bb) {
        // One factor is the same in both products, so the one with the longer other range covers
        // both when the shorter range lies inside it.
        add(aa.size() <= ba.size() ? f2 : f1);
    } else if (aa == ba) {
        add(bb.size() < ab.size() ? f2 : f1);
    } else if (bb.size() < ab.size() && aa.size() < ba.size()) {
        add(f2);
    } else if (ab.size() < bb.size() && ba.size() < aa.size()) {
        add(f1);
    } else if (bb.size() < ab.size() && ba.size() < aa.size()) {
        add(f1);
        // f1 already holds the part of f2 whose A(b) shells lie in B(b), so just the shells ahead
        // of B(b) remain. With A(b) = 1..4, B(b) = 3..4, A(a) = 5..8 and B(a) = 5..6, the extra
        // piece is 1..2 x 5..6.
        add({ab.first, bb.first - 1, ba.first, ba.last});
    } else if (ab.size() < bb.size() && aa.size() < ba.size()) {
        add(f1);
        // The mirrored case: what f1 lacks are the B(a) shells after A(a). With A(a) = 5..6 and
        // B(a) = 5..8, the extra piece is A(b) x 7..8.
        add({ab.first, ab.last, aa.last + 1, ba.last});
    } else {
        // Overlapping ranges of equal size: no rule covers them, and
        // building nothing would lose their pairs' integrals.
        fatalerr(1, "pickcomb", " overlapping shell blocks of equal size", a, b);
    }
    return c;
}

void pairblks(std::string_view side, const InxTable& inx, std::int64_t na, const I4View& blocks_a, std::int64_t nb,
              const I4View& blocks_b)
{
    const IntCtl& ctl = intctl();
    const std::int64_t ncs = igetival("ncs");
    const std::int64_t nsh = igetival("nsh");
    Side s{inx, BasdatTable(work_span(igetival("ibas"), basdat_words * nsh)), blocks_a, blocks_b, na, nb,
           igetival("limpair"), igetival("iroute"), igetival("stab"), ctl.iforwhat};
    // The limits depend on the task kind in intctl, so it must be set before this call. An empty
    // side predicts nothing, yet one word is still reserved for the counts and one for the table,
    // and all names are published.
    const Prediction pred = na > 0 && nb > 0 ? predblks(s) : Prediction{};
    const std::int64_t rows = pred.blocks;
    const std::int64_t cols = pred.longest;
    const std::int64_t npairs = ncs * (ncs + 1) / 2;
    const std::int64_t icount = getimem(std::max<std::int64_t>(rows, 1));
    const std::int64_t itable = getimem(std::max<std::int64_t>(rows * cols, 1));
    const std::int64_t imap = getimem(npairs);
    const I4View count = i4view(icount, rows);
    const I4View table = i4view(itable, rows * cols);
    const I4View map = i4view(imap, npairs);

    const std::span<const double> schwarz = work_span(igetival("schwarz"), ncs * ncs);
    const double t2 = ctl.thrint * ctl.thrint;
    std::int64_t nblocks = 0;
    if (na > 0 && nb > 0) {
        walk_combinations(s, [&](const Range& ra, const Range& rb, std::int64_t limit) {
            // A block is opened before any pair is known to survive. If none does, it is taken
            // back after the candidates, so no empty block is left for mkblock4, which reads the
            // first and last pair of each.
            ++nblocks;
            std::int64_t k = 0;
            bool kept = false;
            fill_candidates(ra.first, ra.last, rb.first, rb.last, [&](std::int64_t i, std::int64_t j) {
                // Written as a negated comparison so that a NaN bound drops the pair as well.
                if (!(schwarz[std::size_t((j - 1) * ncs + i - 1)] >= t2))
                    return;
                kept = true;
                const std::int64_t hi = std::max(i, j), lo = std::min(i, j);
                // Either order of the shells gives the same packed number: shells 2 and 5 give 5 *
                // 4 / 2 + 2 = 12.
                const std::int64_t p = hi * (hi - 1) / 2 + lo;
                // Splitting waits for a further surviving pair, so a block that is exactly full is
                // not followed by an empty one.
                if (k >= limit) {
                    ++nblocks;
                    k = 0;
                }
                ++k;
                // The prediction bounds every block the grouping builds.
                if (nblocks > rows || k > cols)
                    fatalerr(1, "pairblks", " more pair-blocks than predicted", nblocks, rows);
                count.set(nblocks, std::int32_t(k));
                // Places run by columns with stride rows: with 7 rows, the second pair of block 3
                // goes to word 10.
                table.set((k - 1) * rows + nblocks, std::int32_t(p));
                map.set(p, std::int32_t(nblocks));
            });
            if (!kept)
                --nblocks;
        });
    }

    const double t0 = cputime();
    // Sorting comes after the grouping is complete. It reorders pairs within their blocks, so the
    // pair-to-block map stays valid.
    if (nblocks > 0)
        srtpairs(ncs, schwarz, rows, nblocks, count, table);
    reorder_seconds() += cputime() - t0;
    setrval("timereor", reorder_seconds());

    static constexpr Names bra{"nparx", "ijblx", "mapijblx", "blocksij", "blpredij"};
    static constexpr Names ket{"npary", "ijbly", "mapijbly", "blockskl", "blpredkl"};
    const Names& names = side == "ijpairs" ? bra : ket;
    setival(names.count, std::int32_t(icount));
    setival(names.table, std::int32_t(itable));
    setival(names.map, std::int32_t(imap));
    setival(names.nblocks, std::int32_t(nblocks));
    // This is the stride of the table, which can exceed the number of blocks built; readers need
    // it to address the table.
    setival(names.rows, std::int32_t(rows));
}

std::int64_t mkblock4(const I4View& ijbl, std::int64_t ldij, std::int64_t nij, const I4View& npij,
                      const I4View& klbl, std::int64_t ldkl, std::int64_t nkl, const I4View& npkl,
                      const InxTable& inx, const I4View& list)
{
    IntCtl& ctl = intctl();
    ctl.maxlab_blk = 0;
    const auto same = [&](std::int64_t a, std::int64_t b) {
        // Count, first pair and last pair stand in for a comparison of the whole blocks. Each
        // block must hold at least one pair, or the last-pair index would fall before the table.
        const std::int64_t n = npij.get(a);
        return n == npkl.get(b) && ijbl.get(a) == klbl.get(b) && ijbl.get((n - 1) * ldij + a) == klbl.get((n - 1) * ldkl + b);
    };
    std::int64_t entries = 0;
    const auto append = [&](std::int64_t a, std::int64_t b) {
        ++entries;
        const bool diagonal = same(a, b);
        list.set(2 * entries - 1, std::int32_t(diagonal ? -a : a));
        list.set(2 * entries, std::int32_t(diagonal ? -b : b));
    };
    if (nij == 1 || (nkl == 1 && nij >= 1)) {
        for (std::int64_t a = 1; a <= nij; ++a)
            for (std::int64_t b = 1; b <= nkl; ++b)
                append(a, b);
    } else {
        const std::int64_t m = std::min(nij, nkl);
        for (std::int64_t a = 1; a <= m; ++a)
            for (std::int64_t b = 1; b <= a; ++b) {
                append(a, b);
                // The mirrored entry is left out when blocks a and b are the same on both sides,
                // as swapping bra and ket gives the same integrals. Two identical sides of 2
                // blocks give (1,1), (2,1), (2,2); differing sides also get (1,2).
                if (a > b && !(same(b, b) && same(a, a)))
                    append(b, a);
            }
        if (nij > nkl)
            for (std::int64_t a = nkl + 1; a <= nij; ++a)
                for (std::int64_t b = 1; b <= nkl; ++b)
                    append(a, b);
        if (nij < nkl)
            for (std::int64_t a = 1; a <= nij; ++a)
                for (std::int64_t b = nij + 1; b <= nkl; ++b)
                    append(a, b);
    }
    quartet_blocks() = entries;
    for (std::int64_t q = 1; q <= entries; ++q) {
        const std::int64_t a = list.get(2 * q - 1), b = list.get(2 * q);
        const std::int64_t ua = std::abs(a), ub = std::abs(b);
        // A negated entry counts the triangle with its diagonal: 3 pairs give 6 quartets, where
        // two different blocks of 3 pairs give 9.
        const std::int64_t quartets =
            a < 0 ? npij.get(ua) * (npij.get(ua) + 1) / 2 : npij.get(ua) * npkl.get(ub);
        const PackedIndex bra = unpackij(ijbl.get(ua));
        const PackedIndex ket = unpackij(klbl.get(ub));
        // The contraction factor comes from the first pair of each block and is taken to hold for
        // the rest. With 6 quartets and no extra contractions, the label length is 6 + 4 + 24 =
        // 34.
        std::int64_t g = 1;
        for (const std::int64_t shell : {bra.i, bra.j, ket.i, ket.j})
            g *= 1 + inx.get(shell, 4);
        ctl.maxlab_blk = std::max(ctl.maxlab_blk, quartets + 4 + 4 * quartets * g);
    }
    return entries;
}

std::int64_t& quartet_blocks()
{
    // Zero until mkblock4 first runs, then overwritten by each call, so a count needed later must
    // be copied before another list is made.
    static std::int64_t entries = 0;
    return entries;
}

BlockPair getblk4(const I4View& list, std::int64_t q)
{
    // Dropping the sign also drops the triangle mark; code that needs it must read the list entry
    // itself.
    return {std::abs(std::int64_t(list.get(2 * q - 1))), std::abs(std::int64_t(list.get(2 * q)))};
}

} // namespace zam
