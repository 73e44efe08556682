// The contraction of several primitive batches that went through the
// recurrence stage as the rows of one call (sgacc1_rows, gcacc1_rows):
// every word of the summed levels (contracted buffer) equals, bit for bit,
// what one sgacc1 (gcacc1) call per batch in the same order leaves, with
// the batch as a packed array of its own. The cases mix full and partial
// kept lists, a first batch that keeps only some quartets, blocks of one
// to four quartets whose batches keep them all (whose elements go several
// at a time), and a block that already holds sums (first false); the
// values include exact zeros, which the general contraction writes on its
// first call and skips later.
#include "integrals/blocks/contgen.hpp"
#include "integrals/blocks/contract.hpp"

#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/recindex.hpp"
#include "lane_copies.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct RowsCase {
    const char* name;
    zam::Pos4 classes;
    std::int64_t nbls;
    bool first;
    std::vector<std::vector<std::int32_t>> keeps; // one kept list per batch
};

struct Rows {
    std::int64_t n = 0;
    std::vector<std::int64_t> starts;
    std::vector<std::int32_t> keep;
    std::vector<double> p; // P(n, ncbra, ncket)
};

// Values that differ from row to row and element to element, every
// seventh one an exact zero, and sums that round differently when taken in
// another order.
double value(std::size_t i)
{
    if (i % 7 == 3)
        return 0.0;
    return 0.1 + double((i * 2654435761u) % 1000003) / 997.0;
}

Rows rows_of(const RowsCase& c, std::int64_t nc)
{
    Rows r;
    for (const auto& k : c.keeps) {
        r.starts.push_back(r.n);
        r.keep.insert(r.keep.end(), k.begin(), k.end());
        r.n += std::int64_t(k.size());
    }
    r.p.resize(std::size_t(r.n * nc));
    for (std::size_t i = 0; i < r.p.size(); ++i)
        r.p[i] = value(i);
    return r;
}

// Batch k of the rows as the packed array one call per batch reads.
std::vector<double> packed(const Rows& r, std::size_t k, std::int64_t nc)
{
    const std::int64_t at = r.starts[k];
    const std::int64_t end = k + 1 < r.starts.size() ? r.starts[k + 1] : r.n;
    const std::int64_t m = end - at;
    std::vector<double> b(std::size_t(m * nc));
    for (std::int64_t c = 0; c < nc; ++c)
        for (std::int64_t h = 0; h < m; ++h)
            b[std::size_t(c * m + h)] = r.p[std::size_t(c * r.n + at + h)];
    return b;
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class BatchedRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(BatchedRows, SegmentedSumsAreThoseOfOneCallPerBatch)
{
    const RowsCase& c = GetParam();
    zam::datlog(5);
    zam::blkdims(c.classes, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    const std::int64_t nc = d.ncbra * d.ncket;
    const Rows r = rows_of(c, nc);
    std::vector<double> got(std::size_t(c.nbls * nc));
    for (std::size_t i = 0; i < got.size(); ++i)
        got[i] = 0.25 * value(i + 11); // a block that already holds sums
    std::vector<double> want = got;

    bool first_want = c.first;
    for (std::size_t k = 0; k < c.keeps.size(); ++k)
        zam::sgacc1(first_want, d, "fock", c.nbls, std::int64_t(c.keeps[k].size()), packed(r, k, nc), want,
                    c.keeps[k]);
    const std::vector<double> start = got;
    lane_copies::each([&](bool) {
        got = start;
        bool first_got = c.first;
        zam::sgacc1_rows(first_got, d, c.nbls, r.starts, r.n, r.p, got, r.keep);

        EXPECT_FALSE(first_got);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(same_bits(got[i], want[i])) << "word " << i << ": " << got[i] << " against " << want[i];
    });
}

// Two, four and eight combinations (the generally contracted blocks of the
// library's sets) go as vectors of lanes, with blocks of one to four
// quartets whose batches keep them all in registers; one and three take
// the element loop.
TEST_P(BatchedRows, GeneralSumsAreThoseOfOneCallPerBatch)
{
    const RowsCase& c = GetParam();
    zam::datlog(5);
    zam::blkdims(c.classes, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    const std::int64_t nc = d.ncbra * d.ncket;
    const Rows r = rows_of(c, nc);
    for (const std::int64_t ngcq : {1, 2, 3, 4, 8}) {
        SCOPED_TRACE("combinations " + std::to_string(ngcq));
        std::vector<double> start(std::size_t(ngcq * c.nbls * nc));
        for (std::size_t i = 0; i < start.size(); ++i)
            start[i] = 0.25 * value(i + 5);
        std::vector<double> want = start;

        // Each row's coefficient products, every eleventh one negative;
        // one call per batch reads them at the batch's quartets of
        // CP(ngcq, nbls).
        std::vector<double> cprows(std::size_t(ngcq * r.n));
        for (std::size_t i = 0; i < cprows.size(); ++i)
            cprows[i] = (i % 11 == 4 ? -1.0 : 1.0) * (0.3 + 0.01 * double(i % 17));
        bool first_want = c.first;
        for (std::size_t k = 0; k < c.keeps.size(); ++k) {
            std::vector<double> cp(std::size_t(ngcq * c.nbls), -1.0);
            for (std::size_t h = 0; h < c.keeps[k].size(); ++h)
                for (std::int64_t l = 0; l < ngcq; ++l)
                    cp[std::size_t((c.keeps[k][h] - 1) * ngcq + l)] =
                        cprows[std::size_t((r.starts[k] + std::int64_t(h)) * ngcq + l)];
            zam::gcacc1(first_want, d, packed(r, k, nc), d.ncbra, d.ncket, c.nbls, want, c.keeps[k],
                        std::int64_t(c.keeps[k].size()), ngcq, cp);
        }
        lane_copies::each([&](bool) {
            std::vector<double> got = start;
            bool first_got = c.first;
            zam::gcacc1_rows(first_got, d, c.nbls, r.starts, r.n, r.p, ngcq, got, r.keep, cprows);

            EXPECT_FALSE(first_got);
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_TRUE(same_bits(got[i], want[i])) << "word " << i << ": " << got[i] << " against " << want[i];
        });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BatchedRows,
    ::testing::Values(
        // One quartet, 13 batches; (fd|dp) has 46 bra components in the
        // region, not a multiple of eight per ket component.
        RowsCase{"one_quartet_first", {5, 4, 4, 2}, 1, true, std::vector<std::vector<std::int32_t>>(13, {1})},
        RowsCase{"one_quartet_adds", {5, 5, 2, 1}, 1, false, std::vector<std::vector<std::int32_t>>(3, {1})},
        RowsCase{"one_batch", {4, 4, 4, 4}, 1, true, {{1}}},
        // Two to four quartets, every batch keeping all of them: their sums
        // too run side by side, elements in pairs or fours with a last one
        // alone.
        RowsCase{"two_quartets_full_first", {5, 4, 4, 2}, 2, true, std::vector<std::vector<std::int32_t>>(7, {1, 2})},
        RowsCase{"three_quartets_full_adds", {5, 5, 2, 1}, 3, false,
                 std::vector<std::vector<std::int32_t>>(4, {1, 2, 3})},
        RowsCase{"four_quartets_full_first", {4, 2, 4, 1}, 4, true,
                 std::vector<std::vector<std::int32_t>>(5, {1, 2, 3, 4})},
        RowsCase{"two_quartets_one_batch", {2, 2, 2, 2}, 2, true, {{1, 2}}},
        // Nine quartets: full batches go in lanes, with a rest, between
        // partial ones.
        RowsCase{"nine_quartets_mixed", {4, 4, 2, 1}, 9, true,
                 {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 5, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
        RowsCase{"partial_first", {4, 2, 2, 2}, 5, true, {{2, 4}, {1, 2, 3, 4, 5}, {5}, {1, 3, 4}}},
        RowsCase{"full_then_partial", {2, 2, 4, 1}, 3, true, {{1, 2, 3}, {3}, {1, 2}, {1, 2, 3}}},
        RowsCase{"partial_adds", {4, 4, 2, 2}, 4, false, {{4}, {1, 2}, {1, 2, 3, 4}}}),
    [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

TEST(BatchedRowsDeath, RowsThatDoNotFitTheirBatchesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zam::datlog(2);
    zam::blkdims({2, 1, 1, 1}, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    std::vector<double> p(100, 1.0), s(100, 0.0);
    const std::vector<std::int32_t> keep = {1, 2, 1};
    const std::vector<std::int64_t> bad_start = {1};
    const std::vector<std::int64_t> too_long = {0};
    const std::vector<std::int64_t> good = {0, 2};
    const std::vector<std::int32_t> outside = {1, 4, 1};
    bool first = true;
    EXPECT_EXIT(zam::sgacc1_rows(first, d, 3, bad_start, 3, p, s, keep), ::testing::ExitedWithCode(1),
                "ZAM Fatal Error");
    EXPECT_EXIT(zam::sgacc1_rows(first, d, 2, too_long, 3, p, s, keep), ::testing::ExitedWithCode(1),
                "ZAM Fatal Error");
    EXPECT_EXIT(zam::sgacc1_rows(first, d, 3, good, 3, p, s, outside), ::testing::ExitedWithCode(1),
                "ZAM Fatal Error");
    EXPECT_EXIT(zam::gcacc1_rows(first, d, 3, good, 3, p, 2, s, outside, p), ::testing::ExitedWithCode(1),
                "ZAM Fatal Error");
}

} // namespace
