// Fatal errors, warnings and exits: the layout of the fatal-error report, the
// two error texts it keeps, where it goes before and after the job set-up,
// the exit statuses, and the lines of warnmsg, memcheck and allocerr.
#include "core/errors.hpp"
#include "core/machine_memory.hpp"

#include "core/messages.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("core_errors", name, true);
}

using zamtest::read_lines;

using zamtest::regex_quote;

// Shows, at the exit of a death-test child, the error texts it stored.
void print_stored_texts()
{
    std::string first, second;
    int present = 0;
    zam::tstchval("errm1", present);
    if (present == 0) {
        std::fputs("no stored error texts\n", stderr);
        return;
    }
    zam::getchval("errm1", first);
    zam::getchval("errm2", second);
    std::fprintf(stderr, "stored errm1=[%s]\nstored errm2=[%s]\n", first.c_str(), second.c_str());
}

class Errors : public testing::Test {
protected:
    void SetUp() override
    {
        zam::error_state() = zam::ErrorState{};
        zam::param_tables() = zam::ParamTables{};
        zam::msgclear();
        zam::allocmem(100);
        zam::getmem(0);
    }
};
using ErrorsDeathTest = Errors;

TEST_F(ErrorsDeathTest, FatalReportLayoutInTheOutputFile)
{
    const std::string path = scratch_path("fatal.out");
    const std::string first = "** Error no. 1 in getival **";
    const std::string second = " no such value exists ncs parameters:57 57";
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, path, zam::io::Status::Replace);
            zam::set_error_unit(6);
            std::atexit(print_stored_texts);
            zam::fatalerr(1, "getival", "no such value exists ncs     ", 57, 57);
        },
        testing::ExitedWithCode(1),
        // The terminal learns why the run ended too; then the texts kept in
        // the store.
        regex_quote("\nZAM Fatal Error:\n" + first + "\n" + second + "\n*** ZAM Error Termination ***\n") +
            "(.|\n)*" +
            regex_quote("stored errm1=[" + first + std::string(256 - first.size(), ' ') + "]\n" + "stored errm2=[" + second +
                    std::string(256 - second.size(), ' ') + "]"));

    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 19u);
    const std::string rule(72, '=');
    EXPECT_EQ(lines[0], first + std::string(256 - first.size(), ' '));
    EXPECT_EQ(lines[1], second + std::string(256 - second.size(), ' '));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "ZAM Fatal Error:");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], first);
    EXPECT_EQ(lines[6], second);
    EXPECT_EQ(lines[7], rule);
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "Memory status:");
    EXPECT_EQ(lines[10], " request number=   2 memory marks=  0 last used address=        1");
    EXPECT_EQ(lines[11], " high water=        0 total available memory=      100");
    EXPECT_EQ(lines[12], "");
    EXPECT_TRUE(std::regex_match(lines[13], std::regex("Total CPU and elapsed time = {6}\\d\\.\\d\\d {6}\\d\\.\\d\\d min")))
        << lines[13];
    EXPECT_EQ(lines[14], "");
    EXPECT_TRUE(std::regex_match(lines[15], std::regex("Termination on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d [ 0-9]\\d:[ 0-9]\\d:[ 0-9]\\d \\d{4}")))
        << lines[15];
    EXPECT_EQ(lines[16], rule);
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(lines[18], "*** ZAM Error Termination ***");
}

TEST_F(ErrorsDeathTest, ErrorTextsFromNumbersAndMessage)
{
    struct Case {
        int errnum;
        const char* label;
        const char* message;
        std::int64_t n1, n2;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        // The blanks that padded the name go: the message is trimmed first.
        {1, "getival", "no such value exists ncs     ", 57, 57, "** Error no. 1 in getival **",
         " no such value exists ncs parameters:57 57"},
        {20, "nucparam", "Error", 0, 0, "** Error no. 20 in nucparam **", " Error"},
        {3, "readopt", "bad value", -5, 0, "** Error no. 3 in readopt **", " bad value parameters:-5 0"},
        {970, "blksizer  ", " Memory problem ", 0, 300000, "** Error no. 970 in blksizer **",
         "  Memory problem parameters:0 300000"},
        {1, "File IO routine <RdGRAD>", "x", 0, 0, "** Error no. 1 in File IO routine <RdGRAD> **", " x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // Before the job set-up the whole report goes to standard error.
        EXPECT_EXIT(zam::fatalerr(c.errnum, c.label, c.message, c.n1, c.n2), testing::ExitedWithCode(1),
                    regex_quote(std::string("\nZAM Fatal Error:\n\n") + c.first + "\n" + c.second + "\n" +
                                std::string(72, '=') + "\n") +
                        "(.|\n)*Memory status:(.|\n)*" + regex_quote("*** ZAM Error Termination ***"));
    }
}

// A value looked for in vain keeps its message; the card loop's line of
// what the deck lacks follows it, when it gives one.
TEST_F(ErrorsDeathTest, MissingValueGainsWhatTheDeckLacks)
{
    // The report's first lines are padded to 256 columns.
    const std::string message = "in getival \\*\\* *\n no such value exists zz parameters:[0-9]+ [0-9]+ *\n";
    zam::error_state().missing_value_remedy = [] { return std::string("The deck has no zz card"); };
    EXPECT_EXIT(zam::igetival("zz"), testing::ExitedWithCode(1),
                message + " The deck has no zz card\n\nZAM Fatal Error:");
    EXPECT_EXIT(zam::rgetrval("zz"), testing::ExitedWithCode(1),
                "no such value exists zz(.|\n)*The deck has no zz card");
    // Other fatal errors do not take it.
    EXPECT_EXIT(zam::fatalerr(1, "x", "y", 0, 0), testing::ExitedWithCode(1),
                "in x \\*\\* *\n y *\n\nZAM Fatal Error:");
    zam::error_state().missing_value_remedy = [] { return std::string(); };
    EXPECT_EXIT(zam::igetival("zz"), testing::ExitedWithCode(1), message + "\nZAM Fatal Error:");
    // A remedy that fails itself leaves the report as it was.
    zam::error_state().missing_value_remedy = []() -> std::string { throw std::runtime_error("no card loop"); };
    EXPECT_EXIT(zam::igetival("zz"), testing::ExitedWithCode(1), message + "\nZAM Fatal Error:");
    zam::error_state().missing_value_remedy = nullptr;
}

TEST_F(ErrorsDeathTest, FullCharacterTableDoesNotStopTheReport)
{
    for (int k = 1; k <= 100; ++k)
        zam::setchval("t" + std::to_string(k), "v");
    EXPECT_EXIT(
        {
            std::atexit(print_stored_texts);
            zam::fatalerr(2, "matdef", "too many matrices", 201, 200);
        },
        testing::ExitedWithCode(1),
        "in matdef \\*\\*\n too many matrices parameters:201 200\n(.|\n)*Error Termination(.|\n)*no stored error texts");
    // A table that already holds the two names takes the new texts.
    zam::param_tables() = zam::ParamTables{};
    zam::setchval("errm1", "old");
    zam::setchval("errm2", "old");
    for (int k = 3; k <= 100; ++k)
        zam::setchval("t" + std::to_string(k), "v");
    EXPECT_EXIT(
        {
            std::atexit(print_stored_texts);
            zam::fatalerr(2, "matdef", "too many matrices", 201, 200);
        },
        testing::ExitedWithCode(1), "stored errm1=\\[\\*\\* Error no\\. 2 in matdef \\*\\* ");
}

TEST_F(Errors, WarningLines)
{
    const std::string path = scratch_path("warn.out");
    zam::io::open_unit(21, path, zam::io::Status::Replace);
    zam::setival("iout", 21);
    zam::warnmsg("readopt", "option value is missing,zero assumed", 3, 0);
    zam::warnmsg("**WARNING** in SYMMETRY module   ", "no symmetry found   ", 0, 0);
    zam::warnmsg("t", "m", 0, -2);
    zam::io::close_unit(21);
    EXPECT_EQ(zam::error_state().output_unit, 21); // refreshed from iout
    const std::vector<std::string> expected = {
        "readopt", "option value is missing,zero assumed 3 0", "**WARNING** in SYMMETRY module", "no symmetry found",
        "t",       "m 0 -2",
    };
    EXPECT_EQ(read_lines(path), expected);
}

TEST_F(ErrorsDeathTest, WarningBeforeTheJobSetUpIsFatal)
{
    EXPECT_EXIT(zam::warnmsg("t", "m", 0, 0), testing::ExitedWithCode(1),
                "in getival \\*\\*\n no such value exists iout parameters:1 1\n");
}

TEST_F(ErrorsDeathTest, MemoryShortageReports)
{
    zam::memcheck(100, 100, 5, "POPML"); // fits exactly: returns
    zam::memcheck(100, -1, 5, "POPML");

    struct Case {
        const char* name;
        std::function<void()> report;
        std::vector<std::string> lines;
        std::string first;
        std::string second;
        std::string remedy;
    };
    const std::string hint = " (the mem= card sets the work array)";
    // These stops know only the request that failed: the value to give is
    // this machine's default work array, which is longer than the need, and
    // the need itself (the work array of the test, 100 words, with the
    // shortfall) follows.
    const std::int64_t machine = zam::default_work_words();
    ASSERT_GE(machine, 2000000);
    const auto step = [&](int words) {
        return "To run it, give mem=" + std::to_string((machine + 999999) / 1000000) +
               " (millions of 8-byte words) at the top of the deck (this machine's default work array, as "
               "without a memory card; this step alone needs " +
               std::to_string(words) + " words)";
    };
    const Case cases[] = {
        {"memcheck short label", [] { zam::memcheck(100, 101, 5, "POPML"); },
         {"", "  ***ERROR*** Insufficient Scratch Memory in Subroutine        POPML",
          "     Available:          100   Requested:          101"},
         "** Error no. 9 in POPML **", " Insufficient Scratch Memory: 100 words available, 101 requested" + hint,
         step(101)},
        {"memcheck label length", [] { zam::memcheck(7, 2000000000, 3, "POPML"); },
         {"", "  ***ERROR*** Insufficient Scratch Memory in Subroutine          POP",
          "     Available:            7   Requested:   2000000000"},
         "** Error no. 9 in POP **", " Insufficient Scratch Memory: 7 words available, 2000000000 requested" + hint,
         "To run it, give mem=2000000093 (8-byte words) at the top of the deck"},
        {"memcheck long label", [] { zam::memcheck(0, 1, 17, "CPHF_SOLVER_LONG!"); },
         {"", "  ***ERROR*** Insufficient Scratch Memory in Subroutine CPHF_SOLVER_",
          "     Available:            0   Requested:            1"},
         "** Error no. 9 in CPHF_SOLVER_LONG! **", " Insufficient Scratch Memory: 0 words available, 1 requested" + hint,
         step(101)},
        {"allocerr", [] { zam::allocerr(800, 5, "POPML"); },
         {"", "  ***ERROR*** Unable to allocate          800 bytes  in Subroutine        POPML"},
         "** Error no. 9 in POPML **", " Unable to allocate 800 bytes" + hint, step(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_path("shortage.out");
        // The status stays 9; the terminal learns what failed.
        EXPECT_EXIT(
            {
                zam::io::open_unit(6, path, zam::io::Status::Replace);
                zam::set_error_unit(6);
                c.report();
            },
            testing::ExitedWithCode(zam::memory_exit_status),
            regex_quote("\nZAM Fatal Error:\n" + c.first + "\n" + c.second + "\n" + c.remedy +
                        "\n*** ZAM Error Termination ***\n"));
        // Their own lines first, then the whole fatal report, the line with
        // the mem= value to give after the message.
        const std::vector<std::string> lines = read_lines(path);
        ASSERT_GE(lines.size(), c.lines.size() + 20) << path;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + std::ptrdiff_t(c.lines.size())), c.lines);
        EXPECT_EQ(lines[c.lines.size() + 2], " " + c.remedy);
        EXPECT_EQ(lines[c.lines.size() + 6], c.first);
        EXPECT_EQ(lines[c.lines.size() + 7], c.second);
        EXPECT_EQ(lines.back(), "*** ZAM Error Termination ***");
    }
    // progexit adds nothing to the report: its callers have said why there,
    // and the terminal gets their last lines (after the last empty one),
    // without the blanks of the fixed columns.
    const std::string path = scratch_path("progexit.out");
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, path, zam::io::Status::Replace);
            zam::set_error_unit(6);
            zam::io::write_line(6, " an earlier paragraph");
            zam::io::write_line(6, "\n  ***ERROR*** Integer Expected on Z-Matrix Line:      0.0\n   in line    3");
            zam::progexit(9);
        },
        testing::ExitedWithCode(9),
        regex_quote("\nZAM stopped (exit status 9):\n***ERROR*** Integer Expected on Z-Matrix Line: 0.0\n"
                    "in line 3\n*** ZAM Error Termination ***\n"));
    EXPECT_EQ(read_lines(path), (std::vector<std::string>{" an earlier paragraph", "",
                                                          "  ***ERROR*** Integer Expected on Z-Matrix Line:      0.0",
                                                          "   in line    3"}));
    // A reason written on standard error itself is not repeated.
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, path, zam::io::Status::Replace);
            zam::set_error_unit(6);
            zam::io::write_line(6, "  ***ERROR*** an older reason");
            zam::io::write_line(0, "  ***ERROR*** told on the terminal");
            zam::progexit(9);
        },
        testing::ExitedWithCode(9), "^  \\*\\*\\*ERROR\\*\\*\\* told on the terminal\n$");
}

TEST_F(ErrorsDeathTest, UnwritableReportIsExplainedOnTheTerminal)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Every write to the report fails as on a full disk.
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, "/dev/full", zam::io::Status::Unknown);
            zam::set_error_unit(6);
            zam::fatalerr(4, "RdCoordF", "the file ended at byte 0", 0, 0);
        },
        testing::ExitedWithCode(1),
        regex_quote("\nZAM Fatal Error:\n** Error no. 4 in RdCoordF **\n the file ended at byte 0\n"
                    "The report could not be written: I/O error on unit 6, file /dev/full: ") +
            "[a-z ]+: No space left on device\n" + regex_quote("*** ZAM Error Termination ***\n"));
}

TEST_F(ErrorsDeathTest, LongMessagesKeepTheirEnd)
{
    // The stored texts are cut to 256 characters; the report is not.
    const std::string message = "no such basis x; built-in sets: " + std::string(300, 'b') + " end";
    const std::string path = scratch_path("long.out");
    EXPECT_EXIT(
        {
            zam::io::open_unit(6, path, zam::io::Status::Replace);
            zam::set_error_unit(6);
            zam::fatalerr(2, "basrea", message, 0, 0);
        },
        testing::ExitedWithCode(1), regex_quote(" " + message + "\n*** ZAM Error Termination ***"));
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[1], " " + message);
    EXPECT_EQ(lines[6], " " + message);
}

} // namespace
