// The iteration loop of the closed-shell SCF: incremental Fock builds, the
// energy, the Brillouin value, DIIS, the decision for a full Fock
// evaluation, the level-shifted orbital update and the new density.
//
// Between cycles `oldfock` holds the two-electron part of the last Fock
// matrix and `olddens` the density it was built from, so that a cycle only
// contracts the integrals with the density change.
#include "scf/scfrhf.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "scf/denssymm.hpp"
#include "scf/diis.hpp"
#include "scf/guess.hpp"
#include "scf/mosfile.hpp"
#include "scf/orthog.hpp"
#include "scf/rotate.hpp"
#include "scf/scffock.hpp"
#include "scf/thresholds.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

std::span<double> values_of(std::string_view name)
{
    return matdetail::values(matdetail::lookup(name));
}

double minutes(double seconds)
{
    return seconds / 60.0;
}

// Symmetry breaking is only reported: the symmetrised matrix is used.
void symmetry_warning(std::string_view text, double deviation)
{
    std::string message(256, ' ');
    message.replace(0, text.size(), text);
    message.replace(59, 10, io::edit_e(deviation, 10, 4, 0, 'D'));
    warnmsg("**WARNING** from SCF module", message.substr(0, message.find_last_not_of(' ') + 1), 0, 0);
}

void fock_build(RhfRun& run)
{
    const double t0 = walltime();
    mmark();
    matzero("fock");
    const std::span<double> dens = values_of("dens");
    scffock(std::int32_t(run.opts.functional), run.opts.exchange_fraction, run.nsuper, 1, true, run.ncf,
            published_inx(), run.thr_current, run.phase, dens, values_of("fock"), {}, dens, {},
            i4view(run.labels_index, run.labels_length), run.task_kind);
    retmark();
    run.times.two_el += walltime() - t0;
}

// Energy terms of the cycle from the two-electron Fock matrix and the whole
// density; the penalty energy is taken out of the one-electron energy.
void energy(RhfRun& run)
{
    run.e2 = matprodtr("fock", "dens");
    run.e1 = matprodtr("hmat", "dens");
    if (run.penalty > 0.0) {
        matconn("s**-2", "s", run.ncf, run.ncf, mataddr("commut"));
        matread("s**-2", 1, "s**-2");
        const double p = matprodtr("s**-2", "dens");
        if (run.opts.prin >= 1) {
            const std::array<io::FmtValue, 2> line{"penalty=", p};
            io::write_line(6, io::list_directed(line));
        }
        run.e1 -= p;
        matrem2("s**-2");
    }
    run.e2 *= 0.5;
    run.energy = run.e1 + run.enuc + run.efield + run.e2;
}

bool full_evaluation_due(const RhfRun& run, bool converged_now)
{
    if (run.thr_current > run.thr_final && (run.brillouin < 0.001 || run.builds >= 11))
        return true;
    if (run.final_count > 0 && run.final_count % 10 == 0 && run.brillouin > 2.0 * run.tau)
        return true;
    if (run.builds > run.opts.nodd)
        return true;
    return converged_now;
}

void switch_to_full(RhfRun& run)
{
    run.phase = 2;
    io::writef(run.iout, "(' Switching to Full Fock Evaluation','  Integral Threshold: ',D12.4)", run.thr_final);
    if (run.thr_current > run.thr_final) {
        const std::span<double> work = work_span(run.work_index, run.work_length);
        double errest = 0.0;
        i64 nused = diis_history().held;
        diis(diismode::drop, work, work, work, work, work, work, work, run.nt, false, true, int(run.opts.prin),
             errest, nused);
        run.thr_current = run.thr_final;
        run.first_xc = true;
    }
    if (run.xc_state != 0)
        run.xc_state = 1;
    run.final_count = 1;
    run.reset = true;
}

void orbital_update(RhfRun& run)
{
    const double s = run.shift;
    const double t0 = walltime();
    if (run.brillouin > run.opts.pseu || run.builds <= 2 || !run.pseudo) {
        i64 nvec = std::min(run.nocc + 1, run.ncf);
        if (run.brillouin <= run.opts.pseu || run.pseudo) {
            nvec = 0;
            run.pseudo = true;
        }
        fockdiag("fock", "u", "uinv", "diag", "coef", "dens", s, nvec, 'U');
        if (s != 0.0)
            shiftdiag("diag", run.nocc, 2.0 * s);
        run.times.diag += walltime() - t0;
        // Columns a partial diagonalisation did not compute are not orbitals:
        // they never reach the orbital file.
        const i64 computed = nvec == 0 ? run.ncf : nvec;
        rhf_write_orbitals(run, std::min(run.nwrite, computed), false);
        run.gap = matget("diag", run.nlumo, run.nlumo) - matget("diag", run.nocc, run.nocc);
    } else {
        ovrotate("fock", "coef", "diag", run.nocc, run.ncf, 0.001, s);
        run.times.diag += walltime() - t0;
        rhf_write_orbitals(run, run.nwrite, false);
    }
}

void new_density(RhfRun& run)
{
    mkdens("coef", "dens", run.nocc, true);
    const i64 ngener = igetival("ngener");
    if (ngener >= 1) {
        double deviation = 0.0;
        denssymm(ngener, run.ncf, values_of("dens"), i4view(igetival("SymFunPr"), 7 * run.ncf), deviation);
        if (deviation > run.tau)
            symmetry_warning("  Density matrix breaks symmetry - maximum deviation: ", deviation);
    }
    if (!run.reset)
        mataddf("olddens", -1.0, "dens");
    const std::span<double> dens = values_of("dens");
    const std::span<double> work = work_span(run.work_index, run.work_length);
    std::copy(dens.begin(), dens.end(), work.begin());
    i64 where = 0;
    absmax(run.nt, dens, where, run.ddens);
    if (run.reset) {
        matzero("oldfock");
        matzero("olddens");
        if (run.converged && run.xc_state >= 1)
            run.xc_state = 3;
        run.reset = false;
    }
}

void level_shift(RhfRun& run)
{
    if (run.lambda_min == 0.0)
        return;
    if (run.gap > run.opts.gapm)
        run.lambda = run.opts.lvsh_given ? run.lambda_min : 0.0;
    else
        run.lambda = std::max(run.opts.gapm - run.gap, run.lambda_min);
    if (run.opts.prin >= 2) {
        const std::array<io::FmtValue, 2> line{" level shift is ", run.lambda};
        io::write_line(run.iout, io::list_directed(line));
    }
}

} // namespace

void rhf_write_orbitals(RhfRun& run, std::int64_t ncolumns, bool with_values)
{
    WriteMOS(run.ncf, ncolumns, values_of("coef"), values_of("diag"), with_values, run.mos_file,
             moskind::orbitals);
    // A later read guess pairs these orbitals with the basis they belong to.
    if (!run.basis2_written) {
        refresh_basis2();
        run.basis2_written = true;
    }
}

void rhf_iterate(RhfRun& run)
{
    for (;;) {
        io::flush_unit(run.iout);

        // Steps 1-5: the Fock build from the density change, then the whole
        // density and its two-electron Fock matrix.
        fock_build(run);
        ++run.builds;
        if (run.final_count > 0)
            ++run.final_count;
        matadd("oldfock", "fock");
        const bool incremental_xc = run.xc_state == 1 || run.xc_state == 2;
        if (incremental_xc)
            matcopy("dens", "oldfock");
        matadd("olddens", "dens");
        if (!incremental_xc)
            matcopy("dens", "oldfock");

        // Steps 7-8.
        energy(run);
        matadd("hmat", "fock");

        // Steps 10-13: Brillouin value and the iteration line.
        double errsq = 0.0;
        commerr("u", "uinv", "dens", "fock", "commut", run.brillouin, errsq);
        const bool converged_now = run.brillouin < run.tau;
        const bool diagonalise = run.brillouin > run.opts.pseu || run.converged || run.stop || run.builds <= 2;
        ++run.iteration;
        io::writef(run.iout, "(I3,F16.9,F13.6,E10.3,F9.5,E10.3,2F8.2,1X,A1)", run.iteration, run.energy, run.e2,
                   run.brillouin, run.ddens, errsq, minutes(cputime() - run.cpu_start),
                   minutes(walltime() - run.wall_start), diagonalise ? "D" : "P");

        // Step 14: what the next incremental build starts from, and DIIS.
        if (!converged_now && !run.stop) {
            matcopy("fock", "oldfock");
            mataddf("hmat", -1.0, "oldfock");
            matcopy("dens", "olddens");
            if (run.opts.diis > run.brillouin && run.builds >= 2 && run.opts.aufb < run.iteration) {
                const double t0 = walltime();
                const std::span<double> work = work_span(run.work_index, run.work_length);
                double errest = 0.0;
                i64 nused = 0;
                diis(diismode::store, values_of("commut"), {}, values_of("fock"), {}, values_of("dens"), {}, work,
                     run.nt, true, true, int(run.opts.prin), errest, nused);
                run.times.diis += walltime() - t0;
            }
        }

        // Step 15.
        if (run.stop || run.converged)
            break;

        // Steps 16-18.
        if (converged_now)
            run.converged = true;
        if (full_evaluation_due(run, converged_now))
            switch_to_full(run);

        // Step 19: the first Fock matrix of a core start is damped towards
        // the one-electron Hamiltonian.
        if (run.builds == 1) {
            matscal("fock", 0.9);
            mataddf("hmat", 0.1, "fock");
        }

        // Steps 20-22.
        run.shift = run.opts.aufb < run.iteration ? 0.5 * run.lambda : 0.0;
        orbital_update(run);
        if (run.iteration >= run.opts.iter - 1)
            run.stop = true;

        // Steps 23-27.
        new_density(run);
        level_shift(run);
        if (run.opts.prin >= 4) {
            matprint("fock", run.iout);
            matprint("diag", run.iout);
            matprint("coef", run.iout);
            matprint("dens", run.iout);
        }
    }
}

} // namespace zam
