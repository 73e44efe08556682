// Records of the half-transformed integral file (see lmp2htr.hpp).
#include "mp2/local/lmp2htr.hpp"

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

// The terms of R rows nu (R = 1 or 2, in their order) and one sigma over
// the orbitals i of a window, in the orbitals' own order: y = C(nu, i) x
// counts unless |b_sigma y| < tau or (largest partner coefficient on sigma)
// |y| < tau, and what counts is added to column(i), the first row's term
// first. The partner coefficient is one of the coefficients on sigma,
// b_sigma the largest of them in magnitude, and rounding keeps the order of
// the two products: the second test decides alone. The lanes do the scalar
// operations and tests, so the sums are the scalar code's. The window is
// whole vectors long (the tables are padded with coefficients 0, whose
// terms never count; a row's terms outside its own window never count
// either). Returns true when an orbital whose first term so far came from
// a later row than the row of its term received one (and at times when it
// came between the rows of a pair: the caller looks again).
template <class V, class I, int R>
[[gnu::always_inline]] inline bool window_terms(const double* const (&c)[R], const double (&x)[R],
                                                const std::int64_t (&p)[R], const double* reach,
                                                const std::int64_t* first, double tau, double* column, i64 len)
{
    constexpr i64 w = i64(sizeof(V) / sizeof(double));
    V xx[R], tt;
    I sign, row[R], fresh;
    static_assert(R == 1 || R == 2);
    for (i64 l = 0; l < w; ++l) {
        for (int k = 0; k < R; ++k) {
            xx[k][l] = x[k];
            row[k][l] = p[k];
        }
        tt[l] = tau;
        sign[l] = 0x7fffffffffffffff;
        fresh[l] = 0;
    }
    for (i64 i = 0; i < len; i += w) {
        const V bound = lanes::load<V>(reach + i);
        I earliest;
        std::memcpy(&earliest, first + i, sizeof earliest);
        V sum = lanes::load<V>(column + i);
        I kept = fresh & 0;
        for (int k = 0; k < R; ++k) {
            const V y = lanes::load<V>(c[k] + i) * xx[k];
            const I keep = bound * V(I(y) & sign) >= tt;
            sum = sum + V(I(y) & keep);
            kept |= keep;
        }
        lanes::store(column + i, sum);
        // The rows come in order: a first term of a later row is one that
        // came after the first row too.
        fresh |= kept & (earliest > row[0]);
    }
    if constexpr (w == 4) {
        I half = fresh | __builtin_shufflevector(fresh, fresh, 2, 3, 0, 1);
        half |= __builtin_shufflevector(half, half, 1, 0, 3, 2);
        return half[0] != 0;
    } else {
        bool any = false;
        for (i64 l = 0; l < w; ++l)
            any = any || fresh[l] != 0;
        return any;
    }
}

// What the sums of one function pair read.
struct PairInput {
    const HalfTransform& ht;
    HalfScratch& scratch;
    i64 nr, nc;
    double amax, tau;
};

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

// The accumulation of one function pair (nu over the kept rows, sigma over
// the kept columns, i over the orbitals): the tests decide for every
// (nu, sigma, i) whether C(nu, i) x counts; the passing terms of one
// (sigma, i) share the partner coefficients C(sigma, j), so they are summed
// over nu first and the partners are reached once. The terms summed are
// those of the walk term by term; only the order of the additions differs.
// Column by column, the sums of one column stay in the first-level cache
// and the coefficient rows stream past them. Returns the number of orbitals
// touched, their slots and accumulation columns set.
template <class V, class I>
[[gnu::always_inline]] inline i64 pair_sums(const PairInput& in)
{
    const HalfTransform& ht = in.ht;
    HalfScratch& sc = in.scratch;
    const i64 n = ht.n, m = ht.m, mp = sc.mpad, ntab = ht.ntab;
    const double tau = in.tau, amax = in.amax;
    double* rowsum = sc.rowsum.data();
    std::int64_t* first = sc.first_row.data();
    std::int64_t* first_col = sc.first_col.data();
    // The orbitals a term of a row can reach: |b_sigma C x| is at most
    // c_max |C| a_max, rounded alike, so the window of the orbitals whose
    // bound reaches tau holds every term that counts; it is widened to
    // whole vectors. The rows with a window are gathered in order with
    // their coefficients, so that a column streams over contiguous words.
    i64 nlive = 0;
    for (i64 p = 1; p <= in.nr; ++p) {
        const i64 nu = sc.rowkept[std::size_t(p - 1)];
        const std::int32_t* order = ht.istab.data() + (nu - 1) * m;
        const double* cnu = sc.sorted.data() + (nu - 1) * m;
        if (std::abs(cnu[0] * amax * ht.cmax) < tau)
            continue;
        i64 lo = m, hi = -1;
        for (i64 r = 0; r < m && ht.cmax * (std::abs(cnu[r]) * amax) >= tau; ++r) {
            lo = std::min<i64>(lo, order[r] - 1);
            hi = std::max<i64>(hi, order[r] - 1);
        }
        if (hi < lo)
            continue;
        lo -= lo % 4;
        const auto v = std::size_t(nlive++);
        sc.window_lo[v] = lo;
        sc.window_len[v] = (hi - lo) / 4 * 4 + 4;
        sc.live_row[v] = p;
        sc.live_b[v] = cnu[0];
        std::copy_n(sc.coef.data() + (nu - 1) * mp, mp, sc.live_coef.data() + i64(v) * mp);
    }
    for (i64 q = 1; q <= in.nc; ++q) {
        const i64 sigma = sc.colkept[std::size_t(q - 1)];
        const double bsigma = sc.sorted[std::size_t((sigma - 1) * m)];
        const double* reach = sc.reach.data() + (sigma - 1) * mp;
        const double* xs = sc.work.data() + (q - 1) * n;
        double* column = rowsum + (q - 1) * mp;
        std::fill_n(column, mp, 0.0);
        // The rows whose x passes the first tests, picked without a branch
        // per row.
        i64 npick = 0;
        for (i64 v = 0; v < nlive; ++v) {
            const double x = xs[sc.live_row[std::size_t(v)] - 1];
            const bool pass = !(std::abs(x) < 1.0) & !(std::abs(sc.live_b[std::size_t(v)] * x * bsigma) < tau);
            sc.pick[std::size_t(npick)] = std::int32_t(v);
            npick += i64(pass);
        }
        // The first term of an orbital: the earliest row, and in that row
        // the earliest column, since the columns come in order.
        const auto first_terms = [&](std::size_t v) {
            const i64 p = sc.live_row[v];
            const double x = xs[p - 1];
            const double* cnat = sc.live_coef.data() + i64(v) * mp;
            for (i64 i = sc.window_lo[v]; i < std::min(sc.window_lo[v] + sc.window_len[v], m); ++i) {
                if (reach[i] * std::abs(cnat[i] * x) < tau || first[i] <= p)
                    continue;
                first[i] = p;
                first_col[i] = q;
            }
        };
        // Two rows at a time over the union of their windows: the column
        // and the bounds are read once for both.
        i64 c = 0;
        for (; c + 1 < npick; c += 2) {
            const auto v1 = std::size_t(sc.pick[std::size_t(c)]), v2 = std::size_t(sc.pick[std::size_t(c + 1)]);
            const i64 lo = std::min(sc.window_lo[v1], sc.window_lo[v2]);
            const i64 end = std::max(sc.window_lo[v1] + sc.window_len[v1], sc.window_lo[v2] + sc.window_len[v2]);
            const double* const rows[2] = {sc.live_coef.data() + i64(v1) * mp + lo,
                                           sc.live_coef.data() + i64(v2) * mp + lo};
            const double xv[2] = {xs[sc.live_row[v1] - 1], xs[sc.live_row[v2] - 1]};
            const std::int64_t pv[2] = {sc.live_row[v1], sc.live_row[v2]};
            if (window_terms<V, I, 2>(rows, xv, pv, reach + lo, first + lo, tau, column + lo, end - lo)) {
                first_terms(v1);
                first_terms(v2);
            }
        }
        if (c < npick) {
            const auto v = std::size_t(sc.pick[std::size_t(c)]);
            const i64 lo = sc.window_lo[v];
            const double* const rows[1] = {sc.live_coef.data() + i64(v) * mp + lo};
            const double xv[1] = {xs[sc.live_row[v] - 1]};
            const std::int64_t pv[1] = {sc.live_row[v]};
            if (window_terms<V, I, 1>(rows, xv, pv, reach + lo, first + lo, tau, column + lo, sc.window_len[v]))
                first_terms(v);
        }
    }
    // The slots follow the order in which the walk row by row, column by
    // column and along each row's sorted orbitals first meets an orbital.
    i64 k = 0;
    for (i64 i = 0; i < m; ++i)
        if (first[i] != never)
            sc.touched[std::size_t(k++)] = std::int32_t(i + 1);
    const auto met = [&](std::int32_t i) {
        const i64 p = first[i - 1];
        const i64 nu = sc.rowkept[std::size_t(p - 1)];
        return std::tuple{p, first_col[i - 1], sc.rank[std::size_t((nu - 1) * m + i - 1)]};
    };
    std::sort(sc.touched.begin(), sc.touched.begin() + k,
              [&](std::int32_t a, std::int32_t b) { return met(a) < met(b); });
    for (i64 s = 1; s <= k; ++s) {
        const i64 i = sc.touched[std::size_t(s - 1)];
        sc.slot[std::size_t(i - 1)] = std::int16_t(s);
        first[i - 1] = never;
    }
    if (k == 0)
        return 0;
    // The second step is one product: Z(j, i) = sum over the kept columns
    // of C(sigma, j) times the column sum of (sigma, i), of which the
    // partners j of each touched orbital are kept (the same products, added
    // in the order of the matrix product).
    double* ck = sc.colcoef.data();
    for (i64 q = 1; q <= in.nc; ++q)
        std::copy_n(sc.coef.data() + (sc.colkept[std::size_t(q - 1)] - 1) * mp, mp, ck + (q - 1) * mp);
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
            if (std::abs(v) >= 2147483648.0) {
                lmp2::say(igetival("iout"), "elem=", v);
                fatalerr_remedy(1, "remzero", "integral too large", j, i,
                                "The integrals are kept as integers in units of the threshold: give a looser lmp2 "
                                "thre= or freeze the core (no nofr)");
            }
            if (records.fill + 3 >= length) {
                records.buffer[std::size_t(records.fill)] = -1;
                if (records.need_file)
                    records.need_file(records.written / records.per_unit);
                write_record(records.unit0 + int(records.written / records.per_unit), records.buffer, length,
                             records.written % records.per_unit + 1);
                ++records.written;
                records.fill = 0;
            }
            const auto f = std::size_t(records.fill);
            records.buffer[f] = halves(mu, lam);
            records.buffer[f + 1] = halves(j, i);
            records.buffer[f + 2] = std::int32_t(std::trunc(v));
            records.fill += 3;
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
      rowsum(std::size_t(ht.n * mpad), 0.0), window_lo(std::size_t(ht.n), 0), window_len(std::size_t(ht.n), 0),
      live_row(std::size_t(ht.n), 0), live_b(std::size_t(ht.n), 0.0), live_coef(std::size_t(ht.n * mpad), 0.0),
      pick(std::size_t(ht.n), 0),
      first_row(std::size_t(mpad), never), first_col(std::size_t(mpad), 0), colcoef(std::size_t(ht.n * mpad), 0.0),
      product(std::size_t(ht.m * mpad), 0.0)
{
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
    const auto a = [&](i64 r, i64 q) { return scratch.work[std::size_t((q - 1) * n + r - 1)]; };
    const bool wide = lanes::wide_build && lanes::wide();
    for (i64 mu = mufirst; mu <= mulast; ++mu)
        for (i64 lam = lamfirst; lam <= std::min(lamlast, mu); ++lam) {
            const auto [nr, nc] = trim(mu, lam, scratch.work, scratch.rowkept, scratch.colkept);
            if (nr == 0 || nc == 0)
                continue;
            double amax = 0.0;
            for (i64 q = 1; q <= nc; ++q)
                for (i64 r = 1; r <= nr; ++r)
                    amax = std::max(amax, std::abs(a(r, q)));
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
