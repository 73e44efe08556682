// Recurrence stage of a quartet block: for one primitive combination (one
// bra primitive pair with one ket primitive pair) `xferblk` builds the
// summed-level integrals (e0|f0) of every kept quartet of the block, e over
// the bra components of degrees 0..lsbra-1 and f over the ket components of
// degrees 0..lsket-1, from a Boys start, a vertical recurrence on the side
// chosen by the mode and an electron transfer to the other side. The
// contraction step of the block loop sums the result over primitives.
//
// Buffers and per-quartet inputs are views into the work array that the
// block selector reserves and fills; their layouts are those of
// recur_kernels.hpp. After a call OUT holds, for every quartet (L' the
// task-adjusted total level, dbra' and dket' the adjusted depths):
//   - OUT(q, 1, 1);
//   - the column OUT(q, e, 1) for e up to degree dbra' + 1 in modes 1, 2, 3;
//   - the row OUT(q, 1, f) for f up to degree dket' + 1 in modes 1, 3, 4;
//   - every pair with degree(e) >= lmxbra - 1, degree(f) >= lmxket - 1 and
//     degree(e) + degree(f) <= L' - 1 (from the transfer, which writes after
//     the copies).
// Nothing else of OUT is defined; debug builds fill the buffers with NaN
// first, so that a read of an undefined value shows in every result it
// reaches.
#pragma once

#include "integrals/blocks/blockdesc.hpp"
#include "integrals/blocks/recur_kernels.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Block descriptors that the stage reads. lmxbra and lmxket are the values
// the block loop holds (lowered by 1 for "forc" and by 2 for "hess", never
// below 1); lstot, lsbra and lsket carry the raise of derivative tasks.
struct RecurBlock {
    std::int32_t lstot = 0;
    std::int32_t lsbra = 0;
    std::int32_t lsket = 0;
    std::int32_t lmxbra = 0;
    std::int32_t lmxket = 0;
    std::int32_t lpbra = 0;  // sp pattern of the bra pair (0: no sp shell); read by the order choice
    std::int32_t lpket = 0;
    std::int32_t iroute = 0; // 1: exponent factors per quartet; any other value: shared
};

// The fields above from the descriptors of the block in progress, as the
// block loop holds them (the caller lowers lmxbra and lmxket there).
RecurBlock recur_block(const BlockDesc& desc, std::int32_t iroute);

// Per-quartet inputs of one primitive combination (the rows follow the
// kept-quartet list). "1|n" marks a factor that is one value on the shared
// route and one per quartet on route 1.
struct RecurInput {
    std::span<const double> targ; // Boys argument T, nkept
    std::span<const double> pref; // prefactor, nkept
    std::span<const double> rhz;  // rho/zeta = eta/(zeta+eta), 1|n
    std::span<const double> rhe;  // rho/eta = zeta/(zeta+eta), 1|n
    std::span<const double> hz;   // n/(2 zeta), n = 1, 2, ...; route 1 nkept per n
    std::span<const double> he;   // n/(2 eta)
    std::span<const double> pa;   // bra recursion centre to P, nkept x 3
    std::span<const double> qc;   // ket recursion centre to Q, nkept x 3
    std::span<const double> wp;   // W - P, nkept x 3
    std::span<const double> wq;   // W - Q, nkept x 3
    std::span<const double> xv;   // transfer vector, nkept x 3
    std::span<const double> xr;   // zeta/eta (modes 1, 2) or eta/zeta (modes 3, 4), 1|n
    std::span<const double> xe;   // N_i(k)/(2 eta), 3 per component (route 1: nkept x 3 per component,
                                  // or empty: the transfer forms it from the first row of he)
};

struct RecurBuffers {
    std::span<double> vrr; // V, nkept x m1 x m2
    std::span<double> xfr; // transfer workspace, nkept x nxfr
    std::span<double> out; // OUT, nkept x ncbra x ncket
};

// Total level and recursion depths after the task adjustment: "shif" and
// "forc" build one level less, "hess" two; any other code none.
struct RecurAdjust {
    std::int32_t lprime = 0;
    std::int32_t dbra = 0;
    std::int32_t dket = 0;
};
RecurAdjust recur_adjust(std::string_view where, std::int32_t lstot, std::int32_t dbra, std::int32_t dket);

// Transfer workspace per quartet for a block: the larger of the two
// step-array layouts, sum over s = 1..lsket (resp. lsbra) of
// ncumd(lstot - s + 1) ncumd(s).
std::int64_t recur_xfrsize(std::int32_t lstot, std::int32_t lsbra, std::int32_t lsket);

// The stage for the nkept kept quartets of one primitive combination. m1 is
// the order stride of V, m2 bounds its components, nxfr is the workspace per
// quartet; dbra, dket and mode as the block driver or the recursion-order
// choice set them: modes 1 and 2 build the bra and transfer to the ket
// (mode 1 adds a short ket recurrence for an sp shell in the bra pair),
// modes 3 and 4 the mirror image; any other value acts as 1. Levels that do
// not belong together or buffers too small for them end the run.
void xferblk(const RecurBlock& blk, std::string_view where, const RecurInput& in, const RecurBuffers& buf,
             std::int64_t nkept, std::int64_t m1, std::int64_t m2, std::int64_t nxfr, std::int32_t dbra,
             std::int32_t dket, std::int32_t mode);

} // namespace zam
