// BLAS worker threads (see blasthreads.hpp). zam links OpenBLAS from its
// static archive, whose symbols stay out of the dynamic table, so the thread
// control is declared weak and called directly; a BLAS without one (the
// reference library) still links, and one loaded as a shared library is
// found at run time as well.
#include "core/blasthreads.hpp"

#include <dlfcn.h>

#include <cstdlib>

extern "C" {
[[gnu::weak]] void openblas_set_num_threads(int);
[[gnu::weak]] int openblas_get_num_threads();
// OpenBLAS starts its workers before main; a smaller count leaves them
// standing, each spinning a while after its start. Its shutdown (the one
// it runs before a fork) ends them; a later call with more threads would
// start them again.
[[gnu::weak]] int blas_thread_shutdown_();
}

namespace zam {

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
    const char* chosen = std::getenv("OPENBLAS_NUM_THREADS");
    if (chosen == nullptr || *chosen == '\0') {
        set(1);
        if (&blas_thread_shutdown_ != nullptr && set == &openblas_set_num_threads)
            blas_thread_shutdown_();
    }
    return get();
}

} // namespace zam
