// System services: thin wrappers around operating-system calls that the rest
// of the program reaches in its own terms (blank-padded texts, 4-byte
// integer flags). The main program publishes the processor count and the
// banner prints the system description; the other services are offered for
// modules that need them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Number of processors online; 0 when the system cannot tell.
std::int32_t ncpuonline();

// "<name> <release> <machine> " (the text cut at 255 characters, then one
// blank) written from the start of `description`; the rest of the field is
// left as the caller blanked it. When the system call
// fails the field is left untouched.
void sysname(std::string& description);

std::int32_t getpidc();

// Sets the environment variable unless it is already set. 0 on success
// (also when an existing value is kept); -1 for a name or value longer than
// 256 characters, an empty name, a name containing "=", or when the
// environment cannot be extended.
std::int32_t setenvkeep(std::string_view name, std::string_view value);

// Processor sets are masks of this many processors; flags beyond them are
// not represented.
inline constexpr std::int64_t max_affinity_cpus = 1024;

// Binds the process to the processors whose flag is non-zero; 0, or -1 when
// the system refuses.
std::int32_t setaffinity(std::span<const std::int32_t> flags);
// Flag i := 1 for processors in the process's set, else 0; returns 0. On
// failure returns the system's error result and leaves the flags unchanged.
std::int32_t getaffinity(std::span<std::int32_t> flags);

// Scheduling policy of the process: normal time-sharing or batch, priority
// 0; the system's result.
std::int32_t schedother();
std::int32_t schedbatch();
std::int32_t yieldcpu();

// Element count of a named matrix of shape code `shape` (the position of its
// letter in "vqsard"): square n*n, packed n(n+1)/2, rectangular n*m,
// diagonal n, anything else n. m becomes n (m for rectangular, 1 for a
// vector or an unknown code).
void matsize(std::int32_t shape, std::int64_t n, std::int64_t& m, std::int64_t& size);

} // namespace zam
