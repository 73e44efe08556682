// Run options of the cpu card and their start-up defaults: the `cpuopt` data
// area that the integral set-ups read, and the named integers of the card.
#pragma once

#include <cstdint>

namespace zam {

// `cpuopt` (module-wide), in this order: integers per 8-byte word, accurate
// decimal digits of a double, cache size for the integral blocking, memory
// request in words.
struct CpuOpt {
    std::int32_t ints = 2;
    std::int32_t accu = 15;
    std::int32_t cach = 16384;
    std::int32_t memr = 32000000;
};

CpuOpt& cpuopt();

// Resets cpuopt to its defaults and publishes ints, double, accu, cach,
// memr and nslv (0: this build has no slave processes). Runs once at
// start-up, before defparms, which reads accu.
void cpudefs();

} // namespace zam
