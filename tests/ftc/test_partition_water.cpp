// The FTC basis partition on water 6-31G* as the program's own geometry
// and basis cards set it up.
#include "ftc/partition.hpp"

#include "common/test_scratch.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "probe/probe_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<std::int32_t> ints(std::int64_t at, std::int64_t n)
{
    std::vector<std::int32_t> v;
    const zam::I4View view = zam::i4view(at, n);
    for (std::int64_t k = 1; k <= n; ++k)
        v.push_back(view.get(k));
    return v;
}

TEST(FtcPartition, Water631GStar)
{
    // The deck's own geom and basis cards; 6-31G* puts O 1s (6 primitives,
    // 5484.67 first), O 2sp (3, 15.5396), O 3sp (0.270006), O d6 (0.8) and
    // on each H 1s (3, 18.7311) and 2s (0.161278). The basis input orders
    // the shells by type: O 1s, H 1s, H 1s, H 2s, H 2s, O 2sp, O 3sp, O d6.
    const std::filesystem::path dir = zamtest::test_scratch_directory();
    probejob::start_job(std::filesystem::path(ZAM_TEST_DATA) / "water_631gs.inp", dir, 2000000, 6, 7);
    probejob::read_deck([](const std::string&) {});
    const std::int32_t ncs = zam::igetival("ncs");
    ASSERT_EQ(ncs, 8);
    std::int32_t unit = 0;
    std::int32_t ncspl = -1;
    std::int32_t ncfpl = -1;
    std::int64_t isharp = 0, isize = 0, ishells = 0, irest = 0, iflags = 0, itype = 0, iplbas = 0, imulti = 0;
    zam::ftc_partition(6, 0.0, unit, isharp, ncspl, ncfpl, isize, ishells, irest, iflags, itype, iplbas, imulti, 1);
    EXPECT_EQ(ncspl, 4);
    EXPECT_EQ(ncfpl, 15);
    EXPECT_EQ(ints(isharp, ncs), (std::vector<std::int32_t>{3, 3, 3, 1, 1, 3, 1, 2}));
    EXPECT_EQ(ints(ishells, 4), (std::vector<std::int32_t>{1, 2, 3, 6}));
    EXPECT_EQ(ints(isize, 4), (std::vector<std::int32_t>{6, 3, 3, 3}));
    EXPECT_EQ(ints(irest, ncs - ncspl), (std::vector<std::int32_t>{4, 5, 7, 8}));
    const std::vector<std::int32_t> flags = ints(iflags, ncs);
    const std::vector<std::int32_t> classes = ints(isharp, ncs);
    for (std::int32_t i = 0; i < ncs; ++i)
        EXPECT_EQ(flags[std::size_t(i)], classes[std::size_t(i)] == 3 ? 1 : 0);
    EXPECT_EQ(zam::igetival("ftc0"), iflags);

    // Rows 7 and 10 start the two H 1s shells, 0.7572 angstrom off the
    // axis on either side; row 13 starts O 2s
    const std::span<const double> rows = zam::work_span(iplbas, 6 * 15);
    EXPECT_NEAR(rows[6 * 0], 5484.67166, 1e-4);
    for (const std::size_t row : {6, 9}) {
        EXPECT_NEAR(rows[6 * row], 18.7311370, 1e-6);
        EXPECT_NEAR(std::abs(rows[6 * row + 3]), 0.7572 / 0.529177210903, 1e-5);
    }
    EXPECT_NEAR(rows[6 * 9 + 3], -rows[6 * 6 + 3], 1e-12);
    EXPECT_NEAR(rows[6 * 12], 15.53961625, 1e-6);
    // The sp shell's second coefficient is its p coefficient, positive
    // where the s coefficient of the same primitive is negative.
    EXPECT_LT(rows[6 * 12 + 1], 0.0);
    EXPECT_GT(rows[6 * 12 + 5], 0.0);
}

} // namespace
