// Run options of the deck: the cpu card (machine word sizes and cache), the
// calc card (job parameters), the memory cards mem= and %mem (work-array
// size), their start-up defaults, and the `cpuopt` data area that the
// integral set-ups read.
//
// Every value goes to the named-parameter store. Named integers are 4-byte
// values, so a card value that does not fit one ends the run instead of
// being published wrong; memory sizes are counted in 64 bits until then.
#pragma once

#include <cstdint>
#include <string>

namespace zam {

// `cpuopt` (module-wide), in this order: integers per 8-byte word, accurate
// decimal digits of a double, cache size for the integral blocking, memory
// request in words.
//
// The named integers ints, accu, cach and memr always hold the same values
// as these words, so that a module may read either. In particular `ints` is
// the number of integers per 8-byte word (the cpu card's ints option gives
// the bytes of an integer, from which the word is derived).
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

// The cpu card: options ints, accu, cach, memr, doub (one integer each).
// ints and doub are the bytes of an integer and of a double; memr below 2000
// counts in millions of words. An ints value below 1, or sizes that leave
// less than one integer per word, are fatal.
void cpucard(int unit);

// The calc card: options time (real), chec (switch), meth (text: abin,
// molm, semi or dft; anything else is fatal "unknown option"), prec and dire
// (integers). meth is reset to "abin" at every calc card.
void jobparam(int unit);

// A memory card (mem= or %mem): options mem, %mem, core, disk (one integer
// each). mem and %mem up to 2000 count in millions of words, above it in
// words; 0 keeps the current request. core below 2000 counts in millions of
// words; disk is cut to 1,000,000. Changes lcore, incore and indisk in
// place and returns the new lcore, which includes the in-core integral area
// (lcore = request + incore). Negative values, and an lcore beyond a 4-byte
// integer, are fatal.
// store_chosen becomes true when the card gives core or disk (core=0
// included: the deck then chose full-direct work); it is never reset.
// reading becomes how the card's sizes were read ("mem=4000 read as 4000
// words", "mem=10 read as 10 million words, core=40 read as 40 million
// words"), for the report's memory line; a card that gives neither mem nor
// core leaves it.
std::int64_t memopt(int unit, std::int64_t& lcore, std::int64_t& incore, std::int64_t& indisk,
                    bool& store_chosen, std::string& reading);

} // namespace zam
