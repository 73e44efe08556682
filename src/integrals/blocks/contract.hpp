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

namespace zam {

// The "fock" and "shif" kernel: S(keep(h), e, f) = P(h, e, f) when first is
// true (then first becomes false), else +=, over the component region of
// the task: "fock" bra components ioffd(lmxbra)+1..ncbra times ket
// ioffd(lmxket)+1..ncket; "shif" the plain region plus the regions one
// degree up on one side only. Quartets not in keep are not touched (the
// selector clears them before the first call). Any other task, a kept
// entry outside 1..nbls or a buffer too short is fatal.
void sgacc1(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
            std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep);

// The primitive quartet of a batch as the sp-shell kernels need it: the
// primitive indices and pair counters, and the route with, for route 1,
// the pair counts of the two sides.
struct SegBatch {
    LshPrims prims;
    bool route1 = false;
    std::int64_t npbra = 0, npket = 0;
};

// The dispatcher, once per primitive quartet with at least one kept
// quartet: the task kernel adds the batch into s, then, for a block with
// sp shells, contlsh1 (route 1) or contlsh2 adds the parts of the s
// functions into the sp-split buffers of intblk().buf. Every kernel of the
// call sees the caller's flag, and a kernel that ran clears it. Derivative
// tasks end the run as not available in this build; another task code runs
// only the sp kernels.
void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep,
             const SegBatch& batch);

// The same without the primitive quartet, for blocks without sp shells; a
// block with sp shells ends the run.
void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep);

} // namespace zam
