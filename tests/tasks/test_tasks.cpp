// The task layer without slaves: the position flag of the task-list loop,
// the function-to-shell map, the forwarding of the one-electron matrices,
// and the stop of members whose worker is not in this build.
#include "tasks/tasks.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "../integrals/oracle_basis.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct TaskListCase {
    const char* name;
    std::int64_t n;
    std::int32_t left_by_worker; // the worker stores this in the flag; 0 leaves it alone
    std::vector<std::int32_t> flags_seen;
};

class TaskList : public testing::TestWithParam<TaskListCase> {};

TEST_P(TaskList, PositionFlagMarksTheFirstAndTheLastCall)
{
    const TaskListCase& c = GetParam();
    const std::vector<std::int32_t> tasks{11, 12, 13, 14};
    std::vector<std::int32_t> entries;
    std::vector<std::int32_t> flags;
    zam::dft_task_loop("test", c.n, tasks, [&](std::int32_t entry, std::int32_t& position) {
        entries.push_back(entry);
        flags.push_back(position);
        if (c.left_by_worker != 0)
            position = c.left_by_worker;
    });
    EXPECT_EQ(flags, c.flags_seen);
    const std::vector<std::int32_t> first_entries(tasks.begin(), tasks.begin() + static_cast<long>(flags.size()));
    EXPECT_EQ(entries, first_entries);
}

INSTANTIATE_TEST_SUITE_P(Lists, TaskList,
                         testing::Values(TaskListCase{"Empty", 0, 0, {}}, TaskListCase{"Negative", -2, 0, {}},
                                         TaskListCase{"One", 1, 0, {1}}, TaskListCase{"Two", 2, 0, {1, -1}},
                                         TaskListCase{"FourKept", 4, 0, {1, 1, 1, -1}},
                                         // What the worker leaves is handed on, except to the last call.
                                         TaskListCase{"FourChanged", 4, 7, {1, 7, 7, -1}},
                                         TaskListCase{"OneChanged", 1, 7, {1}}),
                         [](const testing::TestParamInfo<TaskListCase>& info) { return info.param.name; });

TEST(TaskListDeathTest, ListShorterThanItsCount)
{
    const std::vector<std::int32_t> tasks{1, 2};
    EXPECT_EXIT(zam::dft_task_loop("para_dftfock", 3, tasks, [](std::int32_t, std::int32_t&) {}),
                testing::ExitedWithCode(zam::fatal_exit_status),
                "in para_dftfock \\*\\*[^\n]*\n task list shorter than its count parameters:3 2");
}

// Shell records of 12 integers: word 10 the last function, word 11 the first
// function - 1.
std::vector<std::int32_t> shell_records(const std::vector<std::array<std::int32_t, 2>>& ranges)
{
    std::vector<std::int32_t> records(12 * ranges.size(), -99);
    for (std::size_t s = 0; s < ranges.size(); ++s) {
        records[12 * s + 10] = ranges[s][0] - 1;
        records[12 * s + 9] = ranges[s][1];
    }
    return records;
}

TEST(FunctionMap, EveryFunctionGetsItsShell)
{
    // An s, a p and a d shell (functions 1, 2-4, 5-10), the map one longer
    // than the basis: the extra entry is not touched.
    const std::vector<std::int32_t> records = shell_records({{1, 1}, {2, 4}, {5, 10}});
    std::vector<std::int32_t> map(11, -1);
    zam::taskdims() = zam::TaskDims{};
    zam::para_fmap(records, 10, 3, map);
    EXPECT_EQ(map, (std::vector<std::int32_t>{1, 2, 2, 2, 3, 3, 3, 3, 3, 3, -1}));
    EXPECT_EQ(zam::taskdims().ncs, 3);
    EXPECT_EQ(zam::taskdims().ncf, 10);
}

TEST(FunctionMapDeathTest, RangesOutsideTheBasisAreFatal)
{
    std::vector<std::int32_t> map(4, 0);
    EXPECT_EXIT(zam::para_fmap(shell_records({{1, 1}, {2, 5}}), 4, 2, map),
                testing::ExitedWithCode(zam::fatal_exit_status), "shell functions outside the basis parameters:2 5");
    EXPECT_EXIT(zam::para_fmap(shell_records({{1, 1}}), 4, 2, map), testing::ExitedWithCode(zam::fatal_exit_status),
                "shell table or map shorter than their counts");
    EXPECT_EXIT(zam::para_fmap(shell_records({{1, 1}}), 5, 1, map), testing::ExitedWithCode(zam::fatal_exit_status),
                "shell table or map shorter than their counts");
}

TEST(OneElectronMatrices, ForwardedUnchanged)
{
    zam::initvals();
    if (zam::work_pool().length == 0)
        zam::allocmem(1'000'000);
    zam::mmark();
    zam::setival("iout", 6);
    zam::setival("iprn", 0);
    zam::setrval("ithr", 1.0e-10);
    using namespace onetest;
    const Basis basis{{{1.0, {0.0, 0.0, 0.0}}, {8.0, {0.3, -0.7, 1.4}}},
                      {{2, 1, {0.8}, {{1.0}}}, {1, 2, {1.2, 0.4}, {{0.6, 0.5}}}}};
    const Tables t = build_tables(basis);
    const std::size_t length = static_cast<std::size_t>(t.ncf * (t.ncf + 1) / 2);
    // Kinds whose matrices depend on the direction and on the nucleus, so
    // that an argument moved on the way would show.
    struct Request {
        std::int32_t kind;
        std::int64_t na;
        std::int32_t d1, d2;
    };
    for (const Request r : {Request{zam::kind_dipole, 2, 2, 0}, Request{zam::kind_secmom, 2, 1, 3},
                            Request{zam::kind_nucpot, 2, 0, 0}, Request{zam::kind_h0, 2, 0, 0}}) {
        std::vector<double> direct(length), forwarded(length);
        zam::inton(r.kind, r.na, direct, t.inx, r.d1, r.d2, t.basdat, t.nuc, t.ncs);
        zam::para_inton(r.kind, r.na, forwarded, t.inx, r.d1, r.d2, t.basdat, t.nuc, t.ncs);
        EXPECT_EQ(forwarded, direct) << "kind " << r.kind;
    }
    zam::retmark();
}

TEST(MissingWorkersDeathTest, StopTheRunUnderTheMembersName)
{
    zam::set_error_unit(0);
    // Every member has its worker now; the fallback stays for one that
    // comes later and must name the member and the missing worker.
    EXPECT_EXIT(zam::worker_not_available("para_rhsu", "rhsprod3"), testing::ExitedWithCode(zam::fatal_exit_status),
                "in para_rhsu \\*\\*[^\n]*\n rhsprod3 not available in this build");
}

TEST(MissingWorkers, EmptyTaskListCallsNothing)
{
    // A run whose task list is empty never needs the worker.
    zam::para_dftfock(0, std::span<const std::int32_t>{}, true, zam::DftFockArgs{});
    zam::para_dftnmr(0, std::span<const std::int32_t>{}, zam::DftNmrArgs{});
}

} // namespace
