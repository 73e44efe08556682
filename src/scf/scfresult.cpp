// The end of the closed-shell SCF: final orbitals and their energies,
// non-convergence report, hand-over to later modules (tape 4, orbital file,
// <job>.control, named values, the SCF status word), printout, timing, and
// the release of everything the driver took, in reverse order of
// reservation.
#include "scf/scfrhf.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "integrals/oneel/oneint.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/lines.hpp"
#include "scf/diis.hpp"
#include "scf/orthog.hpp"
#include "scf/scf_status.hpp"
#include "scf/scfprint.hpp"
#include "scf/scfutil.hpp"
#include "scf/thresholds.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr int control_unit = 1;

std::span<double> values_of(std::string_view name)
{
    return matdetail::values(matdetail::lookup(name));
}

double minutes(double seconds)
{
    return seconds / 60.0;
}

void final_orbitals(RhfRun& run)
{
    // The large shift at convergence keeps the occupied space of the
    // converged density while the virtual orbitals are resolved.
    const double shift = run.converged ? 5.0 : run.shift;
    const double t0 = walltime();
    fockdiag("fock", "u", "uinv", "diag", "coef", "dens", shift, 0, 'U');
    if (shift != 0.0)
        shiftdiag("diag", run.nocc, 2.0 * shift);
    run.times.diag += walltime() - t0;

    i64 where = 0;
    double largest = 0.0;
    absmax(run.nocc * run.ncf, values_of("coef"), where, largest);
    if (largest > 5.0) {
        const std::array<io::FmtValue, 2> line{"** Warning - largest MO coefficient is ", largest};
        io::write_line(run.iout, io::list_directed(line));
    }
    rhf_write_orbitals(run, run.ncf, true);

    if (run.stop && !run.converged) {
        const std::array<io::FmtValue, 1> line{"Attention: NO CONVERGENCE"};
        io::write_line(run.iout, io::list_directed(line));
        io::writef(run.iout, "(' No convergence in ',I4,' steps, Energy= ',F18.9,' Eh'/'    Brillouin=',E12.5)",
                   run.iteration, run.energy, run.brillouin);
    }
}

void write_records(const RhfRun& run)
{
    const std::array<double, 2> nocc_energy{double(run.nocc), run.energy};
    wri(nocc_energy, 2, 4, 1, "nocc_rhf");
    matwrite("dens", 4, 0, "den0_rhf");
    matwrite("fock", 4, 0, "fock_rhf");
    matwrite("coef", 4, 0, "evec_rhf");
    matwrite("diag", 4, 0, "eval_rhf");
}

// Releases what the set-up took after the permanent matrices, strictly in
// reverse order: the integral task with its buffers, the DIIS store and the
// work vector, then the iteration matrices.
void release(RhfRun& run)
{
    retmark();
    const std::span<double> work = work_span(run.work_index, run.work_length);
    double errest = 0.0;
    i64 nused = 0;
    diis(diismode::finish, work, work, work, work, work, work, work, run.nt, false, true, int(run.opts.prin), errest,
         nused);
    retmem(1);
    matrem("commut");
    matrem("uinv");
    matrem("u");
    matrem("olddens");
    matrem("oldfock");
}

void write_control(const RhfRun& run, std::span<const double, 3> dipole)
{
    const std::string path = jobfile(".control");
    if (!io::try_open_unit(control_unit, path, io::Status::Old))
        fatalerr(1, "rhfmain", "Unable to open <control> file " + path, 0, 0);
    wrcntrl(control_unit, 4, "$dft", cntrl::integer, run.opts.functional, 0.0, {});
    if (run.opts.functional >= 1)
        wrcntrl(control_unit, 7, "$factor", cntrl::real, 0, run.grid_used, {});
    wrcntrl(control_unit, 9, "$wavefunc", cntrl::text, 0, 0.0, run.opts.wavefunction);
    wrcntrl(control_unit, 7, "$energy", cntrl::real, 0, run.energy, {});
    wrcntrl(control_unit, 5, "$escf", cntrl::real, 0, run.energy, {});
    wrcntrl(control_unit, 5, "$xlow", cntrl::real, 0, run.xlows, {});
    WrDIPOLE(control_unit, dipole);
    // Later modules find here whether the energy and orbitals are converged.
    wrcntrl(control_unit, 8, "$scfconv", cntrl::integer, run.converged ? 1 : 0, 0.0, {});
    io::close_unit(control_unit);
}

void timing_report(const RhfRun& run)
{
    const int u = run.iout;
    io::writef(u, "(/'============================================================='/'                    JOB "
                  "INFORMATION                          '/)");
    io::writef(u, "(' Time for SCF and total time=',2F10.2,' min'/)", minutes(cputime() - run.cpu_start),
               minutes(cputime()));
    const ScfTimes& t = run.times;
    const double total = walltime() - run.wall_start;
    const double misc = total - t.one_el - t.two_el - t.dft - t.ftc - t.cosmo - t.diag - t.diis;
    io::writef(u,
               "(' Total SCF elapsed timings in minutes:'/' 1-el=   ',F10.2,'  2-el=   ',F10.2,'  DFT=    ',F10.2/' "
               "ftc=    ',F10.2,'  cosmo=  ',F10.2,'  diag=   ',F10.2/' diis=   ',F10.2,'  misc=   ',F10.2,'  "
               "total=  ',F10.2)",
               minutes(t.one_el), minutes(t.two_el), minutes(t.dft), minutes(t.ftc), minutes(t.cosmo),
               minutes(t.diag), minutes(t.diis), minutes(misc), minutes(total));
    const MemStat m = memstat();
    io::writef(u,
               "(/' Memory status:'/' request number=',I4,' memory marks=',I3,' last used address=',I9/' high "
               "water=',I9,' total available memory=',I9)",
               m.requests, m.marks, m.top - m.base_minus_one, m.high_water, m.length);
}

} // namespace

void rhf_results(RhfRun& run)
{
    // Steps 1-6.
    final_orbitals(run);
    write_records(run);

    // Step 8.
    release(run);

    // Step 9: printout, with the dipole for <job>.control.
    std::array<double, 3> dipole{};
    const i64 na = run.na;
    const OneElectronMatrix integrals = [na](int kind, int d1, int d2, std::span<double> packed) {
        inton(kind, na, packed, published_inx(), d1, d2, published_basdat(), nuctable(na), igetival("ncs"));
    };
    const double t0 = walltime();
    scfprint(run.nocc, 0, run.ncf, run.ncs, na, run.energy, run.e1, run.e2, run.enuc, run.iout, run.opts.virt,
             published_inx(), i4view(igetival("SymFunPr"), 7 * run.ncf), int(run.opts.prin), dipole, integrals);
    run.times.one_el += walltime() - t0;

    // Steps 10-12.
    setrval("erhf", run.energy);
    setival("loca_done", 0);
    wrsmallbas(published_basdat(), published_inx(), run.ncs, run.ncf, igetival("nsh"), igetival("nbf"));

    // Step 14: the permanent matrices and everything else back to the mark
    // taken at entry.
    matreset();
    retmark();

    // Steps 15-17.
    if (!run.opts.force_follows)
        setival("ftc0", 0);
    if (igetival("isumscf") == 0)
        scflog(run.energy, run.iteration);
    write_control(run, dipole);

    // Step 19-20.
    timing_report(run);
    if (run.converged) {
        scf_status().scfnconv = 0;
    } else {
        warnmsg("SCFMAIN", "**WARNING** Incomplete SCF convergence ", 0, 0);
        scf_status().scfnconv = 1;
    }
}

} // namespace zam
