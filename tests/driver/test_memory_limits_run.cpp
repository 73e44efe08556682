// Runs under a tight memory limit end: with a result, or with a memory stop
// whose advice, taken, runs under the same limit (or, where nothing the
// limit holds would do, names the limit that would). Every run is bounded
// in time: a run the library left retrying its buffer for ever, or a
// kernel that killed it, fails the test instead of hanging the suite.
//
// The default work array is checked against the rule the README gives,
// computed here from the limit: half of what it leaves beside 64 MiB for
// the program and 136 MiB for each BLAS thread, at least 2,000,000 words.
#include "driver/memory_run_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zamtest;

constexpr auto run_bound = std::chrono::seconds(60);

const std::string water = "geom=zam\n"
                          "O 0 0 0\n"
                          "H 0 0.757 0.587\n"
                          "H 0 -0.757 0.587\n\n"
                          "basi=sto-3g\n"
                          "scf\n";

struct Limits {
    long long address_kb = 0;                  // ulimit -v; 0: none
    std::optional<std::string> blas_threads;   // OPENBLAS_NUM_THREADS; nullopt: not set
    fs::path group;                            // a memory control group to run in; empty: none
};

struct Bounded {
    bool ended = false; // within run_bound, by itself
    int status = -1;    // exit status; -1 when killed by a signal
    std::string out, err;
    std::string report;
};

// zam on `deck` (job h in dir) under the limits, killed after run_bound.
Bounded run_bounded(const fs::path& dir, const std::string& deck, const Limits& limits)
{
    fs::create_directories(dir);
    spit(dir / "h.inp", deck);
    fs::remove(dir / "h.out");
    std::string script;
    if (!limits.group.empty())
        script += "echo $$ > '" + (limits.group / "cgroup.procs").string() + "' || exit 97; ";
    if (limits.address_kb > 0)
        script += "ulimit -v " + std::to_string(limits.address_kb) + " || exit 98; ";
    script += "exec \"$0\" h.inp";
    Launch launch;
    launch.cwd = dir;
    launch.env["OPENBLAS_NUM_THREADS"] = limits.blas_threads;
    std::vector<std::string> environment = zam_environment(launch);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh", dash_c = "-c", program = zam_program().string();
    std::vector<char*> argv{shell.data(), dash_c.data(), script.data(), program.data(), nullptr};
    const std::string out_path = (dir / ".stdout").string(), err_path = (dir / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t child = 0;
    const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Bounded run;
    if (started != 0) {
        ADD_FAILURE() << "cannot start the shell: " << std::strerror(started);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + run_bound;
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waited == 0) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0) {
        }
    } else {
        run.ended = true;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    run.report = fs::exists(dir / "h.out") ? slurp(dir / "h.out") : std::string{};
    return run;
}

std::string describe(const Limits& limits)
{
    return "ulimit -v " + std::to_string(limits.address_kb) +
           (limits.blas_threads ? ", OPENBLAS_NUM_THREADS=" + *limits.blas_threads : ", no OPENBLAS_NUM_THREADS") +
           (limits.group.empty() ? std::string() : ", control group " + limits.group.string());
}

// The README's default work array under an address-space limit.
long long readme_default_words(long long limit_kb, long long blas_threads)
{
    constexpr long long mib = 1024 * 1024;
    const long long left = limit_kb * 1024 - 64 * mib - blas_threads * 136 * mib;
    return std::max(2000000LL, left / 16);
}

long long memory_length(const std::string& report)
{
    static const std::regex length(R"(total available memory= *([0-9]+))");
    long long last = -1;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), length); it != std::sregex_iterator(); ++it)
        last = std::stoll((*it)[1].str());
    return last;
}

// "in a process that may use at least N MB": the limit the advice names
// where the run's own cannot hold it.
std::optional<long long> named_limit_mb(const std::string& err)
{
    static const std::regex named(R"(may use at least ([0-9]+) MB)");
    std::smatch m;
    if (!std::regex_search(err, m, named))
        return std::nullopt;
    return std::stoll(m[1].str());
}

// The deck's run ends; where it stops for memory, the mem= it advises runs
// the deck under the same limits, or the stop names a larger limit.
// Returns the finished run.
Bounded ends_or_advises(const fs::path& dir, const std::string& mem, const std::string& cards, const Limits& limits)
{
    const std::string deck = (mem.empty() ? std::string() : "mem=" + mem + "\n") + cards;
    const Bounded first = run_bounded(dir / "first", deck, limits);
    EXPECT_TRUE(first.ended) << describe(limits) << ": still running after " << run_bound.count() << " s\n"
                             << first.err;
    if (!first.ended || first.status == 0)
        return first;
    EXPECT_NE(first.status, -1) << describe(limits) << ": killed\n" << first.err;
    const std::optional<std::string> advised = advised_mem(first.err);
    EXPECT_TRUE(advised || named_limit_mb(first.err)) << describe(limits) << ": a stop that is no memory stop\n"
                                                      << first.err;
    if (const std::optional<long long> needed = named_limit_mb(first.err)) {
        // Nothing under this limit does: the limit named is larger.
        if (limits.address_kb > 0) {
            EXPECT_GT(*needed * 1024 * 1024, limits.address_kb * 1024) << first.err;
        }
        return first;
    }
    if (!advised)
        return first;
    const Bounded retry = run_bounded(dir / "retry", "mem=" + *advised + "\n" + cards, limits);
    EXPECT_TRUE(retry.ended) << describe(limits) << ", mem=" << *advised << ": still running after "
                             << run_bound.count() << " s";
    EXPECT_EQ(retry.status, 0) << describe(limits) << ", mem=" << *advised << " as advised by\n"
                               << first.err << "\nstopped\n"
                               << retry.err;
    return retry;
}

struct LimitCase {
    const char* name;
    long long address_kb;
    std::optional<std::string> blas_threads;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class AddressLimits : public testing::TestWithParam<LimitCase> {};

// Water STO-3G without a memory card ends with its energy under every
// limit from 200 MB on, with the default work array the README's rule
// gives. (At 300,000 kB the half-limit default left the BLAS library no
// room for its buffer: it retried for ever inside the guess's dsyev;
// without OPENBLAS_NUM_THREADS its 15 start-up threads did the same at
// 600,000 kB, and at 400,000 kB the library, unable to start them, ended
// the run with status 130.)
TEST_P(AddressLimits, DefaultArrayRunsTheDeck)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than these limits";
#endif
    const LimitCase& c = GetParam();
    const Limits limits{c.address_kb, c.blas_threads, {}};
    const Bounded run = run_bounded(test_directory(), water, limits);
    ASSERT_TRUE(run.ended) << describe(limits) << ": still running after " << run_bound.count() << " s\n" << run.err;
    ASSERT_EQ(run.status, 0) << describe(limits) << "\n" << run.err;
    EXPECT_NE(run.report.find("JOB FINISHED"), std::string::npos);
    // A count of the user's own stands where the limit holds its threads'
    // buffers beside 64 MiB and the smallest array (2,000,000 words, an
    // eighth more): else the most it holds, with a warning.
    constexpr long long mib = 1024 * 1024;
    const long long held = std::max(1LL, (c.address_kb * 1024 - 64 * mib - 18000000) / (136 * mib));
    const long long asked = c.blas_threads ? std::stoll(*c.blas_threads) : 1;
    const long long threads = std::min(asked, held);
    EXPECT_EQ(memory_length(run.report), readme_default_words(c.address_kb, threads)) << describe(limits);
    const std::string lowered =
        "OPENBLAS_NUM_THREADS=" + std::to_string(asked) + " lowered to " + std::to_string(threads);
    EXPECT_EQ(run.err.find(lowered) != std::string::npos, asked > threads) << run.err;
}

// A mem= beyond the limit stops "Unable to allocate memory"; the mem= it
// names runs under the same limit. (The named value was the half-limit
// default, at which the BLAS library found no room and retried for ever.)
TEST_P(AddressLimits, AllocationStopNamesAValueThatRuns)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than these limits";
#endif
    const LimitCase& c = GetParam();
    const Limits limits{c.address_kb, c.blas_threads, {}};
    const fs::path dir = test_directory();
    const Bounded first = run_bounded(dir / "first", "mem=100\n" + water, limits);
    ASSERT_TRUE(first.ended) << describe(limits) << "\n" << first.err;
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_NE(first.err.find("Unable to allocate memory"), std::string::npos) << first.err;
    const Bounded run = ends_or_advises(dir, "100", water, limits);
    EXPECT_NE(run.report.find("JOB FINISHED"), std::string::npos) << describe(limits) << "\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AddressLimits,
    testing::Values(LimitCase{"kb200000_one_thread", 200000, "1"}, LimitCase{"kb200000", 200000, std::nullopt},
                    LimitCase{"kb300000_one_thread", 300000, "1"}, LimitCase{"kb300000", 300000, std::nullopt},
                    LimitCase{"kb400000_one_thread", 400000, "1"}, LimitCase{"kb400000", 400000, std::nullopt},
                    LimitCase{"kb600000", 600000, std::nullopt},
                    // A count of the user's own stands; the room counts its threads.
                    LimitCase{"kb600000_two_threads", 600000, "2"},
                    // One the limit cannot hold is lowered: each of 15
                    // start-up threads retried its buffer for ever.
                    LimitCase{"kb600000_fifteen_threads", 600000, "15"}));

// A limit below what the program and the BLAS library's buffer take stops
// the run at once, naming a limit at which the deck then runs.
TEST(MemoryLimits, LimitBelowTheLibraryNamesOneThatRuns)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than these limits";
#endif
    const fs::path dir = test_directory();
    const Limits tight{150000, std::nullopt, {}};
    const Bounded stopped = run_bounded(dir / "tight", water, tight);
    ASSERT_TRUE(stopped.ended) << stopped.err;
    EXPECT_EQ(stopped.status, 1) << stopped.err;
    EXPECT_NE(stopped.err.find("Unable to allocate memory for the BLAS library's buffer"), std::string::npos)
        << stopped.err;
    const std::optional<long long> needed = named_limit_mb(stopped.err);
    ASSERT_TRUE(needed) << stopped.err;
    const Bounded run = run_bounded(dir / "named", water, Limits{*needed * 1024, std::nullopt, {}});
    ASSERT_TRUE(run.ended) << run.err;
    EXPECT_EQ(run.status, 0) << "ulimit -v " << *needed * 1024 << "\n" << run.err;
}

// A work array too short for a step names this machine's default, which
// runs the card under the same limit.
TEST(MemoryLimits, StepStopUnderALimitNamesAValueThatRuns)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than these limits";
#endif
    const Limits limits{300000, std::nullopt, {}};
    const std::string deck = formaldehyde_geometry + "basi=cc-pvdz\nscf\n";
    const Bounded run = ends_or_advises(test_directory(), "100000", deck, limits);
    EXPECT_NE(run.report.find("JOB FINISHED"), std::string::npos) << run.err;
}

// A memory control group of its own below the test's, removed at the end;
// nothing where the machine does not let one be made.
class ControlGroup {
public:
    explicit ControlGroup(long long bytes)
    {
        std::ifstream in("/proc/self/cgroup");
        std::string line;
        fs::path v1, v2;
        while (std::getline(in, line)) {
            const std::size_t first = line.find(':');
            const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos)
                continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const fs::path group = fs::path(line.substr(second + 1)).relative_path();
            if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
                controllers.ends_with(",memory"))
                v1 = fs::path("/sys/fs/cgroup/memory") / group;
            else if (controllers.empty())
                v2 = fs::path("/sys/fs/cgroup") / group;
        }
        const std::string name = "zam-memory-test-" + std::to_string(getpid());
        std::error_code error;
        if (!v1.empty() && fs::is_directory(v1) && fs::create_directory(v1 / name, error)) {
            path_ = v1 / name;
            if (!write(path_ / "memory.limit_in_bytes", bytes))
                remove();
        } else if (!v2.empty() && fs::exists(v2 / "cgroup.subtree_control") &&
                   fs::create_directory(v2 / name, error)) {
            path_ = v2 / name;
            if (!write(path_ / "memory.max", bytes) || !write(path_ / "memory.swap.max", 0))
                remove();
        }
        if (path_.empty())
            why_ = "no memory control group could be made below the test's own (" +
                   (v1.empty() ? v2.string() : v1.string()) + "): " + error.message();
    }
    ~ControlGroup() { remove(); }
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;

    const fs::path& path() const { return path_; }
    const std::string& why() const { return why_; }

private:
    static bool write(const fs::path& file, long long value)
    {
        std::ofstream out(file);
        out << value << "\n";
        out.flush();
        return bool(out);
    }
    void remove()
    {
        if (path_.empty())
            return;
        // The group goes once its last process has; a run the kernel is
        // still taking down may hold it a moment.
        for (int attempt = 0; attempt < 100 && rmdir(path_.c_str()) != 0 && errno == EBUSY; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        path_.clear();
    }

    fs::path path_;
    std::string why_;
};

// In a 200 MiB control group the deck runs at its default, and a stop for a
// card that needs more than the group can hold says so, naming a larger
// limit, instead of a mem= at which the kernel kills the run. (40 xenon
// atoms in def2-SVP named mem=50, 400 MB, and that run was killed.)
TEST(MemoryLimits, ControlGroupRunsAndAdvisesWithinIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit a 200 MiB group";
#endif
    constexpr long long group_bytes = 200LL << 20;
    const ControlGroup group(group_bytes);
    if (group.path().empty())
        GTEST_SKIP() << group.why();
    const fs::path dir = test_directory();
    for (const std::optional<std::string>& threads : {std::optional<std::string>(), std::optional<std::string>("1")}) {
        const Limits limits{0, threads, group.path()};
        SCOPED_TRACE(describe(limits));
        const Bounded run = run_bounded(dir / (threads ? "one" : "default"), water, limits);
        ASSERT_TRUE(run.ended) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(memory_length(run.report), 2000000);
    }
    const Limits limits{0, std::nullopt, group.path()};
    const std::string krypton =
        "geom=zam\nKr 0 0 0\nKr 4 0 0\nKr 8 0 0\nKr 12 0 0\n\nbasi=def2-svp\nscf\npola\n";
    const Bounded stopped = run_bounded(dir / "krypton", "mem=1\n" + krypton, limits);
    ASSERT_TRUE(stopped.ended) << stopped.err;
    EXPECT_EQ(stopped.status, 1) << stopped.err;
    EXPECT_NE(stopped.err.find("work array too short for the pola card"), std::string::npos) << stopped.err;
    const std::optional<long long> needed = named_limit_mb(stopped.err);
    ASSERT_TRUE(needed) << stopped.err;
    EXPECT_GT(*needed * 1024 * 1024, group_bytes);
}

// The energy of the run's end line ("local MP2 energy E Eh" on standard
// output), 0 when there is none.
double end_line_energy(const std::string& out, const std::string& what)
{
    const std::regex line(what + R"( energy (-?[0-9]+\.[0-9]+) Eh)");
    std::smatch m;
    return std::regex_search(out, m, line) ? std::stod(m[1].str()) : 0.0;
}

// Every limit a stop names, "may use at least N MB" or "a limit of at
// least N MB": the largest.
std::optional<long long> any_named_limit_mb(const std::string& err)
{
    static const std::regex named(R"(at least ([0-9]+) MB)");
    std::optional<long long> largest;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), named); it != std::sregex_iterator(); ++it)
        largest = std::max(largest.value_or(0), std::stoll((*it)[1].str()));
    return largest;
}

// Local MP2 of n-butane in 6-31G* keeps its shared pair basis, and the
// amplitudes and pair operators it holds in memory by its own choice,
// within what the address-space limit leaves beside the work array: under
// 200,000 kB at mem=3 (the value the run's own warning advises for its
// integral plan) they were sized from the free memory and the run failed
// an allocation after the SCF. The energy is the one without a limit.
TEST(MemoryLimits, LocalMp2KeepsItsStoresWithinTheLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than these limits";
#endif
    const std::string butane =
        "mem=3\n" + slurp(fs::path(ZAM_TEST_DATA).parent_path().parent_path() / "mp2" / "data" / "pairs_butane.inp");
    const fs::path dir = test_directory();
    const Bounded free = run_bounded(dir / "free", butane, Limits{});
    ASSERT_TRUE(free.ended) << free.err;
    ASSERT_EQ(free.status, 0) << free.err;
    const double energy = end_line_energy(free.out, "local MP2");
    ASSERT_NE(energy, 0.0) << free.err;
    // At 200,000 kB the program is within a few pages of what its stores on
    // disk need (every build moves that edge): the run either reaches the
    // energy, or stops before the iterations naming the limit that holds
    // them, and runs to the energy under the limit it names.
    Limits limits{200000, std::nullopt, {}};
    Bounded run = run_bounded(dir / "limited", butane, limits);
    ASSERT_TRUE(run.ended) << run.err;
    if (run.status != 0) {
        EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("unexpected failure"), std::string::npos) << run.err;
        const std::optional<long long> named = any_named_limit_mb(run.err);
        ASSERT_TRUE(named.has_value()) << describe(limits) << "\n" << run.err;
        EXPECT_LE(*named * 1024, 260000) << "the stores on disk no longer fit near 200,000 kB\n" << run.err;
        limits = Limits{*named * 1024, std::nullopt, {}};
        run = run_bounded(dir / "named", butane, limits);
        ASSERT_TRUE(run.ended) << run.err;
    }
    EXPECT_EQ(run.status, 0) << describe(limits) << "\n" << run.err;
    EXPECT_NEAR(end_line_energy(run.out, "local MP2"), energy, 1e-9) << run.out << run.err;
}

const std::string water_tz = "geom=zam\nO  0.000  0.000  0.117\nH  0.000  0.757 -0.467\nH  0.000 -0.757 -0.467\n\n"
                             "basi=cc-pvtz\n";

// Under 200,000 kB of address space or in a 200 MiB control group: a deck
// runs to its result, or stops (never killed, never "unexpected failure")
// naming a mem= and the limit it needs; that mem= under the same limit
// stops again naming a limit, never only another mem= that leads back; and
// under the limit named (a group of that size made for it) it runs. The
// forces' transfer plans no longer take the heap past the limit; a mem=
// beyond what the group holds stops at once instead of being killed by the
// kernel far into the SCF (40 xenon atoms in def2-SVP, mem=50, 3 of 3).
TEST(MemoryLimits, AdviceRunsUnderTheLimitItNames)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than these limits";
#endif
    std::string xenon = "geom=zam\n";
    for (int k = 0; k < 40; ++k)
        xenon += "Xe " + std::to_string(4.4 * (k % 8)) + " " + std::to_string(4.4 * (k / 8)) + " 0\n";
    xenon += "\nbasi=def2-svp\nscf\n";
    struct Case {
        const char* name;
        bool group; // a 200 MiB control group, else ulimit -v 200000
        std::string mem;
        std::string cards;
        bool runs;              // runs under the limit as it is
        bool follow_to_the_end; // the advised mem= is run under the limit named
    };
    const std::vector<Case> cases{
        {"scf forc cc-pVTZ", false, "", water_tz + "scf\nforc\n", true, false},
        {"mp2 forc cc-pVTZ", false, "", water_tz + "scf loca=boys\nmp2\nforc\n", true, false},
        {"hess cc-pVTZ", false, "", water_tz + "scf\nhess\n", false, true},
        {"pola 6-31G* in a group", true, "1", water + "scf\npola\n", false, true},
        {"40 Xe def2-SVP in a group", true, "50", xenon, false, false},
    };
    constexpr long long group_bytes = 200LL << 20;
    const fs::path dir = test_directory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ControlGroup> group;
        if (c.group) {
            group.emplace(group_bytes);
            if (group->path().empty()) {
                std::cout << "skipped (" << c.name << "): " << group->why() << "\n";
                continue;
            }
        }
        const Limits limits{c.group ? 0 : 200000, std::nullopt, c.group ? group->path() : fs::path()};
        const fs::path here = dir / std::to_string(&c - cases.data());
        const auto deck = [&](const std::string& mem) { return (mem.empty() ? "" : "mem=" + mem + "\n") + c.cards; };
        const Bounded first = run_bounded(here / "first", deck(c.mem), limits);
        ASSERT_TRUE(first.ended) << first.err;
        ASSERT_NE(first.status, -1) << "killed\n" << first.err;
        EXPECT_EQ(first.err.find("unexpected failure"), std::string::npos) << first.err;
        if (c.runs) {
            EXPECT_EQ(first.status, 0) << first.err;
            EXPECT_NE(first.report.find(" Maximum Cartesian force component="), std::string::npos);
            continue;
        }
        ASSERT_EQ(first.status, 1) << first.err;
        const std::optional<long long> needed = any_named_limit_mb(first.err);
        ASSERT_TRUE(needed) << first.err;
        EXPECT_GT(*needed << 20, c.group ? group_bytes : 200000LL * 1024) << first.err;
        if (!c.follow_to_the_end)
            continue;
        const std::optional<std::string> advised = advised_mem(first.err);
        ASSERT_TRUE(advised) << first.err;
        // The value named, under the same limit: a stop that names a limit
        // again.
        const Bounded again = run_bounded(here / "again", deck(*advised), limits);
        ASSERT_TRUE(again.ended) << again.err;
        ASSERT_EQ(again.status, 1) << again.err;
        EXPECT_EQ(any_named_limit_mb(again.err), needed) << again.err;
        group.reset();
        // And under the limit named it runs.
        std::optional<ControlGroup> named;
        Limits roomy{*needed * 1024, std::nullopt, {}};
        if (c.group) {
            named.emplace(*needed << 20);
            ASSERT_FALSE(named->path().empty()) << named->why();
            roomy = Limits{0, std::nullopt, named->path()};
        }
        const Bounded run = run_bounded(here / "named", deck(*advised), roomy);
        ASSERT_TRUE(run.ended) << run.err;
        EXPECT_EQ(run.status, 0) << describe(roomy) << ", mem=" << *advised << "\n" << run.err;
        EXPECT_NE(run.report.find("JOB FINISHED"), std::string::npos);
    }
}

} // namespace
