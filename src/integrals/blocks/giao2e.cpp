// The GIAO transformation of block intermediates (see giao2e.hpp).
#include "integrals/blocks/giao2e.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/recindex.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace zam {

// Turns the intermediates of a GIAO block into their field derivatives, six output values for
// every source value in range. giao2e spreads the pair vectors into per-quartet runs, lists the
// intermediates with their extents and ranges, and passes them one at a time to giaok2e, which
// does the arithmetic. The block descriptor from intblk() supplies the shapes; its buffer indices
// locate the sources and are moved on to the results. The raised functions are read from the
// source itself, so its extents must reach beyond the range being transformed.
void giaok2e(std::int64_t nbls, std::int64_t ngc, std::span<const double> src, std::int64_t dE, std::int64_t dF,
             std::span<double> out, std::int64_t nE, std::int64_t nF, std::int64_t e1, std::int64_t e2,
             std::int64_t f1, std::int64_t f2, std::span<const double> w1, std::span<const double> w2,
             std::span<const double> w3, std::span<const double> w4)
{
    // The output needs six words per value, and its extents nE and nF may be smaller than dE and
    // dF: the source still carries the raised functions, the result does not.
    if (std::int64_t(src.size()) < nbls * dE * dF * ngc || std::int64_t(out.size()) < 6 * nbls * nE * nF * ngc)
        fatalerr(1, "giaok2e", "intermediate shorter than its extents", std::int64_t(src.size()), nbls * dE * dF * ngc);
    if (e2 > nE || f2 > nF || std::int64_t(w1.size()) < 3 * nbls || std::int64_t(w2.size()) < 3 * nbls ||
        std::int64_t(w3.size()) < 3 * nbls || std::int64_t(w4.size()) < 3 * nbls)
        fatalerr(2, "giaok2e", "range beyond the output or short pair vectors", e2, nE);
    const RecIndex& rx = recindex();
    const auto in = [&](std::int64_t q, std::int64_t e, std::int64_t f, std::int64_t g) {
        return src[std::size_t(q - 1 + nbls * (e - 1 + dE * (f - 1 + dF * g)))];
    };
    for (std::int64_t g = 0; g < ngc; ++g)
        for (std::int64_t f = f1; f <= f2; ++f) {
            std::array<std::int64_t, 3> fr{};
            for (std::int64_t u = 0; u < 3; ++u) {
                // The three raised ket functions depend on f alone, so they are looked up and
                // range-checked once here rather than for every quartet.
                fr[std::size_t(u)] = rx.raise(f, u + 1);
                if (fr[std::size_t(u)] < 1 || fr[std::size_t(u)] > dF)
                    fatalerr(3, "giaok2e", "raised ket function beyond the intermediate", f, dF);
            }
            for (std::int64_t e = e1; e <= e2; ++e) {
                std::array<std::int64_t, 3> er{};
                for (std::int64_t u = 0; u < 3; ++u) {
                    er[std::size_t(u)] = rx.raise(e, u + 1);
                    // Numbers are 1-based, so dE itself is still valid; one more would read into
                    // the next ket column without leaving the span.
                    if (er[std::size_t(u)] < 1 || er[std::size_t(u)] > dE)
                        fatalerr(4, "giaok2e", "raised bra function beyond the intermediate", e, dE);
                }
                for (std::int64_t q = 1; q <= nbls; ++q) {
                    const double i0 = in(q, e, f, g);
                    const std::array<double, 3> ie{in(q, er[0], f, g), in(q, er[1], f, g), in(q, er[2], f, g)};
                    const std::array<double, 3> jf{in(q, e, fr[0], g), in(q, e, fr[1], g), in(q, e, fr[2], g)};
                    const auto w = [&](std::span<const double> v, std::int64_t u) {
                        return v[std::size_t(q - 1 + nbls * u)];
                    };
                    // Six words per quartet come first, then q, e, f, g. With nbls = 2 and nE = 4,
                    // quartet 2 of e = 2, f = 1, g = 0 starts at 6 * (1 + 2 * 1) = 18.
                    double* o = out.data() + 6 * (q - 1 + nbls * (e - 1 + nE * (f - 1 + nF * g)));
                    for (std::int64_t u = 0; u < 3; ++u) {
                        // The cyclic successors of u give the cross product its signs: for u = 0
                        // the term is w1_y I(z raised) - w1_z I(y raised), for u = 1 it is w1_z
                        // I(x raised) - w1_x I(z raised).
                        const std::int64_t u1 = (u + 1) % 3, u2 = (u + 2) % 3;
                        const double t1 = w(w1, u1) * ie[std::size_t(u2)] - w(w1, u2) * ie[std::size_t(u1)] +
                                          w(w3, u) * i0;
                        const double t2 = w(w2, u1) * jf[std::size_t(u2)] - w(w2, u2) * jf[std::size_t(u1)] +
                                          w(w4, u) * i0;
                        // Sum and difference are stored rather than the two parts: t1 = 3 and t2 =
                        // 5 give 8 and 2. Half the sum of the pair is t2 again, half the
                        // difference t1.
                        o[2 * u] = t1 + t2;
                        o[2 * u + 1] = t2 - t1;
                    }
                }
            }
        }
}

namespace {

// One intermediate of the block: where it lies, its extents before and
// after the step, and the component ranges to transform.
struct GiaoPiece {
    // Points at the index inside the block's buffers, not at a copy, so advancing it after the
    // step is what hands the result to later readers.
    std::int64_t* index;
    std::int64_t sE, sF; // source extents
    std::int64_t oE, oF; // output extents
    std::int64_t e1, e2, f1, f2;
};

} // namespace

void giao2e(std::int64_t nbls, std::int64_t dE, std::int64_t dF, std::int64_t npbra, std::int64_t npket,
            std::int64_t ngc, std::int64_t iquab, std::int64_t iqucd, std::int64_t iab, std::int64_t icd,
            std::int64_t ixab, std::int64_t ixcd)
{
    IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    KernelBuffers& kb = blk.buf;
    // An empty block returns before any index is moved, so the indices still name the sources.
    if (nbls < 1 || ngc < 1)
        return;
    // Per quartet: A - B, K - L, A x B, K x L of its two pairs.
    const std::int64_t n3 = 3 * nbls;
    const std::size_t len = std::size_t(n3);
    std::vector<double> w1(len), w2(len), w3(len), w4(len);
    {
        const I4View qbra = i4view(iquab, nbls), qket = i4view(iqucd, nbls);
        const std::span<const double> ab = work_span(iab, 3 * npbra), cd = work_span(icd, 3 * npket);
        const std::span<const double> xab = work_span(ixab, 3 * npbra), xcd = work_span(ixcd, 3 * npket);
        // The pair vectors run over pairs, the copies over quartets, so the stride changes as well
        // as the row. With npbra = 5 and nbls = 4, the y component of pair 3 for quartet 2 goes
        // from word 2 + 5 = 7 to word 1 + 4 = 5.
        for (std::int64_t q = 1; q <= nbls; ++q) {
            const std::int64_t p = qbra.get(q), s = qket.get(q);
            if (p < 1 || p > npbra || s < 1 || s > npket)
                fatalerr(1, "giao2e", " pair of a quartet out of range", p, s);
            for (std::int64_t u = 0; u < 3; ++u) {
                const std::size_t o = std::size_t(q - 1 + u * nbls);
                w1[o] = ab[std::size_t(p - 1 + u * npbra)];
                w2[o] = cd[std::size_t(s - 1 + u * npket)];
                w3[o] = xab[std::size_t(p - 1 + u * npbra)];
                w4[o] = xcd[std::size_t(s - 1 + u * npket)];
            }
        }
    }

    // The plain task's ranges on the lowered sums: the bra components from
    // the first the transfer takes to nE; eT, fT the tops of the sp ranges.
    const std::int64_t nE = d.ncbra, nF = d.ncket;
    const std::int64_t sE = d.ifbra, sF = d.ifket;
    const std::int64_t LE = cumcomp(d.lmxbra), LF = cumcomp(d.lmxket);
    // When the side has no summed levels above its highest one, the top is 1; a start sE above 1
    // then makes the range empty and giaok2e writes nothing for it.
    const std::int64_t eT = d.lmxbra == d.lsbra ? 1 : LE;
    const std::int64_t fT = d.lmxket == d.lsket ? 1 : LF;
    const std::int64_t xE = kb.nspbra, xF = kb.nspket, x4 = kb.nspmax;
    const std::int64_t LM = std::max(LE, LF);

    std::vector<GiaoPiece> pieces;
    // The summed intermediate is transformed in every block; the sp ones join it only when the
    // block has sp shells.
    pieces.push_back({&kb.ibsum, dE, dF, nE, nF, sE, nE, sF, nF});
    if (d.nlsh > 0) {
        const bool bra_a = d.lpbra == 1 || d.lpbra == 3, bra_b = d.lpbra == 2 || d.lpbra == 3;
        const bool ket_c = d.lpket == 1 || d.lpket == 3, ket_d = d.lpket == 2 || d.lpket == 3;
        const int nl = d.nlsh;
        const auto add = [&](bool runs, std::int64_t& index, std::int64_t se, std::int64_t sf, std::int64_t oe,
                             std::int64_t of, std::int64_t e1, std::int64_t e2, std::int64_t f1, std::int64_t f2) {
            if (runs)
                pieces.push_back({&index, se, sf, oe, of, e1, e2, f1, f2});
        };
        add(bra_a, kb.ibsp1, xE, dF, LE, nF, sE, eT, sF, nF);
        add(bra_b, kb.ibsp2, xE, dF, LE, nF, sE, eT, sF, nF);
        add(ket_c, kb.ibsp3, dE, xF, nE, LF, sE, nE, sF, fT);
        add(ket_d, kb.ibsp4, dE, xF, nE, LF, sE, nE, sF, fT);
        // With both bra shells of sp type only function 1 is transformed. The source extent of 4
        // leaves room for it and its three raised functions, while the output keeps just the one.
        add(nl >= 2 && d.lpbra == 3, kb.ibsp12, 4, dF, 1, nF, 1, 1, sF, nF);
        add(nl >= 2 && d.lpket == 3, kb.ibsp34, dE, 4, nE, 1, sE, nE, 1, 1);
        add(nl >= 2 && d.lsp13 == 1, kb.ibsp13, xE, xF, LE, LF, sE, eT, sF, fT);
        add(nl >= 2 && d.lsp14 == 1, kb.ibsp14, xE, xF, LE, LF, sE, eT, sF, fT);
        add(nl >= 2 && d.lsp23 == 1, kb.ibsp23, xE, xF, LE, LF, sE, eT, sF, fT);
        add(nl >= 2 && d.lsp24 == 1, kb.ibsp24, xE, xF, LE, LF, sE, eT, sF, fT);
        // These triples are laid out with the larger of the two sides' extents, x4 in the source
        // and LM in the output, but the range still stops at this side's own top, LF here and LE
        // for the bra forms below.
        add(nl >= 3 && d.lsp123 == 1, kb.ibsp123, 4, x4, 1, LM, 1, 1, sF, LF);
        add(nl >= 3 && d.lsp124 == 1, kb.ibsp124, 4, x4, 1, LM, 1, 1, sF, LF);
        add(nl >= 3 && d.lsp134 == 1, kb.ibsp134, x4, 4, LM, 1, sE, LE, 1, 1);
        add(nl >= 3 && d.lsp234 == 1, kb.ibsp234, x4, 4, LM, 1, sE, LE, 1, 1);
        add(nl == 4, kb.ibsp1234, 4, 4, 1, 1, 1, 1, 1, 1);
        // The sp intermediates are kept for one contraction combination;
        // transforming ngc of them would read and write past their buffers.
        if (ngc > 1)
            fatalerr(1, "giao2e", " sp intermediates in a generally contracted block", ngc, nl);
    }
    for (const GiaoPiece& p : pieces) {
        const std::int64_t src = nbls * p.sE * p.sF * ngc;
        const std::int64_t out = 6 * nbls * p.oE * p.oF * ngc;
        // Source and result are adjacent and do not overlap. With nbls = 2, ngc = 1, source
        // extents 10 x 4 and output extents 4 x 1, the source takes 80 words, the result the next
        // 48, and the index moves by 80. It may move only after both spans are taken, or the
        // source would be read from the wrong place.
        giaok2e(nbls, ngc, work_span(*p.index, src), p.sE, p.sF, work_span(*p.index + src, out), p.oE, p.oF, p.e1,
                p.e2, p.f1, p.f2, w1, w2, w3, w4);
        *p.index += src;
    }
}

} // namespace zam
