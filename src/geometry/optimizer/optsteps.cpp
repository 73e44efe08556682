// The internal-coordinate and Cartesian step routines (see optsteps.hpp).
#include "geometry/optimizer/optsteps.hpp"

#include "core/errors.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/formstep.hpp"
#include "geometry/optimizer/gdiis.hpp"
#include "geometry/optimizer/opteig.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "geometry/optimizer/updhess.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Indices are kept as signed 64-bit integers so that differences and loop bounds stay signed; the
// conversion to the unsigned container index happens here, and i must not be negative.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

double sumsq(std::int64_t n, std::span<const double> v)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += v[at(i)] * v[at(i)];
    return sum;
}

// The sum runs over n components but is divided by count, because callers spread a step of n
// components over the modes that formed it. A count of zero, as when every coordinate is fixed,
// gives 0 instead of a division by zero.
double rms_over(std::int64_t n, std::int64_t count, std::span<const double> v)
{
    return count > 0 ? std::sqrt(sumsq(n, v) / static_cast<double>(count)) : 0.0;
}

// The buffers grow but never shrink, and growing keeps the earlier entries in place. The dimension
// can change from cycle to cycle (OPTINTC sizes it by the number of violated constraints), so a
// vector may be longer than the current n. New entries are zero, which opt_mode_step relies on to
// tell that no mode has been stored yet.
void ensure_history(OptHistory& hist, std::int64_t n, std::int64_t smax)
{
    // At least one point is allocated even when GDIIS is off (smax 0).
    const std::size_t points = at(n * std::max<std::int64_t>(smax, 1));
    if (hist.xstore.size() < points) {
        hist.xstore.resize(points, 0.0);
        hist.gstore.resize(points, 0.0);
    }
    if (hist.modevec.size() < at(n))
        hist.modevec.resize(at(n), 0.0);
}

// The eigenvalue threshold of mode selection: a Hessian read for this cycle
// is trusted down to smaller eigenvalues when the gradient is small.
double mode_threshold(int hess_status, double rmsg)
{
    // The smaller bound takes over once rmsg falls below 1e-4: rmsg = 1e-3 gives min(1e-8, 1e-7) =
    // 1e-8, while rmsg = 1e-5 gives 1e-9.
    return hess_status == 0 ? std::min(1.0e-8, 1.0e-4 * rmsg) : 1.0e-8;
}

// The title is itself a format string, so its line feeds and quotes are interpreted by writef.
void print_hessian(int iout, const char* title, std::int64_t n, std::span<const double> h)
{
    io::writef(iout, title);
    printmat(n, n, n, h);
}

const char* convergence_head = "(/,29X,'Maximum     Tolerance    Cnvgd?')";

} // namespace

double largest_component(std::span<const double> v, std::int64_t n)
{
    double largest = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        largest = std::max(largest, std::fabs(v[at(i)]));
    return largest;
}

void opt_convergence_table(int iout, double gmax, double dmax, double de, double tolg, double told, double tole,
                           bool modes_as_wanted)
{
    auto mark = [](bool met) { return std::string(met ? "YES" : " NO"); };
    io::writef(iout, convergence_head);
    io::writef(iout, "(9X,'Gradient           ',F8.6,6X,F8.6,5X,A3)", gmax, tolg, mark(gmax < tolg));
    io::writef(iout, "(9X,'Displacement       ',F8.6,6X,F8.6,5X,A3)", dmax, told, mark(dmax < told));
    // The first cycle has no previous energy: its change is the whole
    // energy, which needs more digits than the column holds.
    std::string change = io::edit_f(de, 9, 6);
    // Nine characters with six decimals hold -9.999999 but not -76.400000, which comes back as
    // asterisks; width 0 then lets the field take the length it needs.
    if (change.find('*') != std::string::npos)
        change = io::edit_f(de, 0, 6);
    io::writef(iout, "(9X,'Energy change     ',A,6X,F8.6,5X,A3,/)", change, tole, mark(std::fabs(de) < tole));
    // Two YES marks need not end the loop, and one NO need not keep it going:
    // the line names the test that did end it.
    const bool displacement = dmax < told;
    const bool energy = std::fabs(de) < tole;
    // This repeats the test of ConvLAG and ConvCART, strict comparisons included. It only words
    // the outcome, so a change to the criterion there has to be made here as well, or the line
    // will contradict the loop.
    if (gmax < tolg && (displacement || energy) && modes_as_wanted)
        io::write_line(iout, std::string(" Converged: the gradient") +
                                 (displacement ? (energy ? ", the displacement and the energy change"
                                                         : " and the displacement")
                                               : " and the energy change") +
                                 " are below their tolerances");
}

bool opt_mode_step(const OptStepControl& ctl, std::int64_t dim, bool screen, bool gdiis_allowed, double rmsg,
                   double thresh, bool stop_on_failure, std::span<double> u, std::span<const double> x,
                   std::span<const double> g, OptHistory& hist, std::span<double> d, std::int64_t& used,
                   std::int64_t& nfound)
{
    // This must come before modevec and the stores are handed on, since FormSTEP and GDIIS write
    // into them without sizing them here.
    ensure_history(hist, dim, ctl.gdiis_max);
    std::vector<double> b(at(dim));
    // From here on u holds eigenvectors and b the eigenvalues; a caller that still needs the
    // Hessian has to pass a copy.
    diag_opt_hessian(dim, u, b);
    std::int64_t kept = 0;
    // The mode the previous cycle climbed (a unit vector once there is one).
    std::span<const double> followed;
    if (ctl.ts && std::ssize(hist.modevec) >= dim) {
        double norm = 0.0;
        for (std::int64_t i = 0; i < dim; ++i)
            norm += hist.modevec[at(i)] * hist.modevec[at(i)];
        // The squared norm separates a stored unit vector from the zero-filled start value. It
        // also rejects a vector left from a different dimension whose first dim entries no longer
        // have unit length. In both cases followed stays empty.
        if (std::fabs(norm - 1.0) < 1.0e-6)
            followed = std::span<const double>(hist.modevec).first(at(dim));
    }
    // The return value is the number of modes kept, and the calls below look at just these first
    // used entries, not at all dim.
    used = EigHESS(dim, 0, ctl.print, u, b, screen, g, thresh, kept, followed);
    // The magnitude bounds 1e-4 and 25 are applied before the negative eigenvalues are counted, so
    // nfound describes the same eigenvalues that form the step.
    ChkEIG(used, 1.0e-4, 25.0, b);
    nfound = NumNEG(used, b);
    const std::int64_t nwanted = ctl.ts ? 1 : 0;
    // GDIIS is tried for minimum searches near the solution: no negative eigenvalue, an rms
    // gradient below 0.1 and room for two points or more. A transition-state search never gets
    // here, whatever the Hessian looks like.
    if (gdiis_allowed && ctl.gdiis_max >= 2 && rmsg < 0.1 && nfound == 0 && !ctl.ts) {
        GDIIS(used, dim, ctl.gdiis_max, hist.ndiis, ctl.print, u, b, x, g, hist.xstore, hist.gstore, d);
        // With fewer than two stored points there is nothing to interpolate between, so control
        // falls through and FormSTEP writes its own step into the same d.
        if (hist.ndiis >= 2)
            return true;
    }
    std::vector<double> f(at(dim));
    // A status of 0 means that a step was formed. The zero passed after dim is the number of
    // constraints, where OPTINTC passes k.
    if (FormSTEP(ctl.cycle, used, dim, 0, nfound, nwanted, hist.mode, ctl.print, u, b, g, f, hist.modevec, d) == 0)
        return true;
    if (stop_on_failure)
        progexit(9);
    // A caller that goes on after a failure gets a defined step of zero and can tell it from a
    // real one by the false result.
    std::fill_n(d.begin(), dim, 0.0);
    return false;
}

void OPTINT(const OptStepControl& ctl, std::int64_t n, double energy, double eold, std::span<double> q,
            std::span<const double> g, std::span<const double> gold, std::span<double> h, std::span<double> d,
            OptHistory& hist, double& rmsg, bool& converged)
{
    const int iout = igetival("iout");
    ensure_history(hist, n, ctl.gdiis_max);
    const std::int64_t nwanted = ctl.ts ? 1 : 0;
    rmsg = rms_over(n, n, g);
    // A steepest-descent step forms no modes: it counts as a step over all n
    // coordinates with the wanted structure.
    std::int64_t used = n;
    std::int64_t nfound = nwanted;
    if (ctl.steepest) {
        // The step is the bare negative gradient; its length is bounded by ChkSTEP further down,
        // as for the other kinds of step.
        for (std::int64_t i = 0; i < n; ++i)
            d[at(i)] = -g[at(i)];
        if (ctl.print >= 2)
            io::writef(iout, "(/,' ** Taking Steepest Descent Step **')");
    } else {
        std::vector<double> u(at(n * n)), w1(at(n)), w2(at(n));
        // On entry d still holds the step of the previous cycle, which the update pairs with the
        // gradient change g - gold. It therefore has to run before opt_mode_step overwrites d.
        if (ctl.hess_status == 1)
            UpdHESS(n, ctl.update, ctl.print, d, g, gold, w1, w2, h);
        // The updated h must survive for the next cycle's update, while the diagonalisation
        // destroys its input, hence the copy.
        std::copy_n(h.begin(), n * n, u.begin());
        if (ctl.print >= 4)
            print_hessian(iout, "(/,'   Hessian Matrix')", n, u);
        opt_mode_step(ctl, n, true, true, rmsg, mode_threshold(ctl.hess_status, rmsg), true, u, q, g, hist, d, used,
                      nfound);
    }
    // The limit comes before the convergence test, so the displacement tested is the one that
    // would really be taken.
    ChkSTEP(n, ctl.dmax, ctl.print, d);
    hist.modes_as_wanted = nfound == nwanted;
    ConvCHECK(n, q, d, g, energy, eold, ctl.print, ctl.tolg, ctl.told, ctl.tole, nfound, nwanted, converged);
    hist.gmax = largest_component(g, n);
    opt_cycle_line(ctl.cycle, energy, rmsg, rms_over(n, used, d), ctl.print);
    // At convergence q stays at the point where energy and g were computed, although d still
    // returns the step that was not taken.
    if (!converged)
        for (std::int64_t i = 0; i < n; ++i)
            q[at(i)] += d[at(i)];
}

// The result k sizes the packed Lagrange vectors: only constraints flagged exactly 1 enter, and
// LagGRAD, LagHESS and LagSTEP must all be given the same flags and this k.
std::int64_t LagDIM(std::int64_t ncon, std::span<const std::int32_t> flags)
{
    std::int64_t k = 0;
    for (std::int64_t j = 0; j < ncon; ++j)
        k += flags[at(j)] == 1 ? 1 : 0;
    return k;
}

// Builds the gradient of L = E + sum lambda (q - target) in the packed order: nact free
// coordinates, k violated constrained coordinates, k multipliers. With nact = 3, ncon = 3 and
// flags 1, 0, 1, k is 2; constraint j = 2 has kk = 1, so w[4] = g[5] + q[8] and w[6] = -dev[2].
void LagGRAD(std::int64_t nact, std::int64_t ncon, std::int64_t k, std::span<const std::int32_t> flags,
             std::span<const double> dev, std::span<const double> q, std::span<const double> g, std::span<double> w)
{
    const std::int64_t ndeg = nact + ncon;
    std::copy_n(g.begin(), nact, w.begin());
    std::int64_t kk = 0;
    for (std::int64_t j = 0; j < ncon; ++j) {
        if (flags[at(j)] != 1)
            continue;
        w[at(nact + kk)] = g[at(nact + j)] + q[at(ndeg + j)];
        // dev is target minus current, so the derivative with respect to the multiplier, current
        // minus target, is its negative; it vanishes when the constraint is met.
        w[at(nact + k + kk)] = -dev[at(j)];
        ++kk;
    }
}

// Fills the second derivatives of the same Lagrangian in the packed order of LagGRAD, column by
// column. Rows and columns of satisfied constraints are left out, which holds those coordinates
// still for this step.
void LagHESS(std::int64_t nact, std::int64_t ncon, std::int64_t k, std::span<const std::int32_t> flags,
             std::span<const double> h, std::span<double> wh)
{
    const std::int64_t ndeg = nact + ncon;
    const std::int64_t dim = nact + 2 * k;
    // The multiplier-multiplier block is never written below and has to be zero, because the
    // Lagrangian is linear in the multipliers.
    std::fill_n(wh.begin(), dim * dim, 0.0);
    auto hh = [&](std::int64_t i, std::int64_t j) { return h[at(j * ndeg + i)]; };
    auto ww = [&](std::int64_t i, std::int64_t j) -> double& { return wh[at(j * dim + i)]; };
    for (std::int64_t j = 0; j < nact; ++j)
        for (std::int64_t i = 0; i < nact; ++i)
            ww(i, j) = hh(i, j);
    // Position a in this list is the packed index that kk counts in LagGRAD and LagSTEP; the
    // ascending order of j keeps them in agreement.
    std::vector<std::int64_t> violated;
    for (std::int64_t j = 0; j < ncon; ++j)
        if (flags[at(j)] == 1)
            violated.push_back(j);
    for (std::int64_t a = 0; a < k; ++a) {
        const std::int64_t ja = nact + violated[at(a)];
        for (std::int64_t i = 0; i < nact; ++i) {
            ww(i, nact + a) = hh(i, ja);
            ww(nact + a, i) = hh(i, ja);
        }
        for (std::int64_t c = 0; c < k; ++c)
            ww(nact + c, nact + a) = hh(nact + violated[at(c)], ja);
        // The mixed derivative of lambda (q - target) is 1, and each multiplier couples to its own
        // constrained coordinate only.
        ww(nact + k + a, nact + a) = 1.0;
        ww(nact + a, nact + k + a) = 1.0;
    }
}

// Undoes the packing: d gets the full layout of q, ndeg coordinates and then ncon multipliers, and
// satisfied constraints get zeros in both places. In the example at LagGRAD, step[4] goes to d[5]
// and step[6] to d[8].
void LagSTEP(std::int64_t nact, std::int64_t ncon, std::int64_t k, std::span<const std::int32_t> flags,
             std::span<const double> step, std::span<double> d)
{
    const std::int64_t ndeg = nact + ncon;
    std::copy_n(step.begin(), nact, d.begin());
    std::int64_t kk = 0;
    for (std::int64_t j = 0; j < ncon; ++j) {
        if (flags[at(j)] == 1) {
            d[at(nact + j)] = step[at(nact + kk)];
            d[at(ndeg + j)] = step[at(nact + k + kk)];
            ++kk;
        } else {
            d[at(nact + j)] = 0.0;
            d[at(ndeg + j)] = 0.0;
        }
    }
}

bool ConvLAG(std::int64_t nact, std::int64_t ncon, std::int64_t k, std::span<const std::int32_t> flags,
             std::span<const double> q, std::span<const double> step, std::span<const double> w, double energy,
             double eold, int print, double tolg, double told, double tole, std::int64_t nfound,
             std::int64_t nwanted)
{
    const int iout = igetival("iout");
    const std::int64_t ndeg = nact + ncon;
    const std::int64_t dim = nact + 2 * k;
    double gmax = 0.0, dmax = 0.0;
    // The maxima run over the multiplier entries too. Since those entries of w are the constraint
    // deviations, convergence also demands that each violated constraint is met to within tolg.
    for (std::int64_t i = 0; i < dim; ++i) {
        gmax = std::max(gmax, std::fabs(w[at(i)]));
        dmax = std::max(dmax, std::fabs(step[at(i)]));
    }
    if (print >= 3) {
        constexpr std::string_view row = "(5X,I3,9X,F10.6,3X,F10.6,3X,F10.6,3X,F10.6)";
        io::writef(iout, "(/,/,5X,'Parameter Values and Displacements in Internal',' Coordinates',/,"
                         "'  Coordinate  Current Value    Gradient  ','Displacement   New Value')");
        for (std::int64_t i = 0; i < nact; ++i)
            io::writef(iout, row, i + 1, q[at(i)], w[at(i)], step[at(i)], q[at(i)] + step[at(i)]);
        std::int64_t kk = 0;
        for (std::int64_t j = 0; j < ncon; ++j)
            if (flags[at(j)] == 1) {
                const double value = q[at(nact + j)];
                // The number printed is the packed position, while the multiplier table below
                // numbers by the constraint's place in the full list, so the two need not match
                // when some constraints are satisfied.
                io::writef(iout, row, nact + kk + 1, value, w[at(nact + kk)], step[at(nact + kk)],
                           value + step[at(nact + kk)]);
                ++kk;
            }
        io::writef(iout, "(/,15X,' Lagrange Multipliers for Constraints',/,"
                         "'  Constraint  Current Value    Gradient  ','Displacement   New Value')");
        kk = 0;
        for (std::int64_t j = 0; j < ncon; ++j)
            if (flags[at(j)] == 1) {
                const double lambda = q[at(ndeg + j)];
                const std::int64_t pos = nact + k + kk;
                io::writef(iout, row, j + 1, lambda, w[at(pos)], step[at(pos)], lambda + step[at(pos)]);
                ++kk;
            }
    }
    const double de = energy - eold;
    if (print >= 2)
        opt_convergence_table(iout, gmax, dmax, de, tolg, told, tole, nfound == nwanted);
    // The count of negative eigenvalues must be right as well, so a small gradient on a surface of
    // the wrong curvature does not end the search.
    return nfound == nwanted && gmax < tolg && (dmax < told || std::fabs(de) < tole);
}

int OPTINTC(const OptStepControl& ctl, std::int64_t ndeg, std::int64_t nact, std::int64_t ncon,
            std::span<const std::int32_t> flags, std::span<const double> dev, double energy, double eold,
            std::span<double> q, std::span<const double> g, std::span<double> h, std::span<double> d,
            OptHistory& hist, double& rmsg, bool& converged)
{
    const int iout = igetival("iout");
    if (ctl.print >= 2)
        io::writef(iout, "(/,'   Using Lagrange Multiplier Algorithm',/)");
    const std::int64_t k = ncon > 0 ? LagDIM(ncon, flags) : 0;
    const std::int64_t dim = nact + 2 * k;
    ensure_history(hist, dim, 1);
    std::vector<double> w(at(dim)), u(at(dim * dim)), b(at(dim)), f(at(dim)), step(at(dim));
    LagGRAD(nact, ncon, k, flags, dev, q, g, w);
    rmsg = rms_over(dim, dim, w);
    double scale = 1.0;
    // Every multiplier adds one negative eigenvalue to the bordered Hessian, even at a minimum:
    // the block (0.5, 1; 1, 0) has determinant -1 and eigenvalues of about 1.28 and -0.78. A
    // minimum therefore wants k of them and a transition state k + 1.
    const std::int64_t nwanted = k + (ctl.ts ? 1 : 0);
    std::int64_t used = 0, nfound = 0;
    for (;;) {
        // The packed Hessian is rebuilt on every pass, because the diagonalisation has overwritten
        // u and ScalHESS may have changed h.
        LagHESS(nact, ncon, k, flags, h, u);
        if (ctl.print >= 4)
            print_hessian(iout, "(/,'   Hessian Matrix')", dim, u);
        diag_opt_hessian(dim, u, b);
        std::int64_t kept = 0;
        used = EigHESS(dim, 0, ctl.print, u, b, true, w, 1.0e-12, kept);
        ChkEIG(used, 1.0e-4, 25.0, b);
        nfound = NumNEG(used, b);
        const int status =
            FormSTEP(ctl.cycle, used, dim, k, nfound, nwanted, hist.mode, ctl.print, u, b, w, f, hist.modevec, step);
        if (status == 0)
            break;
        ScalHESS(ndeg, ctl.print, b, h, scale);
        // A scale of 1 after the call means that h was not rescaled and another pass would fail
        // the same way. On this return q, d, converged and hist.gmax are still as the caller left
        // them.
        if (scale == 1.0)
            return -1;
    }
    // The count ends before the multipliers: they are not displacements, so the maximum step is
    // applied to the coordinates alone.
    ChkSTEP(nact + k, ctl.dmax, ctl.print, step);
    hist.modes_as_wanted = nfound == nwanted;
    // This has to see q before the step is added, as its tables print both the current and the new
    // value.
    converged = ConvLAG(nact, ncon, k, flags, q, step, w, energy, eold, ctl.print, ctl.tolg, ctl.told, ctl.tole,
                        nfound, nwanted);
    hist.gmax = largest_component(w, nact + 2 * k);
    opt_cycle_line(ctl.cycle, energy, rmsg, rms_over(nact + k, used, step), ctl.print);
    LagSTEP(nact, ncon, k, flags, step, d);
    // The multipliers behind the ndeg coordinates move along with them, so the next cycle starts
    // from updated values.
    if (!converged)
        for (std::int64_t i = 0; i < ndeg + ncon; ++i)
            q[at(i)] += d[at(i)];
    return 0;
}

// Gathers the free rows and columns into m-sized arrays. For n = 3 and flags 0, 1, 0 the free
// positions are 0 and 2, so gr = (g[0], g[2]) and the off-diagonal element of hr is h[2].
void RmFIX(std::int64_t n, std::span<const std::int32_t> flags, std::span<const double> g, std::span<const double> h,
           bool gradonly, std::int64_t m, std::span<double> gr, std::span<double> hr)
{
    // Positions in the full vectors of the free coordinates, in flag order.
    std::vector<std::int64_t> free_full;
    std::int64_t full = 0, counted = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t flag = flags[at(i)];
        if (flag == 0) {
            // More free markers than m would run past gr; they are still recorded, so that the
            // count test below can see the mismatch.
            if (static_cast<std::int64_t>(free_full.size()) < m)
                gr[free_full.size()] = g[at(full)];
            free_full.push_back(full);
        }
        if (flag == 0 || flag == 1) {
            ++full;
            ++counted;
        }
    }
    // A steepest-descent caller needs no Hessian, so h and hr are not touched on this path.
    if (gradonly)
        return;
    // Markers other than 0 and 1 take no position in the full vectors; one of them makes counted
    // fall short of n.
    const auto found = static_cast<std::int64_t>(free_full.size());
    // Either count wrong means the reduced arrays do not match the markers.
    if (found != m || counted != n) {
        io::writef(igetival("iout"), "(/,2X,'***ERROR*** Incorrect number of Fixed',' Coordinates in <RmFIX>')");
        progexit(9);
    }
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            // One triangle of h is read and written to both halves, which makes hr exactly
            // symmetric even if h is so only to rounding.
            const double value = h[at(free_full[at(j)] * n + free_full[at(i)])];
            hr[at(j * m + i)] = value;
            hr[at(i * m + j)] = value;
        }
}

// The inverse of RmFIX for vectors: full advances on every 0 or 1 marker, reduced only on a 0, so
// dr and gr must be in the flag order RmFIX produced.
void AddFIX(std::int64_t natoms, std::int64_t ndummy, std::int64_t n, std::span<const std::int32_t> flags,
            std::span<const double> dr, std::span<const double> gr, std::span<double> d, std::span<double> g)
{
    std::int64_t full = 0, reduced = 0;
    bool real_fixed = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t flag = flags[at(i)];
        if (flag == 0) {
            d[at(full)] = dr[at(reduced)];
            g[at(full)] = gr[at(reduced)];
            ++full;
            ++reduced;
        } else if (flag == 1) {
            // Real atoms come first, so a position below 3 natoms belongs to one of them. OPTCART
            // passes no dummies, and any marker of 1 there switches the translation removal off.
            real_fixed = real_fixed || full < 3 * natoms;
            d[at(full)] = 0.0;
            g[at(full)] = 0.0;
            ++full;
        }
    }
    // Removing the mean step would move a fixed atom: only dummy-atom fixing
    // keeps the translation-free step.
    if (real_fixed || natoms <= 0)
        return;
    double mean[3] = {0.0, 0.0, 0.0};
    for (std::int64_t a = 0; a < natoms; ++a)
        for (int c = 0; c < 3; ++c)
            mean[c] += d[at(3 * a + c)];
    for (double& c : mean)
        c /= static_cast<double>(natoms);
    // The mean is taken over the real atoms but subtracted from the dummies too, so the whole set
    // shifts rigidly and relative positions are kept. Steps of 0.3 and 0.1 along x for two real
    // atoms have the mean 0.2 and become 0.1 and -0.1.
    for (std::int64_t a = 0; a < natoms + ndummy; ++a)
        for (int c = 0; c < 3; ++c)
            d[at(3 * a + c)] -= mean[c];
}

void cart_displacement_table(int iout, std::int64_t natoms, std::span<const std::string> names,
                             std::span<const double> xyz, std::span<const double> d, std::span<const double> g)
{
    io::writef(iout, "(/,/,21X,' Coordinates and Displacements in Atomic Units',/,"
                     "'   ATOM            Current Value    Gradient  ','Displacement   New Value')");
    const char* axes[3] = {"X", "Y", "Z"};
    for (std::int64_t a = 0; a < natoms; ++a)
        for (int c = 0; c < 3; ++c) {
            const std::size_t i = at(3 * a + c);
            if (c == 0)
                io::writef(iout, "(I3,2X,A8,2X,A1,5X,F10.6,3X,F10.6,3X,F10.6,3X,F10.6)", a + 1, names[at(a)],
                           std::string(axes[c]), xyz[i], g[i], d[i], xyz[i] + d[i]);
            else
                io::writef(iout, "(15X,A1,5X,F10.6,3X,F10.6,3X,F10.6,3X,F10.6)", std::string(axes[c]), xyz[i],
                           g[i], d[i], xyz[i] + d[i]);
        }
}

bool ConvCART(std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
              std::span<const double> d, std::span<const double> g, double energy, double eold, int print,
              double tolg, double told, double tole, std::int64_t nfound, std::int64_t nwanted)
{
    const int iout = igetival("iout");
    const std::int64_t n = 3 * natoms;
    if (print > 2)
        cart_displacement_table(iout, natoms, names, xyz, d, g);
    // OPTCART passes a gradient with zeros at the fixed coordinates, so the force remaining on
    // them does not hold up convergence.
    double gmax = 0.0, dmax = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        gmax = std::max(gmax, std::fabs(g[at(i)]));
        dmax = std::max(dmax, std::fabs(d[at(i)]));
    }
    const double de = energy - eold;
    if (print >= 2)
        opt_convergence_table(iout, gmax, dmax, de, tolg, told, tole, nfound == nwanted);
    return gmax < tolg && (dmax < told || std::fabs(de) < tole) && nfound == nwanted;
}

void OPTCART(const OptStepControl& ctl, std::int64_t natoms, std::span<const std::string> names,
             std::span<double> xyz, std::int64_t nfixed, std::span<const std::int32_t> fixflags, bool screen,
             const OptSymmetry& sym, int project, double energy, double eold, std::span<const double> g,
             std::span<const double> h, std::span<double> d, OptHistory& hist, double& rmsg, bool& converged)
{
    const int iout = igetival("iout");
    const std::int64_t n = 3 * natoms;
    // The size of the reduced problem; nfixed has to equal the number of markers set to 1, which
    // RmFIX checks when it also reduces the Hessian.
    const std::int64_t m = n - nfixed;
    ensure_history(hist, n, ctl.gdiis_max);
    std::vector<double> hr(at(m * m)), gr(at(m)), dr(at(n), 0.0);
    if (nfixed == 0) {
        if (!ctl.steepest) {
            // h is read-only here, and both the projection and the diagonalisation work in place,
            // so they act on this copy.
            std::copy_n(h.begin(), n * n, hr.begin());
            if (project == 0) {
                if (ctl.print > 1)
                    io::writef(iout, "(/,' Projection of Translations/Rotations Skipped',' by Request')");
            } else {
                ProjHESS(natoms, xyz, project, ctl.print, hr);
            }
        }
        std::copy_n(g.begin(), n, gr.begin());
    } else {
        // Translations and rotations are not projected out in this branch, since fixing
        // coordinates in space removes that freedom.
        RmFIX(n, fixflags, g, h, ctl.steepest, m, gr, hr);
    }
    rmsg = rms_over(m, m, gr);
    const std::int64_t nwanted = ctl.ts ? 1 : 0;
    std::int64_t used = m;
    std::int64_t nfound = nwanted;
    if (ctl.steepest) {
        for (std::int64_t i = 0; i < m; ++i)
            dr[at(i)] = -gr[at(i)];
        if (ctl.print > 1)
            io::writef(iout, "(/,' ** Taking Steepest Descent Step **')");
    } else {
        if (ctl.print > 3)
            print_hessian(iout, "(/,'   Hessian Matrix after Projection')", m, hr);
        // GDIIS works on the full coordinates: with fixed ones the reduced
        // modes do not match them, so it is not tried.
        opt_mode_step(ctl, m, screen, nfixed == 0, rmsg, mode_threshold(ctl.hess_status, rmsg), true, hr, xyz, gr, hist,
                      dr, used, nfound);
    }
    // The limit is applied to the reduced step, before AddFIX spreads it over all coordinates.
    ChkSTEP(m, ctl.dmax, ctl.print, dr);
    std::vector<double> gfull(at(n));
    if (nfixed > 0) {
        AddFIX(natoms, 0, n, fixflags, dr, gr, d, gfull);
    } else {
        std::copy_n(dr.begin(), n, d.begin());
        std::copy_n(g.begin(), n, gfull.begin());
    }
    converged = ConvCART(natoms, names, xyz, d, gfull, energy, eold, ctl.print, ctl.tolg, ctl.told, ctl.tole, nfound,
                         nwanted);
    hist.gmax = largest_component(gfull, n);
    opt_cycle_line(ctl.cycle, energy, rmsg, rms_over(n, used, d), ctl.print);
    // The convergence test above used the step before symmetrisation; opt_take_step then changes d
    // itself, so the caller gets back the step actually added.
    if (!converged)
        opt_take_step(natoms, sym, n, d, xyz);
}

void opt_take_step(std::int64_t natoms, const OptSymmetry& sym, std::int64_t n, std::span<double> d,
                   std::span<double> x)
{
    // n may be larger than this: entries behind the real atoms are moved by their raw step and are
    // not symmetrised.
    const std::int64_t real = 3 * natoms;
    std::vector<double> work(at(real));
    // The step is symmetrised before it is added, and the new coordinates once more afterwards, so
    // small asymmetries already in x do not build up over the cycles.
    symcart(natoms, sym.nop, sym.map, sym.ops, work, 1.0e-8, d.first(at(real)));
    for (std::int64_t i = 0; i < n; ++i)
        x[at(i)] += d[at(i)];
    symcart(natoms, sym.nop, sym.map, sym.ops, work, 1.0e-8, x.first(at(real)));
}

} // namespace zam
