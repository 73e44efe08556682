// Horizontal transfer of second-derivative blocks (see hrrhess.hpp). Each
// step updates one column of all three orders from its parent column and
// the parent's raised neighbour, with the pair vector of the quartet; the
// derivative rows then take the product-rule terms from the parent column
// of the order below, through short tables of (row, source row, factor).
#include "integrals/blocks/hrrhess.hpp"

#include "core/errors.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/recindex.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace zam {

namespace {

constexpr std::int64_t n1 = 9;  // first-derivative rows per quartet
constexpr std::int64_t n2 = 45; // second-derivative rows per quartet

// A product-rule term: row `to` of the quartet gains factor times row
// `from` of the order below.
struct Term {
    std::int32_t to, from;
    double factor;
};

// The terms of a step in direction k (0-based) on the bra (A +1, B -1) or
// the ket (C +1): first-derivative rows from the plain row (from = 0), and
// second-derivative rows from the first-derivative rows.
struct StepTerms {
    std::vector<Term> first, second;
};

// The first-derivative row (0-based) of centre c and direction k.
constexpr std::int32_t row1(int c, int k)
{
    return std::int32_t(3 * k + c);
}

StepTerms step_terms(int k, bool bra)
{
    const auto dfac = [&](int c, int dir) {
        if (dir != k)
            return 0.0;
        if (bra)
            return c == 0 ? 1.0 : c == 1 ? -1.0 : 0.0;
        return c == 2 ? 1.0 : 0.0;
    };
    StepTerms t;
    for (int c = 0; c < 3; ++c)
        if (dfac(c, k) != 0.0)
            t.first.push_back({row1(c, k), 0, dfac(c, k)});
    // Every distinct coordinate pair (u, v) once, in any order.
    for (int cu = 0; cu < 3; ++cu)
        for (int ku = 0; ku < 3; ++ku)
            for (int cv = cu; cv < 3; ++cv)
                for (int kv = cv == cu ? ku : 0; kv < 3; ++kv) {
                    const std::int32_t m = hesscomp(cu, ku, cv, kv) - 1;
                    if (dfac(cu, ku) != 0.0)
                        t.second.push_back({m, row1(cv, kv), dfac(cu, ku)});
                    if (dfac(cv, kv) != 0.0)
                        t.second.push_back({m, row1(cu, ku), dfac(cv, kv)});
                }
    return t;
}

const StepTerms& terms(int k, bool bra)
{
    static const std::array<StepTerms, 6> all = {step_terms(0, true),  step_terms(1, true),  step_terms(2, true),
                                                 step_terms(0, false), step_terms(1, false), step_terms(2, false)};
    return all[std::size_t(k + (bra ? 0 : 3))];
}

// dst = p(q) src + up over the R rows of every quartet.
template <std::int64_t R>
void rowstep(double* __restrict dst, const double* __restrict src, const double* __restrict up,
             const double* __restrict pv, std::int64_t nbls)
{
    for (std::int64_t q = 0; q < nbls; ++q) {
        const double p = pv[n2 * q];
        for (std::int64_t m = 0; m < R; ++m)
            dst[R * q + m] = p * src[R * q + m] + up[R * q + m];
    }
}

void need(std::string_view label, std::size_t have, std::int64_t words, const char* what)
{
    if (std::int64_t(have) < words)
        fatalerr(1, label, what, words, std::int64_t(have));
}

} // namespace

std::int32_t hesscomp(int ci, int ki, int cj, int kj)
{
    if (ci < 0 || ci > 2 || cj < 0 || cj > 2 || ki < 0 || ki > 2 || kj < 0 || kj > 2)
        fatalerr(1, "hesscomp", " coordinate out of range", ci, ki);
    if (ci > cj || (ci == cj && ki > kj)) {
        std::swap(ci, cj);
        std::swap(ki, kj);
    }
    // Offsets of the centre pairs AA, AB, AC, BB, BC, CC.
    constexpr int offset[3][3] = {{0, 6, 15}, {0, 24, 30}, {0, 0, 39}};
    constexpr int same[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    const int within = ci == cj ? same[ki][kj] : 3 * ki + kj;
    return std::int32_t(offset[ci][cj] + within + 1);
}

void hrrdpair(const HessWork& w, std::int64_t lnmax, std::span<const double> pv, std::int64_t nbls, std::int32_t l1,
              std::int32_t l2, bool bra)
{
    if (l2 <= 1)
        return;
    const RecIndex& rx = recindex();
    const std::int64_t nrow = n2 * nbls;
    // The highest column of the second shell's components that is touched.
    const std::int64_t jmax = cumcomp(l2), emax = cumcomp(l1 + l2 - 2);
    need("hrrdpair", pv.size(), 3 * nrow, " pair vectors too short");
    for (const auto& [sec, rows] : {std::pair{w.w0, nbls}, std::pair{w.w1, n1 * nbls}, std::pair{w.w2, nrow}})
        need("hrrdpair", sec.size(), rows * lnmax * jmax, " transfer buffer too short");
    if (emax > lnmax)
        fatalerr(1, "hrrdpair", " transfer buffer narrower than the pair", emax, lnmax);
    const auto col = [&](std::span<double> sec, std::int64_t rows, std::int64_t e, std::int64_t j) {
        return sec.data() + ((e - 1) + (j - 1) * lnmax) * rows;
    };
    const std::int64_t e_lo = ioffd(l1) + 1;
    for (std::int32_t level = 2; level <= l2; ++level)
        for (std::int64_t j = ioffd(level) + 1; j <= cumcomp(level); ++j) {
            const std::int32_t k = rx.idir1[std::size_t(j)];
            const std::int64_t jm = rx.ilow1[std::size_t(j)];
            const double* p = pv.data() + (k - 1) * nrow;
            const StepTerms& t = terms(k - 1, bra);
            for (std::int64_t e = e_lo; e <= cumcomp(l1 + l2 - level); ++e) {
                const std::int64_t ep = rx.raise(e, k);
                rowstep<1>(col(w.w0, nbls, e, j), col(w.w0, nbls, e, jm), col(w.w0, nbls, ep, jm), p, nbls);
                rowstep<n1>(col(w.w1, n1 * nbls, e, j), col(w.w1, n1 * nbls, e, jm), col(w.w1, n1 * nbls, ep, jm),
                            p, nbls);
                rowstep<n2>(col(w.w2, nrow, e, j), col(w.w2, nrow, e, jm), col(w.w2, nrow, ep, jm), p, nbls);
                // The parent column of each order carries the terms of the
                // order above: its values already include their own terms.
                const double* __restrict p0 = col(w.w0, nbls, e, jm);
                double* __restrict d1 = col(w.w1, n1 * nbls, e, j);
                for (const Term& x : t.first)
                    for (std::int64_t q = 0; q < nbls; ++q)
                        d1[n1 * q + x.to] += x.factor * p0[q];
                const double* __restrict p1 = col(w.w1, n1 * nbls, e, jm);
                double* __restrict d2 = col(w.w2, nrow, e, j);
                for (std::int64_t q = 0; q < nbls; ++q)
                    for (const Term& x : t.second)
                        d2[n2 * q + x.to] += x.factor * p1[n1 * q + x.from];
            }
        }
}

void hrrdbra(const HessWork& w, std::int64_t lnmax, std::span<const double> pvbra, std::int64_t nbls,
             std::int32_t l1, std::int32_t l2)
{
    hrrdpair(w, lnmax, pvbra, nbls, l1, l2, true);
}

void hrrdket(const HessWork& w, std::int64_t lnmax, std::span<const double> pvket, std::int64_t nbls,
             std::int32_t l3, std::int32_t l4)
{
    hrrdpair(w, lnmax, pvket, nbls, l3, l4, false);
}

void blkhess(const BlockDesc& d, std::span<double> r1, std::span<double> r2, std::span<const double> s2,
             std::span<const double> s1, std::span<const double> s0, std::span<double> w, std::span<double> t,
             std::int64_t nbls, std::span<const double> pvbra, std::span<const double> pvket)
{
    if (d.klvl[0] < d.klvl[1] || d.klvl[2] < d.klvl[3] || d.nlsh != 0)
        fatalerr(1, "blkhess", " block shells not in transfer order", d.klvl[1], d.klvl[3]);
    const HrrSizes z = hrrsizes(d);
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    const std::int64_t rows[3] = {n2 * nbls, n1 * nbls, nbls};
    const std::span<const double> src[3] = {s2, s1, s0};
    for (int o = 0; o < 3; ++o)
        need("blkhess", src[o].size(), rows[o] * ncbra * ncket, " summed-level integrals too short");
    need("blkhess", r1.size(), n1 * nbls * d.ncrtq, " first-derivative result too short");
    need("blkhess", r2.size(), n2 * nbls * d.ncrtq, " second-derivative result too short");
    need("blkhess", w.size(), z.wwords(55 * nbls), " transfer work buffer too short");
    need("blkhess", t.size(), z.twords(55 * nbls, ncket), " bra transfer buffer too short");
    need("blkhess", pvbra.size(), 3 * n2 * nbls, " bra pair vectors too short");
    need("blkhess", pvket.size(), 3 * n2 * nbls, " ket pair vectors too short");

    // The three orders one after the other: 45, 9 and 1 rows per quartet.
    std::span<double> wsec[3], tsec[3];
    std::int64_t wat = 0, tat = 0;
    for (int o = 0; o < 3; ++o) {
        wsec[o] = w.subspan(std::size_t(wat), std::size_t(z.wwords(rows[o])));
        tsec[o] = t.subspan(std::size_t(tat), std::size_t(z.twords(rows[o], ncket)));
        wat += z.wwords(rows[o]);
        tat += z.twords(rows[o], ncket);
    }
    const HessWork hw{wsec[2], wsec[1], wsec[0]};
    const auto wcol = [&](int o, std::int64_t e, std::int64_t j) {
        return wsec[o].data() + ((e - 1) + (j - 1) * z.lnmax) * rows[o];
    };
    const auto tcol = [&](int o, std::int64_t i, std::int64_t j, std::int64_t f) {
        return tsec[o].data() + ((i - 1) + z.nc1 * ((j - 1) + z.tbra * (f - 1))) * rows[o];
    };
    const auto copy = [](double* to, const double* from, std::int64_t n) {
        std::memcpy(to, from, std::size_t(n) * sizeof(double));
    };

    const std::int32_t l1 = d.klvl[0], l2 = d.klvl[1], l3 = d.klvl[2], l4 = d.klvl[3];
    const std::int64_t a_lo = ioffd(l1) + 1, a_hi = cumcomp(l1);
    const std::int64_t b_lo = ioffd(l2) + 1, b_hi = cumcomp(l2);
    const std::int64_t c_lo = ioffd(l3) + 1, c_hi = cumcomp(l3);
    const std::int64_t d_lo = ioffd(l4) + 1, d_hi = cumcomp(l4);
    for (std::int64_t f = ioffd(d.lmxket) + 1; f <= ncket; ++f) {
        for (int o = 0; o < 3; ++o)
            copy(wcol(o, a_lo, 1), src[o].data() + ((a_lo - 1) + (f - 1) * ncbra) * rows[o],
                 (ncbra - a_lo + 1) * rows[o]);
        hrrdbra(hw, z.lnmax, pvbra, nbls, l1, l2);
        for (std::int64_t j = b_lo; j <= b_hi; ++j)
            for (int o = 0; o < 3; ++o)
                copy(tcol(o, a_lo, j, f), wcol(o, a_lo, j), (a_hi - a_lo + 1) * rows[o]);
    }
    for (std::int64_t a = a_lo; a <= a_hi; ++a)
        for (std::int64_t b = b_lo; b <= b_hi; ++b) {
            for (std::int64_t f = c_lo; f <= ncket; ++f)
                for (int o = 0; o < 3; ++o)
                    copy(wcol(o, f, 1), tcol(o, a, b, f), rows[o]);
            hrrdket(hw, z.lnmax, pvket, nbls, l3, l4);
            for (std::int64_t c = c_lo; c <= c_hi; ++c)
                for (std::int64_t dd = d_lo; dd <= d_hi; ++dd) {
                    const std::int64_t at = ijklpos(d.ncrt, a - a_lo + 1, b - b_lo + 1, c - c_lo + 1, dd - d_lo + 1);
                    copy(r1.data() + (at - 1) * rows[1], wcol(1, c, dd), rows[1]);
                    copy(r2.data() + (at - 1) * rows[0], wcol(0, c, dd), rows[0]);
                }
        }
}

} // namespace zam
