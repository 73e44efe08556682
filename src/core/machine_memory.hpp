// How much memory this process may have, and the work array a run gets when
// its deck has no memory card.
//
// The default work array is sized from the machine so that the decks a
// chemist runs on a workstation fit it without a mem= card: the pages a run
// never touches cost nothing (the array is reserved, not filled), so a large
// default only costs address space.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zam {

// The smallest default and the largest one, in 8-byte words. The largest
// leaves room under the 4-byte word count of the work array for the in-core
// integral area of a memory card without a mem= value.
inline constexpr std::int64_t smallest_default_words = 2000000;
inline constexpr std::int64_t largest_default_words = 1000000000;

// What the process holds beside the work array, in bytes: the program, its
// libraries, its stack and the data of its start (41 MB measured at the
// start of a run), and for each thread of the BLAS library its buffer and
// stack (blas_thread_bytes).
inline constexpr std::int64_t program_room_bytes = std::int64_t(64) << 20;

// The limits that bound this process's memory, in bytes; nothing where the
// limit is not set or cannot be read.
struct MemoryLimits {
    std::optional<std::int64_t> physical;      // installed memory
    std::optional<std::int64_t> address_space; // RLIMIT_AS
    std::optional<std::int64_t> data;          // RLIMIT_DATA
    std::optional<std::int64_t> cgroup;        // the memory controller of the process's control group
    int blas_threads = 1;                      // the threads the BLAS library computes on
};

MemoryLimits memory_limits();

// The smallest of the limits, in bytes; nothing when none is known.
std::optional<std::int64_t> usable_memory_bytes(const MemoryLimits& limits);

// The room the process holds beside the work array: program_room_bytes and
// blas_thread_bytes for each BLAS thread.
std::int64_t reserved_memory_bytes(const MemoryLimits& limits);

// The megabytes (rounded up) a process needs for the reserved room and a
// work array of `words` words with an eighth more for the rest of the
// program; counted in floating point, so that no length a card can give
// overflows it.
std::int64_t process_megabytes(const MemoryLimits& limits, std::int64_t words);

// The default work array in words: half of what the usable memory leaves
// beside reserved_memory_bytes (the other half for the program's other
// data), from smallest_ to largest_default_words; the smallest where no
// limit is known.
std::int64_t default_work_words(const MemoryLimits& limits);
std::int64_t default_work_words();

// The most a work array may have under the limits and still leave the
// process its reserved room, in words; nothing when no limit is known.
std::optional<std::int64_t> largest_fitting_words(const MemoryLimits& limits);

// What the address-space and data limits leave the process now, beyond
// the mappings it holds; nothing where neither is set.
std::optional<std::int64_t> address_space_left_bytes();

// What the process may still take beside the mappings and pages it holds
// now: the smallest of what the address-space and data limits leave and
// what the control groups leave beyond their usage (whose kernel ends a
// run past its limit instead of refusing the mapping); nothing where no
// limit is set. A module that keeps large data outside the work array by
// its own choice sizes it within this.
std::optional<std::int64_t> heap_room_bytes();

// A cgroup v2 memory.max or v1 memory.limit_in_bytes text: the limit in
// bytes, nothing for "max", an unlimited v1 value or unreadable text.
std::optional<std::int64_t> cgroup_limit_value(std::string_view text);

// The memory the system can give now without swapping, in bytes: the
// MemAvailable of /proc/meminfo and, for the control group and every group
// above it, its limit less its usage (the smallest); nothing when none is
// known.
std::optional<std::int64_t> available_memory_bytes();

// The "MemAvailable:" value of a /proc/meminfo text, in bytes.
std::optional<std::int64_t> meminfo_available(std::string_view text);

// The share of the available memory one run may keep resident by its own
// choice (the SCF's in-core integrals): one run per core of the machine
// may start at once, each seeing the same available memory, so each keeps
// at most its core's share; 0 when nothing is known.
std::int64_t resident_share_words(std::optional<std::int64_t> available_bytes, std::int64_t cores);

} // namespace zam
