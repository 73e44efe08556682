// Key lines of <job>.control: the layouts of the key writer, replacement,
// insertion and deletion, whole-key matching, the end-marker boundary, the
// rewrite through a temporary file, and the failures that end the run.
#include "jobfiles/control.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include "common/test_text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int unit = 1;

using zamtest::slurp;

void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Each test works in a directory of its own, which is the working directory
// while it runs, on the job "water" with <job>.control open on unit 1.
class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(root ? root : "/tmp") / "b1_control" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("water");
    }

    void TearDown() override
    {
        zam::io::close_unit(unit);
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    void open(const std::string& text)
    {
        spit("water.control", text);
        zam::io::open_unit(unit, "water.control", zam::io::Status::Old);
    }

    // The file as the next program will see it.
    std::string contents()
    {
        zam::io::flush_unit(unit);
        return slurp("water.control");
    }

    std::int64_t read_int(std::string_view key)
    {
        std::int64_t ival = 0;
        double rval = 0;
        std::string cval;
        zam::rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, zam::cntrl::integer, ival, rval, cval);
        return ival;
    }

    double read_real(std::string_view key)
    {
        std::int64_t ival = 0;
        double rval = 0;
        std::string cval;
        zam::rdcntrl(unit, static_cast<std::int64_t>(key.size()), key, zam::cntrl::real, ival, rval, cval);
        return rval;
    }

    void write(std::string_view key, int type, std::int64_t ival = 0, double rval = 0, std::string_view cval = {})
    {
        zam::wrcntrl(unit, static_cast<std::int64_t>(key.size()), key, type, ival, rval, cval);
    }

    int find(std::string_view key)
    {
        int flag = -1;
        zam::fdcntrl(unit, static_cast<std::int64_t>(key.size()), key, flag);
        return flag;
    }

    std::string next_line()
    {
        std::string line;
        if (!zam::io::read_line(unit, line))
            return "<eof>";
        return line;
    }

    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(Control, WriterLayouts)
{
    // Lines derived from the writer's forms: key, one blank, I6; key, one
    // blank, F20.10; key, two blanks, text up to its last non-blank; key alone.
    struct Case {
        std::string key;
        int type;
        std::int64_t ival;
        double rval;
        std::string cval;
        std::string line;
    };
    const Case cases[] = {
        {"$natoms", zam::cntrl::integer, 3, 0, "", "$natoms      3"},
        {"$print", zam::cntrl::integer, -2, 0, "", "$print     -2"},
        {"$energy", zam::cntrl::real, 0, -76.0123456789, "", "$energy       -76.0123456789"},
        {"$charge", zam::cntrl::real, 0, 0.5, "", "$charge         0.5000000000"},
        {"$wavefunc", zam::cntrl::text, 0, 0, "RHF", "$wavefunc  RHF"},
        {"$basis", 7, 0, 0, "6-31G*              and more", "$basis  6-31G*"},
        {"$noorient", zam::cntrl::key_only, 0, 0, "", "$noorient"},
        // The key as passed with its trailing blank is kept in the line.
        {"$nbeta ", zam::cntrl::integer, 4, 0, "", "$nbeta       4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        open("$title  x\n$end\n");
        write(c.key, c.type, c.ival, c.rval, c.cval);
        EXPECT_EQ(contents(), "$title  x\n" + c.line + "\n$end\n");
        zam::io::close_unit(unit);
    }
    EXPECT_EQ(std::string("$natoms      3").size(), 14u);
}

TEST_F(Control, ReplaceKeepsEveryOtherLineWhole)
{
    const std::string long_line = "  " + std::string(100, 'x') + "   ";
    open("$natoms      2\n$basis  sto-3g\n" + long_line + "\n  trailing   \n$end\nbehind the end\n");
    write("$natoms", zam::cntrl::integer, 3);
    EXPECT_EQ(contents(),
              "$natoms      3\n$basis  sto-3g\n" + long_line + "\n  trailing   \n$end\nbehind the end\n");
    EXPECT_EQ(read_int("$natoms"), 3);
}

TEST_F(Control, InsertGoesJustAboveTheEndMarkerAndKeepsTheLinesBehindIt)
{
    open("$natoms      2\n$end\n$leftover    7\nsection line\n");
    write("$nmol", zam::cntrl::integer, 1);
    write("$wavefunc", zam::cntrl::text, 0, 0, "RHF");
    EXPECT_EQ(contents(), "$natoms      2\n$nmol      1\n$wavefunc  RHF\n$end\n$leftover    7\nsection line\n");
    // The unit stands at the end: a line written now follows the old last line.
    zam::io::write_line(unit, "appended");
    EXPECT_EQ(contents(),
              "$natoms      2\n$nmol      1\n$wavefunc  RHF\n$end\n$leftover    7\nsection line\nappended\n");
}

TEST_F(Control, DeleteRemovesTheFirstOccurrenceOnly)
{
    open("$a      1\n$dup      1\n$b      2\n$dup      2\n$end\n");
    write("$dup", zam::cntrl::remove);
    EXPECT_EQ(contents(), "$a      1\n$b      2\n$dup      2\n$end\n");
    EXPECT_EQ(read_int("$dup"), 2);
    write("$dup", zam::cntrl::integer, 9);
    EXPECT_EQ(contents(), "$a      1\n$b      2\n$dup      9\n$end\n");
}

TEST_F(Control, DuplicateKeyIsReadAndReplacedAtItsFirstOccurrence)
{
    open("$dup      1\n$x      0\n$dup      2\n$end\n");
    EXPECT_EQ(read_int("$dup"), 1);
    write("$dup", zam::cntrl::integer, 5);
    EXPECT_EQ(contents(), "$dup      5\n$x      0\n$dup      2\n$end\n");
}

TEST_F(Control, DeletingAnAbsentKeyLeavesTheFileAlone)
{
    const std::string text = "$natoms      2\n$end\n$old 1\n";
    open(text);
    struct stat before {};
    ASSERT_EQ(::stat("water.control", &before), 0);
    write("$foo", zam::cntrl::remove);
    struct stat after {};
    ASSERT_EQ(::stat("water.control", &after), 0);
    EXPECT_EQ(contents(), text);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an absent key must not rewrite the file";
}

TEST_F(Control, WholeKeysOnly)
{
    // $prop is the beginning of $prop_grid: neither may stand for the other.
    const std::string grid = "$prop_grid  fac= 1.0000  r0f= 2.0000  LMax=    4     20  110";
    open(grid + "\n$end\n");
    EXPECT_EQ(find("$prop"), 1);
    write("$prop", zam::cntrl::remove);
    EXPECT_EQ(contents(), grid + "\n$end\n");
    write("$prop", zam::cntrl::text, 0, 0, "esp");
    EXPECT_EQ(contents(), grid + "\n$prop  esp\n$end\n");
    write("$prop", zam::cntrl::text, 0, 0, "efg");
    EXPECT_EQ(contents(), grid + "\n$prop  efg\n$end\n");
    EXPECT_EQ(find("$prop_grid"), 0);
    // A key followed by punctuation is still that key.
    zam::io::close_unit(unit);
    open("symmetry_operation:     1\n$end\n");
    EXPECT_EQ(find("symmetry_operation"), 0);
}

TEST_F(Control, ReaderTypes)
{
    open("$natoms     12\n$energy    -1.5D+01\n$basis  6-31G **\n$long  ABCDEFGHIJKLMNOPQRST\n"
         "$section\nfirst line\n$end\n");
    EXPECT_EQ(read_int("$natoms"), 12);
    EXPECT_DOUBLE_EQ(read_real("$energy"), -15.0);
    // A real key read from an integer line.
    EXPECT_DOUBLE_EQ(read_real("$natoms"), 12.0);

    std::int64_t ival = -1;
    double rval = 0;
    std::string cval;
    zam::rdcntrl(unit, 6, "$basis", zam::cntrl::text, ival, rval, cval);
    EXPECT_EQ(cval, "6-31G**" + std::string(13, ' '));
    EXPECT_EQ(ival, 7);

    // A text of the full 20 characters comes back whole.
    zam::rdcntrl(unit, 5, "$long", zam::cntrl::text, ival, rval, cval);
    EXPECT_EQ(cval, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(ival, 20);

    zam::rdcntrl(unit, 8, "$section", zam::cntrl::key_only, ival, rval, cval);
    EXPECT_EQ(next_line(), "first line");
}

TEST_F(Control, TextOfTwentyCharactersRoundTrips)
{
    open("$end\n");
    write("$basis", zam::cntrl::text, 0, 0, "aug-cc-pVTZ-with-20c");
    std::int64_t ival = 0;
    double rval = 0;
    std::string cval;
    zam::rdcntrl(unit, 6, "$basis", zam::cntrl::text, ival, rval, cval);
    EXPECT_EQ(cval, "aug-cc-pVTZ-with-20c");
    EXPECT_EQ(ival, 20);
}

TEST_F(Control, FinderPositions)
{
    open("$a      1\n$b\nsection of b\n$end\nafter end\n");
    EXPECT_EQ(find("$b"), 0);
    EXPECT_EQ(next_line(), "section of b");
    EXPECT_EQ(find("$c"), 1);
    EXPECT_EQ(next_line(), "after end");
}

TEST_F(Control, OneBoundaryForAllRoutines)
{
    // A key behind the end marker is absent for the reader as for the others.
    open("$natoms      2\n$end\n$stale      5\n");
    EXPECT_EQ(find("$stale"), 1);
    EXPECT_EXIT(read_int("$stale"), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to find Keyword \\$stale in <control> file");
    write("$stale", zam::cntrl::integer, 6);
    EXPECT_EQ(contents(), "$natoms      2\n$stale      6\n$end\n$stale      5\n");
    EXPECT_EQ(read_int("$stale"), 6);
}

TEST_F(Control, WideValuesAreWrittenInFull)
{
    // I6 and F20.10 would give asterisks; the free-format reader takes the
    // value back when it is written with the digits it needs.
    open("$end\n");
    write("$big", zam::cntrl::integer, 12345678);
    write("$neg", zam::cntrl::integer, -123456);
    write("$huge", zam::cntrl::real, 0, 1.0e12);
    EXPECT_EQ(contents(), "$big 12345678\n$neg -123456\n$huge 1000000000000.0000000000\n$end\n");
    EXPECT_EQ(read_int("$big"), 12345678);
    EXPECT_EQ(read_int("$neg"), -123456);
    EXPECT_DOUBLE_EQ(read_real("$huge"), 1.0e12);
}

TEST_F(Control, UnwritableValuesEndTheRunBeforeAnythingIsWritten)
{
    const std::string text = "$natoms      2\n$end\n";
    open(text);
    struct Case {
        std::string key;
        int type;
        double rval;
        std::string cval;
        std::string message;
    };
    const Case cases[] = {
        {"$energy", zam::cntrl::real, std::nan(""), "", "not a finite number"},
        {"$energy", zam::cntrl::real, -std::numeric_limits<double>::infinity(), "", "not a finite number"},
        {"$" + std::string(70, 'k'), zam::cntrl::real, 1.0, "", "longer than 80 columns"},
        {"$wavefunc", zam::cntrl::text, 0, "R\nHF", "line break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EXIT(write(c.key, c.type, 0, c.rval, c.cval), testing::ExitedWithCode(zam::fatal_exit_status),
                    "File IO routine <wrcntrl>.*" + c.message);
        EXPECT_EQ(contents(), text);
    }
}

// Several edits in one rewrite land where the calls one by one would put
// them: later edits see the earlier ones (an inserted key is replaced, a
// deleted first occurrence uncovers the second).
TEST_F(Control, EditsOfOneRewriteActInTurn)
{
    const std::string text = "$natoms      2\n$dup      1\n$basis  sto-3g\n$dup      2\n$end\nbehind\n";
    const auto line = [](std::string_view key, std::int64_t value) {
        return zam::control_key_line(static_cast<std::int64_t>(key.size()), key, zam::cntrl::integer, value, 0.0, {});
    };
    const std::vector<zam::KeyLine> edits{line("$natoms", 3),
                                          line("$nmol", 1),
                                          {"$dup", std::nullopt},
                                          line("$dup", 7),
                                          line("$nmol", 2),
                                          {"$absent", std::nullopt},
                                          zam::control_key_line(9, "$wavefunc", zam::cntrl::text, 0, 0.0, "RHF")};
    open(text);
    for (const zam::KeyLine& edit : edits)
        zam::put_key_line(unit, edit.key, edit.line, "TEST");
    const std::string one_by_one = contents();
    zam::io::close_unit(unit);
    open(text);
    zam::put_key_lines(unit, edits, "TEST");
    EXPECT_EQ(contents(), one_by_one);
    EXPECT_EQ(one_by_one, "$natoms      3\n$basis  sto-3g\n$dup      7\n$nmol      2\n$wavefunc  RHF\n$end\nbehind\n");
    // The unit stands at the end of the new file.
    zam::io::write_line(unit, "appended");
    EXPECT_EQ(contents(), one_by_one + "appended\n");
}

// A bad line anywhere in the edits ends the run before any of them is
// written; edits that leave every line as it was do not replace the file.
TEST_F(Control, EditsGoInAllOrNoneAndOnlyWhenSomethingChanges)
{
    const std::string text = "$natoms      2\n$nmol      1\n$end\n";
    open(text);
    const std::vector<zam::KeyLine> bad{{"$natoms", "$natoms      5"}, {"$wavefunc", "$wavefunc  R\nHF"}};
    EXPECT_EXIT(zam::put_key_lines(unit, bad, "TEST"), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <TEST>.*line break");
    EXPECT_EQ(contents(), text);

    struct stat before {};
    ASSERT_EQ(::stat("water.control", &before), 0);
    const std::vector<zam::KeyLine> same{{"$nmol", "$nmol      1"}, {"$absent", std::nullopt}};
    zam::put_key_lines(unit, same, "TEST");
    write("$natoms", zam::cntrl::integer, 2);
    struct stat after {};
    ASSERT_EQ(::stat("water.control", &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "edits that change nothing must not rewrite the file";
    zam::io::write_line(unit, "appended");
    EXPECT_EQ(contents(), text + "appended\n");

    write("$natoms", zam::cntrl::integer, 4);
    EXPECT_EQ(contents(), "$natoms      4\n$nmol      1\n$end\nappended\n");
}

TEST_F(Control, MissingKeyAndMissingEndMarker)
{
    open("$natoms      2\n$end\n");
    EXPECT_EXIT(read_int("$foo"), testing::ExitedWithCode(zam::fatal_exit_status),
                "\\*\\* Error no. 2 in File IO routine <rdcntrl> \\*\\*\n Unable to find Keyword \\$foo in <control> file");
    zam::io::close_unit(unit);

    const std::string no_end = "$natoms      2\n$nmol      1\n";
    open(no_end);
    // What is there can still be read, replaced and deleted.
    EXPECT_EQ(read_int("$nmol"), 1);
    write("$nmol", zam::cntrl::integer, 2);
    EXPECT_EQ(contents(), "$natoms      2\n$nmol      2\n");
    const char* end_message =
        "\\*\\* Error no. 3 in File IO routine <fdcntrl> \\*\\*\n Unable to find \\$end marker in <control> file";
    EXPECT_EXIT(find("$foo"), testing::ExitedWithCode(zam::fatal_exit_status), end_message);
    EXPECT_EXIT(write("$foo", zam::cntrl::integer, 1), testing::ExitedWithCode(zam::fatal_exit_status), end_message);
    EXPECT_EXIT(write("$foo", zam::cntrl::remove), testing::ExitedWithCode(zam::fatal_exit_status), end_message);
    EXPECT_EQ(contents(), "$natoms      2\n$nmol      2\n");
}

TEST_F(Control, UnreadableValueEndsTheRun)
{
    open("$natoms  three\n$energy\n$nmol   2.5\n$end\n");
    for (const char* key : {"$natoms", "$nmol"}) {
        EXPECT_EXIT(read_int(key), testing::ExitedWithCode(zam::fatal_exit_status),
                    std::string("File IO routine <rdcntrl>.*\n Unable to read the value of Keyword \\") + key);
    }
    EXPECT_EXIT(read_real("$energy"), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unable to read the value of Keyword \\$energy");
}

TEST_F(Control, RewriteLeavesNoTemporaryAndIgnoresAStaleOne)
{
    // The fixed temporary name of old runs, left by an interrupted one.
    spit("water.tempppxx", "stale\n");
    open("$natoms      2\n$end\n");
    ::chmod("water.control", 0640);
    write("$natoms", zam::cntrl::integer, 3);
    write("$nmol", zam::cntrl::integer, 1);
    EXPECT_EQ(contents(), "$natoms      3\n$nmol      1\n$end\n");
    EXPECT_EQ(slurp("water.tempppxx"), "stale\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_))
        ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
    struct stat info {};
    ASSERT_EQ(::stat("water.control", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the rewrite must keep the file's permissions";
}

TEST_F(Control, UnitFollowsTheRewrittenFile)
{
    open("$a      1\n$end\n");
    // A line the caller has just written, still in the unit's buffer, is
    // part of what the rewrite keeps.
    zam::io::rewind_unit(unit);
    ASSERT_EQ(next_line(), "$a      1");
    zam::io::write_line(unit, "$end");
    zam::io::write_line(unit, "pending");
    write("$b", zam::cntrl::integer, 2);
    EXPECT_EQ(zam::io::unit_path(unit), "water.control");
    // Reads after the rewrite see the new file from its start.
    zam::io::rewind_unit(unit);
    EXPECT_EQ(next_line(), "$a      1");
    EXPECT_EQ(next_line(), "$b      2");
    EXPECT_EQ(next_line(), "$end");
    EXPECT_EQ(next_line(), "pending");
    EXPECT_EQ(next_line(), "<eof>");
    // Closing keeps it as it is.
    zam::io::close_unit(unit);
    EXPECT_EQ(slurp("water.control"), "$a      1\n$b      2\n$end\npending\n");
}

TEST_F(Control, SymbolicLinkStaysALink)
{
    spit("real.control", "$a      1\n$end\n");
    fs::create_symlink("real.control", "water.control");
    zam::io::open_unit(unit, "water.control", zam::io::Status::Old);
    write("$a", zam::cntrl::integer, 4);
    zam::io::close_unit(unit);
    EXPECT_TRUE(fs::is_symlink("water.control"));
    EXPECT_EQ(slurp("real.control"), "$a      4\n$end\n");
}

TEST_F(Control, ReadOnlyFileIsNotReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    open("$a      1\n$end\n");
    ::chmod("water.control", 0444);
    EXPECT_EXIT(write("$a", zam::cntrl::integer, 2), testing::ExitedWithCode(zam::fatal_exit_status),
                "File IO routine <wrcntrl>.*cannot write");
    EXPECT_EQ(contents(), "$a      1\n$end\n");
}

// $nalpha and $nbeta against the basis and against the electrons of
// <job>.coord: water (10 electrons, one dummy centre behind the atoms) as
// the cation (char=1) for the open-shell cases.
TEST_F(Control, ElectronCountsMustFitTheBasisAndTheMolecule)
{
    const std::string coord =
        "$coordinates\n"
        "o             0.00000000000000    0.00000000000000   -0.73951277124219    8.00000000000000   15.99940000000000\n"
        "h             0.00000000000000    1.43052257537564    0.36975638562109    1.00000000000000    1.00794000000000\n"
        "h             0.00000000000000   -1.43052257537564    0.36975638562109    1.00000000000000    1.00794000000000\n"
        "x             0.00000000000000    0.00000000000000    2.00000000000000    0.00000000000000    0.00000000000000\n"
        "$end\n";
    struct Case {
        double charge;
        std::int64_t nalpha, nbeta, multiplicity, nbasis;
        std::string message; // empty: accepted
    };
    const std::vector<Case> cases{
        {0.0, 5, 0, 1, 7, ""},
        {0.0, 5, 5, 1, 7, ""},  // unrestricted singlet
        {1.0, 5, 4, 2, 7, ""},
        {0.0, 5, 0, 1, -1, ""}, // no basis to fit
        {0.0, 9, 0, 1, 7, "\\$nalpha 9 is outside 0 to 7 \\(the basis functions\\)"},
        {0.0, -1, 0, 1, 7, "\\$nalpha -1 is outside 0 to 7"},
        {0.0, -1, 0, 1, -1, "\\$nalpha -1 is below 0"},
        {0.0, 5, 8, 1, 7, "\\$nbeta 8 is outside 0 to 7"},
        {1.0, 4, 5, 2, 7, "\\$nbeta 5 is more than \\$nalpha 4"},
        {0.0, 4, 0, 1, 7, "\\$nalpha 4 and \\$nbeta 0 do not hold the 10 electrons of water.coord"},
        {1.0, 5, 0, 2, 7, "\\$nalpha 5 and \\$nbeta 0 do not hold the 9 electrons of water.coord"},
        {0.0, 6, 4, 3, 7, ""},
        {0.0, 6, 3, 3, 7, "\\$nalpha 6 and \\$nbeta 3 do not hold the 10 electrons"},
    };
    spit("water.coord", coord);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nalpha) + " " + std::to_string(c.nbeta));
        spit("water.control", "$natoms     4\n$ndummy     1     0\n$charge     " + std::to_string(c.charge) +
                                  "\n$multiplicity    1\n$end\n");
        const auto check = [&] { zam::check_electron_counts(c.nalpha, c.nbeta, c.multiplicity, c.nbasis, "TEST"); };
        if (c.message.empty())
            check();
        else
            EXPECT_EXIT(check(), testing::ExitedWithCode(zam::fatal_exit_status),
                        "Error no. 1 in TEST \\*\\*\n Damaged job file water.control: " + c.message);
    }
}

} // namespace
