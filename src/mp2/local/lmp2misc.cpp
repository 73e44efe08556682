// Small routines of the local MP2 set-up (see lmp2misc.hpp).
#include "mp2/local/lmp2misc.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

std::vector<i64> subsequence(std::span<const std::int16_t> large, i64 nl, std::span<const std::int16_t> small, i64 ns)
{
    std::vector<i64> pos;
    for (i64 h = 0; h < nl && i64(pos.size()) < ns; ++h)
        if (large[std::size_t(h)] == small[std::size_t(pos.size())])
            pos.push_back(h);
    if (i64(pos.size()) != ns)
        fatalerr(1, "kshrink", "domain is not part of the larger one", ns, nl);
    return pos;
}

std::vector<double> gather(std::span<const double> k, i64 ld, const std::vector<i64>& pos)
{
    const auto n = i64(pos.size());
    std::vector<double> out(static_cast<std::size_t>(n * n));
    for (i64 t = 0; t < n; ++t)
        for (i64 r = 0; r < n; ++r)
            out[std::size_t(t * n + r)] = k[std::size_t(pos[std::size_t(t)] * ld + pos[std::size_t(r)])];
    return out;
}

} // namespace

void readbin(i64 n, std::int32_t key, int u0, std::span<const std::int32_t> keys, i64 nbin, double scale,
             std::span<std::int32_t> buffer, std::span<double> target, i64 per_file)
{
    std::fill_n(target.begin(), n * n, 0.0);
    const std::span<std::int32_t> record = buffer.first(std::size_t(2 * nbin));
    for (i64 r = 1; r <= i64(keys.size()); ++r) {
        if (keys[std::size_t(r - 1)] != key)
            continue;
        const int unit = u0 + int((r - 1) / per_file);
        if (!io::read_direct(unit, (r - 1) % per_file + 1, std::as_writable_bytes(record)))
            fatalerr(1, "readbin", "bin record missing", r, key);
        for (i64 e = 0; e < nbin; ++e) {
            const std::int32_t w = record[std::size_t(2 * e + 1)];
            if (w <= 0)
                break;
            const i64 mu = std::int16_t(std::uint32_t(w) & 0xffffu);
            const i64 lam = std::int16_t(std::uint32_t(w) >> 16);
            if (mu < 1 || mu > n || lam < 1 || lam > n)
                fatalerr(1, "readbin", "wrong index", mu < 1 || mu > n ? mu : lam, n);
            target[std::size_t((lam - 1) * n + mu - 1)] = double(record[std::size_t(2 * e)]) * scale;
        }
    }
}

void shellfill(std::span<std::int16_t> flags, const ShellRanges& shells)
{
    for (const auto& [first, last] : shells)
        if (std::any_of(flags.begin() + first - 1, flags.begin() + last, [](std::int16_t f) { return f == 1; }))
            std::fill(flags.begin() + first - 1, flags.begin() + last, std::int16_t(1));
}

void domshell(std::span<std::int16_t> list, i64& n, i64 ncf, const ShellRanges& shells)
{
    std::vector<std::int16_t> flags(std::size_t(ncf), 0);
    for (i64 a = 0; a < n; ++a)
        flags[std::size_t(list[std::size_t(a)] - 1)] = 1;
    shellfill(flags, shells);
    n = 0;
    for (i64 f = 1; f <= ncf; ++f)
        if (flags[std::size_t(f - 1)] != 0)
            list[std::size_t(n++)] = std::int16_t(f);
}

void kshrink(i64 ns, std::span<const std::int16_t> small, i64 nl, std::span<const std::int16_t> large,
             std::span<double> k, std::vector<i64>& pos)
{
    pos = subsequence(large, nl, small, ns);
    const std::vector<double> kij = gather(k, nl, pos);
    std::copy(kij.begin(), kij.end(), k.begin());
}

void kshrinkw(i64 ns, std::span<const std::int16_t> small, i64 nl, std::span<const std::int16_t> large,
              std::span<const double> k, KijCursor& cursor)
{
    kij_write(cursor, strong_charge(ns), gather(k, nl, subsequence(large, nl, small, ns)));
}

void kfullw(i64 ncf, std::span<const i64> pos, i64 g, i64 m, std::span<const std::int16_t> scatter,
            std::span<const double> k, KijCursor& cursor)
{
    std::vector<double> full(std::size_t(ncf * ncf), 0.0);
    for (i64 t = 0; t < m; ++t)
        for (i64 j = 0; j < m; ++j)
            full[std::size_t((scatter[std::size_t(t)] - 1) * ncf + scatter[std::size_t(j)] - 1)] +=
                k[std::size_t(t * m + j)];
    std::vector<double> kij(static_cast<std::size_t>(g * g));
    for (i64 t = 0; t < g; ++t)
        for (i64 r = 0; r < g; ++r)
            kij[std::size_t(t * g + r)] = full[std::size_t(pos[std::size_t(t)] * ncf + pos[std::size_t(r)])];
    kij_write(cursor, strong_charge(g), kij);
}

i64 kreduce(std::span<const double> k, std::span<double> out, i64 ncf, i64& n, std::span<std::int16_t> list, i64 pair,
            std::int32_t iprint, double thr, const ShellRanges& shells)
{
    std::vector<double> full(std::size_t(ncf * ncf), 0.0);
    for (i64 t = 0; t < n; ++t)
        for (i64 j = 0; j < n; ++j)
            full[std::size_t((list[std::size_t(t)] - 1) * ncf + list[std::size_t(j)] - 1)] += k[std::size_t(t * n + j)];
    std::vector<i64> dropped;
    for (i64 t = 0; t < n; ++t) {
        bool keep = false;
        for (i64 r = 0; r < n && !keep; ++r)
            keep = std::abs(k[std::size_t(t * n + r)]) > thr;
        if (!keep)
            dropped.push_back(t);
    }
    i64 size = n;
    for (auto d = dropped.rbegin(); d != dropped.rend(); ++d) {
        std::copy(list.begin() + *d + 1, list.begin() + size, list.begin() + *d);
        --size;
    }
    domshell(list, size, ncf, shells);
    for (i64 t = 0; t < size; ++t)
        for (i64 r = 0; r < size; ++r)
            out[std::size_t(t * size + r)] =
                full[std::size_t((list[std::size_t(t)] - 1) * ncf + list[std::size_t(r)] - 1)];
    if (size != n && iprint >= 3)
        say(igetival("iout"), "new local dimension for :", pair, " - ", i64(dropped.size()), size);
    n = size;
    return i64(dropped.size());
}

std::int32_t symhigher(std::int32_t nsym, i64 a, std::span<const std::int32_t> image)
{
    for (i64 ns = 1; ns <= nsym; ++ns)
        if (std::abs(image[std::size_t((a - 1) * 7 + ns - 1)]) > a)
            return -1;
    return 0;
}

std::int32_t pairkeep(std::int32_t nsym, i64 i, i64 j, std::span<const std::int32_t> image)
{
    if (nsym == 0)
        return 0;
    bool neglected = false;
    for (i64 ns = 1; ns <= nsym && !neglected; ++ns) {
        const i64 li = std::abs(image[std::size_t((i - 1) * 7 + ns - 1)]);
        const i64 lj = std::abs(image[std::size_t((j - 1) * 7 + ns - 1)]);
        const i64 hi = std::max(li, lj), lo = std::min(li, lj);
        neglected = li > i || lj > j || hi > i || (hi == i && lo > j);
    }
    say(igetival("iout"), neglected ? "pair neglected" : "pair retained", i, j);
    return neglected ? -1 : 0;
}

std::int32_t inlist(i64 value, std::span<const double> list, i64 n)
{
    for (i64 k = 0; k < n; ++k)
        if (i64(list[std::size_t(k)]) == value)
            return 1;
    return 0;
}

double getelem(i64 row, i64 col, std::span<const double> a, i64 lda)
{
    return a[std::size_t((col - 1) * lda + row - 1)];
}

void redund2(i64& n, std::span<std::int16_t> list, i64 ncf, double threshold, i64 tag, std::int32_t iprint,
             std::span<std::int16_t> part1, std::span<std::int16_t> part2, i64& m1, i64& m2)
{
    const std::span<const double> ovl = work_span(matinfo("ovl").address, ncf * ncf);
    i64 removed = 0;
    while (n >= 1) {
        std::vector<double> packed;
        packed.reserve(std::size_t(n * (n + 1) / 2));
        for (i64 b = 0; b < n; ++b)
            for (i64 a = 0; a <= b; ++a)
                packed.push_back(ovl[std::size_t((list[std::size_t(b)] - 1) * ncf + list[std::size_t(a)] - 1)]);
        std::vector<double> value(static_cast<std::size_t>(n)), vector(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(8 * n));
        std::vector<la::Int> iwork(static_cast<std::size_t>(5 * n)), ifail(static_cast<std::size_t>(n));
        la::Int found = 0;
        const la::Int info = la::dspevx('V', 'I', 'U', la::Int(n), packed.data(), 0.0, 0.0, 1, 1,
                                        2.0 * la::dlamch('S'), &found, value.data(), vector.data(), la::Int(n),
                                        work.data(), iwork.data(), ifail.data());
        if (info != 0)
            fatalerr(1, "dspeVX", "diagonalization failed", info, tag);
        if (threshold <= value[0])
            break;
        // The largest component, the later position on a tie (components
        // within 1e-10 relative count as equal, so that twins lose the later
        // copy whatever the last bits of the solver).
        i64 k = 0;
        for (i64 a = 1; a < n; ++a)
            if (std::abs(vector[std::size_t(a)]) >= std::abs(vector[std::size_t(k)]) * (1.0 - 1.0e-10))
                k = a;
        ++removed;
        std::copy(list.begin() + k + 1, list.begin() + n, list.begin() + k);
        --n;
        if (k < m1) {
            std::copy(part1.begin() + k + 1, part1.begin() + m1, part1.begin() + k);
            --m1;
        } else {
            std::copy(part2.begin() + (k - m1) + 1, part2.begin() + m2, part2.begin() + (k - m1));
            --m2;
        }
    }
    if (iprint >= 3) {
        const int iout = igetival("iout");
        say(iout, removed, " functions removed from domain for ", tag);
        say(iout, "Dimension: ", n);
        std::vector<io::FmtValue> items{io::FmtValue("AOs: ")};
        for (i64 a = 0; a < n; ++a)
            items.emplace_back(int(list[std::size_t(a)]));
        io::write_line(iout, io::list_directed(items));
    }
}

void mklbmw(std::span<std::int16_t> wdom, std::span<const std::int16_t> nwdom, i64 ncf, i64 nval,
            std::span<std::int16_t> pairdom, std::span<std::int16_t> npairdom, std::span<const std::int32_t> sn,
            i64 maxdim, std::int32_t iprint)
{
    const int iout = igetival("iout");
    std::vector<std::int16_t> flag(std::size_t(ncf * nval), 0);
    for (i64 o = 1; o <= nval; ++o)
        for (i64 a = 0; a < nwdom[std::size_t(o - 1)]; ++a)
            flag[std::size_t((o - 1) * ncf + wdom[std::size_t((o - 1) * ncf + a)] - 1)] = 1;
    // Disjointness: the list of every shared function, then the stop.
    bool shared = false;
    for (i64 i = 1, p = 0, w = 0; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (sn[std::size_t(p++)] != 0)
                continue;
            ++w;
            for (i64 mu = 1; mu <= ncf; ++mu)
                if (flag[std::size_t((i - 1) * ncf + mu - 1)] + flag[std::size_t((j - 1) * ncf + mu - 1)] == 2) {
                    say(iout, "warning:", w, "have ao ", mu, " in common");
                    shared = true;
                }
        }
    if (shared)
        fatalerr(1, "mklbmw", "stopping", 0, 0);
    i64 nweak = 0;
    double total = 0.0;
    for (i64 i = 1, p = 0; i <= nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (sn[std::size_t(p++)] != 0)
                continue;
            ++nweak;
            i64 m1 = nwdom[std::size_t(i - 1)], m2 = nwdom[std::size_t(j - 1)];
            if (m1 + m2 > maxdim)
                fatalerr(1, "mklbmw", "weak-pair domain longer than its column", m1 + m2, maxdim);
            const std::span<std::int16_t> col = pairdom.subspan(std::size_t((nweak - 1) * maxdim), std::size_t(maxdim));
            // The parts are copies: the orbitals' own weak domains, lists and
            // sizes, stay as they are for the other pairs.
            std::vector<std::int16_t> p1(wdom.begin() + (i - 1) * ncf, wdom.begin() + (i - 1) * ncf + m1);
            std::vector<std::int16_t> p2(wdom.begin() + (j - 1) * ncf, wdom.begin() + (j - 1) * ncf + m2);
            std::copy(p1.begin(), p1.end(), col.begin());
            std::copy(p2.begin(), p2.end(), col.begin() + m1);
            i64 n = m1 + m2;
            redund2(n, col, ncf, 1.0e-7, -nweak, iprint, p1, p2, m1, m2);
            npairdom[std::size_t(nweak - 1)] = std::int16_t(n);
            if (n != m1 + m2)
                fatalerr(1, "checklbw", "wrong dimension", m1, m2);
            total += double(n);
        }
    if (iprint >= 3) {
        say(iout, "symmetrical dim. for ", nweak, " weak pairs");
        std::vector<io::FmtValue> items;
        for (i64 w = 0; w < nweak; ++w)
            items.emplace_back(int(npairdom[std::size_t(w)]));
        io::write_line(iout, io::list_directed(items));
    }
    if (iprint >= 2 && nweak > 0)
        say(iout, "Average dimension for ", nweak, " weak pairs: ", total / double(nweak));
}

} // namespace zam
