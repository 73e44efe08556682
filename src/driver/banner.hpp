// Head of the output listing and the log: the banner with host, date,
// system, program file and version; the notice block and the large-file
// warning box; the start-up messages; and the echo of the input deck.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The whole head, on the units of the job set-up: banner on the output and
// the log, notice, warning box and start-up messages on the output, then the
// deck (unit 31) on the output between two separator lines and on the log.
void banner();

// Type lines of the program file on the unit (" Type       : " ...) and the
// " Intsize    : " line; publishes the named integer nbits.
void exeinfo(int unit);

// One-line description of an ELF program file ("ELF 64-bit LSB executable,
// x86-64, ..."); nothing when the file cannot be read or is no ELF file.
std::optional<std::string> describe_program_file(const std::string& path);
// The description of the running program file.
std::optional<std::string> program_file_type();

// The path of the running program's own file: the one its code is mapped
// from, which is the file /proc/self/exe names unless the program was
// started through the dynamic loader (that link then names the loader).
// Empty when neither can be read.
std::string running_program_file();

// The type lines for a description: the text after its last ":" in pieces
// of at most 58 characters, broken after the last comma of a full piece.
std::vector<std::string> type_lines(std::string_view description);
// Word size from the two digits before "-bit" (or "-BIT"); 0 when absent.
std::int32_t word_size(std::string_view description);

} // namespace zam
