// Contraction-stage buffers (memcontr): reservation count, order and size
// of every buffer, shared slots, and the pool back at its start after the
// selector's release, for blocks with 0 to 4 sp shells and every task code.
// Expected sizes are worked out by hand from the levels of each block.
#include "integrals/blocks/memcontr.hpp"

#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/recindex.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct Reservation {
    int slot;
    std::int64_t words;
};

struct BufCase {
    zam::Pos4 classes; // s 1, p 2, sp 3, d 4
    const char* task;
    std::int64_t nq;
    std::vector<Reservation> order;
    std::vector<std::pair<int, int>> shared; // slot a points at slot b
};

class MemContr : public ::testing::TestWithParam<BufCase> {
protected:
    static void SetUpTestSuite()
    {
        if (zam::memstat().length == 0)
            zam::allocmem(2'000'000);
        zam::datlog(4);
    }
};

TEST_P(MemContr, ReservesInOrderWithSizes)
{
    const BufCase& c = GetParam();
    zam::intblk().where = c.task;
    zam::blkdims(c.classes, c.task);
    // A pad keeps every reserved index away from 1, the mark of an unused slot.
    const std::int64_t pad = zam::getmem(7);
    const zam::MemStat before = zam::memstat();
    const std::int64_t count = zam::memcontr(c.nq);
    const zam::MemStat after = zam::memstat();
    ASSERT_EQ(count, std::int64_t(c.order.size()));
    const auto& cbuf = zam::contrbufs().cbuf;
    std::int64_t next = before.top + 1;
    for (const Reservation& r : c.order) {
        EXPECT_EQ(cbuf[std::size_t(r.slot - 1)], next) << "slot " << r.slot;
        next += r.words;
    }
    EXPECT_EQ(after.top + 1, next);
    for (const auto& [a, b] : c.shared)
        EXPECT_EQ(cbuf[std::size_t(a - 1)], cbuf[std::size_t(b - 1)]) << "slot " << a;
    int untouched = 0;
    for (int s = 1; s <= 15; ++s)
        untouched += cbuf[std::size_t(s - 1)] == 1;
    EXPECT_EQ(untouched, 15 - int(c.order.size()) - int(c.shared.size()));
    zam::retmem(count);
    EXPECT_EQ(zam::memstat().requests, before.requests);
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_GT(pad, 0);
    zam::retmem(1);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, MemContr,
    ::testing::Values(
        BufCase{{4, 2, 2, 1}, "fock", 5, {{12, 400}, {9, 2000}}, {}},
        BufCase{{4, 2, 2, 1}, "forc", 2, {{12, 2800}, {9, 20000}}, {}},
        BufCase{{2, 2, 2, 2}, "hess", 1, {{12, 7700}, {9, 30800}}, {}},
        BufCase{{3, 1, 1, 1}, "fock", 2, {{12, 8}, {9, 32}, {13, 8}, {10, 8}}, {}},
        BufCase{{3, 3, 1, 1},
                "fock",
                3,
                {{12, 120}, {9, 48}, {13, 120}, {10, 48}, {14, 120}, {15, 120}, {11, 48}, {1, 12}},
                {{2, 1}, {3, 1}, {4, 1}}},
        BufCase{{3, 3, 3, 1},
                "shif",
                2,
                {{12, 960},
                 {9, 1920},
                 {13, 960},
                 {10, 768},
                 {14, 960},
                 {15, 960},
                 {11, 768},
                 {1, 192},
                 {2, 192},
                 {3, 192},
                 {4, 192},
                 {5, 48},
                 {7, 48}},
                {{6, 5}, {8, 7}}},
        BufCase{{3, 3, 3, 3},
                "fock",
                1,
                {{12, 40},
                 {9, 160},
                 {13, 40},
                 {10, 64},
                 {14, 40},
                 {15, 40},
                 {11, 64},
                 {1, 16},
                 {2, 16},
                 {3, 16},
                 {4, 16},
                 {5, 4},
                 {6, 4},
                 {7, 4},
                 {8, 4}},
                {}}));

TEST(MemContrDeath, NegativeQuartetCountIsFatal)
{
    EXPECT_EXIT(zam::memcontr(-1), ::testing::ExitedWithCode(1), "ZAM Fatal Error");
}

} // namespace
