// Named-matrix fronts of the symmetric eigensolver (matdiag) and of the
// Gauss-Jordan inverter (matinv). The numerical work is symdiag and gjinvert
// (core/eigen.hpp, core/invert.hpp); these routines check the shapes, expand
// packed matrices into square temporaries and pack the results back.
#include "core/matrix_ops.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/invert.hpp"
#include "core/matrices.hpp"
#include "core/pool.hpp"

#include <span>
#include <vector>

namespace zam {

using matdetail::lookup;

namespace {

constexpr std::string_view diag_square = "MX97sqWH";
constexpr std::string_view inv_square = "QZ24tmpX";
constexpr std::string_view inv_diagonal = "QZ37tmpY";

// Below this a pivot of the diagonally scaled matrix counts as zero.
constexpr double pivot_threshold = 1.0e-12;

int code(MatShape shape) { return int(shape); }

const MatEntry& newest() { return matdetail::entry(matrix_table().count); }

} // namespace

void matdiag(std::string_view a, std::string_view eigenvalues, std::string_view eigenvectors)
{
    const MatEntry& ma = lookup(a);
    const MatEntry& me = lookup(eigenvalues);
    const MatEntry& mv = lookup(eigenvectors);
    if (ma.shape != MatShape::q && ma.shape != MatShape::s)
        fatalerr(4, "matdiag", "this can diagonalize only a symmetric matrix", code(ma.shape), ma.rows);
    if (mv.shape != MatShape::q)
        fatalerr(5, "matdiag", "eigenvector matrix must be quadratic", code(mv.shape), mv.rows);
    if (me.shape != MatShape::d)
        fatalerr(6, "matdiag", "eigenvalue matrix must be diagonal", code(me.shape), me.rows);
    if (ma.rows != me.rows || ma.rows != mv.rows)
        fatalerr(7, "matdiag", "dimension mismatch", ma.rows, me.rows);

    const std::int64_t n = ma.rows;
    const bool expand = ma.shape == MatShape::s;
    std::span<const double> square = matdetail::values(ma);
    if (expand) {
        matdef(diag_square, "q", n, n);
        matcopy(a, diag_square);
        square = matdetail::values(newest());
    }
    symdiag(n, n, square, matdetail::values(me), matdetail::values(mv));
    if (expand)
        matrem(diag_square);
}

void matinv(std::string_view a)
{
    const MatEntry& ma = lookup(a);
    const std::int64_t n = ma.rows;
    switch (ma.shape) {
    case MatShape::d: {
        // Refused before anything changes: a zero has no reciprocal.
        const std::span<double> x = matdetail::values(ma);
        for (const double value : x)
            if (value == 0.0)
                fatalerr(2, "matinv", "matrix is singular", ma.rows, ma.columns);
        recipvec(x, n);
        return;
    }
    case MatShape::q:
    case MatShape::s:
        break;
    case MatShape::a:
        // The inversion scales by the reciprocal diagonal, which for an
        // antisymmetric matrix is all zeros.
        fatalerr(2, "matinv", "an antisymmetric matrix cannot be inverted", code(ma.shape), ma.rows);
    default:
        fatalerr(2, "matinv", "matrix must be quadratic or (anti)symmetric", code(ma.shape), ma.rows);
    }

    const bool expand = ma.shape == MatShape::s;
    const std::string name(a);
    const std::string work = expand ? std::string(inv_square) : name;
    if (expand) {
        matdef(inv_square, "q", n, n);
        matcopy(a, inv_square);
    }
    const MatEntry& mx = expand ? newest() : ma;

    // D^-1 from the diagonal of X. A zero diagonal element is scaled by 1
    // instead: any non-singular diagonal scaling gives the same inverse, and
    // its reciprocal would spread infinities through the matrix.
    matdef(inv_diagonal, "d", n, n);
    matcopy(work, inv_diagonal);
    const std::span<double> scale = matdetail::values(newest());
    for (double& value : scale)
        if (value == 0.0)
            value = 1.0;
    recipvec(scale, n);

    matmmult(work, inv_diagonal, work);
    std::vector<std::int64_t> pivot_row(std::size_t(n), 0);
    std::vector<std::int64_t> pivot_column(std::size_t(n), 0);
    const double det = gjinvert(matdetail::values(mx), n, pivot_threshold, pivot_row, pivot_column);
    // A singular matrix leaves X partly transformed: nothing goes back.
    if (det != 0.0) {
        matmmult(inv_diagonal, work, work);
        if (expand)
            matcopy(inv_square, a);
    }
    matrem(inv_diagonal);
    if (expand)
        matrem(inv_square);
    if (det == 0.0)
        fatalerr(2, "matinv", "matrix is singular", ma.rows, ma.columns);
}

} // namespace zam
