// Records of the half-transformed integral file (see lmp2htr.hpp).
#include "mp2/local/lmp2htr.hpp"
#include "mp2/local/lmp2files.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/lanes.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace zam {

using i64 = std::int64_t;

namespace {

std::int32_t halves(i64 low, i64 high)
{
    const auto word = (std::uint32_t(std::uint16_t(high)) << 16) | std::uint32_t(std::uint16_t(low));
    std::int32_t value = 0;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

constexpr double two31 = 2147483648.0;

// What the sums of one function pair read.
struct PairInput {
    const HalfTransform& ht;
    HalfScratch& scratch;
    i64 nr, nc;
    double amax, tau;
};

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

template <class I>
[[gnu::always_inline]] inline I load_int(const std::int64_t* p)
{
    I v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class I>
[[gnu::always_inline]] inline void store_int(std::int64_t* p, I v)
{
    std::memcpy(p, &v, sizeof v);
}

// The terms of the picked rows c..end of one column (x at xs) over one
// chunk of orbitals, in the rows' order: y = C(nu, i) x counts unless
// (largest partner coefficient on sigma) |y| < tau, and what counts is
// added to the chunk's sum. The walk's other tests on y (|b_sigma y| < tau,
// b_sigma the largest coefficient on sigma, and the end of a row's sorted
// orbitals it makes) are implied by this one, as rounding keeps the order
// of the products. The lanes do the scalar operations and tests, so the
// sums are the scalar code's. With Track, the rows are those before the
// latest first term of the chunk's orbitals; each orbital's earliest row
// with a term is kept in early, and moved marks the orbitals it moved.
template <class V, class I, int G, bool Track>
[[gnu::always_inline]] inline i64 chunk_rows(const double* lc, const std::int32_t* rows, const double* xs, i64 c,
                                             i64 end, i64 latest, const V (&bound)[G], V (&sum)[G], I (&early)[G],
                                             I (&moved)[G], V tt)
{
    constexpr i64 w = i64(sizeof(V) / sizeof(double));
    constexpr i64 width = G * w;
    I sign;
    #pragma GCC unroll 8
    for (i64 l = 0; l < w; ++l)
        sign[l] = 0x7fffffffffffffff;
    for (; c < end && (!Track || rows[c] < latest); ++c) {
        const double* cr = lc + i64(rows[c]) * width;
        const double x = xs[rows[c]];
        const std::int64_t v = rows[c];
        V xx;
        I vv;
        if constexpr (w == 4) {
            xx = V{x, x, x, x};
            vv = I{v, v, v, v};
        } else {
            xx = V{x, x};
            vv = I{v, v};
        }
        #pragma GCC unroll 8
        for (int k = 0; k < G; ++k) {
            const V y = lanes::load<V>(cr + k * w) * xx;
            const I keep = bound[k] * V(I(y) & sign) >= tt;
            sum[k] = sum[k] + V(I(y) & keep);
            if constexpr (Track) {
                const I upd = keep & (early[k] > vv);
                early[k] = (early[k] & ~upd) | (vv & upd);
                moved[k] |= upd;
            }
        }
    }
    return c;
}

// What the passes over the chunks of one function pair read.
template <class V>
struct ChunkInput {
    HalfScratch& sc;
    i64 nc;
    const std::int32_t* rows;
    V tt;
};

// The sums of the G vectors of orbitals from i0 (from 0) for every kept
// column of the pair, and the first terms among them.
template <class V, class I, int G>
[[gnu::always_inline]] inline void chunk_pass(const ChunkInput<V>& ci, i64 i0)
{
    constexpr i64 w = i64(sizeof(V) / sizeof(double));
    constexpr i64 width = G * w;
    HalfScratch& sc = ci.sc;
    const i64 n = i64(sc.rowkept.size()), mp = sc.mpad;
    const std::int32_t* rows = ci.rows;
    std::int64_t* first = sc.first_row.data() + i0;
    std::int64_t* first_col = sc.first_col.data() + i0;
    const double* lc = sc.live_coef.data() + n * i0;
    for (i64 q = 1; q <= ci.nc; ++q) {
        const i64 sigma = sc.colkept[std::size_t(q - 1)];
        const double* xs = sc.work.data() + (q - 1) * n;
        const double* reach = sc.reach.data() + (sigma - 1) * mp + i0;
        V bound[G], sum[G];
        I early[G], moved[G];
        #pragma GCC unroll 8
        for (int k = 0; k < G; ++k) {
            bound[k] = lanes::load<V>(reach + k * w);
            sum[k] = V{};
        }
        i64 c = sc.pick_start[std::size_t(q - 1)];
        const i64 end = sc.pick_start[std::size_t(q)];
        // The first term of an orbital: the earliest row, and in that row
        // the earliest column, since the columns come in order. Only a row
        // before the latest first term of the chunk can move one.
        i64 latest = -1;
        for (i64 l = 0; l < width; ++l)
            latest = std::max(latest, first[l]);
        if (c < end && rows[c] < latest) {
            #pragma GCC unroll 8
            for (int k = 0; k < G; ++k) {
                early[k] = load_int<I>(first + k * w);
                moved[k] = early[k] & 0;
            }
            c = chunk_rows<V, I, G, true>(lc, rows, xs, c, end, latest, bound, sum, early, moved, ci.tt);
            #pragma GCC unroll 8
            for (int k = 0; k < G; ++k) {
                store_int<I>(first + k * w, early[k]);
                I col = load_int<I>(first_col + k * w);
                I qq = col;
                #pragma GCC unroll 8
                for (i64 l = 0; l < w; ++l)
                    qq[l] = q;
                col = (col & ~moved[k]) | (qq & moved[k]);
                store_int<I>(first_col + k * w, col);
            }
        }
        chunk_rows<V, I, G, false>(lc, rows, xs, c, end, latest, bound, sum, early, moved, ci.tt);
        double* column = sc.rowsum.data() + (q - 1) * mp + i0;
        #pragma GCC unroll 8
        for (int k = 0; k < G; ++k)
            lanes::store(column + k * w, sum[k]);
    }
}

// The last, shorter chunk: g vectors, g at most G (none when g is 0).
template <class V, class I, int G>
[[gnu::always_inline]] inline void chunk_rest(const ChunkInput<V>& ci, i64 i0, i64 g)
{
    if constexpr (G > 0) {
        if (g == G)
            chunk_pass<V, I, G>(ci, i0);
        else
            chunk_rest<V, I, G - 1>(ci, i0, g);
    }
}

// The accumulation of one function pair (nu over the kept rows, sigma over
// the kept columns, i over the orbitals): the tests decide for every
// (nu, sigma, i) whether C(nu, i) x counts; the passing terms of one
// (sigma, i) share the partner coefficients C(sigma, j), so they are summed
// over nu first and the partners are reached once. The terms summed are
// those of the walk term by term; only the order of the additions differs.
// The orbitals go in chunks whose sums and bounds stay in registers while
// the picked rows of a column stream past; a chunk's coefficients of all
// rows stay in the first-level cache over the columns. Returns the number
// of orbitals touched, their slots and accumulation columns set.
template <class V, class I>
[[gnu::always_inline]] inline i64 pair_sums(const PairInput& in)
{
    constexpr i64 w = i64(sizeof(V) / sizeof(double));
    // Orbitals per chunk: four vectors, whose sums and bounds fit in the
    // sixteen registers with what a row needs.
    constexpr i64 width = 4 * w;
    const HalfTransform& ht = in.ht;
    HalfScratch& sc = in.scratch;
    const i64 n = ht.n, m = ht.m, mp = sc.mpad, ntab = ht.ntab;
    const double tau = in.tau, amax = in.amax;
    double* rowsum = sc.rowsum.data();
    std::int64_t* first = sc.first_row.data();
    std::int64_t* first_col = sc.first_col.data();
    // A row none of whose terms can count (|b_nu C x| is at most
    // |b_nu| a_max c_max, rounded alike) takes b_nu = 0, which fails the
    // test on x below (tau > 0 wherever such a row exists). The rows'
    // coefficients go chunk by chunk, the rows of one chunk contiguous.
    double* bs = sc.live_b.data();
    for (i64 p = 1; p <= in.nr; ++p) {
        const i64 nu = sc.rowkept[std::size_t(p - 1)];
        const double bnu = sc.sorted[std::size_t((nu - 1) * m)];
        bs[p - 1] = std::abs(bnu * amax * ht.cmax) < tau ? 0.0 : bnu;
        const double* cnu = sc.coef.data() + (nu - 1) * mp;
        for (i64 i0 = 0; i0 < mp; i0 += width) {
            const i64 len = std::min(width, mp - i0);
            double* to = sc.live_coef.data() + n * i0 + (p - 1) * len;
            for (i64 l = 0; l < len; l += w)
                lanes::store(to + l, lanes::load<V>(cnu + i0 + l));
        }
    }
    // Per column, the rows whose x passes the walk's tests on x, picked
    // without a branch per row, in order.
    std::int32_t* rows = sc.pick.data();
    i64 total = 0;
    I sign;
    V tt, unit;
    for (i64 l = 0; l < w; ++l) {
        sign[l] = 0x7fffffffffffffff;
        tt[l] = tau;
        unit[l] = 1.0;
    }
    for (i64 q = 1; q <= in.nc; ++q) {
        const i64 sigma = sc.colkept[std::size_t(q - 1)];
        const double bsigma = sc.sorted[std::size_t((sigma - 1) * m)];
        const double* xs = sc.work.data() + (q - 1) * n;
        sc.pick_start[std::size_t(q - 1)] = total;
        V vsigma;
        for (i64 l = 0; l < w; ++l)
            vsigma[l] = bsigma;
        i64 p = 0;
        for (; p + w <= in.nr; p += w) {
            const V x = lanes::load<V>(xs + p);
            const V t = lanes::load<V>(bs + p) * x * vsigma;
            const I pass = ~(V(I(x) & sign) < unit) & ~(V(I(t) & sign) < tt);
            #pragma GCC unroll 8
            for (i64 l = 0; l < w; ++l) {
                rows[total] = std::int32_t(p + l);
                total -= pass[l];
            }
        }
        for (; p < in.nr; ++p) {
            const double x = xs[p];
            const bool pass = !(std::abs(x) < 1.0) & !(std::abs(bs[p] * x * bsigma) < tau);
            rows[total] = std::int32_t(p);
            total += i64(pass);
        }
    }
    sc.pick_start[std::size_t(in.nc)] = total;
    const ChunkInput<V> ci{sc, in.nc, rows, tt};
    const i64 nfull = mp / width;
    for (i64 g = 0; g < nfull; ++g)
        chunk_pass<V, I, 4>(ci, g * width);
    chunk_rest<V, I, 3>(ci, nfull * width, (mp - nfull * width) / w);
    // The slots follow the order in which the walk row by row, column by
    // column and along each row's sorted orbitals first meets an orbital.
    // Row, column, rank and orbital each take 16 bits of one key: the
    // tables number functions and orbitals in 2 bytes (the run stops past
    // 32767 functions).
    i64 k = 0;
    std::uint64_t* keys = sc.keys.data();
    for (i64 i = 0; i < m; ++i)
        if (first[i] != never) {
            const i64 nu = sc.rowkept[std::size_t(first[i])];
            const auto rank = std::uint64_t(sc.rank[std::size_t((nu - 1) * m + i)]);
            keys[k++] = std::uint64_t(first[i]) << 48 | std::uint64_t(first_col[i]) << 32 | rank << 16 |
                        std::uint64_t(i + 1);
        }
    std::sort(keys, keys + k);
    for (i64 s = 1; s <= k; ++s) {
        const auto i = i64(keys[s - 1] & 0xffff);
        sc.touched[std::size_t(s - 1)] = std::int32_t(i);
        sc.slot[std::size_t(i - 1)] = std::int16_t(s);
        first[i - 1] = never;
    }
    if (k == 0)
        return 0;
    // The second step is one product: Z(j, i) = sum over the kept columns
    // of C(sigma, j) times the column sum of (sigma, i), of which the
    // partners j of each touched orbital are kept (the same products, added
    // in the order of the matrix product).
    // Kept columns of consecutive functions are read where they are.
    const double* ck = sc.coef.data() + (sc.colkept[0] - 1) * mp;
    bool consecutive = true;
    for (i64 q = 2; q <= in.nc; ++q)
        consecutive = consecutive && sc.colkept[std::size_t(q - 1)] == sc.colkept[0] + q - 1;
    if (!consecutive) {
        double* copy = sc.colcoef.data();
        for (i64 q = 1; q <= in.nc; ++q)
            std::copy_n(sc.coef.data() + (sc.colkept[std::size_t(q - 1)] - 1) * mp, mp, copy + (q - 1) * mp);
        ck = copy;
    }
    double* z = sc.product.data();
    la::dgemm('N', 'T', la::Int(m), la::Int(m), la::Int(in.nc), 1.0, ck, la::Int(mp), rowsum, la::Int(mp), 0.0, z,
              la::Int(mp));
    for (i64 s = 1; s <= k; ++s) {
        const i64 i = sc.touched[std::size_t(s - 1)];
        const std::int32_t* partners_of_i = ht.partners.data() + (i - 1) * ntab;
        const i64 mi = partners_of_i[0] - 1;
        double* column_acc = sc.acc.data() + (s - 1) * (ntab - 1);
        const double* zi = z + (i - 1) * mp;
        for (i64 t = 1; t <= mi; ++t)
            column_acc[t - 1] = zi[partners_of_i[t] - 1];
    }
    return k;
}

using I2 = long long __attribute__((vector_size(16)));
using I4 = long long __attribute__((vector_size(32)));

i64 pair_sums_narrow(const PairInput& in) { return pair_sums<lanes::D2, I2>(in); }

ZAM_WIDE_KERNEL i64 pair_sums_wide(const PairInput& in) { return pair_sums<lanes::D4, I4>(in); }

// The largest magnitude of the kept nr x nc block (leading dimension n).
template <class V, class I>
[[gnu::always_inline]] inline double block_max(const double* a, i64 n, i64 nr, i64 nc)
{
    constexpr i64 w = i64(sizeof(V) / sizeof(double));
    I sign;
    for (i64 l = 0; l < w; ++l)
        sign[l] = 0x7fffffffffffffff;
    V big = V{};
    double amax = 0.0;
    for (i64 q = 0; q < nc; ++q) {
        const double* col = a + q * n;
        i64 r = 0;
        for (; r + w <= nr; r += w) {
            const V v = V(I(lanes::load<V>(col + r)) & sign);
            big = big < v ? v : big;
        }
        for (; r < nr; ++r)
            amax = std::max(amax, std::abs(col[r]));
    }
    for (i64 l = 0; l < w; ++l)
        amax = std::max(amax, big[l]);
    return amax;
}

double block_max_narrow(const double* a, i64 n, i64 nr, i64 nc) { return block_max<lanes::D2, I2>(a, n, nr, nc); }

ZAM_WIDE_KERNEL double block_max_wide(const double* a, i64 n, i64 nr, i64 nc)
{
    return block_max<lanes::D4, I4>(a, n, nr, nc);
}

void write_record(int unit, std::span<const std::int32_t> buffer, i64 length, i64 recno)
{
    io::write_direct(unit, recno, std::as_bytes(buffer.first(std::size_t(length))));
}

} // namespace

void remzero(std::span<const double> acc, HtrRecords& records, double tst, i64 mu, i64 lam, i64 ldacc,
             std::span<const std::int32_t> touched, std::span<const std::int32_t> partners, i64 k, double& nformed)
{
    const i64 length = records.length();
    const i64 ntab = ldacc + 1;
    i64 count = 0;
    for (i64 s = 1; s <= k; ++s) {
        const i64 i = touched[std::size_t(s - 1)];
        const i64 mi = partners[std::size_t((i - 1) * ntab)] - 1;
        count += mi;
        for (i64 t = 1; t <= mi; ++t) {
            const i64 j = partners[std::size_t((i - 1) * ntab + t)];
            const double v = acc[std::size_t((s - 1) * ldacc + t - 1)];
            if (j < i && mu == lam)
                continue;
            if (!(std::abs(v) > tst))
                continue;
            // A value of 2^31 units or more (a core integral at a tight
            // threshold) takes a second entry: its units above 2^31 first,
            // the entry's first word marked, then the rest; 2^62 units is
            // past anything a basis set gives.
            const bool wide = std::abs(v) >= two31;
            if (std::abs(v) >= two31 * two31) {
                lmp2::say(igetival("iout"), "elem=", v);
                fatalerr_remedy(1, "remzero", "integral too large", j, i,
                                "The integrals are kept as integers in units of the threshold: give a looser lmp2 "
                                "thre= or freeze the core (no nofr)");
            }
            const i64 words = wide ? 6 : 3;
            if (records.fill + words >= length) {
                records.buffer[std::size_t(records.fill)] = -1;
                if (records.need_file)
                    records.need_file(records.written / records.per_unit);
                write_record(records.unit0 + int(records.written / records.per_unit), records.buffer, length,
                             records.written % records.per_unit + 1);
                ++records.written;
                records.fill = 0;
            }
            auto f = std::size_t(records.fill);
            std::int32_t low = 0;
            if (wide) {
                const i64 whole = i64(std::trunc(v));
                const i64 high = whole / (i64(1) << 31);
                low = std::int32_t(whole - high * (i64(1) << 31));
                records.buffer[f] = wide_entry_mark(halves(mu, lam));
                records.buffer[f + 1] = halves(j, i);
                records.buffer[f + 2] = std::int32_t(high);
                f += 3;
            } else {
                low = std::int32_t(std::trunc(v));
            }
            records.buffer[f] = halves(mu, lam);
            records.buffer[f + 1] = halves(j, i);
            records.buffer[f + 2] = low;
            records.fill += words;
        }
    }
    nformed += double(count);
}

void skriv(int unit, std::span<std::int32_t> buffer, i64 length, i64 recno, i64& fill)
{
    if (length - fill < 1)
        fatalerr(1, "skriv", "wrong wordcount", length, fill);
    buffer[std::size_t(fill)] = -1;
    fill = 0;
    write_record(unit, buffer, length, recno);
}



namespace {

void bind_tables(const HalfTransform& ht, HalfScratch& scratch)
{
    const i64 n = ht.n, m = ht.m, mp = scratch.mpad, ntab = ht.ntab;
    scratch.sorted.assign(std::size_t(n * m), 0.0);
    scratch.coef.assign(std::size_t(n * mp), 0.0);
    scratch.rank.assign(std::size_t(n * m), 0);
    scratch.reach.assign(std::size_t(n * mp), 0.0);
    for (i64 nu = 1; nu <= n; ++nu) {
        const double* row = ht.tloca.data() + (nu - 1) * m;
        std::copy_n(row, m, scratch.coef.data() + (nu - 1) * mp);
        for (i64 r = 1; r <= m; ++r) {
            const i64 i = ht.istab[std::size_t((nu - 1) * m + r - 1)];
            scratch.sorted[std::size_t((nu - 1) * m + r - 1)] = row[i - 1];
            scratch.rank[std::size_t((nu - 1) * m + i - 1)] = std::int32_t(r);
        }
        for (i64 i = 1; i <= m; ++i) {
            // An orbital without partners contributes nothing: its bound 0
            // screens it out before it is looked at.
            const i64 first = ht.istab1[std::size_t(((nu - 1) * m + (i - 1)) * ntab + 1)];
            if (ht.istab1[std::size_t(((nu - 1) * m + (i - 1)) * ntab)] > 0 && first >= 1)
                scratch.reach[std::size_t((nu - 1) * mp + i - 1)] = std::abs(row[first - 1]);
        }
    }
}

} // namespace

HalfScratch::HalfScratch(const HalfTransform& ht)
    : mpad((ht.m + 3) / 4 * 4), work(std::size_t(ht.n * ht.n), 0.0),
      acc(std::size_t(std::max<i64>(ht.ntab - 1, 1) * ht.m), 0.0), rowkept(std::size_t(ht.n), 0),
      colkept(std::size_t(ht.n), 0), touched(std::size_t(ht.m), 0), slot(std::size_t(ht.m), 0),
      rowsum(std::size_t(ht.n * mpad), 0.0), pick_start(std::size_t(ht.n + 1), 0), live_b(std::size_t(ht.n), 0.0),
      live_coef(std::size_t(ht.n * mpad), 0.0), pick(std::size_t(ht.n * ht.n), 0), first_row(std::size_t(mpad), -1),
      first_col(std::size_t(mpad), 0), keys(std::size_t(ht.m), 0), colcoef(std::size_t(ht.n * mpad), 0.0),
      product(std::size_t(ht.m * mpad), 0.0)
{
    std::fill_n(first_row.begin(), ht.m, never);
    bind_tables(ht, *this);
}

std::pair<i64, i64> trimfull(i64 n, i64 mu, i64 lam, i64 mufirst, i64 lamfirst, i64 lamlast,
                             std::span<const double> batch, std::span<double> work,
                             std::span<const std::int32_t> rowlist, std::span<const std::int32_t> collist,
                             std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept)
{
    const i64 nr = i64(rowlist.size()), nc = i64(collist.size());
    const i64 block = (lam - lamfirst) + (mu - mufirst) * (lamlast - lamfirst + 1);
    const std::span<const double> full = batch.subspan(std::size_t(block * n * n), std::size_t(n * n));
    const auto a = [&](i64 r, i64 q) -> double& { return work[std::size_t((q - 1) * n + r - 1)]; };
    for (i64 q = 1; q <= nc; ++q)
        for (i64 r = 1; r <= nr; ++r)
            a(r, q) = full[std::size_t((collist[std::size_t(q - 1)] - 1) + n * (rowlist[std::size_t(r - 1)] - 1))];
    i64 kept_cols = 0;
    for (i64 q = 1; q <= nc; ++q) {
        bool keep = false;
        for (i64 r = 1; r <= nr && !keep; ++r)
            keep = std::abs(a(r, q)) > 1.0;
        if (!keep)
            continue;
        ++kept_cols;
        colkept[std::size_t(kept_cols - 1)] = collist[std::size_t(q - 1)];
        if (kept_cols < q)
            for (i64 r = 1; r <= nr; ++r)
                a(r, kept_cols) = a(r, q);
    }
    i64 kept_rows = 0;
    for (i64 r = 1; r <= nr && kept_cols > 0; ++r) {
        bool keep = false;
        for (i64 q = 1; q <= kept_cols && !keep; ++q)
            keep = std::abs(a(r, q)) > 1.0;
        if (!keep)
            continue;
        ++kept_rows;
        rowkept[std::size_t(kept_rows - 1)] = rowlist[std::size_t(r - 1)];
        if (kept_rows < r)
            for (i64 q = 1; q <= kept_cols; ++q)
                a(kept_rows, q) = a(r, q);
    }
    return {kept_rows, kept_cols};
}

void halftrloc(const HalfTransform& ht, i64 mufirst, i64 mulast, i64 lamfirst, i64 lamlast, const TrimBlock& trim,
               HalfScratch& scratch, HtrRecords& records, double& packing_time, double& nformed)
{
    const i64 n = ht.n, ntab = ht.ntab;
    const double tau = ht.t_tr / ht.t_int;
    const double tau_s = ht.t_st / ht.t_int;
    const bool wide = lanes::wide_build && lanes::wide();
    for (i64 mu = mufirst; mu <= mulast; ++mu)
        for (i64 lam = lamfirst; lam <= std::min(lamlast, mu); ++lam) {
            const auto [nr, nc] = trim(mu, lam, scratch.work, scratch.rowkept, scratch.colkept);
            if (nr == 0 || nc == 0)
                continue;
            const double amax = wide ? block_max_wide(scratch.work.data(), n, nr, nc)
                                     : block_max_narrow(scratch.work.data(), n, nr, nc);
            if (ht.cmax * amax * ht.cmax < tau)
                continue;
            const PairInput in{ht, scratch, nr, nc, amax, tau};
            const i64 k = wide ? pair_sums_wide(in) : pair_sums_narrow(in);
            // Only the touched orbitals' slots were set: clearing them
            // leaves the slot table zero for the next pair.
            for (i64 s = 0; s < k; ++s)
                scratch.slot[std::size_t(scratch.touched[std::size_t(s)] - 1)] = 0;
            const double start = cputime();
            if (k > 0) {
                remzero(scratch.acc, records, tau_s, mu, lam, ntab - 1, scratch.touched, ht.partners, k, nformed);
                packing_time += cputime() - start;
            }
        }
}

} // namespace zam
