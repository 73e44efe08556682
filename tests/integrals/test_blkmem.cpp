// Block statistics and memory helpers: the pair selection of qblksel with
// its count line, the pair print, the limit redefinition and its fatal
// path, and the sp buffer estimate worked out by hand for a few classes.
#include "blocking_fixture.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blkmem.hpp"
#include "integrals/blocks/blockctl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::int32_t packed(std::int32_t i, std::int32_t j)
{
    return i * (i - 1) / 2 + j;
}

struct SelCase {
    const char* name;
    std::vector<std::int32_t> marks;
    bool all;
    std::vector<std::int32_t> sel;
};

// Entries (1,1), (2,1), (3,3): six pairs numbered 1..6 in the order
// (e1,e1), (e2,e1), (e2,e2), (e3,e1), (e3,e2), (e3,e3).
TEST(Qblksel, SelectsPairsByTheirFourMarks)
{
    const std::vector<std::int32_t> list = {packed(1, 1), packed(2, 1), packed(3, 3)};
    const SelCase cases[] = {
        {"no marks", {0, 0, 0}, false, {}},
        {"no marks, all", {0, 0, 0}, true, {}},
        {"every mark 1", {1, 1, 1}, true, {1, 2, 3, 4, 5, 6}},
        // Entry marks 2, 1, 0: the unmarked entry's pairs are skipped
        // unless all is set, and then kept where the four marks reach 2.
        {"one index marked", {1, 0, 0}, false, {1, 2, 3}},
        {"one index marked, all", {1, 0, 0}, true, {1, 2, 3, 4}},
        {"single marks", {0, 1, 0}, true, {3}},
    };
    for (const SelCase& c : cases) {
        blocking_test::fresh_run();
        std::vector<std::int32_t> sel(6, -1);
        const std::int64_t nsel = zam::qblksel(list, c.marks, c.all, sel);
        ASSERT_EQ(nsel, std::int64_t(c.sel.size())) << c.name;
        EXPECT_EQ(std::vector<std::int32_t>(sel.begin(), sel.begin() + nsel), c.sel) << c.name;
        const std::string want =
            zam::io::fstr("(' Number of blocks : Total=',I10,'  for FTC=',I10)", 6, nsel) + "\n";
        EXPECT_EQ(blocking_test::statistics_text(), want) << c.name;
    }
}

TEST(Redefmem, SetsTheNewLimitBelowLcore)
{
    blocking_test::fresh_run();
    std::int32_t limxmem = 300;
    zam::redefmem(1000, 999, limxmem);
    EXPECT_EQ(limxmem, 999);
    EXPECT_EQ(blocking_test::statistics_text(), "   limxmem redefined:  old= 300   new= 999\n");
}

TEST(RedefmemDeathTest, ALimitThatDoesNotFitEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    blocking_test::fresh_run();
    std::int32_t limxmem = 300;
    EXPECT_EXIT(zam::redefmem(1000, 1000, limxmem), ::testing::ExitedWithCode(1),
                "in redefmem \\*\\*\n lcore too samll for new limxmem: parameters: *1000 *1000");
    EXPECT_EXIT(zam::redefmem(10000000000LL, 3000000000LL, limxmem), ::testing::ExitedWithCode(1), "out of range");
    EXPECT_EXIT(zam::redefmem(1000, 0, limxmem), ::testing::ExitedWithCode(1), "out of range");
    EXPECT_EQ(limxmem, 300);
}

TEST(Prtpblk, OneLinePerPair)
{
    blocking_test::fresh_run();
    // value(3, 3), two blocks with 2 and 0 pairs, pairs(2, 2).
    const std::vector<double> value = {1.0, 2.5, -3.0, 0.0, 4.0, 0.125, 0.0, 0.0, 9.0};
    const std::vector<std::int32_t> count = {2, 0};
    const std::vector<std::int32_t> pairs = {packed(2, 1), 0, packed(3, 2), 0};
    const std::vector<std::int32_t> marks = {1, 0, 2};
    testing::internal::CaptureStdout();
    zam::prtpblk(3, value, count, pairs, marks);
    zam::io::flush_unit(6);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string want = zam::io::fstr("(2X,I3,2X,I3,1X,I3,1X,2X,I2,2X,E12.6)", 2, 2, 1, 1, 2.5) + "\n" +
                             zam::io::fstr("(2X,I3,2X,I3,1X,I3,1X,2X,I2,2X,E12.6)", 5, 3, 2, 2, 0.125) + "\n";
    EXPECT_EQ(out, want);
    EXPECT_EQ(want.substr(0, 25), "    2    2   1    1  0.25");
}

// Worked by hand from the descriptors: P = max(ncbra, ncket)
// max(S(kb+1), S(kd+1)) n, Q = S(ka+1) S(mbra+1) ncket n, R = S(ka+1)
// S(kb+1) S(mket+1) n, U = S(mbra+1) S(mket+1) n, S(l+1) = 1, 4, 10 for
// l = 1, 2, 3.
TEST(Lshmem, EstimatesForNoneToFourSpShells)
{
    blocking_test::fresh_run();
    struct Case {
        zam::Pos4 classes;
        const char* task;
        std::int64_t n;
        std::int64_t words;
    };
    const Case cases[] = {
        // (d p|p s): ncbra 20, ncket 4; P = 20*4 = 80, Q = 10*10*4 = 400.
        {{4, 2, 2, 1}, "fock", 5, 5 * 480},
        {{4, 2, 2, 1}, "forc", 5, 10 * 5 * 480},
        {{4, 2, 2, 1}, "shif", 1, 6 * 480},
        // (sp p|s s): ncbra 10, ncket 1; P = 10*4 = 40, Q = 4*4*1 = 16, R = 4*4*1 = 16.
        {{3, 2, 1, 1}, "fock", 2, 2 * (40 + 16 + 16)},
        // (sp sp|s s): P 40, Q 16, R 16, U 4*1 = 4: 3P + 2R + Q + U.
        {{3, 3, 1, 1}, "fock", 1, 120 + 32 + 16 + 4},
        // (sp sp|sp s): ncket 4; P 40, Q 64, R 64, U 16: 3P + 2R + Q + 4U + 2n.
        {{3, 3, 3, 1}, "fock", 1, 120 + 128 + 64 + 64 + 2},
        // (sp sp|sp sp): ncket 10; P 40, Q 160, R 64, U 16: + 4n.
        {{3, 3, 3, 3}, "fock", 1, 120 + 128 + 160 + 64 + 4},
        {{3, 3, 3, 3}, "shif", 1, 6 * (120 + 128 + 160 + 64) + 24},
    };
    for (const Case& c : cases) {
        zam::blkdims(c.classes, "fock");
        EXPECT_EQ(zam::lshmem(zam::intblk().desc, c.n, c.task), c.words)
            << c.classes[0] << c.classes[1] << c.classes[2] << c.classes[3] << " " << c.task;
    }
}

} // namespace
