// One BLAS thread for zam unless the user sets OPENBLAS_NUM_THREADS. The
// test reads the library's count through the same run-time look-up, so it
// holds with any BLAS (one without thread control reports 0).
#include "core/blasthreads.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

int library_threads()
{
    const auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    return get == nullptr ? 0 : get();
}

void set_library_threads(int n)
{
    const auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set != nullptr)
        set(n);
}

// Sets or removes the variable for the test and puts the old value back.
class ThreadVariable {
public:
    explicit ThreadVariable(const char* value)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ThreadVariable()
    {
        if (old_)
            setenv(name, old_->c_str(), 1);
        else
            unsetenv(name);
    }
    ThreadVariable(const ThreadVariable&) = delete;
    ThreadVariable& operator=(const ThreadVariable&) = delete;

private:
    static constexpr const char* name = "OPENBLAS_NUM_THREADS";
    std::optional<std::string> old_;
};

TEST(BlasThreads, OneThreadUnlessTheUserChoseACount)
{
    set_library_threads(2);
    const int before = library_threads(); // 1 on a one-core machine
    {
        const ThreadVariable chosen("2");
        EXPECT_EQ(zam::single_blas_thread(), before);
        EXPECT_EQ(library_threads(), before);
    }
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(unset == nullptr ? "unset" : "empty");
        set_library_threads(2);
        const ThreadVariable cleared(unset);
        const int expected = library_threads() == 0 ? 0 : 1;
        EXPECT_EQ(zam::single_blas_thread(), expected);
        EXPECT_EQ(library_threads(), expected);
    }
}

} // namespace
