// Memory limits of the process and the default work array (see
// machine_memory.hpp).
#include "core/machine_memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>

namespace zam {

namespace {

// Values from here on stand for "no limit" (cgroup v1 writes the largest
// page-aligned 64-bit value).
constexpr std::int64_t unlimited_from = std::int64_t(1) << 60;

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
    if (std::int64_t(pages) > unlimited_from / std::int64_t(page_size))
        return std::nullopt;
    return std::int64_t(pages) * std::int64_t(page_size);
}

std::optional<std::int64_t> smaller(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// The tightest limit of the control group and of every group above it: a
// parent's limit holds for its children too.
std::optional<std::int64_t> cgroup_memory()
{
    std::ifstream in("/proc/self/cgroup");
    if (!in)
        return std::nullopt;
    std::optional<std::int64_t> found;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::filesystem::path group = line.substr(second + 1);
        std::filesystem::path root;
        std::string file;
        if (controllers.empty()) {
            root = "/sys/fs/cgroup";
            file = "memory.max";
        } else if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
                   controllers.ends_with(",memory")) {
            root = "/sys/fs/cgroup/memory";
            file = "memory.limit_in_bytes";
        } else {
            continue;
        }
        for (std::filesystem::path at = group.relative_path();; at = at.parent_path()) {
            found = smaller(found, read_file_limit(root / at / file));
            if (at.empty())
                break;
        }
    }
    return found;
}

} // namespace

std::optional<std::int64_t> cgroup_limit_value(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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
    return limits;
}

std::optional<std::int64_t> usable_memory_bytes(const MemoryLimits& limits)
{
    return smaller(smaller(limits.physical, limits.address_space), smaller(limits.data, limits.cgroup));
}

std::int64_t default_work_words(const MemoryLimits& limits)
{
    const std::optional<std::int64_t> usable = usable_memory_bytes(limits);
    if (!usable)
        return smallest_default_words;
    return std::clamp<std::int64_t>(*usable / 2 / std::int64_t(sizeof(double)), smallest_default_words,
                                    largest_default_words);
}

std::int64_t default_work_words()
{
    return default_work_words(memory_limits());
}

} // namespace zam
