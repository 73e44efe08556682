// Delocalised internal coordinates (see deloc.hpp).
#include "geometry/optimizer/deloc.hpp"

#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/format.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/primbmat.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Builds a coordinate matrix from the primitive B-matrix, then shrinks it in place. MakeDIC fills
// ut with eigenvectors, SymDIC closes up its columns and ElimPRIM its rows together with the
// primitive list. All of them store ut column by column, so the row count is also the stride:
// after ElimPRIM it must be read with the new size of the list. The remaining routines use the
// same layout to carry vectors and Hessians across, or to average symmetry pairs.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

int out_unit() { return static_cast<int>(igetival("iout")); }

} // namespace

// ut needs room for nprim rows per kept vector. A return of -1 comes after eig and ut have been
// filled, so their contents do not show success; the status must be tested.
int MakeDIC(std::int64_t ndeg, int iprnt, const PrimList& prims, std::span<const double> bval,
            std::span<const std::int32_t> ibcol, std::span<double> eig, std::span<double> ut)
{
    const int iout = out_unit();
    const std::int64_t nprim = prims.size();
    if (iprnt >= 4) {
        io::write_line(iout, "");
        io::write_line(iout, " Generating Delocalized Internal Coordinates");
    }
    std::vector<double> gpack(at(nprim * (nprim + 1) / 2));
    for (std::int64_t i = 1; i <= nprim; ++i) {
        // Three Cartesian components per atom: a two-atom primitive uses slots 0 to 5 of its 12,
        // and the others are not read.
        const int ni = 3 * prim_natoms(prims.type(i));
        for (std::int64_t j = 1; j <= i; ++j) {
            const int nj = 3 * prim_natoms(prims.type(j));
            double sum = 0.0;
            // The rows are sparse, so their dot product is taken by matching Cartesian column
            // numbers. Primitives with no column in common give 0.
            for (int a = 0; a < ni; ++a)
                for (int b = 0; b < nj; ++b)
                    if (ibcol[at(12 * (i - 1) + a)] == ibcol[at(12 * (j - 1) + b)])
                        sum += bval[at(12 * (i - 1) + a)] * bval[at(12 * (j - 1) + b)];
            // Packed upper triangle, column by column, as the 'U' argument below tells LAPACK. The
            // pair i = 3, j = 2 goes to index 3 + 1 = 4.
            gpack[at(i * (i - 1) / 2 + j - 1)] = sum;
        }
    }
    // Eigenvalues are numbered in ascending order, so the largest ndeg start here: 10 primitives
    // and ndeg = 6 give il = 5 and the range 5 to 10. The min keeps il within nprim when ndeg is
    // 0, and one vector is then computed.
    const std::int64_t il = std::min(nprim, nprim - ndeg + 1);
    int status = 0;
    if (nprim < 1 || il < 1) {
        // The index range the solver would reject as its ninth argument.
        status = -9;
    } else {
        // The workspace lengths are those dspevx requires. w also needs nprim entries although
        // fewer eigenvalues are asked for, hence the separate buffer and the copy of the found
        // ones.
        std::vector<double> work(at(8 * nprim)), w(at(nprim));
        std::vector<lapack_int> iwork(at(5 * nprim)), ifail(at(nprim));
        lapack_int found = 0;
        status = static_cast<int>(la::dspevx('V', 'I', 'U', static_cast<lapack_int>(nprim), gpack.data(), 0.0, 0.0,
                                         static_cast<lapack_int>(il), static_cast<lapack_int>(nprim), 1.0e-10, &found,
                                         w.data(), ut.data(), static_cast<lapack_int>(nprim), work.data(),
                                         iwork.data(), ifail.data()));
        std::copy_n(w.begin(), found, eig.begin());
    }
    if (status != 0) {
        io::write_line(iout, "");
        io::write_line(iout, "  ***ERROR*** Unable to Diagonalize B*B(t) in <MakeDIC>");
        return status;
    }
    const std::int64_t nkept = nprim - il + 1;
    if (iprnt >= 6) {
        io::write_line(iout, "");
        io::write_line(iout, "   Non-Zero Eigenvalues of B*B(t):");
        for (std::int64_t k = 0; k < nkept; k += 6) {
            std::string line = " ";
            for (std::int64_t e = k; e < std::min(nkept, k + 6); ++e)
                line += io::edit_f(eig[at(e)], 12, 6);
            io::write_line(iout, line);
        }
        io::write_line(iout, "");
        io::write_line(iout, "  Preliminary Set of Delocalized Internal Coordinates:");
        printmat(nkept, nprim, nkept, ut);
    }
    // The order is ascending, so testing the first kept eigenvalue covers the rest.
    if (eig[0] < 1.0e-7) {
        io::write_line(iout, "");
        io::write_line(iout, "  ***ERROR*** B*B(t) Has Small or Zero Eigenvalues in <MakeDIC>");
        io::write_line(iout, "     Check the Atomic Connectivity");
        return -1;
    }
    if (iprnt >= 3) {
        io::write_line(iout, "");
        io::writef(iout, "(' There are ',I6,' Redundant primitive internals')", nprim - ndeg);
    }
    return 0;
}

// Compacts in place with g as the next free column. As g never passes m, a copy lands on a column
// already examined. Gradients {0.2, 0, 0.3} with thr 0.001 keep columns 0 and 2, the latter moved
// to 1; what lies beyond the kept count is stale.
void SymDIC(std::int64_t nprim, std::int64_t ncur, std::int64_t& nic, std::int64_t ldc, double thr, int iprnt,
            std::span<double> ut, std::span<double> gint, std::span<double> qval, int noc, std::span<double> cmat)
{
    const int iout = out_unit();
    std::int64_t g = 0;
    for (std::int64_t m = 0; m < ncur; ++m) {
        // Written as a negated comparison so that a NaN gradient is dropped too, as is one exactly
        // equal to thr.
        if (!(std::fabs(gint[at(m)]) > thr))
            continue;
        if (g != m) {
            std::copy_n(ut.begin() + m * nprim, nprim, ut.begin() + g * nprim);
            // With noc nonzero cmat is not accessed.
            if (noc == 0)
                std::copy_n(cmat.begin() + m * ldc, ldc, cmat.begin() + g * ldc);
            qval[at(g)] = qval[at(m)];
            gint[at(g)] = gint[at(m)];
        }
        ++g;
    }
    if (iprnt >= 3)
        io::writef(iout, "(' Eliminated ',I5,' Coordinates due to Symmetry')", ncur - g);
    if (g == nic) {
        if (iprnt >= 5) {
            io::write_line(iout, "");
            io::write_line(iout, "   Final Set of Delocalized Internal Coordinates");
            printmat(nic, nprim, nic, ut);
        }
        return;
    }
    io::write_line(iout, "**WARNING** Wrong Number of Internal Coordinates");
    io::writef(iout, "('  Should be: ',I3,'  Found: ',I3)", nic, g);
    // A mismatch is a warning, not a failure: the caller continues with the count actually kept,
    // so nic must be read again after the call.
    nic = g;
}

// primwt and torref are compacted in place, while the list and ut go through copies. The spans
// keep their length, and entries past the new count are stale.
void ElimPRIM(std::int64_t nic, double thr, int iprnt, std::span<double> primwt, PrimList& prims,
              std::span<double> torref, std::span<double> ut, std::span<std::int32_t> ipcon,
              std::span<std::int32_t> ipcomp)
{
    const std::int64_t nprim = prims.size();
    // With nothing to drop, the list, the numbering and the stride of ut all stay as they were.
    if (std::none_of(primwt.begin(), primwt.begin() + nprim, [thr](double w) { return w < thr; }))
        return;
    // Holds the kept rows of ut transposed, nic values per primitive. Rows can then be appended
    // before the final count, which is the new stride of ut, is known.
    std::vector<double> scr(at(nic * nprim));
    std::array<std::int64_t, 8> removed{};
    PrimList kept(prims.npmax);
    // New number of each old primitive, 0 when it goes.
    std::vector<std::int32_t> renumbered(at(nprim + 1), 0);
    std::int64_t g = 0;
    for (std::int64_t i = 1; i <= nprim; ++i) {
        if (primwt[at(i - 1)] < thr) {
            const std::int32_t code = prims.type(i);
            // The range check protects the counter array; a primitive with another code is still
            // dropped, but not counted.
            if (code >= 1 && code <= 7)
                ++removed[at(code)];
            continue;
        }
        const auto a = prims.atoms(i);
        kept.append(prims.type(i), a[0], a[1], a[2], a[3]);
        primwt[at(g)] = primwt[at(i - 1)];
        torref[at(g)] = torref[at(i - 1)];
        for (std::int64_t k = 0; k < nic; ++k)
            scr[at(g * nic + k)] = ut[at(k * nprim + i - 1)];
        ++g;
        // Taken after the increment because primitive numbers are 1-based. If the second of three
        // primitives goes, the old numbers 1, 2, 3 become 1, 0, 2.
        renumbered[at(i)] = static_cast<std::int32_t>(g);
    }
    // The old list has to survive until here, as the loop reads it. nprim keeps the old count,
    // which the range check on the references below depends on.
    prims = std::move(kept);
    // Primitives the symmetry takes out of the space (the out-of-plane
    // motions of a planar molecule) may come before a constraint's own,
    // which was appended last: its number must move with the list, or it
    // would name another row, or none.
    for (const std::span<std::int32_t> refs : {ipcon, ipcomp})
        for (std::int32_t& p : refs)
            if (p > 0 && p <= nprim)
                p = renumbered[at(p)];
    // The stride shrinks from nprim to g: going from 3 to 2 primitives, the second column starts
    // at index 2 instead of 3.
    for (std::int64_t i = 0; i < g; ++i)
        for (std::int64_t k = 0; k < nic; ++k)
            ut[at(k * g + i)] = scr[at(i * nic + k)];
    if (iprnt >= 3) {
        const int iout = out_unit();
        io::write_line(iout, "");
        io::write_line(iout, " Eliminating Redundant Primitive Internals from Space");
        static constexpr std::array<const char*, 6> names = {" Stretches",      " Bends",
                                                             " Out-of-Plane Bends", " Torsions",
                                                             " Colinear bends", " Perpendicular bends"};
        for (std::size_t t = 1; t <= 6; ++t)
            if (removed[t] > 0)
                io::writef(iout, "('  Removed ',I6,A)", removed[t], names[t - 1]);
        io::writef(iout, "(' There are now ',I6,' Primitive Internals')", g);
    }
}

// Works in two steps, w = ut^t p and then s = w ut, which takes far fewer operations than a
// fourfold sum. s must not overlap ut, which the second step still reads.
void HPrimToDIC(std::int64_t m, std::int64_t n, std::span<const double> p, std::span<const double> ut,
                std::span<double> s)
{
    std::vector<double> w(at(m * n));
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = 0; i < m; ++i) {
            double sum = 0.0;
            for (std::int64_t k = 0; k < n; ++k)
                sum += ut[at(i * n + k)] * p[at(j * n + k)];
            w[at(j * m + i)] = sum;
        }
    // Column o of s, row c: row c of w times column o of ut.
    for (std::int64_t o = 0; o < m; ++o)
        for (std::int64_t c = 0; c < m; ++c) {
            double sum = 0.0;
            for (std::int64_t k = 0; k < n; ++k)
                sum += w[at(k * m + c)] * ut[at(o * n + k)];
            s[at(o * m + c)] = sum;
        }
}

// With ut as a, this turns n primitive values into m coordinate values. v is read again for each
// column, so out must not overlap it.
void AtVEC(std::int64_t n, std::int64_t m, std::span<const double> v, std::span<const double> a, std::span<double> out)
{
    for (std::int64_t k = 0; k < m; ++k) {
        double sum = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
            sum += a[at(k * n + i)] * v[at(i)];
        out[at(k)] = sum;
    }
}

void SymPAIR(std::int64_t n, std::span<const std::int32_t> mapsym, std::span<double> v)
{
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t j = mapsym[at(i)];
        if (j > 0) {
            // Values 1 and 3 both become 2. If the partner maps back, its own turn averages 2 with
            // 2 and changes nothing.
            const double mean = 0.5 * (v[at(i)] + v[at(j - 1)]);
            v[at(i)] = mean;
            v[at(j - 1)] = mean;
        } else if (j < 0) {
            // Values 1 and -3 become 2 and -2. An entry mapped to minus itself becomes zero, as a
            // value equal to its own negative must. The next line needs the new v(i), so the order
            // matters.
            v[at(i)] = 0.5 * (v[at(i)] - v[at(-j - 1)]);
            v[at(-j - 1)] = -v[at(i)];
        }
    }
}

} // namespace zam
