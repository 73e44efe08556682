// The closed-shell passes of the Hessian CPHF: set-up of each pass, its
// task-layer bodies, the iterations and the final densities (see
// hesscphf.hpp).
#include "cphf/hesscphf.hpp"

#include "core/clocks.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/aat.hpp"
#include "cphf/accel.hpp"
#include "cphf/cphfiters.hpp"
#include "cphf/direct.hpp"
#include "cphf/fock1.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/rhsprod.hpp"
#include "cphf/rsputil.hpp"
#include "cphf/vecfiles.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/derivfile.hpp"
#include "scf/intstore.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Solves the closed-shell response equations for the unique atoms in passes of at most natb atoms
// and leaves the results on direct-access units. cphfsetC drives each pass: para_d1c prepares
// right-hand sides and constant densities, cphfsolC and cphfiterC iterate, para_rhsc forms the
// final matrices. Steps hand data on through numbered records as well as the arrays in CphfArrays.
// Records of brill_unit, dcon1_unit and pcoef_unit are counted by position in the pass, so the
// next pass overwrites them and a pass must be finished first; fock1_unit, over1_unit, dens1_unit
// and wens1_unit are indexed by atom and keep all passes apart.
constexpr int brill_unit = 60, fock1_unit = 61, over1_unit = 62, dens1_unit = 63, wens1_unit = 64,
              dcon1_unit = 65, resi1_unit = 66, lasd1_unit = 67, pcoef_unit = 79;

// Only the presence answer from tstival counts here; the value stored under the name plays no
// part.
bool vcd_requested()
{
    int present = 0;
    tstival("vcd", present);
    return present != 0;
}

// k counts atoms of the pass from 1, and each owns three packed triangles. With ntri = 10, k = 2
// gives the 30 values starting at offset 30.
std::span<const double> slot(std::span<const double> v, i64 k, i64 ntri)
{
    return v.subspan(std::size_t((k - 1) * 3 * ntri), std::size_t(3 * ntri));
}

// FD(i, j) = sum_k F0(i, k) D0(k, j), both read as full symmetric matrices.
void fock_times_density(i64 n, std::span<const double> f0, std::span<const double> d0, std::span<double> fd)
{
    // The product of two symmetric matrices is in general not symmetric, so the result needs the
    // full n x n square and cannot go back into packed form.
    std::vector<double> f(std::size_t(n * n)), d(std::size_t(n * n));
    unpacksym(f0, f, 1.0, n);
    unpacksym(d0, d, 1.0, n);
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < n; ++i) {
            double s = 0.0;
            for (i64 k = 0; k < n; ++k)
                s += f[std::size_t(k * n + i)] * d[std::size_t(j * n + k)];
            fd[std::size_t(j * n + i)] = s;
        }
}

} // namespace

// Atom iat1 + h - 1 of the unique list is position h of the pass; both count from 1, hence the - 2
// in the index. Inputs are read by atom number, outputs written by h, so what the iterations later
// read matches positions in the pass and not atoms.
void para_d1c(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
              std::int64_t ntri, std::int64_t nocc, std::span<const double> d0, std::span<double> t2,
              std::span<double> t3, std::span<const double> c, std::span<const double> e, std::span<double> w,
              std::span<double> t1)
{
    const bool vcd = vcd_requested();
    const i64 n2 = ncf * ncf;
    std::vector<double> fd(static_cast<std::size_t>(n2));
    for (i64 h = 1; h <= iat2 - iat1 + 1; ++h) {
        const i64 atom = unique[std::size_t(iat1 + h - 2)];
        rddirect(fock1_unit, atom, 3 * ntri, t3);
        rddirect(over1_unit, atom, 3 * ntri, t2);
        rddirect(brill_unit, 1, n2, fd);
        yaxsym(ncf, ntri, fd, t2, t3, w);
        // Record 1 holds F0 D0: the right-hand sides of position h follow it.
        for (i64 k = 0; k < 3; ++k)
            wrdirect(brill_unit, 3 * h - 1 + k, n2, w.subspan(std::size_t(k * n2), std::size_t(n2)));
        // This call must follow the writes to brill_unit: w holds the right-hand sides until then,
        // and here it is passed on as an output whose first 3 * ncf * nocc values become the
        // pcoef_unit record when VCD is on.
        dens1xyz(true, ncf, ntri, nocc, c, e, d0, t3, t2, t1, vcd, w);
        wrdirect(dcon1_unit, h, 3 * ntri, t1);
        if (vcd)
            wrdirect(pcoef_unit, h, 3 * ncf * nocc, w);
    }
}

// Runs after the iterations, when pf and pd hold the solver's arrays for this pass. Reading the
// first-order Fock matrices again is needed because t3 is scratch that para_d1c refilled for each
// atom.
void para_rhsc(std::int64_t iat1, std::int64_t iat2, std::span<const std::int32_t> unique, std::int64_t ncf,
               std::int64_t ntri, std::span<const double> d0, std::span<const double> fd, std::span<double> t3,
               std::span<const double> pf, std::span<const double> pd, std::span<double> w, std::span<double> t1)
{
    for (i64 h = 1; h <= iat2 - iat1 + 1; ++h) {
        const i64 atom = unique[std::size_t(iat1 + h - 2)];
        rddirect(fock1_unit, atom, 3 * ntri, t3);
        rhsprod3(true, ncf, ntri, d0, fd, t3, slot(pf, h, ntri), slot(pd, h, ntri), w, t1);
        // Written only after rhsprod3, and under the atom number, so that a later pass cannot
        // overwrite the densities of this one.
        wrdirect(dens1_unit, atom, 3 * ntri, slot(pd, h, ntri));
        wrdirect(wens1_unit, atom, 3 * ntri, t1);
    }
}

// A pass that fails to converge does not stop the others: its final densities are still formed and
// written, and only the returned flag tells the caller. One failing pass is enough to make the
// result false.
bool cphfsetC(std::int64_t na, std::int64_t natb, std::span<const std::int32_t> unique, std::int32_t idft,
              std::span<const double> xcmix, const InxTable& inx, std::int64_t ncf, std::int64_t ntri,
              std::int64_t nocc, std::span<const double> d0, std::span<const double> f0, std::span<const double> c,
              std::span<const double> e, const CphfArrays& a)
{
    const int iout = igetival("iout");
    // The block is twice na long: the first half holds one mass per atom, the second half takes
    // the inverse square roots for the atoms of the current pass, refilled from its start each
    // time.
    const std::span<double> masses = work_span(igetival("atmass"), 2 * na);
    const i64 n2 = ncf * ncf;
    const i64 nu = i64(unique.size());
    {
        std::vector<double> fd(static_cast<std::size_t>(n2));
        fock_times_density(ncf, f0, d0, fd);
        wrdirect(brill_unit, 1, n2, fd);
    }
    const bool vcd = vcd_requested();
    std::vector<double> tensors(vcd ? std::size_t(9 * na) : 0, 0.0);
    const double thres = rgetrval("thres");
    // Rounds up, so a partial last pass is not lost: 7 atoms with natb = 3 give (7 + 3 - 1) / 3 =
    // 3 passes, covering 1-3, 4-6 and 7. natb must be at least 1.
    const i64 npass = (nu + natb - 1) / natb;
    bool converged = true;
    for (i64 p = 1; p <= npass; ++p) {
        const i64 iat1 = (p - 1) * natb + 1;
        const i64 iat2 = std::min(iat1 + natb - 1, nu);
        const i64 cnt = iat2 - iat1 + 1;
        io::writef(iout, "('  Solving the CPHF equations ',I3,' time for ',I3,' atoms')", p, cnt);
        flushunit(iout);
        for (i64 h = 1; h <= cnt; ++h) {
            const double mass = masses[std::size_t(unique[std::size_t(iat1 + h - 2)] - 1)];
            masses[std::size_t(na + h - 1)] = 1.0 / std::sqrt(mass);
        }
        {
            // The scratch block is returned before the solver starts and taken afresh afterwards,
            // so the work array is not burdened with 3 * ncf**2 doubles during the iterations.
            const std::span<double> w = work_span(getmem(3 * n2), 3 * n2);
            para_d1c(iat1, iat2, unique, ncf, ntri, nocc, d0, a.t2, a.t3, c, e, w, a.t1);
            retmem(1);
        }
        if (!cphfsolC(na, unique, cnt, iat1 - 1, idft, xcmix, inx, nocc, ncf, ntri, thres, c, e, a))
            converged = false;
        para_cphfcode(-1);
        // The electronic tensors are accumulated pass by pass and must be taken now, because the
        // pcoef_unit records of these atoms are replaced by those of the next pass.
        const std::span<double> w = work_span(getmem(3 * n2), 3 * n2);
        if (vcd)
            aatelec(na, iat1, iat2, ncf, nocc, ntri, unique, w, tensors);
        // t2 was scratch for the solver, so F0 D0 has to come back from disk. It fits: t2 holds 3
        // * ntri values, for ncf = 4 that is 30 against the 16 needed.
        rddirect(brill_unit, 1, n2, a.t2);
        para_rhsc(iat1, iat2, unique, ncf, ntri, d0, a.t2.first(std::size_t(n2)), a.t3, a.pf, a.pd, w, a.t1);
        retmem(1);
        io::write_line(iout, "");
    }
    if (vcd)
        WrAAT(na, tensors);
    para_cphfcode(-2);
    io::write_line(iout, "");
    return converged;
}

// Adds the history storage and the timing around cphfiterC; the convergence answer passes through
// unchanged.
bool cphfsolC(std::int64_t na, std::span<const std::int32_t> unique, std::int64_t cnt, std::int64_t offset,
              std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t nocc,
              std::int64_t ncf, std::int64_t ntri, double thres, std::span<const double> c,
              std::span<const double> e, const CphfArrays& a)
{
    const int iout = igetival("iout");
    const double cpu0 = cputime();
    const double wall0 = walltime();
    // Twelve arrays with one entry per atom of this pass, created anew for each call, so no
    // history carries over between passes.
    std::vector<std::vector<double>> h(12, std::vector<double>(std::size_t(cnt)));
    const D1hHistory hist{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11]};
    const bool converged = cphfiterC(na, cnt, offset, unique, idft, xcmix, inx, nocc, ncf, ntri, thres, c, e, a, hist);
    io::write_line(iout, "");
    io::writef(iout, "('Master CPU time for   CPHF  solver    = ',F8.2,'  Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);
    return converged;
}

bool cphfiterC(std::int64_t na, std::int64_t cnt, std::int64_t offset, std::span<const std::int32_t> unique,
               std::int32_t idft, std::span<const double> xcmix, const InxTable& inx, std::int64_t nocc,
               std::int64_t ncf, std::int64_t ntri, double thres, std::span<const double> c,
               std::span<const double> e, const CphfArrays& a, const D1hHistory& hist)
{
    const i64 m3 = 3 * ntri;
    // The arrays are sized for a full pass; a shorter last pass uses only their front, and the
    // spans are cut so that lengths agree with cnt.
    const std::span<double> pd = a.pd.first(std::size_t(cnt * m3));
    const std::span<double> pf = a.pf.first(std::size_t(cnt * m3));
    const std::span<std::int32_t> flags = a.conv.first(std::size_t(cnt));
    const std::array<CphfIterSpin, 1> spins{CphfIterSpin{dcon1_unit, resi1_unit, lasd1_unit, 1, nocc, c, e, pd, pf}};
    CphfIterSteps steps;
    steps.factor = 2.0;
    steps.fock = [&](std::span<const std::int32_t> fl, double thr, std::int32_t& xcword, i64 nsb,
                     const I4View& labels) {
        // The lambda captures by reference, which holds only because steps is used up by
        // cphfiter_spins before this function returns.
        para_fock1c(na, fl, cnt, offset, i64(unique.size()), unique, idft, xcmix, nsb, inx, ntri, thr, xcword, pd, pf,
                    labels);
    };
    steps.screen = [&](std::span<const std::int32_t> fl) { cphfscrc(inx, fl, cnt, igetival("ncs"), ncf, ntri); };
    // With VCD the final step adds the response part of the first-order
    // occupied coefficients (C_virt U^T of each component) to .pcoef.
    std::vector<double> coef;
    if (vcd_requested()) {
        // nco is captured by value since it goes out of scope before the solver runs the steps,
        // while coef is declared outside the block to outlive it.
        const i64 nco = ncf * nocc;
        coef.resize(std::size_t(3 * nco));
        // Read, add three components, write back: the record k already holds what para_d1c stored
        // for position k, and the response part is added on top.
        steps.final_begin = [&, nco](i64 k) { rddirect(pcoef_unit, k, 3 * nco, coef); };
        steps.final_component = [&, nco](i64, i64 cc, std::span<const double> w2) {
            for (i64 q = 0; q < nco; ++q)
                coef[std::size_t(cc * nco + q)] += w2[std::size_t(q)];
        };
        steps.final_end = [&, nco](i64 k) { wrdirect(pcoef_unit, k, 3 * nco, coef); };
    }
    return cphfiter_spins(na, cnt, idft, inx, ncf, ntri, thres, spins, steps, flags, a.t1, a.t2, hist);
}

// Reports only and never ends the run. Without convergence the message goes both to the output and
// to the unit named icond.
void cphf_iterations_end(int iout, std::int64_t iterations, double cpu0, double wall0, bool converged,
                         std::int64_t maxit, double thres)
{
    io::writef(iout, "(I3,5X,' last iteration with full dens1   ',1X,F8.2,1X,F8.2,1X,L5)", iterations,
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0, false);
    flushunit(iout);
    if (!converged) {
        io::write_line(iout, "");
        io::write_line(iout, "--   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   --");
        io::writef(iout, "('--      maxiter =',I4,'  threshold = ',D12.6,'         --')", maxit, thres);
        io::write_line(iout, "--                        S O R R Y                     --");
        flushunit(iout);
        // The Hessian built from these densities is approximate: say so
        // where the run's warnings are kept, too.
        io::writef(igetival("icond"),
                   "(' Warning: the CPHF did not converge in ',I0,' iterations; the Hessian is approximate')",
                   maxit);
        flushunit(igetival("icond"));
    }
}

} // namespace zam
