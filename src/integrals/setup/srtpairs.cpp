// Sorting of the pair lists of a blocking (see srtpairs.hpp). Shells, pairs
// and list positions are 1-based.
#include "integrals/setup/srtpairs.hpp"

#include "core/errors.hpp"
#include "core/vectors.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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
    // Descending by value, equal values in their given order: the order of
    // equal pairs is part of the result (the density screening stops at
    // the first pair that fails, so ties must stay reproducible). A stable
    // sort gives the order of adjacent exchanges that never swap equal
    // values, each value looked up once; a column with a NaN, which no
    // sort order holds, keeps those exchanges.
    struct Entry {
        double value;
        std::int32_t pair;
    };
    std::vector<Entry> column;
    for (std::int64_t k = 1; k <= ncol; ++k) {
        const std::int64_t entries = count.get(k);
        if (entries <= 1)
            continue;
        column.clear();
        bool ordered = true;
        for (std::int64_t s = 1; s <= entries; ++s) {
            const std::int32_t pair = lists.get((s - 1) * m + k);
            column.push_back({value(pair), pair});
            ordered = ordered && !std::isnan(column.back().value);
        }
        if (ordered) {
            std::stable_sort(column.begin(), column.end(),
                             [](const Entry& a, const Entry& b) { return a.value > b.value; });
        } else {
            bool swapped = true;
            while (swapped) {
                swapped = false;
                for (std::size_t s = 1; s < column.size(); ++s)
                    if (column[s].value > column[s - 1].value) {
                        std::swap(column[s], column[s - 1]);
                        swapped = true;
                    }
            }
        }
        for (std::int64_t s = 1; s <= entries; ++s)
            lists.set((s - 1) * m + k, column[std::size_t(s - 1)].pair);
    }
}

} // namespace zam
