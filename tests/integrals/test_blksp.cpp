// The sp ordering kernels on their own (their results against the oracle
// are in test_sp_blocks.cpp): rows never mix, the integrals whose functions
// are all s come from the all-s split untouched, the transfer steps, and
// the checks that end the run.
#include "integrals/blocks/blksp.hpp"

#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/setup/recindex.hpp"
#include "lane_copies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Buffers of one (sp sp|sp sp) or other sp block with nrow rows, filled
// with values that differ per row and word.
struct SpData {
    zam::BlockDesc d;
    std::int64_t nrow = 0;
    std::vector<double> sum, pvb, pvk, r, trk, trb, tr3;
    std::array<std::vector<double>, 15> sp;
    zam::SpSplits in() const
    {
        return {sp[0], sp[1], sp[2],  sp[3],  sp[4],  sp[5],  sp[6], sp[7],
                sp[8], sp[9], sp[10], sp[11], sp[12], sp[13], sp[14]};
    }
    zam::SpWork work() { return {trk, trb, tr3}; }
};

double value(std::int64_t row, std::int64_t word, int buffer)
{
    return std::sin(0.37 * double(word) + 1.3 * double(buffer)) + 0.01 * double(row);
}

SpData make_data(const zam::Pos4& classes, std::int64_t nrow, std::int64_t first_row = 0)
{
    zam::datlog(4);
    zam::blkdims(classes, "fock");
    SpData s;
    s.d = zam::intblk().desc;
    s.d.kclass = classes;
    s.nrow = nrow;
    const zam::BlockDesc& d = s.d;
    const std::int64_t tbra = zam::cumcomp(d.lmxbra), tket = zam::cumcomp(d.lmxket);
    const std::int64_t ncols[15] = {tbra * d.ncket, tbra * d.ncket, d.ncbra * tket, d.ncbra * tket, d.ncket, d.ncbra,
                                    tbra * tket,    tbra * tket,    tbra * tket,    tbra * tket,    tket,    tket,
                                    tbra,           tbra,           1};
    auto fill = [&](std::vector<double>& v, std::int64_t cols, int id) {
        v.resize(std::size_t(nrow * cols));
        for (std::int64_t c = 0; c < cols; ++c)
            for (std::int64_t m = 0; m < nrow; ++m)
                v[std::size_t(m + nrow * c)] = value(first_row + m, c, id);
    };
    fill(s.sum, d.ncbra * d.ncket, 20);
    for (int b = 0; b < 15; ++b)
        fill(s.sp[std::size_t(b)], ncols[b], b);
    fill(s.pvb, 3, 30);
    fill(s.pvk, 3, 31);
    const std::int64_t lnmax = std::max(d.ncbra, d.ncket);
    const std::int64_t t24 = std::max(zam::cumcomp(d.klvl[1]), zam::cumcomp(d.klvl[3]));
    const std::int64_t tc1 = zam::cumcomp(d.klvl[0]), tc2 = zam::cumcomp(d.klvl[1]);
    s.trk.assign(std::size_t(nrow * lnmax * t24), 0.0);
    s.trb.assign(std::size_t(nrow * tc1 * tbra * d.ncket), 0.0);
    s.tr3.assign(std::size_t(nrow * tc1 * tc2 * tket), 0.0);
    s.r.assign(std::size_t(nrow * d.ncrtq), std::nan(""));
    return s;
}

void run(SpData& s)
{
    using Kernel = void (*)(const zam::BlockDesc&, std::int64_t, std::span<double>, std::span<const double>,
                            const zam::SpSplits&, const zam::SpWork&, std::span<const double>, std::span<const double>);
    const Kernel kernels[4] = {zam::blksp1, zam::blksp2, zam::blksp3, zam::blksp4};
    kernels[s.d.nlsh - 1](s.d, s.nrow, s.r, s.sum, s.in(), s.work(), s.pvb, s.pvk);
}

// One row and many rows give the same values for that row, and every
// column of the result is written.
TEST(SpOrdering, RowsNeverMix)
{
    for (const zam::Pos4 classes : {zam::Pos4{3, 3, 3, 3}, zam::Pos4{3, 2, 3, 3}, zam::Pos4{4, 3, 3, 1},
                                    zam::Pos4{2, 3, 4, 3}, zam::Pos4{3, 2, 1, 1}}) {
        SpData many = make_data(classes, 4);
        run(many);
        for (const double x : many.r)
            ASSERT_FALSE(std::isnan(x));
        for (std::int64_t m = 0; m < 4; ++m) {
            SpData one = make_data(classes, 1, m);
            run(one);
            for (std::int64_t c = 0; c < one.d.ncrtq; ++c)
                ASSERT_EQ(one.r[std::size_t(c)], many.r[std::size_t(m + 4 * c)]) << "column " << c << " row " << m;
        }
    }
}

// (s s|s s) of four sp shells is the all-s split as it came; (s s|s p_k)
// takes one ket step from the split of positions 1, 2, 3 alone.
TEST(SpOrdering, AllSIntegralsComeFromTheirSplitsUntransferred)
{
    SpData s = make_data({3, 3, 3, 3}, 3);
    run(s);
    for (std::int64_t m = 0; m < 3; ++m) {
        EXPECT_EQ(s.r[std::size_t(m)], s.sp[14][std::size_t(m)]);
        for (std::int64_t k = 1; k <= 3; ++k) {
            const double want = s.pvk[std::size_t(m + 3 * (k - 1))] * s.sp[10][std::size_t(m)] +
                                s.sp[10][std::size_t(m + 3 * k)];
            EXPECT_DOUBLE_EQ(s.r[std::size_t(m + 3 * k)], want); // column ijklpos(1, 1, 1, 1 + k)
        }
    }
}

// Every integral of the block, formed one value at a time from the split of
// its own sp sets: (a b|f) = Q(a, f) for b the s function, else
// (a b|f) = R_k (a b-1_k|f) + (a+1_k b-1_k|f) with k the first direction of
// b; then the same on the ket with (a b|c 1) = (a b|c). The kernels must
// give exactly these values, whatever buffer their columns pass through.
double by_recursion(const SpData& s, std::int64_t m, std::int64_t a, std::int64_t b, std::int64_t c,
                    std::int64_t dd)
{
    const zam::BlockDesc& d = s.d;
    const auto& rx = zam::recindex();
    const int bset = (d.kclass[0] == 3 && a == 1 ? 1 : 0) | (d.kclass[1] == 3 && b == 1 ? 2 : 0);
    const int kset = (d.kclass[2] == 3 && c == 1 ? 1 : 0) | (d.kclass[3] == 3 && dd == 1 ? 2 : 0);
    // The split of each (ket set, bra set), numbered as SpData::sp (-1: sum).
    constexpr int split[4][4] = {{-1, 0, 1, 4}, {2, 6, 8, 10}, {3, 7, 9, 11}, {5, 12, 13, 14}};
    const int id = split[kset][bset];
    const std::vector<double>& q = id < 0 ? s.sum : s.sp[std::size_t(id)];
    const std::int64_t ld = bset == 0 ? d.ncbra : bset == 3 ? 1 : zam::cumcomp(d.lmxbra);
    const auto bra = [&](auto& self, std::int64_t x, std::int64_t y, std::int64_t f) -> double {
        if (y == 1)
            return q[std::size_t(m + s.nrow * ((x - 1) + (f - 1) * ld))];
        const std::int32_t k = rx.idir1[std::size_t(y)];
        const std::int64_t ym = rx.ilow1[std::size_t(y)];
        return s.pvb[std::size_t(m + s.nrow * (k - 1))] * self(self, x, ym, f) + self(self, rx.raise(x, k), ym, f);
    };
    const auto ket = [&](auto& self, std::int64_t z, std::int64_t u) -> double {
        if (u == 1)
            return bra(bra, a, b, z);
        const std::int32_t k = rx.idir1[std::size_t(u)];
        const std::int64_t um = rx.ilow1[std::size_t(u)];
        return s.pvk[std::size_t(m + s.nrow * (k - 1))] * self(self, z, um) + self(self, rx.raise(z, k), um);
    };
    return ket(ket, c, dd);
}

// Every block of s, p, sp and d shells in transfer order with an sp shell
// that needs a transfer step, counted in blocks.
void every_block_by_recursion(int& blocks)
{
    const auto level = [](std::int32_t cls) { return cls == 3 ? 2 : cls == 4 ? 3 : cls; };
    for (std::int32_t i = 1; i <= 4; ++i)
        for (std::int32_t j = 1; j <= 4; ++j)
            for (std::int32_t k = 1; k <= 4; ++k)
                for (std::int32_t l = 1; l <= 4; ++l) {
                    const zam::Pos4 cls{i, j, k, l};
                    const bool sp = i == 3 || j == 3 || k == 3 || l == 3;
                    if (!sp || level(i) < level(j) || level(k) < level(l) || (i == 3 && j == 4) ||
                        (k == 3 && l == 4) || (level(j) == 1 && level(l) == 1))
                        continue;
                    SpData s = make_data(cls, 7);
                    run(s);
                    const zam::BlockDesc& d = s.d;
                    const auto first = [&](int p) {
                        return d.kclass[std::size_t(p)] == 3 ? 1 : zam::ioffd(d.klvl[std::size_t(p)]) + 1;
                    };
                    for (std::int64_t a = first(0); a <= zam::cumcomp(d.klvl[0]); ++a)
                        for (std::int64_t b = first(1); b <= zam::cumcomp(d.klvl[1]); ++b)
                            for (std::int64_t c = first(2); c <= zam::cumcomp(d.klvl[2]); ++c)
                                for (std::int64_t dd = first(3); dd <= zam::cumcomp(d.klvl[3]); ++dd) {
                                    const std::int64_t col = zam::ijklpos(d.ncrt, a - first(0) + 1,
                                                                          b - first(1) + 1, c - first(2) + 1,
                                                                          dd - first(3) + 1);
                                    for (std::int64_t m = 0; m < s.nrow; ++m)
                                        ASSERT_EQ(s.r[std::size_t(m + s.nrow * (col - 1))],
                                                  by_recursion(s, m, a, b, c, dd))
                                            << "classes " << i << j << k << l << " functions " << a << " " << b
                                            << " " << c << " " << dd << " row " << m;
                                }
                    ++blocks;
                }
}

// 7 rows give the four-lane copy (run where the processor has it) a full
// step and a remainder; the portable code is forced in a second pass.
TEST(SpOrdering, EveryIntegralIsItsSplitTransferredOneValueAtATime)
{
    lane_copies::each([](bool) {
        int blocks = 0;
        every_block_by_recursion(blocks);
        EXPECT_GT(blocks, 50);
    });
}

TEST(SpOrdering, TransferSteps)
{
    zam::datlog(4);
    // lb = 1: nothing moves.
    std::vector<double> x(2 * 10 * 4), r(6, 0.5);
    for (std::size_t w = 0; w < x.size(); ++w)
        x[w] = double(w);
    const std::vector<double> before = x;
    zam::hrrpair(x, 10, 4, r, 2, 3, 1, 4);
    EXPECT_EQ(x, before);
    // (p p| from (d 0| and (p 0|: x(a, b) = R_b x(a, 1) + x(a + 1_b, 1).
    zam::hrrpair(x, 10, 4, r, 2, 2, 2, 4);
    const auto& rx = zam::recindex();
    for (std::int64_t a = 2; a <= 4; ++a)
        for (std::int64_t b = 2; b <= 4; ++b)
            for (std::int64_t m = 0; m < 2; ++m)
                EXPECT_DOUBLE_EQ(x[std::size_t(m + 2 * ((a - 1) + 10 * (b - 1)))],
                                 0.5 * before[std::size_t(m + 2 * (a - 1))] +
                                     before[std::size_t(m + 2 * (rx.raise(a, b - 1) - 1))]);
    const std::vector<double> rv = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, w = {2.0, -1.0};
    const std::vector<double> y1 = {1.0, 1.0}, y2 = {0.0, 2.0}, y3 = {3.0, 0.0};
    std::vector<double> o1(2), o2(2), o3(2);
    zam::hrrp3(2, rv, o1, o2, o3, y1, y2, y3, w);
    EXPECT_EQ(o1, (std::vector<double>{3.0, -1.0}));
    EXPECT_EQ(o2, (std::vector<double>{6.0, -2.0}));
    EXPECT_EQ(o3, (std::vector<double>{13.0, -6.0}));
}

TEST(SpOrderingDeathTest, BlocksTheKernelsDoNotServeEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SpData s = make_data({3, 3, 3, 1}, 2);
    EXPECT_EXIT(zam::blksp2(s.d, s.nrow, s.r, s.sum, s.in(), s.work(), s.pvb, s.pvk), ::testing::ExitedWithCode(1),
                "another number of sp shells");
    SpData order = make_data({2, 4, 3, 1}, 2); // a d shell second in its pair
    EXPECT_EXIT(zam::blksp1(order.d, order.nrow, order.r, order.sum, order.in(), order.work(), order.pvb, order.pvk),
                ::testing::ExitedWithCode(1), "transfer order");
    SpData shortbuf = make_data({3, 2, 1, 1}, 2);
    shortbuf.sp[0].resize(3);
    EXPECT_EXIT(zam::blksp1(shortbuf.d, shortbuf.nrow, shortbuf.r, shortbuf.sum, shortbuf.in(), shortbuf.work(),
                            shortbuf.pvb, shortbuf.pvk),
                ::testing::ExitedWithCode(1), "too short");
}

} // namespace
