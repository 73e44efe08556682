// Mode selection, eigenvalue bounds and step-length control (see opteig.hpp).
#include "geometry/optimizer/opteig.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Moves eigenpair `from` to position `to` (0-based, to < from).
void move_mode(std::int64_t n, std::span<double> u, std::span<double> b, std::int64_t from, std::int64_t to)
{
    // Copies the pair over whatever stood at `to` and leaves the old column at `from` in place.
    // The callers move pairs front to back, so a target has already been moved or dropped, and
    // their mode count marks where the valid columns end.
    b[static_cast<std::size_t>(to)] = b[static_cast<std::size_t>(from)];
    std::copy_n(u.begin() + from * n, n, u.begin() + to * n);
}

void print_eigenvalues(int iout, std::span<const double> b, std::int64_t count)
{
    std::vector<double> kept(b.begin(), b.begin() + count);
    for (std::int64_t first = 0; first < count; first += 6) {
        std::string line;
        for (std::int64_t i = first; i < std::min(count, first + 6); ++i)
            line += io::edit_f(kept[static_cast<std::size_t>(i)], 12, 6);
        io::write_line(iout, " " + line);
    }
}

} // namespace

// Works in place in two stages: the near-zero block is cut out of the ascending spectrum, then,
// with screen, each survivor is tested against the gradient. Columns of u and entries of b past
// the returned count are leftovers that a caller must not use.
std::int64_t EigHESS(std::int64_t n, std::int64_t m, int print, std::span<double> u, std::span<double> b, bool screen,
                     std::span<const double> g, double thresh, std::int64_t& ncons_kept,
                     std::span<const double> followed)
{
    const int iout = igetival("iout");
    if (m >= 1)
        ncons_kept = m;
    // Ascending order lets one scan find both borders. With thresh 1.0e-4 and b = -0.2, 0.00001,
    // 0.3 the scan gives last_negative 1 and first_positive 3, so the gap below is one mode and
    // two are used.
    std::int64_t last_negative = 0; // L, 1-based
    std::int64_t first_positive = n + 1; // P, 1-based
    for (std::int64_t i = 1; i <= n; ++i) {
        const double e = b[static_cast<std::size_t>(i - 1)];
        if (std::fabs(e) <= thresh)
            continue;
        if (e < 0.0) {
            last_negative = i;
            continue;
        }
        first_positive = i;
        break;
    }
    // With n up to 9 a spectrum without a significant positive value passes: first_positive stays
    // n + 1, the loop below moves nothing and used becomes last_negative.
    if (first_positive == n + 1 && n > 9) {
        io::writef(iout, "(/,2X,'***ERROR*** Hessian Appears to have all zero or',' negative eigenvalues')");
        progexit(9);
    }
    std::int64_t used = n;
    if (last_negative < first_positive - 1) {
        const std::int64_t gap = first_positive - 1 - last_negative;
        for (std::int64_t from = first_positive; from <= n; ++from)
            move_mode(n, u, b, from - 1, from - 1 - gap);
        used = n - gap;
    }
    if (screen) {
        const std::int64_t ngeom = n - m;
        std::int64_t j = 0;
        // After a drop j stays where it is, because the next mode has just moved into its place;
        // only a kept mode advances it.
        while (j < used) {
            double overlap = 0.0;
            // Only the first n - m components enter, since g has no entries for the multiplier
            // coordinates.
            for (std::int64_t i = 0; i < ngeom; ++i)
                overlap += u[static_cast<std::size_t>(j * n + i)] * g[static_cast<std::size_t>(i)];
            double along = 0.0;
            // An empty or short `followed` leaves along at 0, so the second half of the test below
            // keeps nothing. The absolute value there makes the arbitrary sign of an eigenvector
            // irrelevant.
            if (std::ssize(followed) >= n && b[static_cast<std::size_t>(j)] < 0.0)
                for (std::int64_t i = 0; i < n; ++i)
                    along += u[static_cast<std::size_t>(j * n + i)] * followed[static_cast<std::size_t>(i)];
            if (std::fabs(overlap) >= thresh || std::fabs(along) > 0.5) {
                ++j;
                continue;
            }
            if (m >= 1 && b[static_cast<std::size_t>(j)] < 0.0) {
                bool multiplier_part = false;
                // One component above 1.0e-8 in the last m rows is enough to count the dropped
                // mode as a constraint mode.
                for (std::int64_t i = ngeom; i < n; ++i)
                    multiplier_part = multiplier_part || std::fabs(u[static_cast<std::size_t>(j * n + i)]) > 1.0e-8;
                if (multiplier_part)
                    --ncons_kept;
            }
            for (std::int64_t from = j + 1; from < used; ++from)
                move_mode(n, u, b, from, from - 1);
            --used;
        }
    }
    if (print > 1) {
        io::writef(iout, "(/,I3,' Hessian modes will be used to form the next step')", used);
        io::writef(iout, "('  Hessian Eigenvalues:')");
        print_eigenvalues(iout, b, used);
        if (m >= 1 && ncons_kept < m)
            io::writef(iout, "(/,I3,' constraint modes removed due to symmetry')", m - ncons_kept);
        if (print > 3) {
            io::writef(iout, "(/,'  Hessian Eigenvectors:')");
            printmat(used, n, used, u);
        }
    }
    return used;
}

// Every pass stops at the first value within its bound, which is correct only for ascending b.
void ChkEIG(std::int64_t n, double emin, double emax, std::span<double> b)
{
    const int iout = igetival("iout");
    auto report = [&](std::int64_t index, const char* what, double value) {
        io::writef(iout, "('**WARNING** Magnitude of eigenvalue ',I3,A,'  Replaced by ',F12.6)", index,
                   std::string(what), value);
    };
    std::int64_t i = 0;
    for (; i < n; ++i) {
        double& e = b[static_cast<std::size_t>(i)];
        if (e > emin)
            break;
        // The sign is kept, so a replacement does not turn a negative mode into a positive one:
        // with emin 0.001, -0.0004 becomes -0.001.
        if (std::fabs(e) < emin) {
            if (e < 0.0)
                e = -emin;
            else if (e > 0.0)
                e = emin;
            report(i + 1, " too small.", e);
        }
    }
    if (i == n)
        return;
    // Large negative values can only stand at the front, so this pass runs upwards from the lowest
    // one and the next runs downwards from the highest.
    for (i = 0; i < n; ++i) {
        double& e = b[static_cast<std::size_t>(i)];
        if (std::fabs(e) < emax)
            break;
        e = std::copysign(emax, e);
        report(i + 1, " too large.", e);
    }
    // Here every value has been set to +emax or -emax, and the downward pass has nothing left to
    // bound.
    if (i == n)
        return;
    for (i = n - 1; i >= 0; --i) {
        double& e = b[static_cast<std::size_t>(i)];
        if (e < emax)
            break;
        e = emax;
        report(i + 1, " too large.", e);
    }
}

std::int64_t NumNEG(std::int64_t n, std::span<const double> b)
{
    std::int64_t count = 0;
    // The test is "not above 0", so an eigenvalue of exactly zero is counted with the negative
    // ones.
    while (count < n && !(b[static_cast<std::size_t>(count)] > 0.0))
        ++count;
    return count;
}

void ScalHESS(std::int64_t n, int print, std::span<const double> b, std::span<double> h, double& scale)
{
    const std::size_t nn = static_cast<std::size_t>(n * n);
    // The value of scale carries the state between calls. For ascending b with b(1) positive the
    // factor s is at least 2, so a scaled Hessian can never be mistaken for an unscaled one with
    // scale 1.
    if (scale != 1.0) {
        const double undo = 1.0 / scale;
        for (std::size_t i = 0; i < nn; ++i)
            h[i] *= undo;
        scale = 1.0;
        return;
    }
    const int iout = igetival("iout");
    // Reads two eigenvalues, so b must hold at least two when scale is 1.
    const double e1 = b[0];
    const double e2 = b[1];
    if (!(e1 < 0.001 || e2 < 0.0)) {
        // For b = 0.1, 0.2 the factor is 4 and h is scaled; for 0.1, 0.3 it is 6, above the limit,
        // and h and scale stay as they are.
        const double s = 2.0 * e2 / e1;
        if (s <= 5.0) {
            scale = s;
            if (print > 1)
                io::writef(iout, "(' ** Scaling Hessian by ',F9.6,' **',/)", s);
            for (std::size_t i = 0; i < nn; ++i)
                h[i] *= s;
            return;
        }
    }
    if (print > 2)
        io::writef(iout, "(' ** No Hessian Scaling Attempted **',/)");
}

void ChkSTEP(std::int64_t n, double dmax, int print, std::span<double> d)
{
    const int iout = igetival("iout");
    double length = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        length += d[static_cast<std::size_t>(i)] * d[static_cast<std::size_t>(i)];
    length = std::sqrt(length);
    // The direction is preserved: d = (3, 4) with dmax 1 has length 5, f is 0.2 and the step
    // becomes (0.6, 0.8).
    if (length > dmax) {
        const double f = dmax / length;
        if (print > 1)
            io::writef(iout, "(' Calculated Step too Large.  Step scaled by ',F9.6)", f);
        for (std::int64_t i = 0; i < n; ++i)
            d[static_cast<std::size_t>(i)] *= f;
        length = dmax;
    }
    if (print > 1)
        io::writef(iout, "(' Step Taken.  Stepsize is ',F9.6)", length);
}

} // namespace zam

namespace zam {

void diag_opt_hessian(std::int64_t n, std::span<double> u, std::span<double> b)
{
    if (n <= 0)
        return;
    const auto dim = static_cast<lapack_int>(n);
    // dsyev needs at least 3n - 1 work elements; n*n is below that for n = 1 and 2, hence the
    // maximum. Larger n gets more room, which its blocked algorithm can use.
    std::vector<double> work(static_cast<std::size_t>(std::max<std::int64_t>(n * n, 3 * n)));
    // Only the upper triangle of the matrix is read, and u is overwritten by the eigenvectors. The
    // ascending order that EigHESS and ChkEIG build on comes from this call.
    const lapack_int info =
        la::dsyev('V', 'U', dim, u.data(), dim, b.data(), work.data(), static_cast<lapack_int>(work.size()));
    if (info != 0) {
        io::writef(igetival("iout"), "(/,2X,'***ERROR*** Unable to Diagonalize Hessian Matrix')");
        progexit(9);
    }
}

} // namespace zam
