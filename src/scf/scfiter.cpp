// The iteration loop of the SCF: incremental Fock builds, the energy, the
// Brillouin value, DIIS, the decision for a full Fock evaluation, the
// level-shifted orbital update and the new densities, each per spin where
// the run has two.
//
// Between cycles each spin's `oldf` holds the two-electron part of its last
// Fock matrix and `oldd` the density it was built from, so that a cycle only
// contracts the integrals with the density change. With a functional the
// two also carry the XC step's density and XC matrix within a cycle
// (scfdft.cpp).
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
#include "integrals/setup/sympairs.hpp"
#include "scf/denssymm.hpp"
#include "scf/diis.hpp"
#include "scf/fermi.hpp"
#include "scf/guess.hpp"
#include "scf/mosfile.hpp"
#include "scf/orbsym.hpp"
#include "scf/orthog.hpp"
#include "scf/rotate.hpp"
#include "scf/scffock.hpp"
#include "scf/thresholds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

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

SpinSet& spin_of(RhfRun& run, i64 k)
{
    return run.spin[std::size_t(k)];
}

void fock_build(RhfRun& run)
{
    const double t0 = walltime();
    mmark();
    for (i64 k = 0; k < run.nspin; ++k)
        matzero(spin_of(run, k).fock);
    const std::span<double> dens = values_of("dens");
    const I4View labels = i4view(run.labels_index, run.labels_length);
    if (run.open_shell) {
        // The Coulomb part sees the total (difference) density.
        std::vector<double> coulomb(std::size_t(run.nt), 0.0);
        total_density(run, coulomb);
        scffock(std::int32_t(run.opts.functional), run.opts.exchange_fraction, run.nsuper, 1, false, run.ncf,
                published_inx(), run.thr_current, run.phase, coulomb, values_of("fock"), values_of("fockB"), dens,
                values_of("densB"), labels, run.task_kind);
    } else {
        // The FTC build covers the whole density itself: the conventional
        // quartets it leaves over run without symmetry.
        if (run.ftc.on)
            symoff();
        scffock(std::int32_t(run.opts.functional), run.opts.exchange_fraction, run.nsuper, 1, true, run.ncf,
                published_inx(), run.thr_current, run.phase, dens, values_of("fock"), {}, dens, {}, labels,
                run.task_kind);
        if (run.ftc.on)
            symon();
    }
    retmark();
    run.times.two_el += walltime() - t0;
    if (run.ftc.on)
        ftc_coulomb_step(run);
}

// Energy terms of the cycle from the two-electron Fock matrices and the
// whole densities; the penalty energy is taken out of the one-electron
// energy.
void energy(RhfRun& run)
{
    run.e1 = 0.0;
    run.e2 = 0.0;
    for (i64 k = 0; k < run.nspin; ++k) {
        const SpinSet& s = spin_of(run, k);
        run.e2 += matprodtr(s.fock, s.dens);
        run.e1 += matprodtr("hmat", s.dens);
    }
    // The dielectric energy of the cycle belongs to the one-electron part.
    if (run.cosmo)
        run.e1 += run.solvent.ediel;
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

// The Brillouin value below which the loose integral threshold gives way to
// the final one. A Kohn-Sham or FTC run also leaves its coarse grid there,
// and the coarse grid's solution lies far from the final one: B3LYP
// n-hexane def2-TZVP, at 8.7e-5 after six coarse cycles, stood at 5.5e-4
// after the switch. Its coarse cycles below `loose_switch_grid` gain
// nothing that the final grid keeps (the same SCF: 16 builds, 14 switching
// at 1e-2, 13 with the DIIS history kept across the switch, below).
constexpr double loose_switch = 0.001;
constexpr double loose_switch_grid = 0.01;

double loose_switch_of(const RhfRun& run)
{
    return run.opts.functional >= 1 ? loose_switch_grid : loose_switch;
}

// A full-direct incremental build screens its quartets by the density
// change, and each neglects up to the final threshold per integral
// whatever the size of that change: the Fock matrices they accumulate carry
// a noise of their own, 1e3 to 5e3 times the final threshold in the
// Brillouin value with triple-zeta sets (the full build after B3LYP
// n-hexane def2-TZVP had sat between 1e-8 and 3e-8 for 7 cycles put it at
// 1.1e-8; full builds go on converging by a factor of 4 a cycle). The
// incremental builds gain nothing more once the value is within
// `floor_near` of that noise (scf_noise_floor of the final threshold, the
// level the SCF threshold is kept above), or below `floor_level` times the
// final threshold without having fallen by `floor_gain` over the last two
// cycles: every later build is a full one. The density a build gives
// comes from the Fock matrices before it: an incremental build whose value
// lies within that noise leaves it in the next density, and the full build
// after it gains little (n-hexane def2-TZVP: 2.2e-8 incremental, then
// 1.5e-8 full). So the builds turn full already when the next value, at
// the pace of the last two cycles, would fall within `floor_near` of the
// noise (the same SCF: 2.5e-8, then 5.3e-9 converged). The stored
// integrals of the in-core modes are contracted without that screening and
// keep their incremental builds.
constexpr double floor_near = 10.0;
constexpr double floor_level = 1.0e5;
constexpr double floor_gain = 4.0;

bool incremental_floor_reached(const RhfRun& run)
{
    if (run.all_full || run.full_only || run.converged || run.storage_mode != "full-direct" ||
        run.thr_current > run.thr_final)
        return false;
    const double near = floor_near * scf_noise_floor(run.thr_final);
    if (run.brillouin < near)
        return true;
    const double last = run.tail_brillouin[0];
    if (last > run.brillouin && run.brillouin * (run.brillouin / last) < near)
        return true;
    const double before = run.tail_brillouin[1];
    return before > 0.0 && run.brillouin < floor_level * run.thr_final && run.brillouin * floor_gain > before;
}

bool full_evaluation_due(const RhfRun& run, bool converged_now)
{
    if (run.full_only)
        return true;
    if (run.thr_current > run.thr_final && (run.brillouin < loose_switch_of(run) || run.builds >= 11))
        return true;
    if (run.final_count > 0 && run.final_count % 10 == 0 && run.brillouin > 2.0 * run.tau)
        return true;
    if (run.builds > run.opts.nodd)
        return true;
    return converged_now;
}

// A Kohn-Sham Brillouin value can stop falling far below any accuracy the
// energy needs: the quadrature is not exact, and an open shell whose hole
// may sit in either of two degenerate orbitals (HI+, HBr+ without symmetry)
// has a direction that only the grid tells apart, so the commutator stays
// near 1e-8 for as many cycles as the limit allows. Below `stall_ceiling`
// (where the energy is settled to far better than 1e-10) a value that has
// not halved in `stall_window` cycles is the floor of the run: it converges
// there, after a full rebuild of the Fock and XC matrices of both spins,
// and says so.
constexpr double stall_ceiling = 1.0e-7;
constexpr i64 stall_window = 6;

bool brillouin_stalled(RhfRun& run)
{
    if (run.opts.functional < 1 || run.thr_current > run.thr_final || run.converged)
        return false;
    if (run.stall_reference == 0.0 || run.brillouin < 0.5 * run.stall_reference) {
        run.stall_reference = run.brillouin;
        run.stall_cycles = 0;
        return false;
    }
    ++run.stall_cycles;
    return run.stall_cycles >= stall_window && run.brillouin < stall_ceiling && run.brillouin >= run.tau;
}

// The Fock matrices of the loose builds differ from exact ones by the
// neglected integrals alone. When the switch comes because the Brillouin
// value fell below `loose_switch`, and that value is still far above what
// the neglected integrals can amount to (`loose_history_factor` times the
// loose threshold; krypton from its atomic density stood at 75 times it,
// with Fock matrices no better than that), DIIS keeps the loose history and
// goes on at its pace instead of starting again: water and benzene in
// 6-31G*, HI in def2-QZVP and krypton in cc-pVDZ converge 1 or 2 builds
// sooner. A switch forced by the build count keeps the history out: CuH,
// still swinging there, then fell into a higher solution. A Kohn-Sham run
// changes its grid at the switch as well; switching below
// `loose_switch_grid`, its value still lies well above what the coarse grid
// moves (5.5e-4 for B3LYP n-hexane def2-TZVP), and its history is kept the
// same way (the same SCF: 13 builds instead of 14, water B3LYP 6-31G* 11
// instead of 12, PBE cc-pVDZ 9 instead of 11). An FTC run also changes its
// Coulomb grid and starts again.
constexpr double loose_history_factor = 1.0e3;

bool loose_history_usable(const RhfRun& run)
{
    return !run.ftc.on && run.brillouin < loose_switch_of(run) &&
           run.brillouin >= loose_history_factor * run.thr_current;
}

// The build after convergence is a full one: the incremental builds before
// it carry a noise of their own, which only a build from the whole density
// at the final integral threshold (and, with a functional, on the final
// grid with the whole density's XC matrix) shows. Once every build is such
// a one (the tail of a full-direct SCF at the noise floor of its
// incremental builds, a run past `nodd`), a build that converged has
// nothing left for one more to show: the SCF ends with it, its Fock matrix
// and density. The full build at a threshold switch that converges keeps
// the build after it: a default SCF threshold of 1e-5 leaves the forces of
// a dynamics step or a path to that build's orbitals, and they moved. Only
// a density this SCF made from its own orbitals can end it: the first
// density of a start, read from a file of another geometry or the atoms'
// superposition, need not be idempotent in this basis, and a small
// commutator does not make its energy right (ammonia STO-3G one path step
// on: Brillouin 5.5e-6, the energy 2.8e-5 Eh above the next build's). A
// smeared run narrows its smearing with each orbital update, and an FTC run
// writes the Coulomb potentials of the converged density for the forces in
// the build after convergence: both keep that build.
bool converged_build_is_final(const RhfRun& run, bool whole_final, bool xc_whole)
{
    return (run.full_only || run.all_full) && whole_final && run.iteration >= 1 &&
           (run.opts.functional < 1 || xc_whole) && !run.opts.anne && !run.ftc.on;
}

// Past `nodd` builds every build is a full one; the line is printed when
// the switch changes something, not again in each of those cycles.
void switch_to_full(RhfRun& run)
{
    run.phase = 2;
    if (!run.all_full)
        io::writef(run.iout, "(' Switching to Full Fock Evaluation','  Integral Threshold: ',D12.4)", run.thr_final);
    if (run.builds > run.opts.nodd)
        run.all_full = true;
    if (run.thr_current > run.thr_final) {
        const std::span<double> work = work_span(run.work_index, run.work_length);
        double errest = 0.0;
        i64 nused = diis_history().held;
        if (!loose_history_usable(run))
            diis(diismode::drop, work, work, work, work, work, work, work, run.nt, false, !run.open_shell,
                 int(run.opts.prin), errest, nused);
        run.thr_current = run.thr_final;
        run.first_xc = true;
        ftc_final_settings(run);
    }
    if (run.xc_state != 0)
        run.xc_state = 1;
    run.final_count = 1;
    run.reset = true;
    run.tail_brillouin = {};
}

// The gap of one spin, when it has one: a spin without electrons or without
// an empty orbital has none.
std::optional<double> spin_gap(const RhfRun& run, const SpinSet& s)
{
    if (s.nocc < 1 || s.nocc >= run.ncf)
        return std::nullopt;
    return matget(s.diag, s.nocc + 1, s.nocc + 1) - matget(s.diag, s.nocc, s.nocc);
}

// Where the highest occupied orbital and the lowest empty one make one
// degenerate level, the diagonalisation leaves the level in a rotation that
// turns on the rounding of the BLAS kernel, and which part of the level is
// occupied with it; the density symmetrised after then holds the level in
// fractions that rotation sets, and the whole SCF path differs from machine
// to machine, into another solution for a molecule that has several. The
// level is turned into orbitals of the operations in the fixed order of
// their characters, so that the same ones are occupied everywhere.
// computed: the orbitals the diagonalisation made, all of them after a
// level was found (its partners above the occupied ones are needed).
void occupy_level_by_symmetry(const RhfRun& run, const SpinSet& spin, double shift, i64& computed)
{
    const i64 ncf = run.ncf, nocc = spin.nocc;
    if (igetival("ngener") < 1 || nocc < 1 || nocc >= ncf || computed <= nocc)
        return;
    const auto level = [&](i64 k) { return matget(spin.diag, k, k); };
    if (std::abs(level(nocc + 1) - level(nocc)) >= degenerate_levels)
        return;
    if (computed < ncf) {
        fockdiag(spin.fock, "u", "uinv", spin.diag, spin.coef, spin.dens, shift, 0, 'U');
        computed = ncf;
    }
    i64 first = nocc, last = nocc + 1;
    while (first > 1 && std::abs(level(first) - level(first - 1)) < degenerate_levels)
        --first;
    while (last < ncf && std::abs(level(last + 1) - level(last)) < degenerate_levels)
        ++last;
    const std::span<double> coef = values_of(spin.coef);
    std::vector<double> c(coef.begin(), coef.end()), e(static_cast<std::size_t>(ncf));
    for (i64 k = 1; k <= ncf; ++k)
        e[std::size_t(k - 1)] = level(k);
    if (!adapt_levels(igetival("nsym"), ncf, c, e, i4span(igetival("SymFunPr"), 7 * ncf), first, last))
        return;
    std::copy(c.begin(), c.end(), coef.begin());
    for (i64 k = first; k <= last; ++k)
        matput(spin.diag, k, k, e[std::size_t(k - 1)]);
}

void orbital_update(RhfRun& run)
{
    const double s = run.shift;
    const double t0 = walltime();
    if (run.brillouin > run.opts.pseu || run.builds <= 2 || !run.pseudo) {
        const bool all = run.brillouin <= run.opts.pseu || run.pseudo || run.opts.anne;
        if (run.brillouin <= run.opts.pseu || run.pseudo)
            run.pseudo = true;
        i64 computed = run.ncf;
        std::optional<double> gap;
        for (i64 k = 0; k < run.nspin; ++k) {
            const SpinSet& spin = spin_of(run, k);
            const i64 nvec = all ? 0 : std::min(spin.nocc + 1, run.ncf);
            fockdiag(spin.fock, "u", "uinv", spin.diag, spin.coef, spin.dens, s, nvec, 'U');
            computed = nvec == 0 ? run.ncf : nvec;
            // A level shift keeps the occupied space of the last density
            // apart, and smearing occupies a level evenly: neither cuts one.
            if (s == 0.0 && !run.opts.anne)
                occupy_level_by_symmetry(run, spin, s, computed);
            if (s != 0.0) {
                if (run.opts.anne && run.fractional)
                    fermishift(spin.diag, run.ncf, s, spin.mu, run.smear_width);
                else
                    shiftdiag(spin.diag, spin.nocc, occupation(run) * s);
            }
            // Columns a partial diagonalisation did not compute are not
            // orbitals: they never reach the orbital file.
            spin_write_orbitals(run, spin, std::min(run.nwrite, computed), false);
            const std::optional<double> g = spin_gap(run, spin);
            if (g && (!gap || *g > *gap))
                gap = g;
        }
        if (s != 0.0 && run.opts.anne && run.fractional)
            run.smear_width *= 0.7;
        run.times.diag += walltime() - t0;
        // With no gap to protect no shift is needed.
        run.gap = gap ? *gap : std::numeric_limits<double>::max();
    } else {
        for (i64 k = 0; k < run.nspin; ++k) {
            const SpinSet& spin = spin_of(run, k);
            ovrotate(spin.fock, spin.coef, spin.diag, spin.nocc, run.ncf, 0.001, s);
        }
        run.times.diag += walltime() - t0;
        for (i64 k = 0; k < run.nspin; ++k)
            spin_write_orbitals(run, spin_of(run, k), run.nwrite, false);
    }
}

void symmetrise_density(const RhfRun& run, const SpinSet& s, std::string_view warning)
{
    const i64 ngener = igetival("ngener");
    if (ngener < 1)
        return;
    double deviation = 0.0;
    denssymm(ngener, run.ncf, values_of(s.dens), i4view(igetival("SymFunPr"), 7 * run.ncf), deviation);
    if (deviation > run.tau)
        symmetry_warning(warning, deviation);
}

void new_density(RhfRun& run)
{
    for (i64 k = 0; k < run.nspin; ++k) {
        SpinSet& s = spin_of(run, k);
        if (run.opts.anne)
            s.mu = fermidens(s.coef, s.diag, run.smear_width, s.nocc, !run.open_shell, s.dens);
        else
            mkdens(s.coef, s.dens, s.nocc, !run.open_shell);
    }
    if (run.opts.anne)
        run.fractional = true;
    if (run.open_shell) {
        symmetrise_density(run, run.spin[0], "  Alpha Density breaks symmetry - maximum deviation: ");
        symmetrise_density(run, run.spin[1], "  Beta Density breaks symmetry - maximum deviation: ");
    } else {
        symmetrise_density(run, run.spin[0], "  Density matrix breaks symmetry - maximum deviation: ");
    }
    run.whole_build = run.reset;
    if (!run.reset)
        for (i64 k = 0; k < run.nspin; ++k)
            mataddf(spin_of(run, k).oldd, -1.0, spin_of(run, k).dens);
    const std::span<double> work = work_span(run.work_index, run.work_length);
    total_density(run, work);
    i64 where = 0;
    absmax(run.nt, work, where, run.ddens);
    if (run.reset) {
        for (i64 k = 0; k < run.nspin; ++k) {
            matzero(spin_of(run, k).oldf);
            matzero(spin_of(run, k).oldd);
        }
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

void total_density(const RhfRun& run, std::span<double> to)
{
    const std::span<const double> alpha = values_of(run.spin[0].dens);
    std::copy(alpha.begin(), alpha.begin() + run.nt, to.begin());
    if (run.nspin == 2) {
        const std::span<const double> beta = values_of(run.spin[1].dens);
        for (i64 i = 0; i < run.nt; ++i)
            to[std::size_t(i)] += beta[std::size_t(i)];
    }
}

void spin_write_orbitals(RhfRun& run, const SpinSet& s, std::int64_t ncolumns, bool with_values)
{
    WriteMOS(run.ncf, ncolumns, values_of(s.coef), values_of(s.diag), with_values, s.mos_file, moskind::orbitals);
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
        const bool whole_final = run.whole_build && run.thr_current <= run.thr_final;
        fock_build(run);
        ++run.builds;
        if (run.final_count > 0)
            ++run.final_count;
        const bool incremental_xc = run.xc_state == 1 || run.xc_state == 2;
        for (i64 k = 0; k < run.nspin; ++k) {
            const SpinSet& s = spin_of(run, k);
            matadd(s.oldf, s.fock);
            if (incremental_xc)
                matcopy(s.dens, s.oldf);
            matadd(s.oldd, s.dens);
            if (!incremental_xc)
                matcopy(s.dens, s.oldf);
        }

        // Step 6: the screening charges of the whole density.
        if (run.cosmo) {
            const double t0 = walltime();
            cosmo_cycle_step(run);
            run.times.cosmo += walltime() - t0;
        }

        // Steps 7-8.
        energy(run);
        for (i64 k = 0; k < run.nspin; ++k) {
            matadd("hmat", spin_of(run, k).fock);
            if (run.cosmo)
                cosmo_add_term(run, spin_of(run, k).fock, 1.0);
        }

        // Step 9: the exchange-correlation matrices.
        const bool xc_whole = run.xc_state != 2;
        if (run.opts.functional >= 1)
            xc_build(run);

        // Steps 10-13: Brillouin value and the iteration line; an open shell
        // adds the spins' values and takes the geometric mean of their error
        // sums.
        run.brillouin = 0.0;
        for (i64 k = 0; k < run.nspin; ++k) {
            SpinSet& s = spin_of(run, k);
            commerr("u", "uinv", s.dens, s.fock, s.comm, s.cmax, s.csq);
            run.brillouin += s.cmax;
        }
        const double errsq =
            run.open_shell ? 4.0 * std::sqrt(run.spin[0].csq * run.spin[1].csq) : run.spin[0].csq;
        const bool stalled = brillouin_stalled(run);
        if (stalled)
            run.tau = run.brillouin * (1.0 + 1.0e-6);
        const bool converged_now = run.brillouin < run.tau;
        const bool ends_here =
            converged_now && !run.converged && !run.stop && converged_build_is_final(run, whole_final, xc_whole);
        const bool diagonalise =
            run.brillouin > run.opts.pseu || run.converged || run.stop || ends_here || run.builds <= 2;
        ++run.iteration;
        io::writef(run.iout, "(I3,F16.9,F13.6,E10.3,F9.5,E10.3,2F8.2,1X,A1)", run.iteration, run.energy, run.e2,
                   run.brillouin, run.ddens, errsq, minutes(cputime() - run.cpu_start),
                   minutes(walltime() - run.wall_start), diagonalise ? "D" : "P");
        if (stalled)
            io::writef(run.iout, "(' **WARNING** SCF Brillouin value stalled; converging to ',D12.4)", run.tau);

        // Step 14: what the next incremental build starts from, and DIIS.
        if (!converged_now && !run.stop) {
            for (i64 k = 0; k < run.nspin; ++k) {
                const SpinSet& s = spin_of(run, k);
                matcopy(s.fock, s.oldf);
                mataddf("hmat", -1.0, s.oldf);
                if (run.opts.functional >= 1)
                    mataddf(s.oldd, -1.0, s.oldf);
                if (run.cosmo)
                    cosmo_add_term(run, s.oldf, -1.0);
                matcopy(s.dens, s.oldd);
            }
            if (run.opts.diis > run.brillouin && run.builds >= 2 && run.opts.aufb < run.iteration) {
                const double t0 = walltime();
                const std::span<double> work = work_span(run.work_index, run.work_length);
                double errest = 0.0;
                i64 nused = 0;
                if (run.open_shell)
                    diis(diismode::store, values_of("commA"), values_of("commB"), values_of("fock"),
                         values_of("fockB"), values_of("dens"), values_of("densB"), work, run.nt, true, false,
                         int(run.opts.prin), errest, nused);
                else
                    diis(diismode::store, values_of("commut"), {}, values_of("fock"), {}, values_of("dens"), {},
                         work, run.nt, true, true, int(run.opts.prin), errest, nused);
                run.times.diis += walltime() - t0;
            }
        }

        // Step 15. The build after convergence is a full one. The
        // incremental builds before it carry a noise of their own (near 1e-8
        // in the Brillouin value with large sets), so a full build that puts
        // the value back above the threshold has not converged: the cycles
        // go on, every build a full one.
        if (run.converged && !run.stop && !converged_now) {
            run.converged = false;
            run.full_only = true;
            run.all_full = true;
        }
        if (run.stop || run.converged)
            break;
        if (ends_here) {
            run.converged = true;
            run.ended_on_build = true;
            break;
        }

        // Steps 16-18.
        if (converged_now)
            run.converged = true;
        const bool floor = !converged_now && incremental_floor_reached(run);
        run.tail_brillouin = {run.brillouin, run.tail_brillouin[0]};
        if (floor) {
            run.full_only = true;
            run.all_full = true;
            io::writef(run.iout, "(' Incremental builds at their noise floor: every build is a full one')");
        }
        if (floor || full_evaluation_due(run, converged_now))
            switch_to_full(run);

        // Step 19: the first Fock matrix of a core start is damped towards
        // the one-electron Hamiltonian.
        if (run.builds == 1)
            for (i64 k = 0; k < run.nspin; ++k) {
                matscal(spin_of(run, k).fock, 0.9);
                mataddf("hmat", 0.1, spin_of(run, k).fock);
                if (run.cosmo)
                    cosmo_add_term(run, spin_of(run, k).fock, 0.1);
            }

        // Steps 20-22: an open shell shifts by the whole level shift, a
        // closed shell (two electrons per orbital) by half of it.
        const double part = run.open_shell ? 1.0 : 0.5;
        run.shift = run.opts.aufb < run.iteration ? part * run.lambda : 0.0;
        orbital_update(run);
        if (run.iteration >= run.opts.iter - 1)
            run.stop = true;

        // Steps 23-27.
        new_density(run);
        level_shift(run);
        if (run.opts.prin >= 4) {
            for (i64 k = 0; k < run.nspin; ++k) {
                const SpinSet& s = spin_of(run, k);
                matprint(run.open_shell ? s.oldf : s.fock, run.iout);
                matprint(s.diag, run.iout);
                matprint(s.coef, run.iout);
                matprint(s.dens, run.iout);
            }
        }
    }
}

} // namespace zam
