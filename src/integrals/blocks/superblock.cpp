// Driver of one quartet block (see superblock.hpp). Writes the results,
// statistics and array indices of intblk() and the named integers `jump`
// and `isymfac`.
#include "integrals/blocks/superblock.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/blocks/blkscreen.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/blockdesc.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/densscreen.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/blocks/quartets.hpp"
#include "integrals/blocks/sphblock.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <numeric>

namespace zam {

namespace {

// Compares the first four characters only, so a longer code with the same start also matches,
// while a code of fewer than four characters matches none of the four-letter names used here.
bool code_is(std::string_view code, std::string_view name)
{
    return code.substr(0, 4) == name;
}

// Gives back the block's reservations, after checking that the stages
// between left exactly the expected number standing: a count that is off
// would release the super-block's own lists with the block.
void give_back(std::int64_t requests_before, std::int64_t count)
{
    // Requests are counted, not words: with 20 standing on entry of the block and 31 now, 11 must
    // be expected, and any other count ends the run.
    const std::int64_t standing = memstat().requests - requests_before;
    if (standing != count)
        fatalerr(1, "oneblock", " WRONG memory allocations ", standing, count);
    retmem(count);
}

// Values per quartet and function combination of a task's first result
// part.
std::int64_t values_per_quartet(std::string_view where)
{
    // For "shif" and "hess" this covers one part of the result buffer only. kernels() skips the
    // plain integrals in front of the "shif" part and transforms the 45 values per quartet behind
    // the "hess" part in a call of its own.
    if (code_is(where, "shif"))
        return 6;
    if (code_is(where, "forc") || code_is(where, "hess"))
        return 9;
    return 1;
}

} // namespace

void transform_slabs(std::int64_t start, std::int64_t nrun, std::int64_t ngc, const BlockDesc& d)
{
    const ShellTypes4 types = d.ktype;
    Counts4 nfinal{};
    Counts4 ncart{};
    for (std::size_t p = 0; p < 4; ++p) {
        nfinal[p] = d.kfun[p];
        ncart[p] = d.kcart[p];
    }
    // d.ncrtq has to equal the product of the four Cartesian counts, because sphtran4 expects that
    // many runs in each slab. The result shrinks to the start of its slab and the slabs do not
    // move together: with ncrtq 6, nrun 10 and one d shell, a slab stays 60 words long and its
    // first 50 hold the result.
    const std::int64_t slab = d.ncrtq * nrun;
    // The scratch lies in the free space above the result buffer; it is
    // reserved for the transformation so that the pool checks that it fits.
    const std::int64_t need = sphtran4_scratch(nrun, types, nfinal, ncart);
    const std::int64_t iscratch = getmem(need);
    const std::span<double> scratch = work_span(iscratch, need);
    // One scratch area serves all slabs, since sphtran4 ignores its content on entry.
    for (std::int64_t s = 0; s < ngc; ++s)
        sphtran4(work_span(start + s * slab, slab), scratch, nrun, types, nfinal, ncart);
    // Balances the getmem above, so that the reservation count oneblock checks at its end is not
    // changed by the transformation.
    retmem(1);
}

std::int64_t memblock(std::int64_t nq, std::int64_t nbra, std::int64_t nket)
{
    // The sizes come from the shared description, so blkdims must have run for this block. lm is
    // held at 1 or more, which matters when lstot is 1; oneblock forms the same knl and lm for the
    // pair-data stage, and the two places must stay in step.
    const BlockDesc& d = intblk().desc;
    const std::int64_t knl = cumcomp(d.lstot - 1);
    const std::int64_t lm = std::max<std::int64_t>(d.lstot - 1, 1);
    if (intopt().iroute == 1)
        return membra1(nbra, lm) + memket1(nket, lm) + memquar1(nq, lm, nbra, nket, knl * nket * d.nppket, knl);
    return membra2(nbra, lm) + memket2(nket, lm) + memquar2(nq, lm, nbra, nket, knl);
}

std::int64_t symtables(const I4View& flags, std::int64_t nbra, std::int64_t nket, std::int64_t nketblk)
{
    const BlkSym& sym = blksym();
    std::int64_t jump = 1;
    std::int64_t isymfac = 1;
    std::int64_t made = 0;
    if (sym.nsym >= 1) {
        jump = getimem(nbra);
        symjump(flags, nbra, nket, nketblk, i4view(jump, nbra));
        // A full rectangle is reserved also for a triangle block, where nket equals nbra: 4 pairs
        // need 10 of the 16 places.
        isymfac = getmem(nbra * nket);
        symfacr(flags, nbra, nket, nketblk, sym.symfac, work_span(isymfac, nbra * nket));
        made = 2;
    }
    // Written without symmetry too, so that indices of an earlier block do not remain under these
    // names.
    setival("jump", std::int32_t(jump));
    setival("isymfac", std::int32_t(isymfac));
    return made;
}

std::int64_t filters(std::string_view where, const InxTable& inx, const BlockGrid& grid, std::int64_t nbra,
                     std::int64_t nket, std::int64_t nketblk, const I4View& flags, const BlockStages& stages)
{
    const bool derivatives = code_is(where, "forc") || code_is(where, "hess");
    if (!code_is(where, "shif") && !derivatives)
        return 0;
    // The GIAO arrays must be reserved before the two mark arrays. The retmem(2) below releases
    // the marks alone, and the arrays under them stay for the kernels, reported to the caller
    // through the return value.
    const std::int64_t made = code_is(where, "shif") ? memgiao(nbra, nket) : 0;
    const std::int64_t bramarks = getmem(nbra);
    const std::int64_t ketmarks = getmem(nket);
    const QuartetFilterArgs filter{inx,    grid.blocks, nbra,    nket,  nketblk,  grid.e,   grid.f,
                                   grid.g, grid.h,      grid.k1, grid.k2, flags, bramarks, ketmarks};
    (derivatives ? stages.skip1cen : stages.giaoxpr)(filter);
    retmem(2);
    return made;
}

void kernels(SelectorArgs args, std::string_view where, const BlockGrid& grid, std::int64_t nq, const I4View& flags,
             const InxTable& inx, const I4View& labels, const BlockStages& stages)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const std::int64_t lstot = d.lstot;
    const bool route1 = intopt().iroute == 1;
    bool empty = true;
    if (lstot <= 2) {
        empty = (route1 ? stages.lowsel1 : stages.lowsel2)(args);
    } else {
        // The side with the larger sum takes the long recursion range, and a tie goes to the bra.
        // With lstot 6, lsbra 4 and lsket 3 this gives mla 4 and mlb 1, in mode 1 or 2 by lpbra;
        // with the two sums exchanged it gives mla 1 and mlb 4, in mode 3 or 4 by lpket.
        if (d.lsbra >= d.lsket) {
            args.mla = lstot - 2;
            args.mlb = d.lsket - 2;
            args.mode = d.lpbra > 0 ? 1 : 2;
        } else {
            args.mla = d.lsbra - 2;
            args.mlb = lstot - 2;
            args.mode = d.lpket > 0 ? 3 : 4;
        }
        args.where = where;
        args.stable = stabtest(where);
        empty = (route1 ? stages.gensel1 : stages.gensel2)(args);
    }
    // Nothing is written to the results here, so the zero that oneblock put into blk.ncomp still
    // tells the consumer that the block is empty.
    if (empty)
        return;
    const std::int64_t n = args.nq;
    const std::int64_t ngc = d.ngcq;
    const std::int64_t contrbuf = blk.buf.contrbuf;
    // Comparing sums is enough because a spherical count is smaller than its Cartesian one, so
    // differences cannot cancel: (5,3,1,1) gives 10 against 11 for (6,3,1,1).
    const std::int64_t sum_final = std::accumulate(d.kfun.begin(), d.kfun.end(), std::int64_t{0});
    const std::int64_t sum_cart = std::accumulate(d.kcart.begin(), d.kcart.end(), std::int64_t{0});
    const std::int64_t k = values_per_quartet(where);
    // The GIAO result starts behind the plain integrals of the block.
    const std::int64_t first = code_is(where, "shif") ? contrbuf + n * ngc * d.ncrtq : contrbuf;
    if (sum_final != sum_cart) {
        transform_slabs(first, k * n, ngc, d);
        // The second derivatives follow the 9 first-part values of all slabs. With n 10, ngc 1 and
        // ncrtq 36 they start 3240 words behind contrbuf.
        if (code_is(where, "hess"))
            transform_slabs(contrbuf + 9 * n * ngc * d.ncrtq, 45 * n, ngc, d);
    }
    blklabels(grid.e, grid.f, grid.blocks, grid.g, grid.h, grid.k1, grid.k2, flags, inx, ngc,
              i4view(blk.quart.map, nq), n, labels);
    blk.ibuf = first;
    blk.nq = n;
    // Stays the Cartesian product after a spherical transformation as well, because the slabs are
    // still that far apart.
    blk.ncomp = d.ncrtq;
    blk.ngc = ngc;
}

void oneblock(std::int64_t isupbl, std::int64_t qb, const SmallBlockList& lists, const I4View& iquart2,
              const PairBlocks& blocks, const InxTable& inx, std::string_view where, std::span<const double> dens,
              const I4View& labels, const BlockStages& stages)
{
    IntBlk& blk = intblk();
    // Cleared before the first possible return, so that each early exit below reports an empty
    // block.
    blk.ncomp = 0;
    if (inttask().chec >= 1)
        return;

    const std::int64_t e = lists.ijblk.get(qb);
    const std::int64_t f = lists.klblk.get(qb);
    const std::int64_t g = lists.ijfirst.get(qb);
    const std::int64_t h = lists.ijlast.get(qb);
    const std::int64_t k1 = lists.klfirst.get(qb);
    const std::int64_t k2 = lists.kllast.get(qb);
    const std::int64_t nq = lists.nquart.get(qb);
    const std::int64_t nbra = h - g + 1;
    // A k2 of 0 marks a triangle block, whose ket pairs are its bra pairs: g 3 and h 6 give nbra
    // 4, nketblk 0 and nket 4.
    const std::int64_t nketblk = k2 == 0 ? 0 : k2 - k1 + 1;
    const std::int64_t nket = nketblk == 0 ? nbra : nketblk;
    blk.stats.cont_total += nq;

    const bool schwarz_pass = code_is(blk.where0, "sch1");
    // A Schwarz pass computes only the triangle blocks of diagonal super-blocks.
    if (schwarz_pass && nketblk != 0)
        return;

    // The first pair of each side stands for the whole block, both in the Schwarz test and in the
    // shell description.
    const std::int64_t ibra = blocks.pair(e, g);
    const std::int64_t iket = blocks.pair(f, k1);
    const std::int64_t ncs = intctl().ncs;
    if (!schwarz_pass) {
        const std::span<const double> schwarz = work_span(igetival("schwarz"), ncs * ncs);
        if (schwblk(schwarz, ncs, ibra, iket))
            return;
    }

    // Every quartet starts as wanted; the stages below work on this one flag array, and quartlist
    // compacts what is left of it.
    const I4View flags = i4view(blksym().iqflags, nq);
    for (std::int64_t n = 1; n <= nq; ++n)
        flags.set(n, 1);

    blkshells(inx, blocks.pairsh1, blocks.pairsh2, ibra, iket);
    blkdims(blk.desc.kclass, where);
    const BlockDesc& d = blk.desc;
    const std::int64_t lstot = d.lstot;
    const std::int64_t knl = cumcomp(lstot - 1);
    const std::int64_t lm = std::max<std::int64_t>(lstot - 1, 1);

    // Must be read before the first reservation. From here on c has to follow every reservation
    // that outlives its stage, or give_back ends the run.
    const std::int64_t requests_before = memstat().requests;
    const bool route1 = intopt().iroute == 1;
    std::int64_t c = memblock(nq, nbra, nket);

    const PairDataArgs pair_args{isupbl, lstot, lm, knl, nq, inx, blocks, iquart2, e, g, h, nbra, f, k1, k2,
                                 nket, nketblk};
    (route1 ? stages.pairdat1 : stages.pairdat2)(pair_args);

    // This reservation is not added to c; it is the extra 1 in each give_back call below.
    blk.idmax = getmem(nq);
    const std::span<double> weights = work_span(blk.idmax, nq);

    c += filters(where, inx, {blocks, e, f, g, h, k1, k2}, nbra, nket, nketblk, flags, stages);

    const BlkSym& sym = blksym();
    if (schwarz_pass) {
        if (e != f)
            fatalerr(1, "oneblock", " off-diagonal block", 0, 0);
        schwdiag(blocks, e, g, h, flags);
        dmx_big(weights);
    } else {
        const std::int64_t left = screen4(nq, ncs, nbra, nket, k2, g, k1, blocks.npb, e, f, blocks.list,
                                          blocks.pairsh1, blocks.pairsh2, dens, flags, weights);
        // This exit and the one after quartlist come before the ket bounds, the symmetry tables
        // and the result buffer are reserved, so c + 1 is already the full count.
        if (left == 0) {
            give_back(requests_before, c + 1);
            return;
        }
        if (sym.nsym >= 1) {
            const I4View images = i4view(sym.ipimage, sym.nsym * ncs * (ncs + 1) / 2);
            blk.stats.sym_count += symquart(e, f, blocks.list, blocks.npb, g, h, k1, k2, images, sym.nsym, flags);
        } else {
            blk.stats.sym_count += nq;
        }
    }

    const QuartetArrays& qa = blk.quart;
    const std::int64_t n = quartlist(nbra, nket, nketblk, g, h, k1, k2, i4view(qa.row, nq), i4view(qa.col, nq),
                                     flags, i4view(qa.grid, nq), i4view(qa.map, nq));
    if (n == 0) {
        give_back(requests_before, c + 1);
        return;
    }
    blk.stats.cont_kept += n;

    blk.ketbound = getmem(d.nppket);
    dmxket(nket, d.nppket, work_span(blk.ket.screen, nket * d.nppket), work_span(blk.ketbound, d.nppket));
    // One for the ket bounds just made, the other in advance for the result buffer that the
    // selector leaves reserved.
    c += 2;

    // Runs after screening and symmetry reduction, because both tables are built from the flags as
    // they finally stand.
    c += symtables(flags, nbra, nket, nketblk);

    SelectorArgs args;
    // The selector works on the n listed quartets, while nq, the number of grid positions, is
    // still passed to kernels as the length of the map.
    args.nq = n;
    args.nbra = nbra;
    args.nket = nket;
    args.nketblk = nketblk;
    args.idmax = blk.idmax;
    kernels(args, where, {blocks, e, f, g, h, k1, k2}, nq, flags, inx, labels, stages);
    give_back(requests_before, c + 1);
}

} // namespace zam
