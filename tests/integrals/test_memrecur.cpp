// Block buffers: the words and the number of reservations of memrecur for
// blocks of every task code and sp-shell count, and the slot aliasing.
#include "integrals/blocks/memrecur.hpp"

#include "blocking_fixture.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/blockdesc.hpp"
#include "integrals/setup/blocksizes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sizes of the reservations made after the call, in order.
std::vector<std::int64_t> block_sizes(std::int64_t requests_before)
{
    const zam::WorkPool& p = zam::work_pool();
    std::vector<std::int64_t> s;
    for (std::int64_t r = requests_before + 1; r <= p.nrequest; ++r)
        s.push_back(p.top[std::size_t(r)] - p.top[std::size_t(r - 1)]);
    return s;
}

struct Case {
    const char* name;
    zam::Pos4 classes;
    zam::Pos4 gcx;
    const char* task;
    std::int64_t nq;
    std::int64_t count;
    std::vector<std::int64_t> sizes; // contrbuf first
    std::int64_t levels, components, transfer;
};

TEST(MemRecur, ReservationTable)
{
    using zam::cumcomp;
    const Case cases[] = {
        // (ss|ss): contrbuf and primbuf of nq G words, count 1.
        {"ssss fock", {1, 1, 1, 1}, {0, 0, 0, 0}, "fock", 5, 1, {5, 5}, 1, 1, 1},
        {"ssss gc", {1, 1, 1, 1}, {1, 0, 0, 2}, "fock", 5, 1, {30, 30}, 1, 1, 1},
        // (ps|ss): Bs = 2, Ks = 1, M = 2: still the low path.
        {"psss fock", {2, 1, 1, 1}, {0, 0, 0, 0}, "fock", 4, 1, {12, 16}, 1, 1, 1},
        // (pp|ss): Bs = 3, Ks = 1, M = 3 without sp shells: primbuf + 3 recursion buffers.
        {"ppss fock", {2, 2, 1, 1}, {0, 0, 0, 0}, "fock", 2, 4,
         {2 * 9, 2 * 10}, 3, 10, 1 * 10 + 4 * 4 + 10 * 1},
        // (ls|ss) under shif: Bs = 3, Ks = 2, M = 4, one sp shell.
        {"lsss shif", {3, 1, 1, 1}, {0, 0, 0, 0}, "shif", 1, 6, {}, 4, 20, 0},
        // (ll|ll) fock: four sp shells, every lsbuf slot reserved.
        {"llll fock", {3, 3, 3, 3}, {0, 0, 0, 0}, "fock", 1, 19, {}, 5, 35, 0},
        {"llll forc", {3, 3, 3, 3}, {0, 0, 0, 0}, "forc", 1, 19, {}, 7, 84, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blocking_test::fresh_run();
        zam::intblk() = zam::IntBlk{};
        zam::intblk().where = c.task;
        zam::BlockDesc& d = zam::intblk().desc;
        for (std::size_t k = 0; k < 4; ++k) {
            d.kclass[k] = c.classes[k];
            d.kgcx[k] = c.gcx[k];
        }
        zam::blkdims(c.classes, c.task);
        d.ngcq = 1;
        for (std::size_t k = 0; k < 4; ++k)
            d.ngcq *= c.gcx[k] + 1;
        const std::int64_t before = zam::work_pool().nrequest;
        const zam::MemRecurResult r = zam::memrecur(c.nq);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(zam::work_pool().nrequest - before, r.count + 1);
        EXPECT_EQ(r.levels, c.levels);
        EXPECT_EQ(r.components, c.components);
        if (c.transfer > 0) {
            EXPECT_EQ(r.transfer, c.transfer);
        }
        const auto sizes = block_sizes(before);
        if (!c.sizes.empty()) {
            if (c.count == 1)
                EXPECT_EQ(sizes, c.sizes);
            else
                EXPECT_EQ(std::vector<std::int64_t>(sizes.begin(), sizes.begin() + 2),
                          std::vector<std::int64_t>(c.sizes.begin(), c.sizes.begin() + 2));
        }
        EXPECT_EQ(zam::intblk().buf.contrbuf, zam::work_pool().top[std::size_t(before - 1)] + 1);
        // Releasing count leaves exactly contrbuf.
        zam::retmem(r.count);
        EXPECT_EQ(zam::work_pool().nrequest, before + 1);
    }
}

TEST(MemRecur, RecursionSizesWithoutSpShells)
{
    // (pp|ss) fock: M = 3, Bs = 3, Ks = 1; T = max(Tb, Tk) with Tb over t = 1
    // and Tk over t = 1..3.
    blocking_test::fresh_run();
    zam::intblk() = zam::IntBlk{};
    zam::intblk().where = "fock";
    const zam::Pos4 cls{2, 2, 1, 1};
    zam::intblk().desc.kclass = cls;
    zam::blkdims(cls, "fock");
    zam::intblk().desc.ngcq = 1;
    const std::int64_t before = zam::work_pool().nrequest;
    const zam::MemRecurResult r = zam::memrecur(2);
    const std::int64_t tk = 1 * 10 + 4 * 4 + 10 * 1;
    EXPECT_EQ(r.transfer, tk);
    const auto sizes = block_sizes(before);
    const std::vector<std::int64_t> want{2 * 9, 2 * 10 * 1, 2 * 10 * 1, 2 * 3 * 10, 2 * tk};
    EXPECT_EQ(sizes, want);
    EXPECT_EQ(zam::recbufs().lsbuf[0], 1);
    EXPECT_EQ(zam::recbufs().lsmult, (std::array<std::int64_t, 4>{1, 1, 1, 1}));
}

TEST(MemRecur, SpSlotsAliasAndMultipliers)
{
    struct SpCase {
        const char* task;
        zam::Pos4 cls;
        std::array<bool, 15> reserved;
        std::array<std::int64_t, 4> lsmult;
    };
    const SpCase cases[] = {
        {"fock", {3, 1, 3, 1}, {1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1}},
        {"forc", {3, 1, 3, 1}, {1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0}, {4, 4, 1, 1}},
        {"hess", {3, 3, 3, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0}, {1, 1, 1, 1}},
        {"shif", {3, 1, 1, 1}, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1}},
    };
    for (const SpCase& c : cases) {
        SCOPED_TRACE(c.task);
        blocking_test::fresh_run();
        zam::intblk() = zam::IntBlk{};
        zam::intblk().where = c.task;
        zam::intblk().desc.kclass = c.cls;
        zam::blkdims(c.cls, c.task);
        zam::intblk().desc.ngcq = 1;
        zam::memrecur(1);
        const zam::RecBuffers& rb = zam::recbufs();
        EXPECT_EQ(rb.lsmult, c.lsmult);
        for (std::size_t s = 0; s < 15; ++s) {
            SCOPED_TRACE(s + 1);
            if (c.reserved[s]) {
                EXPECT_GT(rb.lsbuf[s], 1);
            } else if (s % 2 == 1 && s != 9 && s != 8 && c.reserved[s - 1]) {
                EXPECT_EQ(rb.lsbuf[s], rb.lsbuf[s - 1]); // aliases its partner
            } else {
                EXPECT_EQ(rb.lsbuf[s], 1);
            }
        }
    }
}

} // namespace
