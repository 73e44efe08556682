// G(D) for the MP2 gradient (see gfock.hpp).
#include "mp2/gfock.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intstats.hpp"
#include "scf/fockfin.hpp"
#include "scf/fockkern.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

// Contracts freshly computed integrals with the given densities, block by block, into square
// working matrices that end up in the packed result. A shell-pair table made from the screening
// matrices goes with each calcint2 call, whose batches pass to hfkernel until the block reports no
// more. Scaling by the threshold comes last. The caller must have set up the integral task,
// because shell count and blocks are taken from it.
void gfock_mp2(std::int64_t nblocks, std::int64_t nfock, std::int64_t n, const InxTable& inx, double thresh,
               std::span<const double> screen, std::span<double> fock, std::span<const double> dens,
               const I4View& labels, std::int64_t first, std::int64_t count)
{
    if (nfock < 1 || n < 1)
        fatalerr(1, "gfock_mp2", "no Fock matrix to build", nfock, n);
    const std::int64_t nt = n * (n + 1) / 2;
    if (std::int64_t(fock.size()) < nt * nfock || std::int64_t(dens.size()) < nt * nfock ||
        std::int64_t(screen.size()) < nt * nfock)
        fatalerr(1, "gfock_mp2", "matrices shorter than nfock packed triangles", nt * nfock,
                 std::int64_t(std::min({fock.size(), dens.size(), screen.size()})));
    if (thresh <= 0.0)
        fatalerr(1, "gfock_mp2", "integral threshold not positive", 0, 0);
    const double t0 = cputime();
    intblk().where = "    ";

    const std::int64_t ncs = intctl().ncs;
    const std::int64_t idens = getmem(ncs * ncs);
    const std::span<double> table = work_span(idens, ncs * ncs);
    {
        // Several sets screen with the largest magnitude of each element.
        std::vector<double> largest(static_cast<std::size_t>(nt), 0.0);
        // With two sets, element k lies at 2k and 2k + 1; values of -0.3 and 0.1 there give 0.3.
        // An integral is thus judged by the set that needs it most.
        for (std::int64_t k = 0; k < nt; ++k)
            for (std::int64_t s = 0; s < nfock; ++s)
                largest[std::size_t(k)] = std::max(largest[std::size_t(k)], std::abs(screen[std::size_t(k * nfock + s)]));
        const std::int64_t imap = getimem(n);
        densmax(inx, n, ncs, largest, table, i4view(imap, n));
        // Only the function map, reserved last, is released; the shell-pair table beneath it is
        // needed until the final retmem.
        retmem(1);
    }

    mmark();
    const double t1 = cputime();
    std::string code = "fock";
    intblk().where = code;
    intctl().screen = "fock";
    zerointstat("fock");
    // first = 5 with count = 3 covers blocks 5 to 7; first = 0 ignores count, and a count of zero
    // does no block.
    const std::int64_t lo = first == 0 ? 1 : first;
    const std::int64_t hi = first == 0 ? nblocks : first + count - 1;
    // The blocks gather in square working matrices, folded into the packed
    // ones once at the end.
    FockSquares squares(n, nfock, dens, fock);
    std::vector<std::int32_t> block_labels;
    for (std::int64_t b = lo; b <= hi; ++b) {
        std::int32_t more = 0;
        do {
            Calcint2Result r;
            std::int32_t iend = 0;
            calcint2(b, inx, thresh, table, code, labels, r, more, iend);
            if (iend == -1)
                break;
            // An empty batch does not end the block: continue goes to the loop condition, which
            // asks for the next batch while more is set.
            if (r.ncomp <= 0 || r.nq <= 0)
                continue;
            // The integrals lie above the pool's top: the labels are copied
            // without reserving anything.
            const std::int64_t nq = r.nq, ng = r.ngc, nc = r.ncomp;
            // Four labels per integral position, then four lengths, then one entry per quartet.
            // For nq = 10 and ng = 2 that is 80 + 4 + 10 = 94.
            const std::int64_t nlab = 4 * nq * ng + 4 + nq;
            block_labels.resize(std::size_t(nlab));
            for (std::int64_t m = 0; m < nlab; ++m)
                block_labels[std::size_t(m)] = labels.get(m + 1);
            const std::span<const std::int32_t> all(block_labels);
            hfkernel(FockFamily::hf, 1.0, squares, work_span(r.ibuf, nq * nc * ng), nq, ng, nc,
                     all.first(std::size_t(4 * nq * ng)), all.subspan(std::size_t(4 * nq * ng), 4),
                     all.subspan(std::size_t(4 * nq * ng + 4), std::size_t(nq)));
        } while (more != 0);
    }
    squares.write_to(fock);
    retmark();
    // The package delivers integrals divided by the threshold.
    fockscal(n, nfock, fock, thresh);
    prtintstat(thresh, cputime() - t1, t1 - t0, "fock");
    retmem(1);
}

} // namespace zam
