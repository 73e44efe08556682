// Block ordering driver (see blkorder.hpp). The kernels compute the result
// column of a function quartet themselves (ijklpos), so no position table
// is kept in the work array; the pair-vector rows are the only scratch.
#include "integrals/blkorder.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "integrals/blkcopy.hpp"
#include "integrals/blockctl.hpp"
#include "integrals/blocksizes.hpp"
#include "integrals/hrr.hpp"

#include <algorithm>
#include <string_view>

namespace zam {

namespace {

// Turns the summed-level integrals of a quartet block into the ordered block result. A block that
// needs no horizontal transfer is only reordered by blkcopy, with the sp-split buffers supplying
// the s parts; another block has its pair vectors spread over the rows and goes through blkhrr.
// Sizes and buffer positions come from the shared intblk state, and the transfer road also needs
// the positions in orderbufs, so both must be filled before blkorder is called. Combinations
// neither road covers end the run through missing.
[[noreturn]] void missing(std::string_view name)
{
    fatalerr(1, name, " not available in this build", 0, 0);
}

// The count multiplies the rows of every buffer, so it must agree with how the kernels filled
// them. A code not listed gives one row per quartet.
std::int64_t components_of(std::string_view code)
{
    if (code == "shif")
        return 6;
    if (code == "forc")
        return 9;
    if (code == "hess")
        return 45;
    return 1;
}

// A view of an sp-split buffer, empty when the block has no sp shell (the
// copy kernel then never reads it).
std::span<const double> split_view(bool used, std::int64_t index, std::int64_t words)
{
    return used ? std::span<const double>(work_span(index, words)) : std::span<const double>{};
}

} // namespace

// One static instance serves all callers; a position set through the reference is seen by the next
// blkorder call.
OrderBuffers& orderbufs()
{
    static OrderBuffers state;
    return state;
}

void blkorder(std::int64_t nbls, std::int64_t ncbra, std::int64_t ncket, std::int64_t npbra, std::int64_t npket,
              std::int64_t ngcq)
{
    const IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const KernelBuffers& kb = blk.buf;
    const OrderBuffers& ob = orderbufs();
    const std::string_view code = std::string_view(blk.where).substr(0, 4);
    // ncbra and ncket are strides into the summed-level buffer here, while the kernels take theirs
    // from the descriptors; a mismatch would read the wrong columns.
    if (nbls < 1 || ngcq < 1 || ncbra != d.ncbra || ncket != d.ncket)
        fatalerr(1, "blkorder", " block sizes do not match the descriptors", nbls, ngcq);
    const std::int64_t ncomp = components_of(code);
    const std::int64_t nrow = ncomp * nbls;
    const std::int64_t ncrtq = d.ncrtq;
    const std::int64_t sumwords = nrow * ncbra * ncket;
    // The shift result starts behind one single-component result of nbls ncrtq ngcq words, which
    // it leaves untouched: 10 quartets, 9 columns and one slice put it 90 words into contrbuf.
    const std::int64_t dest = code == "shif" ? kb.contrbuf + nbls * ncrtq * ngcq : kb.contrbuf;

    // The transfer is skipped only when both pairs have their summed level equal to their highest
    // shell level; one pair that differs is enough to require it.
    const bool transfer = !(d.lmxbra == d.lsbra && d.lmxket == d.lsket);
    if (!transfer) {
        if (code == "hess")
            missing("blkcopy of second derivatives");
        const std::int64_t tbra = cumcomp(d.lmxbra), tket = cumcomp(d.lmxket);
        // A pair without an sp shell also falls to the first buffer here, but split_view then
        // passes an empty span.
        const std::int64_t ibra = d.lpbra == 2 ? kb.ibsp2 : kb.ibsp1;
        const std::int64_t iket = d.lpket == 2 ? kb.ibsp4 : kb.ibsp3;
        // Matters only for two sp shells, one in each pair; the last branch is the pair of shells
        // 1 and 3.
        const std::int64_t ipair = d.lsp24 == 1   ? kb.ibsp24
                                   : d.lsp23 == 1 ? kb.ibsp23
                                   : d.lsp14 == 1 ? kb.ibsp14
                                                  : kb.ibsp13;
        // A basis never mixes sp shells with general contraction: one slice.
        const std::span<const double> b = split_view(d.lpbra > 0, ibra, nrow * tbra * ncket);
        const std::span<const double> k = split_view(d.lpket > 0, iket, nrow * ncbra * tket);
        const std::span<const double> p = split_view(d.nlsh == 2, ipair, nrow);
        // Slices lie one after another in both buffers, nrow ncrtq words apart in the result and
        // sumwords apart in the source.
        for (std::int64_t g = 0; g < ngcq; ++g)
            blkcopy(d, nrow, work_span(dest + g * nrow * ncrtq, nrow * ncrtq),
                    work_span(kb.ibsum + g * sumwords, sumwords), b, k, p, tbra);
        return;
    }

    if (code == "forc")
        missing("forcprep");
    if (code == "hess")
        missing("blkhess");
    if (d.nlsh > 0)
        missing(d.nlsh == 1 ? "blksp1" : d.nlsh == 2 ? "blksp2" : d.nlsh == 3 ? "blksp3" : "blksp4");

    const std::int64_t ipvbra = getmem(3 * nrow);
    const std::int64_t ipvket = getmem(3 * nrow);
    const std::span<double> pvbra = work_span(ipvbra, 3 * nrow);
    const std::span<double> pvket = work_span(ipvket, 3 * nrow);
    const I4View qbra = i4view(ob.ibqbra, nbls);
    const I4View qket = i4view(ob.ibqket, nbls);
    const std::span<const double> abv = work_span(ob.ibabv, 3 * npbra);
    const std::span<const double> cdv = work_span(ob.ibcdv, 3 * npket);
    for (std::int64_t q = 1; q <= nbls; ++q) {
        const std::int64_t p = qbra.get(q), s = qket.get(q);
        // Both pair numbers are 1-based and index the vector tables directly below, so they are
        // checked first.
        if (p < 1 || p > npbra || s < 1 || s > npket)
            fatalerr(1, "blkorder", " pair of a quartet out of range", p, s);
        for (std::int64_t c = 1; c <= ncomp; ++c) {
            // The components of a quartet are adjacent rows and share its pair vectors: with 6
            // components, quartet 2 fills rows 7 to 12.
            const std::int64_t r = (q - 1) * ncomp + c;
            for (std::int64_t i = 0; i < 3; ++i) {
                pvbra[std::size_t(r - 1 + i * nrow)] = abv[std::size_t(p - 1 + i * npbra)];
                pvket[std::size_t(r - 1 + i * nrow)] = cdv[std::size_t(s - 1 + i * npket)];
            }
        }
    }
    const HrrSizes z = hrrsizes(d);
    // The two scratch areas are sized for one slice and used again by each.
    const std::span<double> w = work_span(ob.ibtrk, z.wwords(nrow));
    const std::span<double> t = work_span(ob.ibtrb, z.twords(nrow, ncket));
    for (std::int64_t g = 0; g < ngcq; ++g)
        blkhrr(d, work_span(dest + g * nrow * ncrtq, nrow * ncrtq), work_span(kb.ibsum + g * sumwords, sumwords), w,
               t, nrow, pvbra, pvket);
    // Gives back the two pair-vector blocks; pvbra and pvket must not be used after this.
    retmem(2);
}

} // namespace zam
