// The Fock build over the super-blocks of the SCF's integral task (see
// int_fock.hpp). Owns intfock_state(); reads and writes fckblk(), the
// integral control data (task code, screening kind, density maximum) and
// the integral statistics.
#include "scf/int_fock.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "scf/fockkern.hpp"
#include "scf/fockstore.hpp"
#include "scf/intstore.hpp"
#include "scf/scffock.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int timing_unit = 91;

// One list-directed line on the timing unit.
template <class... A>
void free_line(const A&... a)
{
    list_line(timing_unit, a...);
}

void rule()
{
    free_line(std::string(53, '-'));
}

void minutes_line(std::string_view text, double cpu, double elapsed)
{
    io::writef(timing_unit, "(A,F10.2,A,F10.2,A)", text, cpu / 60.0, " elapsed=", elapsed / 60.0, " min");
}

bool full_direct(const std::string& scftype)
{
    return scftype.substr(0, 11) == "full-direct";
}

// Dimensions the caller promises; a matrix too short for them would be
// overrun by the kernels.
void check_matrix(std::size_t have, std::int64_t want)
{
    if (std::int64_t(have) < want)
        fatalerr(1, "int_fock", "matrix shorter than the basis needs", want, std::int64_t(have));
}

// The in-core builder of the family and spin case: the whole store at once.
void core_builder(FockFamily family, double x, bool rhf, std::int64_t ncf, double thr_store, double thint,
                  std::span<const double> dc, std::span<double> fa, std::span<double> fb,
                  std::span<const double> da, std::span<const double> db)
{
    switch (family) {
    case FockFamily::hf:
        if (rhf)
            fock_core(ncf, thr_store, thint, dc, fa);
        else
            fcore_uhf(ncf, thr_store, thint, da, db, dc, fa, fb);
        break;
    case FockFamily::hybrid:
        if (rhf)
            fcore_hyb(x, ncf, thr_store, thint, dc, fa);
        else
            fcore_uhyb(x, ncf, thr_store, thint, da, db, dc, fa, fb);
        break;
    case FockFamily::pure:
        if (rhf)
            fcore_coul(ncf, thr_store, thint, dc, fa);
        else
            fcore_ucoul(ncf, thr_store, thint, dc, fa, fb);
        break;
    }
}

// The on-disk builder of the family and spin case: one storage pass.
void disk_builder(FockFamily family, double x, bool rhf, std::int64_t ncf, DiskPass& pass, bool last,
                  double thr_store, double thint, std::span<const double> dc, std::span<double> fa,
                  std::span<double> fb, std::span<const double> da, std::span<const double> db)
{
    switch (family) {
    case FockFamily::hf:
        if (rhf)
            fdisk_hf(ncf, pass, last, thr_store, thint, dc, fa);
        else
            fdisk_uhf(ncf, pass, last, thr_store, thint, da, db, dc, fa, fb);
        break;
    case FockFamily::hybrid:
        if (rhf)
            fdisk_hyb(x, ncf, pass, last, thr_store, thint, dc, fa);
        else
            fdisk_uhyb(x, ncf, pass, last, thr_store, thint, da, db, dc, fa, fb);
        break;
    case FockFamily::pure:
        if (rhf)
            fdisk_coul(ncf, pass, last, thr_store, thint, dc, fa);
        else
            fdisk_ucoul(ncf, pass, last, thr_store, thint, dc, fa, fb);
        break;
    }
}

// The stored super-blocks of a semi-direct run, read back by the builder of
// the store and spin case; in units of the current threshold afterwards.
void stored_part(FockFamily family, double x, bool rhf, std::int64_t nfock, std::int64_t ncf, double thint, std::span<const double> dc,
                 std::span<double> fa, std::span<double> fb, std::span<const double> da,
                 std::span<const double> db, double t_cpu0, double t_wall0)
{
    const FckCtl& fck = fckctl();
    const double thr_store = fckblk().thr_stored;
    const bool in_core = fck.ivalues != 0;
    // The stored-integral builders fill one Fock set.
    if (nfock != 1 && fck.nrecords > 0)
        fatalerr(1, "int_fock", "stored integrals with more than one Fock matrix", nfock, 0);
    if (in_core) {
        if (fck.nrecords > 0)
            core_builder(family, x, rhf, ncf, thr_store, thint, dc, fa, fb, da, db);
    } else if (fck.nrecords > 0) {
        if (!io::is_open(unit_numbq))
            fatalerr(1, "int_fock", "stored integral files are not open", fck.nrecords, 0);
        for (int unit = unit_numbq; unit <= unit_int62; ++unit)
            io::rewind_unit(unit);
        DiskPass pass;
        std::int64_t read = 0;
        while (read < fck.nrecords) {
            read_pass_header(pass);
            read += pass.nblk;
            const bool last = read >= fck.nrecords;
            disk_builder(family, x, rhf, ncf, pass, last, thr_store, thint, dc, fa, fb, da, db);
        }
    }
    IntFockState& st = intfock_state();
    st.stored_cpu += cputime() - t_cpu0;
    st.stored_elapsed += walltime() - t_wall0;
    const FckBlk& blk = fckblk();
    if (in_core) {
        minutes_line("  Timie for in-core Fock builder: cpu=", st.stored_cpu, st.stored_elapsed);
    } else {
        minutes_line("  Timie for on-disk Fock builder: cpu=", st.stored_cpu, st.stored_elapsed);
        minutes_line("  Timie for reading fromdisk   1  : cpu=", blk.read_cpu[0], blk.read_elapsed[0]);
        for (std::size_t k = 1; k < 4; ++k)
            minutes_line(std::string(31, ' ') + std::to_string(k + 1) + "  : cpu=", blk.read_cpu[k],
                         blk.read_elapsed[k]);
        io::write_line(timing_unit, "");
    }
    // Stored super-blocks without a quartet to keep count here too: the
    // recomputed pass skips them, and the two counts make the task's.
    free_line(" no of stored       blocks=", fck.ncovered);
    rule();
}

// Pair-index table, density-maximum table and function-to-shell map of a
// new build.
void start_build(bool rhf, std::int64_t ncf, const InxTable& inx, std::span<const double> dc,
                 std::span<const double> da, std::span<const double> db)
{
    IntFockState& st = intfock_state();
    const std::int64_t ncs = intctl().ncs;
    st.ncf = ncf;
    st.ncs = ncs;
    st.ipairs = getimem(ncf * ncf);
    trindx(ncf, i4view(st.ipairs, ncf * ncf));
    st.idens = getmem(ncs * ncs);
    st.imap = getimem(ncf);
    const std::span<double> table = work_span(st.idens, ncs * ncs);
    const I4View map = i4view(st.imap, ncf);
    if (rhf) {
        densmax(inx, ncf, ncs, dc, table, map);
        return;
    }
    // The screening of an open shell weighs with the mean of the two spin
    // densities' magnitudes.
    const std::int64_t nt = ncf * (ncf + 1) / 2;
    const std::int64_t iabs = getmem(nt);
    const std::span<double> both = work_span(iabs, nt);
    densabs(nt, da, db, both);
    for (double& x : both)
        x *= 0.5;
    densmax(inx, ncf, ncs, both, table, map);
    retmem(1);
}

// The kernel of one recomputed block, chosen by size, Fock sets and spin.
struct KernelArgs {
    FockFamily family;
    double x;
    bool rhf;
    std::int64_t nfock, ncf;
    std::span<const double> dc, da, db;
    std::span<double> fa, fb;
    I4View pairs;
};

void contract_block(const KernelArgs& k, FockSquares* squares, const Calcint2Result& r,
                    const std::vector<std::int32_t>& labels)
{
    const std::int64_t nq = r.nq, nc = r.ncomp, ng = r.ngc;
    const std::span<const std::int32_t> all(labels);
    const std::span<const std::int32_t> offsets = all.first(std::size_t(4 * nq * ng));
    const std::span<const std::int32_t> sizes = all.subspan(std::size_t(4 * nq * ng), 4);
    const std::span<const std::int32_t> counts = all.subspan(std::size_t(4 * nq * ng + 4), std::size_t(nq));
    const std::span<const double> values = work_span(r.ibuf, nq * nc * ng);
    if (squares != nullptr) {
        hfkernel(k.family, k.x, *squares, values, nq, ng, nc, offsets, sizes, counts);
        return;
    }
    hfkernel(k.family, k.x, k.rhf, k.nfock, k.ncf, values, k.fa, k.fb, k.da, k.db, k.dc, k.pairs, nq, ng, nc, offsets, sizes,
             counts);
}

void recomputed_pass(const KernelArgs& k, std::int64_t nblocks, const InxTable& inx, double thint,
                     const I4View& labels, std::int64_t first, std::int64_t gran, double t_cpu0)
{
    IntFockState& st = intfock_state();
    mmark();
    const double pass_cpu0 = cputime();
    const double pass_wall0 = walltime();

    std::string code = "fock";
    intblk().where = code;
    // Without exchange only the Coulomb contributions need estimating.
    intctl().screen = k.family == FockFamily::pure ? "coul" : "fock";
    zerointstat("fock");

    int present = 0;
    tstival("ftc0", present);
    if (present == 0)
        setival("ftc0", 0);
    const bool ftc = igetival("ftc0") != 0;
    const std::int64_t lo = first == 0 ? 1 : first;
    const std::int64_t hi = first == 0 ? nblocks : first + gran - 1;
    I4View ftc_list;
    if (ftc && nblocks > 0)
        ftc_list = i4view(igetival("nftcbl4"), nblocks);

    const std::span<const double> dens = work_span(st.idens, st.ncs * st.ncs);
    // A closed shell gathers in squares, written into the packed matrices
    // at the end of the call. A later slice of the build goes on in the
    // same squares if the matrix still holds what they wrote; otherwise
    // they start again from the matrix as it is.
    std::optional<FockSquares>& squares = st.squares;
    if (!k.rhf) {
        squares.reset();
    } else if (lo <= hi) {
        if (squares && squares->ncf() == k.ncf && squares->nfock() == k.nfock && squares->written_to(k.fa))
            squares->set_density(k.da);
        else
            squares.emplace(k.ncf, k.nfock, k.da, k.fa);
    }
    std::vector<std::int32_t> block_labels;
    std::int64_t recalculated = 0;
    double calcint_wall = 0.0;
    for (std::int64_t i = lo; i <= hi; ++i) {
        std::int32_t b = std::int32_t(i);
        if (ftc) {
            // A slice may reach past the list, as past the super-blocks of
            // a task without FTC: such a position gives nothing.
            if (i > nblocks) {
                ++recalculated;
                continue;
            }
            ielemx(ftc_list, i, b);
        }
        if (stored_block(i, b))
            continue;
        ++recalculated;
        std::int32_t more = 0;
        do {
            Calcint2Result r;
            std::int32_t iend = 0;
            const double w0 = walltime();
            calcint2(b, inx, thint, dens, code, labels, r, more, iend);
            calcint_wall += walltime() - w0;
            if (iend == -1)
                break;
            if (r.ncomp <= 0)
                continue;
            // The integrals lie above the pool's top: nothing may be
            // reserved until the kernel has read them.
            const std::int64_t nlab = 4 * r.nq * r.ngc + 4 + r.nq;
            block_labels.resize(std::size_t(nlab));
            for (std::int64_t m = 0; m < nlab; ++m)
                block_labels[std::size_t(m)] = labels.get(m + 1);
            contract_block(k, squares ? &*squares : nullptr, r, block_labels);
        } while (more != 0);
    }
    if (squares && lo <= hi) {
        squares->write_to(k.fa);
        if (first == 0)
            squares.reset();
    }
    retmark();
    const double pass_cpu = cputime() - pass_cpu0;
    const double pass_wall = walltime() - pass_wall0;

    // The integrals' CPU time is their share of the pass's elapsed time:
    // the process clock is a system call, and reading it around every
    // block cost more than the smaller blocks themselves.
    const double share = pass_wall > 0.0 ? std::min(1.0, calcint_wall / pass_wall) : 0.0;
    st.calcint_cpu += pass_cpu * share;
    st.calcint_elapsed += calcint_wall;

    prtintstat(thint, pass_cpu, pass_cpu0 - t_cpu0, "fock");
    st.pass_cpu += pass_cpu;
    st.pass_elapsed += pass_wall;
    minutes_line("  Timie for rec.int+Fock builder: cpu=", st.pass_cpu, st.pass_elapsed);
    minutes_line("  Timie for recalculating inetg.: cpu=", st.calcint_cpu, st.calcint_elapsed);
    free_line(" no of recalculated blocks=", recalculated);
    rule();
}

} // namespace

IntFockState& intfock_state()
{
    static IntFockState state;
    return state;
}

void int_fock(std::int32_t idft, double ax, std::int64_t nblocks, std::int64_t nfock, bool rhf, std::int64_t ncf,
              const InxTable& inx, double thint, std::span<const double> dc, std::span<double> fa,
              std::span<double> fb, std::span<const double> da, std::span<const double> db, const I4View& labels,
              std::int64_t first, std::int64_t gran)
{
    if (nfock < 1)
        fatalerr(1, "int_fock", "number of Fock matrices below 1", nfock, 0);
    const FockFamily family = fock_family(idft, ax);
    // The multi-set kernels contract with one density and fill one matrix
    // per set: an open shell would lose its beta matrix and exchange.
    if (!rhf && nfock > 1)
        fatalerr(1, "int_fock", "open-shell Fock build with more than one Fock matrix", nfock, 0);
    if (ncf < 1)
        fatalerr(1, "int_fock", "no basis functions", ncf, 0);
    const std::int64_t nt = ncf * (ncf + 1) / 2;
    check_matrix(dc.size(), nt);
    check_matrix(fa.size(), nt * nfock);
    check_matrix(da.size(), nt * nfock);
    if (!rhf) {
        check_matrix(fb.size(), nt);
        check_matrix(db.size(), nt);
    }

    FckBlk& blk = fckblk();
    blk.read_cpu.fill(0.0);
    blk.read_elapsed.fill(0.0);
    const double t_cpu0 = cputime();
    const double t_wall0 = walltime();

    intblk().where = "    ";
    zerointstat("    ");

    const std::string scftype = inttask().scftype;
    rule();
    free_line(" In the int_fock routine : scf type is ", scftype);
    free_line("   ");
    if (full_direct(scftype)) {
        blk.phase = 0;
        blk.last_stored = 0;
    }

    IntFockState& st = intfock_state();
    if (blk.start != 0) {
        blk.start = 0;
        st.squares.reset();
        start_build(rhf, ncf, inx, dc, da, db);
        if (!full_direct(scftype))
            stored_part(family, ax, rhf, nfock, ncf, thint, dc, fa, fb, da, db, t_cpu0, t_wall0);
    } else if (st.ipairs == 0 || st.ncf != ncf || st.ncs != intctl().ncs) {
        fatalerr(1, "int_fock", "Fock build continued without its tables", ncf, st.ncf);
    }

    if (first < 0)
        return;
    const KernelArgs k{family, ax, rhf, nfock, ncf, dc, da, db, fa, fb, i4view(st.ipairs, ncf * ncf)};
    recomputed_pass(k, nblocks, inx, thint, labels, first, gran, t_cpu0);
}

void para_fock(std::int32_t idft, double ax, std::int64_t nblocks, std::int64_t nfock, bool rhf, std::int64_t ncf,
               const InxTable& inx, double thint, std::span<const double> dc, std::span<double> fa,
               std::span<double> fb, std::span<const double> da, std::span<const double> db, const I4View& labels,
               std::int64_t first, std::int64_t gran, std::int32_t, std::int32_t)
{
    int_fock(idft, ax, nblocks, nfock, rhf, ncf, inx, thint, dc, fa, fb, da, db, labels, first, gran);
}

} // namespace zam
