// Restore of check files (see restchk.hpp). Holds no state; the private
// directory of an archive lives only for one call.
#include "driver/restchk.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "driver/param_text.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/jobident.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace zam {

namespace {

// The order in which the check files are handled. A file whose identity
// vouches for it (the orbitals and the Hessian) comes with that identity,
// right after it: without one the restored orbitals would be set aside,
// and the Hessian taken with a warning, as of unknown origin.
std::vector<std::string> check_extensions()
{
    constexpr std::array<std::string_view, 10> data_files{".coord", ".control", ".basis", ".hess",  ".mos",
                                                          ".mob",   ".sym",     ".grad",  ".deriv", ".zmat"};
    std::vector<std::string> extensions;
    for (const std::string_view ext : data_files) {
        extensions.emplace_back(ext);
        if (carries_identity(ext))
            extensions.push_back(std::string(ext) + ".id");
    }
    return extensions;
}

using driver_text::param_text;

void report(std::initializer_list<std::string_view> texts)
{
    std::vector<io::FmtValue> items;
    for (const std::string_view text : texts)
        items.emplace_back(text);
    io::write_line(igetival("iout"), io::list_directed(items));
}

std::string system_error(std::string_view what, const std::string& path, int err)
{
    return std::string(what) + path + ": " + std::strerror(err);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A check file written beside the job file it is to replace.
struct StagedCopy {
    std::string temp;
    std::string target;
};

// The copies of one restore: none of them replaces a job file until all of
// them have been written, so that a failure never leaves the job with files
// of two runs. Copies not put in place are removed.
class CopySet {
public:
    CopySet() = default;
    CopySet(const CopySet&) = delete;
    CopySet& operator=(const CopySet&) = delete;
    ~CopySet() { discard(); }

    // Writes a copy of source beside target; the error text when that fails.
    // `member`: the source was unpacked from an archive, where only a
    // regular file is a check file; messages name it as the member.
    std::optional<std::string> stage(const std::string& source, const std::string& target,
                                     const std::optional<std::string>& member)
    {
        const std::string& shown = member ? *member : source;
        const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (member ? O_NOFOLLOW : 0);
        Descriptor in(::open(source.c_str(), flags));
        if (in.get() < 0 && member && errno == ELOOP)
            return "The check file " + shown + " is not a regular file";
        if (in.get() < 0)
            return system_error("Unable to read the check file ", shown, errno);
        struct stat info {};
        if (::fstat(in.get(), &info) != 0)
            return system_error("Unable to read the check file ", shown, errno);
        // A pipe or device would hang the copy or give no file.
        if (!S_ISREG(info.st_mode))
            return "The check file " + shown + " is not a regular file";

        // Through a symbolic link the file itself is replaced, as every job
        // file is.
        std::string real_target = target;
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            real_target = real;
            std::free(real);
        }
        struct stat old {};
        const bool exists = ::stat(real_target.c_str(), &old) == 0;
        if (exists && S_ISDIR(old.st_mode))
            return "Unable to copy the check file " + shown + " to " + target + ": it is a directory";
        if (exists && ::access(real_target.c_str(), W_OK) != 0)
            return system_error("Unable to copy the check file " + shown + " to ", target, errno);

        // The job's files are left to a killed run's successor under this
        // name (see the job lock).
        std::string temp = real_target + ".zamnew.XXXXXX";
        Descriptor out(::mkostemp(temp.data(), O_CLOEXEC));
        if (out.get() < 0)
            return system_error("Unable to copy the check file " + shown + " to ", target, errno);
        staged_.push_back({temp, real_target});
        mode_t mode = 0;
        if (exists) {
            mode = old.st_mode & 07777;
        } else {
            mode = ::umask(0);
            ::umask(mode);
            mode = 0666 & ~mode;
        }
        if (::fchmod(out.get(), mode) != 0)
            return system_error("Unable to copy the check file " + shown + " to ", target, errno);

        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return system_error("Unable to read the check file ", shown, errno);
            }
            if (got == 0)
                break;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
                if (put < 0) {
                    if (errno == EINTR)
                        continue;
                    return system_error("Unable to copy the check file " + shown + " to ", target, errno);
                }
                done += put;
            }
        }
        // Complete on disk before its name replaces the old file.
        if (::fsync(out.get()) != 0 || ::close(out.release()) != 0)
            return system_error("Unable to copy the check file " + shown + " to ", target, errno);
        return std::nullopt;
    }

    // The job's identity of a file the restore replaces by one that comes
    // without its own: kept, it would name the bytes of the old file.
    void remove_on_commit(const std::string& target) { stale_.push_back(target); }

    // Puts every staged copy in place.
    std::optional<std::string> commit()
    {
        for (StagedCopy& copy : staged_) {
            if (::rename(copy.temp.c_str(), copy.target.c_str()) != 0)
                return system_error("Unable to put the check file in place as ", copy.target, errno);
            copy.temp.clear();
        }
        staged_.clear();
        for (const std::string& stale : stale_)
            if (::unlink(stale.c_str()) != 0 && errno != ENOENT)
                return system_error("Unable to remove the old identity ", stale, errno);
        stale_.clear();
        return std::nullopt;
    }

    void discard()
    {
        for (const StagedCopy& copy : staged_)
            if (!copy.temp.empty())
                ::unlink(copy.temp.c_str());
        staged_.clear();
    }

private:
    std::vector<StagedCopy> staged_;
    std::vector<std::string> stale_;
};

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

bool present(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Copies every check file <from>.<ext> that exists to <job>.<ext>; with
// an archive, <from> is where its members <stem>.<ext> were unpacked.
std::optional<std::string> copy_check_files(const std::string& from, const std::string& job,
                                            const std::optional<std::string>& archive = std::nullopt,
                                            const std::string& stem = {})
{
    CopySet copies;
    bool gradient = false;
    for (const std::string& ext : check_extensions()) {
        const std::string source = from + ext;
        const std::string target = job + ext;
        // The stem is the job itself: copying a file onto itself would
        // only empty it.
        if (!present(source) || same_file(source, target))
            continue;
        std::optional<std::string> member;
        if (archive)
            member = stem + ext + " of the archive " + *archive;
        if (auto failure = copies.stage(source, target, member))
            return failure;
        if (carries_identity(ext) && !present(source + ".id"))
            copies.remove_on_commit(target + ".id");
        gradient = gradient || ext == ".grad";
    }
    std::optional<std::string> failure = copies.commit();
    // A gradient the deck restores is one this run asked for.
    if (!failure && gradient)
        adopt_gradient();
    return failure;
}

// A member name or stem as an archive stores it: without leading "/" and "./".
std::string stored_form(std::string_view name)
{
    for (;;) {
        if (name.starts_with('/'))
            name.remove_prefix(1);
        else if (name.starts_with("./"))
            name.remove_prefix(2);
        else
            return std::string(name);
    }
}

// The directory an archive is unpacked into: owner-only, in the scratch
// directory, removed with everything in it when the restore is over.
class PrivateDirectory {
public:
    explicit PrivateDirectory(const std::string& parent)
    {
        std::string name = parent + "zam_chk_XXXXXX";
        if (::mkdtemp(name.data()) != nullptr)
            path_ = name;
        else
            error_ = errno;
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    ~PrivateDirectory()
    {
        if (path_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    int error() const { return error_; }

private:
    std::string path_;
    int error_ = 0;
};

// Runs tar with the arguments (no shell), its standard output and error on
// the files named; the exit status, -1 when it could not be run or did not
// exit.
int run_tar(std::vector<std::string> args, const std::string& out_path, const std::string& err_path)
{
    args.insert(args.begin(), "tar");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> file_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string tar_failure(const std::string& archive, int status, const std::string& err_path)
{
    std::string message = "Unable to unpack the archive " + archive;
    message += status < 0 ? std::string(": tar could not be run") : ": tar exit status " + std::to_string(status);
    const std::vector<std::string> said = file_lines(err_path);
    if (!said.empty())
        message += " (" + said.front() + ")";
    return message;
}

// Unpacks the check-file members of the archive into a private directory
// and copies them to the job.
std::optional<std::string> restore_from_archive(const std::string& stem, const std::string& archive,
                                                const std::string& job)
{
    const PrivateDirectory work(param_text("scrdir"));
    if (work.path().empty())
        return system_error("Unable to create a private directory to unpack " + archive + " in ",
                            param_text("scrdir"), work.error());
    const std::string listing = work.path() + "/list";
    const std::string said = work.path() + "/err";
    const std::string unpacked = work.path() + "/x";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return system_error("Unable to create a private directory to unpack " + archive + " in ", work.path(),
                            errno);

    // --force-local: a name with a colon is a file, not a remote archive.
    const std::vector<std::string> common{"--force-local", "-z", "-f", archive};
    std::vector<std::string> list_args{"--quoting-style=literal", "-t"};
    list_args.insert(list_args.end(), common.begin(), common.end());
    if (const int status = run_tar(list_args, listing, said); status != 0)
        return tar_failure(archive, status, said);

    const std::string wanted = stored_form(stem);
    std::vector<std::string> members;
    const std::vector<std::string> extensions = check_extensions();
    for (const std::string& name : file_lines(listing)) {
        for (const std::string& ext : extensions) {
            if (stored_form(name) == wanted + ext &&
                std::find(members.begin(), members.end(), name) == members.end())
                members.push_back(name);
        }
    }
    if (!members.empty()) {
        std::vector<std::string> extract_args{"-x", "--no-same-owner", "--no-same-permissions", "--no-wildcards",
                                              "--no-recursion", "-C", unpacked};
        extract_args.insert(extract_args.end(), common.begin(), common.end());
        extract_args.push_back("--");
        extract_args.insert(extract_args.end(), members.begin(), members.end());
        if (const int status = run_tar(extract_args, "/dev/null", said); status != 0)
            return tar_failure(archive, status, said);
    }
    return copy_check_files(unpacked + "/" + wanted, job, archive, wanted);
}

std::string trimmed_both(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return trimmed(text.substr(first));
}

} // namespace

void restchk(std::string_view stem_field)
{
    const std::string stem = trimmed_both(stem_field);
    const std::string job = param_text("jobname");
    report({"Check file used=", stem});
    std::optional<std::string> failure;
    if (io::file_exists(stem + ".coord")) {
        report({stem, ".coord", " file found; ", "copying it and other check files to ", job});
        failure = copy_check_files(stem, job);
    } else {
        report({"File ", stem, ".coord not found"});
        report({"Try to reconstruct check files from the ", "compressed archive"});
        const std::string archive = stem + ".tgz";
        if (io::file_exists(archive)) {
            report({"Archive file ", archive, " found", "; decompressing and renaming check files"});
            failure = restore_from_archive(stem, archive, job);
        } else {
            report({"Could not locate checkpoint or archive files ", stem});
        }
    }
    if (failure)
        fatalerr(1, "restchk", *failure, 0, 0);
}

} // namespace zam
