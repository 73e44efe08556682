// Density screening of small blocks (see densscreen.hpp). Shells, positions
// and quartets are 1-based.
#include "integrals/setup/densscreen.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace zam {

namespace {

// Drops the shell quartets of one small block whose density-weighted Schwarz bound falls below the
// integral threshold. screen4 turns the control word into a Kind, checks the table lengths, packs
// its arguments into Walk and Density, and starts the one screening_walk instantiated for that
// kind. The walk goes row by row over bra pairs and then ket pairs, clears flags in place and
// stores squared factors. Control data must be set beforehand, since threshold, largest density
// and screening word come from intctl and not from the arguments. pairdmx is a separate lookup
// that addresses the pair list and the table in the same way.
enum class Kind { fock, coul, forc, shif, giao, cphf, cph2, pde2 };

bool two_tables(Kind kind)
{
    return kind == Kind::giao || kind == Kind::cph2 || kind == Kind::pde2;
}

// The screening kind of the consumer; anything else is a caller's error:
// screening nothing would hand stale factors of an earlier block to the
// kernels.
Kind screening_kind(std::string_view word)
{
    std::string key(word.substr(0, 4));
    // Padding makes a shorter word comparable as four characters; a blank word, the start value of
    // the control data, matches no kind and ends in the fatal error.
    key.resize(4, ' ');
    if (key == "fock")
        return Kind::fock;
    if (key == "coul")
        return Kind::coul;
    // Both words share one formula, a product of elements from a single table.
    if (key == "forc" || key == "2pd1")
        return Kind::forc;
    if (key == "shif")
        return Kind::shif;
    if (key == "giao")
        return Kind::giao;
    if (key == "cphf")
        return Kind::cphf;
    if (key == "cph2")
        return Kind::cph2;
    if (key == "2pde")
        return Kind::pde2;
    fatalerr(1, "screen4", "unknown screening kind: " + key, 0, 0);
}

// Density tables of the block: D (or A) and, for the two-table kinds, B.
struct Density {
    std::span<const double> a;
    // Empty for the one-table kinds, so second may be called only for kinds that two_tables
    // accepts.
    std::span<const double> b;
    std::int64_t ncs = 0;

    // Column-major with 1-based shells: for ncs = 10, row 3 and column 2 give element 10 + 3 - 1 =
    // 12.
    double first(std::int64_t row, std::int64_t col) const { return a[std::size_t((col - 1) * ncs + row - 1)]; }
    double second(std::int64_t row, std::int64_t col) const { return b[std::size_t((col - 1) * ncs + row - 1)]; }
};

// The kind is a template argument, so the formula is chosen at compile time and the innermost loop
// carries no branch on it. The result is not squared yet; the walk does that.
template <Kind K>
double density_factor(const Density& d, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l)
{
    if constexpr (K == Kind::fock) {
        // The largest single contribution counts, not the sum: the ij and kl elements weigh 4, the
        // four mixed ones 1. With d(i,j) = 0.1, d(k,l) = 0.05 and 0.2 for the rest, the factor is
        // max(0.4, 0.2, 0.2) = 0.4.
        return std::max({4.0 * d.first(i, j), 4.0 * d.first(k, l), d.first(i, k), d.first(i, l), d.first(j, k),
                         d.first(j, l)});
    } else if constexpr (K == Kind::coul) {
        return 4.0 * std::max(d.first(i, j), d.first(k, l));
    } else if constexpr (K == Kind::forc) {
        // Quadratic in the density, with the terms added: if all elements are 0.1, the factor is
        // 0.04 + 0.01 + 0.01 = 0.06.
        return 4.0 * d.first(i, j) * d.first(k, l) + d.first(i, k) * d.first(j, l) + d.first(i, l) * d.first(j, k);
    } else if constexpr (K == Kind::shif) {
        return std::max({d.first(i, j), d.first(k, l),
                         0.5 * std::max({d.first(i, k), d.first(i, l), d.first(j, k), d.first(j, l)})});
    } else if constexpr (K == Kind::giao) {
        // The two tables enter unsymmetrically, so both assignments of them to bra and ket are
        // formed and the larger one is used.
        return 0.5 * std::max(4.0 * d.first(i, j) * d.second(k, l) + d.first(i, k) * d.second(j, l) +
                                  d.first(i, l) * d.second(j, k),
                              4.0 * d.second(i, j) * d.first(k, l) + d.second(i, k) * d.first(j, l) +
                                  d.second(i, l) * d.first(j, k));
    } else if constexpr (K == Kind::cphf) {
        // Only mixed bra-ket elements enter; d(i,j) and d(k,l) have no influence here.
        return std::max({d.first(i, k), d.first(i, l), d.first(j, k), d.first(j, l)});
    } else if constexpr (K == Kind::cph2) {
        return std::max(d.first(i, k) * d.second(j, l) + d.first(i, l) * d.second(j, k),
                        d.second(i, k) * d.first(j, l) + d.second(i, l) * d.first(j, k));
    } else {
        // Same sums as for giao but without the factor 0.5, so the stored square is four times as
        // large for equal tables.
        return std::max(4.0 * d.first(i, j) * d.second(k, l) + d.first(i, k) * d.second(j, l) +
                            d.first(i, l) * d.second(j, k),
                        4.0 * d.second(i, j) * d.first(k, l) + d.second(i, k) * d.first(j, l) +
                            d.second(i, l) * d.first(j, k));
    }
}

// Argument bundle for one walk. It holds references and spans only, so the views passed to screen4
// must outlive it.
struct Walk {
    std::int64_t nquart, ncs, nij, nkl, kllast, ijfirst, klfirst, npb, ijblk, klblk;
    const I4View& list;
    const I4View& pairsh1;
    const I4View& pairsh2;
    const I4View& flags;
    std::span<double> factors;
    std::span<const double> schwarz;
    double x_kl_kl, dmax2, thr2;
};

struct WalkResult {
    std::int64_t kept = 0;
    double top = 0.0;
};

// The one screening walk of every kind. Pairs stand in order of
// non-increasing Schwarz value within their blocks, so a failed row test
// stands for all later rows and a failed pair test for the rest of its row.
template <Kind K>
WalkResult screening_walk(const Walk& w, const Density& d)
{
    const auto s = [&](std::int64_t a, std::int64_t b) { return w.schwarz[std::size_t((b - 1) * w.ncs + a - 1)]; };
    const bool triangle = w.kllast == 0;
    // Counting runs downwards from nquart: each dropped position is subtracted once. The top value
    // starts at dmax2 and therefore never ends below it.
    WalkResult result{w.nquart, w.dmax2};
    for (std::int64_t e = 1; e <= w.nij; ++e) {
        // Positions of one pair block lie npb apart in the list: with npb = 3, ijfirst = 5, ijblk
        // = 2 and e = 1 the index is 4 * 3 + 2 = 14.
        const std::int32_t bra_pair = w.list.get((w.ijfirst + e - 2) * w.npb + w.ijblk);
        const std::int64_t i = w.pairsh1.get(bra_pair);
        const std::int64_t j = w.pairsh2.get(bra_pair);
        const double sij = s(i, j);
        // Quartets in front of this row. In a triangle row e has e entries, so row 4 starts after
        // 6 and covers quartets 7 to 10; in a rectangle with nkl = 5, row 3 starts after 10 and
        // covers 11 to 15.
        const std::int64_t before = triangle ? e * (e - 1) / 2 : (e - 1) * w.nkl;
        const std::int64_t row = triangle ? e : w.nkl;
        // x_kl_kl takes the place of skl in the pair test below, so it must not be smaller than
        // any ket Schwarz value of the block, or this test would drop quartets that the pair test
        // keeps.
        if (w.x_kl_kl * w.dmax2 * sij < w.thr2) {
            for (std::int64_t q = before + 1; q <= w.nquart; ++q)
                w.flags.set(q, 0);
            // Takes off the whole remainder, including quartets whose flag was already 0; they
            // have not been counted yet because the walk stops here.
            result.kept -= w.nquart - before;
            break;
        }
        for (std::int64_t c = 1; c <= row; ++c) {
            const std::int64_t q = before + c;
            // A flag cleared before the call stays cleared, and its quartet counts as dropped.
            if (w.flags.get(q) == 0) {
                --result.kept;
                continue;
            }
            const std::int32_t ket_pair = w.list.get((w.klfirst + c - 2) * w.npb + w.klblk);
            const std::int64_t k = w.pairsh1.get(ket_pair);
            const std::int64_t l = w.pairsh2.get(ket_pair);
            const double skl = s(k, l);
            if (w.dmax2 * sij * skl < w.thr2) {
                for (std::int64_t rest = q; rest <= before + row; ++rest)
                    w.flags.set(rest, 0);
                // Entries c to row go at once: with row = 5 and c = 3 that is 3 quartets.
                result.kept -= row - c + 1;
                break;
            }
            const double f = density_factor<K>(d, i, j, k, l);
            const double v = f * f;
            // Bound, factor and threshold are compared as squares, which avoids square roots. A
            // quartet exactly at the threshold is kept.
            if (sij * v * skl >= w.thr2) {
                // Written for kept quartets only; entries of dropped ones retain their earlier
                // content, so readers must look at the flag first.
                w.factors[std::size_t(q - 1)] = v;
                result.top = std::max(result.top, v);
            } else {
                w.flags.set(q, 0);
                --result.kept;
            }
        }
    }
    return result;
}

} // namespace

std::int64_t screen4(std::int64_t nquart, std::int64_t ncs, std::int64_t nij, std::int64_t nkl, std::int64_t kllast,
                     std::int64_t ijfirst, std::int64_t klfirst, std::int64_t npb, std::int64_t ijblk,
                     std::int64_t klblk, const I4View& list, const I4View& pairsh1, const I4View& pairsh2,
                     std::span<const double> dens, const I4View& flags, std::span<double> factors)
{
    const IntCtl& ctl = intctl();
    const Kind kind = screening_kind(ctl.screen);
    const std::int64_t table = ncs * ncs;
    const std::int64_t tables = two_tables(kind) ? 2 : 1;
    // Must precede the slicing below, because taking a subspan beyond the end of a span is
    // undefined.
    if (std::int64_t(dens.size()) < tables * table)
        fatalerr(1, "screen4", "density-maximum table too short", std::int64_t(dens.size()), tables * table);
    if (std::int64_t(factors.size()) < nquart)
        fatalerr(1, "screen4", "density factors too short", std::int64_t(factors.size()), nquart);
    const Density d{dens.first(std::size_t(table)),
                    tables == 2 ? dens.subspan(std::size_t(table), std::size_t(table)) : std::span<const double>{},
                    ncs};
    // Filled by position: the leading integers share one type, so two swapped entries would still
    // compile. Keep this order equal to the member order of Walk.
    const Walk w{nquart,
                 ncs,
                 nij,
                 nkl,
                 kllast,
                 ijfirst,
                 klfirst,
                 npb,
                 ijblk,
                 klblk,
                 list,
                 pairsh1,
                 pairsh2,
                 flags,
                 factors,
                 work_span(igetival("schwarz"), table),
                 rgetrval("x_kl_kl"),
                 ctl.dens_max2,
                 ctl.thrint * ctl.thrint};

    WalkResult result;
    // Turns the run-time kind into the template argument; a new kind needs a case here and a
    // branch in density_factor, whose final else would otherwise take it as pde2.
    switch (kind) {
    case Kind::fock:
        result = screening_walk<Kind::fock>(w, d);
        break;
    case Kind::coul:
        result = screening_walk<Kind::coul>(w, d);
        break;
    case Kind::forc:
        result = screening_walk<Kind::forc>(w, d);
        break;
    case Kind::shif:
        result = screening_walk<Kind::shif>(w, d);
        break;
    case Kind::giao:
        result = screening_walk<Kind::giao>(w, d);
        break;
    case Kind::cphf:
        result = screening_walk<Kind::cphf>(w, d);
        break;
    case Kind::cph2:
        result = screening_walk<Kind::cph2>(w, d);
        break;
    case Kind::pde2:
        result = screening_walk<Kind::pde2>(w, d);
        break;
    }
    setrval("dmx_over", result.top);
    return result.kept;
}

double pairdmx(std::int64_t ncs, std::int64_t k, std::int64_t npb, std::int64_t block, const I4View& list,
               const I4View& pairsh1, const I4View& pairsh2, std::span<const double> table)
{
    const std::int32_t p = list.get((k - 1) * npb + block);
    const std::int64_t a = pairsh1.get(p);
    const std::int64_t b = pairsh2.get(p);
    // 1-based, so a position equal to the table size is still valid: ncs = 10, a = 7, b = 3 give
    // 27, read as element 26.
    const std::int64_t position = (b - 1) * ncs + a;
    if (position > std::int64_t(table.size()))
        fatalerr(1, "pairdmx", "shell pair beyond the table", position, std::int64_t(table.size()));
    return table[std::size_t(position - 1)];
}

} // namespace zam
