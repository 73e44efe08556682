// Report printers: each layout against a golden text written by hand from
// the field notation (tests/core/data/print_*.txt), the refusal above order
// 200, block splitting of printmat, the bohr-to-Angstrom factor of printxyz
// and the fatal paths for short arrays and closed units.
#include "core/printing.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each test runs a printer of the zam library with its output unit open on a scratch file and
// compares the lines it wrote with a golden text or with literals in the test. The path is the
// same throughout: input arrays are built in the storage order the printer expects, capture opens
// the unit, calls the printer, closes the unit and returns the lines. Parameter tables, error
// state and constants are process-wide, so the fixture resets them before each test. Fatal cases
// run in a child process, which leaves the parent's units and constants as they were.
constexpr int report_unit = 32;

std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("core_printing", name, true);
}

using zamtest::read_lines;

std::vector<std::string> golden(const std::string& name)
{
    // A missing golden file is reported by path, so it is not mistaken for a layout difference.
    const std::string path = std::string(ZAM_TEST_DATA) + "/" + name;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return read_lines(path);
}

// Packed lower triangle, row i from position i(i-1)/2 + 1.
std::vector<double> packed(std::int64_t n, double (*element)(std::int64_t, std::int64_t))
{
    std::vector<double> a;
    // Walking the rows outside and j up to i inside gives the packed order by plain appending:
    // element (3,2) becomes the fifth value, and order 12 yields 78 values.
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            a.push_back(element(i, j));
    return a;
}

class Printing : public testing::Test {
protected:
    void SetUp() override
    {
        // The resets come before setconst, so that nothing it fills in is wiped again.
        zam::param_tables() = zam::ParamTables{};
        zam::error_state() = zam::ErrorState{};
        zam::setconst();
    }

    // Runs the printer with unit report_unit (or unit 6) open on a scratch
    // file and returns what it wrote.
    template <class F>
    std::vector<std::string> capture(int unit, F print)
    {
        // The name depends on the test alone, so several captures within one test share a file;
        // opening it with Replace makes each start empty.
        const std::string path =
            scratch_path(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".out");
        zam::io::open_unit(unit, path, zam::io::Status::Replace);
        print();
        // Closing comes before reading so that buffered output is on the file, and it frees the
        // unit for the next capture.
        zam::io::close_unit(unit);
        return read_lines(path);
    }
};

using PrintingDeathTest = Printing;

TEST_F(Printing, TriangleLayout)
{
    // Signs alternate with i + j, and the small term in j breaks the symmetry, so swapped indices
    // would show: (2,1) is -2/7 + 0.001, about -0.2847143.
    const std::vector<double> a = packed(12, [](std::int64_t i, std::int64_t j) {
        return ((i + j) % 2 == 0 ? 1.0 : -1.0) * double(i * j) / 7.0 + 0.001 * double(j);
    });
    // A short title is padded on the right, not right-aligned in its field.
    EXPECT_EQ(capture(report_unit, [&] { zam::printtri(a, 12, report_unit, "DENS1-X"); }), golden("print_tri_12.txt"));

    const std::vector<std::string> one = capture(report_unit, [] {
        zam::printtri(std::vector<double>{-2.5}, 1, report_unit, "h01mat x "); // nine characters: cut to 8
    });
    EXPECT_EQ(one, (std::vector<std::string>{std::string(30, ' ') + "***h01mat x***", "    1    -2.5000000"}));

    // Order 0 needs no array and still prints the title line.
    const std::vector<std::string> none = capture(report_unit, [] { zam::printtri({}, 0, report_unit, "overlapx"); });
    EXPECT_EQ(none, (std::vector<std::string>{std::string(30, ' ') + "***overlapx***"}));
}

TEST_F(Printing, TriangleOrderLimit)
{
    // 200 is printed: the last row takes 20 lines, ten numbers each.
    const std::vector<double> a =
        packed(200, [](std::int64_t i, std::int64_t j) { return double(j) + double(i) / 1000.0; });
    const std::vector<std::string> lines =
        capture(report_unit, [&] { zam::printtri(a, 200, report_unit, "fockmatx"); });
    // Rows of i <= 10 take one line (and row 10 an empty one after it, the
    // '/' before the continuation group); longer rows one per ten numbers.
    std::size_t expected_lines = 1;
    for (int i = 1; i <= 200; ++i)
        expected_lines += static_cast<std::size_t>((i + 9) / 10) + (i == 10 ? 1 : 0);
    ASSERT_EQ(lines.size(), expected_lines);
    const std::size_t last_row = lines.size() - 20;
    // Five columns of row number and two blanks precede the first 12-column field, which holds
    // element (200,1) = 1 + 0.2.
    EXPECT_EQ(lines[last_row].substr(0, 19), "  200     1.2000000");
    EXPECT_EQ(lines[last_row].size(), 7u + 120u);
    for (std::size_t k = 1; k < 20; ++k) {
        const std::string& line = lines[last_row + k];
        ASSERT_EQ(line.size(), 7u + 120u) << k;
        EXPECT_EQ(line.substr(0, 7), "       ");
        // Continuation line k starts at column 10k + 1, so k = 1 must begin with 11.2.
        EXPECT_EQ(std::stod(line.substr(7, 12)), double(10 * k + 1) + 0.2) << k;
    }
    EXPECT_EQ(lines.back().substr(7 + 108), " 200.2000000");

    // 201 is refused in one list-directed line; the array is not read.
    const std::vector<std::string> refused =
        capture(report_unit, [] { zam::printtri({}, 201, report_unit, "fockmatx"); });
    // The title still goes out first. The order is tested before the array length, since an empty
    // array would otherwise take the fatal path.
    EXPECT_EQ(refused, (std::vector<std::string>{std::string(30, ' ') + "***fockmatx***",
                                                 "  it is not printed out for NCF= 201  > 200 "}));
}

TEST_F(Printing, MatrixBlocks)
{
    // 3 x 8, column by column.
    std::vector<double> a;
    // The 4.0e-7 in column 5 is too small for the six printed decimals, and element (2,7) becomes
    // about -123.2067891, a wide negative number.
    for (int j = 1; j <= 8; ++j)
        for (int i = 1; i <= 3; ++i)
            a.push_back(double(i) - double(j) / 4.0 + (j == 5 ? 4.0e-7 : 0.0) - (i == 2 && j == 7 ? 123.4567891 : 0.0));
    // printmat takes no unit argument and writes to unit 6, so that is the unit captured.
    EXPECT_EQ(capture(6, [&] { zam::printmat(8, 3, 8, a); }), golden("print_mat_3x8.txt"));

    struct Case {
        const char* name;
        std::int64_t nc, m, nc2;
        std::vector<double> a;
        std::vector<std::string> lines;
    };
    const std::string six = "     1.000000    2.000000    3.000000    4.000000    5.000000    6.000000";
    // A block holds up to six columns and starts with two empty lines, hence four empty lines for
    // eight columns without rows. The smaller of nc and nc2 decides how many columns are printed;
    // the array is stored by columns of m values, so with m = 2 the first row reads 1, 3, 5.
    const std::vector<Case> cases = {
        {"exactly one block", 6, 1, 6, {1, 2, 3, 4, 5, 6}, {"", "", six}},
        {"first nc of nc2 columns", 3, 2, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {"", "", "     1.000000    3.000000    5.000000", "     2.000000    4.000000    6.000000"}},
        {"nc2 below nc", 9, 1, 2, {1.5, -2.5}, {"", "", "     1.500000   -2.500000"}},
        {"no rows", 8, 0, 8, {}, {"", "", "", ""}},
        {"no columns", 0, 3, 8, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capture(6, [&] { zam::printmat(c.nc, c.m, c.nc2, c.a); }), c.lines) << c.name;
}

TEST_F(Printing, CoordinatesInAngstrom)
{
    const std::vector<std::string> names{"O1", "H2", "Cl10", "X"};
    // Three values per atom. The first z is one Angstrom in bohr; 3.0e-7 and -0.0000004 both lie
    // below half of the last printed digit.
    const std::vector<double> xyz{0.0, 0.0, 1.889725991249198, 1.4305, -1.107, -0.25,
                                  -12.5, 3.0e-7, 100.0, -0.0000004, 5.5, -2.0};
    const std::vector<std::string> lines = capture(report_unit, [&] {
        zam::printxyz(report_unit, 0, 4, names, xyz);
        zam::printxyz(report_unit, 1, 4, names, xyz);
    });
    EXPECT_EQ(lines, golden("print_xyz.txt"));
    // The two figures the conversion turns on.
    EXPECT_EQ(lines[3].substr(lines[3].size() - 8), "1.000000");
    // Flag 1 prints the coordinates unconverted. The second call's first atom stands seven lines
    // after the first call's, at index 10 instead of 3.
    EXPECT_EQ(lines[10].substr(lines[10].size() - 8), "1.889726");
}

TEST_F(Printing, ForcesAreTheNegatedGradient)
{
    const std::vector<std::string> names{"C1", "H*2", "Cl3"};
    // The entries 1.0e-8 and 0.00000004 vanish at seven decimals, so the sign of a rounded zero is
    // part of the golden text.
    const std::vector<double> g{0.25, -0.0012345678, 1.0e-8, -3.5, 0.00000004, -0.5, 12.25, -99.0, 0.125};
    const std::vector<std::string> lines =
        capture(report_unit, [&] { zam::printfrc(report_unit, 3, names, g); });
    EXPECT_EQ(lines, golden("print_frc.txt"));
    EXPECT_NE(lines[3].find("-0.2500000"), std::string::npos);
}

TEST_F(PrintingDeathTest, BadArgumentsAreFatal)
{
    const int status = zam::fatal_exit_status;
    const std::vector<double> five(5, 1.0);
    const std::vector<std::string> names{"C1", "C2"};
    // Order 3 needs 3 * 4 / 2 = 6 packed values, one more than given.
    EXPECT_EXIT(zam::printtri(five, 3, report_unit, "x"), testing::ExitedWithCode(status), "in printtri");
    // Unit 6 is opened inside the child, so the length check is what ends this run; the message
    // gives values needed, then values held.
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, scratch_path("short.out"), zam::io::Status::Replace);
            zam::printtri(five, 3, 6, "x");
        },
        testing::ExitedWithCode(status), "in printtri \\*\\*\n array shorter than its dimensions parameters:6 5");
    EXPECT_EXIT(zam::printmat(3, 2, 3, five), testing::ExitedWithCode(status),
                "in printmat \\*\\*\n array shorter than its dimensions parameters:6 5");
    EXPECT_EXIT(zam::printxyz(6, 1, 2, names, five), testing::ExitedWithCode(status), "in printxyz");
    // Nine values suffice for three atoms, but there are only two names.
    EXPECT_EXIT(zam::printfrc(6, 3, names, std::vector<double>(9)), testing::ExitedWithCode(status), "in printfrc");
    // Flag 0 asks for conversion, and a zero factor is refused as not set. It is cleared in the
    // child only.
    EXPECT_EXIT(
        {
            zam::unitcon().angs = 0.0;
            zam::printxyz(6, 0, 2, names, std::vector<double>(6));
        },
        testing::ExitedWithCode(status), "unit conversion constants are not set");
}

} // namespace
