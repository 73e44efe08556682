// System services (see sysserv.hpp). Holds no state.
#include "driver/sysserv.hpp"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zam {

// Thin wrappers turn operating-system calls into plain integer results and blank-padded text, and
// a separate routine works out matrix element counts. The two affinity calls share one clamp, so
// that both read the same part of the caller's flags, and the two policy calls share one setter.
// Nothing is kept between calls.
std::int32_t ncpuonline()
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<std::int32_t>(count) : 0;
}

void sysname(std::string& description)
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return;
    constexpr std::size_t limit = 255;
    std::string text;
    for (const std::string_view part : {std::string_view(names.sysname), std::string_view(" "),
                                        std::string_view(names.release), std::string_view(" "),
                                        std::string_view(names.machine)}) {
        text.append(part.substr(0, limit - std::min(limit, text.size())));
    }
    // The text's terminator becomes a blank in the blank-padded field.
    text += ' ';
    // A field shorter than the text grows to fit it; a longer one keeps its length and whatever
    // follows the text.
    if (description.size() < text.size())
        description.resize(text.size(), ' ');
    std::copy(text.begin(), text.end(), description.begin());
}

std::int32_t getpidc()
{
    return static_cast<std::int32_t>(::getpid());
}

std::int32_t setenvkeep(std::string_view name, std::string_view value)
{
    constexpr std::size_t limit = 256;
    if (name.empty() || name.size() > limit || value.size() > limit || name.find('=') != std::string_view::npos)
        return -1;
    // setenv needs terminated strings, which a string_view does not promise, hence the copies.
    const std::string name_text(name);
    const std::string value_text(value);
    return ::setenv(name_text.c_str(), value_text.c_str(), 0) == 0 ? 0 : -1;
}

namespace {

// Keeps processor indices inside the fixed-size cpu_set_t: 1100 flags give 1024, 8 flags give 8.
std::size_t represented(std::size_t count)
{
    return std::min<std::size_t>(count, max_affinity_cpus);
}

} // namespace

std::int32_t setaffinity(std::span<const std::int32_t> flags)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // The flag's position is the processor number: flags 1, 0, 1 select processors 0 and 2.
    for (std::size_t cpu = 0; cpu < represented(flags.size()); ++cpu)
        if (flags[cpu] != 0)
            CPU_SET(cpu, &mask);
    return ::sched_setaffinity(0, sizeof(mask), &mask) == 0 ? 0 : -1;
}

std::int32_t getaffinity(std::span<std::int32_t> flags)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    const int result = ::sched_getaffinity(0, sizeof(mask), &mask);
    if (result != 0)
        return result;
    // The bound is tested before CPU_ISSET, so flags past the mask become 0 without reading beyond
    // it.
    for (std::size_t cpu = 0; cpu < flags.size(); ++cpu)
        flags[cpu] = cpu < represented(flags.size()) && CPU_ISSET(cpu, &mask) ? 1 : 0;
    return 0;
}

namespace {

std::int32_t set_policy(int policy)
{
    sched_param parameters{};
    // Linux accepts only priority 0 for both of these policies.
    parameters.sched_priority = 0;
    return ::sched_setscheduler(0, policy, &parameters);
}

} // namespace

std::int32_t schedother()
{
    return set_policy(SCHED_OTHER);
}

std::int32_t schedbatch()
{
    return set_policy(SCHED_BATCH);
}

std::int32_t yieldcpu()
{
    return ::sched_yield();
}

void matsize(std::int32_t shape, std::int64_t n, std::int64_t& m, std::int64_t& size)
{
    switch (shape) {
    case 2: // q
        size = n * n;
        m = n;
        break;
    case 3: // s
    case 4: // a
        // One of n and n + 1 is even, so the halving is exact: n = 4 gives 10.
        size = n * (n + 1) / 2;
        m = n;
        break;
    case 5: // r
        // Only this shape reads m, so the caller must set it beforehand; n = 4 with m = 3 gives
        // 12.
        size = n * m;
        break;
    case 6: // d
        size = n;
        m = n;
        break;
    default: // v, and any code outside the table
        size = n;
        m = 1;
        break;
    }
}

} // namespace zam
