// Gather and product helpers of the kernel selectors (see gathprod.hpp).
// Sizes are checked once per call and pair numbers once per entry, outside
// the innermost loops.
#include "integrals/blocks/gathprod.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zam {

namespace {

// Callers pass as words the end of the last column they address, for example ld * k for column k,
// and then work through raw pointers with no further test, so this call has to come before the
// pointers are used. The fatal message gives the required length first, then the actual one.
void need(std::string_view label, std::size_t have, std::int64_t words)
{
    // The size is made signed before comparing. In an unsigned comparison a negative requirement
    // would turn into a huge number.
    if (std::int64_t(have) < words)
        fatalerr(1, label, " array too short", words, std::int64_t(have));
}

// p(i) = list1(list2(i)), checked against the table's leading dimension.
[[noreturn, gnu::cold, gnu::noinline]] void pair_out_of_range(std::string_view label, std::int64_t p,
                                                              std::int64_t ld)
{
    fatalerr(1, label, " pair out of range", p, ld);
}

// Inlined into the gather loops, with the error path kept out of them.
[[gnu::always_inline]] inline std::int64_t pair_of(std::string_view label, const I4View& list1,
                                                   const I4View& list2, std::int64_t i, std::int64_t ld)
{
    // list2 turns position i into a quartet and list1 turns that quartet into its pair: with
    // list2(2) = 5 and list1(5) = 3, entry 2 reads pair 3. The result stays 1-based, so callers
    // subtract 1 before indexing.
    const std::int64_t p = list1.get(list2.get(i));
    if (p < 1 || p > ld) [[unlikely]]
        pair_out_of_range(label, p, ld);
    return p;
}

void check_gather(std::string_view label, std::int64_t ld, std::int64_t k)
{
    // With k = 0 the offset ld * (k - 1) would point before the table. The gathers return on n < 1
    // before coming here, so an empty gather accepts whatever ld and k it is given.
    if (ld < 1 || k < 1)
        fatalerr(1, label, " inconsistent dimensions", ld, k);
}

void pairprod(std::string_view label, std::int64_t n, const I4View& list, std::int64_t g1, std::int64_t g2,
              std::int64_t g3, std::int64_t g4, std::int64_t ldo, const I4View& count, std::span<double> out,
              std::span<const double> bra, std::int64_t ldb, std::span<const double> ket, std::int64_t ldk)
{
    if (n < 1)
        return;
    const std::int64_t nb = g1 * g2, nk = g3 * g4;
    // An empty product is a valid case, not an error: the dimension test is skipped, but the loop
    // still runs to check the quartet numbers and set their counts to zero.
    const bool none = nb < 1 || nk < 1;
    if (!none && (ldo < nb * nk || ldb < nb || ldk < nk))
        fatalerr(1, label, " inconsistent dimensions", nb * nk, ldo);
    for (std::int64_t m = 1; m <= n; ++m) {
        const std::int64_t q = list.get(m);
        // The length of count sets the highest quartet number that list may hold.
        if (q < 1 || q > count.size())
            fatalerr(1, label, " quartet out of range", q, count.size());
        if (none) {
            count.set(q, 0);
            continue;
        }
        // The sizes are tested per entry because list may come in any order, so the highest column
        // is not known beforehand. Whole columns are required, padding included: ldo = 6 and q = 3
        // need 18 words.
        need(label, out.size(), ldo * q);
        need(label, bra.size(), ldb * q);
        need(label, ket.size(), ldk * q);
        // Columns are placed by quartet number q, not by position m. Quartets missing from list
        // keep their old column and count, and a reader must index by q too, as PrimRows::add does
        // with its kept list.
        double* __restrict o = out.data() + ldo * (q - 1);
        const double* b = bra.data() + ldb * (q - 1);
        const double* k = ket.data() + ldk * (q - 1);
        for (std::int64_t a = 0; a < nb; ++a) {
            const double x = b[a];
            // The ket product runs fastest: with nk = 3, a = 1 and c = 2 land in o[5].
            for (std::int64_t c = 0; c < nk; ++c)
                o[a * nk + c] = x * k[c];
        }
        count.set(q, std::int32_t(nb * nk));
    }
}

} // namespace

double ratmax(std::span<const double> a, std::span<const double> b, std::int64_t n, std::int64_t ka,
              std::int64_t kb)
{
    if (n < 1)
        return 0.0;
    if (ka < 1 || kb < 1)
        fatalerr(1, "ratmax", " inconsistent dimensions", ka, kb);
    // n is both the number of values and the leading dimension, so column ka ends at word n * ka.
    need("ratmax", a.size(), n * ka);
    need("ratmax", b.size(), n * kb);
    const double* x = a.data() + n * (ka - 1);
    const double* y = b.data() + n * (kb - 1);
    // Starting from zero means the result is never negative, even if b holds negative values.
    double r = 0.0;
    // The divisor is held at 1 or more: x = 0.2 and y = 3 give 6, while x = 4 and y = 3 give 1.5.
    for (std::int64_t i = 0; i < n; ++i)
        r = std::max(r, 2.0 * y[i] / std::max(1.0, x[i]));
    return r;
}

double ratone(std::span<const double> a, std::span<const double> b, std::int64_t i, std::int64_t j)
{
    if (i < 1 || j < 1)
        fatalerr(1, "ratone", " inconsistent dimensions", i, j);
    need("ratone", a.size(), i);
    need("ratone", b.size(), j);
    // The same ratio as in ratmax for a single pair of values, but without the lower limit of zero
    // on the result.
    return 2.0 * b[std::size_t(j - 1)] / std::max(1.0, a[std::size_t(i - 1)]);
}

void pairprod1(std::int64_t n, const I4View& list, std::int64_t g1, std::int64_t g2, std::int64_t g3,
               std::int64_t g4, std::int64_t ldo, const I4View& count, std::span<double> out,
               std::span<const double> bra, std::int64_t ldb, std::span<const double> ket, std::int64_t ldk)
{
    pairprod("pairprod1", n, list, g1, g2, g3, g4, ldo, count, out, bra, ldb, ket, ldk);
}

void pairprod2(std::int64_t n, const I4View& list, std::int64_t g1, std::int64_t g2, std::int64_t g3,
               std::int64_t g4, std::int64_t ldo, std::span<const double> bra, std::int64_t ldb,
               std::span<const double> ket, std::int64_t ldk, const I4View& count, std::span<double> out)
{
    pairprod("pairprod2", n, list, g1, g2, g3, g4, ldo, count, out, bra, ldb, ket, ldk);
}

void pairprodb(std::int64_t n, const I4View& list, std::int64_t ld, std::int64_t kb, std::int64_t kk,
               std::int64_t g1, std::int64_t g2, std::int64_t ldo, std::span<const double> bra,
               std::span<const double> ket, std::span<double> out)
{
    if (n < 1)
        return;
    // Unlike pairprod, a contraction count below 1 is fatal here.
    if (ld < 1 || g1 < 1 || g2 < 1 || kb < 1 || kk < 1 || ldo < g1 * g2)
        fatalerr(1, "pairprodb", " inconsistent dimensions", g1 * g2, ldo);
    need("pairprodb", bra.size(), ld * g1 * kb);
    need("pairprodb", ket.size(), ld * g2 * kk);
    need("pairprodb", out.size(), ldo * n);
    // Primitive kb selects a slab of ld * g1 words: ld = 10, g1 = 2 and kb = 3 start at word 40.
    const double* b = bra.data() + ld * g1 * (kb - 1);
    const double* k = ket.data() + ld * g2 * (kk - 1);
    for (std::int64_t m = 1; m <= n; ++m) {
        const std::int64_t q = list.get(m);
        if (q < 1 || q > ld)
            fatalerr(1, "pairprodb", " pair out of range", q, ld);
        // The column follows position m, so a pair that occurs several times in list fills a
        // separate column for each occurrence.
        double* o = out.data() + ldo * (m - 1);
        for (std::int64_t a = 0; a < g1; ++a) {
            // The pair index runs fastest in the tables, so successive contraction functions of
            // one pair lie ld words apart.
            const double x = b[q - 1 + ld * a];
            for (std::int64_t c = 0; c < g2; ++c)
                o[a * g2 + c] = x * k[q - 1 + ld * c];
        }
    }
}

void gathq(std::int64_t n, std::int64_t k, std::int64_t na, std::int64_t nb, std::int64_t ldo,
           std::span<const double> src, std::span<double> out)
{
    if (n < 1)
        return;
    if (k < 1 || na < 1 || nb < 1 || ldo < na * nb)
        fatalerr(1, "gathq", " inconsistent dimensions", na * nb, ldo);
    need("gathq", src.size(), na * nb * k);
    need("gathq", out.size(), ldo * n);
    const double* s = src.data() + na * nb * (k - 1);
    double* first = out.data();
    // The contraction of the second shell runs fastest in a row, the first
    // one in the source.
    for (std::int64_t i = 0; i < na; ++i)
        for (std::int64_t j = 0; j < nb; ++j)
            first[i * nb + j] = s[i + na * j];
    // Column 1 serves as the source for the others, so it must be complete first. ldo >= na * nb
    // keeps the columns from overlapping, and words beyond na * nb in a column are left as they
    // were.
    for (std::int64_t e = 1; e < n; ++e)
        std::copy_n(first, na * nb, out.data() + ldo * e);
}

void ione(std::int64_t n, const I4View& iv)
{
    for (std::int64_t i = 1; i <= n; ++i)
        iv.set(i, 1);
}

void gath2x(std::int64_t n, std::int64_t ld, std::int64_t k, const I4View& list1, const I4View& list2,
            std::span<const double> src, std::span<double> out)
{
    if (n < 1)
        return;
    check_gather("gath2x", ld, k);
    need("gath2x", src.size(), ld * k);
    need("gath2x", out.size(), n);
    const double* s = src.data() + ld * (k - 1);
    // Results are packed by position i, whatever the pair numbers are, and a pair may occur more
    // than once.
    for (std::int64_t i = 1; i <= n; ++i)
        out[std::size_t(i - 1)] = 2.0 * s[pair_of("gath2x", list1, list2, i, ld) - 1];
}

void gathxyz(std::int64_t n, std::int64_t ncol, std::int64_t ld, std::int64_t k, const I4View& list1,
             const I4View& list2, std::span<const double> src, std::int64_t ns, std::span<double> out)
{
    if (n < 1 || ncol < 1)
        return;
    check_gather("gathxyz", ld, k);
    if (ns < ncol)
        fatalerr(1, "gathxyz", " inconsistent dimensions", ncol, ns);
    need("gathxyz", src.size(), ld * 3 * ns * k);
    need("gathxyz", out.size(), n * 3 * ncol);
    // ns, the column count of the source, sets the distance between primitives, while ncol limits
    // what is copied. Using ncol here would land in the wrong primitive whenever ns is larger.
    const double* s = src.data() + ld * 3 * ns * (k - 1);
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::int64_t p = pair_of("gathxyz", list1, list2, i, ld);
        // Direction and column combine into one segment number c + 3 * j: for n = 5, entry i = 2
        // with c = 1 and j = 1 goes to out[21].
        for (std::int64_t j = 0; j < ncol; ++j)
            for (std::int64_t c = 0; c < 3; ++c)
                out[std::size_t(i - 1 + n * (c + 3 * j))] = s[p - 1 + ld * (c + 3 * j)];
    }
}

void gath3c2(std::int64_t n, std::int64_t ld, std::int64_t k, const I4View& list1, const I4View& list2,
             std::span<const double> src, std::span<double> out)
{
    if (n < 1)
        return;
    check_gather("gath3c2", ld, k);
    need("gath3c2", src.size(), ld * 3 * k);
    need("gath3c2", out.size(), 3 * n);
    // The pairs of a run of entries first, then one pass per direction, so
    // that each pass stores to one output segment.
    const double* s = src.data() + ld * 3 * (k - 1);
    // The run length bounds the pair buffer, which lives on the stack. For n = 600 the runs hold
    // 256, 256 and 88 entries.
    constexpr std::int64_t chunk = 256;
    std::array<std::int32_t, chunk> pair;
    for (std::int64_t i0 = 1; i0 <= n; i0 += chunk) {
        const std::int64_t nc = std::min(chunk, n - i0 + 1);
        // The double lookup and range test happen once per entry here, instead of once per
        // direction. Pairs are stored 0-based for direct indexing below.
        for (std::int64_t u = 0; u < nc; ++u)
            pair[std::size_t(u)] = std::int32_t(pair_of("gath3c2", list1, list2, i0 + u, ld) - 1);
        for (std::int64_t c = 0; c < 3; ++c) {
            const double* __restrict const from = s + ld * c;
            // Directions are n words apart in out, not nc, since a run fills just its own part of
            // each segment.
            double* __restrict const to = out.data() + (i0 - 1 + n * c);
            for (std::int64_t u = 0; u < nc; ++u)
                to[u] = from[pair[std::size_t(u)]];
        }
    }
}

void gath3pair(std::int64_t n, std::int64_t ld, std::int64_t k, std::span<const std::int32_t> pair,
               std::span<const double> src, std::span<double> out)
{
    if (n < 1)
        return;
    check_gather("gath3pair", ld, k);
    need("gath3pair", src.size(), ld * 3 * k);
    need("gath3pair", out.size(), 3 * n);
    // Together with n >= 1 this also covers the read of p[0] that starts the range search.
    need("gath3pair", pair.size(), n);
    const std::int32_t* __restrict const p = pair.data();
    // The range of the list, in a loop without exits that runs in vector
    // registers; the offending entry is looked for only when it fails.
    std::int32_t lo = p[0], hi = p[0];
    for (std::int64_t i = 1; i < n; ++i) {
        lo = std::min(lo, p[i]);
        hi = std::max(hi, p[i]);
    }
    // The entries are 0-based, so ld itself is already out of range. Adding 1 reports the number
    // in the 1-based form that pair_of uses; if both ends fail, the low one is reported.
    if (lo < 0 || hi >= ld) [[unlikely]]
        pair_out_of_range("gath3pair", (lo < 0 ? lo : hi) + 1, ld);
    const double* s = src.data() + ld * 3 * (k - 1);
    for (std::int64_t c = 0; c < 3; ++c) {
        const double* __restrict const from = s + ld * c;
        double* __restrict const to = out.data() + n * c;
        for (std::int64_t i = 0; i < n; ++i)
            to[i] = from[p[i]];
    }
}

void gath3c1(std::int64_t n, std::int64_t ncol, std::int64_t ld, std::int64_t k, const I4View& list1,
             const I4View& list2, std::span<const double> src2, std::span<const double> src,
             std::span<double> out2, std::span<double> out)
{
    if (n < 1)
        return;
    // This call also checks ld and k, which the src2 offset below relies on, so it has to stay
    // first. The shifts are gathered even when ncol is below 1.
    gath3c2(n, ld, k, list1, list2, src, out);
    if (ncol < 1)
        return;
    need("gath3c1", src2.size(), ld * ncol * k);
    need("gath3c1", out2.size(), n * ncol);
    const double* s = src2.data() + ld * ncol * (k - 1);
    for (std::int64_t i = 1; i <= n; ++i) {
        // The pair is looked up again because gath3c2 keeps its list to itself. One lookup then
        // serves all ncol columns of the entry.
        const std::int64_t p = pair_of("gath3c1", list1, list2, i, ld);
        for (std::int64_t j = 0; j < ncol; ++j)
            out2[std::size_t(i - 1 + n * j)] = s[p - 1 + ld * j];
    }
}

} // namespace zam
