// Memory coefficients of small blocks and the small-block sizes of every
// super-block: hand-evaluated coefficients of the memory model, start sizes
// from the size tables, the fit to `limxmem`, the stability cut on route 1
// and the fatal ends when memory runs short.
#include "integrals/setup/blocksizes.hpp"

#include "blocking_fixture.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/pairblocks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using blocking_test::Basis;
using blocking_test::fresh_run;
using blocking_test::identical_shells;
using blocking_test::ints_at;
using blocking_test::make_basis;
using blocking_test::Shell;
using blocking_test::statistics_text;

zam::QuartetKind kind_of(std::array<std::int32_t, 4> cls, std::array<std::int32_t, 4> gcon = {})
{
    zam::QuartetKind kind;
    kind.cls = cls;
    kind.prims = {1, 1, 1, 1};
    kind.gcon = gcon;
    return kind;
}

struct CoefCase {
    const char* name;
    bool route1;
    zam::QuartetKind kind;
    bool diagonal;
    std::int64_t npi, npj;
    std::int32_t task;
    zam::BlockCoef expected;
};

// Every expected value below was evaluated by hand from the formulas of the
// memory model (kernel work W and X, transfer work R, then F0, Fb, Fk, Fq).
TEST(MemoryCoefficients, HandEvaluatedClasses)
{
    const std::vector<CoefCase> cases = {
        {"(ss|ss)", false, kind_of({1, 1, 1, 1}), false, 1, 1, 1, {20, 16, 16, 32}},
        {"(ss|ss) diagonal", false, kind_of({1, 1, 1, 1}), true, 1, 1, 1, {17, 16, 16, 32}},
        {"(ps|ss)", false, kind_of({2, 1, 1, 1}), false, 1, 1, 1, {25, 16, 16, 55}},
        {"(ss|ss) forc", false, kind_of({1, 1, 1, 1}), false, 1, 1, 3, {36, 18, 17, 231}},
        {"(ll|ll)", false, kind_of({3, 3, 3, 3}), false, 1, 1, 1, {88, 16, 16, 1159}},
        {"(ss|ss) one extra contraction", false, kind_of({1, 1, 1, 1}, {1, 0, 0, 0}), false, 1, 1, 1,
         {27, 16, 16, 42}},
        {"(ps|ss) 4 x 10 pairs", false, kind_of({2, 1, 1, 1}), false, 4, 10, 1, {37, 16, 16, 55}},
        {"(ps|ps) diagonal, 4 pairs", false, kind_of({2, 1, 2, 1}), true, 4, 4, 1, {36, 16, 16, 119}},
        {"(pp|ss) 1 x 10 pairs", false, kind_of({2, 2, 1, 1}), false, 1, 10, 1, {45, 16, 16, 101}},
        {"(pp|ps) 1 x 4 pairs", false, kind_of({2, 2, 2, 1}), false, 1, 4, 1, {59, 16, 16, 267}},
        {"(pp|pp) diagonal", false, kind_of({2, 2, 2, 2}), true, 1, 1, 1, {85, 16, 16, 691}},
        {"(ss|ss) route 1", true, kind_of({1, 1, 1, 1}), false, 1, 1, 1, {6, 21, 21, 41}},
        {"(ss|ss) route 1 diagonal", true, kind_of({1, 1, 1, 1}), true, 1, 1, 1, {3, 21, 21, 41}},
    };
    for (const CoefCase& c : cases) {
        const std::int64_t ket = c.diagonal ? 2 : 1;
        const zam::BlockCoef coef = c.route1 ? zam::blkcoef2(2, ket, c.npi, c.npj, c.kind, c.task)
                                             : zam::blkcoef1(2, ket, c.npi, c.npj, c.kind, c.task);
        EXPECT_EQ(coef.f0, c.expected.f0) << c.name;
        EXPECT_EQ(coef.fb, c.expected.fb) << c.name;
        EXPECT_EQ(coef.fk, c.expected.fk) << c.name;
        EXPECT_EQ(coef.fq, c.expected.fq) << c.name;
    }
}

TEST(MemoryCoefficients, DescriptorsOfTheLastClass)
{
    zam::QuartetKind kind = kind_of({4, 2, 3, 1}, {0, 1, 0, 2});
    kind.prims = {3, 2, 1, 4};
    zam::blkcoef1(2, 1, 1, 1, kind, 3); // "forc": derivative level 1
    const zam::QuartClass& q = zam::intctl().qclass;
    EXPECT_EQ(q.level, (std::array<std::int32_t, 4>{3, 2, 2, 1}));
    EXPECT_EQ(q.lij, 5);
    EXPECT_EQ(q.lkl, 3);
    EXPECT_EQ(q.lq, 7);
    EXPECT_EQ(q.hij, 3);
    EXPECT_EQ(q.hij1, 4);
    EXPECT_EQ(q.lij1, 6);
    EXPECT_EQ(q.hkl, 2);
    EXPECT_EQ(q.hkl1, 3);
    EXPECT_EQ(q.lkl1, 4);
    EXPECT_EQ(q.lenc, (std::array<std::int32_t, 4>{6, 3, 4, 1}));
    EXPECT_EQ(q.nfunc, 72);
    EXPECT_EQ(q.nij, 35);
    EXPECT_EQ(q.nkl, 10);
    EXPECT_EQ(q.nl, 1);
    EXPECT_EQ(q.gcon, (std::array<std::int32_t, 4>{0, 1, 0, 2}));
    EXPECT_EQ(q.ppij, 6);
    EXPECT_EQ(q.ppkl, 4);
}

// The contraction stage of a Hessian task holds its first two buffers 55
// times (45 second and 9 first derivatives and the values): for one (dd|dd)
// quartet 55 (840 + 8400) words. The model counts them; counted once, it
// sized Hessian blocks several times beyond the limit and the work array
// overflowed inside a block. By hand: F0 = 15 + 15 + 4 + 4 + 3 NC(12) + 3
// + 3; W = max(54 N, 10 NN) + 55 NC(6)^2 = 70560 + 172480, plus 3; X = 41693
// < R + 6 * 45 = 508200 + 270; Fq = 243043 + 20 + 508470.
TEST(MemoryCoefficients, HessianQuartetCountsTheContractionBuffers)
{
    const zam::BlockCoef coef = zam::blkcoef1(2, 1, 1, 1, kind_of({4, 4, 4, 4}), 4);
    EXPECT_EQ(coef.f0, 1136);
    EXPECT_EQ(coef.fb, 18);
    EXPECT_EQ(coef.fk, 17);
    EXPECT_EQ(coef.fq, 751533);
    EXPECT_GT(coef.fq, 55 * (840 + 8400));
}

TEST(MemoryCoefficients, DerivativeTasksAddPrimitiveCounts)
{
    zam::QuartetKind kind = kind_of({1, 1, 1, 1});
    kind.prims = {2, 3, 5, 7};
    const zam::BlockCoef energy = zam::blkcoef1(2, 1, 1, 1, kind, 1);
    for (std::int32_t task : {3, 4}) {
        const zam::BlockCoef derivative = zam::blkcoef1(2, 1, 1, 1, kind, task);
        EXPECT_EQ(derivative.fb - energy.fb, 2 + 3) << task;
        EXPECT_EQ(derivative.fk - energy.fk, 5) << task; // the ket pair's first shell only
    }
}

TEST(MemoryCoefficients, TaskCodes)
{
    const std::pair<std::int32_t, std::int32_t> cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4},
                                                           {5, 1}, {6, 6}, {11, 1}, {13, 3}};
    for (const auto& [kind, code] : cases)
        EXPECT_EQ(zam::task_code(kind), code) << kind;
}

TEST(BlockSizes, DigitLoss)
{
    EXPECT_EQ(zam::digloss(2.0, 5.0, 3), 0);     // x y = 10 exactly
    EXPECT_EQ(zam::digloss(10.0, 100.0, 2), 6);  // 2 log10(1000)
    EXPECT_EQ(zam::digloss(10.0, 10.0, 3), 6);
    EXPECT_EQ(zam::digloss(200.0, 1.0 / 0.6, 3), 8); // 7.57 rounds up
    EXPECT_EQ(zam::digloss(1.0, 15.0, 1), 1);        // 1.18 rounds down
}

TEST(BlockSizes, TriangleChunks)
{
    const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 1}, {3, 1}, {4, 2}, {12, 3}, {20, 4},
                                                           {24, 4}, {25, 5}, {1000000, 1000}, {999999, 999}};
    for (const auto& [g, t] : cases)
        EXPECT_EQ(zam::triangle_chunk(g), t) << g;
}

// Runs the first pass on a basis; returns the quartet limits and the
// small-block counts of all super-blocks.
struct Sizes {
    std::vector<std::int32_t> maxq;
    std::vector<std::int32_t> nsub;
};

Sizes sizes_of(const std::vector<Shell>& shells, const std::vector<double>& charges)
{
    const Basis basis = make_basis(shells, charges);
    const std::int64_t nbl1 = zam::blkshell(basis.ncs, basis.inx, basis.nuc, basis.basdat);
    const zam::BlockingResult result = zam::blkpass1(2000000, 0, basis.ncs, basis.inx, nbl1);
    const std::int64_t nqb = result.npb * (result.npb + 1) / 2;
    return {ints_at(zam::intctl().imaxq, nqb), ints_at(zam::intctl().insub, nqb)};
}

struct StartCase {
    const char* name;
    std::vector<Shell> shells;
    std::int32_t cach;
    std::int32_t iforwhat;
    std::int32_t limblks;
    std::vector<std::int32_t> maxq;
};

TEST(BlockSizes, StartSizesFromTheTables)
{
    const Shell s{1, 1};
    const Shell p{2, 2};
    const Shell l{3, 3};
    const Shell d{4, 4};
    const Shell g{11, 5};
    const std::vector<StartCase> cases = {
        {"(ss|ss)", {s}, 16384, 1, 0, {1000}},
        {"(ss|ss), larger cache", {s}, 32768, 1, 0, {2000}},
        {"(ss|ss), smaller cache", {s}, 8192, 1, 0, {1000}},
        {"(ss|ss) gradient", {s}, 16384, 3, 0, {250}},
        {"(ss|ss) Hessian", {s}, 16384, 4, 0, {100}},
        {"(ss|ss) FTC gradient", {s}, 16384, 13, 0, {250}},
        {"(dd|dd)", {d}, 16384, 1, 0, {12}},
        {"(dd|dd) gradient", {d}, 16384, 3, 0, {3}},
        {"(dd|dd) Hessian", {d}, 16384, 4, 0, {1}},
        // (ss|ss) (ds|ss) (ds|ds) (dd|ss) (dd|ds) (dd|dd)
        {"s and d", {s, d}, 16384, 1, 0, {1000, 375, 168, 168, 60, 12}},
        // (pp|pp) (lp|pp) (lp|lp) (ll|pp) (ll|lp) (ll|ll): l with p takes the
        // halves of both tables, l alone the second table.
        {"p and l", {p, l}, 16384, 1, 0, {75, 101, 75, 75, 65, 55}},
        {"(gg|gg): Q = 17", {g}, 16384, 1, 0, {1}},
        {"quartet limit given", {s, g}, 16384, 1, 5, {5, 5, 5, 5, 5, 5}},
        // Below 1 the blocking chooses the limits itself.
        {"negative quartet limit", {s, d}, 16384, 1, -3, {1000, 375, 168, 168, 60, 12}},
    };
    for (const StartCase& c : cases) {
        fresh_run();
        zam::setival("cach", c.cach);
        zam::intctl().iforwhat = c.iforwhat;
        zam::intopt().limblks = c.limblks;
        std::vector<double> charges;
        for (const Shell& shell : c.shells)
            charges.push_back(double(shell.atom));
        charges.resize(5, 1.0);
        const Sizes sizes = sizes_of(c.shells, charges);
        EXPECT_EQ(sizes.maxq, c.maxq) << c.name;
    }
}

// Four like s shells and a p shell with limxmem = 1000: every super-block
// but the last has to be cut. Pair blocks: 10 (ss), 4 (ps), 1 (pp) pairs.
// Each size was followed by hand through the first reduction from limxmem
// and the prediction of the small blocks.
TEST(BlockSizes, FitToTheMemoryLimit)
{
    fresh_run();
    zam::intopt().limxmem = 1000;
    std::vector<Shell> shells = identical_shells(4);
    shells.push_back(Shell{2, 5});
    const Sizes sizes = sizes_of(shells, {6, 6, 6, 6, 6});
    EXPECT_EQ(zam::intopt().limxmem, 1000);
    EXPECT_EQ(sizes.maxq, (std::vector<std::int32_t>{17, 12, 6, 7, 3, 75}));
    EXPECT_EQ(sizes.nsub, (std::vector<std::int32_t>{5, 4, 3, 2, 2, 1}));
    const zam::IntCtl& ctl = zam::intctl();
    EXPECT_EQ(ctl.maxmem_blk, 945);
    EXPECT_EQ(ctl.maxint_blk, 81);
    EXPECT_EQ(ctl.maxlab_blk, 84);
    const std::string text = statistics_text();
    EXPECT_NE(text.find("\n\n Number of Super-Blocks of Contracted Quartets =                   6\n"
                        " number of Small-Blocks of Contracted Quartets =                  17\n"
                        "           small-blocks/super-block on average =                   2\n"
                        " Total number of Contracted Shells    Quartets =                120.\n"
                        " number of Contracted Shells Quartets retained =                120.\n"
                        "    average small-block size (in quartets)     =                   7\n"
                        "    maximum small-block size (in quartets)     =                  16\n" +
                        std::string(49, '=') + "\n"),
              std::string::npos)
        << text;
}

TEST(BlockSizes, PredictedSplits)
{
    struct Case {
        const char* name;
        std::int64_t bra, ket, size, npi, npj;
        zam::SplitEstimate expected;
    };
    const zam::BlockCoef coef{10, 2, 3, 5};
    const Case cases[] = {
        // One block: Fk Dk + Fq nq + Fb Di + F0 + idx (ints 2: 0 + nq + 2 (nq div 2) + 9).
        {"one block", 2, 1, 100, 4, 10, {3 * 10 + 5 * 40 + 2 * 4 + 10 + 89, 40, 89, 1}},
        // Ket chunks of 3 and a rest of 1: 4 blocks, largest 4 x 3.
        {"ket chunks", 2, 1, 12, 4, 10, {5 * 12 + 2 * 4 + 3 * 3 + 10 + 47, 12, 47, 4}},
        // Bra chunks of 3 against single kets, a bra rest of 1: 12 + 4 blocks.
        {"bra chunks", 2, 1, 3, 10, 4, {5 * 3 + 2 * 3 + 3 + 10 + 70, 3, 70, 16}},
        // D = 10, G = 12: t = 3, three triangles, three squares, the rest row
        // against chunks 1-3 in one block (9 quartets, the largest shape),
        // its triangle: 8 blocks.
        {"diagonal", 1, 1, 12, 10, 10, {(1 + 3 * 3) * 2 + 5 * 9 + 10 + 54, 9, 54, 8}},
    };
    for (const Case& c : cases) {
        const std::int64_t nq = c.bra == c.ket ? c.npi * (c.npi + 1) / 2 : c.npi * c.npj;
        const zam::SplitEstimate est = zam::blksplit(2, c.bra, c.ket, c.size, nq, c.npi, c.npj, coef);
        EXPECT_EQ(est.nsub, c.expected.nsub) << c.name;
        EXPECT_EQ(est.mq, c.expected.mq) << c.name;
        EXPECT_EQ(est.idx, c.expected.idx) << c.name;
        EXPECT_EQ(est.mem, c.expected.mem) << c.name;
    }
    // Products beyond the 64-bit range saturate: such a block can never
    // pass a memory limit.
    const zam::BlockCoef huge{1, 1, 1, std::numeric_limits<std::int64_t>::max() / 4};
    EXPECT_EQ(zam::blksplit(2, 2, 1, 100, 40, 4, 10, huge).mem, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(zam::blksplit(2, 1, 1, 12, 55, 10, 10, huge).mem, std::numeric_limits<std::int64_t>::max());
    // One integer per word lays the lists out without packing.
    const zam::SplitEstimate one = zam::blksplit(1, 2, 1, 100, 40, 4, 10, coef);
    EXPECT_EQ(one.idx, 7 * 1 + 3 * 40);
}

// A (dp|dp) super-block on route 1 with a large exponent ratio loses more
// digits than the threshold leaves; the stability switch decides.
TEST(BlockSizes, UnstableSuperBlockOnRoute1)
{
    for (std::int32_t stab : {-1, 1}) {
        fresh_run();
        zam::intopt().iroute = 1;
        zam::setival("stab", stab);
        const Sizes sizes = sizes_of({Shell{2, 1, {100.0, 0.1}, {0.5, 0.5}}, Shell{4, 2, {0.5}, {1.0}}}, {6, 7});
        // (pp|pp) (dp|pp) (dp|dp) (dd|pp) (dd|dp) (dd|dd)
        ASSERT_EQ(sizes.maxq.size(), 6u);
        EXPECT_EQ(sizes.maxq[2], stab < 0 ? 1 : 40) << stab;
        EXPECT_EQ(sizes.maxq[0], 75) << stab; // Q <= 6 is always stable
    }
}

TEST(BlockSizesDeathTest, LimitTooSmallForOneQuartet)
{
    // (ss|ss) needs 81 words and 10 of lists: 85 stays below the need that
    // raises the limit, yet one quartet does not fit.
    fresh_run();
    zam::intopt().limxmem = 85;
    const std::string output = (blocking_test::scratch_dir() / "output.txt").string();
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, output, zam::io::Status::Replace);
            sizes_of({Shell{}}, {1.0});
        },
        testing::ExitedWithCode(1), "Error no. 970 in blksizer \\*\\*\n  Memory problem parameters:91 85\n");
    std::ifstream in(output);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "  Memory problem: limxmem too small  85");
}

TEST(BlockSizesDeathTest, WorkArrayTooShortForTheLargestBlock)
{
    fresh_run();
    zam::intopt().limxmem = 100;
    const Basis basis = make_basis({Shell{}}, {1.0});
    const std::int64_t nbl1 = zam::blkshell(basis.ncs, basis.inx, basis.nuc, basis.basdat);
    // The work array is already used beyond word 100.
    EXPECT_EXIT(zam::blkpass1(100, 0, basis.ncs, basis.inx, nbl1), testing::ExitedWithCode(1),
                "Error no. 925 in blksizer \\*\\*\n  Memory problem parameters:[0-9]+ 100\n");
}

TEST(BlockSizesDeathTest, IntegersPerWordBelowOne)
{
    fresh_run();
    zam::setival("ints", 0);
    EXPECT_EXIT(sizes_of({Shell{}}, {1.0}), testing::ExitedWithCode(1), "integers per word must be at least 1");
}

} // namespace
