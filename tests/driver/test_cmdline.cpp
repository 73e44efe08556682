// The command line: which argument names the input, the switches -err and
// -tim, options that take a value, case-insensitive whole-word options, and
// the job name and input file derived from the input name.
#include "driver/cmdline.hpp"

#include "core/params.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Input and named are separate expectations because the default zamjob.inp is returned when no
// argument names an input, and named is what tells the two situations apart.
struct ScanCase {
    std::vector<std::string_view> args; // after argument 0
    std::string input;
    bool named;
    int err; // the named integer stderr
    int tim; // the named integer tim, -1 when absent
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    for (const auto a : c.args)
        *os << a << " ";
}

class CommandLine : public testing::TestWithParam<ScanCase> {
protected:
    // Fresh tables keep a tim entry set by one case from showing up in the next. The stderr entry
    // starts at 0 so that the 1 stored by -err is visible as a change.
    void SetUp() override
    {
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::setival("stderr", 0);
    }
};

TEST_P(CommandLine, Scan)
{
    const ScanCase& c = GetParam();
    // Argument 0 is the program path; it is reported as progname and must not be taken for the
    // input name.
    std::vector<std::string_view> args{"/opt/bin/zam"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const zam::CmdLine line = zam::cmdline(args);
    EXPECT_EQ(line.progname, "/opt/bin/zam");
    EXPECT_EQ(line.input, c.input);
    EXPECT_EQ(line.named, c.named);
    EXPECT_EQ(zam::igetival("stderr"), c.err);
    // The entry tim exists only after -tim, so its presence is tested before it is read; -1 stands
    // for an absent entry.
    int present = 0;
    zam::tstival("tim", present);
    EXPECT_EQ(present == 1 ? zam::igetival("tim") : -1, c.tim);
}

// An option with a value swallows the next word, so in "-np 4 water" the 4 is not the input. Such
// an option at the very end, with no value left, is accepted, and a lone -i leaves the default
// name. In "-ver -x water" neither switch takes a value, so water remains the input.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    testing::Values(ScanCase{{}, "zamjob.inp", false, 0, -1},
                    ScanCase{{"water"}, "water", true, 0, -1},
                    ScanCase{{"-i", "Water.INP"}, "Water.INP", true, 0, -1},
                    ScanCase{{"--Input", "a.inp", "b.inp"}, "a.inp", true, 0, -1},
                    ScanCase{{"a.inp", "b.inp"}, "a.inp", true, 0, -1},
                    // After the input is named, -i is ignored and so is the
                    // bare word behind it.
                    ScanCase{{"b.inp", "-i", "a.inp"}, "b.inp", true, 0, -1},
                    ScanCase{{"-np", "4", "water"}, "water", true, 0, -1},
                    ScanCase{{"-f", "hosts", "water"}, "water", true, 0, -1},
                    ScanCase{{"water", "-np"}, "water", true, 0, -1},
                    ScanCase{{"-i"}, "zamjob.inp", false, 0, -1},
                    ScanCase{{"-ver", "-x", "water"}, "water", true, 0, -1},
                    ScanCase{{"-tim", "-ERR", "water"}, "water", true, 1, 1}));
TEST_F(CommandLine, LongArgumentsAreCutTo256Characters)
{
    // The running alphabet makes the position of the cut visible: keeping the last 256 of the 300
    // characters would give a different string.
    std::string name;
    for (int i = 0; name.size() < 300; ++i)
        name += static_cast<char>('a' + i % 26);
    const std::vector<std::string_view> args{"zam", "-i", name};
    EXPECT_EQ(zam::cmdline(args).input, name.substr(0, 256));
}

struct NameCase {
    std::string_view given;
    std::string input;
    std::string job;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.given;
}

class JobNames : public testing::TestWithParam<NameCase> {};

TEST_P(JobNames, FromTheInputName)
{
    const NameCase& c = GetParam();
    const zam::JobNames names = zam::job_names(c.given);
    EXPECT_EQ(names.input, c.input);
    EXPECT_EQ(names.job, c.job);
}

// The extension is sought only behind the last slash, so the dot in "runs.d/water" does not count
// and .inp is added. A final dot does count: "water." stays as the input name and gives the job
// water. Only the last extension is removed, as "a.b.inp" shows.
INSTANTIATE_TEST_SUITE_P(Names, JobNames,
                         testing::Values(NameCase{"zamjob.inp", "zamjob.inp", "zamjob"},
                                         NameCase{"water", "water.inp", "water"},
                                         NameCase{"water.inp", "water.inp", "water"},
                                         NameCase{"  Water.INP", "Water.INP", "Water"},
                                         NameCase{"dir/sub/water.inp", "dir/sub/water.inp", "dir/sub/water"},
                                         NameCase{"a.b.inp", "a.b.inp", "a.b"},
                                         NameCase{"water.", "water.", "water"},
                                         NameCase{"runs.d/water", "runs.d/water.inp", "runs.d/water"}));

TEST(JobNamesLimits, LongNameWithoutExtensionIsCutBeforeInpIsAdded)
{
    // The input name is limited to 256 characters including .inp, which leaves 252 for the stem,
    // whereas the job name keeps all 256. The two stems therefore differ for such a name.
    const std::string name(256, 'w');
    const zam::JobNames names = zam::job_names(name);
    EXPECT_EQ(names.job, name);
    EXPECT_EQ(names.input, std::string(252, 'w') + ".inp");
}

} // namespace
