// The memory limits of the process and the default work array sized from
// them; the count edit that keeps a ten-digit work array readable.
#include "core/format.hpp"
#include "core/machine_memory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(MachineMemory, CgroupLimitTexts)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"max\n", std::nullopt},                 // v2 without a limit
        {"9223372036854771712\n", std::nullopt}, // v1 without a limit
        {"8589934592\n", 8589934592},
        {"1073741824", 1073741824},
        {"", std::nullopt},
        {"12k", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zam::cgroup_limit_value(c.text), c.value);
    }
}

// Half of what the tightest limit leaves beside 64 MiB for the program and
// 136 MiB for each BLAS thread (its 128 MiB buffer and its stack).
TEST(MachineMemory, DefaultIsHalfOfWhatTheTightestLimitLeaves)
{
    constexpr std::int64_t gib = std::int64_t(1) << 30;
    constexpr std::int64_t mib = std::int64_t(1) << 20;
    const struct {
        const char* name;
        zam::MemoryLimits limits;
        std::int64_t words;
    } cases[] = {
        {"nothing known", {}, 2000000},
        {"workstation", {24 * gib, std::nullopt, std::nullopt, std::nullopt}, 1000000000},
        // (8 GiB - 200 MiB) / 16
        {"address-space limit", {24 * gib, 8 * gib, std::nullopt, std::nullopt}, 523763712},
        {"data limit", {24 * gib, 8 * gib, 4 * gib, std::nullopt}, 255328256},
        {"control group", {24 * gib, std::nullopt, std::nullopt, 2 * gib}, 121110528},
        // (1 GiB - 64 MiB - 2 x 136 MiB) / 16
        {"two BLAS threads", {24 * gib, gib, std::nullopt, std::nullopt, 2}, 45088768},
        // ulimit -v 300000: (307,200,000 - 209,715,200) / 16
        {"300,000 kB", {24 * gib, 300000 * 1024, std::nullopt, std::nullopt}, 6092800},
        {"limit below the room", {24 * gib, 150 * mib, std::nullopt, std::nullopt}, 2000000},
        {"tiny machine", {16 * mib, std::nullopt, std::nullopt, std::nullopt}, 2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zam::default_work_words(c.limits), c.words);
    }
    // This machine: within the bounds, and under what the process may have.
    const zam::MemoryLimits here = zam::memory_limits();
    const std::int64_t words = zam::default_work_words(here);
    EXPECT_GE(words, zam::smallest_default_words);
    EXPECT_LE(words, zam::largest_default_words);
    if (const auto usable = zam::usable_memory_bytes(here); usable && *usable >= 4 * zam::smallest_default_words * 8) {
        EXPECT_LE(words * 8, *usable / 2);
    }
}

TEST(MachineMemory, AvailableMemoryAndTheShareOfOneRun)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> bytes;
    } texts[] = {
        {"MemTotal:       24678068 kB\nMemFree:        17892280 kB\nMemAvailable:   21228764 kB\n",
         std::int64_t(21228764) * 1024},
        {"MemTotal:       24678068 kB\nMemFree:        17892280 kB\n", std::nullopt}, // before Linux 3.14
        {"MemAvailable:   12 MB\n", std::nullopt},
        {"MemAvailableX:  12 kB\n", std::nullopt},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(zam::meminfo_available(t.text), t.bytes);
    }
    // One run per core, each seeing the same available memory, keeps at
    // most its core's share: 8 GiB on 16 cores, 512 MiB each.
    EXPECT_EQ(zam::resident_share_words(std::int64_t(8) << 30, 16), (std::int64_t(512) << 20) / 8);
    EXPECT_EQ(zam::resident_share_words(std::int64_t(8) << 30, 0), (std::int64_t(1) << 30));
    EXPECT_EQ(zam::resident_share_words(std::nullopt, 16), 0);
    EXPECT_EQ(zam::resident_share_words(0, 16), 0);
}

TEST(MachineMemory, CountEditWidensInsteadOfAsterisks)
{
    EXPECT_EQ(zam::io::edit_count(2000000, 9), "  2000000");
    EXPECT_EQ(zam::io::edit_count(999999999, 9), "999999999");
    EXPECT_EQ(zam::io::edit_count(2000000000, 9), "2000000000");
    EXPECT_EQ(zam::io::fstr("('total available memory=',A)", zam::io::edit_count(1000000000, 9)),
              "total available memory=1000000000");
}

} // namespace
