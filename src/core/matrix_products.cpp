// Products of named matrices: matmmul2 and its plain form, the similarity
// transformation U^T A U, and the trace of a product. Full and expanded
// operands go to one DGEMM; diagonal operands scale rows or columns instead.
//
// Element indexes are 1-based in this file.
#include "core/matrix_ops.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/pool.hpp"

#include <limits>
#include <span>
#include <string>

namespace zam {

using matdetail::algebra_columns;
using matdetail::lookup;
using matdetail::overlaps;

namespace {

constexpr std::string_view product_temp = "MxQ27XZb";
constexpr std::string_view first_square = "QZ24tmpX";
constexpr std::string_view second_square = "QZ24tmpY";
constexpr std::string_view simtr_temp = "XYZqg975";
constexpr std::string_view prodtr_square = "XW7862&z";

bool is_packed(MatShape shape) { return shape == MatShape::s || shape == MatShape::a; }
bool is_full(MatShape shape) { return shape == MatShape::q || shape == MatShape::r || shape == MatShape::v; }

la::Int blas_int(std::int64_t n)
{
    if (n > std::numeric_limits<la::Int>::max())
        fatalerr(1, "matmmul2", "matrix too large for the BLAS", n, std::numeric_limits<la::Int>::max());
    return la::Int(n);
}

// The entry just defined (the last one of the table).
const MatEntry& newest() { return matdetail::entry(matrix_table().count); }

// One operand as the product reads it: its stored (or expanded) values with
// their leading dimension, and whether it is used transposed.
struct Operand {
    std::span<const double> x;
    std::int64_t ld;
    bool transposed;
    // Element (i,j) of op(M) for a full operand.
    double operator()(std::int64_t i, std::int64_t j) const
    {
        return transposed ? x[std::size_t((i - 1) * ld + j - 1)] : x[std::size_t((j - 1) * ld + i - 1)];
    }
};

// Whether the product must be formed in a temporary rather than in R.
// Besides a packed or diagonal result, that is whenever R shares storage with
// an operand in a way the computation would read after writing: only a
// diagonal operand scaling the very storage of a full, untransposed operand
// that R also is, or a diagonal product into a diagonal R that is one of
// its factors, runs element by element in place.
bool needs_temporary(const MatEntry& a, const MatEntry& b, const MatEntry& r, bool ta, bool tb)
{
    const bool a_diagonal = a.shape == MatShape::d;
    const bool b_diagonal = b.shape == MatShape::d;
    if (is_packed(r.shape))
        return true;
    auto shares = [&](const MatEntry& m) { return overlaps(r, m) && r.address != m.address; };
    if (r.shape == MatShape::d) {
        if (!(a_diagonal && b_diagonal))
            return true;
        return shares(a) || shares(b);
    }
    if (a_diagonal == b_diagonal)
        return overlaps(r, a) || overlaps(r, b);
    const MatEntry& diagonal = a_diagonal ? a : b;
    const MatEntry& other = a_diagonal ? b : a;
    const bool other_transposed = a_diagonal ? tb : ta;
    if (overlaps(r, diagonal))
        return true;
    if (!overlaps(r, other))
        return false;
    const bool in_place = is_full(other.shape) && other.address == r.address && other.rows == r.rows && !other_transposed;
    return !in_place;
}

} // namespace

void matmmul2(std::string_view a, std::string_view b, std::string_view r, char fa, char fb, char fc)
{
    const MatEntry& ma = lookup(a);
    const MatEntry& mb = lookup(b);
    const MatEntry& mr = lookup(r);
    const bool ta = fa == 't' || fa == 'T';
    const bool tb = fb == 't' || fb == 'T';
    const bool accumulate = fc == 'a' || fc == 'A';

    const std::int64_t rrows = mr.rows;
    const std::int64_t rcolumns = algebra_columns(mr);
    const bool use_temporary = needs_temporary(ma, mb, mr, ta, tb);
    if (use_temporary) {
        matdef(product_temp, "r", rrows, rcolumns);
        // The copy sets only what R's shape holds; the rest must not carry
        // stale words of the pool into the sum.
        matzero(product_temp);
        matcopy(r, product_temp);
    }
    const MatEntry& z = use_temporary ? newest() : mr;

    const std::int64_t acolumns = algebra_columns(ma);
    const std::int64_t bcolumns = algebra_columns(mb);
    const std::int64_t m = ta ? acolumns : ma.rows;
    const std::int64_t k = ta ? ma.rows : acolumns;
    const std::int64_t kb = tb ? bcolumns : mb.rows;
    const std::int64_t p = tb ? mb.rows : bcolumns;
    if (k != kb)
        fatalerr(1, "matmmul2", "columns of a .ne. rows of b", k, kb);
    if (m != rrows)
        fatalerr(2, "matmmul2", "rows of a .ne. rows of c", m, rrows);
    if (p != rcolumns)
        fatalerr(3, "matmmul2", "columns of b .ne.columns of c", p, rcolumns);

    const bool expand_a = is_packed(ma.shape);
    const bool expand_b = is_packed(mb.shape);
    std::span<const double> xa = matdetail::values(ma);
    std::span<const double> xb = matdetail::values(mb);
    if (expand_a) {
        matdef(first_square, "q", ma.rows, ma.rows);
        matcopy(a, first_square);
        xa = matdetail::values(newest());
    }
    if (expand_b) {
        matdef(second_square, "q", mb.rows, mb.rows);
        matcopy(b, second_square);
        xb = matdetail::values(newest());
    }

    const std::span<double> y = matdetail::values(z);
    const std::int64_t ldz = rrows;
    const bool a_diagonal = ma.shape == MatShape::d;
    const bool b_diagonal = mb.shape == MatShape::d;
    auto result = [&](std::int64_t i, std::int64_t j) -> double& { return y[std::size_t((j - 1) * ldz + i - 1)]; };

    if (!a_diagonal && !b_diagonal) {
        la::dgemm(ta ? 'T' : 'N', tb ? 'T' : 'N', blas_int(m), blas_int(p), blas_int(k), 1.0, xa.data(),
                  blas_int(ma.rows), xb.data(), blas_int(mb.rows), accumulate ? 1.0 : 0.0, y.data(), blas_int(ldz));
    } else if (a_diagonal && !b_diagonal) {
        const Operand opb{xb, mb.rows, tb};
        for (std::int64_t j = 1; j <= p; ++j)
            for (std::int64_t i = 1; i <= m; ++i) {
                const double value = xa[std::size_t(i - 1)] * opb(i, j);
                result(i, j) = accumulate ? result(i, j) + value : value;
            }
    } else if (!a_diagonal && b_diagonal) {
        const Operand opa{xa, ma.rows, ta};
        for (std::int64_t j = 1; j <= p; ++j)
            for (std::int64_t i = 1; i <= m; ++i) {
                const double value = opa(i, j) * xb[std::size_t(j - 1)];
                result(i, j) = accumulate ? result(i, j) + value : value;
            }
    } else if (z.shape == MatShape::d) {
        for (std::int64_t i = 1; i <= m; ++i) {
            const double value = xa[std::size_t(i - 1)] * xb[std::size_t(i - 1)];
            y[std::size_t(i - 1)] = accumulate ? y[std::size_t(i - 1)] + value : value;
        }
    } else {
        // Two diagonals into full storage: a diagonal matrix with exact zeros
        // elsewhere (overwrite), or the products added to the diagonal.
        if (!accumulate)
            for (double& element : y)
                element = 0.0;
        for (std::int64_t i = 1; i <= m; ++i)
            result(i, i) += xa[std::size_t(i - 1)] * xb[std::size_t(i - 1)];
    }

    if (expand_b)
        matrem(second_square);
    if (expand_a)
        matrem(first_square);
    if (use_temporary) {
        matcopy(product_temp, r);
        matrem(product_temp);
    }
}

void matmmult(std::string_view a, std::string_view b, std::string_view r) { matmmul2(a, b, r, 'n', 'n', 'n'); }

void matsimtr(std::string_view a, std::string_view u, std::string_view r)
{
    const MatEntry& ma = lookup(a);
    if (ma.rows != algebra_columns(ma))
        fatalerr(1, "matsimtr", "only a square (or symmetric) matrix may be transformed", ma.rows, ma.columns);
    const MatEntry& mu = lookup(u);
    matdef(simtr_temp, "r", algebra_columns(mu), ma.rows);
    matmmul2(u, a, simtr_temp, 't', 'n', 'n');
    matmmult(simtr_temp, u, r);
    matrem(simtr_temp);
}

double matprodtr(std::string_view a, std::string_view b)
{
    const MatEntry& ma = lookup(a);
    const MatEntry& mb = lookup(b);
    if (ma.rows != mb.rows || algebra_columns(ma) != algebra_columns(mb))
        fatalerr(1, "matprodtr", "multiplication is impossible or matrix is not symmetrical", ma.rows, mb.rows);

    // A vector pairs only with a matrix of the same rows x 1 values (or a
    // 1 x 1 one): the sum is the dot product of the stored values.
    if (ma.shape == MatShape::v || mb.shape == MatShape::v) {
        const std::int64_t n = ma.rows * algebra_columns(ma);
        return la::ddot(blas_int(n), matdetail::values(ma).data(), 1, matdetail::values(mb).data(), 1);
    }

    const bool swap = mb.shape == MatShape::r || mb.shape == MatShape::q || ma.shape == MatShape::d ||
                      (ma.shape == MatShape::a && mb.shape == MatShape::s);
    const MatEntry& mp = swap ? mb : ma;
    const MatEntry& mq = swap ? ma : mb;
    const std::string q_name(swap ? a : b);
    const std::int64_t n = mp.rows;
    double t = 0.0;

    if (mp.shape == MatShape::r || mp.shape == MatShape::q) {
        const std::span<const double> xp = matdetail::values(mp);
        if (mq.shape == MatShape::d) {
            const std::span<const double> xq = matdetail::values(mq);
            for (std::int64_t i = 1; i <= n; ++i)
                t += xp[std::size_t((i - 1) * n + i - 1)] * xq[std::size_t(i - 1)];
            return t;
        }
        const bool expand = is_packed(mq.shape);
        std::span<const double> xq = matdetail::values(mq);
        if (expand) {
            matdef(prodtr_square, "q", n, n);
            matcopy(q_name, prodtr_square);
            xq = matdetail::values(newest());
        }
        t = la::ddot(blas_int(n * algebra_columns(mp)), xp.data(), 1, xq.data(), 1);
        if (expand)
            matrem(prodtr_square);
        return t;
    }

    const std::span<const double> xp = matdetail::values(mp);
    const std::span<const double> xq = matdetail::values(mq);
    if (is_packed(mp.shape)) {
        if (mq.shape == MatShape::d) {
            for (std::int64_t i = 1; i <= n; ++i)
                t += xp[std::size_t(i * (i + 1) / 2 - 1)] * xq[std::size_t(i - 1)];
            return t;
        }
        // mq is packed: off-diagonal pairs count twice, the diagonal once.
        if (mp.shape == MatShape::s && mq.shape == MatShape::a)
            return 0.0;
        double sum = 0.0;
        std::int64_t k = 0;
        for (std::int64_t j = 1; j <= n; ++j)
            for (std::int64_t i = 1; i <= j; ++i, ++k)
                sum += (i == j ? 0.5 : 1.0) * xp[std::size_t(k)] * xq[std::size_t(k)];
        return 2.0 * sum;
    }

    // Both diagonal.
    for (std::int64_t i = 1; i <= n; ++i)
        t += xp[std::size_t(i - 1)] * xq[std::size_t(i - 1)];
    return t;
}

} // namespace zam
