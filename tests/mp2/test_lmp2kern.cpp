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
    for (const Case& c : {Case{{2, 1}, {3}, {23, 13}}, Case{{3, 3}, {1, 2}, {31, 31, 32, 32}},
                          Case{{1, 2, 3}, {2, 1}, {12, 22, 32, 11, 21, 31}}}) {
        std::vector<double> b(c.block.size(), -1.0);
        zam::gathsub(a, b, 3, std::int64_t(c.rows.size()), std::int64_t(c.cols.size()), c.rows, c.cols);
        EXPECT_EQ(b, c.block);
    }
    std::vector<double> target{7, 7, 7};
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

using Lmp2KernelsDeathTest = Lmp2Kernels;

TEST_F(Lmp2KernelsDeathTest, RecordsThatEndTheRun)
{
    open(zam::io::Status::Replace);
    const std::vector<double> two{1.0, 2.0};
    zam::wrrec8(two, 2, 40);
    zam::io::rewind_unit(40);
    std::vector<double> got(3, 0.0);
    EXPECT_EXIT(zam::rdrec8(got, 3, 40), testing::ExitedWithCode(zam::fatal_exit_status), "another length");
    zam::rdrec8(got, 2, 40);
    EXPECT_EXIT(zam::rdrec8(got, 2, 40), testing::ExitedWithCode(zam::fatal_exit_status), "record missing");
}

} // namespace
