// Sorting the pairs of each pair block by non-increasing Schwarz value:
// small lists by hand, equal values in place, interleaved lists of a
// leading dimension, and a comparison with a stable sort for random lists.
#include "integrals/setup/srtpairs.hpp"

#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// n x n table, column by column, with V(a, b) = V(b, a) = value of the
// packed pair a(a-1)/2 + b.
std::vector<double> pair_table(std::int64_t n, const std::vector<double>& packed_values)
{
    std::vector<double> v(std::size_t(n * n), 0.0);
    std::size_t p = 0;
    for (std::int64_t a = 1; a <= n; ++a)
        for (std::int64_t b = 1; b <= a; ++b, ++p) {
            v[std::size_t((b - 1) * n + a - 1)] = packed_values[p];
            v[std::size_t((a - 1) * n + b - 1)] = packed_values[p];
        }
    return v;
}

struct Lists {
    zam::I4View count;
    zam::I4View lists;
};

// lists[k] becomes row k of an m-row table (entry (k, s) at (s - 1) m + k).
Lists make_lists(std::int64_t m, const std::vector<std::vector<std::int32_t>>& rows, std::int64_t width)
{
    zam::allocmem(10000);
    Lists l{zam::i4view(zam::getimem(m), m), zam::i4view(zam::getimem(m * width), m * width)};
    for (std::int64_t k = 1; k <= m; ++k) {
        l.count.set(k, 0);
        for (std::int64_t s = 1; s <= width; ++s)
            l.lists.set((s - 1) * m + k, -1);
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
        l.count.set(std::int64_t(k) + 1, std::int32_t(rows[k].size()));
        for (std::size_t s = 0; s < rows[k].size(); ++s)
            l.lists.set(std::int64_t(s) * m + std::int64_t(k) + 1, rows[k][s]);
    }
    return l;
}

std::vector<std::int32_t> row(const Lists& l, std::int64_t m, std::int64_t k, std::int64_t width)
{
    std::vector<std::int32_t> values;
    for (std::int64_t s = 1; s <= width; ++s)
        values.push_back(l.lists.get((s - 1) * m + k));
    return values;
}

TEST(PairSort, SmallListsByHand)
{
    // Three shells: pairs 1 (1,1) 2 (2,1) 3 (2,2) 4 (3,1) 5 (3,2) 6 (3,3).
    const std::vector<double> v = pair_table(3, {1.0, 3.0, 2.0, 3.0, 0.5, 3.0});
    const std::int64_t m = 5, width = 4;
    const Lists l = make_lists(m,
                               {
                                   {1, 2, 3},     // values 1, 3, 2
                                   {4, 2, 6, 1},  // equal values 3, 3, 3 keep their order
                                   {5},           // one entry
                                   {},            // empty
                               },
                               width);
    zam::srtpairs(3, v, m, 4, l.count, l.lists);
    EXPECT_EQ(row(l, m, 1, width), (std::vector<std::int32_t>{2, 3, 1, -1}));
    EXPECT_EQ(row(l, m, 2, width), (std::vector<std::int32_t>{4, 2, 6, 1}));
    EXPECT_EQ(row(l, m, 3, width), (std::vector<std::int32_t>{5, -1, -1, -1}));
    EXPECT_EQ(row(l, m, 4, width), (std::vector<std::int32_t>{-1, -1, -1, -1}));
    // Row 5 lies beyond ncol and is not touched.
    EXPECT_EQ(row(l, m, 5, width), (std::vector<std::int32_t>{-1, -1, -1, -1}));
}

TEST(PairSort, RowAndColumnOfTheTable)
{
    // An asymmetric table: the value is read at row a, column b (a >= b).
    std::vector<double> v(9, 0.0);
    v[(1 - 1) * 3 + 3 - 1] = 5.0; // V(3, 1): pair 4
    v[(3 - 1) * 3 + 1 - 1] = 0.0; // V(1, 3) is not read
    v[(2 - 1) * 3 + 2 - 1] = 1.0; // V(2, 2): pair 3
    const Lists l = make_lists(1, {{3, 4}}, 2);
    zam::srtpairs(3, v, 1, 1, l.count, l.lists);
    EXPECT_EQ(row(l, 1, 1, 2), (std::vector<std::int32_t>{4, 3}));
}

TEST(PairSort, AgreesWithAStableSortOnRandomLists)
{
    std::mt19937 random(7);
    const std::int64_t n = 12;
    const std::int64_t npairs = n * (n + 1) / 2;
    // Few distinct values, so that ties are common.
    std::uniform_int_distribution<int> level(0, 5);
    std::vector<double> values;
    for (std::int64_t p = 0; p < npairs; ++p)
        values.push_back(level(random) * 0.25);
    const std::vector<double> v = pair_table(n, values);
    std::uniform_int_distribution<std::int32_t> pair(1, std::int32_t(npairs));
    std::uniform_int_distribution<int> length(0, 30);
    const std::int64_t m = 20, width = 30;
    std::vector<std::vector<std::int32_t>> rows(m);
    for (auto& r : rows) {
        r.resize(std::size_t(length(random)));
        for (auto& p : r)
            p = pair(random);
    }
    const Lists l = make_lists(m, rows, width);
    zam::srtpairs(n, v, m, m, l.count, l.lists);
    for (std::int64_t k = 1; k <= m; ++k) {
        std::vector<std::int32_t> expected = rows[std::size_t(k - 1)];
        std::stable_sort(expected.begin(), expected.end(), [&](std::int32_t a, std::int32_t b) {
            return values[std::size_t(a - 1)] > values[std::size_t(b - 1)];
        });
        std::vector<std::int32_t> got = row(l, m, k, std::int64_t(expected.size()));
        EXPECT_EQ(got, expected) << "list " << k;
    }
}

TEST(PairSortDeathTest, TableTooShort)
{
    const Lists l = make_lists(1, {{1, 2}}, 2);
    const std::vector<double> v(3, 1.0);
    EXPECT_EXIT(zam::srtpairs(2, v, 1, 1, l.count, l.lists), testing::ExitedWithCode(1), "Schwarz table too short");
}

} // namespace
