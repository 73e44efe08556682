// Hessian updates, optbfgs and ConvCHECK (see updhess.hpp).
#include "geometry/optimizer/updhess.hpp"

#include "core/errors.hpp"
#include "core/lusolve.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/opteig.hpp"
#include "geometry/optimizer/optsteps.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

// Refines a Hessian, or its inverse, from the gradient change over the last step and judges
// whether a step has converged. UpdHESS works on the Hessian and leaves the step to its caller,
// while optbfgs works on the inverse and goes the whole way: update, step, ChkSTEP, ConvCHECK,
// cycle line, then the move of x. Both form their matrix-vector products with matvec before
// add_lower changes the matrix in place. The update compares two cycles, so the last step and the
// earlier gradient must be kept between calls.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

double dot(std::int64_t n, std::span<const double> a, std::span<const double> b)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += a[at(i)] * b[at(i)];
    return sum;
}

// y := A x for the full n x n matrix A.
void matvec(std::int64_t n, std::span<const double> a, std::span<const double> x, std::span<double> y)
{
    // y is cleared before x is read, so the two must not share storage.
    std::fill_n(y.begin(), n, 0.0);
    for (std::int64_t j = 0; j < n; ++j) {
        const double xj = x[at(j)];
        for (std::int64_t i = 0; i < n; ++i)
            y[at(i)] += a[at(j * n + i)] * xj;
    }
}

// H(i,j) += term(i,j) over the lower triangle, mirrored, so that H stays
// exactly symmetric.
template <class Term>
void add_lower(std::int64_t n, std::span<double> h, Term term)
{
    // One triangle is read and both are written, so rounding in term cannot make the halves
    // differ. term must rely on vectors formed beforehand, because h is partly changed while the
    // loop runs.
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            const double value = h[at(j * n + i)] + term(i, j);
            h[at(j * n + i)] = value;
            h[at(i * n + j)] = value;
        }
}

void small_product(int iout, int print)
{
    if (print >= 2) {
        io::writef(iout, "('**WARNING** Small Scalar Product')");
        io::writef(iout, "(' Hessian Update Skipped this cycle')");
    }
}

} // namespace

void UpdHESS(std::int64_t n, int code, int print, std::span<const double> s, std::span<const double> g,
             std::span<const double> gold, std::span<double> w1, std::span<double> w2, std::span<double> h)
{
    const int iout = igetival("iout");
    auto say = [&](const char* text) {
        if (print >= 2)
            io::write_line(iout, text);
    };
    if (code == 0) {
        say(" Hessian Update Skipped by Request");
        return;
    }
    // H s has to come from the old matrix, so it is formed before any update touches h.
    matvec(n, h, s, w1);
    if (code >= 1 && code <= 3) {
        say(code == 1 ? " Hessian Updated using Murtagh-Sargent Update"
            : code == 2 ? " Hessian Updated using Powell Update"
                        : " Hessian Updated using Powell/Murtagh-Sargent Update");
        // The residual r = y - H s is the part of the gradient change that the old Hessian misses.
        // Codes 1 to 3 each add a matrix E with E s = r, so that the new H maps s onto y.
        for (std::int64_t i = 0; i < n; ++i)
            w2[at(i)] = g[at(i)] - gold[at(i)] - w1[at(i)];
        const double rs = dot(n, w2, s);
        const double ss = dot(n, s, s);
        if (code == 1) {
            // r.s divides the rank-one term. It vanishes when H already reproduces the change, but
            // also when r is at right angles to s.
            if (std::fabs(rs) < 1.0e-8)
                return small_product(iout, print);
            add_lower(n, h, [&](std::int64_t i, std::int64_t j) { return w2[at(i)] * w2[at(j)] / rs; });
            return;
        }
        // Powell divides by s.s alone, so code 2 accepts a zero r.s. The mix needs r.s as well,
        // and an r.s that passes also means that r.r below is not zero.
        if (ss < 1.0e-8 || (code == 3 && std::fabs(rs) < 1.0e-8))
            return small_product(iout, print);
        const double c = rs / ss;
        auto powell = [&](std::int64_t i, std::int64_t j) {
            return ((w2[at(i)] - c * s[at(i)]) * s[at(j)] + w2[at(j)] * s[at(i)]) / ss;
        };
        if (code == 2) {
            add_lower(n, h, powell);
            return;
        }
        const double rr = dot(n, w2, w2);
        // ms is the squared cosine of the angle between r and s, so it lies between 0 and 1. With
        // r = (1,1) and s = (1,0), rs = 1, rr = 2 and ss = 1 give equal weights of 0.5. Near right
        // angles the weight moves to Powell, whose divisor stays sound there.
        const double ms = rs * rs / (rr * ss);
        const double p = 1.0 - ms;
        if (print >= 2) {
            io::writef(iout, "('  Mixing factors: ',F12.6,' Powell')", p);
            io::writef(iout, "(18X,F12.6,' Murtagh-Sargent')", ms);
        }
        add_lower(n, h,
                  [&](std::int64_t i, std::int64_t j) { return ms * w2[at(i)] * w2[at(j)] / rs + p * powell(i, j); });
        return;
    }
    say(" Hessian Updated using BFGS Update");
    for (std::int64_t i = 0; i < n; ++i)
        w2[at(i)] = g[at(i)] - gold[at(i)];
    const double sy = dot(n, s, w2);
    // BFGS keeps a positive definite H positive definite when s.y is positive. Code 5 stops here
    // otherwise; code 4 goes on, so s.y = -0.01 still updates H and may bring in a negative
    // eigenvalue.
    if (sy < 1.0e-8) {
        say("**WARNING** Hereditary positive definiteness endangered");
        if (code == 5) {
            say(" Hessian Update Skipped this cycle");
            return;
        }
    }
    const double shs = dot(n, s, w1);
    if (std::fabs(shs) < 1.0e-8 || std::fabs(sy) < 1.0e-8)
        return small_product(iout, print);
    add_lower(n, h,
              [&](std::int64_t i, std::int64_t j) { return w2[at(i)] * w2[at(j)] / sy - w1[at(i)] * w1[at(j)] / shs; });
}

void ConvCHECK(std::int64_t n, std::span<const double> x, std::span<const double> s, std::span<const double> g,
               double e, double eold, int print, double tolg, double told, double tole, std::int64_t na,
               std::int64_t nb, bool& converged)
{
    const int iout = igetival("iout");
    if (print >= 3) {
        io::writef(iout, "(/,/,5X,'Parameter Values and Displacements in Internal',' Coordinates',/,"
                         "'  Coordinate   Current Value    Gradient  ','Displacement   New Value')");
    }
    double gmax = 0.0, dmax = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        gmax = std::max(gmax, std::fabs(g[at(i)]));
        dmax = std::max(dmax, std::fabs(s[at(i)]));
        // The last column is x + s even when the step is not applied: optbfgs leaves x alone once
        // converged.
        if (print >= 3)
            io::writef(iout, "(5X,I3,9X,F10.6,3X,F10.6,3X,F10.6,3X,F10.6)", i + 1, x[at(i)], g[at(i)], s[at(i)],
                       x[at(i)] + s[at(i)]);
    }
    const double de = e - eold;
    if (print >= 2)
        opt_convergence_table(iout, gmax, dmax, de, tolg, told, tole, na == nb);
    // A large step passes if the energy has settled: with told = 3e-4 and tole = 1e-6, dmax = 0.01
    // and de = -5e-7 converge, provided gmax is below tolg.
    converged = na == nb && gmax < tolg && (dmax < told || std::fabs(de) < tole);
}

void opt_cycle_line(int cycle, double energy, double rmsg, double rmsd, int print)
{
    constexpr std::string_view fmt = "(/,' ** Cycle ',I4,'  Energy ',F16.9,'   RMSG ',F8.5,'   RMSD ',F8.5,' **')";
    if (print == 1)
        io::writef(igetival("iout"), fmt, cycle, energy, rmsg, rmsd);
    // Flushed every cycle so that the line does not wait in a buffer while the next cycle runs.
    const int icond = igetival("icond");
    io::writef(icond, fmt, cycle, energy, rmsg, rmsd);
    io::flush_unit(icond);
}

void optbfgs(int cycle, std::int64_t n, double tolg, double told, double tole, double dmax, bool invert, int print,
             double e, double eold, std::span<double> x, std::span<const double> g, std::span<const double> gold,
             std::span<double> b, std::span<double> w1, std::span<double> w2, std::span<double> s, double& rmsg,
             bool& converged)
{
    const int iout = igetival("iout");
    bool steepest = false;
    // The first cycle has no step behind it, so gold and the incoming s are not read. Unless
    // invert is set, b must already be an inverse Hessian; later cycles ignore invert.
    if (cycle == 1) {
        if (invert) {
            // The inverse is written to b itself, so the input has to be a separate copy.
            std::vector<double> copy(b.begin(), b.begin() + n * n);
            std::vector<double> scales(at(n));
            std::vector<std::int64_t> pivots(at(n));
            if (luinvert(copy, n, scales, pivots, b))
                fatalerr(1, "optbfgs", "** ERROR INVERTING HESSIAN **", 0, 0);
        }
    } else {
        for (std::int64_t i = 0; i < n; ++i)
            w1[at(i)] = g[at(i)] - gold[at(i)];
        const double sy = dot(n, w1, s);
        // Without a positive y.s the update could spoil the positive definiteness of b. b is then
        // kept as it is for the next cycle, and this step follows -g without using b.
        if (sy < 1.0e-8) {
            io::writef(iout, "('**WARNING** Hereditary positive definiteness',' endangered')");
            io::writef(iout, "(' Hessian Update Skipped this cycle')");
            io::writef(iout, "(' Taking Steepest Descent Step')");
            for (std::int64_t i = 0; i < n; ++i)
                s[at(i)] = -g[at(i)];
            steepest = true;
        } else {
            matvec(n, b, w1, w2);
            const double yby = dot(n, w1, w2);
            // The new B satisfies B y = s. For n = 1 with B = 1, s = 0.5 and y = 1, yby = 1 and a
            // = 3, the term is (0.75 - 0.5 - 0.5) / 0.5 = -0.5, and B becomes 0.5 = s / y.
            const double a = 1.0 + yby / sy;
            add_lower(n, b, [&](std::int64_t i, std::int64_t j) {
                return (a * s[at(i)] * s[at(j)] - w2[at(i)] * s[at(j)] - w2[at(j)] * s[at(i)]) / sy;
            });
            if (print >= 3)
                io::writef(iout, "(' Inverse Hessian updated using BFGS update')");
        }
    }
    if (!steepest) {
        matvec(n, b, g, s);
        for (std::int64_t i = 0; i < n; ++i)
            s[at(i)] = -s[at(i)];
    }
    // The step is limited first so that the test, the RMS value and the move of x all use the same
    // s, which is also the s the next cycle's update needs.
    ChkSTEP(n, dmax, print, s);
    ConvCHECK(n, x, s, g, e, eold, print, tolg, told, tole, 0, 0, converged);
    rmsg = n > 0 ? std::sqrt(dot(n, g, g) / static_cast<double>(n)) : 0.0;
    const double rmsd = n > 0 ? std::sqrt(dot(n, s, s) / static_cast<double>(n)) : 0.0;
    opt_cycle_line(cycle, e, rmsg, rmsd, print);
    // On convergence x stays at the geometry that e and g belong to.
    if (!converged)
        for (std::int64_t i = 0; i < n; ++i)
            x[at(i)] += s[at(i)];
}

} // namespace zam
