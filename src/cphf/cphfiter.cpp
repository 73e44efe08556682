// The iteration of the three-component response solvers (see cphfiter.hpp).
#include "cphf/cphfiter.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "cphf/accel.hpp"
#include "cphf/direct.hpp"
#include "cphf/itersteps.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/vecfiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr int base_unit = 63;  // base vector of the current pass
constexpr int start_unit = 65; // D(0); after a restart the solution so far

// The residual p1 + L(x) - x of the pass's subspace solution x, from the
// stored vectors alone: the directions p_J are mutually orthogonal, so x's
// coefficient of p_J is <x, p_J>/<p_J, p_J> (zero for the directions the
// subspace step left out), and L(p_J) = r_J. Per component.
void pass_residual(i64 k, i64 ntri, std::span<const double> x, std::span<double> res, std::span<double> p,
                   std::span<double> r)
{
    rddirect(base_unit, 1, 3 * ntri, res);
    for (i64 j = 1; j <= k; ++j) {
        std::string rl, ro;
        rlroname(j, rl, ro);
        if (j == 1) {
            rddirect(base_unit, 1, 3 * ntri, p);
        } else {
            std::string rl_prev, ro_prev;
            rlroname(j - 1, rl_prev, ro_prev);
            file4cphf_o(3 * ntri, 1, ro_prev, p, "read");
        }
        file4cphf_o(3 * ntri, 1, rl, r, "read");
        for (i64 c = 0; c < 3; ++c) {
            const std::size_t o = std::size_t(c * ntri);
            double px = 0.0, pp = 0.0;
            for (i64 q = 0; q < ntri; ++q) {
                px += p[o + std::size_t(q)] * x[o + std::size_t(q)];
                pp += p[o + std::size_t(q)] * p[o + std::size_t(q)];
            }
            if (pp <= 1.0e-30)
                continue;
            const double a = px / pp;
            for (i64 q = 0; q < ntri; ++q)
                res[o + std::size_t(q)] += a * (r[o + std::size_t(q)] - p[o + std::size_t(q)]);
        }
    }
}

// solution := kept + scale_c delta_c.
void add_scaled(std::span<const double> kept, const std::array<double, 3>& scale, std::span<const double> delta,
                i64 ntri, std::span<double> solution)
{
    for (i64 c = 0; c < 3; ++c)
        for (i64 q = c * ntri; q < (c + 1) * ntri; ++q)
            solution[std::size_t(q)] = kept[std::size_t(q)] + scale[std::size_t(c)] * delta[std::size_t(q)];
}

} // namespace

CphfIterResult cphfiter(const CphfIterOptions& opt, std::int64_t ntri, const CphfFockBuild& build,
                        const CphfUpdate& update, std::span<double> solution, std::span<double> trial,
                        std::span<double> fock)
{
    if (opt.maxit < 1)
        fatalerr(1, "CPHF ", "iteration limit below 1: no CPHF iteration would run", opt.maxit, 0);
    if (opt.reset < 1 || opt.reset > cphf_vector_names)
        fatalerr(1, "CPHF ", "subspace size (reset) outside 1..30", opt.reset, 0);
    const i64 len = 3 * ntri;
    if (i64(solution.size()) < len || i64(trial.size()) < len || i64(fock.size()) < len)
        fatalerr(1, "CPHF ", "response block shorter than three matrices", i64(trial.size()), len);
    const int iout = igetival("iout");
    const double cpu0 = cputime(), wall0 = walltime();

    std::int32_t stage = opt.thr3 == opt.thr2 ? 3 : 1;
    double thr = opt.thr3, thrprev = opt.thr3;
    std::int32_t at_thr = 0;
    io::write_line(iout, "");
    io::writef(iout, "(A,1PE11.4)", "threshold for 1st-order density = ", opt.thres);
    io::write_line(iout, "");
    io::write_line(iout, "CPHF iter  res-x       res-y       res-z       cpu   elapsed  oscillating");
    io::writef(iout, "(A,1PE11.4)",
               stage == 3 ? "    Final integral threshold = " : "    Loose integral threshold = ", thr);
    flushunit(iout);

    std::vector<double> w1(std::size_t(len), 0.0), w2(std::size_t(len), 0.0), delta(std::size_t(len), 0.0),
        kept(std::size_t(len), 0.0);
    rddirect(start_unit, 1, len, trial);
    std::fill_n(solution.begin(), len, 0.0);
    std::array<double, 3> prev{1.0e5, 1.0e5, 1.0e5};
    CphfIterResult result;
    std::array<double, 3> scale{1.0, 1.0, 1.0}; // of the current pass's vectors, per component
    bool restarted = false, done = false;
    i64 k = 0;
    while (!done) {
        // A pass: its base vector, K from 1.
        wrdirect(base_unit, 1, len, trial);
        std::fill(delta.begin(), delta.end(), 0.0);
        for (k = 1;; ++k) {
            ++result.count;
            std::string rl, ro;
            rlroname(k, rl, ro);
            const double cpu1 = cputime(), wall1 = walltime();
            build(trial.first(std::size_t(len)), fock.first(std::size_t(len)), thr, stage);
            // The update overwrites the trial vector: the level shift reads
            // the vector it came from first.
            std::copy_n(trial.begin(), len, w1.begin());
            update(fock.first(std::size_t(len)), w1, trial.first(std::size_t(len)), false);
            file4cphf_o(len, 1, rl, trial, "write");
            if (opt.noacc) {
                rlsum(start_unit, k, ntri, 1, solution, w1);
            } else {
                roortho(base_unit, k, ntri, 1, w1, trial);
                file4cphf_o(len, 1, ro, trial, "write");
                if (k > 1) {
                    cphfextr(base_unit, k, ntri, 1, w1, w2, delta);
                    add_scaled(kept, scale, delta, ntri, solution);
                }
                file4cphf_o(len, 1, ro, trial, "read");
            }
            std::int32_t conv = 0;
            double rmax = 0.0;
            bool grew = false;
            // The residuals in the scale of the solution.
            std::copy_n(trial.begin(), len, w2.begin());
            for (i64 c = 0; c < 3; ++c)
                for (i64 q = 0; q < ntri; ++q)
                    w2[std::size_t(c * ntri + q)] *= scale[std::size_t(c)];
            cphfconv(w2, opt.thres, ntri, k, cputime() - cpu1, walltime() - wall1, conv, rmax, prev, grew);
            if (conv != 0) {
                result.converged = true;
                done = true;
                break;
            }
            cphfthr(stage, at_thr, rmax, grew, thr, thrprev, opt.thr2, opt.thres);
            if (result.count == opt.maxit) {
                done = true;
                break;
            }
            if (k == opt.reset)
                break;
        }
        if (done)
            break;
        // Restart: record 1 of unit 65 takes the solution so far. The plain
        // iteration goes on from its last update; the subspace step starts
        // over from the residual of its solution (the correction solves the
        // same equations with the residual as their start).
        ++result.passes;
        restarted = true;
        if (opt.noacc) {
            wrdirect(start_unit, 1, len, solution);
        } else {
            if (k == 1) {
                cphfextr(base_unit, 1, ntri, 1, w1, w2, delta);
                add_scaled(kept, scale, delta, ntri, solution);
            }
            std::copy_n(solution.begin(), len, kept.begin());
            wrdirect(start_unit, 1, len, kept);
            pass_residual(k, ntri, delta, trial, w1, w2);
            // The subspace step judges vectors by fixed sizes (negligible
            // updates, zero norms): each component of the next base is
            // brought to a largest element of 1, so that the pass resolves
            // the correction as finely as the first pass the solution.
            for (i64 c = 0; c < 3; ++c) {
                const auto comp = trial.subspan(std::size_t(c * ntri), std::size_t(ntri));
                double big = 0.0;
                for (const double v : comp)
                    big = std::max(big, std::abs(v));
                big *= scale[std::size_t(c)];
                const double factor = big > 0.0 ? scale[std::size_t(c)] / big : 1.0;
                for (double& v : comp)
                    v *= factor;
                scale[std::size_t(c)] = big > 0.0 ? big : 1.0;
            }
        }
        delcphfscr(len, k);
    }
    delcphfscr(len, k);

    // The closing refinement: D(0) plus the update of the solution.
    if (!restarted) {
        if (k == 1)
            rddirect(start_unit, 1, len, solution);
        build(solution.first(std::size_t(len)), fock.first(std::size_t(len)), thr, stage);
        std::copy_n(solution.begin(), len, w1.begin());
        update(fock.first(std::size_t(len)), w1, solution.first(std::size_t(len)), true);
        rddirect(start_unit, 1, len, trial);
        for (i64 q = 0; q < len; ++q)
            solution[std::size_t(q)] += trial[std::size_t(q)];
    }
    if (!result.converged) {
        io::write_line(iout, "");
        io::write_line(iout, "**   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   **");
        io::writef(iout, "(A,I4,A,E12.6,A)", "**       mxiter =", opt.maxit, "  threshold = ", opt.thres,
                   "       **");
        io::write_line(iout, "**                        S O R R Y                     **");
    }
    io::write_line(iout, "");
    io::writef(iout, "(A,F8.2,A,F8.2,A)", "Master CPU time for   CPHF  solver    = ", (cputime() - cpu0) / 60.0,
               "  Elapsed = ", (walltime() - wall0) / 60.0, " min");
    flushunit(iout);
    return result;
}

} // namespace zam
