// Arrays of row pointers: shapes, resizes that keep their leading values,
// and a heap that fails at every possible request, which shows that a
// failed allocation or resize leaves nothing behind.
#include "zamgrid/arrays.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

namespace {

using namespace zamgrid;

// Counts the live blocks of the helpers; the request numbered fail_at
// (from 1) fails.
struct TrackingHeap {
    static inline std::set<void*> live;
    static inline long requests = 0;
    static inline long fail_at = 0;

    static bool fails() { return ++requests == fail_at; }
    static void* allocate(std::size_t bytes)
    {
        if (fails())
            return nullptr;
        void* block = std::malloc(bytes);
        live.insert(block);
        return block;
    }
    static void* reallocate(void* block, std::size_t bytes)
    {
        if (fails())
            return nullptr;
        if (block != nullptr)
            live.erase(block);
        void* moved = std::realloc(block, bytes);
        live.insert(moved);
        return moved;
    }
    static void release(void* block)
    {
        EXPECT_EQ(live.erase(block), 1u) << "released a block the helpers did not hand out";
        std::free(block);
    }
};

class Arrays : public testing::Test {
protected:
    void SetUp() override
    {
        TrackingHeap::live.clear();
        TrackingHeap::requests = 0;
        TrackingHeap::fail_at = 0;
        set_array_heap({TrackingHeap::allocate, TrackingHeap::reallocate, TrackingHeap::release});
    }
    void TearDown() override { set_array_heap({}); }
};

TEST_F(Arrays, ShapesAndReleaseOfPartlyBuiltArrays)
{
    double** empty = alloc_dmat(0, 5);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(TrackingHeap::live.size(), 1u); // the pointer block alone
    free_dmat(empty, 0);

    double** tri = alloc_trimat(4);
    ASSERT_NE(tri, nullptr);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j)
            tri[i][j] = 10 * i + j; // every row holds i + 1 values (sanitizers see an overrun)
    EXPECT_EQ(tri[3][3], 33.0);
    EXPECT_EQ(resize_trimat(tri, 4, 4), tri);
    free_ptrs(tri, 4);

    // Later rows released by hand: only the non-null rows are released.
    double** a = alloc_dmat(4, 3);
    ASSERT_NE(a, nullptr);
    for (int r : {2, 3}) {
        TrackingHeap::release(a[r]);
        a[r] = nullptr;
    }
    free_dmat(a, 4);
    free_dmat(nullptr, 3);
    free_ptrs(nullptr, 3);
    free_dmat3(nullptr, 2, 2);
    EXPECT_TRUE(TrackingHeap::live.empty());
}

TEST_F(Arrays, ResizesKeepLeadingValues)
{
    double** a = alloc_dmat(3, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            a[r][c] = r + 0.5 * c;
    a = resize_dmat(a, 5, 4, 3);
    ASSERT_NE(a, nullptr);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(a[r][0], r);
        EXPECT_EQ(a[r][1], r + 0.5);
    }
    for (int r = 0; r < 5; ++r)
        a[r][3] = -1.0; // every row has 4 elements now
    EXPECT_EQ(TrackingHeap::live.size(), 6u);
    a = resize_dmat(a, 2, 4, 5); // rows 2, 3 and 4 go
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(TrackingHeap::live.size(), 3u);
    EXPECT_EQ(a[1][1], 1.5);
    free_dmat(a, 2);

    int*** p = alloc_imat3(2, 2, 2);
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                p[k][r][c] = 100 * k + 10 * r + c;
    p = resize_imat3(p, 3, 3, 3, 2, 2);
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(p[k][r][c], 100 * k + 10 * r + c);
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r)
            p[k][r][2] = 7; // new planes, rows and columns all exist
    free_imat3(p, 3, 3);

    double** t = alloc_trimat(2);
    t[1][1] = 4.0;
    t = resize_trimat(t, 5, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[1][1], 4.0);
    t[4][4] = 1.0;
    t = resize_trimat(t, 1, 5);
    ASSERT_NE(t, nullptr);
    free_ptrs(t, 1);
    EXPECT_TRUE(TrackingHeap::live.empty());
}

// Every operation is run once with each of its heap requests failing in
// turn: the result is null and no block stays on the heap, whatever was
// built or resized before the failure.
TEST_F(Arrays, AFailingRequestLeavesNothingBehind)
{
    struct Case {
        const char* name;
        std::function<bool()> run; // true when the operation succeeded (and released its result)
    };
    const auto prepared_dmat = [] {
        const long saved = TrackingHeap::fail_at;
        TrackingHeap::fail_at = 0;
        double** a = alloc_dmat(3, 2);
        TrackingHeap::fail_at = saved;
        return a;
    };
    const Case cases[] = {
        {"alloc_dmat", [] { double** a = alloc_dmat(4, 3); free_dmat(a, 4); return a != nullptr; }},
        {"alloc_imat3", [] { int*** a = alloc_imat3(3, 2, 2); free_imat3(a, 3, 2); return a != nullptr; }},
        {"alloc_dmat3", [] { double*** a = alloc_dmat3(2, 3, 2); free_dmat3(a, 2, 3); return a != nullptr; }},
        {"alloc_trimat", [] { double** a = alloc_trimat(5); free_ptrs(a, 5); return a != nullptr; }},
        {"resize_dmat grow", [&] { double** a = resize_dmat(prepared_dmat(), 5, 4, 3); free_dmat(a, 5); return a != nullptr; }},
        {"resize_dmat shrink", [&] { double** a = resize_dmat(prepared_dmat(), 1, 4, 3); free_dmat(a, 1); return a != nullptr; }},
        {"resize_dmat3", [] {
             const long saved = TrackingHeap::fail_at;
             TrackingHeap::fail_at = 0;
             double*** a = alloc_dmat3(2, 2, 2);
             TrackingHeap::fail_at = saved;
             a = resize_dmat3(a, 3, 3, 3, 2, 2);
             free_dmat3(a, 3, 3);
             return a != nullptr;
         }},
        {"resize_trimat", [] {
             const long saved = TrackingHeap::fail_at;
             TrackingHeap::fail_at = 0;
             double** a = alloc_trimat(2);
             TrackingHeap::fail_at = saved;
             a = resize_trimat(a, 6, 2);
             free_ptrs(a, 6);
             return a != nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackingHeap::fail_at = 0;
        TrackingHeap::requests = 0;
        ASSERT_TRUE(c.run());
        const long needed = TrackingHeap::requests;
        ASSERT_GT(needed, 1);
        for (long k = 1; k <= needed; ++k) {
            SCOPED_TRACE("request " + std::to_string(k) + " fails");
            TrackingHeap::requests = 0;
            TrackingHeap::fail_at = k;
            // Requests of the preparation are counted too: those that fail
            // there leave a null array, which every operation accepts.
            c.run();
            EXPECT_TRUE(TrackingHeap::live.empty()) << TrackingHeap::live.size() << " blocks left";
            for (void* block : TrackingHeap::live)
                std::free(block);
            TrackingHeap::live.clear();
        }
    }
}

} // namespace
