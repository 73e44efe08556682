// The end of the SCF: final orbitals and their energies, non-convergence
// report, hand-over to later modules (tape 4, orbital files, natural
// orbitals and S**2 of an open shell, <job>.control, named values, the SCF
// status word), printout, timing, and the release of everything the driver
// took, in reverse order of reservation.
#include "scf/scfrhf.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/format.hpp"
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
#include "integrals/setup/storage.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/lines.hpp"
#include "scf/diis.hpp"
#include "scf/fermi.hpp"
#include "scf/intstore.hpp"
#include "scf/localise.hpp"
#include "scf/mosfile.hpp"
#include "scf/natorb.hpp"
#include "scf/orthog.hpp"
#include "scf/scf_status.hpp"
#include "scf/scfprint.hpp"
#include "scf/scfutil.hpp"
#include "scf/thresholds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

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

// The plain line beside the report's "NO CONVERGENCE": what to give next. A
// Brillouin value that ends, after many cycles, within two orders of the
// threshold with the final integral threshold above 1e-12 is a stall in
// the integral noise of a diffuse set (Si2H6 aug-cc-pVTZ at 1e-5 with the
// default 1e-10), which a tighter threshold mends; otherwise the start or
// the level shift.
std::string unconverged_remedy(const RhfRun& run)
{
    constexpr double tight_threshold = 1.0e-12;
    constexpr std::int64_t many_cycles = 20;
    const bool stalled = run.iteration >= many_cycles && run.brillouin < 100.0 * run.tau &&
                         run.thr_final > tight_threshold * (1.0 + 1.0e-9);
    std::vector<std::string> remedies;
    // Still falling at a small limit: more cycles are the first thing.
    if (run.iteration >= run.opts.iter)
        remedies.push_back("a larger iter= on the scf card (it stopped at its limit of " +
                           std::to_string(run.opts.iter) + " cycles)");
    if (stalled)
        remedies.push_back("an inte card with thre=12,10 after the basi card (tighter integrals)");
    // The minimum level shift is 0.3 times the initial one, which a start
    // from the guess's orbital file sets to 0 for Hartree-Fock.
    if (run.lambda_min < 0.3 * (1.0 - 1.0e-9))
        remedies.push_back("lvsh=1.0 on the scf card");
    if (!run.guess_text.starts_with("atom"))
        remedies.push_back("gues=atom before it");
    remedies.push_back("gues=read after an SCF of the same molecule in a smaller basis");
    std::string text = " The SCF did not converge: give ";
    for (std::size_t k = 0; k < remedies.size(); ++k)
        text += (k == 0 ? "" : k + 1 == remedies.size() ? ", or " : ", ") + remedies[k];
    return text;
}

void final_orbitals(RhfRun& run)
{
    // The large shift at convergence keeps the occupied space of the
    // converged density while the virtual orbitals are resolved. A loop
    // that ended on its converged build has not diagonalised that build's
    // Fock matrix yet: its orbitals take the step the build after
    // convergence would have started from, with the loop's own shift.
    double shift = run.open_shell ? (run.converged ? 2.0 : run.lambda) : (run.converged ? 5.0 : run.shift);
    if (run.ended_on_build)
        shift = run.opts.aufb < run.iteration ? (run.open_shell ? 1.0 : 0.5) * run.lambda : 0.0;
    const double t0 = walltime();
    for (i64 k = 0; k < run.nspin; ++k) {
        const SpinSet& s = run.spin[std::size_t(k)];
        fockdiag(s.fock, "u", "uinv", s.diag, s.coef, s.dens, shift, 0, 'U');
        if (shift == 0.0)
            continue;
        // A smeared density lowered each orbital by the shift times its
        // occupation; that much is taken back, as in the iterations.
        if (run.opts.anne && run.fractional)
            fermishift(s.diag, run.ncf, shift, s.mu, run.smear_width);
        else
            shiftdiag(s.diag, s.nocc, occupation(run) * shift);
    }
    run.times.diag += walltime() - t0;

    if (!run.open_shell) {
        i64 where = 0;
        double largest = 0.0;
        absmax(run.nocc * run.ncf, values_of("coef"), where, largest);
        if (largest > 5.0) {
            const std::array<io::FmtValue, 2> line{"** Warning - largest MO coefficient is ", largest};
            io::write_line(run.iout, io::list_directed(line));
        }
    }
    for (i64 k = 0; k < run.nspin; ++k)
        spin_write_orbitals(run, run.spin[std::size_t(k)], run.ncf, true);

    if (run.stop && !run.converged) {
        const std::array<io::FmtValue, 1> line{"Attention: NO CONVERGENCE"};
        const std::string attention = io::list_directed(line);
        const std::vector<std::string> detail =
            io::format_records("(' No convergence in ',I4,' steps, Energy= ',F18.9,' Eh'/'    Brillouin=',E12.5)",
                               std::array<io::FmtValue, 3>{run.iteration, run.energy, run.brillouin});
        io::write_line(run.iout, attention);
        for (const std::string& record : detail)
            io::write_line(run.iout, record);
        const std::string remedy = unconverged_remedy(run);
        io::write_line(run.iout, remedy);
        // The job files get no energy from this SCF: the terminal must
        // learn why as well.
        tell_terminal(attention);
        for (const std::string& record : detail)
            tell_terminal(record);
        tell_terminal(remedy);
    }
}

void write_records(const RhfRun& run)
{
    if (run.open_shell) {
        const std::array<double, 2> counts{double(run.nalpha), double(run.nbeta)};
        wri(counts, 2, 4, 1, "nocc_uhf");
        matwrite("dens", 4, 0, "dena_uhf");
        matwrite("densB", 4, 0, "denb_uhf");
        matwrite("fock", 4, 0, "foca_uhf");
        matwrite("fockB", 4, 0, "focb_uhf");
        matwrite("coef", 4, 0, "evea_uhf");
        matwrite("coefB", 4, 0, "eveb_uhf");
        matwrite("diag", 4, 0, "evaa_uhf");
        matwrite("diagB", 4, 0, "evab_uhf");
        return;
    }
    const std::array<double, 2> nocc_energy{double(run.nocc), run.energy};
    wri(nocc_energy, 2, 4, 1, "nocc_rhf");
    matwrite("dens", 4, 0, "den0_rhf");
    matwrite("fock", 4, 0, "fock_rhf");
    matwrite("coef", 4, 0, "evec_rhf");
    matwrite("diag", 4, 0, "eval_rhf");
}

// The natural orbitals of an open shell to <job>.nos; the canonical alpha
// orbitals and energies come back from their records.
SpinExpectation natural_orbitals(const RhfRun& run)
{
    const SpinExpectation s2 = uhfnatorb(run.ncf, run.nalpha, run.nbeta, "dens", "densB", "olddA", "u", "uinv",
                                         "diag", "coef", int(run.opts.prin));
    WriteMOS(run.ncf, run.ncf, values_of("coef"), values_of("diag"), true, jobfile(".nos"), moskind::orbitals);
    matread("coef", 4, "evea_uhf");
    matread("diag", 4, "evaa_uhf");
    return s2;
}

// Releases what the set-up took after the permanent matrices, strictly in
// reverse order: the integral task with its buffers, the DIIS store and the
// work vector, then the iteration matrices.
void release(RhfRun& run)
{
    retmark();
    forget_own_store();
    const std::span<double> work = work_span(run.work_index, run.work_length);
    double errest = 0.0;
    i64 nused = 0;
    diis(diismode::finish, work, work, work, work, work, work, work, run.nt, false, !run.open_shell,
         int(run.opts.prin), errest, nused);
    retmem(1);
    if (run.opts.functional >= 1)
        dft_release(run);
    for (i64 k = run.nspin - 1; k >= 0; --k)
        matrem(run.spin[std::size_t(k)].comm);
    matrem("uinv");
    matrem("u");
    if (run.open_shell) {
        for (const char* name : {"olddB", "olddA", "oldfB", "oldfA"})
            matrem(name);
    } else {
        matrem("olddens");
        matrem("oldfock");
    }
}

void write_control(const RhfRun& run, std::span<const double, 3> dipole, const SpinExpectation& s2)
{
    const std::string path = jobfile(".control");
    if (!io::try_open_unit(control_unit, path, io::Status::Old))
        fatalerr(1, "rhfmain", "Unable to open <control> file " + path, 0, 0);
    wrcntrl(control_unit, 4, "$dft", cntrl::integer, run.opts.functional, 0.0, {});
    if (run.opts.functional >= 1)
        wrcntrl(control_unit, 7, "$factor", cntrl::real, 0, run.grid_used, {});
    // The gradient integrates on the grid of the energy.
    if (run.opts.functional >= 1) {
        wrcntrl(control_unit, 5, "$lrad", cntrl::integer, scfdata().lrad, 0.0, {});
        wrcntrl(control_unit, 5, "$lang", cntrl::integer, scfdata().lang, 0.0, {});
    }
    wrcntrl(control_unit, 9, "$wavefunc", cntrl::text, 0, 0.0, run.opts.wavefunction);
    if (run.converged) {
        wrcntrl(control_unit, 7, "$energy", cntrl::real, 0, run.energy, {});
        wrcntrl(control_unit, 5, "$escf", cntrl::real, 0, run.energy, {});
    }
    wrcntrl(control_unit, 5, "$xlow", cntrl::real, 0, run.xlows, {});
    if (run.converged) {
        WrDIPOLE(control_unit, dipole, scf_dipole_source(run.opts.functional >= 1, run.cosmo));
    } else {
        // The energy and dipole of an SCF that did not converge are no
        // results: a script or a later card reading the keys would take
        // them, or those of an earlier step, for this one's.
        static constexpr std::array<std::string_view, 4> results{"$energy", "$escf", "$dipole", "$dipmethod"};
        std::vector<KeyLine> edits;
        for (std::string_view key : results)
            edits.push_back(KeyLine{std::string(key), std::nullopt});
        put_key_lines(control_unit, edits, "rhfmain");
    }
    if (run.open_shell)
        WrS2(control_unit, s2.s2, s2.multiplicity);
    // Later modules find here whether the energy and orbitals are converged.
    wrcntrl(control_unit, 8, "$scfconv", cntrl::integer, run.converged ? 1 : 0, 0.0, {});
    // The force module refuses a smeared density; without anne the key goes.
    wrcntrl(control_unit, 7, "$anneal", run.opts.anne ? cntrl::integer : -1, 1, 0.0, {});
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
    if (run.open_shell)
        io::writef(u,
                   "(' Total SCF elapsed timings in minutes:'/' 1-el=   ',F10.2,'  2-el=   ',F10.2,'  DFT=    "
                   "',F10.2/' cosmo=  ',F10.2,'  diag=   ',F10.2,'  diis=   ',F10.2/' misc=   ',F10.2,'  total=  "
                   "',F10.2)",
                   minutes(t.one_el), minutes(t.two_el), minutes(t.dft), minutes(t.cosmo), minutes(t.diag),
                   minutes(t.diis), minutes(misc), minutes(total));
    else
        io::writef(u,
               "(' Total SCF elapsed timings in minutes:'/' 1-el=   ',F10.2,'  2-el=   ',F10.2,'  DFT=    ',F10.2/' "
               "ftc=    ',F10.2,'  cosmo=  ',F10.2,'  diag=   ',F10.2/' diis=   ',F10.2,'  misc=   ',F10.2,'  "
               "total=  ',F10.2)",
               minutes(t.one_el), minutes(t.two_el), minutes(t.dft), minutes(t.ftc), minutes(t.cosmo),
               minutes(t.diag), minutes(t.diis), minutes(misc), minutes(total));
    const MemStat m = memstat();
    io::writef(u,
               "(/' Memory status:'/' request number=',I4,' memory marks=',I3,' last used address=',I9/' high "
               "water=',A,' total available memory=',A)",
               m.requests, m.marks, m.top - m.base_minus_one, io::edit_count(m.high_water, 9),
               io::edit_count(m.length, 9));
}

// Localised orbitals to <job>.los (and the beta ones to <job>.lob). A set
// without a valence orbital is not localised and its file not written, so
// that no record is read that the localiser did not write; true when at
// least one set was localised.
bool localise(RhfRun& run)
{
    static constexpr std::array<std::string_view, 3> dipoles{"dipx", "dipy", "dipz"};
    static constexpr std::array<std::string_view, 3> records{"aoX     ", "aoY     ", "aoZ     "};
    for (std::size_t k = 0; k < 3; ++k) {
        matdef(dipoles[k], "s", run.ncf, run.ncf);
        matread(dipoles[k], 1, records[k]);
    }
    struct SpinFiles {
        std::string_view coef, eloc_record, extension;
        i64 nocc;
    };
    // The open-shell driver localises above the fixed core limit of -3.0.
    const double core = run.open_shell ? -3.0 : run.opts.core;
    std::vector<SpinFiles> sets{{"coef", "eloc_rhf", ".los", run.open_shell ? run.nalpha : run.nocc}};
    if (run.open_shell)
        sets.push_back({"coefB", "eloc_uhf", ".lob", run.nbeta});
    bool any = false;
    std::string method = run.opts.loca_word;
    for (const SpinFiles& set : sets) {
        if (!locorbs(set.nocc, method, int(run.opts.prin), core, set.coef)) {
            warnmsg("Orbital localisation",
                    "no occupied orbital above the core limit: " + jobfile(set.extension) + " not written", 0, 0);
            continue;
        }
        any = true;
        std::vector<double> values(std::size_t(run.ncf), 0.0);
        rea(std::span<double>(values).first(std::size_t(set.nocc)), set.nocc, 4, set.eloc_record);
        WriteMOS(run.ncf, run.ncf, values_of(set.coef), values, true, jobfile(set.extension), moskind::orbitals);
    }
    for (std::size_t k = 3; k-- > 0;)
        matrem(dipoles[k]);
    return any;
}

} // namespace

void rhf_results(RhfRun& run)
{
    // Steps 1-6.
    ftc_release(run);
    final_orbitals(run);
    write_records(run);
    SpinExpectation s2;
    if (run.open_shell)
        s2 = natural_orbitals(run);

    // Step 7: the outlying-charge correction, the result and data files and
    // the COSMO results.
    if (run.cosmo) {
        const double t0 = walltime();
        cosmo_closing_step(run);
        run.times.cosmo += walltime() - t0;
    }

    // Step 8.
    release(run);
    if (run.cosmo)
        cosmo_scf_end(run.solvent);
    if (run.storage_mode != "full-direct" && igetival("indisk") >= 1)
        delintf();

    // Step 9: printout, with the dipole for <job>.control.
    std::array<double, 3> dipole{};
    const i64 na = run.na;
    const OneElectronMatrix integrals = [na](int kind, int d1, int d2, std::span<double> packed) {
        inton(kind, na, packed, published_inx(), d1, d2, published_basdat(), nuctable(na), igetival("ncs"));
    };
    const double t0 = walltime();
    scfprint(run.nocc, run.open_shell ? run.nbeta : 0, run.ncf, run.ncs, na, run.energy, run.e1, run.e2, run.enuc,
             run.iout, run.opts.virt, published_inx(), i4view(igetival("SymFunPr"), 7 * run.ncf),
             int(run.opts.prin), dipole, integrals);
    run.times.one_el += walltime() - t0;

    // Steps 10-12: the open shell sets no energy parameter.
    if (!run.open_shell)
        setrval("erhf", run.energy);
    setival("loca_done", run.opts.loca && localise(run) ? 1 : 0);
    wrsmallbas(published_basdat(), published_inx(), run.ncs, run.ncf, igetival("nsh"), igetival("nbf"));

    // Step 14: the permanent matrices and everything else back to the mark
    // taken at entry.
    matreset();
    retmark();

    // Steps 15-17.
    if (!run.opts.force_follows && !run.open_shell)
        setival("ftc0", 0);
    if (igetival("isumscf") == 0)
        scflog(run.energy, run.iteration);
    write_control(run, dipole, s2);

    // Step 19-20.
    timing_report(run);
    if (run.converged) {
        scf_status().scfnconv = 0;
    } else {
        (run.stop ? warnmsg : warnterm)("SCFMAIN",
                run.open_shell ? "**WARNING** Incomplete SCF convergence" : "**WARNING** Incomplete SCF convergence ",
                0, 0);
        scf_status().scfnconv = 1;
    }
}

} // namespace zam
