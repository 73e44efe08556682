// The memory limits of the process and the default work array sized from
// them; the count edit that keeps a ten-digit work array readable.
#include "core/format.hpp"
#include "core/machine_memory.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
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

// The process's mapped bytes (VmSize of /proc/self/status).
std::int64_t mapped_bytes()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmSize:"))
            return std::stoll(line.substr(7)) * 1024;
    return -1;
}

constexpr std::int64_t mib = 1 << 20;

// Exits 0 where, under a limit 256 MiB above the process's mappings, the
// room is within those 256 MiB and a mapping of 64 MiB takes 64 MiB of it.
[[noreturn]] void room_under_a_limit()
{
    const rlimit limit{rlim_t(mapped_bytes() + 256 * mib), RLIM_INFINITY};
    if (mapped_bytes() < 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::exit(2);
    const std::int64_t before = zam::heap_room_bytes().value_or(-1);
    void* block = mmap(nullptr, std::size_t(64 * mib), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const std::int64_t after = zam::heap_room_bytes().value_or(-1);
    const bool held =
        before > 192 * mib && before <= 256 * mib && block != MAP_FAILED && std::abs(before - after - 64 * mib) < 4 * mib;
    std::exit(held ? 0 : 1);
}

// Under an address-space limit the room beside what the process holds is
// the limit less its mappings, and a new mapping takes its size of it.
// (In a child: the limit stays there.)
TEST(MachineMemory, HeapRoomIsWhatTheAddressSpaceLimitLeaves)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than this limit";
#endif
    if (const std::optional<std::int64_t> room = zam::heap_room_bytes(); room && *room < 1024 * mib)
        GTEST_SKIP() << "this process's limits leave only " << *room / mib << " MiB";
    EXPECT_EXIT(room_under_a_limit(), ::testing::ExitedWithCode(0), "");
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
