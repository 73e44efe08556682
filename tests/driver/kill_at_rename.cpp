// Preloaded into a zam run by the tests of files renamed in pairs: the run
// is killed (SIGKILL, as a crash or a queue's limit ends it) at one chosen
// rename, the instant no timing from outside can hit. The program is not
// changed; the C library's rename is wrapped.
//
//   KILL_AT_RENAME=<name>        the new name of the rename, without its directory
//   KILL_AT_RENAME_COUNT=<n>     the n-th rename onto that name (1 when unset)
//   KILL_AT_RENAME_WHEN=before   killed before that rename, else just after it
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int renames_seen = 0;

bool is_the_chosen_rename(const char* to)
{
    const char* name = std::getenv("KILL_AT_RENAME");
    if (name == nullptr || to == nullptr)
        return false;
    const char* slash = std::strrchr(to, '/');
    if (std::strcmp(slash == nullptr ? to : slash + 1, name) != 0)
        return false;
    const char* count = std::getenv("KILL_AT_RENAME_COUNT");
    return ++renames_seen == (count == nullptr ? 1 : std::atoi(count));
}

bool before()
{
    const char* when = std::getenv("KILL_AT_RENAME_WHEN");
    return when != nullptr && std::strcmp(when, "before") == 0;
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const bool chosen = is_the_chosen_rename(to);
    if (chosen && before())
        ::kill(::getpid(), SIGKILL);
    const int result = next(from, to);
    if (chosen)
        ::kill(::getpid(), SIGKILL);
    return result;
}
