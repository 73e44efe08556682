// Text-file copying helpers: whole copies (long basis lines stay whole),
// line-counted appends, blank squeezing and the marker file.
#include "jobfiles/copyfile.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

using zamtest::slurp;

void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class CopyFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b1_copyfile" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }

    void TearDown() override
    {
        zam::io::close_unit(from_unit);
        zam::io::close_unit(to_unit);
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    static constexpr int from_unit = 21;
    static constexpr int to_unit = 22;
    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(CopyFile, CopiesLinesWholeWithoutTrailingBlanks)
{
    // A primitive line of a basis file with nine coefficients: 134 columns.
    // (A3,3X,F20.7,9(2X,F10.7))
    std::string basis_line = "s" + std::string(13, ' ') + "1234.5678900";
    for (int k = 0; k < 9; ++k)
        basis_line += "   0.1234567";
    ASSERT_EQ(basis_line.size(), 134u);
    spit("water.basis", "$nbasis      7   \n\n      \n" + basis_line + "  \n$end");
    // An older, longer target must not leave anything behind.
    spit("water.basis2", std::string(500, 'z') + "\n" + std::string(500, 'z') + "\n");
    zam::copyfile("water.basis   ", "water.basis2  ");
    EXPECT_EQ(slurp("water.basis2"), "$nbasis      7\n\n\n" + basis_line + "\n$end\n");
    // The source is kept as it was.
    EXPECT_EQ(slurp("water.basis"), "$nbasis      7   \n\n      \n" + basis_line + "  \n$end");
}

TEST_F(CopyFile, CopyEndsTheRunOnAMissingSourceAndKeepsTheTarget)
{
    spit("water.opt2", "old optimizer file\n");
    EXPECT_EXIT(zam::copyfile("nosuch.hss", "water.opt2"), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <copyfile>.*\n .*nosuch.hss.*does not exist");
    EXPECT_EQ(slurp("water.opt2"), "old optimizer file\n");
    // The copy is a new file put in place once complete: a file copied onto
    // itself keeps its contents.
    zam::copyfile("water.opt2", "./water.opt2");
    EXPECT_EQ(slurp("water.opt2"), "old optimizer file\n");
}

TEST_F(CopyFile, CopyLeavesTheCallersUnitsOpen)
{
    // The copy takes units of its own: files its caller holds on the usual
    // units 40 and 41 stay open and positioned.
    spit("held40", "a\nb\n");
    spit("held41", "c\n");
    spit("src", "x\n");
    zam::io::open_unit(40, "held40", zam::io::Status::Old);
    zam::io::open_unit(41, "held41", zam::io::Status::Old);
    std::string line;
    ASSERT_TRUE(zam::io::read_line(40, line));
    zam::copyfile("src", "dst");
    EXPECT_EQ(slurp("dst"), "x\n");
    ASSERT_TRUE(zam::io::read_line(40, line));
    EXPECT_EQ(line, "b");
    EXPECT_EQ(zam::io::unit_path(41), "held41");
    zam::io::close_unit(40);
    zam::io::close_unit(41);
}

TEST_F(CopyFile, AppendCopiesFromTheCurrentPositions)
{
    spit("from", "skip\none   \ntwo\nthree\n");
    spit("to", "head\n");
    zam::io::open_unit(from_unit, "from", zam::io::Status::Old);
    zam::io::open_unit(to_unit, "to", zam::io::Status::Old);
    std::string line;
    ASSERT_TRUE(zam::io::read_line(from_unit, line));
    ASSERT_TRUE(zam::io::read_line(to_unit, line));
    zam::AppendFile(from_unit, to_unit, 2);
    zam::io::flush_unit(to_unit);
    EXPECT_EQ(slurp("to"), "head\none\ntwo\n");
    // nrec below 1: everything that is left, then nothing at the end.
    zam::AppendFile(from_unit, to_unit, 0);
    zam::AppendFile(from_unit, to_unit, -1);
    zam::io::flush_unit(to_unit);
    EXPECT_EQ(slurp("to"), "head\none\ntwo\nthree\n");
}

TEST_F(CopyFile, AppendEndsTheRunWhenLinesRunOut)
{
    spit("from", "one\ntwo\n");
    spit("to", "");
    EXPECT_EXIT(
        {
            zam::io::open_unit(from_unit, "from", zam::io::Status::Old);
            zam::io::open_unit(to_unit, "to", zam::io::Status::Old);
            zam::AppendFile(from_unit, to_unit, 3);
        },
        testing::ExitedWithCode(zam::fatal_exit_status),
        "\\*\\* Error no. 11 in File IO routine <AppendFile> \\*\\*\n EOF reached before requested number of "
        "records appended parameters:3 0");
    // What was there has been copied.
    EXPECT_EQ(slurp("to"), "one\ntwo\n");
}

TEST_F(CopyFile, RmBlanks)
{
    struct Case {
        std::string text;
        std::int64_t n;
        std::string result;
        std::int64_t count;
    };
    const Case cases[] = {
        {" a b  c ", 8, "abc     ", 3},
        {" a b  c ", 0, " a b  c ", 0},
        {" a b  c ", -3, " a b  c ", 0},
        {"      ", 6, "      ", 0},
        {" a b|c d", 4, "ab  |c d", 2},   // only the first n characters
        {"ab", 10, "ab", 2},              // n beyond the text: the whole text
        {"", 5, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' n=" + std::to_string(c.n));
        std::string text = c.text;
        std::int64_t count = -1;
        zam::rmblanks(c.n, text, count);
        EXPECT_EQ(text, c.result);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(CopyFile, ConvergedMarker)
{
    spit("converged", "a much longer old content\nsecond line\n");
    zam::WrConverged(7);
    EXPECT_EQ(slurp("converged"), "     7\n");
    zam::WrConverged(-12345);
    EXPECT_EQ(slurp("converged"), "-12345\n");
    EXPECT_EXIT(zam::WrConverged(1234567), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <WrConverged>.*\n .*does not fit");
    EXPECT_EQ(slurp("converged"), "-12345\n");
}

} // namespace
