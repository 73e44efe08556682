// Schwarz pass over the block driver with fake kernel stages: which quartet
// value lands on which shell pair, the weights 8 and 2, the symmetry of the
// table and the work-array balance.
#include "blockdriver_fixture.hpp"
#include "integrals/setup/schwarz.hpp"

#include <gtest/gtest.h>

namespace {

using driver_test::Pair;

double entry(const std::vector<double>& t, std::int64_t ncs, std::int64_t i, std::int64_t j)
{
    return t[std::size_t((j - 1) * ncs + i - 1)];
}

std::vector<double> run_pass(driver_test::DriverRun& run)
{
    std::vector<double> table(std::size_t(run.ncs * run.ncs), -1.0);
    const zam::MemStat before = zam::memstat();
    zam::schwpass(run.basis.inx, table, run.labels, "sch1", driver_test::fake_stages());
    const zam::MemStat after = zam::memstat();
    EXPECT_EQ(before.requests, after.requests);
    EXPECT_EQ(zam::intctl().screen, "fock");
    return table;
}

TEST(Schwarz, OneShellGetsWeightEight)
{
    driver_test::reset_fakes();
    auto run = driver_test::start_run(blocking_test::identical_shells(1), {6.0}, {{{Pair{1, 1}}}, {1}, {1}});
    const auto table = run_pass(run);
    EXPECT_DOUBLE_EQ(table[0], 8.0 * driver_test::fake_value(0) * 1.0e-20);
}

// The diagonal super-block of pair block 1 holds the quartets (11|11),
// (22|11), (22|22) (grid 1, 2, 3); the pass computes only those of a pair
// with itself, so the block comes back with (11|11) and (22|22) as its
// quartets 1 and 2. Each value goes to its bra pair; the off-diagonal pair
// of pair block 2 has weight 2. Pair (3,1) has no diagonal super-block of
// its own and keeps 0.
TEST(Schwarz, ValuesLandOnTheirBraPair)
{
    driver_test::reset_fakes();
    driver_test::Blocking b;
    b.blocks = {{Pair{1, 1}, Pair{2, 2}}, {Pair{2, 1}}};
    b.maxq = {100, 100, 100};
    b.nsub = {1, 1, 1};
    auto run = driver_test::start_run(blocking_test::identical_shells(3), {6.0, 6.0, 6.0}, b);
    const auto table = run_pass(run);
    EXPECT_EQ(driver_test::fake_log().quartets_seen, (std::vector<std::int32_t>{1, 3, 1}));
    const double scale = 1.0e-20;
    EXPECT_DOUBLE_EQ(entry(table, 3, 1, 1), 8.0 * driver_test::fake_value(0) * scale);
    EXPECT_DOUBLE_EQ(entry(table, 3, 2, 2), 8.0 * driver_test::fake_value(1) * scale);
    EXPECT_DOUBLE_EQ(entry(table, 3, 2, 1), 2.0 * driver_test::fake_value(0) * scale);
    EXPECT_DOUBLE_EQ(entry(table, 3, 3, 1), 0.0);
    EXPECT_DOUBLE_EQ(entry(table, 3, 3, 3), 0.0);
    for (std::int64_t i = 1; i <= 3; ++i)
        for (std::int64_t j = 1; j <= 3; ++j)
            EXPECT_EQ(entry(table, 3, i, j), entry(table, 3, j, i));
}

} // namespace
