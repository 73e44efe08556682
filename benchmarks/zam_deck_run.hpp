// One whole run of the program on a deck, as the chemist runs it: a child
// process with one thread in a fresh directory, timed by its CPU seconds
// (the machine may be shared; elapsed time would count the others). A peer
// program run the same way gives the other side of a comparison.
#pragma once

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zambench {

namespace fs = std::filesystem;

// Benzene (C-C 1.3915 A, C-H 1.08 A) without symmetry: the geometry card of
// the SCF benchmarks.
inline constexpr const char* benzene_nosym = "geom=zam symm=0\n"
                                             "C   0.000000   1.391500   0.000000\n"
                                             "C   1.205074   0.695750   0.000000\n"
                                             "C   1.205074  -0.695750   0.000000\n"
                                             "C   0.000000  -1.391500   0.000000\n"
                                             "C  -1.205074  -0.695750   0.000000\n"
                                             "C  -1.205074   0.695750   0.000000\n"
                                             "H   0.000000   2.471500   0.000000\n"
                                             "H   2.140382   1.235750   0.000000\n"
                                             "H   2.140382  -1.235750   0.000000\n"
                                             "H   0.000000  -2.471500   0.000000\n"
                                             "H  -2.140382  -1.235750   0.000000\n"
                                             "H  -2.140382   1.235750   0.000000\n\n";

// All-trans CnH2n+2 in the xy plane without symmetry: C-C 1.53 A, C-H
// 1.09 A, tetrahedral angles.
inline std::string alkane_nosym(int carbons)
{
    const double half = 0.5 * std::acos(-1.0 / 3.0); // half the C-C-C angle
    const double dx = 1.53 * std::sin(half);
    const double dy = 1.53 * std::cos(half);
    std::ostringstream g;
    g.precision(6);
    g << std::fixed << "geom=zam symm=0\n";
    for (int i = 0; i < carbons; ++i) {
        const double x = i * dx;
        const double y = i % 2 == 0 ? 0.0 : dy;
        const double out = i % 2 == 0 ? -1.0 : 1.0; // side away from the chain
        g << "C " << x << " " << y << " 0.0\n";
        const double hy = y + out * 1.09 * std::cos(half);
        const double hz = 1.09 * std::sin(half);
        g << "H " << x << " " << hy << " " << hz << "\n";
        g << "H " << x << " " << hy << " " << -hz << "\n";
        if (i == 0 || i == carbons - 1)
            g << "H " << x + (i == 0 ? -1.0 : 1.0) * 1.09 * std::sin(half) << " " << y - out * 1.09 * std::cos(half)
              << " 0.0\n";
    }
    g << "\n";
    return g.str();
}

// A fresh directory with a scratch subdirectory under TMPDIR (else /tmp),
// removed when the run is over.
class RunDirectory {
public:
    explicit RunDirectory(const std::string& tag)
    {
        const char* root = std::getenv("TMPDIR");
        path_ = fs::path(root ? root : "/tmp") / ("zam_bench_" + tag + "_" + std::to_string(getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_ / "scr");
    }
    ~RunDirectory() { fs::remove_all(path_); }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// For the life of the object this process, and every child it starts, runs
// on one processor (BENCH_CPU, else the one it is on). Asked for one
// thread, psi4 still starts a pool of spinning threads on a many-core
// machine (147 s of CPU for a 7 s run), which would count against it.
class OneProcessor {
public:
    OneProcessor()
    {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0)
            return;
        const char* chosen = std::getenv("BENCH_CPU");
        const int cpu = chosen != nullptr ? std::atoi(chosen) : sched_getcpu();
        if (cpu < 0 || cpu >= CPU_SETSIZE)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor()
    {
        if (pinned_)
            sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

// CPU seconds of argv (the program looked up on the PATH unless it has a
// slash) run in dir with one thread on one processor and its scratch
// directory there, with the further NAME=value entries of `extra`;
// negative when the run failed.
inline double child_cpu_seconds(std::vector<std::string> argv, const fs::path& dir,
                                const std::vector<std::string>& extra = {})
{
    std::vector<std::string> environment{"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1",
                                         "ZAM_SCRDIR=" + (dir / "scr").string()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (!entry.starts_with("ZAM_") && !entry.starts_with("OPENBLAS_") && !entry.starts_with("OMP_"))
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t child = 0;
    const OneProcessor pin;
    const int started = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    double seconds = -1.0;
    if (started == 0) {
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
    return seconds;
}

// Seconds of the minutes that follow the last "<key> =" of a report (the
// program's timing lines give minutes to two decimals); 0 without one.
inline double report_seconds(const std::string& report, const std::string& key)
{
    const std::string marker = key + " =";
    const std::size_t at = report.rfind(marker);
    if (at == std::string::npos)
        return 0.0;
    std::istringstream in(report.substr(at + marker.size()));
    double minutes = 0.0;
    in >> minutes;
    return 60.0 * minutes;
}

// CPU seconds of one run of zam on the deck in a fresh directory; negative
// when the run failed.
inline double run_deck(const fs::path& deck, const std::string& tag)
{
    const RunDirectory dir(tag);
    fs::copy_file(deck, dir.path() / "w.inp");
    return child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
}

} // namespace zambench
