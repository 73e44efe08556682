// Job set-up (see jobsetup.hpp). Owns the unit-number table and the lock
// that keeps the scratch-file stem of this run to itself.
#include "driver/jobsetup.hpp"
#include "driver/startup.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/scratch.hpp"
#include "core/stopsignals.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/banner.hpp"
#include "driver/convinp.hpp"
#include "driver/decktext.hpp"
#include "driver/linecopy.hpp"
#include "driver/param_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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
    const std::string file = running_program_file();
    return file.empty() ? std::string{} : std::filesystem::path(file).parent_path().string();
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
    // Every stem this process worked under, and who may clean them up.
    std::vector<std::string> stems;
    pid_t sweeper = 0;
};

ScratchLock& scratch_lock()
{
    static ScratchLock lock;
    return lock;
}

// What a stop signal (stopsignals.hpp) must remove, copied where a
// signal handler may read it: fixed arrays in storage that is never
// destroyed. The handler cannot take the exit path (it may have interrupted
// an allocation), so it removes the files itself with system calls alone.
// The signals are blocked only in the writing thread: a signal sent to the
// process may run the handler on another thread (a BLAS worker) while a
// path is being written, so each path carries a sequence count that the
// handler reads before and after its copy, and takes the copy only when
// the two agree and are even.
struct StopPath {
    std::atomic<unsigned> sequence{0};
    std::atomic<char> text[4097] = {};
};
struct StopState {
    StopPath job_lock;                      // the job lock this process holds; empty when none
    StopPath stem;                          // the scratch stem whose lock it holds; empty when none
    std::atomic<bool> private_stem{false};  // that stem's record files are this run's alone
    std::atomic<bool> keep_scratch{false};  // `file keep` or `file save=`: module scratch stays
};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<char>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);
constinit StopState stop_state;

// The stop signals held back in this thread for the life of the object (or
// until release): a file created and its name handed to the handler, or a
// name taken from the handler and its file removed, is one step for a stop
// signal, which is taken at the end of it.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        const sigset_t block = stop_signal_set();
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    ~StopSignalsHeld() { release(); }
    // Before a fatal error, whose exit path must not wait on a held signal.
    void release()
    {
        if (held_)
            pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        held_ = false;
    }

private:
    sigset_t old_{};
    bool held_ = true;
};

// Runs f with the stop signals blocked, so that the handler never sees a
// half-written path.
template <class F>
void with_stop_signals_blocked(F&& f)
{
    const StopSignalsHeld signals;
    f();
}

void copy_path(StopPath& to, std::string_view from)
{
    const std::size_t n = from.size() < std::size(to.text) ? from.size() : 0; // an overlong path is not removed
    const unsigned start = to.sequence.load(std::memory_order_relaxed);
    to.sequence.store(start + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t k = 0; k < n; ++k)
        to.text[k].store(from[k], std::memory_order_relaxed);
    to.text[n].store('\0', std::memory_order_relaxed);
    to.sequence.store(start + 2, std::memory_order_release);
}

// The path as last written, into `out`; false when it is empty or was being
// rewritten through every try (then nothing is removed by that name).
bool read_stop_path(const StopPath& from, char (&out)[4097])
{
    for (int attempt = 0; attempt < (1 << 16); ++attempt) {
        const unsigned before = from.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        std::size_t k = 0;
        for (; k + 1 < std::size(out); ++k) {
            out[k] = from.text[k].load(std::memory_order_relaxed);
            if (out[k] == '\0')
                break;
        }
        out[k] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (from.sequence.load(std::memory_order_relaxed) == before)
            return out[0] != '\0';
    }
    return false;
}

void release_lock(ScratchLock& lock)
{
    with_stop_signals_blocked([] { copy_path(stop_state.stem, {}); });
    if (lock.fd >= 0)
        ::close(lock.fd);
    lock.fd = -1;
}

enum class LockResult { Held, Busy, NoDirectory };

LockResult take_lock(const std::string& stem, int& fd)
{
    const std::string path = stem + ".lock";
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? LockResult::NoDirectory : LockResult::Busy;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fd = -1;
        return LockResult::Busy;
    }
    // The run that held it may have removed the name while we waited: a
    // lock on a file no longer under that name guards nothing.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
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
    // Its lock goes with the name the handler knows it by.
    const StopSignalsHeld signals;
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
    ::unlink((lock.stem + ".incomplete").c_str());
    ::unlink((lock.stem + ".sum").c_str());
    release_lock(lock);
    ::unlink((lock.stem + ".lock").c_str());
}

} // namespace

bool is_module_scratch(std::string_view suffix)
{
    static constexpr std::string_view fixed[] = {".17",    ".18",    ".19",    ".z4S",   ".dii",   ".uii",
                                                 ".da",    ".db",    "_tmp.20", ".sharpgrd", ".numbq", ".sizes",
                                                 ".quart", ".label", ".integ", ".split", ".int72", ".int62",
                                                 ".cosmo_onel", ".cosmo_data", ".cosmo_sude"};
    if (std::find(std::begin(fixed), std::end(fixed), suffix) != std::end(fixed))
        return true;
    // The new copy of a checksum file that a killed run left before its
    // rename: <stem>.sum, .htr.sum or .hesssum, then ".new" and the writer's
    // process id. Only the stem's own checksum files count (a longer stem,
    // "zam_scr_wat" or the private "zam_scr_w_<pid>", begins with the same
    // letters), and only when their writer is gone: a live run renames its
    // copy a moment later, and must find it there. Called from the stop
    // handler too: kill alone asks whether the writer lives.
    static constexpr std::string_view sum_files[] = {".sum.new", ".htr.sum.new", ".hesssum.new"};
    for (const std::string_view sum : sum_files) {
        if (!suffix.starts_with(sum))
            continue;
        const std::string_view digits = suffix.substr(sum.size());
        // Process ids are below 2^22 on Linux; nine digits leave no overflow.
        const bool number = !digits.empty() && digits.size() <= 9 &&
                            std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
        if (!number)
            return false;
        pid_t writer = 0;
        for (const char c : digits)
            writer = writer * 10 + (c - '0');
        if (writer <= 0)
            return false;
        if (writer == ::getpid())
            return true;
        const int saved = errno;
        const bool gone = ::kill(writer, 0) != 0 && errno == ESRCH;
        errno = saved;
        return gone;
    }
    for (const std::string_view kind : {".grid.", ".pots.", ".dens."}) {
        if (!suffix.starts_with(kind))
            continue;
        const std::string_view digits = suffix.substr(kind.size());
        return digits.size() >= 3 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

namespace {

// to := a + b, cut at the array's end (then not removed: see unlink_joined).
bool join(char (&to)[4200], const char* a, const char* b)
{
    const std::size_t na = std::strlen(a), nb = std::strlen(b);
    if (na + nb >= sizeof to)
        return false;
    std::memcpy(to, a, na);
    std::memcpy(to + na, b, nb);
    to[na + nb] = '\0';
    return true;
}

void unlink_joined(const char* a, const char* b)
{
    char path[4200];
    if (join(path, a, b))
        ::unlink(path);
}

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// The module scratch files of the stem, as remove_job_scratch finds them,
// read with getdents64 into a fixed buffer.
void sweep_stem_in_handler(const char* stem)
{
    const char* slash = std::strrchr(stem, '/');
    char directory[4200] = ".";
    if (slash != nullptr) {
        // A stem right below the root keeps its "/".
        const std::size_t n = std::max<std::size_t>(std::size_t(slash - stem), 1);
        std::memcpy(directory, stem, n);
        directory[n] = '\0';
    }
    const char* prefix = slash == nullptr ? stem : slash + 1;
    const std::size_t prefix_length = std::strlen(prefix);
    const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) static char entries[16384];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (entry->d_type == DT_DIR || std::strncmp(name, prefix, prefix_length) != 0)
                continue;
            if (is_module_scratch(std::string_view(name + prefix_length)))
                ::unlinkat(fd, name, 0);
        }
    }
    ::close(fd);
}

const char* signal_name(int sig)
{
    for (const StopSignal& stop : stop_signals)
        if (stop.number == sig)
            return stop.name;
    return "signal";
}

extern "C" void on_stop_signal(int sig)
{
    remove_scratch();
    // On the stack: two threads may take a stop signal at once.
    char stem[4097];
    char job_lock[4097];
    if (read_stop_path(stop_state.stem, stem)) {
        if (!stop_state.keep_scratch.load(std::memory_order_acquire))
            sweep_stem_in_handler(stem);
        if (stop_state.private_stem.load(std::memory_order_acquire)) {
            for (const char* ext : {".11", ".12", ".13", ".14", ".15", ".16", ".incomplete", ".sum"})
                unlink_joined(stem, ext);
        }
        unlink_joined(stem, ".lock");
    }
    if (read_stop_path(stop_state.job_lock, job_lock))
        ::unlink(job_lock);
    char line[160];
    const char* parts[] = {"ZAM stopped by ", signal_name(sig), ": the scratch files and locks of the run are removed\n"};
    std::size_t n = 0;
    for (const char* part : parts) {
        const std::size_t k = std::strlen(part);
        std::memcpy(line + n, part, k);
        n += k;
    }
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line, n);
    ::_exit(128 + sig);
}

// The scratch files of the modules under every stem of the run, and the
// grid potentials of an FTC SCF that no `forc` took.
void sweep_module_scratch(const ScratchLock& lock)
{
    for (const std::string& stem : lock.stems) {
        const std::filesystem::path path(stem);
        const std::string prefix = path.filename().string();
        std::error_code error;
        const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
        for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(prefix) || !is_module_scratch(std::string_view(name).substr(prefix.size())))
                continue;
            std::error_code kind_error;
            if (!it->is_directory(kind_error))
                ::unlink(it->path().c_str());
        }
    }
    int named = 0;
    tstchval("jobname", named);
    if (named != 0)
        for (const char* ext : {".potS", ".potM"})
            ::unlink(jobfile(ext).c_str());
}

// The end of the run, however it ends: the scratch files of its modules go
// unless the deck asked to keep them (`file keep`, `file save=`); the lock
// of the stem goes in any case, since no later run could take it for a
// living one.
void remove_job_scratch()
{
    ScratchLock& lock = scratch_lock();
    if (lock.sweeper != ::getpid())
        return;
    int keep = 0;
    int saved = 0;
    tstival("keep", keep);
    tstchval("savf", saved);
    if (!((keep != 0 && igetival("keep") != 0) || saved != 0))
        sweep_module_scratch(lock);
    // Removed while still held, so that a run that opened it meanwhile sees
    // its lock is on a stale file and takes a new one; a stop signal then
    // comes once the handler no longer knows the name, which may by then
    // be that other run's lock.
    if (lock.fd >= 0 && !lock.private_stem) {
        const StopSignalsHeld signals;
        ::unlink((lock.stem + ".lock").c_str());
        release_lock(lock);
    }
}

// The lock that keeps the job files to this run (module-wide): <job>.lock
// beside them, holding an flock and the process id of its holder. The kernel
// drops the flock when its holder dies, so a file left by a killed run
// blocks nobody.
struct JobLock {
    int fd = -1;
    std::string path;
    pid_t owner = 0;
    bool cleanup_registered = false;
};

JobLock& job_lock()
{
    static JobLock lock;
    return lock;
}

void release_job_lock()
{
    JobLock& lock = job_lock();
    if (lock.fd < 0 || lock.owner != ::getpid())
        return;
    // One step for a stop signal: the handler must neither find the name
    // gone from it with the file still there nor remove, by the name it
    // still knows, the fresh lock of the run that waited for this one.
    const StopSignalsHeld signals;
    copy_path(stop_state.job_lock, {});
    // Removed while still held: a run waiting for it finds the name gone
    // and starts over with a fresh file.
    ::unlink(lock.path.c_str());
    ::close(lock.fd);
    lock.fd = -1;
}

// The process id written by the holder of the lock; 0 while it is not known.
long lock_holder(int fd)
{
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? std::strtol(text, nullptr, 10) : 0;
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

// A deck line whose live text (comments aside) reaches beyond the columns
// any reader sees would lose it; titles and text lines may be cut.
void check_copied_line(const std::string& line)
{
    std::string live;
    if (!strip_comment(line, live))
        return;
    std::replace(live.begin(), live.end(), '\t', ' ');
    const std::size_t first = live.find_first_not_of(' ');
    if (first != std::string::npos) {
        std::string word = live.substr(first, 4);
        lowcase(word, static_cast<std::int64_t>(word.size()));
        if (word == "titl" || word == "text")
            return;
    }
    check_line_columns(live, copy_line_length, "setupjob");
}

// Copies the deck from a file descriptor to the clean copy, line by line.
// Read straight from the descriptor, so that a deck may also come through a
// pipe. Only the first 300 characters of a line are kept; a line with more
// text than that is fatal (check_copied_line), and so is a deck that is no
// text (check_deck_encoding, check_deck_line). A last line without its line
// end is kept unless it is blank. `deck` names the deck in the messages
// (empty: standard input).
void copy_clean_lines(int fd, std::string_view deck)
{
    // Enough of an overlong line to tell comments from live text and to
    // quote it; a line beyond this is refused whatever it holds.
    constexpr std::size_t kept_length = 65536;
    // Enough of the deck's start to tell a wide encoding by its NUL bytes.
    constexpr std::size_t head_length = 4096;
    constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";
    std::string line;
    bool line_open = false;
    bool at_start = true;
    std::int64_t number = 0;
    char buffer[65536];
    // A DOS end-of-file byte (^Z) ends the deck; text after it would be
    // dropped unseen, so only blanks and line ends may follow.
    constexpr char dos_end = '\x1A';
    bool dos_ended = false;
    std::string after_end;
    const auto finish_line = [&] {
        // Editors may begin a UTF-8 deck with a byte-order mark: it is no
        // part of the first card's word.
        if (at_start && line.starts_with(utf8_byte_order_mark))
            line.erase(0, utf8_byte_order_mark.size());
        at_start = false;
        // Old decks part their pages with a line of form feeds: a blank line.
        if (line.find('\f') != std::string::npos && line.find_first_not_of("\f \t\r") == std::string::npos)
            line.clear();
        check_deck_line(line, ++number, deck);
        if (line.size() > copy_line_length) {
            check_copied_line(line);
            line.resize(copy_line_length);
        }
    };
    const auto take = [&](std::string_view bytes) {
        for (const char c : bytes) {
            if (dos_ended) {
                if (after_end.size() < copy_line_length)
                    after_end.push_back(c);
                continue;
            }
            if (c == dos_end) {
                dos_ended = true;
                continue;
            }
            if (c == '\n') {
                finish_line();
                io::write_line(deck_copy_unit, clean_line(line));
                line.clear();
                line_open = false;
            } else {
                line_open = true;
                if (line.size() < kept_length)
                    line.push_back(c);
                else if (c != ' ' && c != '\t' && c != '\r')
                    check_line_columns(line + c, copy_line_length, "setupjob");
            }
        }
    };
    const auto read_some = [&]() -> std::size_t {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                deck_read_error(errno);
        }
    };
    std::string head;
    std::size_t got = 1;
    while (head.size() < head_length && (got = read_some()) > 0)
        head.append(buffer, got);
    check_deck_encoding(head, deck);
    take(head);
    while (got > 0 && (got = read_some()) > 0)
        take(std::string_view(buffer, got));
    finish_line();
    if (const std::string last = clean_line(line); line_open && !last.empty())
        io::write_line(deck_copy_unit, last);
    if (const std::size_t text = after_end.find_first_not_of(std::string_view(" \t\r\n\x1A\f", 6));
        text != std::string::npos)
        fatalerr_remedy(1, "setupjob",
                        "Line " + std::to_string(number) + " of the input deck " +
                            (deck.empty() ? std::string("on standard input") : std::string(deck)) +
                            " holds a DOS end-of-file byte (^Z, 0x1A) with text after it: the deck ends at that "
                            "byte, and what follows would be dropped",
                        0, 0, "delete the ^Z byte (cat -A shows it as ^Z), or the text after it");
}

// Steps 5 to 7: the clean copy of the deck on unit 31 and the comment-free
// copy on unit 30, from the input file or, for a default input that does not
// exist, from standard input.
// The clean copies of the deck go to the scratch directory; while it does
// not exist (the first card that needs it reports that) they go to the
// temporary directory. Either way they are gone from the directory at once.
std::string deck_copy_directory()
{
    const std::string scrdir = param_text("scrdir");
    return is_writable_directory(scrdir) ? scrdir : std::string{};
}

// A chemist who typed the deck's name without its .inp (zam water.b3lyp for
// water.b3lyp.inp), or a file that is no deck, learns how decks are named
// and started.
std::string missing_deck_remedy(const std::string& input)
{
    std::error_code error;
    const std::string with_inp = input + ".inp";
    if (!input.ends_with(".inp") && std::filesystem::is_regular_file(with_inp, error))
        return "The deck " + with_inp + " exists: a name with an extension of its own is taken as it stands, so run zam " +
               with_inp;
    return "A deck is the file <job>.inp, run as zam <job> (or zam <job>.inp); its report is <job>.out";
}

void copy_deck(const std::string& input, bool named)
{
    const JobUnits& units = job_units();
    const std::string copies = deck_copy_directory();
    int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0 && named) {
        if (errno == ENOENT)
            fatalerr_remedy(1, "setupjob", "The input file does not exist: " + input, 0, 0, missing_deck_remedy(input));
        fatalerr(1, "setupjob", "Unable to read the input file " + input + ": " + std::strerror(errno), 0, 0);
    }

    io::open_unit(deck_copy_unit, copies, io::Status::Scratch);
    if (fd >= 0) {
        copy_clean_lines(fd, input);
        ::close(fd);
    } else {
        copy_clean_lines(STDIN_FILENO, {});
    }

    io::open_unit(units.inp, copies, io::Status::Scratch);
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
    // After the fixed places: the root an installation lays out beside its
    // bin/ (any prefix), then the build tree, which is a root of its own.
    const std::string program = program_directory();
    const std::string installed =
        program.empty() ? std::string{}
                        : (std::filesystem::path(program).parent_path() / "share" / "ZAM").lexically_normal().string();
    const std::string candidates[] = {"/usr/local/share/ZAM", "/usr/local/ZAM", installed, program};
    if (root.empty()) {
        for (const std::string& candidate : candidates) {
            if (!candidate.empty() && io::file_exists(candidate + "/" + std::string(root_marker))) {
                root = candidate;
                break;
            }
        }
    }
    if (root.empty()) {
        // The chemist needs to know where the program looked and what is
        // wrong there: a tree that is missing, or one that cannot be read.
        std::string looked;
        std::string unreadable;
        for (const std::string& candidate : candidates) {
            if (candidate.empty())
                continue;
            looked += (looked.empty() ? "" : ", ") + candidate;
            std::error_code ec;
            if (unreadable.empty() && std::filesystem::is_directory(candidate, ec) &&
                ::access(candidate.c_str(), R_OK | X_OK) != 0)
                unreadable = candidate;
        }
        if (!unreadable.empty())
            fatalerr_remedy(1, "set_zam_root", "ZAM_ROOT could not be located", 0, 0,
                            "the directory " + unreadable +
                                " exists but cannot be read: give it read and search permission, or set ZAM_ROOT "
                                "to a readable copy of the program's share/ZAM");
        fatalerr_remedy(1, "set_zam_root", "ZAM_ROOT could not be located", 0, 0,
                        "looked for " + std::string(root_marker) + " in " + looked +
                            ": set ZAM_ROOT to the program's share/ZAM directory (the one that holds BASDIR)");
    }
    setchval("zam_root", root);
}

void set_basdir()
{
    const std::string basdir = environment("ZAM_BASDIR");
    setchval("BASDIR", with_slash(basdir.empty() ? param_text("zam_root") + "/BASDIR" : basdir));
}

std::string private_scratch(const std::string& scrdir)
{
    struct stat info {};
    if (::stat(scrdir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return scrdir;
    const std::string own = with_slash(scrdir) + "zam-" + std::to_string(::geteuid());
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        fatalerr(1, "getscrdir", "Unable to create the private scratch directory " + own + ": " + std::strerror(errno),
                 0, 0);
    const int fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fatalerr(1, "getscrdir", "Unable to use the private scratch directory " + own + ": " + std::strerror(errno),
                 0, 0);
    const bool inspected = ::fstat(fd, &info) == 0;
    const bool owned = inspected && info.st_uid == ::geteuid();
    // Ours alone from here on, whatever mode an earlier umask gave it.
    const bool private_mode = owned && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!owned)
        fatalerr(1, "getscrdir", "The scratch directory " + own + " belongs to another user", 0, 0);
    if (!private_mode)
        fatalerr(1, "getscrdir", "Unable to make the scratch directory " + own + " private", 0, 0);
    return own;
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
    setchval("scrdir", with_slash(private_scratch(scrdir)));
}

std::string scratch_stem(std::string_view scrdir, std::string_view jobname)
{
    ScratchLock& lock = scratch_lock();
    remove_private_scratch();
    // From the old lock's removal to the new lock's name in the handler's
    // hands, a stop signal waits: it would leave a lock file behind.
    StopSignalsHeld signals;
    // The run leaves the stem it held: its lock goes with it (removed while
    // still held, as at the end of the run), whether the new stem can be
    // taken or not.
    if (lock.fd >= 0 && !lock.private_stem && lock.sweeper == ::getpid())
        ::unlink((lock.stem + ".lock").c_str());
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
    // Cleared first: a handler on another thread that sees the new stem
    // never takes the old stem's private flag for it.
    stop_state.private_stem.store(false, std::memory_order_release);
    copy_path(stop_state.stem, fd >= 0 ? std::string_view(stem) : std::string_view());
    stop_state.private_stem.store(lock.private_stem, std::memory_order_release);
    signals.release();
    if (std::find(lock.stems.begin(), lock.stems.end(), stem) == lock.stems.end())
        lock.stems.push_back(stem);
    if (lock.sweeper != ::getpid()) {
        // After the unit table exists, as above.
        io::is_open(probe_unit);
        std::atexit(remove_job_scratch);
        lock.sweeper = ::getpid();
    }
    return stem;
}

bool probe_scratch()
{
    const std::string path = param_text("scrf") + ".z4S";
    if (!io::try_open_unit(probe_unit, path, io::Status::Private))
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
        // Records another user could have put there are never read back.
        try {
            io::open_unit(unit, stem + "." + std::to_string(unit), io::Status::Private, io::Form::Unformatted);
        } catch (const io::IoError& failure) {
            fatalerr(1, "open_record_files", failure.what(), unit, 0);
        }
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
    // A login shell exports HOSTNAME but a batch system or a script often
    // does not: the banner then asks the kernel, as the hostname command does.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0')
        return std::string(name.data());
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

namespace {

// Whether `rest` (a job file's name after "<job>.") is a new file an
// earlier version left unrenamed: "<ext>.sum.new<pid>" beside a kept file,
// "polchk.new". Nothing writes these names now.
bool left_by_an_earlier_version(std::string_view rest)
{
    if (rest == "polchk.new")
        return true;
    const std::size_t mark = rest.find(".sum.new");
    if (mark == std::string_view::npos || mark == 0 || rest.substr(0, mark).find('.') != std::string_view::npos)
        return false;
    const std::string_view pid = rest.substr(mark + std::string_view(".sum.new").size());
    return !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos;
}

// New job files that a killed run left before it could rename them
// (<job>.<ext>.zamnew.XXXXXX, and <job>.<ext>.id.zamnew.XXXXXX for the
// identity beside a job file): nobody else writes them while the job is
// locked. The extension must have no further dot, so that the files of a
// job "w.x" beside a job "w" are not taken for those of "w".
void remove_unfinished_job_files(std::string_view job)
{
    const std::filesystem::path stem(job);
    const std::string prefix = stem.filename().string() + ".";
    const std::filesystem::path directory = stem.has_parent_path() ? stem.parent_path() : ".";
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        const std::string rest = name.substr(prefix.size());
        if (left_by_an_earlier_version(rest)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
            continue;
        }
        const std::size_t mark = rest.find(".zamnew.");
        if (mark == std::string::npos || rest.size() != mark + std::string_view(".zamnew.XXXXXX").size())
            continue;
        std::string_view ext = std::string_view(rest).substr(0, mark);
        if (ext.ends_with(".id"))
            ext.remove_suffix(3);
        if (ext.empty() || ext.find('.') != std::string_view::npos)
            continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

} // namespace

void lock_job(std::string_view job)
{
    JobLock& lock = job_lock();
    // Absolute, so that the lock released at exit is this one whatever the
    // working directory has become.
    std::error_code ignored;
    const std::string path = std::filesystem::absolute(std::string(job) + ".lock", ignored).string();
    if (lock.fd >= 0 && lock.owner == ::getpid() && lock.path == path)
        return;
    release_job_lock();
    for (int attempt = 0;; ++attempt) {
        // From the file's creation to its name in the handler's hands: a
        // stop signal in between would leave an empty lock file behind.
        StopSignalsHeld signals;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int err = errno;
            signals.release();
            // A job directory that takes no file: opening the report says so.
            if (err == ENOENT || err == ENOTDIR || err == EACCES || err == EROFS)
                return;
            fatalerr(1, "setupjob", "Unable to open the job lock " + path + ": " + std::strerror(err), 0, 0);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // The file is the holder's: not ours to remove on a stop.
            signals.release();
            long holder = lock_holder(fd);
            // The holder writes its id just after it has the lock.
            for (int wait = 0; holder == 0 && wait < 50; ++wait) {
                ::usleep(2000);
                holder = lock_holder(fd);
            }
            ::close(fd);
            const std::string stem = std::filesystem::path(std::string(job)).filename().string();
            // No report exists yet, but a script that reads standard
            // output learns of the stop there as of any other.
            if (!error_state().job_line && error_state().output_unit == 0)
                error_state().job_line = job_end_text;
            fatalerr_remedy(1, "setupjob",
                            "Job " + std::string(job) + " is being run by another process (pid " +
                                (holder > 0 ? std::to_string(holder) : std::string("unknown")) +
                                "); its job files are left to that run",
                            0, 0,
                            "Wait for that run to end, or run a copy of the deck under another job name (cp " +
                                stem + ".inp " + stem + "_2.inp; zam " + stem + "_2.inp)");
        }
        // The holder before us may have removed the name between our open
        // and our lock: the lock must be on the file the name stands for.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            ::close(fd);
            signals.release();
            if (attempt < 100)
                continue;
            fatalerr(1, "setupjob", "Unable to take the job lock " + path, 0, 0);
        }
        const std::string id = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
            // The lock holds all the same; only the id in the message of a
            // second run is missing.
        }
        lock.fd = fd;
        lock.path = path;
        lock.owner = ::getpid();
        copy_path(stop_state.job_lock, path);
        signals.release();
        remove_unfinished_job_files(job);
        if (!lock.cleanup_registered) {
            std::atexit(release_job_lock);
            lock.cleanup_registered = true;
        }
        return;
    }
}

void catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_mask = stop_signal_set();
    for (const StopSignal& stop : stop_signals) {
        const int sig = stop.number;
        struct sigaction old {};
        // A signal the run was started to ignore (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

void keep_scratch_on_stop()
{
    with_stop_signals_blocked([] { stop_state.keep_scratch.store(true, std::memory_order_release); });
}

void setupjob(std::string_view input_name, bool named)
{
    const std::string input = trimmed(input_name);
    JobUnits& units = job_units();
    const std::string job = param_text("jobname");

    // Before anything is written: a second run of the job must not touch
    // the files of the first; from here on a stop signal cleans up after it.
    catch_stop_signals();
    lock_job(job);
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
    if (own_listing)
        error_state().job_line = job_end_text;
    open_report(units.icond, job + ".log");

    if (error_file)
        redirect_stderr(job + ".err");

    convinp(units.inp, input);
    banner();

    if (probe_scratch())
        open_record_files();
    opentim();
}

} // namespace zam
