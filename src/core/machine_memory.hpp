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

// The limits that bound this process's memory, in bytes; nothing where the
// limit is not set or cannot be read.
struct MemoryLimits {
    std::optional<std::int64_t> physical;      // installed memory
    std::optional<std::int64_t> address_space; // RLIMIT_AS
    std::optional<std::int64_t> data;          // RLIMIT_DATA
    std::optional<std::int64_t> cgroup;        // the memory controller of the process's control group
};

MemoryLimits memory_limits();

// The smallest of the limits, in bytes; nothing when none is known.
std::optional<std::int64_t> usable_memory_bytes(const MemoryLimits& limits);

// The default work array in words: half the usable memory (the rest for the
// program's other data, the BLAS and the system), from smallest_ to
// largest_default_words; the smallest where no limit is known.
std::int64_t default_work_words(const MemoryLimits& limits);
std::int64_t default_work_words();

// A cgroup v2 memory.max or v1 memory.limit_in_bytes text: the limit in
// bytes, nothing for "max", an unlimited v1 value or unreadable text.
std::optional<std::int64_t> cgroup_limit_value(std::string_view text);

} // namespace zam
