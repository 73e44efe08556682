// Orthogonalisation and Fock diagonalisation: Cholesky, U_inverse, fockdiag,
// mkdens, commerr, nucdip, sminhalf.
//
// Element indexes are 1-based; packed element (i, j), i <= j, sits at
// j(j-1)/2 + i, the upper triangle column by column that the packed LAPACK
// routines read with UPLO = 'U'.
#include "scf/orthog.hpp"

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
    const la::Int order = lapack_dim(n, "Cholesky");
    square_target("Cholesky", u, n);
    require("Cholesky", s, MatShape::s, n);
    const i64 nt = n * (n + 1) / 2;
    require_finite("Cholesky", values_of(s));

    matdef("temp", "v", nt, 1);
    const std::span<double> temp = values_of("temp");

    copyvec(values_of(s), temp, nt);
    const auto [lowest, largest] = extreme_eigenvalues(temp, n);
    xlow = lowest;
    io::writef(igetival("iout"), "(' Lowest eigenvalue of the overlap matrix',E14.6)", xlow);
    // Whether the basis is singular is a property of the matrix: decided
    // from its spectrum, not from whether the factorisation below happens
    // to break down (with some kernels its rounding carries it through an
    // exactly singular matrix).
    // (The order of the matrix is the stop's parameter: the whole matrix is
    // what fails, however far a factorisation would get.)
    if (overlap_is_singular(lowest, largest))
        fatalerr_remedy(4, "Cholesky", "Matrix is notpositive definite", n, 0, singular_overlap_remedy());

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
    const la::Int order = lapack_dim(n, "fockdiag");
    require("fockdiag", u, MatShape::q, n);
    require("fockdiag", uinv, MatShape::q, n);
    require("fockdiag", v, MatShape::q, n);
    require("fockdiag", diag, MatShape::d, n);
    if (nvec < 0 || nvec > n)
        fatalerr(6, "fockdiag", "number of orbitals out of range", nvec, n);
    const i64 nv = nvec == 0 ? n : nvec;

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
    const std::span<double> temp = values_of("temp");
    require_finite("fockdiag", temp);

    const i64 real_work = getmem(8 * n);
    const i64 int_work = getimem(5 * n);
    const i64 fail_index = getimem(n);
    la::Int found = 0;
    // The solver overwrites its packed operand; the fallback below needs it.
    const std::vector<double> operand(temp.begin(), temp.end());
    la::Int info = la::dspevx('V', 'I', 'U', order, temp.data(), 0.0, 0.0, 1, la::Int(nv), eigen_tolerance, &found,
                              values_of(diag).data(), values_of(v).data(), order, work_span(real_work, 8 * n).data(),
                              int_block(int_work, 5 * n), int_block(fail_index, n));
    if (info > 0) {
        // Inverse iteration fails on a large set of exactly equal
        // eigenvalues, such as the empty natural orbitals of an open shell
        // in a symmetric frame, and even bisected to full accuracy it hands
        // back vectors of the set that are not orthogonal. The QR solver
        // resolves such a set with orthonormal vectors.
        std::vector<double> full(static_cast<std::size_t>(n * n));
        for (i64 j = 1; j <= n; ++j)
            for (i64 i = 1; i <= j; ++i)
                full[std::size_t((j - 1) * n + i - 1)] = full[std::size_t((i - 1) * n + j - 1)] =
                    operand[std::size_t(j * (j - 1) / 2 + i - 1)];
        std::vector<double> values(static_cast<std::size_t>(n));
        std::vector<double> work(std::size_t(std::max<i64>(1, 3 * n)));
        info = la::dsyev('V', 'U', order, full.data(), order, values.data(), work.data(), la::Int(work.size()));
        if (info == 0) {
            std::copy_n(values.begin(), nv, values_of(diag).begin());
            std::copy_n(full.begin(), n * nv, values_of(v).begin());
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
    require("commerr", u, MatShape::q, n);
    require("commerr", uinv, MatShape::q, n);

    matdef("imed", "q", n, n);
    matzero("imed");
    matmmult(d, f, "imed");
    trmm('L', 'U', 'N', n, u, "imed");
    trmm('R', 'U', 'N', n, uinv, "imed");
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
