// Choice of the recursion order (see recdir.hpp).
#include "integrals/blocks/recdir.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Decimal digits of a double that the threshold t leaves for losses:
// the integer part of 15 + log10(t), at least 0.
std::int64_t available_digits()
{
    // Written as a negated comparison so that a NaN threshold is refused along with zero and
    // negative ones; the second test catches infinity. The logarithm below therefore gets a finite
    // positive argument.
    const double thr = intctl().thrint;
    if (!(thr > 0.0) || !std::isfinite(thr))
        fatalerr(1, "recdir", "integral threshold not set", 0, 0);
    // A threshold of 3e-11 gives 15 - 10.52 = 4.48 and so 4 digits; 1e-16 would give -1 and is
    // raised to 0.
    return std::max<std::int64_t>(0, std::int64_t(std::trunc(std::log10(thr) + 15.0)));
}

// The power to which the exponent ratio enters the loss estimate: one less
// than the smaller level sum, without the levels a derivative task adds.
std::int64_t level_exponent(const RecurBlock& blk, std::string_view where)
{
    // With level sums 4 and 3 the result is 2 for an ordinary task, 1 for "shif" and "forc" and 0
    // for "hess".
    const std::int64_t lmin = std::min(blk.lsbra, blk.lsket);
    if (where == "shif" || where == "forc")
        return lmin - 2;
    if (where == "hess")
        return lmin - 3;
    return lmin - 1;
}

// Bra-side order: for lstot = 7 and lsket = 3 the limits are 5 and 1.
RecOrder bra_order(const RecurBlock& blk)
{
    return {blk.lpbra > 0 ? 1 : 2, blk.lstot - 2, blk.lsket - 2};
}

// Mirror image for the ket, where the total level goes into mlb instead of mla.
RecOrder ket_order(const RecurBlock& blk)
{
    return {blk.lpket > 0 ? 3 : 4, blk.lsbra - 2, blk.lstot - 2};
}

// Decides the order from the test value of the default side (the largest
// 1/eta for a bra-side default, 1/zeta for a ket-side one) and counts the n
// quartets; returns whether the result is a ket-side order.
bool choose(const RecurBlock& blk, std::string_view where, double test_inverse, std::int64_t n, RecOrder& order)
{
    const std::int64_t digits = available_digits();
    const std::int64_t power = level_exponent(blk, where);
    IntStats& stats = intblk().stats;
    // Equal level sums count as a bra-side default. Both recdir routines pick their test value
    // with the same comparison, and the two must stay in step, or the loss would be estimated from
    // the wrong side's exponents.
    if (blk.lsbra >= blk.lsket) {
        const std::int64_t loss = digloss(rgetrval("boa_max"), test_inverse, power);
        // A loss that just uses up the available digits still keeps the default order.
        if (loss <= digits) {
            order = bra_order(blk);
            stats.nstable += n;
            return false;
        }
        // The switch follows from the default order's loss alone; no estimate is made for the
        // order taken instead.
        order = ket_order(blk);
        stats.nunstable += n;
        return true;
    }
    const std::int64_t loss = digloss(rgetrval("doc_max"), test_inverse, power);
    if (loss <= digits) {
        order = ket_order(blk);
        stats.nstable += n;
        return true;
    }
    order = bra_order(blk);
    stats.nunstable += n;
    return false;
}

// Both side.first and pair count from 1, hence the 2 subtracted. With first = 3, pair = 2, k = 2
// and ldexp = 10 the slot is 3 + 10 = 13.
std::size_t route1_slot(const PairSideData& side, std::int64_t pair, std::int64_t k)
{
    return std::size_t((side.first + pair - 2) + (k - 1) * side.ldexp);
}

// Stops the run before a ratio is written past the end of the caller's array.
void check_out(std::span<double> ratio, std::int64_t words, std::string_view label)
{
    if (std::int64_t(ratio.size()) < words)
        fatalerr(1, label, "no room for the exponent ratio", words, std::int64_t(ratio.size()));
}

} // namespace

RecOrder recdir2(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra, const PairSideData& ket,
                 const Survivors& surv, std::span<const double> rpqinv, const RecurBlock& blk, std::string_view where,
                 const WvecData& out)
{
    if (n < 0)
        fatalerr(1, "recdir2", "negative number of quartets", n, 0);
    // k and l count from 1 and are tested against the arrays that are indexed directly below.
    if (k < 1 || k > std::int64_t(bra.expsum.size()) || k > std::int64_t(bra.recsum.size()) || l < 1 ||
        l > std::int64_t(ket.recsum.size()))
        fatalerr(1, "recdir2", "primitive pair out of range", k, l);
    check_out(out.pqratio, 1, "recdir2");
    const double eta_inverse = ket.recsum[std::size_t(l - 1)];
    // Formed as zeta/eta first, which is the form a bra-side order takes; it is inverted below if
    // the ket side is chosen.
    out.pqratio[0] = bra.expsum[std::size_t(k - 1)] * eta_inverse;
    wcentre_vectors(n, k, l, bra, ket, surv, rpqinv, false, out);

    RecOrder order;
    // The primitives are shared by the survivors in route 2, so a single reciprocal is already the
    // largest.
    const double test = blk.lsbra >= blk.lsket ? eta_inverse : bra.recsum[std::size_t(k - 1)];
    // choose() returns true for a ket-side order whether it was the default or the result of a
    // switch, so the ratio is inverted in both cases: 4 becomes 0.25.
    if (choose(blk, where, test, n, order))
        out.pqratio[0] = 1.0 / out.pqratio[0];
    return order;
}

RecOrder recdir1(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra, const PairSideData& ket,
                 const Survivors& surv, std::span<const double> rpqinv, const RecurBlock& blk, std::string_view where,
                 const WvecData& out)
{
    if (n < 0)
        fatalerr(1, "recdir1", "negative number of quartets", n, 0);
    const I4View quarlst = surv.quarlst;
    wcentre_vectors(n, k, l, bra, ket, surv, rpqinv, true, out);
    check_out(out.pqratio, n, "recdir1");

    // The survivors share one order, so the least favourable reciprocal among them decides. With n
    // = 0 both maxima stay 0.
    double max_eta_inverse = 0.0;
    double max_zeta_inverse = 0.0;
    for (std::int64_t m = 1; m <= n; ++m) {
        // Two steps lead to the exponents: the survivor list gives the quartet and pairof its pair
        // on each side. The ratio itself is stored by survivor number m.
        const std::int64_t quartet = quarlst.get(m);
        const std::size_t ib = route1_slot(bra, bra.pairof.get(quartet), k);
        const std::size_t ik = route1_slot(ket, ket.pairof.get(quartet), l);
        out.pqratio[std::size_t(m - 1)] = bra.expsum[ib] * ket.recsum[ik];
        max_eta_inverse = std::max(max_eta_inverse, ket.recsum[ik]);
        max_zeta_inverse = std::max(max_zeta_inverse, bra.recsum[ib]);
    }

    RecOrder order;
    const double test = blk.lsbra >= blk.lsket ? max_eta_inverse : max_zeta_inverse;
    // The inversion covers the n survivors together, since a mixture of both ratio forms would not
    // fit the single order returned.
    if (choose(blk, where, test, n, order))
        for (std::int64_t m = 0; m < n; ++m)
            out.pqratio[std::size_t(m)] = 1.0 / out.pqratio[std::size_t(m)];
    return order;
}

} // namespace zam
