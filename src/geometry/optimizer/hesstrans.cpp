// Hessian transformations between Cartesian and optimization coordinates
// (see hesstrans.hpp).
#include "geometry/optimizer/hesstrans.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/zmatcoords.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Half the width of the central difference. fd_span is twice this value, so the two must change
// together or derivative_term scales K wrongly.
constexpr double fd_step = 0.0005;
constexpr double fd_span = 0.001;

// Indices are kept signed throughout and converted only here, so an index must already be
// non-negative or it wraps to a huge offset.
std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}

void no_derivative_line(int iout, int derflag)
{
    if (derflag == 0)
        io::writef(iout, "(' Hessian Transformation does not Include',' Derivative of B-matrix')");
    else
        io::writef(iout, "(' Hessian Transformation Includes Derivative of',' B-matrix')");
}

// The coordinate B-matrix at xc through the dense primitive B-matrix;
// false when a primitive is ill-defined there.
bool coordinate_b(std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
                  std::span<const double> primmask, double bskal, std::int64_t ncol, std::span<const double> ut,
                  std::vector<double>& bprim, std::vector<double>& b)
{
    // Callers size bprim to 3 natoms by np and b to 3 natoms by ncol before the call. When the
    // primitive step fails, b keeps its old contents, so a false return must stop its use.
    const std::int64_t np = prims.size();
    std::vector<double> torref(at(np)), primval(at(np));
    if (MakeBPRIM(natoms, xc, prims, primmask, torref, false, true, 0, bskal, 0, bprim, primval) != 0)
        return false;
    BPrimToB(natoms, np, ncol, ut, bprim, b);
    return true;
}

// K(a, b) = sum_k gint(k) (B+(b,k) - B-(b,k)) / 0.001, added with the sign
// `sign` into hcart(a, b); xc(a) is moved by +h, -h, -h, +h.
template <class BuildB>
void derivative_term(std::int64_t n3, std::int64_t ncol, std::span<double> xc, std::span<const double> gint,
                     double sign, std::span<double> hcart, BuildB build)
{
    std::vector<double> bplus(at(n3 * ncol)), bminus(at(n3 * ncol));
    for (std::int64_t a = 0; a < n3; ++a) {
        // The build callbacks read this same xc storage through their own span, so moving it in
        // place is enough for them to see the displaced geometry. The four moves cancel, leaving
        // xc at its starting value up to rounding before the next component is displaced.
        xc[at(a)] += fd_step;
        build(bplus);
        xc[at(a)] -= fd_step;
        xc[at(a)] -= fd_step;
        build(bminus);
        xc[at(a)] += fd_step;
        for (std::int64_t b = 0; b < n3; ++b) {
            // With a single coordinate of gradient 2.0 whose B element changes by 0.0003 between
            // the two geometries, k becomes 2.0 * 0.0003 / 0.001 = 0.6.
            double k = 0.0;
            for (std::int64_t c = 0; c < ncol; ++c)
                k += gint[at(c)] * (bplus[at(c * n3 + b)] - bminus[at(c * n3 + b)]) / fd_span;
            // Storage is by columns, so this is row a, column b: the displaced component selects
            // the row. The two triangles of K come from different displacements and can differ by
            // the differencing error.
            hcart[at(b * n3 + a)] += sign * k;
        }
    }
}

// out (m x m) := a^t h a (a^t h^t a with transpose_h), a n x m, one
// triangle formed and mirrored.
void congruence(std::int64_t n, std::int64_t m, std::span<const double> a, std::span<const double> h,
                bool transpose_h, std::span<double> out)
{
    // Holds h a (or h^t a), so the triple product costs two matrix multiplications instead of a
    // fourfold sum.
    std::vector<double> ha(at(n * m), 0.0);
    for (std::int64_t k = 0; k < m; ++k)
        for (std::int64_t r = 0; r < n; ++r) {
            double sum = 0.0;
            for (std::int64_t c = 0; c < n; ++c)
                sum += (transpose_h ? h[at(r * n + c)] : h[at(c * n + r)]) * a[at(k * n + c)];
            ha[at(k * n + r)] = sum;
        }
    // Only elements with j <= i are computed, so out is symmetric even when h is not, and
    // transpose_h decides which triangle of h counts. With a the 2 x 2 identity, h(0,1) = 5 and
    // h(1,0) = 3, both off-diagonal results are 3 without the transpose and 5 with it.
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::int64_t r = 0; r < n; ++r)
                sum += a[at(i * n + r)] * ha[at(j * n + r)];
            out[at(j * m + i)] = sum;
            out[at(i * m + j)] = sum;
        }
}

} // namespace

void BPrimToB(std::int64_t natoms, std::int64_t nprim, std::int64_t ncol, std::span<const double> ut,
              std::span<const double> bprim, std::span<double> b)
{
    const std::int64_t n3 = 3 * natoms;
    // The loop below accumulates, so old contents must go first. Just the leading n3 * ncol values
    // are cleared and b may be longer.
    std::fill_n(b.begin(), n3 * ncol, 0.0);
    for (std::int64_t k = 0; k < ncol; ++k)
        for (std::int64_t i = 0; i < nprim; ++i) {
            const double u = ut[at(k * nprim + i)];
            // A coordinate often mixes few primitives, and skipping a zero coefficient saves a
            // whole pass over the Cartesians. A column with 0.6 on primitive 0 and 0.8 on
            // primitive 2 becomes 0.6 bprim(:,0) + 0.8 bprim(:,2).
            if (u == 0.0)
                continue;
            for (std::int64_t a = 0; a < n3; ++a)
                b[at(k * n3 + a)] += u * bprim[at(i * n3 + a)];
        }
}

void HessINT(std::int64_t natoms, int derflag, int iprnt, std::span<double> xc, std::span<const double> gint,
             std::span<double> hcart, const PrimList& prims, std::span<const double> primmask, double bskal,
             std::int64_t ncol, std::span<const double> ut, std::span<const double> binv, std::span<double> hint)
{
    const int iout = igetival("iout");
    const std::int64_t n3 = 3 * natoms;
    if (iprnt >= 2) {
        io::writef(iout, "(/,' Transforming Cartesian Hessian to Internal',' Coordinates')");
        if (derflag == 0)
            no_derivative_line(iout, 0);
    }
    if (derflag == 1) {
        if (iprnt >= 2)
            no_derivative_line(iout, 1);
        // One work array serves all the displaced builds, since BPrimToB has consumed its contents
        // before the next build starts.
        std::vector<double> bprim(at(n3 * prims.size()));
        // The sign -1.0 takes K out of hcart in place, so the caller's matrix is changed and a
        // second call on it would subtract K again.
        derivative_term(n3, ncol, xc, gint, -1.0, hcart, [&](std::vector<double>& b) {
            if (!coordinate_b(natoms, xc, prims, primmask, bskal, ncol, ut, bprim, b)) {
                io::writef(iout, "(/,2X,'***ERROR*** Something Wrong in Transforming',' Hessian to Internal "
                                 "Coordinates')");
                progexit(9);
            }
        });
    }
    // K is not symmetrised: the product reads hcart - K transposed.
    congruence(n3, ncol, binv, hcart, true, hint);
}

void HessCART(std::int64_t natoms, int derflag, int iprnt, std::span<double> xc, std::span<const double> gint,
              std::span<const double> hint, const PrimList& prims, std::span<const double> primmask, double bskal,
              std::int64_t ncol, std::span<const double> ut, std::span<double> hcart)
{
    const int iout = igetival("iout");
    const std::int64_t n3 = 3 * natoms;
    // Shared by the build at the given geometry and the builds at displaced geometries, so both
    // end the run with the same message and status.
    const auto fail = [&] {
        io::writef(iout, "(/,2X,'***ERROR*** Something Wrong in Transforming',' Hessian to Cartesian Coordinates')");
        progexit(9);
    };
    if (iprnt >= 2) {
        io::writef(iout, "(/,' Transforming Internal Coordinate Hessian to',' Cartesian Coordinates')");
        if (derflag == 0)
            no_derivative_line(iout, 0);
    }
    std::vector<double> bprim(at(n3 * prims.size())), b(at(n3 * ncol));
    if (!coordinate_b(natoms, xc, prims, primmask, bskal, ncol, ut, bprim, b))
        fail();
    // congruence forms a^t h a, so a must be B^t here for the result to be B hint B^t. Each column
    // of bt holds the elements of one Cartesian component over the coordinates.
    std::vector<double> bt(at(ncol * n3));
    for (std::int64_t k = 0; k < ncol; ++k)
        for (std::int64_t a = 0; a < n3; ++a)
            bt[at(a * ncol + k)] = b[at(k * n3 + a)];
    // This assigns the whole of hcart, so it has to run before derivative_term, which adds K to
    // what is already there.
    congruence(ncol, n3, bt, hint, false, hcart);
    if (derflag == 1) {
        if (iprnt >= 2)
            no_derivative_line(iout, 1);
        derivative_term(n3, ncol, xc, gint, 1.0, hcart, [&](std::vector<double>& bd) {
            if (!coordinate_b(natoms, xc, prims, primmask, bskal, ncol, ut, bprim, bd))
                fail();
        });
    }
    // This comes last because K also changes the diagonal. A component that no coordinate moves
    // would otherwise leave a zero there. The test is on magnitude: -1.0e-9 becomes 1.0, while
    // -0.5 stays.
    for (std::int64_t a = 0; a < n3; ++a)
        if (std::fabs(hcart[at(a * n3 + a)]) < 1.0e-8)
            hcart[at(a * n3 + a)] = 1.0;
}

void HessZMAT(std::int64_t nz, std::int64_t nreal, std::int64_t ndeg, std::int64_t nzvar, int iprnt,
              std::span<const std::string> zname, std::span<const std::int32_t> zconn,
              std::span<const std::int32_t> ztie, std::span<double> xc, std::span<const double> gq, int derflag,
              std::span<const double> hcartr, std::span<const double> bzinv, std::span<double> zhess)
{
    const int iout = igetival("iout");
    const std::int64_t n3 = 3 * nz, r3 = 3 * nreal;
    if (iprnt >= 2) {
        io::writef(iout, "(/,' Transforming Cartesian Hessian to Z-Matrix',' Coordinates')");
        if (derflag == 0)
            no_derivative_line(iout, 0);
    }
    // The Cartesian Hessian over all centres, dummies with zero blocks.
    std::vector<double> hfull(at(n3 * n3), 0.0);
    // Maps a centre to its position among the real atoms, or -1 for a dummy. Names C, Du, H give
    // 0, -1, 1. The count of names without the Du prefix must equal nreal, because hcartr is
    // indexed with 3 nreal as its column length.
    std::vector<std::int64_t> real_of(at(nz), -1);
    std::int64_t real = 0;
    for (std::int64_t a = 0; a < nz; ++a)
        if (!zname[at(a)].starts_with("Du"))
            real_of[at(a)] = real++;
    for (std::int64_t a = 0; a < nz; ++a)
        for (std::int64_t b = 0; b < nz; ++b) {
            if (real_of[at(a)] < 0 || real_of[at(b)] < 0)
                continue;
            // Copies the 3 x 3 block of one pair of atoms. With C, Du, H, the block for a = 0 and
            // b = 2 goes to columns 6 to 8 of hfull from columns 3 to 5 of hcartr.
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q)
                    hfull[at((3 * b + q) * n3 + 3 * a + p)] =
                        hcartr[at((3 * real_of[at(b)] + q) * r3 + 3 * real_of[at(a)] + p)];
        }
    if (iprnt > 6) {
        io::writef(6, "(/,'   Expanded Cartesian Hessian Matrix')");
        printmat(n3, n3, n3, hfull);
    }
    if (derflag == 1) {
        if (iprnt >= 2)
            no_derivative_line(iout, 1);
        // All nz centres are displaced, dummies included, so the rows of dummy centres can become
        // non-zero here although their blocks started at zero.
        derivative_term(n3, ndeg, xc, gq, -1.0, hfull,
                        [&](std::vector<double>& b) {
                            // MakeBMATZ works on a square n3 x n3 matrix, of which the leading
                            // ndeg columns are the ones paired with gq.
                            std::vector<double> full(at(n3 * n3));
                            MakeBMATZ(nz, xc, zconn, iprnt - 1, full);
                            std::copy_n(full.begin(), n3 * ndeg, b.begin());
                        });
        if (iprnt > 6) {
            io::writef(6, "(/,'   Cartesian Hessian including derivative',' B-Matrix Term')");
            printmat(n3, n3, n3, hfull);
        }
    }
    // hz = bzinv(1..ndeg, :) hfull bzinv(1..ndeg, :)^t
    std::vector<double> rows(at(n3 * ndeg)), hz(at(ndeg * ndeg));
    // Row k of bzinv becomes column k of rows, which turns the a^t h a of congruence into bzinv
    // hfull bzinv^t.
    for (std::int64_t k = 0; k < ndeg; ++k)
        for (std::int64_t b = 0; b < n3; ++b)
            rows[at(k * n3 + b)] = bzinv[at(b * n3 + k)];
    congruence(n3, ndeg, rows, hfull, false, hz);
    if (iprnt >= 6) {
        io::writef(6, "(/,'   Full Hessian in internal coordinates')");
        printmat(ndeg, ndeg, ndeg, hz);
    }
    // Gives each slot its 1-based variable number, with 0 for a slot left out. Ties 0, 0, -2, 1000
    // give map 1, 2, 2, 0 and signs 1, 1, -1, 1. A tie must name an earlier slot, because map is
    // filled in order and a later entry still reads 0.
    std::vector<std::int64_t> map(at(ndeg), 0);
    std::vector<double> sign(at(ndeg), 1.0);
    std::int64_t m = 0;
    for (std::int64_t k = 0; k < ndeg; ++k) {
        const std::int32_t tie = ztie[at(k)];
        if (tie == 0)
            map[at(k)] = ++m;
        else if (tie != 1000 && tie != -1000)
            map[at(k)] = map[at(std::abs(tie) - 1)];
        sign[at(k)] = tie < 0 ? -1.0 : 1.0;
    }
    std::fill_n(zhess.begin(), nzvar * nzvar, 0.0);
    for (std::int64_t i = 0; i < ndeg; ++i)
        for (std::int64_t j = 0; j < ndeg; ++j) {
            // Slots without a variable, and variables numbered beyond nzvar, contribute nothing,
            // which also keeps the index below inside zhess.
            if (map[at(i)] == 0 || map[at(j)] == 0 || map[at(i)] > nzvar || map[at(j)] > nzvar)
                continue;
            // Tied slots add up by the chain rule. If slots 2 and 3 share a variable with signs +
            // and -, its diagonal element is hz(2,2) - hz(2,3) - hz(3,2) + hz(3,3).
            zhess[at((map[at(j)] - 1) * nzvar + map[at(i)] - 1)] += sign[at(i)] * sign[at(j)] * hz[at(j * ndeg + i)];
        }
}

} // namespace zam
