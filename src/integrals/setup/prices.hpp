// Prices of the super-blocks of a blocking: an operation count of the
// recursions per Cartesian integral and the cost of the whole super-block,
// which the storage decisions of the task set-up weigh. Counts are 64-bit:
// the recursion count of one super-block passes 2^31 already for (ff|ff)
// with twenty primitives per shell.
#pragma once

#include "core/pool.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The shells of one quartet class as the price model sees them: type codes
// (1..13), primitive counts and extra general contractions, bra pair first.
struct PriceShells {
    std::array<std::int32_t, 4> type{};
    std::array<std::int64_t, 4> prims{};
    std::array<std::int32_t, 4> gcon{};
};

struct QuartetPrice {
    std::int64_t recursion = 0; // Rc, the recursion count of one quartet
    std::int64_t nfunc = 0;     // N, Cartesian integrals per quartet
    std::int64_t price = 0;     // price per integral
};

QuartetPrice quartet_price(const PriceShells& shells);

// Extremes of the prices and costs over all super-blocks.
struct PriceRange {
    std::int64_t minprice = 1000000;
    std::int64_t maxprice = 0;
    double mincost = 1.0e20;
    double maxcost = 0.0;
};

// Prices every super-block s = I(I-1)/2 + J of the blocking from the shells
// of the first pair of each pair block: price(s) (4-byte integers) and
// cost(s) = price nq N; lists them on the output unit `iout` when
// iprn > 3; returns the extremes.
PriceRange blkprice(const InxTable& inx, const PairBlocks& blocks, const I4View& nsub, std::int32_t iprn,
                    const I4View& price, std::span<double> cost);

} // namespace zam
