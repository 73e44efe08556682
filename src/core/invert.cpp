// Gauss-Jordan inversion and the general products of the matrix layer.
// Indices in the formulas of this file are 1-based; the accessors shift to
// the 0-based spans once.
#include "core/invert.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Number of elements in a packed triangle, n(n + 1)/2. Halving the even factor first keeps the
// division exact and the intermediate no larger than the result: n = 4 gives 2 * 5 = 10, n = 5
// gives 5 * 3 = 15.
i64 packed_size(i64 n) { return (n % 2 == 0) ? (n / 2) * (n + 1) : n * ((n + 1) / 2); }
// The triangle is stored column by column, so the columns before c take packed_size(c - 1) places.
// Element (2,3) lies at 3 + 2 - 1 = 4. A caller with r > c would land in a wrong element.
i64 packed_at(i64 r, i64 c) { return packed_size(c - 1) + r - 1; } // r <= c, 1-based

// A zero or negative count passes, so the routines below must reject or return on negative
// dimensions before they multiply them into a count.
template <class T>
void need(std::span<T> view, i64 count, std::string_view label, std::string_view what)
{
    if (count > static_cast<i64>(view.size()))
        fatalerr(1, label, what, count, static_cast<i64>(view.size()));
}

// Column-stored matrix view with 1-based indices. It owns nothing and checks nothing, so the span
// behind it must outlive it and must have been measured with need first.
template <class T>
class Square {
public:
    Square(T* data, i64 ld) : data_(data), ld_(ld) {}
    // Returns a reference although the method is const: whether elements can be written depends on
    // T, hence Square<const double> for inputs. With ld = 3, element (2,3) is at 2 * 3 + 1 = 7.
    T& operator()(i64 i, i64 j) const { return data_[(j - 1) * ld_ + (i - 1)]; }

private:
    T* data_;
    i64 ld_;
};

// Elements a strided m x n array reaches, 0 when it is empty.
i64 strided_extent(Strided s, i64 m, i64 n) { return (m < 1 || n < 1) ? 0 : 1 + (m - 1) * s.row + (n - 1) * s.col; }

// Shared argument check of the strided products: a is m x l, b is l x n and r is m x n. Overlap
// between r and the factors is not detected.
void check_strided(std::span<const double> a, Strided sa, std::span<const double> b, Strided sb, std::span<double> r,
                   Strided sr, i64 m, i64 l, i64 n, std::string_view label)
{
    if (m < 0 || l < 0 || n < 0)
        fatalerr(1, label, "negative dimension", std::min({m, l, n}), 0);
    // The extent formula takes the last element as the farthest one, which holds for strides that
    // are not negative.
    if (sa.row < 0 || sa.col < 0 || sb.row < 0 || sb.col < 0 || sr.row < 0 || sr.col < 0)
        fatalerr(1, label, "negative stride", std::min({sa.row, sa.col, sb.row, sb.col}), std::min(sr.row, sr.col));
    // A 3 x 2 array with strides 1 and 3 reaches 1 + 2 * 1 + 1 * 3 = 6 elements.
    need(a, strided_extent(sa, m, l), label, "first factor shorter than its strides reach");
    need(b, strided_extent(sb, l, n), label, "second factor shorter than its strides reach");
    need(r, strided_extent(sr, m, n), label, "result shorter than its strides reach");
}

// Tiles of the strided product: the operand pieces are copied into
// contiguous scratch so that the inner loops run with unit stride whatever
// the strides of the caller's arrays.
constexpr i64 tile = 60;

// Adds the product to r; strmul gets a plain product by clearing r first. r must not overlap a or
// b, because finished tiles are written while later ones are still being read from the factors.
void strided_product(std::span<const double> a, Strided sa, std::span<const double> b, Strided sb, std::span<double> r,
                     Strided sr, i64 m, i64 l, i64 n)
{
    auto at = [](Strided s, i64 p, i64 q) { return (p - 1) * s.row + (q - 1) * s.col; };
    // Allocated once and reused. The distance between tile columns stays 60 for short edge tiles
    // too, so leftovers of an earlier, larger piece lie outside the range that is read.
    std::vector<double> a_tile(tile * tile), b_tile(tile * tile), r_tile(tile * tile);
    for (i64 i0 = 1; i0 <= m; i0 += tile) {
        // The last piece is cut to what is left: m = 130 gives tiles of 60, 60 and 10 rows.
        const i64 mi = std::min(tile, m - i0 + 1);
        for (i64 j0 = 1; j0 <= n; j0 += tile) {
            const i64 nj = std::min(tile, n - j0 + 1);
            // Cleared once per result tile and not per k0, since the pieces along the summation
            // index add up in it.
            std::fill(r_tile.begin(), r_tile.end(), 0.0);
            for (i64 k0 = 1; k0 <= l; k0 += tile) {
                const i64 lk = std::min(tile, l - k0 + 1);
                // a_tile(k, i) = A(i0+i, k0+k): rows of A become columns, so
                // the sum over k is contiguous in both tiles.
                for (i64 i = 0; i < mi; ++i)
                    for (i64 k = 0; k < lk; ++k)
                        a_tile[i * tile + k] = a[at(sa, i0 + i, k0 + k)];
                for (i64 j = 0; j < nj; ++j)
                    for (i64 k = 0; k < lk; ++k)
                        b_tile[j * tile + k] = b[at(sb, k0 + k, j0 + j)];
                for (i64 j = 0; j < nj; ++j)
                    for (i64 i = 0; i < mi; ++i) {
                        // Both tiles hold k as their fastest index, so this sum reads two
                        // contiguous runs.
                        double sum = 0.0;
                        for (i64 k = 0; k < lk; ++k)
                            sum += a_tile[i * tile + k] * b_tile[j * tile + k];
                        r_tile[j * tile + i] += sum;
                    }
            }
            // The caller's array is touched once per result tile, after the whole sum over l is
            // in.
            for (i64 j = 0; j < nj; ++j)
                for (i64 i = 0; i < mi; ++i)
                    r[at(sr, i0 + i, j0 + j)] += r_tile[j * tile + i];
        }
    }
}

} // namespace

// Inverts a in place and returns the determinant. A return of 0 means that a pivot was zero or
// below thr; a is then partly reduced and must not be used as an inverse or as the input. An order
// below 1 returns 1, the determinant of an empty matrix. prow and pcol are scratch that records
// the exchanges.
double gjinvert(std::span<double> a, i64 n, double thr, std::span<i64> prow, std::span<i64> pcol)
{
    if (n < 1)
        return 1.0;
    need(a, n * n, "gjinvert", "matrix shorter than its order");
    need(prow, n, "gjinvert", "pivot-row vector shorter than the order");
    need(pcol, n, "gjinvert", "pivot-column vector shorter than the order");
    const Square<double> A(a.data(), n);
    // Comparisons with NaN are false, so the pivot search would pass over such an element without
    // noticing it.
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= n; ++i)
            if (!std::isfinite(A(i, j)))
                fatalerr(1, "gjinvert", "matrix element is not a finite number", i, j);
    auto P = [&](i64 k) -> i64& { return prow[k - 1]; };
    auto Q = [&](i64 k) -> i64& { return pcol[k - 1]; };

    double det = 1.0;
    for (i64 k = 1; k <= n; ++k) {
        // Full pivot search, column by column; the first of equal magnitudes wins.
        i64 prow_k = k;
        i64 pcol_k = k;
        // The signed value is kept, and not its magnitude, because it is the factor that enters
        // the determinant.
        double big = A(k, k);
        for (i64 j = k; j <= n; ++j)
            for (i64 i = k; i <= n; ++i)
                if (std::abs(A(i, j)) > std::abs(big)) {
                    big = A(i, j);
                    prow_k = i;
                    pcol_k = j;
                }
        // Recorded even when no exchange happens; an entry equal to k tells the undo loop to skip
        // it.
        P(k) = prow_k;
        Q(k) = pcol_k;
        // The two exchanges below move this element to (k, k) with its sign intact: the minus goes
        // to the row or column that leaves position k.
        const double b = big;
        // The sign changes of the exchanges keep the determinant of the
        // working matrix equal to that of the input.
        if (prow_k > k)
            for (i64 j = 1; j <= n; ++j) {
                // A bare exchange of two rows flips the sign of the determinant; negating one of
                // them flips it back, so no separate count of exchanges is needed.
                const double moved = A(k, j);
                A(k, j) = A(prow_k, j);
                A(prow_k, j) = -moved;
            }
        if (pcol_k > k)
            for (i64 i = 1; i <= n; ++i) {
                const double moved = A(i, k);
                A(i, k) = A(i, pcol_k);
                A(i, pcol_k) = -moved;
            }
        // A zero pivot is singular whatever the caller's threshold (a zero or
        // negative thr would otherwise divide by it).
        if (std::abs(b) < thr || b == 0.0)
            return 0.0;
        // Column k now holds the elimination multipliers, already divided by -b. It has to be
        // ready before the update below, which uses it for the other columns.
        for (i64 i = 1; i <= n; ++i)
            if (i != k)
                A(i, k) = A(i, k) / (-b);
        for (i64 j = 1; j <= n; ++j) {
            if (j == k)
                continue;
            // Row k must still be undivided here: the multiplier already contains 1/b, and
            // dividing the row first would apply that factor twice.
            const double akj = A(k, j);
            for (i64 i = 1; i <= n; ++i)
                if (i != k)
                    A(i, j) = A(i, j) + A(i, k) * akj;
        }
        for (i64 j = 1; j <= n; ++j)
            if (j != k)
                A(k, j) = A(k, j) / b;
        // Example: (4 2; 2 3) has pivots 4 and then 3 - 0.5 * 2 = 2, so det ends at 8 and the
        // array at (0.375 -0.25; -0.25 0.5).
        det = det * b;
        // The loops of this step skip the pivot position, so its reciprocal can be stored last.
        A(k, k) = 1.0 / b;
    }

    // Undo the exchanges in reverse order: a row exchange of the input is a
    // column exchange of the inverse and vice versa.
    for (i64 k = n - 1; k >= 1; --k) {
        // The last step searches a single element and cannot exchange, so the undo starts at n -
        // 1. Going forward instead would restore the wrong order whenever two exchanges share a
        // row or column.
        const i64 row = P(k);
        if (row > k)
            for (i64 i = 1; i <= n; ++i) {
                const double moved = A(i, row);
                A(i, row) = A(i, k);
                A(i, k) = -moved;
            }
        // The minus signs mirror those of the forward exchanges, which makes the result the
        // inverse of the input itself and not of its permuted form.
        const i64 col = Q(k);
        if (col > k)
            for (i64 j = 1; j <= n; ++j) {
                const double moved = A(col, j);
                A(col, j) = A(k, j);
                A(k, j) = -moved;
            }
    }
    return det;
}

void recipvec(std::span<double> x, i64 n)
{
    if (n <= 0)
        return;
    need(x, n, "recipvec", "vector shorter than its element count");
    for (i64 i = 0; i < n; ++i) {
        // The comparison also catches a negative zero. The element number in the message is
        // 1-based.
        if (x[i] == 0.0)
            fatalerr(1, "recipvec", "reciprocal of zero, element", i + 1, n);
        x[i] = 1.0 / x[i];
    }
}

// Product of two matrices of order n. A flag of 0 marks a packed triangle and 1 a full square, for
// a, b and r in turn; a packed factor is taken as symmetric.
void mamu(std::span<const double> a, std::span<const double> b, std::span<double> r, int ta, int tb, int tc, i64 n)
{
    auto is_flag = [](int t) { return t == 0 || t == 1; };
    if (!is_flag(ta) || !is_flag(tb) || !is_flag(tc)) {
        const int iout = igetival("iout");
        io::writef(iout, "(A)", "mamu");
        const std::string_view usage = "incorrect use of mamu: integer arguments must be 1 or 0";
        if (ta != 0 || tb != 0)
            io::writef(iout, "(A,1X,I0,1X,I0)", usage, ta, tb);
        else
            io::writef(iout, "(A)", usage);
        // A product that was asked for and not formed must not look like one.
        fatalerr(1, "mamu", "storage flags must be 0 or 1, ta and tb", ta, tb);
    }
    if (n <= 0)
        return;
    const i64 nsq = n * n;
    need(a, ta == 0 ? packed_size(n) : nsq, "mamu", "first factor shorter than its order");
    need(b, tb == 0 ? packed_size(n) : nsq, "mamu", "second factor shorter than its order");
    need(r, tc == 0 ? packed_size(n) : nsq, "mamu", "result shorter than its order");

    // Writes both triangles from the packed one, because the product routine reads the full
    // square.
    auto expand = [n](std::span<const double> packed, std::span<double> full) {
        const Square<double> F(full.data(), n);
        for (i64 c = 1; c <= n; ++c)
            for (i64 row = 1; row <= c; ++row)
                F(row, c) = F(c, row) = packed[packed_at(row, c)];
    };
    const Strided columns{1, n};
    // The result is formed in w2 and copied out at the end, so r may share storage with a or b.
    // The two requests here are matched by the final retmem(2).
    const std::span<double> w1 = work_span(getmem(nsq), nsq);
    const std::span<double> w2 = work_span(getmem(nsq), nsq);
    if (tb == 0)
        expand(b, w1);
    else
        std::copy_n(b.begin(), nsq, w1.begin());
    // A square a is passed on directly; a packed one needs a third work array, which is given back
    // right after the product.
    if (ta == 0) {
        const std::span<double> w3 = work_span(getmem(nsq), nsq);
        expand(a, w3);
        strmul(w3, columns, w1, columns, w2, columns, n, n, n);
        retmem(1);
    } else {
        strmul(a, columns, w1, columns, w2, columns, n, n, n);
    }
    // The lower triangle of the product is dropped. The product of two symmetric matrices need not
    // be symmetric, so a packed result stands for the full product just when the factors commute.
    if (tc == 0) {
        const Square<double> W(w2.data(), n);
        for (i64 c = 1; c <= n; ++c)
            for (i64 row = 1; row <= c; ++row)
                r[packed_at(row, c)] = W(row, c);
    } else {
        std::copy_n(w2.begin(), nsq, r.begin());
    }
    retmem(2);
}

// r := a b. The arguments are checked before r is cleared, so a rejected call has not altered it.
void strmul(std::span<const double> a, Strided sa, std::span<const double> b, Strided sb, std::span<double> r, Strided sr,
            i64 m, i64 l, i64 n)
{
    check_strided(a, sa, b, sb, r, sr, m, l, n, "strmul");
    // Clears the elements that the strides address; values lying between them in r are kept.
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < m; ++i)
            r[i * sr.row + j * sr.col] = 0.0;
    strided_product(a, sa, b, sb, r, sr, m, l, n);
}

// r := r + a b, so r must hold defined values on entry.
void strmuladd(std::span<const double> a, Strided sa, std::span<const double> b, Strided sb, std::span<double> r,
               Strided sr, i64 m, i64 l, i64 n)
{
    check_strided(a, sa, b, sb, r, sr, m, l, n, "strmuladd");
    strided_product(a, sa, b, sb, r, sr, m, l, n);
}

// Forms the upper triangle of op(A) op(B) in packed storage, where ta and tb select the
// transposes. The lower triangle is not computed, so the result represents the full product when
// that product is symmetric.
void packprod(bool ta, bool tb, std::span<const double> a, i64 lda, i64 acols, std::span<const double> b, i64 ldb,
              i64 bcols, std::span<double> r, bool add)
{
    if (lda < 0 || acols < 0 || ldb < 0 || bcols < 0)
        fatalerr(1, "packprod", "negative dimension", std::min(lda, acols), std::min(ldb, bcols));
    // op(A) is m x kdim, op(B) kdim x p; the packed result needs p = m.
    const i64 m = ta ? acols : lda;
    const i64 kdim = ta ? lda : acols;
    const i64 kdim_b = tb ? bcols : ldb;
    const i64 p = tb ? ldb : bcols;
    if (kdim != kdim_b)
        fatalerr(1, "packprod", "inner dimensions differ", kdim, kdim_b);
    if (p != m)
        fatalerr(1, "packprod", "product is not square", m, p);
    need(a, lda * acols, "packprod", "first factor shorter than its dimensions");
    need(b, ldb * bcols, "packprod", "second factor shorter than its dimensions");
    need(r, packed_size(m), "packprod", "result shorter than its packed triangle");
    const Square<const double> A(a.data(), lda);
    const Square<const double> B(b.data(), ldb);
    // The transposes are resolved by swapping the indices at each access, so no factor is copied.
    auto opa = [&](i64 i, i64 k) { return ta ? A(k, i) : A(i, k); };
    auto opb = [&](i64 k, i64 j) { return tb ? B(j, k) : B(k, j); };
    if (!add)
        std::fill_n(r.begin(), packed_size(m), 0.0);
    for (i64 c = 1; c <= m; ++c)
        for (i64 row = 1; row <= c; ++row) {
            double sum = 0.0;
            for (i64 k = 1; k <= kdim; ++k)
                sum += opa(row, k) * opb(k, c);
            // Adding serves both modes: without add the triangle was cleared above, so this
            // amounts to an assignment.
            r[packed_at(row, c)] += sum;
        }
}

// Computes one rectangle of R = A(T) B, rows i0 to i0 + ni - 1 and columns j0 to j0 + nj - 1, and
// leaves the rest of R alone. An empty block returns before any check.
void atbblock(std::span<const double> a, i64 i0, i64 ni, std::span<const double> b, i64 j0, i64 nj, std::span<double> r,
              i64 n)
{
    if (ni <= 0 || nj <= 0)
        return;
    if (i0 < 1 || j0 < 1 || n < 0)
        fatalerr(1, "atbblock", "block starts before row or column 1", i0, j0);
    // Last row and column of the block, inclusive: i0 = 3 with ni = 2 covers rows 3 and 4.
    const i64 last_i = i0 + ni - 1;
    const i64 last_j = j0 + nj - 1;
    // R(i, j) with n rows: its rows are the columns of A, so they must fit.
    if (last_i > n)
        fatalerr(1, "atbblock", "block rows beyond the result's row count", last_i, n);
    need(a, n * last_i, "atbblock", "first factor shorter than the block reaches");
    need(b, n * last_j, "atbblock", "second factor shorter than the block reaches");
    need(r, n * last_j, "atbblock", "result shorter than the block reaches");
    const Square<const double> A(a.data(), n);
    const Square<const double> B(b.data(), n);
    const Square<double> R(r.data(), n);
    // Entries are assigned at their place in the full R and not accumulated, so a block can be
    // computed again with the same result, and disjoint blocks do not touch each other's entries.
    for (i64 j = j0; j <= last_j; ++j)
        for (i64 i = i0; i <= last_i; ++i) {
            double sum = 0.0;
            for (i64 k = 1; k <= n; ++k)
                sum += A(k, i) * B(k, j);
            R(i, j) = sum;
        }
}

// Computes elements i0 to i0 + ni - 1 of y = A(T) x, where A has n rows. The results keep their
// position in the full vector: i0 = 4 and ni = 3 fill y[3] to y[5]. y must not overlap x, which is
// read again for each element.
void atxrange(std::span<const double> a, i64 i0, i64 ni, std::span<const double> x, std::span<double> y, i64 n)
{
    if (ni <= 0)
        return;
    if (i0 < 1 || n < 0)
        fatalerr(1, "atxrange", "range starts before column 1", i0, n);
    const i64 last = i0 + ni - 1;
    need(a, n * last, "atxrange", "matrix shorter than the range reaches");
    need(x, n, "atxrange", "vector shorter than the row count");
    need(y, last, "atxrange", "result shorter than the range reaches");
    const Square<const double> A(a.data(), n);
    for (i64 i = i0; i <= last; ++i) {
        double sum = 0.0;
        for (i64 k = 1; k <= n; ++k)
            sum += A(k, i) * x[k - 1];
        y[i - 1] = sum;
    }
}

// R := A(T) B with A stored as k x m, B as k x n and R as m x n. With k = 0 the sums are empty and
// R is set to zero.
void atbdot(std::span<const double> a, std::span<const double> b, std::span<double> r, i64 m, i64 n, i64 k)
{
    if (m <= 0 || n <= 0)
        return;
    if (k < 0)
        fatalerr(1, "atbdot", "negative row count", k, 0);
    need(a, k * m, "atbdot", "first factor shorter than its dimensions");
    need(b, k * n, "atbdot", "second factor shorter than its dimensions");
    need(r, m * n, "atbdot", "result shorter than its dimensions");
    const Square<const double> A(a.data(), k);
    const Square<const double> B(b.data(), k);
    const Square<double> R(r.data(), m);
    // Blocks of result entries keep the columns of A and B that meet in
    // cache while they are reused.
    constexpr i64 block = 16;
    // The min bounds cut the last block: n = 20 gives columns 1 to 16 and 17 to 20. Blocking
    // changes the order in which entries are visited, not the sum behind each.
    for (i64 j0 = 1; j0 <= n; j0 += block)
        for (i64 i0 = 1; i0 <= m; i0 += block)
            for (i64 j = j0; j <= std::min(n, j0 + block - 1); ++j)
                for (i64 i = i0; i <= std::min(m, i0 + block - 1); ++i) {
                    // The sum over p is complete before it is stored, so R needs no clearing but
                    // must not overlap A or B.
                    double sum = 0.0;
                    for (i64 p = 1; p <= k; ++p)
                        sum += A(p, i) * B(p, j);
                    R(i, j) = sum;
                }
}

// Sums the diagonal of a matrix whose storage is chosen by shape: 3 and 4 are read as packed
// triangles, 6 as a bare diagonal, and other codes as an n x n square.
double trshape(std::span<const double> x, i64 n, int shape)
{
    if (n <= 0)
        return 0.0;
    double trace = 0.0;
    switch (shape) {
    case 3:
    case 4:
        need(x, packed_size(n), "trshape", "packed matrix shorter than its order");
        // The diagonal closes each packed column, at offsets 0, 2, 5 for n = 3.
        for (i64 i = 1; i <= n; ++i)
            trace += x[packed_at(i, i)];
        break;
    case 6:
        need(x, n, "trshape", "diagonal shorter than its order");
        for (i64 i = 0; i < n; ++i)
            trace += x[i];
        break;
    default:
        need(x, n * n, "trshape", "square array shorter than its order");
        // Diagonal elements lie n + 1 apart, at offsets 0, 4, 8 for n = 3.
        for (i64 i = 1; i <= n; ++i)
            trace += x[(i - 1) * n + i - 1];
        break;
    }
    return trace;
}

} // namespace zam
