// Pair classification and pair lists of local MP2 (see lmp2pairs.hpp).
#include "mp2/local/lmp2pairs.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "mp2/local/lmp2say.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

// pair_estimate returns this value in place of the formula for a diagonal pair and for coincident
// centroids. plist compares it with eps_weak like a computed estimate, so such pairs are strong
// only while eps_weak is at most 1000.
constexpr double diagonal_estimate = 1000.0;

// Turns a 1-based (i, j) into a 0-based column-major offset. With m = 4, element (2, 3) is at 2 *
// 4 + 1 = 9.
std::size_t sq(i64 i, i64 j, i64 m)
{
    return std::size_t((j - 1) * m + i - 1);
}

// Without the clamp the square root would give NaN. Both threshold tests in plist are false for a
// NaN, so the pair would end up classed weak.
double spread(double x, double y, double z, double rr)
{
    // <r2> - |x|^2 of a compact orbital may come out a little below zero.
    return std::sqrt(std::max(0.0, rr - x * x - y * y - z * z));
}

} // namespace

double pair_estimate(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                     std::span<const double> rr, i64 i, i64 j)
{
    if (i == j)
        return diagonal_estimate;
    const auto a = std::size_t(i - 1), b = std::size_t(j - 1);
    const double dx = x[b] - x[a], dy = y[b] - y[a], dz = z[b] - z[a];
    const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Must come before the division by R^6, which would otherwise overflow or divide by zero.
    if (r < coincident_centroids)
        return diagonal_estimate;
    const double si = spread(x[a], y[a], z[a], rr[a]);
    const double sj = spread(x[b], y[b], z[b], rr[b]);
    const double r2 = r * r;
    // With both spreads 1 and R = 5 this is 0.625 / 15625 = 4.0e-5. Doubling R divides the
    // estimate by 64.
    return 0.625 * si * si * si * sj * sj * sj / (r2 * r2 * r2);
}

// Works in passes whose order matters. The first stores a provisional class 0, 1 or 2 in pairtype,
// the second derives the not-strong mask from it, and the third replaces the classes by the final
// codes. ILIST and JLIST are filled last from the mask and the final codes.
PairCounts plist(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                 std::span<const double> rr, std::span<std::int32_t> pairtype, std::span<std::int32_t> ilist,
                 std::span<std::int32_t> jlist, std::span<std::int32_t> invpair, std::span<std::int8_t> notstrong,
                 i64 m, double eps_neglect, double eps_weak, bool weak, std::int32_t iprint)
{
    PairCounts counts;
    // Pairs whose estimate is below this count as left out. With weak pairs treated these are the
    // neglected ones; without them the weak pairs are lost too, so the limit rises to eps_weak.
    const double eps_left = weak ? eps_neglect : eps_weak;
    const i64 npair = m * (m + 1) / 2;
    const auto nm = static_cast<std::size_t>(m), np = static_cast<std::size_t>(npair);
    std::vector<double> r2x(nm), r2y(nm), r2z(nm);
    // Zero-initialised, so the diagonal entries are written to tape as 0.
    std::vector<double> rijx(np), rijy(np), rijz(np), rijinv(np);

    for (i64 i = 1; i <= m; ++i) {
        const auto a = std::size_t(i - 1);
        r2x[a] = x[a];
        r2y[a] = y[a];
        r2z[a] = z[a];
        for (i64 j = 1; j <= i; ++j) {
            // Triangle number of the pair, j <= i: (3, 2) gives 3 + 2 = 5. It is stored under both
            // index orders, so invpair can be read without sorting i and j.
            const i64 ij = i * (i - 1) / 2 + j;
            const auto p = std::size_t(ij - 1);
            invpair[sq(i, j, m)] = std::int32_t(ij);
            invpair[sq(j, i, m)] = std::int32_t(ij);
            if (i != j) {
                const auto b = std::size_t(j - 1);
                const double dx = x[b] - x[a], dy = y[b] - y[a], dz = z[b] - z[a];
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                // Coincident centroids have no direction: the vector and 1/R
                // stay 0, and the pair is strong.
                if (r >= coincident_centroids) {
                    rijinv[p] = 1.0 / r;
                    rijx[p] = dx / r;
                    rijy[p] = dy / r;
                    rijz[p] = dz / r;
                }
            }
            const double e = pair_estimate(x, y, z, rr, i, j);
            // The neglect test comes second and overrides the first, so it wins even if
            // eps_neglect were set above eps_weak.
            int kind = e >= eps_weak ? 2 : 1;
            if (e < eps_neglect)
                kind = 0;
            pairtype[p] = kind;
            // Subtracting the positive estimates makes eleft zero or negative, like a correlation
            // energy.
            if (e < eps_left)
                counts.eleft -= e;
        }
    }
    wri(r2x, m, 4, 0, "r2x");
    wri(r2y, m, 4, 0, "r2y");
    wri(r2z, m, 4, 0, "r2z");
    wri(rijx, npair, 4, 0, "Rijx");
    wri(rijy, npair, 4, 0, "Rijy");
    wri(rijz, npair, 4, 0, "Rijz");
    // Triangular record; lmp2handover reads it back by this name into a symmetric matrix before
    // the iterations.
    wri(rijinv, npair, 4, 0, "Rijinv");

    // Valid only while pairtype still holds the provisional classes. After the renumbering below,
    // a 2 means the second strong pair and no longer the class strong.
    const auto kind_of = [&](i64 i, i64 j) {
        const i64 hi = std::max(i, j), lo = std::min(i, j);
        return pairtype[std::size_t(hi * (hi - 1) / 2 + lo - 1)];
    };
    for (i64 i = 1; i <= m; ++i) {
        std::int32_t partners = 0;
        for (i64 j = 1; j <= m; ++j) {
            const bool strong = kind_of(i, j) == 2;
            // j runs over the full row including i, so a strong diagonal pair counts the orbital
            // as its own partner.
            partners += strong ? 1 : 0;
            notstrong[sq(i, j, m)] = strong ? 0 : -1;
            notstrong[sq(j, i, m)] = strong ? 0 : -1;
        }
        counts.max_partners = std::max(counts.max_partners, partners);
    }
    const int iout = igetival("iout");
    if (iprint >= 2)
        say(iout, "max no of j belonging to a strong pair: ", counts.max_partners);

    // Replaces the classes by the final codes in triangle order. Provisional classes 2, 1, 2, 0
    // become 1, 0, 2, -1.
    std::int32_t strong_number = 0;
    for (i64 p = 0; p < npair; ++p) {
        switch (pairtype[std::size_t(p)]) {
        case 0:
            ++counts.nneglected;
            pairtype[std::size_t(p)] = -1;
            break;
        case 1:
            ++counts.nweak;
            pairtype[std::size_t(p)] = 0;
            break;
        default:
            ++counts.nstrong;
            pairtype[std::size_t(p)] = ++strong_number;
        }
    }

    i64 k = 0;
    for (i64 i = 1; i <= m; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (notstrong[sq(i, j, m)] != 0)
                continue;
            ++k;
            ilist[std::size_t(k - 1)] = std::int32_t(i);
            jlist[std::size_t(k - 1)] = std::int32_t(j);
            const i64 ij = i * (i - 1) / 2 + j;
            // Both the renumbering and this loop walk the triangle in the same order, so the
            // running number must equal the stored one. A mismatch means the mask and the type
            // list disagree, and the run ends.
            if (pairtype[std::size_t(ij - 1)] != k) {
                say(iout, i, j, k, ij, pairtype[std::size_t(ij - 1)]);
                fatalerr(1, "plist", "error", k, pairtype[std::size_t(ij - 1)]);
            }
        }
    // k runs on from the strong pairs, so the weak ones take positions nstrong + 1 onwards. ilist
    // and jlist therefore need room for nstrong + nweak entries when `weak` is set.
    if (weak)
        for (i64 i = 1; i <= m; ++i)
            for (i64 j = 1; j <= i; ++j)
                if (pairtype[std::size_t(i * (i - 1) / 2 + j - 1)] == 0) {
                    ++k;
                    ilist[std::size_t(k - 1)] = std::int32_t(i);
                    jlist[std::size_t(k - 1)] = std::int32_t(j);
                }

    // Subtracts one diagonal pair per orbital, which relies on all m of them having been classed
    // strong.
    counts.nnd = counts.nstrong - std::int32_t(m);
    say(iout, "Number of neglected pairs: ", counts.nneglected);
    say(iout, "Number of weak pairs     : ", counts.nweak);
    say(iout, "Number of strong pairs   : ", counts.nstrong);
    say(iout, "Total number of pairs    : ", npair);
    say(iout, "Number of non-diagonal pairs included: ", counts.nnd);
    return counts;
}

// Expects the tables as plist leaves them, with the final codes in pairtype. The levels are
// cumulative: 3 prints the type triangle first and then the lists.
void prtplist(std::span<const std::int32_t> pairtype, std::span<const std::int32_t> ilist,
              std::span<const std::int32_t> jlist, std::span<const std::int32_t> invpair, i64 m,
              std::int32_t iprint, i64 nlisted)
{
    if (iprint < 2)
        return;
    const int iout = igetival("iout");
    say(iout, "Pair List:");
    const auto row = [&](std::vector<io::FmtValue> items) { io::write_line(iout, io::list_directed(items)); };
    for (i64 i = 1; i <= m; ++i) {
        std::vector<io::FmtValue> items{io::FmtValue(i), io::FmtValue(":")};
        for (i64 j = 1; j <= i; ++j)
            items.emplace_back(pairtype[std::size_t(i * (i - 1) / 2 + j - 1)]);
        row(std::move(items));
    }
    if (iprint < 3)
        return;
    for (const auto& [title, list] : {std::pair{"ILIST:", ilist}, std::pair{"JLIST:", jlist}}) {
        std::vector<io::FmtValue> items{io::FmtValue(title)};
        // Only the first nlisted entries are read, so the lists may be longer than what plist
        // filled.
        for (i64 k = 0; k < nlisted; ++k)
            items.emplace_back(list[std::size_t(k)]);
        row(std::move(items));
    }
    say(iout, "Inverse Pair List:");
    for (i64 i = 1; i <= m; ++i) {
        std::vector<io::FmtValue> items;
        for (i64 j = 1; j <= m; ++j)
            items.emplace_back(invpair[sq(i, j, m)]);
        row(std::move(items));
    }
}

} // namespace zam
