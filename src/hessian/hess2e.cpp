// The two-electron Hessian terms: drivers, block workers and the pass
// batching of the first-order Fock build (see hess2e.hpp).
#include "hessian/hess2e.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "cphf/direct.hpp"
#include "cphf/rspctl.hpp"
#include "gradient/derutil.hpp"
#include "gradient/forc2e.hpp"
#include "hessian/dersym.hpp"
#include "hessian/hess2kern.hpp"
#include "hessian/hessfiles.hpp"
#include "hessian/hessprint.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr std::int64_t memory_reserve = 1'000'000;

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

InxTable shell_table(std::int32_t ictr, std::int64_t ncs)
{
    return InxTable(i4view(ictr, inx_words * ncs));
}

void storage_line(int iout, const IntPrep& prep)
{
    if (prep.scftype != "full-direct")
        io::write_line(iout, "Integral calculation is " + prep.scftype +
                                 (igetival("incore") >= 1 ? " with core storage" : " with disk storage"));
}

// One block as the kernels see it: the labels copied out of the label
// array (the integrals lie above the pool's top and must not be disturbed
// by a reservation), values from `offset` words past the block's index.
struct BlockCopy {
    std::vector<std::int32_t> labels;
    DerBlock view(const Calcint2Result& r, const I4View& lab, std::int64_t per, std::int64_t offset)
    {
        const std::int64_t n = 4 * r.nq * r.ngc;
        labels.resize(std::size_t(n + 4));
        for (std::int64_t m = 0; m < n + 4; ++m)
            labels[std::size_t(m)] = lab.get(m + 1);
        DerBlock b;
        b.nq = r.nq;
        b.ng = r.ngc;
        b.ni = r.ncomp;
        b.X = work_span(r.ibuf + offset, per * r.nq * r.ncomp * r.ngc);
        b.L1 = std::span<const std::int32_t>(labels).first(std::size_t(n));
        for (std::size_t s = 0; s < 4; ++s)
            b.sizes[s] = labels[std::size_t(n) + s];
        return b;
    }
};

// Every block of super-blocks first..last of the task in force, part by
// part, handed to use(result) when it holds values.
template <class Use>
void block_loop(std::int64_t first, std::int64_t last, const InxTable& inx, double thr,
                std::span<const double> screen, const std::string& task, const I4View& labels, Use&& use)
{
    for (std::int64_t b = first; b <= last; ++b) {
        std::int32_t more = 0;
        do {
            std::string code = task;
            intblk().where = code;
            Calcint2Result r;
            std::int32_t iend = 0;
            calcint2(b, inx, thr, screen, code, labels, r, more, iend);
            if (iend == -1)
                break;
            if (r.ncomp <= 0 || r.nq <= 0)
                continue;
            use(r);
        } while (more != 0);
    }
}

std::pair<std::int64_t, std::int64_t> block_range(std::int64_t nblk, std::int64_t first, std::int64_t count)
{
    if (first == 0)
        return {1, nblk};
    return {first, first + count - 1};
}

// The second-derivative block loop: one kernel per block by wavefunction.
void hess2eblk(std::int32_t idft, double ax, bool rhf, std::int64_t first, std::int64_t last, const InxTable& inx,
               double thr, std::span<const double> screen, const I4View& labels, std::span<const double> D,
               std::span<const double> Db, std::span<double> H, std::span<const std::int32_t> map, std::int64_t na,
               std::int32_t nsym)
{
    const std::int32_t printh = igetival("printh");
    intctl().screen = "forc";
    HessSink sink{H, na, nsym, {}};
    if (nsym > 0)
        sink.images = i4view(igetival("SymNuPr1"), na * nsym);
    BlockCopy copy;
    block_loop(first, last, inx, thr, screen, "hess", labels, [&](const Calcint2Result& r) {
        const DerBlock S = copy.view(r, labels, 45, 9 * r.nq * r.ncomp * r.ngc);
        if (idft == 0) {
            if (printh >= 5)
                d2print(S, map, thr);
            if (rhf)
                d2con_rhf(S, D, thr, map, sink, idft, ax);
            else
                d2con_uhf(S, D, Db, thr, map, sink, idft, ax);
        } else if (ax == 0.0) {
            if (rhf)
                d2con_coul(S, D, thr, map, sink);
            else
                d2con_coulu(S, D, Db, thr, map, sink);
        } else if (rhf) {
            d2con_rhf(S, D, thr, map, sink, idft, ax);
        } else {
            d2con_uhf(S, D, Db, thr, map, sink, idft, ax);
        }
    });
}

// The first-order Fock block loop of all-atom passes and open shells.
void fderblk(std::int32_t idft, double ax, bool rhf, std::int64_t first_block, std::int64_t last_block,
             const InxTable& inx, double thr, std::span<const double> screen, const I4View& labels,
             std::span<const double> D, std::span<const double> Db, const FdPass& pass,
             std::span<const std::int32_t> map)
{
    const std::int32_t printh = igetival("printh");
    intctl().screen = "2pde";
    BlockCopy copy;
    block_loop(first_block, last_block, inx, thr, screen, "forc", labels, [&](const Calcint2Result& r) {
        const DerBlock X = copy.view(r, labels, 9, 0);
        if (idft == 0) {
            if (printh >= 5)
                prtderint(X, thr);
            if (rhf)
                fdcon_rhf(X, D, pass, map);
            else
                fdcon_uhf(X, D, Db, pass, map);
        } else if (ax == 0.0) {
            if (rhf)
                fdcon_coul(X, D, pass, map);
            else
                fdcon_ucoul(X, D, Db, pass, map);
        } else if (rhf) {
            fdcon_hyb(X, D, ax, pass, map);
        } else {
            fdcon_uhyb(X, D, Db, ax, pass, map);
        }
    });
}

// The block loop of a closed-shell Hartree-Fock pass of unique atoms.
void fderblksym(std::int32_t idft, bool rhf, std::int64_t first_block, std::int64_t last_block, const InxTable& inx,
                double thr, std::span<const double> screen, const I4View& labels, std::span<const double> D,
                const FdPass& pass, std::span<const std::int32_t> map, std::span<const std::int32_t> listrea,
                std::int64_t na, std::int32_t nsym, std::int64_t ncf)
{
    constexpr std::array<std::array<std::int32_t, 3>, 7> code_signs{{
        {-1, +1, +1},
        {+1, -1, +1},
        {+1, +1, -1},
        {-1, -1, +1},
        {-1, +1, -1},
        {+1, -1, -1},
        {-1, -1, -1},
    }};
    const I4View codes = i4view(igetival("nsyo"), nsym);
    std::vector<std::array<std::int32_t, 3>> signs;
    for (std::int32_t k = 1; k <= nsym; ++k) {
        const std::int32_t code = codes.get(k);
        if (code < 1 || code > 7)
            fatalerr(1, "fderblksym", "symmetry operation code out of range", code, k);
        signs.push_back(code_signs[std::size_t(code - 1)]);
    }
    const FdSym sym{listrea, i4view(igetival("SymFunPr"), 7 * ncf), i4view(igetival("SymNuPr1"), na * nsym), na, nsym,
                    signs};
    const std::int32_t printh = igetival("printh");
    intctl().screen = "2pde";
    BlockCopy copy;
    block_loop(first_block, last_block, inx, thr, screen, "forc", labels, [&](const Calcint2Result& r) {
        if (idft != 0)
            return;
        const DerBlock X = copy.view(r, labels, 9, 0);
        if (printh >= 5)
            prtderint(X, thr);
        if (rhf)
            fdcon_sym(X, D, pass, map, sym);
    });
}

std::vector<std::int32_t> int_list(std::int64_t index, std::int64_t n)
{
    std::vector<std::int32_t> out(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    if (n > 0) {
        const I4View v = i4view(index, n);
        for (std::int64_t k = 1; k <= n; ++k)
            out[std::size_t(k - 1)] = v.get(k);
    }
    return out;
}

// The memory report of fderbatch, and the end through the memory check.
[[noreturn]] void fder_memory_stop(std::int64_t need, std::int64_t free)
{
    const int iout = igetival("iout");
    const std::array<io::FmtValue, 1> l1{" not enough memory to handle one atom in Fder"};
    io::write_line(iout, io::list_directed(l1));
    const std::array<io::FmtValue, 4> l2{" needed =", need, " available =", free};
    io::write_line(iout, io::list_directed(l2));
    const std::array<io::FmtValue, 2> l3{" increase declared memory by  =", need - free};
    io::write_line(iout, io::list_directed(l3));
    para_stop();
    free_form(iout, " stopped because of memory problem in hess2e1");
    flushunit(iout);
    // Through the fatal report, with the exit status of every memory check.
    memcheck(std::min(free, need - 1), need, 7, "hess2e1");
    fatalerr(1, "hess2e1", "stopped because of memory problem in hess2e1", need, free);
}

// Sets up the integral task of a Hessian term. The Hessian's block limit
// (option `limi`, 2,000,000 words by default) is as long as the whole
// default work array: blocks sized to it did not fit beside what the run
// holds, and the run stopped in the set-up or overflowed the work array
// inside the first large block. When the limit reaches past what is free
// beside the `beside` words the caller takes after the set-up (or past
// `cap`, the part of the work array the caller leaves to the blocks), this
// task is set up with the limit lowered to that room (the option keeps its
// value for the tasks after it): smaller blocks, the same sums. A room too
// small for a block of one quartet ends the run in the set-up, with the
// words needed and available ("Memory problem").
IntPrep hessian_intprep(std::int32_t ictr, double thr, std::int32_t kind, std::int64_t beside,
                        std::int64_t cap = std::numeric_limits<std::int64_t>::max())
{
    const MemStat m = memstat();
    const std::int64_t room = std::min(m.length - m.top - beside, cap);
    IntOpt& opt = intopt();
    const std::int32_t limit = opt.limxmem;
    // A twentieth of the room is kept back for the set-up's own tables and
    // the label array.
    if (limit >= room - room / 20)
        opt.limxmem = std::int32_t(std::clamp<std::int64_t>(room - room / 20, 1, limit));
    const IntPrep prep = intprep(ictr, rspprt().ncache, intopt().iprn, thr, kind, 0);
    opt.limxmem = std::max(limit, opt.limxmem);
    return prep;
}

// The second-derivative task runs with the precision test of every block
// on. The fixed recursion order, which a basis rated stable (`stab` 1)
// gets for every block, serves the energy and the gradient; but the second
// derivatives come out of the batch weighted by products of twice the
// exponents, which cancel to values many orders smaller, and with a 1s
// core beside a d shell on the same atom the fixed order left the term
// wrong from the seventh digit (N2 6-31G*: 5e-7 of 5.3), different in a
// turned frame, and the Hessian completed by symmetry with translational
// sums as large (BF3 6-31G*: 1.3e-6). The test sends only the blocks that
// need it the careful way (no measurable cost on benzene 6-31G*). Any
// other `stab` is kept; an integral card's `stab=1` cannot be told from
// the rating and gives way here too.
class PrecisionTestOn {
public:
    PrecisionTestOn() : stab_(igetival("stab"))
    {
        if (stab_ == 1)
            setival("stab", -1);
    }
    PrecisionTestOn(const PrecisionTestOn&) = delete;
    PrecisionTestOn& operator=(const PrecisionTestOn&) = delete;
    ~PrecisionTestOn() { setival("stab", stab_); }

private:
    std::int32_t stab_;
};

} // namespace

FderBatch fderbatch(std::int32_t mode, bool rhf, std::int64_t nat_total, std::int64_t ntri)
{
    const std::int64_t first_free = getmem(0);
    retmem(1);
    const std::int64_t lcore = igetival("lcore");
    const std::int64_t free = lcore - first_free - memory_reserve;
    const bool symmetry_step = named_or_zero("nsym") > 0 && mode == 0;
    std::int64_t need = (rhf ? 6 : 9) * ntri;
    if (symmetry_step)
        need += 6 * ntri;
    if (need > free)
        fder_memory_stop(need, free);
    std::int64_t nper = symmetry_step ? (free - 6 * ntri) / (3 * ntri) - 1 : free / (3 * ntri) - 1;
    if (!rhf)
        nper /= 2;
    nper = std::min(std::max<std::int64_t>(nper, 0), nat_total);
    if (nat_total <= 0)
        return {0, 0};
    if (nper == 0)
        fder_memory_stop(need, free);
    const std::int64_t npass = (nat_total + nper - 1) / nper;
    nper = (nat_total + npass - 1) / npass;
    return {npass, nper};
}

void scalepairu(std::int64_t ncf, std::int64_t nat, std::span<double> FA, std::span<double> FB, double factor)
{
    const std::int64_t sets = 3 * nat;
    std::int64_t k = 0;
    for (std::int64_t i = 1; i <= ncf; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            const double f = j < i ? factor : 2.0 * factor;
            for (std::int64_t s = 0; s < sets; ++s, ++k) {
                FA[std::size_t(k)] *= f;
                FB[std::size_t(k)] *= f;
            }
        }
}

void hess2ework(std::int32_t idft, double ax, bool rhf, std::int64_t nblk, const InxTable& inx, std::int64_t /*ntri*/,
                double thr, std::span<const double> screen, std::span<const std::int32_t> map,
                std::span<const double> D, std::span<const double> Db, std::span<double> H, const I4View& labels,
                std::int64_t first, std::int64_t count)
{
    const double t0 = cputime();
    const std::int32_t printh = igetival("printh");
    const std::int32_t nsym = std::int32_t(named_or_zero("nsym"));
    intblk().where = "hess";
    zerointstat("hess");
    const auto [b1, b2] = block_range(nblk, first, count);
    const std::int64_t na = basdim().na;
    hess2eblk(idft, ax, rhf, b1, b2, inx, thr, screen, labels, D, Db, H, map, na, nsym);
    if (printh >= 2) {
        free_form(6, " HESSIAN with Tr{ D0*G(D0,g2) } contributions");
        prthess(H, na, thr, " contr. no=1 : Tr{D0*G(D0,g2) } ");
    }
    prtintstat(thr, cputime() - t0, 0.0, "hess");
}

void fockder2e(std::int32_t idft, double ax, bool rhf, std::int64_t nblk, const InxTable& inx, std::int64_t ntri,
               double thr, std::int64_t first, std::int64_t last, std::span<const std::int32_t> listrea,
               bool all_atoms, std::span<const double> screen, std::span<const std::int32_t> map,
               std::span<const double> D, std::span<const double> Db, std::span<double> F1, std::span<double> F1B,
               const I4View& labels, std::int64_t first_block, std::int64_t count)
{
    const double t0 = cputime();
    const std::int32_t printh = igetival("printh");
    const std::int32_t nsym = std::int32_t(named_or_zero("nsym"));
    intblk().where = "forc";
    zerointstat("forc");
    const auto [b1, b2] = block_range(nblk, first_block, count);
    const FdPass pass{F1, F1B, first, last};
    if (rhf && !all_atoms)
        fderblksym(idft, rhf, b1, b2, inx, thr, screen, labels, D, pass, map, listrea, basdim().na, nsym,
                   basdim().ncf);
    else
        fderblk(idft, ax, rhf, b1, b2, inx, thr, screen, labels, D, Db, pass, map);
    const std::int64_t nat = last - first + 1;
    if (printh >= 3) {
        if (rhf) {
            free_form(6, " Derivative Fock after G(D0,g1)");
            prfder(F1, nat, ntri, thr);
        } else {
            free_form(6, " Alpha derivative Fock after G(D0,g1)");
            prfder(F1, nat, ntri, thr);
            free_form(6, " Beta derivative Fock after G(D0,g1)");
            prfder(F1B, nat, ntri, thr);
        }
    }
    prtintstat(thr, cputime() - t0, 0.0, "forc");
}

void hess2e2(std::int32_t idft, double ax, bool rhf, std::int32_t ictr)
{
    const SavedIntegralSettings saved;
    const PrecisionTestOn careful;
    const int iout = igetival("iout");
    const double thr = rgetrval("threg2");
    const BasDim& dims = basdim();
    const std::int64_t na = dims.na, ncf = dims.ncf, ncs = dims.ncs;
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    // Beside the blocks: the screening table and the function-to-shell map.
    const IntPrep prep = hessian_intprep(ictr, thr, 4, ncs * ncs + ncf / 2 + 1);
    storage_line(iout, prep);
    para_hessatm(rspprt().ncache, 4, std::int32_t(prep.nblocks));

    const InxTable inx = shell_table(ictr, ncs);
    const std::int64_t nlab = std::max<std::int64_t>(1, prep.maxlab_blk);
    const I4View labels = i4view(getimem(nlab), nlab);
    const std::span<const double> D = work_span(igetival("ldensi"), ntri);
    const std::span<const double> Db = rhf ? std::span<const double>() : work_span(igetival("ldensB"), ntri);
    const std::span<double> H = work_span(igetival("lhess"), 9 * na * na);
    intblk().where = "hess";

    const std::span<double> table = work_span(getmem(ncs * ncs), ncs * ncs);
    const I4View shells = i4view(getimem(ncf), ncf);
    if (rhf) {
        densmax(inx, ncf, ncs, D, table, shells);
    } else {
        const std::span<double> sum = work_span(getmem(ntri), ntri);
        for (std::int64_t k = 0; k < ntri; ++k)
            sum[std::size_t(k)] = D[std::size_t(k)] + Db[std::size_t(k)];
        densmax(inx, ncf, ncs, sum, table, shells);
        retmem(1);
    }
    retmem(1);
    // The early exits of the quartet screening compare with the square of
    // the largest density factor, 6 d^2 for the product factor of "forc".
    const double dmax2 = intctl().dens_max2;
    intctl().dens_max2 = 36.0 * dmax2 * dmax2;

    std::vector<std::int32_t> map(static_cast<std::size_t>(ncf));
    get_center(ncs, ncf, inx, map);

    const double cpu0 = cputime();
    const double wall0 = walltime();
    para_hess2e(idft, ax, rhf, prep.nblocks, inx, ntri, thr, table, map, D, Db, H, labels);
    io::writef(iout, "('Master CPU time for 2e-2nd deriv.integ. =',F8.2,' Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);
    retmem(1);
    retmem(1);
    for (double& h : H)
        h *= thr;
}

void hess2e1(std::int32_t idft, double ax, bool rhf, std::int32_t ictr)
{
    const int iout = igetival("iout");
    const BasDim& dims = basdim();
    const std::int64_t na = dims.na, ncf = dims.ncf, ncs = dims.ncs;
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const InxTable inx = shell_table(ictr, ncs);
    bool all_atoms = true;
    double cpu0 = 0.0, wall0 = 0.0;
    {
        const SavedIntegralSettings saved;
        const double thr = rgetrval("thref1");
        // Beside the blocks: the two screening tables, the function-to-shell
        // map and, for an open shell, the density sum; the first-order Fock
        // matrices take what is free but the reserve of fderbatch, which is
        // what the blocks get.
        const std::int64_t tables = 2 * ncs * ncs + ncf / 2 + 1 + (rhf ? 0 : ntri);
        const IntPrep prep = hessian_intprep(ictr, thr, 3, tables, memory_reserve - tables);
        storage_line(iout, prep);
        const std::int64_t nlab = std::max<std::int64_t>(1, prep.maxlab_blk);
        const I4View labels = i4view(getimem(nlab), nlab);
        const std::span<const double> D = work_span(igetival("ldensi"), ntri);
        const std::span<const double> Db = rhf ? std::span<const double>() : work_span(igetival("ldensB"), ntri);
        intblk().where = "forc";

        const std::int64_t n2 = ncs * ncs;
        const std::span<double> table = work_span(getmem(2 * n2), 2 * n2);
        const I4View shells = i4view(getimem(ncf), ncf);
        if (rhf) {
            densmax(inx, ncf, ncs, D, table.first(std::size_t(n2)), shells);
        } else {
            const std::span<double> sum = work_span(getmem(ntri), ntri);
            for (std::int64_t k = 0; k < ntri; ++k)
                sum[std::size_t(k)] = D[std::size_t(k)] + Db[std::size_t(k)];
            densmax(inx, ncf, ncs, sum, table.first(std::size_t(n2)), shells);
            retmem(1);
        }
        rddirect(69, 1, n2, table.subspan(std::size_t(n2)));
        retmem(1);
        // The early exits of the quartet screening compare with the square
        // of the largest density factor, at most 6 max|D| max|C|.
        const double dmax = std::sqrt(intctl().dens_max2);
        double cmax = 0.0;
        for (std::int64_t k = n2; k < 2 * n2; ++k)
            cmax = std::max(cmax, std::fabs(table[std::size_t(k)]));
        intctl().dens_max2 = 36.0 * dmax * dmax * cmax * cmax;

        std::vector<std::int32_t> map(static_cast<std::size_t>(ncf));
        get_center(ncs, ncf, inx, map);

        const std::int64_t natunq = igetival("natunq");
        const std::vector<std::int32_t> listunq = int_list(igetival("listunq"), natunq);
        const std::vector<std::int32_t> listrea = int_list(igetival("listrea"), na);
        const FderBatch all = fderbatch(idft, rhf, na, ntri);
        const FderBatch uniq = fderbatch(idft, rhf, natunq, ntri);
        all_atoms = !(rhf && idft == 0 && uniq.npass < all.npass);
        const std::int64_t total = all_atoms ? na : natunq;
        const FderBatch batch = all_atoms ? all : uniq;

        io::write_line(iout, "");
        const std::string head = idft == 0 ? "Fder will be calculated in " : "HF  contributions to Fder will be calculated in ";
        if (batch.npass == 1)
            io::write_line(iout, head + "1 pass");
        else
            io::writef(iout, "(A,I2,' passes')", head, batch.npass);
        io::write_line(iout, "");
        flushunit(iout);

        cpu0 = cputime();
        wall0 = walltime();
        std::vector<std::int32_t> records(static_cast<std::size_t>(total));
        for (std::int64_t k = 0; k < total; ++k)
            records[std::size_t(k)] = all_atoms ? std::int32_t(k + 1) : listunq[std::size_t(k)];
        std::vector<std::array<std::int64_t, 2>> passes(static_cast<std::size_t>(batch.npass));
        batchrng(total, batch.nper, batch.npass, passes);

        for (std::int64_t k = 0; k < batch.npass; ++k) {
            const auto [first, last] = passes[std::size_t(k)];
            const std::int64_t nat = last - first + 1;
            io::writef(iout, "('  Constructing G(D0,g1) matrices ',I3,' time for ',I3,' atoms')", k + 1, nat);
            io::write_line(iout, "");
            flushunit(iout);
            const std::int64_t n = 3 * nat * ntri;
            const std::span<double> F1 = work_span(getmem(n), n);
            zerovec(F1, n);
            std::span<double> F1B;
            if (!rhf) {
                F1B = work_span(getmem(n), n);
                zerovec(F1B, n);
            }
            para_fockder(idft, ax, rhf, prep.nblocks, inx, ntri, thr, first, last, listrea, all_atoms, table, map,
                         D, Db, F1, F1B, labels);
            if (rhf)
                fockscal(ncf, 3 * nat, F1, thr);
            else
                scalepairu(ncf, nat, F1, F1B, thr);
            const std::span<double> buf = work_span(getmem(3 * ntri), 3 * ntri);
            wrderbat(61, ntri, first, last, F1, buf, records);
            if (!rhf)
                wrderbat(71, ntri, first, last, F1B, buf, records);
            retmem(1);
            if (!rhf)
                retmem(1);
            retmem(1);
        }
        retmem(1);
        retmem(1);

        const std::int32_t nsym = std::int32_t(named_or_zero("nsym"));
        if (idft == 0 && nsym != 0) {
            const I4View codes = i4view(igetival("nsyo"), nsym);
            const I4View funpr = i4view(igetival("SymFunPr"), 7 * ncf);
            const I4View nupr = i4view(igetival("SymNuPr1"), na * nsym);
            for (const int unit : {61, 71}) {
                if (unit == 71 && rhf)
                    break;
                if (all_atoms)
                    dersymavg(unit, std::int32_t(igetival("ngener")), ncf, ntri, na, codes, funpr, nupr);
                else
                    dersymgen(unit, 0, nsym, ncf, ntri, na, codes, funpr, nupr, listunq);
            }
        }
    }
    io::writef(iout, "('Master CPU time for 2e-1st deriv.integ. =',F8.2,' Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);
}

} // namespace zam
