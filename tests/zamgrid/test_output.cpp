// Grid-file names and whether a grid file is current.
#include "grid_support.hpp"
#include "zamgrid/output.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zamgrid;
namespace fs = std::filesystem;

// Checks how a grid file is named, when it counts as current and what happens when it cannot be
// opened. A name is joined from directory, molecule, property and an optional number, and is
// refused beyond a length limit. A file is current when the number it starts with equals the
// density key. Failures come back as an empty name or false, with a notice on standard output.
TEST(Output, GridFileNames)
{
    // The number is read up to the first other character, after leading blanks: "  12abc" gives 12
    // and "x" gives 0.
    const std::string five = "5", junk = "x", spaced = "  12abc";
    struct Case {
        const char* dir;
        const char* prop;
        const std::string* number;
        const char* expected;
    } cases[] = {{"/tmp/", "ep", nullptr, "/tmp/abcd-ep.grid"},    {"/tmp", "ep", nullptr, "/tmp/abcd-ep.grid"},
                 {"", "den", nullptr, "abcd-den.grid"},            {".", "moa", &five, "./abcd-moa-5.grid"},
                 {".", "nos", &spaced, "./abcd-nos-12.grid"},      {".", "mob", &junk, "./abcd-mob-0.grid"}};
    for (const Case& c : cases)
        EXPECT_EQ(grid_filename("abcd", c.dir, c.prop, c.number).value_or("none"), c.expected);
    // 258 characters fit; one more is refused.
    const std::string dir(258 - std::string("/abcd-ep.grid").size(), 'd');
    // "/abcd-ep.grid" has 13 characters, so the directory takes 245.
    EXPECT_TRUE(grid_filename("abcd", dir, "ep", nullptr));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(grid_filename("abcd", dir + "d", "ep", nullptr));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("longer than 258 characters"), std::string::npos);
}

TEST(Output, CurrentOnlyWhenTheFirstNumberIsTheKey)
{
    const fs::path dir = zamtest::test_scratch_directory();
    struct Case {
        const char* content; // null: no file
        bool current;
    } cases[] = {{nullptr, false}, {"", false},           {"1234\n-1 -1 -1\n", true}, {"1235\n", false},
                 {"abc 1234\n", false}, {"  1234", true}, {"12345\n", false}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own file name, so the case without a file cannot meet an earlier one.
        const fs::path name = dir / ("g" + std::to_string(n++) + ".grid");
        if (c.content)
            gridtest::write_file(name, c.content);
        EXPECT_EQ(grid_file_current(name.string(), 1234u), c.current) << (c.content ? c.content : "none");
    }
}

TEST(Output, AGridFileThatCannotBeOpenedIsReported)
{
    const std::array<double, 3> centre{0, 0, 0};
    const double half[3] = {1, 1, 1}, step[3] = {1, 1, 1};
    const int points[3] = {3, 3, 3};
    std::unique_ptr<Grid> grid = new_grid(3, centre, half, step, points);
    std::unique_ptr<GridValues> gv = new_gridvalues(grid.get());
    // The directory "missing" is not created, which makes the open fail.
    gv->path = (zamtest::test_scratch_directory() / "missing" / "x-den.grid").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fout_dbs(gv.get(), 1u, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Output fout_dbs: cannot open grid file " + gv->path + "\n");
    EXPECT_FALSE(fs::exists(gv->path));
}

} // namespace
