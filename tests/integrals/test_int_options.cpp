// Integral options and threshold constants after the start-up defaults.
#include "integrals/setup/int_options.hpp"

#include "core/constants.hpp"
#include "core/params.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks that thrset derives its constants from the one threshold: for 0.5 the inverse is 2, eight
// times the inverse is 16 and the last constant scales with the square, 0.25. The threshold itself
// must be stored unchanged, hence the exact comparison.
TEST(IntOptions, ThresholdConstants)
{
    struct Case {
        double thr;
        double inv, eight_inv, sqc;
    };
    const Case cases[] = {
        {1.0e-10, 1.0e10, 8.0e10, 0.012271846 * 1.0e-20},
        {1.0e-7, 1.0e7, 8.0e7, 0.012271846 * 1.0e-14},
        {0.5, 2.0, 16.0, 0.012271846 * 0.25},
    };
    for (const Case& c : cases) {
        zam::thrset(c.thr);
        const zam::IntCtl& ctl = zam::intctl();
        EXPECT_EQ(ctl.thrint, c.thr);
        EXPECT_DOUBLE_EQ(ctl.thrint_inv, c.inv);
        EXPECT_DOUBLE_EQ(ctl.thrint_8inv, c.eight_inv);
        EXPECT_DOUBLE_EQ(ctl.thrint_sqc, c.sqc);
    }
}

TEST(IntOptions, DefaultsFollowTheNamedIntegers)
{
    // Emptying the tables first keeps values set by other tests out. The named integers must exist
    // before intopt_defaults copies them.
    zam::param_tables() = zam::ParamTables{};
    zam::initvals();
    zam::setival("accu", 15);
    zam::defparms();
    zam::intopt_defaults();
    const zam::IntOpt& opt = zam::intopt();
    EXPECT_EQ(opt.ncache, 1);
    EXPECT_EQ(opt.maxprice, 1);
    EXPECT_EQ(opt.iprn, 0);
    EXPECT_EQ(opt.iroute, 0);
    EXPECT_EQ(opt.limxmem, 300000);
    EXPECT_EQ(opt.limblks, 0);
    EXPECT_EQ(opt.limpair, 150);
    EXPECT_EQ(zam::intctl().thrint, 1.0e-10);
    EXPECT_DOUBLE_EQ(zam::intctl().thrint_inv, 1.0e10);

    // The copy is taken once: later changes of the named integers stay out.
    zam::setival("limxmem", 5);
    EXPECT_EQ(zam::intopt().limxmem, 300000);
}

TEST(IntOptionsDeathTest, BadThresholdsAndMissingDefaults)
{
    // Infinity and NaN are in the list because a plain test for thr <= 0 would let both through.
    for (double thr : {0.0, -1.0e-10, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EXIT(zam::thrset(thr), testing::ExitedWithCode(1), "in thrset \\*\\*\n integral threshold must be positive\n");
    // With empty tables the lookup of ncache fails, so the defaults cannot be taken before the
    // start-up has run.
    zam::param_tables() = zam::ParamTables{};
    EXPECT_EXIT(zam::intopt_defaults(), testing::ExitedWithCode(1), "no such value exists ncache");
}

} // namespace
