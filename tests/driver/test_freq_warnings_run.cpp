// The freq card on a Hessian of doubtful quality: the report's warning block
// and the terminal's line say the same, for the optimiser's updated Hessian
// and for one whose CPHF stopped short.
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zamtest;

struct QualityCase {
    const char* name;
    std::string cards;
    int status;
    const char* first;    // the report's lines after "*** WARNING ***"
    const char* second;
    const char* terminal; // what the terminal hears
};

class FreqQuality : public ScfRun, public testing::WithParamInterface<QualityCase> {};

TEST_P(FreqQuality, ReportAndTerminalNameIt)
{
    const QualityCase& c = GetParam();
    const RunResult r = run(water + "basi=sto-3g\n" + c.cards);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(out());
    const long warning = find_line(lines, "                     *** WARNING *** ");
    ASSERT_GE(warning, 0) << out();
    EXPECT_EQ(lines.at(std::size_t(warning + 1)), c.first);
    EXPECT_EQ(lines.at(std::size_t(warning + 2)), c.second);
    EXPECT_NE(r.err.find(c.terminal), std::string::npos) << r.err;
    // The analysis still runs.
    EXPECT_NE(out().find("Zero point vibrational energy"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Hessians, FreqQuality,
    testing::Values(
        QualityCase{"updated_by_the_optimiser", "opti\nscf\nforc\njump\nfreq\n", 0,
                    "        Frequencies are calculated from a crude Hessian",
                    "             obtained during a geometry optimisation     ",
                    "*** WARNING *** Frequencies are calculated from a crude Hessian obtained during a geometry "
                    "optimisation\n(compute the Hessian at this geometry with hess or numh before freq)"},
        QualityCase{"cphf_stopped_short", "scf\nhess iter=1\nfreq\n", 2,
                    "    Frequencies are calculated from unknown quality Hessian",
                    "             obtained probably in previous steps           ",
                    "*** WARNING *** Frequencies are calculated from unknown quality Hessian obtained probably in "
                    "previous steps"}),
    [](const auto& info) { return std::string(info.param.name); });

class FreqAfterNumh : public ScfRun {};

// A Hessian of the numerical loop is of full quality: no warning.
TEST_F(FreqAfterNumh, WarnsOfNothing)
{
    const RunResult r = run(water + "basi=sto-3g\nnumh\nscf\nforc\njump\nfreq\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(out().find("*** WARNING ***"), std::string::npos);
    EXPECT_EQ(r.err.find("*** WARNING ***"), std::string::npos) << r.err;
}

} // namespace
