/*
 * Allows four-lane kernels when a processor test, made once and kept, succeeds and the shared
 * count of living PortableOnly objects is zero; counting, unlike a flag, lets holders overlap.
 */
#include "core/lanes.hpp"

#include <atomic>

namespace zam::lanes {

namespace {

std::atomic<int> portable_holders{0};

bool cpu_has_wide()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = wide_build && __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

} // namespace

bool wide()
{
    return cpu_has_wide() && portable_holders.load(std::memory_order_relaxed) == 0;
}

PortableOnly::PortableOnly() { portable_holders.fetch_add(1, std::memory_order_relaxed); }

PortableOnly::~PortableOnly() { portable_holders.fetch_sub(1, std::memory_order_relaxed); }

} // namespace zam::lanes
