// The program runs however it is started: through the dynamic loader, with
// an argument 0 unlike its file, through a link, with its deck on standard
// input, under a tight address-space limit. It stays one process named zam
// (batch tools and ps follow it by that name), and the BLAS thread count it
// settles before the library starts is its own choice or the user's.
//
// Reference: data/rerun_jobfiles_psi4_energies.txt (psi4 RHF/STO-3G of
// this water, made by rerun_jobfiles_psi4_reference.py).
#include "driver/opt_run_support.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zamtest;

const std::string water_deck = "geom=zam bohr\nO 0.0 0.0 0.2216667\nH 0.0 1.4309058 -0.8866667\n"
                               "H 0.0 -1.4309058 -0.8866667\n\nbasi=sto-3g\nscf\n";

double reference_energy() { return fixture_value("rerun_jobfiles_psi4_energies.txt", "water_sto3g"); }

// The converged SCF energy of a report ("Total Energy = ..."); NaN if none.
double total_energy(const std::string& report)
{
    static const std::regex energy(R"(Total Energy\s*=\s*(-?\d+\.\d+))");
    double last = NAN;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), energy); it != std::sregex_iterator(); ++it)
        last = std::stod((*it)[1].str());
    return last;
}

// The interpreter the program file names (PT_INTERP); empty when it names
// none (a static program) or cannot be read.
std::string program_interpreter(const fs::path& program)
{
    std::ifstream in(program, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) || header.e_ident[EI_CLASS] != ELFCLASS64)
        return {};
    for (int k = 0; k < header.e_phnum; ++k) {
        Elf64_Phdr entry{};
        in.seekg(std::streamoff(header.e_phoff + std::uint64_t(k) * header.e_phentsize));
        if (!in.read(reinterpret_cast<char*>(&entry), sizeof entry))
            return {};
        if (entry.p_type != PT_INTERP)
            continue;
        std::string path(entry.p_filesz, '\0');
        in.seekg(std::streamoff(entry.p_offset));
        in.read(path.data(), std::streamsize(path.size()));
        path.resize(path.find('\0'));
        return path;
    }
    return {};
}

struct Started {
    bool ended = false; // by itself, within the bound
    int status = -1;    // exit status; -1 when killed by a signal
    std::string out;
    std::string err;
};

struct Start {
    std::string program;                // file run
    std::vector<std::string> argv;      // the whole argument vector
    fs::path input = "/dev/null";       // standard input
    std::string shell_prefix;           // run through /bin/sh with this before exec
    std::map<std::string, std::optional<std::string>> env;
};

// Runs a start in dir, killed after `bound`; the terminal output read back.
Started run_start(const fs::path& dir, const Start& start, std::chrono::seconds bound = std::chrono::seconds(120))
{
    Launch launch;
    launch.cwd = dir;
    launch.env = start.env;
    std::vector<std::string> environment = zam_environment(launch);
    std::vector<char*> envp = argument_pointers(environment);
    std::vector<std::string> arguments = start.argv;
    std::string file = start.program;
    if (!start.shell_prefix.empty()) {
        // sh -c 'prefix; exec "$0" "$@"' program argv[1..]: argument 0 of
        // the program is then its path.
        std::vector<std::string> shell{"/bin/sh", "-c", start.shell_prefix + " || exit 98; exec \"$0\" \"$@\"",
                                       start.program};
        shell.insert(shell.end(), arguments.begin() + 1, arguments.end());
        arguments = shell;
        file = "/bin/sh";
    }
    std::vector<char*> argv = argument_pointers(arguments);
    const fs::path out_path = dir / ".stdout";
    const fs::path err_path = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, start.input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t child = 0;
    const int spawned = posix_spawn(&child, file.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Started run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << file << ": " << std::strerror(spawned);
        return run;
    }
    const std::optional<int> waited = wait_bounded(child, bound);
    run.ended = waited.has_value();
    const int status = waited.value_or(0);
    run.status = run.ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return run;
}

Start start_of(std::string program, std::vector<std::string> argv)
{
    Start start;
    start.program = std::move(program);
    start.argv = std::move(argv);
    return start;
}

struct StartCase {
    const char* name;
    // The start, given the test directory (the deck is dir/w.inp).
    std::optional<Start> (*make)(const fs::path& dir);
    bool report_on_terminal; // the default job of a deck on standard input
};

std::optional<Start> through_the_loader(const fs::path&)
{
    const std::string loader = program_interpreter(zam_program());
    if (loader.empty() || !fs::exists(loader))
        return std::nullopt;
    return start_of(loader, {loader, zam_program().string(), "w"});
}

std::optional<Start> with_another_argument_zero(const fs::path&)
{
    return start_of(zam_program().string(), {"quantum-job", "w"});
}

std::optional<Start> through_a_link(const fs::path& dir)
{
    const fs::path link = dir / "bin" / "chem";
    fs::create_directories(link.parent_path());
    fs::create_symlink(zam_program(), link);
    return start_of(link.string(), {link.string(), "w"});
}

std::optional<Start> deck_on_standard_input(const fs::path& dir)
{
    Start start = start_of(zam_program().string(), {zam_program().string()});
    start.input = dir / "w.inp";
    return start;
}

std::optional<Start> under_a_tight_address_limit(const fs::path&)
{
    Start start = start_of(zam_program().string(), {zam_program().string(), "w"});
    start.shell_prefix = "ulimit -v 200000";
    return start;
}

// Each start ends 0 with the energy of the deck, in bounded time (a hang
// fails the test).
TEST(ProgramStart, EndsWithTheEnergyHoweverItIsStarted)
{
    const StartCase cases[] = {
        {"through the dynamic loader", through_the_loader, false},
        {"argument 0 unlike the file", with_another_argument_zero, false},
        {"through a symbolic link", through_a_link, false},
        {"the deck on standard input", deck_on_standard_input, true},
        {"under ulimit -v 200000", under_a_tight_address_limit, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer reserves more address space than the limit.
        if (c.make == under_a_tight_address_limit)
            continue;
#endif
        const fs::path dir = test_directory() / "run";
        fs::create_directories(dir);
        spit(dir / "w.inp", water_deck);
        const std::optional<Start> start = c.make(dir);
        if (!start) {
            ADD_FAILURE() << "the program names no dynamic loader that exists";
            continue;
        }
        const Started run = run_start(dir, *start);
        ASSERT_TRUE(run.ended) << "no end within the bound\n" << run.err;
        EXPECT_EQ(run.status, 0) << run.err << run.out;
        const std::string report = c.report_on_terminal ? run.out : slurp(dir / "w.out");
        EXPECT_NEAR(total_energy(report), reference_energy(), 1.0e-8) << run.err;
        EXPECT_EQ(run.err.find("ZAM Fatal Error"), std::string::npos) << run.err;
        fs::remove_all(dir);
    }
}

// The program `name` found on PATH; empty when there is none.
fs::path on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    for (std::size_t begin = 0; begin <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(begin, end - begin)) / name;
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

struct NameCase {
    const char* name;
    // The start (its deck on standard input), given the test directory;
    // nullopt where the machine lacks what it needs.
    std::optional<Start> (*make)(const fs::path& dir);
    bool runs_the_program_file; // /proc/<pid>/exe is the zam program
};

std::optional<Start> by_its_path(const fs::path&)
{
    return start_of(zam_program().string(), {zam_program().string()});
}

std::optional<Start> loader_on_the_terminal(const fs::path&)
{
    const std::string loader = program_interpreter(zam_program());
    if (loader.empty() || !fs::exists(loader))
        return std::nullopt;
    return start_of(loader, {loader, zam_program().string()});
}

std::optional<Start> link_on_the_terminal(const fs::path& dir)
{
    const fs::path link = dir / "bin" / "chem";
    fs::create_directories(link.parent_path());
    fs::create_symlink(zam_program(), link);
    return start_of(link.string(), {link.string()});
}

// valgrind's core names the process after its tool, memcheck or the plain
// core alike; the plain core runs this deck in two seconds, memcheck in 20.
std::optional<Start> under_valgrind(const fs::path&)
{
    const fs::path valgrind = on_path("valgrind");
    if (valgrind.empty())
        return std::nullopt;
    return start_of(valgrind.string(), {valgrind.string(), "-q", "--tool=none", zam_program().string()});
}

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessName : public testing::TestWithParam<NameCase> {};

// While it runs the process is zam however it was started (the kernel
// names it after the file it executed: the loader, the link, valgrind's
// tool), and it runs no second program (started by its path or a link,
// the file it executes is the zam it was started as).
TEST_P(ProcessName, IsZamWhileItRuns)
{
    const NameCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (std::string_view(c.name) == "UnderValgrind")
        GTEST_SKIP() << "valgrind does not run a program built with the address sanitizer";
#endif
    const fs::path dir = test_directory();
    const std::optional<Start> start = c.make(dir);
    if (!start)
        GTEST_SKIP() << "this machine has nothing to start it " << c.name;
    const fs::path fifo = dir / "deck.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Both ends stay open here, so the program's reads wait for the deck.
    const int pipe_end = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(pipe_end, 0);
    Launch launch;
    launch.cwd = dir;
    std::vector<std::string> environment = zam_environment(launch);
    std::vector<char*> envp = argument_pointers(environment);
    std::vector<std::string> arguments = start->argv;
    std::vector<char*> argv = argument_pointers(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, fifo.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t child = 0;
    const int spawned = posix_spawn(&child, start->program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    std::string name;
    fs::path file;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The job's lock is made after the start-up: by then a program that
        // started itself again would have done so.
        if (fs::exists(dir / "zamjob.lock")) {
            name = slurp(fs::path("/proc") / std::to_string(child) / "comm");
            std::error_code error;
            file = fs::read_symlink(fs::path("/proc") / std::to_string(child) / "exe", error);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string deck = water_deck;
    [[maybe_unused]] const ssize_t put = ::write(pipe_end, deck.data(), deck.size());
    ::close(pipe_end);
    const std::optional<int> status = wait_bounded(child, std::chrono::seconds(120));
    ASSERT_TRUE(status.has_value()) << "no end within the bound";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << slurp(dir / ".stderr");
    EXPECT_EQ(name, "zam\n");
    if (c.runs_the_program_file) {
        EXPECT_EQ(file, fs::canonical(zam_program()));
    }
    EXPECT_NEAR(total_energy(slurp(dir / ".stdout")), reference_energy(), 1.0e-8);
    for (const char* left : {"deck.fifo", ".stdout", ".stderr"})
        fs::remove(dir / left);
}

INSTANTIATE_TEST_SUITE_P(Starts, ProcessName,
                         testing::Values(NameCase{"ByItsPath", by_its_path, true},
                                         NameCase{"ThroughTheDynamicLoader", loader_on_the_terminal, false},
                                         NameCase{"ThroughALink", link_on_the_terminal, true},
                                         NameCase{"UnderValgrind", under_valgrind, false}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

} // namespace
