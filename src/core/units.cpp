// Numbered file units. Owns the unit table: one connection per open unit,
// each with its file descriptor, its position and its read and write buffers.
//
// Sequential files keep a logical size that includes buffered output; all
// transfers go through pread/pwrite at explicit offsets, so a position is a
// plain byte offset and repositioning costs no system call.
#include "core/units.hpp"
#include "core/renewal.hpp"

#include "core/scratch.hpp"
#include "core/stopsignals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zam::io {

namespace {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

constexpr std::int64_t buffer_bytes = 64 * 1024;
constexpr std::int64_t max_record_bytes = std::numeric_limits<std::int32_t>::max();
constexpr int unit_stderr = 0;
constexpr int unit_stdin = 5;
constexpr int unit_stdout = 6;

bool is_standard_unit(int unit)
{
    return unit == unit_stderr || unit == unit_stdin || unit == unit_stdout;
}

// Little-endian on every host: the record files are exchanged between runs
// and must not depend on the machine that wrote them.
void put_le(std::byte* dst, std::uint64_t value, int nbytes)
{
    for (int i = 0; i < nbytes; ++i)
        dst[i] = static_cast<std::byte>((value >> (8 * i)) & 0xffu);
}

std::uint64_t get_le(const std::byte* src, int nbytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < nbytes; ++i)
        value |= static_cast<std::uint64_t>(std::to_integer<unsigned>(src[i])) << (8 * i);
    return value;
}

std::int32_t get_le32(const std::byte* src)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(src, 4)));
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    // Closes now and reports the error of close() (0 when fine).
    int close_now()
    {
        int err = 0;
        if (fd_ >= 0 && ::close(fd_) != 0)
            err = errno;
        fd_ = -1;
        return err;
    }

private:
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

struct Connection {
    int unit = 0;
    std::string path;
    Form form = Form::Formatted;
    Access access = Access::Sequential;
    std::int64_t recl = 0;
    bool scratch = false;
    std::string renewal; // Renew: the new file, renamed to `path` on close
    bool writable = true;
    std::FILE* stream = nullptr; // standard stream units only
    FileDescriptor fd;
    dev_t device = 0;
    ino_t inode = 0;
    pid_t owner = 0;  // the process that opened it

    std::int64_t pos = 0;    // offset of the next transfer
    std::int64_t size = 0;   // file size, pending output included
    bool past_end = false;   // a read has met the end of file
    bool appending = false;  // the last transfer was a write: pos == size
    std::vector<char> read_buffer;
    std::int64_t read_offset = 0;
    std::vector<char> write_buffer;  // pending bytes that end at `size`
};

struct UnitTable {
    std::map<int, Connection> units;
    Connection standard_error;
    Connection standard_input;
    Connection standard_output;
    std::vector<std::string> report_paragraph; // see last_report_paragraph
    std::vector<std::string> renewed;          // replaced, not yet synced (sync_renewed_files)
    bool paragraph_on_terminal = false;        // the last lines went to unit 0

    UnitTable()
    {
        standard_error.unit = unit_stderr;
        standard_error.stream = stderr;
        standard_input.unit = unit_stdin;
        standard_input.stream = stdin;
        standard_input.writable = false;
        standard_output.unit = unit_stdout;
        standard_output.stream = stdout;
    }
    UnitTable(const UnitTable&) = delete;
    UnitTable& operator=(const UnitTable&) = delete;
    // Runs at exit (also after fatalerr): the output written so far reaches
    // its files and no scratch file is left behind.
    ~UnitTable();
};

UnitTable& unit_table()
{
    static UnitTable table;
    return table;
}

std::string describe(const Connection& c)
{
    if (c.stream)
        return fmt::format("unit {} (standard stream)", c.unit);
    return fmt::format("unit {}, file {}", c.unit, c.path);
}

[[noreturn]] void fail(const Connection& c, std::string_view what, int err = 0)
{
    if (err != 0)
        throw IoError(fmt::format("I/O error on {}: {}: {}", describe(c), what, std::strerror(err)));
    throw IoError(fmt::format("I/O error on {}: {}", describe(c), what));
}

Connection& connection(int unit)
{
    UnitTable& table = unit_table();
    if (auto it = table.units.find(unit); it != table.units.end())
        return it->second;
    switch (unit) {
    case unit_stderr:
        return table.standard_error;
    case unit_stdin:
        return table.standard_input;
    case unit_stdout:
        return table.standard_output;
    default:
        throw IoError(fmt::format("I/O error on unit {}: the unit is not open", unit));
    }
}

const char* form_name(const Connection& c)
{
    if (c.access == Access::Direct)
        return "direct-access";
    return c.form == Form::Formatted ? "formatted sequential" : "unformatted sequential";
}

void require_sequential(const Connection& c, Form form, std::string_view operation)
{
    if (c.access != Access::Sequential || c.form != form)
        fail(c, fmt::format("{} on a {} file", operation, form_name(c)));
    if (c.stream)
        fail(c, fmt::format("{} is not possible on a standard stream", operation));
}

Connection& sequential_file(int unit, Form form, std::string_view operation)
{
    Connection& c = connection(unit);
    require_sequential(c, form, operation);
    return c;
}

Connection& positioned_file(int unit, std::string_view operation)
{
    Connection& c = connection(unit);
    if (c.stream)
        fail(c, fmt::format("{} is not possible on a standard stream", operation));
    if (c.access != Access::Sequential)
        fail(c, fmt::format("{} on a direct-access file", operation));
    return c;
}

// ---- raw transfers ---------------------------------------------------------

void pread_exact(Connection& c, std::int64_t offset, char* dst, std::int64_t count)
{
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t{1} << 30));
        const ssize_t got = ::pread(c.fd.get(), dst, chunk, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(c, "read failed", errno);
        }
        if (got == 0)
            fail(c, fmt::format("the file ended at byte {} while {} more bytes were expected (changed by another process?)",
                                offset, count));
        dst += got;
        offset += got;
        count -= got;
    }
}

void pwrite_all(Connection& c, std::int64_t offset, const char* src, std::int64_t count)
{
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t{1} << 30));
        const ssize_t put = ::pwrite(c.fd.get(), src, chunk, offset);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail(c, "write failed", errno);
        }
        src += put;
        offset += put;
        count -= put;
    }
}

void flush_writes(Connection& c)
{
    if (c.write_buffer.empty())
        return;
    const auto pending = static_cast<std::int64_t>(c.write_buffer.size());
    pwrite_all(c, c.size - pending, c.write_buffer.data(), pending);
    c.write_buffer.clear();
}

// Appends at the end of the file, which is where every sequential write goes
// once the file has been cut at the write position.
void append_bytes(Connection& c, const char* src, std::int64_t count)
{
    const auto pending = static_cast<std::int64_t>(c.write_buffer.size());
    if (pending + count > buffer_bytes) {
        flush_writes(c);
        if (count >= buffer_bytes) {
            pwrite_all(c, c.size, src, count);
            c.size += count;
            return;
        }
    }
    c.write_buffer.insert(c.write_buffer.end(), src, src + count);
    c.size += count;
}

bool buffered(const Connection& c, std::int64_t offset)
{
    return offset >= c.read_offset && offset < c.read_offset + static_cast<std::int64_t>(c.read_buffer.size());
}

void fill_read_buffer(Connection& c, std::int64_t offset)
{
    flush_writes(c);
    const std::int64_t count = std::min(buffer_bytes, c.size - offset);
    c.read_buffer.resize(static_cast<std::size_t>(count));
    c.read_offset = offset;
    try {
        pread_exact(c, offset, c.read_buffer.data(), count);
    } catch (...) {
        c.read_buffer.clear();
        throw;
    }
}

// Copies bytes [offset, offset + count), which the caller has checked to lie
// inside the file.
void read_bytes(Connection& c, std::int64_t offset, char* dst, std::int64_t count)
{
    if (count == 0)
        return;
    if (buffered(c, offset) && buffered(c, offset + count - 1)) {
        std::memcpy(dst, c.read_buffer.data() + (offset - c.read_offset), static_cast<std::size_t>(count));
        return;
    }
    if (count >= buffer_bytes) {
        flush_writes(c);
        pread_exact(c, offset, dst, count);
        return;
    }
    fill_read_buffer(c, offset);
    std::memcpy(dst, c.read_buffer.data(), static_cast<std::size_t>(count));
}

void truncate_at(Connection& c, std::int64_t length)
{
    flush_writes(c);
    if (::ftruncate(c.fd.get(), length) != 0)
        fail(c, fmt::format("cannot cut the file at byte {}", length), errno);
    c.size = length;
    if (c.read_offset >= length)
        c.read_buffer.clear();
    else if (c.read_offset + static_cast<std::int64_t>(c.read_buffer.size()) > length)
        c.read_buffer.resize(static_cast<std::size_t>(length - c.read_offset));
}

// ---- sequential positioning -------------------------------------------------

// A sequential write makes its line or record the last of the file.
void begin_sequential_write(Connection& c)
{
    if (!c.writable)
        fail(c, "the file is open read-only");
    if (c.appending)
        return;
    c.past_end = false;
    if (c.pos < c.size)
        truncate_at(c, c.pos);
    // A last line without its '\n' gets one, so that the new line does not
    // run on from it.
    if (c.form == Form::Formatted && c.pos > 0) {
        char last = '\n';
        read_bytes(c, c.pos - 1, &last, 1);
        if (last != '\n') {
            append_bytes(c, "\n", 1);
            c.pos = c.size;
        }
    }
    c.appending = true;
}

// Start of the line that ends just before `pos`: the byte after the last
// '\n' in [0, pos - 1). The byte at pos - 1 is that line's own terminator,
// or its last character when the file ends without one.
std::int64_t previous_line_start(Connection& c, std::int64_t pos)
{
    flush_writes(c);
    std::int64_t end = pos - 1;
    while (end > 0) {
        if (!buffered(c, end - 1))
            fill_read_buffer(c, std::max<std::int64_t>(0, end - buffer_bytes));
        for (std::int64_t i = end - 1; i >= c.read_offset; --i)
            if (c.read_buffer[static_cast<std::size_t>(i - c.read_offset)] == '\n')
                return i + 1;
        end = c.read_offset;
    }
    return 0;
}

std::int32_t read_length_word(Connection& c, std::int64_t offset)
{
    std::array<std::byte, 4> word{};
    read_bytes(c, offset, reinterpret_cast<char*>(word.data()), 4);
    return get_le32(word.data());
}

// Checks the framing of the record at the current position and returns its
// data length; -1 at the end of file.
std::int64_t next_record_length(Connection& c)
{
    if (c.pos >= c.size)
        return -1;
    if (c.size - c.pos < 8)
        fail(c, fmt::format("truncated record at byte {}: the file ends {} bytes later", c.pos, c.size - c.pos));
    const std::int64_t leading = read_length_word(c, c.pos);
    if (leading < 0)
        fail(c, fmt::format("corrupt record at byte {}: negative length {}", c.pos, leading));
    if (leading > c.size - c.pos - 8)
        fail(c, fmt::format("truncated record at byte {}: length {} but only {} bytes left in the file", c.pos, leading,
                            c.size - c.pos - 8));
    const std::int64_t trailing = read_length_word(c, c.pos + 4 + leading);
    if (trailing != leading)
        fail(c, fmt::format("corrupt record at byte {}: leading length {} and trailing length {} disagree", c.pos, leading,
                            trailing));
    return leading;
}

void check_stream_direction(const Connection& c, bool writing)
{
    if (writing && !c.writable)
        fail(c, "writing to standard input");
    if (!writing && c.writable)
        fail(c, "reading from an output stream");
}

// ---- opening -----------------------------------------------------------------

std::string scratch_directory(const std::string& path)
{
    if (!path.empty())
        return path;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] != '\0')
        return tmpdir;
    return "/tmp";
}

bool same_file(const Connection& c, const struct stat& info)
{
    return !c.stream && c.device == info.st_dev && c.inode == info.st_ino;
}

bool is_private(Status st)
{
    return st == Status::Private || st == Status::PrivateReplace;
}

// The new file of a Renew connection: a unique name beside the file it is
// to replace, with that file's mode (the umask's default for a new file).
void open_renewal(Connection& c)
{
    std::string target = c.path;
    // Through a symbolic link the file itself is replaced, not the link.
    if (char* real = ::realpath(c.path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        fail(c, "cannot open a directory as a file");
    // The rename would pass over a file the user made read-only.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        fail(c, "cannot write", errno);
    std::string temp = target + ".zamnew.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        fail(c, "cannot create the new file beside it", errno);
    // A run stopped before the rename takes its unfinished file with it.
    register_scratch(temp);
    c.fd = FileDescriptor(fd);
    mode_t mode = exists ? (old.st_mode & 07777) : 0;
    if (!exists) {
        mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
    }
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        forget_scratch(temp);
        fail(c, "cannot set the mode of the new file", err);
    }
    c.path = target;
    c.renewal = temp;
}

// Opens the file of a new connection; the unit table is not changed.
Connection connect(int unit, const std::string& path, Status st, Form form, Access acc, std::int64_t recl)
{
    Connection c;
    c.unit = unit;
    c.path = path;
    c.form = form;
    c.access = acc;
    c.recl = acc == Access::Direct ? recl : 0;

    if (st == Status::Scratch) {
        std::string name = scratch_directory(path);
        if (name.back() != '/')
            name += '/';
        name += "zam_scratch_XXXXXX";
        c.path = name;
        // The open descriptor is all the unit needs: the name goes at once,
        // and a stop signal waits until it has gone, so that a stopped run
        // leaves nothing behind.
        const sigset_t stops = stop_signal_set();
        sigset_t old{};
        pthread_sigmask(SIG_BLOCK, &stops, &old);
        // mkostemp creates the file exclusively, owner-only.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        const int err = errno;
        if (fd >= 0)
            ::unlink(name.c_str());
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (fd < 0)
            fail(c, "cannot create a scratch file", err);
        c.fd = FileDescriptor(fd);
        c.path = name;
        c.scratch = true;
    } else if (st == Status::Renew) {
        if (path.empty())
            fail(c, "empty file name");
        open_renewal(c);
    } else {
        if (path.empty())
            fail(c, "empty file name");
        int flags = O_RDWR | O_CLOEXEC;
        if (st == Status::New)
            flags |= O_CREAT | O_EXCL;
        else if (st == Status::Unknown || st == Status::Replace || is_private(st))
            flags |= O_CREAT;
        if (is_private(st))
            flags |= O_NOFOLLOW;
        int fd = ::open(path.c_str(), flags, is_private(st) ? 0600 : 0666);
        if (fd < 0 && (errno == EACCES || errno == EROFS) && st != Status::New && st != Status::Replace &&
            !is_private(st)) {
            // A file we may only read (an installed basis library, a deck
            // given read-only) is still usable for reading.
            const int first_error = errno;
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                errno = first_error;
            else
                c.writable = false;
        }
        if (fd < 0) {
            const int err = errno;
            if (st == Status::Old && err == ENOENT)
                fail(c, "cannot open with status old: the file does not exist");
            if (st == Status::New && err == EEXIST)
                fail(c, "cannot open with status new: the file exists");
            fail(c, "cannot open", err);
        }
        c.fd = FileDescriptor(fd);
    }

    struct stat info {};
    if (::fstat(c.fd.get(), &info) != 0)
        fail(c, "cannot inspect the file", errno);
    if (S_ISDIR(info.st_mode))
        fail(c, "cannot open a directory as a file");
    if (is_private(st) && (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()))
        fail(c, "the file is not a plain file of this user");
    c.device = info.st_dev;
    c.inode = info.st_ino;
    c.owner = ::getpid();
    c.size = info.st_size;

    // Two connections to one file would each buffer their own view of it.
    for (const auto& [other_unit, other] : unit_table().units)
        if (other_unit != unit && same_file(other, info))
            fail(c, fmt::format("the file is already open on unit {}", other_unit));

    if ((st == Status::Replace || st == Status::PrivateReplace) && c.size > 0)
        truncate_at(c, 0);
    return c;
}

// Whether the renewal written on fd holds the bytes of the plain file at
// path already. Replacing a file costs the file system far more than
// reading two small ones (the rename forces the new blocks out, the old
// file's blocks are freed); larger files are not compared.
bool renewal_is_unchanged(int fd, const std::string& path)
{
    constexpr off_t largest_compared = off_t{1} << 20;
    struct stat fresh {};
    struct stat old {};
    if (::fstat(fd, &fresh) != 0 || ::stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode) ||
        old.st_size != fresh.st_size || fresh.st_size > largest_compared)
        return false;
    const int old_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (old_fd < 0)
        return false;
    const FileDescriptor guard(old_fd);
    std::array<char, 16384> a{};
    std::array<char, 16384> b{};
    for (off_t at = 0; at < fresh.st_size;) {
        const ssize_t got = ::pread(fd, a.data(), a.size(), at);
        if (got <= 0 || ::pread(old_fd, b.data(), static_cast<std::size_t>(got), at) != got ||
            std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got)) != 0)
            return false;
        at += got;
    }
    // Bytes added to the old file behind its size as seen above.
    return ::pread(old_fd, b.data(), 1, fresh.st_size) == 0;
}

// Flushes and closes; the scratch file (or, on request, any file) is removed
// even when the flush fails. Returns the first error message, empty if none.
std::string disconnect(Connection& c, bool delete_file)
{
    std::string error;
    if (!c.renewal.empty()) {
        // The old file is replaced only by a complete new one on disk.
        const std::string renewal = std::exchange(c.renewal, std::string{});
        bool keep = !delete_file;
        if (keep) {
            try {
                flush_writes(c);
            } catch (const IoError& e) {
                error = e.what();
                keep = false;
            }
        }
        c.write_buffer.clear();
        // A new file that says what the old one says leaves the old one in
        // place; it is synced at the end of the pass all the same.
        const bool unchanged = keep && renewal_is_unchanged(c.fd.get(), c.path);
        if (const int err = c.fd.close_now(); err != 0 && error.empty()) {
            error = fmt::format("I/O error on {}: close failed: {}", describe(c), std::strerror(err));
            keep = false;
        }
        if (keep && unchanged) {
            ::unlink(renewal.c_str());
            forget_scratch(renewal);
            unit_table().renewed.push_back(c.path);
            return error;
        }
        if (keep && ::rename(renewal.c_str(), c.path.c_str()) != 0) {
            error = fmt::format("I/O error on {}: cannot replace the file: {}", describe(c), std::strerror(errno));
            keep = false;
        }
        if (!keep)
            ::unlink(renewal.c_str());
        else
            unit_table().renewed.push_back(c.path);
        forget_scratch(renewal);
        return error;
    }
    try {
        flush_writes(c);
    } catch (const IoError& e) {
        error = e.what();
    }
    if (const int err = c.fd.close_now(); err != 0 && error.empty())
        error = fmt::format("I/O error on {}: close failed: {}", describe(c), std::strerror(err));
    if ((c.scratch || delete_file) && ::unlink(c.path.c_str()) != 0 && errno != ENOENT && error.empty())
        error = fmt::format("I/O error on {}: cannot remove the file: {}", describe(c), std::strerror(errno));
    return error;
}

UnitTable::~UnitTable()
{
    // A forked child that exits (a death test, a failed exec) must neither
    // write its copy of the parent's buffers nor remove the parent's scratch
    // files.
    const pid_t self = ::getpid();
    for (auto& [unit, c] : units)
        if (c.owner == self)
            // A job file still being renewed is unfinished: the old one stays.
            disconnect(c, !c.renewal.empty());
}

} // namespace

// ---- unit table ----------------------------------------------------------------

void open_unit(int unit, const std::string& path, Status st, Form form, Access acc, std::int64_t recl)
{
    if (unit < 0)
        throw IoError(fmt::format("I/O error on unit {}: unit numbers start at 0 (file {})", unit, path));
    if (acc == Access::Direct && recl <= 0)
        throw IoError(fmt::format("I/O error on unit {}, file {}: direct access needs a record length > 0, got {}", unit,
                                  path, recl));
    UnitTable& table = unit_table();
    if (auto it = table.units.find(unit); it != table.units.end() && st != Status::Scratch) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && same_file(it->second, info)) {
            Connection& c = it->second;
            // Opening the connected file again leaves the connection as it is.
            if ((st == Status::Old || st == Status::Unknown) && c.form == form && c.access == acc &&
                c.recl == (acc == Access::Direct ? recl : 0))
                return;
            // Pending output must reach the file before the new connection
            // may cut it; a scratch file would vanish with its old connection.
            if (c.scratch)
                close_unit(unit);
            else
                flush_writes(c);
        }
    }
    // The new file is opened before the old connection is given up, so that
    // a failed open leaves the unit as it was.
    Connection fresh = connect(unit, path, st, form, acc, recl);
    try {
        close_unit(unit);
    } catch (const IoError&) {
        disconnect(fresh, false);
        throw;
    }
    table.units.emplace(unit, std::move(fresh));
}

bool try_open_unit(int unit, const std::string& path, Status st, Form form, Access acc, std::int64_t recl)
{
    try {
        open_unit(unit, path, st, form, acc, recl);
        return true;
    } catch (const IoError&) {
        return false;
    }
}

void close_unit(int unit, bool delete_file)
{
    UnitTable& table = unit_table();
    auto node = table.units.extract(unit);
    if (node.empty()) {
        if (is_standard_unit(unit) && connection(unit).writable)
            std::fflush(connection(unit).stream);
        return;
    }
    if (std::string error = disconnect(node.mapped(), delete_file); !error.empty())
        throw IoError(error);
}

bool is_open(int unit)
{
    return is_standard_unit(unit) || unit_table().units.contains(unit);
}

std::string unit_path(int unit)
{
    return connection(unit).path;
}

std::string renewal_path(int unit)
{
    return connection(unit).renewal;
}

bool file_exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

int free_unit(int from)
{
    if (from < 0)
        throw IoError(fmt::format("I/O error: no unit numbers below 0 (asked for a free unit from {})", from));
    const UnitTable& table = unit_table();
    for (int unit = from;; ++unit) {
        if (!is_standard_unit(unit) && !table.units.contains(unit))
            return unit;
        if (unit == std::numeric_limits<int>::max())
            throw IoError(fmt::format("I/O error: no free unit at or above {}", from));
    }
}

void flush_unit(int unit)
{
    Connection& c = connection(unit);
    if (c.stream) {
        if (c.writable && std::fflush(c.stream) != 0)
            fail(c, "flush failed", errno);
        return;
    }
    flush_writes(c);
}

void sync_unit(int unit)
{
    Connection& c = connection(unit);
    if (c.stream) {
        flush_unit(unit);
        return;
    }
    flush_writes(c);
    while (::fsync(c.fd.get()) != 0) {
        if (errno != EINTR)
            fail(c, "cannot sync the file to disk", errno);
    }
}

void sync_renewed_files()
{
    std::vector<std::string> files = std::exchange(unit_table().renewed, {});
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<std::string> directories;
    auto sync_path = [](const std::string& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return;
            throw IoError(fmt::format("I/O error on {}: cannot open it to sync it to disk: {}", path,
                                      std::strerror(errno)));
        }
        const FileDescriptor guard(fd);
        while (::fsync(fd) != 0) {
            if (errno == EINTR)
                continue;
            // A file system that keeps nothing to sync (a directory on some).
            if (errno == EINVAL || errno == EROFS)
                break;
            throw IoError(
                fmt::format("I/O error on {}: cannot sync the file to disk: {}", path, std::strerror(errno)));
        }
    };
    for (const std::string& path : files) {
        sync_path(path, O_RDONLY);
        const std::size_t slash = path.rfind('/');
        directories.push_back(slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash));
    }
    std::sort(directories.begin(), directories.end());
    directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
    for (const std::string& directory : directories)
        sync_path(directory, O_RDONLY | O_DIRECTORY);
}

void rewind_unit(int unit)
{
    Connection& c = positioned_file(unit, "rewind");
    c.pos = 0;
    c.past_end = false;
    c.appending = false;
}

void backspace_unit(int unit)
{
    Connection& c = positioned_file(unit, "backspace");
    c.appending = false;
    if (c.past_end) {
        c.past_end = false;
        return;
    }
    if (c.pos == 0)
        return;
    if (c.form == Form::Formatted) {
        c.pos = previous_line_start(c, c.pos);
        return;
    }
    if (c.pos < 8)
        fail(c, fmt::format("backspace: no complete record ends at byte {}", c.pos));
    const std::int64_t trailing = read_length_word(c, c.pos - 4);
    if (trailing < 0 || trailing > c.pos - 8)
        fail(c, fmt::format("backspace: corrupt trailing length {} before byte {}", trailing, c.pos));
    const std::int64_t start = c.pos - 8 - trailing;
    if (read_length_word(c, start) != trailing)
        fail(c, fmt::format("backspace: the record before byte {} has disagreeing length words", c.pos));
    c.pos = start;
}

std::int64_t file_position(int unit)
{
    return positioned_file(unit, "position").pos;
}

void end_file(int unit)
{
    Connection& c = positioned_file(unit, "end file");
    if (!c.writable)
        fail(c, "the file is open read-only");
    if (c.pos < c.size)
        truncate_at(c, c.pos);
    c.appending = false;
    c.past_end = true;
}

// ---- formatted sequential ----------------------------------------------------------

bool read_line(int unit, std::string& line)
{
    Connection& c = connection(unit);
    if (c.stream) {
        check_stream_direction(c, false);
        line.clear();
        int ch = 0;
        while ((ch = std::fgetc(c.stream)) != EOF && ch != '\n')
            line.push_back(static_cast<char>(ch));
        if (ch == EOF) {
            if (std::ferror(c.stream))
                fail(c, "read failed", errno);
            if (line.empty())
                return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }
    require_sequential(c, Form::Formatted, "reading a line");
    c.appending = false;
    if (c.pos >= c.size) {
        c.past_end = true;
        return false;
    }
    line.clear();
    std::int64_t p = c.pos;
    while (p < c.size) {
        if (!buffered(c, p))
            fill_read_buffer(c, p);
        const char* begin = c.read_buffer.data() + (p - c.read_offset);
        const std::int64_t available = c.read_offset + static_cast<std::int64_t>(c.read_buffer.size()) - p;
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(available)));
        if (newline != nullptr) {
            line.append(begin, newline);
            p += (newline - begin) + 1;
            break;
        }
        line.append(begin, static_cast<std::size_t>(available));
        p += available;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    c.pos = p;
    return true;
}

namespace {

constexpr std::size_t report_paragraph_lines = 8;

void remember_report_lines(std::string_view text)
{
    std::vector<std::string>& kept = unit_table().report_paragraph;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.find_first_not_of(' ') == std::string_view::npos) {
            kept.clear();
        } else {
            if (kept.size() == report_paragraph_lines)
                kept.erase(kept.begin());
            kept.emplace_back(line);
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

} // namespace

// Nothing when the last lines with text went to unit 0 (standard error):
// a routine whose report unit is the terminal has said its reason there.
std::vector<std::string> last_report_paragraph()
{
    const UnitTable& table = unit_table();
    return table.paragraph_on_terminal ? std::vector<std::string>{} : table.report_paragraph;
}

void write_line(int unit, std::string_view line)
{
    if (unit == unit_stdout) {
        remember_report_lines(line);
        unit_table().paragraph_on_terminal = false;
    } else if (unit == unit_stderr && line.find_first_not_of(" \n") != std::string_view::npos) {
        unit_table().paragraph_on_terminal = true;
    }
    Connection& c = connection(unit);
    if (c.stream) {
        check_stream_direction(c, true);
        if ((!line.empty() && std::fwrite(line.data(), 1, line.size(), c.stream) != line.size()) ||
            std::fputc('\n', c.stream) == EOF)
            fail(c, "write failed", errno);
        return;
    }
    require_sequential(c, Form::Formatted, "writing a line");
    begin_sequential_write(c);
    append_bytes(c, line.data(), static_cast<std::int64_t>(line.size()));
    append_bytes(c, "\n", 1);
    c.pos = c.size;
}

// ---- unformatted sequential ------------------------------------------------------------

void write_record(int unit, std::span<const std::byte> bytes)
{
    const std::array<std::span<const std::byte>, 1> one{bytes};
    write_record_parts(unit, one);
}

void write_record_parts(int unit, std::span<const std::span<const std::byte>> parts)
{
    Connection& c = sequential_file(unit, Form::Unformatted, "writing a record");
    std::int64_t length = 0;
    for (const auto& part : parts)
        length += static_cast<std::int64_t>(part.size());
    // Checked before anything is cut or written: a refused record leaves the
    // file as it was.
    if (length > max_record_bytes)
        fail(c, fmt::format("a record of {} bytes is longer than the {} bytes its length word can hold", length,
                            max_record_bytes));
    begin_sequential_write(c);
    std::array<std::byte, 4> word{};
    put_le(word.data(), static_cast<std::uint64_t>(length), 4);
    append_bytes(c, reinterpret_cast<const char*>(word.data()), 4);
    for (const auto& part : parts)
        append_bytes(c, reinterpret_cast<const char*>(part.data()), static_cast<std::int64_t>(part.size()));
    append_bytes(c, reinterpret_cast<const char*>(word.data()), 4);
    c.pos = c.size;
}

bool read_record(int unit, std::vector<std::byte>& bytes)
{
    Connection& c = sequential_file(unit, Form::Unformatted, "reading a record");
    c.appending = false;
    const std::int64_t length = next_record_length(c);
    if (length < 0) {
        c.past_end = true;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(length));
    read_bytes(c, c.pos + 4, reinterpret_cast<char*>(bytes.data()), length);
    c.pos += length + 8;
    return true;
}

bool read_record_head(int unit, std::span<std::byte> head)
{
    Connection& c = sequential_file(unit, Form::Unformatted, "reading a record");
    c.appending = false;
    const std::int64_t length = next_record_length(c);
    if (length < 0) {
        c.past_end = true;
        return false;
    }
    const auto wanted = static_cast<std::int64_t>(head.size());
    if (wanted > length)
        fail(c, fmt::format("the record at byte {} holds {} bytes, {} were asked for", c.pos, length, wanted));
    read_bytes(c, c.pos + 4, reinterpret_cast<char*>(head.data()), wanted);
    c.pos += length + 8;
    return true;
}

// ---- record building ---------------------------------------------------------------------

RecordWriter& RecordWriter::real(double value)
{
    std::array<std::byte, 8> word{};
    put_le(word.data(), std::bit_cast<std::uint64_t>(value), 8);
    buffer_.insert(buffer_.end(), word.begin(), word.end());
    return *this;
}

RecordWriter& RecordWriter::reals(std::span<const double> values)
{
    if constexpr (std::endian::native == std::endian::little) {
        const auto raw = std::as_bytes(values);
        buffer_.insert(buffer_.end(), raw.begin(), raw.end());
    } else {
        for (double value : values)
            real(value);
    }
    return *this;
}

RecordWriter& RecordWriter::i4(std::int32_t value)
{
    std::array<std::byte, 4> word{};
    put_le(word.data(), static_cast<std::uint32_t>(value), 4);
    buffer_.insert(buffer_.end(), word.begin(), word.end());
    return *this;
}

RecordWriter& RecordWriter::i4s(std::span<const std::int32_t> values)
{
    if constexpr (std::endian::native == std::endian::little) {
        const auto raw = std::as_bytes(values);
        buffer_.insert(buffer_.end(), raw.begin(), raw.end());
    } else {
        for (std::int32_t value : values)
            i4(value);
    }
    return *this;
}

RecordWriter& RecordWriter::i8(std::int64_t value)
{
    std::array<std::byte, 8> word{};
    put_le(word.data(), static_cast<std::uint64_t>(value), 8);
    buffer_.insert(buffer_.end(), word.begin(), word.end());
    return *this;
}

RecordWriter& RecordWriter::name8(std::string_view name)
{
    return text(name, 8);
}

RecordWriter& RecordWriter::text(std::string_view value, std::int64_t width)
{
    if (width < 0)
        throw IoError(fmt::format("I/O error: negative text width {} in a record", width));
    const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(width, static_cast<std::int64_t>(value.size())));
    const auto raw = std::as_bytes(std::span(value.data(), kept));
    buffer_.insert(buffer_.end(), raw.begin(), raw.end());
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(width) - kept, static_cast<std::byte>(' '));
    return *this;
}

RecordWriter& RecordWriter::bytes(std::span<const std::byte> value)
{
    buffer_.insert(buffer_.end(), value.begin(), value.end());
    return *this;
}

void RecordWriter::write(int unit) const
{
    write_record(unit, buffer_);
}

RecordReader::RecordReader(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}

std::int64_t RecordReader::remaining() const
{
    return static_cast<std::int64_t>(bytes_.size()) - position_;
}

std::span<const std::byte> RecordReader::take(std::int64_t count)
{
    if (count < 0 || count > remaining())
        throw IoError(fmt::format("I/O error: reading {} bytes past byte {} of a record of {} bytes", count, position_,
                                  bytes_.size()));
    const std::span<const std::byte> part(bytes_.data() + position_, static_cast<std::size_t>(count));
    position_ += count;
    return part;
}

double RecordReader::real()
{
    return std::bit_cast<double>(get_le(take(8).data(), 8));
}

void RecordReader::reals(std::span<double> out)
{
    const auto raw = take(static_cast<std::int64_t>(out.size_bytes()));
    if constexpr (std::endian::native == std::endian::little) {
        if (!raw.empty())  // memcpy from the null pointer of an empty record is undefined
            std::memcpy(out.data(), raw.data(), raw.size());
    } else {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = std::bit_cast<double>(get_le(raw.data() + 8 * i, 8));
    }
}

std::vector<double> RecordReader::reals(std::int64_t n)
{
    if (n < 0 || n > remaining() / 8)
        throw IoError(fmt::format("I/O error: reading {} reals past byte {} of a record of {} bytes", n, position_,
                                  bytes_.size()));
    std::vector<double> values(static_cast<std::size_t>(n));
    reals(std::span<double>(values));
    return values;
}

std::int32_t RecordReader::i4()
{
    return get_le32(take(4).data());
}

void RecordReader::i4s(std::span<std::int32_t> out)
{
    const auto raw = take(static_cast<std::int64_t>(out.size_bytes()));
    if constexpr (std::endian::native == std::endian::little) {
        if (!raw.empty())  // memcpy from the null pointer of an empty record is undefined
            std::memcpy(out.data(), raw.data(), raw.size());
    } else {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = get_le32(raw.data() + 4 * i);
    }
}

std::vector<std::int32_t> RecordReader::i4s(std::int64_t n)
{
    if (n < 0 || n > remaining() / 4)
        throw IoError(fmt::format("I/O error: reading {} integers past byte {} of a record of {} bytes", n, position_,
                                  bytes_.size()));
    std::vector<std::int32_t> values(static_cast<std::size_t>(n));
    i4s(std::span<std::int32_t>(values));
    return values;
}

std::int64_t RecordReader::i8()
{
    return static_cast<std::int64_t>(get_le(take(8).data(), 8));
}

std::string RecordReader::name8()
{
    return text(8);
}

std::string RecordReader::text(std::int64_t width)
{
    const auto raw = take(width);
    return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// ---- direct access ---------------------------------------------------------------------------

namespace {

Connection& direct_file(int unit, std::int64_t rec, std::size_t nbytes, std::string_view operation)
{
    Connection& c = connection(unit);
    if (c.access != Access::Direct)
        fail(c, fmt::format("{} on a {} file", operation, form_name(c)));
    if (rec < 1)
        fail(c, fmt::format("{}: record numbers start at 1, got {}", operation, rec));
    if (static_cast<std::int64_t>(nbytes) > c.recl)
        fail(c, fmt::format("{}: {} bytes do not fit a record of {} bytes", operation, nbytes, c.recl));
    if (rec - 1 > std::numeric_limits<std::int64_t>::max() / c.recl - 1)
        fail(c, fmt::format("{}: record {} lies beyond any possible file size", operation, rec));
    return c;
}

} // namespace

void write_direct(int unit, std::int64_t rec, std::span<const std::byte> bytes)
{
    Connection& c = direct_file(unit, rec, bytes.size(), "writing a direct-access record");
    if (!c.writable)
        fail(c, "the file is open read-only");
    const std::int64_t offset = (rec - 1) * c.recl;
    const auto count = static_cast<std::int64_t>(bytes.size());
    pwrite_all(c, offset, reinterpret_cast<const char*>(bytes.data()), count);
    // The tail is cleared so that an overwritten record keeps nothing of the
    // old one. Past the old end of the file there is nothing to clear: the
    // file is extended, and the bytes it gains read as zeros without being
    // written (a short record in a new file costs only its own bytes).
    const std::int64_t end = offset + c.recl;
    const std::int64_t clear_to = c.write_buffer.empty() ? std::min(end, c.size) : end;
    if (count < c.recl) {
        const std::vector<char> zeros(static_cast<std::size_t>(std::min(c.recl - count, buffer_bytes)), 0);
        for (std::int64_t done = count; offset + done < clear_to;) {
            const std::int64_t chunk = std::min(clear_to - offset - done, static_cast<std::int64_t>(zeros.size()));
            pwrite_all(c, offset + done, zeros.data(), chunk);
            done += chunk;
        }
        if (end > std::max(clear_to, offset + count) && ::ftruncate(c.fd.get(), end) != 0)
            fail(c, fmt::format("cannot extend the file to byte {}", end), errno);
    }
    c.size = std::max(c.size, end);
}

bool read_direct(int unit, std::int64_t rec, std::span<std::byte> bytes)
{
    Connection& c = direct_file(unit, rec, bytes.size(), "reading a direct-access record");
    const std::int64_t offset = (rec - 1) * c.recl;
    if (offset >= c.size)
        return false;
    if (offset + c.recl > c.size)
        fail(c, fmt::format("record {} is incomplete: the file ends {} bytes into it", rec, c.size - offset));
    pread_exact(c, offset, reinterpret_cast<char*>(bytes.data()), static_cast<std::int64_t>(bytes.size()));
    return true;
}

} // namespace zam::io
