// GDIIS step (see gdiis.hpp).
#include "geometry/optimizer/gdiis.hpp"

#include "core/lusolve.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Removes stored column `col` (0-based) of both arrays; later ones move down.
void drop_point(std::int64_t n, std::int64_t col, std::int64_t count, std::span<double> xs, std::span<double> gs)
{
    // Going upwards, each column is overwritten after it has been copied down, and source and
    // target never overlap. The last column keeps its old contents and count is not changed here,
    // so the caller has to lower it or overwrite that column.
    for (std::int64_t k = col; k + 1 < count; ++k) {
        std::copy_n(xs.begin() + (k + 1) * n, n, xs.begin() + k * n);
        std::copy_n(gs.begin() + (k + 1) * n, n, gs.begin() + k * n);
    }
}

} // namespace

// Prunes and extends the stored points, turns each stored gradient into a predicted error, and
// solves for the weights that minimise the norm of the combined error while summing to one. The
// step is then a Newton step from the combined point, expressed relative to x.
void GDIIS(std::int64_t m, std::int64_t n, std::int64_t smax, std::int64_t& s, int print, std::span<const double> u,
           std::span<const double> b, std::span<const double> x, std::span<const double> g,
           std::span<double> xstore, std::span<double> gstore, std::span<double> d)
{
    const int iout = igetival("iout");
    if (s == 0) {
        std::copy_n(x.begin(), n, xstore.begin());
        std::copy_n(g.begin(), n, gstore.begin());
        s = 1;
        if (print >= 2)
            io::write_line(iout, "** Switching on GDIIS **");
        return;
    }
    std::int64_t count = s;
    if (s >= 2) {
        std::int64_t col = 0;
        // The loop stops before the newest column, so count stays at least 1. After a rejection
        // col stays put, because the next point has moved into it: with s = 3 and the oldest
        // rejected, the second pass again reads column 0.
        for (std::int64_t examined = 1; examined <= s - 1; ++examined) {
            double r2 = 0.0;
            for (std::int64_t i = 0; i < n; ++i) {
                const double diff = xstore[at(col * n + i)] - x[at(i)];
                r2 += diff * diff;
            }
            const double r = std::sqrt(r2);
            if (print >= 3)
                io::writef(iout, "(' Previous point: ',I2,'  Distance from Current point: ',F12.8)", examined, r);
            if (r > 0.3 || r < 0.001) {
                if (print >= 3)
                    io::write_line(iout, " point will be rejected");
                drop_point(n, col, count, xstore, gstore);
                --count;
            } else {
                ++col;
            }
        }
    }
    std::int64_t size = count + 1;
    // With the store full, the oldest column goes and x takes the last one: for smax = 4 and count
    // = 4, size 5 becomes 4 and columns 1 to 3 move to 0 to 2.
    if (size > smax) {
        size = smax;
        if (smax >= 2)
            drop_point(n, 0, count, xstore, gstore);
    }
    s = size;
    std::copy_n(x.begin(), n, xstore.begin() + (s - 1) * n);
    std::copy_n(g.begin(), n, gstore.begin() + (s - 1) * n);
    if (print >= 2)
        io::writef(iout, "(' Minimizing Using GDIIS   Size of DIIS Subspace: ',I3)", s);

    std::vector<double> hinv(at(n * n), 0.0);
    // Sums u u^T / b over the first m modes, so directions outside them get no step. None of these
    // eigenvalues may be zero.
    for (std::int64_t k = 0; k < m; ++k) {
        const double inv = 1.0 / b[at(k)];
        for (std::int64_t j = 0; j < n; ++j)
            for (std::int64_t i = 0; i < n; ++i)
                hinv[at(j * n + i)] += inv * u[at(k * n + i)] * u[at(k * n + j)];
    }
    auto apply_hinv = [&](std::span<const double> v, std::span<double> out) {
        // The output is cleared before v is read, so the two must not overlap.
        std::fill_n(out.begin(), n, 0.0);
        for (std::int64_t j = 0; j < n; ++j)
            for (std::int64_t i = 0; i < n; ++i)
                out[at(i)] += hinv[at(j * n + i)] * v[at(j)];
    };
    std::vector<double> errors(at(n * s));
    for (std::int64_t j = 0; j < s; ++j)
        apply_hinv(gstore.subspan(at(j * n), at(n)), std::span(errors).subspan(at(j * n), at(n)));
    // The extra row and column of ones, with a zero corner, impose the unit sum through a Lagrange
    // multiplier. For orthogonal errors with squared norms 1 and 3 the weights are 0.75 and 0.25.
    const std::int64_t order = s + 1;
    std::vector<double> bmat(at(order * order), 0.0);
    for (std::int64_t i = 0; i < s; ++i) {
        for (std::int64_t j = 0; j <= i; ++j) {
            double e = 0.0;
            for (std::int64_t r = 0; r < n; ++r)
                e += errors[at(i * n + r)] * errors[at(j * n + r)];
            bmat[at(j * order + i)] = e;
            bmat[at(i * order + j)] = e;
        }
        bmat[at(s * order + i)] = 1.0;
        bmat[at(i * order + s)] = 1.0;
    }
    std::vector<double> coef(at(order), 0.0);
    coef[at(s)] = 1.0;
    std::vector<double> scales(at(order));
    std::vector<std::int64_t> pivots(at(order));
    int parity = 1;
    if (ludecomp(bmat, order, scales, pivots, parity)) {
        // With s at 0 the next call stores its point as the first of a new subspace.
        s = 0;
        if (print >= 2)
            io::write_line(iout, "**WARNING** Error Matrix Singular - Switching Off GDIIS");
        return;
    }
    lusolve(bmat, order, pivots, coef);
    double sum = 0.0;
    for (std::int64_t j = 0; j < s; ++j)
        sum += coef[at(j)];
    // A wrong sum is reported, but the step is still formed from these weights.
    if (std::fabs(sum - 1.0) > 1.0e-6)
        io::writef(iout, "('**WARNING** Sum of GDIIS Coefficients Differs from',' Unity',/,'  Sum is ',F12.8)", sum);
    std::vector<double> xstar(at(n), 0.0), gstar(at(n), 0.0), newton(at(n));
    for (std::int64_t j = 0; j < s; ++j)
        for (std::int64_t i = 0; i < n; ++i) {
            xstar[at(i)] += coef[at(j)] * xstore[at(j * n + i)];
            gstar[at(i)] += coef[at(j)] * gstore[at(j * n + i)];
        }
    apply_hinv(gstar, newton);
    // Subtracting x makes d a displacement from the current geometry, not a new geometry.
    for (std::int64_t i = 0; i < n; ++i)
        d[at(i)] = xstar[at(i)] - newton[at(i)] - x[at(i)];
}

} // namespace zam
