// The two-electron gradient driver of the force module (see forc2drv.hpp).
#include "gradient/forc2drv.hpp"

#include "basis/shell_ops.hpp"
#include "basis/split_shells.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "dft/functionals.hpp"
#include "tasks/tasks.hpp"
#include "gradient/forc2e.hpp"
#include "gradient/forcset.hpp"
#include "gradient/getbasic.hpp"
#include "gradient/sumforc.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/sympairs.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"

#include <array>
#include <string>

namespace zam {

namespace {

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

// The table is built anew at each use because both ictr and the shell count ncs can change when
// shells are split, so a view made before the segmentation must not be used after it.
InxTable shell_table(std::int32_t ictr)
{
    return InxTable(i4view(ictr, inx_words * std::int64_t(igetival("ncs"))));
}

} // namespace

// The steps run in a fixed order: segment the basis, set up the integral task, contract the
// quartets, scale, total into the gradient file, then undo the segmentation. ictr is passed on by
// reference to the splitting and restoring calls, so it may differ from its entry value in
// between.
void forc2drv(std::int32_t nfunc, std::int64_t /*natoms*/, std::int64_t nreal, bool closed, std::int32_t& ictr)
{
    const int iout = igetival("iout");
    const DerivRun& run = derivrun();
    const std::int32_t nprint = run.nprint;
    // The flag is created as 0 when absent, so that the plain read below finds it.
    int present = 0;
    tstival("ftc0", present);
    if (present == 0)
        setival("ftc0", 0);
    const bool ftc = igetival("ftc0") != 0;
    if (ftc)
        free_form(iout, " Calculating non-FTC Classical integral derivatives");

    // This is a copy, not a reference: the set-up below works with the gradient threshold, and the
    // SCF's values are put back from here afterwards.
    const IntCtl saved_threshold = intctl();
    const std::int32_t saved_cache = igetival("cach");
    const double threshold = run.thr2;
    const std::int32_t task_kind = ftc ? 13 : 3;

    const SpecialShells special = gencount(igetival("ncs"), shell_table(ictr));
    const auto sympairs = [](int mode) { SymPairs(mode); };
    // The counts stay 0 when nothing is split and are handed to the restoring calls at the end.
    std::int32_t nsplit_l = 0;
    std::int32_t nsplit_gc = 0;
    if (special.nlshells >= 1)
        nsplit_l = split_lsh(closed, ictr, "forces", sympairs);
    if (special.ngcshells >= 1) {
        // Only this simple kind of general contraction is segmented. Without FTC other kinds stay
        // as they are, since the kernels loop over contraction combinations; with FTC they end the
        // run.
        if (special.max_gc_type == 1 && special.max_extra == 1) {
            nsplit_gc = split_gcsh(closed, ictr, "forces", sympairs);
            io::write_line(iout, "");
            free_form(iout, "   General Contracted shells have been segmented for forces");
            free_form(iout, "   because there were only s-doubly gen.contracted orbitals");
            free_form(iout, " ");
        } else if (ftc) {
            fatalerr_remedy(1, "FORCE module", "Basis MUST be segmented for FTC forces", 0, 0,
                            "The cc sets have general contractions: give segm on the basi card (basi=cc-pvdz segm)");
        }
    }
    // The integral set-up reads the basis sizes from basdim: those of the
    // segmented basis now.
    getbasic(0);
    // The SCF's flag block is released: the set-up partitions the basis
    // again and publishes its own.
    FtcGradSetup ftcset;
    // The block filled here is used again by ftc_forces, after the conventional quartets are done.
    if (ftc)
        para_ftcgset(ftcset);

    const IntPrep prep = intprep(ictr, run.ncache, nprint, threshold, task_kind, 0);
    if (prep.scftype != "full-direct")
        io::write_line(iout, "Integral calculation is " + prep.scftype +
                                  (igetival("incore") >= 1 ? " with core storage" : " with disk storage"));

    // At least one word is reserved, so the label view exists even when the set-up reports no
    // labels.
    const std::int64_t nlabels = std::max<std::int64_t>(1, prep.maxlab_blk);
    const std::int64_t ilabels = getimem(nlabels);
    // Sizes and density addresses are read here, after the segmentation, and not at entry. ldensB
    // is looked up for open shells only, because a closed-shell run does not set it.
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const std::int64_t na = igetival("na");
    const std::span<const double> D = work_span(igetival("ldensi"), ntri);
    const std::span<const double> Db = closed ? std::span<const double>() : work_span(igetival("ldensB"), ntri);
    const std::span<double> F2 = work_span(igetival("lforc2"), 3 * na);
    const double cpu0 = cputime();
    const double wall0 = walltime();
    mmark();
    // The conventional quartets an FTC run leaves over cover the whole
    // molecule: no symmetry for them.
    if (ftc)
        symoff();
    forc2e(nfunc, xcmix().ax, closed, prep.nblocks, shell_table(ictr), threshold, D, Db, F2, i4view(ilabels, nlabels), 0,
           0);
    if (ftc)
        symon();
    retmark();
    io::writef(iout, "('Master CPU time for 2e part of gradient =',F8.2,' Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);

    // forc2e accumulates in units of 1/threshold. With a threshold of 1e-10 an accumulated 3.0e8
    // becomes a force of 0.03. The whole array is scaled, so it has to be zero before the
    // contraction, and terms in true units may be added only after this loop.
    for (double& f : F2)
        f *= threshold;
    // The label buffer is given back here.
    retmem(1);
    IntCtl& ctl = intctl();
    ctl.thrint = saved_threshold.thrint;
    ctl.thrint_inv = saved_threshold.thrint_inv;
    ctl.thrint_sqc = saved_threshold.thrint_sqc;
    ctl.thrint_8inv = saved_threshold.thrint_8inv;
    setival("cach", saved_cache);

    if (nprint > 2) {
        free_form(iout, " Classical integral contribution to forces is:");
        for (std::int64_t i = 0; i < nreal; ++i) {
            const std::array<io::FmtValue, 3> row{F2[std::size_t(3 * i)], F2[std::size_t(3 * i + 1)],
                                                  F2[std::size_t(3 * i + 2)]};
            io::write_line(iout, io::list_directed(row));
        }
    }

    if (ftc)
        ftc_forces(std::int32_t(nreal), ftcset);

    // The totals must be written before the closing retmark: lforc1 and lforc2 were reserved after
    // the force module's mark and go with it.
    sumforc(nreal, nprint);

    restore_lsh(ictr, nsplit_l);
    restore_gcsh(ictr, nsplit_gc, sympairs);
    // basdim is loaded again so that its sizes describe the restored basis.
    getbasic(0);
    // Everything taken after the force module's mark goes: the split
    // tables, the integral task and its buffers.
    retmark();
    if (ftc) {
        setival("ftc0", 0);
        setival("nomultipole", 1);
    }
}

} // namespace zam
