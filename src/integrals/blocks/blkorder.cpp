// Block ordering driver (see blkorder.hpp). The kernels compute the result
// column of a function quartet themselves (ijklpos), so no position table
// is kept in the work array; the pair-vector rows are the only scratch.
#include "integrals/blocks/blkorder.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blkcopy.hpp"
#include "integrals/blocks/blksp.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/blocks/hrrd.hpp"
#include "integrals/blocks/hrrhess.hpp"
#include "integrals/blocks/memcontr.hpp"

#include <algorithm>
#include <string_view>

namespace zam {

namespace {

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

// The sp kernel of the block, with the sp-split buffers of intblk().buf and
// the transfer buffers that memcontr reserved (contrbufs()).
void sp_transfer(const BlockDesc& d, std::int64_t nrow, std::span<double> r, std::span<const double> sum,
                 std::span<double> trk, std::span<double> trb, std::span<const double> pvbra,
                 std::span<const double> pvket)
{
    const KernelBuffers& kb = intblk().buf;
    const std::array<std::int64_t, 15>& cb = contrbufs().cbuf;
    const std::int64_t tbra = cumcomp(d.lmxbra), tket = cumcomp(d.lmxket);
    const std::int64_t ncbra = d.ncbra, ncket = d.ncket;
    const std::int64_t tc1 = cumcomp(d.klvl[0]), tc2 = cumcomp(d.klvl[1]);
    const bool a = d.lpbra == 1 || d.lpbra == 3, b = d.lpbra == 2 || d.lpbra == 3;
    const bool c = d.lpket == 1 || d.lpket == 3, e = d.lpket == 2 || d.lpket == 3;
    // Only the splits of the block's sp positions are viewed.
    auto view = [&](bool used, std::int64_t index, std::int64_t cols) {
        return split_view(used, index, nrow * cols);
    };
    SpSplits in;
    in.sp1 = view(a, kb.ibsp1, tbra * ncket);
    in.sp2 = view(b, kb.ibsp2, tbra * ncket);
    in.sp3 = view(c, kb.ibsp3, ncbra * tket);
    in.sp4 = view(e, kb.ibsp4, ncbra * tket);
    in.sp12 = view(a && b, kb.ibsp12, ncket);
    in.sp34 = view(c && e, kb.ibsp34, ncbra);
    in.sp13 = view(a && c, kb.ibsp13, tbra * tket);
    in.sp14 = view(a && e, kb.ibsp14, tbra * tket);
    in.sp23 = view(b && c, kb.ibsp23, tbra * tket);
    in.sp24 = view(b && e, kb.ibsp24, tbra * tket);
    in.sp123 = view(a && b && c, kb.ibsp123, tket);
    in.sp124 = view(a && b && e, kb.ibsp124, tket);
    in.sp134 = view(a && c && e, kb.ibsp134, tbra);
    in.sp234 = view(b && c && e, kb.ibsp234, tbra);
    in.sp1234 = view(a && b && c && e, kb.ibsp1234, 1);
    // Slot 10 of memcontr (1-based): ibtr3.
    SpWork w;
    w.trk = trk;
    w.trb = trb;
    w.tr3 = c || e ? work_span(cb[9], nrow * tc1 * tc2 * tket) : std::span<double>{};
    switch (d.nlsh) {
    case 1:
        blksp1(d, nrow, r, sum, in, w, pvbra, pvket);
        break;
    case 2:
        blksp2(d, nrow, r, sum, in, w, pvbra, pvket);
        break;
    case 3:
        blksp3(d, nrow, r, sum, in, w, pvbra, pvket);
        break;
    default:
        blksp4(d, nrow, r, sum, in, w, pvbra, pvket);
        break;
    }
}

// A gradient block that needs the transfer: forcprep, then blkhrrd per
// slice on the derivatives at ibsum with the integrals at ibder0.
void gradient_transfer(const BlockDesc& d, std::int64_t nbls, std::int64_t npbra, std::int64_t npket,
                       std::int64_t ngcq, std::int64_t dest)
{
    const KernelBuffers& kb = intblk().buf;
    const OrderBuffers& ob = orderbufs();
    // The force driver splits sp shells before a gradient task.
    if (d.nlsh != 0)
        fatalerr(1, "blkorder", " sp shells in a gradient block", d.nlsh, 0);
    ForcPrep lists;
    I4View* arrays[8] = {&lists.lzab, &lists.lnzab, &lists.lzcd, &lists.lnzcd,
                         &lists.nzab, &lists.nnzab, &lists.nzcd, &lists.nnzcd};
    for (int i = 0; i < 8; ++i) {
        const std::int64_t n = i < 4 ? 3 * nbls : 3;
        *arrays[i] = i4view(getimem(n), n);
    }
    forcprep(9, nbls, npbra, npket, i4view(ob.ibqbra, nbls), i4view(ob.ibqket, nbls),
             work_span(ob.ibabv, 3 * npbra), work_span(ob.ibcdv, 3 * npket), lists);
    const std::int64_t nrow = 9 * nbls;
    const HrrSizes z = hrrsizes(d);
    const std::span<double> w = work_span(ob.ibtrk, z.wwords(nrow + nbls));
    const std::span<double> t = work_span(ob.ibtrb, z.twords(nrow + nbls, d.ncket));
    const std::int64_t plain = nbls * d.ncbra * d.ncket;
    for (std::int64_t g = 0; g < ngcq; ++g)
        blkhrrd(d, work_span(dest + g * nrow * d.ncrtq, nrow * d.ncrtq), work_span(kb.ibsum + g * 9 * plain, 9 * plain),
                work_span(kb.ibder0 + g * plain, plain), w, t, nbls, work_span(lists.ipvbra, 3 * nrow),
                work_span(lists.ipvket, 3 * nrow), lists);
    retmem(10);
}

// The pair-vector rows of the block: every quartet's bra-pair and ket-pair
// vectors repeated in its ncomp rows; nrow x 3 each, reserved bra first.
std::array<std::int64_t, 2> pair_rows(std::int64_t nbls, std::int64_t ncomp, std::int64_t npbra, std::int64_t npket)
{
    const OrderBuffers& ob = orderbufs();
    const std::int64_t nrow = ncomp * nbls;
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
        if (p < 1 || p > npbra || s < 1 || s > npket)
            fatalerr(1, "blkorder", " pair of a quartet out of range", p, s);
        for (std::int64_t c = 1; c <= ncomp; ++c) {
            const std::int64_t r = (q - 1) * ncomp + c;
            for (std::int64_t i = 0; i < 3; ++i) {
                pvbra[std::size_t(r - 1 + i * nrow)] = abv[std::size_t(p - 1 + i * npbra)];
                pvket[std::size_t(r - 1 + i * nrow)] = cdv[std::size_t(s - 1 + i * npket)];
            }
        }
    }
    return {ipvbra, ipvket};
}

// A second-derivative block that needs the transfer: blkhess per slice on
// the three orders of the derivative step, first derivatives into the
// first region of the result and second derivatives into the second.
void hessian_transfer(const BlockDesc& d, std::int64_t nbls, std::int64_t npbra, std::int64_t npket,
                      std::int64_t ngcq)
{
    const KernelBuffers& kb = intblk().buf;
    const OrderBuffers& ob = orderbufs();
    const auto [ipvbra, ipvket] = pair_rows(nbls, 45, npbra, npket);
    const std::int64_t nrow = 45 * nbls;
    const HrrSizes z = hrrsizes(d);
    const std::span<double> w = work_span(ob.ibtrk, z.wwords(55 * nbls));
    const std::span<double> t = work_span(ob.ibtrb, z.twords(55 * nbls, d.ncket));
    const std::int64_t plain = nbls * d.ncbra * d.ncket;
    const std::int64_t second = kb.contrbuf + 9 * nbls * d.ncrtq * ngcq;
    for (std::int64_t g = 0; g < ngcq; ++g)
        blkhess(d, work_span(kb.contrbuf + g * 9 * nbls * d.ncrtq, 9 * nbls * d.ncrtq),
                work_span(second + g * nrow * d.ncrtq, nrow * d.ncrtq),
                work_span(kb.ibder2 + g * 45 * plain, 45 * plain), work_span(kb.ibder1 + g * 9 * plain, 9 * plain),
                work_span(kb.ibder0 + g * plain, plain), w, t, nbls, work_span(ipvbra, 3 * nrow),
                work_span(ipvket, 3 * nrow));
    retmem(2);
}

} // namespace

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
    if (nbls < 1 || ngcq < 1 || ncbra != d.ncbra || ncket != d.ncket)
        fatalerr(1, "blkorder", " block sizes do not match the descriptors", nbls, ngcq);
    const std::int64_t ncomp = components_of(code);
    const std::int64_t nrow = ncomp * nbls;
    const std::int64_t ncrtq = d.ncrtq;
    const std::int64_t sumwords = nrow * ncbra * ncket;
    const std::int64_t dest = code == "shif" ? kb.contrbuf + nbls * ncrtq * ngcq : kb.contrbuf;

    // The Hessian driver splits sp shells as the force driver does; the
    // derivative orderings carry no sp parts.
    if (code == "hess" && d.nlsh != 0)
        fatalerr(1, "blkorder", " sp shells in a second-derivative block", d.nlsh, 0);
    const bool transfer = !(d.lmxbra == d.lsbra && d.lmxket == d.lsket);
    if (!transfer && code == "hess") {
        // Both orders are reorderings: the second derivatives into the
        // second region, and the first derivatives into the first, which
        // the consumers read with them.
        const std::int64_t plain = nbls * ncbra * ncket;
        const std::int64_t second = kb.contrbuf + 9 * nbls * ncrtq * ngcq;
        for (std::int64_t g = 0; g < ngcq; ++g) {
            blkcopy(d, 45 * nbls, work_span(second + g * 45 * nbls * ncrtq, 45 * nbls * ncrtq),
                    work_span(kb.ibder2 + g * 45 * plain, 45 * plain), {}, {}, {}, cumcomp(d.lmxbra));
            blkcopy(d, 9 * nbls, work_span(kb.contrbuf + g * 9 * nbls * ncrtq, 9 * nbls * ncrtq),
                    work_span(kb.ibder1 + g * 9 * plain, 9 * plain), {}, {}, {}, cumcomp(d.lmxbra));
        }
        return;
    }
    if (!transfer) {
        const std::int64_t tbra = cumcomp(d.lmxbra), tket = cumcomp(d.lmxket);
        const std::int64_t ibra = d.lpbra == 2 ? kb.ibsp2 : kb.ibsp1;
        const std::int64_t iket = d.lpket == 2 ? kb.ibsp4 : kb.ibsp3;
        const std::int64_t ipair = d.lsp24 == 1   ? kb.ibsp24
                                   : d.lsp23 == 1 ? kb.ibsp23
                                   : d.lsp14 == 1 ? kb.ibsp14
                                                  : kb.ibsp13;
        // A basis never mixes sp shells with general contraction: one slice.
        const std::span<const double> b = split_view(d.lpbra > 0, ibra, nrow * tbra * ncket);
        const std::span<const double> k = split_view(d.lpket > 0, iket, nrow * ncbra * tket);
        const std::span<const double> p = split_view(d.nlsh == 2, ipair, nrow);
        for (std::int64_t g = 0; g < ngcq; ++g)
            blkcopy(d, nrow, work_span(dest + g * nrow * ncrtq, nrow * ncrtq),
                    work_span(kb.ibsum + g * sumwords, sumwords), b, k, p, tbra);
        return;
    }

    if (code == "forc") {
        gradient_transfer(d, nbls, npbra, npket, ngcq, dest);
        return;
    }
    if (code == "hess") {
        hessian_transfer(d, nbls, npbra, npket, ngcq);
        return;
    }

    const auto [ipvbra, ipvket] = pair_rows(nbls, ncomp, npbra, npket);
    const std::span<double> pvbra = work_span(ipvbra, 3 * nrow);
    const std::span<double> pvket = work_span(ipvket, 3 * nrow);
    const HrrSizes z = hrrsizes(d);
    const std::span<double> w = work_span(ob.ibtrk, z.wwords(nrow));
    const std::span<double> t = work_span(ob.ibtrb, z.twords(nrow, ncket));
    if (d.nlsh > 0) {
        // A basis never mixes sp shells with general contraction: the whole
        // block is one slice.
        if (ngcq != 1)
            fatalerr(1, "blkorder", " sp shells in a generally contracted block", ngcq, d.nlsh);
        sp_transfer(d, nrow, work_span(dest, nrow * ncrtq), work_span(kb.ibsum, sumwords), w, t, pvbra, pvket);
    } else {
        for (std::int64_t g = 0; g < ngcq; ++g)
            blkhrr(d, work_span(dest + g * nrow * ncrtq, nrow * ncrtq), work_span(kb.ibsum + g * sumwords, sumwords),
                   w, t, nrow, pvbra, pvket);
    }
    retmem(2);
}

} // namespace zam
