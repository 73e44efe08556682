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

// The readers take the job name as zamgrid's command line gives it, at
// most 99 characters: the tests work in the job's directory and name the
// job alone.
class InDirectory {
public:
    explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(before_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path before_;
};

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
