// The FTC road of the closed-shell SCF: the partition of the basis before
// the integral set-up (so that the blocking leaves only the quartets with
// at least two sharp shells to the conventional integrals), the sharp set-up
// under a mark of its own, the grid Coulomb build after every Fock step, and
// the switch to the final grid density and range with the threshold.
#include "scf/scfrhf.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "tasks/tasks.hpp"
#include "ftc/coulomb.hpp"
#include "ftc/sharp_setup.hpp"
#include "scf/denssymm.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zam {

namespace {

std::span<double> values_of(std::string_view name)
{
    return matdetail::values(matdetail::lookup(name));
}

// The work array must hold the Coulomb builds of the whole SCF. It is
// checked at the first set-up, for the final grid as well, so that a run
// that cannot finish stops before its first cycle and says what to ask
// for, not at the threshold switch with a bare overflow.
void check_memory(const FtcState& f, std::int64_t below)
{
    const MemStat m = memstat();
    const std::int64_t nprim = igetival("nsh");
    const FtcGridCounts now{f.npwx, f.npwy, f.npwz, f.npwxe, f.npwye, f.npwze};
    std::int64_t need = m.top + ftc_coulomb_words(now, nprim);
    if (f.grid != f.grid_final || f.range != f.range_final) {
        const FtcGridCounts last = ftc_grid_counts(f.grid_final, f.range_final, f.range_final);
        // The set-up's lasting blocks grow with the number of grid planes.
        const double growth = std::max(1.0, double(last.nx) / double(std::max(f.npwx, 1)));
        const auto held = std::int64_t(std::ceil(double(m.top - below) * growth));
        need = std::max(need, below + held + ftc_coulomb_words(last, nprim));
    }
    // The set-ups' own blocks are estimated: a little room besides.
    need += need / 100;
    if (need <= m.length)
        return;
    const std::int64_t millions = (need - igetival("incore") + 999999) / 1000000;
    fatalerr(1, "rhfmain",
             "work array too small for the FTC grids: " + std::to_string(need) + " words needed, give mem=" +
                 std::to_string(millions) + " or more",
             need, m.length);
}

void sharp_setup(FtcState& f)
{
    mmark();
    f.mark_held = true;
    const std::int64_t below = memstat().top;
    const std::int32_t iinit = 0;
    const std::int32_t icorecut = 1;
    para_ftcsharp(f.grid, f.range, f.range, f.level, f.ncspl, f.ncfpl, f.iunit, f.isharpness, f.icsplsize,
                  f.icssharps, f.icspltype, f.iplbasdat, f.lxmin, f.lxmax, f.lymin, f.lymax, f.lzmin, f.lzmax, f.lxo,
                  f.lyo, f.lzo, f.lxe, f.lye, f.lze, f.pldmax, f.npwx, f.npwy, f.npwz, f.npwxe, f.npwye, f.npwze, iinit,
                  f.igridranges, f.igridranges2, f.maxovs, f.isharpovs, f.nsharpovs, f.iscales, icorecut, f.irange1,
                  f.irange2, f.grid_final);
    f.setup_due = false;
    if (++f.setups == 1)
        check_memory(f, below);
    f.last_window = sharp_window().width();
}

FtcGridData grid_data(const FtcState& f)
{
    FtcGridData d;
    d.rho = f.grid;
    d.xmin = f.lxmin;
    d.ymin = f.lymin;
    d.zmin = f.lzmin;
    d.xlen = f.lxo;
    d.ylen = f.lyo;
    d.zlen = f.lzo;
    d.fftxlen = f.lxe;
    d.fftylen = f.lye;
    d.fftzlen = f.lze;
    d.rcut = f.pldmax;
    d.nx = f.npwx;
    d.ny = f.npwy;
    d.nz = f.npwz;
    d.nfx = f.npwxe;
    d.nfy = f.npwye;
    d.nfz = f.npwze;
    d.ftcclass = f.isharpness;
    d.nsharp = f.ncspl;
    d.smbox = f.igridranges;
    d.shbox = f.igridranges2;
    d.sharplist = f.icssharps;
    d.smoothlist = f.irest;
    d.sharptype = f.icspltype;
    d.ldp = f.maxovs;
    d.partner = f.isharpovs;
    d.npart = f.nsharpovs;
    d.ccoefs = f.iscales;
    d.itaper = 1;
    d.inbox = f.irange1;
    d.outbox = f.irange2;
    return d;
}

} // namespace

void ftc_partition_step(RhfRun& run)
{
    FtcState& f = run.ftc;
    f.on = true;
    f.setup_due = true;
    f.mark_held = false;
    f.setups = 0;
    const double cutoff = 0.0;
    const std::int32_t nomultipole = 1;
    setival("nomultipole", nomultipole);
    const double t0 = walltime();
    para_ftcpart(f.level, cutoff, f.iunit, f.isharpness, f.ncspl, f.ncfpl, f.icsplsize, f.icssharps, f.irest,
                 f.iflags, f.icspltype, f.iplbasdat, f.imulticut, nomultipole);
    run.times.ftc += walltime() - t0;
}

void ftc_coulomb_step(RhfRun& run)
{
    FtcState& f = run.ftc;
    const double t0 = walltime();
    if (f.setup_due)
        sharp_setup(f);
    // After convergence the build runs from the whole density: its
    // potentials are the ones a force step needs.
    para_ftccoul(grid_data(f), values_of("dens"), values_of("fock"), run.thr_current, run.converged, &f.kernel);
    // The grid boxes are not placed symmetrically to the point group at
    // the level of single points: the matrix is averaged over its images,
    // as the Fock step's own matrix is, so that the orbitals keep the
    // molecule's symmetry.
    const std::int64_t ngener = igetival("ngener");
    if (ngener >= 1) {
        double deviation = 0.0;
        denssymm(ngener, run.ncf, values_of("fock"), i4view(igetival("SymFunPr"), 7 * run.ncf), deviation);
    }
    run.times.ftc += walltime() - t0;
}

void ftc_final_settings(RhfRun& run)
{
    FtcState& f = run.ftc;
    if (!f.on)
        return;
    f.grid = f.grid_final;
    f.range = f.range_final;
    ftc_release(run);
    f.setup_due = true;
}

void ftc_release(RhfRun& run)
{
    FtcState& f = run.ftc;
    if (f.mark_held)
        retmark();
    f.mark_held = false;
    f.kernel.clear();
}

} // namespace zam
