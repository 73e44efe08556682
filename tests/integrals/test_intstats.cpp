// Integral statistics of a task: what their start clears, and the report
// lines on the integral statistics unit, character for character.
#include "integrals/setup/intstats.hpp"

#include "blocking_fixture.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using blocking_test::fresh_run;
using blocking_test::statistics_text;

void some_counts()
{
    // The order is contracted total, symmetry count and contracted kept, then primitive total and
    // kept, then stable and unstable quartets. The numbers give round percentages in the report.
    zam::intblk().stats = zam::IntStats{200, 180, 150, 1000, 250, 30, 10};
}

TEST(IntStats, StartClearsCountersAndTheTaskTime)
{
    struct Case {
        const char* word;
        double fock_after, gen_after;
    };
    // The word selects which task time is cleared: fock resets t_start_fock and leaves
    // t_start_gen, while forc and the blank word do the reverse. Counters and timers are cleared
    // in all three cases.
    for (const Case& c : {Case{"fock", 0.0, 7.0}, Case{"forc", 5.0, 0.0}, Case{"    ", 5.0, 0.0}}) {
        fresh_run();
        zam::inttask() = zam::IntTask{};
        zam::inttask().t_start_fock = 5.0;
        zam::inttask().t_start_gen = 7.0;
        zam::inttask().timers.fill(3.0);
        some_counts();
        zam::zerointstat(c.word);
        const zam::IntStats& s = zam::intblk().stats;
        EXPECT_EQ(s.cont_total + s.sym_count + s.cont_kept + s.prim_total + s.prim_kept, 0) << c.word;
        EXPECT_EQ(s.nstable + s.nunstable, 0) << c.word;
        EXPECT_EQ(zam::inttask().t_start_fock, c.fock_after) << c.word;
        EXPECT_EQ(zam::inttask().t_start_gen, c.gen_after) << c.word;
        for (const double t : zam::inttask().timers)
            EXPECT_EQ(t, 0.0) << c.word;
    }
}

TEST(IntStats, TimeLinesOfTheBlankTaskWord)
{
    fresh_run();
    zam::inttask() = zam::IntTask{};
    zam::intblk().stats = zam::IntStats{};
    // The first line adds set-up and integral time, 1.5 + 2.25 = 3.75, and the second adds the
    // third argument, 3.75 + 10 = 13.75. The 99.0 must not show up for the blank word, and the
    // zero counts suppress the screening lines.
    zam::inttask().t_setup = 1.5;
    zam::inttask().t_start_gen = 2.25;
    zam::prtintstat(1.0e-10, 99.0, 10.0, "    ");
    EXPECT_EQ(statistics_text(), std::string(54, '=') + "\n" +
                                     " Total time for two-electron integrals  =       3.75 sec\n"
                                     " Total time for two-el.ineg. + fockmat  =      13.75 sec\n"
                                     "\n");
}

TEST(IntStats, ScreeningLines)
{
    fresh_run();
    // Retained shares are 150 / 200 = 75% and 250 / 1000 = 25%. The last share is that of unstable
    // quartets among those with a verdict, 10 / (30 + 10) = 25%. The symmetry count of 180 is not
    // printed.
    some_counts();
    zam::prtintstat(1.0e-10, 0.0, 0.0, "fock");
    EXPECT_EQ(statistics_text(), std::string(54, '=') + "\n" +
                                     "screening of shell quartets with threshold=     1.0000E-10\n"
                                     "  contracted level :  total=       200 retained=       150  75.0%\n"
                                     "  primitive  level :  total=      1000 retained=       250  25.0%\n"
                                     "        numerically stable =        30 unstable=        10  25.0%\n");
}

TEST(IntStats, NothingWithoutQuartetsAndNoShareWithoutVerdicts)
{
    fresh_run();
    // A zero total at either level, contracted here and primitive in the next call, must suppress
    // the whole report, even the ruled line.
    zam::intblk().stats = zam::IntStats{0, 0, 0, 1000, 250, 0, 0};
    zam::prtintstat(1.0e-10, 0.0, 0.0, "forc");
    zam::intblk().stats = zam::IntStats{200, 0, 150, 0, 0, 0, 0};
    zam::prtintstat(1.0e-10, 0.0, 0.0, "forc");
    EXPECT_EQ(statistics_text(), "");
    // Both totals are now positive but there are no stability verdicts, so the share would be 0 /
    // 0; it must print as 0.0%.
    zam::intblk().stats = zam::IntStats{4, 4, 4, 8, 2, 0, 0};
    zam::prtintstat(1.0e-8, 0.0, 0.0, "hess");
    const std::string text = statistics_text();
    EXPECT_NE(text.find("        numerically stable =         0 unstable=         0   0.0%\n"), std::string::npos)
        << text;
}

} // namespace
