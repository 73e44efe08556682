// Clocks, dates and small run-time services: the elapsed wall-clock and CPU
// seconds that every module times its steps with, the date text of banners
// and reports, the seeding of the run-time random-number generator, and the
// flush request for an output unit.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>

namespace zam {

// Origin of walltime (module-wide), fixed by its first call.
struct WallClock {
    bool started = false;
    std::chrono::steady_clock::time_point origin{};
};

WallClock& wall_clock();

// Elapsed wall-clock seconds since the first call in the process.
double walltime();
// User plus system CPU seconds of the process; 0 when unavailable.
double cputime();

// Adds the CPU seconds of its lifetime to a timer of the caller.
class CpuStopwatch {
public:
    explicit CpuStopwatch(double& sum) : sum_(sum), start_(cputime()) {}
    ~CpuStopwatch() { sum_ += cputime() - start_; }
    CpuStopwatch(const CpuStopwatch&) = delete;
    CpuStopwatch& operator=(const CpuStopwatch&) = delete;

private:
    double& sum_;
    double start_;
};

// Current local date and time, 24 characters: "Www Mmm dd hh:mm:ss yyyy",
// single-digit fields padded with a blank. datestr2 is the same service under
// a second name: callers take two dates by calling datestr, then datestr2.
std::string datestr();
std::string datestr2();
// The same layout for a given local time (fields of std::tm).
std::string datestr_at(const std::tm& local);

// Weekday name (three letters) of a Gregorian date, "???" for a month outside
// 1..12 or a day outside the month.
std::string weekday(int month, int day, int year);

// The run-time random-number generator (module-wide).
std::mt19937& runtime_rng();
// Seeds it; a seed of 0 is replaced by the process id, which is returned.
void randseed(std::int32_t& seed);

// Hands the buffered output of a unit to its file; never fails.
void flushunit(int unit);

} // namespace zam
