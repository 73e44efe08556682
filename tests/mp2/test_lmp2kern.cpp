// Small kernels of the local MP2 code: the block of a matrix over lists of
// rows and columns, the vector copy, and records of reals on a sequential
// unit, empty ones included, with the records that end the run.
#include "mp2/local/lmp2kern.hpp"

#include "core/errors.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Lmp2Kernels : public lmp2test::ModuleEnvironment {
protected:
    void TearDown() override
    {
        // Runs after every test, including those that never open unit 40, and comes before the
        // base class teardown.
        zam::io::close_unit(40, true);
        lmp2test::ModuleEnvironment::TearDown();
    }
    void open(zam::io::Status status)
    {
        zam::io::open_unit(40, (dir / "job.kij").string(), status, zam::io::Form::Unformatted);
    }
};

TEST_F(Lmp2Kernels, GatherAndCopy)
{
    // A(r, c) = 10 r + c, 3 x 3.
    const std::vector<double> a{11, 21, 31, 12, 22, 32, 13, 23, 33};
    struct Case {
        std::vector<std::int16_t> rows, cols;
        std::vector<double> block;
    };
    // Row and column numbers count from 1, and the block keeps list order and repeats: rows {3, 3}
    // with columns {1, 2} give 31, 31, 32, 32.
    for (const Case& c : {Case{{2, 1}, {3}, {23, 13}}, Case{{3, 3}, {1, 2}, {31, 31, 32, 32}},
                          Case{{1, 2, 3}, {2, 1}, {12, 22, 32, 11, 21, 31}}}) {
        // No entry of A is -1, so an element left unwritten shows up.
        std::vector<double> b(c.block.size(), -1.0);
        zam::gathsub(a, b, 3, std::int64_t(c.rows.size()), std::int64_t(c.cols.size()), c.rows, c.cols);
        EXPECT_EQ(b, c.block);
    }
    std::vector<double> target{7, 7, 7};
    // Length 0 must leave the target alone; length 2 below must leave its third element at 7.
    zam::cpyvec(a, target, 0);
    EXPECT_EQ(target, (std::vector<double>{7, 7, 7}));
    zam::cpyvec(a, target, 2);
    EXPECT_EQ(target, (std::vector<double>{11, 21, 7}));
}

TEST_F(Lmp2Kernels, RecordsRoundTrip)
{
    open(zam::io::Status::Replace);
    const std::vector<double> first{1.5, -2.25, 3e-300}, none;
    zam::wrrec8(first, 3, 40);
    // An empty record still takes a place in the file, so the reader must step over it with a read
    // of length 0 before the last record.
    zam::wrrec8(none, 0, 40);
    zam::wrrec8(first, 2, 40);
    zam::io::rewind_unit(40);
    std::vector<double> got(3, 0.0);
    zam::rdrec8(got, 3, 40);
    EXPECT_EQ(got, first);
    zam::rdrec8(got, 0, 40);
    std::vector<double> two(2, 0.0);
    zam::rdrec8(two, 2, 40);
    EXPECT_EQ(two, (std::vector<double>{1.5, -2.25}));
}

// The kernels the module does not call, once each.
TEST_F(Lmp2Kernels, UncalledDomainHelpers)
{
    std::vector<double> x{3.0, 4.0}, y{1.0, 1.0};
    // x is scaled to unit length, 5 to 1. With overlap 0.6 + 0.8 = 1.4, y becomes 1.4 x - y =
    // (-0.16, 0.12), which is orthogonal to x.
    zam::orthprod(x, y, 2);
    EXPECT_EQ(x, (std::vector<double>{0.6, 0.8}));
    EXPECT_NEAR(y[0], 1.4 * 0.6 - 1.0, 1e-15);
    EXPECT_NEAR(y[1], 1.4 * 0.8 - 1.0, 1e-15);

    // Rows of weight 1, 4, 4 (3 x 1): the first of the two largest first.
    const std::vector<double> mat{1.0, -2.0, 2.0};
    std::vector<std::int16_t> picks(1, 0);
    std::vector<double> v(3);
    // v returns the squared row weights, with the picked row's weight set to zero.
    zam::bigrows(mat, picks, v, 3, 1);
    EXPECT_EQ(picks[0], 2);
    EXPECT_EQ(v, (std::vector<double>{1.0, 0.0, 4.0}));

    std::vector<std::int16_t> low(4, 0);
    std::int64_t count = 1;
    // Appends the positions of entries that are zero or negative, here 2 and 4. The count of 1 on
    // entry protects the first slot.
    zam::lowlist(low, count, std::vector<std::int32_t>{3, 0, 1, -2}, 4);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(low, (std::vector<std::int16_t>{0, 2, 4, 0}));

    // Orbital domains {1, 3} and {3, 4} of a 5-function basis (ld 5), a third
    // orbital {5}; strong pairs (2,1) and (3,2), not (3,1).
    const std::vector<std::int16_t> ldom{1, 3, 0, 0, 0, 3, 4, 0, 0, 0, 5, 0, 0, 0, 0}, nldom{2, 2, 1};
    // Column by column, 3 x 3: the -1 entries are (3,1) and (1,3).
    const std::vector<std::int8_t> ns{0, 0, -1, 0, 0, 0, -1, 0, 0};
    std::vector<std::int16_t> pdom(10, 0), npdom(2, 0), work(15, 9);
    // Each strong pair gets one column of length 5: {1, 3} with {3, 4} gives {1, 3, 4}. The work
    // array starts filled with 9, so the result must not depend on its contents.
    zam::pairunion(ldom, nldom, ns, pdom, npdom, work, 5, 3, 5);
    EXPECT_EQ(npdom, (std::vector<std::int16_t>{3, 3}));
    EXPECT_EQ(pdom, (std::vector<std::int16_t>{1, 3, 4, 0, 0, 3, 4, 5, 0, 0}));
    std::vector<std::int16_t> copy(15, -1), sizes(3, -1);
    // Just the first nldom entries of each column are copied; the padding keeps its -1.
    zam::domcopy(ldom, nldom, copy, sizes, 5, 3);
    EXPECT_EQ(sizes, nldom);
    EXPECT_EQ(copy, (std::vector<std::int16_t>{1, 3, -1, -1, -1, 3, 4, -1, -1, -1, 5, -1, -1, -1, -1}));
    const std::string printed = report();
    EXPECT_NE(printed.find(" vec "), std::string::npos);
    EXPECT_NE(printed.find(" jrem 2\n"), std::string::npos);
    EXPECT_NE(printed.find(" prod "), std::string::npos);
    EXPECT_NE(printed.find(" 2 2\n 3 4\n"), std::string::npos);
}

using Lmp2KernelsDeathTest = Lmp2Kernels;

TEST_F(Lmp2KernelsDeathTest, RecordsThatEndTheRun)
{
    open(zam::io::Status::Replace);
    const std::vector<double> two{1.0, 2.0};
    zam::wrrec8(two, 2, 40);
    zam::io::rewind_unit(40);
    std::vector<double> got(3, 0.0);
    // The exit happens in a child process, so the test goes on, and the next read must still find
    // the record of two.
    EXPECT_EXIT(zam::rdrec8(got, 3, 40), testing::ExitedWithCode(zam::fatal_exit_status), "another length");
    zam::rdrec8(got, 2, 40);
    EXPECT_EXIT(zam::rdrec8(got, 2, 40), testing::ExitedWithCode(zam::fatal_exit_status), "record missing");
}

} // namespace
