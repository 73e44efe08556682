// Checksum files of the binary files kept between runs (filesum.hpp).
//
// A file's checksum adds its 8-byte little-endian words (the tail byte by
// byte), then its length.
#include "core/filesum.hpp"

#include "core/errors.hpp"
#include "core/scratch.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zam {

namespace {

// The name a checksum line begins with. Writing and looking up both go through it, so /a/b.bin is
// recorded and found as b.bin, and the two files can be moved to another directory together.
std::string base_name(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// The whole of a small file read without following a link; nullopt when it
// cannot be opened.
std::optional<std::string> read_small_file(const std::string& path)
{
    // A link as the last component of the path makes this open fail, so the caller gets nullopt,
    // just as for an absent file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer.data(), std::size_t(got));
        // Tested after the append, so the text can pass 1 MiB by less than one buffer. It is cut
        // there rather than refused.
        if (text.size() > (1u << 20))
            break; // no checksum file is this long
    }
    ::close(fd);
    return text;
}

struct Entry {
    std::int64_t size = -1;
    std::uint64_t sum = 0;
};

// Looks for the first well-formed line of the file called name. Lines that do not parse, or that
// belong to another file, are passed over; nullopt means that no usable line was found.
std::optional<Entry> entry_for(const std::string& text, const std::string& name)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string file, hex;
        std::int64_t size = -1;
        if (!(words >> file >> size >> hex) || file != name || hex.size() != 16 || size < 0)
            continue;
        Entry e;
        e.size = size;
        const char* end = hex.data() + hex.size();
        std::uint64_t value = 0;
        for (const char* c = hex.data(); c != end; ++c) {
            // Only lower-case digits count, which is what checksum_line writes. A bad digit in the
            // matching line ends the search with nullopt instead of trying later lines.
            const int digit = (*c >= '0' && *c <= '9') ? *c - '0' : (*c >= 'a' && *c <= 'f') ? *c - 'a' + 10 : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + std::uint64_t(digit);
        }
        e.sum = value;
        return e;
    }
    return std::nullopt;
}

// Repeats until the whole text is out, since one write may take only part of it. A result of zero
// counts as failure, so the loop cannot spin without progress.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        text.remove_prefix(std::size_t(put));
    }
    return true;
}

} // namespace

Checksum::Checksum() : h_(14695981039346656037ull) {}

void Checksum::add(std::uint64_t value)
{
    h_ = (h_ ^ value) * 1099511628211ull;
}

// Works on a copy, so the running value stays as it was and more values can still be added
// afterwards.
std::uint64_t Checksum::close(std::int64_t length) const
{
    Checksum closed = *this;
    closed.add(std::uint64_t(length));
    return closed.h_;
}

bool file_checksum(const std::string& path, std::uint64_t& sum, std::int64_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    Checksum h;
    std::int64_t total = 0;
    // The size is a multiple of 8 and held stays below 8, so each read has room for at least one
    // byte and a result of 0 can only mean the end of the file.
    std::vector<unsigned char> buffer(std::size_t(1) << 20);
    std::size_t held = 0; // bytes of an unfinished word carried to the next read
    bool failed = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data() + held, buffer.size() - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        total += got;
        const std::size_t have = held + std::size_t(got);
        const std::size_t words = have / 8;
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t word = 0;
            // Builds the word from its highest byte down, which gives the same little-endian value
            // whatever the byte order of the machine.
            for (int b = 7; b >= 0; --b)
                word = (word << 8) | buffer[8 * w + std::size_t(b)];
            h.add(word);
        }
        held = have - 8 * words;
        // Moves the unfinished word to the front, where the next read continues it. After a read
        // that leaves 11 bytes in the buffer, one word is added and 3 bytes move down.
        std::memmove(buffer.data(), buffer.data() + 8 * words, held);
    }
    ::close(fd);
    if (failed)
        return false;
    // At most 7 bytes are left here, each added as a value of its own. An 11-byte file therefore
    // adds one word, three bytes and then the length 11.
    for (std::size_t b = 0; b < held; ++b)
        h.add(buffer[b]);
    sum = h.close(total);
    size = total;
    return true;
}

std::string checksum_line(std::string_view label, const std::string& file)
{
    std::uint64_t sum = 0;
    std::int64_t size = 0;
    if (!file_checksum(file, sum, size))
        fatalerr(1, label, "Unable to read " + file + " for its checksum: " + std::strerror(errno), 0, 0);
    // The sum is padded to 16 digits because entry_for rejects any other length.
    return fmt::format("{} {} {:016x}\n", base_name(file), size, sum);
}

// Lets a caller rebuild a checksum file and keep the lines of files it did not touch. The line
// must start with the name and also parse through entry_for, so a malformed one is not carried
// over.
std::optional<std::string> kept_checksum_line(const std::string& sum_path, const std::string& file)
{
    const std::optional<std::string> text = read_small_file(sum_path);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    const std::string name = base_name(file);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + " ") && entry_for(line, name))
            return line + "\n";
    return std::nullopt;
}

void write_checksum_file(std::string_view label, const std::string& sum_path, std::string_view text)
{
    // Beside the checksum file, so that the rename stays in one directory;
    // named for removal in case the run ends before the rename.
    const std::string fresh = sum_path + ".new" + std::to_string(::getpid());
    register_scratch(fresh);
    ::unlink(fresh.c_str());
    // O_EXCL insists on creating the file, which is why any leftover of that name is unlinked
    // first.
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int cause = errno;
        forget_scratch(fresh);
        fatalerr(1, label, "Unable to write the checksum file " + sum_path + ": " + std::strerror(cause), 0, 0);
    }
    // The data is forced to disk before the rename, so that the final name does not come to stand
    // for contents that were never stored.
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    // Saved at once, because close may overwrite errno before the message is built.
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(fresh.c_str(), sum_path.c_str()) != 0) {
        const int cause = written ? errno : error;
        ::unlink(fresh.c_str());
        forget_scratch(fresh);
        fatalerr(1, label, "Unable to write the checksum file " + sum_path + ": " + std::strerror(cause), 0, 0);
    }
    forget_scratch(fresh);
}

void write_checksums(std::string_view label, const std::string& sum_path, std::span<const std::string> files)
{
    std::string text;
    // All sums are computed before the checksum file is touched, so an unreadable file leaves the
    // old one in place.
    for (const std::string& file : files)
        text += checksum_line(label, file);
    write_checksum_file(label, sum_path, text);
}

std::string checksum_path(const std::string& path)
{
    return path + ".sum";
}

void write_checksum(std::string_view label, const std::string& path)
{
    const std::array<std::string, 1> one{path};
    write_checksums(label, checksum_path(path), one);
}

void check_checksum(std::string_view label, const std::string& sum_path, const std::string& path,
                    std::string_view advice, bool empty_ok)
{
    std::uint64_t sum = 0;
    std::int64_t size = 0;
    if (!file_checksum(path, sum, size))
        fatalerr(1, label, "Unable to read " + path + ": " + std::strerror(errno), 0, 0);
    // Returns before the checksum file is opened, so an empty file passes even when that file is
    // absent.
    if (empty_ok && size == 0)
        return;
    const std::optional<std::string> text = read_small_file(sum_path);
    // A checksum file that cannot be opened and one without a usable line for this file both end
    // as an empty entry and share one message.
    const std::optional<Entry> entry = text ? entry_for(*text, base_name(path)) : std::nullopt;
    const std::string tail = advice.empty() ? std::string() : ": " + std::string(advice);
    if (!entry)
        fatalerr(1, label, path + " carries no checksum (" + sum_path + " is missing or does not list it)" + tail, 0,
                 0);
    const Entry written = *entry;
    // The sizes, when they differ, say whether the file was cut or grew.
    if (written.size != size)
        fatalerr(1, label, path + " is damaged: its size and contents do not match the checksum written with it" + tail,
                 size, written.size);
    if (written.sum != sum)
        fatalerr(1, label, path + " is damaged: its contents do not match the checksum written with it" + tail, 0, 0);
}

void check_checksum(std::string_view label, const std::string& path, std::string_view advice)
{
    check_checksum(label, checksum_path(path), path, advice);
}

void remove_checksum(const std::string& path)
{
    ::unlink(checksum_path(path).c_str());
}

} // namespace zam
