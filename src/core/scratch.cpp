// The table of scratch files removed at the end of the process (scratch.hpp).
// Slots are plain arrays with atomic states: constant-initialised, with no
// destructor, so no order of exit handlers can find them destroyed, and
// readable from a signal handler without a lock.
#include "core/scratch.hpp"

#include "core/errors.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include <sys/types.h>
#include <unistd.h>

namespace zam {

namespace {

enum SlotState : int { free_slot = 0, filling = 1, live = 2 };

struct ScratchSlot {
    std::atomic<int> state{free_slot};
    pid_t owner = 0;
    char path[scratch_path_max + 1] = {};
};

struct ScratchTable {
    ScratchSlot slots[scratch_capacity];
    std::atomic<bool> hooked{false};
};

// Trivially destructible, so never torn down at exit.
constinit ScratchTable table;
static_assert(std::is_trivially_destructible_v<ScratchSlot>);

// Writers (registration from the run's threads) take turns; the removal does
// not wait for them, since a signal may arrive while one holds the lock.
std::mutex& writers()
{
    static constinit std::mutex m;
    return m;
}

bool same_path(const ScratchSlot& slot, std::string_view path)
{
    return std::strlen(slot.path) == path.size() && std::memcmp(slot.path, path.data(), path.size()) == 0;
}

void remove_at_exit() { remove_scratch(); }

} // namespace

void register_scratch(std::string_view path)
{
    if (path.empty())
        return;
    if (path.size() > scratch_path_max || path.find('\0') != std::string_view::npos)
        fatalerr(1, "register_scratch", "scratch file name too long or not a path: " + std::string(path.substr(0, 200)),
                 std::int64_t(path.size()), std::int64_t(scratch_path_max));
    const pid_t me = ::getpid();
    {
        std::lock_guard lock(writers());
        if (!table.hooked.exchange(true))
            std::atexit(remove_at_exit);
        ScratchSlot* empty = nullptr;
        for (ScratchSlot& slot : table.slots) {
            const int state = slot.state.load(std::memory_order_acquire);
            if (state == live && slot.owner == me && same_path(slot, path))
                return;
            if (!empty && (state == free_slot || (state == live && slot.owner != me)))
                empty = &slot; // a slot of a parent process before fork is this child's to reuse
        }
        if (empty) {
            empty->state.store(filling, std::memory_order_relaxed);
            std::memcpy(empty->path, path.data(), path.size());
            empty->path[path.size()] = '\0';
            empty->owner = me;
            empty->state.store(live, std::memory_order_release);
            return;
        }
    }
    fatalerr(1, "register_scratch", "too many scratch files open at once", std::int64_t(scratch_capacity), 0);
}

void forget_scratch(std::string_view path)
{
    const pid_t me = ::getpid();
    std::lock_guard lock(writers());
    for (ScratchSlot& slot : table.slots)
        if (slot.state.load(std::memory_order_acquire) == live && slot.owner == me && same_path(slot, path))
            slot.state.store(free_slot, std::memory_order_release);
}

bool scratch_registered(std::string_view path)
{
    const pid_t me = ::getpid();
    std::lock_guard lock(writers());
    for (const ScratchSlot& slot : table.slots)
        if (slot.state.load(std::memory_order_acquire) == live && slot.owner == me && same_path(slot, path))
            return true;
    return false;
}

void remove_scratch() noexcept
{
    const pid_t me = ::getpid();
    for (ScratchSlot& slot : table.slots) {
        int expected = live;
        if (slot.owner != me || slot.state.load(std::memory_order_acquire) != live)
            continue;
        // Claimed first, so that a signal arriving during an exit-time
        // removal (or the reverse) deletes each file once.
        if (slot.state.compare_exchange_strong(expected, filling, std::memory_order_acq_rel)) {
            ::unlink(slot.path);
            slot.state.store(free_slot, std::memory_order_release);
        }
    }
}

} // namespace zam
