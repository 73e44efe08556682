// Fock kernels of the three families (see fockkern.hpp): one template per
// spin case, instantiated per family and walk. The closed-shell members walk
// the components in their order with nested loops; the open-shell members
// decode them through tables on the stack of each call: they are rebuilt
// from the block's shell sizes every time anyway, and keeping them local
// lets two builds run side by side.
#include "scf/fockkern.hpp"

#include "core/lanes.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// The six packed positions (0-based) that one integral (ij|kl) touches.
struct Sextet {
    std::int64_t ij, kl, ik, jl, jk, il;
};

// Entry (p, q) of the pair-index table, as a 0-based packed position.
class PairIndex {
public:
    PairIndex(const I4View& pairs, std::int64_t ncf) : pairs_(pairs), ncf_(ncf) {}
    std::int64_t operator()(std::int64_t p, std::int64_t q) const { return pairs_.get((q - 1) * ncf_ + p) - 1; }
    Sextet sextet(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) const
    {
        return {(*this)(i, j), (*this)(k, l), (*this)(i, k), (*this)(j, l), (*this)(j, k), (*this)(i, l)};
    }

private:
    const I4View& pairs_;
    std::int64_t ncf_;
};

// A value counts only above half a threshold unit; the negated test also
// drops a NaN instead of spreading it over the matrix.
inline bool negligible(double x, double half)
{
    return !(std::abs(x) > half);
}

void not_here()
{
    io::write_line(6, "The program should not have gotten here!!!");
}

struct BlockShape {
    std::int64_t ncf, nq, ng, nc;
    std::span<const double> values;
    std::span<const std::int32_t> offsets, sizes, counts;
};

// How a family treats exchange: in full (Hartree-Fock), scaled by the
// functional's exact-exchange factor (hybrid DFT) or not at all (pure DFT,
// which then looks up only the two Coulomb positions).
enum class Exchange { full, scaled, none };

// The updates of one value (i j|k l) of an open shell hold raw pointers to
// the matrices so that the inner loop indexes contiguous memory directly.
// The exchange factor is applied to the value
// once; a full exchange uses the value itself, so the Hartree-Fock members
// do exactly the arithmetic they always did.
template <Exchange E>
inline double exchange_value(double v, double xfac)
{
    if constexpr (E == Exchange::scaled)
        return xfac * v;
    else
        return v;
}

// Open shell: the Coulomb density dc into both matrices, exchange with each
// spin's own density (none for pure DFT, which reads dc alone).
template <Exchange E>
struct Open {
    double* fa;
    double* fb;
    const double* da;
    const double* db;
    const double* dc;
    double xfac;
    void operator()(double v, const PairIndex& pair, std::int64_t i, std::int64_t j, std::int64_t k,
                    std::int64_t l) const
    {
        const double x2 = 2.0 * v;
        if constexpr (E == Exchange::none) {
            const std::int64_t ij = pair(i, j), kl = pair(k, l);
            const double cij = x2 * dc[kl];
            const double ckl = x2 * dc[ij];
            fa[ij] += cij;
            fa[kl] += ckl;
            fb[ij] += cij;
            fb[kl] += ckl;
        } else {
            const Sextet p = pair.sextet(i, j, k, l);
            const double x = exchange_value<E>(v, xfac);
            const double cij = x2 * dc[p.kl];
            const double ckl = x2 * dc[p.ij];
            fa[p.ij] += cij;
            fa[p.kl] += ckl;
            fa[p.ik] -= x * da[p.jl];
            fa[p.jl] -= x * da[p.ik];
            fa[p.jk] -= x * da[p.il];
            fa[p.il] -= x * da[p.jk];
            fb[p.ij] += cij;
            fb[p.kl] += ckl;
            fb[p.ik] -= x * db[p.jl];
            fb[p.jl] -= x * db[p.ik];
            fb[p.jk] -= x * db[p.il];
            fb[p.il] -= x * db[p.jk];
        }
    }
};

// The six terms of one value of a closed shell with its Coulomb and
// exchange factors applied (xc, xx): three into sums of the row, three
// into F. The F elements may be one and the same.
inline void six_terms(double xc, double xx, double d_mn, double d_rn, double d_pn, double d_pr, double d_pm,
                      double d_rm, double& f_mn, double& f_rn, double& f_pn, double& sum_pr, double& sum_pm,
                      double& sum_rm)
{
    sum_pr += xc * d_mn;
    f_mn += xc * d_pr;
    sum_pm += xx * d_rn;
    f_rn -= xx * d_pm;
    sum_rm += xx * d_pn;
    f_pn -= xx * d_rm;
}

// Table-driven contraction. FourTables false: the position-4 shell has one
// function, which needs neither a table nor a loop level.
template <bool FourTables, class Update>
void table_driven(const BlockShape& b, const I4View& pairs, const Update& update)
{
    const std::int64_t s1 = b.sizes[0], s2 = b.sizes[1], s3 = b.sizes[2];
    const std::int64_t s4 = FourTables ? b.sizes[3] : 1;
    const std::int64_t n = s1 * s2 * s3 * (FourTables ? s4 : std::int64_t(b.sizes[3]));
    if (n > max_table_components) {
        not_here();
        return;
    }
    // Without a position-4 table only the s1 s2 s3 decoded components are
    // walked, whatever the position-4 size claims.
    const std::int64_t walked = n == 0 ? 0 : s1 * s2 * s3 * s4;
    std::array<std::int32_t, max_table_components> ta, tb, te, td;
    std::int64_t c = 0;
    for (std::int32_t a = 1; a <= s1; ++a)
        for (std::int32_t bb = 1; bb <= s2; ++bb)
            for (std::int32_t e = 1; e <= s3; ++e)
                for (std::int32_t dd = 1; dd <= s4; ++dd) {
                    ta[std::size_t(c)] = a;
                    tb[std::size_t(c)] = bb;
                    te[std::size_t(c)] = e;
                    td[std::size_t(c)] = dd;
                    ++c;
                }
    const PairIndex pair(pairs, b.ncf);
    const double* values = b.values.data();
    const std::int64_t slab = b.nq * b.nc;
    for (std::int64_t q = 0; q < b.nq; ++q) {
        const std::int64_t count = b.counts[std::size_t(q)];
        for (std::int64_t g = 0; g < count; ++g) {
            const std::int32_t* o = b.offsets.data() + 4 * (q * b.ng + g);
            const double* v = values + q + slab * g;
            for (std::int64_t k = 0; k < walked; ++k) {
                const double x = v[b.nq * k];
                if (negligible(x, 0.5))
                    continue;
                const auto kk = std::size_t(k);
                const std::int64_t l = FourTables ? o[3] + td[kk] : o[3] + 1;
                update(x, pair, o[0] + ta[kk], o[1] + tb[kk], o[2] + te[kk], l);
            }
        }
    }
}

// Nested-loop contraction: any quartet size.
template <class Update>
void nested_loops(const BlockShape& b, const I4View& pairs, double half, const Update& update)
{
    const std::int64_t s1 = b.sizes[0], s2 = b.sizes[1], s3 = b.sizes[2], s4 = b.sizes[3];
    const PairIndex pair(pairs, b.ncf);
    const std::int64_t slab = b.nq * b.nc;
    for (std::int64_t q = 0; q < b.nq; ++q) {
        const std::int64_t count = b.counts[std::size_t(q)];
        for (std::int64_t g = 0; g < count; ++g) {
            const std::int32_t* o = b.offsets.data() + 4 * (q * b.ng + g);
            const double* v = b.values.data() + q + slab * g;
            std::int64_t k = 0;
            for (std::int64_t a = 1; a <= s1; ++a)
                for (std::int64_t bb = 1; bb <= s2; ++bb)
                    for (std::int64_t e = 1; e <= s3; ++e)
                        for (std::int64_t dd = 1; dd <= s4; ++dd, ++k) {
                            const double x = v[b.nq * k];
                            if (negligible(x, half))
                                continue;
                            update(x, pair, o[0] + a, o[1] + bb, o[2] + e, o[3] + dd);
                        }
        }
    }
}

BlockShape shape(std::int64_t ncf, std::span<const double> values, std::int64_t nq, std::int64_t ng, std::int64_t nc,
                 std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
                 std::span<const std::int32_t> counts)
{
    return {ncf, nq, ng, nc, values, offsets, sizes, counts};
}

// Where the cut-off and the Coulomb factor come from, and how the
// components are walked: three decode tables (position-4 shell of one
// function), four decode tables, nested loops with the literals, or nested
// loops with the named reals "four" and "half".
enum class Walk { table3, table4, loops, named };

template <Walk W, class Update>
void walk(const BlockShape& b, const I4View& pairs, double half, const Update& update)
{
    if constexpr (W == Walk::table3)
        table_driven<false>(b, pairs, update);
    else if constexpr (W == Walk::table4)
        table_driven<true>(b, pairs, update);
    else
        nested_loops(b, pairs, half, update);
}

// Closed shell, walked quartet by quartet in rows. Along a row one function
// n runs over its shell while a function m and a pair (p r) stay fixed, so
// F(pr), F(pm) and F(rm) do not change along the row: their terms are summed
// in registers and added once a row (F(pr) once a quartet row set), where
// otherwise each integral would wait for the previous one's store to the
// same element. The value (ij|kl) equals (kl|ij) and the six updates are
// the same set whichever of k and l is named m, so a row can run along l
// (pair ij, m = k), along k (pair ij, m = l, one position-4 function) or
// along j (pair kl, m = i, one function in positions 3 and 4). A row's sums
// are formed in the order its integrals come, so one set and several
// interleaved sets give the same numbers.
// What the rows of a walk keep: the factors, the number of sets, the
// matrices and the pair sums of several sets (per sets, each set once).
struct RowState {
    RowState(std::int64_t ncf, double half, double coulomb, double xfac, std::int64_t sets, double* f,
             const double* d, std::size_t sums)
        : ncf_(ncf), half_(half), coulomb_(coulomb), xfac_(xfac), sets_(sets), f_(f), d_(d), sums_(sums)
    {
    }
    std::int64_t ncf_;
    double half_, coulomb_, xfac_;
    std::int64_t sets_;
    double* f_;
    const double* d_;
    std::vector<double> sums_;
};

template <Exchange E, bool Many>
class ClosedRows : RowState {
public:

    ClosedRows(const I4View& pairs, std::int64_t ncf, double half, double coulomb, double xfac, std::int64_t nfock,
               double* f, const double* d)
        : RowState(ncf, half, coulomb, xfac, Many ? nfock : 1, f, d, Many ? std::size_t(3 * nfock) : 0),
          pairs_(pairs)
    {
    }

    // Entry (p, q) of the symmetric pair table, 0-based.
    std::int64_t pair(std::int64_t p, std::int64_t q) const { return pairs_.get((q - 1) * ncf_ + p) - 1; }

    // The sum of F(pr) over the rows between start and finish; for one set it
    // travels by value so that stores into F cannot be taken to change it.
    double start_pair()
    {
        if constexpr (Many)
            std::fill_n(sums_.begin(), sets_, 0.0);
        return 0.0;
    }
    void finish_pair(std::int64_t pr, double sum)
    {
        if constexpr (Many) {
            for (std::int64_t s = 0; s < sets_; ++s)
                f_[pr * sets_ + s] += sums_[std::size_t(s)];
        } else {
            f_[pr] += sum;
        }
    }

    // The values v[0], v[stride], ... of the row n = n0 + 1, ..., n0 + len;
    // returns the pair's sum with the row's terms added.
    double row(const double* v, std::int64_t stride, std::int64_t len, std::int64_t p, std::int64_t r,
               std::int64_t pr, std::int64_t m, std::int64_t n0, double sum_pr)
    {
        [[maybe_unused]] const std::int64_t pm = E == Exchange::none ? 0 : pair(p, m);
        [[maybe_unused]] const std::int64_t rm = E == Exchange::none ? 0 : pair(r, m);
        const std::int64_t col_m = (m - 1) * ncf_, col_p = (p - 1) * ncf_, col_r = (r - 1) * ncf_;
        // Members copied to locals: a store into F could otherwise be taken
        // to change them.
        const std::int64_t sets = sets_;
        const double half = half_, coulomb = coulomb_, xfac = xfac_;
        double* const f = f_;
        const double* const d = d_;
        double* const s_pr = Many ? sums_.data() : nullptr;
        double* const s_pm = Many ? s_pr + sets : nullptr;
        double* const s_rm = Many ? s_pm + sets : nullptr;
        if constexpr (Many && E != Exchange::none) {
            std::fill_n(s_pm, sets, 0.0);
            std::fill_n(s_rm, sets, 0.0);
        }
        double sum_pm = 0.0, sum_rm = 0.0;
        // The density is never the matrix being built: its fixed elements
        // are read once a row, not after every store into F.
        const double d_pr = Many ? 0.0 : d[pr];
        [[maybe_unused]] const double d_pm = Many || E == Exchange::none ? 0.0 : d[pm];
        [[maybe_unused]] const double d_rm = Many || E == Exchange::none ? 0.0 : d[rm];
        for (std::int64_t t = 1; t <= len; ++t, v += stride) {
            const double x = *v;
            if (negligible(x, half))
                continue;
            const std::int64_t n = n0 + t;
            const double xc = coulomb * x;
            const std::int64_t mn = pairs_.get(col_m + n) - 1;
            if constexpr (E == Exchange::none) {
                if constexpr (Many) {
                    for (std::int64_t s = 0; s < sets; ++s) {
                        s_pr[s] += xc * d[mn * sets + s];
                        f[mn * sets + s] += xc * d[pr * sets + s];
                    }
                } else {
                    sum_pr += xc * d[mn];
                    f[mn] += xc * d_pr;
                }
            } else {
                const double xx = exchange_value<E>(x, xfac);
                const std::int64_t rn = pairs_.get(col_r + n) - 1;
                const std::int64_t pn = pairs_.get(col_p + n) - 1;
                if constexpr (Many) {
                    for (std::int64_t s = 0; s < sets; ++s) {
                        s_pr[s] += xc * d[mn * sets + s];
                        f[mn * sets + s] += xc * d[pr * sets + s];
                        s_pm[s] += xx * d[rn * sets + s];
                        f[rn * sets + s] -= xx * d[pm * sets + s];
                        s_rm[s] += xx * d[pn * sets + s];
                        f[pn * sets + s] -= xx * d[rm * sets + s];
                    }
                } else {
                    six_terms(xc, xx, d[mn], d[rn], d[pn], d_pr, d_pm, d_rm, f[mn], f[rn], f[pn], sum_pr, sum_pm,
                              sum_rm);
                }
            }
        }
        if constexpr (E != Exchange::none) {
            if constexpr (Many) {
                for (std::int64_t s = 0; s < sets; ++s) {
                    f[pm * sets + s] -= s_pm[s];
                    f[rm * sets + s] -= s_rm[s];
                }
            } else {
                f[pm] -= sum_pm;
                f[rm] -= sum_rm;
            }
        }
        return sum_pr;
    }

    // The rows m = m0 + 1, ..., m0 + count, each of len values.
    double row_set(const double* v, std::int64_t stride, std::int64_t count, std::int64_t len, std::int64_t p,
                   std::int64_t r, std::int64_t pr, std::int64_t m0, std::int64_t n0, double sum_pr)
    {
        for (std::int64_t e = 1; e <= count; ++e, v += stride * len)
            sum_pr = row(v, stride, len, p, r, pr, m0 + e, n0, sum_pr);
        return sum_pr;
    }

private:
    const I4View& pairs_;
};

// The packed triangles, reached through the pair table.
struct PackedTarget {
    const I4View& pairs;
    double* f;
    const double* d;
    template <Exchange E, bool Many>
    ClosedRows<E, Many> rows(std::int64_t ncf, double half, double coulomb, double xfac, std::int64_t nfock) const
    {
        return ClosedRows<E, Many>(pairs, ncf, half, coulomb, xfac, nfock, f, d);
    }
};

// The Coulomb terms of the values t, ..., len - 1 of a row in the squares,
// one at a time.
inline double coulomb_terms(const double* v, std::int64_t stride, std::int64_t t, std::int64_t len, double half,
                            double coulomb, const double* dm, double* fm, double d_pr, double sum_pr)
{
    for (; t < len; ++t) {
        const double x = v[t * stride];
        if (negligible(x, half))
            continue;
        const double xc = coulomb * x;
        sum_pr += xc * dm[t];
        fm[t] += xc * d_pr;
    }
    return sum_pr;
}

// The rows of one set in the squares: F(pr) and D(pr) stand at the square
// position pr, the rows of m, p and r start at n0 + 1 of their square rows
// and run contiguously. Two values are taken at a time as the two lanes of
// a vector; a negligible value is replaced by an exact zero, whose terms
// change nothing, instead of being skipped. Each lane sums its own
// integrals and the lanes are added at the row's end.
template <Exchange E>
double square_row(const double* v, std::int64_t stride, std::int64_t len, double half, double coulomb, double xfac,
                  double* f, const double* d, std::int64_t ncf, std::int64_t p, std::int64_t r, std::int64_t pr,
                  std::int64_t m, std::int64_t n0, double sum_pr)
{
    using lanes::D2;
    using I2 = std::int64_t __attribute__((vector_size(16)));
    const std::int64_t row_m = (m - 1) * ncf + n0, row_p = (p - 1) * ncf + n0, row_r = (r - 1) * ncf + n0;
    double* const fm = f + row_m;
    const double* const dm = d + row_m;
    const double d_pr = d[pr];
    const D2 half2 = {half, half}, coulomb2 = {coulomb, coulomb};
    const I2 magnitude = {0x7fffffffffffffff, 0x7fffffffffffffff};
    D2 s_pr = {0.0, 0.0};
    const D2 d_pr2 = {d_pr, d_pr};
    std::int64_t t = 0;
    if constexpr (E == Exchange::none) {
        for (; t + 2 <= len; t += 2) {
            D2 x = {v[t * stride], v[(t + 1) * stride]};
            x = D2(I2(x) & (D2(I2(x) & magnitude) > half2));
            const D2 xc = coulomb2 * x;
            s_pr += xc * lanes::load(dm + t);
            lanes::store(fm + t, lanes::load(fm + t) + xc * d_pr2);
        }
        sum_pr += s_pr[0] + s_pr[1];
        return coulomb_terms(v, stride, t, len, half, coulomb, dm, fm, d_pr, sum_pr);
    } else {
        double* const fp = f + row_p;
        double* const fr = f + row_r;
        const double* const dp = d + row_p;
        const double* const dr = d + row_r;
        const std::int64_t pm = (p - 1) * ncf + m - 1, rm = (r - 1) * ncf + m - 1;
        const double d_pm = d[pm], d_rm = d[rm];
        const D2 d_pm2 = {d_pm, d_pm}, d_rm2 = {d_rm, d_rm};
        [[maybe_unused]] const D2 xfac2 = {xfac, xfac};
        D2 s_pm = {0.0, 0.0}, s_rm = {0.0, 0.0};
        for (; t + 2 <= len; t += 2) {
            D2 x = {v[t * stride], v[(t + 1) * stride]};
            x = D2(I2(x) & (D2(I2(x) & magnitude) > half2));
            const D2 xc = coulomb2 * x;
            D2 xx = x;
            if constexpr (E == Exchange::scaled)
                xx = xfac2 * x;
            s_pr += xc * lanes::load(dm + t);
            lanes::store(fm + t, lanes::load(fm + t) + xc * d_pr2);
            s_pm += xx * lanes::load(dr + t);
            lanes::store(fr + t, lanes::load(fr + t) - xx * d_pm2);
            s_rm += xx * lanes::load(dp + t);
            lanes::store(fp + t, lanes::load(fp + t) - xx * d_rm2);
        }
        sum_pr += s_pr[0] + s_pr[1];
        double sum_pm = s_pm[0] + s_pm[1], sum_rm = s_rm[0] + s_rm[1];
        for (; t < len; ++t) {
            const double x = v[t * stride];
            if (negligible(x, half))
                continue;
            six_terms(coulomb * x, exchange_value<E>(x, xfac), dm[t], dr[t], dp[t], d_pr, d_pm, d_rm, fm[t], fr[t],
                      fp[t], sum_pr, sum_pm, sum_rm);
        }
        f[pm] -= sum_pm;
        f[rm] -= sum_rm;
        return sum_pr;
    }
}

// The rows m = m0 + 1, ..., m0 + count of one set, each along n = n0 + 1,
// ..., n0 + len, for one pair (p r). D(pn) and D(rn) are the same in every
// row and are read once; the terms of F(pn) and F(rn) are summed over the
// rows on the stack and added once. Rows longer than the stack room go one
// by one.
template <Exchange E>
double square_row_set(const double* v, std::int64_t stride, std::int64_t count, std::int64_t len, double half,
                      double coulomb, double xfac, double* f, const double* d, std::int64_t ncf, std::int64_t p,
                      std::int64_t r, std::int64_t pr, std::int64_t m0, std::int64_t n0, double sum_pr)
{
    constexpr std::int64_t room = 8;
    if (len > room) {
        for (std::int64_t e = 1; e <= count; ++e, v += stride * len)
            sum_pr = square_row<E>(v, stride, len, half, coulomb, xfac, f, d, ncf, p, r, pr, m0 + e, n0, sum_pr);
        return sum_pr;
    }
    const std::int64_t row_p = (p - 1) * ncf + n0, row_r = (r - 1) * ncf + n0;
    std::array<double, room> dp{}, dr{}, fp{}, fr{};
    for (std::int64_t t = 0; t < len; ++t) {
        dp[std::size_t(t)] = d[row_p + t];
        dr[std::size_t(t)] = d[row_r + t];
    }
    const double d_pr = d[pr];
    for (std::int64_t e = 1; e <= count; ++e, v += stride * len) {
        const std::int64_t m = m0 + e;
        const std::int64_t row_m = (m - 1) * ncf + n0;
        double* const fm = f + row_m;
        const double* const dm = d + row_m;
        if constexpr (E == Exchange::none) {
            sum_pr = coulomb_terms(v, stride, 0, len, half, coulomb, dm, fm, d_pr, sum_pr);
            continue;
        } else {
            const std::int64_t pm = (p - 1) * ncf + m - 1, rm = (r - 1) * ncf + m - 1;
            const double d_pm = d[pm], d_rm = d[rm];
            double sum_pm = 0.0, sum_rm = 0.0;
            for (std::int64_t t = 0; t < len; ++t) {
                const double x = v[t * stride];
                if (negligible(x, half))
                    continue;
                const auto k = std::size_t(t);
                const double xc = coulomb * x;
                const double xx = exchange_value<E>(x, xfac);
                sum_pr += xc * dm[t];
                fm[t] += xc * d_pr;
                sum_pm += xx * dr[k];
                fr[k] += xx * d_pm;
                sum_rm += xx * dp[k];
                fp[k] += xx * d_rm;
            }
            f[pm] -= sum_pm;
            f[rm] -= sum_rm;
        }
    }
    if constexpr (E != Exchange::none) {
        for (std::int64_t t = 0; t < len; ++t) {
            f[row_r + t] -= fr[std::size_t(t)];
            f[row_p + t] -= fp[std::size_t(t)];
        }
    }
    return sum_pr;
}

// The walk's rows in the squares. Several sets run the one-set row over
// each set's squares in turn, so every set gets the numbers a one-set
// build of its density gets.
template <Exchange E, bool Many>
class SquareRows : RowState {
public:

    SquareRows(std::int64_t ncf, double half, double coulomb, double xfac, std::int64_t nfock, double* f,
               const double* d)
        : RowState(ncf, half, coulomb, xfac, Many ? nfock : 1, f, d, Many ? std::size_t(nfock) : 0)
    {
    }

    std::int64_t pair(std::int64_t p, std::int64_t q) const { return (p - 1) * ncf_ + q - 1; }

    double start_pair()
    {
        if constexpr (Many)
            std::fill(sums_.begin(), sums_.end(), 0.0);
        return 0.0;
    }
    void finish_pair(std::int64_t pr, double sum)
    {
        if constexpr (Many) {
            for (std::int64_t s = 0; s < sets_; ++s)
                f_[s * ncf_ * ncf_ + pr] += sums_[std::size_t(s)];
        } else {
            f_[pr] += sum;
        }
    }

    double row(const double* v, std::int64_t stride, std::int64_t len, std::int64_t p, std::int64_t r,
               std::int64_t pr, std::int64_t m, std::int64_t n0, double sum_pr)
    {
        if constexpr (Many) {
            const std::int64_t nn = ncf_ * ncf_;
            for (std::int64_t s = 0; s < sets_; ++s)
                sums_[std::size_t(s)] = square_row<E>(v, stride, len, half_, coulomb_, xfac_, f_ + s * nn,
                                                      d_ + s * nn, ncf_, p, r, pr, m, n0, sums_[std::size_t(s)]);
            return 0.0;
        } else {
            return square_row<E>(v, stride, len, half_, coulomb_, xfac_, f_, d_, ncf_, p, r, pr, m, n0, sum_pr);
        }
    }

    double row_set(const double* v, std::int64_t stride, std::int64_t count, std::int64_t len, std::int64_t p,
                   std::int64_t r, std::int64_t pr, std::int64_t m0, std::int64_t n0, double sum_pr)
    {
        if constexpr (Many) {
            const std::int64_t nn = ncf_ * ncf_;
            for (std::int64_t s = 0; s < sets_; ++s)
                sums_[std::size_t(s)] =
                    square_row_set<E>(v, stride, count, len, half_, coulomb_, xfac_, f_ + s * nn, d_ + s * nn, ncf_, p,
                                      r, pr, m0, n0, sums_[std::size_t(s)]);
            return 0.0;
        } else {
            return square_row_set<E>(v, stride, count, len, half_, coulomb_, xfac_, f_, d_, ncf_, p, r, pr, m0, n0,
                                     sum_pr);
        }
    }
};

struct SquareTarget {
    FockSquares& squares;
    template <Exchange E, bool Many>
    SquareRows<E, Many> rows(std::int64_t ncf, double half, double coulomb, double xfac, std::int64_t nfock) const
    {
        return SquareRows<E, Many>(ncf, half, coulomb, xfac, nfock, squares.f(), squares.d());
    }
};

// One quartet's rows; its component c at v[stride c].
template <class Rows>
void closed_quartet(const std::int32_t* o, const double* v, std::int64_t stride, std::int64_t s1, std::int64_t s2,
                    std::int64_t s3, std::int64_t s4, Rows& rows)
{
    if (s3 == 1 && s4 == 1) {
        // One function in positions 3 and 4: rows along j, the pair kl.
        const std::int64_t k = o[2] + 1, l = o[3] + 1;
        const std::int64_t kl = rows.pair(k, l);
        double sum = rows.start_pair();
        for (std::int64_t a = 1; a <= s1; ++a, v += stride * s2)
            sum = rows.row(v, stride, s2, k, l, kl, o[0] + a, o[1], sum);
        rows.finish_pair(kl, sum);
        return;
    }
    for (std::int64_t a = 1; a <= s1; ++a) {
        const std::int64_t i = o[0] + a;
        for (std::int64_t bb = 1; bb <= s2; ++bb) {
            const std::int64_t j = o[1] + bb;
            const std::int64_t ij = rows.pair(i, j);
            double sum = rows.start_pair();
            if (s4 == 1) {
                sum = rows.row(v, stride, s3, i, j, ij, o[3] + 1, o[2], sum);
                v += stride * s3;
            } else {
                sum = rows.row_set(v, stride, s3, s4, i, j, ij, o[2], o[3], sum);
                v += stride * s3 * s4;
            }
            rows.finish_pair(ij, sum);
        }
    }
}

// Quartet by quartet, in the block's order.
template <class Rows>
void closed_walk(const BlockShape& b, std::int64_t s4, Rows& rows)
{
    const std::int64_t s1 = b.sizes[0], s2 = b.sizes[1], s3 = b.sizes[2];
    const std::int64_t slab = b.nq * b.nc;
    const std::int64_t nq = b.nq;
    for (std::int64_t q = 0; q < nq; ++q) {
        const std::int64_t count = b.counts[std::size_t(q)];
        for (std::int64_t g = 0; g < count; ++g)
            closed_quartet(b.offsets.data() + 4 * (q * b.ng + g), b.values.data() + q + slab * g, nq, s1, s2, s3, s4,
                           rows);
    }
}

// The one closed-shell kernel: every closed-shell member of the three
// families is one instantiation of it. The table-driven members keep their
// size limit; without a position-4 table only the s1 s2 s3 leading
// components are walked, whatever the position-4 size claims.
template <Exchange E, Walk W, class Target>
void closed_kernel(double xfac, std::int64_t nfock, const BlockShape& b, const Target& target)
{
    if (nfock < 1)
        return;
    double coulomb = 4.0;
    double half = 0.5;
    if constexpr (W == Walk::named) {
        coulomb = rgetrval("four");
        half = rgetrval("half");
    }
    std::int64_t s4 = b.sizes[3];
    if constexpr (W == Walk::table3 || W == Walk::table4) {
        const std::int64_t n = std::int64_t(b.sizes[0]) * b.sizes[1] * b.sizes[2] * b.sizes[3];
        if (n > max_table_components) {
            not_here();
            return;
        }
        if (W == Walk::table3)
            s4 = n == 0 ? 0 : 1;
    }
    if (nfock == 1) {
        auto rows = target.template rows<E, false>(b.ncf, half, coulomb, xfac, 1);
        closed_walk(b, s4, rows);
    } else {
        auto rows = target.template rows<E, true>(b.ncf, half, coulomb, xfac, nfock);
        closed_walk(b, s4, rows);
    }
}

// The one open-shell kernel (literals 2 and 0.5 in every walk).
template <Exchange E, Walk W>
void open_kernel(double xfac, const BlockShape& b, const I4View& pairs, std::span<double> fa, std::span<double> fb,
                 std::span<const double> da, std::span<const double> db, std::span<const double> dc)
{
    walk<W>(b, pairs, 0.5, Open<E>{fa.data(), fb.data(), da.data(), db.data(), dc.data(), xfac});
}

} // namespace

// Hartree-Fock.

void fhfblk1(std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::full, Walk::table3>(1.0, 1, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fhfblk3(std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::full, Walk::table4>(1.0, 1, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fhfblk2(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::full, Walk::table3>(1.0, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fhfblk4(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::full, Walk::table4>(1.0, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fhfbig(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::full, Walk::named>(1.0, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fuhfblk1(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::full, Walk::table3>(1.0, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, da, db, dc);
}

void fuhfblk3(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::full, Walk::table4>(1.0, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, da, db, dc);
}

void fuhfbig(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::full, Walk::loops>(1.0, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, da, db, dc);
}

// Hybrid DFT: fhybblk1 serves any number of sets, fhybblk3 walks nested
// loops without a size limit.

void fhybblk1(double x, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::scaled, Walk::table3>(x, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fhybblk3(double x, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::scaled, Walk::loops>(x, 1, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fhybblk4(double x, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::scaled, Walk::table4>(x, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fhybbig(double x, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::scaled, Walk::named>(x, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fuhybblk1(double x, std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::scaled, Walk::table3>(x, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, da, db, dc);
}

void fuhybblk3(double x, std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::scaled, Walk::table4>(x, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, da, db, dc);
}

void fuhybbig(double x, std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::scaled, Walk::loops>(x, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, da, db, dc);
}

// Pure DFT: Coulomb only; fcoulblk3 is table-driven and refuses large blocks.

void fcoulblk1(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::none, Walk::table3>(1.0, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fcoulblk3(std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::none, Walk::table4>(1.0, 1, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fcoulblk4(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::none, Walk::table4>(1.0, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fcoulbig(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    closed_kernel<Exchange::none, Walk::named>(1.0, nfock, shape(ncf, values, nq, ng, nc, offsets, sizes, counts),
                                               PackedTarget{pairs, f.data(), d.data()});
}

void fucoulblk1(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> dt, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::none, Walk::table3>(0.0, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, dt, dt, dt);
}

void fucoulblk3(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> dt, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::none, Walk::table4>(0.0, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, dt, dt, dt);
}

void fucoulbig(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> dt, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts)
{
    open_kernel<Exchange::none, Walk::loops>(0.0, shape(ncf, values, nq, ng, nc, offsets, sizes, counts), pairs, fa, fb, dt, dt, dt);
}

FockFamily fock_family(std::int32_t idft, double x)
{
    if (idft == 0)
        return FockFamily::hf;
    return x == 0.0 ? FockFamily::pure : FockFamily::hybrid;
}

HfKernel hfkernel_choice(FockFamily family, bool rhf, std::int64_t nfock, std::span<const std::int32_t> sizes)
{
    using K = HfKernel;
    const std::int64_t n = std::int64_t(sizes[0]) * sizes[1] * sizes[2] * sizes[3];
    // Members by family: big closed/open, s4 = 1 several sets, s4 = 1
    // closed/open, one set closed/open, several sets.
    struct Row {
        K big, big_open, one_many, one, one_open, three, three_open, four;
    };
    static constexpr Row rows[] = {
        {K::fhfbig, K::fuhfbig, K::fhfblk2, K::fhfblk1, K::fuhfblk1, K::fhfblk3, K::fuhfblk3, K::fhfblk4},
        {K::fhybbig, K::fuhybbig, K::fhybblk1, K::fhybblk1, K::fuhybblk1, K::fhybblk3, K::fuhybblk3, K::fhybblk4},
        {K::fcoulbig, K::fucoulbig, K::fcoulblk1, K::fcoulblk1, K::fucoulblk1, K::fcoulblk3, K::fucoulblk3,
         K::fcoulblk4},
    };
    const Row& r = rows[static_cast<int>(family)];
    if (n > max_table_components)
        return rhf ? r.big : r.big_open;
    if (sizes[3] <= 1) {
        // Hartree-Fock has a separate several-set member; the hybrid and
        // pure ones serve any number of sets of a closed shell.
        if (nfock > 1 && (rhf || family == FockFamily::hf))
            return r.one_many;
        return rhf ? r.one : r.one_open;
    }
    if (nfock == 1)
        return rhf ? r.three : r.three_open;
    return r.four;
}

HfKernel hfkernel_choice(bool rhf, std::int64_t nfock, std::span<const std::int32_t> sizes)
{
    return hfkernel_choice(FockFamily::hf, rhf, nfock, sizes);
}

void hfkernel(FockFamily family, double x, bool rhf, std::int64_t nfock, std::int64_t ncf,
              std::span<const double> values, std::span<double> fa, std::span<double> fb,
              std::span<const double> da, std::span<const double> db, std::span<const double> dc,
              const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts)
{
#define ZAM_BLOCK pairs, nq, ng, nc, offsets, sizes, counts
    switch (hfkernel_choice(family, rhf, nfock, sizes)) {
    case HfKernel::fhfblk1: fhfblk1(ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fhfblk2: fhfblk2(nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fhfblk3: fhfblk3(ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fhfblk4: fhfblk4(nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fhfbig: fhfbig(nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fuhfblk1: fuhfblk1(ncf, values, fa, fb, da, db, dc, ZAM_BLOCK); break;
    case HfKernel::fuhfblk3: fuhfblk3(ncf, values, fa, fb, da, db, dc, ZAM_BLOCK); break;
    case HfKernel::fuhfbig: fuhfbig(ncf, values, fa, fb, da, db, dc, ZAM_BLOCK); break;
    case HfKernel::fhybblk1: fhybblk1(x, nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fhybblk3: fhybblk3(x, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fhybblk4: fhybblk4(x, nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fhybbig: fhybbig(x, nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fuhybblk1: fuhybblk1(x, ncf, values, fa, fb, da, db, dc, ZAM_BLOCK); break;
    case HfKernel::fuhybblk3: fuhybblk3(x, ncf, values, fa, fb, da, db, dc, ZAM_BLOCK); break;
    case HfKernel::fuhybbig: fuhybbig(x, ncf, values, fa, fb, da, db, dc, ZAM_BLOCK); break;
    case HfKernel::fcoulblk1: fcoulblk1(nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fcoulblk3: fcoulblk3(ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fcoulblk4: fcoulblk4(nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fcoulbig: fcoulbig(nfock, ncf, values, fa, da, ZAM_BLOCK); break;
    case HfKernel::fucoulblk1: fucoulblk1(ncf, values, fa, fb, dc, ZAM_BLOCK); break;
    case HfKernel::fucoulblk3: fucoulblk3(ncf, values, fa, fb, dc, ZAM_BLOCK); break;
    case HfKernel::fucoulbig: fucoulbig(ncf, values, fa, fb, dc, ZAM_BLOCK); break;
    }
#undef ZAM_BLOCK
}

void hfkernel(bool rhf, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> fa,
              std::span<double> fb, std::span<const double> da, std::span<const double> db,
              std::span<const double> dc, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts)
{
    hfkernel(FockFamily::hf, 1.0, rhf, nfock, ncf, values, fa, fb, da, db, dc, pairs, nq, ng, nc, offsets, sizes,
             counts);
}

template <class Fn>
void FockSquares::each(Fn&& fn) const
{
    for (std::int64_t s = 0; s < nfock_; ++s) {
        std::int64_t k = s;
        for (std::int64_t a = 0; a < ncf_; ++a)
            for (std::int64_t b = 0; b <= a; ++b, k += nfock_)
                fn(s, a, b, std::size_t(k));
    }
}

FockSquares::FockSquares(std::int64_t ncf, std::int64_t nfock, std::span<const double> d, std::span<const double> f)
    : ncf_(ncf), nfock_(nfock), d_(std::size_t(nfock * ncf * ncf)), f_(std::size_t(nfock * ncf * ncf), 0.0)
{
    set_density(d);
    each([&](std::int64_t s, std::int64_t a, std::int64_t b, std::size_t k) {
        f_[std::size_t(s * ncf_ * ncf_ + a * ncf_ + b)] = f[k];
    });
}

void FockSquares::set_density(std::span<const double> d)
{
    each([&](std::int64_t s, std::int64_t a, std::int64_t b, std::size_t k) {
        double* const sq = d_.data() + s * ncf_ * ncf_;
        sq[a * ncf_ + b] = sq[b * ncf_ + a] = d[k];
    });
}

double FockSquares::folded(std::int64_t s, std::int64_t a, std::int64_t b) const
{
    const double* const sq = f_.data() + s * ncf_ * ncf_;
    return a == b ? sq[a * ncf_ + a] : sq[a * ncf_ + b] + sq[b * ncf_ + a];
}

void FockSquares::write_to(std::span<double> f) const
{
    each([&](std::int64_t s, std::int64_t a, std::int64_t b, std::size_t k) { f[k] = folded(s, a, b); });
}

bool FockSquares::written_to(std::span<const double> f) const
{
    if (std::int64_t(f.size()) < nfock_ * ncf_ * (ncf_ + 1) / 2)
        return false;
    bool same = true;
    each([&](std::int64_t s, std::int64_t a, std::int64_t b, std::size_t k) {
        same = same && f[k] == folded(s, a, b);
    });
    return same;
}

void hfkernel(FockFamily family, double x, FockSquares& squares, std::span<const double> values, std::int64_t nq,
              std::int64_t ng, std::int64_t nc, std::span<const std::int32_t> offsets,
              std::span<const std::int32_t> sizes, std::span<const std::int32_t> counts)
{
    const BlockShape b = shape(squares.ncf(), values, nq, ng, nc, offsets, sizes, counts);
    const SquareTarget t{squares};
    const std::int64_t nfock = squares.nfock();
    using E = Exchange;
    switch (hfkernel_choice(family, true, nfock, sizes)) {
    case HfKernel::fhfblk1:
    case HfKernel::fhfblk2: closed_kernel<E::full, Walk::table3>(1.0, nfock, b, t); break;
    case HfKernel::fhfblk3:
    case HfKernel::fhfblk4: closed_kernel<E::full, Walk::table4>(1.0, nfock, b, t); break;
    case HfKernel::fhfbig: closed_kernel<E::full, Walk::named>(1.0, nfock, b, t); break;
    case HfKernel::fhybblk1: closed_kernel<E::scaled, Walk::table3>(x, nfock, b, t); break;
    case HfKernel::fhybblk3: closed_kernel<E::scaled, Walk::loops>(x, nfock, b, t); break;
    case HfKernel::fhybblk4: closed_kernel<E::scaled, Walk::table4>(x, nfock, b, t); break;
    case HfKernel::fhybbig: closed_kernel<E::scaled, Walk::named>(x, nfock, b, t); break;
    case HfKernel::fcoulblk1: closed_kernel<E::none, Walk::table3>(1.0, nfock, b, t); break;
    case HfKernel::fcoulblk3:
    case HfKernel::fcoulblk4: closed_kernel<E::none, Walk::table4>(1.0, nfock, b, t); break;
    case HfKernel::fcoulbig: closed_kernel<E::none, Walk::named>(1.0, nfock, b, t); break;
    default: not_here(); break;
    }
}

} // namespace zam
