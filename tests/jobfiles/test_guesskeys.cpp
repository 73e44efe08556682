// Guess keys: the group's lines and order, replacement of an old group,
// the kind handed back to the caller, and the GUESS=CORE refusals.
#include "jobfiles/guesskeys.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

// The fixture connects water.control to this unit and the tests pass the same number to WrGUESS,
// so one close_unit call in TearDown releases whatever a test left open.
constexpr int unit = 1;

using zamtest::slurp;

// The option reader's integers, numbered from 1 as in its layout: three per
// word of "guesswapswabmix angluhfsfileprinswa1swa2swa3swb1swb2swb3".
struct Options {
    // 42 integers are 14 words of three. The braces zero them, so a test sets only the options it
    // is about and the rest write no line.
    std::array<std::int64_t, 42> values{};
    Options& set(std::int64_t position, std::int64_t a, std::int64_t b)
    {
        // Fills the position and the one after it: set(4, 5, 6) puts 5 at index 3 and 6 at index
        // 4, and leaves the third integer of the word at zero. The position must lie between 1 and
        // 41, since b goes one place further.
        values[static_cast<std::size_t>(position - 1)] = a;
        values[static_cast<std::size_t>(position)] = b;
        return *this;
    }
};

std::string kind(const std::string& text)
{
    std::string field = text;
    // WrGUESS hands its line back in this same string, so the field has a fixed width of 256 that
    // the tests expect to find unchanged. Longer text would be cut here.
    field.resize(256, ' ');
    return field;
}

class GuessKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b1_guesskeys" / info->name();
        // TearDown keeps the directory of a failed test, so an earlier run may have left files
        // here that would falsify this one.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        // The job name has to agree with the stem of water.control, the file that open() writes
        // and connects.
        zam::setjobnam("water");
    }

    void TearDown() override
    {
        // Closed while the working directory is still the test's own, and before the file under
        // the unit is deleted.
        zam::io::close_unit(unit);
        // The process must step out of the directory before it is removed, or the next test would
        // start from a working directory that no longer exists.
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    void open(const std::string& text)
    {
        // Several tests call open() more than once, and the unit is then still connected to the
        // previous contents.
        zam::io::close_unit(unit);
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before the unit opens the file.
        std::ofstream("water.control", std::ios::binary) << text;
        zam::io::open_unit(unit, "water.control", zam::io::Status::Old);
    }

    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(GuessKeys, EveryLineInItsOrderAndLayout)
{
    open("$natoms      3\n$end\n");
    Options options;
    // Each position is the first integer of a word: word 9, swa1, starts at 3 * 8 + 1 = 25, so
    // set(25, 7, 8) must come out as the $swp1 line with 7 and 8.
    options.set(4, 5, 6).set(7, 3, 4).set(10, 2, 3).set(25, 7, 8).set(28, 9, 10).set(31, 11, 12);
    options.set(34, 13, 14).set(37, 15, 16).set(40, 1234, -99);
    std::string guess = kind("huckel");
    // The third argument is 1 only in this test, and only here is a $uhf_singlet line expected.
    zam::WrGUESS(unit, guess, 1, options.values, 45.0);
    // (I4,1X,I4) behind each key; the mixing angle in F8.4.
    EXPECT_EQ(slurp("water.control"), "$natoms      3\n"
                                      "$guess  huckel\n"
                                      "$uhf_singlet\n"
                                      "$swap     5    6\n"
                                      "$beta_swap     3    4\n"
                                      "$mix      2    3   45.0000\n"
                                      "$swp1     7    8\n"
                                      "$swp2     9   10\n"
                                      "$swp3    11   12\n"
                                      "$beta_swp1    13   14\n"
                                      "$beta_swp2    15   16\n"
                                      "$beta_swp3  1234  -99\n"
                                      "$end\n");
}

TEST_F(GuessKeys, KindIsCompactedLowerCaseAndHandedBack)
{
    open("$end\n");
    std::string guess = kind(" ReA d ");
    zam::WrGUESS(unit, guess, 0, Options{}.values, 0.0);
    EXPECT_EQ(slurp("water.control"), "$guess  read\n$end\n");
    ASSERT_EQ(guess.size(), 256u);
    // The caller gets back the whole line, not just the kind. "$guess  " takes 8 characters and
    // "read" 4, so 68 blanks fill the first 80, and the kind starts at index 8.
    EXPECT_EQ(guess.substr(0, 80), "$guess  read" + std::string(68, ' '));
    EXPECT_EQ(guess.substr(8, 4), "read");
}

TEST_F(GuessKeys, OldGroupIsReplacedAboveTheEndMarkerWhereverItStands)
{
    // The old group is split by a foreign line and followed by text after $end. $guess, $swap and
    // $mix must go, $other must stay, and the new line belongs directly above $end and not at the
    // end of the file.
    open("$guess  huckel\n$swap     1    2\n$other      1\n$mix      1    2    0.5000\n$end\n$behind the end\n");
    std::string guess = kind("core");
    zam::WrGUESS(unit, guess, 0, Options{}.values, 0.0);
    EXPECT_EQ(slurp("water.control"), "$other      1\n$guess  core\n$end\n$behind the end\n");
}

TEST_F(GuessKeys, WithoutAGuessLineNothingIsRemoved)
{
    // The group is removed only through its $guess line.
    open("$swap     1    2\n$end\n");
    std::string guess = kind("huckel");
    Options options;
    options.set(4, 3, 4).set(25, 0, 5); // swa1 with a first number of 0 writes nothing
    zam::WrGUESS(unit, guess, 0, options.values, 0.0);
    // The old $swap line survives beside the new one, because there was no $guess line to start
    // the removal from.
    EXPECT_EQ(slurp("water.control"), "$swap     1    2\n$guess  huckel\n$swap     3    4\n$end\n");
}

TEST_F(GuessKeys, CoreGuessRefusesSwapAndMixAfterWritingTheKeys)
{
    struct Case {
        std::int64_t position;
        const char* message;
        const char* line;
    };
    // The messages are regular expressions, so the asterisks are escaped. The same error 9 covers
    // both swap words, while mix has number 10.
    const Case cases[] = {
        {4, "\\*\\* Error no. 9 in File IO routine <WrGUESS> \\*\\*\n Swap option currently unavailable for GUESS=CORE",
         "$swap     1    2\n"},
        {7, "\\*\\* Error no. 9 in File IO routine <WrGUESS> \\*\\*\n Swap option currently unavailable for GUESS=CORE",
         "$beta_swap     1    2\n"},
        {10, "\\*\\* Error no. 10 in File IO routine <WrGUESS> \\*\\*\n Mix option currently unavailable for GUESS=CORE",
         "$mix      1    2    0.0000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // The call in the previous round has rewritten the file, so each case starts again from a
        // bare end marker.
        open("$end\n");
        Options options;
        options.set(c.position, 1, 2);
        std::string guess = kind(" Core ");
        // EXPECT_EXIT runs the call in a child process. The parent's string and unit stay as they
        // were, but what the child wrote to water.control is on disk for the check below.
        EXPECT_EXIT(zam::WrGUESS(unit, guess, 0, options.values, 0.0), testing::ExitedWithCode(zam::fatal_exit_status),
                    c.message);
        // The full group is expected although the call ended in an error: the refusal comes after
        // the keys are written.
        EXPECT_EQ(slurp("water.control"), std::string("$guess  core\n") + c.line + "$end\n");
    }
}

TEST_F(GuessKeys, FailuresBeforeAnythingIsWritten)
{
    // No $end marker, so there is no place to put the group.
    open("$natoms      3\n");
    std::string guess = kind("huckel");
    EXPECT_EXIT(zam::WrGUESS(unit, guess, 0, Options{}.values, 0.0), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <fdcntrl>.*\n Unable to find \\$end marker in <control> file");

    open("$end\n");
    Options wide;
    // 10000 has five digits and the orbital field is I4, so 9999 is the largest number that fits.
    wide.set(4, 10000, 1);
    EXPECT_EXIT(zam::WrGUESS(unit, guess, 0, wide.values, 0.0), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <WrGUESS>.*\n Orbital number does not fit");
    Options mix;
    // The angle is looked at together with a mix pair, so orbitals 1 and 2 are set. 1.0e5 with
    // four decimals needs 11 characters where F8.4 has 8.
    mix.set(10, 1, 2);
    EXPECT_EXIT(zam::WrGUESS(unit, guess, 0, mix.values, 1.0e5), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <WrGUESS>.*\n Mixing angle does not fit");
    // The last swap word, swb3, keeps its second number at position 41, which an array of 40 does
    // not reach.
    std::array<std::int64_t, 40> too_few{};
    EXPECT_EXIT(zam::WrGUESS(unit, guess, 0, too_few, 0.0), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <WrGUESS>.*\n Too few option integers");
    // Covers the three refusals since the last open(): each must come before the first change to
    // the file.
    EXPECT_EQ(slurp("water.control"), "$end\n");
}

} // namespace
