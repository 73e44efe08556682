// The print of a packed symmetric matrix with a size limit: the title line,
// rows of up to ten scaled values with continuation lines, the notice in
// place of a matrix above 200 functions, and a matrix shorter than its
// order refused.
#include "common/test_scratch.hpp"

#include "core/params.hpp"
#include "core/units.hpp"
#include "cphf/aat.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using i64 = std::int64_t;

std::vector<std::string> print(const std::vector<double>& p, i64 n, std::string_view title, double factor)
{
    const std::filesystem::path file = zamtest::test_scratch_directory() / "p.txt";
    zam::io::open_unit(32, file.string(), zam::io::Status::Replace);
    zam::prtrilim(p, n, 32, title, factor);
    zam::io::close_unit(32);
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Element (i, j) of the packed test matrix: i + j / 100.
std::vector<double> matrix(i64 n)
{
    std::vector<double> p;
    for (i64 i = 1; i <= n; ++i)
        for (i64 j = 1; j <= i; ++j)
            p.push_back(double(i) + double(j) / 100.0);
    return p;
}

TEST(Prtrilim, RowsOfTenScaledValuesUnderTheTitle)
{
    const i64 n = 12;
    const std::vector<std::string> lines = print(matrix(n), n, "D1 x", -2.0);
    // Title, rows 1..10 on one line each, rows 11 and 12 on two.
    ASSERT_EQ(lines.size(), 1u + 10u + 4u);
    EXPECT_EQ(lines[0], std::string(30, ' ') + "***D1 x    ***");
    // One blank, the row in four columns, two blanks, values F12.4.
    EXPECT_EQ(lines[1], std::string(" ") + "   1" + "  " + "     -2.0200");
    EXPECT_EQ(lines[3], std::string(" ") + "   3" + "  " + "     -6.0200     -6.0400     -6.0600");
    // Row 10 fills one line; row 11 goes on after ten values.
    EXPECT_EQ(lines[10].size(), 7u + 10u * 12u);
    EXPECT_EQ(lines[11].substr(0, 19), std::string(" ") + "  11" + "  " + "    -22.0200");
    EXPECT_EQ(lines[11].size(), 7u + 10u * 12u);
    EXPECT_EQ(lines[12], std::string(7, ' ') + "    -22.2200");
    EXPECT_EQ(lines[14], std::string(7, ' ') + "    -24.2200" + "    -24.2400");
    // A title is cut to eight characters.
    EXPECT_EQ(print(matrix(1), 1, "a long title", 1.0)[0], std::string(30, ' ') + "***a long t***");
}

TEST(Prtrilim, AboveTwoHundredOnlyTheNotice)
{
    const std::vector<std::string> lines = print({}, 201, "W1", 1.0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(30, ' ') + "***W1      ***");
    EXPECT_NE(lines[1].find(" it is not printed out for NCF="), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("201  > 200 "), std::string::npos) << lines[1];
    // 200 is still printed: row i on ceil(i / 10) lines.
    std::size_t want = 1;
    for (std::size_t i = 1; i <= 200; ++i)
        want += (i + 9) / 10;
    const std::vector<std::string> all = print(matrix(200), 200, "W1", 1.0);
    ASSERT_EQ(all.size(), want);
    EXPECT_EQ(all.back(), std::string(7, ' ') + "    201.9100    201.9200    201.9300    201.9400    201.9500" +
                              "    201.9600    201.9700    201.9800    201.9900    202.0000");
}

TEST(PrtrilimDeathTest, ShortMatrixIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(print(matrix(3), 4, "D1", 1.0), testing::ExitedWithCode(1),
                "packed matrix shorter than its order needs");
}

} // namespace
