// Pseudo-canonical bases and the amplitude updates made in them (see
// lmp2pairorb.hpp).
#include "mp2/local/lmp2pairorb.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2kern.hpp"
#include "mp2/local/lmp2say.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;
using i16 = std::int16_t;

constexpr int iout = 6;

// c := op(a) op(b), stored with leading dimension m. The old content of c is ignored, so it need
// not be initialised, but c must not overlap a or b; callers that overwrite their input go through
// a scratch matrix first.
void gemm(char ta, char tb, i64 m, i64 n, i64 k, const double* a, i64 lda, const double* b, i64 ldb, double* c)
{
    if (m < 1 || n < 1)
        return;
    // A product over no inner functions is the zero matrix. It is filled in here because the
    // leading dimension of an empty factor can be 0, which BLAS rejects as an argument error.
    if (k < 1) {
        std::fill_n(c, m * n, 0.0);
        return;
    }
    la::dgemm(ta, tb, la::Int(m), la::Int(n), la::Int(k), 1.0, a, la::Int(lda), b, la::Int(ldb), 0.0, c,
              la::Int(m));
}

// All eigenpairs of the symmetric n x n matrix a (overwritten by the
// vectors), eigenvalues ascending. Divide and conquer: every domain of a
// run is diagonalised twice, and the QR sweeps took several times longer
// at the domain sizes of a molecule; within a degenerate set the vectors
// may be any basis of it, which neither S^(-1/2) nor the pseudo-canonical
// updates see.
std::vector<double> eigen(std::vector<double>& a, i64 n, std::string_view who)
{
    std::vector<double> w(static_cast<std::size_t>(n));
    if (n < 1)
        return w;
    // These are the smallest workspaces dsyevd accepts when vectors are wanted: for n = 10, 261
    // doubles and 53 integers.
    std::vector<double> work(std::size_t(1 + 6 * n + 2 * n * n));
    std::vector<la::Int> iwork(std::size_t(3 + 5 * n));
    // Only the upper triangle of a is read. On return column k of a is the eigenvector of w[k],
    // and the ascending order is what lets callers find the smallest eigenvalues at the front.
    const la::Int info = la::dsyevd('V', 'U', la::Int(n), a.data(), la::Int(n), w.data(), work.data(),
                                    la::Int(work.size()), iwork.data(), la::Int(iwork.size()));
    if (info != 0)
        fatalerr(1, who, "diagonalization failed", info, n);
    return w;
}

// The result is a separate n x n copy over the functions of list, so eigen may overwrite it
// without touching the full matrix.
std::vector<double> block(std::span<const double> a, i64 lda, std::span<const i16> list)
{
    const i64 n = i64(list.size());
    std::vector<double> b(std::size_t(n * n));
    gathsub(a, b, lda, n, n, list, list);
    return b;
}

// orbi := X V, V the eigenvectors of X^T F X (m x m), with X the n x m
// orthonormalising coefficients.
PairOrbitals canonicalise(const std::vector<double>& x, i64 n, i64 m, const std::vector<double>& f,
                          std::string_view who)
{
    // x must satisfy X^T S X = 1 on entry. The rotation by the orthogonal V keeps that, so the
    // result has both X^T S X = 1 and X^T F X = diag(eigi), the two properties the updates depend
    // on.
    std::vector<double> fx(std::size_t(n * m)), xfx(std::size_t(m * m));
    gemm('N', 'N', n, m, n, f.data(), n, x.data(), n, fx.data());
    gemm('T', 'N', m, m, n, x.data(), n, fx.data(), n, xfx.data());
    // Exactly symmetric before the solver sees it.
    for (i64 c = 0; c < m; ++c)
        for (i64 r = 0; r < c; ++r)
            xfx[std::size_t(c * m + r)] = xfx[std::size_t(r * m + c)] =
                0.5 * (xfx[std::size_t(c * m + r)] + xfx[std::size_t(r * m + c)]);
    PairOrbitals out;
    out.n = n;
    out.m = m;
    // The solver replaces xfx by its eigenvectors V, so from here on xfx is the rotation used in
    // the last product, no longer the Fock matrix.
    out.eigi = eigen(xfx, m, who);
    out.orbi.resize(std::size_t(n * m));
    gemm('N', 'N', n, m, m, x.data(), n, xfx.data(), m, out.orbi.data());
    return out;
}

// R (nr x nc) := X_r [-(X_r^T R X_c) ./ D] X_c^T, D(a, b) = e_a + e_b - shift;
// returns the largest |element| of the bracket (the first on ties).
double update(std::span<double> r, const PairOrbitals& xr, const PairOrbitals& xc, double shift, double scale)
{
    // The row and column bases may differ in size, so r is xr.n x xc.n and the bracket xr.m x
    // xc.m. r enters as the residual over the domain functions and leaves as the amplitude
    // increment over them.
    const i64 nr = xr.n, mr = xr.m, nc = xc.n, mc = xc.m;
    std::vector<double> tmp(std::size_t(mr * nc)), rmo(std::size_t(mr * mc));
    gemm('T', 'N', mr, nc, nr, xr.orbi.data(), nr, r.data(), nr, tmp.data());
    gemm('N', 'N', mr, mc, nc, tmp.data(), mr, xc.orbi.data(), nc, rmo.data());
    double largest = 0.0;
    for (i64 b = 0; b < mc; ++b)
        for (i64 a = 0; a < mr; ++a) {
            double& v = rmo[std::size_t(b * mr + a)];
            // With e_a = 0.4, e_b = 0.6 and a shift of -1.0 the denominator is 2.0, so a residual
            // element of 0.1 gives -0.05 at scale 1. The denominator must not vanish, which holds
            // as long as every e_a + e_b lies above the shift.
            v = -scale * v / (xr.eigi[std::size_t(a)] + xc.eigi[std::size_t(b)] - shift);
            // The size is taken in the orthonormal basis, before the transformation back, so the
            // convergence measure does not depend on how nearly dependent the domain functions
            // are.
            largest = std::max(largest, std::abs(v));
        }
    std::vector<double> back(std::size_t(nr * mc));
    gemm('N', 'N', nr, mc, mr, xr.orbi.data(), nr, rmo.data(), mr, back.data());
    gemm('N', 'T', nr, nc, mc, back.data(), nr, xc.orbi.data(), nc, r.data());
    return largest;
}

// Position (1-based) and value of the element of largest magnitude.
std::pair<i64, double> largest_element(std::span<const double> a)
{
    // The strict comparison keeps the first of equal magnitudes. An empty span gives position 1
    // and value 0.
    i64 at = 0;
    for (i64 k = 1; k < i64(a.size()); ++k)
        if (std::abs(a[std::size_t(k)]) > std::abs(a[std::size_t(at)]))
            at = k;
    return {at + 1, a.empty() ? 0.0 : a[std::size_t(at)]};
}

} // namespace

// This form keeps every function of the domain, so the basis is square (m = n) and needs a
// positive definite overlap; pseudo_canonical_reduced drops near-dependent combinations instead.
PairOrbitals pseudo_canonical(std::span<const double> ovl, std::span<const double> fck, i64 ncf,
                              std::span<const i16> list)
{
    const i64 n = i64(list.size());
    std::vector<double> u = block(ovl, ncf, list);
    const std::vector<double> s = eigen(u, n, "mkpairorb");
    // s[0] is the smallest eigenvalue. One of 5e-8 is reported and still used, with a factor
    // s^(-1/2) of about 4500; one of 0 or below is reported and then stops the run.
    if (n > 0 && s[0] < 1e-7) {
        io::write_line(iout, "");
        io::write_line(iout, "");
        io::write_line(iout, "  ********* WARNING   EIGENVALUE OF OVERLAP:" + io::edit_f(s[0], 15, 10));
    }
    // No inverse square root exists: the basis would be NaN, not a number
    // with a warning.
    if (n > 0 && !(s[0] > 0.0))
        fatalerr(1, "mkpairorb", "singular overlap of a local domain", n, 0);
    // X = S^(-1/2) = W W^T, W = U s^(-1/4).
    std::vector<double> w(std::size_t(n * n));
    // The fourth root splits the factor evenly between W and W^T: for s = 0.0625 each carries 2,
    // and their product is 4 = 1/sqrt(0.0625). X comes out symmetric this way.
    for (i64 k = 0; k < n; ++k) {
        const double f = 1.0 / std::sqrt(std::sqrt(s[std::size_t(k)]));
        for (i64 r = 0; r < n; ++r)
            w[std::size_t(k * n + r)] = u[std::size_t(k * n + r)] * f;
    }
    std::vector<double> x(std::size_t(n * n), 0.0);
    gemm('N', 'T', n, n, n, w.data(), n, w.data(), n, x.data());
    return canonicalise(x, n, n, block(fck, ncf, list), "mkpairorb");
}

// The result keeps n as the domain length and m as the number of functions left, so orbi is
// rectangular. The pair numbers i and j serve only the error message.
PairOrbitals pseudo_canonical_reduced(std::span<const double> ovl, std::span<const double> fck, i64 ncf,
                                      std::span<const i16> list, i64 i, i64 j)
{
    const i64 n = i64(list.size());
    std::vector<double> u = block(ovl, ncf, list);
    const std::vector<double> s = eigen(u, n, "mkpairorbr");
    // c counts the eigenvalues to drop, which stand first in ascending order. With 1e-9, 2e-7, 0.3
    // and 1.2, c is 2 and m is 2. Negative ones go as well, so the square roots below see only
    // values of at least 1e-6 and the factors stay at or below 1000.
    i64 c = 0;
    while (c < n && s[std::size_t(c)] < 1e-6)
        ++c;
    const i64 m = n - c;
    // Nothing left to carry the pair's amplitudes: a broken domain, not a
    // result.
    if (m < 1)
        fatalerr(1, "mkpairorbr", "no function left in the domain of pair", i, j);
    std::vector<double> x(std::size_t(n * m));
    // Each kept eigenvector, scaled by s^(-1/2), is one column of X. There is no multiplication
    // back by U^T here, because that would return to n linearly dependent columns.
    for (i64 k = 0; k < m; ++k) {
        const double f = 1.0 / std::sqrt(s[std::size_t(c + k)]);
        for (i64 r = 0; r < n; ++r)
            x[std::size_t(k * n + r)] = u[std::size_t((c + k) * n + r)] * f;
    }
    return canonicalise(x, n, m, block(fck, ncf, list), "mkpairorbr");
}

PairOrbitals mkpairorb(std::span<const double> ovl, std::span<const double> fck, i64 ncf,
                       std::span<const i16> list, KijCursor& cursor, double& seconds)
{
    const double t0 = cputime();
    PairOrbitals x = pseudo_canonical(ovl, fck, ncf, list);
    const i64 n = x.n;
    // The number the cursor returns is added to the base unit; rdpairorb forms the unit in the
    // same way from its file argument.
    const int unit = kij_files().obase + int(cursor.advance(strong_charge(n)));
    // Coefficients go first and energies second, as two records. rdpairorbr reads them in that
    // order, so the two routines must change together.
    wrrec8(x.orbi, n * n, unit);
    wrrec8(x.eigi, n, unit);
    seconds += cputime() - t0;
    return x;
}

PairOrbitals mkpairorbr(std::span<const double> ovl, std::span<const double> fck, i64 ncf,
                        std::span<const i16> list, i64 i, i64 j, int unit, i64& dropped, double& seconds)
{
    const double t0 = cputime();
    PairOrbitals x = pseudo_canonical_reduced(ovl, fck, ncf, list, i, j);
    // The count is added to the caller's total over the pairs. The reduced size m is not written
    // to the unit, so the caller has to keep it to pass to rdpairorbr.
    dropped += x.n - x.m;
    wrrec8(x.orbi, x.n * x.m, unit);
    wrrec8(x.eigi, x.m, unit);
    seconds += cputime() - t0;
    return x;
}

void mkweakorb(std::span<const double> ovl, std::span<const double> fck, i64 ncf, i64 nval,
               std::span<const i16> wdom, std::span<const i16> nwdom, std::span<const std::int32_t> off_orb,
               std::span<const std::int32_t> off_eig, std::span<double> morbs, std::span<double> meigs)
{
    for (i64 k = 1; k <= nval; ++k) {
        const i64 n = nwdom[std::size_t(k - 1)];
        // wdom reserves ncf places per orbital and only the first n are in use: with ncf = 100 the
        // list of orbital 3 starts at place 200.
        const PairOrbitals x = pseudo_canonical(ovl, fck, ncf, wdom.subspan(std::size_t((k - 1) * ncf), std::size_t(n)));
        // The offsets count from 0 and must leave n * n words for the coefficients and n for the
        // energies; weak_orbitals reads with the same offsets.
        std::copy(x.orbi.begin(), x.orbi.end(), morbs.begin() + off_orb[std::size_t(k - 1)]);
        std::copy(x.eigi.begin(), x.eigi.end(), meigs.begin() + off_eig[std::size_t(k - 1)]);
    }
}

PairOrbitals rdpairorb(i64 n, int obase, i64 file)
{
    // A basis written by mkpairorb is square, so its reduced size equals n.
    return rdpairorbr(n, n, obase + int(file));
}

PairOrbitals rdpairorbr(i64 n, i64 nred, int unit)
{
    PairOrbitals x;
    x.n = n;
    x.m = nred;
    x.orbi.resize(std::size_t(n * nred));
    x.eigi.resize(std::size_t(nred));
    rdrec8(x.orbi, n * nred, unit);
    rdrec8(x.eigi, nred, unit);
    return x;
}

// One basis serves both sides of the pair. r is replaced by the increment, which the caller still
// has to add to the amplitudes. deltat is only ever raised, so it has to be reset before a new
// sweep.
void pairupd(std::span<double> r, const PairOrbitals& x, double ei, double ej, double& deltat)
{
    deltat = std::max(deltat, update(r, x, x, ei + ej, 1.0));
}

// Rows and columns have their own bases here, so r may be rectangular, xi.n x xj.n.
void tupdate(std::span<double> r, const PairOrbitals& xi, const PairOrbitals& xj, double ei, double ej,
             double& deltat)
{
    deltat = std::max(deltat, update(r, xi, xj, ei + ej, 1.0));
}

void unprojected_virtual(std::span<double> r, std::span<const double> proj, i64 ncf, std::span<const i16> rows,
                         std::span<const i16> cols, bool residual)
{
    const i64 ni = i64(rows.size()), nj = i64(cols.size());
    const auto block = [&](std::span<const i16> list) {
        const i64 n = i64(list.size());
        std::vector<double> b(std::size_t(n * n));
        // The lists count functions from 1: an entry of 5 in list[c] reads the column of proj that
        // starts at word 4 * ncf.
        for (i64 c = 0; c < n; ++c)
            for (i64 a = 0; a < n; ++a)
                b[std::size_t(c * n + a)] =
                    proj[std::size_t(i64(list[std::size_t(c)] - 1) * ncf + list[std::size_t(a)] - 1)];
        return b;
    };
    const std::vector<double> pi = block(rows), pj = block(cols);
    std::vector<double> tmp(std::size_t(ni * nj));
    // With P_i and P_j the projector blocks of the two lists, a residual becomes P_i^T R P_j and
    // amplitudes become P_i T P_j^T. The product over the rows goes to tmp because r is still
    // being read; the second one then overwrites r.
    gemm(residual ? 'T' : 'N', 'N', ni, nj, ni, pi.data(), ni, r.data(), ni, tmp.data());
    gemm('N', residual ? 'N' : 'T', ni, nj, nj, tmp.data(), ni, pj.data(), nj, r.data());
}

PairOrbitals weak_orbitals(std::span<const double> morbs, std::span<const double> meigs,
                           std::span<const std::int32_t> off_orb, std::span<const std::int32_t> off_eig, i64 n,
                           i64 k)
{
    PairOrbitals x;
    x.n = x.m = n;
    const auto o = morbs.begin() + off_orb[std::size_t(k - 1)];
    const auto e = meigs.begin() + off_eig[std::size_t(k - 1)];
    // The slices are copied out, so the result does not depend on the lifetime of morbs and meigs.
    // n must be the length the basis was built with, as it is not stored beside the data.
    x.orbi.assign(o, o + n * n);
    x.eigi.assign(e, e + n);
    return x;
}

double pener(std::span<const double> k, std::span<const double> t, i64 n, i64 i, i64 j, i64 p, i64 offset)
{
    // K - K^T/2 element by element, as the sum takes it.
    const auto v = [&](i64 r, i64 c) { return k[std::size_t(c * n + r)] - 0.5 * k[std::size_t(r * n + c)]; };
    double s = 0.0;
    for (i64 c = 0; c < n; ++c)
        for (i64 r = 0; r < n; ++r)
            s += v(r, c) * t[std::size_t(c * n + r)];
    // A pair of different orbitals is visited once and stands for both orders, hence twice the
    // factor. For n = 1, K = 0.1 and T = -0.05, s is 0.05 * -0.05 = -0.0025, giving -0.005 for i =
    // j and -0.01 otherwise.
    const double e = (i == j) ? 2.0 * s : 4.0 * s;
    // A correlation energy should be negative; the small positive margin lets rounding in a
    // negligible pair through. Outside the window the largest elements of T and of K - K^T/2 are
    // printed before the run stops; p and offset are used only in that report.
    if (e < -0.5 || e > 1.0e-7) {
        lmp2::say(iout, "Pair energy absurd:", e);
        lmp2::say(iout, i, j, n, p, offset);
        const auto [tp, tv] = largest_element(t.first(std::size_t(n * n)));
        lmp2::say(iout, "T:", tp, tv);
        // The combination is built as a matrix only on this path, since the energy sum needs it
        // one element at a time.
        std::vector<double> kk(std::size_t(n * n));
        for (i64 c = 0; c < n; ++c)
            for (i64 r = 0; r < n; ++r)
                kk[std::size_t(c * n + r)] = v(r, c);
        const auto [rp, rv] = largest_element(kk);
        lmp2::say(iout, "R:", rp, rv);
        fatalerr(1, "pener", "energy", i, j);
    }
    return e;
}

} // namespace zam
