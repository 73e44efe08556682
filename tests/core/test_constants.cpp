// Physical constants and start-up defaults: the literals exactly, the derived
// factors against their ten-digit values, and the CODATA 1986 recommended
// values from which the literals come.
#include "core/constants.hpp"

#include "core/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Checks that the named reals, the unit area and the numeric area hold the same constants, and
// that the integer defaults are set. Before each test the fixture rebuilds the process-wide tables
// from nothing, in the order defaults, accu, defparms, setconst. Literals are compared exactly,
// derived factors by their relative error.
class Constants : public testing::Test {
protected:
    void SetUp() override
    {
        // A new table drops what an earlier test left behind, such as the accu of 12 set by
        // AccuracyFollowsAccu.
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        // This has to come before defparms, which ends the program when accu is missing. The value
        // is a number of decimal digits: 15 gives acc = 1e-15.
        zam::setival("accu", 15);
        zam::defparms();
        zam::setconst();
    }
};
using ConstantsDeathTest = Constants;

void expect_relative(double value, double reference, double tolerance)
{
    // Comparing the ratio with 1 lets one tolerance serve values from 1e-34 to 1e29. The reference
    // must not be zero.
    EXPECT_NEAR(value / reference, 1.0, tolerance) << "value " << value << " reference " << reference;
}

TEST_F(Constants, AccuracyFollowsAccu)
{
    EXPECT_EQ(zam::rgetrval("acc"), 1.0e-15);
    EXPECT_EQ(zam::numcon().acc, 1.0e-15);
    zam::setival("accu", 12);
    zam::defparms();
    EXPECT_EQ(zam::rgetrval("acc"), 1.0e-12);
    EXPECT_EQ(zam::numcon().acc, 1.0e-12);
}

TEST_F(Constants, NamedRealsMatchTheTable)
{
    // Rounding to ten significant digits shifts a value by at most 5e-10 of itself, the worst case
    // being a leading digit of 1; hence that tolerance for the derived factors.
    struct Case {
        const char* name;
        double value;
        double tolerance; // relative; 0 for the literals
    };
    // Derived factors are known to ten digits.
    const Case cases[] = {
        {"zero", 0.0, 0},
        {"half", 0.5, 0},
        {"one", 1.0, 0},
        {"two", 2.0, 0},
        {"tree", 3.0, 0},
        {"four", 4.0, 0},
        {"five", 5.0, 0},
        {"ten", 10.0, 0},
        {"10+6", 1.0e6, 0},
        {"10-8", 1.0e-8, 0},
        {"pi", 3.141592653589793, 0},
        {"time", 1.0e7, 0},
        {"hbar", 1.05457266e-34, 0},
        {"c", 299792458.0, 0},
        {"enul", 1.60217733e-19, 0},
        {"me", 9.1093897e-31, 0},
        {"amu", 1.6605402e-27, 0},
        {"eps0", 8.854187816e-12, 0},
        {"avog", 6.0221367e23, 0},
        {"bolt", 1.380658e-23, 0},
        {"angs", 1.889725991, 5e-10},
        {"deby", 0.39342658, 0},
        {"cbm", 1.17946332e29, 0},
        {"ajou", 0.2293710448, 5e-10},
        {"evol", 0.036749309, 0},
        {"kcal/mol", 1.593601241e-3, 5e-10},
        {"kJ/mol", 3.808798376e-4, 5e-10},
        {"dkel", 3.166829680e-6, 5e-10},
        {"cmm1", 4.556335257e-6, 5e-10},
        {"Hertz", 1.519829847e-16, 5e-10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exact branch also keeps "zero" away from the division in expect_relative.
        if (c.tolerance == 0)
            EXPECT_EQ(zam::rgetrval(c.name), c.value);
        else
            expect_relative(zam::rgetrval(c.name), c.value, c.tolerance);
    }
    // One hartree in hertz.
    expect_relative(1.0 / zam::rgetrval("Hertz"), 6.579683915e15, 5e-10);
}

TEST_F(Constants, DerivedValuesAgreeWithCodata1986)
{
    // CODATA 1986: a0 = 0.529177249e-10 m, Eh = 4.3597482e-18 J, Eh/h =
    // 6.5796838999e15 Hz; the derived values carry the rounding of the
    // literals, a few parts in 10^9.
    expect_relative(zam::unitcon().angs, 1.0 / 0.529177249, 5e-9);
    expect_relative(zam::unitcon().hartree, 4.3597482e-18, 5e-8);
    // The derived 6.579683915e15 is about 2.3e-9 away from this reference, so the 5e-10 used for
    // the table would be too tight here.
    expect_relative(1.0 / zam::rgetrval("Hertz"), 6.5796838999e15, 5e-9);
}

TEST_F(Constants, UnitConversionArea)
{
    const zam::UnitCon& area = zam::unitcon();
    EXPECT_EQ(area.pi, 3.141592653589793);
    EXPECT_EQ(area.angs, zam::rgetrval("angs"));
    expect_relative(area.angs, 1.889725991, 5e-10);
    EXPECT_EQ(area.hbar, 1.05457266e-34);
    EXPECT_EQ(area.c_cms, 2.99792458e10); // cm/s here, m/s as the named real
    EXPECT_EQ(area.enul, 1.60217733e-19);
    EXPECT_EQ(area.me, 9.1093897e-31);
    EXPECT_EQ(area.amu, 1.6605402e-27);
    EXPECT_EQ(area.eps0, 8.854187816e-12);
    EXPECT_EQ(area.avog, 6.0221367e23);
    EXPECT_EQ(area.bolt, 1.380658e-23);
    expect_relative(area.hartree, 4.359748201e-18, 5e-10);
    EXPECT_EQ(area.kcal, 4184.0);
    EXPECT_EQ(area.rgas, 8.3144126);

    // This is a copy, while area still refers to the live data, so a change made by the second
    // setconst shows up in area alone. Comparing bytes demands that a repeated call gives the same
    // bits.
    zam::UnitCon before = area;
    zam::setconst();
    EXPECT_EQ(std::memcmp(&before, &area, sizeof before), 0);
}

TEST_F(Constants, NumericAreaAndIntegerDefaults)
{
    const zam::NumCon& area = zam::numcon();
    const double reals[] = {area.zero, area.half, area.one,    area.two,    area.tree, area.four,
                            area.five, area.ten,  area.ten_p6, area.ten_m8, area.pi,   area.acc};
    // The names must stand in the same order as the reals above, since the loop pairs them by
    // index over 12 entries.
    const char* names[] = {"zero", "half", "one", "two", "tree", "four", "five", "ten", "10+6", "10-8", "pi", "acc"};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(reals[k], zam::rgetrval(names[k])) << names[k];
    EXPECT_EQ(area.istat, 91);

    struct Default {
        const char* name;
        std::int32_t value;
    };
    const Default defaults[] = {{"maxprice", 1}, {"ncache", 1},       {"iroute", 0},  {"chec", 0},
                                {"iprn", 0},     {"istat", 91},       {"gran", 20},   {"limxmem", 300000},
                                {"limblks", 0},  {"limpair", 150},    {"stab", 1}};
    for (const Default& d : defaults)
        EXPECT_EQ(zam::igetival(d.name), d.value) << d.name;
}

TEST_F(ConstantsDeathTest, DefparmsNeedsAccu)
{
    // Emptying the tables removes the accu that the fixture has just set.
    zam::param_tables() = zam::ParamTables{};
    // The fatal exit happens in a child process, so the test program goes on. The message is a
    // regular expression, which is why its asterisks are escaped.
    EXPECT_EXIT(zam::defparms(), testing::ExitedWithCode(1), "in getival \\*\\*\n no such value exists accu parameters:1 1");
}

} // namespace
