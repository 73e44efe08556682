// Orthogonalisation and Fock diagonalisation: Cholesky, orthogonaliser,
// U_inverse, fockdiag, mkdens, commerr, nucdip, sminhalf.
//
// Element indexes are 1-based; packed element (i, j), i <= j, sits at
// j(j-1)/2 + i, the upper triangle column by column that the packed LAPACK
// routines read with UPLO = 'U'.
#include "scf/orthog.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "jobfiles/basisfile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// DSPEVX's absolute eigenvalue tolerance of the Fock diagonalisation.
constexpr double eigen_tolerance = 1.0e-10;

// An overlap matrix whose lowest eigenvalue is no more than this fraction
// of its largest has functions that coincide: rounding of an exactly
// singular matrix leaves a few units of the last place of the largest
// (1e-16 to 1e-14 of it), and the nearest-dependent bases that still give
// sound energies (diffuse sets on large molecules, with the penalty of the
// closed-shell SCF) keep it above 1e-10 of it.
constexpr double singular_fraction = 1.0e-12;

// Between that stop and a well-conditioned basis the SCF drops the
// combinations of the basis functions whose overlap eigenvalue is at most
// this fraction of the largest: their coefficients in any orthonormal
// basis reach the inverse square root of it, and the rounding of the
// integrals, so amplified, keeps the SCF from converging. Each basis
// function loses at most the square root of the fraction of its norm.
constexpr double dependent_fraction = 1.0e-10;

la::Int lapack_dim(i64 n, std::string_view label)
{
    if (n < 1 || n > std::numeric_limits<la::Int>::max())
        fatalerr(9, label, "matrix order out of range for LAPACK", n, 0);
    return la::Int(n);
}

std::span<double> values_of(std::string_view name) { return matdetail::values(matdetail::lookup(name)); }

// A target that exists must be square n x n; an absent one is defined so.
void square_target(std::string_view label, std::string_view name, i64 n)
{
    if (matfind(name) == 0) {
        matdef(name, "q", n, n);
        return;
    }
    const MatInfo info = matinfo(name);
    if (info.shape != MatShape::q)
        fatalerr(1, label, "Target matrix is not square", i64(info.shape), 0);
    if (info.count != n * n)
        fatalerr(2, label, label == "Cholesky" ? "Target matrix is not the right      size"
                                               : "Target matrix is not the right size",
                 info.count, n * n);
}

// An operand the LAPACK and BLAS calls read directly must hold what the
// dimension asks for; a smaller one would be read past its end.
void require(std::string_view label, std::string_view name, MatShape shape, i64 n)
{
    const MatInfo info = matinfo(name);
    const i64 wanted = shape == MatShape::q ? n * n : shape == MatShape::d ? n : n * (n + 1) / 2;
    const bool packed = shape == MatShape::s;
    const bool fits = packed ? (info.shape == MatShape::s && info.rows == n)
                             : (info.shape == shape && info.rows == n && info.count >= wanted);
    if (!fits)
        fatalerr(8, label, "matrix " + std::string(name) + " does not fit the dimension", info.rows, n);
}

void require_finite(std::string_view label, std::span<const double> x)
{
    for (std::size_t k = 0; k < x.size(); ++k)
        if (!std::isfinite(x[k]))
            fatalerr(7, label, "matrix element is not a finite number", i64(k + 1), 0);
}

la::Int* int_block(i64 index, i64 count) { return reinterpret_cast<la::Int*>(detail::work_bytes(index, count, 4)); }

void trmm(char side, char uplo, char trans, i64 n, std::string_view a, std::string_view b)
{
    const la::Int order = la::Int(n);
    la::dtrmm(side, uplo, trans, 'N', order, order, 1.0, values_of(a).data(), order, values_of(b).data(), order);
}

// The lowest and the largest eigenvalue of the packed symmetric matrix ap
// (upper triangle, overwritten), each to full working accuracy.
std::pair<double, double> extreme_eigenvalues(std::span<double> ap, i64 n)
{
    const la::Int order = la::Int(n);
    const i64 diagonal = getmem(n);
    const i64 offdiagonal = getmem(n);
    const i64 reflectors = getmem(n);
    const i64 values = getmem(n);
    const i64 real_work = getmem(4 * n);
    const i64 blocks = getimem(n);
    const i64 splits = getimem(n);
    const i64 int_work = getimem(3 * n);
    const std::span<double> d = work_span(diagonal, n);
    const std::span<double> e = work_span(offdiagonal, n);
    const la::Int reduced = la::dsptrd('U', order, ap.data(), d.data(), e.data(), work_span(reflectors, n).data());
    if (reduced != 0)
        fatalerr(5, "Cholesky", "Invalid result of lapack routine dsptrd : info", reduced, 0);
    const double tolerance = 2.0 * la::dlamch('S');
    double extremes[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
        const la::Int index = k == 0 ? 1 : order;
        la::Int found = 0;
        la::Int nsplit = 0;
        const la::Int info = la::dstebz('I', 'E', order, 0.0, 0.0, index, index, tolerance, d.data(), e.data(),
                                        &found, &nsplit, work_span(values, n).data(), int_block(blocks, n),
                                        int_block(splits, n), work_span(real_work, 4 * n).data(),
                                        int_block(int_work, 3 * n));
        // The lowest eigenvalue decides the integral thresholds of the
        // run; a value the solver did not deliver must not be used as one.
        if (info != 0 || found != 1)
            fatalerr(5, "Cholesky", "Invalid result of lapack routine dstebz : info", info, found);
        extremes[k] = work_span(values, n)[0];
    }
    retmem(8);
    return {extremes[0], extremes[1]};
}

// The lowest and the largest eigenvalue of the packed overlap S of order n,
// with the report line of the lowest; an S that is singular stops the run.
std::pair<double, double> overlap_extremes(std::string_view s, i64 n)
{
    const i64 nt = n * (n + 1) / 2;
    matdef("temp", "v", nt, 1);
    const std::span<double> temp = values_of("temp");
    copyvec(values_of(s), temp, nt);
    const auto extremes = extreme_eigenvalues(temp, n);
    matrem("temp");
    io::writef(igetival("iout"), "(' Lowest eigenvalue of the overlap matrix',E14.6)", extremes.first);
    // Whether the basis is singular is a property of the matrix: decided
    // from its spectrum, not from whether the factorisation below happens
    // to break down (with some kernels its rounding carries it through an
    // exactly singular matrix).
    // (The order of the matrix is the stop's parameter: the whole matrix is
    // what fails, however far a factorisation would get.)
    if (overlap_is_singular(extremes.first, extremes.second))
        fatalerr_remedy(4, "Cholesky", "Matrix is notpositive definite", n, 0, singular_overlap_remedy());
    return extremes;
}

// U := the upper-triangular Cholesky factor of S (U square n x n).
void cholesky_factor(std::string_view s, std::string_view u, i64 n)
{
    const la::Int order = la::Int(n);
    const i64 nt = n * (n + 1) / 2;
    matdef("temp", "v", nt, 1);
    const std::span<double> temp = values_of("temp");
    copyvec(values_of(s), temp, nt);
    const la::Int info = la::dpptrf('U', order, temp.data());
    if (info < 0)
        fatalerr(3, "Cholesky", "Invalid argument in lapack routine dpptrf : number ", info, 0);
    if (info > 0)
        fatalerr_remedy(4, "Cholesky", "Matrix is notpositive definite", info, 0, singular_overlap_remedy());

    const std::span<double> factor = values_of(u);
    zerovec(factor, n * n);
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= j; ++i)
            factor[std::size_t((j - 1) * n + i - 1)] = temp[std::size_t(j * (j - 1) / 2 + i - 1)];
    matrem("temp");
}

// Whether the orthogonaliser is a canonical one (U an `r` m x n matrix,
// U^-1 an `r` n x m one) rather than the square factor of Cholesky.
bool is_canonical(std::string_view uinv) { return matinfo(uinv).shape == MatShape::r; }

// The number of orthonormal combinations the orthogonaliser keeps: n for
// the square factor of Cholesky (U and U^-1 `q` n x n), m for a canonical
// one.
i64 kept_combinations(std::string_view label, std::string_view u, std::string_view uinv, i64 n)
{
    const MatInfo inverse = matinfo(uinv);
    if (!is_canonical(uinv)) {
        require(label, u, MatShape::q, n);
        require(label, uinv, MatShape::q, n);
        return n;
    }
    const MatInfo factor = matinfo(u);
    const i64 kept = inverse.columns;
    if (inverse.rows != n || kept < 1 || kept > n || factor.shape != MatShape::r || factor.rows != kept ||
        factor.columns != n)
        fatalerr(8, label, "matrix " + std::string(uinv) + " does not fit the dimension", inverse.rows, n);
    return kept;
}

// The nv lowest eigenpairs of the packed symmetric matrix ap of order n
// (overwritten): the values into the first nv of `values`, the vectors into
// the first nv columns of `vectors` (leading dimension n).
void lowest_eigenpairs(std::span<double> ap, i64 n, i64 nv, std::span<double> values, std::span<double> vectors)
{
    const la::Int order = la::Int(n);
    require_finite("fockdiag", ap);
    const i64 real_work = getmem(8 * n);
    const i64 int_work = getimem(5 * n);
    const i64 fail_index = getimem(n);
    la::Int found = 0;
    // The solver overwrites its packed operand; the fallback below needs it.
    const std::vector<double> operand(ap.begin(), ap.end());
    la::Int info = la::dspevx('V', 'I', 'U', order, ap.data(), 0.0, 0.0, 1, la::Int(nv), eigen_tolerance, &found,
                              values.data(), vectors.data(), order, work_span(real_work, 8 * n).data(),
                              int_block(int_work, 5 * n), int_block(fail_index, n));
    if (info > 0) {
        // Inverse iteration fails on a large set of exactly equal
        // eigenvalues, such as the empty natural orbitals of an open shell
        // in a symmetric frame, and even bisected to full accuracy it hands
        // back vectors of the set that are not orthogonal. The QR solver
        // resolves such a set with orthonormal vectors.
        std::vector<double> full(static_cast<std::size_t>(n * n));
        expandsym(n, operand, full);
        std::vector<double> all_values(static_cast<std::size_t>(n));
        std::vector<double> work(std::size_t(std::max<i64>(1, 3 * n)));
        info = la::dsyev('V', 'U', order, full.data(), order, all_values.data(), work.data(), la::Int(work.size()));
        if (info == 0) {
            std::copy_n(all_values.begin(), nv, values.begin());
            std::copy_n(full.begin(), n * nv, vectors.begin());
            found = la::Int(nv);
        }
    }
    retmem(3);
    // Orbitals of a failed diagonalisation look like orbitals; the SCF would
    // carry them on as if nothing had happened.
    if (info != 0)
        fatalerr(5, "fockdiag", "Diagonalization failed in lapack routine dspevx : info", info, nv);
    if (found != nv)
        fatalerr(5, "fockdiag", "lapack routine dspevx found too few eigenvectors", found, nv);
}

// op(A) op(B), rows x columns, for column-major operands.
std::vector<double> product(char transa, char transb, i64 rows, i64 columns, i64 inner, std::span<const double> a,
                            i64 lda, std::span<const double> b, i64 ldb)
{
    std::vector<double> c(std::size_t(rows * columns));
    la::dgemm(transa, transb, la::Int(rows), la::Int(columns), la::Int(inner), 1.0, a.data(), la::Int(lda), b.data(),
              la::Int(ldb), 0.0, c.data(), la::Int(rows));
    return c;
}

// The packed symmetric matrix of order n of `name` as a full one.
std::vector<double> full_symmetric(std::string_view name, i64 n)
{
    std::vector<double> full(std::size_t(n * n));
    expandsym(n, values_of(name), full);
    return full;
}

// X^T A X (m x m) and U A U^T for the canonical orthogonaliser.
std::vector<double> to_orthonormal(std::span<const double> a, std::span<const double> x, i64 n, i64 m)
{
    const std::vector<double> ax = product('N', 'N', n, m, n, a, n, x, n);
    return product('T', 'N', m, m, n, x, n, ax, n);
}
std::vector<double> density_to_orthonormal(std::span<const double> a, std::span<const double> y, i64 n, i64 m)
{
    const std::vector<double> ya = product('N', 'N', m, n, n, y, m, a, n);
    return product('N', 'T', m, m, n, ya, m, y, m);
}

// fockdiag with a canonical orthogonaliser of m kept combinations: the
// problem of order m; orbitals beyond the m it has are zero columns, their
// values those of the highest orbital kept, so that they sort last and no
// later step finds an orbital in a dropped combination.
void canonical_fockdiag(std::string_view f, std::string_view u, std::string_view uinv, std::string_view diag,
                        std::string_view v, std::string_view d, double shift, i64 nv, i64 m)
{
    const i64 n = matinfo(f).rows;
    require("fockdiag", f, MatShape::s, n);
    if (shift != 0.0)
        require("fockdiag", d, MatShape::s, n);
    const std::span<const double> x = values_of(uinv);
    std::vector<double> orthonormal = to_orthonormal(full_symmetric(f, n), x, n, m);
    if (shift != 0.0) {
        const std::vector<double> density = density_to_orthonormal(full_symmetric(d, n), values_of(u), n, m);
        for (std::size_t k = 0; k < orthonormal.size(); ++k)
            orthonormal[k] -= shift * density[k];
    }
    std::vector<double> packed(std::size_t(m * (m + 1) / 2));
    for (i64 j = 1; j <= m; ++j)
        for (i64 i = 1; i <= j; ++i)
            packed[std::size_t(j * (j - 1) / 2 + i - 1)] = orthonormal[std::size_t((j - 1) * m + i - 1)];
    const i64 found = std::min(nv, m);
    std::vector<double> vectors(std::size_t(m * found));
    const std::span<double> values = values_of(diag);
    lowest_eigenpairs(packed, m, found, values, vectors);
    const std::vector<double> orbitals = product('N', 'N', n, found, m, x, n, vectors, m);
    const std::span<double> coefficients = values_of(v);
    std::copy(orbitals.begin(), orbitals.end(), coefficients.begin());
    std::fill(coefficients.begin() + n * found, coefficients.begin() + n * nv, 0.0);
    std::fill(values.begin() + found, values.begin() + nv, values[std::size_t(found - 1)]);
}

// P'F' = (U D U^T)(X^T F X) over the m kept combinations.
std::vector<double> canonical_commutator(std::string_view u, std::string_view uinv, std::string_view d,
                                         std::string_view f, i64 n, i64 m)
{
    const std::vector<double> density = density_to_orthonormal(full_symmetric(d, n), values_of(u), n, m);
    const std::vector<double> fock = to_orthonormal(full_symmetric(f, n), values_of(uinv), n, m);
    return product('N', 'N', m, m, m, density, m, fock, m);
}

} // namespace

bool overlap_is_singular(double lowest, double largest)
{
    return !(lowest > singular_fraction * std::max(largest, 0.0)) || !(largest > 0.0);
}

std::string singular_overlap_remedy()
{
    // Only functions that coincide make an overlap matrix singular: a
    // shell or primitive line given twice, in a file or the deck.
    return "the overlap matrix of the basis is not positive definite: two of its functions are the same or nearly "
           "so (a shell or a primitive line given twice)" +
           basis_sources_note() + "; remove the repeated one";
}

void Cholesky(std::string_view s, std::string_view u, i64 n, double& xlow)
{
    lapack_dim(n, "Cholesky");
    square_target("Cholesky", u, n);
    require("Cholesky", s, MatShape::s, n);
    require_finite("Cholesky", values_of(s));
    xlow = overlap_extremes(s, n).first;
    cholesky_factor(s, u, n);
}

i64 orthogonaliser(std::string_view s, std::string_view u, std::string_view uinv, i64 n, double& xlow)
{
    lapack_dim(n, "Cholesky");
    square_target("Cholesky", u, n);
    square_target("Cholesky", uinv, n);
    require("Cholesky", s, MatShape::s, n);
    require_finite("Cholesky", values_of(s));
    const auto [lowest, largest] = overlap_extremes(s, n);
    xlow = lowest;
    if (lowest > dependent_fraction * largest) {
        cholesky_factor(s, u, n);
        U_inverse(u, uinv, n);
        return 0;
    }

    // Canonical orthogonalisation over the eigenvectors of S that are kept,
    // those of the largest eigenvalues.
    const la::Int order = la::Int(n);
    std::vector<double> vectors(static_cast<std::size_t>(n * n));
    expandsym(n, values_of(s), vectors);
    std::vector<double> values(static_cast<std::size_t>(n));
    std::vector<double> work(std::size_t(std::max<i64>(1, 3 * n)));
    const la::Int info =
        la::dsyev('V', 'U', order, vectors.data(), order, values.data(), work.data(), la::Int(work.size()));
    if (info != 0)
        fatalerr(5, "Cholesky", "Invalid result of lapack routine dsyev : info", info, 0);
    const double top = values[std::size_t(n - 1)];
    i64 dropped = 0;
    while (dropped < n && !(values[std::size_t(dropped)] > dependent_fraction * top))
        ++dropped;
    // The spectrum solver above put the lowest at the cut: a value this
    // solver rounds to just above it goes too.
    dropped = std::max<i64>(dropped, 1);
    const i64 kept = n - dropped;

    // U^-1 := V_k s_k^-1/2 (n x kept) and U := s_k^1/2 V_k^T (kept x n):
    // U^-1 is S-orthonormal, U U^-1 = 1 and U^T U = S on the kept space.
    matredef(uinv, uinv, "r", n, kept);
    matredef(u, u, "r", kept, n);
    const std::span<double> x = values_of(uinv);
    const std::span<double> y = values_of(u);
    for (i64 k = 1; k <= kept; ++k) {
        const double root = std::sqrt(values[std::size_t(dropped + k - 1)]);
        for (i64 i = 1; i <= n; ++i) {
            const double element = vectors[std::size_t((dropped + k - 1) * n + i - 1)];
            x[std::size_t((k - 1) * n + i - 1)] = element / root;
            y[std::size_t((i - 1) * kept + k - 1)] = element * root;
        }
    }
    xlow = values[std::size_t(dropped)];
    io::writef(igetival("iout"),
               "(' Near-linearly dependent basis:',I5,' combinations of the functions dropped'/' (overlap "
               "eigenvalues at most',1P,E8.1,' of the largest); lowest eigenvalue kept',1P,E13.5)",
               dropped, dependent_fraction, xlow);
    warnterm("SCF", "near-linearly dependent basis: " + std::to_string(dropped) + " of " + std::to_string(n) +
                        " combinations of the basis functions dropped",
             0, 0);
    return dropped;
}

void U_inverse(std::string_view u, std::string_view uinv, i64 n)
{
    const la::Int order = lapack_dim(n, "U_inverse");
    require("U_inverse", u, MatShape::q, n);
    square_target("U_inverse", uinv, n);
    const i64 nt = n * (n + 1) / 2;

    matdef("temp", "v", nt, 1);
    const std::span<double> temp = values_of("temp");
    const std::span<const double> factor = values_of(u);
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= j; ++i)
            temp[std::size_t(j * (j - 1) / 2 + i - 1)] = factor[std::size_t((j - 1) * n + i - 1)];
    const la::Int info = la::dtptri('U', 'N', order, temp.data());
    if (info != 0)
        fatalerr(1, "U_inverse", "S matrix is singular", info, info);

    const std::span<double> inverse = values_of(uinv);
    zerovec(inverse, n * n);
    for (i64 j = 1; j <= n; ++j)
        for (i64 i = 1; i <= j; ++i)
            inverse[std::size_t((j - 1) * n + i - 1)] = temp[std::size_t(j * (j - 1) / 2 + i - 1)];
    matrem("temp");
}

void fockdiag(std::string_view f, std::string_view u, std::string_view uinv, std::string_view diag, std::string_view v,
              std::string_view d, double shift, i64 nvec, char uplo)
{
    const i64 n = matinfo(f).rows;
    lapack_dim(n, "fockdiag");
    const i64 kept = kept_combinations("fockdiag", u, uinv, n);
    require("fockdiag", v, MatShape::q, n);
    require("fockdiag", diag, MatShape::d, n);
    if (nvec < 0 || nvec > n)
        fatalerr(6, "fockdiag", "number of orbitals out of range", nvec, n);
    const i64 nv = nvec == 0 ? n : nvec;
    if (is_canonical(uinv)) {
        canonical_fockdiag(f, u, uinv, diag, v, d, shift, nv, kept);
        return;
    }

    matdef("temp", "s", n, n);
    matcopy(f, v);
    trmm('L', uplo, 'T', n, uinv, v);
    trmm('R', uplo, 'N', n, uinv, v);
    matcopy(v, "temp");
    if (shift != 0.0) {
        matcopy(d, v);
        trmm('L', 'U', 'N', n, u, v);
        matscal(v, -shift);
        trmm('R', 'U', 'T', n, u, v);
        matadd(v, "temp");
    }
    lowest_eigenpairs(values_of("temp"), n, nv, values_of(diag), values_of(v));
    trmm('L', 'U', 'N', n, uinv, v);
    matrem("temp");
}

void mkdensoc(std::string_view d, i64 nocc, bool dbl)
{
    if (nocc == 0)
        matzero(d);
    else
        matmmul2("occu", "occu", d, 'n', 't', 'n');
    if (dbl)
        matscal(d, 2.0);
    matrem("occu");
}

void mkdens(std::string_view v, std::string_view d, i64 nocc, bool dbl)
{
    if (nocc == 0) {
        matzero(d);
        return;
    }
    if (matfind("occu") == 0)
        matsub("occu", v, 1, nocc);
    mkdensoc(d, nocc, dbl);
}

void commerr(std::string_view u, std::string_view uinv, std::string_view d, std::string_view f, std::string_view comm,
             double& cmax, double& csq)
{
    const i64 n = matinfo(d).rows;
    lapack_dim(n, "commerr");
    const i64 kept = kept_combinations("commerr", u, uinv, n);

    matdef("imed", "q", n, n);
    matzero("imed");
    if (is_canonical(uinv)) {
        require("commerr", d, MatShape::s, n);
        require("commerr", f, MatShape::s, n);
        // P'F' over the kept combinations only; the dropped ones have no
        // part in the orbitals and none in the error.
        const std::vector<double> block = canonical_commutator(u, uinv, d, f, n, kept);
        const std::span<double> imed = values_of("imed");
        for (i64 j = 1; j <= kept; ++j)
            for (i64 i = 1; i <= kept; ++i)
                imed[std::size_t((j - 1) * n + i - 1)] = block[std::size_t((j - 1) * kept + i - 1)];
    } else {
        matmmult(d, f, "imed");
        trmm('L', 'U', 'N', n, u, "imed");
        trmm('R', 'U', 'N', n, uinv, "imed");
    }
    matcopy("imed", comm);
    matrem("imed");

    const std::span<const double> c = values_of(comm);
    const i64 nt = i64(c.size());
    i64 where = 0;
    cmax = 0.0;
    absmax(nt, c, where, cmax);
    csq = dotvec(nt, c, c);
}

void nucdip(i64 natom, std::span<double, 3> dipole, const NucTable& atoms)
{
    for (i64 atom = 1; atom <= natom; ++atom) {
        const double charge = atoms.charge(atom);
        const auto r = atoms.xyz(atom);
        for (std::size_t c = 0; c < 3; ++c)
            dipole[c] += charge * r[c];
    }
}

void sminhalf(std::string_view s, std::string_view shalf, std::string_view sminushalf, double& xlow)
{
    const MatInfo info = matinfo(s);
    if (info.shape != MatShape::s)
        fatalerr(1, "sminhalf", "Overlap matrix is not symmetric", i64(info.shape), 0);
    const i64 n = info.rows;
    matdef("XYZ87344", "d", n, n);
    matdef("YZX87344", "q", n, n);
    matdiag(s, "XYZ87344", "YZX87344");
    matpose("YZX87344");
    const std::span<double> e = values_of("XYZ87344");
    xlow = e[0];
    // Square roots of a non-positive eigenvalue would fill both results with
    // NaN or infinities, and those of a rounding remnant with noise.
    if (overlap_is_singular(xlow, e[std::size_t(n - 1)]))
        fatalerr_remedy(2, "sminhalf", "Matrix is notpositive definite", 1, 0, singular_overlap_remedy());
    for (double& value : e)
        value = std::sqrt(value);
    matsimtr("XYZ87344", "YZX87344", shalf);
    for (double& value : e)
        value = 1.0 / value;
    matsimtr("XYZ87344", "YZX87344", sminushalf);
    matrem("YZX87344");
    matrem("XYZ87344");
    io::writef(igetival("iout"), "(' Lowest eigenvalue of the overlap matrix ',E14.6)", xlow);
}

} // namespace zam
