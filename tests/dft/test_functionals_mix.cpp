// The functional mix: the weights, Slater coefficients and exact-exchange
// fraction of all 27 functional numbers, the "$user" line with its printout,
// and the numbers and lines that end the run.
#include "dft/functionals.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"

#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Tests reach both units through run, which opens them, and TearDown, which closes them, so
// neither number may be open for anything else while a test runs.
constexpr int deck_unit = 30;
constexpr int out_unit = 31;

// Fields 1 to 18 as an array, in their fixed order.
std::array<double, 18> fields(const zam::XcMix& m)
{
    // Index k holds field k + 1, the order MixCase::weights is written in. Indices 0 to 13 are the
    // weights and 14 to 17 the Slater coefficients, open shell before closed and energy before
    // potential. Reordering this list shifts every table row: index 4, for example, must stay
    // xb88.
    return {m.ax,     m.xs,      m.xvwn, m.xvwn5, m.xb88,  m.xp86l,         m.xp86nl,        m.xpw91x,          m.xpw91l,
            m.xpw91nl, m.xlyp,  m.xoptx, m.xpbex, m.xpbec, m.slater_open_e, m.slater_open_v, m.slater_closed_e, m.slater_closed_v};
}

// Each test starts from a default mix and its own pair of files. The mix behind zam::xcmix() is
// shared by the whole program, and run does not reset it, so within one test each call starts from
// what the last one left.
class FunctionalMix : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The files carry the running test's name, so two tests of this fixture do not write over
        // each other's deck or output.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        deck_path_ = zamtest::scratch_path("dft", std::string(info->name()) + ".deck", true);
        out_path_ = zamtest::scratch_path("dft", std::string(info->name()) + ".out", true);
        zam::xcmix() = zam::XcMix{};
    }
    void TearDown() override
    {
        // Either unit may already be closed here: run closes the output unit itself, and a test
        // whose calls all end in a child process opens neither in this one.
        zam::io::close_unit(deck_unit);
        zam::io::close_unit(out_unit);
        std::filesystem::remove(deck_path_);
        std::filesystem::remove(out_path_);
    }

    // dftfunset with the deck text after the scf card; returns the fraction.
    double run(std::int64_t functional, const std::string& deck = "")
    {
        // A test may call run many times, and the deck unit stays open after each call, so it is
        // released before the file is rewritten.
        zam::io::close_unit(deck_unit);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the deck before the unit opens it.
        std::ofstream(deck_path_) << deck;
        zam::io::open_unit(deck_unit, deck_path_, zam::io::Status::Old);
        zam::io::open_unit(out_unit, out_path_, zam::io::Status::Replace);
        // No functional has a fraction of -1, so a call that leaves the argument unwritten fails
        // the comparison.
        double fraction = -1.0;
        zam::dftfunset(deck_unit, out_unit, functional, fraction);
        // Closed before returning, so that printed() reads finished output. The next run replaces
        // the file, so printed() shows the last run only.
        zam::io::close_unit(out_unit);
        return fraction;
    }
    std::vector<std::string> printed() const { return zamtest::read_lines(out_path_); }

    std::string deck_path_, out_path_;
};

// The open-shell coefficient is 2^(1/3) times the closed-shell one below. The potential fields are
// 4/3 of these: -0.7385588 gives -0.9847450.
constexpr double slater_spin = -0.9305257363491002;
constexpr double slater_total = -0.7385587663820226;

// One row for each of the numbers 1 to 22. Number 23 takes its mix from the deck and 24 to 27
// write the fraction alone, so they have tests of their own.
struct MixCase {
    std::int64_t number;
    // Trailing entries left out of a row are zero: {0, 1, 0, 0, 1} means xs = 1, xb88 = 1 and
    // nothing else.
    std::array<double, 14> weights; // fields 1 to 14
    // True for the rows with a nonzero xoptx, where all four Slater fields are multiplied by
    // 1.05151.
    bool optx_scaled;
};

// The published mixing table; every weight not named is 0.
const std::vector<MixCase> mix_cases{
    {1, {0, 1}, false},
    {2, {0, 1, 1}, false},
    {3, {0, 1, 0, 1}, false},
    {4, {0, 1, 0, 0, 1}, false},
    {5, {0, 1, 1, 0, 1}, false},
    {6, {0, 1, 0, 1, 1}, false},
    {7, {0, 1, 0, 0, 1, 1, 1}, false},
    {8, {0, 1, 0, 0, 1, 0, 0, 0, 1, 1}, false},
    {9, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}, false},
    {10, {0, 1, 0, 1, 1, 0, 1}, false},
    {11, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
    {12, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
    {13, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, true},
    {14, {0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1}, true},
    {15, {0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1}, true},
    {16, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, true},
    {17, {0, 1, 0, 0, 0, 0, 0, 1, 1, 1}, false},
    {18, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, false},
    {19, {0.1161, 0.9262, 0, 0.19, 0, 0, 0, 0, 0, 0, 0.81, 0.8133}, true},
    {20, {0.2, 0.8, 0.19, 0, 0.72, 0, 0, 0, 0, 0, 0.81}, false},
    {21, {0.2, 0.8, 0, 0, 0.72, 0, 0, 0, 1, 0.81}, false},
    {22, {0.05, 0.95, 0, 0.19, 0.72, 0, 0, 0, 0, 0, 0.81}, false},
};

TEST_F(FunctionalMix, EveryTabulatedNumberGivesItsWeightsAndSlaterFields)
{
    for (const MixCase& c : mix_cases) {
        SCOPED_TRACE(c.number);
        // A previous mix must not leak into fields the table leaves at 0.
        zam::xcmix() = zam::XcMix{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
        const double fraction = run(c.number);
        EXPECT_EQ(fraction, c.weights[0]);
        const std::array<double, 18> got = fields(zam::xcmix());
        for (std::size_t k = 0; k < 14; ++k)
            EXPECT_EQ(got[k], c.weights[k]) << "field " << k + 1;
        // With the factor, the closed-shell energy coefficient goes from -0.7385588 to -0.7766019.
        const double scale = c.optx_scaled ? 1.05151 : 1.0;
        EXPECT_DOUBLE_EQ(got[14], slater_spin * scale);
        EXPECT_DOUBLE_EQ(got[15], slater_spin * 4.0 / 3.0 * scale);
        EXPECT_DOUBLE_EQ(got[16], slater_total * scale);
        EXPECT_DOUBLE_EQ(got[17], slater_total * 4.0 / 3.0 * scale);
        EXPECT_TRUE(printed().empty());
    }
    // The published constants: -(3/4)(6/pi)^(1/3) and -(3/4)(3/pi)^(1/3).
    const double pi = std::acos(-1.0);
    EXPECT_NEAR(slater_spin, -0.75 * std::cbrt(6.0 / pi), 1e-15);
    EXPECT_NEAR(slater_total, -0.75 * std::cbrt(3.0 / pi), 1e-15);
}

TEST_F(FunctionalMix, TheB97FamilyWritesOnlyTheFraction)
{
    // Leaves a mix with several nonzero weights in place, so a later number that cleared or
    // rewrote a field would show.
    run(20);
    const std::array<double, 18> b3lyp = fields(zam::xcmix());
    const std::array<std::pair<std::int64_t, double>, 4> family{{{24, 0.1943}, {25, 0.21}, {26, 0.21}, {27, 0.0}}};
    for (const auto& [number, expected] : family) {
        SCOPED_TRACE(number);
        // The fraction has to be written even when it is zero: 27 must replace the 0.21 left by
        // 26.
        EXPECT_EQ(run(number), expected);
        const std::array<double, 18> got = fields(zam::xcmix());
        EXPECT_EQ(got[0], expected);
        for (std::size_t k = 1; k < 18; ++k)
            EXPECT_EQ(got[k], b3lyp[k]) << "field " << k + 1;
    }
}

TEST_F(FunctionalMix, UserLineInCapitalsSetsTheMixAndPrintsIt)
{
    // The keys are matched without regard to case. The printout below follows neither the deck's
    // order nor the field order: B88 comes before VWN, and VWN before LYP.
    const double fraction = run(23, "$USER AX=0.25 XS=0.75 XB88=0.72 XLYP=0.81 XVWN=0.19\nnext card\n");
    EXPECT_EQ(fraction, 0.25);
    const zam::XcMix& m = zam::xcmix();
    EXPECT_EQ(m.ax, 0.25);
    EXPECT_EQ(m.xs, 0.75);
    EXPECT_EQ(m.xb88, 0.72);
    EXPECT_EQ(m.xlyp, 0.81);
    EXPECT_EQ(m.xvwn, 0.19);
    EXPECT_EQ(m.xvwn5, 0.0);
    EXPECT_EQ(m.slater_closed_e, slater_total); // never scaled for user
    const std::vector<std::string> expected{
        "  User-defined density functional:",
        "  HF exchange:        2.5000000000000000E-001",
        "  Slater exchange:    7.5000000000000000E-001",
        "  B88 exchange:       7.1999999999999997E-001",
        "  VWN correlation:    1.9000000000000000E-001",
        "  LYP correlation:    8.1000000000000005E-001",
    };
    EXPECT_EQ(printed(), expected);
}

TEST_F(FunctionalMix, UserLineCases)
{
    struct Case {
        const char* line;
        // A line that does not name xs keeps it at 1, so Slater exchange is dropped only by
        // writing xs=0.
        std::array<double, 14> weights;
        // Only nonzero weights get a line, so xs=0 xoptx=1 prints the OPTX line alone.
        std::vector<std::string> labels; // printed after the title
    };
    const std::vector<Case> cases{
        // xvwn5 is its own key, not xvwn followed by "5"
        {"$user xvwn5=0.19", {0, 1, 0, 0.19}, {" Slater exchange:  ", " VWN5 correlation: "}},
        {"$user xs=0 xoptx=1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {" OPTX exchange:    "}},
        {"$user", {0, 1}, {" Slater exchange:  "}},
        // the last of a repeated key holds; tabs separate words too
        {"$user ax=0.1\tax=0.3 xpbex=1 xpbec=1.0d0",
         {0.3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
         {" HF exchange:      ", " Slater exchange:  ", " PBE Nonlocal exchange: ", " PBE correlation: "}},
        {"$user xp86l=1 xp86nl=1 xpw91x=0.5 xpw91l=1 xpw91nl=0.81",
         {0, 1, 0, 0, 0, 1, 1, 0.5, 1, 0.81},
         {" Slater exchange:  ", " P86 Local correlation: ", " P86 Nonlocal correlation: ",
          " PW91 Nonlocal exchange: ", " PW91 Local correlation: ", " PW91 Nonlocal correlation: "}},
        // a value ending at the end of a long line is read (the line is not
        // cut at 80 columns)
        {"$user                                                                   xb88=0.72",
         {0, 1, 0, 0, 0.72},
         {" Slater exchange:  ", " B88 exchange:     "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const double fraction = run(23, std::string(c.line) + "\n");
        EXPECT_EQ(fraction, c.weights[0]);
        const std::array<double, 18> got = fields(zam::xcmix());
        for (std::size_t k = 0; k < 14; ++k)
            EXPECT_EQ(got[k], c.weights[k]) << "field " << k + 1;
        const std::vector<std::string> lines = printed();
        // Must stop the test on a mismatch, since the loop below indexes lines by the number of
        // labels.
        ASSERT_EQ(lines.size(), c.labels.size() + 1);
        for (std::size_t k = 0; k < c.labels.size(); ++k)
            EXPECT_EQ(lines[k + 1].substr(0, c.labels[k].size() + 1), " " + c.labels[k]);
    }
}

// The fatal report goes to standard error in these tests.
std::string fatal_pattern(const std::string& label, const std::string& message)
{
    // The texts are quoted because "**" and "$user" hold regex operators. The middle group lets
    // the message stand on a later line than the label.
    return zamtest::regex_quote(" in " + label + " **") + "(.|\n)*" + zamtest::regex_quote(" " + message);
}

TEST_F(FunctionalMix, NumbersOutsideTheTableEndTheRun)
{
    // Covers zero, a negative number, the first number past the table's end at 27, and one far
    // beyond it.
    for (std::int64_t number : {0, -3, 28, 99}) {
        SCOPED_TRACE(number);
        // The call runs in a child process that must exit with the fatal status; a normal return
        // fails the test. This process's mix is untouched.
        EXPECT_EXIT(run(number), testing::ExitedWithCode(zam::fatal_exit_status),
                    fatal_pattern("Setting DFT functional", "Undefined Density Functional - Contact ZAM"));
    }
}

TEST_F(FunctionalMix, BadUserLinesEndTheRun)
{
    const std::string none = "user-defined functional and no coefficients found";
    struct Case {
        const char* deck;
        std::string message;
    };
    // A key must match as a whole word, so relax=0.3 is refused although it ends in ax=0.3. A
    // value must be a number to its last character, which rules out both 0.2x and an empty one.
    const std::vector<Case> cases{
        {"geom\n", none},
        {"", none},            // the deck ends before the line
        {"  $user ax=1\n", none}, // "$user" must open the line
        {"$user xpbe=1\n", "unknown word in the $user line: xpbe=1"},
        {"$user relax=0.3\n", "unknown word in the $user line: relax=0.3"},
        {"$user ax 0.2\n", "unknown word in the $user line: ax"},
        {"$user ax=0.2x\n", "value in the $user line is not a number: ax=0.2x"},
        {"$user ax=\n", "value in the $user line is not a number: ax="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        EXPECT_EXIT(run(23, c.deck), testing::ExitedWithCode(zam::fatal_exit_status),
                    fatal_pattern("scfmain", c.message));
    }
}

} // namespace
