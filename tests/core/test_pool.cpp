// The work array and its stack allocator: block positions, release by count
// and to marks, the limits and their fatal reports, and the layout of
// smaller elements inside the words.
#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

// A work array beyond the address range must come back as a failed status;
// the sanitizer's allocator would otherwise stop the process instead.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

using zam::allocmem;
using zam::getmem;
using zam::memstat;

// Fresh pool as the card loop leaves it after allocation: the base request
// of 0 words is open.
void fresh_pool(std::int64_t lcore)
{
    allocmem(lcore);
}

TEST(Pool, BaseRequestAndFirstFreeWord)
{
    fresh_pool(2000000);
    EXPECT_EQ(getmem(0), 1);
    const zam::MemStat stat = memstat();
    EXPECT_EQ(stat.requests, 2);
    EXPECT_EQ(stat.marks, 0);
    EXPECT_EQ(stat.top, 0);
    EXPECT_EQ(stat.length, 2000000);
    EXPECT_EQ(stat.high_water, 0);
    EXPECT_EQ(stat.base_minus_one, -1);
}

TEST(Pool, BlocksFollowEachOther)
{
    fresh_pool(1000);
    EXPECT_EQ(getmem(10), 1);
    EXPECT_EQ(getmem(5), 11);
    EXPECT_EQ(memstat().top, 15);
    EXPECT_EQ(getmem(0), 16);
    // A block reserved after a release starts where the released one did.
    zam::retmem(2);
    EXPECT_EQ(getmem(3), 11);
}

TEST(Pool, ElementRequestsRoundUpToWords)
{
    struct Case {
        const char* name;
        std::function<std::int64_t(std::int64_t)> reserve;
        std::int64_t n;
        std::int64_t words;
    };
    const Case cases[] = {
        {"getimem 3", zam::getimem, 3, 2},   {"getimem 4", zam::getimem, 4, 2},   {"getimem2 1", zam::getimem2, 1, 1},
        {"gethmem 5", zam::gethmem, 5, 2},   {"gethmem 4", zam::gethmem, 4, 1},   {"getbmem 9", zam::getbmem, 9, 2},
        {"getbmem 8", zam::getbmem, 8, 1},   {"getbmem2 17", zam::getbmem2, 17, 3}, {"getbmem 0", zam::getbmem, 0, 0},
        {"getimem 0", zam::getimem, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_pool(100);
        const zam::MemStat before = memstat();
        EXPECT_EQ(c.reserve(c.n), before.top + 1);
        const zam::MemStat after = memstat();
        EXPECT_EQ(after.requests, before.requests + 1); // a request is opened even for 0 words
        EXPECT_EQ(after.top - before.top, c.words);
    }
}

TEST(Pool, ReleaseByCountKeepsTheBaseRequest)
{
    fresh_pool(100);
    getmem(4);
    getmem(4);
    getmem(4);
    ASSERT_EQ(memstat().requests, 4);
    zam::retmem(1000);
    EXPECT_EQ(memstat().requests, 1);
    EXPECT_EQ(getmem(0), 1);
    zam::retmem(0);
    EXPECT_EQ(memstat().requests, 2);
}

TEST(Pool, MarksRestoreTheRequestCount)
{
    fresh_pool(100);
    getmem(2);
    zam::mmark();
    getmem(1);
    getmem(1);
    getmem(1);
    EXPECT_EQ(memstat().marks, 1);
    zam::retmark();
    EXPECT_EQ(memstat().requests, 2);
    EXPECT_EQ(memstat().marks, 0);
    EXPECT_EQ(getmem(0), 3);
    zam::retmem(1);

    // Released below the mark already: the count stays, the mark goes.
    zam::mmark();
    zam::retmem(1);
    zam::retmark();
    EXPECT_EQ(memstat().requests, 1);
    EXPECT_EQ(memstat().marks, 0);

    // No mark at all: nothing changes.
    getmem(5);
    zam::retmark();
    EXPECT_EQ(memstat().requests, 2);
    EXPECT_EQ(memstat().top, 5);
}

TEST(Pool, NestedMarksUnwindInOrder)
{
    fresh_pool(100);
    zam::mmark();
    getmem(1);
    zam::mmark();
    getmem(1);
    getmem(1);
    zam::retmark();
    EXPECT_EQ(memstat().requests, 2);
    zam::retmark();
    EXPECT_EQ(memstat().requests, 1);
}

TEST(Pool, BlockEndingAtTheLastWordIsGranted)
{
    fresh_pool(100);
    EXPECT_EQ(getmem(60), 1);
    EXPECT_EQ(getmem(40), 61);
    EXPECT_EQ(memstat().top, 100);
    EXPECT_EQ(getmem(0), 101); // an empty request still fits
}

TEST(Pool, HighWaterStaysAtThePeak)
{
    fresh_pool(100);
    getmem(30);
    getmem(20);
    zam::retmem(2);
    getmem(10);
    EXPECT_EQ(memstat().high_water, 50);
    EXPECT_EQ(memstat().top, 10);
}

TEST(Pool, AllocationFailures)
{
    // More words than the address range holds, and more than any system has.
    EXPECT_EQ(zam::allocwork(std::int64_t(1) << 61), -1);
    EXPECT_EQ(memstat().length, 0);
    EXPECT_EQ(zam::allocwork(std::int64_t(1) << 58), -1);
    EXPECT_EQ(zam::allocwork(10), 0);
    EXPECT_EQ(zam::freework(), 0);
    EXPECT_EQ(zam::freework(), 1);
    EXPECT_EXIT(allocmem(std::int64_t(1) << 61), testing::ExitedWithCode(1),
                "Error no\\. 1 in allocmem \\*\\*.* Unable to allocate memory parameters:2305843009213693952 0");
}

TEST(PoolDeathTest, OverflowReportsRequestAndWordsNeeded)
{
    fresh_pool(100);
    getmem(60);
    EXPECT_EXIT(
        {
            getmem(30);
            getmem(11);
        },
        testing::ExitedWithCode(1),
        "\\*\\* Error no\\. 1 in getmem \\*\\*\n  memory overflow request no\\., amount needed parameters:4 101\n"
        "(.|\n)*request number=   3 memory marks=  0 last used address=       91\n"
        " high water=       90 total available memory=      100");
}

TEST(PoolDeathTest, RequestLimit)
{
    fresh_pool(100);
    EXPECT_EXIT(
        {
            for (int i = 0; i < 19998; ++i)
                getmem(0);
            if (memstat().requests != 19999)
                std::exit(3);
            getmem(0);
        },
        testing::ExitedWithCode(1),
        // I4 has no room for five digits.
        " number of requests exceeds maximum parameters:20000 20000\n(.|\n)*request number=\\*\\*\\*\\* memory marks=  0 last used address=        1\n");
}

TEST(PoolDeathTest, MarkLimit)
{
    fresh_pool(100);
    getmem(1);
    EXPECT_EXIT(
        {
            for (int i = 0; i < 100; ++i)
                zam::mmark();
            zam::mmark();
        },
        testing::ExitedWithCode(1), "Error no\\. 1 in mmark \\*\\*\n too many marks, max=100 parameters:101 2\n");
}

TEST(PoolDeathTest, NegativeSizesAreRefused)
{
    fresh_pool(100);
    getmem(10);
    EXPECT_EXIT(getmem(-5), testing::ExitedWithCode(1), "in getmem \\*\\*\n negative request size parameters:-5 3");
    EXPECT_EXIT(zam::getimem(-4), testing::ExitedWithCode(1), "negative request size parameters:-2 3");
    EXPECT_EXIT(zam::retmem(-1), testing::ExitedWithCode(1), "in retmem \\*\\*\n negative release count parameters:-1 2");
    // By the rounding rule getimem(-1) forms one word (an odd count adds one).
    EXPECT_EQ(zam::getimem(-1), 11);
    EXPECT_EQ(memstat().top, 11);
}

TEST(PoolViews, ElementsArePackedFromTheFirstByteInMemoryOrder)
{
    fresh_pool(16);
    const std::int64_t block = getmem(2);
    const zam::I4View ints = zam::i4view(block, 4);
    for (std::int64_t k = 1; k <= 4; ++k)
        ints.set(k, std::int32_t(0x01020304 * k));
    // Element k occupies bytes 4(k-1)+1 .. 4k of the block.
    const zam::ByteView bytes = zam::byteview(block, 16);
    for (std::int64_t k = 1; k <= 4; ++k) {
        const std::int32_t value = std::int32_t(0x01020304 * k);
        unsigned char expected[4];
        std::memcpy(expected, &value, 4);
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(static_cast<unsigned char>(bytes.get(4 * (k - 1) + b + 1)), expected[b]);
    }
    // A real written into word 2 is seen by the integer view as elements 3 and 4.
    zam::work_span(block + 1, 1)[0] = 1.0;
    std::uint64_t bits = 0x3FF0000000000000ull;
    std::int32_t halves[2];
    std::memcpy(halves, &bits, 8);
    EXPECT_EQ(ints.get(3), halves[0]);
    EXPECT_EQ(ints.get(4), halves[1]);

    const zam::I2View shorts = zam::i2view(block, 8);
    shorts.set(8, -2);
    EXPECT_EQ(shorts.get(8), -2);
    EXPECT_EQ(bytes.get(15), -2); // the low byte of -2, on this little-endian layout
    EXPECT_EQ(bytes.get(16), -1);

    std::int32_t value = 0;
    zam::isetelem(ints, 2, -77);
    zam::igetelem(ints, 2, value);
    EXPECT_EQ(value, -77);
}

TEST(PoolViews, NamesTakeOneWordEach)
{
    fresh_pool(16);
    const std::int64_t block = getmem(3);
    const zam::NameView names = zam::nameview(block, 3);
    names.set(1, "c");
    names.set(2, "longername");
    names.set(3, "h1      ");
    EXPECT_EQ(names.get(1), "c       ");
    EXPECT_EQ(names.get(2), "longerna");
    EXPECT_EQ(names.get(3), "h1      ");
    const zam::ByteView bytes = zam::byteview(block + 1, 8);
    EXPECT_EQ(bytes.get(1), 'l');
    EXPECT_EQ(bytes.get(8), 'a');
}

TEST(PoolViews, RealSpanCoversItsWords)
{
    fresh_pool(16);
    const std::int64_t block = getmem(4);
    const std::span<double> words = zam::work_span(block, 4);
    ASSERT_EQ(words.size(), 4u);
    words[3] = 2.5;
    EXPECT_EQ(zam::work_span(block + 3, 1)[0], 2.5);
    EXPECT_TRUE(zam::work_span(17, 0).empty()); // the empty view just past the end
}

TEST(PoolViewsDeathTest, ViewsStayInsideTheWorkArray)
{
    fresh_pool(16);
    EXPECT_EXIT(zam::work_span(10, 8), testing::ExitedWithCode(1), "view outside the work array parameters:10 8");
    EXPECT_EXIT(zam::work_span(0, 1), testing::ExitedWithCode(1), "view outside the work array");
    EXPECT_EXIT(zam::i4view(16, 3), testing::ExitedWithCode(1), "view outside the work array parameters:16 3");
    EXPECT_EXIT(zam::byteview(16, 9), testing::ExitedWithCode(1), "view outside the work array");
    EXPECT_EXIT(zam::nameview(1, -1), testing::ExitedWithCode(1), "view outside the work array");
    // The last word of the array is reachable by every view.
    EXPECT_EQ(zam::i4view(16, 2).size(), 2);
    EXPECT_EQ(zam::byteview(16, 8).size(), 8);
#ifndef NDEBUG
    const zam::I4View ints = zam::i4view(1, 3);
    EXPECT_EXIT(ints.get(4), testing::ExitedWithCode(1), "element index out of range parameters:4 3");
    EXPECT_EXIT(ints.set(0, 1), testing::ExitedWithCode(1), "element index out of range parameters:0 3");
#endif
}

} // namespace
