// Shell classes, exponent ranges, shell blocks and the two blocking passes
// over the shell pairs: block boundaries, pair-block counts and contents,
// the memory-limit settlement, the Schwarz screening and sorting, the pair
// images and the FTC list.
#include "integrals/setup/pairblocks.hpp"

#include "blocking_fixture.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

// The cases together cover type codes 1 to 13. Codes 4 and 5 share class 4, 6 and 7 share class 5,
// 8 and 11 class 6, 9 and 12 class 7, 10 and 13 class 8; codes 1, 2 and 3 keep classes of their
// own.
TEST(ShellClasses, ClassesOfTypeCodePairs)
{
    struct Case {
        std::int32_t code1, code2, class1, class2;
    };
    const Case cases[] = {{5, 4, 4, 4}, {13, 10, 8, 8}, {3, 2, 3, 2}, {11, 8, 6, 6},
                          {1, 7, 1, 5}, {6, 9, 5, 7}, {12, 1, 7, 1}};
    for (const Case& c : cases) {
        std::int32_t class1 = 0, class2 = 0;
        zam::lclass2(c.code1, c.code2, class1, class2);
        EXPECT_EQ(class1, c.class1) << c.code1;
        EXPECT_EQ(class2, c.class2) << c.code2;
    }
}

// One bad code is passed in the second place and one in the first, just above and just below the
// valid range, so both arguments must be checked.
TEST(ShellClassesDeathTest, UnknownTypeCode)
{
    std::int32_t class1 = 0, class2 = 0;
    EXPECT_EXIT(zam::lclass2(1, 14, class1, class2), testing::ExitedWithCode(1), "unknown shell type");
    EXPECT_EXIT(zam::lclass2(0, 1, class1, class2), testing::ExitedWithCode(1), "unknown shell type");
}

TEST(ShellClasses, ExponentRanges)
{
    struct Case {
        double amax, amin, bmax, bmin;
        std::int32_t code;
        bool in_range;
    };
    // The next double above the bound is the smallest possible excess, so even a slight tolerance
    // in the comparison would show.
    const double above = std::nextafter(100000.0, 1.0e6);
    const Case cases[] = {
        {100000.0, 0.005, 1000.0, 0.1, 1, true},  // bounds are inclusive
        {above, 0.005, 1000.0, 0.1, 1, false},
        {1000.0, 0.1, above, 0.1, 1, false},      // either largest exponent
        {1000.0, 0.1, 1000.0, 0.004, 1, false},   // either smallest exponent
        {5.0, 1.0, 10.0, 2.0, 11, true},          // spherical g takes the g15 bounds
        {5.0, 0.9, 10.0, 2.0, 11, false},
        {100.0, 1.0, 50.0, 1.0, 7, true},         // f10 takes the f bounds
        {10000.0, 0.05, 10000.0, 0.05, 3, true},  // l takes the p bounds
        {1000.0, 0.5, 1000.0, 0.49, 5, false},
        {1.0, 1.0, 1.0, 1.0, 0, false},           // unknown code: both bounds 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::exprange(c.amax, c.amin, c.bmax, c.bmin, c.code), c.in_range)
            << c.amax << " " << c.amin << " " << c.bmax << " " << c.bmin << " code " << c.code;
}

// One row of the boundary test. boundary starts with 0 and then gives the last shell of each
// block, so block b holds shells boundary[b - 1] + 1 to boundary[b], counted from 1; {0, 3, 4}
// means shells 1 to 3 and shell 4.
struct BoundCase {
    const char* name;
    std::vector<Shell> shells;
    std::vector<double> charges;
    std::int32_t route;
    std::vector<std::int32_t> boundary;
};

// Route 0 splits where the nuclear charge or the first coefficient changes, but not for a
// different second coefficient or last exponent. Route 1 ignores charge and coefficients, yet
// gives shells with an exponent outside the range a block each, even when they are alike. Only
// neighbouring shells join: in C N C on route 0 the two carbon shells stay apart.
TEST(ShellBlocks, BoundariesByRoute)
{
    const Shell c_s{1, 1, {10.0, 1.0}, {0.5, 0.5}, 0};
    // The shell is taken by value, so c_s stays unchanged and each variant below differs from it
    // in its atom and at most one other property.
    auto on = [](Shell s, std::int32_t atom) {
        s.atom = atom;
        return s;
    };
    Shell second_coef = on(c_s, 2);
    second_coef.coefs = {0.5, 0.7};
    Shell last_exp = on(c_s, 2);
    last_exp.exponents = {10.0, 2.0};
    Shell first_coef = on(c_s, 2);
    first_coef.coefs = {0.4, 0.5};
    // The pair of shells made from tight differs only in atom, so its split can come from nothing
    // but the exponent above 100000; edge sits exactly on that bound and must still join.
    const Shell tight{1, 1, {200000.0, 1.0}, {1.0, 1.0}, 0};
    const Shell edge{1, 1, {100000.0, 1.0}, {1.0, 1.0}, 0};
    const Shell p_shell{2, 4, {1.0}, {1.0}, 0};

    const std::vector<BoundCase> cases = {
        {"one shell", {c_s}, {6.0}, 0, {0, 1}},
        {"three C s and a p", {on(c_s, 1), on(c_s, 2), on(c_s, 3), p_shell}, {6, 6, 6, 6}, 0, {0, 3, 4}},
        {"C N C, route 0", {on(c_s, 1), on(c_s, 2), on(c_s, 3), p_shell}, {6, 7, 6, 6}, 0, {0, 1, 2, 3, 4}},
        {"C N C, route 1", {on(c_s, 1), on(c_s, 2), on(c_s, 3), p_shell}, {6, 7, 6, 6}, 1, {0, 3, 4}},
        {"second coefficient, route 0", {c_s, second_coef}, {6, 6}, 0, {0, 2}},
        {"second coefficient, route 1", {c_s, second_coef}, {6, 6}, 1, {0, 2}},
        {"last exponent, route 0", {c_s, last_exp}, {6, 6}, 0, {0, 2}},
        {"first coefficient, route 0", {c_s, first_coef}, {6, 6}, 0, {0, 1, 2}},
        {"first coefficient, route 1", {c_s, first_coef}, {6, 6}, 1, {0, 2}},
        {"exponent above range, route 1", {tight, on(tight, 2)}, {6, 6}, 1, {0, 1, 2}},
        {"exponent at the bound, route 1", {edge, on(edge, 2)}, {6, 6}, 1, {0, 2}},
        {"general contraction differs", {c_s, Shell{1, 2, {10.0, 1.0}, {0.5, 0.5}, 1}}, {6, 6}, 0, {0, 1, 2}},
        {"primitive count differs", {c_s, Shell{1, 2, {10.0}, {0.5}, 0}}, {6, 6}, 1, {0, 1, 2}},
    };
    for (const BoundCase& c : cases) {
        fresh_run();
        // The route has to be set before blkshell, which picks its comparison rules by it.
        zam::intopt().iroute = c.route;
        const Basis basis = make_basis(c.shells, c.charges);
        const std::int64_t nbl1 = zam::blkshell(basis.ncs, basis.inx, basis.nuc, basis.basdat);
        EXPECT_EQ(nbl1, std::int64_t(c.boundary.size()) - 1) << c.name;
        EXPECT_EQ(zam::igetival("nbl1"), nbl1) << c.name;
        // The stored value is the place of an integer array in the work memory, not the boundary
        // itself. It has nbl1 + 1 entries because of the leading 0.
        EXPECT_EQ(ints_at(zam::igetival("nblock1"), nbl1 + 1), c.boundary) << c.name;
        // Every shell knows its block.
        const std::vector<std::int32_t> block_of = ints_at(zam::igetival("nblock1b"), basis.ncs);
        // Checks the inverse table against the boundaries: with {0, 3, 4} shells 1 to 3 must map
        // to block 1 and shell 4 to block 2.
        for (std::int64_t b = 1; b <= nbl1; ++b)
            for (std::int32_t shell = c.boundary[std::size_t(b - 1)] + 1; shell <= c.boundary[std::size_t(b)]; ++shell)
                EXPECT_EQ(block_of[std::size_t(shell - 1)], b) << c.name;
    }
}

TEST(ShellBlocks, Statistics)
{
    fresh_run();
    const Basis basis = make_basis({Shell{}, Shell{1, 2}, Shell{1, 3}, Shell{2, 4}}, {6, 6, 6, 6});
    zam::blkshell(basis.ncs, basis.inx, basis.nuc, basis.basdat);
    EXPECT_EQ(statistics_text(), " Number of Blocks of Contracted Shells         =      2\n"
                                 " total number of contracted shells             =      4\n"
                                 " maximum number of shells/block                =      3\n"
                                 "\n");
}

// Runs blkshell and the first pass on a basis with the given options.
zam::BlockingResult first_pass(const Basis& basis, std::int64_t lcore = 2000000)
{
    // blkshell must run first, since blkpass1 takes its block count and works on the shell blocks
    // it has stored.
    const std::int64_t nbl1 = zam::blkshell(basis.ncs, basis.inx, basis.nuc, basis.basdat);
    return zam::blkpass1(lcore, 0, basis.ncs, basis.inx, nbl1);
}

// Shell blocks of 3 and 1 shells give three pair blocks: 3 * 4 / 2 = 6 pairs within the first, 1 *
// 3 = 3 between the two and 1 within the second, together the 10 pairs of four shells.
TEST(FirstPass, ThreeCarbonShellsAndAPShell)
{
    fresh_run();
    const Basis basis = make_basis({Shell{}, Shell{1, 2}, Shell{1, 3}, Shell{2, 4}}, {6, 6, 6, 6});
    const zam::BlockingResult result = first_pass(basis);
    const zam::IntCtl& ctl = zam::intctl();
    EXPECT_EQ(result.npb, 3);
    EXPECT_EQ(ctl.nbl2, 3);
    EXPECT_EQ(ctl.maxpb, 6);
    EXPECT_EQ(zam::igetival("ncspairs"), 10);
    EXPECT_EQ(zam::igetival("last_big2"), 3);
    EXPECT_EQ(zam::igetival("last_mid2"), 3);
    EXPECT_EQ(ints_at(ctl.inpair, 3), (std::vector<std::int32_t>{6, 3, 1}));
    // Pairs in the order met, the block number running fastest; unused
    // slots of the shorter blocks are not looked at.
    const zam::PairBlocks blocks = zam::pair_blocks();
    // The entries are packed pair numbers a (a - 1) / 2 + b. Shell 4 with shells 1 to 3 gives 7, 8
    // and 9, and with itself 10.
    const std::vector<std::vector<std::int32_t>> expected = {{1, 2, 3, 4, 5, 6}, {7, 8, 9}, {10}};
    for (std::int64_t b = 1; b <= 3; ++b)
        for (std::int64_t k = 1; k <= blocks.count(b); ++k)
            EXPECT_EQ(blocks.pair(b, k), expected[std::size_t(b - 1)][std::size_t(k - 1)]) << b << " " << k;
    // The two shell tables must invert the packed numbering with a >= b; pair 8, for example, is
    // (4,2), since 4 * 3 / 2 + 2 = 8.
    for (std::int64_t p = 1; p <= 10; ++p) {
        const std::int64_t a = blocks.pairsh1.get(p);
        const std::int64_t b = blocks.pairsh2.get(p);
        EXPECT_EQ(a * (a - 1) / 2 + b, p);
        EXPECT_GE(a, b);
    }
    EXPECT_NE(statistics_text().find(" Number of Blocks of Contracted Shell Pairs    =      3\n"
                                     " total number of contracted shell pairs        =     10\n"
                                     " maximum number of shell-pairs/block           =      6\n"),
              std::string::npos);
    // Nothing screened, nothing sorted: prices exist for all six super-blocks.
    EXPECT_EQ(result.minprice, 10); // (ps|ps)
    EXPECT_EQ(result.maxprice, 39); // (ss|ss)
}

// Four like shells form one shell block with ten pairs, so only limpair can cut it. A limit of 4
// leaves a short last block of 2, a limit of 10 is filled exactly without an empty block after it,
// and a limit of 1 gives ten blocks.
TEST(FirstPass, PairLimit)
{
    struct Case {
        std::int32_t limpair;
        std::vector<std::int32_t> npair;
    };
    const Case cases[] = {{4, {4, 4, 2}}, {5, {5, 5}}, {10, {10}}, {150, {10}}, {1, std::vector<std::int32_t>(10, 1)}};
    for (const Case& c : cases) {
        fresh_run();
        zam::intopt().limpair = c.limpair;
        const Basis basis = make_basis(identical_shells(4), {6, 6, 6, 6});
        const zam::BlockingResult result = first_pass(basis);
        EXPECT_EQ(result.npb, std::int64_t(c.npair.size())) << c.limpair;
        EXPECT_EQ(ints_at(zam::intctl().inpair, result.npb), c.npair) << c.limpair;
        // Consecutive pairs fill the blocks in packed order.
        const zam::PairBlocks blocks = zam::pair_blocks();
        // next runs on across the block borders, so a pair lost, repeated or moved at a cut breaks
        // the comparison.
        std::int32_t next = 1;
        for (std::int64_t b = 1; b <= blocks.npb; ++b)
            for (std::int64_t k = 1; k <= blocks.count(b); ++k)
                EXPECT_EQ(blocks.pair(b, k), next++) << c.limpair;
    }
}

TEST(FirstPass, OneShell)
{
    fresh_run();
    const Basis basis = make_basis({Shell{}}, {1.0});
    const zam::BlockingResult result = first_pass(basis);
    EXPECT_EQ(result.npb, 1);
    EXPECT_EQ(ints_at(zam::intctl().inpair, 1), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(zam::igetival("ncspairs"), 1);
}

TEST(ShellBlocksDeathTest, NoShells)
{
    fresh_run();
    // The basis itself holds one shell; only the count passed to blkshell is zero.
    const Basis basis = make_basis({Shell{}}, {1.0});
    EXPECT_EXIT(zam::blkshell(0, basis.inx, basis.nuc, basis.basdat), testing::ExitedWithCode(1),
                "no contracted shells to block");
}

TEST(FirstPassDeathTest, PairLimitBelowOne)
{
    fresh_run();
    // With no room for even one pair in a block the pairs could not be placed, so the run has to
    // stop with a message.
    zam::intopt().limpair = 0;
    const Basis basis = make_basis(identical_shells(2), {6, 6});
    EXPECT_EXIT(first_pass(basis), testing::ExitedWithCode(1), "limpair must be at least 1");
}

TEST(BlockMemory, RaisedLimitIsTruncated)
{
    EXPECT_EQ(zam::raised_limxmem(300000), 345000);
    // 1.15 x 400000 is just below 460000 in double precision.
    EXPECT_EQ(zam::raised_limxmem(400000), 459999);
    // In double precision 1.15 * 100 also falls just short of 115, and truncation gives 114 where
    // rounding would give 115.
    EXPECT_EQ(zam::raised_limxmem(100), 114);
}

// One s shell: the diagonal (ss|ss) super-block needs F0 + Fb + Fk + Fq =
// 17 + 16 + 16 + 32 = 81 words for one quartet.
TEST(BlockMemory, LimitRaisedWhenReached)
{
    struct Case {
        std::int32_t limxmem;
        std::int32_t after;
        bool redefined;
    };
    // A limit equal to the need of 81 words already counts as reached. The new limit comes from
    // the need and not from the old limit: 1.15 * 81 = 93.15 is cut to 93 for both 81 and 60. At
    // 93 the need lies below the limit and nothing changes.
    const Case cases[] = {{81, 93, true}, {60, 93, true}, {93, 93, false}, {300000, 300000, false}};
    for (const Case& c : cases) {
        fresh_run();
        zam::intopt().limxmem = c.limxmem;
        const Basis basis = make_basis({Shell{}}, {1.0});
        first_pass(basis);
        EXPECT_EQ(zam::intopt().limxmem, c.after) << c.limxmem;
        const std::string text = statistics_text();
        const std::string line = "   limxmem redefined:  old= " + std::to_string(c.limxmem) + "   new= 93\n";
        // The exact line and the bare word are both looked for, so a message with other numbers
        // fails even where no change is expected.
        EXPECT_EQ(text.find(line) != std::string::npos, c.redefined) << text;
        EXPECT_EQ(text.find("redefined") != std::string::npos, c.redefined) << text;
    }
}

TEST(BlockMemoryDeathTest, WorkArrayTooShort)
{
    fresh_run();
    const Basis basis = make_basis({Shell{}}, {1.0});
    // The work array of 250000 words is shorter than the limit of 300000 already in force, so the
    // run ends with the blkmemor message.
    EXPECT_EXIT(first_pass(basis, 250000), testing::ExitedWithCode(1),
                "in blkmemor \\*\\*\n lcore smaller than limxmem: parameters: *250000 *300000");
    fresh_run();
    // Here the limit of 50 fits into the 90 words, but one quartet needs 81, so the limit rises to
    // 93 and only then exceeds the work array. This reaches the second message.
    zam::intopt().limxmem = 50;
    const Basis small = make_basis({Shell{}}, {1.0});
    EXPECT_EXIT(first_pass(small, 90), testing::ExitedWithCode(1),
                "in redefmem \\*\\*\n lcore too samll for new limxmem: parameters: *90 *93");
}

TEST(FirstPass, PairImagesUnderSymmetry)
{
    fresh_run();
    const Basis basis = make_basis(identical_shells(3), {6, 6, 6});
    // Operation 1 swaps shells 1 and 2 and keeps 3; operation 2 keeps all.
    const std::int64_t symshpr = zam::getimem(7 * 3);
    const zam::I4View images = zam::i4view(symshpr, 21);
    const std::int32_t op1[] = {2, 1, 3};
    for (std::int64_t a = 1; a <= 3; ++a) {
        images.set((a - 1) * 7 + 1, op1[a - 1]);
        images.set((a - 1) * 7 + 2, std::int32_t(a));
    }
    // The table and nsym have to be in place before the first pass, which builds the pair images
    // from them.
    zam::setival("SymShPr", std::int32_t(symshpr));
    zam::blksym().nsym = 2;
    first_pass(basis);
    // Swapping shells 1 and 2 sends pair (1,1) to (2,2), number 3, and (3,1) to (3,2), number 5.
    // Pair (2,1) becomes (1,2), which is put back in order and stays 2. Operation 2 returns each
    // pair's own number.
    const std::vector<std::int32_t> table = ints_at(zam::blksym().ipimage, 2 * 6);
    // Pairs 1 (1,1) 2 (2,1) 3 (2,2) 4 (3,1) 5 (3,2) 6 (3,3); g fastest.
    EXPECT_EQ(table, (std::vector<std::int32_t>{3, 1, 2, 2, 1, 3, 5, 4, 4, 5, 6, 6}));
}

// Blocking state after a first pass on `basis`, ready for blockin2 with the
// Schwarz table `s` (ncs x ncs, column by column).
std::int64_t prepare_second_pass(const Basis& basis, const std::vector<double>& s)
{
    // The shell blocks and the Schwarz table are reserved before mmark, so retmark gives back only
    // what blkpass1 took and both are still there for blockin2. s must hold ncs * ncs values.
    const std::int64_t nbl1 = zam::blkshell(basis.ncs, basis.inx, basis.nuc, basis.basdat);
    const std::int64_t schwarz = zam::getmem(basis.ncs * basis.ncs);
    const std::span<double> table = zam::work_span(schwarz, basis.ncs * basis.ncs);
    std::copy(s.begin(), s.end(), table.begin());
    zam::setival("schwarz", std::int32_t(schwarz));
    zam::mmark();
    zam::blkpass1(2000000, 0, basis.ncs, basis.inx, nbl1);
    zam::retmark();
    return nbl1;
}

// Symmetric Schwarz table from the values of the packed pairs.
std::vector<double> schwarz_table(std::int64_t ncs, const std::vector<double>& packed_values)
{
    // packed_values runs over (1,1), (2,1), (2,2), (3,1) and so on and needs ncs (ncs + 1) / 2
    // entries. Each value goes to both mirror places: for ncs = 4 pair (2,1) fills elements 1 and
    // 4. A diagonal pair writes the same element twice.
    std::vector<double> s(std::size_t(ncs * ncs), 0.0);
    std::size_t p = 0;
    for (std::int64_t a = 1; a <= ncs; ++a)
        for (std::int64_t b = 1; b <= a; ++b) {
            s[std::size_t((b - 1) * ncs + a - 1)] = packed_values[p];
            s[std::size_t((a - 1) * ncs + b - 1)] = packed_values[p];
            ++p;
        }
    return s;
}

TEST(SecondPass, ScreensSortsAndReports)
{
    fresh_run();
    const Basis basis = make_basis(identical_shells(4), {6, 6, 6, 6});
    zam::thrset(1.0e-5); // eps^2 = 1e-10
    // Pairs 1..10: (1,1) (2,1) (2,2) (3,1) (3,2) (3,3) (4,1) (4,2) (4,3) (4,4).
    const double eps2 = 1.0e-5 * 1.0e-5;
    // Pairs 2, 7 and 9 lie below eps2 and drop out, which leaves seven of ten.
    const std::vector<double> values = {0.5, 1.0e-11, 2.0, eps2, 0.5, 3.0, 0.0, 2.0, 1.0e-12, 0.5};
    const std::int64_t nbl1 = prepare_second_pass(basis, schwarz_table(4, values));
    const zam::BlockingResult result = zam::blockin2(2000000, 0, basis.ncs, basis.inx, nbl1);
    EXPECT_EQ(result.npb, 1);
    EXPECT_EQ(zam::igetival("ncspairs"), 7);
    const zam::PairBlocks blocks = zam::pair_blocks();
    ASSERT_EQ(blocks.count(1), 7);
    // Non-increasing S; equal values in their order of the walk; S = eps^2
    // kept.
    const std::vector<std::int32_t> order = {6, 3, 8, 1, 5, 10, 4};
    for (std::int64_t k = 1; k <= 7; ++k)
        EXPECT_EQ(blocks.pair(1, k), order[std::size_t(k - 1)]) << k;
    // The total still counts all ten pairs; only the retained line and the largest block show the
    // effect of the screening.
    EXPECT_NE(statistics_text().find(std::string(18, ' ') + "\n"
                                                            " Second Blocking Procedure \n"
                                                            " Number of Blocks of Contracted Shell Pairs    =      1\n"
                                                            " total number of contracted shell pairs        =     10\n"
                                                            " number of contracted shell pairs retained     =      7\n"
                                                            " (those with (ij|ij) >= eps**2, where eps = 1.0000E-05)\n"
                                                            " maximum number of shell-pairs/block           =      7\n"),
              std::string::npos)
        << statistics_text();
    // Without symmetry no pair-image table is made.
    EXPECT_EQ(zam::blksym().ipimage, 0);
    // ftc0 did not exist: created with 0, and no FTC list.
    EXPECT_EQ(zam::igetival("ftc0"), 0);
    // present starts at 1, so the 0 found afterwards must have been written by tstival for a name
    // that does not exist.
    int present = 1;
    zam::tstival("nbl4ftc", present);
    EXPECT_EQ(present, 0);
}

TEST(SecondPass, RetainedPairsCutAtThePairLimit)
{
    struct Case {
        std::int32_t limpair;
        std::vector<std::int32_t> npair;
    };
    // Six of ten pairs survive.
    const Case cases[] = {{6, {6}}, {2, {2, 2, 2}}, {4, {4, 2}}, {1, {1, 1, 1, 1, 1, 1}}};
    for (const Case& c : cases) {
        fresh_run();
        zam::intopt().limpair = c.limpair;
        const Basis basis = make_basis(identical_shells(4), {6, 6, 6, 6});
        // The ones stand at pairs 1, 3, 5, 6, 8 and 10.
        const std::vector<double> values = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1};
        const std::int64_t nbl1 = prepare_second_pass(basis, schwarz_table(4, values));
        const zam::BlockingResult result = zam::blockin2(2000000, 0, basis.ncs, basis.inx, nbl1);
        EXPECT_EQ(result.npb, std::int64_t(c.npair.size())) << c.limpair;
        EXPECT_EQ(ints_at(zam::intctl().inpair, result.npb), c.npair) << c.limpair;
        EXPECT_EQ(zam::igetival("last_big2"), result.npb);
    }
}

TEST(SecondPass, NoPairSurvives)
{
    fresh_run();
    const Basis basis = make_basis({Shell{}, Shell{2, 2}}, {6, 6});
    // The third value is tiny but not zero, so a screen that dropped only exact zeros would keep
    // pair (2,2).
    const std::int64_t nbl1 = prepare_second_pass(basis, schwarz_table(2, {0.0, 0.0, 1.0e-30}));
    const zam::BlockingResult result = zam::blockin2(2000000, 0, basis.ncs, basis.inx, nbl1);
    EXPECT_EQ(result.npb, 0);
    EXPECT_EQ(zam::intctl().nbl2, 0);
    EXPECT_EQ(zam::igetival("ncspairs"), 0);
    const std::string text = statistics_text();
    // With no blocks at all the averages have a zero divisor, and the report must still print them
    // as 0.
    EXPECT_NE(text.find(" number of contracted shell pairs retained     =      0\n"), std::string::npos);
    // The small-block statistics print too, with averages of 0.
    EXPECT_NE(text.find(" Number of Super-Blocks of Contracted Quartets =                   0\n"
                        " number of Small-Blocks of Contracted Quartets =                   0\n"
                        "           small-blocks/super-block on average =                   0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    average small-block size (in quartets)     =                   0\n"), std::string::npos);
}

// Shells s, p, d on three atoms: six pair blocks of one pair each,
// (1,1) (2,1) (2,2) (3,1) (3,2) (3,3).
TEST(SecondPass, FtcList)
{
    struct Case {
        std::int32_t ccdd;
        std::vector<std::int32_t> kept;
    };
    // The numbers are packed pairs of pair blocks, 6 * 7 / 2 = 21 in all. Flags 1, 0, 1 give the
    // six pair blocks the sums 2, 1, 0, 2, 1, 2. With ccdd = 0 each combination containing block
    // 3, whose sum is 0, is left out: 4, 5, 6, 9, 13 and 18. With ccdd = 1 those joining sum 0
    // with sum 2 return: 4 = (3,1), 9 = (4,3) and 18 = (6,3).
    const Case cases[] = {
        {0, {1, 2, 3, 7, 8, 10, 11, 12, 14, 15, 16, 17, 19, 20, 21}},
        {1, {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21}},
    };
    for (const Case& c : cases) {
        fresh_run();
        const Basis basis = make_basis({Shell{1, 1}, Shell{2, 2}, Shell{4, 3}}, {6, 7, 8});
        const std::int64_t nbl1 = prepare_second_pass(basis, schwarz_table(3, std::vector<double>(6, 1.0)));
        const std::int64_t flags = zam::getimem(3);
        const std::int32_t flag_values[] = {1, 0, 1};
        for (std::int64_t k = 1; k <= 3; ++k)
            zam::i4view(flags, 3).set(k, flag_values[k - 1]);
        // ftc0 has to point to the flags before blockin2 runs; when the name is absent it is
        // created as 0 and no list is made.
        zam::setival("ftc0", std::int32_t(flags));
        zam::setival("ccdd", c.ccdd);
        zam::blockin2(2000000, 0, basis.ncs, basis.inx, nbl1);
        const auto n = std::int64_t(c.kept.size());
        EXPECT_EQ(zam::igetival("nbl4ftc"), n) << c.ccdd;
        EXPECT_EQ(ints_at(zam::igetival("nftcbl4"), n), c.kept) << c.ccdd;
        char line[80];
        std::snprintf(line, sizeof line, "\n Number of blocks : Total=%10d  for FTC=%10d\n\n", 21, int(n));
        EXPECT_NE(statistics_text().find(line), std::string::npos) << statistics_text();
    }
}

// The FTC list judges a pair block by its first pair, which is right only
// while every pair of a block has one flag sum: four like shells make one
// block, and with one of them sharp its pairs have sums 2, 1 and 0.
TEST(SecondPassDeathTest, FtcListRefusesABlockOfMixedFlagSums)
{
    fresh_run();
    const Basis basis = make_basis(identical_shells(4), {6, 6, 6, 6});
    // Equal values of 1.0 keep all ten pairs, so the screening cannot remove the mixture of sums
    // before the FTC list is built.
    const std::int64_t nbl1 = prepare_second_pass(basis, schwarz_table(4, std::vector<double>(10, 1.0)));
    const std::int64_t flags = zam::getimem(4);
    for (std::int64_t k = 1; k <= 4; ++k)
        zam::i4view(flags, 4).set(k, k == 1 ? 1 : 0);
    zam::setival("ftc0", std::int32_t(flags));
    zam::setival("ccdd", 0);
    EXPECT_EXIT(zam::blockin2(2000000, 0, basis.ncs, basis.inx, nbl1), testing::ExitedWithCode(1),
                "pair block mixes sharp and smooth shell pairs for FTC");
}

TEST(SecondPass, PairImagesFollowTheRetainedBlocking)
{
    fresh_run();
    const Basis basis = make_basis(identical_shells(2), {6, 6});
    const std::int64_t symshpr = zam::getimem(14);
    const zam::I4View images = zam::i4view(symshpr, 14);
    // Slot 1 is operation 1 of shell 1 and slot 8 the same operation of shell 2, seven places on.
    // Each names the other shell.
    images.set(1, 2);
    images.set(8, 1);
    zam::setival("SymShPr", std::int32_t(symshpr));
    zam::blksym().nsym = 1;
    const std::int64_t nbl1 = prepare_second_pass(basis, schwarz_table(2, {1.0, 1.0, 1.0}));
    zam::blockin2(2000000, 0, basis.ncs, basis.inx, nbl1);
    // The swap exchanges pairs 1 and 3, (1,1) and (2,2), and maps (2,1) onto itself. One operation
    // gives one entry per pair.
    EXPECT_EQ(ints_at(zam::blksym().ipimage, 3), (std::vector<std::int32_t>{3, 2, 1}));
}

} // namespace
