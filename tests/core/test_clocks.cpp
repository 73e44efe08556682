// Clocks, dates, the run-time random generator and the message buffer.
#include "core/clocks.hpp"

#include "core/messages.hpp"
#include "core/units.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the date texts, the weekday rule, the two timers, the random generator and the message
// buffer through their public calls. The generator and the buffer are state of the whole process,
// so the tests reseed the one and the Messages fixture clears the other before they rely on it.
// Tests that print go through a numbered unit into a file below core_clocks and read that file
// back line by line.
std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("core_clocks", name, true);
}

using zamtest::read_lines;

std::tm local_time(int year, int month, int day, int hour, int minute, int second)
{
    // The weekday field stays 0, which means Sunday, so the "Fri" or "Wed" expected below can only
    // come from the date itself.
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: March 2025 is stored as 125 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(Clocks, DateLayout)
{
    struct Case {
        std::tm time;
        const char* text;
    };
    const Case cases[] = {
        {local_time(2025, 3, 7, 9, 5, 3), "Fri Mar  7  9: 5: 3 2025"},
        {local_time(2026, 12, 16, 21, 15, 29), "Wed Dec 16 21:15:29 2026"},
        {local_time(2000, 1, 1, 0, 0, 0), "Sat Jan  1  0: 0: 0 2000"},
        {local_time(2024, 2, 29, 23, 59, 59), "Thu Feb 29 23:59:59 2024"},
        {local_time(2023, 2, 29, 12, 0, 0), "??? Feb 29 12: 0: 0 2023"}, // no such day
        {local_time(2023, 13, 1, 12, 0, 0), "??? ???  1 12: 0: 0 2023"}, // no such month
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::datestr_at(c.time), c.text);
}

TEST(Clocks, CurrentDateMatchesTheSystemClock)
{
    const std::string first = zam::datestr();
    const std::string second = zam::datestr2();
    ASSERT_EQ(first.size(), 24u);
    // The tens place may be a blank. Seconds may start with 6, since a leap second is reported as
    // 60.
    const std::regex layout("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 1-3]\\d [ 12]\\d:[ 1-5]\\d:[ 1-6]\\d \\d{4}");
    EXPECT_TRUE(std::regex_match(first, layout)) << first;
    EXPECT_TRUE(std::regex_match(second, layout)) << second;
    // The weekday agrees with the system's own calendar.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Room for a three-letter name and the closing null, which is what %a gives in the C locale.
    char expected[4];
    std::strftime(expected, sizeof expected, "%a", &local);
    EXPECT_EQ(zam::weekday(local.tm_mon + 1, local.tm_mday, local.tm_year + 1900), expected);
}

TEST(Clocks, WeekdayOfGregorianDates)
{
    // Reference weekdays from Python's datetime (proleptic Gregorian).
    struct Case {
        int month, day, year;
        const char* name;
    };
    const Case cases[] = {
        {2, 29, 2024, "Thu"}, {2, 29, 2023, "???"}, {13, 1, 2024, "???"}, {1, 0, 2024, "???"},
        {0, 1, 2024, "???"},  {4, 31, 2024, "???"}, {4, 30, 2024, "Tue"}, {1, 1, 2000, "Sat"},
        {12, 31, 1999, "Fri"}, {2, 29, 2000, "Tue"}, {2, 29, 1900, "???"}, {2, 29, 1600, "Tue"},
        {2, 29, 2400, "Tue"}, {7, 4, 1776, "Thu"},  {1, 1, 1970, "Thu"},  {1, 1, 1, "Mon"},
        {12, 31, 9999, "Fri"}, {12, 16, 2026, "Wed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::weekday(c.month, c.day, c.year), c.name) << c.year << "-" << c.month << "-" << c.day;
}

// The child reports through its exit status, and the line it prints shows the measured times if
// the check fails. The 200 ms sleep may count as 0.19 to 5 s of wall time, which leaves room for
// timer rounding and a busy machine.
TEST(ClocksDeathTest, WallTimeGrowsWhileCpuTimeRests)
{
    // Measured in a forked child: it runs one thread, so the idle helper
    // threads of the linear-algebra library cannot add CPU time.
    EXPECT_EXIT(
        {
            const double wall0 = zam::walltime();
            const double cpu0 = zam::cputime();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double wall1 = zam::walltime();
            const double cpu1 = zam::cputime();
            std::fprintf(stderr, "wall %.3f cpu %.3f\n", wall1 - wall0, cpu1 - cpu0);
            const bool wall_grew = wall1 - wall0 >= 0.19 && wall1 - wall0 < 5.0 && zam::walltime() >= wall1;
            const bool cpu_rested = cpu1 >= cpu0 && cpu1 - cpu0 < 0.1;
            std::exit(wall_grew && cpu_rested ? 0 : 1);
        },
        testing::ExitedWithCode(0), "wall");

    // Busy work shows up as CPU time.
    volatile double sink = 0;
    const double cpu2 = zam::cputime();
    // The loop ends only once the process has used 0.05 s of CPU time; the volatile sink keeps its
    // body from being optimized away.
    while (zam::cputime() - cpu2 < 0.05)
        sink = sink + 1.0;
    EXPECT_GE(zam::cputime() - cpu2, 0.05);
}

TEST(Clocks, RandomSeed)
{
    // A zero seed is replaced, through the reference, by the process id; a nonzero seed such as 17
    // comes back unchanged.
    std::int32_t seed = 0;
    zam::randseed(seed);
    EXPECT_EQ(seed, std::int32_t(getpid()));

    seed = 17;
    zam::randseed(seed);
    EXPECT_EQ(seed, 17);
    const auto first = zam::runtime_rng()();
    const auto next = zam::runtime_rng()();
    // Seeding again with 17 restarts the sequence, so the same two numbers must follow in the same
    // order.
    zam::randseed(seed);
    EXPECT_EQ(zam::runtime_rng()(), first);
    EXPECT_EQ(zam::runtime_rng()(), next);
    seed = 18;
    zam::randseed(seed);
    EXPECT_NE(zam::runtime_rng()(), first);
}

class Messages : public testing::Test {
protected:
    void SetUp() override { zam::msgclear(); }
};

TEST_F(Messages, AddSeparatesByLineFeedsAndTrims)
{
    zam::msgadd("   ");
    EXPECT_EQ(zam::message_buffer().text, ""); // a blank text on a blank buffer adds nothing
    zam::msgadd("first message   ");
    // Only trailing blanks are cut: the leading blank of " second" survives after the line feed.
    zam::msgadd(" second");
    EXPECT_EQ(zam::message_buffer().text, "first message\n second");
    zam::msgclear();
    EXPECT_EQ(zam::message_buffer().text, "");
}

TEST_F(Messages, LimitOf9999Characters)
{
    // A text is taken only if the old length plus its own stays below 9999, and the joining line
    // feed is not counted. So 5000 + 4998 = 9998 passes, and the buffer then holds 9999
    // characters.
    zam::msgadd(std::string(5000, 'a'));
    zam::msgadd(std::string(4999, 'b') + "   "); // 5000 + 4999 reaches 9999: dropped
    EXPECT_EQ(zam::message_buffer().text.size(), 5000u);
    zam::msgadd(std::string(4998, 'c')); // 9998: taken, with its line feed
    EXPECT_EQ(zam::message_buffer().text.size(), 9999u);
    EXPECT_EQ(zam::message_buffer().text[5000], '\n');
    // 9999 + 0 reaches the limit as well, so not even a line feed is added.
    zam::msgadd("");
    EXPECT_EQ(zam::message_buffer().text.size(), 9999u);

    zam::msgclear();
    zam::msgadd(std::string(9999, 'x')); // alone it is already too long
    EXPECT_EQ(zam::message_buffer().text, "");
    zam::msgadd(std::string(9998, 'x'));
    EXPECT_EQ(zam::message_buffer().text.size(), 9998u);
}

TEST_F(Messages, PrintUnderTitle)
{
    const std::string path = scratch_path("messages.out");
    zam::io::open_unit(22, path, zam::io::Status::Replace);
    zam::msgprint(22, "Parallel startup:"); // blank buffer: nothing, not even the title
    zam::msgadd("one");
    zam::msgadd("two");
    zam::msgprint(22, "ZAM Fatal Error:");
    zam::msgprint2(22, "again");
    zam::io::close_unit(22);
    // Each print writes a blank line, the title, another blank line and the messages, five lines
    // here. The first call adds none, so the file has ten.
    const std::vector<std::string> expected = {"", "ZAM Fatal Error:", "", "one", "two", "", "again", "", "one", "two"};
    EXPECT_EQ(read_lines(path), expected);
    EXPECT_EQ(zam::message_buffer().text, "one\ntwo"); // printing leaves it
}

TEST(Clocks, FlushUnitHandsOutputToTheFile)
{
    const std::string path = scratch_path("flush.out");
    zam::io::open_unit(23, path, zam::io::Status::Replace);
    zam::io::write_line(23, "progress line");
    zam::flushunit(23);
    // The unit is still open here, so closing it cannot be what brought the line into the file.
    EXPECT_EQ(read_lines(path), std::vector<std::string>{"progress line"});
    zam::io::close_unit(23);
    zam::flushunit(23); // not open: nothing to do, no failure
}

} // namespace
