// Job set-up (see jobsetup.hpp). Owns the unit-number table and the lock
// that keeps the scratch-file stem of this run to itself.
#include "driver/jobsetup.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/banner.hpp"
#include "driver/convinp.hpp"
#include "driver/linecopy.hpp"
#include "driver/param_text.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace zam {

JobUnits& job_units()
{
    static JobUnits units;
    return units;
}

namespace {

constexpr std::string_view root_marker = "zam.x";

using driver_text::trimmed;

// An environment variable, taken whole; blank when unset.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string{} : trimmed(value);
}

using driver_text::param_text;

std::string with_slash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

bool is_writable_directory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// Directory of the running program file.
std::string program_directory()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string{} : exe.parent_path().string();
}

// The lock on the scratch-file stem of this run (module-wide). The lock
// lives as long as its open file; a stem of this run alone is cleaned up when
// the process ends.
struct ScratchLock {
    int fd = -1;
    std::string stem;
    bool private_stem = false;
    pid_t owner = 0;
    bool cleanup_registered = false;
};

ScratchLock& scratch_lock()
{
    static ScratchLock lock;
    return lock;
}

void release_lock(ScratchLock& lock)
{
    if (lock.fd >= 0)
        ::close(lock.fd);
    lock.fd = -1;
}

enum class LockResult { Held, Busy, NoDirectory };

LockResult take_lock(const std::string& stem, int& fd)
{
    const std::string path = stem + ".lock";
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? LockResult::NoDirectory : LockResult::Busy;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fd = -1;
        return LockResult::Busy;
    }
    return LockResult::Held;
}

// A private stem cannot be found by any later run, so its record files would
// only fill the scratch directory.
void remove_private_scratch()
{
    ScratchLock& lock = scratch_lock();
    if (!lock.private_stem || lock.owner != ::getpid())
        return;
    for (int unit = first_record_unit; unit <= last_opened_record_unit; ++unit) {
        const std::string path = lock.stem + "." + std::to_string(unit);
        try {
            if (io::is_open(unit) && io::unit_path(unit) == path)
                io::close_unit(unit, true);
        } catch (const std::exception&) {
            // Removed below all the same.
        }
        ::unlink(path.c_str());
    }
    release_lock(lock);
    ::unlink((lock.stem + ".lock").c_str());
}

std::string last_component(std::string_view jobname)
{
    const std::string job = trimmed(jobname);
    const std::size_t slash = job.rfind('/');
    return slash == std::string::npos ? job : job.substr(slash + 1);
}

[[noreturn]] void deck_read_error(int err)
{
    fatalerr(1, "setupjob", std::string("Read error on the input deck: ") + std::strerror(err), 0, 0);
}

// Copies the deck from a file descriptor to the clean copy, line by line.
// Read straight from the descriptor, so that a deck may also come through a
// pipe. Only the first 300 characters of a line are kept, however long it
// is; a last line without its line end is kept unless it is blank.
void copy_clean_lines(int fd)
{
    std::string line;
    bool line_open = false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            deck_read_error(errno);
        }
        if (got == 0)
            break;
        for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
            if (c == '\n') {
                io::write_line(deck_copy_unit, clean_line(line));
                line.clear();
                line_open = false;
            } else {
                line_open = true;
                if (line.size() < copy_line_length)
                    line.push_back(c);
            }
        }
    }
    if (const std::string last = clean_line(line); line_open && !last.empty())
        io::write_line(deck_copy_unit, last);
}

// Steps 5 to 7: the clean copy of the deck on unit 31 and the comment-free
// copy on unit 30, from the input file or, for a default input that does not
// exist, from standard input.
void copy_deck(const std::string& input, bool named)
{
    const JobUnits& units = job_units();
    int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0 && named) {
        if (errno == ENOENT)
            fatalerr(1, "setupjob", "The input file does not exist: " + input, 0, 0);
        fatalerr(1, "setupjob", "Unable to read the input file " + input + ": " + std::strerror(errno), 0, 0);
    }

    io::open_unit(deck_copy_unit, "", io::Status::Scratch);
    if (fd >= 0) {
        copy_clean_lines(fd);
        ::close(fd);
    } else {
        copy_clean_lines(STDIN_FILENO);
    }

    io::open_unit(units.inp, "", io::Status::Scratch);
    io::rewind_unit(deck_copy_unit);
    echoinp(deck_copy_unit, units.inp);
    io::rewind_unit(units.inp);
}

void open_report(int unit, const std::string& path)
{
    try {
        io::open_unit(unit, path, io::Status::Replace);
    } catch (const io::IoError& failure) {
        fatalerr(1, "setupjob", std::string("Unable to open the report file ") + path + ": " + failure.what(), 0, 0);
    }
}

// Everything the process or its run-time writes to standard error goes to
// <job>.err from now on.
void redirect_stderr(const std::string& path)
{
    std::fflush(stderr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fatalerr(1, "setupjob", "Unable to open the error file " + path, 0, 0);
    const bool moved = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    if (!moved)
        fatalerr(1, "setupjob", "Unable to open the error file " + path, 0, 0);
}

// A deck named like one of the job's report files (w.out for the job w)
// would be emptied by the report before anyone could read it again.
void keep_deck_from_reports(const std::string& input, const std::vector<std::string>& reports)
{
    std::error_code error;
    for (const std::string& report : reports)
        if (std::filesystem::equivalent(input, report, error))
            fatalerr(1, "setupjob", "The input file would be overwritten by the report file " + report, 0, 0);
}

} // namespace

void set_zam_root()
{
    std::string root = environment("ZAM_ROOT");
    if (root.empty()) {
        const std::string candidates[] = {"/usr/local/share/ZAM", "/usr/local/ZAM", program_directory()};
        for (const std::string& candidate : candidates) {
            if (!candidate.empty() && io::file_exists(candidate + "/" + std::string(root_marker))) {
                root = candidate;
                break;
            }
        }
    }
    if (root.empty())
        fatalerr(1, "set_zam_root", "ZAM_ROOT could not be located", 0, 0);
    setchval("zam_root", root);
}

void set_basdir()
{
    const std::string basdir = environment("ZAM_BASDIR");
    setchval("BASDIR", with_slash(basdir.empty() ? param_text("zam_root") + "/BASDIR" : basdir));
}

void getscrdir()
{
    std::string scrdir = environment("ZAM_SCRDIR");
    if (scrdir.empty()) {
        scrdir = "/scr/" + environment("USER");
        // A machine without the site's scratch file system still runs jobs:
        // the temporary directory stands in for it.
        if (!is_writable_directory(scrdir)) {
            for (const std::string& fallback : {environment("TMPDIR"), std::string("/tmp")}) {
                if (!fallback.empty() && is_writable_directory(fallback)) {
                    scrdir = fallback;
                    break;
                }
            }
        }
    }
    setchval("scrdir", with_slash(scrdir));
}

std::string scratch_stem(std::string_view scrdir, std::string_view jobname)
{
    ScratchLock& lock = scratch_lock();
    remove_private_scratch();
    release_lock(lock);
    lock.private_stem = false;

    std::string stem = trimmed(scrdir) + "zam_scr_" + last_component(jobname);
    int fd = -1;
    const LockResult result = take_lock(stem, fd);
    if (result == LockResult::Busy) {
        stem += "_" + std::to_string(::getpid());
        take_lock(stem, fd);
        lock.private_stem = true;
        lock.owner = ::getpid();
        if (!lock.cleanup_registered) {
            // Registered after the unit table exists (asking about a unit
            // that is not a standard stream builds it), so that the cleanup
            // runs while the units can still be closed.
            io::is_open(probe_unit);
            std::atexit(remove_private_scratch);
            lock.cleanup_registered = true;
        }
    }
    lock.fd = fd;
    lock.stem = stem;
    return stem;
}

bool probe_scratch()
{
    const std::string path = param_text("scrf") + ".z4S";
    if (!io::try_open_unit(probe_unit, path, io::Status::Unknown))
        return false;
    io::close_unit(probe_unit, true);
    return true;
}

void open_record_files()
{
    const std::string stem = param_text("scrf");
    for (int unit = first_record_unit; unit <= last_opened_record_unit; ++unit) {
        if (io::is_open(unit))
            io::close_unit(unit, true);
        io::open_unit(unit, stem + "." + std::to_string(unit), io::Status::Unknown, io::Form::Unformatted);
    }
}

void CheckScratch()
{
    if (probe_scratch())
        return;
    io::write_line(job_units().iout, " Scratch directory" + param_text("scrdir") + " does not exist");
    fatalerr(1, "CheckScratch", "Please create a scratch directory with write permission: " + param_text("scrdir"),
             0, 0);
}

std::string gethost()
{
    for (const char* name : {"COMPUTERNAME", "HOSTNAME", "HOST"}) {
        std::string host = environment(name);
        if (host.find_first_not_of(' ') != std::string::npos)
            return host;
    }
    return "unknown";
}

void opentim()
{
    int present = 0;
    tstival("tim", present);
    if (present == 1 && igetival("tim") != 0)
        io::open_unit(timing_unit, jobfile(".tim"), io::Status::Replace);
    else
        io::open_unit(timing_unit, "/dev/null", io::Status::Unknown);
}

void set_zam_env()
{
    const std::string root = param_text("zam_root");
    if (::setenv("ZAM_ROOT", root.c_str(), 1) != 0)
        warnmsg("set_zam_env", "WARNING: cannot set ZAM_ROOT", 0, 0);
}

std::string hostbyshell()
{
    // The command runs without a shell and hands its answer through a pipe,
    // so no file of the working directory is touched.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    char program[] = "hostname";
    char* argv[] = {program, nullptr};
    pid_t child = 0;
    const int started = ::posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);

    std::string answer;
    char buffer[256];
    for (ssize_t got; started == 0 && (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    if (started == 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    answer = answer.substr(0, answer.find('\n'));
    return answer.substr(0, 80);
}

void setupjob(std::string_view input_name, bool named)
{
    const std::string input = trimmed(input_name);
    JobUnits& units = job_units();
    const std::string job = param_text("jobname");

    set_zam_root();
    set_basdir();
    getscrdir();

    units = JobUnits{};
    copy_deck(input, named);
    // The stem is locked only once the deck has been read, so that a run
    // that stops at its deck leaves nothing in the scratch directory.
    setchval("scrf", scratch_stem(param_text("scrdir"), job));

    setival("icond", units.icond);
    setival("icon", units.icond);
    setival("ipun", units.ipun);
    setival("iout", units.iout);
    setival("iarc", units.iarc);
    setival("inp", units.inp);

    const bool own_listing = job != "zamjob";
    const bool error_file = igetival("stderr") != 0;
    int timing = 0;
    tstival("tim", timing);
    const bool timing_file = timing == 1 && igetival("tim") != 0;
    std::vector<std::string> reports{job + ".log"};
    if (own_listing)
        reports.push_back(job + ".out");
    if (error_file)
        reports.push_back(job + ".err");
    if (timing_file)
        reports.push_back(job + ".tim");
    keep_deck_from_reports(input, reports);

    // The default job keeps its listing on standard output.
    if (own_listing)
        open_report(units.iout, job + ".out");
    set_error_unit(units.iout);
    open_report(units.icond, job + ".log");

    if (error_file)
        redirect_stderr(job + ".err");

    convinp(units.inp);
    banner();

    if (probe_scratch())
        open_record_files();
    opentim();
}

} // namespace zam
