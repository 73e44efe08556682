// Pair-list integral entry and block driver (see calcint2n.hpp). The two
// pair blocks of a quartet block are gathered into a pair table of two rows
// (row 1 the ij block, row 2 the kl block; one row for a triangle block),
// so that the stages of the SCF block path read them as the pair blocks of
// one super-block.
#include "integrals/pairlist/calcint2n.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blkscreen.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/blockdesc.hpp"
#include "integrals/blocks/pairdata.hpp"
#include "integrals/blocks/primpairs.hpp"
#include "integrals/blocks/quartets.hpp"
#include "integrals/blocks/smallblocks.hpp"
#include "integrals/blocks/superblock.hpp"
#include "integrals/pairlist/pairblks.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>
#include <vector>

namespace zam {

namespace {

std::string task_code(std::string_view given)
{
    std::string code(given.substr(0, 4));
    code.resize(4, ' ');
    return code;
}

std::string working_code(const std::string& given)
{
    if (given == "sch1" || given == "lmp2")
        return "fock";
    if (given == "sch2")
        return "shif";
    if (given == "sch3")
        return "forc";
    if (given == "sch4")
        return "hess";
    return given;
}

bool computes(std::string_view code)
{
    return code == "fock" || code == "shif" || code == "forc" || code == "hess";
}

std::int64_t first_free_word()
{
    const std::int64_t index = getmem(1);
    retmem(1);
    return index;
}

// Gives back the block's reservations after checking that the stages
// left exactly the expected number standing.
void give_back(std::int64_t requests_before, std::int64_t count)
{
    const std::int64_t standing = memstat().requests - requests_before;
    if (standing != count)
        fatalerr(1, "oneblock_n", " WRONG memory allocations ", standing, count);
    retmem(count);
}


// Symmetry off for the length of one block: the pair-list consumers want
// every quartet whole, with no symmetry factor.
class NoSymmetry {
public:
    explicit NoSymmetry(bool active) : active_(active), saved_(blksym().nsym)
    {
        if (active_)
            blksym().nsym = 0;
    }
    ~NoSymmetry()
    {
        if (active_)
            blksym().nsym = saved_;
    }
    NoSymmetry(const NoSymmetry&) = delete;
    NoSymmetry& operator=(const NoSymmetry&) = delete;

private:
    bool active_;
    std::int32_t saved_;
};

// The pair-list memo of the pair data in force for the length of one call.
class KeptPairData {
public:
    KeptPairData() { pairdata().listmemo.active = true; }
    ~KeptPairData() { pairdata().listmemo.active = false; }
    KeptPairData(const KeptPairData&) = delete;
    KeptPairData& operator=(const KeptPairData&) = delete;
};

// The memory model of the pieces of one quartet block (the small-block
// model of the SCF path) with room for what it leaves out: the model
// follows the large derivative blocks to a few words, but small blocks and
// generally contracted ones take up to some ten thousand words more.
struct PieceModel {
    BlockCoef coef;
    std::int64_t words(std::int64_t bra, std::int64_t ket, std::int64_t quartets) const
    {
        const std::int64_t w = coef.f0 + coef.fb * bra + coef.fk * ket + coef.fq * quartets;
        return w + w / 8 + piece_slack;
    }
    static constexpr std::int64_t piece_slack = 65536;
};

std::int32_t model_task(std::string_view where)
{
    return where == "forc" ? 3 : where == "shif" ? 2 : where == "hess" ? 4 : 1;
}

PieceModel piece_model(const QuartetKind& kind, bool triangle, std::int64_t nij, std::int64_t nkl,
                       std::string_view where)
{
    const std::int32_t task = model_task(where);
    const std::int64_t ket = triangle ? 1 : 2;
    return {intopt().iroute == 1 ? blkcoef2(1, ket, nij, triangle ? nij : nkl, kind, task)
                                 : blkcoef1(1, ket, nij, triangle ? nij : nkl, kind, task)};
}

// One piece of a quartet block: bra positions ijfirst..ijlast against ket
// positions klfirst..kllast, or the triangle klfirst..p of a triangle
// block (kllast = 0), as the small blocks of a super-block.
struct Piece {
    std::int64_t ijfirst = 1, ijlast = 1, klfirst = 1, kllast = 0, nquart = 0;
};

// The pieces of a block of nij bra pairs and nkl ket pairs (a triangle
// when nkl = 0) of which each fits `room` words by the model: the whole
// block when it fits, else runs of bra positions against the whole ket
// side, or single bra positions against runs of ket positions; a triangle
// in square chunks, triangles on the diagonal and rectangles below it.
// Empty when not even one quartet fits.
std::vector<Piece> cut_block(std::int64_t nij, std::int64_t nkl, const PieceModel& model, std::int64_t room)
{
    std::vector<Piece> out;
    const auto fits = [&](std::int64_t bra, std::int64_t ket, std::int64_t quartets) {
        return model.words(bra, ket, quartets) <= room;
    };
    // The largest n in 1..top with fits(n), 0 if none (fits is monotone).
    const auto largest = [](std::int64_t top, const auto& ok) {
        std::int64_t lo = 0, hi = top;
        while (lo < hi) {
            const std::int64_t mid = (lo + hi + 1) / 2;
            if (ok(mid))
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    };
    if (nkl == 0) {
        if (fits(nij, nij, nij * (nij + 1) / 2)) {
            out.push_back({1, nij, 1, 0, nij * (nij + 1) / 2});
            return out;
        }
        const std::int64_t t = largest(nij, [&](std::int64_t n) { return fits(n, n, n * n); });
        if (t == 0)
            return out;
        const std::int64_t chunks = (nij + t - 1) / t;
        const auto first = [&](std::int64_t c) { return c * t + 1; };
        const auto last = [&](std::int64_t c) { return std::min(nij, (c + 1) * t); };
        for (std::int64_t i = 0; i < chunks; ++i) {
            const std::int64_t n = last(i) - first(i) + 1;
            out.push_back({first(i), last(i), first(i), 0, n * (n + 1) / 2});
            for (std::int64_t j = 0; j < i; ++j)
                out.push_back({first(i), last(i), first(j), last(j), n * (last(j) - first(j) + 1)});
        }
        return out;
    }
    const std::int64_t rows = largest(nij, [&](std::int64_t n) { return fits(n, nkl, n * nkl); });
    if (rows >= 1) {
        for (std::int64_t a = 1; a <= nij; a += rows) {
            const std::int64_t b = std::min(nij, a + rows - 1);
            out.push_back({a, b, 1, nkl, (b - a + 1) * nkl});
        }
        return out;
    }
    const std::int64_t cols = largest(nkl, [&](std::int64_t n) { return fits(1, n, n); });
    if (cols == 0)
        return out;
    for (std::int64_t a = 1; a <= nij; ++a)
        for (std::int64_t k = 1; k <= nkl; k += cols) {
            const std::int64_t l = std::min(nkl, k + cols - 1);
            out.push_back({a, a, k, l, l - k + 1});
        }
    return out;
}

// The block in progress when a block is handed out in pieces: its number
// and the next piece.
struct Continuation {
    std::int64_t q = 0;
    std::size_t next = 0;
};

Continuation& continuation()
{
    static Continuation state;
    return state;
}

// The block driver of one quartet block: quartet block 1 of the lists that
// blkquart_n made, pair blocks e (bra) and f (ket) of the gathered table.
void oneblock_n(const SmallBlockList& lists, const I4View& iquart2, const PairBlocks& blocks, const InxTable& inx,
                std::string_view where, std::span<const double> dens, const I4View& labels,
                const BlockStages& stages)
{
    IntBlk& blk = intblk();
    blk.ncomp = 0;
    if (inttask().chec >= 1)
        return;
    const std::int64_t e = lists.ijblk.get(1), f = lists.klblk.get(1);
    const std::int64_t g = lists.ijfirst.get(1), h = lists.ijlast.get(1);
    const std::int64_t k1 = lists.klfirst.get(1), k2 = lists.kllast.get(1);
    const std::int64_t nq = lists.nquart.get(1);
    const std::int64_t nbra = h - g + 1;
    const std::int64_t nketblk = k2 == 0 ? 0 : k2 - k1 + 1;
    const std::int64_t nket = nketblk == 0 ? nbra : nketblk;
    if (nq == 0) {
        const std::array<io::FmtValue, 1> line{" nbls=0 after blockin4 : go to 100 executed"};
        io::write_line(6, io::list_directed(line));
        return;
    }
    const bool schwarz_pass = blk.where0 == "sch1";
    if (schwarz_pass && nketblk != 0)
        return;
    blk.stats.cont_total += nq;
    const I4View flags = i4view(blksym().iqflags, nq);
    for (std::int64_t n = 1; n <= nq; ++n)
        flags.set(n, 1);

    const std::int64_t ibra = blocks.pair(e, g);
    const std::int64_t iket = blocks.pair(f, k1);
    blkshells(inx, blocks.pairsh1, blocks.pairsh2, ibra, iket);
    blkdims(blk.desc.kclass, where);
    const BlockDesc& d = blk.desc;
    const std::int64_t lstot = d.lstot;
    const std::int64_t knl = cumcomp(lstot - 1);
    const std::int64_t lm = std::max<std::int64_t>(lstot - 1, 1);

    const std::int64_t requests_before = memstat().requests;
    const bool route1 = intopt().iroute == 1;
    std::int64_t c = memblock(nq, nbra, nket);
    const PairDataArgs pair_args{0, lstot, lm, knl, nq, inx, blocks, iquart2, e, g, h, nbra, f, k1, k2,
                                 nket, nketblk};
    (route1 ? stages.pairdat1 : stages.pairdat2)(pair_args);

    blk.idmax = getmem(nq);
    const std::span<double> weights = work_span(blk.idmax, nq);
    c += filters(where, inx, {blocks, e, f, g, h, k1, k2}, nbra, nket, nketblk, flags, stages);

    const BlkSym& sym = blksym();
    if (schwarz_pass) {
        if (lists.ijblk.get(1) != lists.klblk.get(1))
            fatalerr(1, "oneblock_n", " off-diagonal block", 0, 0);
        schwdiag(blocks, e, g, h, flags);
        dmx_big(weights);
    } else {
        const std::int64_t left = screen4_n(blocks, e, nbra, f, nket, nketblk, dens, flags, weights, g, k1);
        if (left == 0) {
            give_back(requests_before, c + 1);
            return;
        }
        if (blk.where0 != "lmp2") {
            if (sym.nsym >= 1) {
                const std::int64_t ncs = intctl().ncs;
                const I4View images = i4view(sym.ipimage, sym.nsym * ncs * (ncs + 1) / 2);
                blk.stats.sym_count += symquart(e, f, blocks.list, blocks.npb, g, h, k1, k2, images, sym.nsym, flags);
            } else {
                blk.stats.sym_count += nq;
            }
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

    const std::int64_t hb = d.nppbra, hk = d.nppket;
    const std::int64_t esti2ij = getmem(hb);
    blk.ketbound = getmem(hk);
    c += 2;
    setival("esti2ij", std::int32_t(esti2ij));
    setival("esti2kl", std::int32_t(blk.ketbound));
    esti2max(nketblk, nbra, hb, work_span(blk.bra.screen, nbra * hb), work_span(esti2ij, hb), nket, hk,
             work_span(blk.ket.screen, nket * hk), work_span(blk.ketbound, hk));

    c += symtables(flags, nbra, nket, nketblk);

    SelectorArgs args;
    args.nq = n;
    args.nbra = nbra;
    args.nket = nket;
    args.nketblk = nketblk;
    args.idmax = blk.idmax;
    kernels(args, where, {blocks, e, f, g, h, k1, k2}, nq, flags, inx, labels, stages);
    // The density weights and the selector's result buffer besides c.
    give_back(requests_before, c + 2);
}

} // namespace

void esti2max(std::int64_t nketblk, std::int64_t nbra, std::int64_t hbra, std::span<const double> pest_bra,
              std::span<double> esti2ij, std::int64_t nket, std::int64_t hket, std::span<const double> pest_ket,
              std::span<double> esti2kl)
{
    for (std::int64_t p = 0; p < hbra; ++p) {
        double top = 0.0;
        for (std::int64_t t = 0; t < nbra; ++t)
            top = std::max(top, pest_bra[std::size_t(p * nbra + t)]);
        esti2ij[std::size_t(p)] = top;
    }
    const double over = rgetrval("dmx_over");
    if (nketblk == 0) {
        for (std::int64_t q = 0; q < hket; ++q)
            esti2kl[std::size_t(q)] = esti2ij[std::size_t(q)] * over;
        return;
    }
    for (std::int64_t q = 0; q < hket; ++q) {
        double top = 0.0;
        for (std::int64_t u = 0; u < nket; ++u)
            top = std::max(top, pest_ket[std::size_t(q * nket + u)]);
        esti2kl[std::size_t(q)] = over * top;
    }
}

void calcint2_n(std::int64_t q, const InxTable& inx, double thres, std::span<const double> dens, std::string& where,
                const I4View& labels, Calcint2Result& result, bool& more, const BlockStages& stages)
{
    IntBlk& blk = intblk();
    const std::string given = task_code(where);
    blk.where0 = given;
    blk.where = working_code(given);
    where = blk.where;
    blk.ncomp = 0;
    result.ncomp = 0;
    if (q < 1)
        fatalerr(1, "calcint2", " negative block number; can not do it", q, 0);
    // Beyond the list the entry would be read from whatever lies there.
    if (q > quartet_blocks())
        fatalerr(1, "calcint2", " block number beyond the quartet-block list", q, quartet_blocks());
    thrset(thres);

    // blocint1_n
    const bool continuing = more;
    const std::int64_t start = continuing ? 0 : first_free_word();
    const I4View list = i4view(igetival("nblock4"), 2 * q);
    const std::int64_t a = list.get(2 * q - 1), b = list.get(2 * q);
    const std::int64_t ij = std::abs(a), kl = std::abs(b);
    const bool triangle = a < 0;
    if (computes(blk.where)) {
        const IntCtl& ctl = intctl();
        const std::int64_t ncs = ctl.ncs;
        const std::int64_t ldij = igetival("blpredij"), ldkl = igetival("blpredkl");
        const std::int64_t nij = i4view(igetival("nparx"), ldij).get(ij);
        const std::int64_t nkl = triangle ? 0 : i4view(igetival("npary"), ldkl).get(kl);
        const std::int64_t nq = triangle ? nij * (nij + 1) / 2 : nij * nkl;
        if (nq == 0) {
            // An empty block has no pairs to prepare.
            const std::array<io::FmtValue, 1> line{" nbls=0 after blockin4 : go to 100 executed"};
            io::write_line(6, io::list_directed(line));
            more = false;
            result = {blk.ibuf, blk.nq, 0, blk.ngc};
            return;
        }
        const I4View ijbl = i4view(igetival("ijblx"), ldij * nij);
        const I4View klbl = i4view(igetival("ijbly"), ldkl * std::max<std::int64_t>(nkl, 1));

        // The gathered pair table: row 1 the bra pairs, row 2 the ket pairs.
        const std::int64_t longest = std::max(nij, nkl);
        const std::int64_t inpair = getimem(2);
        const std::int64_t ilist = getimem(2 * std::max<std::int64_t>(longest, 1));
        PairBlocks blocks;
        blocks.npb = 2;
        blocks.pairsh1 = i4view(ctl.ipairsh1, ncs * (ncs + 1) / 2);
        blocks.pairsh2 = i4view(ctl.ipairsh2, ncs * (ncs + 1) / 2);
        blocks.npair = i4view(inpair, 2);
        blocks.list = i4view(ilist, 2 * std::max<std::int64_t>(longest, 1));
        blocks.npair.set(1, std::int32_t(nij));
        blocks.npair.set(2, std::int32_t(nkl));
        for (std::int64_t k = 1; k <= nij; ++k)
            blocks.list.set(2 * (k - 1) + 1, ijbl.get((k - 1) * ldij + ij));
        for (std::int64_t k = 1; k <= nkl; ++k)
            blocks.list.set(2 * (k - 1) + 2, klbl.get((k - 1) * ldkl + kl));

        // Every pair block of the list meets many others: its pair data
        // are prepared once for the list (pairdata().listmemo).
        const KeptPairData kept;
        prepbra(1, inx, blocks);
        if (!triangle)
            prepket(2, inx, blocks);
        else
            blk.ketpp = blk.brapp;
        // A block larger than the free work array goes out in pieces that
        // fit it, one per call; the consumer calls again while `more`.
        const PieceModel model = piece_model(quartet_kind(blocks, inx, 1, triangle ? 1 : 2), triangle, nij, nkl,
                                             blk.where);
        const MemStat ms = memstat();
        // The lists and quartet flags below come out of the same room.
        const std::int64_t room = ms.length - ms.top - (8 + 3 * nq);
        const std::vector<Piece> cut = cut_block(nij, triangle ? 0 : nkl, model, room);
        if (cut.empty()) {
            const std::int64_t need = pairlist_quartet_words(inx, ctl.ncs, blk.where);
            fatalerr_remedy(1, "calcint2_n", "no room in the work array for one quartet of integrals",
                            model.words(1, 1, 1), room,
                            "To run it, " + memory_remedy(ms.length - room + std::max(need, model.words(1, 1, 1))));
        }
        Continuation& cont = continuation();
        if (continuing && (cont.q != q || cont.next >= cut.size()))
            fatalerr(1, "calcint2_n", " continued block is not the one in progress", q, cont.q);
        const Piece& piece = cut[continuing ? cont.next : 0];
        cont = {q, (continuing ? cont.next : 0) + 1};
        more = cont.next < cut.size();
        mmark();
        // blkquart_n: the descriptor of the piece and its flags.
        memblist(1);
        const SmallBlockList lists = small_block_list(1);
        lists.nquart.set(1, std::int32_t(piece.nquart));
        lists.ijblk.set(1, 1);
        lists.klblk.set(1, triangle ? 1 : 2);
        lists.ijfirst.set(1, std::int32_t(piece.ijfirst));
        lists.ijlast.set(1, std::int32_t(piece.ijlast));
        lists.klfirst.set(1, std::int32_t(piece.klfirst));
        lists.kllast.set(1, std::int32_t(piece.kllast));
        memquart(std::max<std::int64_t>(piece.nquart, 1));
        blk.pairmemo.fill(0);
        blk.pairlist = true;
        {
            const NoSymmetry whole(blk.where0 == "lmp2");
            oneblock_n(lists, i4view(ctl.iquart2, 2 * std::max<std::int64_t>(piece.nquart, 1)), blocks, inx, blk.where,
                       dens, labels, stages);
        }
        blk.pairlist = false;
        retmark();
        if (!triangle)
            retmem(1);
        retmem(1);
        retmem(2);
    } else {
        more = false;
    }
    if (!continuing && first_free_word() != start)
        fatalerr(1, "blocint1", " WRONG memory allocations ", start, first_free_word());
    result = {blk.ibuf, blk.nq, blk.ncomp, blk.ngc};
}

std::int64_t pairlist_quartet_words(const InxTable& inx, std::int64_t ncs, std::string_view where)
{
    // The model depends on the shells only through their kinds.
    std::vector<std::array<std::int64_t, 3>> kinds;
    for (std::int64_t s = 1; s <= ncs; ++s) {
        const std::array<std::int64_t, 3> k{angclass(inx.get(s, 12)), std::int64_t(inx.get(s, 5)) - inx.get(s, 1),
                                            inx.get(s, 4)};
        if (std::find(kinds.begin(), kinds.end(), k) == kinds.end())
            kinds.push_back(k);
    }
    std::int64_t top = 0;
    const std::size_t n = kinds.size();
    QuartetKind kind;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b)
            for (std::size_t c = 0; c < n; ++c)
                for (std::size_t d = 0; d < n; ++d) {
                    const std::array<std::size_t, 4> at{a, b, c, d};
                    for (std::size_t p = 0; p < 4; ++p) {
                        kind.cls[p] = std::int32_t(kinds[at[p]][0]);
                        kind.prims[p] = kinds[at[p]][1];
                        kind.gcon[p] = std::int32_t(kinds[at[p]][2]);
                    }
                    top = std::max(top, piece_model(kind, false, 1, 1, where).words(1, 1, 1));
                }
    return top + 8 + 3;
}

} // namespace zam
