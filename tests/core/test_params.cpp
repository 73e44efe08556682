// The named-parameter store: keys, overwrites, capacities, absent names and
// the fixed length of character values.
#include "core/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

class Params : public testing::Test {
protected:
    void SetUp() override { zam::param_tables() = zam::ParamTables{}; }
};
using ParamsDeathTest = Params;

TEST_F(Params, OverwriteKeepsOneEntry)
{
    zam::setival("ncs", 10);
    zam::setival("ncs", 12);
    EXPECT_EQ(zam::igetival("ncs"), 12);
    EXPECT_EQ(zam::param_tables().nint, 1);
}

TEST_F(Params, KeysAreEightCharactersCaseSensitive)
{
    zam::setival("c   ", 1);
    EXPECT_EQ(zam::igetival("c"), 1);
    EXPECT_EQ(zam::igetival("c       "), 1);
    int flag = -1;
    zam::tstival("C", flag);
    EXPECT_EQ(flag, 0);
    zam::tstival(" c", flag); // a leading blank counts
    EXPECT_EQ(flag, 0);

    zam::setival("NAlpha", 5);
    zam::setival("nalpha", 6);
    EXPECT_EQ(zam::igetival("NAlpha"), 5);
    EXPECT_EQ(zam::igetival("nalpha"), 6);

    // Nine or more characters: stored and found under the first eight.
    zam::setrval("thresholdx", 1.5);
    EXPECT_EQ(zam::rgetrval("threshol"), 1.5);
    EXPECT_EQ(zam::rgetrval("thresholdyz"), 1.5);
    EXPECT_EQ(zam::param_tables().nreal, 1);
}

TEST_F(Params, TablesAreSeparateNameSpaces)
{
    zam::setival("x", 3);
    zam::setrval("x", 2.5);
    zam::setchval("x", "text");
    std::int32_t i = 0;
    double r = 0;
    std::string t;
    zam::getival("x", i);
    zam::getrval("x", r);
    zam::getchval("x", t, 4);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(r, 2.5);
    EXPECT_EQ(t, "text");
    EXPECT_EQ(zam::igetival2("x"), 3);
}

TEST_F(Params, CharacterValuesHaveFixedLength)
{
    const std::string long_value = std::string(250, 'a') + "bcdefghij" + std::string(41, 'z'); // 300 characters
    zam::setchval("title", long_value);
    std::string value;
    zam::getchval("title", value);
    EXPECT_EQ(value, long_value.substr(0, 256));
    zam::getchval("title", value, 8);
    EXPECT_EQ(value, "aaaaaaaa");

    zam::setchval("short", "ab");
    zam::getchval("short", value);
    EXPECT_EQ(value, "ab" + std::string(254, ' '));
    zam::getchval("short", value, 300);
    EXPECT_EQ(value, "ab" + std::string(298, ' '));
    zam::getchval("short", value, 0);
    EXPECT_EQ(value, "");
}

TEST_F(Params, TestRoutinesNeverFail)
{
    int flag = -1;
    zam::tstchval("absent", flag);
    EXPECT_EQ(flag, 0);
    zam::tstrval("absent", flag);
    EXPECT_EQ(flag, 0);
    zam::tstival("absent", flag);
    EXPECT_EQ(flag, 0);
    zam::setchval("present", "");
    zam::tstchval("present", flag);
    EXPECT_EQ(flag, 1);
}

TEST_F(Params, InitvalsEmptiesOnlyOnce)
{
    zam::param_tables().initialised = false;
    zam::setival("early", 1); // set before the store is initialised
    zam::initvals();
    int flag = -1;
    zam::tstival("early", flag);
    EXPECT_EQ(flag, 0);
    zam::setival("ncs", 7);
    zam::setrval("ithr", 1e-10);
    zam::initvals();
    EXPECT_EQ(zam::igetival("ncs"), 7);
    EXPECT_EQ(zam::rgetrval("ithr"), 1e-10);
}

TEST_F(ParamsDeathTest, CapacitiesAreFatalOneBeyondTheLimit)
{
    struct Case {
        const char* name;
        void (*set_nth)(int);
        int capacity;
        const char* report;
    };
    const Case cases[] = {
        {"integers", [](int k) { zam::setival("i" + std::to_string(k), k); }, 1000,
         "\\*\\* Error no\\. 1 in setival \\*\\*\n too many values, max= parameters:1001 1000\n"},
        {"reals", [](int k) { zam::setrval("r" + std::to_string(k), k); }, 500,
         "\\*\\* Error no\\. 1 in setrval \\*\\*\n too many values, max= parameters:501 500\n"},
        {"texts", [](int k) { zam::setchval("t" + std::to_string(k), "v"); }, 100,
         "\\*\\* Error no\\. 1 in setchval \\*\\*\n too many values, max= parameters:101 100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zam::param_tables() = zam::ParamTables{};
        for (int k = 1; k <= c.capacity; ++k)
            c.set_nth(k);
        c.set_nth(1); // an existing name still takes a new value when the table is full
        EXPECT_EXIT(c.set_nth(c.capacity + 1), testing::ExitedWithCode(1), c.report);
    }
}

TEST_F(ParamsDeathTest, AbsentNameReportsKeyAndCount)
{
    for (int k = 1; k <= 42; ++k)
        zam::setrval("r" + std::to_string(k), k);
    EXPECT_EXIT(zam::rgetrval("energy"), testing::ExitedWithCode(1),
                "\\*\\* Error no\\. 1 in getrval \\*\\*\n no such value exists energy parameters:43 43\n");
    double value = 0;
    EXPECT_EXIT(zam::getrval("energy", value), testing::ExitedWithCode(1), "in getrval \\*\\*");
    EXPECT_EXIT(zam::igetival("ncs"), testing::ExitedWithCode(1),
                "in getival \\*\\*\n no such value exists ncs parameters:1 1\n");
    std::string text;
    EXPECT_EXIT(zam::getchval("jobname", text), testing::ExitedWithCode(1),
                "in getchval \\*\\*\n no such value exists jobname parameters:1 1\n");
}

// The loops' SCF digits keep the noise of a central difference,
// response 10^-d / (2 step), at or below the noise the loops allow, with no
// digit to spare, and stop at 10 where a tiny step would ask for more.
TEST(LoopScfDigits, NoiseOfTheDifferenceStaysBelowTheAllowance)
{
    struct Case {
        double step, response, digits;
    };
    const double g = zam::gradient_scf_response, d = zam::dipole_scf_response;
    // numh's default 0.02 bohr, nump's 0.005 au (a bound of exactly 10^-9,
    // which must not round up to 10), the steps' limits (1 bohr; 1e-5 and
    // 0.05 au) and a step whose digits the cap stops.
    for (const Case c : {Case{0.02, g, 8}, Case{0.005, d, 9}, Case{0.001, g, 9}, Case{1.0, g, 6}, Case{0.05, d, 8},
                         Case{1.0e-5, d, 10}, Case{1.0e-7, g, 10}}) {
        const double digits = zam::loop_scf_digits(c.step, c.response);
        EXPECT_EQ(digits, c.digits) << c.step;
        const auto noise = [&](double dd) { return c.response * std::pow(10.0, -dd) / (2.0 * c.step); };
        if (digits < 10.0) {
            EXPECT_LE(noise(digits), zam::loop_difference_noise * (1.0 + 1e-12)) << c.step;
        }
        if (digits > 5.0 && digits < 10.0) {
            EXPECT_GT(noise(digits - 1.0), zam::loop_difference_noise) << c.step;
        }
    }
}

} // namespace
