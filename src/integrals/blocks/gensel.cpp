// General kernel selectors (see gensel.hpp and blkstages.hpp). Everything a
// block's primitive loops read is resolved into spans once per block; the
// loops themselves only gather, call the stages and add. The two routes
// differ where the pair data differ: route 2 points into the per-block
// tables of the current primitive pair, route 1 gathers per survivor.
#include "integrals/blocks/gensel.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/vectors.hpp"
#include "integrals/blocks/blkorder.hpp"
#include "integrals/blocks/blkstages.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/blocks/contgen.hpp"
#include "integrals/blocks/contract.hpp"
#include "integrals/blocks/derint.hpp"
#include "integrals/blocks/gathprod.hpp"
#include "integrals/blocks/giao2e.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/blocks/memcontr.hpp"
#include "integrals/blocks/memrecur.hpp"
#include "integrals/blocks/pairdata.hpp"
#include "integrals/blocks/recdir.hpp"
#include "integrals/blocks/recur.hpp"
#include "integrals/blocks/spcont.hpp"
#include "integrals/blocks/wcentre.hpp"
#include "integrals/blocks/zerodrop.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace zam {

namespace {

// One side's tables that the gathers and the exponent ratios read.
struct SideTables {
    std::int64_t npairs = 0;
    std::span<const double> shift; // (pair, 3, h)
    std::span<const double> half;  // route 2 (lm, h); route 1 (pair, lm, h)
    std::span<const double> exp1;  // route 2 (prim); route 1 (pair, prim)
    std::span<const double> exp2;
};

struct GenBlock {
    bool route1 = false;
    std::string_view where;
    std::int64_t nq = 0, nbra = 0, nket = 0, ngrid = 0;
    std::int64_t lm = 1, knl = 1;
    PairSideData bra, ket;
    SideTables tbra, tket;
    QuartetGrid grid;
    std::span<const double> smax;
    std::span<const double> comptab; // route 2 (3, knl, h); route 1 (pair, 3, knl, h)
    QuarData qd;
    WvecData wv;
    RecurBlock rb;
    I4View row, col;
    std::int64_t bragath = 1, ketgath = 1, halfbra = 1, halfket = 1, compgath = 1;
    std::int64_t halfbra_table = 1, halfket_table = 1, comptab_index = 1;
    std::span<const double> pfrac, qfrac, pqratio;
};

GenBlock resolve(const SelectorArgs& args, bool route1)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const PairDataState& st = pairdata();
    const BlkSym& sym = blksym();
    const QuartetArrays& qa = blk.quart;
    GenBlock b;
    b.route1 = route1;
    b.where = args.where;
    const bool tri = args.nketblk == 0;
    b.nq = args.nq;
    b.nbra = args.nbra;
    b.nket = tri ? args.nbra : args.nket;
    b.ngrid = tri ? b.nbra * (b.nbra + 1) / 2 : b.nbra * b.nket;
    b.lm = std::max<std::int64_t>(d.lstot - 1, 1);
    b.knl = cumcomp(d.lstot - 1);
    const std::int64_t hb = d.nppbra, hk = d.nppket;
    const std::int64_t per_quartet = route1 ? b.nq : 1;

    const auto side = [&](PairSideData& s, SideTables& t, const PairArrays& a, std::int64_t np, std::int64_t h,
                          const std::array<std::int64_t, 3>& pp, std::int64_t ld, std::int64_t first,
                          std::int64_t na, std::int64_t nb, I4View pairof) {
        s.npairs = np;
        s.ldexp = route1 ? ld : 1;
        s.first = route1 ? first : 1;
        s.expsum = work_span(pp[0], s.ldexp * h);
        s.recsum = work_span(pp[1], s.ldexp * h);
        s.screen = work_span(a.screen, np * h);
        s.coef = work_span(a.pcoef, np * h);
        s.centre = work_span(a.centre, 3 * np * h);
        s.wsum = work_span(a.wsum, 3 * np * h);
        s.shiftnum = work_span(a.shiftnum, 3 * np * h);
        s.pairof = pairof;
        t.npairs = np;
        t.shift = work_span(a.shift, 3 * np * h);
        const std::int64_t per_pair = route1 ? np : 1;
        t.half = work_span(a.half, per_pair * b.lm * h);
        t.exp1 = work_span(a.exp1, per_pair * na);
        t.exp2 = work_span(a.exp2, per_pair * nb);
    };
    b.row = i4view(qa.row, b.nq);
    b.col = i4view(qa.col, b.nq);
    const std::int64_t ldk = tri ? blk.brapp.npairs : blk.ketpp.npairs;
    side(b.bra, b.tbra, blk.bra, b.nbra, hb, st.brapp, blk.brapp.npairs, st.firstbra, d.kprim[0], d.kprim[1],
         b.row);
    side(b.ket, b.tket, blk.ket, b.nket, hk, st.ketpp, ldk, tri ? st.firstbra : st.firstket, d.kprim[2],
         d.kprim[3], b.col);
    if (!route1)
        b.smax = work_span(blk.ketbound, hk);
    b.comptab_index = qa.comptab;
    b.comptab = work_span(qa.comptab, 3 * b.knl * (route1 ? b.nket : 1) * hk);
    b.halfbra_table = blk.bra.half;
    b.halfket_table = blk.ket.half;

    b.grid.npij = b.nbra;
    b.grid.npkl = b.nket;
    b.grid.same_block = tri;
    b.grid.plain = blk.pairlist;
    b.grid.symflag = sym.nsym > 0 ? 1 : 0;
    b.grid.flags = i4view(sym.iqflags, b.ngrid);
    b.grid.map = i4view(qa.map, b.ngrid);
    b.grid.weight = work_span(args.idmax, b.ngrid);
    if (sym.nsym > 0) {
        b.grid.jump = i4view(igetival("jump"), b.nbra);
        b.grid.symfac = work_span(igetival("isymfac"), b.ngrid);
    }

    b.qd.quarlst = i4view(qa.quarlst, b.nq);
    b.qd.boysarg = work_span(qa.boysarg, b.nq);
    b.qd.quarpref = work_span(qa.quarpref, b.nq);
    b.qd.rpqinv = work_span(qa.rpqinv, per_quartet);
    b.qd.qfrac = work_span(qa.qfrac, per_quartet);
    b.qd.pfrac = work_span(qa.pfrac, per_quartet);
    b.wv.vecwp = work_span(qa.vecwp, 3 * b.nq);
    b.wv.vecwq = work_span(qa.vecwq, 3 * b.nq);
    b.wv.vecxf = work_span(qa.vecxf, 3 * b.nq);
    b.wv.pqratio = work_span(qa.pqratio, per_quartet);
    b.pfrac = b.qd.pfrac;
    b.qfrac = b.qd.qfrac;
    b.pqratio = b.wv.pqratio;
    b.bragath = qa.bragath;
    b.ketgath = qa.ketgath;
    b.halfbra = qa.halfbra;
    b.halfket = qa.halfket;
    b.compgath = qa.compgath;
    b.rb = recur_block(d, route1 ? 1 : 2);
    return b;
}

// 2 beta / max(1, alpha) of primitives ip, jp of one side: route 2 from the
// shared exponents, route 1 the largest over the side's pairs.
double exponent_ratio(const GenBlock& b, const SideTables& t, std::int64_t ip, std::int64_t jp)
{
    if (!b.route1)
        return ratone(t.exp1, t.exp2, ip, jp);
    return ratmax(t.exp1, t.exp2, t.npairs, ip, jp);
}

// The centre shifts of primitive pair k of the survivors' pairs (route 2:
// the screen's list of them), as three segments of n values; route 1 also
// the half-multiples, lm segments.
void gather_side(const GenBlock& b, const SideTables& t, const I4View& pairof, std::span<const std::int32_t> pairs,
                 std::int64_t n, std::int64_t k, std::int64_t igath, std::int64_t ihalf)
{
    const std::span<double> gath = work_span(igath, 3 * n);
    if (!b.route1) {
        gath3pair(n, t.npairs, k, pairs.first(std::size_t(n)), t.shift, gath);
        return;
    }
    gath3c1(n, b.lm, t.npairs, k, pairof, b.qd.quarlst, t.half, t.shift, work_span(ihalf, b.lm * n), gath);
}

// Batches that wait for one contraction pass at most.
constexpr std::int64_t max_waiting = 8;

// The kept list as the contraction step reads it.
std::span<const std::int32_t> kept_list(std::int64_t index, std::int64_t n)
{
    const std::byte* first = detail::work_bytes(index, n, 4);
    return {reinterpret_cast<const std::int32_t*>(first), std::size_t(n)};
}

// The coefficient rows of one side for every quartet of the block, at
// primitive pair k (primitives i, j): route 2 copies the shared products,
// route 1 forms them from the pair's own coefficient copies.
void coefficient_rows(const GenBlock& b, const PairArrays& a, bool bra, std::int64_t i, std::int64_t j,
                      std::int64_t k, std::span<double> rows)
{
    const BlockDesc& d = intblk().desc;
    const std::size_t pa = bra ? 0 : 2;
    const std::int64_t ga = d.kgc[pa], gb = d.kgc[pa + 1];
    const std::int64_t na = d.kprim[pa], nb = d.kprim[pa + 1];
    if (!b.route1) {
        gathq(b.nq, k, ga, gb, ga * gb, work_span(a.gcprod, ga * gb * na * nb), rows);
        return;
    }
    const std::int64_t np = bra ? b.nbra : b.nket;
    const std::span<const double> ca = work_span(a.gccoef1, np * ga * na);
    const std::span<const double> cb = work_span(a.gccoef2, np * gb * nb);
    if (bra)
        pairprodc(b.nq, b.row, np, i, j, ga, gb, ga * gb, ca, cb, rows);
    else
        pairprodb(b.nq, b.col, np, i, j, ga, gb, ga * gb, ca, cb, rows);
}

// The exponent factors of a gradient batch: route 2 the doubled exponent
// tables of positions 1, 2 and 3, route 1 the npq gathered values.
GradFactors factors(const GenBlock& b, std::int64_t npq, std::int64_t ixa, std::int64_t ixb, std::int64_t ixc)
{
    if (!b.route1)
        return {false, b.tbra.exp1, b.tbra.exp2, b.tket.exp1};
    return {true, work_span(ixa, npq), work_span(ixb, npq), work_span(ixc, npq)};
}

// "fock" blocks of few quartets take several primitive quartets through
// the recurrence stage in one call, one row per survivor: a block of one
// to three quartets (most blocks of shells with f and g functions on
// different centres, and nearly every block of a small molecule in a
// heavily contracted set) would otherwise pay the stage's set-up per
// primitive quartet for rows of one to three quartets. The rows go through
// the per-quartet kernels: route 1 has every factor per row already, and
// route 2's shared factors of a primitive quartet are spread over its
// rows. Each row is formed with the operations of its own primitive
// quartet (the per-quartet transfer factor N_i(k) times 1/(2 eta) is the
// shared table's 1/eta times N_i(k)/2 bit for bit), and the batches are
// then contracted one after the other in the loops' order, so the sums
// are those of one call each.
// A few words copied in place: a library call per segment would cost more
// than the copy (the segments of one primitive quartet are one to three
// rows long).
inline void copy_few(const double* from, std::int64_t n, double* to)
{
    switch (n) {
    case 4: to[3] = from[3]; [[fallthrough]];
    case 3: to[2] = from[2]; [[fallthrough]];
    case 2: to[1] = from[1]; [[fallthrough]];
    case 1: to[0] = from[0]; [[fallthrough]];
    case 0: return;
    default: std::copy_n(from, n, to);
    }
}

class PrimRows {
public:
    // Rows a call takes, from the words of one row's recurrence columns
    // and transfer arrays: about half a megabyte of them (measured on the
    // integral walks of HI def2-QZVP and water cc-pVQZ; shorter rows lose
    // more to the set-up than the cache gives back), 16 to 64 rows.
    static std::int64_t rows_for(std::int64_t per_row)
    {
        constexpr std::int64_t budget = 65536; // doubles
        return std::clamp<std::int64_t>(budget / std::max<std::int64_t>(per_row, 1), 16, 64);
    }

    PrimRows(std::int64_t cap, std::int64_t lm, std::int64_t m1, std::int64_t m2, std::int64_t transfer,
             std::int64_t nout, std::int64_t ngc)
        : cap_(cap), lm_(lm), m1_(m1), m2_(m2), transfer_(transfer), nout_(nout), ngc_(ngc)
    {
        if (ngc_ >= 2)
            cfrows_.resize(std::size_t(cap_ * ngc_));
        index_ = getmem(words());
        const std::span<double> all = work_span(index_, words());
        std::int64_t at = 0;
        const auto take = [&](std::int64_t per) {
            const std::span<double> part = all.subspan(std::size_t(at), std::size_t(per * cap_));
            at += per * cap_;
            return part;
        };
        for (auto* one : {&targ_, &pref_, &rhz_, &rhe_, &xr_})
            *one = take(1);
        hz_ = take(lm_);
        he_ = take(lm_);
        for (auto* three : {&pa_, &qc_, &wp_, &wq_, &xv_})
            *three = take(3);
        vrr_ = take(m1_ * m2_);
        xfr_ = take(transfer_);
        out_ = take(nout_);
        kept_.reserve(std::size_t(cap_));
    }

    std::int64_t words() const { return cap_ * (5 + 2 * lm_ + 15 + m1_ * m2_ + transfer_ + nout_); }
    std::int64_t rows() const { return n_; }
    std::int64_t capacity() const { return cap_; }
    bool same_order(std::int32_t mode, std::int32_t mla, std::int32_t mlb) const
    {
        return mode == mode_ && mla == mla_ && mlb == mlb_;
    }

    // cf: a generally contracted block's coefficient products CP(ngc, nq)
    // of the primitive quartet, read at its kept quartets. shared: the
    // exponent factors of in are route 2's, one number each (the
    // half-multiples one per multiple), spread here over the npq rows.
    void add(const RecurInput& in, std::int64_t npq, std::span<const std::int32_t> kept, std::int32_t mode,
             std::int32_t mla, std::int32_t mlb, std::span<const double> cf, bool shared)
    {
        if (n_ + npq > cap_)
            fatalerr(1, "gensel1", " primitive rows overflow", n_ + npq, cap_);
        mode_ = mode;
        mla_ = mla;
        mlb_ = mlb;
        const auto put = [&](std::span<const double> from, std::span<double> to, std::int64_t segs) {
            for (std::int64_t c = 0; c < segs; ++c)
                copy_few(from.data() + c * npq, npq, to.data() + c * cap_ + n_);
        };
        const auto factor = [&](std::span<const double> from, std::span<double> to, std::int64_t segs) {
            if (!shared) {
                put(from, to, segs);
                return;
            }
            if (std::int64_t(from.size()) < segs)
                fatalerr(1, "gensel2", " exponent factors missing", std::int64_t(from.size()), segs);
            for (std::int64_t c = 0; c < segs; ++c)
                std::fill_n(to.data() + c * cap_ + n_, npq, from[std::size_t(c)]);
        };
        put(in.targ, targ_, 1);
        put(in.pref, pref_, 1);
        factor(in.rhz, rhz_, 1);
        factor(in.rhe, rhe_, 1);
        factor(in.xr, xr_, 1);
        factor(in.hz, hz_, lm_);
        factor(in.he, he_, lm_);
        put(in.pa, pa_, 3);
        put(in.qc, qc_, 3);
        put(in.wp, wp_, 3);
        put(in.wq, wq_, 3);
        put(in.xv, xv_, 3);
        if (ngc_ >= 2)
            for (std::int64_t h = 0; h < npq; ++h)
                copy_few(cf.data() + (kept[std::size_t(h)] - 1) * ngc_, ngc_, cfrows_.data() + (n_ + h) * ngc_);
        first_.push_back(n_);
        kept_.insert(kept_.end(), kept.begin(), kept.begin() + npq);
        n_ += npq;
    }

    // The rows so far through the stage, then each batch into the summed
    // levels (a generally contracted block: into its contracted buffer).
    void flush(const RecurBlock& rb, std::string_view where, bool& empty, const BlockDesc& d, std::int64_t nq,
               std::span<double> summed)
    {
        if (n_ == 0)
            return;
        const std::int64_t n = n_;
        // The kernels read segments n rows apart.
        const auto pack = [&](std::span<double> a, std::int64_t segs) {
            for (std::int64_t c = 1; c < segs && n < cap_; ++c)
                std::copy_n(a.data() + c * cap_, n, a.data() + c * n);
            return std::span<const double>(a.data(), std::size_t(segs * n));
        };
        const RecurInput in{pack(targ_, 1), pack(pref_, 1), pack(rhz_, 1), pack(rhe_, 1), pack(hz_, lm_),
                            pack(he_, lm_), pack(pa_, 3),   pack(qc_, 3),   pack(wp_, 3),  pack(wq_, 3),
                            pack(xv_, 3),   pack(xr_, 1),   {}};
        const RecurBuffers bufs{vrr_.first(std::size_t(n * m1_ * m2_)), xfr_.first(std::size_t(n * transfer_)),
                                out_.first(std::size_t(n * nout_))};
        xferblk(rb, where, in, bufs, n, m1_, m2_, transfer_, mla_, mlb_, mode_);
        if (ngc_ >= 2)
            gcacc1_rows(empty, d, nq, first_, n, bufs.out, ngc_, summed, kept_, cfrows_);
        else
            sgacc1_rows(empty, d, nq, first_, n, bufs.out, summed, kept_);
        n_ = 0;
        first_.clear();
        kept_.clear();
    }

private:
    std::int64_t cap_, lm_, m1_, m2_, transfer_, nout_, ngc_;
    std::int64_t index_ = 1;
    std::int64_t n_ = 0;
    std::int32_t mode_ = 0, mla_ = 0, mlb_ = 0;
    std::span<double> targ_, pref_, rhz_, rhe_, xr_, hz_, he_, pa_, qc_, wp_, wq_, xv_, vrr_, xfr_, out_;
    std::vector<std::int64_t> first_;
    std::vector<std::int32_t> kept_;
    std::vector<double> cfrows_;
};

bool gensel(const SelectorArgs& args, bool route1)
{
    const std::string_view label = route1 ? "gensel1" : "gensel2";
    const std::string_view code = args.where.substr(0, std::min<std::size_t>(4, args.where.size()));
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    if (d.lstot < 3 || args.nq < 1)
        fatalerr(1, label, " block not for the general selector", d.lstot, args.nq);
    const bool hessian = code == "hess";
    // Both derivative tasks weight the batches with exponent factors.
    const bool gradient = code == "forc" || hessian;
    // The force and Hessian drivers split sp shells before a derivative
    // task; a block with one would have no derivative kernel.
    if (gradient && d.nlsh > 0)
        fatalerr(1, label, hessian ? " sp shells in a second-derivative block" : " sp shells in a gradient block",
                 d.nlsh, 0);

    const MemRecurResult mr = memrecur(args.nq);
    // The lowering terms of the derivatives need the level below the
    // larger shell of each pair: the loops build from one level lower.
    const std::int32_t lmb = d.lmxbra, lmk = d.lmxket;
    if (gradient) {
        const std::int32_t lower = hessian ? 2 : 1;
        blk.desc.lmxbra = std::max(lmb - lower, 1);
        blk.desc.lmxket = std::max(lmk - lower, 1);
    }
    // The contracted summed-level integrals of a plain task accumulate in
    // the primitive buffer, which memrecur sizes for exactly that (ngcq
    // slices of a generally contracted block).
    blk.buf.ibsum = blk.buf.primbuf;
    // The screen lists each survivor's bra and ket pair here, which the
    // vectors and the gathers read instead of the quartet tables.
    std::vector<std::int32_t> survivor_pairs(std::size_t(2 * args.nq));
    const std::span<std::int32_t> brapair = std::span(survivor_pairs).first(std::size_t(args.nq));
    const std::span<std::int32_t> ketpair = std::span(survivor_pairs).subspan(std::size_t(args.nq));
    const GenBlock b = [&] {
        GenBlock g = resolve(args, route1);
        g.qd.brapair = brapair;
        g.qd.ketpair = ketpair;
        return g;
    }();
    const std::int64_t nq = b.nq;
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    const std::int64_t ngc = d.ngcq;
    const bool general = ngc >= 2;
    // A derivative block contracts into sections in the result buffer: the
    // batch and its copies weighted by the exponent factors (four for
    // gradients, ten with their products for second derivatives).
    const std::int64_t nsect = hessian ? 10 : gradient ? 4 : 1;
    const std::span<double> summed = gradient ? work_span(blk.buf.contrbuf, nsect * nq * ncbra * ncket * ngc)
                                              : work_span(blk.buf.ibsum, nq * ncbra * ncket * ngc);
    const RecBuffers& rbuf = recbufs();
    std::int32_t mode = std::int32_t(args.mode), mla = std::int32_t(args.mla), mlb = std::int32_t(args.mlb);

    // A generally contracted block accumulates combination-fastest in a
    // buffer of its own, transposed into the summed-level slices after the
    // loops.
    const std::int64_t g12 = std::int64_t(d.kgc[0]) * d.kgc[1], g34 = std::int64_t(d.kgc[2]) * d.kgc[3];
    std::int64_t ibrarow = 1, iketrow = 1, iacc = 1;
    if (general) {
        ibrarow = getmem(g12 * nq);
        iketrow = getmem(g34 * nq);
        iacc = getmem(nsect * ngc * ncbra * ncket * nq);
        // Route 1 has no shared contraction products; their fields name the
        // rows of the block in progress instead.
        if (route1) {
            blk.bra.gcprod = ibrarow;
            blk.ket.gcprod = iketrow;
        }
    }
    const std::span<double> brarow = work_span(ibrarow, general ? g12 * nq : 0);
    const std::span<double> ketrow = work_span(iketrow, general ? g34 * nq : 0);
    const std::span<double> acc = work_span(iacc, general ? nsect * ngc * ncbra * ncket * nq : 0);
    const std::span<double> cf = work_span(blk.quart.gcprod, general ? ngc * nq : 0);
    const I4View gccount = i4view(blk.quart.gccount, general ? nq : 0);

    // Route 1: twice the exponents of positions 1, 2 and 3 per survivor.
    std::int64_t ixa = 1, ixb = 1, ixc = 1;
    if (gradient && route1) {
        ixa = getmem(nq);
        ixb = getmem(nq);
        ixc = getmem(nq);
    }

    // A Fock block with sp shells on route 2 works out its targets once
    // (the plan of the one-pass kernel) and contracts consecutive batches
    // that keep the same quartets several at a time, in the order of the
    // loops: the recurrence writes each into a slot of its own, and the
    // contraction then passes over the targets once for all of them, not
    // once a batch. A batch with another kept list first sends the waiting
    // ones on (batches of different lists taken together measured slower).
    // Without room for two slots every batch goes alone.
    const bool fock_sp = !route1 && code == "fock" && d.nlsh > 0 && !general;
    const FockPlan plan = fock_sp ? fock_plan(d, nq, summed) : FockPlan{};
    const std::int64_t slot_words = nq * ncbra * ncket;
    std::int64_t nslots = 0, islots = 1;
    if (fock_sp) {
        const MemStat ms = memstat();
        nslots = std::min(max_waiting, (ms.length - ms.top) / std::max<std::int64_t>(slot_words, 1));
        if (nslots >= 2)
            islots = getmem(nslots * slot_words);
        else
            nslots = 0;
    }
    std::optional<PrimRows> prows;
    // The rows of several primitive quartets go through the per-quartet
    // kernels on either route.
    const RecurBlock rows_block = recur_block(d, 1);
    if (code == "fock" && d.nlsh == 0) {
        const std::int64_t cap = PrimRows::rows_for(mr.levels * mr.components + mr.transfer);
        if (cap >= 2 * nq) {
            const std::int64_t need =
                cap * (20 + 2 * b.lm + mr.levels * mr.components + mr.transfer + ncbra * ncket);
            const MemStat ms = memstat();
            if (ms.length - ms.top > need)
                prows.emplace(cap, b.lm, mr.levels, mr.components, mr.transfer, ncbra * ncket, ngc);
        }
    }
    bool empty = true;
    std::vector<FockBatch> waiting;
    waiting.reserve(std::size_t(nslots));
    // The kept list that every waiting batch shares (the screen's list is
    // overwritten by the next primitive quartet).
    std::vector<std::int32_t> waiting_list;
    if (nslots > 0)
        waiting_list.reserve(std::size_t(nq));
    const auto send_waiting = [&] {
        contfock2_batches(empty, plan, d, nq, waiting);
        waiting.clear();
    };
    std::int64_t ij = 0;
    for (std::int64_t ip = 1; ip <= d.kprim[0]; ++ip)
        for (std::int64_t jp = 1; jp <= d.kprim[1]; ++jp) {
            if (!args.stable)
                setrval("boa_max", exponent_ratio(b, b.tbra, ip, jp));
            ++ij;
            if (general)
                coefficient_rows(b, blk.bra, true, ip, jp, ij, brarow);
            std::int64_t kl = 0;
            std::int64_t last = 0;
            for (std::int64_t kp = 1; kp <= d.kprim[2]; ++kp)
                for (std::int64_t lp = 1; lp <= d.kprim[3]; ++lp) {
                    if (!args.stable)
                        setrval("doc_max", exponent_ratio(b, b.tket, kp, lp));
                    ++kl;
                    if (general)
                        coefficient_rows(b, blk.ket, false, kp, lp, kl, ketrow);
                    const std::int64_t npq = route1 ? quardat1(b.grid, ij, kl, b.bra, b.ket, b.qd)
                                                    : quardat2(b.grid, ij, kl, b.bra, b.ket, b.smax, b.qd);
                    blk.stats.prim_total += nq;
                    blk.stats.prim_kept += npq;
                    if (npq == 0)
                        continue;
                    const bool queued = nslots > 0;
                    if (queued && !waiting.empty()) {
                        const std::span<const std::int32_t> kept = kept_list(blk.quart.quarlst, npq);
                        if (!std::equal(kept.begin(), kept.end(), waiting_list.begin(), waiting_list.end()))
                            send_waiting();
                    }
                    // Batches already waiting come first: the block is no
                    // longer empty for this one.
                    if (empty && waiting.empty() && npq < nq && !gradient)
                        zerodrop(nq, npq, nq - npq, ncbra, ncket, blk.quart.quarlst, ngc, iacc);
                    const WvecData wv{b.wv.vecwp.first(std::size_t(3 * npq)), b.wv.vecwq.first(std::size_t(3 * npq)),
                                      b.wv.vecxf.first(std::size_t(3 * npq)), b.wv.pqratio};
                    const std::span<const std::int32_t> bpairs = brapair.first(std::size_t(npq));
                    const std::span<const std::int32_t> kpairs = ketpair.first(std::size_t(npq));
                    const Survivors surv{b.qd.quarlst, bpairs, kpairs};
                    if (args.stable) {
                        (route1 ? wvec1 : wvec2)(npq, ij, kl, b.bra, b.ket, surv, b.qd.rpqinv, b.rb, wv);
                    } else {
                        const RecOrder o = (route1 ? recdir1 : recdir2)(npq, ij, kl, b.bra, b.ket, surv,
                                                                        b.qd.rpqinv, b.rb, args.where, wv);
                        mode = o.mode;
                        mla = o.mla;
                        mlb = o.mlb;
                    }
                    if (!(npq == nq && last == nq)) {
                        gather_side(b, b.tbra, b.row, bpairs, npq, ij, b.bragath, b.halfbra);
                        if (gradient && route1) {
                            gath2x(npq, b.nbra, ip, b.row, b.qd.quarlst, b.tbra.exp1, work_span(ixa, npq));
                            gath2x(npq, b.nbra, jp, b.row, b.qd.quarlst, b.tbra.exp2, work_span(ixb, npq));
                        }
                    }
                    gather_side(b, b.tket, b.col, kpairs, npq, kl, b.ketgath, b.halfket);
                    if (gradient && route1)
                        gath2x(npq, b.nket, kp, b.col, b.qd.quarlst, b.tket.exp1, work_span(ixc, npq));
                    std::span<const double> hz, he, xe;
                    if (route1) {
                        // The transfer forms its exponent factors from he's
                        // first row: no component table is gathered.
                        hz = work_span(b.halfbra, b.lm * npq);
                        he = work_span(b.halfket, b.lm * npq);
                    } else {
                        hz = work_span(b.halfbra_table + (ij - 1) * b.lm, b.lm);
                        he = work_span(b.halfket_table + (kl - 1) * b.lm, b.lm);
                        xe = work_span(b.comptab_index + (kl - 1) * 3 * b.knl, 3 * b.knl);
                    }
                    const std::int64_t per = route1 ? npq : 1;
                    const RecurInput in{b.qd.boysarg.first(std::size_t(npq)),
                                        b.qd.quarpref.first(std::size_t(npq)),
                                        b.qfrac.first(std::size_t(per)),
                                        b.pfrac.first(std::size_t(per)),
                                        hz,
                                        he,
                                        work_span(b.bragath, 3 * npq),
                                        work_span(b.ketgath, 3 * npq),
                                        wv.vecwp,
                                        wv.vecwq,
                                        wv.vecxf,
                                        b.pqratio.first(std::size_t(per)),
                                        xe};
                    if (prows) {
                        const std::span<double> into = general ? acc : summed;
                        if (prows->rows() > 0 && !prows->same_order(mode, mla, mlb))
                            prows->flush(rows_block, args.where, empty, d, nq, into);
                        if (general)
                            pairprod2(npq, b.qd.quarlst, d.kgc[0], d.kgc[1], d.kgc[2], d.kgc[3], ngc, brarow, g12,
                                      ketrow, g34, gccount, cf);
                        prows->add(in, npq, kept_list(blk.quart.quarlst, npq), mode, mla, mlb, cf, !route1);
                        if (prows->rows() + nq > prows->capacity())
                            prows->flush(rows_block, args.where, empty, d, nq, into);
                        last = npq;
                        continue;
                    }
                    const std::int64_t iout =
                        queued ? islots + std::int64_t(waiting.size()) * slot_words : rbuf.recbuf[0];
                    const RecurBuffers bufs{work_span(rbuf.recbuf[1], npq * mr.levels * mr.components),
                                            work_span(rbuf.recbuf[2], npq * mr.transfer),
                                            work_span(iout, npq * ncbra * ncket)};
                    xferblk(b.rb, args.where, in, bufs, npq, mr.levels, mr.components, mr.transfer, mla, mlb, mode);
                    if (queued) {
                        if (waiting.empty()) {
                            const std::span<const std::int32_t> kept = kept_list(blk.quart.quarlst, npq);
                            waiting_list.assign(kept.begin(), kept.end());
                        }
                        waiting.push_back({bufs.out, waiting_list, LshPrims{ip, jp, kp, lp, ij, kl}});
                        if (std::int64_t(waiting.size()) == nslots)
                            send_waiting();
                        last = npq;
                        continue;
                    }
                    if (general) {
                        pairprod2(npq, b.qd.quarlst, d.kgc[0], d.kgc[1], d.kgc[2], d.kgc[3], ngc, brarow, g12, ketrow,
                                  g34, gccount, cf);
                        contgen(empty, d, args.where, nq, npq, ncbra, ncket, {ip, jp, kp, lp}, ngc, bufs.out, acc,
                                kept_list(blk.quart.quarlst, npq), cf, factors(b, npq, ixa, ixb, ixc));
                    } else if (fock_sp) {
                        contfock2(empty, plan, d, nq, npq, bufs.out, kept_list(blk.quart.quarlst, npq),
                                  LshPrims{ip, jp, kp, lp, ij, kl});
                    } else {
                        const GradFactors x = factors(b, npq, ixa, ixb, ixc);
                        contseg(empty, d, args.where, nq, npq, bufs.out, summed, kept_list(blk.quart.quarlst, npq),
                                SegBatch{{ip, jp, kp, lp, ij, kl}, route1, b.nbra, b.nket, x.xa, x.xb, x.xc});
                    }
                    last = npq;
                }
        }

    if (prows) {
        prows->flush(rows_block, args.where, empty, d, nq, general ? acc : summed);
        retmem(1);
    }
    if (nslots > 0) {
        send_waiting();
        retmem(1);
    }
    if (gradient) {
        blk.desc.lmxbra = lmb;
        blk.desc.lmxket = lmk;
        if (route1)
            retmem(3);
    }
    if (general) {
        if (!empty)
            mtransp(acc, nsect * ngc, summed, ncbra * ncket * nq);
        retmem(3);
    }
    if (empty) {
        retmem(mr.count);
        return true;
    }
    retmem(3);
    const std::int64_t ncon = memcontr(nq);
    if (hessian) {
        lshift(2, 2);
        derint2(nq, ncbra, ncket, b.nbra, ngc, blk.quart.row, blk.bra.cdiff);
    } else if (gradient) {
        lshift(1, 1);
        derint1(nq, ncbra, ncket, b.nbra, ngc, blk.quart.row, blk.bra.cdiff);
    } else if (code == "shif") {
        lshift(1, 1);
        giao2e(nq, ncbra, ncket, b.nbra, b.nket, ngc, blk.quart.row, blk.quart.col, blk.bra.cdiff, blk.ket.cdiff,
               blk.giaobra, blk.giaoket);
    }
    OrderBuffers& ob = orderbufs();
    ob.ibqbra = blk.quart.row;
    ob.ibqket = blk.quart.col;
    ob.ibabv = blk.bra.cdiff;
    ob.ibcdv = blk.ket.cdiff;
    ob.ibtrk = contrbufs().cbuf[11];
    ob.ibtrb = contrbufs().cbuf[8];
    blkorder(nq, d.ncbra, d.ncket, b.nbra, b.nket, ngc);
    retmem(mr.count + ncon - 3);
    return false;
}

} // namespace

void pairprodc(std::int64_t n, const I4View& pr, std::int64_t ld, std::int64_t i, std::int64_t j, std::int64_t ga,
               std::int64_t gb, std::int64_t lr, std::span<const double> ca, std::span<const double> cb,
               std::span<double> out)
{
    if (n < 1)
        return;
    if (ld < 1 || ga < 1 || gb < 1 || lr < ga * gb || i < 1 || j < 1)
        fatalerr(1, "pairprodc", " inconsistent dimensions", ga * gb, lr);
    if (std::int64_t(out.size()) < lr * n || std::int64_t(ca.size()) < ld * ga * i ||
        std::int64_t(cb.size()) < ld * gb * j)
        fatalerr(1, "pairprodc", " table too short", lr * n, std::int64_t(out.size()));
    for (std::int64_t q = 1; q <= n; ++q) {
        const std::int64_t p = pr.get(q);
        if (p < 1 || p > ld)
            fatalerr(1, "pairprodc", " pair out of range", p, ld);
        for (std::int64_t a = 1; a <= ga; ++a)
            for (std::int64_t bb = 1; bb <= gb; ++bb)
                out[std::size_t((a - 1) * gb + bb - 1 + lr * (q - 1))] =
                    ca[std::size_t(p - 1 + ld * (a - 1 + ga * (i - 1)))] *
                    cb[std::size_t(p - 1 + ld * (bb - 1 + gb * (j - 1)))];
    }
}

bool gensel1(const SelectorArgs& args)
{
    return gensel(args, true);
}

bool gensel2(const SelectorArgs& args)
{
    return gensel(args, false);
}

} // namespace zam
