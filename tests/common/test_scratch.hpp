// The scratch directory of the running test: every zam run and job set-up a
// test starts gets one below ZAM_TEST_TMP, so that nothing a run makes falls
// back to $TMPDIR or /tmp, whatever the program's fallback is. The directory
// is made on first use and removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace zamtest {

namespace detail {

// Removes the scratch directories of a test when it ends, in the test
// program only: a death-test child that ends the same test must not take
// the directories from under its parent.
class ScratchCleaner : public testing::EmptyTestEventListener {
public:
    void keep(const std::filesystem::path& dir) { made_.push_back(dir); }

    void OnTestEnd(const testing::TestInfo&) override
    {
        if (::getpid() != owner_)
            return;
        for (const std::filesystem::path& dir : made_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
        made_.clear();
    }

private:
    pid_t owner_ = ::getpid();
    std::vector<std::filesystem::path> made_;
};

inline ScratchCleaner& scratch_cleaner()
{
    // The listener list owns what is appended to it.
    static ScratchCleaner* cleaner = [] {
        auto* listener = new ScratchCleaner;
        testing::UnitTest::GetInstance()->listeners().Append(listener);
        return listener;
    }();
    return *cleaner;
}

} // namespace detail

// ZAM_TEST_TMP/scratch/<suite>.<test>.<pid>: the same directory for every
// call within one test (two runs of a job share their records), another one
// for each test and test program.
inline std::filesystem::path test_scratch_directory()
{
    const char* base = std::getenv("ZAM_TEST_TMP");
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("global");
    for (char& c : name)
        if (c == '/')
            c = '_';
    name += "." + std::to_string(::getpid());
    const std::filesystem::path dir =
        std::filesystem::path(base ? base : testing::TempDir()) / "scratch" / name;
    // Tests that run two jobs side by side ask from two threads at once.
    static std::mutex guard;
    const std::lock_guard<std::mutex> lock(guard);
    if (!std::filesystem::exists(dir)) {
        std::filesystem::create_directories(dir);
        if (info)
            detail::scratch_cleaner().keep(dir);
    }
    return dir;
}

} // namespace zamtest
