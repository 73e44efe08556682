// Density screening of the pair-list integrals (see pairscreen.hpp).
#include "integrals/pairlist/pairscreen.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/vectors.hpp"
#include "integrals/pairlist/pairblks.hpp"
#include "integrals/setup/densscreen.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zam {

namespace {

// Drops pair-list quartets whose Schwarz bound, weighted by the density, falls below the squared
// integral threshold. dmax_find_4b first leaves one density maximum in block_dmax(); screen4_n
// then reads it, so the two must run in that order for the same block. screen4_n tests in widening
// detail: the whole block, one bra pair against the best ket, the rest of a row, and last the
// single quartet with its own density factor. Kinds are compared as four-letter words, cut or
// padded with blanks, and the MP2 kinds take their two fixed shells from mp2scr().
std::string kind_word(std::string_view kind)
{
    std::string word(kind.substr(0, 4));
    word.resize(4, ' ');
    return word;
}

// Nothing checks the range, so r and c must lie in 1..ncs. With ncs = 10, element (3, 2) is d[12].
double at(std::span<const double> d, std::int64_t ncs, std::int64_t r, std::int64_t c)
{
    return d[std::size_t((c - 1) * ncs + r - 1)];
}

// Largest entry of rows r0..r1 by columns c0..c1, 0 when none is positive.
double rect(std::span<const double> d, std::int64_t ncs, std::int64_t r0, std::int64_t r1, std::int64_t c0,
            std::int64_t c1)
{
    // Starting from 0 also gives 0 for an empty interval, since the inner statement then never
    // runs.
    double top = 0.0;
    for (std::int64_t c = c0; c <= c1; ++c)
        for (std::int64_t r = r0; r <= r1; ++r)
            top = std::max(top, at(d, ncs, r, c));
    return top;
}

} // namespace

// Both shells start as 0, which no 1-based shell number equals, so an MP2 kind screened before
// they are set ends in the fatal error for a quartet without the fixed shells.
Mp2Scr& mp2scr()
{
    static Mp2Scr fixed;
    return fixed;
}

// Starts at 1.0, so until dmax_find_4b has run the block tests of screen4_n rest on the Schwarz
// bounds alone.
double& block_dmax()
{
    static double value = 1.0;
    return value;
}

RectMax dmxrect(std::int64_t ncs, std::span<const double> d, std::string_view mode, const ShellIntervals& s)
{
    RectMax m;
    const auto form = [&](std::string_view name) { return mode == "allijkl" || mode == name; };
    // The l interval needs no flag of its own: rect returns 0 for an empty one, the same value
    // that a maximum not asked for keeps.
    const bool ri = s.imax >= s.imin, rj = s.jmax >= s.jmin, rk = s.kmax >= s.kmin;
    if (ri && form("dil_max"))
        m.dil = rect(d, ncs, s.imin, s.imax, s.lmin, s.lmax);
    if (ri && form("dik_max"))
        m.dik = rect(d, ncs, s.imin, s.imax, s.kmin, s.kmax);
    if (ri && form("dij_max"))
        m.dij = rect(d, ncs, s.imin, s.imax, s.jmin, s.jmax);
    if (rj && form("djk_max"))
        m.djk = rect(d, ncs, s.jmin, s.jmax, s.kmin, s.kmax);
    if (rj && form("djl_max"))
        m.djl = rect(d, ncs, s.jmin, s.jmax, s.lmin, s.lmax);
    if (rk && form("dkl_max"))
        m.dkl = rect(d, ncs, s.kmin, s.kmax, s.lmin, s.lmax);
    return m;
}

void dmax_find_4b(std::int64_t q, std::span<const double> d, std::int64_t ncs, std::string_view kind)
{
    // This exit comes before q and the kind are looked at, so neither is checked for a small
    // molecule.
    if (inttask().na <= 50) {
        block_dmax() = 1.0;
        return;
    }
    const std::string word = kind_word(kind);
    if (word == "mp2d") {
        block_dmax() = rgetrval("dmx_mp2d");
        return;
    }
    if (q < 1)
        fatalerr(1, "dmax_find_4b", " negative block number; can not do it", q, 0);
    const std::int64_t nij = igetival("blocksij"), nkl = igetival("blockskl");
    // The view is just long enough for entry q, at two integers per quartet block. The two pair
    // blocks are checked against the list sizes before they index any table.
    const BlockPair blk = getblk4(i4view(igetival("nblock4"), 2 * q), q);
    if (blk.ij > nij || blk.kl > nkl)
        fatalerr(1, "dmax_find_4b", " block number beyond the quartet-block list", blk.ij, blk.kl);
    const IntCtl& ctl = intctl();
    const I4View sh1 = i4view(ctl.ipairsh1, ncs * (ncs + 1) / 2);
    const I4View sh2 = i4view(ctl.ipairsh2, ncs * (ncs + 1) / 2);
    ShellIntervals s;
    // Widens the two shell intervals of one side over the pairs of pair block b. The pair table
    // has ld rows, one per pair block, so with ld = 8 pair 3 of block 5 is entry 2 * 8 + 5 = 21. A
    // block without pairs leaves its intervals empty.
    const auto span_of = [&](const char* count, const char* table, const char* rows, std::int64_t b,
                             std::int64_t& min1, std::int64_t& max1, std::int64_t& min2, std::int64_t& max2) {
        const std::int64_t ld = igetival(rows);
        const std::int64_t n = i4view(igetival(count), ld).get(b);
        const I4View list = i4view(igetival(table), ld * std::max<std::int64_t>(n, 1));
        for (std::int64_t t = 1; t <= n; ++t) {
            const std::int64_t p = list.get((t - 1) * ld + b);
            min1 = std::min<std::int64_t>(min1, sh1.get(p));
            max1 = std::max<std::int64_t>(max1, sh1.get(p));
            min2 = std::min<std::int64_t>(min2, sh2.get(p));
            max2 = std::max<std::int64_t>(max2, sh2.get(p));
        }
    };
    span_of("nparx", "ijblx", "blpredij", blk.ij, s.imin, s.imax, s.jmin, s.jmax);
    span_of("npary", "ijbly", "blpredkl", blk.kl, s.kmin, s.kmax, s.lmin, s.lmax);
    // The plain MP2 value uses the j by l rectangle alone, so the other five passes over D are
    // spared.
    const RectMax m = dmxrect(ncs, d, word == "mp2 " ? "djl_max" : "allijkl", s);
    // The weights below have to agree with those of maxscreen. A block value smaller than the
    // factor of one of its quartets would drop that quartet before its own test is reached.
    double value = 0.0;
    if (word == "forc") {
        // The maxima may come from different quartets, so for a table without negative entries
        // this bounds the force factor of each quartet in the block. It is squared because
        // screen4_n compares with thrint squared: six maxima of 0.1 give 0.04 + 0.01 + 0.01 =
        // 0.06, and the value is 0.0036.
        const double x = 4.0 * m.dij * m.dkl + m.dik * m.djl + m.dil * m.djk;
        value = x * x;
    } else if (word == "fock") {
        value = std::max({16.0 * m.dij, m.dik, m.dil, m.djk, m.djl, 16.0 * m.dkl});
    } else if (word == "coul") {
        value = std::max(16.0 * m.dij, 16.0 * m.dkl);
    } else if (word == "mp2 ") {
        value = m.djl;
    } else if (word == "shif") {
        value = std::max({m.dij, 0.5 * m.dik, 0.5 * m.dil, 0.5 * m.djk, 0.5 * m.djl, m.dkl});
    } else if (word == "cphf") {
        value = std::max({m.dik, m.dil, m.djk, m.djl});
    } else if (word == "hess") {
        fatalerr(1, "dmax_find_4b", "not ready for hessian", 0, 0);
    }
    block_dmax() = value;
}

namespace {

// The screening kinds of get_maxscreen, told apart once per block instead
// of once per quartet.
enum class ScreenKind { fock, forc, coul, shif, cphf, hess, mp2d, mp2, unknown };

// Expects a word already padded by kind_word, as the table holds "mp2 " with its blank. "lmp2"
// shares the rule of "mp2 ". An unknown word is no error yet; it becomes fatal when maxscreen is
// asked for a factor.
ScreenKind screen_kind(const std::string& word)
{
    static constexpr std::array<std::pair<std::string_view, ScreenKind>, 9> words{
        {{"fock", ScreenKind::fock}, {"forc", ScreenKind::forc}, {"coul", ScreenKind::coul},
         {"shif", ScreenKind::shif}, {"cphf", ScreenKind::cphf}, {"hess", ScreenKind::hess},
         {"mp2d", ScreenKind::mp2d}, {"mp2 ", ScreenKind::mp2}, {"lmp2", ScreenKind::mp2}}};
    for (const auto& [w, k] : words)
        if (word == w)
            return k;
    return ScreenKind::unknown;
}

// The "mp2 " factor of quartet (ij|kl) with the fixed shells f1, f2.
inline double mp2_factor(std::span<const double> d, std::int64_t ncs, std::int64_t i, std::int64_t j,
                         std::int64_t k, std::int64_t l, std::int64_t f1, std::int64_t f2)
{
    const auto x = [&](std::int64_t r, std::int64_t c) { return at(d, ncs, r, c); };
    const auto holds = [&](std::int64_t a, std::int64_t b) { return (a == f1 && b == f2) || (b == f1 && a == f2); };
    bool found = false;
    double v = 0.0;
    // The element belongs to the two shells left over, the ket shell as row. With f1 = 3 and f2 =
    // 7, quartet (3 5|7 2) matches here and takes D(2, 5). Repeated shells can satisfy several of
    // the four tests, and then the last match decides.
    if (holds(i, k)) {
        v = x(l, j);
        found = true;
    }
    if (holds(i, l)) {
        v = x(k, j);
        found = true;
    }
    if (holds(j, k)) {
        v = x(l, i);
        found = true;
    }
    if (holds(j, l)) {
        v = x(k, i);
        found = true;
    }
    // A quartet without the fixed shells would be weighed with the
    // factor of some other quartet.
    if (!found)
        fatalerr(1, "get_maxscreen", " quartet without the fixed shells", i * 1000 + j, k * 1000 + l);
    return v;
}

// word: the kind's four letters, for the message of an unknown one.
double maxscreen(std::span<const double> d, std::int64_t ncs, std::int64_t i, std::int64_t j, std::int64_t k,
                 std::int64_t l, ScreenKind kind, const std::string& word)
{
    const auto x = [&](std::int64_t r, std::int64_t c) { return at(d, ncs, r, c); };
    switch (kind) {
    case ScreenKind::fock:
        return std::max({16.0 * x(i, j), x(i, k), x(i, l), x(j, k), x(j, l), 16.0 * x(k, l)});
    case ScreenKind::forc: {
        const double v = 4.0 * x(i, j) * x(k, l) + x(i, l) * x(j, k) + x(i, k) * x(j, l);
        return v * v;
    }
    case ScreenKind::coul:
        return 16.0 * std::max(x(i, j), x(k, l));
    case ScreenKind::shif:
        return std::max({x(i, j), 0.5 * x(i, k), 0.5 * x(i, l), 0.5 * x(j, k), 0.5 * x(j, l), x(k, l)});
    case ScreenKind::cphf:
        return std::max({x(i, k), x(i, l), x(j, k), x(j, l)});
    // There is no break after the call: this case, like the end of the function, relies on
    // fatalerr not returning.
    case ScreenKind::hess:
        fatalerr(1, "get_maxscreen", "no hess type screening", 0, 0);
    case ScreenKind::mp2d: {
        // The gradient's table is not symmetric: row the shell of the
        // partner of f2, column the shell of the partner of f1. A quartet
        // enters the contraction once for every way it holds f1 and f2 on
        // opposite sides, with the partners in either order, so it is
        // weighed with the largest of those elements.
        const std::int64_t f1 = mp2scr().f1, f2 = mp2scr().f2;
        const std::array<std::int64_t, 4> q{i, j, k, l};
        // Kept apart from v, because a matching element may be 0 and the quartet is still a valid
        // one.
        bool found = false;
        double v = 0.0;
        // With f1 = 3 and f2 = 7, quartet (3 5|7 2) matches in the first order and (7 2|3 5) in
        // the fifth. Both give D(2, 5), so the factor does not depend on which pair is written
        // first.
        for (const auto& w : quartet_orders)
            if (q[std::size_t(w[0])] == f1 && q[std::size_t(w[2])] == f2) {
                v = std::max(v, x(q[std::size_t(w[3])], q[std::size_t(w[1])]));
                found = true;
            }
        if (!found)
            fatalerr(1, "get_maxscreen", " quartet without the fixed shells", i * 1000 + j, k * 1000 + l);
        return v;
    }
    case ScreenKind::mp2:
        return mp2_factor(d, ncs, i, j, k, l, mp2scr().f1, mp2scr().f2);
    case ScreenKind::unknown:
        break;
    }
    fatalerr(1, "get_maxscreen", " unknown screening kind " + word, 0, 0);
}

} // namespace

// Looks the kind up on each call. screen4_n does this once per block and calls maxscreen itself.
double get_maxscreen(std::span<const double> d, std::int64_t ncs, std::int64_t i, std::int64_t j, std::int64_t k,
                     std::int64_t l, std::string_view kind)
{
    const std::string word = kind_word(kind);
    return maxscreen(d, ncs, i, j, k, l, screen_kind(word), word);
}

std::int64_t screen4_n(const PairBlocks& blocks, std::int64_t e, std::int64_t nbra, std::int64_t f,
                       std::int64_t nket, std::int64_t nketblk, std::span<const double> d, const I4View& flags,
                       std::span<double> factors, std::int64_t ijfirst, std::int64_t klfirst)
{
    const IntCtl& ctl = intctl();
    // A piece of a triangle block is a triangle on the diagonal.
    if (nketblk == 0)
        klfirst = ijfirst;
    const std::int64_t ncs = ctl.ncs;
    const std::span<const double> s = work_span(igetival("schwarz"), ncs * ncs);
    const auto bound = [&](std::int64_t block, std::int64_t k) {
        return pairdmx(ncs, k, blocks.npb, block, blocks.list, blocks.pairsh1, blocks.pairsh2, s);
    };
    // Three pairs in a triangle give 6 quartets, while 3 bra by 4 ket pairs give 12.
    const std::int64_t nq = nketblk == 0 ? nbra * (nbra + 1) / 2 : nbra * nket;
    const double t2 = ctl.thrint * ctl.thrint;
    const double dmax = block_dmax();
    // Pairs are sorted by falling bound, so the first pair of a piece stands for its largest.
    const double xb = bound(e, ijfirst);
    const double xk = nketblk == 0 ? xb : bound(f, klfirst);
    // The comparison is strict, so a block exactly at the limit is still examined. On this exit
    // the factors are not written.
    if (t2 > xb * dmax * xk) {
        for (std::int64_t g = 1; g <= nq; ++g)
            flags.set(g, 0);
        return 0;
    }
    const std::string word = kind_word(ctl.screen);
    const ScreenKind kind = screen_kind(word);
    const std::int64_t f1 = mp2scr().f1, f2 = mp2scr().f2;
    // The ket pairs' shells and bounds, read once for all bra pairs.
    const std::int64_t nkets = nketblk == 0 ? nbra : nket;
    struct KetPair {
        std::int64_t k, l;
        double bound;
    };
    std::vector<KetPair> kets(static_cast<std::size_t>(nkets));
    for (std::int64_t u = 1; u <= nkets; ++u) {
        const std::int64_t kl = blocks.pair(nketblk == 0 ? e : f, klfirst + u - 1);
        const std::int64_t k = blocks.pairsh1.get(kl), l = blocks.pairsh2.get(kl);
        kets[std::size_t(u - 1)] = {k, l, at(s, ncs, k, l)};
    }
    double top = 0.0;
    std::int64_t kept = 0;
    for (std::int64_t t = 1; t <= nbra; ++t) {
        const std::int64_t ij = blocks.pair(e, ijfirst + t - 1);
        const std::int64_t i = blocks.pairsh1.get(ij), j = blocks.pairsh2.get(ij);
        const double sij = at(s, ncs, i, j);
        const std::int64_t row = nketblk == 0 ? t : nket;
        // Number of quartets before this row. In a triangle, row 3 follows 1 + 2 = 3 quartets and
        // holds numbers 4 to 6; in a rectangle with nket = 4 it follows 8 and holds 9 to 12.
        const std::int64_t base = nketblk == 0 ? t * (t - 1) / 2 : (t - 1) * nket;
        if (t2 > xk * dmax * sij) {
            // Sorted pairs: every later bra pair fails as well.
            for (std::int64_t g = base + 1; g <= nq; ++g)
                flags.set(g, 0);
            break;
        }
        for (std::int64_t u = 1; u <= row; ++u) {
            const std::int64_t g = base + u;
            // Quartets that the caller has already cleared stay cleared and cost no density
            // factor.
            if (flags.get(g) == 0)
                continue;
            const KetPair& ket = kets[std::size_t(u - 1)];
            const std::int64_t k = ket.k, l = ket.l;
            const double skl = ket.bound;
            // Ket bounds fall along the row, so once one fails with the block maximum, those after
            // it fail too.
            if (t2 > dmax * sij * skl) {
                for (std::int64_t v = u; v <= row; ++v)
                    flags.set(base + v, 0);
                break;
            }
            // The MP2 rule is called directly with the shells read before the loops; the result is
            // the one maxscreen would give.
            const double factor = kind == ScreenKind::mp2 ? mp2_factor(d, ncs, i, j, k, l, f1, f2)
                                                          : maxscreen(d, ncs, i, j, k, l, kind, word);
            if (t2 > factor * sij * skl) {
                flags.set(g, 0);
                continue;
            }
            // Dropped quartets keep whatever their entry held before, so the flag must be read
            // before the factor.
            factors[std::size_t(g - 1)] = factor;
            top = std::max(top, factor);
            ++kept;
        }
    }
    // Also reached when single tests have dropped every quartet; the published value is then 0.
    setrval("dmx_over", top);
    return kept;
}

} // namespace zam
