// Checksums of binary files that one run leaves for a later one. The
// checksum goes into a small text file of its own beside the data, so that
// the data file keeps its layout; a later run compares before it trusts a
// value of the file. Files written and read within one run carry none.
//
// A checksum file holds one line per file it covers:
//   <file name without its directory> <size in bytes> <checksum, 16 hex digits>
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// The one checksum of the program, for kept files, identities and the basis
// library alike: 64-bit FNV-1a, one step per value added (a word or a byte),
// closed by the length. Each step is a bijection of the running value, so a
// change confined to one value always changes the result.
class Checksum {
public:
    Checksum();
    void add(std::uint64_t value);
    // The checksum once `length` closes it.
    std::uint64_t close(std::int64_t length) const;

private:
    std::uint64_t h_;
};

// 64-bit checksum of the file's bytes; false when the file cannot be read.
bool file_checksum(const std::string& path, std::uint64_t& sum, std::int64_t& size);

// The line of a file (fatal under `label` when it cannot be read).
std::string checksum_line(std::string_view label, const std::string& file);
// The line of the file in an existing checksum file, as it stands there.
std::optional<std::string> kept_checksum_line(const std::string& sum_path, const std::string& file);
// Replaces the checksum file `sum_path` whole by `text` (lines as above).
void write_checksum_file(std::string_view label, const std::string& sum_path, std::string_view text);

// Writes the checksum file `sum_path` for the files named (each in the same
// directory as the checksum file), replacing it whole: a run that dies
// while writing leaves the old one. Owner-only, never through a link. A
// file that cannot be read, or a checksum file that cannot be written, is
// fatal under `label`.
void write_checksums(std::string_view label, const std::string& sum_path, std::span<const std::string> files);

// The checksum file of a single file: <path>.sum.
std::string checksum_path(const std::string& path);
// write_checksums for the one file into its checksum_path.
void write_checksum(std::string_view label, const std::string& path);

// Fatal under `label` naming `path` unless its bytes match its line in
// `sum_path`; the message ends with `advice` (what to run instead). A file
// of no bytes needs no line when `empty_ok`.
void check_checksum(std::string_view label, const std::string& sum_path, const std::string& path,
                    std::string_view advice, bool empty_ok = false);
// check_checksum against the file's own checksum_path.
void check_checksum(std::string_view label, const std::string& path, std::string_view advice);

// Removes the checksum file of a file that is removed or no longer kept.
void remove_checksum(const std::string& path);

} // namespace zam
