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
#include <type_traits>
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

// The cut-off and Coulomb factor of a walk and the position-4 size it
// walks: the table-driven members keep their size limit, and without a
// position-4 table only the s1 s2 s3 leading components are walked,
// whatever the position-4 size claims. False: the block adds nothing.
template <Walk W>
bool walk_factors(const BlockShape& b, double& coulomb, double& half, std::int64_t& s4)
{
    coulomb = 4.0;
    half = 0.5;
    if constexpr (W == Walk::named) {
        coulomb = rgetrval("four");
        half = rgetrval("half");
    }
    s4 = b.sizes[3];
    if constexpr (W == Walk::table3 || W == Walk::table4) {
        const std::int64_t n = std::int64_t(b.sizes[0]) * b.sizes[1] * b.sizes[2] * b.sizes[3];
        if (n > max_table_components) {
            not_here();
            return false;
        }
        if (W == Walk::table3)
            s4 = n == 0 ? 0 : 1;
    }
    return true;
}

// The one closed-shell kernel of the packed triangles: every closed-shell
// member of the three families is one instantiation of it.
template <Exchange E, Walk W>
void closed_kernel(double xfac, std::int64_t nfock, const BlockShape& b, const PackedTarget& target)
{
    if (nfock < 1)
        return;
    double coulomb = 0.0, half = 0.0;
    std::int64_t s4 = 0;
    if (!walk_factors<W>(b, coulomb, half, s4))
        return;
    if (nfock == 1) {
        auto rows = target.template rows<E, false>(b.ncf, half, coulomb, xfac, 1);
        closed_walk(b, s4, rows);
    } else {
        auto rows = target.template rows<E, true>(b.ncf, half, coulomb, xfac, nfock);
        closed_walk(b, s4, rows);
    }
}

// The closed-shell kernels in the squares. For a pair (p r) of functions
// of one Coulomb pair of shells, the rows run along n over one shell of the
// other pair and are repeated over m, its partner: F(mn) += c x D(pr),
// F(pr) += c x D(mn), and the exchange terms F(pm), F(rn), F(rm), F(pn).
// Along n the square elements are contiguous. Which shell of the quartet
// gives n is chosen per block (see orient); the sums are formed in lanes
// of four and a negligible value is replaced by an exact zero, whose terms
// change nothing, instead of being skipped: on real blocks about half of a
// quartet's values are negligible, scattered over its components, and a
// branch per value costs more than the masked work.

using lanes::D2;
using lanes::D4;
using I2 = std::int64_t __attribute__((vector_size(16)));
using I4 = std::int64_t __attribute__((vector_size(32)));

// Four lanes as two SSE2 pairs: the portable copy of the four-lane kernels.
// Each lane does what the same lane of a D4 does, in the same order, so the
// two copies give the same bits.
struct Quad {
    D2 lo, hi;
};
inline Quad operator+(Quad a, Quad b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Quad operator-(Quad a, Quad b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline Quad operator*(Quad a, Quad b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline Quad& operator+=(Quad& a, Quad b) { return a = a + b; }

// The lane operations of the two copies. load, store and gather move the
// first k (1 to 4) lanes and leave the others zero or unwritten; keep
// replaces a value at or below half in magnitude (or NaN, for which the
// compare is false) by +0; sum adds the lanes in one fixed order,
// (v0 + v1) + (v2 + v3), and the others form the same sums of several
// vectors in lanes: pair_sums(a, b) is [a0 + a1, b0 + b1, a2 + a3, b2 + b3],
// join of two such gives the four sums of its four vectors, and two_sums
// the sums of two.
struct Portable {
    using V = Quad;
    static V splat(double x) { return {D2{x, x}, D2{x, x}}; }
    static V load(const double* p, std::int64_t k)
    {
        switch (k) {
        case 4: return {lanes::load(p), lanes::load(p + 2)};
        case 3: return {lanes::load(p), D2{p[2], 0.0}};
        case 2: return {lanes::load(p), D2{0.0, 0.0}};
        default: return {D2{p[0], 0.0}, D2{0.0, 0.0}};
        }
    }
    static void store(double* p, V v, std::int64_t k)
    {
        switch (k) {
        case 4: lanes::store(p, v.lo); lanes::store(p + 2, v.hi); break;
        case 3: lanes::store(p, v.lo); p[2] = v.hi[0]; break;
        case 2: lanes::store(p, v.lo); break;
        default: p[0] = v.lo[0]; break;
        }
    }
    static V gather(const double* v, std::int64_t s, std::int64_t k)
    {
        return {D2{v[0], k > 1 ? v[s] : 0.0}, D2{k > 2 ? v[2 * s] : 0.0, k > 3 ? v[3 * s] : 0.0}};
    }
    static V keep(V x, V half)
    {
        const I2 magnitude = {0x7fffffffffffffff, 0x7fffffffffffffff};
        return {D2(I2(x.lo) & (D2(I2(x.lo) & magnitude) > half.lo)),
                D2(I2(x.hi) & (D2(I2(x.hi) & magnitude) > half.hi))};
    }
    static double sum(V v) { return (v.lo[0] + v.lo[1]) + (v.hi[0] + v.hi[1]); }
    static V pair_sums(V a, V b)
    {
        return {D2{a.lo[0], b.lo[0]} + D2{a.lo[1], b.lo[1]}, D2{a.hi[0], b.hi[0]} + D2{a.hi[1], b.hi[1]}};
    }
    static V join(V ab, V cd) { return {ab.lo + ab.hi, cd.lo + cd.hi}; }
    static D2 two_sums(V a, V b)
    {
        const V ab = pair_sums(a, b);
        return ab.lo + ab.hi;
    }
};

struct Wide {
    using V = D4;
    ZAM_WIDE_KERNEL static V splat(double x) { return D4{x, x, x, x}; }
    ZAM_WIDE_KERNEL static V load(const double* p, std::int64_t k)
    {
        switch (k) {
        case 4: return lanes::load<D4>(p);
        case 3: return D4{p[0], p[1], p[2], 0.0};
        case 2: return D4{p[0], p[1], 0.0, 0.0};
        default: return D4{p[0], 0.0, 0.0, 0.0};
        }
    }
    ZAM_WIDE_KERNEL static void store(double* p, V v, std::int64_t k)
    {
        switch (k) {
        case 4: lanes::store(p, v); break;
        case 3: lanes::store(p, D2{v[0], v[1]}); p[2] = v[2]; break;
        case 2: lanes::store(p, D2{v[0], v[1]}); break;
        default: p[0] = v[0]; break;
        }
    }
    ZAM_WIDE_KERNEL static V gather(const double* v, std::int64_t s, std::int64_t k)
    {
        return D4{v[0], k > 1 ? v[s] : 0.0, k > 2 ? v[2 * s] : 0.0, k > 3 ? v[3 * s] : 0.0};
    }
    ZAM_WIDE_KERNEL static V keep(V x, V half)
    {
        const I4 magnitude = {0x7fffffffffffffff, 0x7fffffffffffffff, 0x7fffffffffffffff, 0x7fffffffffffffff};
        return D4(I4(x) & (D4(I4(x) & magnitude) > half));
    }
    ZAM_WIDE_KERNEL static double sum(V v) { return (v[0] + v[1]) + (v[2] + v[3]); }
    ZAM_WIDE_KERNEL static V pair_sums(V a, V b)
    {
        const I4 even = {0, 4, 2, 6}, odd = {1, 5, 3, 7};
        return __builtin_shuffle(a, b, even) + __builtin_shuffle(a, b, odd);
    }
    ZAM_WIDE_KERNEL static V join(V ab, V cd)
    {
        const I4 low = {0, 1, 4, 5}, high = {2, 3, 6, 7};
        return __builtin_shuffle(ab, cd, low) + __builtin_shuffle(ab, cd, high);
    }
    ZAM_WIDE_KERNEL static D2 two_sums(V a, V b)
    {
        const D4 ab = pair_sums(a, b);
        return D2{ab[0], ab[1]} + D2{ab[2], ab[3]};
    }
};

// The shells of a block as the square rows see them: n along the rows, m
// the rows' partner, (p r) the other Coulomb pair; sizes and value strides.
struct SquareShape {
    int pos_p, pos_r, pos_m, pos_n;
    std::int64_t np, nr, count, len;
    std::int64_t pstride, rstride, mstride, nstride;
};

// The factors and one set's squares.
struct SquareSet {
    double* f;
    const double* d;
    std::int64_t ncf;
    double half, coulomb, xfac;
};

// Longest rows are not always the cheapest: a row of six functions takes
// two four-lane steps where one of four takes one. The choice weighs the
// work of a step, of a row (its exchange sums and the two density
// elements) and of a pair (its loads and the F rows it writes back), in
// rough instruction counts, and keeps the earliest of l, k, j, i on a tie.
SquareShape orient(const std::array<std::int64_t, 4>& s, std::int64_t nq)
{
    const std::array<std::int64_t, 4> cs = {s[1] * s[2] * s[3], s[2] * s[3], s[3], 1};
    SquareShape best{};
    std::int64_t best_cost = -1;
    for (const int n : {3, 2, 1, 0}) {
        const int m = n ^ 1;
        const int p = n < 2 ? 2 : 0;
        const int r = p + 1;
        const std::int64_t steps = (s[n] + 3) / 4;
        const std::int64_t cost = s[p] * s[r] * (12 + 8 * steps + s[m] * (8 + 20 * steps));
        if (best_cost >= 0 && cost >= best_cost)
            continue;
        best_cost = cost;
        best = {p, r, m, n, s[p], s[r], s[m], s[n], nq * cs[p], nq * cs[r], nq * cs[m], nq * cs[n]};
    }
    return best;
}

// One pair's rows over the functions n0 + 1, ..., n0 + 4 (Steps - 1) +
// last of the row shell; Last > 0 is last known in advance. Returns the
// pair's Coulomb sum. Scaled: the Coulomb factor is 4 and goes on the
// pair's density element and on the pair's sum instead of on each value,
// one product a step fewer with the same bits: a factor 4 is exact
// wherever it is taken, so every product and sum rounds alike. The exchange row sums of four rows go to F together,
// the terms of F(pn) and F(rn) when the pair ends; every store into F
// follows its own load, so elements that coincide (equal shells in a
// quartet) receive all their terms.
template <Exchange E, class L, bool Scaled, int Steps, int Last>
double square_pair(const SquareSet& w, const SquareShape& sh, const double* v, std::int64_t p, std::int64_t r,
                   std::int64_t m0, std::int64_t n0, std::int64_t last)
{
    using V = typename L::V;
    const auto lanes_of = [last](int c) -> std::int64_t {
        if (c + 1 < Steps)
            return 4;
        return Last > 0 ? Last : last;
    };
    const std::int64_t ncf = w.ncf;
    double* const f = w.f;
    const double* const d = w.d;
    const std::int64_t row_p = (p - 1) * ncf, row_r = (r - 1) * ncf;
    const std::int64_t mstride = sh.mstride, nstride = sh.nstride, count = sh.count;
    const V half = L::splat(w.half);
    [[maybe_unused]] const V coulomb = L::splat(w.coulomb);
    [[maybe_unused]] const V xfac = L::splat(w.xfac);
    const V d_pr = L::splat(Scaled ? FockSquares::coulomb_factor * d[row_p + r - 1] : d[row_p + r - 1]);
    // Set lane by lane, not value-initialised: the compiler clears
    // value-initialised arrays with a string store, slow for their size.
    [[maybe_unused]] std::array<V, Steps> dp, dr, fp, fr;
    for (int c = 0; c < Steps; ++c) {
        const auto cc = std::size_t(c);
        dp[cc] = dr[cc] = fp[cc] = fr[cc] = L::splat(0.0);
        if constexpr (E != Exchange::none) {
            dp[cc] = L::load(d + row_p + n0 + 4 * c, lanes_of(c));
            dr[cc] = L::load(d + row_r + n0 + 4 * c, lanes_of(c));
        }
    }
    V s_pr{};
    // Row e: its Coulomb terms and the exchange terms of F(rn) and F(pn);
    // returns the terms of F(pm) and F(rm) in lanes.
    const auto row = [&](std::int64_t e, V& s_pm, V& s_rm) {
        const double* const x_row = v + e * mstride;
        const std::int64_t m = m0 + e + 1;
        const std::int64_t row_m = (m - 1) * ncf + n0;
        [[maybe_unused]] const V d_pm = L::splat(d[row_p + m - 1]), d_rm = L::splat(d[row_r + m - 1]);
        for (int c = 0; c < Steps; ++c) {
            const std::int64_t k = lanes_of(c);
            const auto cc = std::size_t(c);
            const V x = L::keep(L::gather(x_row + 4 * c * nstride, nstride, k), half);
            V xc = x;
            if constexpr (!Scaled)
                xc = coulomb * x;
            s_pr += xc * L::load(d + row_m + 4 * c, k);
            L::store(f + row_m + 4 * c, L::load(f + row_m + 4 * c, k) + xc * d_pr, k);
            if constexpr (E != Exchange::none) {
                V xx = x;
                if constexpr (E == Exchange::scaled)
                    xx = xfac * x;
                // A row's exchange sums start with their first terms, not
                // +0 plus them: the two differ at most in the sign of a
                // zero sum, which F(pm) - sum does not show unless F(pm)
                // is itself -0, as no element of the squares is but for a
                // seed of -0 (sums of terms that cancel are +0).
                s_pm = c == 0 ? xx * dr[cc] : s_pm + xx * dr[cc];
                fr[cc] += xx * d_pm;
                s_rm = c == 0 ? xx * dp[cc] : s_rm + xx * dp[cc];
                fp[cc] += xx * d_rm;
            }
        }
    };
    std::int64_t e = 0;
    for (; e + 4 <= count; e += 4) {
        std::array<V, 4> pm, rm;
        for (int i = 0; i < 4; ++i)
            row(e + i, pm[std::size_t(i)], rm[std::size_t(i)]);
        if constexpr (E != Exchange::none) {
            double* const to_pm = f + row_p + m0 + e;
            L::store(to_pm, L::load(to_pm, 4) - L::join(L::pair_sums(pm[0], pm[1]), L::pair_sums(pm[2], pm[3])), 4);
            double* const to_rm = f + row_r + m0 + e;
            L::store(to_rm, L::load(to_rm, 4) - L::join(L::pair_sums(rm[0], rm[1]), L::pair_sums(rm[2], rm[3])), 4);
        }
    }
    for (; e < count; ++e) {
        V pm{}, rm{};
        row(e, pm, rm);
        if constexpr (E != Exchange::none) {
            const D2 sums = L::two_sums(pm, rm);
            f[row_p + m0 + e] -= sums[0];
            f[row_r + m0 + e] -= sums[1];
        }
    }
    if constexpr (E != Exchange::none) {
        for (int c = 0; c < Steps; ++c) {
            const std::int64_t k = lanes_of(c);
            double* const to_r = f + row_r + n0 + 4 * c;
            L::store(to_r, L::load(to_r, k) - fr[std::size_t(c)], k);
            double* const to_p = f + row_p + n0 + 4 * c;
            L::store(to_p, L::load(to_p, k) - fp[std::size_t(c)], k);
        }
    }
    return Scaled ? FockSquares::coulomb_factor * L::sum(s_pr) : L::sum(s_pr);
}

// The pairs of one quartet (its values from vq, its offsets o) into one
// set's squares. Len > 0 is the row length known in advance; otherwise the
// rows go in pieces of four steps.
template <Exchange E, class L, bool Scaled, int Len>
void square_pairs(const SquareShape& sh, const SquareSet& w, const double* vq, const std::int32_t* o)
{
    constexpr std::int64_t piece = 16;
    const std::int64_t len = sh.len;
    const std::int64_t m0 = o[sh.pos_m], n0 = o[sh.pos_n];
    for (std::int64_t a = 0; a < sh.np; ++a) {
        const std::int64_t p = o[sh.pos_p] + a + 1;
        for (std::int64_t c = 0; c < sh.nr; ++c) {
            const std::int64_t r = o[sh.pos_r] + c + 1;
            const double* v = vq + a * sh.pstride + c * sh.rstride;
            double sum = 0.0;
            if constexpr (Len > 0) {
                constexpr int steps = (Len + 3) / 4;
                sum = square_pair<E, L, Scaled, steps, Len - 4 * (steps - 1)>(w, sh, v, p, r, m0, n0, 0);
            } else {
                std::int64_t done = 0;
                for (; len - done > piece; done += piece)
                    sum += square_pair<E, L, Scaled, 4, 4>(w, sh, v + done * sh.nstride, p, r, m0, n0 + done, 0);
                const std::int64_t rest = len - done;
                const std::int64_t steps = (rest + 3) / 4, last = rest - 4 * (steps - 1);
                const double* const vr = v + done * sh.nstride;
                switch (steps) {
                case 1: sum += square_pair<E, L, Scaled, 1, 0>(w, sh, vr, p, r, m0, n0 + done, last); break;
                case 2: sum += square_pair<E, L, Scaled, 2, 0>(w, sh, vr, p, r, m0, n0 + done, last); break;
                case 3: sum += square_pair<E, L, Scaled, 3, 0>(w, sh, vr, p, r, m0, n0 + done, last); break;
                default: sum += square_pair<E, L, Scaled, 4, 0>(w, sh, vr, p, r, m0, n0 + done, last); break;
                }
            }
            w.f[(p - 1) * w.ncf + r - 1] += sum;
        }
    }
}

// One quartet of rows one lane step long (Len up to 4) and Count rows a
// pair (up to 4), whose row shell m is neither p's nor r's: its elements
// F(mn) and D(mn) are then touched by no other term of the quartet, so
// they stay in lanes across all its pairs, loaded and stored once. Each
// element gets the terms of square_pairs in the same order, so the bits
// are the same; what the held rows save is a load and a store of F and a
// load of D per row and pair, and the wait of each pair for the previous
// pair's stores to the same rows.
template <Exchange E, class L, bool Scaled, int Len, int Count>
void square_held(const SquareShape& sh, const SquareSet& w, const double* vq, const std::int32_t* o)
{
    using V = typename L::V;
    const std::int64_t ncf = w.ncf, mstride = sh.mstride, nstride = sh.nstride;
    const std::int64_t m0 = o[sh.pos_m], n0 = o[sh.pos_n];
    double* const f = w.f;
    const double* const d = w.d;
    const V half = L::splat(w.half);
    [[maybe_unused]] const V coulomb = L::splat(w.coulomb);
    [[maybe_unused]] const V xfac = L::splat(w.xfac);
    std::array<V, Count> fm, dm;
    for (int e = 0; e < Count; ++e) {
        fm[std::size_t(e)] = L::load(f + (m0 + e) * ncf + n0, Len);
        dm[std::size_t(e)] = L::load(d + (m0 + e) * ncf + n0, Len);
    }
    for (std::int64_t a = 0; a < sh.np; ++a) {
        const std::int64_t row_p = (o[sh.pos_p] + a) * ncf;
        for (std::int64_t c = 0; c < sh.nr; ++c) {
            const std::int64_t r = o[sh.pos_r] + c + 1;
            const std::int64_t row_r = (r - 1) * ncf;
            const double* const v = vq + a * sh.pstride + c * sh.rstride;
            const V d_pr = L::splat(Scaled ? FockSquares::coulomb_factor * d[row_p + r - 1] : d[row_p + r - 1]);
            [[maybe_unused]] V dp{}, dr{}, fp{}, fr{};
            if constexpr (E != Exchange::none) {
                dp = L::load(d + row_p + n0, Len);
                dr = L::load(d + row_r + n0, Len);
            }
            V s_pr{};
            [[maybe_unused]] std::array<V, Count> pm, rm;
            for (int e = 0; e < Count; ++e) {
                const auto ee = std::size_t(e);
                const V x = L::keep(L::gather(v + e * mstride, nstride, Len), half);
                V xc = x;
                if constexpr (!Scaled)
                    xc = coulomb * x;
                s_pr += xc * dm[ee];
                fm[ee] = fm[ee] + xc * d_pr;
                if constexpr (E != Exchange::none) {
                    V xx = x;
                    if constexpr (E == Exchange::scaled)
                        xx = xfac * x;
                    pm[ee] = xx * dr;
                    fr += xx * L::splat(d[row_p + m0 + e]);
                    rm[ee] = xx * dp;
                    fp += xx * L::splat(d[row_r + m0 + e]);
                }
            }
            if constexpr (E != Exchange::none) {
                if constexpr (Count == 4) {
                    double* const to_pm = f + row_p + m0;
                    L::store(to_pm, L::load(to_pm, 4) - L::join(L::pair_sums(pm[0], pm[1]), L::pair_sums(pm[2], pm[3])), 4);
                    double* const to_rm = f + row_r + m0;
                    L::store(to_rm, L::load(to_rm, 4) - L::join(L::pair_sums(rm[0], rm[1]), L::pair_sums(rm[2], rm[3])), 4);
                } else {
                    for (int e = 0; e < Count; ++e) {
                        const D2 sums = L::two_sums(pm[std::size_t(e)], rm[std::size_t(e)]);
                        f[row_p + m0 + e] -= sums[0];
                        f[row_r + m0 + e] -= sums[1];
                    }
                }
                double* const to_r = f + row_r + n0;
                L::store(to_r, L::load(to_r, Len) - fr, Len);
                double* const to_p = f + row_p + n0;
                L::store(to_p, L::load(to_p, Len) - fp, Len);
            }
            f[row_p + r - 1] += Scaled ? FockSquares::coulomb_factor * L::sum(s_pr) : L::sum(s_pr);
        }
    }
    for (int e = 0; e < Count; ++e)
        L::store(f + (m0 + e) * ncf + n0, fm[std::size_t(e)], Len);
}

// Every quartet of a block into one set's squares; with Count > 0 (the
// rows a pair of a block of one-step rows) the quartets whose row shell
// is apart from the pair's shells hold their rows in lanes.
template <Exchange E, class L, bool Scaled, int Len, int Count>
void square_quartets(const BlockShape& block, const SquareShape& shape, const SquareSet& set)
{
    // Local copies: the factors are doubles, so a store into F could
    // otherwise be taken to change them, and every pair would reload its
    // shape and factors.
    const SquareShape sh = shape;
    const SquareSet w = set;
    const std::int64_t nq = block.nq, ng = block.ng;
    const std::int32_t* const offsets = block.offsets.data();
    const std::int32_t* const counts = block.counts.data();
    const double* const values = block.values.data();
    const std::int64_t slab = nq * block.nc;
    for (std::int64_t q = 0; q < nq; ++q) {
        const std::int64_t count = counts[q];
        for (std::int64_t g = 0; g < count; ++g) {
            const std::int32_t* o = offsets + 4 * (q * ng + g);
            const double* const vq = values + q + slab * g;
            if constexpr (Count > 0) {
                if (o[sh.pos_m] != o[sh.pos_p] && o[sh.pos_m] != o[sh.pos_r]) {
                    square_held<E, L, Scaled, Len, Count>(sh, w, vq, o);
                    continue;
                }
            }
            square_pairs<E, L, Scaled, Len>(sh, w, vq, o);
        }
    }
}

// The rows a pair of a block of one-step rows, fixed at compile time.
template <Exchange E, class L, bool Scaled, int Len>
void square_counts(const BlockShape& b, const SquareShape& sh, const SquareSet& w)
{
    switch (sh.count) {
    case 1: square_quartets<E, L, Scaled, Len, 1>(b, sh, w); break;
    case 2: square_quartets<E, L, Scaled, Len, 2>(b, sh, w); break;
    case 3: square_quartets<E, L, Scaled, Len, 3>(b, sh, w); break;
    case 4: square_quartets<E, L, Scaled, Len, 4>(b, sh, w); break;
    default: square_quartets<E, L, Scaled, Len, 0>(b, sh, w); break;
    }
}

// The walk for the block's row length: rows of up to eight functions have
// theirs fixed at compile time.
template <Exchange E, class L, bool Scaled>
void square_lengths(const BlockShape& b, const SquareShape& sh, const SquareSet& w)
{
    switch (sh.len) {
    case 1: square_counts<E, L, Scaled, 1>(b, sh, w); break;
    case 2: square_counts<E, L, Scaled, 2>(b, sh, w); break;
    case 3: square_counts<E, L, Scaled, 3>(b, sh, w); break;
    case 4: square_counts<E, L, Scaled, 4>(b, sh, w); break;
    case 5: square_quartets<E, L, Scaled, 5, 0>(b, sh, w); break;
    case 6: square_quartets<E, L, Scaled, 6, 0>(b, sh, w); break;
    case 7: square_quartets<E, L, Scaled, 7, 0>(b, sh, w); break;
    case 8: square_quartets<E, L, Scaled, 8, 0>(b, sh, w); break;
    default: square_quartets<E, L, Scaled, 0, 0>(b, sh, w); break;
    }
}

template <Exchange E, class L>
void square_block(const BlockShape& b, const SquareShape& sh, const SquareSet& w)
{
    if (w.coulomb == FockSquares::coulomb_factor)
        square_lengths<E, L, true>(b, sh, w);
    else
        square_lengths<E, L, false>(b, sh, w);
}

template <Exchange E>
ZAM_WIDE_KERNEL void square_block_wide(const BlockShape& b, const SquareShape& sh, const SquareSet& w)
{
    square_block<E, Wide>(b, sh, w);
}

// One closed-shell block into the squares: the member's cut-off, factors
// and size limit, then each set on its own, so that a build of several
// sets gives every set the numbers of its one-set build. Which copy runs
// is asked once a block.
template <Exchange E, Walk W>
void square_kernel(double xfac, const BlockShape& b, FockSquares& squares)
{
    double coulomb = 0.0, half = 0.0;
    std::int64_t s4 = 0;
    if (!walk_factors<W>(b, coulomb, half, s4))
        return;
    const std::array<std::int64_t, 4> s = {b.sizes[0], b.sizes[1], b.sizes[2], s4};
    if (std::any_of(s.begin(), s.end(), [](std::int64_t n) { return n < 1; }))
        return;
    const SquareShape sh = orient(s, b.nq);
    const bool wide = lanes::wide();
    const std::int64_t ncf = squares.ncf(), nn = ncf * ncf;
    for (std::int64_t set = 0; set < squares.nfock(); ++set) {
        const SquareSet w{squares.f() + set * nn, squares.d() + set * nn, ncf, half, coulomb, xfac};
        if (wide)
            square_block_wide<E>(b, sh, w);
        else
            square_block<E, Portable>(b, sh, w);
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
    : ncf_(ncf), nfock_(nfock), d_(std::size_t(nfock * ncf * ncf)),
      f_(std::size_t(nfock * ncf * ncf), 0.0)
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
    using E = Exchange;
    switch (hfkernel_choice(family, true, squares.nfock(), sizes)) {
    case HfKernel::fhfblk1:
    case HfKernel::fhfblk2: square_kernel<E::full, Walk::table3>(1.0, b, squares); break;
    case HfKernel::fhfblk3:
    case HfKernel::fhfblk4: square_kernel<E::full, Walk::table4>(1.0, b, squares); break;
    case HfKernel::fhfbig: square_kernel<E::full, Walk::named>(1.0, b, squares); break;
    case HfKernel::fhybblk1: square_kernel<E::scaled, Walk::table3>(x, b, squares); break;
    case HfKernel::fhybblk3: square_kernel<E::scaled, Walk::loops>(x, b, squares); break;
    case HfKernel::fhybblk4: square_kernel<E::scaled, Walk::table4>(x, b, squares); break;
    case HfKernel::fhybbig: square_kernel<E::scaled, Walk::named>(x, b, squares); break;
    case HfKernel::fcoulblk1: square_kernel<E::none, Walk::table3>(1.0, b, squares); break;
    case HfKernel::fcoulblk3:
    case HfKernel::fcoulblk4: square_kernel<E::none, Walk::table4>(1.0, b, squares); break;
    case HfKernel::fcoulbig: square_kernel<E::none, Walk::named>(1.0, b, squares); break;
    default: not_here(); break;
    }
}

} // namespace zam
