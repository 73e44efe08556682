// Clocks, dates and run-time services (see clocks.hpp). Owns the origin of
// the wall clock and the run-time random-number generator.
#include "core/clocks.hpp"

#include "core/format.hpp"
#include "core/units.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace zam {

WallClock& wall_clock()
{
    static WallClock clock;
    return clock;
}

// The monotonic clock counts 64-bit nanoseconds and cannot wrap within any
// run, so no wrap correction is kept.
double walltime()
{
    WallClock& clock = wall_clock();
    const auto now = std::chrono::steady_clock::now();
    if (!clock.started) {
        clock.started = true;
        clock.origin = now;
    }
    return std::chrono::duration<double>(now - clock.origin).count();
}

double cputime()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0.0;
    // Single precision is the documented resolution of this clock; timing
    // lines print minutes with two decimals, far above its rounding.
    const float user = float(usage.ru_utime.tv_sec) + float(usage.ru_utime.tv_usec) / 1.0e6f;
    const float system = float(usage.ru_stime.tv_sec) + float(usage.ru_stime.tv_usec) / 1.0e6f;
    return double(user + system);
}

namespace {

constexpr std::array<const char*, 7> weekday_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool leap_year(std::int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int month_length(int month, std::int64_t year)
{
    static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : lengths[month - 1];
}

// Days from 1 January 1970 in the proleptic Gregorian calendar (valid for
// any year, before and after the epoch).
std::int64_t days_from_civil(std::int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

} // namespace

std::string weekday(int month, int day, int year)
{
    if (month < 1 || month > 12 || day < 1 || day > month_length(month, year))
        return "???";
    // 1 January 1970 was a Thursday.
    const std::int64_t days = days_from_civil(year, month, day);
    const std::int64_t index = ((days % 7) + 7 + 4) % 7;
    return weekday_names[std::size_t(index)];
}

std::string datestr_at(const std::tm& local)
{
    const int year = local.tm_year + 1900;
    const int month = local.tm_mon + 1;
    const std::string month_name = month >= 1 && month <= 12 ? month_names[std::size_t(month - 1)] : "???";
    return io::fstr("(A3,1X,A3,1X,I2,1X,I2,':',I2,':',I2,1X,I4)", weekday(month, local.tm_mday, year), month_name,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, year);
}

std::string datestr()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return datestr_at(local);
}

std::string datestr2()
{
    return datestr();
}

std::mt19937& runtime_rng()
{
    static std::mt19937 generator;
    return generator;
}

void randseed(std::int32_t& seed)
{
    if (seed == 0)
        seed = std::int32_t(getpid());
    // Every word of the generator's seed material is the seed itself.
    const std::vector<std::uint32_t> material(std::mt19937::state_size, std::uint32_t(seed));
    std::seed_seq sequence(material.begin(), material.end());
    runtime_rng().seed(sequence);
}

void flushunit(int unit)
{
    try {
        io::flush_unit(unit);
    } catch (const std::exception&) {
        // A unit that is not open has nothing to flush.
    }
}

} // namespace zam
