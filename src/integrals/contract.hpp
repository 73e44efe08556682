// Segmented contraction step of a quartet block: every primitive batch
// (e0|f0) of the quartets kept for one primitive quartet is added into the
// block's contracted buffers (contseg, with its accumulation kernels). The
// contraction coefficients are already in the batch.
//
// Buffers are column-major with the quartet (or the batch row) fastest:
// P(nkept, ncbra, ncket), S(nbls, ncbra, ncket). Kept lists hold 1-based
// quartet numbers, ascending, in the row order of the batch.
#pragma once

#include "integrals/blockdesc.hpp"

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

// The dispatcher, once per primitive quartet with at least one kept
// quartet. Derivative tasks and blocks with sp shells end the run as not
// available in this build; another task code does nothing.
void contseg(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::span<double> s, std::span<const std::int32_t> keep);

} // namespace zam
