// Weighted-centre data of the vertical recursion (see wcentre.hpp): the
// screen of one primitive combination and the survivors' recursion vectors.
// All indices are 1-based, as in the work array.
#include "integrals/blocks/wcentre.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

// A longer view is accepted, and an empty one passes when no words are asked for.
void need(std::span<const double> view, std::int64_t words, std::string_view label, std::string_view what)
{
    if (std::int64_t(view.size()) < words)
        fatalerr(1, label, what, words, std::int64_t(view.size()));
}

// Per-call checks of one side's pair arrays for primitive pair k: the
// exponent tables and pair centres that every routine here reads, and the
// screening data (screen) or the vector data (otherwise).
void check_side(const PairSideData& side, std::int64_t k, bool per_quartet, bool screen, std::string_view label)
{
    if (k < 1)
        fatalerr(1, label, "primitive pair out of range", k, 0);
    // Route 1 tables hold one exponent row per pair of the whole pair block, ldexp per primitive
    // pair; route 2 tables hold a single value per primitive pair.
    const std::int64_t rows = per_quartet ? side.ldexp : 1;
    // first counts from 1, so with first 5 and npairs 4 the last row read is 8, which just fits an
    // ldexp of 8.
    if (per_quartet && (side.first < 1 || side.first + side.npairs - 1 > side.ldexp))
        fatalerr(1, label, "pairs of the block outside their pair block", side.first, side.ldexp);
    need(side.expsum, rows * k, label, "exponent sums missing");
    need(side.recsum, rows * k, label, "reciprocal exponent sums missing");
    // Centres are stored with the pair running fastest, then x, y, z, then the primitive pair, so
    // reading primitive pair k needs all the columns up to it.
    need(side.centre, side.npairs * 3 * k, label, "pair centres missing");
    if (screen) {
        need(side.screen, side.npairs * k, label, "pair screening data missing");
        need(side.coef, side.npairs * k, label, "pair coefficients missing");
    } else {
        need(side.wsum, side.npairs * 3 * k, label, "weighted sums missing");
        need(side.shiftnum, side.npairs * 3 * k, label, "shift numerators missing");
    }
}

void check_grid(const QuartetGrid& grid, std::int64_t npos, std::string_view label)
{
    if (grid.flags.size() < npos)
        fatalerr(1, label, "quartet flags missing", npos, grid.flags.size());
    need(grid.weight, npos, label, "screening weights missing");
    // Factors and row flags are asked for under symmetry only; without it both views may be empty.
    if (grid.symflag != 0) {
        need(grid.symfac, npos, label, "symmetry factors missing");
        if (grid.jump.size() < grid.npij)
            fatalerr(1, label, "row flags missing", grid.npij, grid.jump.size());
    }
}

std::int64_t grid_positions(const QuartetGrid& grid)
{
    // A grid of one pair block with itself is a triangle with its diagonal: 4 pairs give 10
    // positions, against 16 for a full square.
    return grid.same_block ? grid.npij * (grid.npij + 1) / 2 : grid.npij * grid.npkl;
}

// Room for survivors in every output of the screen.
std::int64_t survivor_room(const QuarData& out, bool per_quartet)
{
    std::int64_t room = std::min<std::int64_t>(
        {out.quarlst.size(), std::int64_t(out.boysarg.size()), std::int64_t(out.quarpref.size())});
    // Route 2 writes one value to each of these three arrays, whatever the number of survivors, so
    // they limit the room in route 1 alone.
    if (per_quartet)
        room = std::min<std::int64_t>(
            {room, std::int64_t(out.rpqinv.size()), std::int64_t(out.qfrac.size()), std::int64_t(out.pfrac.size())});
    // The pair lists come together or not at all: if just one is given, the empty one brings the
    // room to 0 and the first survivor ends the run.
    if (!out.brapair.empty() || !out.ketpair.empty())
        room = std::min<std::int64_t>({room, std::int64_t(out.brapair.size()), std::int64_t(out.ketpair.size())});
    return room;
}

// The centre difference of bra pair i at k and ket pair j at l, squared.
inline double distance2(const PairSideData& bra, std::int64_t i, std::int64_t k, const PairSideData& ket,
                        std::int64_t j, std::int64_t l)
{
    // Points at the x coordinate of the pair; y and z follow at distances of npairs and 2 npairs.
    const double* const b = bra.centre.data() + (k - 1) * 3 * bra.npairs + (i - 1);
    const double* const q = ket.centre.data() + (l - 1) * 3 * ket.npairs + (j - 1);
    const double dx = b[0] - q[0];
    const double dy = b[bra.npairs] - q[ket.npairs];
    const double dz = b[2 * bra.npairs] - q[2 * ket.npairs];
    double r2 = dx * dx;
    r2 += dy * dy;
    r2 += dz * dz;
    return r2;
}

// Position of pair `pair` of a side in its route-1 exponent tables at k.
std::size_t route1_slot(const PairSideData& side, std::int64_t pair, std::int64_t k)
{
    // Both first and pair count from 1, hence the 2 taken off. With first 5, pair 2, k 3 and ldexp
    // 8 the slot is 5 + 16 = 21, counted from 0.
    return std::size_t((side.first + pair - 2) + (k - 1) * side.ldexp);
}

bool row_jumped(const QuartetGrid& grid, std::int64_t i)
{
    // The lowest bit alone decides, so a flag of 2 does not skip the row.
    return (grid.jump.get(i) & 1) != 0;
}

// One direction of the route-2 vectors of nc survivors with pairs bp, kp.
struct Direction {
    // The inputs already point at the wanted primitive pair and direction and are indexed by the
    // pair counted from 0: weighted sums (bw, kw), centres (bc, kc) and shift numerators (bs, ks),
    // bra first.
    const double* bw;
    const double* kw;
    const double* bc;
    const double* kc;
    const double* bs;
    const double* ks;
    // The outputs point at the slot of the chunk's first survivor and are indexed by the
    // survivor's place in the chunk.
    double* wp;
    double* wq;
    double* xf;
};

// Survivors that share their bra pair and take consecutive ket pairs, as
// the screen lists most of them (one bra row at a time): run r covers
// survivors first[r] .. first[r] + len[r] - 1.
std::int64_t ket_runs(const std::int32_t* bp, const std::int32_t* kp, std::int64_t nc, std::int32_t* first,
                      std::int32_t* len)
{
    // With bra pairs 0 0 0 1 and ket pairs 2 3 5 0 the runs are (0, 2), (2, 1) and (3, 1) as first
    // and length. In the worst case each survivor is its own run, so first and len need room for
    // nc entries.
    std::int64_t nr = 0;
    std::int64_t u = 0;
    while (u < nc) {
        std::int64_t t = 1;
        while (u + t < nc && bp[u + t] == bp[u] && kp[u + t] == kp[u] + t)
            ++t;
        first[nr] = std::int32_t(u);
        len[nr] = std::int32_t(t);
        ++nr;
        u += t;
    }
    return nr;
}

// W - P, W - Q and the transfer vector of one direction, route 2 (one s and
// one 1/q for all). Within a run V's lanes read the ket tables with one
// load each and hold the bra values; every element gets the operations of
// the scalar loop in their order, so the lanes change no bit.
template <class V>
inline void route2_direction(const Direction& d, const std::int32_t* bp, const std::int32_t* kp,
                             const std::int32_t* first, const std::int32_t* len, std::int64_t nr, double s,
                             double qinv)
{
    constexpr std::int64_t L = std::int64_t(sizeof(V) / sizeof(double));
    for (std::int64_t r = 0; r < nr; ++r) {
        // The bra pair is read once per run and the ket pair advances by one per survivor, which
        // is exactly what ket_runs guarantees.
        const std::int64_t u0 = first[r], n = len[r];
        const std::size_t b = std::size_t(bp[u0]);
        const std::size_t j0 = std::size_t(kp[u0]);
        const double bw = d.bw[b], bc = d.bc[b], bs = d.bs[b];
        std::int64_t t = 0;
        // Takes whole groups of L and leaves the rest to the scalar loop: a run of 7 with 4 lanes
        // makes one wide step and three single ones.
        for (; t + L <= n; t += L) {
            const std::size_t j = j0 + std::size_t(t);
            const V w = (bw + lanes::load<V>(d.kw + j)) * s;
            lanes::store(d.wp + u0 + t, w - bc);
            lanes::store(d.wq + u0 + t, w - lanes::load<V>(d.kc + j));
            lanes::store(d.xf + u0 + t, (bs + lanes::load<V>(d.ks + j)) * qinv);
        }
        for (; t < n; ++t) {
            const std::size_t j = j0 + std::size_t(t);
            // Any change to the order of these operations has to be made in the lane loop as well,
            // or a value would depend on where its survivor falls in a run.
            const double w = (bw + d.kw[j]) * s;
            d.wp[u0 + t] = w - bc;
            d.wq[u0 + t] = w - d.kc[j];
            d.xf[u0 + t] = (bs + d.ks[j]) * qinv;
        }
    }
}

ZAM_WIDE_KERNEL void route2_direction_wide(const Direction& d, const std::int32_t* bp, const std::int32_t* kp,
                                           const std::int32_t* first, const std::int32_t* len, std::int64_t nr,
                                           double s, double qinv)
{
    // wcentre_vectors calls this only when lanes::wide() holds; otherwise it uses the two-lane
    // form of the same template.
    route2_direction<lanes::D4>(d, bp, kp, first, len, nr, s, qinv);
}

// The route-2 screen, with or without the survivors' pairs.
template <bool Pairs>
std::int64_t quardat2_rows(const QuartetGrid& grid, std::int64_t k, std::int64_t l, const PairSideData& bra,
                           const PairSideData& ket, std::span<const double> smax, const QuarData& out)
{
    constexpr std::string_view label = "quardat2";
    check_side(bra, k, false, true, label);
    check_side(ket, l, false, true, label);
    const std::int64_t npos = grid_positions(grid);
    // Positions are numbered row by row over the grid, and flags, weights, symmetry factors and
    // the map are all indexed by that number, so each must cover npos entries.
    check_grid(grid, npos, label);
    if (grid.map.size() < npos)
        fatalerr(1, label, "quartet map missing", npos, grid.map.size());
    need(smax, l, label, "ket screening maxima missing");
    if (out.rpqinv.empty() || out.qfrac.empty() || out.pfrac.empty())
        fatalerr(1, label, "exponent weights have no room", 0, 0);
    const std::int64_t room = survivor_room(out, false);

    const IntCtl& ctl = intctl();
    const double tau = ctl.thrint_sqc;
    const double p = bra.expsum[std::size_t(k - 1)];
    const double q = ket.expsum[std::size_t(l - 1)];
    // All quartets share these values in route 2. With p 2 and q 3, s is 0.2, rho is 1.2 and the
    // two fractions are 0.6 and 0.4.
    const double s = 1.0 / (p + q);
    const double rho = p * q * s;
    out.rpqinv[0] = s;
    out.qfrac[0] = q * s;
    out.pfrac[0] = p * s;
    double base = std::sqrt(s);
    // Bra and ket from one pair block: the ket coefficients lack the 8/t
    // that those of a separate ket block carry.
    if (grid.same_block)
        base = base * ctl.thrint_inv * 8.0;

    const double* const sbra = bra.screen.data() + (k - 1) * bra.npairs;
    const double* const sket = ket.screen.data() + (l - 1) * ket.npairs;
    const double* const kbra = bra.coef.data() + (k - 1) * bra.npairs;
    const double* const kket = ket.coef.data() + (l - 1) * ket.npairs;
    const double smax_l = smax[std::size_t(l - 1)];
    // A bound exactly equal to the threshold survives only in a plain grid of two different
    // blocks; in the other cases it is dropped.
    const bool keep_equal = grid.plain && !grid.same_block;
    // Everything the loop reads, as locals: its stores into the survivor
    // list go through a byte view, after which the fields of grid, bra, ket
    // and out would otherwise be read again.
    const bool same_block = grid.same_block, plain = grid.plain, sym = grid.symflag != 0;
    const std::int64_t npij = grid.npij, npkl = grid.npkl, nb = bra.npairs, nk = ket.npairs;
    const I4View flags = grid.flags, map = grid.map, quarlst = out.quarlst;
    const double* const weight = grid.weight.data();
    // Null without symmetry; the loop reads it only where sym holds.
    const double* const symfac = sym ? grid.symfac.data() : nullptr;
    const double* const cb = bra.centre.data() + (k - 1) * 3 * nb;
    const double* const ck = ket.centre.data() + (l - 1) * 3 * nk;
    double* const arg = out.boysarg.data();
    double* const prefs = out.quarpref.data();
    std::int32_t* const bpair = out.brapair.data();
    std::int32_t* const kpair = out.ketpair.data();

    // g is the grid position and n the number of survivors so far. g has to advance for dropped
    // quartets too, since it indexes the flags, weights and map.
    std::int64_t g = 0;
    std::int64_t n = 0;
    for (std::int64_t i = 1; i <= npij; ++i) {
        const std::int64_t rowlen = same_block ? i : npkl;
        if (sym && row_jumped(grid, i)) {
            // Moves past the whole row. Without it the following rows would read the flags and
            // weights of the skipped one.
            g += rowlen;
            continue;
        }
        // The part of the bound common to the row, used both in the row test and in the quartet
        // bounds below.
        const double sigma = sbra[i - 1] * s;
        // Written as "drop when below" so that a NaN bound keeps the row.
        if (tau > sigma * smax_l) {
            g += rowlen;
            continue;
        }
        const double bx = cb[i - 1], by = cb[i - 1 + nb], bz = cb[i - 1 + 2 * nb];
        const double kb = kbra[i - 1];
        for (std::int64_t j = 1; j <= rowlen; ++j) {
            ++g;
            if (flags.get(g) == 0)
                continue;
            const double w = sket[j - 1] * sigma * weight[g - 1];
            // A NaN bound fails both comparisons, so the quartet is dropped here, in contrast to
            // the row test above.
            if (!(w > tau || (keep_equal && w == tau)))
                continue;
            // Tested before anything is stored, so a list that is too short ends the run without a
            // write behind its end.
            if (n >= room)
                fatalerr(1, label, "more survivors than quartets", n + 1, room);
            ++n;
            // The list receives the number the map gives for this position, not the position
            // itself.
            quarlst.set(n, map.get(g));
            if constexpr (Pairs) {
                // Stored counting from 0, the form in which wcentre_vectors uses the lists
                // directly as table indices.
                bpair[n - 1] = std::int32_t(i - 1);
                kpair[n - 1] = std::int32_t(j - 1);
            }
            // distance2, with the bra centre of the row held.
            const double dx = bx - ck[j - 1];
            const double dy = by - ck[j - 1 + nk];
            const double dz = bz - ck[j - 1 + 2 * nk];
            double r2 = dx * dx;
            r2 += dy * dy;
            r2 += dz * dz;
            // With p 2, q 3 and a squared distance of 5 the argument is 1.2 * 5 = 6.
            arg[n - 1] = rho * r2;
            double pref = kket[j - 1] * base * kb;
            if (sym)
                pref *= symfac[g - 1];
            // On the diagonal of a triangle a pair meets itself; its prefactor is halved unless
            // the grid is plain.
            if (same_block && j == i && !plain)
                pref *= 0.5;
            prefs[n - 1] = pref;
        }
    }
    return n;
}

} // namespace

std::int64_t quardat2(const QuartetGrid& grid, std::int64_t k, std::int64_t l, const PairSideData& bra,
                      const PairSideData& ket, std::span<const double> smax, const QuarData& out)
{
    // A bra pair list selects the form that records pairs, so that the other form carries no test
    // for it in its inner loop.
    return out.brapair.empty() ? quardat2_rows<false>(grid, k, l, bra, ket, smax, out)
                               : quardat2_rows<true>(grid, k, l, bra, ket, smax, out);
}

std::int64_t quardat1(const QuartetGrid& grid, std::int64_t k, std::int64_t l, const PairSideData& bra,
                      const PairSideData& ket, const QuarData& out)
{
    constexpr std::string_view label = "quardat1";
    check_side(bra, k, true, true, label);
    check_side(ket, l, true, true, label);
    const std::int64_t npos = grid_positions(grid);
    check_grid(grid, npos, label);
    // Here the three exponent weights are written for each survivor, so their arrays count towards
    // the room.
    const std::int64_t room = survivor_room(out, true);

    const IntCtl& ctl = intctl();
    const double tau = ctl.thrint_sqc;
    const double* const sbra = bra.screen.data() + (k - 1) * bra.npairs;
    const double* const sket = ket.screen.data() + (l - 1) * ket.npairs;
    const double* const kbra = bra.coef.data() + (k - 1) * bra.npairs;
    const double* const kket = ket.coef.data() + (l - 1) * ket.npairs;

    // Consecutive quartets often share their exponent sums; s and its root
    // are formed again only when p + q changes.
    double last_sum = std::nan("");
    // The remembered sum starts as NaN, which differs from every number, so the first flagged
    // quartet is certain to form s.
    double s = 0.0;
    double root = 0.0;
    std::int64_t g = 0;
    // Counts the flagged quartets met in rows that are not skipped, whether they survive or not.
    std::int64_t flagged = 0;
    std::int64_t n = 0;
    for (std::int64_t i = 1; i <= grid.npij; ++i) {
        const std::int64_t rowlen = grid.same_block ? i : grid.npkl;
        if (grid.symflag > 0 && row_jumped(grid, i)) {
            g += rowlen;
            continue;
        }
        // Unlike in route 2, p belongs to the row and q to the single quartet, so s cannot be
        // formed ahead of the loops.
        const double p = bra.expsum[route1_slot(bra, i, k)];
        // The scaling that route 2 puts into its common base is applied to the bra coefficient of
        // the row here.
        double kb = kbra[i - 1];
        if (grid.same_block)
            kb = kb * ctl.thrint_inv * 8.0;
        for (std::int64_t j = 1; j <= rowlen; ++j) {
            ++g;
            if (grid.flags.get(g) == 0)
                continue;
            ++flagged;
            const double q = ket.expsum[route1_slot(ket, j, l)];
            const double sum = p + q;
            if (sum != last_sum) {
                const double snew = 1.0 / sum;
                // Different sums can round to the same reciprocal, and then the root is still
                // valid and is not taken again.
                if (snew != s)
                    root = std::sqrt(snew);
                s = snew;
                last_sum = sum;
            }
            const double sigma = sbra[i - 1] * s;
            // The comparison is strict for every kind of grid: a bound equal to the threshold is
            // dropped, and so is a NaN.
            if (!(sket[j - 1] * sigma * grid.weight[std::size_t(g - 1)] > tau))
                continue;
            if (n >= room)
                fatalerr(1, label, "more survivors than quartets", n + 1, room);
            ++n;
            // The running number of the flagged quartet takes the place of route 2's map. With
            // flags 1, 0, 1 in a row that starts the grid, the third position is listed as quartet
            // 2.
            out.quarlst.set(n, std::int32_t(flagged));
            if (!out.brapair.empty()) {
                out.brapair[std::size_t(n - 1)] = std::int32_t(i - 1);
                out.ketpair[std::size_t(n - 1)] = std::int32_t(j - 1);
            }
            out.rpqinv[std::size_t(n - 1)] = s;
            out.qfrac[std::size_t(n - 1)] = q * s;
            out.pfrac[std::size_t(n - 1)] = p * s;
            // Formed for survivors only, so a screened quartet costs no distance.
            out.boysarg[std::size_t(n - 1)] = p * q * s * distance2(bra, i, k, ket, j, l);
            double pref = kket[j - 1] * root * kb;
            if (grid.symflag > 0)
                pref *= grid.symfac[std::size_t(g - 1)];
            if (grid.same_block && j == i && !grid.plain)
                pref *= 0.5;
            out.quarpref[std::size_t(n - 1)] = pref;
        }
    }
    return n;
}

void wcentre_vectors(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra,
                     const PairSideData& ket, const Survivors& surv, std::span<const double> rpqinv,
                     bool per_quartet, const WvecData& out)
{
    const I4View quarlst = surv.quarlst;
    constexpr std::string_view label = "wvec";
    if (n < 0)
        fatalerr(1, label, "negative number of quartets", n, 0);
    // Returns before the arrays are checked, so a call without survivors may pass empty views.
    if (n == 0)
        return;
    check_side(bra, k, per_quartet, false, label);
    check_side(ket, l, per_quartet, false, label);
    need(rpqinv, per_quartet ? n : 1, label, "exponent weights missing");
    // Each output holds n values for x, then n for y, then n for z, in the order of the survivors.
    for (const auto& vec : {out.vecwp, out.vecwq, out.vecxf})
        need(vec, 3 * n, label, "no room for the recursion vectors");
    if (quarlst.size() < n)
        fatalerr(1, label, "survivor list too short", n, quarlst.size());

    const std::int64_t nb = bra.npairs;
    const std::int64_t nk = ket.npairs;
    // The survivors' pairs first, checked once, then one unit-stride pass
    // per direction: the pair tables are read through restricted pointers,
    // so that no store to the outputs forces them to be read again.
    constexpr std::int64_t chunk = 256;
    // The buffers are not initialised; in each chunk only the first nc entries are written and
    // read. A chunk has at most 256 survivors and so at most 256 runs, which is why the run arrays
    // have the same length.
    std::array<std::int32_t, chunk> bpair;
    std::array<std::int32_t, chunk> kpair;
    std::array<double, chunk> sfac;
    std::array<double, chunk> qfac;
    std::array<std::int32_t, chunk> run_first;
    std::array<std::int32_t, chunk> run_len;
    const bool known = !surv.brapair.empty();
    if (known && (std::int64_t(surv.brapair.size()) < n || std::int64_t(surv.ketpair.size()) < n))
        fatalerr(1, label, "survivor pairs missing", n, std::int64_t(surv.brapair.size()));
    // Route 2 shares one s and one 1/q among all survivors: those passes
    // need no per-survivor factors.
    const double s_all = per_quartet ? 0.0 : rpqinv[0];
    const double q_all = per_quartet ? 0.0 : ket.recsum[std::size_t(l - 1)];
    const bool wide = lanes::wide();
    for (std::int64_t m0 = 1; m0 <= n; m0 += chunk) {
        // With n 600 the chunks start at 1, 257 and 513 and hold 256, 256 and 88 survivors.
        const std::int64_t nc = std::min(chunk, n - m0 + 1);
        // By default these point at the local buffers filled from the quartet list; when the
        // screen recorded the pairs they are redirected to its own lists and nothing is copied.
        const std::int32_t* bp = bpair.data();
        const std::int32_t* kp = kpair.data();
        if (known) {
            // The screen's own loop indices: checked once per run of
            // survivors, not looked up.
            bp = surv.brapair.data() + (m0 - 1);
            kp = surv.ketpair.data() + (m0 - 1);
            // One minimum serves both lists because the lower limit is 0 for both, while the upper
            // limits nb and nk differ and need a maximum each.
            std::int32_t lo = std::min(bp[0], kp[0]), bhi = bp[0], khi = kp[0];
            for (std::int64_t u = 1; u < nc; ++u) {
                lo = std::min(lo, std::min(bp[u], kp[u]));
                bhi = std::max(bhi, bp[u]);
                khi = std::max(khi, kp[u]);
            }
            // The survivors are searched one by one only after the extremes have shown a bad
            // index, in order to name the pair, counted from 1 again in the message.
            if (lo < 0 || bhi >= nb || khi >= nk) [[unlikely]]
                for (std::int64_t u = 0; u < nc; ++u)
                    if (bp[u] < 0 || bp[u] >= nb || kp[u] < 0 || kp[u] >= nk)
                        fatalerr(1, label, "pair out of range", bp[u] + 1, kp[u] + 1);
        } else {
            for (std::int64_t u = 0; u < nc; ++u) {
                const std::int64_t m = m0 + u;
                const std::int64_t quartet = quarlst.get(m);
                // The quartet number must be checked before it indexes the two pair tables, and
                // the pairs found there before they index the vector tables.
                if (quartet < 1 || quartet > bra.pairof.size() || quartet > ket.pairof.size())
                    fatalerr(1, label, "quartet out of range", quartet,
                             std::min(bra.pairof.size(), ket.pairof.size()));
                const std::int64_t b = bra.pairof.get(quartet);
                const std::int64_t j = ket.pairof.get(quartet);
                if (b < 1 || b > nb || j < 1 || j > nk)
                    fatalerr(1, label, "pair out of range", b, j);
                // Brought to the same counting from 0 as the screen's lists, so the passes below
                // need not know where the pairs came from.
                bpair[std::size_t(u)] = std::int32_t(b - 1);
                kpair[std::size_t(u)] = std::int32_t(j - 1);
            }
        }
        // Runs are useful only when s and 1/q are common to all survivors, so route 1 does not
        // look for them.
        const std::int64_t nruns = per_quartet ? 0 : ket_runs(bp, kp, nc, run_first.data(), run_len.data());
        if (per_quartet)
            for (std::int64_t u = 0; u < nc; ++u) {
                sfac[std::size_t(u)] = rpqinv[std::size_t(m0 + u - 1)];
                // route1_slot expects a pair counted from 1, hence the 1 added back.
                qfac[std::size_t(u)] = ket.recsum[route1_slot(ket, kp[u] + 1, l)];
            }
        for (std::int64_t c = 1; c <= 3; ++c) {
            // Start of direction c of primitive pair k in the pair tables: with k 2, c 3 and 10
            // bra pairs it is (3 + 2) * 10 = 50.
            const std::size_t ob = std::size_t(((k - 1) * 3 + c - 1) * nb);
            const std::size_t ok = std::size_t(((l - 1) * 3 + c - 1) * nk);
            const double* __restrict const bw = bra.wsum.data() + ob;
            const double* __restrict const kw = ket.wsum.data() + ok;
            const double* __restrict const bc = bra.centre.data() + ob;
            const double* __restrict const kc = ket.centre.data() + ok;
            const double* __restrict const bs = bra.shiftnum.data() + ob;
            const double* __restrict const ks = ket.shiftnum.data() + ok;
            // The step between directions is the full n, not the chunk length: with n 600,
            // direction 2 of the chunk starting at 257 is written from 600 + 256 = 856.
            const std::size_t slot = std::size_t((c - 1) * n + m0 - 1);
            double* __restrict const wp = out.vecwp.data() + slot;
            double* __restrict const wq = out.vecwq.data() + slot;
            double* __restrict const xf = out.vecxf.data() + slot;
            if (per_quartet) {
                for (std::int64_t u = 0; u < nc; ++u) {
                    const std::size_t b = std::size_t(bp[u]);
                    const std::size_t j = std::size_t(kp[u]);
                    // The weighted centre is the sum of the two weighted parts times 1/(p + q).
                    // Taking off the bra or ket centre gives the first two vectors; the third uses
                    // 1/q in place of s.
                    const double w = (bw[b] + kw[j]) * sfac[std::size_t(u)];
                    wp[u] = w - bc[b];
                    wq[u] = w - kc[j];
                    xf[u] = (bs[b] + ks[j]) * qfac[std::size_t(u)];
                }
            } else {
                const Direction d{bw, kw, bc, kc, bs, ks, wp, wq, xf};
                if (wide)
                    route2_direction_wide(d, bp, kp, run_first.data(), run_len.data(), nruns, s_all, q_all);
                else
                    route2_direction<lanes::D2>(d, bp, kp, run_first.data(), run_len.data(), nruns, s_all, q_all);
            }
        }
    }
}

void wvec2(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra, const PairSideData& ket,
           const Survivors& surv, std::span<const double> rpqinv, const RecurBlock& blk, const WvecData& out)
{
    if (n < 0)
        fatalerr(1, "wvec2", "negative number of quartets", n, 0);
    // Checked here as well as in wcentre_vectors, because the ratio below reads the exponent
    // tables before that call. For the same reason the sides must be valid even when n is 0, a
    // case in which the ratio is still written.
    check_side(bra, k, false, false, "wvec2");
    check_side(ket, l, false, false, "wvec2");
    need(out.pqratio, 1, "wvec2", "no room for the exponent ratio");
    intblk().stats.nstable += n;
    // The exponent sum of the side with the larger lsbra or lsket is divided by that of the other,
    // a tie counting as bra. With p 2 and q 4 this is 0.5 in bra order and 2 in ket order. The
    // stored reciprocal avoids a division.
    out.pqratio[0] = blk.lsbra >= blk.lsket ? bra.expsum[std::size_t(k - 1)] * ket.recsum[std::size_t(l - 1)]
                                            : bra.recsum[std::size_t(k - 1)] * ket.expsum[std::size_t(l - 1)];
    wcentre_vectors(n, k, l, bra, ket, surv, rpqinv, false, out);
}

void wvec1(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra, const PairSideData& ket,
           const Survivors& surv, std::span<const double> rpqinv, const RecurBlock& blk, const WvecData& out)
{
    if (n < 0)
        fatalerr(1, "wvec1", "negative number of quartets", n, 0);
    const I4View quarlst = surv.quarlst;
    // Must come before the loop below, which relies on its checks of the exponent tables and of
    // the length of the survivor list.
    wcentre_vectors(n, k, l, bra, ket, surv, rpqinv, true, out);
    need(out.pqratio, n, "wvec1", "no room for the exponent ratios");
    intblk().stats.nstable += n;
    const bool bra_order = blk.lsbra >= blk.lsket;
    for (std::int64_t m = 1; m <= n; ++m) {
        // The pair is looked up through the quartet number even when the screen recorded pairs, so
        // the list and both pairof tables are needed in either case.
        const std::int64_t quartet = quarlst.get(m);
        const std::size_t ib = route1_slot(bra, bra.pairof.get(quartet), k);
        const std::size_t ik = route1_slot(ket, ket.pairof.get(quartet), l);
        // One ratio per survivor, since in route 1 the exponents change from quartet to quartet;
        // the choice of side is the one made in wvec2.
        out.pqratio[std::size_t(m - 1)] = bra_order ? bra.expsum[ib] * ket.recsum[ik] : bra.recsum[ib] * ket.expsum[ik];
    }
}

} // namespace zam
