// Block entry of the two-electron integrals (see calcint2.hpp). Owns the
// state of the super-block in progress; writes the task codes and results
// of intblk().
#include "integrals/blocks/calcint2.hpp"

#include "core/errors.hpp"
#include "core/vectors.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/blocks/primpairs.hpp"
#include "integrals/blocks/smallblocks.hpp"
#include "integrals/blocks/superblock.hpp"

#include <algorithm>

namespace zam {

namespace {

// The four characters of a task code, blank-padded.
std::string task_code(std::string_view given)
{
    // Blanks fill a short code, so "ab" becomes "ab" and two blanks, and an empty string becomes
    // four blanks; both then fail known_task. Characters past the fourth are dropped before any
    // comparison.
    std::string code(given.substr(0, 4));
    code.resize(4, ' ');
    return code;
}

bool known_task(std::string_view code)
{
    return code == "fock" || code == "shif" || code == "forc" || code == "hess";
}

bool odd(std::int32_t flag)
{
    return (flag & 1) != 0;
}

// Reserves one word and gives it back at once, so the index tells where the next reservation would
// start while the pool stays as it was. blocint1 compares two such readings to find a reservation
// left behind.
std::int64_t first_free_word()
{
    const std::int64_t index = getmem(1);
    retmem(1);
    return index;
}

} // namespace

Blocint1State& blocint1_state()
{
    static Blocint1State state;
    return state;
}

void calcint2(std::int64_t isupbl, const InxTable& inx, double thres, std::span<const double> dens,
              std::string& where, const I4View& labels, Calcint2Result& result, std::int32_t& more,
              std::int32_t& iend, const BlockStages& stages)
{
    IntBlk& blk = intblk();
    const std::string given = task_code(where);
    // where0 keeps "sch1" distinct from "fock", a difference that blk.where and the caller's
    // string lose in the next two steps.
    blk.where0 = given;
    blk.where = given == "sch1" ? std::string("fock") : given;
    where = blk.where;
    // Computing nothing for an unknown code would let a consumer build its
    // matrices without two-electron terms and report success.
    if (!known_task(blk.where))
        fatalerr(1, "calcint2", " unknown task code " + given, isupbl, 0);

    blk.ncomp = 0;
    iend = 0;
    if (isupbl < 1)
        fatalerr(1, "calcint2", " negative block number; can not do it", isupbl, 0);
    const IntCtl& ctl = intctl();
    // Leaves before thrset and blocint1, so the threshold, more and the state of an open
    // super-block stay untouched.
    if (isupbl > ctl.nsuper) {
        iend = -1;
        return;
    }
    thrset(thres);
    const PairBlocks blocks = pair_blocks();
    const std::int64_t nsuper = ctl.nsuper;
    blocint1(inx, blocks, i4view(ctl.imaxq, nsuper), i4view(ctl.insub, nsuper), dens, labels, isupbl, more,
             stages);
    result = {blk.ibuf, blk.nq, blk.ncomp, blk.ngc};
}

void blocint1(const InxTable& inx, const PairBlocks& blocks, const I4View& maxq, const I4View& nsub,
              std::span<const double> dens, const I4View& labels, std::int64_t isupbl, std::int32_t& more,
              const BlockStages& stages)
{
    Blocint1State& state = blocint1_state();
    IntBlk& blk = intblk();
    // The super-block's reservations sit on the pool's stack: a second one
    // opened on top, or a continuation of another, would release or read
    // the wrong ones.
    if (!odd(more)) {
        if (state.open != 0)
            fatalerr(1, "blocint1", " super-block still open", state.open, isupbl);
        // Taken before the pair data are reserved, because the closing check expects the pool to
        // be back at exactly this word.
        state.start_word = first_free_word();
        state.qblock = 1;
    } else {
        if (state.open != isupbl)
            fatalerr(1, "blocint1", " super-block not open", isupbl, state.open);
        ++state.qblock;
    }

    const PackedIndex halves = unpackij(isupbl);
    const std::int64_t b1 = halves.i;
    const std::int64_t b2 = halves.j;
    const std::int64_t count = nsub.get(isupbl);

    if (state.qblock == 1) {
        prepbra(b1, inx, blocks);
        if (b2 != b1)
            prepket(b2, inx, blocks);
        else
            blk.ketpp = blk.brapp;
        // The mark lies above the pair data: retmark then frees only what was reserved after it,
        // and the pair data last through all quartet blocks of the super-block.
        mmark();
        blkquart(isupbl, b1, b2, count, maxq.get(isupbl), blocks.npair);
        blk.pairmemo.fill(0);
        state.open = isupbl;
    }

    const SmallBlockList lists = small_block_list(count);
    std::int64_t largest = 0;
    // The view of iquart2 is sized for the largest quartet block, two entries per quartet, so the
    // same extent serves every value of qblock.
    for (std::int64_t k = 1; k <= count; ++k)
        largest = std::max<std::int64_t>(largest, lists.nquart.get(k));
    oneblock(isupbl, state.qblock, lists, i4view(intctl().iquart2, 2 * largest), blocks, inx, blk.where, dens,
             labels, stages);

    if (state.qblock < count) {
        // -1 is odd, so a caller that hands more back unchanged continues the super-block: with
        // count = 3 the calls return -1, -1 and 0.
        more = -1;
        return;
    }
    // Released in reverse order of reservation: first everything above the mark, then the ket
    // data, then the bra data. A diagonal super-block (b1 == b2) prepared one side only and so has
    // one release fewer.
    retmark();
    if (b2 != b1)
        retmem(1);
    retmem(1);
    more = 0;
    state.open = 0;
    const std::int64_t free_word = first_free_word();
    if (free_word != state.start_word)
        fatalerr(1, "blocint1", " WRONG memory allocations ", state.start_word, free_word);
}

std::array<std::int64_t, 3> labpos(std::int64_t nq, std::int64_t ng)
{
    // With nq = 3 and ng = 2 the offsets fill words 1 to 24, the function counts start at 25 and
    // the label-set counts at 29.
    return {1, 4 * nq * ng + 1, 4 * nq * ng + 5};
}

} // namespace zam
