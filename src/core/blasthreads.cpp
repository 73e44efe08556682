// BLAS worker threads (see blasthreads.hpp). The thread control is looked up
// at run time: a BLAS without one (the reference library) links as well.
#include "core/blasthreads.hpp"

#include <dlfcn.h>

#include <cstdlib>

namespace zam {

int single_blas_thread()
{
    using SetThreads = void (*)(int);
    using GetThreads = int (*)();
    const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    const auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    if (set == nullptr || get == nullptr)
        return 0;
    const char* chosen = std::getenv("OPENBLAS_NUM_THREADS");
    if (chosen == nullptr || *chosen == '\0')
        set(1);
    return get();
}

} // namespace zam
