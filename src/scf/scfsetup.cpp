// The set-up of the SCF: everything from the driver's entry to the first
// Fock build. Named matrices over the ncf basis functions, the one-electron
// Hamiltonian with its optional terms, the orthogonaliser, the integral
// thresholds and task, and the starting density of each spin.
//
// Reservation order, which the results stage undoes in reverse: the named
// matrices; the work vector; the integral mark, then the integral task's
// blocks and the label buffer. The blocks of the quadrature and of the
// solvation model, once those modules take part, belong between the
// matrices and the work vector, each behind a mark of its own (the
// quadrature's is taken in scfdft.cpp).
#include "scf/scfrhf.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "dft/dftsetup.hpp"
#include "geometry/nuctools.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/oneel/oneint.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/sympairs.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/coord.hpp"
#include "scf/denssymm.hpp"
#include "scf/diis.hpp"
#include "scf/guess.hpp"
#include "scf/intstore.hpp"
#include "scf/mosfile.hpp"
#include "scf/orthog.hpp"
#include "scf/scfutil.hpp"
#include "scf/thresholds.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

// Field components at or below this size (au) are not applied.
constexpr double field_floor = 1.0e-6;

std::span<double> values_of(std::string_view name)
{
    return matdetail::values(matdetail::lookup(name));
}

void write_list(int unit, std::span<const io::FmtValue> items)
{
    io::write_line(unit, io::list_directed(items));
}

// The one-electron matrix of a kind into the packed storage of a matrix.
void one_electron(std::int32_t kind, std::string_view matrix, std::int32_t d1 = 0)
{
    const i64 na = igetival("na");
    const i64 ncs = igetival("ncs");
    inton(kind, na, values_of(matrix), published_inx(), d1, 0, published_basdat(), nuctable(na), ncs);
}

void symmetrise(std::string_view matrix, double& deviation)
{
    const i64 ncf = igetival("ncf");
    deviation = 0.0;
    const i64 ngener = igetival("ngener");
    if (ngener < 1)
        return;
    denssymm(ngener, ncf, values_of(matrix), i4view(igetival("SymFunPr"), 7 * ncf), deviation);
}

// The penalty alpha S^-2 = alpha U^-1 U^-T U^-1 U^-T, kept on tape 1 for
// every cycle's energy correction and added to the one-electron Hamiltonian.
void add_penalty(RhfRun& run)
{
    const i64 ncf = run.ncf;
    run.penalty = run.sigma * run.sigma * 1.0e-8;
    const std::array<io::FmtValue, 2> first{"Penalty function is used to remove redundant ",
                                            "basis function linear combinations"};
    write_list(run.iout, first);
    const std::array<io::FmtValue, 2> second{"alpha=", run.penalty};
    write_list(run.iout, second);
    matwrite("u", 1, 0, "u mtrx");
    matdef("pnlts", "s", ncf, ncf);
    matdef("pnlsinv", "q", ncf, ncf);
    matdef("pnls2", "q", ncf, ncf);
    matmmul2("uinv", "uinv", "pnlsinv", 'n', 't', 'n');
    matmmul2("pnlsinv", "pnlsinv", "pnls2", 'n', 'n', 'n');
    matscal("pnls2", run.penalty);
    matcopy("pnls2", "pnlts");
    matrem("pnls2");
    matrem("pnlsinv");
    matwrite("pnlts", 1, 0, "s**-2");
    matadd("pnlts", "hmat");
    matrem("pnlts");
}

// The starting orbitals of one spin from its orbital file, when the guess
// left usable ones there; kind is the kind asked for and found.
bool read_spin(RhfRun& run, const SpinSet& s, std::int32_t& kind)
{
    std::int32_t status = -1;
    i64 nmo = 0;
    ReadMOS(run.ncf, values_of(s.coef), {}, false, s.mos_file, kind, status, nmo);
    if (status != 0)
        return false;
    // Too few columns would leave part of the occupied space undefined.
    const i64 needed = kind == moskind::density ? run.ncf : s.nocc;
    if (nmo < needed) {
        warnmsg("**WARNING** from SCF module",
                "  Orbital file holds fewer orbitals than needed; starting from the core Hamiltonian", nmo, needed);
        return false;
    }
    return true;
}

// The starting orbitals of every spin, alpha first; false sends the caller
// to its core-Hamiltonian start.
bool read_start(RhfRun& run, std::int32_t& kind)
{
    const GuessStart start = guess_start();
    run.spin[0].mos_file = start.mos_file;
    run.spin[1].mos_file = start.mob_file;
    if (!start.read)
        return false;
    kind = run.guess_text.starts_with("atom") ? moskind::density : moskind::orbitals;
    for (i64 k = 0; k < run.nspin; ++k)
        if (!read_spin(run, run.spin[std::size_t(k)], kind))
            return false;
    return true;
}

void symmetrise_spins(const RhfRun& run)
{
    double deviation = 0.0;
    for (i64 k = 0; k < run.nspin; ++k)
        symmetrise(run.spin[std::size_t(k)].dens, deviation);
}

void starting_density(RhfRun& run)
{
    std::int32_t kind = moskind::orbitals;
    const bool dbl = !run.open_shell;
    if (read_start(run, kind)) {
        if (run.opts.functional == 0 && !run.opts.lvsh_given)
            run.lambda = 0.0;
        for (i64 k = 0; k < run.nspin; ++k) {
            const SpinSet& s = run.spin[std::size_t(k)];
            if (kind == moskind::density)
                packsym(values_of(s.coef), values_of(s.dens), run.ncf);
            else
                mkdens(s.coef, s.dens, s.nocc, dbl);
        }
        symmetrise_spins(run);
        run.builds = 1;
    } else {
        const double t0 = walltime();
        fockdiag("fock", "u", "uinv", "diag", "coef", "dens", 0.0, run.nocc, 'U');
        run.times.diag += walltime() - t0;
        // The beta orbitals of a core start are the alpha ones; only the
        // number of occupied columns differs.
        if (run.open_shell)
            matcopy("coef", "coefB");
        for (i64 k = 0; k < run.nspin; ++k) {
            const SpinSet& s = run.spin[std::size_t(k)];
            mkdens(s.coef, s.dens, s.nocc, dbl);
        }
        symmetrise_spins(run);
        run.builds = 0;
    }
}

void print_header(const RhfRun& run)
{
    const int u = run.iout;
    if (run.open_shell)
        io::writef(u,
                   "(' SCF parameters:'/' wave function type              =',2X,'uhf'/' charge                      "
                   "    =',F8.3/' number of electrons             =',I5/' number of alpha electrons       =',I5/' "
                   "number of beta electrons        =',I5/' print level                     =',I5/' threshold for "
                   "linear dependency =',E10.3/' SCF threshold                   =',E10.3/' diis switch-on          "
                   "        =',F10.5/' initial level shift             =',F8.3/' minimum level shift             "
                   "=',F8.3/' Elapsed time before SCF (min)   =',F10.2)",
                   run.charge, run.nel, run.nalpha, run.nbeta, run.opts.prin, run.sigma, run.tau, run.opts.diis,
                   run.lambda, run.lambda_min, walltime() / 60.0);
    else
        io::writef(u,
               "(' SCF parameters:'/' wave function type              =',2X,'rhf'/' charge                          "
               "=',F8.3/' number of electrons             =',I5/' print level                     =',I5/' threshold "
               "for linear dependency =',E10.3/' SCF threshold                   =',E10.3/' diis switch-on            "
               "      =',F10.5/' initial level shift             =',F8.3/' minimum level shift             =',F8.3/' "
               "Elapsed time before SCF (min)   =',F10.2)",
               run.charge, run.nel, run.opts.prin, run.sigma, run.tau, run.opts.diis, run.lambda, run.lambda_min,
               walltime() / 60.0);
    if (run.opts.aufb > 0)
        io::writef(u, "(' aufbau occupancy enforced for first ',I2,' iterations')", run.opts.aufb);
    if (run.field_on)
        io::writef(u, "(' electric field                  =',3F10.6/)", run.field[0], run.field[1], run.field[2]);
}

} // namespace

void rhf_setup(RhfRun& run)
{
    // Step 1-2: parameters, geometry, threshold tightening.
    run.iout = igetival("iout");
    run.ncf = igetival("ncf");
    run.ncs = igetival("ncs");
    run.na = igetival("na");
    UpdCoord(run.na, run.ncs, published_inx(), nuctable(run.na), published_basdat());
    thrtight();
    run.charge = rgetrval("charge");

    // Step 3: the card.
    run.opts = rdscfopts(run.input_unit, run.open_shell);
    // A finite-difference loop (numh, nump) differences the results of its
    // SCFs over a small step, which amplifies what the SCF leaves
    // unconverged: it names the digits the difference needs.
    int loop_digits_set = 0;
    tstrval(loop_scf_digits_name, loop_digits_set);
    if (loop_digits_set == 1)
        run.opts.thre = std::max(run.opts.thre, rgetrval(loop_scf_digits_name));
    run.smear_width = run.opts.anne_width;
    if (run.opts.semi && run.opts.functional >= 1)
        run.xc_state = -1;
    run.lambda = run.opts.lvsh;
    run.grid_used = run.opts.grid;
    run.ftc = FtcState{};
    if (run.opts.pwav) {
        run.ftc.grid = run.opts.ftc_grid_initial;
        run.ftc.grid_final = run.opts.ftc_grid_final;
        run.ftc.range = std::int32_t(run.opts.ftc_range_initial);
        run.ftc.range_final = std::int32_t(run.opts.ftc_range_final);
        run.ftc.level = std::int32_t(run.opts.ftc_expansion);
    }

    // Step 4: an external field.
    int present = 0;
    tstival("field", present);
    run.field_on = present == 1 && igetival("field") != 0;
    if (run.field_on) {
        run.field = {rgetrval("fieldX"), rgetrval("fieldY"), rgetrval("fieldZ")};
        std::array<double, 3> dipole{};
        nucdip(run.na, dipole, nuctable(run.na));
        // A component too small to enter the one-electron Hamiltonian is left
        // out of the nuclear term too: with only one half of the interaction
        // the energy would depend on the origin of the coordinates.
        run.efield = 0.0;
        for (std::size_t b = 0; b < 3; ++b)
            if (std::abs(run.field[b]) > field_floor)
                run.efield -= run.field[b] * dipole[b];
    }

    // Step 5: the solvation switch.
    tstival("cosmo", present);
    if (present == 0)
        setival("cosmo", 0);
    run.cosmo = igetival("cosmo") != 0;
    // Whatever this run is, the surface data of an earlier one no longer
    // describe the current SCF: only a COSMO closing step marks them again.
    setival(cosmo_current_key, 0);

    // Step 6: counts.
    run.cpu_start = cputime();
    run.enuc = nucrep(run.na, nuctable(run.na));
    setrval("enuc", run.enuc);
    if (run.open_shell) {
        // The counts of <job>.control, not the nuclear charges.
        run.nel = run.nalpha + run.nbeta;
        run.nocc = run.nalpha;
        if (run.nalpha < 0 || run.nbeta < 0 || run.nalpha > run.ncf || run.nbeta > run.ncf)
            fatalerr(1, "SCF Module", "more electrons of one spin than basis functions", run.nalpha, run.nbeta);
    } else {
        run.nel = i64(std::floor(rgetrval("qtot") + 0.0001 - run.charge));
        run.nocc = run.nel / 2;
    }
    if (run.nel < 1)
        fatalerr(1, "SCF Module", "There Are No Electrons!", 0, 0);
    if (!run.open_shell) {
        // A closed shell needs an even count and room for every pair.
        if (run.nel % 2 != 0)
            fatalerr(1, "SCF Module", "odd number of electrons for a closed-shell SCF", run.nel, 0);
        if (run.nocc > run.ncf)
            fatalerr(1, "SCF Module", "more electron pairs than basis functions", run.nocc, run.ncf);
    }
    run.nlumo = std::min(run.nocc + 1, run.ncf);
    run.nwrite = std::min(run.nocc + 20, run.ncf);
    run.nt = run.ncf * (run.ncf + 1) / 2;
    setival("nmo", std::int32_t(run.nocc));
    run.tau = std::pow(10.0, -run.opts.thre);
    run.sigma = std::pow(10.0, -run.opts.sthr);

    // Step 7: the named matrices.
    const i64 ncf = run.ncf;
    if (run.open_shell) {
        run.nspin = 2;
        run.spin[0] = {"dens", "fock", "coef", "diag", "oldfA", "olddA", "commA", "", run.nalpha};
        run.spin[1] = {"densB", "fockB", "coefB", "diagB", "oldfB", "olddB", "commB", "", run.nbeta};
    } else {
        run.nspin = 1;
        run.spin[0] = {"dens", "fock", "coef", "diag", "oldfock", "olddens", "commut", "", run.nocc};
    }
    matdef("hmat", "s", ncf, ncf);
    for (i64 k = 0; k < run.nspin; ++k) {
        const SpinSet& s = run.spin[std::size_t(k)];
        matdef(s.diag, "d", ncf, ncf);
        matdef(s.coef, "q", ncf, ncf);
        matdef(s.dens, "s", ncf, ncf);
        matdef(s.fock, "s", ncf, ncf);
    }
    if (run.open_shell) {
        for (const char* name : {"oldfA", "oldfB", "olddA", "olddB"})
            matdef(name, "s", ncf, ncf);
    } else {
        matdef("oldfock", "s", ncf, ncf);
        matdef("olddens", "s", ncf, ncf);
    }
    matdef("u", "q", ncf, ncf);
    matdef("uinv", "q", ncf, ncf);
    // The commutators have storage of their own: the orbitals of the last
    // diagonalisation stay whole for the pseudo-diagonalisation and for an
    // orbital file written while the job runs.
    for (i64 k = 0; k < run.nspin; ++k)
        matdef(run.spin[std::size_t(k)].comm, "a", ncf, ncf);
    // Coefficients beyond those a partial diagonalisation computes are never
    // left as leftovers of the work array.
    for (i64 k = 0; k < run.nspin; ++k) {
        matzero(run.spin[std::size_t(k)].coef);
        matzero(run.spin[std::size_t(k)].diag);
    }

    // Step 8: the quadrature, behind a mark of its own.
    i64 xc_scratch = 0;
    if (run.opts.functional >= 1) {
        dft_setup(run);
        xc_scratch = dftctl().word[11];
    }
    // Step 9: the solvation model: cavity, A matrix, nuclear potential.
    if (run.cosmo) {
        run.solvent = CosmoScf{};
        cosmo_scf_setup(run.solvent, run.na - igetival("ndum"));
        run.times.cosmo += run.solvent.wall;
    }

    // Step 10: the work vector, which also serves as the quadrature scratch.
    run.work_length = run.open_shell ? std::max(xc_scratch, 3 * run.nt)
                                     : std::max(run.nocc * ncf + xc_scratch, 3 * run.nt);
    run.work_index = getmem(run.work_length);

    // Step 11: overlap and orthogonaliser.
    double t0 = walltime();
    const std::string& overlay = run.spin[0].oldd;
    matredef(overlay, "smat", "s", ncf, ncf);
    one_electron(kind_overlap, "smat");
    matwrite("smat", 1, 1, "s matrix");
    const i64 kept = ncf - orthogonaliser("smat", "u", "uinv", ncf, run.xlows);
    if (!run.open_shell)
        setrval("xlows", run.xlows);
    // The orbitals live in the combinations kept; the electrons must fit.
    const i64 most_occupied = run.open_shell ? std::max(run.nalpha, run.nbeta) : run.nocc;
    if (most_occupied > kept)
        fatalerr_remedy(1, "SCF Module", "more electrons of one spin than independent functions of the basis",
                        most_occupied, kept,
                        "the near-linearly dependent combinations dropped leave " + std::to_string(kept) +
                            " functions for " + std::to_string(most_occupied) +
                            " orbitals of one spin: two functions of the basis are nearly the same (a shell or a "
                            "primitive line given twice)" +
                            basis_sources_note() + "; remove the repeated one");
    matredef("smat", overlay, "s", ncf, ncf);
    run.times.one_el += walltime() - t0;

    // Step 12: integral thresholds. The open-shell driver has no penalty
    // function, so its thresholds follow the overlap alone.
    intthr(run.open_shell ? run.xlows : std::max(run.sigma, run.xlows), run.thr_initial, run.thr_final, run.iout,
           run.tau);
    // A request below what the finest integrals support would cycle to the
    // iteration limit: the run converges to the floor instead, and says so.
    if (scf_noise_floor(run.thr_final) > run.tau * (1.0 + 1.0e-9)) {
        run.tau = scf_noise_floor(run.thr_final);
        io::writef(run.iout, "(' **WARNING** SCF threshold below the integral noise floor; converging to ',D12.4)",
                   run.tau);
    }
    if (run.thr_initial == run.thr_final && run.xc_state == -1)
        run.xc_state = 1;
    if (run.thr_initial == run.thr_final && run.opts.pwav) {
        run.ftc.grid = run.ftc.grid_final;
        run.ftc.range = run.ftc.range_final;
    }
    run.thr_current = run.thr_initial;

    // Steps 13-14: the integral task, behind its own mark.
    mmark();
    run.task_kind = run.opts.pwav ? 11 : 1;
    if (run.opts.pwav)
        ftc_partition_step(run);
    t0 = walltime();
    // Without a store named on a memory card (core= or disk=) the SCF keeps
    // the whole integral set in core where it fits, and then every cycle
    // after the first is a contraction of the stored integrals.
    const std::int32_t request = named_or_zero(store_chosen_key) == 0 ? storage_whole_if_fits : storage_as_allowed;
    const TwoIntSetup setup = twoint_init(run.thr_final, run.task_kind, request);
    run.times.two_el += walltime() - t0;
    run.nsuper = setup.nsuper;
    run.storage_mode = setup.scftype;
    if (run.storage_mode != "full-direct") {
        const std::string where = fckctl().core_words < 1 ? " with disk storage" : " with core storage";
        const std::array<io::FmtValue, 2> line{"Integral calculation is ", run.storage_mode + where};
        write_list(6, line);
    }

    // Step 15: one-electron matrices. fock keeps the h0-str matrix for the
    // fallback start.
    t0 = walltime();
    one_electron(kind_h0_str, "fock");
    if (run.open_shell)
        matcopy("fock", "fockB");
    one_electron(kind_h0, "hmat");

    // Step 16: effective core potentials, in the one-electron Hamiltonian
    // and in the core start as well (without them the start drops the
    // valence electrons into the heavy atom's core region). The ECP matrix
    // borrows the storage of the first spin's previous Fock part, free
    // until the cycles.
    if (igetival("npsp") != 0) {
        const std::string& borrowed = run.spin[0].oldf;
        matredef(borrowed, "hpsp", "s", ncf, ncf);
        const i64 na = igetival("na");
        psp_mat_drv(na, igetival("npsp"), ncf, igetival("ncs"), published_inx(), nuctable(na), published_basdat(),
                    0.01 * rgetrval("ithr"), values_of("hpsp"));
        if (run.opts.prin > 3)
            matprint("hpsp", run.iout);
        matadd("hpsp", "hmat");
        matadd("hpsp", "fock");
        if (run.open_shell)
            matadd("hpsp", "fockB");
        matredef("hpsp", borrowed, "s", ncf, ncf);
    }

    // Step 17: the field.
    if (run.field_on) {
        matdef("fldmat", "s", ncf, ncf);
        for (int b = 1; b <= 3; ++b) {
            const double fb = run.field[std::size_t(b - 1)];
            io::writef(run.iout, "(' The ',I2,' component of electric field is added:',F10.6)", b, fb);
            if (std::abs(fb) > field_floor) {
                one_electron(kind_dipole, "fldmat", b);
                mataddf("fldmat", fb, "hmat");
            }
        }
        matrem("fldmat");
    }
    run.times.one_el += walltime() - t0;

    // Step 18: penalty for near-linear dependencies (closed shell only).
    if (run.xlows >= run.sigma || run.open_shell)
        run.penalty = 0.0;
    else
        add_penalty(run);

    // Step 19-21: the starting density.
    for (i64 k = 0; k < run.nspin; ++k) {
        matzero(run.spin[std::size_t(k)].oldf);
        matzero(run.spin[std::size_t(k)].oldd);
    }
    starting_density(run);

    // Steps 22-24.
    run.lambda_min = 0.3 * run.lambda;
    print_header(run);
    run.labels_length = std::max<i64>(intctl().maxlab_blk, 1);
    run.labels_index = getimem(run.labels_length);
    io::writef(run.iout, "(67X,'timing/min'/'SCFiter    etot           e2     Brillouin','  Delta-dens  Errsq     cpu "
                         "  elapsed')");

    // Steps 25-27: loop state, DIIS store, density change.
    run.final_count = run.thr_initial == run.thr_final ? 1 : 0;
    run.brillouin = 10000.0;
    run.iteration = 0;
    const std::span<double> work = work_span(run.work_index, run.work_length);
    double errest = 0.0;
    i64 nused = 0;
    diis(diismode::start, work, work, work, work, work, work, work, run.nt, false, !run.open_shell,
         int(run.opts.prin), errest, nused);
    total_density(run, work);
    i64 where = 0;
    absmax(run.nt, work, where, run.ddens);

    // Step 29: the storage of the integrals the FTC build leaves to the
    // conventional code.
    if (run.opts.pwav) {
        stordecide(published_inx(), run.xc_state != 0, run.storage_mode);
        if (run.storage_mode != "full-direct") {
            const std::string where = fckctl().core_words < 1 ? " with disk storage" : " with core storage";
            const std::array<io::FmtValue, 2> line{"Non-FTC integral calculation is ", run.storage_mode + where};
            write_list(6, line);
        }
    }

    // Step 30: stored integrals (with FTC over the whole list, as its Fock
    // builds run without symmetry).
    if (run.storage_mode != "full-direct") {
        if (run.opts.pwav)
            symoff();
        pstore(run.nsuper, published_inx(), run.thr_final, i4view(run.labels_index, run.labels_length));
        if (run.opts.pwav)
            symon();
        const FckCtl& fck = fckctl();
        if (fck.own_area)
            io::write_line(run.iout, " Integrals kept in core: " + std::to_string(fck.nvalues + fck.nlabels) +
                                         " words; the SCF cycles contract them");
    }
    run.phase = 1;

    // Step 28: the segment integrals of the cavity.
    if (run.cosmo) {
        const double t0 = walltime();
        cosmo_integral_step(run);
        run.times.cosmo += walltime() - t0;
    }
}

} // namespace zam
