// The vector files of the CPHF solvers: names, one-record transfers, the
// clean-up, and the requests they refuse.
#include "common/test_scratch.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "cphf/vecfiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class VecFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        zam::initvals();
        dir = zamtest::test_scratch_directory();
        zam::setchval("scrf", (dir / "job").string());
        zam::set_error_unit(0);
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

TEST_F(VecFiles, NamesOfTheThirtyIterations)
{
    struct Case {
        std::int64_t k;
        const char* rl;
        const char* ro;
    };
    for (const Case& c : {Case{1, "rl1 ", "ro1 "}, Case{9, "rl9 ", "ro9 "}, Case{10, "rl10", "ro10"},
                          Case{30, "rl30", "ro30"}}) {
        std::string rl, ro;
        zam::rlroname(c.k, rl, ro);
        EXPECT_EQ(rl, c.rl);
        EXPECT_EQ(ro, c.ro);
    }
    std::string rl, ro;
    for (const std::int64_t k : {0, 31})
        EXPECT_EXIT(zam::rlroname(k, rl, ro), testing::ExitedWithCode(zam::fatal_exit_status),
                    "in rlroname \\*\\*\n iteration outside the 30 vector-file names");
}

// Record 3 of a new file reads back exactly; the names of K = 9 and 10 carry
// no blank; "read" padded with blanks is a read, "READ" is refused.
TEST_F(VecFiles, RecordsReadBackAndActions)
{
    std::vector<double> v{1.5, -2.25, 3.0e-300, 4.0, 5.0, 6.0}, back(6, 0.0);
    std::string rl9, ro9, rl10, ro10;
    zam::rlroname(9, rl9, ro9);
    zam::rlroname(10, rl10, ro10);
    zam::file4cphf_o(6, 3, rl9, v, "write");
    zam::file4cphf_o(6, 1, rl10, v, "write");
    zam::file4cphf_o(6, 3, rl9, back, "read ");
    EXPECT_EQ(back, v);
    EXPECT_EQ(files(), (std::vector<std::string>{"job.rl10", "job.rl9"}));
    EXPECT_EXIT(zam::file4cphf_o(6, 3, rl9, back, "READ"), testing::ExitedWithCode(zam::fatal_exit_status),
                "ZAM Fatal Error:(.|\n)*in file4cphf_o \\*\\*\n wrong action: READ *\n");
    EXPECT_EXIT(zam::file4cphf_o(6, 7, rl9, back, "read"), testing::ExitedWithCode(zam::fatal_exit_status),
                "record 7 of .*job\\.rl9");
}

// delcphfscr with N = 2 after rl1, ro1 and rl2 leaves nothing; N = 0 does
// nothing.
TEST_F(VecFiles, CleanUpLeavesNoFile)
{
    std::vector<double> v(4, 1.0);
    zam::file4cphf_o(4, 1, "rl1 ", v, "write");
    zam::file4cphf_o(4, 1, "ro1 ", v, "write");
    zam::file4cphf_o(4, 2, "rl2 ", v, "write");
    zam::delcphfscr(4, 0);
    EXPECT_EQ(files().size(), 3u);
    zam::delcphfscr(4, 2);
    EXPECT_TRUE(files().empty());
}

// A stem of 251 characters gives the whole name; one more is refused (a cut
// stem could make two runs share files).
TEST_F(VecFiles, LongestStem)
{
    std::string stem = (dir / "").string();
    stem += std::string(251 - stem.size(), 's');
    zam::setchval("scrf", stem);
    std::vector<double> v(2, 3.0);
    zam::file4cphf_o(2, 1, "rl12", v, "write");
    EXPECT_TRUE(fs::exists(stem + ".rl12"));
    zam::delcphfscr(2, 12);
    EXPECT_TRUE(files().empty());
    zam::setchval("scrf", stem + "s");
    EXPECT_EXIT(zam::file4cphf_o(2, 1, "rl1 ", v, "write"), testing::ExitedWithCode(zam::fatal_exit_status),
                "in file4cphf_o \\*\\*\n scratch stem longer than 251 characters");
}

} // namespace
