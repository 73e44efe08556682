// Choice of the recursion order of a general block: for one primitive
// combination, `recdir2` (route 2) and `recdir1` (route 1) form the
// survivors' recursion vectors as the weighted-centre routines do
// (wcentre.hpp), estimate how many decimal digits the default order (the side
// with the larger level sum built first) would lose, and switch to the other
// order when that exceeds the digits the integral threshold leaves. The
// general selectors call them instead of wvec2/wvec1 for blocks that did not
// pass the precision test.
#pragma once

#include "integrals/blocks/wcentre.hpp"

#include <cstdint>
#include <string_view>

namespace zam {

// The order chosen, in the form the recurrence stage takes it (recur.hpp):
// mode 1 or 2 builds the bra (mla = lstot - 2, mlb = lsket - 2), mode 3 or 4
// the ket (mla = lsbra - 2, mlb = lstot - 2); 1 and 3 when the built side's
// pair holds an sp shell.
struct RecOrder {
    std::int32_t mode = 0;
    std::int32_t mla = 0;
    std::int32_t mlb = 0;
};

// Reads the integral threshold of the task (int_options.hpp) and the named
// reals boa_max (bra-side default) or doc_max (ket-side default). Writes the
// three vectors and the ratio: zeta/eta for a bra-side order, eta/zeta for a
// ket-side one (route 1: one per survivor). The n survivors are added to the
// stable or the unstable counter of the integral statistics (blockctl.hpp):
// kept in the default order, or switched.
RecOrder recdir2(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra, const PairSideData& ket,
                 const Survivors& surv, std::span<const double> rpqinv, const RecurBlock& blk, std::string_view where,
                 const WvecData& out);
RecOrder recdir1(std::int64_t n, std::int64_t k, std::int64_t l, const PairSideData& bra, const PairSideData& ket,
                 const Survivors& surv, std::span<const double> rpqinv, const RecurBlock& blk, std::string_view where,
                 const WvecData& out);

} // namespace zam
