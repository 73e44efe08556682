// What the grid-program suites share: a scratch directory of the running
// test for the files it writes, and the death-test form of zamgrid's fatal
// messages, which go to standard output.
#pragma once

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace gridtest {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A job stem in the test's own scratch directory (removed when the test ends).
inline std::string job_in_scratch(const std::string& name)
{
    return (zamtest::test_scratch_directory() / name).string();
}

} // namespace gridtest

// The statement must end the process with status 1 after printing a line
// that matches the pattern on standard output.
#define EXPECT_GRID_FATAL(statement, pattern)                                                                     \
    EXPECT_EXIT(                                                                                                  \
        {                                                                                                         \
            ::dup2(2, 1);                                                                                         \
            statement;                                                                                            \
        },                                                                                                        \
        ::testing::ExitedWithCode(1), pattern)
