// Super-block prices (see prices.hpp). Blocks and super-blocks are 1-based.
#include "integrals/setup/prices.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/setup/blocksizes.hpp"

#include <algorithm>
#include <limits>

namespace zam {

namespace {

// Cartesian components of angular momentum u.
std::int64_t ncart(std::int64_t u)
{
    return (u + 1) * (u + 2) / 2;
}

std::int64_t nc(std::int64_t k)
{
    return cumcomp(k);
}

// Transfer work of one pair of levels (x, y).
std::int64_t transfer_terms(std::int64_t x, std::int64_t y)
{
    // The sum runs only while both levels are at least 2, so a pair holding a level 1 shell yields
    // 0. For x = y = 2 the single step u = 0 adds ncart(1) = 3 times nc(2) - nc(1).
    std::int64_t h = 0;
    const std::int64_t high = std::max(x, y);
    for (std::int64_t u = 0; u <= std::min(x, y) - 2; ++u)
        if (high <= x + y - 2 - u)
            h += ncart(u + 1) * (nc(x + y - 2 - u) - nc(high - 1));
    return h;
}

} // namespace

// Levels and component counts of the four shells drive an integer operation count, which is then
// spread over the integrals and contractions. A type code that angclass does not know ends the run
// here.
QuartetPrice quartet_price(const PriceShells& shells)
{
    std::array<std::int64_t, 4> a{};
    QuartetPrice result;
    result.nfunc = 1;
    std::int64_t p4 = 1;
    std::int64_t g = 1;
    std::int64_t g2 = 1;
    std::int64_t nl3 = 0;
    for (std::size_t n = 0; n < 4; ++n) {
        const std::int32_t cls = angclass(shells.type[n]);
        a[n] = class_level(cls);
        result.nfunc *= class_components(cls);
        p4 *= shells.prims[n];
        g *= shells.gcon[n] + 1;
        g2 *= shells.gcon[n] + 2;
        if (shells.type[n] == 3)
            ++nl3;
    }
    const std::int64_t lij1 = a[0] + a[1] - 1;
    const std::int64_t lkl1 = a[2] + a[3] - 1;
    const std::int64_t hij = std::max(a[0], a[1]);
    const std::int64_t hkl = std::max(a[2], a[3]);
    const std::int64_t lt = a[0] + a[1] + a[2] + a[3] - 4;

    std::int64_t rc = 0;
    // Low quartets take a flat count per primitive quartet. Type 3 is tested first, so it selects
    // 56 whatever lt is; four type 1 shells with one primitive each cost 39.
    if (lt <= 1) {
        const std::int32_t top_type = *std::max_element(shells.type.begin(), shells.type.end());
        rc = p4 * (top_type == 3 ? 56 : lt == 0 ? 39 : 54);
    } else {
        // For lt = 2 only u = 0 contributes, so vrr = 1, mult = 27 and base = 8 + 52 + 27 = 87.
        std::int64_t vrr = 0;
        for (std::int64_t u = 0; u <= lt - 2; ++u)
            vrr += (lt - 1 - u) * ncart(u);
        const std::int64_t mult = lt <= 7 ? 29 - lt : 18;
        const std::int64_t base = 4 * lt + 52 + vrr * mult;
        const std::int64_t lo = std::min(lij1, lkl1);
        // am comes from the pair with the larger level sum, the bra on a tie. The floor of 1 in
        // the loop below keeps the argument of nc from going negative: with all four levels 3, am
        // - lo + 2 + t starts at 0.
        const std::int64_t am = lij1 < lkl1 ? hkl : hij;
        std::int64_t hrr1 = 0;
        for (std::int64_t t = 0; t <= lo - 2; ++t)
            hrr1 += ncart(t + 1) * (nc(lt - 1 - t) - nc(std::max<std::int64_t>(am - lo + 2 + t, 1) - 1));
        const std::int64_t e = (nc(lij1) - nc(hij - 1)) * (nc(lkl1) - nc(hkl - 1));
        rc = p4 * (base + 7 * hrr1 + e + 2 * e * nl3);
        // hij equals lij1 exactly when the bra has a level 1 shell, and likewise for the ket. With
        // one in both pairs there is no transfer work to add.
        if (hij != lij1 || hkl != lkl1)
            rc += 2 * (nc(lkl1) - nc(hkl - 1)) * transfer_terms(a[0], a[1]) +
                  2 * ncart(a[0] - 1) * ncart(a[1] - 1) * transfer_terms(a[2], a[3]);
    }
    result.recursion = rc;
    // The divisions truncate, so their order is part of the result. Without extra contractions g =
    // 1 and g2 = 16, leaving rc / nfunc; one extra contraction on each shell gives 256 / 81 = 3,
    // hence 3 (rc / nfunc) / 16.
    result.price = ((16 * g / g2) * (rc / result.nfunc)) / g;
    return result;
}

// Visits the super-blocks in packed order, so the running s needs no index formula. With no pair
// blocks the range comes back with its starting values.
PriceRange blkprice(const InxTable& inx, const PairBlocks& blocks, const I4View& nsub, std::int32_t iprn,
                    const I4View& price, std::span<double> cost)
{
    PriceRange range;
    const bool listing = iprn > 3;
    const int iout = listing ? igetival("iout") : 0;
    if (listing)
        io::writef(iout, "(A,2X,A,A)", " Block  MMAX   type     contr    nfun/q      Nqrt   Nfunc", "Price/i",
                   "    Price/blk");
    // Levels start at 1, so -1 forces an empty line before the first listed super-block.
    std::int64_t previous_level = -1;
    std::int64_t s = 0;
    for (std::int64_t bra = 1; bra <= blocks.npb; ++bra) {
        for (std::int64_t ket = 1; ket <= bra; ++ket) {
            ++s;
            // The first pair stands for its whole block, so every block must hold at least one
            // pair and its shells must agree in type, primitive count and contractions.
            const std::int32_t pij = blocks.pair(bra, 1);
            const std::int32_t pkl = blocks.pair(ket, 1);
            const std::array<std::int32_t, 4> shell = {blocks.pairsh1.get(pij), blocks.pairsh2.get(pij),
                                                       blocks.pairsh1.get(pkl), blocks.pairsh2.get(pkl)};
            PriceShells kind;
            std::int64_t level = 1;
            for (std::size_t n = 0; n < 4; ++n) {
                kind.type[n] = inx.get(shell[n], 12);
                // Columns 1 and 5 bound the primitives of the shell, and their difference is the
                // count.
                kind.prims[n] = std::int64_t(inx.get(shell[n], 5)) - inx.get(shell[n], 1);
                kind.gcon[n] = inx.get(shell[n], 4);
                level += class_level(angclass(kind.type[n])) - 1;
            }
            const QuartetPrice quartet = quartet_price(kind);
            // Must precede the narrowing to 4 bytes below, which would otherwise store a wrong
            // price.
            if (quartet.price > std::numeric_limits<std::int32_t>::max())
                fatalerr(1, "blkprice", "super-block price beyond the integer range", s, 0);
            const std::int64_t npi = blocks.count(bra);
            // A diagonal super-block counts each pair of pairs once: 3 pairs give 6 quartets, not
            // 9.
            const std::int64_t nq = bra == ket ? npi * (npi + 1) / 2 : npi * blocks.count(ket);
            // Each factor is converted before multiplying, so the product cannot overflow an
            // integer.
            const double block_cost = double(quartet.price) * double(nq) * double(quartet.nfunc);
            price.set(s, std::int32_t(quartet.price));
            cost[std::size_t(s - 1)] = block_cost;
            if (quartet.price < range.minprice)
                range.minprice = quartet.price;
            if (quartet.price > range.maxprice)
                range.maxprice = quartet.price;
            if (block_cost < range.mincost)
                range.mincost = block_cost;
            if (block_cost > range.maxcost)
                range.maxcost = block_cost;

            if (!listing)
                continue;
            if (level != previous_level)
                io::writef(iout, "()");
            previous_level = level;
            io::writef(iout, "(2X,I4,2X,I2,2X,4I2,2X,4I2,3X,I5,4X,I6,1X,I8,3X,I6,2X,F12.0)", s, level,
                       kind.type[0], kind.type[1], kind.type[2], kind.type[3], kind.prims[0], kind.prims[1],
                       kind.prims[2], kind.prims[3], quartet.nfunc, nq, nq * quartet.nfunc, quartet.price,
                       block_cost);
            // nsub is read only when listing, so it affects the output and not the prices.
            if (nsub.get(s) > 1)
                io::writef(iout, "(5X,A,I5,A)", " this super-block is split into ", nsub.get(s), " blocks");
        }
    }
    return range;
}

} // namespace zam
