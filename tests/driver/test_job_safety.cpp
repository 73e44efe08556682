// The zam program when things go wrong around it: a second run of a job that
// is running, a killed run, scratch directories other users can write to,
// damaged job files, and decks that ask for an impossible molecule or carry
// text the program would not read.
#include "zam_process.hpp"
#include "scf_reference.hpp"

#include "core/errors.hpp"
#include "driver/jobsetup.hpp"
#include "jobfiles/jobident.hpp"

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <cstring>
#include <random>
#include <set>
#include <thread>

namespace {

using namespace zamtest;

const std::string scf_deck = "titl water\n" + water + "basi=sto-3g\ngues=core\nscf\nstop\n";

class JobSafety : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        scratch = dir / "scr";
        fs::create_directories(scratch);
    }

    Launch launch(const std::string& deck_name = "w.inp") const
    {
        Launch l;
        l.args = {deck_name};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = scratch.string();
        l.env["TMPDIR"] = (dir / "tmp").string();
        return l;
    }

    RunResult run_deck(const std::string& deck) const
    {
        spit(dir / "w.inp", deck);
        return run_zam(launch());
    }

    // w.inp run by a process of its own, to be killed or stopped by the
    // test: its standard error to `err` (else nowhere), the rest nowhere.
    pid_t start_job(const fs::path& err = "/dev/null") const
    {
        const std::string program = zam_program().string();
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(dir.c_str()) != 0)
                ::_exit(2);
            const int null = ::open("/dev/null", O_RDWR);
            const int log = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(log, 2);
            ::setenv("ZAM_SCRDIR", scratch.c_str(), 1);
            ::unsetenv("ZAM_BASDIR");
            ::execl(program.c_str(), program.c_str(), "w.inp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return child;
    }

    // The fatal report of a run: the report file when it was opened, else
    // what went to the terminal.
    std::string report(const RunResult& r) const { return slurp(dir / "w.out") + r.out + r.err; }

    fs::path dir;
    fs::path scratch;
};

double total_energy(const std::string& report)
{
    const std::string key = " Total Energy =";
    const std::size_t at = report.find(key);
    return at == std::string::npos ? 0.0 : std::stod(report.substr(at + key.size()));
}

// A job file as only a finished write leaves it: the text files end with
// their end marker, an orbital file is whole records (header, 7 x nmo
// coefficients of water in STO-3G, and the orbital energies after the SCF).
bool complete_job_file(const fs::path& file)
{
    const std::string bytes = slurp(file);
    if (file.extension() != ".mos")
        return bytes.ends_with("$end\n");
    std::vector<std::size_t> lengths;
    std::size_t at = 0;
    const auto word = [&](std::size_t where) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + where, 4);
        return std::size_t(value);
    };
    while (at + 8 <= bytes.size()) {
        const std::size_t length = word(at);
        if (at + 8 + length > bytes.size() || word(at + 4 + length) != length)
            return false;
        lengths.push_back(length);
        at += 8 + length;
    }
    if (at != bytes.size() || lengths.size() < 2 || lengths.size() > 3 || lengths[0] != 8)
        return false;
    const std::size_t nmo = word(4);
    return lengths[1] == 8 * 7 * nmo && (lengths.size() == 2 || lengths[2] == 8 * nmo);
}

// ---- one run per job --------------------------------------------------------

TEST_F(JobSafety, SecondRunOfARunningJobStopsBeforeWritingAnything)
{
    spit(dir / "w.out", "report of the running job\n");
    // The other run: a process of its own that holds the job's lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(ready[0]);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(2);
        zam::lock_job("w");
        const char go = 'g';
        if (::write(ready[1], &go, 1) != 1)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);

    const RunResult second = run_deck(scf_deck);
    EXPECT_NE(second.status, 0);
    EXPECT_NE((second.out + second.err).find("Job w is being run by another process (pid " + std::to_string(other) +
                                             ")"),
              std::string::npos)
        << second.out << second.err;
    // Said once, without the padding and statistics of a report that never
    // began, with what to do instead.
    const std::string said = second.out + second.err;
    EXPECT_EQ(said.find("is being run by another process"), said.rfind("is being run by another process")) << said;
    EXPECT_EQ(second.err.find("Memory status"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("     \n"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("Wait for that run to end, or run a copy of the deck under another job name"),
              std::string::npos)
        << second.err;
    // Standard output gets the end line of a failed run, as from any other.
    EXPECT_TRUE(second.out.starts_with("w ZAM Fatal Error: Wait for that run to end, or run a copy of the deck"))
        << second.out;
    EXPECT_EQ(std::ranges::count(second.out, '\n'), 1) << second.out;
    EXPECT_EQ(slurp(dir / "w.out"), "report of the running job\n");
    EXPECT_FALSE(fs::exists(dir / "w.log"));
    EXPECT_FALSE(fs::exists(dir / "w.control"));

    // The other run dies without cleaning up: its lock file blocks nobody.
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_TRUE(fs::exists(dir / "w.lock"));
    const RunResult third = run_deck(scf_deck);
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_NEAR(total_energy(slurp(dir / "w.out")), reference("water_sto3g"), 1e-8);
    EXPECT_FALSE(fs::exists(dir / "w.lock"));
}

// ---- killed runs -------------------------------------------------------------

// The SCF deck killed at random points: every job file is either the one of
// the earlier complete run or absent-and-never-written, never cut short; the
// record set of a killed run is marked incomplete and a restart from it is
// refused; a later run of the job goes through.
TEST_F(JobSafety, KilledRunsLeaveOnlyCompleteJobFiles)
{
    spit(dir / "w.inp", scf_deck);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_zam(launch()).status, 0);
    const auto full = std::chrono::steady_clock::now() - start;
    const std::vector<std::string> job_files{".control", ".coord", ".sym", ".basis", ".mos"};
    for (const std::string& ext : job_files)
        ASSERT_TRUE(complete_job_file(dir / ("w" + ext))) << ext;
    const double energy = total_energy(slurp(dir / "w.out"));
    EXPECT_NEAR(energy, reference("water_sto3g"), 1e-8);

    std::mt19937 random(20261217);
    std::uniform_int_distribution<long long> at(0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
    int marked = 0;
    for (int round = 0; round < 8; ++round) {
        const pid_t child = start_job();
        ASSERT_GE(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        for (const std::string& ext : job_files)
            EXPECT_TRUE(complete_job_file(dir / ("w" + ext))) << "round " << round << ": w" << ext;

        if (fs::exists(scratch / "zam_scr_w.incomplete")) {
            ++marked;
            const RunResult restart = run_deck("rest\nstop\n");
            EXPECT_NE(restart.status, 0);
            EXPECT_NE(report(restart).find("The record files " + (scratch / "zam_scr_w").string() +
                                           ".* are incomplete"),
                      std::string::npos)
                << report(restart);
            spit(dir / "w.inp", scf_deck);
        }
    }
    // A set marked as a killed run leaves it, whether or not a random point
    // above fell between the first record and the end of the run.
    spit(scratch / "zam_scr_w.incomplete", "");
    const RunResult refused = run_deck("rest\nstop\n");
    EXPECT_EQ(refused.status, zam::fatal_exit_status);
    EXPECT_NE(report(refused).find("are incomplete"), std::string::npos) << report(refused);
    spit(dir / "w.inp", scf_deck);

    ASSERT_EQ(run_zam(launch()).status, 0);
    EXPECT_NEAR(total_energy(slurp(dir / "w.out")), energy, 1e-10);
    // New files a killed run had not put in place are cleared by the next.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".zamnew."), std::string::npos) << entry.path();
    EXPECT_FALSE(fs::exists(scratch / "zam_scr_w.incomplete"));
    EXPECT_EQ(run_deck("rest\nstop\n").status, 0);
    // Not a check of the program: that the random points reached a write.
    RecordProperty("killed_while_writing_records", marked);
}

// A run stopped by SIGTERM, SIGINT or SIGHUP in the middle of its Hessian:
// it says so on standard error and ends with 128 + the signal; its scratch
// files (the Hessian's among them) and both locks go, the record files stay
// marked incomplete, the job files the SCF wrote stay whole, and the next
// run of the job goes through.
// The new files a killed run left unrenamed, its identities' among them,
// go with the next run of the job; those of a job "w.x" beside it, and
// names of another shape, stay.
TEST_F(JobSafety, LeftNewFilesOfTheJobGoAndOthersStay)
{
    // Also the names earlier versions wrote a checksum and a loop checkpoint under.
    const std::vector<std::string> gone{"w.mos.zamnew.Ab3dE9", "w.mos.id.zamnew.Xy7Qz2", "w.hess.id.zamnew.000000",
                                        "w.qmmm.sum.new4242",  "w.ffchk1.sum.new7",      "w.polchk.new"};
    const std::vector<std::string> kept{"w.x.mos.zamnew.Ab3dE9", "w.x.mos.id.zamnew.Xy7Qz2", "w.mos.zamnew.short",
                                        "w..id.zamnew.Ab3dE9",   "w.qmmm.sum.newer",         "w.x.qmmm.sum.new42",
                                        "w.qmmm.sum.new",        "w.x.polchk.new"};
    for (const auto& name : gone)
        spit(dir / name, "partial");
    for (const auto& name : kept)
        spit(dir / name, "partial");
    // A checksum file's new copy in the scratch directory, left before its
    // rename by a run that has ended (a child of the test, reaped); the copy
    // of a live writer (the test itself), and those of a longer stem, stay.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child), live = std::to_string(::getpid());
    const std::vector<std::string> scratch_gone{"zam_scr_w.sum.new" + dead, "zam_scr_w.htr.sum.new" + dead,
                                                "zam_scr_w.hesssum.new" + dead};
    const std::vector<std::string> scratch_kept{"zam_scr_w.sum.new" + live, "zam_scr_wat.sum.new" + dead,
                                                "zam_scr_w_" + live + ".sum.new" + dead};
    for (const auto& name : scratch_gone)
        spit(scratch / name, "partial");
    for (const auto& name : scratch_kept)
        spit(scratch / name, "partial");
    ASSERT_EQ(run_deck(scf_deck).status, 0);
    for (const auto& name : scratch_gone)
        EXPECT_FALSE(fs::exists(scratch / name)) << name;
    for (const auto& name : scratch_kept)
        EXPECT_TRUE(fs::exists(scratch / name)) << name;
    for (const auto& name : gone)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST_F(JobSafety, StopSignalsRemoveScratchAndLocks)
{
    // A COSMO SCF first, whose surface files must go as well.
    const std::string deck = "geom=zam\nC 0.0 0.0 0.6695\nC 0.0 0.0 -0.6695\nH 0.0 0.927 1.2353\n"
                             "H 0.0 -0.927 1.2353\nH 0.0 0.927 -1.2353\nH 0.0 -0.927 -1.2353\n\n"
                             "basi=6-31g**\ncosm\nscf\ncosm off\nscf\nhess\nstop\n";
    const std::set<std::string> marked{"zam_scr_w.11", "zam_scr_w.12", "zam_scr_w.13",        "zam_scr_w.14",
                                       "zam_scr_w.15", "zam_scr_w.16", "zam_scr_w.incomplete"};
    const fs::path err = dir / "tmp" / "stop.err";
    fs::create_directories(dir / "tmp");
    for (const auto& [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        spit(dir / "w.inp", deck);
        const pid_t child = start_job(err);
        ASSERT_GE(child, 0);
        // Stopped once the Hessian has its files open.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!fs::exists(scratch / "zam_scr_w.hess1") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(scratch / "zam_scr_w.hess1")) << name;
        EXPECT_TRUE(fs::exists(scratch / "zam_scr_w.cosmo_data")) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(child, sig);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << name << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << name;
        EXPECT_NE(slurp(err).find(std::string("ZAM stopped by ") + name), std::string::npos) << slurp(err);

        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(scratch))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, marked) << name;
        EXPECT_FALSE(fs::exists(dir / "w.lock")) << name;
        for (const std::string ext : {".control", ".coord", ".sym", ".basis"})
            EXPECT_TRUE(complete_job_file(dir / ("w" + ext))) << name << ": w" << ext;
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".zamnew."), std::string::npos) << entry.path();
    }
    fs::remove(err);
    const RunResult again = run_deck(deck);
    EXPECT_EQ(again.status, 0) << report(again);
    EXPECT_TRUE(fs::exists(dir / "w.hess"));
}

// A stop signal in the first milliseconds of a run, while the libraries
// load, the job lock and the scratch stem are taken and the deck is copied:
// every run ends through the handler (its line, 128 + the signal) or runs
// to its end, and leaves no lock, no copy of the deck and no module scratch.
// A run may die by the default action only before the program's first
// instruction, when it has written nothing at all.
TEST_F(JobSafety, StopSignalsInTheFirstMillisecondsLeaveNoLockOrScratch)
{
    const fs::path tmp = dir / "tmp";
    const fs::path err = dir / "stop.err";
    fs::create_directories(tmp);
    spit(dir / "w.inp", scf_deck);
    // The record files of the job's stem stay for its next run, with the
    // checksums a run that got to its end vouches for them with (a run of
    // this deck takes some 30 ms: a late signal finds it finished).
    const std::set<std::string> records{"zam_scr_w.11", "zam_scr_w.12", "zam_scr_w.13", "zam_scr_w.14",
                                        "zam_scr_w.15", "zam_scr_w.16", "zam_scr_w.incomplete", "zam_scr_w.sum"};
    std::mt19937 random(20261230);
    // The first 20 ms of a run hold its start; on a slow machine (or a
    // sanitizer build) the start takes longer, and while no signal has
    // reached a running job the span of the delays doubles every 20 runs.
    int span_us = 20000;
    const std::array<int, 3> signals{SIGTERM, SIGINT, SIGHUP};
    const std::string program = zam_program().string();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int handled = 0, finished = 0, before_start = 0;
    for (int run = 0; run < 200 && std::chrono::steady_clock::now() < limit; ++run) {
        for (const char* name : {"w.out", "w.log", "w.lock", "stop.err"})
            fs::remove(dir / name);
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        const int sig = signals[run % signals.size()];
        // The pipe closes when the child's exec has happened: the delay
        // counts from the program's start, not from the fork.
        int started[2];
        ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(started[0]);
            if (::chdir(dir.c_str()) != 0)
                ::_exit(2);
            const int null = ::open("/dev/null", O_RDWR);
            const int log = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(log, 2);
            ::setenv("ZAM_SCRDIR", scratch.c_str(), 1);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::unsetenv("ZAM_BASDIR");
            ::execl(program.c_str(), program.c_str(), "w.inp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(started[1]);
        char byte = 0;
        while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(started[0]);
        if (run > 0 && run % 20 == 0 && handled == 0 && span_us < 2000000)
            span_us *= 2;
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, span_us)(random)));
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::string what = "run " + std::to_string(run) + ", signal " + std::to_string(sig);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig) << what;
            EXPECT_FALSE(fs::exists(dir / "w.out") || fs::exists(dir / "w.log")) << what << ": the run had begun";
            ++before_start;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << what;
            if (WEXITSTATUS(status) == 0) {
                EXPECT_NE(slurp(dir / "w.out").find("JOB FINISHED"), std::string::npos) << what;
                ++finished;
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << what << ": " << slurp(err);
                EXPECT_NE(slurp(err).find("ZAM stopped by "), std::string::npos) << what << ": " << slurp(err);
                ++handled;
            }
        }
        EXPECT_FALSE(fs::exists(dir / "w.lock")) << what;
        for (const auto& entry : fs::directory_iterator(scratch))
            EXPECT_TRUE(records.contains(entry.path().filename().string())) << what << ": " << entry.path();
        for (const auto& entry : fs::directory_iterator(tmp))
            ADD_FAILURE() << what << ": " << entry.path();
        if (HasFailure())
            break;
    }
    fs::remove(err);
    EXPECT_GT(handled, 0) << "no signal reached a running job";
    RecordProperty("handled", handled);
    RecordProperty("finished", finished);
    RecordProperty("before_start", before_start);
}

// ---- scratch files -------------------------------------------------------------

TEST_F(JobSafety, SharedScratchDirectoryGetsAPrivateOneOfTheUser)
{
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(dir / "tmp");
    Launch l = launch();
    l.env["ZAM_SCRDIR"] = shared.string();
    spit(dir / "w.inp", scf_deck);
    const RunResult r = run_zam(l);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const fs::path own = shared / ("zam-" + std::to_string(::geteuid()));
    struct stat info {};
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((own / "zam_scr_w.11").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing else lands in the shared directory, and the deck copies stay
    // out of the temporary directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    for (const auto& entry : fs::directory_iterator(own))
        EXPECT_FALSE(entry.path().filename().string().starts_with("zam_scratch_")) << entry.path();
}

TEST_F(JobSafety, PlantedLinksInTheScratchDirectoryAreNeverFollowed)
{
    const std::string victim_text = "a file the run must not touch\n";
    spit(dir / "victim", victim_text);

    // A link in place of the private directory.
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", shared / ("zam-" + std::to_string(::geteuid())));
    Launch l = launch();
    l.env["ZAM_SCRDIR"] = shared.string();
    spit(dir / "w.inp", "stop\n");
    RunResult r = run_zam(l);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(report(r).find("Unable to use the private scratch directory"), std::string::npos) << report(r);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // Links in place of the record files and their lock.
    for (const std::string name : {"zam_scr_w.11", "zam_scr_w.lock", "zam_scr_w.z4S"}) {
        fs::remove(scratch / "zam_scr_w.11");
        fs::remove(scratch / "zam_scr_w.lock");
        fs::remove(scratch / "zam_scr_w.z4S");
        fs::create_symlink(dir / "victim", scratch / name);
        r = run_deck("rest\nstop\n");
        // The lock of a stem that cannot be taken gives the run a stem of
        // its own; the record files and the probe are refused.
        if (name != "zam_scr_w.lock") {
            EXPECT_NE(r.status, 0) << name;
        }
        EXPECT_EQ(slurp(dir / "victim"), victim_text) << name;
        struct stat info {};
        ASSERT_EQ(::stat((dir / "victim").c_str(), &info), 0);
        EXPECT_EQ(info.st_size, static_cast<off_t>(victim_text.size()));
    }
}

// What each module leaves in the scratch directory after its run: only the
// record files 1 to 6 that a later `rest` reads back, with their checksums;
// after a fatal error the mark that they are incomplete instead. The grid
// potentials of an FTC SCF that no `forc` took go too, and so do the
// Hessian's files and CPHF vectors after a fatal error inside it, the
// displaced coefficients of a `vcd` Hessian and the amplitudes an MP2
// gradient stored for a `forc` that never came.
TEST_F(JobSafety, RunsLeaveOnlyTheRecordFilesInScratch)
{
    std::set<std::string> failed{"zam_scr_w.11", "zam_scr_w.12", "zam_scr_w.13",
                                 "zam_scr_w.14", "zam_scr_w.15", "zam_scr_w.16"};
    // A run that writes no record leaves the set as it found it (empty here).
    const std::set<std::string> unwritten = failed;
    std::set<std::string> records = failed;
    records.insert("zam_scr_w.sum");
    failed.insert("zam_scr_w.incomplete");
    const std::string sto3g = "mem=5\n" + water + "basi=sto-3g\n";
    struct Case {
        const char* module;
        std::string deck;
        int status;
        const std::set<std::string>& left;
        bool library = false; // the basis sets of the SCF tests' library
    } cases[] = {
        {"scf", sto3g + "gues=core\nscf\nstop\n", 0, records},
        {"dft", sto3g + "gues=core\nscf dft=b3lyp\nstop\n", 0, records},
        {"forc", sto3g + "scf dft=b3lyp\nforc\nstop\n", 0, records},
        {"opti", sto3g + "opti\nscf\nforc\njump\nstop\n", 0, records},
        {"numh", sto3g + "numh\nscf\nforc\njump\nstop\n", 0, records},
        {"semi", sto3g + "semi\nstop\n", 0, unwritten},
        {"ftc", "mem=5\n" + water + "basi=6-31g\nscf dft=pbe pwav\nstop\n", 0, records},
        {"fatal", sto3g + "scf dft=b3lyp\nscf dft=nosuch\nstop\n", zam::fatal_exit_status, failed},
        {"hess", sto3g + "scf\nhess\nstop\n", 0, records},
        // The surface data and derivatives serve the cards of the run alone.
        {"cosmo", sto3g + "cosm\nscf\nforc\nstop\n", 0, records},
        {"cosmo fatal", sto3g + "cosm\nscf\nscf dft=nosuch\nstop\n", zam::fatal_exit_status, failed},
        {"nmr vcd then hess", sto3g + "scf\nnmr vcd\nhess\nstop\n", 0, records},
        {"mp2 grad without forc", sto3g + "scf loca=pipe\nmp2 grad\nstop\n", 0, records},
        // The f functions' quartet does not fit a Hessian's work array of
        // 2M words.
        {"hess fatal", "mem=2\n" + water + "basi=cc-pvtz\nscf\nhess\nstop\n", zam::fatal_exit_status, failed, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        spit(dir / "w.inp", c.deck);
        Launch l = launch();
        if (c.library)
            l.env["ZAM_BASDIR"] = scf_data.string() + "/";
        const RunResult r = run_zam(l);
        ASSERT_EQ(r.status, c.status) << c.module << "\n" << report(r);
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(scratch))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, c.left) << c.module;
        EXPECT_FALSE(fs::exists(dir / "w.potS")) << c.module;
        EXPECT_FALSE(fs::exists(dir / "w.potM")) << c.module;
    }
}

// `file keep` and `file save=` keep them: the FTC sharp-grid file stays,
// owner-only like the record files, and so do the grid potentials.
TEST_F(JobSafety, FileKeepAndSaveKeepTheScratchFiles)
{
    const std::pair<std::string, std::string> cases[] = {{"file keep", "w"}, {"file save=w2", "w2"}};
    for (const auto& [card, job] : cases) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        const RunResult r = run_deck("mem=5\n" + card + "\n" + water + "basi=6-31g\nscf dft=pbe pwav\nstop\n");
        ASSERT_EQ(r.status, 0) << report(r);
        struct stat info {};
        ASSERT_EQ(::lstat((scratch / "zam_scr_w.sharpgrd").c_str(), &info), 0) << card;
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u) << card;
        EXPECT_TRUE(fs::exists(dir / (job + ".potS"))) << card;
        EXPECT_TRUE(fs::exists(dir / (job + ".potM"))) << card;
        // Kept files, not locks: a lock outlives no run.
        EXPECT_FALSE(fs::exists(scratch / "zam_scr_w.lock")) << card;
        EXPECT_FALSE(fs::exists(dir / (job + ".lock"))) << card;
        EXPECT_FALSE(fs::exists(dir / "w.lock")) << card;
    }
}

// Every way out of a run takes its locks with it: a kept scratch set, a
// file card whose scratch directory or job name cannot be used, a COSMO
// run kept by `file keep` (its surface files stay then, with the rest).
TEST_F(JobSafety, LocksGoOnEveryEnd)
{
    const std::string missing = (dir / "missing").string();
    const std::string sto3g = water + "basi=sto-3g\n";
    struct Case {
        const char* name;
        std::string deck;
        int status;
        std::vector<std::string> kept; // scratch files that must be there
    } cases[] = {
        {"keep", "file keep\n" + sto3g + "cosm\nscf\nstop\n", 0,
         {"zam_scr_w.11", "zam_scr_w.cosmo_data", "zam_scr_w.cosmo_sude"}},
        {"keep after the scf", sto3g + "scf\nfile keep\nstop\n", 0, {"zam_scr_w.11"}},
        // Right after the basis card: a card of its own, not a line of it.
        {"keep after the basis card", sto3g + "file keep\nscf\nstop\n", 0, {"zam_scr_w.11"}},
        {"save after the basis card", sto3g + "file save=v\nstop\n", 0, {"zam_scr_w.11"}},
        {"missing scratch", "file scr=" + missing + "\nstop\n", zam::fatal_exit_status, {}},
        {"missing scratch after a card", "text a\nfile scr=" + missing + "\n" + sto3g + "stop\n",
         zam::fatal_exit_status, {}},
        {"missing scratch and keep", "file keep scr=" + missing + "\nstop\n", zam::fatal_exit_status, {}},
        {"save into a missing directory", "file save=" + missing + "/v\nstop\n", zam::fatal_exit_status, {}},
        {"save and keep, then fatal", "file save=v keep\n" + sto3g + "scf dft=nosuch\nstop\n",
         zam::fatal_exit_status, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        const RunResult r = run_deck(c.deck);
        ASSERT_EQ(r.status, c.status) << report(r);
        for (const std::string& name : c.kept)
            EXPECT_TRUE(fs::exists(scratch / name)) << name;
        for (const auto& entry : fs::directory_iterator(scratch)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".lock")) << name;
            EXPECT_NE(name, "zam_scr_w.incomplete");
        }
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".lock")) << entry.path();
        EXPECT_FALSE(fs::exists(missing));
    }
}

// The DFT grid, potential and density files and the FTC sharp grid live in
// the scratch directory like the record files: a link planted under their
// name (a private directory left writable by others) is refused, never
// written through, whether it points at a file or nowhere.
TEST_F(JobSafety, PlantedLinksInPlaceOfGridFilesAreRefused)
{
    const std::string victim_text = "a file the run must not touch\n";
    const std::string dft = water + "basi=sto-3g\ngues=core\nscf dft=b3lyp\nstop\n";
    const std::string ftc = "mem=5\n" + water + "basi=6-31g\ngues=core\nscf dft=pbe pwav\nstop\n";
    // The potential and density files belong to the incremental builds.
    const std::string incremental = water + "basi=sto-3g\ngues=core\nscf dft=b3lyp semi\nstop\n";
    const std::pair<std::string, std::string> cases[] = {{"zam_scr_w.grid.001", dft},
                                                         {"zam_scr_w.pots.001", incremental},
                                                         {"zam_scr_w.dens.002", incremental},
                                                         {"zam_scr_w.sharpgrd", ftc}};
    for (const auto& [name, deck] : cases) {
        for (const bool dangling : {false, true}) {
            fs::remove_all(scratch);
            fs::create_directories(scratch);
            fs::remove(dir / "victim");
            if (!dangling)
                spit(dir / "victim", victim_text);
            fs::create_symlink(dir / "victim", scratch / name);
            const RunResult r = run_deck(deck);
            EXPECT_EQ(r.status, zam::fatal_exit_status) << name << "\n" << report(r);
            if (dangling)
                EXPECT_FALSE(fs::exists(dir / "victim")) << name;
            else
                EXPECT_EQ(slurp(dir / "victim"), victim_text) << name;
        }
    }
}

// A library basis name stays inside the library; a file the user names is
// read, but must give the molecule something.
TEST_F(JobSafety, BasisNamesAndBasisFiles)
{
    const fs::path library = fs::path(ZAM_BIN_DIR) / "BASDIR";
    fs::create_directories(dir / "lib");
    fs::copy_file(library / "def2-svp.bas", dir / "outside.bas");
    spit(dir / "passwd", "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534::/:/bin/false\n");
    struct Case {
        const char* name;
        std::string card;
        std::string message; // empty: the run goes through
    } cases[] = {
        {"up_and_out", "basi=../outside", "basis set name ../outside contains a path separator"},
        {"absolute", "basi=" + (dir / "outside").string(), "contains a path separator"},
        // Columns 11 to 14 name the atoms, "basis" follows in column 16.
        {"next_source", "basi next\nfor       o    basis ../outside", "basis set name ../outside contains a path"},
        {"file_without_records", "basi=sto-3g file=passwd",
         "basis set file passwd holds no basis set records for the elements of this molecule"},
        {"file_read", "basi=sto-3g file=outside.bas", ""},
    };
    for (const Case& c : cases) {
        Launch l = launch();
        l.env["ZAM_BASDIR"] = (dir / "lib").string() + "/";
        spit(dir / "w.inp", water + c.card + "\nstop\n");
        const RunResult r = run_zam(l);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << report(r);
            EXPECT_NE(report(r).find("Basis set augmented from file outside.bas"), std::string::npos) << report(r);
            continue;
        }
        EXPECT_EQ(r.status, zam::fatal_exit_status) << c.name << "\n" << report(r);
        EXPECT_NE(report(r).find(c.message), std::string::npos) << c.name << "\n" << report(r);
    }
}

TEST_F(JobSafety, RestartReadsOnlyTheUsersOwnRecords)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can make a file of another user";
    ASSERT_EQ(run_deck("stop\n").status, 0);
    ASSERT_EQ(::chown((scratch / "zam_scr_w.14").c_str(), 65534, 65534), 0);
    const RunResult r = run_deck("rest\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(report(r).find("the file is not a plain file of this user"), std::string::npos) << report(r);

    // Nor a private directory that another user made in a shared one.
    const fs::path shared = dir / "shared";
    const fs::path planted = shared / ("zam-" + std::to_string(::geteuid()));
    fs::create_directories(planted);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    Launch l = launch();
    l.env["ZAM_SCRDIR"] = shared.string();
    const RunResult other = run_zam(l);
    EXPECT_NE(other.status, 0);
    EXPECT_NE(report(other).find("The scratch directory " + planted.string() + " belongs to another user"),
              std::string::npos)
        << report(other);
    EXPECT_TRUE(fs::is_empty(planted));
}

// ---- damaged job files -------------------------------------------------------------

TEST_F(JobSafety, CountsInJobFilesAreCheckedBeforeTheyAllocate)
{
    ASSERT_EQ(run_deck(scf_deck).status, 0);
    const std::string control = slurp(dir / "w.control");
    const std::string basis = slurp(dir / "w.basis");
    const auto replace_line = [](std::string text, const std::string& key, const std::string& line) {
        const std::size_t at = text.find(key);
        EXPECT_NE(at, std::string::npos) << key;
        text.replace(at, text.find('\n', at) - at, line);
        return text;
    };
    const std::string read_guess = "titl water\n" + water + "basi=sto-3g\ngues=read\nscf\nstop\n";
    struct Case {
        std::string file;
        std::string text;
        std::string deck;
        std::string message;
    };
    const std::vector<Case> cases{
        {"w.control", replace_line(control, "$natoms", "$natoms 999999999"), "geom=read\nstop\n",
         "Damaged job file w.control: $natoms 999999999 is more than w.coord can hold"},
        // <job>.basis2, the basis of the orbitals, which the guess reads
        // back; its identity (below) made to name the damaged file, as a
        // change that keeps the checksum would.
        {"w.basis2", replace_line(basis, "$nbasis", "$nbasis 2147483648"), read_guess,
         "Damaged job file w.basis2: $nbasis 2147483648 is more than w.basis2 can hold"},
        {"w.basis2", replace_line(basis, "$nbasis", "$nbasis 999999999"), read_guess,
         "Damaged job file w.basis2: $nbasis 999999999 is more than w.basis2 can hold"},
        {"w.basis2", replace_line(basis, "$nprim", "$nprim   -3"), read_guess,
         "Damaged job file w.basis2: $nprim -3 is more than w.basis2 can hold"},
        // Occupied-orbital counts size the densities: they must fit the
        // basis (or the semi-empirical valence orbitals) and the molecule.
        {"w.control", replace_line(control, "$nalpha", "$nalpha    4"), "pop\nstop\n",
         "Damaged job file w.control: $nalpha 4 and $nbeta 0 do not hold the 10 electrons of w.coord"},
        {"w.control", replace_line(control, "$nalpha", "$nalpha   99"), "pop\nstop\n",
         "Damaged job file w.control: $nalpha 99 is outside 0 to 7 (the basis functions)"},
        {"w.control", replace_line(control, "$nalpha", "$nalpha    9"), "semi\nstop\n",
         "Damaged job file w.control: $nalpha 9 and $nbeta 0 do not hold the 10 electrons of w.coord"},
        {"w.control", replace_line(control, "$nbeta", "$nbeta     6"), "semi\nstop\n",
         "Damaged job file w.control: $nbeta 6 is more than $nalpha 5"},
    };
    const std::string mos = (dir / "w.mos").string();
    const std::string mos_identity = slurp(dir / "w.mos.id");
    for (const Case& c : cases) {
        spit(dir / "w.control", control);
        spit(dir / "w.basis", basis);
        spit(dir / c.file, c.text);
        spit(dir / "w.mos.id", mos_identity);
        if (c.file == "w.basis2") {
            std::optional<zam::JobFileIdentity> id = zam::parse_identity(mos_identity);
            ASSERT_TRUE(id.has_value()) << mos_identity;
            id->basis = zam::text_file_sum((dir / "w.basis2").string());
            spit(dir / "w.mos.id", zam::identity_text(mos, *id));
        }
        const RunResult r = run_deck(c.deck);
        EXPECT_EQ(r.status, zam::fatal_exit_status) << c.message;
        EXPECT_NE(report(r).find(c.message), std::string::npos) << report(r);
    }
}

// <job>.basis holds the shells of each kind of atom once: a molecule of
// many atoms of few elements has far more primitives than the file has
// bytes, and runs all the same. A cut file is never taken for the basis of
// the orbitals it was written with.
TEST_F(JobSafety, BasisCountsAreCheckedAgainstTheAtomsOfEachKind)
{
    const auto at = [](double x, double y, double z) {
        return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
    };
    // H100: 50 H2 molecules 3 Angstrom apart; He200: 200 atoms, each a
    // molecule of its own.
    std::string hydrogen = "geom=zam\n";
    for (int k = 0; k < 50; ++k)
        hydrogen += "H " + at(3.0 * (k % 10), 3.0 * (k / 10), 0.0) + "H " + at(3.0 * (k % 10), 3.0 * (k / 10), 0.74);
    std::string helium = "geom=zam\n";
    for (int k = 0; k < 200; ++k)
        helium += (k > 0 ? "$molecule\nHe " : "He ") + at(3.0 * (k % 10), 3.0 * (k / 10 % 10), 3.0 * (k / 100));
    std::string energy_line;
    for (const std::string& deck : {helium, hydrogen}) {
        const RunResult r = run_deck(deck + "\nbasi=sto-3g\nscf\nstop\n");
        ASSERT_EQ(r.status, 0) << report(r);
        const std::string out = slurp(dir / "w.out");
        const std::size_t at = out.find(" Total Energy =");
        ASSERT_NE(at, std::string::npos);
        energy_line = out.substr(at, out.find('\n', at) - at);
    }

    // H100 again, its orbitals read back over a basis file that lost lines.
    // Cut behind the first primitive of the hydrogen block, one primitive of
    // three is left for each atom; cut off before its end marker as well.
    // Neither is the basis of the orbitals: the basis card leaves
    // <job>.basis2 (their basis) as it is, a file without its end marker is
    // set aside, and the read guess reaches the energy of the run before.
    const std::string basis = slurp(dir / "w.basis");
    const std::size_t block = basis.find("\nfor ");
    ASSERT_NE(block, std::string::npos);
    const std::string head = basis.substr(0, basis.find('\n', basis.find('\n', block + 1) + 1) + 1);
    const std::pair<std::string, std::string> cuts[] = {
        {head + "$end\n", " SCF Guess from Previous Calculation"},
        {head, " Job file w.basis set aside as w.basis.old (it ends before its $end line)"},
    };
    for (const auto& [text, message] : cuts) {
        spit(dir / "w.basis", text);
        const RunResult cut = run_deck(hydrogen + "\nbasi=sto-3g\ngues=read\nscf\nstop\n");
        EXPECT_EQ(cut.status, 0) << report(cut);
        EXPECT_NE(report(cut).find(message), std::string::npos) << report(cut);
        EXPECT_NE(slurp(dir / "w.out").find(energy_line), std::string::npos) << energy_line;
    }
}

// A basis card that fails its last checks (here: HI with 28 unpaired
// electrons, which the 26 valence electrons left by iodine's ECP cannot
// hold) leaves the job files as the card before it left them.
TEST_F(JobSafety, FailedBasisCardLeavesTheJobFilesAsTheyWere)
{
    const std::string before = "geom=zam mult=29\nh 0 0 0\ni 0 0 1.6\n\nbasi=sto-3g dumm\ntext between\n";
    ASSERT_EQ(run_deck(before + "stop\n").status, 0) << report(RunResult{});
    std::map<std::string, std::optional<std::string>> kept;
    for (const char* name : {"w.basis", "w.basis2", "w.coord", "w.control"})
        kept[name] = fs::exists(dir / name) ? std::optional<std::string>(slurp(dir / name)) : std::nullopt;
    for (const auto& [name, text] : kept)
        fs::remove(dir / name);

    const RunResult r = run_deck(before + "basi=def2-svp\nstop\n");
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    EXPECT_NE(report(r).find("Requested Charge/Multiplicity Impossible in this Molecule"), std::string::npos)
        << report(r);
    for (const auto& [name, text] : kept) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fs::exists(dir / name), text.has_value());
        if (text) {
            EXPECT_EQ(slurp(dir / name), *text);
        }
    }
}

// ---- impossible molecules and lost options ------------------------------------------

struct DeckCase {
    const char* name;
    std::string deck;
    std::string message; // empty: the run goes through
};

class BadDeck : public JobSafety, public testing::WithParamInterface<DeckCase> {};

TEST_P(BadDeck, EndsWithAFatalErrorOrRuns)
{
    const DeckCase& c = GetParam();
    const RunResult r = run_deck(c.deck);
    if (c.message.empty()) {
        EXPECT_EQ(r.status, 0) << report(r);
        return;
    }
    EXPECT_EQ(r.status, zam::fatal_exit_status) << report(r);
    EXPECT_NE(report(r).find(c.message), std::string::npos) << report(r);
}

const std::string padding(300, ' ');
const std::string water_atoms = water.substr(water.find('\n') + 1) + "basi=sto-3g\n";

INSTANTIATE_TEST_SUITE_P(
    Decks, BadDeck,
    testing::Values(
        DeckCase{"CloseAtoms", "geom=zam\nO 0 0 0\nH 0.00001 0 0\nH 0 1 0\n\nbasi=sto-3g\nstop\n",
                 "Atoms 1 (o) and 2 (h) are  1.000E-05 Angstrom apart, closer than 0.25 Angstrom"},
        DeckCase{"CloseAtomsFarApartInTheDeck", "geom=zam\nH 0 0 0\nO 0 1 0\nH 0.05 0.05 0\n\nbasi=sto-3g\nstop\n",
                 "Atoms 1 (h) and 3 (h) are"},
        DeckCase{"ChemicalBondsAreFine", "geom=zam\nH 0 0 0\nH 0.74 0 0\n\nbasi=sto-3g\nstop\n", ""},
        DeckCase{"GhostNearAnAtom", "geom=zam\nO 0 0 0\nH 0 0 0.05 0.0\nH 0 1 0\nH 1 0 0\n\nbasi=sto-3g\nstop\n", ""},
        DeckCase{"DummyOnAnAtom", "geom=zam\nO 0 0 0\nx 0 0 0\nH 0 1 0\nH 1 0 0\n\nbasi=sto-3g\nstop\n", ""},
        DeckCase{"HugeCoordinate", "geom=zam\nO 0 0 99999999999\nH 0 1 0\nH 1 0 0\n\nbasi=sto-3g\nstop\n",
                 "Coordinate too large for the report and job files: centre 1 (o) at   1.0000E+11 Angstrom"},
        DeckCase{"NotANumber", "geom=zam\nO 0 0 nan\nH 0 1 0\nH 1 0 0\n\nbasi=sto-3g\nstop\n", "GEOMETRY module"},
        DeckCase{"OptionBeyondTheCopiedColumns", "geom=zam" + padding + "char=2\n" + water_atoms + "stop\n",
                 "Input line with text beyond column 300: \"geom=zam"},
        DeckCase{"CommentBeyondTheCopiedColumns", "geom=zam" + padding + "! a note\n" + water_atoms + "stop\n",
                 ""},
        DeckCase{"TitleMayBeCut", "titl " + padding + "the end of a long title\nstop\n", ""},
        DeckCase{"CoordinateBeyondColumn80",
                 "geom=zam\nO 0 0 0" + std::string(80, ' ') + "1.0\nH 0 1 0\nH 1 0 0\n\nbasi=sto-3g\nstop\n",
                 "Input line with text beyond column 80: \"O 0 0 0"},
        DeckCase{"CardLineBeyondColumn80", "rest" + std::string(80, ' ') + "x\nstop\n",
                 "Input line with text beyond column 80: \"rest"}),
    [](const testing::TestParamInfo<DeckCase>& info) { return std::string(info.param.name); });

} // namespace
