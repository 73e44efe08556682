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

TEST(MachineMemory, DefaultIsHalfTheTightestLimitWithinItsBounds)
{
    constexpr std::int64_t gib = std::int64_t(1) << 30;
    const struct {
        const char* name;
        zam::MemoryLimits limits;
        std::int64_t words;
    } cases[] = {
        {"nothing known", {}, zam::smallest_default_words},
        {"workstation", {24 * gib, std::nullopt, std::nullopt, std::nullopt}, zam::largest_default_words},
        {"address-space limit", {24 * gib, 8 * gib, std::nullopt, std::nullopt}, 8 * gib / 16},
        {"data limit", {24 * gib, 8 * gib, 4 * gib, std::nullopt}, 4 * gib / 16},
        {"control group", {24 * gib, std::nullopt, std::nullopt, 2 * gib}, 2 * gib / 16},
        {"tiny machine", {16 * 1024 * 1024, std::nullopt, std::nullopt, std::nullopt}, zam::smallest_default_words},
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
    if (const auto usable = zam::usable_memory_bytes(here); usable && *usable >= 4 * zam::smallest_default_words * 8)
        EXPECT_LE(words * 8, *usable / 2);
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
