// Small-block lists and symmetry multiplicities (see smallblocks.hpp).
// Positions, entries and quartets are 1-based.
#include "integrals/blocks/smallblocks.hpp"

#include "core/errors.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"

#include <algorithm>
#include <array>

namespace zam {

namespace {

// Bra pairs ijfirst..ijlast against ket pairs klfirst..kllast, 1-based and inclusive. A kllast of
// 0 marks a triangle: the ket then runs only up to the current bra pair, which is how symquart
// reads it.
struct Entry {
    std::int64_t nquart = 0;
    std::int64_t ijfirst = 0;
    std::int64_t ijlast = 0;
    std::int64_t klfirst = 0;
    std::int64_t kllast = 0;
};

// Cuts a super-block into small blocks of at most g quartets, in the order
// in which they are handed out; emit(Entry) receives each. The same rules
// count the small blocks in blksplit, so both must change together.
template <class Emit>
void cut_superblock(bool diagonal, std::int64_t di, std::int64_t dk, std::int64_t g, Emit emit)
{
    if (diagonal) {
        const std::int64_t d = di;
        if (g >= d * (d + 1) / 2) {
            emit(Entry{d * (d + 1) / 2, 1, d, 1, 0});
            return;
        }
        // The t by t squares below are emitted without a check against g, so the limit rests on t
        // * t <= g. As g < d(d + 1)/2 here, that also keeps t below d and c at least 1. Were c 0,
        // the remainder's kllast = c * t would be 0 and read as a triangle.
        const std::int64_t t = triangle_chunk(g);
        const std::int64_t c = d / t;
        const std::int64_t o = d - c * t;
        for (std::int64_t i = 1; i <= c; ++i)
            emit(Entry{t * (t + 1) / 2, (i - 1) * t + 1, i * t, (i - 1) * t + 1, 0});
        for (std::int64_t i = 2; i <= c; ++i)
            for (std::int64_t j = 1; j < i; ++j)
                emit(Entry{t * t, (i - 1) * t + 1, i * t, (j - 1) * t + 1, j * t});
        if (o > 0) {
            // The rest's rows against the chunks, merged greedily from the left.
            std::int64_t first = 1;
            // u is the quartet count of the chunks gathered since first. With d = 11, t = 3 and g
            // = 12, c = 3 and o = 2: chunks 1 and 2 give 12 quartets (ket 1..6), chunk 3 would
            // make 18 and so starts a new entry of 6 (ket 7..9), and the closing triangle of pairs
            // 10..11 adds 3.
            std::int64_t u = t * o;
            for (std::int64_t v = 2; v <= c; ++v) {
                if (u + t * o > g) {
                    emit(Entry{u, c * t + 1, d, first, (v - 1) * t});
                    first = (v - 1) * t + 1;
                    u = t * o;
                } else {
                    u += t * o;
                }
            }
            emit(Entry{u, c * t + 1, d, first, c * t});
            emit(Entry{o * (o + 1) / 2, c * t + 1, d, c * t + 1, 0});
        }
        return;
    }
    std::int64_t cb = di, nb = 1, rb = 0, ck = dk, nk = 1, rk = 0;
    if (di * dk > g) {
        // Not even one ket pair fits with the full bra, so the bra is cut and the ket goes pair by
        // pair. For di = 10, dk = 3, g = 4 this gives six blocks of 4 and three of 2.
        if (g < di) {
            cb = g;
            nb = di / g;
            rb = di - nb * g;
            ck = 1;
            nk = dk;
        } else {
            // The bra stays whole and as many ket pairs as fit join it; g >= di makes ck at least
            // 1. For di = 4, dk = 10, g = 12: three blocks of 12 and a rest of 4.
            ck = g / di;
            nk = dk / ck;
            rk = dk - nk * ck;
        }
    }
    for (std::int64_t i = 1; i <= nb; ++i) {
        for (std::int64_t j = 1; j <= nk; ++j)
            emit(Entry{cb * ck, (i - 1) * cb + 1, i * cb, (j - 1) * ck + 1, j * ck});
        if (rk > 0)
            emit(Entry{cb * rk, (i - 1) * cb + 1, i * cb, nk * ck + 1, dk});
    }
    if (rb > 0)
        for (std::int64_t j = 1; j <= nk; ++j)
            emit(Entry{rb * ck, nb * cb + 1, di, (j - 1) * ck + 1, j * ck});
    if (rb * rk > 0)
        emit(Entry{rb * rk, nb * cb + 1, di, nk * ck + 1, dk});
}

} // namespace

void memblist(std::int64_t n)
{
    IntCtl& ctl = intctl();
    for (std::int64_t& index : ctl.iblist)
        index = getimem(n);
}

// mq is the quartet count of the largest small block, so that the arrays can hold whichever block
// is in progress.
void memquart(std::int64_t mq)
{
    intctl().iquart2 = getimem(2 * mq);
    blksym().iqflags = getmem(mq);
}

// The views are built on the positions memblist stored last, so it must have run with the same n.
SmallBlockList small_block_list(std::int64_t n)
{
    const auto& index = intctl().iblist;
    return {i4view(index[0], n), i4view(index[1], n), i4view(index[2], n), i4view(index[3], n),
            i4view(index[4], n), i4view(index[5], n), i4view(index[6], n)};
}

void blkquart(std::int64_t s, std::int64_t bra, std::int64_t ket, std::int64_t nsub, std::int64_t maxq,
              const I4View& npair)
{
    // The limit is a divisor in cut_superblock, so zero must stop here.
    if (maxq < 1)
        fatalerr(1, "blkquart", "quartet limit below 1", s, maxq);
    memblist(nsub);
    const bool diagonal = bra == ket;
    const std::int64_t di = npair.get(bra);
    const std::int64_t dk = npair.get(ket);
    // Counted first, so that an entry beyond nsub is never stored.
    std::int64_t built = 0;
    cut_superblock(diagonal, di, dk, maxq, [&](const Entry&) { ++built; });
    if (built != nsub)
        fatalerr(int(s), "blksizer", " wrong number of blocks ", built, nsub);

    const SmallBlockList lists = small_block_list(nsub);
    std::int64_t n = 0;
    std::int64_t mq = 0;
    cut_superblock(diagonal, di, dk, maxq, [&](const Entry& e) {
        ++n;
        lists.nquart.set(n, std::int32_t(e.nquart));
        lists.ijblk.set(n, std::int32_t(bra));
        lists.klblk.set(n, std::int32_t(ket));
        lists.ijfirst.set(n, std::int32_t(e.ijfirst));
        lists.ijlast.set(n, std::int32_t(e.ijlast));
        lists.klfirst.set(n, std::int32_t(e.klfirst));
        lists.kllast.set(n, std::int32_t(e.kllast));
        mq = std::max(mq, e.nquart);
    });
    memquart(mq);
}

// Keeps a quartet only if no symmetry image has a larger (big, small) pair, and replaces its flag
// by the number of distinct quartets among itself and its images. Returns how many were kept.
std::int64_t symquart(std::int64_t bra, std::int64_t ket, const I4View& list, std::int64_t npb, std::int64_t ijfirst,
                      std::int64_t ijlast, std::int64_t klfirst, std::int64_t kllast, const I4View& images,
                      std::int64_t nsym, const I4View& flags)
{
    // The image keys have room for the at most seven operations of a group
    // of order eight.
    if (nsym < 0 || nsym > 7)
        fatalerr(1, "symquart", "symmetry operations out of range", nsym, 0);
    // Packed quartet index of two packed pair indices; 64-bit, since the
    // square of the pair count passes 2^31 from about 300 shells on.
    const auto quartet_index = [](std::int64_t big, std::int64_t small) { return big * (big - 1) / 2 + small; };
    std::int64_t q = 0;
    std::int64_t unique = 0;
    for (std::int64_t p = ijfirst; p <= ijlast; ++p) {
        // In a triangle the row length grows with p, so the ket limit is set anew for each bra
        // pair.
        const std::int64_t last = kllast == 0 ? p : kllast;
        const std::int64_t p1 = list.get((p - 1) * npb + bra);
        for (std::int64_t r = klfirst; r <= last; ++r) {
            // Counted before the flag test: skipped quartets keep their position in flags.
            ++q;
            if (flags.get(q) == 0)
                continue;
            const std::int64_t p2 = list.get((r - 1) * npb + ket);
            // Ordering the two pairs makes (p1, p2) and (p2, p1) one quartet; pairs 3 and 5 both
            // ways give key 5 * 4 / 2 + 3 = 13.
            const std::int64_t own_big = std::max(p1, p2);
            const std::int64_t own_small = std::min(p1, p2);
            std::array<std::int64_t, 8> keys{};
            keys[0] = quartet_index(own_big, own_small);
            std::int64_t top_big = 0;
            std::int64_t top_small = 0;
            for (std::int64_t g = 1; g <= nsym; ++g) {
                const std::int64_t i1 = images.get((p1 - 1) * nsym + g);
                const std::int64_t i2 = images.get((p2 - 1) * nsym + g);
                const std::int64_t big = std::max(i1, i2);
                const std::int64_t small = std::min(i1, i2);
                if (big > top_big || (big == top_big && small > top_small)) {
                    top_big = big;
                    top_small = small;
                }
                keys[std::size_t(g)] = quartet_index(big, small);
            }
            // An image equal to the quartet itself does not make it lose.
            if (own_big < top_big || (own_big == top_big && own_small < top_small)) {
                flags.set(q, 0);
                continue;
            }
            ++unique;
            // Sorting puts equal keys side by side for the count. Only the nsym + 1 filled slots
            // take part, as the zeros behind them would count as another value. Keys 13, 8, 13, 8
            // become 8, 8, 13, 13 and give 2.
            std::sort(keys.begin(), keys.begin() + nsym + 1);
            std::int64_t distinct = 1;
            for (std::int64_t k = 1; k <= nsym; ++k)
                if (keys[std::size_t(k)] != keys[std::size_t(k - 1)])
                    ++distinct;
            flags.set(q, std::int32_t(distinct));
        }
    }
    return unique;
}

} // namespace zam
