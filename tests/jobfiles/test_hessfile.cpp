// The Hessian file writer: layout by type, the dimension line, the lower
// triangle at full precision in lines a free-format reader takes whole, and
// the refusal of an unknown type without harm to an existing file.
#include "jobfiles/hessfile.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

using zamtest::slurp;

// Line ends are stripped, so this view cannot tell whether the last line was terminated; the tests
// that care compare the whole file with slurp. A file that cannot be opened gives an empty vector.
std::vector<std::string> lines_of(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class HessFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b2_hessfile" / info->name();
        // A failed test leaves its directory behind, and UnknownTypeIsFatalAndKeepsTheOldFile and
        // its neighbours depend on starting without a water.hess.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }

    void TearDown() override
    {
        // Leaves the directory before deleting it, and gives the next test the working directory
        // it expects.
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path old_cwd_;
};

// Column by column.
const std::vector<double> four{1.0, -0.25, 0.5, 2.0, -0.25, 3.0, 0.125, -1.5,
                               0.5, 0.125, 4.0, 0.0, 2.0,  -1.5, 0.0,  10.0};

TEST_F(HessFile, LayoutMatchesGoldenFile)
{
    zam::WrHESS("water.hess", 1, 4, four);
    // Compared byte for byte, so spacing, line breaks and the final newline all count.
    EXPECT_EQ(slurp("water.hess"), slurp(fs::path(ZAM_TEST_DATA) / "b2_four.hess"));
}

TEST_F(HessFile, HeaderByType)
{
    // The index is the type number, so the order of this list is part of the check.
    const char* headers[] = {"$hessian", "$hessian approximate", "$hessint", "$hessprim", "$hessian forcefield"};
    for (int type = 0; type < 5; ++type) {
        // The same file is written for all five types, so each call must also replace what the one
        // before it left.
        zam::WrHESS("water.hint", type, 1, std::vector<double>{2.5});
        // One digit before the point and 16 after it make 17 significant digits, enough to bring
        // any double back exactly.
        EXPECT_EQ(lines_of("water.hint"),
                  (std::vector<std::string>{headers[type], "Dimension      1", "  2.5000000000000000E+000", "$end"}))
            << type;
    }
}

TEST_F(HessFile, DimensionZeroAndRewriting)
{
    zam::WrHESS("water.hess", 0, 4, four);
    // The second call must leave nothing of the 4 by 4 matrix. With dimension 0 an empty matrix is
    // valid input and no number lines appear.
    zam::WrHESS("water.hess", 0, 0, {});
    EXPECT_EQ(slurp("water.hess"), "$hessian\nDimension      0\n$end\n");
}

// Rows are read back in free format by an independent parser: every row
// starts on its own line, carries exactly the lower triangle, loses no bit,
// and no line passes 80 columns.
TEST_F(HessFile, RowsCarryLowerTriangleAtFullPrecision)
{
    const std::int64_t n = 9;
    // The fixed seed makes the generator give the same sequence in each run, so a failure can be
    // repeated.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1.0e3, 1.0e3);
    // The elements are drawn independently, so the matrix is not symmetric and a writer that took
    // H(j,i) for H(i,j) would be caught below. The scale runs from 1e-10 to 1e9, which exercises
    // exponents of both signs.
    std::vector<double> h(n * n);
    for (double& x : h)
        x = value(random) * std::pow(10.0, double(random() % 20) - 10.0);

    zam::WrHESS("water.hess", 0, n, h);
    const std::vector<std::string> lines = lines_of("water.hess");
    // Guards the accesses to lines[1] and lines.back().
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Dimension      9");
    EXPECT_EQ(lines.back(), "$end");

    // The numbers begin behind the header and the dimension line.
    std::size_t line = 2;
    for (std::int64_t i = 0; i < n; ++i) {
        std::vector<double> row;
        // Row i, counted from 0, has i + 1 numbers and may take several lines. Lines are read
        // until the row is full; a line that also carried numbers of the next row would overshoot
        // and fail the exact count below.
        while (std::int64_t(row.size()) < i + 1) {
            // Stops before the $end line. Without this a short file would run the index past the
            // vector.
            ASSERT_LT(line, lines.size() - 1);
            EXPECT_LE(lines[line].size(), 80u);
            std::istringstream in(lines[line++]);
            for (std::string word; in >> word;)
                row.push_back(std::strtod(word.c_str(), nullptr));
        }
        ASSERT_EQ(std::int64_t(row.size()), i + 1) << "row " << i + 1;
        // The matrix is stored by columns, so row i of column j is h[j * n + i]: with n = 9, row 2
        // of column 1 is h[11]. Comparing bit patterns also tells -0.0 from 0.0, which == would
        // not.
        for (std::int64_t j = 0; j <= i; ++j)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(row[std::size_t(j)]),
                      std::bit_cast<std::uint64_t>(h[std::size_t(j * n + i)]))
                << i + 1 << "," << j + 1;
    }
    // The rows must use up the lines exactly, with nothing between the last one and $end.
    EXPECT_EQ(line, lines.size() - 1);
}

TEST_F(HessFile, UpperTriangleIsNotWritten)
{
    const std::vector<double> h{1.0, 2.0, 777.0, 3.0}; // H(1,2) = 777 stands above the diagonal
    zam::WrHESS("water.hess", 0, 2, h);
    // In the exponent form the writer uses, 777 would start with 7.77, so that text is enough to
    // find it.
    EXPECT_EQ(slurp("water.hess").find("7.77"), std::string::npos);
}

TEST_F(HessFile, UnknownTypeIsFatalAndKeepsTheOldFile)
{
    zam::WrHESS("water.hess", 1, 4, four);
    // The two values just outside the valid range 0 to 4.
    for (int type : {-1, 5}) {
        EXPECT_EXIT(zam::WrHESS("water.hess", type, 4, four), testing::ExitedWithCode(zam::fatal_exit_status),
                    "Error no. 42 in OPTIMIZE module[^\n]*\n *Unknown Hessian Type in routine <WrHESS>");
        // The refused call ran in a child process on this same file, so unchanged contents show
        // that the type is checked before the file is opened for writing.
        EXPECT_EQ(slurp("water.hess"), slurp(fs::path(ZAM_TEST_DATA) / "b2_four.hess"));
    }
}

TEST_F(HessFile, MatrixShorterThanDimensionIsFatal)
{
    // The matrix has 16 elements; dimension 5 needs 25. Dimension 100000 needs 10^10, a count that
    // no longer fits in 32 bits, so the size check must also hold there.
    EXPECT_EXIT(zam::WrHESS("water.hess", 0, 5, four), testing::ExitedWithCode(zam::fatal_exit_status), "WrHESS");
    EXPECT_EXIT(zam::WrHESS("water.hess", 0, 100000, four), testing::ExitedWithCode(zam::fatal_exit_status),
                "WrHESS");
    // Both refusals must come before the file is created.
    EXPECT_FALSE(fs::exists("water.hess"));
}

} // namespace
