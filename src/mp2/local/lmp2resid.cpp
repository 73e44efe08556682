// Residuals of the local MP2 amplitude equations (see lmp2resid.hpp).
#include "mp2/local/lmp2resid.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/printing.hpp"
#include "mp2/local/lmp2kern.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/lmp2store.hpp"

#include <algorithm>
#include <cstdlib>

namespace zam {

namespace {

using i64 = std::int64_t;
using i16 = std::int16_t;

// Pair tables and matrices here are column-major and numbered from 1, so row 1, column 1 lands at
// offset 0 and at(2, 3, 10) is 2 * 10 + 1 = 21. The same helper serves the nval x nval pair tables
// and the ncf x ncf matrices; only ld tells them apart.
std::size_t at(i64 row, i64 col, i64 ld)
{
    return std::size_t((col - 1) * ld + row - 1);
}

// C = op(A) op(B) (+ C), column-major, C of leading dimension m.
void gemm(char ta, char tb, i64 m, i64 n, i64 k, const double* a, i64 lda, const double* b, i64 ldb, double* c,
          bool add)
{
    if (m < 1 || n < 1)
        return;
    // A product over an empty inner dimension is a zero matrix: C is cleared when it is to be
    // overwritten and left alone when the product is to be added. Without the fill a reused buffer
    // would keep its old contents.
    if (k < 1) {
        if (!add)
            std::fill_n(c, m * n, 0.0);
        return;
    }
    // BLAS demands a leading dimension of at least 1, hence the lower bound on lda and ldb; m is
    // already known to be positive here.
    la::dgemm(ta, tb, la::Int(m), la::Int(n), la::Int(k), 1.0, a, la::Int(std::max<i64>(lda, 1)), b,
              la::Int(std::max<i64>(ldb, 1)), add ? 1.0 : 0.0, c, la::Int(m));
}

// B = A(rows, cols), B of leading dimension rows.size().
std::vector<double> gather(std::span<const double> a, i64 lda, std::span<const i16> rows, std::span<const i16> cols)
{
    std::vector<double> b(rows.size() * cols.size());
    gathsub(a, b, lda, i64(rows.size()), i64(cols.size()), rows, cols);
    return b;
}

std::span<const i16> column(std::span<const i16> table, i64 rows, i64 col, i64 n)
{
    // The view covers the first n entries of a column that is rows long; with rows = 100 and col =
    // 3 it starts at offset 200. Nothing is copied, so the table has to outlive the result.
    return table.subspan(std::size_t((col - 1) * rows), std::size_t(n));
}

int sigma(const Lmp2PairTabs& tabs, i64 op, i64 f)
{
    // Seven entries are kept per function, so op = 2 of f = 3 is entry 2 * 7 + 1 = 15. Only the
    // sign of the entry counts, and a zero gives +1.
    return tabs.symfunpr[std::size_t((f - 1) * 7 + op - 1)] < 0 ? -1 : 1;
}

i64 ro(const Lmp2PairTabs& tabs, i64 orbital, i64 op)
{
    // The result is signed: its absolute value is the orbital that operation op turns this one
    // into, and a negative value says that the orbital changes phase on the way. gettsym and
    // gettwsym use both parts.
    return tabs.ro[at(orbital, op, tabs.nval)];
}

std::span<const i16> image_list(const Lmp2PairTabs& tabs, i64 op, i64 slot, i64 n)
{
    // A slot holds nsym lists of maxdom entries: with nsym = 3 and maxdom = 50, slot 2 and op 1
    // start at (1 * 3 + 0) * 50 = 150. Callers pass slot a for the own domain of orbital a, nval +
    // d for pair domain d and nstrong + a for the weak domain of a, so img has to be filled with
    // the same numbering.
    return tabs.img.subspan(std::size_t(((slot - 1) * tabs.nsym + op - 1) * tabs.maxdom), std::size_t(n));
}

// n values of the strong block of representative q, from tful or its record.
std::vector<double> read_strong(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 q, i64 n)
{
    std::vector<double> t(std::size_t(n * n));
    // In core the offset table is indexed by the pair number itself; otherwise the record and unit
    // are indexed by the slot that uq gives for the pair. For an image the caller has to pass the
    // representative's number, as gettsym does.
    if (amps.incore) {
        gettsq(amps.tful, t, q, n, amps.to);
    } else {
        const i64 slot = tabs.uq[std::size_t(q - 1)];
        rddirrec(t, amps.tmax, n * n, amps.reclen, amps.record[std::size_t(slot - 1)],
                 amps.unit[std::size_t(slot - 1)]);
    }
    return t;
}

// Offset-table index of weak pair g = nstrong + w.
i64 weak_index(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 g)
{
    // In core the offsets count the strong pairs first, so g serves as it is; otherwise the weak
    // blocks are numbered from 1. With nstrong = 10, pair 13 has index 13 in the first case and 3
    // in the second. The weak blocks are taken from tful in both cases.
    return amps.incore ? g : g - tabs.nstrong;
}

bool is_image(const Lmp2PairTabs& tabs, i64 pair)
{
    // ps holds two entries per pair. For an image the first is minus the number of its
    // representative and the second is the operation that leads from there to it. Without symmetry
    // ps is not touched, since nsym is tested first.
    return tabs.nsym >= 1 && tabs.ps[std::size_t(2 * (pair - 1))] < 0;
}

// The block of pair (a, b) in the orientation a first: strong or weak (when
// weak pairs are included); false when the pair does not take part.
bool oriented_block(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 a, i64 b, bool weak_too, Lmp2Block& x)
{
    // An ns entry of 0 marks a strong pair. Its number is found in two steps: pi gives a position
    // and sn the pair at that position, which may still be an image; fetch_strong sorts that out.
    if (tabs.ns[at(a, b, tabs.nval)] == 0) {
        const i64 q = tabs.sn[std::size_t(tabs.pi[at(a, b, tabs.nval)] - 1)];
        x = fetch_strong(tabs, amps, q);
    } else {
        if (!weak_too || !tabs.weak)
            return false;
        const i64 w = tabs.w[at(a, b, tabs.nval)];
        if (w == 0)
            return false;
        // In the coupling sums of a strong residual a weak block counts twice, and the factor is
        // applied here and not in fetch_weak. Code that calls fetch_weak directly, such as
        // own_fock_terms, gets the plain amplitudes.
        x = fetch_weak(tabs, amps, tabs.nstrong + w);
        for (double& v : x.t)
            v *= 2.0;
    }
    // A fetched block has the higher-numbered orbital first. Asking for (2, 5) therefore fetches
    // T_52 and turns it into T_25, with the two function lists exchanged as well.
    if (a < b)
        x.transpose();
    return true;
}

// x1 += c T_ab over the block's functions for strong pair (a, b), a first,
// straight from the amplitude store: the same products and sums as scaling
// the fetched (and, for a < b, transposed) block and scattering it. Given
// x1t (ncf x ncf), a transposed block goes there as it is stored, x1t += c
// T_ba, so that both scatters read the block in its order; the caller adds
// x1t^T. False for a pair that is not strong or an image, which take the
// block.
bool scatter_strong(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 a, i64 b, double c, std::span<double> x1,
                    std::vector<double>& buffer, std::span<double> x1t = {})
{
    if (tabs.ns[at(a, b, tabs.nval)] != 0)
        return false;
    const i64 q = tabs.sn[std::size_t(tabs.pi[at(a, b, tabs.nval)] - 1)];
    // An image needs the signs and the mapped function list that gettsym applies to its
    // representative's amplitudes, so the raw numbers cannot be scattered here.
    if (is_image(tabs, q))
        return false;
    const std::span<const i16> list = strong_list(tabs, q);
    const i64 n = i64(list.size()), ncf = tabs.ncf;
    const double* t = nullptr;
    // In core t points straight into the store, which saves a copy per k. Otherwise the block is
    // read into the caller's buffer, which keeps its capacity from one k to the next; t is valid
    // until the buffer is next resized.
    if (amps.incore) {
        t = amps.tful.data() + amps.to[std::size_t(q - 1)];
    } else {
        buffer.resize(std::size_t(n * n));
        const i64 slot = tabs.uq[std::size_t(q - 1)];
        rddirrec(buffer, amps.tmax, n * n, amps.reclen, amps.record[std::size_t(slot - 1)],
                 amps.unit[std::size_t(slot - 1)]);
        t = buffer.data();
    }
    const bool stored_order = a < b && !x1t.empty();
    if (a < b && !stored_order) {
        // Element (r, v) of T_ab is element (v, r) of the stored T_ba, hence t[r * n + v]. This
        // reads the block with stride n, which the x1t route avoids.
        for (i64 v = 0; v < n; ++v) {
            double* col = x1.data() + (list[std::size_t(v)] - 1) * ncf - 1;
            for (i64 r = 0; r < n; ++r)
                col[list[std::size_t(r)]] += c * t[r * n + v];
        }
        return true;
    }
    // A block's columns are read in order: the runs of consecutive
    // functions in its list (a domain near the whole virtual space is a few
    // long runs) go as contiguous rows, each element added once as before.
    std::vector<std::pair<i64, i64>> runs; // first row, length
    // Runs are kept as positions in the list, not as function numbers: the list 4, 5, 6, 9, 10
    // gives (0, 3) and (3, 2). A list without neighbours gives n runs of length 1, so the result
    // does not depend on how the domain is made up.
    for (i64 r0 = 0; r0 < n;) {
        i64 r1 = r0 + 1;
        while (r1 < n && list[std::size_t(r1)] == list[std::size_t(r1 - 1)] + 1)
            ++r1;
        runs.emplace_back(r0, r1 - r0);
        r0 = r1;
    }
    for (i64 v = 0; v < n; ++v) {
        double* col = (stored_order ? x1t.data() : x1.data()) + (list[std::size_t(v)] - 1) * ncf - 1;
        const double* tv = t + v * n;
        // Within a run function list[r0 + e] equals list[r0] + e, so the inner loop needs no index
        // lookup and both sides are contiguous.
        for (const auto& [r0, length] : runs) {
            double* to = col + list[std::size_t(r0)];
            const double* from = tv + r0;
            for (i64 e = 0; e < length; ++e)
                to[e] += c * from[e];
        }
    }
    return true;
}

void scale(Lmp2Block& x, double factor)
{
    for (double& v : x.t)
        v *= factor;
}

// Adds FCS^T to r, both n x n. It reads fcs and writes r, so the two must not overlap: an in-place
// transpose-add would pick up elements already changed.
void add_transposed(std::span<double> r, std::span<const double> fcs, i64 n)
{
    for (i64 c = 0; c < n; ++c)
        for (i64 rr = 0; rr < n; ++rr)
            r[std::size_t(c * n + rr)] += fcs[std::size_t(rr * n + c)];
}

// FCS = row_ovl(L, U) xun col_ovl(U, R); r += FCS; the products timed.
std::vector<double> sandwich(const Lmp2PairTabs& tabs, std::span<const double> row_ovl,
                             std::span<const double> col_ovl, std::span<const i16> left, std::span<const i16> u,
                             std::span<const double> xun, std::span<const i16> right, std::span<double> r,
                             Lmp2Clocks& clocks)
{
    // The shapes are (nl x nu)(nu x nu)(nu x nr): the union is the same on both sides of xun,
    // while left and right may differ, as they do for a weak pair. The product is added to r and
    // also returned, since union_sum needs it again for the transposed half of a diagonal pair.
    // Gathering the overlaps is left out of the projection clock.
    const i64 nl = i64(left.size()), nu = i64(u.size()), nr = i64(right.size());
    const std::vector<double> ovlif = gather(row_ovl, tabs.ncf, left, u);
    const std::vector<double> ovlfj = gather(col_ovl, tabs.ncf, u, right);
    std::vector<double> oxm(std::size_t(nl * nu)), fcs(std::size_t(nl * nr));
    const double t0 = cputime();
    gemm('N', 'N', nl, nu, nu, ovlif.data(), nl, xun.data(), nu, oxm.data(), false);
    gemm('N', 'N', nl, nr, nu, oxm.data(), nl, ovlfj.data(), nu, fcs.data(), false);
    clocks.projection += cputime() - t0;
    for (std::size_t k = 0; k < fcs.size(); ++k)
        r[k] += fcs[k];
    return fcs;
}

// A weak block of pair (a, b) in a strong residual whose overlap with the
// weak functions is not ovl (projected weak, plain strong functions).
bool separate_weak(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, i64 a, i64 b)
{
    // Both conditions matter: without a cross overlap the weak blocks share ovl with the strong
    // ones and can go through the union, and a strong block goes that way in either case.
    return !mats.cross_col.empty() && tabs.ns[at(a, b, tabs.nval)] != 0;
}

// r += cross_col(list, rows) X cross_row(cols, list) for a weak block X
// (and its transpose for the first sum of a diagonal pair).
void weak_sandwich(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, std::span<const i16> list, const Lmp2Block& x,
                   std::span<double> r, bool transposed_too, Lmp2Clocks& clocks)
{
    // The block goes directly onto r and bypasses x1, because everything scattered into x1 is
    // projected with ovl. X may be rectangular, so rows and columns keep their own lists: (n x
    // rows)(rows x cols)(cols x n).
    const i64 n = i64(list.size());
    const std::vector<double> left = gather(mats.cross_col, tabs.ncf, list, x.rowlist);
    const std::vector<double> right = gather(mats.cross_row, tabs.ncf, x.collist, list);
    std::vector<double> oxm(std::size_t(n * x.cols)), fcs(std::size_t(n * n));
    const double t0 = cputime();
    gemm('N', 'N', n, x.cols, x.rows, left.data(), n, x.t.data(), x.rows, oxm.data(), false);
    gemm('N', 'N', n, n, x.cols, oxm.data(), n, right.data(), x.cols, fcs.data(), false);
    clocks.projection += cputime() - t0;
    for (std::size_t e = 0; e < fcs.size(); ++e)
        r[e] += fcs[e];
    if (transposed_too)
        add_transposed(r, fcs, n);
}

// One sum of a strong residual through the union U in x1.
void union_sum(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j, bool first,
               std::span<const i16> list, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks)
{
    // The first sum runs over T_kj and the second over T_ik, so the orbital shared by the blocks
    // of one sum is j or i. The union of the domains of that orbital's pairs holds the functions
    // these blocks can touch.
    const i64 e = first ? j : i;
    std::vector<i16> ulist(std::size_t(tabs.ncf));
    const i64 nu = tabs.nsym >= 1 ? domunion(tabs, e, ulist) : domunion2(tabs, e, ulist);
    const std::span<const i16> u(ulist.data(), std::size_t(nu));
    // x1 is scratch space of ncf x ncf that still holds the previous sum. Only U x U is cleared,
    // at a cost of nu^2 and not ncf^2, and only U x U is gathered below. A function missing from U
    // would have its contributions silently dropped.
    zerosub(x1, tabs.ncf, nu, u);
    Lmp2Block x;
    std::vector<double> buffer;
    // k also takes the pair's own orbital: at k = i the first sum includes -f_ii T_ij, and at k =
    // j the second includes -f_jj T_ij. The diagonal Fock elements therefore need no term of their
    // own in the strong residual.
    for (i64 k = 1; k <= tabs.nval; ++k) {
        const double c = first ? -mats.floc[at(i, k, tabs.nval)] : -mats.floc[at(k, j, tabs.nval)];
        if (first ? scatter_strong(tabs, amps, k, j, c, x1, buffer) : scatter_strong(tabs, amps, i, k, c, x1, buffer))
            continue;
        if (!(first ? oriented_block(tabs, amps, k, j, true, x) : oriented_block(tabs, amps, i, k, true, x)))
            continue;
        scale(x, c);
        if (separate_weak(tabs, mats, first ? k : i, first ? j : k)) {
            weak_sandwich(tabs, mats, list, x, r, i == j && first, clocks);
            continue;
        }
        scatadd(x1, x.t, tabs.ncf, x.rows, x.cols, x.rowlist, x.collist);
    }
    const std::vector<double> xun = gather(x1, tabs.ncf, u, u);
    const std::vector<double> fcs = sandwich(tabs, mats.ovl, mats.ovl, list, u, xun, list, r, clocks);
    // This covers only what went through x1; a weak block that was projected on its own has
    // already added its transpose in weak_sandwich.
    if (first && i == j)
        add_transposed(r, fcs, i64(list.size()));
}

// Both sums of an off-diagonal strong pair through one union: the
// sandwich is linear in the scattered blocks, so S_LU (X1 + X2) S_UL over
// U = U1 + U2 (each X zero outside its own union) is the two sandwiches'
// sum at half their products where the unions overlap (domains near the
// whole virtual space).
void joint_sums(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
                std::span<const i16> list, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks)
{
    std::vector<i16> first(std::size_t(tabs.ncf)), second(std::size_t(tabs.ncf));
    const i64 n1 = tabs.nsym >= 1 ? domunion(tabs, j, first) : domunion2(tabs, j, first);
    const i64 n2 = tabs.nsym >= 1 ? domunion(tabs, i, second) : domunion2(tabs, i, second);
    std::vector<i16> ulist(std::size_t(n1 + n2));
    // std::set_union needs both inputs sorted, which compact guarantees by writing functions in
    // ascending order. A function in both lists comes out once: 2, 3, 5 and 3, 7 give 2, 3, 5, 7.
    // Duplicates in U would make the sandwich count those functions twice.
    const auto end = std::set_union(first.begin(), first.begin() + n1, second.begin(), second.begin() + n2,
                                    ulist.begin());
    ulist.resize(std::size_t(end - ulist.begin()));
    const std::span<const i16> u(ulist);
    const i64 nu = i64(u.size());
    zerosub(x1, tabs.ncf, nu, u);
    // The blocks that enter transposed, in their stored order.
    std::vector<double> x1t(std::size_t(tabs.ncf * tabs.ncf));
    Lmp2Block x;
    std::vector<double> buffer;
    // Both sums accumulate in the same x1 and x1t, so the clearing must stay ahead of this loop
    // and not move inside it.
    for (const bool sum1 : {true, false})
        for (i64 k = 1; k <= tabs.nval; ++k) {
            const double c = sum1 ? -mats.floc[at(i, k, tabs.nval)] : -mats.floc[at(k, j, tabs.nval)];
            if (sum1 ? scatter_strong(tabs, amps, k, j, c, x1, buffer, x1t)
                     : scatter_strong(tabs, amps, i, k, c, x1, buffer, x1t))
                continue;
            if (!(sum1 ? oriented_block(tabs, amps, k, j, true, x) : oriented_block(tabs, amps, i, k, true, x)))
                continue;
            scale(x, c);
            if (separate_weak(tabs, mats, sum1 ? k : i, sum1 ? j : k)) {
                // The transpose flag is false since i and j differ here: the second sum is run
                // explicitly in the other pass.
                weak_sandwich(tabs, mats, list, x, r, false, clocks);
                continue;
            }
            scatadd(x1, x.t, tabs.ncf, x.rows, x.cols, x.rowlist, x.collist);
        }
    std::vector<double> xun = gather(x1, tabs.ncf, u, u);
    // Adds x1t^T: element (a, b) of xun takes row u[b], column u[a] of x1t. Leaving this out would
    // lose the strong blocks with a < b, which went only to x1t.
    for (i64 b = 0; b < nu; ++b)
        for (i64 a = 0; a < nu; ++a)
            xun[std::size_t(b * nu + a)] += x1t[at(u[std::size_t(b)], u[std::size_t(a)], tabs.ncf)];
    sandwich(tabs, mats.ovl, mats.ovl, list, u, xun, list, r, clocks);
}

void union_coupling(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
                    std::span<const i16> list, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks)
{
    // For a diagonal pair the second sum is the transpose of the first.
    if (i == j)
        union_sum(tabs, mats, amps, i, j, true, list, r, x1, clocks);
    else
        joint_sums(tabs, mats, amps, i, j, list, r, x1, clocks);
}

// Forms the same sums as union_coupling, but projects each block with overlaps gathered for its
// own lists. That takes two matrix products per block instead of two per union, and needs neither
// x1 nor a union of domains.
void blockwise_coupling(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
                        std::span<const i16> list, std::span<double> r, Lmp2Clocks& clocks)
{
    const i64 n = i64(list.size());
    for (const bool first : {true, false}) {
        // For a diagonal pair the first pass has already added the transpose of each block's
        // product, so running the second pass would count the coupling twice.
        if (!first && i == j)
            break;
        Lmp2Block x;
        for (i64 k = 1; k <= tabs.nval; ++k) {
            if (!(first ? oriented_block(tabs, amps, k, j, true, x) : oriented_block(tabs, amps, i, k, true, x)))
                continue;
            scale(x, first ? -mats.floc[at(i, k, tabs.nval)] : -mats.floc[at(k, j, tabs.nval)]);
            if (separate_weak(tabs, mats, first ? k : i, first ? j : k)) {
                weak_sandwich(tabs, mats, list, x, r, i == j, clocks);
                continue;
            }
            const std::vector<double> ovlif = gather(mats.ovl, tabs.ncf, list, x.rowlist);
            const std::vector<double> ovlit = gather(mats.ovl, tabs.ncf, x.collist, list);
            std::vector<double> oxm(std::size_t(n * x.cols)), fcs(std::size_t(n * n));
            const double t0 = cputime();
            gemm('N', 'N', n, x.cols, x.rows, ovlif.data(), n, x.t.data(), x.rows, oxm.data(), false);
            gemm('N', 'N', n, n, x.cols, oxm.data(), n, ovlit.data(), x.cols, fcs.data(), false);
            clocks.projection += cputime() - t0;
            for (std::size_t e = 0; e < fcs.size(); ++e)
                r[e] += fcs[e];
            if (i == j)
                add_transposed(r, fcs, n);
        }
    }
}

void print_block(std::string_view title, std::span<const double> a, i64 rows, i64 cols)
{
    lmp2::say(6, title);
    printmat(cols, rows, cols, a);
}

} // namespace

void Lmp2Block::transpose()
{
    // Besides the numbers, the dimensions and the function lists change places. The lists are what
    // scatadd and the gathers go by, so a block with transposed numbers and old lists would land
    // on the wrong functions.
    std::vector<double> tt(t.size());
    for (i64 c = 0; c < cols; ++c)
        for (i64 r = 0; r < rows; ++r)
            tt[std::size_t(r * cols + c)] = t[std::size_t(c * rows + r)];
    t.swap(tt);
    std::swap(rows, cols);
    rowlist.swap(collist);
}

std::span<const i16> strong_list(const Lmp2PairTabs& tabs, i64 q)
{
    // odn = 0 sends the pair to the own domain of its first orbital; any other value is the number
    // of a pair domain in pdom. Rows and columns of a strong block share this one list, which is
    // why strong blocks are square.
    const i64 d = tabs.odn[std::size_t(q - 1)];
    if (d == 0) {
        const i64 a = tabs.ip[std::size_t(q - 1)];
        return column(tabs.ldom, tabs.ncf, a, tabs.nldom[std::size_t(a - 1)]);
    }
    return column(tabs.pdom, tabs.ncf, d, tabs.npdom[std::size_t(d - 1)]);
}

void scatadd(std::span<double> a, std::span<const double> b, i64 lda, i64 m, i64 n, std::span<const i16> rowlist,
             std::span<const i16> collist)
{
    // b is packed with leading dimension m, while a is the full matrix and the lists hold function
    // numbers from 1. Values are added, so blocks that overlap in a accumulate and the target has
    // to be cleared beforehand.
    for (i64 v = 0; v < n; ++v) {
        const i64 col = collist[std::size_t(v)];
        for (i64 r = 0; r < m; ++r)
            a[at(rowlist[std::size_t(r)], col, lda)] += b[std::size_t(v * m + r)];
    }
}

void zerosub(std::span<double> a, i64 lda, i64 n, std::span<const i16> list)
{
    for (i64 v = 0; v < n; ++v)
        for (i64 r = 0; r < n; ++r)
            a[at(list[std::size_t(r)], list[std::size_t(v)], lda)] = 0.0;
}

namespace {

void flag(std::span<i16> list, std::span<const i16> functions)
{
    for (const i16 f : functions)
        list[std::size_t(f - 1)] = 1;
}

i64 compact(std::span<i16> list, i64 ncf)
{
    // Turns the flags into function numbers within the same array. nu stays below f, so a write
    // never reaches a flag that is still to be read. Flags 0, 1, 1, 0, 1 become 2, 3, 5 followed
    // by leftovers 0, 1, and the return value 3 says how much of the list is valid.
    i64 nu = 0;
    for (i64 f = 1; f <= ncf; ++f)
        if (list[std::size_t(f - 1)] != 0)
            list[std::size_t(nu++)] = i16(f);
    return nu;
}

std::span<const i16> weak_list(const Lmp2PairTabs& tabs, i64 orbital)
{
    // A weak domain belongs to an orbital and not to a pair, so pair (i, j) has the functions of i
    // as rows and those of j as columns, and its block is in general rectangular.
    return column(tabs.wdom, tabs.ncf, orbital, tabs.nwdom[std::size_t(orbital - 1)]);
}

} // namespace

// Collects the functions of every block that the coupling sums can fetch for orbital e, in
// ascending order, and returns their number. The choices below have to stay in step with gettsym
// and gettwsym: if those place a block on functions not flagged here, union_sum loses them. The
// list must have room for ncf entries, since it first serves as a flag array.
std::int64_t domunion(const Lmp2PairTabs& tabs, i64 e, std::span<i16> list)
{
    std::fill_n(list.begin(), tabs.ncf, i16(0));
    for (i64 k = 1; k <= tabs.nval; ++k) {
        if (tabs.ns[at(k, e, tabs.nval)] == 0) {
            const i64 q = tabs.sn[std::size_t(tabs.pi[at(k, e, tabs.nval)] - 1)];
            const std::span<const i16> own = strong_list(tabs, q);
            if (is_image(tabs, q)) {
                const i64 p = -tabs.ps[std::size_t(2 * (q - 1))];
                const i64 op = tabs.ps[std::size_t(2 * (q - 1) + 1)];
                const i64 d = tabs.odn[std::size_t(q - 1)];
                // With a pair domain the slot uses the d of the image itself, as gettsym does;
                // otherwise it is the representative's first orbital. The length is taken from the
                // image's own list, so related domains must be equally long.
                const i64 slot = d == 0 ? tabs.ip[std::size_t(p - 1)] : tabs.nval + d;
                flag(list, image_list(tabs, op, slot, i64(own.size())));
            } else {
                flag(list, own);
            }
        } else if (tabs.weak && tabs.w[at(e, k, tabs.nval)] != 0) {
            const i64 g = tabs.nstrong + tabs.w[at(e, k, tabs.nval)];
            // A representative contributes the weak domains of both orbitals as they are. For an
            // image the domains of the representative's orbitals a and b are taken through the
            // operation instead, because that is where gettwsym puts the rows and columns.
            if (!is_image(tabs, g)) {
                flag(list, weak_list(tabs, e));
                flag(list, weak_list(tabs, k));
            } else {
                const i64 p = -tabs.ps[std::size_t(2 * (g - 1))];
                const i64 op = tabs.ps[std::size_t(2 * (g - 1) + 1)];
                const i64 a = tabs.ip[std::size_t(p - 1)], b = tabs.jp[std::size_t(p - 1)];
                flag(list, image_list(tabs, op, tabs.nstrong + a, tabs.nwdom[std::size_t(a - 1)]));
                flag(list, image_list(tabs, op, tabs.nstrong + b, tabs.nwdom[std::size_t(b - 1)]));
            }
        }
    }
    return compact(list, tabs.ncf);
}

// The counterpart of domunion for runs without symmetry: ps and img are not consulted, so with
// nsym >= 1 an image pair would be flagged with the wrong functions. Callers choose between the
// two by nsym.
std::int64_t domunion2(const Lmp2PairTabs& tabs, i64 e, std::span<i16> list)
{
    std::fill_n(list.begin(), tabs.ncf, i16(0));
    for (i64 k = 1; k <= tabs.nval; ++k) {
        if (tabs.ns[at(e, k, tabs.nval)] == 0)
            flag(list, strong_list(tabs, tabs.sn[std::size_t(tabs.pi[at(e, k, tabs.nval)] - 1)]));
        if (tabs.weak && tabs.w[at(e, k, tabs.nval)] != 0) {
            flag(list, weak_list(tabs, e));
            flag(list, weak_list(tabs, k));
        }
    }
    return compact(list, tabs.ncf);
}

// Builds the block of image pair q from the amplitudes of its representative p: the numbers are
// read for p, given the signs of the operation, labelled with the image functions, and transposed
// if the operation exchanges the order of the orbitals.
Lmp2Block gettsym(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 q)
{
    const i64 p = -tabs.ps[std::size_t(2 * (q - 1))];
    const i64 op = tabs.ps[std::size_t(2 * (q - 1) + 1)];
    const i64 a = tabs.ip[std::size_t(p - 1)], b = tabs.jp[std::size_t(p - 1)];
    const i64 ra = ro(tabs, a, op), rb = ro(tabs, b, op);
    // The phases of the two orbitals multiply, so two sign changes cancel and a single one gives
    // -1.
    const int phase = ((ra < 0) != (rb < 0)) ? -1 : 1;
    const i64 d = tabs.odn[std::size_t(q - 1)];
    // The pair domain of an image pair holds its representative's functions.
    const std::span<const i16> signs =
        d == 0 ? column(tabs.ldom, tabs.ncf, a, tabs.nldom[std::size_t(a - 1)])
               : column(tabs.pdom, tabs.ncf, d, tabs.npdom[std::size_t(d - 1)]);
    const i64 n = i64(signs.size());
    // The mapped block has the image of a first. If p = (5, 2) and op takes 5 to 3 and 2 to -4,
    // then q = (4, 3), but the block comes out as T_34; |ra| = 3 differs from 4, so it is
    // transposed, and the phase is -1. With d = 0 there is no order to restore.
    const bool swap = d != 0 && std::abs(ra) != tabs.ip[std::size_t(q - 1)];
    Lmp2Block x;
    x.rows = x.cols = n;
    x.t = read_strong(tabs, amps, p, n);
    // The signs are looked up under the representative's function numbers, since they describe
    // what the operation does to those functions. A phase of -1 with function signs -1 and +1
    // leaves the element unchanged.
    for (i64 v = 0; v < n; ++v)
        for (i64 r = 0; r < n; ++r)
            x.t[std::size_t(v * n + r)] *=
                double(phase * sigma(tabs, op, signs[std::size_t(r)]) * sigma(tabs, op, signs[std::size_t(v)]));
    // Position r in this list is the image of the representative's function r, so the numbers keep
    // their order and only their labels change.
    const std::span<const i16> place = image_list(tabs, op, d == 0 ? a : tabs.nval + d, n);
    x.rowlist.assign(place.begin(), place.end());
    x.collist = x.rowlist;
    if (swap)
        x.transpose();
    return x;
}

// Does for a weak pair what gettsym does for a strong one, but rows and columns have separate
// domains, signs and image lists. The transpose for a swapped pair therefore also exchanges the
// dimensions and the lists.
Lmp2Block gettwsym(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 g)
{
    const i64 p = -tabs.ps[std::size_t(2 * (g - 1))];
    const i64 op = tabs.ps[std::size_t(2 * (g - 1) + 1)];
    const i64 a = tabs.ip[std::size_t(p - 1)], b = tabs.jp[std::size_t(p - 1)];
    const i64 ra = ro(tabs, a, op), rb = ro(tabs, b, op);
    const int phase = ((ra < 0) != (rb < 0)) ? -1 : 1;
    const bool swap = std::abs(ra) != tabs.ip[std::size_t(g - 1)];
    const std::span<const i16> rows = weak_list(tabs, a), cols = weak_list(tabs, b);
    Lmp2Block x;
    x.rows = i64(rows.size());
    x.cols = i64(cols.size());
    x.t.resize(std::size_t(x.rows * x.cols));
    // The offset index is that of the representative p, not of g, and so are the dimensions of the
    // block read.
    gettij(amps.tful, x.t, weak_index(tabs, amps, p), x.rows * x.cols, amps.to);
    for (i64 v = 0; v < x.cols; ++v)
        for (i64 r = 0; r < x.rows; ++r)
            x.t[std::size_t(v * x.rows + r)] *=
                double(phase * sigma(tabs, op, rows[std::size_t(r)]) * sigma(tabs, op, cols[std::size_t(v)]));
    const std::span<const i16> rimg = image_list(tabs, op, tabs.nstrong + a, x.rows);
    const std::span<const i16> cimg = image_list(tabs, op, tabs.nstrong + b, x.cols);
    x.rowlist.assign(rimg.begin(), rimg.end());
    x.collist.assign(cimg.begin(), cimg.end());
    if (swap)
        x.transpose();
    return x;
}

Lmp2Block fetch_strong(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 q)
{
    if (is_image(tabs, q))
        return gettsym(tabs, amps, q);
    const std::span<const i16> list = strong_list(tabs, q);
    Lmp2Block x;
    x.rows = x.cols = i64(list.size());
    x.t = read_strong(tabs, amps, q, x.rows);
    x.rowlist.assign(list.begin(), list.end());
    x.collist = x.rowlist;
    return x;
}

Lmp2Block fetch_weak(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 g)
{
    if (is_image(tabs, g))
        return gettwsym(tabs, amps, g);
    // The rows belong to the pair's first orbital as listed in ip. A caller that needs the other
    // orientation has to transpose the block itself.
    const i64 a = tabs.ip[std::size_t(g - 1)], b = tabs.jp[std::size_t(g - 1)];
    const std::span<const i16> rows = weak_list(tabs, a), cols = weak_list(tabs, b);
    Lmp2Block x;
    x.rows = i64(rows.size());
    x.cols = i64(cols.size());
    x.t.resize(std::size_t(x.rows * x.cols));
    gettij(amps.tful, x.t, weak_index(tabs, amps, g), x.rows * x.cols, amps.to);
    x.rowlist.assign(rows.begin(), rows.end());
    x.collist.assign(cols.begin(), cols.end());
    return x;
}

// tcoup and tcoupsy run the same code. Whether images are handled is decided further down from
// tabs.nsym, so calling the other name does not switch symmetry on or off.
void tcoup(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
           std::span<const i16> list, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks)
{
    union_coupling(tabs, mats, amps, i, j, list, r, x1, clocks);
}

// Takes no x1 because blocks are projected one at a time; strong_residual comes here when
// opt.s_inside is set.
void tcoupi(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
            std::span<const i16> list, std::span<double> r, Lmp2Clocks& clocks)
{
    blockwise_coupling(tabs, mats, amps, i, j, list, r, clocks);
}

void tcoupsy(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
             std::span<const i16> list, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks)
{
    union_coupling(tabs, mats, amps, i, j, list, r, x1, clocks);
}

void tcoupsyi(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
              std::span<const i16> list, std::span<double> r, Lmp2Clocks& clocks)
{
    blockwise_coupling(tabs, mats, amps, i, j, list, r, clocks);
}

void addtsds(std::span<const double> sds, i64 ncf, std::span<const i16> rowlist, i64 ni, i64 nj,
             std::span<const double> t, std::span<double> r, std::int32_t iprint)
{
    // The block is ni x nj (a weak pair's domains differ in size): the
    // product is formed in that shape.
    const std::span<const i16> rows = rowlist.first(std::size_t(ni));
    const std::vector<double> lsds = gather(sds, ncf, rows, rows);
    std::vector<double> tsds(std::size_t(ni * nj));
    gemm('N', 'N', ni, nj, ni, lsds.data(), ni, t.data(), ni, tsds.data(), false);
    // Four matrices per pair and pass: only for a deliberate debugging run.
    if (iprint >= 4) {
        // Rij is shown before TSDS is added. For a strong pair it then holds just K, while
        // weak_residual calls this last, so there it already includes the Fock and coupling terms.
        print_block("Rij", r, ni, nj);
        print_block("lsds", lsds, ni, ni);
        print_block("Tij", t, ni, nj);
        print_block("TSDS", tsds, ni, nj);
    }
    for (std::size_t k = 0; k < tsds.size(); ++k)
        r[k] += tsds[k];
}

namespace {

// The residual of strong pair p on r, which holds its K.
void strong_residual(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                     const Lmp2ResidOpt& opt, i64 p, std::span<double> r, std::span<double> x1,
                     Lmp2Clocks& clocks, double t0, bool fock_terms = true)
{
    // Everything below adds to r, so K must be in place on entry. p has to be a representative:
    // its block is read directly, without the signs and image lists of gettsym.
    const i64 i = tabs.ip[std::size_t(p - 1)], j = tabs.jp[std::size_t(p - 1)];
    const std::span<const i16> list = strong_list(tabs, p);
    const i64 n = i64(list.size());
    // In core the block is read where it lies.
    std::vector<double> copy;
    // copy has to live as long as t, which is a view of it when the amplitudes are not in core.
    if (!amps.incore)
        copy = read_strong(tabs, amps, p, n);
    const std::span<const double> t =
        amps.incore ? std::span<const double>(amps.tful).subspan(std::size_t(amps.to[std::size_t(p - 1)]),
                                                                 std::size_t(n * n))
                    : std::span<const double>(copy);
    if (opt.unprojected) {
        // The full residual from the first pass: K + SDS T alone has no
        // Fock terms, so each early pass would add the first-order
        // amplitudes once more.
        addtsds(mats.sds, tabs.ncf, list, n, n, t, r, opt.iprint);
    }
    // Adds F T S + S T F over the pair's own domain. With fock_terms false only these two products
    // are left out; the coupling sums, including their diagonal Fock elements, are still added.
    if (fock_terms) {
        const std::vector<double> f = gather(mats.fck, tabs.ncf, list, list);
        const std::vector<double> s = gather(mats.ovl, tabs.ncf, list, list);
        std::vector<double> tmp(std::size_t(n * n));
        gemm('N', 'N', n, n, n, f.data(), n, t.data(), n, tmp.data(), false);
        gemm('N', 'N', n, n, n, tmp.data(), n, s.data(), n, r.data(), true);
        gemm('N', 'N', n, n, n, s.data(), n, t.data(), n, tmp.data(), false);
        gemm('N', 'N', n, n, n, tmp.data(), n, f.data(), n, r.data(), true);
    }
    const double t1 = cputime();
    if (tabs.nsym >= 1) {
        if (opt.s_inside)
            tcoupsyi(tabs, mats, amps, i, j, list, r, clocks);
        else
            tcoupsy(tabs, mats, amps, i, j, list, r, x1, clocks);
    } else {
        if (opt.s_inside)
            tcoupi(tabs, mats, amps, i, j, list, r, clocks);
        else
            tcoup(tabs, mats, amps, i, j, list, r, x1, clocks);
    }
    clocks.coupling += cputime() - t1;
    // The clocks are nested: the products timed in projection also lie inside coupling, and
    // coupling lies inside resid, which starts at the caller's t0 and so includes getting K.
    // Adding the three up counts the same time more than once.
    clocks.resid += cputime() - t0;
}

} // namespace

std::vector<double> sresid(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                           const Lmp2ResidOpt& opt, i64 p, i64 iteration, KijCursor& cursor,
                           std::span<double> x1, Lmp2Clocks& clocks)
{
    const double t0 = cputime();
    const i64 n = i64(strong_list(tabs, p).size());
    std::vector<double> r(std::size_t(n * n));
    // K is read into r first and the other terms are added to it, so r needs the n x n size of the
    // strong list before the read.
    kij_read(cursor, strong_charge(n), r);
    strong_residual(tabs, mats, amps, opt, p, r, x1, clocks, t0);
    return r;
}

std::vector<double> sresid(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                           const Lmp2ResidOpt& opt, i64 p, std::span<const double> k, std::span<double> x1,
                           Lmp2Clocks& clocks, bool fock_terms)
{
    const double t0 = cputime();
    // Here the caller supplies K, and it is copied so that the caller's array stays unchanged. The
    // size of r comes from k, which must therefore hold n * n values for the list of p.
    std::vector<double> r(k.begin(), k.end());
    strong_residual(tabs, mats, amps, opt, p, r, x1, clocks, t0, fock_terms);
    return r;
}

namespace {

// The pair's own terms of the two coupling sums, k = i in the first and
// k = j in the second: X = -(f_ii + f_jj) T_ij over [i] x [j], entering as
// S_ii X S_jj - 1/2 S_ij X^T S_ij like every coupling block. Without them
// the amplitudes of a pair far from all others would settle at
// -K/(e_a + e_b) instead of MP2's -K/(e_a + e_b - e_i - e_j).
void own_fock_terms(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
                    std::span<const i16> rows, std::span<const i16> cols, std::span<double> r, Lmp2Clocks& clocks)
{
    // w = 0 means that (i, j) is not in the weak list; g would then be nstrong, the number of a
    // strong pair, and the block of an unrelated pair would be used.
    const i64 w = tabs.w[at(i, j, tabs.nval)];
    if (!tabs.weak || w == 0)
        fatalerr(1, "tcouplw", "not a weak pair", i, j);
    const i64 g = tabs.nstrong + w;
    Lmp2Block x = fetch_weak(tabs, amps, g);
    // The orientation is taken from the pair table, so that the rows of X belong to i and fit sii
    // and rows below.
    if (tabs.ip[std::size_t(g - 1)] != i)
        x.transpose();
    const i64 ni = i64(rows.size()), nj = i64(cols.size());
    scale(x, -(mats.floc[at(i, i, tabs.nval)] + mats.floc[at(j, j, tabs.nval)]));
    const std::vector<double> sii = gather(mats.ovl, tabs.ncf, rows, rows);
    const std::vector<double> sjj = gather(mats.ovl, tabs.ncf, cols, cols);
    const std::vector<double> sij = gather(mats.ovl, tabs.ncf, rows, cols);
    // S_ij X^T S_ij is (ni x nj)(nj x ni)(ni x nj), so its intermediate is ni x ni while the
    // others are ni x nj. tmp can be reused for the exchange-type term because fcs is complete by
    // then.
    std::vector<double> tmp(std::size_t(ni * nj)), tmq(std::size_t(ni * ni)), fcs(std::size_t(ni * nj));
    const double t0 = cputime();
    gemm('N', 'N', ni, nj, ni, sii.data(), ni, x.t.data(), ni, tmp.data(), false);
    gemm('N', 'N', ni, nj, nj, tmp.data(), ni, sjj.data(), nj, fcs.data(), false);
    gemm('N', 'T', ni, ni, nj, sij.data(), ni, x.t.data(), ni, tmq.data(), false);
    gemm('N', 'N', ni, nj, ni, tmq.data(), ni, sij.data(), ni, tmp.data(), false);
    clocks.projection += cputime() - t0;
    for (std::size_t k = 0; k < fcs.size(); ++k)
        r[k] += fcs[k] - 0.5 * tmp[k];
}

} // namespace

namespace {

void strong_coupling_of_weak(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
                             std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks)
{
    const std::span<const i16> rows = weak_list(tabs, i), cols = weak_list(tabs, j);
    // Besides the pair itself only the strong pairs: a weak pair couples to
    // no other weak pair.
    Lmp2PairTabs strong = tabs;
    // The flag acts in two places: domunion and domunion2 leave the weak domains out of U, and
    // oriented_block turns weak pairs down. The change is made on a local copy, so the caller's
    // tables still include the weak pairs.
    strong.weak = false;
    // Both sums are always run, since i and j differ and neither is the transpose of the other.
    // Each has its own union, so x1 is cleared again in the second pass.
    for (const bool first : {true, false}) {
        const i64 e = first ? j : i;
        std::vector<i16> ulist(std::size_t(tabs.ncf));
        const i64 nu = tabs.nsym >= 1 ? domunion(strong, e, ulist) : domunion2(strong, e, ulist);
        const std::span<const i16> u(ulist.data(), std::size_t(nu));
        zerosub(x1, tabs.ncf, nu, u);
        Lmp2Block x;
        std::vector<double> buffer;
        for (i64 k = 1; k <= tabs.nval; ++k) {
            const double c = first ? -mats.floc[at(i, k, tabs.nval)] : -mats.floc[at(k, j, tabs.nval)];
            if (first ? scatter_strong(strong, amps, k, j, c, x1, buffer)
                      : scatter_strong(strong, amps, i, k, c, x1, buffer))
                continue;
            if (!(first ? oriented_block(strong, amps, k, j, false, x) : oriented_block(strong, amps, i, k, false, x)))
                continue;
            scale(x, c);
            scatadd(x1, x.t, tabs.ncf, x.rows, x.cols, x.rowlist, x.collist);
        }
        std::vector<double> xun = gather(x1, tabs.ncf, u, u);
        subhtr(xun, nu);
        // The rows and columns of r are weak functions and U consists of strong ones. cross_row is
        // indexed (weak, strong) and cross_col (strong, weak), so they stand on the left and right
        // here, the reverse of weak_sandwich. When they are empty, both kinds of function share
        // ovl.
        sandwich(tabs, mats.cross_row.empty() ? mats.ovl : mats.cross_row,
                 mats.cross_col.empty() ? mats.ovl : mats.cross_col, rows, u, xun, cols, r, clocks);
    }
}

} // namespace

void tcouplw(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 i, i64 j,
             std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks)
{
    // This guard comes ahead of the work because the formulas below treat i and j as distinct
    // orbitals with separate domains.
    if (i == j)
        fatalerr(1, "tcouplw", "error", i, j);
    const std::span<const i16> rows = weak_list(tabs, i), cols = weak_list(tabs, j);
    own_fock_terms(tabs, mats, amps, i, j, rows, cols, r, clocks);
    strong_coupling_of_weak(tabs, mats, amps, i, j, r, x1, clocks);
}

// Adds the terms that depend on T_ij alone: F T S + S T F, the two -1/2 transposed products and
// the diagonal Fock elements. It needs no x1 because no other pair enters; strong_coupling_of_weak
// supplies the rest.
void weak_own_terms(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, i64 ij, i64 i, i64 j,
                    std::span<double> r, Lmp2Clocks& clocks)
{
    const std::span<const i16> rows = weak_list(tabs, i), cols = weak_list(tabs, j);
    const i64 ni = i64(rows.size()), nj = i64(cols.size());
    std::vector<double> t(std::size_t(ni * nj));
    // ij goes to gettij unchanged, so it must already be an index of the kind weak_index returns.
    // The block is used without a transpose, which means that i has to be the pair's first orbital
    // as stored.
    gettij(amps.tful, t, ij, ni * nj, amps.to);
    const std::vector<double> fii = gather(mats.fck, tabs.ncf, rows, rows);
    const std::vector<double> sii = gather(mats.ovl, tabs.ncf, rows, rows);
    const std::vector<double> fjj = gather(mats.fck, tabs.ncf, cols, cols);
    const std::vector<double> sjj = gather(mats.ovl, tabs.ncf, cols, cols);
    const std::vector<double> fij = gather(mats.fck, tabs.ncf, rows, cols);
    const std::vector<double> sij = gather(mats.ovl, tabs.ncf, rows, cols);
    std::vector<double> tmp(std::size_t(ni * nj)), tmq(std::size_t(ni * ni));
    gemm('N', 'N', ni, nj, ni, fii.data(), ni, t.data(), ni, tmp.data(), false);
    gemm('N', 'N', ni, nj, nj, tmp.data(), ni, sjj.data(), nj, r.data(), true);
    gemm('N', 'N', ni, nj, ni, sii.data(), ni, t.data(), ni, tmp.data(), false);
    gemm('N', 'N', ni, nj, nj, tmp.data(), ni, fjj.data(), nj, r.data(), true);
    // -1/2 F_ij T^T S_ij - 1/2 S_ij T^T F_ij
    gemm('N', 'T', ni, ni, nj, fij.data(), ni, t.data(), ni, tmq.data(), false);
    gemm('N', 'N', ni, nj, ni, tmq.data(), ni, sij.data(), ni, tmp.data(), false);
    // r must hold exactly ni * nj values, as tmp does; the loop runs over the size of r.
    for (std::size_t k = 0; k < r.size(); ++k)
        r[k] -= 0.5 * tmp[k];
    gemm('N', 'T', ni, ni, nj, sij.data(), ni, t.data(), ni, tmq.data(), false);
    gemm('N', 'N', ni, nj, ni, tmq.data(), ni, fij.data(), ni, tmp.data(), false);
    for (std::size_t k = 0; k < r.size(); ++k)
        r[k] -= 0.5 * tmp[k];
    if (i == j)
        fatalerr(1, "tcouplw", "error", i, j);
    const double t1 = cputime();
    // The block is fetched a second time in there, found through w(i, j) and not through ij, so
    // the two ways of naming the pair must agree.
    own_fock_terms(tabs, mats, amps, i, j, rows, cols, r, clocks);
    clocks.coupling += cputime() - t1;
}

namespace {

// The residual of weak pair ij = (i, j) on r, which holds its K.
void weak_residual(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, const Lmp2ResidOpt& opt,
                   i64 ij, i64 i, i64 j, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks, double t0)
{
    const std::span<const i16> rows = weak_list(tabs, i);
    const i64 ni = tabs.nwdom[std::size_t(i - 1)], nj = tabs.nwdom[std::size_t(j - 1)];
    weak_own_terms(tabs, mats, amps, ij, i, j, r, clocks);
    const double t1 = cputime();
    strong_coupling_of_weak(tabs, mats, amps, i, j, r, x1, clocks);
    clocks.coupling += cputime() - t1;
    // The place of this step does not affect the sum: the terms above also only add to r, and the
    // amplitudes are read, not changed. nj may differ from ni, and SDS multiplies from the left
    // over the row domain only.
    if (opt.unprojected) {
        std::vector<double> t(std::size_t(ni * nj));
        gettij(amps.tful, t, ij, ni * nj, amps.to);
        addtsds(mats.sds, tabs.ncf, rows, ni, nj, t, r, opt.iprint);
    }
    clocks.resid += cputime() - t0;
}

} // namespace

std::vector<double> lmp2res(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                            const Lmp2ResidOpt& opt, i64 ij, i64 i, i64 j, KijCursor& cursor,
                            std::span<double> x1, Lmp2Clocks& clocks)
{
    // Taken before K is read, so that clocks.resid covers the read as it does in sresid.
    const double t0 = cputime();
    const i64 ni = tabs.nwdom[std::size_t(i - 1)], nj = tabs.nwdom[std::size_t(j - 1)];
    std::vector<double> r(std::size_t(ni * nj));
    kij_read(cursor, weak_charge(ni, nj), r);
    weak_residual(tabs, mats, amps, opt, ij, i, j, r, x1, clocks, t0);
    return r;
}

std::vector<double> lmp2res(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                            const Lmp2ResidOpt& opt, i64 ij, i64 i, i64 j, std::span<const double> k,
                            std::span<double> x1, Lmp2Clocks& clocks)
{
    const double t0 = cputime();
    // k must be ni x nj with the functions of i as rows, the layout in which the later terms are
    // added.
    std::vector<double> r(k.begin(), k.end());
    weak_residual(tabs, mats, amps, opt, ij, i, j, r, x1, clocks, t0);
    return r;
}

} // namespace zam
