// The table of scratch files removed at the end of the process: every way
// out (return from main, exit, a fatal error, a signal handler, an exit hook
// registered before the table was first used) deletes what is still named,
// and nothing else.
#include "core/scratch.hpp"

#include "core/errors.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string fresh_file(const std::string& name)
{
    const std::string path = zamtest::scratch_path("core_scratch", name, true);
    std::ofstream(path) << "scratch\n";
    return path;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

enum class End { exit_call, fatal_error, signal_handler, hook_before_table };

void on_signal(int) { zam::remove_scratch(); ::_exit(3); }

// An exit hook registered before the table is first used runs after the
// table's own hook; the file must be gone all the same, and the table whole
// for a module that looks at it from there.
std::string early_hook_path;
void early_hook()
{
    if (zam::scratch_registered(early_hook_path))
        std::_Exit(4);
}

void end_run(End end, const std::string& kept, const std::string& removed)
{
    if (end == End::hook_before_table) {
        early_hook_path = removed;
        std::atexit(early_hook);
    }
    zam::register_scratch(removed);
    zam::register_scratch(removed);
    zam::register_scratch(kept);
    zam::forget_scratch(kept);
    switch (end) {
    case End::exit_call:
    case End::hook_before_table:
        std::exit(0);
    case End::fatal_error:
        zam::fatalerr(1, "scratch test", "stop", 0, 0);
    case End::signal_handler:
        std::signal(SIGTERM, on_signal);
        std::raise(SIGTERM);
        std::exit(5);
    }
}

TEST(Scratch, EveryEndRemovesNamedFilesAndKeepsForgottenOnes)
{
    struct Case {
        End end;
        int status;
        const char* name;
    };
    const Case cases[] = {{End::exit_call, 0, "exit"},
                          {End::fatal_error, zam::fatal_exit_status, "fatal"},
                          {End::signal_handler, 3, "signal"},
                          {End::hook_before_table, 0, "early_hook"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = fresh_file(std::string(c.name) + ".kept");
        const std::string removed = fresh_file(std::string(c.name) + ".removed");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            end_run(c.end, kept, removed);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_FALSE(exists(removed));
        EXPECT_TRUE(exists(kept));
        std::filesystem::remove(kept);
    }
}

TEST(Scratch, ForkedChildLeavesParentFilesAlone)
{
    const std::string parent_file = fresh_file("parent");
    const std::string child_file = fresh_file("child");
    zam::register_scratch(parent_file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        zam::register_scratch(child_file);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(exists(parent_file));
    EXPECT_FALSE(exists(child_file));
    EXPECT_TRUE(zam::scratch_registered(parent_file));
    zam::remove_scratch();
    EXPECT_FALSE(exists(parent_file));
    EXPECT_FALSE(zam::scratch_registered(parent_file));
}

TEST(ScratchDeathTest, OverlongPathAndFullTableAreFatal)
{
    const std::string overlong(zam::scratch_path_max + 1, 'x');
    EXPECT_EXIT(zam::register_scratch(overlong), testing::ExitedWithCode(zam::fatal_exit_status),
                "scratch file name too long");
    EXPECT_EXIT(
        {
            for (std::size_t k = 0; k <= zam::scratch_capacity; ++k)
                zam::register_scratch("/nonexistent/zam_scratch_table_" + std::to_string(k));
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "too many scratch files");
}

} // namespace
