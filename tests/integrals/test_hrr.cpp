// Horizontal transfer of a block (hrrbra, blkhrr): summed-level integrals
// (e0|f0) of several quartets with distinct geometries are built with the
// long-double oracle, transferred, and every column of the result is
// compared with the oracle's contracted block in the program's order.
#include "integrals/blocks/hrr.hpp"

#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/recindex.hpp"
#include "lane_copies.hpp"
#include "oracle_eri.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using oracle::ContractedShell;
using oracle::Point;
using oracle::Pow;
using oracle::real;

// sh holds the shells in the order A, B, C, D: the first two form the bra pair, the last two the
// ket pair. In MatchesOracleBlock, qs[q] supplies row q of the block.
struct Quartet {
    std::array<ContractedShell, 4> sh;
};

// Classes s 1, p 2, d 4, f 5; momentum = level - 1.
int momentum(std::int32_t cls)
{
    // The class number is not the level: a d shell has class 4 but level 3, hence momentum 2, and
    // an f shell has class 5, level 4 and momentum 3.
    return zam::class_level(cls) - 1;
}

// m counts from 1 in the program's own list of monomials. Going through recindex() instead of a
// second list here keeps the oracle's integrals in the column order that blkhrr expects.
Pow mono(std::int64_t m)
{
    const zam::RecIndex& rx = zam::recindex();
    return {rx.expo(m, 1), rx.expo(m, 2), rx.expo(m, 3)};
}

// (e 0 | f 0) over the contractions of the four shells, e on A, f on C.
real summed(const Quartet& q, std::int64_t e, std::int64_t f)
{
    // B and D carry no powers of x, y or z, but their centres and exponents still enter the
    // integral, so they are passed to the oracle in full.
    const Pow zero{0, 0, 0};
    real sum = 0.0L;
    const auto& [s1, s2, s3, s4] = q.sh;
    // The sum runs over primitive quartets. With the two exponents per shell from make_quartets
    // that is 2 * 2 * 2 * 2 = 16 oracle calls for one (e0|f0), and the sum stays in long double
    // until the caller rounds it.
    for (std::size_t i = 0; i < s1.exps.size(); ++i)
        for (std::size_t j = 0; j < s2.exps.size(); ++j)
            for (std::size_t k = 0; k < s3.exps.size(); ++k)
                for (std::size_t l = 0; l < s4.exps.size(); ++l)
                    sum += s1.coefs[i] * s2.coefs[j] * s3.coefs[k] * s4.coefs[l] *
                           oracle::eri(mono(e), zero, mono(f), zero, s1.exps[i], s2.exps[j], s3.exps[k], s4.exps[l],
                                       s1.centre, s2.centre, s3.centre, s4.centre);
    return sum;
}

std::vector<Quartet> make_quartets(const zam::Pos4& classes, int nq)
{
    std::vector<Quartet> qs;
    // Points 0 and 4 coincide. The last quartet of three uses points 2, 3, 4 and 5, so the modulo
    // in the choice below does not yet wrap around.
    const std::array<Point, 6> centres = {Point{0.0L, 0.0L, 0.0L},   Point{0.0L, 1.43L, -1.1L},
                                          Point{0.9L, -0.4L, 0.3L},  Point{-0.7L, 0.2L, 1.25L},
                                          Point{0.0L, 0.0L, 0.0L},   Point{1.2L, 0.5L, -0.6L}};
    for (int q = 0; q < nq; ++q) {
        Quartet qu;
        for (int p = 0; p < 4; ++p) {
            ContractedShell& s = qu.sh[std::size_t(p)];
            s.l = momentum(classes[std::size_t(p)]);
            // Quartet 1 puts both bra shells on one centre (A - B = 0).
            s.centre = centres[std::size_t((q == 0 && p == 1) ? 0 : (q + p) % 6)];
            // Exponents differ between the shells of a quartet, and the first one also between
            // quartets, so mixing up shells or rows changes the numbers. For p = 2 and q = 1 they
            // are 1.3 + 0.8 + 0.1 = 2.2 and 0.45 + 0.1 = 0.55.
            s.exps = {1.3L + 0.4L * p + 0.1L * q, 0.45L + 0.05L * p};
            s.coefs = {0.6L, 0.45L};
        }
        qs.push_back(qu);
    }
    return qs;
}

struct HrrCase {
    zam::Pos4 classes;
};

// The fixture holds no state of its own; the parameter is just the four shell classes. Block
// dimensions live in the program's shared state, so each parameterised test sets them again for
// its classes.
class BlkHrr : public ::testing::TestWithParam<HrrCase> {};

TEST_P(BlkHrr, MatchesOracleBlock)
{
    const zam::Pos4 classes = GetParam().classes;
    zam::datlog(*std::max_element(classes.begin(), classes.end()));
    zam::blkdims(classes, "fock");
    // The descriptor is copied right after blkdims has filled it. The sizes, loop limits and the
    // transfer itself then all work from this one copy.
    const zam::BlockDesc d = zam::intblk().desc;
    const int nq = 3;
    const std::vector<Quartet> qs = make_quartets(classes, nq);

    const std::int64_t n = nq;
    std::vector<double> s(std::size_t(n * d.ncbra * d.ncket), 0.0);
    // Shell separations are stored by component, with the quartet running fastest: n values of x,
    // then n of y, then n of z. With n = 3, the y component of quartet 2 is word 1 * 3 + 2 = 5.
    std::vector<double> pvbra(std::size_t(3 * n)), pvket(std::size_t(3 * n));
    for (int q = 0; q < nq; ++q) {
        for (std::size_t k = 0; k < 3; ++k) {
            pvbra[k * std::size_t(n) + std::size_t(q)] = double(qs[q].sh[0].centre[k] - qs[q].sh[1].centre[k]);
            pvket[k * std::size_t(n) + std::size_t(q)] = double(qs[q].sh[2].centre[k] - qs[q].sh[3].centre[k]);
        }
        // Both loops start just after the first ioffd monomials, because the transfer builds on
        // summed levels from the first shell's momentum upwards. Columns before that keep the 0.0
        // of the initial fill. Within s the quartet runs fastest, then e, then f: e = 2, f = 1, q
        // = 0 lands in word 3 for three quartets.
        for (std::int64_t f = zam::ioffd(d.lmxket) + 1; f <= d.ncket; ++f)
            for (std::int64_t e = zam::ioffd(d.lmxbra) + 1; e <= d.ncbra; ++e)
                s[std::size_t(((e - 1) + (f - 1) * d.ncbra) * n + q)] = double(summed(qs[q], e, f));
    }
    const zam::HrrSizes z = zam::hrrsizes(d);
    // Work space and result start as NaN, so a word that is read before it is written, or a result
    // column left out, ends up as NaN and fails the comparison below.
    std::vector<double> w(std::size_t(z.wwords(n)), std::nan(""));
    std::vector<double> t(std::size_t(z.twords(n, d.ncket)), std::nan(""));
    std::vector<double> r(std::size_t(n * d.ncrtq), std::nan(""));
    zam::blkhrr(d, r, s, w, t, n, pvbra, pvket);

    for (int q = 0; q < nq; ++q) {
        const std::vector<real> ref = oracle::eri_block(qs[q].sh[0], qs[q].sh[1], qs[q].sh[2], qs[q].sh[3]);
        // This must hold before the loop, which indexes ref by the program's column number.
        ASSERT_EQ(std::int64_t(ref.size()), d.ncrtq);
        for (std::int64_t c = 0; c < d.ncrtq; ++c) {
            const double got = r[std::size_t(c * n + q)];
            // The tolerance is absolute below one and relative above it: a reference of 0.001
            // allows 1e-11, a reference of 50 allows 5e-10.
            EXPECT_NEAR(got, double(ref[std::size_t(c)]), 1e-11 * std::max(1.0L, std::fabs(ref[std::size_t(c)])))
                << "quartet " << q << " column " << c + 1;
        }
    }
}

// The four-lane copy (run where the processor has it) against the portable
// code, bit for bit, on random columns: 1 row takes no lane step, 6 one
// four-lane step and a two-lane one, 11 two four-lane steps, a two-lane
// step and a single row. Scratch that starts as NaN must never reach the
// result.
TEST_P(BlkHrr, FourLaneCopyGivesThePortableBits)
{
    const zam::Pos4 classes = GetParam().classes;
    zam::datlog(*std::max_element(classes.begin(), classes.end()));
    zam::blkdims(classes, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    const zam::HrrSizes z = zam::hrrsizes(d);
    // The fixed seed repeats the same columns on every run. The generator is not restarted between
    // row counts, so the three blocks get different numbers.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const std::int64_t n : {1, 6, 11}) {
        SCOPED_TRACE("rows " + std::to_string(n));
        std::vector<double> s(std::size_t(n * d.ncbra * d.ncket)), pvbra(std::size_t(3 * n)), pvket(std::size_t(3 * n));
        for (auto* v : {&s, &pvbra, &pvket})
            for (double& x : *v)
                x = u(rng);
        std::vector<std::vector<double>> results;
        // Input is shared between the passes, while scratch and result are allocated anew inside
        // the lambda; otherwise the second pass could pick up values left by the first.
        lane_copies::each([&](bool) {
            std::vector<double> w(std::size_t(z.wwords(n)), std::nan(""));
            std::vector<double> t(std::size_t(z.twords(n, d.ncket)), std::nan(""));
            std::vector<double> r(std::size_t(n * d.ncrtq), std::nan(""));
            zam::blkhrr(d, r, s, w, t, n, pvbra, pvket);
            // A failed assertion leaves just the lambda, not the test. The result is then not
            // stored, and the check for two results further down stops the test before it
            // compares.
            for (std::size_t k = 0; k < r.size(); ++k)
                ASSERT_FALSE(std::isnan(r[k])) << "result word " << k;
            results.push_back(r);
        });
        ASSERT_EQ(results.size(), 2U);
        // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different here.
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
    }
}

// Blocks of one to three rows take steps of their row count fixed at
// compile time: each of their rows must come out bit for bit as the same
// row of a block of seven, which takes the lane steps.
TEST_P(BlkHrr, FewRowsGiveTheBitsOfTheirRowsInALongerBlock)
{
    const zam::Pos4 classes = GetParam().classes;
    zam::datlog(*std::max_element(classes.begin(), classes.end()));
    zam::blkdims(classes, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    const zam::HrrSizes z = zam::hrrsizes(d);
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::int64_t nlong = 7;
    const std::int64_t ncols = d.ncbra * d.ncket;
    std::vector<double> s(std::size_t(nlong * ncols)), pvbra(std::size_t(3 * nlong)), pvket(std::size_t(3 * nlong));
    for (auto* v : {&s, &pvbra, &pvket})
        for (double& x : *v)
            x = u(rng);
    // Runs one transfer with buffers sized for n rows, so the long block and the short ones go
    // through the same call and differ in row count and input alone.
    const auto transfer = [&](std::int64_t n, const std::vector<double>& sn, const std::vector<double>& pb,
                              const std::vector<double>& pk) {
        std::vector<double> w(std::size_t(z.wwords(n)), std::nan(""));
        std::vector<double> t(std::size_t(z.twords(n, d.ncket)), std::nan(""));
        std::vector<double> r(std::size_t(n * d.ncrtq), std::nan(""));
        zam::blkhrr(d, r, sn, w, t, n, pb, pk);
        return r;
    };
    // The first n rows of every column.
    const auto rows = [](const std::vector<double>& a, std::int64_t from, std::int64_t n, std::int64_t columns) {
        // The row count is the stride between columns, so shortening a block means repacking it,
        // not cutting off its end. From 7 rows to 2, word 3 of the copy (column 1, row 1) comes
        // from word 7 + 1 = 8.
        std::vector<double> b(std::size_t(n * columns));
        for (std::int64_t c = 0; c < columns; ++c)
            for (std::int64_t q = 0; q < n; ++q)
                b[std::size_t(c * n + q)] = a[std::size_t(c * from + q)];
        return b;
    };
    const std::vector<double> whole = transfer(nlong, s, pvbra, pvket);
    for (const std::int64_t n : {1, 2, 3}) {
        SCOPED_TRACE("rows " + std::to_string(n));
        // The separations are repacked like the integrals, as blocks of three columns for x, y and
        // z.
        const std::vector<double> few =
            transfer(n, rows(s, nlong, n, ncols), rows(pvbra, nlong, n, 3), rows(pvket, nlong, n, 3));
        const std::vector<double> want = rows(whole, nlong, n, d.ncrtq);
        ASSERT_EQ(few.size(), want.size());
        for (std::size_t k = 0; k < few.size(); ++k)
            ASSERT_EQ(std::memcmp(&few[k], &want[k], sizeof(double)), 0) << "result word " << k;
    }
}

// Classes: s 1, p 2, d 4, f 5; first shell of each pair not below the second.
INSTANTIATE_TEST_SUITE_P(Blocks, BlkHrr,
                         ::testing::Values(HrrCase{{2, 2, 2, 2}}, HrrCase{{4, 4, 1, 1}}, HrrCase{{1, 1, 4, 4}},
                                           HrrCase{{4, 2, 5, 4}}, HrrCase{{5, 4, 4, 2}}, HrrCase{{5, 5, 2, 1}},
                                           HrrCase{{2, 1, 5, 5}}, HrrCase{{4, 1, 2, 2}}, HrrCase{{4, 4, 4, 4}},
                                           HrrCase{{4, 4, 4, 1}}));

TEST(BlkHrr, PpPpColumnsFollowPositionTable)
{
    // Positions count from 1 with the last index fastest, and four p shells give 81 of them. For
    // indices 2, 1, 3, 2 the position is (1 * 3 + 0) * 9 + 2 * 3 + 2 = 35.
    const zam::Pos4 ncrt = {3, 3, 3, 3};
    for (int i1 = 1; i1 <= 3; ++i1)
        for (int i2 = 1; i2 <= 3; ++i2)
            for (int i3 = 1; i3 <= 3; ++i3)
                for (int i4 = 1; i4 <= 3; ++i4)
                    EXPECT_EQ(zam::ijklpos(ncrt, i1, i2, i3, i4), ((i1 - 1) * 3 + i2 - 1) * 9 + (i3 - 1) * 3 + i4);
    // Shells with a single function add no stride, so the two p shells alone number the columns
    // from 1 to 9.
    const zam::Pos4 psp = {3, 1, 1, 3};
    for (int i1 = 1; i1 <= 3; ++i1)
        for (int i4 = 1; i4 <= 3; ++i4)
            EXPECT_EQ(zam::ijklpos(psp, i1, 1, 1, i4), (i1 - 1) * 3 + i4);
}

using BlkHrrDeath = ::testing::Test;

// The bra pair has class 2 before class 4, against the rule that the first shell of a pair is not
// below the second. The ample buffers keep a length check from being the cause of the exit.
TEST(BlkHrrDeath, PairOutOfOrderIsFatal)
{
    zam::datlog(4);
    zam::blkdims({2, 4, 1, 1}, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    std::vector<double> buf(100000, 0.0);
    EXPECT_EXIT(zam::blkhrr(d, buf, buf, buf, buf, 1, buf, buf), ::testing::ExitedWithCode(1),
                "ZAM Fatal Error");
}

TEST(BlkHrrDeath, ShortBufferIsFatal)
{
    zam::datlog(4);
    zam::blkdims({4, 4, 1, 1}, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    std::vector<double> buf(100000, 0.0);
    // The result needs n * ncrtq words. Ten words for four rows cover two and a half columns,
    // while the other buffers are long and the pair order is valid.
    std::vector<double> small(10, 0.0);
    EXPECT_EXIT(zam::blkhrr(d, small, buf, buf, buf, 4, buf, buf), ::testing::ExitedWithCode(1), "ZAM Fatal Error");
}

} // namespace
