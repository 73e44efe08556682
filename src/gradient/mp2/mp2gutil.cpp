// Small pieces of the MP2 gradient (see mp2gutil.hpp).
#include "gradient/mp2/mp2gutil.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/pairlist/calcint2n.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace zam {

namespace {

// Turns a 1-based (i, j) into a 0-based column-major offset with ld rows per column: ld = 5, i =
// 2, j = 3 gives 1 + 5 * 2 = 11. The kernels and helpers below keep their loops 1-based and rely
// on it for the shift.
std::size_t at(std::int64_t ld, std::int64_t i, std::int64_t j)
{
    return std::size_t((i - 1) + ld * (j - 1));
}

// The shared body of the square kernels: read(x, y) gives D(x, y), readq
// Q(x, y) as the member reads them.
template <class Dr, class Qr>
void pair_kernel(std::span<double> a, std::int64_t n, std::int64_t c, std::int64_t d, double sigma, bool second_at_rg,
                 Dr dread, Qr qread)
{
    // a is only added to, so the caller clears it before the first pair. D and Q are read while a
    // is being written, so a must not overlap either.
    for (std::int64_t g = 1; g <= n; ++g)
        for (std::int64_t r = 1; r <= n; ++r) {
            // The sigma term is a pure D D contribution and drops out when a member passes 0.
            a[at(n, r, g)] += 0.25 * qread(c, g) * dread(d, r) - 0.125 * qread(c, d) * dread(g, r) +
                              sigma * (dread(c, g) * dread(d, r) - 0.5 * dread(c, d) * dread(g, r));
            // The mirrored pair (d, c) is added only for d < c. A diagonal pair is its own mirror
            // and would be counted twice; a pair passed with d > c gets no mirror term at all.
            if (d < c) {
                // With transposed reads this branch adds Q(d, r) D(c, g) / 4 at (r, g). That is
                // the other branch with r and g exchanged, so over the full double loop both fill
                // the same elements for symmetric D and Q.
                if (second_at_rg)
                    a[at(n, r, g)] += 0.25 * qread(r, d) * dread(g, c) - 0.125 * qread(d, c) * dread(g, r);
                else
                    a[at(n, g, r)] += 0.25 * qread(d, g) * dread(c, r) - 0.125 * qread(c, d) * dread(g, r);
            }
        }
}

} // namespace

void ttilde(std::span<double> t, std::int64_t n, std::string_view flag, std::int32_t iscs)
{
    // These defaults are the plain form: with T(1,2) = 3 and T(2,1) = 1, a flag other than y gives
    // T(1,2) = 2 * 3 - 1 = 5, and y gives 2 * 1 - 3 = -1.
    double s = 2.0, p2 = 1.0;
    // The named reals are fetched on each scaled call, so p1 and p2 must be set before the first
    // one.
    if (iscs > 0) {
        p2 = rgetrval("p2");
        s = rgetrval("p1") + p2;
    }
    // Only the first character counts, and an empty flag selects the other form.
    const bool y = !flag.empty() && (flag[0] == 'y' || flag[0] == 'Y');
    // Each result needs both (i, j) and (j, i) of the old matrix, so the loop reads a copy;
    // reading t itself would mix in elements already replaced.
    const std::vector<double> t0(t.begin(), t.begin() + std::ptrdiff_t(n * n));
    for (std::int64_t j = 1; j <= n; ++j)
        for (std::int64_t i = 1; i <= n; ++i) {
            const double direct = t0[at(n, i, j)], swapped = t0[at(n, j, i)];
            t[at(n, i, j)] = y ? s * swapped - p2 * direct : s * direct - p2 * swapped;
        }
}

void atilde(std::span<double> a, std::int64_t n, std::string_view flag)
{
    const bool y = !flag.empty() && (flag[0] == 'y' || flag[0] == 'Y');
    // Copied for the same reason as in ttilde: the transposed partner must still hold its old
    // value.
    const std::vector<double> a0(a.begin(), a.begin() + std::ptrdiff_t(n * n));
    for (std::int64_t j = 1; j <= n; ++j)
        for (std::int64_t i = 1; i <= n; ++i)
            a[at(n, i, j)] = y ? 2.0 * a0[at(n, j, i)] - a0[at(n, i, j)] : 2.0 * a0[at(n, i, j)] - a0[at(n, j, i)];
}

void advise_large_pages(std::span<double> store)
{
    constexpr std::uintptr_t page = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(store.data());
    const std::uintptr_t end = begin + store.size() * sizeof(double);
    // The start is rounded up and the end down, so only pages lying wholly inside the store are
    // touched and neighbouring data keeps its contents. A store from 3 MB to 9 MB gives 4 MB to 8
    // MB, two pages.
    const std::uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
    // A short store may hold no whole page. The test also keeps the unsigned difference below from
    // wrapping around when last is less than first.
    if (last <= first)
        return;
    void* const at = reinterpret_cast<void*>(first);
    // The small pages must be dropped first so that the next write faults in fresh memory, which
    // the kernel can then back with large pages. The second result is ignored because large pages
    // are only a matter of speed.
    if (::madvise(at, last - first, MADV_DONTNEED) == 0)
        ::madvise(at, last - first, MADV_HUGEPAGE);
}

std::int64_t maxsub(std::int64_t ncf)
{
    return ncf <= 600 ? 7 : 6;
}

void rdpairi(std::int64_t i, std::int64_t j, int u0, std::int64_t n, std::span<std::int32_t> buf, std::int64_t r,
             std::span<double> t, std::int64_t m, double s)
{
    // l counts pairs from 0. For i = 2, j = 4 it is 4 * 3 / 2 + 2 - 1 = 7; with r = 5 records per
    // unit that is record 3 of unit u0 + 1.
    const std::int64_t p = std::max(i, j), q = std::min(i, j), l = p * (p - 1) / 2 + q - 1;
    std::vector<std::byte> bytes(static_cast<std::size_t>(4 * n));
    if (!io::read_direct(u0 + int(l / r), l % r + 1, bytes))
        fatalerr(1, "rdpairi", "pair record past the end of its file", i, j);
    // buf needs room for n integers and keeps the unscaled values; t receives the scaled ones.
    std::memcpy(buf.data(), bytes.data(), bytes.size());
    for (std::int64_t k = 0; k < n; ++k)
        t[std::size_t(k)] = s * buf[std::size_t(k)];
    // Both orders of a pair share one record, stored for i >= j, so the other order is its
    // transpose. This needs the n values to cover a full m x m matrix.
    if (i < j)
        transq(t, m);
}

std::int64_t integral_block_room(const InxTable& inx, std::int64_t ncs, std::string_view task)
{
    constexpr std::int64_t floor = 500000;
    const std::int64_t largest = pairlist_quartet_words(inx, ncs, task);
    // A largest quartet of 300000 words gives 375000 and is raised to 500000; one of 1000000 words
    // gives 1250000.
    return std::max(largest + largest / 4, floor);
}

std::int64_t free_pool_words()
{
    // The reservation of no words only serves to learn the top; retmem gives it back at once, so
    // the pool is left as it was found.
    const std::int64_t top = getmem(0);
    retmem(1);
    return std::int64_t(igetival("lcore")) - top;
}

BinPlan mp2binplan(std::int64_t free_words, std::int64_t nbins, std::int64_t npairs, std::string_view step)
{
    BinPlan plan;
    // 64-bit throughout: 8 F overflows 32 bits from 2.7e8 free words on.
    plan.o = nbins > 0 && free_words > 0 ? (8 * free_words) / (10 * nbins) : 0;
    // Tested before the cap at npairs, so a run with fewer than 100 pairs is not refused. No bins
    // or no free words gave o = 0 above, without a division, and end here too.
    if (plan.o < 100)
        fatalerr(1, "MP2 Gradient", std::string(step) + " Sort bin too small", plan.o, npairs);
    plan.o = std::min(plan.o, npairs);
    // With 10000 free words and 10 bins o is 80000 / 100 = 800: 500 pairs fit one record of 500
    // slots, 2000 pairs get 2000 / 800 + 1 = 3 records. With no pairs o equals npairs, so nothing
    // is divided by zero.
    plan.r = plan.o == npairs ? 1 : npairs / plan.o + 1;
    return plan;
}

void idxinit(std::int64_t n, std::span<std::int32_t> list)
{
    for (std::int64_t i = 1; i <= n; ++i)
        list[std::size_t(i - 1)] = std::int32_t(i);
}

void transq(std::span<double> a, std::int64_t n)
{
    // j stays below i, so each off-diagonal pair is swapped once; a full double loop would swap
    // everything back.
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j)
            std::swap(a[at(n, i, j)], a[at(n, j, i)]);
}

void scatblk(std::int64_t la, std::span<double> a, std::span<const double> b, std::int64_t n, std::int64_t m,
             std::span<const std::int32_t> l1, std::span<const std::int32_t> l2)
{
    // Assigns rather than adds: elements of A not named by the lists keep their values, and an
    // index listed twice keeps the last write. With L1(2) = 5 and L2(1) = 3, B(1, 2) lands in A(3,
    // 5).
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= m; ++j)
            a[at(la, l2[std::size_t(j - 1)], l1[std::size_t(i - 1)])] = b[at(m, j, i)];
}

ColumnSelection colsel(std::span<const double> e, std::int64_t n, std::int64_t m, std::span<std::int32_t> s1,
                       std::span<std::int32_t> s2, std::span<const double> d, std::int64_t md, std::int64_t row1,
                       std::int64_t row2, std::int64_t& sum, std::span<const std::int32_t> q, double t)
{
    ColumnSelection out;
    for (std::int64_t i = 1; i <= n; ++i) {
        double u = 0.0;
        for (std::int64_t r = 1; r <= m; ++r)
            u = std::max(u, std::abs(e[at(m, r, i)]));
        // Q gives the column of D that belongs to column i of E. The lists store the position i
        // itself, not Q(i), and need room for n entries each.
        const std::int64_t col = q[std::size_t(i - 1)];
        // The comparison is strict, so a column of zeros is dropped even at t = 0. The two rows
        // are tested independently, and a column may enter both lists, one or neither.
        if (t < d[at(md, row1, col)] * u)
            s1[std::size_t(out.k1++)] = std::int32_t(i);
        if (t < u * d[at(md, row2, col)])
            s2[std::size_t(out.k2++)] = std::int32_t(i);
    }
    // Integer division: 3 and 2 selected columns add 2 to sum, which is accumulated across calls.
    sum += (out.k1 + out.k2) / 2;
    return out;
}

void pairkx(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd)
{
    const auto D = [&](std::int64_t x, std::int64_t y) { return d[at(n, x, y)]; };
    const auto Q = [&](std::int64_t x, std::int64_t y) { return q[at(n, x, y)]; };
    pair_kernel(a, n, c, dd, 0.0, false, D, Q);
}

void pairkq(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd)
{
    const auto D = [&](std::int64_t x, std::int64_t y) { return d[at(n, x, y)]; };
    const auto Q = [&](std::int64_t x, std::int64_t y) { return q[at(n, x, y)]; };
    pair_kernel(a, n, c, dd, dd < c ? 0.25 : 0.125, false, D, Q);
}

void pairkt(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd)
{
    // Transposed reads: the same numbers for symmetric D and Q.
    const auto D = [&](std::int64_t x, std::int64_t y) { return d[at(n, y, x)]; };
    // The transposed reads go with second_at_rg = true, which makes the mirrored term of
    // pair_kernel read down columns as well.
    const auto Q = [&](std::int64_t x, std::int64_t y) { return q[at(n, y, x)]; };
    pair_kernel(a, n, c, dd, c != dd ? 0.25 : 0.125, true, D, Q);
}

void pairks(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd)
{
    const auto D = [&](std::int64_t x, std::int64_t y) { return d[at(n, y, x)]; };
    const auto Q = [&](std::int64_t x, std::int64_t y) { return q[at(n, y, x)]; };
    pair_kernel(a, n, c, dd, c != dd ? 0.25 : 0.125, false, D, Q);
}

void pairkp(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd, std::int64_t k, std::span<const std::int64_t> f)
{
    const auto pos = [&](std::int64_t x, std::int64_t y) {
        // Only the exact order (c, dd) takes k; (dd, c) still goes through F, so k must name the
        // same packed position for the two to agree. With F(x) = x(x-1)/2, (2, 4) is at 6 + 2 = 8,
        // counted from 1.
        return x == c && y == dd ? k : f[std::size_t(std::max(x, y) - 1)] + std::min(x, y);
    };
    const auto D = [&](std::int64_t x, std::int64_t y) { return d[std::size_t(pos(x, y) - 1)]; };
    const auto Q = [&](std::int64_t x, std::int64_t y) { return q[std::size_t(pos(x, y) - 1)]; };
    pair_kernel(a, n, c, dd, c != dd ? 0.25 : 0.125, false, D, Q);
}

} // namespace zam
