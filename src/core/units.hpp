// Numbered file units: every file of the program is reached through a unit
// number, with the behaviour of a classic sequential/direct-access runtime.
//
// - Sequential files are positioned: reading and writing happen at the current
//   position, a write makes the written line or record the last one of the
//   file (whatever stood behind it is discarded), rewind and backspace move
//   the position back.
// - Formatted sequential files hold lines; unformatted sequential files hold
//   records framed by their byte length as a 4-byte little-endian integer
//   before and after the data; direct-access files hold fixed-length records
//   numbered from 1.
// - Units 5, 6 and 0 stand for standard input, output and error until they
//   are opened on a file, and again after that file is closed.
//
// The unit table is module-wide state of one thread; nothing here is locked.
#pragma once

#include "core/format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zam::io {

enum class Status { Old, New, Unknown, Scratch, Replace, Private, PrivateReplace, Renew };
enum class Access { Sequential, Direct };
enum class Form { Formatted, Unformatted };

// An input/output failure; the message names the unit, the file and the cause.
struct IoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Old: the file must exist. New: it must not exist. Unknown: opened or
// created, contents kept. Replace: created or emptied. Private: as Unknown
// for a file of this user alone: created readable by the owner only, never
// opened through a symbolic link, and only when it is a regular file that
// belongs to the user; PrivateReplace: the same, emptied. Scratch: a new file with a unique name in the
// directory `path` (in $TMPDIR, else /tmp, when `path` is empty), readable by
// the owner only and removed from the directory at once, so that it is gone
// however the program ends. Renew: a job file replaced whole: the unit
// writes a new file beside it (same mode; through a symbolic link, beside
// the file linked to) that is renamed over the old one when the unit is
// closed; closed with deletion, or never closed (a run that fails or is
// killed), it leaves the old file as it was. The rename makes the new file
// whole for every later reader at once; its trip to the disk is left to
// sync_renewed_files, so that a loop pass that replaces many files waits for
// the disk once. unit_path names the file to
// be replaced. A file that cannot be opened for writing is
// opened read-only (writes then fail). Every file starts positioned at its
// beginning. A unit open on another file is closed first (the file kept);
// one file cannot be open on two units. Direct access needs recl > 0 (bytes).
void open_unit(int unit, const std::string& path, Status st = Status::Unknown, Form form = Form::Formatted,
               Access acc = Access::Sequential, std::int64_t recl = 0);
// As open_unit, but a failure returns false and leaves every unit as it was.
bool try_open_unit(int unit, const std::string& path, Status st = Status::Unknown, Form form = Form::Formatted,
                   Access acc = Access::Sequential, std::int64_t recl = 0);
// Closing a unit that is not open does nothing; a scratch file is always removed.
void close_unit(int unit, bool delete_file = false);
// The standard units 0, 5 and 6 are always open.
bool is_open(int unit);
// The file of an open unit (empty for a standard stream).
std::string unit_path(int unit);
// True for an existing file that is not a directory.
bool file_exists(const std::string& path);
// First unit number >= from that is not open and not 0, 5 or 6.
int free_unit(int from);
// Hands buffered output to the operating system (no fsync).
void flush_unit(int unit);
// Hands buffered output to the operating system and waits until the file's
// data is on disk (fsync): a file about to replace an older one by a rename
// must be complete on disk before its name is.
void sync_unit(int unit);
// Waits until every file replaced by a Renew unit since the last call, and
// its directory entry, is on disk (a file removed since is passed over).
// Called once per loop pass and at the end of a run.
void sync_renewed_files();
void rewind_unit(int unit);
// One line or record back; at the start of the file the position stays, and
// after a read has met the end of file it steps back over that end only.
void backspace_unit(int unit);
// Truncates the file at the current position, which is then its end.
void end_file(int unit);
// The byte at which the next transfer of a sequential file begins (its size
// after a write or once a read has met the end).
std::int64_t file_position(int unit);

// Formatted sequential.
// False at the end of file; the line comes without its '\n' (and '\r').
bool read_line(int unit, std::string& line);
// A text that contains '\n' writes several lines.
void write_line(int unit, std::string_view line);
// The lines last written on unit 6 (the report) after its last blank line,
// at most the last eight: the reason a routine writes just before it ends
// the run.
std::vector<std::string> last_report_paragraph();
template <class... A>
void writef(int unit, std::string_view fmt, const A&... a)
{
    const std::array<FmtValue, sizeof...(A)> values{FmtValue(a)...};
    for (const std::string& record : format_records(fmt, values))
        write_line(unit, record);
}

// Unformatted sequential. Records are limited to 2^31-1 bytes by their framing.
void write_record(int unit, std::span<const std::byte> bytes);
// One record whose bytes are the parts one after another, written without
// gathering them first (large arrays go to the file as they are).
void write_record_parts(int unit, std::span<const std::span<const std::byte>> parts);
// False at the end of file. A record whose length words disagree or that the
// file ends inside of is an IoError, and the position stays before it.
bool read_record(int unit, std::vector<std::byte>& bytes);
// Reads the next record, keeps its first head.size() bytes and passes over the
// rest; a record shorter than head is an IoError. False at the end of file.
bool read_record_head(int unit, std::span<std::byte> head);

// Builds one unformatted record of little-endian values.
class RecordWriter {
public:
    RecordWriter& real(double value);
    RecordWriter& reals(std::span<const double> values);
    RecordWriter& i4(std::int32_t value);
    RecordWriter& i4s(std::span<const std::int32_t> values);
    RecordWriter& i8(std::int64_t value);
    // Cut or blank-padded to 8 characters.
    RecordWriter& name8(std::string_view name);
    // Cut or blank-padded to width characters.
    RecordWriter& text(std::string_view value, std::int64_t width);
    RecordWriter& bytes(std::span<const std::byte> value);
    void write(int unit) const;

private:
    std::vector<std::byte> buffer_;
};

// Takes a record read with read_record apart, front to back; reading past
// its end is an IoError.
class RecordReader {
public:
    explicit RecordReader(std::vector<std::byte> bytes);
    double real();
    std::vector<double> reals(std::int64_t n);
    void reals(std::span<double> out);
    std::int32_t i4();
    std::vector<std::int32_t> i4s(std::int64_t n);
    void i4s(std::span<std::int32_t> out);
    std::int64_t i8();
    std::string name8();
    std::string text(std::int64_t width);
    std::int64_t remaining() const;

private:
    std::span<const std::byte> take(std::int64_t count);

    std::vector<std::byte> bytes_;
    std::int64_t position_ = 0;
};

// Direct access: record rec (from 1) starts at byte (rec - 1) * recl.
// Data shorter than recl is followed by zeros up to the record length.
void write_direct(int unit, std::int64_t rec, std::span<const std::byte> bytes);
// False when the file ends before the record; bytes.size() <= recl.
bool read_direct(int unit, std::int64_t rec, std::span<std::byte> bytes);

} // namespace zam::io
