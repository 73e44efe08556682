// Sorting of the pair lists of a blocking (see srtpairs.hpp). Shells, pairs
// and list positions are 1-based.
#include "integrals/setup/srtpairs.hpp"

#include "core/errors.hpp"
#include "core/vectors.hpp"

namespace zam {

void srtpairs(std::int64_t n, std::span<const double> v, std::int64_t m, std::int64_t ncol, const I4View& count,
              const I4View& lists)
{
    if (std::int64_t(v.size()) < n * n)
        fatalerr(1, "srtpairs", "Schwarz table too short", std::int64_t(v.size()), n * n);
    const auto value = [&](std::int32_t pair) {
        const PackedIndex shells = unpackij(pair);
        if (shells.i > n)
            fatalerr(1, "srtpairs", "shell pair beyond the table", pair, n);
        return v[std::size_t((shells.j - 1) * n + shells.i - 1)];
    };
    for (std::int64_t k = 1; k <= ncol; ++k) {
        const std::int64_t last = count.get(k) - 1;
        if (last <= 0)
            continue;
        // Adjacent exchanges that never swap equal values: the order of
        // equal pairs is part of the result (the density screening stops at
        // the first pair that fails, so ties must stay reproducible).
        bool swapped = true;
        while (swapped) {
            swapped = false;
            for (std::int64_t s = 1; s <= last; ++s) {
                const std::int64_t here = (s - 1) * m + k;
                const std::int64_t next = s * m + k;
                const std::int32_t p1 = lists.get(here);
                const std::int32_t p2 = lists.get(next);
                if (value(p2) > value(p1)) {
                    lists.set(here, p2);
                    lists.set(next, p1);
                    swapped = true;
                }
            }
        }
    }
}

} // namespace zam
