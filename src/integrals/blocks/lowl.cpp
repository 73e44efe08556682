// Low-angular-momentum integrals and their selectors (see lowl.hpp).
#include "integrals/blocks/lowl.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/vectors.hpp"
#include "integrals/blocks/blkstages.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/blocks/gathprod.hpp"
#include "integrals/blocks/gensel.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/blocks/memrecur.hpp"
#include "integrals/blocks/pairdata.hpp"
#include "integrals/blocks/zerodrop.hpp"

#include <cmath>

namespace zam {

namespace {

// Everything the screen and the kernels of one block read, resolved once
// per block so that the primitive loops only index spans.
struct LowBlock {
    // Route 1 reads an exponent sum for each pair and primitive; route 2 has one value per
    // primitive, shared by all pairs of the block.
    bool route1 = false;
    bool tri = false;  // triangle block: the ket pairs are the bra pairs, ket data without 8/t
    bool plain = false; // pair-list block (blockctl.hpp)
    // ngrid counts the bra-ket pair positions, nq the quartets. A triangle block with nbra = 4 has
    // 4 * 5 / 2 = 10 grid positions, a full one nbra * nket.
    std::int64_t nq = 0, nbra = 0, nket = 0, ngrid = 0;
    std::int64_t ncomp = 1, ngc = 1;
    std::int32_t ppos = 0;   // position 1..4 of the p or sp shell, 0 for (ss|ss)
    bool sp = false;          // that shell is an sp shell
    bool nsym = false;
    // tau is the cut of the primitive screen. eight_over_t enters the prefactor in a triangle
    // block only, where the ket data come without it.
    double tau = 0.0, eight_over_t = 0.0;

    // Pair data; route 1 exponent sums and reciprocals have leading
    // dimension ldb/ldk and start at row fb/fk.
    std::span<const double> pb, pk, rpb, rpk;
    // Row numbers are 1-based, so pair i of the block is read at fb + i - 2 within a column.
    std::int64_t ldb = 1, ldk = 1, fb = 1, fk = 1;
    // Tables run over pairs first and primitives last. Centres and shifts have the direction in
    // between: pair i, direction c, primitive k at i - 1 + nbra * (c + 3 * (k - 1)). smax has one
    // entry per ket primitive and is set on route 2 only.
    std::span<const double> cenb, cenk, kb, kk, sb, sk, ub, uk, smax;
    std::span<const double> ratio; // ratios of the sp position
    std::int64_t ldratio = 1;      // route 1: pairs of that side

    // flags and map are indexed by grid position, row and col by quartet number, quarlst by
    // survivor. Mixing these three numberings gives wrong quartets without any error.
    I4View flags, map, row, col, jump, quarlst;
    std::span<const double> weight, symfac;
    // Scratch of the current primitive combination, packed by survivor 1..n and overwritten by the
    // next one. vecwp holds the scaled centre difference V, vecwq the shift U.
    std::span<double> boysarg, quarpref, vecwp, vecwq, lswork;
};

bool pbra(const LowBlock& b)
{
    return b.ppos == 1 || b.ppos == 2;
}

bool pket(const LowBlock& b)
{
    return b.ppos == 3 || b.ppos == 4;
}

// Rows of a triangle grow with i: row 3 covers grid positions 4 to 6.
std::int64_t row_len(const LowBlock& b, std::int64_t i)
{
    return b.tri ? i : b.nket;
}

// Route 1: U of the survivors from the pair holding the p shell, at
// primitive pair k (bra) or l (ket), and V scaled by that pair's 1/p or 1/q.
void fetch_shift(const LowBlock& b, std::int64_t n, std::int64_t k, std::int64_t l)
{
    // An (ss|ss) block has no shift, and its evaluation reads neither vector.
    if (b.ppos == 0)
        return;
    const bool bra = pbra(b);
    const std::int64_t np = bra ? b.nbra : b.nket;
    const std::int64_t kk = bra ? k : l;
    // The three directions of primitive pair kk, np apart.
    const double* const u = (bra ? b.ub : b.uk).data() + np * 3 * (kk - 1);
    const I4View quarlst = b.quarlst, pairof = bra ? b.row : b.col;
    double* const wq = b.vecwq.data();
    for (std::int64_t m = 1; m <= n; ++m) {
        // Goes from survivor to quartet number to pair number; quarlst must therefore be complete
        // before this runs.
        const std::int64_t pc = pairof.get(quarlst.get(m));
        double* const to = wq + 3 * (m - 1);
        to[0] = u[pc - 1];
        to[1] = u[pc - 1 + np];
        to[2] = u[pc - 1 + 2 * np];
    }
    // Route 2 folds this reciprocal into its common factor f. On route 1 it differs from pair to
    // pair, so it is applied here to the rho times centre difference that lowldat1 stored.
    if (b.route1) {
        double* const wp = b.vecwp.data();
        for (std::int64_t m = 1; m <= n; ++m) {
            const std::int64_t pc = pairof.get(quarlst.get(m));
            const double r = bra ? b.rpb[std::size_t(b.fb + pc - 2 + b.ldb * (k - 1))]
                                 : b.rpk[std::size_t(b.fk + pc - 2 + b.ldk * (l - 1))];
            for (std::int64_t c = 0; c < 3; ++c)
                wp[3 * (m - 1) + c] *= r;
        }
    }
}

// Route 2: one primitive combination (k, l); returns the survivors. The
// loop reads the tables through local pointers: its stores into the
// survivor list go through a byte view, which would otherwise make every
// field of b be read again after each survivor.
// Which side's pair shift the screen copies to its survivors.
enum class ShiftFrom { none, bra, ket };

// The shift side is a template argument, so the inner loop has no run-time test for it. Everything
// about survivor n is stored at place n: its quartet number, V, U, the Boys argument and the
// prefactor.
template <ShiftFrom From>
std::int64_t lowldat2(const LowBlock& b, std::int64_t k, std::int64_t l)
{
    const double p = b.pb[std::size_t(k - 1)], q = b.pk[std::size_t(l - 1)];
    const double s = 1.0 / (p + q);
    // The reduced exponent: p = 2 and q = 3 give s = 0.2 and rho = 1.2.
    const double rho = p * q * s;
    // Factor of V. With the p shell on the bra it becomes rho / p, in the example above 1.2 * 0.5
    // = 0.6; on the ket it is rho / q.
    double f = rho;
    if (pbra(b))
        f *= b.rpb[std::size_t(k - 1)];
    if (pket(b))
        f *= b.rpk[std::size_t(l - 1)];
    double base = std::sqrt(s);
    if (b.tri)
        base *= b.eight_over_t;
    const double smax = b.smax[std::size_t(l - 1)];
    // In a pair-list block that is no triangle, a quartet exactly at the threshold is kept;
    // elsewhere it is dropped.
    const bool keep_equal = b.plain && !b.tri;
    const bool tri = b.tri, plain = b.plain, nsym = b.nsym;
    const double tau = b.tau;
    const std::int64_t nbra = b.nbra, nket = b.nket;
    const double* const sb = b.sb.data() + nbra * (k - 1);
    const double* const kb = b.kb.data() + nbra * (k - 1);
    const double* const sk = b.sk.data() + nket * (l - 1);
    const double* const kk = b.kk.data() + nket * (l - 1);
    const double* const cb = b.cenb.data() + 3 * nbra * (k - 1);
    const double* const ck = b.cenk.data() + 3 * nket * (l - 1);
    const double* const weight = b.weight.data();
    // Stays null without symmetry; the read below is guarded by the same flag.
    const double* const symfac = nsym ? b.symfac.data() : nullptr;
    double* const wp = b.vecwp.data();
    double* const wq = b.vecwq.data();
    double* const arg = b.boysarg.data();
    double* const pref_out = b.quarpref.data();
    const I4View flags = b.flags, map = b.map, quarlst = b.quarlst, jump = b.jump;
    // The shift U of the pair holding the p shell goes to the survivor as
    // the screen meets it: a bra pair's for the whole row, a ket pair's from
    // the column; no survivor needs its pair looked up again.
    constexpr bool shift_bra = From == ShiftFrom::bra, shift_ket = From == ShiftFrom::ket;
    const double* const ushift = shift_bra ? b.ub.data() + 3 * nbra * (k - 1)
                                 : shift_ket ? b.uk.data() + 3 * nket * (l - 1)
                                             : nullptr;
    // g is the position in the grid and must advance over every position, skipped or not; n counts
    // survivors.
    std::int64_t g = 0, n = 0;
    for (std::int64_t i = 1; i <= nbra; ++i) {
        const std::int64_t len = tri ? i : nket;
        // A row with the low bit of jump set is left out whole. g still moves by the row length,
        // or flags, weights and map entries of later rows would be read from the wrong place.
        if (nsym && (jump.get(i) & 1) != 0) {
            g += len;
            continue;
        }
        const double sigma = sb[i - 1] * s;
        // Drops the row on one comparison with the ket primitive's bound. The weights are not in
        // this test, so smax has to cover sk times weight for no quartet to be lost. The
        // comparison is strict, which leaves quartets exactly at tau to the test below.
        if (tau > sigma * smax) { // NaN keeps the row
            g += len;
            continue;
        }
        // The bra half of the prefactor, with the common root, is formed once per row; the ket
        // factor joins for each survivor.
        const double kbra = kb[i - 1] * base;
        const double bx = cb[i - 1], by = cb[i - 1 + nbra], bz = cb[i - 1 + 2 * nbra];
        double ux = 0.0, uy = 0.0, uz = 0.0;
        if constexpr (shift_bra) {
            ux = ushift[i - 1];
            uy = ushift[i - 1 + nbra];
            uz = ushift[i - 1 + 2 * nbra];
        }
        for (std::int64_t j = 1; j <= len; ++j) {
            ++g;
            if (flags.get(g) == 0)
                continue;
            const double w = sk[j - 1] * sigma * weight[g - 1];
            // Written as a negated comparison so that a NaN estimate fails it and the quartet is
            // dropped.
            if (!(w > tau || (keep_equal && w == tau)))
                continue;
            ++n;
            // The quartet number comes from map because rows skipped by the bound are never
            // scanned, so a running count of flagged positions would fall behind.
            quarlst.set(n, map.get(g));
            const double dx = bx - ck[j - 1];
            const double dy = by - ck[j - 1 + nket];
            const double dz = bz - ck[j - 1 + 2 * nket];
            double* const v = wp + 3 * (n - 1);
            v[0] = f * dx;
            v[1] = f * dy;
            v[2] = f * dz;
            if constexpr (shift_ket) {
                ux = ushift[j - 1];
                uy = ushift[j - 1 + nket];
                uz = ushift[j - 1 + 2 * nket];
            }
            if constexpr (From != ShiftFrom::none) {
                double* const to = wq + 3 * (n - 1);
                to[0] = ux;
                to[1] = uy;
                to[2] = uz;
            }
            double r2 = 0.0;
            r2 += dx * dx;
            r2 += dy * dy;
            r2 += dz * dz;
            arg[n - 1] = rho * r2;
            double pref = kk[j - 1] * kbra;
            if (nsym)
                pref *= symfac[g - 1];
            // On the diagonal of a triangle block a pair meets itself, and the prefactor is
            // halved. Pair-list blocks are exempt.
            if (tri && j == i && !plain)
                pref *= 0.5;
            pref_out[n - 1] = pref;
        }
    }
    return n;
}

std::int64_t lowldat2(const LowBlock& b, std::int64_t k, std::int64_t l)
{
    if (pbra(b))
        return lowldat2<ShiftFrom::bra>(b, k, l);
    if (pket(b))
        return lowldat2<ShiftFrom::ket>(b, k, l);
    return lowldat2<ShiftFrom::none>(b, k, l);
}

// Route 1: every pair with its own exponent sums.
std::int64_t lowldat1(const LowBlock& b, std::int64_t k, std::int64_t l)
{
    // listed counts the flagged positions of the rows visited and serves as the quartet number. A
    // flagged position takes its number even when the screen then drops it.
    std::int64_t g = 0, n = 0, listed = 0;
    // The start value -1 cannot equal a sum of positive exponents, so the first quartet computes s
    // and its root.
    double last_sum = -1.0, s = 0.0, root = 0.0;
    for (std::int64_t i = 1; i <= b.nbra; ++i) {
        const std::int64_t len = row_len(b, i);
        if (b.nsym && (b.jump.get(i) & 1) != 0) {
            g += len;
            continue;
        }
        const std::size_t ik = std::size_t(b.fb + i - 2 + b.ldb * (k - 1));
        const double p = b.pb[ik];
        double kbra = b.kb[std::size_t(i - 1 + b.nbra * (k - 1))];
        if (b.tri)
            kbra *= b.eight_over_t;
        const double sbra = b.sb[std::size_t(i - 1 + b.nbra * (k - 1))];
        for (std::int64_t j = 1; j <= len; ++j) {
            ++g;
            if (b.flags.get(g) == 0)
                continue;
            ++listed;
            const double q = b.pk[std::size_t(b.fk + j - 2 + b.ldk * (l - 1))];
            // Neighbouring pairs with the same exponent sum reuse s, and the square root is taken
            // again only when s itself changes.
            if (p + q != last_sum) {
                last_sum = p + q;
                const double s_new = 1.0 / last_sum;
                if (s_new != s) {
                    s = s_new;
                    root = std::sqrt(s);
                }
            }
            // Unlike route 2, there is no row bound and a value equal to tau is dropped in every
            // kind of block.
            if (!(b.sk[std::size_t(j - 1 + b.nket * (l - 1))] * sbra * s * b.weight[std::size_t(g - 1)] > b.tau))
                continue;
            ++n;
            b.quarlst.set(n, std::int32_t(listed));
            const double rho = p * q * s;
            double r2 = 0.0;
            for (std::int64_t c = 0; c < 3; ++c) {
                const double d = b.cenb[std::size_t(i - 1 + b.nbra * (c + 3 * (k - 1)))] -
                                 b.cenk[std::size_t(j - 1 + b.nket * (c + 3 * (l - 1)))];
                // Holds rho times the centre difference for now; fetch_shift multiplies in the
                // pair's reciprocal exponent sum.
                b.vecwp[std::size_t(3 * (n - 1) + c)] = rho * d;
                r2 += d * d;
            }
            b.boysarg[std::size_t(n - 1)] = rho * r2;
            double pref = b.kk[std::size_t(j - 1 + b.nket * (l - 1))] * root * kbra;
            if (b.nsym)
                pref *= b.symfac[std::size_t(g - 1)];
            if (b.tri && j == i && !b.plain)
                pref *= 0.5;
            b.quarpref[std::size_t(n - 1)] = pref;
        }
    }
    // Runs after the screen because it works through the finished survivor list and rescales the
    // stored V.
    if (n > 0)
        fetch_shift(b, n, k, l);
    return n;
}

// B0 and B1 of the n survivors, in the two halves of one reservation of
// 2n words (retmem(1) frees it).
struct BoysPairs {
    // Views into pool memory, valid until the caller's retmem(1).
    std::span<double> f0, f1;
};

BoysPairs boys_pairs(std::int64_t n, std::span<const double> targ)
{
    const std::span<double> both = work_span(getmem(2 * n), 2 * n);
    // The batch leaves order 0 in the first n words and order 1 in the next n, which is how the
    // two views split them.
    boysf_batch(1, targ.first(std::size_t(n)), both, n);
    return {both.first(std::size_t(n)), both.subspan(std::size_t(n))};
}

// The p part: the pair's displacement times B0, plus (ket) or minus (bra)
// the scaled centre difference times B1; written over w.
void p_part(bool bra, std::int64_t n, std::span<const double> d, std::span<double> w, std::span<const double> f0,
            std::span<const double> f1)
{
    // V is formed as bra centre minus ket centre, so its term changes sign with the side. With d =
    // 0.5, w = 0.2, f0 = 0.9 and f1 = 0.3, the ket gives 0.45 + 0.06 = 0.51 and the bra 0.39.
    const double sign = bra ? -1.0 : 1.0;
    for (std::int64_t m = 0; m < n; ++m)
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t o = std::size_t(3 * m) + c;
            w[o] = d[o] * f0[std::size_t(m)] + sign * (w[o] * f1[std::size_t(m)]);
        }
}

// Segmented evaluation of both routes: ip..lp the current primitives.
void lowlseg(const LowBlock& b, bool& first, std::int64_t n, std::int64_t ip, std::int64_t jp, std::int64_t kp,
             std::int64_t lp, std::span<double> contr, std::span<double> prim)
{
    const auto [f0, f1] = boys_pairs(n, b.boysarg);
    if (b.ppos == 0) {
        for (std::int64_t m = 0; m < n; ++m)
            prim[std::size_t(m)] = b.quarpref[std::size_t(m)] * f0[std::size_t(m)];
    } else {
        // From here on vecwp holds the finished p part and no longer V.
        p_part(pbra(b), n, b.vecwq, b.vecwp, f0, f1);
        std::int64_t col0 = 0;
        if (b.sp) {
            // The contraction ratio belongs to the sp shell, so its own primitive number is picked
            // out of the four.
            const std::int64_t prm = b.ppos == 1 ? ip : b.ppos == 2 ? jp : b.ppos == 3 ? kp : lp;
            for (std::int64_t m = 1; m <= n; ++m) {
                double r = 0.0;
                if (b.route1) {
                    const std::int64_t q = b.quarlst.get(m);
                    const std::int64_t pc = pbra(b) ? b.row.get(q) : b.col.get(q);
                    r = b.ratio[std::size_t(pc - 1 + b.ldratio * (prm - 1))];
                } else {
                    r = b.ratio[std::size_t(prm - 1)];
                }
                // The s function of an sp shell shares the exponents of the p part, so only the
                // prefactor changes, by the ratio, and B0 alone completes the integral.
                b.lswork[std::size_t(m - 1)] = b.quarpref[std::size_t(m - 1)] * r;
                prim[std::size_t(m - 1)] = b.lswork[std::size_t(m - 1)] * f0[std::size_t(m - 1)];
            }
            // The s part takes column 0 and moves the three p components to columns 1 to 3.
            col0 = 1;
        }
        for (std::int64_t c = 0; c < 3; ++c)
            for (std::int64_t m = 0; m < n; ++m)
                prim[std::size_t(m + n * (col0 + c))] = b.quarpref[std::size_t(m)] * b.vecwp[std::size_t(3 * m + c)];
    }
    // The first combination writes, the later ones add: one loop each, so
    // that the scatter tests nothing per survivor.
    const I4View list = b.quarlst;
    // prim is packed by survivor with n rows, contr is indexed by quartet number with nq rows; the
    // list links the two.
    for (std::int64_t c = 0; c < b.ncomp; ++c) {
        double* const to = contr.data() + b.nq * c;
        const double* const from = prim.data() + n * c;
        if (first)
            for (std::int64_t m = 1; m <= n; ++m)
                to[list.get(m) - 1] = from[m - 1];
        else
            for (std::int64_t m = 1; m <= n; ++m)
                to[list.get(m) - 1] += from[m - 1];
    }
    first = false;
    // Releases the Boys values reserved by boys_pairs.
    retmem(1);
}

// Gathers views and settings without copying the tables, so the result depends on the pool
// reservations staying in place.
LowBlock resolve(const SelectorArgs& args, bool route1)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const PairDataState& st = pairdata();
    const IntCtl& ctl = intctl();
    const BlkSym& sym = blksym();
    LowBlock b;
    b.route1 = route1;
    // A ket block number of 0 marks a triangle block; the ket then takes its pair count from the
    // bra.
    b.tri = args.nketblk == 0;
    b.plain = intblk().pairlist;
    b.nq = args.nq;
    b.nbra = args.nbra;
    b.nket = b.tri ? args.nbra : args.nket;
    b.ngrid = b.tri ? b.nbra * (b.nbra + 1) / 2 : b.nbra * b.nket;
    b.ncomp = d.ncrtq;
    b.ngc = d.ngcq;
    // The first position that is not an s shell decides the side and the formula; class 3 marks an
    // sp shell.
    for (std::int32_t pos = 1; pos <= 4; ++pos)
        if (d.kclass[std::size_t(pos - 1)] > 1) {
            b.ppos = pos;
            b.sp = d.kclass[std::size_t(pos - 1)] == 3;
            break;
        }
    // The kernels know one p or sp shell at most. The second test catches a block whose shell
    // classes and total level disagree.
    if (d.lstot > 2 || (b.ppos == 0) != (d.lstot == 1))
        fatalerr(1, route1 ? "lowsel1" : "lowsel2", " block beyond one p function", 0, 0);
    // The generally contracted kernel has neither the extra s column nor the contraction ratios.
    if (b.sp && b.ngc > 1)
        fatalerr(1, route1 ? "lowsel1" : "lowsel2", " sp shell in a generally contracted block", 0, 0);
    b.nsym = sym.nsym > 0;
    b.tau = ctl.thrint_sqc;
    b.eight_over_t = ctl.thrint_inv * 8.0;

    const std::int64_t hb = d.nppbra, hk = d.nppket;
    const PairArrays& ba = blk.bra;
    const PairArrays& ka = blk.ket;
    if (route1) {
        b.ldb = blk.brapp.npairs;
        b.ldk = b.tri ? blk.brapp.npairs : blk.ketpp.npairs;
        b.fb = st.firstbra;
        b.fk = b.tri ? st.firstbra : st.firstket;
        b.pb = work_span(st.brapp[0], b.ldb * hb);
        b.rpb = work_span(st.brapp[1], b.ldb * hb);
        b.pk = work_span(st.ketpp[0], b.ldk * hk);
        b.rpk = work_span(st.ketpp[1], b.ldk * hk);
    } else {
        b.pb = work_span(st.brapp[0], hb);
        b.rpb = work_span(st.brapp[1], hb);
        b.pk = work_span(st.ketpp[0], hk);
        b.rpk = work_span(st.ketpp[1], hk);
        b.smax = work_span(blk.ketbound, hk);
    }
    b.cenb = work_span(ba.centre, 3 * b.nbra * hb);
    b.cenk = work_span(ka.centre, 3 * b.nket * hk);
    b.kb = work_span(ba.pcoef, b.nbra * hb);
    b.kk = work_span(ka.pcoef, b.nket * hk);
    b.sb = work_span(ba.screen, b.nbra * hb);
    b.sk = work_span(ka.screen, b.nket * hk);
    b.ub = work_span(ba.shiftnum, 3 * b.nbra * hb);
    b.uk = work_span(ka.shiftnum, 3 * b.nket * hk);
    if (b.sp) {
        const PairArrays& a = pbra(b) ? ba : ka;
        const std::int64_t np = pbra(b) ? b.nbra : b.nket;
        const std::int64_t prims = d.kprim[std::size_t(b.ppos - 1)];
        // The ratio table follows the place of the sp shell within its pair: positions 1 and 3
        // take the first, 2 and 4 the second.
        const std::int64_t idx = (b.ppos == 1 || b.ppos == 3) ? a.ratio1 : a.ratio2;
        // On route 2 one ratio per primitive serves all pairs, hence the leading dimension 1.
        b.ldratio = route1 ? np : 1;
        b.ratio = work_span(idx, b.ldratio * prims);
    }

    const QuartetArrays& qa = blk.quart;
    b.flags = i4view(sym.iqflags, b.ngrid);
    b.map = i4view(qa.map, b.ngrid);
    b.row = i4view(qa.row, b.nq);
    b.col = i4view(qa.col, b.nq);
    b.quarlst = i4view(qa.quarlst, b.nq);
    b.weight = work_span(args.idmax, b.ngrid);
    if (b.nsym) {
        b.jump = i4view(igetival("jump"), b.nbra);
        b.symfac = work_span(igetival("isymfac"), b.ngrid);
    }
    b.boysarg = work_span(qa.boysarg, b.nq);
    b.quarpref = work_span(qa.quarpref, b.nq);
    b.vecwp = work_span(qa.vecwp, 3 * b.nq);
    b.vecwq = work_span(qa.vecwq, 3 * b.nq);
    b.lswork = work_span(qa.lswork, b.nq);
    return b;
}

// Returns true when no primitive combination left a survivor. The kernels have then written
// nothing to the contraction buffer, so the caller must not read it as a result.
bool lowsel(const SelectorArgs& args, bool route1)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    // Comes before resolve, and its reservations are given back by count as the last step.
    const MemRecurResult mr = memrecur(args.nq);
    const LowBlock b = resolve(args, route1);
    const std::int64_t nq = b.nq, ngc = b.ngc, ncomp = b.ncomp;
    const std::int64_t g1 = d.kgc[0], g2 = d.kgc[1], g3 = d.kgc[2], g4 = d.kgc[3];
    const std::int64_t g12 = g1 * g2, g34 = g3 * g4;
    const std::span<double> contr = work_span(blk.buf.contrbuf, nq * ncomp * ngc);
    const std::span<double> prim = work_span(blk.buf.primbuf, nq * ncomp);

    // Offset 1 is a placeholder for the zero-length views of a block with a single contraction.
    std::int64_t ibrarow = 1, iketrow = 1, iacc = 1;
    if (ngc >= 2) {
        ibrarow = getmem(g12 * nq);
        iketrow = getmem(g34 * nq);
        iacc = getmem(ngc * ncomp * nq);
        // Route 1 has no shared contraction products; their fields name the
        // rows of the block in progress instead.
        if (route1) {
            blk.bra.gcprod = ibrarow;
            blk.ket.gcprod = iketrow;
        }
    }
    const std::span<double> brarow = work_span(ibrarow, ngc >= 2 ? g12 * nq : 0);
    const std::span<double> ketrow = work_span(iketrow, ngc >= 2 ? g34 * nq : 0);
    const std::span<double> acc = work_span(iacc, ngc >= 2 ? ngc * ncomp * nq : 0);
    const std::span<double> cf = work_span(blk.quart.gcprod, ngc >= 2 ? ngc * nq : 0);
    const I4View gccount = i4view(blk.quart.gccount, ngc >= 2 ? nq : 0);

    // Contraction products of one primitive pair (primitives i, j; pair k
    // of the side) for every quartet row.
    const PairArrays& ba = blk.bra;
    const PairArrays& ka = blk.ket;
    auto fill_rows = [&](bool bra, std::int64_t i, std::int64_t j, std::int64_t k) {
        const std::int64_t ga = bra ? g1 : g3, gb = bra ? g2 : g4;
        const std::span<double> rows = bra ? brarow : ketrow;
        const PairArrays& a = bra ? ba : ka;
        const std::int64_t np = bra ? b.nbra : b.nket;
        const std::int64_t na = d.kprim[bra ? 0 : 2], nb = d.kprim[bra ? 1 : 3];
        // Route 2 copies ready-made products of the shared table to the quartet rows; route 1
        // multiplies each pair's own coefficients, addressed through row or col.
        if (!route1) {
            gathq(nq, k, ga, gb, ga * gb, work_span(a.gcprod, ga * gb * na * nb), rows);
            return;
        }
        const std::span<const double> c1 = work_span(a.gccoef1, ga * np * na);
        const std::span<const double> c2 = work_span(a.gccoef2, gb * np * nb);
        if (bra)
            pairprodc(nq, b.row, np, i, j, ga, gb, ga * gb, c1, c2, rows);
        else
            pairprodb(nq, b.col, np, i, j, ga, gb, ga * gb, c1, c2, rows);
    };

    // empty guards the zerodrop call and becomes the return value; first is changed by the
    // kernels, which write on their first call and add afterwards.
    bool empty = true;
    bool first = true;
    std::int64_t ij = 0;
    for (std::int64_t ip = 1; ip <= d.kprim[0]; ++ip)
        for (std::int64_t jp = 1; jp <= d.kprim[1]; ++jp) {
            // ij numbers the primitive pairs with jp running fastest and selects the columns of
            // the pair tables. With two primitives on the second shell, ip = 2 and jp = 1 give ij
            // = 3. kl does the same for the ket.
            ++ij;
            // The bra products depend on ij alone, so they are formed once, outside the ket loops.
            if (ngc >= 2)
                fill_rows(true, ip, jp, ij);
            std::int64_t kl = 0;
            for (std::int64_t kp = 1; kp <= d.kprim[2]; ++kp)
                for (std::int64_t lp = 1; lp <= d.kprim[3]; ++lp) {
                    ++kl;
                    if (ngc >= 2)
                        fill_rows(false, kp, lp, kl);
                    const std::int64_t npq = route1 ? lowldat1(b, ij, kl) : lowldat2(b, ij, kl);
                    blk.stats.prim_total += nq;
                    blk.stats.prim_kept += npq;
                    if (npq == 0)
                        continue;
                    // The first evaluation writes only the quartets on its list. When some are
                    // absent, zerodrop has to run before that write, because later combinations
                    // add to their rows. This happens at most once per block.
                    if (empty && npq < nq)
                        zerodrop(nq, npq, nq - npq, d.ncbra, d.ncket, blk.quart.quarlst, ngc, iacc);
                    empty = false;
                    if (ngc == 1) {
                        lowlseg(b, first, npq, ip, jp, kp, lp, contr, prim);
                        continue;
                    }
                    // Forms the contraction coefficients of the survivors from the bra and ket
                    // rows; lowlgen reads them from cf right after.
                    pairprod2(npq, b.quarlst, g1, g2, g3, g4, ngc, brarow, g12, ketrow, g34, gccount, cf);
                    lowlgen(first, nq, npq, b.quarlst, acc, prim, b.quarpref, b.boysarg, b.vecwp, b.vecwq, ngc,
                            cf);
                }
        }
    if (ngc >= 2) {
        // acc has the contraction index fastest, while contr wants it last, so the sum is
        // transposed once at the end. An empty block has nothing in acc to transpose.
        if (!empty)
            mtransp(acc, ngc, contr, ncomp * nq);
        // The three reservations made above go back before those of memrecur, in reverse order of
        // taking.
        retmem(3);
    }
    retmem(mr.count);
    return empty;
}

} // namespace

void lowlgen(bool& first, std::int64_t nbls, std::int64_t n, const I4View& list, std::span<double> out,
             std::span<double> prim, std::span<const double> pref, std::span<const double> targ,
             std::span<double> w, std::span<const double> d, std::int64_t ngcq, std::span<const double> cf)
{
    const BlockDesc& desc = intblk().desc;
    const std::int64_t ncomp = desc.ncrtq;
    const auto [f0, f1] = boys_pairs(n, targ);
    // Total level 1 means four s shells: B0 times the prefactor is the whole integral, and w and d
    // are not read.
    if (desc.lstot == 1) {
        for (std::int64_t m = 0; m < n; ++m)
            prim[std::size_t(m)] = pref[std::size_t(m)] * f0[std::size_t(m)];
    } else {
        // Second positions are treated like first ones: the pair data give
        // them their own displacement, so the formula is the same.
        const bool bra = desc.kclass[0] >= 2 || desc.kclass[1] >= 2;
        // Overwrites the caller's w with the p part, so w has to be filled again before another
        // call.
        p_part(bra, n, d, w, f0, f1);
        for (std::int64_t c = 0; c < 3; ++c)
            for (std::int64_t m = 0; m < n; ++m)
                prim[std::size_t(m + n * c)] = pref[std::size_t(m)] * w[std::size_t(3 * m + c)];
    }
    for (std::int64_t c = 0; c < ncomp; ++c)
        for (std::int64_t m = 1; m <= n; ++m) {
            const std::int64_t r = list.get(m);
            const double v = prim[std::size_t(m - 1 + n * c)];
            // The contraction index runs fastest, then the quartet, then the component. With ngcq
            // = 4, r = 3, nbls = 10 and c = 1, o is 4 * (2 + 10) = 48 and oc is 8; the
            // coefficients are found by quartet number, not by survivor.
            const std::size_t o = std::size_t(ngcq * (r - 1 + nbls * c));
            const std::size_t oc = std::size_t(ngcq * (r - 1));
            for (std::int64_t t = 0; t < ngcq; ++t)
                out[o + std::size_t(t)] = first ? v * cf[oc + std::size_t(t)]
                                                : out[o + std::size_t(t)] + v * cf[oc + std::size_t(t)];
        }
    first = false;
    // Frees the Boys values; first is already false, so the next call adds.
    retmem(1);
}

bool lowsel1(const SelectorArgs& args)
{
    return lowsel(args, true);
}

bool lowsel2(const SelectorArgs& args)
{
    return lowsel(args, false);
}

} // namespace zam
