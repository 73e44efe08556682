// Vertical and electron-transfer recurrence kernels (see recur_kernels.hpp).
// Component numbers and directions are 1-based, as in the recursion tables;
// orders and quartet offsets are 0-based.
//
// The two routes share one template each: the route only decides whether an
// exponent factor is read as a scalar or per quartet. The innermost loops run
// over the kept quartets with unit stride and take restrict-qualified
// pointers, since every source and target of one loop are distinct columns.
#include "integrals/recur_kernels.hpp"

#include "core/errors.hpp"
#include "integrals/recindex.hpp"

#include <algorithm>

namespace zam {

// Builds integral classes for a batch of kept quartets in two stages: the vertical recurrence
// raises one side from the Boys values, degree by degree, and the transfer then moves degrees to
// the other side. transfer lays its step arrays one after another in a workspace, writes the
// limits of each step into the words of xfrstp() and calls a step kernel, which reads them there
// and copies finished classes to the output. A caller of a single-step entry must set those shared
// words itself. Each column holds nkept values, one per quartet.
XfrStp& xfrstp()
{
    static XfrStp words;
    return words;
}

namespace {

// ---- innermost loops ------------------------------------------------------

// out = a g0 + b g1
void two_term(double* __restrict out, const double* __restrict a, const double* __restrict g0,
              const double* __restrict b, const double* __restrict g1, std::int64_t n)
{
    // The restrict promise has to hold at each call: if out overlapped an input, the result would
    // be undefined. vertical meets it by writing a higher degree than it reads.
    for (std::int64_t q = 0; q < n; ++q)
        out[q] = a[q] * g0[q] + b[q] * g1[q];
}

// out = a g0 + b g1 + h (k0 - r k1), scalar h and r
void three_term(double* __restrict out, const double* __restrict a, const double* __restrict g0,
                const double* __restrict b, const double* __restrict g1, double h, const double* __restrict k0,
                double r, const double* __restrict k1, std::int64_t n)
{
    for (std::int64_t q = 0; q < n; ++q)
        out[q] = a[q] * g0[q] + b[q] * g1[q] + h * (k0[q] - r * k1[q]);
}

// the same with h and r per quartet
void three_term_q(double* __restrict out, const double* __restrict a, const double* __restrict g0,
                  const double* __restrict b, const double* __restrict g1, const double* __restrict h,
                  const double* __restrict k0, const double* __restrict r, const double* __restrict k1, std::int64_t n)
{
    // The formula has to stay the same as in three_term, so that both routes give the same
    // integrals when all quartets share their exponents.
    for (std::int64_t q = 0; q < n; ++q)
        out[q] = a[q] * g0[q] + b[q] * g1[q] + h[q] * (k0[q] - r[q] * k1[q]);
}

void copy_column(double* __restrict out, const double* __restrict in, std::int64_t n)
{
    std::copy(in, in + n, out);
}

// ---- vertical recurrence --------------------------------------------------

template <bool PerQuartet>
void vertical(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v, std::int64_t m1,
              std::int64_t nkept)
{
    // Below level sum 2 degree 0 is all there is, and component 1 already holds it, so v is left
    // as it is.
    if (lprime < 2 || nkept < 1)
        return;
    const RecIndex& tab = recindex();
    double* const vbase = v.data();
    // Component k at order m, with m1 orders per component and nkept values per order. With m1 = 5
    // and nkept = 10, component 2 at order 1 starts at 60. m1 must be at least lprime, because
    // order lprime - 1 of component 1 is read.
    const auto col = [=](std::int64_t k, std::int64_t m) { return vbase + ((k - 1) * m1 + m) * nkept; };
    const double* const a = side.a.data();
    const double* const b = side.b.data();

    // Degree 1 from the Boys start.
    for (std::int64_t j = 2; j <= 4; ++j) {
        const std::int64_t i = j - 1;
        for (std::int64_t m = 0; m <= lprime - 2; ++m)
            two_term(col(j, m), a + (i - 1) * nkept, col(1, m), b + (i - 1) * nkept, col(1, m + 1), nkept);
    }

    // Degree c + 1 from degrees c and c - 1. Each component G of degree c is
    // raised only in the directions from its own generating direction l on,
    // so every component of degree c + 1 is made exactly once; G has no
    // exponent above l, so only the step in l itself carries the term of
    // degree c - 1, which is fused into that step.
    for (std::int32_t c = 1; c <= depth; ++c) {
        // Each degree has one order less than the degree below it. With lprime = 4, c = 1 makes
        // degree 2 at orders 0 and 1, c = 2 makes degree 3 at order 0, and c = 3 gives -1 and ends
        // the loop even if depth is larger.
        const std::int64_t mtop = lprime - 2 - c;
        if (mtop < 0)
            break;
        // knldim[n] counts the components of degree below n: 0, 1, 4, 10 for n = 0 to 3. So k runs
        // over degree c - 1, and its raised component g has degree c.
        const std::int64_t first = tab.knldim[std::size_t(c - 1)] + 1;
        const std::int64_t last = tab.knldim[std::size_t(c)];
        for (std::int64_t k = first; k <= last; ++k) {
            // For c = 1 the single k is component 1. Then l = 1 makes the products 12, 13 and 11
            // of the directions, l = 2 makes 23 and 22, and l = 3 makes 33: the six components of
            // degree 2, each once.
            for (std::int64_t l = tab.idir2[std::size_t(k)]; l <= 3; ++l) {
                const std::int64_t g = tab.raise(k, l);
                for (std::int64_t l2 = l + 1; l2 <= 3; ++l2) {
                    const std::int64_t h = tab.raise(g, l2);
                    for (std::int64_t m = 0; m <= mtop; ++m)
                        two_term(col(h, m), a + (l2 - 1) * nkept, col(g, m), b + (l2 - 1) * nkept, col(g, m + 1),
                                 nkept);
                }
                const std::int64_t h = tab.raise(g, l);
                // At least 1, since g was made by raising k in l, so nexp - 1 is a valid index.
                // For the same reason k is g lowered in l and serves as the source of the
                // lower-degree term.
                const std::int64_t nexp = tab.expo(g, l);
                for (std::int64_t m = 0; m <= mtop; ++m) {
                    // Per quartet, h has a block of nkept factors for each exponent and r has
                    // nkept values. Otherwise h has one factor for each exponent, and the first r
                    // serves all quartets.
                    if constexpr (PerQuartet)
                        three_term_q(col(h, m), a + (l - 1) * nkept, col(g, m), b + (l - 1) * nkept, col(g, m + 1),
                                     side.h.data() + (nexp - 1) * nkept, col(k, m), side.r.data(), col(k, m + 1),
                                     nkept);
                    else
                        three_term(col(h, m), a + (l - 1) * nkept, col(g, m), b + (l - 1) * nkept, col(g, m + 1),
                                   side.h[std::size_t(nexp - 1)], col(k, m), side.r[0], col(k, m + 1), nkept);
                }
            }
        }
    }
}

// ---- electron transfer ----------------------------------------------------

// Read access to a step array.
struct YView {
    const double* y;
    std::int64_t dbra;
    std::int64_t nkept;
    // The bra index runs faster than the ket index, whichever side is being built. With dbra = 10
    // and nkept = 4, e = 2 and f = 3 start at (2 * 10 + 1) * 4 = 84.
    const double* at(std::int64_t e, std::int64_t f) const { return y + ((f - 1) * dbra + (e - 1)) * nkept; }
};

// Writable twin of YView. The two offsets must stay equal, because the target of one step is the
// source of the next.
struct YOut {
    double* y;
    std::int64_t dbra;
    std::int64_t nkept;
    double* at(std::int64_t e, std::int64_t f) const { return y + ((f - 1) * dbra + (e - 1)) * nkept; }
};

// First and last component of the degrees lo..hi (empty when hi < lo).
struct CompRange {
    std::int64_t first;
    std::int64_t last;
};

// The lower limit may come in negative: lo = -1 and hi = 1 give components 1 to 4. An empty range
// is returned as 1..0, so loops over it do nothing.
CompRange degree_range(const RecIndex& tab, std::int64_t lo, std::int64_t hi)
{
    lo = std::max<std::int64_t>(lo, 0);
    if (hi < lo)
        return {1, 0};
    return {tab.knldim[std::size_t(lo)] + 1, tab.knldim[std::size_t(hi + 1)]};
}

// One bra-to-ket step: target ket components f of the step, source bra
// components e. [e, f] = C_i [e, p] - t [e + 1_i, p] + N_i(p)/(2 eta) [e, p - 1_i]
// + N_i(e)/(2 eta) [e - 1_i, p], p = f - 1_i.
template <bool PerQuartet>
void step_bra_to_ket(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
                     std::span<double> out, std::int64_t nkept, const XferFactors& fac, const XferLevels& lv)
{
    const RecIndex& tab = recindex();
    const XfrStp& st = xfrstp();
    const YOut target{ys.data(), ys_dbra, nkept};
    const YView prev{y1.y.data(), y1.dbra, nkept};
    const YView prev2{y2.y.data(), y2.dbra, nkept};
    // Bra degrees lxflo - 1 to lxfhi - 1 are made. The raised component lies one degree higher, so
    // y1 must hold the bra up to degree lxfhi.
    const CompRange erange = degree_range(tab, st.lxflo - 1, st.lxfhi - 1);
    const double* const cvec = fac.c.data();
    const double* const gtab = fac.g.data();

    for (std::int64_t f = st.ixf1; f <= st.ixf2; ++f) {
        // f is made from its parent p, one degree lower, by raising direction i. s is p lowered
        // once more in i; it is below 1 when p has no power of i, and y2 is then not read.
        const std::int64_t p = tab.ilow2[std::size_t(f)];
        const std::int64_t i = tab.idir2[std::size_t(f)];
        const std::int64_t s = tab.lower(p, i);
        const double* const ci = cvec + (i - 1) * nkept;
        for (std::int64_t e = erange.first; e <= erange.last; ++e) {
            double* __restrict out_ef = target.at(e, f);
            const double* __restrict y_ep = prev.at(e, p);
            const double* __restrict y_up = prev.at(tab.raise(e, i), p);
            if constexpr (PerQuartet) {
                const double* __restrict t = fac.t.data();
                for (std::int64_t q = 0; q < nkept; ++q)
                    out_ef[q] = ci[q] * y_ep[q] - t[q] * y_up[q];
                if (s >= 1) {
                    // The factor table runs over quartets, then three directions, then components.
                    // With nkept = 4, component 2 in direction 3 starts at (3 + 2) * 4 = 20.
                    const double* __restrict gp = gtab + ((p - 1) * 3 + i - 1) * nkept;
                    const double* __restrict y_es = prev2.at(e, s);
                    for (std::int64_t q = 0; q < nkept; ++q)
                        out_ef[q] += gp[q] * y_es[q];
                }
                // Below 1 when e has no power of i, in which case N_i(e) is 0 and the term drops
                // out.
                const std::int64_t ed = tab.lower(e, i);
                if (ed >= 1) {
                    const double* __restrict ge = gtab + ((e - 1) * 3 + i - 1) * nkept;
                    const double* __restrict y_dp = prev.at(ed, p);
                    for (std::int64_t q = 0; q < nkept; ++q)
                        out_ef[q] += ge[q] * y_dp[q];
                }
            } else {
                // This route leaves the e - 1_i term out here, so the inner loop needs no test on
                // e; the loop over the lower degrees adds it.
                const double t = fac.t[0];
                if (s >= 1) {
                    const double gp = gtab[(p - 1) * 3 + i - 1];
                    const double* __restrict y_es = prev2.at(e, s);
                    for (std::int64_t q = 0; q < nkept; ++q)
                        out_ef[q] = ci[q] * y_ep[q] - t * y_up[q] + gp * y_es[q];
                } else {
                    for (std::int64_t q = 0; q < nkept; ++q)
                        out_ef[q] = ci[q] * y_ep[q] - t * y_up[q];
                }
            }
        }
        if constexpr (!PerQuartet) {
            // The N_i(e) term scattered from each source one degree below.
            const CompRange srange = degree_range(tab, st.lxflo - 2, st.lxfhi - 2);
            // Has to follow the loop above, which assigns the targets that are added to here. Each
            // u is reached from one e, so no term is counted twice. The factor is taken at u,
            // because N_i counts the power in the target component.
            for (std::int64_t e = srange.first; e <= srange.last; ++e) {
                const std::int64_t u = tab.raise(e, i);
                const double gu = gtab[(u - 1) * 3 + i - 1];
                double* __restrict out_uf = target.at(u, f);
                const double* __restrict y_ep = prev.at(e, p);
                for (std::int64_t q = 0; q < nkept; ++q)
                    out_uf[q] += gu * y_ep[q];
            }
        }
    }

    // Levels are degrees plus one, so step ixstep holds ket degree ixstep - 1. With lmxket = 3,
    // step 2 merely feeds later steps, and output begins with ket degree 2 at step 3.
    if (st.ixstep < lv.lmxket)
        return;
    const std::int64_t efirst = tab.knldim[std::size_t(lv.lmxbra - 1)] + 1;
    // The step array ends at bra degree lxfhi - 1, so later steps deliver fewer bra components.
    // With ncbra = 35 and lxfhi = 3 the copy stops at 10, and the columns of out above that are
    // not written.
    const std::int64_t elast = std::min<std::int64_t>(lv.ncbra, tab.knldim[std::size_t(st.lxfhi)]);
    for (std::int64_t f = st.ixf1; f <= st.ixf2; ++f)
        for (std::int64_t e = efirst; e <= elast; ++e)
            copy_column(out.data() + ((f - 1) * lv.ncbra + e - 1) * nkept, target.at(e, f), nkept);
}

// One ket-to-bra step: target bra components e of the step, source ket
// components f. [e, f] = t (C_i [p, f] + N_i(p)/(2 eta) [p - 1_i, f]
// + N_i(f)/(2 eta) [p, f - 1_i] - [p, f + 1_i]), p = e - 1_i.
template <bool PerQuartet>
void step_ket_to_bra(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
                     std::span<double> out, std::int64_t nkept, const XferFactors& fac, const XferLevels& lv)
{
    const RecIndex& tab = recindex();
    const XfrStp& st = xfrstp();
    const YOut target{ys.data(), ys_dbra, nkept};
    const YView prev{y1.y.data(), y1.dbra, nkept};
    const YView prev2{y2.y.data(), y2.dbra, nkept};
    // The roles are exchanged here: the ket is the source, and y1 must hold it up to degree lxfhi
    // for the raised f.
    const CompRange frange = degree_range(tab, st.lxflo - 1, st.lxfhi - 1);
    const double* const cvec = fac.c.data();
    const double* const gtab = fac.g.data();

    for (std::int64_t e = st.ixf1; e <= st.ixf2; ++e) {
        const std::int64_t p = tab.ilow2[std::size_t(e)];
        const std::int64_t i = tab.idir2[std::size_t(e)];
        const std::int64_t s = tab.lower(p, i);
        const double* const ci = cvec + (i - 1) * nkept;
        for (std::int64_t f = frange.first; f <= frange.last; ++f) {
            double* __restrict out_ef = target.at(e, f);
            const double* __restrict y_pf = prev.at(p, f);
            const double* __restrict y_pu = prev.at(p, tab.raise(f, i));
            if constexpr (PerQuartet) {
                // The factor t is held back here and applied once the sum is complete.
                for (std::int64_t q = 0; q < nkept; ++q)
                    out_ef[q] = ci[q] * y_pf[q] - y_pu[q];
                if (s >= 1) {
                    const double* __restrict gp = gtab + ((p - 1) * 3 + i - 1) * nkept;
                    const double* __restrict y_sf = prev2.at(s, f);
                    for (std::int64_t q = 0; q < nkept; ++q)
                        out_ef[q] += gp[q] * y_sf[q];
                }
                const std::int64_t fd = tab.lower(f, i);
                if (fd >= 1) {
                    const double* __restrict gf = gtab + ((f - 1) * 3 + i - 1) * nkept;
                    const double* __restrict y_pd = prev.at(p, fd);
                    for (std::int64_t q = 0; q < nkept; ++q)
                        out_ef[q] += gf[q] * y_pd[q];
                }
                // t multiplies the whole sum, so this scaling must stay behind the last addition
                // to the column.
                const double* __restrict t = fac.t.data();
                for (std::int64_t q = 0; q < nkept; ++q)
                    out_ef[q] *= t[q];
            } else {
                if (s >= 1) {
                    const double gp = gtab[(p - 1) * 3 + i - 1];
                    const double* __restrict y_sf = prev2.at(s, f);
                    for (std::int64_t q = 0; q < nkept; ++q)
                        out_ef[q] = ci[q] * y_pf[q] - y_pu[q] + gp * y_sf[q];
                } else {
                    for (std::int64_t q = 0; q < nkept; ++q)
                        out_ef[q] = ci[q] * y_pf[q] - y_pu[q];
                }
            }
        }
        if constexpr (!PerQuartet) {
            // This loop must stay between the assignment above and the scaling below: run earlier,
            // its additions would be overwritten; run later, they would miss the factor t.
            const CompRange srange = degree_range(tab, st.lxflo - 2, st.lxfhi - 2);
            for (std::int64_t f = srange.first; f <= srange.last; ++f) {
                const std::int64_t u = tab.raise(f, i);
                const double gu = gtab[(u - 1) * 3 + i - 1];
                double* __restrict out_eu = target.at(e, u);
                const double* __restrict y_pf = prev.at(p, f);
                for (std::int64_t q = 0; q < nkept; ++q)
                    out_eu[q] += gu * y_pf[q];
            }
            const double t = fac.t[0];
            for (std::int64_t f = frange.first; f <= frange.last; ++f) {
                double* __restrict out_ef = target.at(e, f);
                for (std::int64_t q = 0; q < nkept; ++q)
                    out_ef[q] *= t;
            }
        }
    }

    // Now the step number gives the bra level, so output starts once the bra has reached degree
    // lmxbra - 1.
    if (st.ixstep < lv.lmxbra)
        return;
    const std::int64_t ffirst = tab.knldim[std::size_t(lv.lmxket - 1)] + 1;
    const std::int64_t flast = std::min<std::int64_t>(lv.ncket, tab.knldim[std::size_t(st.lxfhi)]);
    // Although the ket is the source here, out keeps the bra as its fast index, with ncbra columns
    // per ket component, exactly as in the other direction.
    for (std::int64_t f = ffirst; f <= flast; ++f)
        for (std::int64_t e = st.ixf1; e <= st.ixf2; ++e)
            copy_column(out.data() + ((f - 1) * lv.ncbra + e - 1) * nkept, target.at(e, f), nkept);
}

// The step loop of one direction. The step arrays lie side by side in x, each
// right after the previous one, so that a step reads the two before it
// unchanged. `source_max` is the larger shell level of the side the vertical
// recurrence built, `target_sum` the level sum of the other side.
template <bool PerQuartet, bool BraToKet>
void transfer(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr,
              const XferFactors& fac, const XferLevels& lv)
{
    // Step 1 is the start array that the caller supplies, so the loop begins with step 2. If the
    // receiving side has a level sum of 1 there is nothing to move, and out is not written.
    const std::int32_t nsteps = BraToKet ? lv.lsket : lv.lsbra;
    if (nsteps < 2 || nkept < 1)
        return;
    const RecIndex& tab = recindex();
    const std::int32_t source_max = BraToKet ? lv.lmxbra : lv.lmxket;
    const std::int32_t target_sum = BraToKet ? lv.lsket : lv.lsbra;
    // The span and the stated column count both limit the workspace; the smaller one decides.
    const std::int64_t limit = std::min<std::int64_t>(std::int64_t(x.size()), nkept * nxfr);

    const std::int64_t y1_long = tab.knldim[std::size_t(lv.lstot)];
    if (nkept * y1_long > limit)
        fatalerr(1, BraToKet ? "xfbk" : "xfkb", "transfer workspace too small", nkept * y1_long, limit);
    // The caller must have left the start array at the front of x. Its source side has all
    // components of degree below lstot, and its receiving side has a single one.
    StepArray prev{x.first(std::size_t(nkept * y1_long)), BraToKet ? y1_long : 1, BraToKet ? 1 : y1_long};
    // A placeholder for step 2, which does not read it: the parent there has degree 0 and cannot
    // be lowered.
    StepArray prev2 = prev;
    std::int64_t offset = nkept * y1_long;

    XfrStp& st = xfrstp();
    for (std::int32_t s = 2; s <= nsteps; ++s) {
        st.ixstep = s;
        // Step s makes degree s - 1 of the receiving side; step 3, for example, makes components 5
        // to 10.
        st.ixf1 = tab.knldim[std::size_t(s - 1)] + 1;
        st.ixf2 = tab.knldim[std::size_t(s)];
        // The raised term uses up one source degree per step. With lprime = 5, step 2 reaches
        // source degree 3 and step 3 reaches degree 2.
        st.lxfhi = lv.lprime - s + 1;
        // The last step needs source degrees from source_max - 1 on, and each step before it one
        // degree less, for the term with a lowered source component. With source_max = 3 and
        // target_sum = 4, steps 2, 3 and 4 get 1, 2 and 3. Lower components keep their place in
        // the array but are not computed.
        st.lxflo = std::max(1, s + source_max - target_sum);

        const std::int64_t dlong = tab.knldim[std::size_t(lv.lprime - s + 1)]; // ioffd(L' - s + 2)
        const std::int64_t dshort = tab.knldim[std::size_t(s)];                // ioffd(s + 1)
        const std::int64_t dbra = BraToKet ? dlong : dshort;
        const std::int64_t dket = BraToKet ? dshort : dlong;
        // With nkept = 2 and lprime = lstot = 4, the start array takes 2 * 20 = 40 reals and step
        // 2 takes 2 * 10 * 4 = 80, so x must hold 120 up to that step. The check comes before the
        // step writes anything.
        const std::int64_t size = nkept * dbra * dket;
        if (offset + size > limit)
            fatalerr(1, BraToKet ? "xfbk" : "xfkb", "transfer workspace too small", offset + size, limit);
        const std::span<double> ys = x.subspan(std::size_t(offset), std::size_t(size));
        if constexpr (BraToKet)
            step_bra_to_ket<PerQuartet>(ys, dbra, prev, prev2, out, nkept, fac, lv);
        else
            step_ket_to_bra<PerQuartet>(ys, dbra, prev, prev2, out, nkept, fac, lv);
        // The handles move while the data stay in place. prev2 has to take over the old prev
        // before prev is replaced.
        prev2 = prev;
        prev = StepArray{ys, dbra, dket};
        offset += size;
    }
}

} // namespace

// For shared exponents: h and r are scalars for the batch, while a and b are still read per
// quartet.
void vrrsh(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v, std::int64_t m1,
           std::int64_t nkept)
{
    vertical<false>(side, lprime, depth, v, m1, nkept);
}

// For exponents that differ between quartets: h and r must then hold nkept values where vrrsh
// reads one.
void vrrqt(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v, std::int64_t m1,
           std::int64_t nkept)
{
    vertical<true>(side, lprime, depth, v, m1, nkept);
}

// Reads the first entry of t alone and one g per component and direction; c is per quartet. x must
// start with the bra-side array.
void xfbk(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
          const XferLevels& lv)
{
    transfer<false, true>(out, nkept, x, nxfr, f, lv);
}

// Needs nkept values of t, and nkept values of g for each component and direction.
void xfbkq(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
           const XferLevels& lv)
{
    transfer<true, true>(out, nkept, x, nxfr, f, lv);
}

// Takes factors laid out as for xfbk, but x must start with the ket-side array, and the bra is
// built up.
void xfkb(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
          const XferLevels& lv)
{
    transfer<false, false>(out, nkept, x, nxfr, f, lv);
}

// Takes factors laid out as for xfbkq; t scales each quartet's finished sum.
void xfkbq(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
           const XferLevels& lv)
{
    transfer<true, false>(out, nkept, x, nxfr, f, lv);
}

// Makes a single step with the limits found in xfrstp(), and checks no sizes. y1 and y2 must be
// the arrays of the last step and the one before it. out is written once ixstep has reached
// lmxket.
void xsbk(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
          std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv)
{
    step_bra_to_ket<false>(ys, ys_dbra, y1, y2, out, nkept, f, lv);
}

// Follows the same rules as xsbk, with t and g per quartet.
void xsbkq(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
           std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv)
{
    step_bra_to_ket<true>(ys, ys_dbra, y1, y2, out, nkept, f, lv);
}

// Counterpart of xsbk that builds the bra; out is written once ixstep has reached lmxbra.
void xskb(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
          std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv)
{
    step_ket_to_bra<false>(ys, ys_dbra, y1, y2, out, nkept, f, lv);
}

// Follows the same rules as xskb, with t and g per quartet.
void xskbq(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
           std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv)
{
    step_ket_to_bra<true>(ys, ys_dbra, y1, y2, out, nkept, f, lv);
}

} // namespace zam
