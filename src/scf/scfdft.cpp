// The DFT road of the SCF drivers: the quadrature set-up after the named
// matrices, the exchange-correlation step of every cycle and the release of
// the quadrature's blocks and per-atom files at the end.
//
// During the XC step each spin's `oldf` holds the density handed to the
// quadrature (whole, or the change since the last build in the incremental
// scheme) and `oldd` receives the spin's XC matrix; `oldxc` keeps the
// accumulated XC matrix of the incremental scheme.
#include "scf/scfrhf.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/elements.hpp"
#include "core/format.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "dft/dftsetup.hpp"
#include "dft/dftfock.hpp"
#include "tasks/tasks.hpp"
#include "geometry/symhelpers.hpp"
#include "scf/fockfin.hpp"
#include "scf/scfutil.hpp"

#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Carries the exchange-correlation part of an SCF run from set-up through each cycle to clean-up,
// with its state kept in RhfRun. dft_setup must come first: it collects the atoms, symmetry tables
// and optional accumulation matrices that xc_build reads. Each xc_build integrates the density in
// oldf, adds the resulting matrix to the Fock matrix and the energy to the run's totals, and moves
// the incremental state on. dft_release comes last and undoes the set-up in reverse order.
std::span<double> values_of(std::string_view name)
{
    return matdetail::values(matdetail::lookup(name));
}

} // namespace

void dft_setup(RhfRun& run)
{
    const double t0 = walltime();
    // These matrices are defined before mmark, so they lie outside the marked region and
    // dft_release has to remove them by name after retmark. Without semi the names stay empty,
    // which is how dft_release knows to skip them.
    if (run.opts.semi) {
        const std::array<const char*, 2> names{run.open_shell ? "oldxcA" : "oldxc", "oldxcB"};
        for (i64 k = 0; k < run.nspin; ++k) {
            run.oldxc[std::size_t(k)] = names[std::size_t(k)];
            matdef(names[std::size_t(k)], "s", run.ncf, run.ncf);
        }
    }
    mmark();
    // Dummy atoms carry no grid: with na = 12 and ndum = 2 the quadrature sees 10 centres.
    const i64 natom = igetival("na") - igetival("ndum");
    run.dft_xyz.assign(std::size_t(3 * natom), 0.0);
    run.dft_z.assign(std::size_t(natom), 0);
    getnucxyz(natom, run.dft_xyz, run.dft_z);
    const i64 nsym = igetival("nsym");
    run.dft_codes.clear();
    run.dft_map.clear();
    std::vector<std::int64_t> unique;
    if (nsym > 0) {
        const I4View codes = i4view(igetival("nsyo"), 7);
        const I4View map = i4view(igetival("SymNuPr1"), 7 * natom);
        for (i64 j = 1; j <= nsym; ++j)
            run.dft_codes.push_back(codes.get(j));
        // The map is copied as one run of nsym blocks of natom entries, so 3 operations on 10
        // atoms give 30 values. The identity is not stored.
        for (i64 k = 1; k <= nsym * natom; ++k)
            run.dft_map.push_back(map.get(k));
        unique = uniqatoms(natom, nsym, run.dft_xyz, run.dft_map);
    } else {
        // Without symmetry each atom stands for itself and all of them are integrated.
        for (i64 a = 1; a <= natom; ++a)
            unique.push_back(a);
    }
    run.dft_atoms.assign(unique.begin(), unique.end());
    // Word 11 is cleared before dftsetup; xc_build later takes it as the scratch size in words.
    dftctl().word[11] = 0;
    dftsetup(std::int32_t(run.opts.functional), run.open_shell ? 1 : 0, 1, grid_max_radial, grid_max_angular,
             std::int32_t(run.opts.nbat), run.dft_z, run.dft_xyz);
    run.times.dft += walltime() - t0;
}

void xc_build(RhfRun& run)
{
    const double t0 = walltime();
    // While the integral threshold is still looser than its final value the grid factor is cut to
    // 60 percent, for example from 1.0 to 0.6. The full factor applies once thr_current has come
    // down to thr_final.
    const double factor = run.thr_current > run.thr_final ? 0.6 * run.opts.grid : run.opts.grid;
    run.grid_used = factor;

    SpinSet& alpha = run.spin[0];
    std::vector<double> dmax(std::size_t(run.ncf));
    if (run.open_shell)
        dmaxrow2(run.ncf, values_of(alpha.oldf), values_of(run.spin[1].oldf), dmax);
    else
        dmaxrow(run.ncf, values_of(alpha.oldf), dmax);
    // oldd is cleared for each spin so that its earlier contents cannot enter the new XC matrix.
    for (i64 k = 0; k < run.nspin; ++k)
        matzero(run.spin[std::size_t(k)].oldd);

    const i64 natom = i64(run.dft_z.size());
    const i64 ncs = run.ncs;
    const i64 scratch_words = dftctl().word[11];
    // The scratch is the work vector, behind the nocc ncf words the closed
    // shell keeps there.
    const i64 offset = run.open_shell ? 0 : run.nocc * run.ncf;
    // The quadrature gets a pointer to this local copy and may change it; a changed value is
    // stored back in scfdata after the call.
    std::int32_t nang = std::int32_t(scfdata().lang);

    DftFockArgs args;
    args.functional = std::int32_t(run.opts.functional);
    args.natom = std::int32_t(natom);
    args.xyz = run.dft_xyz;
    args.iatno = run.dft_z;
    args.nsym = std::int32_t(run.dft_codes.size());
    args.ngener = igetival("ngener");
    args.codes = run.dft_codes;
    args.atom_map = run.dft_map;
    args.iprint = std::int32_t(run.opts.prin);
    args.nrad = std::int32_t(scfdata().lrad);
    args.nang = &nang;
    args.irad = 0;
    args.factor = factor;
    args.nbatch = std::int32_t(run.opts.nbat);
    dft_tables(args, natom, igetival("nsh"), ncs);
    args.thrsh = run.thr_current;
    args.ncf = std::int32_t(run.ncf);
    args.ncs = std::int32_t(ncs);
    args.basdat = published_basdat();
    args.inx = published_inx();
    args.dens = values_of(alpha.oldf);
    args.fock = values_of(alpha.oldd);
    if (run.open_shell) {
        args.dens_b = values_of(run.spin[1].oldf);
        args.fock_b = values_of(run.spin[1].oldd);
    }
    args.dmax = dmax;
    args.memory = scratch_words;
    args.scratch = work_span(run.work_index, run.work_length).subspan(std::size_t(offset));
    args.exc = &run.exc;
    args.electrons = &run.xc_electrons;
    args.grid_flag = run.first_xc;
    // State 3 is passed on as 0; the other states go through unchanged.
    args.pass = run.xc_state == 3 ? 0 : run.xc_state;
    para_dftfock(i64(run.dft_atoms.size()), run.dft_atoms, !run.open_shell, args);
    if (nang != scfdata().lang)
        scfdata().lang = nang;

    // With symmetry the quadrature runs over the unique atoms only, so the matrices are
    // symmetrised and the two scalars scaled by the number of operations including the identity.
    // With nsym = 3 a raw energy of -2.5 becomes -10.0.
    if (args.nsym > 0) {
        const I4View images = i4view(igetival("SymFunPr"), 7 * run.ncf);
        for (i64 k = 0; k < run.nspin; ++k)
            focksymm_scf(igetival("ngener"), run.ncf, 1, values_of(run.spin[std::size_t(k)].oldd), images);
        run.exc *= double(args.nsym + 1);
        run.xc_electrons *= double(args.nsym + 1);
    }
    for (i64 k = 0; k < run.nspin; ++k) {
        const SpinSet& s = run.spin[std::size_t(k)];
        const std::string& accumulated = run.oldxc[std::size_t(k)];
        // In state 2 oldd holds only the change, so the stored sum is added to it and the new
        // total saved back. State 1 starts the sum from a whole matrix, and other states leave it
        // alone. States 1 and 2 need the matrices that dft_setup defines only under semi.
        if (run.xc_state == 2) {
            matadd(accumulated, s.oldd);
            matcopy(s.oldd, accumulated);
        } else if (run.xc_state == 1) {
            matcopy(s.oldd, accumulated);
        }
        // By now oldd is the full XC matrix in every state, and it goes on top of what the Fock
        // matrix already holds.
        matadd(s.oldd, s.fock);
    }
    // The state changes only after the loop, so that both spins of an open shell are treated as
    // state 1 in the same call.
    if (run.xc_state == 1)
        run.xc_state = 2;
    if (run.opts.prin >= 2)
        io::writef(run.iout,
                   "(/' .................................................'/'    Call From DFT Routines'/'  Number of "
                   "electrons over grid:   ',F12.6/'  DFT Exchange-Correlation energy: ',F15.9/'  "
                   "................................................'/)",
                   run.xc_electrons, run.exc);
    run.first_xc = false;
    // The XC energy is added to existing totals, so a second call within one cycle would count it
    // twice.
    run.e2 += run.exc;
    run.energy += run.exc;
    run.times.dft += walltime() - t0;
}

void dft_release(RhfRun& run)
{
    delgridf(-1, i64(run.dft_atoms.size()), run.dft_atoms, run.dft_atoms, run.xc_state);
    // retmark closes the region opened by mmark in dft_setup and must precede the matrem calls,
    // whose matrices were defined before the mark. They are removed last spin first, the reverse
    // of their definition.
    retmark();
    for (i64 k = run.nspin - 1; k >= 0; --k)
        if (!run.oldxc[std::size_t(k)].empty())
            matrem(run.oldxc[std::size_t(k)]);
}

} // namespace zam
