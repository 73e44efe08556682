// Memory limits of the process and the default work array (see
// machine_memory.hpp).
#include "core/machine_memory.hpp"

#include "core/blasthreads.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace zam {

namespace {

// Values from here on stand for "no limit" (cgroup v1 writes the largest
// page-aligned 64-bit value).
constexpr std::int64_t unlimited_from = std::int64_t(1) << 60;

// A file that cannot be opened and a text without a usable number both give nothing, so a caller
// sees a directory without the file as one that sets no bound. Only the first line is read.
std::optional<std::int64_t> read_file_limit(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string text;
    std::getline(in, text);
    return cgroup_limit_value(text);
}

std::optional<std::int64_t> resource_limit(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // Compared in the unsigned rlim_t before the cast below, so that a huge limit cannot turn into
    // a negative int64.
    if (limit.rlim_cur >= rlim_t(unlimited_from))
        return std::nullopt;
    return std::int64_t(limit.rlim_cur);
}

std::optional<std::int64_t> physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return std::nullopt;
    // Dividing first keeps the product below from overflowing: a page count that passes this test
    // gives at most 2^60 bytes.
    if (std::int64_t(pages) > unlimited_from / std::int64_t(page_size))
        return std::nullopt;
    return std::int64_t(pages) * std::int64_t(page_size);
}

// Nothing means "no bound known" here, not zero, so it gives way to whatever number the other side
// holds; two unknowns stay unknown.
std::optional<std::int64_t> smaller(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// The smallest of `value(directory, version 1)` over the memory control
// group of the process and every group above it: a parent's limit holds
// for its children too.
template <class Value>
std::optional<std::int64_t> over_cgroups(Value value)
{
    std::ifstream in("/proc/self/cgroup");
    if (!in)
        return std::nullopt;
    std::optional<std::int64_t> found;
    std::string line;
    while (std::getline(in, line)) {
        // A line reads "id:controllers:path". "5:cpu,memory:/job" gives the controllers
        // "cpu,memory" and the path "/job"; the version 2 line "0::/job" gives empty controllers.
        // Only the first two colons split, so a colon in the path stays part of it.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::filesystem::path group = line.substr(second + 1);
        std::filesystem::path root;
        bool v1 = false;
        if (controllers.empty()) {
            root = "/sys/fs/cgroup";
        } else if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
                   controllers.ends_with(",memory")) {
            root = "/sys/fs/cgroup/memory";
            v1 = true;
        } else {
            continue;
        }
        // relative_path drops the leading slash, because joining an absolute path to root would
        // replace root. "/a/b" visits root/a/b, root/a and root itself; the empty path is
        // evaluated before the loop ends, so the top group counts too.
        for (std::filesystem::path at = group.relative_path();; at = at.parent_path()) {
            found = smaller(found, value(root / at, v1));
            if (at.empty())
                break;
        }
    }
    return found;
}

std::optional<std::int64_t> cgroup_memory()
{
    return over_cgroups([](const std::filesystem::path& dir, bool v1) {
        return read_file_limit(dir / (v1 ? "memory.limit_in_bytes" : "memory.max"));
    });
}

// What each group's limit leaves beyond its usage.
std::optional<std::int64_t> cgroup_memory_left()
{
    return over_cgroups([](const std::filesystem::path& dir, bool v1) -> std::optional<std::int64_t> {
        const std::optional<std::int64_t> limit = read_file_limit(dir / (v1 ? "memory.limit_in_bytes" : "memory.max"));
        const std::optional<std::int64_t> usage = read_file_limit(dir / (v1 ? "memory.usage_in_bytes" : "memory.current"));
        // Without a limit the usage says nothing about the room left, so the group is passed over.
        // An unreadable usage counts as 0, and a usage above the limit gives 0 rather than a
        // negative room.
        if (!limit)
            return std::nullopt;
        return std::max<std::int64_t>(0, *limit - usage.value_or(0));
    });
}

// A "Key:   n kB" line of /proc/self/status or /proc/meminfo, in bytes.
std::optional<std::int64_t> kilobyte_field(std::string_view text, std::string_view key)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The colon must follow the key directly, so that a key which is merely the beginning of a
        // longer field name does not match.
        if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':')
            continue;
        line.remove_prefix(key.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        std::int64_t kilobytes = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
        // The rest of the line must be exactly " kB". "VmSize:   2048 kB" gives 2048 * 1024 =
        // 2097152 bytes; a matching line in another form ends the search with nothing instead of a
        // number in an unknown unit.
        if (error != std::errc() || kilobytes < 0 || std::string_view(stop, line.data() + line.size()) != " kB")
            return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

// A file that cannot be opened gives an empty text, in which kilobyte_field then finds no key.
std::string file_text(const char* path)
{
    std::ifstream in(path);
    std::string text;
    for (std::string line; std::getline(in, line);)
        text += line + "\n";
    return text;
}

} // namespace

std::optional<std::int64_t> cgroup_limit_value(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole trimmed text, so "max", an empty text and "12x" give
    // nothing, as does a value too large for 64 bits. Zero also counts as no value, which
    // cgroup_memory_left relies on for its usage of 0.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value >= unlimited_from)
        return std::nullopt;
    return value;
}

MemoryLimits memory_limits()
{
    MemoryLimits limits;
    limits.physical = physical_memory();
    limits.address_space = resource_limit(RLIMIT_AS);
    limits.data = resource_limit(RLIMIT_DATA);
    limits.cgroup = cgroup_memory();
    limits.blas_threads = blas_thread_count();
    return limits;
}

std::optional<std::int64_t> usable_memory_bytes(const MemoryLimits& limits)
{
    return smaller(smaller(limits.physical, limits.address_space), smaller(limits.data, limits.cgroup));
}

std::int64_t reserved_memory_bytes(const MemoryLimits& limits)
{
    // At least one BLAS thread is counted, even if the caller's limits carry a zero or negative
    // thread number.
    return program_room_bytes + std::int64_t(std::max(limits.blas_threads, 1)) * blas_thread_bytes;
}

std::int64_t process_megabytes(const MemoryLimits& limits, std::int64_t words)
{
    constexpr double megabyte = 1024.0 * 1024.0;
    // The integer division by 8 comes first, then the factor 9: 2000000 words become 250000 * 9 =
    // 2250000 words, or 18000000 bytes, on top of the reserved room. Up to seven words are lost to
    // the rounding.
    const double bytes = double(reserved_memory_bytes(limits)) + double(words / 8) * 9.0 * double(sizeof(double));
    return std::int64_t(std::ceil(bytes / megabyte));
}

std::optional<std::int64_t> largest_fitting_words(const MemoryLimits& limits)
{
    const std::optional<std::int64_t> usable = usable_memory_bytes(limits);
    if (!usable)
        return std::nullopt;
    // A machine with less usable memory than the reserved room gives 0, which differs from
    // nothing: the limit is known and no array fits under it.
    return std::max<std::int64_t>(0, (*usable - reserved_memory_bytes(limits)) / std::int64_t(sizeof(double)));
}

std::int64_t default_work_words(const MemoryLimits& limits)
{
    const std::optional<std::int64_t> fitting = largest_fitting_words(limits);
    if (!fitting)
        return smallest_default_words;
    // The lower bound wins over the fit: 1000000 fitting words would give 500000, which is raised
    // to 2000000. With 10000000 fitting words the result is 5000000.
    return std::clamp<std::int64_t>(*fitting / 2, smallest_default_words, largest_default_words);
}

std::int64_t default_work_words()
{
    return default_work_words(memory_limits());
}

std::optional<std::int64_t> address_space_left_bytes()
{
    const std::optional<std::int64_t> as_limit = resource_limit(RLIMIT_AS);
    const std::optional<std::int64_t> data_limit = resource_limit(RLIMIT_DATA);
    if (!as_limit && !data_limit)
        return std::nullopt;
    const std::string status = file_text("/proc/self/status");
    std::optional<std::int64_t> left;
    if (as_limit)
        left = smaller(left, *as_limit - kilobyte_field(status, "VmSize").value_or(0));
    if (data_limit)
        left = smaller(left, *data_limit - kilobyte_field(status, "VmData").value_or(0));
    // At least one of the two limits is set at this point, so left holds a value. It is negative
    // when the process already holds more than the limit, and is then reported as 0.
    return std::max<std::int64_t>(0, *left);
}

std::optional<std::int64_t> heap_room_bytes()
{
    return smaller(address_space_left_bytes(), cgroup_memory_left());
}

std::optional<std::int64_t> meminfo_available(std::string_view text)
{
    return kilobyte_field(text, "MemAvailable");
}

std::optional<std::int64_t> available_memory_bytes()
{
    // MemAvailable describes the whole system and takes no account of a control group's limit, so
    // the tighter of the two figures is taken.
    return smaller(meminfo_available(file_text("/proc/meminfo")), cgroup_memory_left());
}

std::int64_t resident_share_words(std::optional<std::int64_t> available_bytes, std::int64_t cores)
{
    if (!available_bytes || *available_bytes <= 0)
        return 0;
    // A core count below 1 is taken as 1, which avoids a division by zero. 8000000000 bytes on 8
    // cores give 1000000000 bytes or 125000000 words each; both divisions round down.
    return *available_bytes / std::max<std::int64_t>(cores, 1) / std::int64_t(sizeof(double));
}

} // namespace zam
