// The work array and its stack allocator (see pool.hpp). Owns the pool state.
#include "core/pool.hpp"

#include "core/blasthreads.hpp"
#include "core/errors.hpp"
#include "core/machine_memory.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace zam {

WorkPool& work_pool()
{
    static WorkPool pool;
    return pool;
}

int allocwork(std::int64_t n)
{
    WorkPool& pool = work_pool();
    pool.words.reset();
    pool.length = 0;
    const std::int64_t nwords = std::max<std::int64_t>(n, 0);
    if (std::uint64_t(nwords) > std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double))
        return -1;
    if (nwords > 0) {
        // calloc rather than a value-initialised container: the pages come
        // zeroed from the system without being touched, so a large work array
        // costs nothing until a module uses it, and its first contents are
        // reproducible.
        pool.words.reset(static_cast<double*>(std::calloc(std::size_t(nwords), sizeof(double))));
        if (!pool.words)
            return -1;
    }
    pool.length = n;
    return 0;
}

int freework()
{
    WorkPool& pool = work_pool();
    if (!pool.words)
        return 1;
    pool.words.reset();
    pool.length = 0;
    return 0;
}

void initmem(std::int64_t base)
{
    WorkPool& pool = work_pool();
    pool.nrequest = 0;
    pool.top[0] = base;
    pool.high_water = 0;
    pool.nmark = 0;
}

std::int64_t block_words(std::int64_t index)
{
    const WorkPool& pool = work_pool();
    std::int64_t words = 0;
    for (std::int64_t r = 1; r <= pool.nrequest; ++r)
        if (pool.top[r - 1] + 1 == index)
            words = std::max(words, pool.top[r] - pool.top[r - 1]);
    return words;
}

namespace {

constexpr std::int64_t million = 1000000;
constexpr std::int64_t megabyte = 1024 * 1024;

// What this process may use, as the start of a remedy.
std::string usable_text(const MemoryLimits& limits)
{
    const std::optional<std::int64_t> usable = usable_memory_bytes(limits);
    return usable ? "This process may use about " + std::to_string(*usable / megabyte) +
                        " MB (the installed memory and its limits): "
                  : std::string("The system did not grant it: ");
}

// The limit at which the program, its BLAS library and a work array of
// `words` words (an eighth more for the rest of the program) fit.
std::string raise_limit_text(const MemoryLimits& limits, std::int64_t words)
{
    return "run it in a process that may use at least " + std::to_string(process_megabytes(limits, words)) +
           " MB (ulimit -v, the control group's memory limit)";
}

// What a run that could not have its work array can give instead: this
// machine's default (which leaves the program and its BLAS library their
// room), or half the length refused where even that default was more than
// the system granted; no more than the limits leave now beside what the
// process holds, an eighth of it kept for the rest of the program.
std::string allocation_remedy(std::int64_t words)
{
    const MemoryLimits limits = memory_limits();
    const std::int64_t machine = default_work_words(limits);
    std::int64_t fitting = words > machine ? machine : words / 2;
    if (const std::optional<std::int64_t> left = address_space_left_bytes())
        fitting = std::min(fitting, *left / 9);
    fitting = fitting / million * million;
    if (fitting < million)
        return usable_text(limits) + "no work array of a million words fits beside the program and its BLAS library; " +
               raise_limit_text(limits, million);
    std::string remedy = usable_text(limits) + memory_remedy(fitting) +
                         " (room for the rest of the program), or leave the mem= card out for the default of this "
                         "machine";
    // The value asked for is often the one an earlier stop named for the
    // deck's cards, which the smaller one would only lead back to: the
    // limit at which it is granted is named as well.
    if (words > fitting) {
        remedy += "; the work array asked for needs a limit of at least " +
                  std::to_string(process_megabytes(limits, words)) +
                  " MB (ulimit -v, the control group's memory limit)";
    }
    return remedy;
}

// A control group's limit refuses no mapping: the kernel ends the run once
// the pages it has touched pass the limit, far into its work. A work array
// that the group cannot hold beside the program's room (counted as the
// stops count it, so that an array they name runs in the group they name)
// is refused at once, as an address-space limit refuses it; up to the
// smallest default the program's own choice stands.
bool beyond_control_group(std::int64_t lcore)
{
    if (lcore <= smallest_default_words)
        return false;
    const MemoryLimits limits = memory_limits();
    if (!limits.cgroup)
        return false;
    const std::int64_t needed = reserved_memory_bytes(limits) + lcore / 8 * 9 * std::int64_t(sizeof(double));
    return needed > *limits.cgroup;
}

} // namespace

std::string library_room_remedy()
{
    const MemoryLimits limits = memory_limits();
    return usable_text(limits) + "the BLAS library's buffer of " + std::to_string(blas_buffer_bytes / megabyte) +
           " MB, taken before the work array, does not fit beside the program; " +
           raise_limit_text(limits, smallest_default_words);
}

std::int64_t allocmem(std::int64_t lcore)
{
    if (beyond_control_group(lcore) || allocwork(lcore) < 0)
        fatalerr_remedy(1, "allocmem", "Unable to allocate memory", lcore, 0, allocation_remedy(lcore));
    initmem(0);
    getmem(0);
    return 0;
}

std::int64_t getmem(std::int64_t n)
{
    WorkPool& pool = work_pool();
    // The request is committed only once it is granted, so that the memory
    // status of a fatal report shows the pool after the last granted block.
    const std::int64_t request = pool.nrequest + 1;
    if (request > max_requests)
        fatalerr(1, "getmem", "number of requests exceeds maximum", request, max_requests + 1);
    // A negative size would lower the top below live blocks and hand the same
    // words out twice.
    if (n < 0)
        fatalerr(1, "getmem", "negative request size", n, request);
    const std::int64_t previous_top = pool.top[request - 1];
    const std::int64_t index = previous_top + 1;
    if (n > pool.length - previous_top) {
        std::int64_t needed = 0;
        if (__builtin_add_overflow(previous_top - pool.top[0], n, &needed))
            needed = std::numeric_limits<std::int64_t>::max();
        fatalerr_remedy(1, "getmem", " memory overflow request no., amount needed", request, needed,
                        "The work array is too short for this step: " +
                            step_memory_remedy(needed == std::numeric_limits<std::int64_t>::max() ? needed
                                                                                                   : previous_top + n));
    }
    const std::int64_t new_top = previous_top + n;
    pool.nrequest = request;
    pool.top[request] = new_top;
    pool.high_water = std::max(pool.high_water, new_top);
    return index;
}

// Words for n elements of 1/per_word of a word: the division truncates, and
// a remainder adds one word.
static std::int64_t words_for(std::int64_t n, std::int64_t per_word)
{
    return n / per_word + (n % per_word != 0 ? 1 : 0);
}

std::int64_t getimem(std::int64_t n) { return getmem(words_for(n, 2)); }
std::int64_t getimem2(std::int64_t n) { return getmem(words_for(n, 2)); }
std::int64_t gethmem(std::int64_t n) { return getmem(words_for(n, 4)); }
std::int64_t getbmem(std::int64_t n) { return getmem(words_for(n, 8)); }
std::int64_t getbmem2(std::int64_t n) { return getmem(words_for(n, 8)); }

void retmem(std::int64_t n)
{
    WorkPool& pool = work_pool();
    // A negative count would reopen requests whose tops are stale.
    if (n < 0)
        fatalerr(1, "retmem", "negative release count", n, pool.nrequest);
    pool.nrequest = std::max<std::int64_t>(pool.nrequest - n, 1);
}

void mmark()
{
    WorkPool& pool = work_pool();
    if (pool.nmark + 1 > max_marks)
        fatalerr(1, "mmark", "too many marks, max=100", pool.nmark + 1, pool.nrequest);
    ++pool.nmark;
    pool.mark[pool.nmark] = pool.nrequest;
}

void retmark()
{
    WorkPool& pool = work_pool();
    if (pool.nmark == 0)
        return;
    const std::int64_t marked = pool.mark[pool.nmark];
    // Requests may already have been released below the mark by retmem.
    if (pool.nrequest > marked)
        pool.nrequest = std::max<std::int64_t>(marked, 1);
    --pool.nmark;
}

MemStat memstat()
{
    const WorkPool& pool = work_pool();
    return {pool.nrequest, pool.nmark, pool.top[pool.nrequest], pool.length, pool.high_water, pool.top[0] - 1};
}

std::span<double> work_span(std::int64_t index, std::int64_t nwords)
{
    WorkPool& pool = work_pool();
    if (index < 1 || nwords < 0 || nwords > pool.length - (index - 1))
        fatalerr(1, "workview", "view outside the work array", index, nwords);
    if (nwords == 0)
        return {};
    return {pool.words.get() + (index - 1), std::size_t(nwords)};
}

namespace detail {

void view_index_error(std::int64_t k, std::int64_t size)
{
    fatalerr(1, "workview", "element index out of range", k, size);
}

std::byte* work_bytes(std::int64_t index, std::int64_t count, std::int64_t elem_size)
{
    WorkPool& pool = work_pool();
    if (index < 1 || count < 0 || index - 1 > pool.length)
        fatalerr(1, "workview", "view outside the work array", index, count);
    const std::int64_t available_bytes = (pool.length - (index - 1)) * std::int64_t(sizeof(double));
    if (count > available_bytes / elem_size)
        fatalerr(1, "workview", "view outside the work array", index, count);
    if (count == 0)
        return nullptr;
    // The object representation of the doubles is reached through std::byte,
    // which may alias any object.
    return reinterpret_cast<std::byte*>(pool.words.get()) + (index - 1) * std::int64_t(sizeof(double));
}

} // namespace detail

} // namespace zam
