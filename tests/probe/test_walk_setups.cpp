// Integral tasks set up one after another in one process, as the walk
// benchmark and the finite-difference and optimisation loops do: the SCF
// task, the gradient task, the SCF task again and the gradient task again
// walk the same quartets each time, and a second job in the process walks
// what the first one did. A consumer that would release its blocks under
// a task set up after it stops instead of freeing that task's tables.
#include "probe_job.hpp"
#include "scf/fockfin.hpp"

#include "common/test_scratch.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr int report_unit = 26;
constexpr int quiet_unit = 27;

struct Walk {
    std::int64_t superblocks = 0, values = 0;
    double sum = 0.0;
    bool operator==(const Walk&) const = default;
};

Walk walk(const std::string& code)
{
    probejob::Consumer consumer;
    Walk w;
    w.superblocks = consumer.walk(zam::rgetrval("ithr"), [&](const probejob::BlockView& block) {
        w.values += static_cast<std::int64_t>(block.values.size());
        for (double v : block.values)
            w.sum += std::abs(v);
    }, code);
    return w;
}

void gradient_task()
{
    const zam::IntPrep prep = zam::intprep(zam::igetival("ictr"), 1, 0, zam::rgetrval("ithr"), 3, 0);
    ASSERT_GT(prep.nblocks, 0);
}

// Water 6-31G* with its sp shells split (the derivative kernels take no sp
// shells), more than one super-block.
fs::path water_deck(const fs::path& dir)
{
    const fs::path deck = dir / "water.inp";
    std::ofstream(deck) << "geom=zam\n"
                        << "o    0.000000    0.000000    0.117300\n"
                        << "h    0.000000    0.757200   -0.469200\n"
                        << "h    0.000000   -0.757200   -0.469200\n\n"
                        << "basis=6-31g* segm\nstop\n";
    return deck;
}

void start(const fs::path& deck, const fs::path& dir)
{
    probejob::start_job(deck, dir, 4000000, report_unit, quiet_unit);
    zam::io::open_unit(quiet_unit, (dir / "w.ints").string(), zam::io::Status::Replace);
    probejob::read_deck([](const std::string&) {});
    probejob::setup_task(false);
}

void finish()
{
    zam::io::close_unit(quiet_unit);
    zam::io::close_unit(report_unit);
    zam::io::close_unit(zam::job_units().icond);
    zam::io::close_unit(zam::job_units().inp);
    zam::freework();
}

TEST(WalkSetUps, TasksSetUpAgainInOneProcessWalkTheSameQuartets)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = water_deck(dir);
    start(deck, dir);
    const Walk fock = walk("fock");
    gradient_task();
    const Walk forc = walk("forc");
    EXPECT_GT(fock.superblocks, 1);
    EXPECT_EQ(forc.values % 9, 0);
    for (int again = 0; again < 2; ++again) {
        probejob::setup_task(false);
        EXPECT_EQ(walk("fock"), fock) << again;
        gradient_task();
        EXPECT_EQ(walk("forc"), forc) << again;
        gradient_task();
        EXPECT_EQ(walk("forc"), forc) << "gradient task set up twice in a row, " << again;
    }
    finish();

    // A second job in the same process.
    start(deck, dir);
    EXPECT_EQ(walk("fock"), fock);
    gradient_task();
    EXPECT_EQ(walk("forc"), forc);
    finish();
}

TEST(WalkSetUpsDeathTest, ConsumerOfAnEarlierTaskIsNotReleasedUnderANewOne)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = water_deck(dir);
    EXPECT_EXIT(
        {
            start(deck, dir);
            auto consumer = std::make_unique<probejob::Consumer>();
            gradient_task();
            consumer.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "consumer blocks released under blocks reserved after them");
}

} // namespace
