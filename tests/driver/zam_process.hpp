// Runs the real zam program for end-to-end tests: a fresh directory per test
// under ZAM_TEST_TMP, the deck written there, the program started without a
// shell with a controlled environment, and its outputs read back.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "common/test_scratch.hpp"
#include "common/test_text.hpp"

extern char** environ;

namespace zamtest {

namespace fs = std::filesystem;


inline void spit(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// A directory of its own for the running test, emptied first.
inline fs::path test_directory()
{
    const char* base = std::getenv("ZAM_TEST_TMP");
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const fs::path dir = fs::path(base ? base : testing::TempDir()) / "driver" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The program of the build tree, or the one ZAM_TEST_PROGRAM names (the
// same program linked otherwise, as tools/ci_shared_blas.sh runs it).
inline fs::path zam_program()
{
    if (const char* other = std::getenv("ZAM_TEST_PROGRAM"); other != nullptr && *other != '\0')
        return fs::path(other);
    return fs::path(ZAM_BIN_DIR) / "zam";
}

struct RunResult {
    int status = -1; // exit status; -1 when the process did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

struct Launch {
    fs::path program = zam_program();
    std::vector<std::string> args;     // after argument 0
    fs::path cwd;                      // working directory
    std::optional<fs::path> stdin_from; // else /dev/null
    std::map<std::string, std::optional<std::string>> env; // nullopt removes a variable
};

// The environment of a run: the test's own, without the variables that
// would steer the run, and with the launch's changes. The scratch files,
// and the temporary files of a run told to use $TMPDIR, go to the test's
// own scratch directory unless the test says otherwise.
inline std::vector<std::string> zam_environment(const Launch& launch)
{
    const std::string scratch = test_scratch_directory().string();
    std::map<std::string, std::optional<std::string>> changes{
        {"ZAM_ROOT", std::nullopt}, {"ZAM_BASDIR", std::nullopt}, {"ZAM_SCRDIR", scratch}, {"TMPDIR", scratch}};
    for (const auto& [name, value] : launch.env)
        changes[name] = value;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!changes.contains(text.substr(0, text.find('='))))
            environment.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            environment.push_back(name + "=" + *value);
    return environment;
}

inline RunResult run_zam(const Launch& launch)
{
    std::vector<std::string> environment = zam_environment(launch);

    std::vector<std::string> arguments{launch.program.string()};
    arguments.insert(arguments.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const fs::path out_path = launch.cwd / ".stdout";
    const fs::path err_path = launch.cwd / ".stderr";
    const std::string input = launch.stdin_from ? launch.stdin_from->string() : std::string("/dev/null");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
    pid_t child = 0;
    const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (started != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(started);
        return result;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
}

// Pointers to the strings, ended by a null pointer, as exec takes them.
inline std::vector<char*> argument_pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Waits for a child for at most `bound`, then kills it: the wait status,
// or nothing where it had to be killed (a hang fails the caller's test).
inline std::optional<int> wait_bounded(pid_t child, std::chrono::steady_clock::duration bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waited != 0)
        return status;
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0) {
    }
    return std::nullopt;
}

// A deck run as w.inp in `dir`, the way a chemist runs it.
inline RunResult run_deck_in(const fs::path& dir, const std::string& deck)
{
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.args = {"w.inp"};
    launch.cwd = dir;
    return run_zam(launch);
}

// Index of the first line equal to `text` at or after `from`; -1 when none.
inline long find_line(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0)
{
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == text)
            return static_cast<long>(i);
    return -1;
}

// Starts zam on the deck file `input` in `dir` (standard output and error
// to dir/.stdout, removed afterwards) and sends it `sig` once `ready()`
// holds; returns the wait status. `signalled`: whether the signal was sent
// before the run ended by itself.
inline int run_zam_until(const fs::path& dir, const std::string& input, int sig, const std::function<bool()>& ready,
                         bool* signalled = nullptr)
{
    Launch launch;
    launch.cwd = dir;
    std::vector<std::string> environment = zam_environment(launch);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = launch.program.string(), deck = input;
    std::vector<char*> argv{program.data(), deck.data(), nullptr};
    const std::string out_path = (dir / ".stdout").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t child = 0;
    const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (signalled)
        *signalled = false;
    if (started != 0) {
        ADD_FAILURE() << "cannot start zam: " << std::strerror(started);
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (ready()) {
            kill(child, sig);
            if (signalled)
                *signalled = true;
            while (waitpid(child, &status, 0) < 0) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    fs::remove(out_path);
    return status;
}

} // namespace zamtest
