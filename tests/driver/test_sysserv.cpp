// System services: the environment setter that keeps existing values, the
// processor-set round trip, the system description and the element counts
// of the matrix shapes.
#include "driver/sysserv.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

TEST(SetEnvKeep, SetsOnlyWhatIsNotSet)
{
    ::unsetenv("ZAM_TEST_KEEP");
    EXPECT_EQ(zam::setenvkeep("ZAM_TEST_KEEP", "first"), 0);
    EXPECT_STREQ(std::getenv("ZAM_TEST_KEEP"), "first");
    // Keeping an existing value counts as success, so the return value does not tell whether the
    // variable was set by this call.
    EXPECT_EQ(zam::setenvkeep("ZAM_TEST_KEEP", "second"), 0);
    EXPECT_STREQ(std::getenv("ZAM_TEST_KEEP"), "first");
}

struct RefusedCase {
    std::string name;
    std::string value;
};

// The name is cut to 12 characters so that the 257-character case does not flood the test listing.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name.substr(0, 12);
}

class SetEnvKeepRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(SetEnvKeepRefuses, AndChangesNothing)
{
    const RefusedCase& c = GetParam();
    EXPECT_EQ(zam::setenvkeep(c.name, c.value), -1);
    // The lookup makes sense just for a name that could be a variable. Of the cases below, the one
    // with the overlong value gets here, and it must not leave a shortened value behind.
    if (!c.name.empty() && c.name.find('=') == std::string::npos && c.name.size() <= 256) {
        EXPECT_EQ(std::getenv(c.name.c_str()), nullptr);
    }
}

// The lengths of 257 are one above the limit of 256 that the next test accepts for both name and
// value.
INSTANTIATE_TEST_SUITE_P(Arguments, SetEnvKeepRefuses,
                         testing::Values(RefusedCase{"", "x"}, RefusedCase{"A=B", "x"},
                                         RefusedCase{std::string(257, 'N'), "x"},
                                         RefusedCase{"ZAM_TEST_LONG_VALUE", std::string(257, 'v')}));

TEST(SetEnvKeep, LimitsAreInclusive)
{
    // The prefix has 9 characters, so 247 more give exactly 256.
    const std::string name = "ZAM_TEST_" + std::string(247, 'L');
    ::unsetenv(name.c_str());
    EXPECT_EQ(zam::setenvkeep(name, std::string(256, 'v')), 0);
    EXPECT_EQ(std::string(std::getenv(name.c_str())), std::string(256, 'v'));
}

TEST(Affinity, RoundTripAndRefusalOfAnEmptySet)
{
    // The vector is 8 entries longer than the mask and filled with 7, so an entry the call leaves
    // unwritten fails the check for 0 or 1.
    std::vector<std::int32_t> flags(static_cast<std::size_t>(zam::max_affinity_cpus + 8), 7);
    ASSERT_EQ(zam::getaffinity(flags), 0);
    int allowed = 0;
    for (std::size_t cpu = 0; cpu < flags.size(); ++cpu) {
        ASSERT_TRUE(flags[cpu] == 0 || flags[cpu] == 1);
        allowed += flags[cpu];
    }
    EXPECT_GE(allowed, 1);
    // Flags beyond the mask are not represented.
    for (std::size_t cpu = static_cast<std::size_t>(zam::max_affinity_cpus); cpu < flags.size(); ++cpu)
        EXPECT_EQ(flags[cpu], 0);

    const std::vector<std::int32_t> none(4, 0);
    EXPECT_EQ(zam::setaffinity(none), -1);
    // Setting the same flags that were read leaves the process on its original processors, so
    // tests that run later in this program are not confined.
    EXPECT_EQ(zam::setaffinity(flags), 0);
    std::vector<std::int32_t> again(flags.size(), 7);
    ASSERT_EQ(zam::getaffinity(again), 0);
    EXPECT_EQ(again, flags);
}

TEST(SystemName, NameReleaseAndMachineInABlankField)
{
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    std::string field(256, ' ');
    zam::sysname(field);
    const std::string expected = std::string(names.sysname) + " " + names.release + " " + names.machine + " ";
    // The blank after the machine name belongs to the expected text, and padding fills the rest.
    // The subtraction is unsigned, so the text must fit in 256: on Linux the three names have at
    // most 64 characters each, 195 with the blanks.
    EXPECT_EQ(field, expected + std::string(256 - expected.size(), ' '));
}

TEST(Processors, OnlineCountIsPositive)
{
    EXPECT_GE(zam::ncpuonline(), 1);
    EXPECT_GT(zam::getpidc(), 0);
}

struct SizeCase {
    std::int32_t shape;
    std::int64_t n;
    std::int64_t m_in;
    std::int64_t size;
    std::int64_t m_out;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.shape << "," << c.n;
}

class MatSize : public testing::TestWithParam<SizeCase> {};

TEST_P(MatSize, ElementCount)
{
    const SizeCase& c = GetParam();
    std::int64_t m = c.m_in;
    // The start value of -1 makes a call that never sets the size fail.
    std::int64_t size = -1;
    zam::matsize(c.shape, c.n, m, size);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(m, c.m_out);
}

// For n = 4 shape 2 is a full square of 16, and shapes 3 and 4 are triangles of 4*5/2 = 10. Shape
// 5 keeps the given m, so 3*2 = 6; the others overwrite the 9 passed in. The numbers 0 and 9 give
// the same result as shape 1.
INSTANTIATE_TEST_SUITE_P(Shapes, MatSize,
                         testing::Values(SizeCase{1, 5, 9, 5, 1}, SizeCase{2, 4, 9, 16, 4}, SizeCase{3, 4, 9, 10, 4},
                                         SizeCase{4, 4, 9, 10, 4}, SizeCase{5, 3, 2, 6, 2}, SizeCase{6, 7, 9, 7, 7},
                                         SizeCase{0, 5, 9, 5, 1}, SizeCase{9, 5, 9, 5, 1}));

} // namespace
