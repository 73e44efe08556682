// The reader of the primitive-coordinate Hessian file <job>.hprim.
#include "geometry/hessrot.hpp"
#include "test_opt_fixture.hpp"

#include <fstream>
#include <vector>

namespace {

using opttest::OptTest;

// Needs the fixture's change into the scratch directory, since RdHPRIM is handed no path and the
// file is written under its relative name.
class OptHprim : public OptTest {
protected:
    // The temporary stream dies at the end of the statement, so the text is flushed and closed
    // before the reader opens it.
    static void write(const std::string& text) { std::ofstream("job.hprim") << text; }
};

TEST_F(OptHprim, ReadsTheMatrixAndTheListBehindIt)
{
    // Twelve list entries: ten on the first line, two on the second; row 3
    // runs over two lines.
    write("title\n$hessprim\nDimension      3\n1.0\n2.0 3.0\n4.0 5.0\n6.0\n$end\n"
          "Number of entries    12\n"
          "    1    2    3    4    5    6    7    8    9   10\n   11   12\n$end\n");
    std::vector<double> h(9);
    std::vector<std::int32_t> list;
    EXPECT_EQ(zam::RdHPRIM(3, h, list), 12);
    // The file holds the lower triangle by rows, 1 / 2 3 / 4 5 6; the reader mirrors it, so 4
    // stands at both h[2] and h[6].
    EXPECT_EQ(h, (std::vector<double>{1, 2, 4, 2, 3, 5, 4, 5, 6}));
    // Twelve entries and a closing -1, which the returned count leaves out.
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(list[9], 10);
    EXPECT_EQ(list[11], 12);
    EXPECT_EQ(list[12], -1);
    EXPECT_TRUE(take_output().empty());
}

TEST_F(OptHprim, DamagedFilesEndTheRunWithTheirMessage)
{
    struct Case {
        const char* text; // nullptr: no file
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "\\*\\*\\*ERROR\\*\\*\\* Unable to find HPRIM file in <RdHPRIM>"},
        {"$hessian\nDimension      1\n1.0\n$end\n", "Problems Reading Primitive Hessian Data in <RdHPRIM>"},
        {"$hessprim\nDimension      1\n1.0\nxx\nNumber of entries     0\n$end\n",
         "Problems Reading Primitive Hessian Data in <RdHPRIM>"},
        {"$hessprim\nDimension      1\n1.0\n$end\nNumber of entries     1\n    4\n", "Problems Reading Primitive"},
        {"$hessprim\nDimension      2\n1.0\n2.0 3.0\n$end\n",
         "Primitive Hessian on HPRIM file Incompatible with Current System"},
    };
    for (const Case& c : cases) {
        // Without this the nullptr case could find a file from an earlier run of the loop;
        // removing an absent file is no error.
        std::filesystem::remove("job.hprim");
        if (c.text)
            write(c.text);
        std::vector<double> h(1);
        std::vector<std::int32_t> list;
        EXPECT_OPT_EXIT(zam::RdHPRIM(1, h, list), 9, c.message) << (c.text ? c.text : "no file");
    }
}

} // namespace
