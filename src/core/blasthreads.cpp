// BLAS worker threads and buffers (see blasthreads.hpp). zam links OpenBLAS
// from its static archive, whose symbols stay out of the dynamic table, so
// its controls are declared weak and called directly; a BLAS without them
// (the reference library) still links, and one loaded as a shared library
// is found at run time as well.
#include "core/blasthreads.hpp"

#include "core/machine_memory.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
[[gnu::weak]] void openblas_set_num_threads(int);
[[gnu::weak]] int openblas_get_num_threads();
// OpenBLAS starts its workers before main; a smaller count leaves them
// standing, each spinning a while after its start. Its shutdown (the one
// it runs before a fork) ends them; a later call with more threads would
// start them again.
[[gnu::weak]] int blas_thread_shutdown_();
// The library's buffer allocator: a buffer taken and given back stays
// mapped for the next call.
[[gnu::weak]] void* blas_memory_alloc(int);
[[gnu::weak]] void blas_memory_free(void*);
}

namespace zam {

namespace {

constexpr std::string_view threads_variable = "OPENBLAS_NUM_THREADS";

// A count of the user's own: a positive whole number (the library takes
// anything else as no count and starts one thread per core).
int user_thread_count(const char* text)
{
    if (text == nullptr)
        return 0;
    const std::string_view value(text);
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc() || end != value.data() + value.size() || count < 1)
        return 0;
    return count;
}

// The most BLAS threads whose buffers the address-space and data limits
// hold beside the program and the smallest default work array (an eighth
// more for the program's other data).
int threads_within_limits()
{
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit value{};
        if (getrlimit(resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY &&
            value.rlim_cur < rlim_t(std::numeric_limits<std::int64_t>::max()))
            limit = std::min(limit, std::int64_t(value.rlim_cur));
    }
    const std::int64_t room = limit - program_room_bytes - smallest_default_words / 8 * 9 * 8;
    return int(std::clamp<std::int64_t>(room / blas_thread_bytes, 1, std::numeric_limits<int>::max()));
}

// The user's count where the start lowered it (0: not lowered), for the
// run's warning. Written once, by the start, before any thread exists.
int lowered_from = 0;

} // namespace

void fit_blas_threads_to_limits()
{
    const int asked = user_thread_count(std::getenv(std::string(threads_variable).c_str()));
    const int fitting = threads_within_limits();
    if (asked > 0 && asked <= fitting)
        return;
    const int count = asked > 0 ? fitting : 1;
    setenv(std::string(threads_variable).c_str(), std::to_string(count).c_str(), 1);
    lowered_from = asked;
}

std::string lowered_blas_threads_note()
{
    if (lowered_from == 0)
        return {};
    const std::string note = "OPENBLAS_NUM_THREADS=" + std::to_string(lowered_from) + " lowered to " +
                             std::to_string(blas_thread_count()) +
                             ": the address-space or data limit of this process holds the buffers of no more "
                             "BLAS threads";
    lowered_from = 0;
    return note;
}

int single_blas_thread()
{
    using SetThreads = void (*)(int);
    using GetThreads = int (*)();
    SetThreads set = &openblas_set_num_threads;
    GetThreads get = &openblas_get_num_threads;
    if (set == nullptr || get == nullptr) {
        set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
        get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    }
    if (set == nullptr || get == nullptr)
        return 0;
    if (user_thread_count(std::getenv(std::string(threads_variable).c_str())) == 0) {
        set(1);
        if (&blas_thread_shutdown_ != nullptr && set == &openblas_set_num_threads)
            blas_thread_shutdown_();
    }
    return get();
}

int blas_thread_count()
{
    const int count = user_thread_count(std::getenv(std::string(threads_variable).c_str()));
    return count > 0 ? count : 1;
}

bool map_blas_buffer()
{
    using Alloc = void* (*)(int);
    using Free = void (*)(void*);
    Alloc alloc = &blas_memory_alloc;
    Free release = &blas_memory_free;
    if (alloc == nullptr || release == nullptr) {
        alloc = reinterpret_cast<Alloc>(dlsym(RTLD_DEFAULT, "blas_memory_alloc"));
        release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "blas_memory_free"));
    }
    if (alloc == nullptr || release == nullptr)
        return true;
    // The library maps its buffer and a page; a megabyte more covers its
    // alignment. Granted now, the same mapping is granted to the library
    // at once after it is given back.
    const std::size_t probe_bytes = std::size_t(blas_buffer_bytes) + (std::size_t(1) << 20);
    void* probe = mmap(nullptr, probe_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    munmap(probe, probe_bytes);
    release(alloc(0));
    return true;
}

} // namespace zam
