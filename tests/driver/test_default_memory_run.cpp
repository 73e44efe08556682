// The work array a deck gets without a memory card, and the stops of a work
// array that a memory card made too short or too long: the default holds a
// deck that needs far more than two million words while the run's resident
// memory stays that of what it uses; a stop that knows only one request
// names a value that runs the whole card; a mem= beyond the memory limit
// says what can be had; a scan reserves the scratch of its own molecule.
#include "driver/memory_run_support.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <map>
#include <regex>
#include <string>

namespace {

using namespace zamtest;

// The last "high water=" and "total available memory=" of a report.
std::pair<long long, long long> memory_status(const std::string& report)
{
    static const std::regex status(R"(high water= *([0-9]+) total available memory= *([0-9]+))");
    std::pair<long long, long long> last{-1, -1};
    for (auto it = std::sregex_iterator(report.begin(), report.end(), status); it != std::sregex_iterator(); ++it)
        last = {std::stoll((*it)[1].str()), std::stoll((*it)[2].str())};
    return last;
}

// The largest resident set of the runs this test program has waited for, in
// bytes.
long long children_peak_rss()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// The grids of the FTC Coulomb method need more than the two million words
// of the old default: without a memory card the deck runs, on a work array
// whose untouched pages cost nothing.
TEST(DefaultMemory, HoldsADeckTheTwoMillionWordArrayStopped)
{
    const fs::path base = test_directory();
    const std::string cards = "basi=6-31g*\nscf dft=blyp pwav\nstop\n";
    const MemoryRun short_array = run_formaldehyde(base, "short", "2", cards);
    EXPECT_NE(short_array.result.status, 0);
    EXPECT_NE(short_array.result.err.find("work array too small for the FTC grids"), std::string::npos)
        << short_array.result.err;

    const MemoryRun run = run_formaldehyde(base, "default", "", cards);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const auto [high_water, length] = memory_status(run.report);
    EXPECT_GE(length, high_water);
    EXPECT_GT(high_water, 2000000);
    // The run touches what it uses, not the whole array. (An address
    // sanitizer marks the shadow of the whole allocation, an eighth of it:
    // there the resident size says nothing of the program's own pages.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(children_peak_rss(), 8 * high_water + (512LL << 20));
#endif
}

// A stop that knows only its own request (here the work array's overflow
// of a mem= of 100000 words) names the machine's default, at which the
// whole card runs, and the least the step needs.
TEST(DefaultMemory, StepStopNamesAValueThatRunsTheCard)
{
    const fs::path base = test_directory();
    const std::string cards = "basi=cc-pvdz\nscf\nstop\n";
    const MemoryRun first = run_formaldehyde(base, "first", "100000", cards);
    ASSERT_NE(first.result.status, 0) << first.report;
    EXPECT_EQ(first.report.find("SCF RESULTS"), std::string::npos);
    const std::optional<std::string> advised = advised_mem(first.result.err);
    ASSERT_TRUE(advised) << first.result.err;
    EXPECT_NE(first.result.err.find("this machine's default work array"), std::string::npos) << first.result.err;
    const MemoryRun retry = run_formaldehyde(base, "retry", *advised, cards);
    EXPECT_EQ(retry.result.status, 0) << "mem=" << *advised << "\n" << retry.result.err;
    EXPECT_NE(retry.report.find("SCF RESULTS"), std::string::npos);
}

#if !defined(__SANITIZE_ADDRESS__)
// Under an 8 GB address-space limit: the default is sized from the limit
// by the README's rule, and mem=2000 (16 GB) stops naming what can be had and a mem= that fits,
// which then runs under the same limit.
TEST(DefaultMemory, MemoryLimitSizesTheDefaultAndTheAdvice)
{
    const fs::path base = test_directory();
    constexpr long long limit = 8000000000LL;
    const auto limited = [&](const std::string& name, const std::string& mem) {
        const fs::path dir = base / name;
        fs::create_directories(dir);
        spit(dir / "h.inp", (mem.empty() ? std::string() : "mem=" + mem + "\n") + formaldehyde_geometry +
                                "basi=sto-3g\nscf\nstop\n");
        Launch launch;
        launch.program = "/bin/sh";
        launch.args = {"-c", "ulimit -v " + std::to_string(limit / 1024) + " && exec \"$0\" h.inp",
                       zam_program().string()};
        launch.cwd = dir;
        MemoryRun run;
        run.dir = dir;
        run.result = run_zam(launch);
        run.report = fs::exists(dir / "h.out") ? slurp(dir / "h.out") : std::string{};
        return run;
    };

    const MemoryRun by_default = limited("default", "");
    ASSERT_EQ(by_default.result.status, 0) << by_default.result.err;
    // Half of what the limit leaves beside 64 MiB for the program and
    // 136 MiB for the BLAS library's one thread: (8e9 - 209,715,200) / 16.
    EXPECT_EQ(memory_status(by_default.report).second, 486892800);

    const MemoryRun too_long = limited("too_long", "2000");
    EXPECT_EQ(too_long.result.status, 1) << too_long.result.err;
    EXPECT_NE(too_long.result.err.find("Unable to allocate memory"), std::string::npos) << too_long.result.err;
    static const std::regex had(R"(This process may use about ([0-9]+) MB)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(too_long.result.err, m, had)) << too_long.result.err;
    EXPECT_LE(std::stoll(m[1].str()), limit / 1024 / 1024);
    const std::optional<std::string> advised = advised_mem(too_long.result.err);
    ASSERT_TRUE(advised) << too_long.result.err;
    EXPECT_LE(std::stoll(*advised), limit / 8 / 2 / 1000000);
    const MemoryRun retry = limited("retry", *advised);
    EXPECT_EQ(retry.result.status, 0) << "mem=" << *advised << "\n" << retry.result.err;
}
#endif

// A rigid torsion scan of ethane reserves the scratch its own primitives
// take, a few ten thousand words, not the square of a bound for any
// molecule of eight atoms (3.3 million words): it runs in one million.
TEST(DefaultMemory, ScanReservesTheScratchOfItsMolecule)
{
    const fs::path dir = test_directory() / "scan";
    fs::create_directories(dir);
    spit(dir / "e.inp", "mem=1\n"
                        "geom=zam symm=0\n"
                        "C 0 0 0.7625\n"
                        "C 0 0 -0.7625\n"
                        "H 1.0124 0 1.1580\n"
                        "H -0.5062 0.8768 1.1580\n"
                        "H -0.5062 -0.8768 1.1580\n"
                        "H -1.0124 0 -1.1580\n"
                        "H 0.5062 -0.8768 -1.1580\n"
                        "H 0.5062 0.8768 -1.1580\n\n"
                        "basi=sto-3g\n"
                        "scan tors 3 1 2 6 range 180 190 10\n"
                        "scf\n"
                        "jump\n");
    Launch launch;
    launch.args = {"e.inp"};
    launch.cwd = dir;
    const RunResult r = run_zam(launch);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = slurp(dir / "e.out");
    static const std::regex needed(R"(memory needed= *([0-9]+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, needed)) << report;
    EXPECT_LT(std::stoll(m[1].str()), 100000);
}


// A work array that cannot hold a card of the basis stops when the first scf
// card of that basis begins, before its guess or any cycle, naming the card
// and one mem= at which the whole deck then runs. Before, each of these
// stopped only after the SCF (pola, mp2, hess, nmr), or one request at a
// time with a growing mem= (the large SCF, a small analogue of 40 xenon
// atoms, whose ten stops went 11, 13, ... 36).
struct ReadTimeStop {
    const char* name;
    std::string deck; // without its memory card
    std::string mem;  // the memory card's value
    std::string card; // the card the stop names
};

void PrintTo(const ReadTimeStop& c, std::ostream* os)
{
    *os << c.name;
}

// The files a run leaves that a later run may continue from: everything
// but the deck, the report, the log and the control file, which the
// geometry card writes anew in every run.
std::map<std::string, std::string> continued_files(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".inp" && ext != ".out" && ext != ".log" && ext != ".control")
            files[entry.path().filename().string()] = slurp(entry.path());
    }
    return files;
}

class ReadTimeStops : public testing::TestWithParam<ReadTimeStop> {};

TEST_P(ReadTimeStops, StopBeforeTheScfNamingAValueThatRunsTheDeck)
{
    const ReadTimeStop& c = GetParam();
    const fs::path dir = test_directory();
    Launch launch;
    launch.args = {"h"};
    launch.cwd = dir;
    spit(dir / "h.inp", "mem=" + c.mem + "\n" + c.deck);
    const RunResult stopped = run_zam(launch);
    ASSERT_EQ(stopped.status, 1) << stopped.err;
    EXPECT_NE(stopped.err.find("work array too short for the " + c.card + " card"), std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("Before any SCF work"), std::string::npos) << stopped.err;
    const std::string report = slurp(dir / "h.out");
    EXPECT_EQ(report.find("SCFiter"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(dir / "h.mos"));
    const std::optional<std::string> advised = advised_mem(stopped.err);
    ASSERT_TRUE(advised) << stopped.err;

    spit(dir / "h.inp", "mem=" + *advised + "\n" + c.deck);
    const RunResult run = run_zam(launch);
    ASSERT_EQ(run.status, 0) << "mem=" << *advised << "\n" << run.err;
    EXPECT_NE(slurp(dir / "h.out").find("JOB FINISHED"), std::string::npos);

    // Stopped again, the deck leaves the files of that run as they were.
    const std::map<std::string, std::string> finished = continued_files(dir);
    ASSERT_TRUE(finished.count("h.mos"));
    spit(dir / "h.inp", "mem=" + c.mem + "\n" + c.deck);
    EXPECT_EQ(run_zam(launch).status, 1);
    EXPECT_EQ(continued_files(dir), finished);
}

const std::string four_krypton = "geom=zam\nKr 0 0 0\nKr 4 0 0\nKr 8 0 0\nKr 12 0 0\n\nbasi=def2-svp\n";

INSTANTIATE_TEST_SUITE_P(
    Decks, ReadTimeStops,
    testing::Values(
        // The matrices of 128 functions, 0.17 million words, in 0.15 million.
        ReadTimeStop{"krypton_scf", four_krypton + "scf\n", "150000", "scf"},
        // The block limits of pola (2 million words) and nmr (0.8 million),
        // the least pass of mp2 and the CPHF of one atom of the Hessian:
        // each stopped after the SCF.
        ReadTimeStop{"pola", formaldehyde_geometry + "basi=6-31g*\nscf\npola\n", "1", "pola"},
        ReadTimeStop{"nmr", formaldehyde_geometry + "basi=6-31g*\nscf\nnmr\n", "500000", "nmr"},
        ReadTimeStop{"mp2", formaldehyde_geometry + "basi=6-31g*\nscf loca=boys\nmp2\n", "1", "mp2"},
        ReadTimeStop{"hess", formaldehyde_geometry + "basi=6-31g*\nscf\nhess\n", "1", "hess"},
        // The passes of the local MP2 (the SMAL plan, which its default
        // plan takes where it finds no room) stopped after the SCF.
        ReadTimeStop{"lmp2", formaldehyde_geometry + "basi=6-31g*\nscf loca=boys\nlmp2\n", "1", "lmp2"},
        // The first scf card sees the cards behind a later one.
        ReadTimeStop{"past_a_later_scf", formaldehyde_geometry + "basi=6-31g*\nscf\nforc\nscf\npola\n", "1",
                     "pola"}));

} // namespace
