// First-order Fock matrices of the magnetic CPHF (see magfock1.hpp).
#include "nmr/magfock1.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "cphf/direct.hpp"
#include "cphf/rsphelp.hpp"
#include "cphf/rsputil.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "scf/fockstore.hpp"
#include "scf/intstore.hpp"
#include "scf/scffock.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

// The four exchange-type updates of one value in signed access, the three
// components at once. Stored values skip an update whose two indices are
// equal (a diagonal element, zeroed at the end anyway).
struct MagKernel {
    // Density and Fock matrix each hold three packed antisymmetric triangles in sequence, ntri
    // values apart. The kernel owns neither array.
    const double* d;
    double* f;
    std::int64_t ntri;
    // Set for stored integrals. The direct path leaves it off and writes diagonal elements too,
    // which fock1mag clears before it returns.
    bool skip_equal;

    // Maps 1-based indices to a 0-based place in the lower triangle, with the sign of
    // antisymmetry. (3,2) gives place 4 with +1, (2,3) the same place with -1. Equal indices get
    // +1, so the density must carry zeros on its diagonal.
    static std::int64_t pos(std::int64_t p, std::int64_t q, double& s)
    {
        if (p >= q) {
            s = 1.0;
            return p * (p - 1) / 2 + q - 1;
        }
        s = -1.0;
        return q * (q - 1) / 2 + p - 1;
    }

    void update(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t e, double x) const
    {
        // G(a, b) += D(c, e) x
        if (skip_equal && a == b)
            return;
        double sg = 0.0, sd = 0.0;
        const std::int64_t pg = pos(a, b, sg), pd = pos(c, e, sd);
        // The two signs combine: for G(1,2) and D(3,1) they are -1 and +1, so the stored G(2,1)
        // loses x D(3,1).
        const double w = sg * sd * x;
        for (std::int64_t u = 0; u < 3; ++u)
            f[u * ntri + pg] += w * d[u * ntri + pd];
    }

    // Spreads one integral (ij|kl) over the four exchange pairings; the transposed ones follow
    // from antisymmetry. There is no Coulomb term, because an integral symmetric in k and l
    // cancels against an antisymmetric density.
    void operator()(double x, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l) const
    {
        update(i, l, j, k, x);
        update(j, l, i, k, x);
        update(i, k, j, l, x);
        update(j, k, i, l, x);
    }
};

[[noreturn]] void count_mismatch(std::string_view routine, std::int64_t used, std::int64_t stored)
{
    fatalerr(1, routine, "integrals .ne. intx", used, stored);
}

// The in-core store: every value, in storage-threshold units; the values
// and quartets consumed must be those stored.
void fock1core(const MagKernel& kern, std::int64_t ncf)
{
    const FckCtl& fck = fckctl();
    std::int64_t quartets = 0;
    const std::int64_t used = walk_core_store(ncf, kern, &quartets);
    // An empty store has no counts to compare with.
    if (fck.nrecords <= 0)
        return;
    // A differing count means that values and labels ran out of step, so the matrix just built
    // cannot be used.
    if (used != fck.nvalues)
        count_mismatch("fock1core", used, fck.nvalues);
    if (quartets != fck.nlabels)
        count_mismatch("fock1core", quartets, fck.nlabels);
}

// The on-disk store, pass by pass through the store's readers; a quartet
// whose class has no value left where the threshold needs it is a damaged
// store (the reader names the file).
void fock1magst(const MagKernel& kern, std::int64_t ncf, double thrs, double thr)
{
    const std::int64_t nstblk = fckctl().nrecords;
    if (nstblk <= 0)
        return;
    if (!io::is_open(unit_numbq))
        fatalerr(1, "fock1magst", "the files of the integral store are not open", nstblk, 0);
    // Each Fock build reads the store from its beginning, so the files are rewound here; the loop
    // relies on their unit numbers being consecutive.
    for (int unit = unit_numbq; unit <= unit_int62; ++unit)
        io::rewind_unit(unit);
    DiskPass pass;
    std::int64_t read = 0;
    for (;;) {
        read_pass_header(pass);
        if (pass.nblk <= 0)
            fatalerr(1, "fock1magst", store_file(unit_numbq) + " ends before all stored blocks were read", read,
                     nstblk);
        read += pass.nblk;
        // The block count is tested before the pass is used. With 10 stored blocks, passes of 4, 4
        // and 2 end the loop normally, while 4, 4 and 4 stop at 12 before the third is added.
        if (read > nstblk)
            count_mismatch("fock1magst", read, nstblk);
        walk_disk_pass(ncf, pass, thrs, thr, kern, true);
        if (read == nstblk)
            break;
    }
}

} // namespace

// Adds one block of freshly computed integrals to f1. The values must be in units of the current
// threshold, and the caller has to clear the diagonal and scale the result afterwards.
void fock1magd(std::span<const double> buf, std::span<const double> d1, std::span<double> f1, std::int64_t ntri,
               std::int64_t ng, std::int64_t nqg, std::int64_t nfq, std::span<const std::int32_t> offsets,
               std::span<const std::int32_t> sizes, std::span<const std::int32_t> quartets)
{
    const MagKernel kern{d1.data(), f1.data(), ntri, false};
    // nfq is the block's component stride, the product of the Cartesian
    // counts: spherical shells use the first si sj sk sl components of it.
    const std::int64_t si = sizes[0], sj = sizes[1], sk = sizes[2], sl = sizes[3];
    if (si * sj * sk * sl > nfq)
        fatalerr(1, "fock1magd", " function quartets do not match the shell sizes", nfq, si * sj * sk * sl);
    for (std::int64_t g = 1; g <= ng; ++g) {
        const std::int64_t nq = quartets[std::size_t(g - 1)];
        // Groups may have fewer members than nqg, but buffer and labels are laid out for the full
        // nqg, so the size is checked against that.
        if (nq > nqg || std::int64_t(buf.size()) < ng * nfq * nqg)
            fatalerr(1, "fock1magd", " quartets of a group beyond the block", nq, nqg);
        for (std::int64_t q = 1; q <= nq; ++q) {
            // Four function offsets per quartet, members of a group together: with nqg = 3, the
            // first member of group 2 starts at 12. Offsets count the functions before the shell,
            // hence the + 1 in the loops.
            const std::size_t lab = std::size_t(4 * ((g - 1) * nqg + q - 1));
            const std::int64_t i0 = offsets[lab], j0 = offsets[lab + 1], k0 = offsets[lab + 2], l0 = offsets[lab + 3];
            // m numbers the components with l running fastest, so the nesting of the four loops
            // must match the order in buf.
            std::int64_t m = 1;
            for (std::int64_t i = i0 + 1; i <= i0 + si; ++i)
                for (std::int64_t j = j0 + 1; j <= j0 + sj; ++j)
                    for (std::int64_t k = k0 + 1; k <= k0 + sk; ++k)
                        for (std::int64_t l = l0 + 1; l <= l0 + sl; ++l, ++m) {
                            // The group index runs fastest, then the component, then the member.
                            // For ng = 2, nfq = 9, g = 2, m = 3 and q = 2 the index is 1 + 4 + 18
                            // = 23.
                            const double x = buf[std::size_t(g - 1 + ng * (m - 1) + ng * nfq * (q - 1))];
                            // Integrals are in threshold units, so this drops values below half
                            // the threshold.
                            if (std::abs(x) > 0.5)
                                kern(x, i, j, k, l);
                        }
        }
    }
}

// Adds the stored integrals first and the recomputed blocks second, both in units of thr. Since it
// accumulates, f1 must be zero when a build starts.
void fock1mag(std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr, std::span<const double> pairs,
              std::span<const double> d1, std::span<double> f1, const I4View& labels, std::int64_t first,
              std::int64_t count, std::int32_t /*stage*/)
{
    const double t0 = cputime();
    const std::int64_t ncf = igetival("ncf");
    if (ncf * (ncf + 1) / 2 != ntri || std::int64_t(d1.size()) < 3 * ntri || std::int64_t(f1.size()) < 3 * ntri)
        fatalerr(1, "fock1mag", " packed length does not fit the basis", ntri, ncf);
    // Both names compared below are 11 characters long, so the cut removes whatever follows them.
    const std::string scftype = inttask().scftype.substr(0, 11);
    FckBlk& blk = fckblk();
    double t1 = t0;
    // A fully direct run has no store, so the store's state is reset and the loop below computes
    // the blocks itself.
    if (scftype == "full-direct") {
        blk.start = 0;
        blk.last_stored = 0;
        blk.phase = 0;
    } else if (blk.start != 0) {
        const double thrs = blk.thr_stored;
        // Clearing the flag makes later calls of the same build skip the store, which would
        // otherwise be added again.
        blk.start = 0;
        const MagKernel kern{d1.data(), f1.data(), ntri, true};
        if (fckctl().ivalues != 0)
            fock1core(kern, ncf);
        else
            fock1magst(kern, ncf, thrs, thr);
        // Stored values are in units of thrs, recomputed ones in units of thr. With thrs = 1e-10
        // and thr = 1e-9, a stored sum of 20 becomes 2. This has to precede the direct loop,
        // because it rescales the whole of f1.
        if (thrs != thr)
            for (std::int64_t k = 0; k < 3 * ntri; ++k)
                f1[std::size_t(k)] *= thrs / thr;
    }
    if (scftype == "non -direct")
        t1 = cputime();
    else if (first >= 0) {
        t1 = cputime();
        intblk().where = "fock";
        // The screening kind of this loop only (see giaofock).
        const std::string screen = intctl().screen;
        intctl().screen = "cph2";
        zerointstat("fock");
        // A first of 0 selects all blocks; otherwise first = 5 and count = 3 select 5 to 7. A
        // negative first skips the loop altogether.
        const std::int64_t lo = first == 0 ? 1 : first;
        const std::int64_t hi = first == 0 ? nsbl : first + count - 1;
        std::vector<std::int32_t> lab;
        for (std::int64_t b = lo; b <= hi; ++b) {
            // Blocks held in the store were already added above.
            if (stored_block(b, b))
                continue;
            std::int32_t more = 0;
            // A block may come in several portions. A continue in this loop goes on to the test of
            // more, so an empty portion does not end the block.
            do {
                std::string code = "fock";
                Calcint2Result r;
                std::int32_t iend = 0;
                calcint2(b, inx, thr, pairs, code, labels, r, more, iend);
                if ((iend & 1) != 0)
                    break;
                if (r.ncomp < 1)
                    continue;
                // Four offsets per member, four shell sizes and one member count per group: nq = 2
                // and ngc = 3 give 24 + 4 + 2 = 30 labels.
                const std::int64_t nlab = 4 * r.nq * r.ngc + 4 + r.nq;
                lab.resize(std::size_t(nlab));
                for (std::int64_t m = 0; m < nlab; ++m)
                    lab[std::size_t(m)] = labels.get(m + 1);
                // The section starts are 1-based, hence the - 1 where they are used.
                const std::array<std::int64_t, 3> pos = labpos(r.nq, r.ngc);
                const std::span<const std::int32_t> all(lab);
                const std::span<const std::int32_t> sizes = all.subspan(std::size_t(pos[1] - 1), 4);
                if (std::int64_t(sizes[0]) * sizes[1] * sizes[2] * sizes[3] < 1)
                    continue;
                // The members (contraction combinations) follow each other
                // at the stride of the Cartesian product, r.ncomp, also
                // where spherical shells make the function quartets fewer.
                const std::int64_t nfq = r.ncomp;
                // A group is a quartet of the block, its members the
                // contraction combinations present (label section 3).
                fock1magd(work_span(r.ibuf, r.nq * nfq * r.ngc), d1, f1, ntri, r.nq, r.ngc, nfq,
                          all.subspan(0, std::size_t(4 * r.nq * r.ngc)), sizes,
                          all.subspan(std::size_t(pos[2] - 1), std::size_t(r.nq)));
            } while ((more & 1) != 0);
        }
        // The setting is shared, so any new way out of the loop has to restore it as well.
        intctl().screen = screen;
    }
    // An antisymmetric matrix has a zero diagonal; i = 3 sits at index 5 of its triangle.
    for (std::int64_t u = 0; u < 3; ++u)
        for (std::int64_t i = 1; i <= ncf; ++i)
            f1[std::size_t(u * ntri + i * (i + 1) / 2 - 1)] = 0.0;
    prtintstat(thr, cputime() - t1, t1 - t0, "fock");
}

void para_fock1mag(std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr,
                   std::span<const double> pairs, std::span<const double> d1, std::span<double> f1,
                   const I4View& labels, std::int64_t first, std::int64_t count, std::int32_t stage)
{
    fock1mag(nsbl, inx, ntri, thr, pairs, d1, f1, labels, first, count, stage);
}

void magfock1(std::int32_t idft, double ax, std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr,
              std::int32_t stage, std::span<const double> d1, std::span<double> f1, const I4View& labels)
{
    const std::int64_t ncf = igetival("ncf"), ncs = igetival("ncs");
    if (ncf * (ncf + 1) / 2 != ntri || std::int64_t(d1.size()) < 3 * ntri || std::int64_t(f1.size()) < 3 * ntri)
        fatalerr(1, "magfock1", " packed length does not fit the basis", ntri, ncf);
    // Two ncs by ncs tables for the integral screening: the first comes from the density, the
    // second is read in and must have been written before this call.
    std::vector<double> pairs(std::size_t(2 * ncs * ncs), 0.0);
    {
        std::vector<double> ds(static_cast<std::size_t>(ntri));
        // The three components are merged into one triangle, so a single screening table serves
        // them together.
        max3abs(d1, ntri, ds);
        const I4View map = i4view(getimem(ncf), ncf);
        densmax(inx, ncf, ncs, ds, std::span<double>(pairs).first(std::size_t(ncs * ncs)), map);
        retmem(1);
    }
    rddirect(69, 1, ncs * ncs, std::span<double>(pairs).subspan(std::size_t(ncs * ncs)));
    std::fill_n(f1.begin(), 3 * ntri, 0.0);
    // Tells fock1mag to include the stored integrals in this build.
    fckblk().start = 1;
    para_fock1mag(nsbl, inx, ntri, thr, pairs, d1, f1, labels, 0, 0, stage);
    // Brings the sums from threshold units back to true values, with the exchange fraction
    // included: ax = 0.2 and thr = 1e-10 give 2e-11. A zero ax means no extra factor, not zero
    // exchange.
    const double f = idft > 0 && ax != 0.0 ? ax * thr : thr;
    scal3tri(f1, ntri, f);
    const std::int64_t nsym = igetival("nsym");
    if (nsym > 0) {
        const std::int64_t ngener = igetival("ngener");
        magsym(ngener, ncf, f1.first(std::size_t(3 * ntri)), i4view(igetival("SymFunPr"), 7 * ncf),
               i4view(igetival("nsyo"), ngener));
    }
}

} // namespace zam
