// Segmented contraction step of a quartet block: every primitive batch
// (e0|f0) of the quartets kept for one primitive quartet is added into the
// block's contracted buffers (contseg, with its accumulation kernels). The
// contraction coefficients are already in the batch.
//
// Buffers are column-major with the quartet (or the batch row) fastest:
// P(nkept, ncbra, ncket), S(nbls, ncbra, ncket). Kept lists hold 1-based
// quartet numbers, ascending, in the row order of the batch.
#pragma once

#include "integrals/blocks/blockdesc.hpp"
#include "integrals/blocks/spcont.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

// The "fock" and "shif" kernel: S(keep(h), e, f) = P(h, e, f) when first is
// true (then first becomes false), else +=, over the component region of
// the task: "fock" bra components ioffd(lmxbra)+1..ncbra times ket
// ioffd(lmxket)+1..ncket; "shif" the plain region plus the regions one
// degree up on one side only. The first call sets the words of the
// quartets not in keep to zero over that region; later calls do not touch
// them. Any other task, a kept entry outside 1..nbls or a buffer too short
// is fatal.
// ld > 0: the batch's entries lie ld words apart instead of nkept (the
// batch is a run of the rows of several primitive quartets).
void sgacc1(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
            std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep,
            std::int64_t ld = 0);

// The "fock" kernel for the batches of one call of the recurrence stage at
// once: batch k is rows starts[k] .. starts[k + 1] - 1 of P (n rows, the
// entries of P n words apart), its kept list at the same places of keep.
// Each element of S gets the batches' terms in their order, stored by the
// first batch of a block (first true), so the sums are those of one sgacc1
// call per batch.
void sgacc1_rows(bool& first, const BlockDesc& d, std::int64_t nbls, std::span<const std::int64_t> starts,
                 std::int64_t n, std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep);

// The primitive quartet of a batch as the sp-shell kernels need it: the
// primitive indices and pair counters, and the route with, for route 1,
// the pair counts of the two sides.
// For "forc" also the exponent factors (twice the exponents) of positions
// 1, 2 and 3: route 2 the doubled exponent tables of the three shells, read
// at prims.ia, ib, ic; route 1 one value per batch row.
struct SegBatch {
    LshPrims prims;
    bool route1 = false;
    std::int64_t npbra = 0, npket = 0;
    std::span<const double> xa, xb, xc;
};

// The "forc" kernels: four sections R(nbls, ncbra, ncket, s) one after the
// other (ncbra, ncket of the descriptors), section 1 the batch, sections
// 2, 3, 4 the batch times fa, fb, fc. With eb = ioffd(lmxbra)+1 and
// et = ioffd(lsbra) (ket fb, ft likewise), section 1 covers [eb, et] x
// [fb, ft], sections 2 and 3 [eb, ncbra] x [fb, ft], section 4 [eb, et] x
// [fb, ncket]. Members by route (x: one fa, fb, fc for the batch; s: one per
// row), by block (f: every quartet kept, row h is quartet h; otherwise the
// kept list) and by call (s: store, a: add). The store members with a
// complement list also write zeros into the listed quartets at every point
// of the sections they write; sgacc4sf stores when first is true (then
// first becomes false) and adds otherwise. Kept or complement entries
// outside 1..nbls and buffers too short are fatal.
void sgacc4xfs(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
               std::span<double> r, double fa, double fb, double fc);
void sgacc4xfa(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
               std::span<double> r, double fa, double fb, double fc);
void sgacc4xs(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const std::int32_t> complement, std::span<const std::int32_t> keep,
              double fa, double fb, double fc);
void sgacc4xa(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const std::int32_t> keep, double fa, double fb, double fc);
void sgacc4sf(bool& first, const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const double> fa, std::span<const double> fb,
              std::span<const double> fc);
void sgacc4ss(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const std::int32_t> complement, std::span<const std::int32_t> keep,
              std::span<const double> fa, std::span<const double> fb, std::span<const double> fc);
void sgacc4sa(const BlockDesc& d, std::int64_t nbls, std::int64_t nkept, std::span<const double> p,
              std::span<double> r, std::span<const std::int32_t> keep, std::span<const double> fa,
              std::span<const double> fb, std::span<const double> fc);

// The ascending numbers 1..nbls that are not in keep.
std::vector<std::int32_t> complement_of(std::int64_t nbls, std::span<const std::int32_t> keep);

// The dispatcher, once per primitive quartet with at least one kept
// quartet: the task kernel adds the batch into s, then, for a block with
// sp shells, contlsh1 (route 1) or contlsh2 adds the parts of the s
// functions into the sp-split buffers of intblk().buf (a "fock" block on
// route 2 takes both in one pass, contfock2). Every kernel of the
// call sees the caller's flag, and a kernel that ran clears it. "forc"
// adds into the four sections at s with the kernels above, "hess" into the
// ten sections at s with those of hessacc.hpp (route 2 in two passes when
// the sections reach the named cache size "cach"); blocks of either with
// sp shells are fatal. Another task code runs only the sp kernels.
void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep,
             const SegBatch& batch);

// The same without the primitive quartet, for blocks without sp shells and
// task codes without exponent factors; anything else ends the run.
void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep);

} // namespace zam
