// Recurrence stage of a quartet block (see recur.hpp): the Boys start, the
// vertical recurrences by mode and the electron transfer, for the kept
// quartets of one primitive combination.
#include "integrals/blocks/recur.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/setup/recindex.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "xferblk";

// Highest Boys order the stage can ask for: the total level of an (ii|ii)
// Hessian block is below this.
constexpr std::int32_t max_lprime = 40;

std::int64_t ncumd(const RecIndex& tab, std::int64_t n)
{
    return tab.knldim[std::size_t(n)];
}

void need(std::span<const double> view, std::int64_t words, std::string_view what)
{
    if (std::int64_t(view.size()) < words)
        fatalerr(1, label, what, words, std::int64_t(view.size()));
}

// Levels, tables and views must fit one another before any index is formed
// from them; everything here is per call, not per quartet.
void check_call(const RecurBlock& blk, const RecurAdjust& adj, const RecurInput& in, const RecurBuffers& buf,
                std::int64_t nkept, std::int64_t m1, std::int64_t m2, bool transfers, const RecIndex& tab)
{
    if (blk.lsbra < 1 || blk.lsket < 1 || blk.lstot != blk.lsbra + blk.lsket - 1)
        fatalerr(1, label, "inconsistent level sums of the block", blk.lsbra, blk.lsket);
    if (blk.lmxbra < 1 || blk.lmxbra > blk.lsbra || blk.lmxket < 1 || blk.lmxket > blk.lsket)
        fatalerr(1, label, "shell levels outside the level sums", blk.lmxbra, blk.lmxket);
    // A derivative task without the raise of its level sums would leave the
    // transfer with step arrays of no components.
    if (adj.lprime < 2 || adj.lprime < std::max(blk.lsbra, blk.lsket) || adj.lprime > max_lprime)
        fatalerr(1, label, "total level does not fit the task", adj.lprime, blk.lstot);
    if (tab.ndegree < blk.lstot)
        fatalerr(1, label, "recursion tables do not cover the block", blk.lstot, tab.ndegree);

    const std::int64_t ncomp = ncumd(tab, adj.lprime);
    if (m1 < adj.lprime || m2 < ncomp)
        fatalerr(1, label, "recursion buffer dimensions too small", m1, m2);
    need(buf.vrr, nkept * m1 * m2, "recursion buffer too small");
    need(buf.out, nkept * ncumd(tab, blk.lsbra) * ncumd(tab, blk.lsket), "output buffer too small");

    const bool per_quartet = blk.iroute == 1;
    const std::int64_t scalar = per_quartet ? nkept : 1;
    const std::int64_t nhalf = std::max(adj.lprime - 2, 1) * scalar;
    need(in.targ, nkept, "Boys arguments missing");
    need(in.pref, nkept, "prefactors missing");
    for (const auto& vec : {in.pa, in.qc, in.wp, in.wq})
        need(vec, 3 * nkept, "recursion vectors missing");
    if (transfers)
        need(in.xv, 3 * nkept, "recursion vectors missing");
    need(in.rhz, scalar, "exponent ratios missing");
    need(in.rhe, scalar, "exponent ratios missing");
    need(in.hz, nhalf, "half-multiples missing");
    need(in.he, nhalf, "half-multiples missing");
    if (transfers) {
        need(in.xr, scalar, "exponent ratios missing");
        // Route 1 may leave the table out (RecurInput).
        if (!(per_quartet && in.xe.empty()))
            need(in.xe, 3 * ncumd(tab, adj.lprime - 1) * scalar, "transfer exponent table missing");
    }
}

void fill_undefined([[maybe_unused]] std::span<double> view, [[maybe_unused]] std::int64_t words)
{
#ifndef NDEBUG
    const std::int64_t n = std::min<std::int64_t>(words, std::int64_t(view.size()));
    std::fill_n(view.begin(), n, std::numeric_limits<double>::quiet_NaN());
#endif
}

// rows[m n + q] *= pref[q] for m < nrows, four (Wide) or two quartets per
// step (GCC vectors: -O2 vectorises no loop of unknown length by itself).
// Row 0 also goes to first, its place in the result: a copy pass of its
// own costs a library call per run, a visible share of small blocks.
template <bool Wide, bool Copy>
inline void scale_row(double* __restrict r, const double* __restrict pref, std::int64_t n, double* __restrict first)
{
    std::int64_t q = 0;
    if constexpr (Wide)
        for (; q + 4 <= n; q += 4) {
            const lanes::D4 v = lanes::load<lanes::D4>(pref + q) * lanes::load<lanes::D4>(r + q);
            lanes::store(r + q, v);
            if constexpr (Copy)
                lanes::store(first + q, v);
        }
    for (; q + 2 <= n; q += 2) {
        const lanes::D2 v = lanes::load(pref + q) * lanes::load(r + q);
        lanes::store(r + q, v);
        if constexpr (Copy)
            lanes::store(first + q, v);
    }
    for (; q < n; ++q) {
        r[q] = pref[q] * r[q];
        if constexpr (Copy)
            first[q] = r[q];
    }
}

template <bool Wide>
inline void scale_rows_by(double* rows, const double* pref, std::int64_t nrows, std::int64_t n, double* first)
{
    scale_row<Wide, true>(rows, pref, n, first);
    for (std::int64_t m = 1; m < nrows; ++m)
        scale_row<Wide, false>(rows + m * n, pref, n, nullptr);
}

ZAM_WIDE_KERNEL void scale_rows_wide(double* rows, const double* pref, std::int64_t nrows, std::int64_t n,
                                     double* first)
{
    scale_rows_by<true>(rows, pref, nrows, n, first);
}

void scale_rows(double* rows, const double* pref, std::int64_t nrows, std::int64_t n, double* first)
{
    if (lanes::wide())
        scale_rows_wide(rows, pref, nrows, n, first);
    else
        scale_rows_by<false>(rows, pref, nrows, n, first);
}

// Quartets per run of the recurrence stage: a run's recurrence columns
// (every order of every component the vertical recurrence builds) fit a
// core's second-level cache with the transfer's step arrays beside them.
// Below 32 quartets the rows grow too short for the loops, so a total level
// whose columns would not fit even then is taken whole.
std::int64_t quartet_run(std::int32_t lprime, std::int64_t nkept)
{
    constexpr std::int64_t budget = 21504; // doubles, 168 kB
    const std::int64_t per_quartet = std::int64_t(lprime) * ncumd(recindex(), lprime);
    const std::int64_t run = budget / per_quartet / 2 * 2;
    return run < 32 ? nkept : std::min(run, nkept);
}

// The stage for n quartets whose inputs and buffers V and x are n long;
// their columns of OUT lie ld words apart (ld = n for a whole block).
struct Stage {
    const RecurBlock& blk;
    const RecurAdjust& adj;
    const RecIndex& tab;
    std::int64_t m1, nxfr;
    std::int32_t mode;
    std::int64_t ncbra, ncket;

    void run(const RecurInput& in, std::span<double> vrr, std::span<double> xfr, std::span<double> outrows,
             std::int64_t n, std::int64_t ld) const
    {
        double* const v = vrr.data();
        double* const out = outrows.data();

        // Boys start: [00|00]^(m) for m = 0..L'-1, the orders of component 1
        // being consecutive rows of V.
        boysf_batch(adj.lprime - 1, in.targ.first(std::size_t(n)), vrr, n);
        scale_rows(v, in.pref.data(), adj.lprime, n, out);

        const bool per_quartet = blk.iroute == 1;
        const VrrSide bra_side{in.rhz, in.hz, in.pa, in.wp};
        const VrrSide ket_side{in.rhe, in.he, in.qc, in.wq};
        // Each recurrence writes the order-0 values of its components that
        // OUT's column (bra) or row (ket) holds straight there, instead of
        // into V and then a second pass; its next degrees and the transfer
        // read them there. Components above the degree it built are among
        // the undefined parts of OUT.
        const OrderZeroCopy column{outrows, ld, ncbra};
        const OrderZeroCopy row{outrows, ncbra * ld, ncket};
        const auto vertical = [&](const VrrSide& side, std::int32_t depth, const OrderZeroCopy& copy) {
            return per_quartet ? vrrqt(side, adj.lprime, depth, vrr, m1, n, copy)
                               : vrrsh(side, adj.lprime, depth, vrr, m1, n, copy);
        };
        // Y1, the order-0 values of every component the recurrence built, read
        // in place: component k's row of order 0 lies m1 rows after k - 1's,
        // or in OUT for the components the recurrence put there. The
        // transfer reads the components of degrees below L' only.
        const std::int64_t built = ncumd(tab, adj.lprime);
        const std::int64_t y1_long = ncumd(tab, blk.lstot);
        const auto first_step_array = [&](bool bra_to_ket) {
            const std::span<const double> rows = vrr.first(std::size_t(((built - 1) * m1 + 1) * n));
            return StepArray{rows, bra_to_ket ? y1_long : 1, bra_to_ket ? 1 : y1_long, m1 * n};
        };

        // Route 1 without a transfer table: its factors from the first row
        // of the half-multiples, 1/(2 eta) per quartet.
        const std::span<const double> half =
            per_quartet && in.xe.empty() ? in.he.first(std::size_t(n)) : std::span<const double>{};
        const XferFactors factors{in.xv, in.xr, in.xe, half};
        const XferLevels levels{adj.lprime, blk.lstot, blk.lsbra, blk.lsket, blk.lmxbra, blk.lmxket, ncbra, ncket};
        const bool bra_built = !(mode == 3 || mode == 4);
        if (bra_built) {
            if (mode != 2) {
                // The s part of an sp shell in the bra pair needs the row (s0|f0),
                // which the transfer does not produce.
                vertical(ket_side, adj.dket, row);
            }
            const std::int64_t in_out = vertical(bra_side, adj.dbra, column);
            if (blk.lsket < 2)
                return;
            xfer_from(true, per_quartet, outrows, n, first_step_array(true), xfr, nxfr, factors, levels, ld, in_out);
        } else {
            if (mode == 3)
                vertical(bra_side, adj.dbra, column);
            const std::int64_t in_out = vertical(ket_side, adj.dket, row);
            if (blk.lsbra < 2)
                return;
            xfer_from(false, per_quartet, outrows, n, first_step_array(false), xfr, nxfr, factors, levels, ld, in_out);
        }
    }
};

} // namespace

RecurBlock recur_block(const BlockDesc& desc, std::int32_t iroute)
{
    return {desc.lstot, desc.lsbra, desc.lsket, desc.lmxbra, desc.lmxket, desc.lpbra, desc.lpket, iroute};
}

RecurAdjust recur_adjust(std::string_view where, std::int32_t lstot, std::int32_t dbra, std::int32_t dket)
{
    if (where == "shif")
        return {lstot - 1, std::max(dbra - 1, 1), std::max(dket, 1)};
    if (where == "forc")
        return {lstot - 1, std::max(dbra - 1, 1), std::max(dket - 1, 1)};
    if (where == "hess")
        return {lstot - 2, std::max(dbra - 2, 1), std::max(dket - 2, 1)};
    return {lstot, dbra, dket};
}

std::int64_t recur_xfrsize(std::int32_t lstot, std::int32_t lsbra, std::int32_t lsket)
{
    const auto layout = [lstot](std::int32_t steps) {
        std::int64_t words = 0;
        for (std::int64_t s = 1; s <= steps; ++s) {
            const std::int64_t a = lstot - s + 1;
            words += a * (a + 1) * (a + 2) / 6 * (s * (s + 1) * (s + 2) / 6);
        }
        return words;
    };
    return std::max(layout(lsket), layout(lsbra));
}

void xferblk(const RecurBlock& blk, std::string_view where, const RecurInput& in, const RecurBuffers& buf,
             std::int64_t nkept, std::int64_t m1, std::int64_t m2, std::int64_t nxfr, std::int32_t dbra,
             std::int32_t dket, std::int32_t mode)
{
    if (nkept < 0)
        fatalerr(1, label, "negative number of quartets", nkept, 0);
    if (nkept == 0)
        return;
    const RecIndex& tab = recindex();
    const RecurAdjust adj = recur_adjust(where, blk.lstot, dbra, dket);
    const bool bra_built = !(mode == 3 || mode == 4);
    const bool transfers = bra_built ? blk.lsket >= 2 : blk.lsbra >= 2;
    check_call(blk, adj, in, buf, nkept, m1, m2, transfers, tab);

    const std::int64_t ncbra = ncumd(tab, blk.lsbra);
    const std::int64_t ncket = ncumd(tab, blk.lsket);
    fill_undefined(buf.vrr, nkept * m1 * m2);
    fill_undefined(buf.xfr, nkept * nxfr);
    fill_undefined(buf.out, nkept * ncbra * ncket);

    const Stage stage{blk, adj, tab, m1, nxfr, mode, ncbra, ncket};
    const std::int64_t run = blk.iroute == 1 ? nkept : quartet_run(adj.lprime, nkept);
    if (run >= nkept) {
        stage.run(in, buf.vrr, buf.xfr, buf.out, nkept, nkept);
        return;
    }
    // A large block of a high total level goes through the stage in runs of
    // quartets, each with its recurrence columns packed at the start of the
    // buffers, so that they stay in the cache from the Boys start to the
    // last transfer step; each run writes its quartets' columns of OUT in
    // place. Only the quartets' own vectors need packing on this route.
    std::vector<double> packed(std::size_t(5 * 3 * run));
    const auto pack = [&](std::span<const double> vec, std::int64_t slot, std::int64_t q0, std::int64_t n) {
        double* const to = packed.data() + slot * 3 * run;
        for (std::int64_t c = 0; c < 3; ++c)
            std::copy_n(vec.data() + c * nkept + q0, n, to + c * n);
        return std::span<const double>(to, std::size_t(3 * n));
    };
    for (std::int64_t q0 = 0; q0 < nkept; q0 += run) {
        const std::int64_t n = std::min(run, nkept - q0);
        RecurInput part = in;
        part.targ = in.targ.subspan(std::size_t(q0), std::size_t(n));
        part.pref = in.pref.subspan(std::size_t(q0), std::size_t(n));
        part.pa = pack(in.pa, 0, q0, n);
        part.qc = pack(in.qc, 1, q0, n);
        part.wp = pack(in.wp, 2, q0, n);
        part.wq = pack(in.wq, 3, q0, n);
        if (transfers)
            part.xv = pack(in.xv, 4, q0, n);
        stage.run(part, buf.vrr.first(std::size_t(n * m1 * m2)), buf.xfr.first(std::size_t(n * nxfr)),
                  buf.out.subspan(std::size_t(q0)), n, nkept);
    }
}

} // namespace zam
