// The zam program end to end: the report and log of a small deck (banner,
// notice, deck echo, the text card, unknown cards, the end-of-job report),
// the command line, decks from standard input, the report switches, the
// environment that places the installation root and the scratch files, and
// the fatal paths for bad input.
#include "zam_process.hpp"

#include "core/format.hpp"
#include "core/machine_memory.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

namespace {

// The end-of-job memory line of a run without a memory card: the work array
// is this machine's default.
std::string default_memory_line()
{
    return "high water=        0 total available memory=" + zam::io::edit_count(zam::default_work_words(), 9);
}


using namespace zamtest;

const std::string rule72(72, '=');

class ZamRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        scratch = dir / "scr";
        fs::create_directories(scratch);
    }

    // A run in the test directory with its own scratch directory and a known
    // host name.
    Launch launch(std::vector<std::string> args) const
    {
        Launch l;
        l.args = std::move(args);
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = scratch.string();
        l.env["COMPUTERNAME"] = std::nullopt;
        l.env["HOSTNAME"] = "testhost";
        return l;
    }

    RunResult run_deck(const std::string& deck, const std::string& name = "w.inp") const
    {
        spit(dir / name, deck);
        return run_zam(launch({name}));
    }

    fs::path dir;
    fs::path scratch;
};

void expect_matches(const std::string& line, const std::string& pattern)
{
    EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << "line [" << line << "] does not match " << pattern;
}

const std::string date_pattern = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [ 12][0-9]:[ 0-5][0-9]:[ 0-5][0-9] [0-9]{4})";

// Checks the banner from line `at` on and returns the line after it.
std::size_t expect_banner(const std::vector<std::string>& lines, std::size_t at, const std::string& running_on,
                          const std::string& executable)
{
    EXPECT_EQ(lines.at(at++), rule72);
    EXPECT_EQ(lines.at(at++), running_on + "testhost");
    expect_matches(lines.at(at++), " Date       : " + date_pattern);
    expect_matches(lines.at(at++), R"( System     : \S+ \S+ \S+)");
    EXPECT_EQ(lines.at(at++), " Executable : " + executable);
    // The program file is the 64-bit build of this machine.
    expect_matches(lines.at(at++), R"( Type       : ELF 64-bit LSB .*)");
    while (lines.at(at).starts_with(std::string(14, ' ')))
        ++at;
    EXPECT_EQ(lines.at(at++), " Intsize    :  2");
    EXPECT_EQ(lines.at(at++), " ZAM Version: 3.3 - 19 i386");
    EXPECT_EQ(lines.at(at++), rule72);
    return at;
}

const std::vector<std::string> large_file_box{
    "",
    std::string(70, '*'),
    "*  WARNING: This program takes advantage of Large-File Handling and  *",
    "*  is capable of writing files of size in excess of 2 GB.  Multiple  *",
    "*  file capability  (formerly in the MP2 energy routines)  has been  *",
    "*  removed. If your operating system is out of date and is limited   *",
    "*  to files no bigger than 2 GB then you will be UNABLE to run large *",
    "*  MP2 energy or MP2 gradient calculations with this executable.     *",
    "*  You should either upgrade your O/S or use an earlier version of   *",
    "*  ZAM (version 3.0 or lower) to run these jobs wherever possible.   *",
    std::string(70, '*'),
    "",
};

const std::string input_separator = "=============================  ZAM input  ==============================";
const std::string end_separator = "========================== End of ZAM input  ===========================";

TEST_F(ZamRun, SmallDeckGivesTheFullReportAndLog)
{
    const RunResult r = run_deck("titl  My water job\n"
                           "text hello\tworld ! a comment\n"
                           "! whole comment\n"
                           "blah\n"
                           "stop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(slurp(dir / "w.out"));

    std::size_t at = expect_banner(out, 0, " ZAM  Ab Initio Program Package running on ", zam_program().string());
    // The notice block's wording is free; the warning box follows it.
    const long box = find_line(out, large_file_box[1], at);
    ASSERT_GT(box, 0);
    at = static_cast<std::size_t>(box) - 1;
    for (const std::string& expected : large_file_box)
        EXPECT_EQ(out.at(at++), expected);

    const std::vector<std::string> rest(out.begin() + static_cast<long>(at), out.end());
    const std::vector<std::string> expected_head{
        input_separator,
        "titl  My water job",
        "text hello world ! a comment",
        "! whole comment",
        "blah",
        "stop",
        end_separator,
        "",
        "text hello world",
        "",
        "WARNING: unidentified input card: blah",
        rule72,
        "Memory status:",
        "request number=   1 memory marks=  0",
        default_memory_line(),
    };
    ASSERT_GE(rest.size(), expected_head.size() + 5);
    for (std::size_t i = 0; i < expected_head.size(); ++i)
        EXPECT_EQ(rest[i], expected_head[i]) << "line " << i;
    std::size_t k = expected_head.size();
    expect_matches(rest[k++], R"(Total master CPU time = +[0-9]+\.[0-9]{2} Elapsed = +[0-9]+\.[0-9]{2} min)");
    expect_matches(rest[k++], "Termination on " + date_pattern);
    EXPECT_EQ(rest[k++], rule72);
    EXPECT_EQ(rest[k++], "");
    EXPECT_EQ(rest[k++], " JOB FINISHED");
    EXPECT_EQ(k, rest.size());

    const std::vector<std::string> log = lines_of(slurp(dir / "w.log"));
    at = expect_banner(log, 0, "   ZAM  Ab Initio Program Package running on ", zam_program().string());
    const std::vector<std::string> log_rest(log.begin() + static_cast<long>(at), log.end());
    ASSERT_EQ(log_rest.size(), 10u);
    const std::vector<std::string> deck{"titl  My water job", "text hello world ! a comment", "! whole comment", "blah",
                                        "stop", rule72};
    for (std::size_t i = 0; i < deck.size(); ++i)
        EXPECT_EQ(log_rest[i], deck[i]);
    expect_matches(log_rest[6], R"(Total master CPU time = +[0-9]+\.[0-9]{2} Elapsed = +[0-9]+\.[0-9]{2} min)");
    expect_matches(log_rest[7], "Termination on " + date_pattern);
    EXPECT_EQ(log_rest[8], rule72);
    EXPECT_EQ(log_rest[9], "");
    // The terminal: the end line, and the card that was skipped.
    EXPECT_EQ(r.out, "w JOB FINISHED\n");
    EXPECT_EQ(r.err, "WARNING: unidentified input card: blah\n");
}

// The lines of the report between the two separators of the deck echo.
std::vector<std::string> echoed_deck(const std::vector<std::string>& out)
{
    const long first = find_line(out, input_separator);
    const long last = find_line(out, end_separator);
    if (first < 0 || last < first)
        return {};
    return {out.begin() + first + 1, out.begin() + last};
}

TEST_F(ZamRun, DeckIsCleanedBeforeTheEchoAndTheCards)
{
    const std::string long_line = "text " + std::string(345, 'x');
    const RunResult r = run_deck("TITL  crlf deck\r\n"
                           "\ttext\ttabbed 'keep ! this' ! drop\r\n"
                           "? question comment\n"
                           "\n"
                           "   \n" +
                           long_line + "\n  Stop   ");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(slurp(dir / "w.out"));
    const std::vector<std::string> expected_echo{
        "TITL  crlf deck", " text tabbed 'keep ! this' ! drop", "? question comment", "", "", long_line.substr(0, 300),
        "  Stop"};
    EXPECT_EQ(echoed_deck(out), expected_echo);
    // The text card sees the comment-free line: the quoted "!" stays.
    EXPECT_NE(find_line(out, " text tabbed 'keep ! this'"), -1);
    // The long text card prints its first 80 columns.
    EXPECT_NE(find_line(out, long_line.substr(0, 80)), -1);
    EXPECT_EQ(out.back(), " JOB FINISHED");
}

TEST_F(ZamRun, BlankLastLineWithoutLineEndIsDropped)
{
    const RunResult r = run_deck("stop\n \t ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(echoed_deck(lines_of(slurp(dir / "w.out"))), std::vector<std::string>{"stop"});
}

TEST_F(ZamRun, NamedDeckThroughAPipe)
{
    const fs::path fifo = dir / "w.inp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string deck = "text through a pipe\nstop\n";
        [[maybe_unused]] const ssize_t put = ::write(fd, deck.data(), deck.size());
        ::close(fd);
        ::_exit(0);
    }
    const RunResult r = run_zam(launch({"w.inp"}));
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(slurp(dir / "w.out"));
    EXPECT_EQ(echoed_deck(out), (std::vector<std::string>{"text through a pipe", "stop"}));
    EXPECT_NE(find_line(out, "text through a pipe", static_cast<std::size_t>(find_line(out, end_separator))), -1);
}

TEST_F(ZamRun, CardWordsAndUnknownCards)
{
    // Cards are found after leading blanks, in any case; lines that are not
    // cards are reported and skipped; a deck without stop ends the same way.
    const RunResult r = run_deck("  TEXT first\n"
                           "Textual second\n"
                           "blah options\n"
                           "$deck\n"
                           "ab\n"
                           "mem= 100\n"
                           "nbo\n"
                           "rest\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(slurp(dir / "w.out"));
    const long end = find_line(out, end_separator);
    ASSERT_GT(end, 0);
    const std::vector<std::string> after(out.begin() + end + 1, out.end());
    const std::vector<std::string> expected{"",
                                            "  TEXT first",
                                            "",
                                            "Textual second",
                                            "",
                                            "WARNING: unidentified input card: blah",
                                            "",
                                            "WARNING: unidentified input card: $dec",
                                            "",
                                            "WARNING: unidentified input card: ab",
                                            "",
                                            "WARNING: mem= card ignored, the work array was already allocated "
                                            "at the text card",
                                            rule72,
                                            "Memory status:",
                                            "request number=   1 memory marks=  0",
                                            // A memory card after the allocation changes nothing.
                                            default_memory_line()};
    ASSERT_GE(after.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(after[i], expected[i]) << "line " << i;
    EXPECT_EQ(out.back(), " JOB FINISHED");
}

TEST_F(ZamRun, JobFilesLieBesideTheDeck)
{
    fs::create_directories(dir / "runs" / "sub");
    spit(dir / "runs" / "sub" / "water.inp", "stop\n");
    // No extension on the command line: water.inp is read.
    const RunResult r = run_zam(launch({"runs/sub/water"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "runs" / "sub" / "water.out"));
    EXPECT_TRUE(fs::exists(dir / "runs" / "sub" / "water.log"));
    EXPECT_FALSE(fs::exists(dir / "water.out"));
    // The scratch stem takes the job name without its directory part.
    for (int unit = 11; unit <= 16; ++unit)
        EXPECT_TRUE(fs::exists(scratch / ("zam_scr_water." + std::to_string(unit)))) << unit;
    EXPECT_FALSE(fs::exists(scratch / "zam_scr_water.z4S"));
}

TEST_F(ZamRun, VersionAndHelpStopBeforeAnyFile)
{
    const RunResult r = run_zam(launch({"-V", "-i", "w.inp", "--HELP", "-ver"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " ZAM Version: 3.3 - 19 i386\n"
                     "\n"
                     " USAGE: zam [-v] [-h] [-err] [-tim] [-i] job[.inp]\n"
                     "   job[.inp]   the input deck; the report goes to job.out, the log to job.log\n"
                     "   -i deck     names the input deck (the same as the bare name)\n"
                     "   -err        sends standard error to job.err\n"
                     "   -tim        keeps the timing printout in job.tim\n"
                     "   -v          prints the version and stops\n"
                     "   -h          prints this text and stops\n"
                     " Without a deck name zam reads zamjob.inp, or standard input when that file\n"
                     " does not exist, and writes the report on standard output.\n"
                     "\n"
                     "\n"
                     " The program is exiting.\n"
                     "\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path() != scratch)
            made.push_back(entry.path());
    EXPECT_TRUE(made.empty()) << made.front();
    EXPECT_TRUE(fs::is_empty(scratch));
}

TEST_F(ZamRun, DeckFromStandardInputWithReportSwitches)
{
    spit(dir / "deck", "text from stdin\nstop\n");
    Launch l = launch({"-tim", "-np", "4", "-err"});
    l.stdin_from = dir / "deck";
    const RunResult r = run_zam(l);
    ASSERT_EQ(r.status, 0) << r.err;
    // The default job keeps its report on standard output.
    const std::vector<std::string> out = lines_of(r.out);
    EXPECT_NE(find_line(out, "text from stdin"), -1);
    EXPECT_EQ(out.back(), " JOB FINISHED");
    EXPECT_NE(slurp(dir / "zamjob.log").find("Termination on "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "zamjob.err"));
    EXPECT_TRUE(fs::exists(dir / "zamjob.tim"));
    EXPECT_FALSE(fs::exists(dir / "zamjob.out"));
}

TEST_F(ZamRun, NoSwitchesNoErrorOrTimingFile)
{
    const RunResult r = run_deck("stop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "w.err"));
    EXPECT_FALSE(fs::exists(dir / "w.tim"));
}

TEST_F(ZamRun, ErrorSwitchSendsAFatalErrorsTerminalLineToTheErrFile)
{
    const RunResult r = run_deck("scf\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("*** ZAM Error Termination ***"), std::string::npos);

    spit(dir / "e.inp", "scf\n");
    const RunResult quiet = run_zam(launch({"-err", "e.inp"}));
    EXPECT_NE(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(slurp(dir / "e.err").find("*** ZAM Error Termination ***"), std::string::npos);
}

// Fatal runs: the exit status, the report (in <job>.out, or on standard
// error before the report file is open) and its message.
struct FatalCase {
    const char* name;
    std::string deck;               // written to w.inp unless empty
    std::vector<std::string> args;
    std::string message;            // second line of the fatal report
    bool report_in_out;             // the report is in w.out
};

void PrintTo(const FatalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZamFatal : public ZamRun, public testing::WithParamInterface<FatalCase> {};

TEST_P(ZamFatal, EndsWithTheFatalReport)
{
    const FatalCase& c = GetParam();
    if (!c.deck.empty())
        spit(dir / "w.inp", c.deck);
    const RunResult r = run_zam(launch(c.args));
    EXPECT_NE(r.status, 0);
    const std::string report = c.report_in_out ? slurp(dir / "w.out") : r.err;
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    EXPECT_NE(r.err.find("*** ZAM Error Termination ***"), std::string::npos);
    if (c.report_in_out) {
        EXPECT_EQ(report.find(" JOB FINISHED"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZamFatal,
    testing::Values(
        // An indented card word in capitals is the card: lmp2 asks for the molecule.
        FatalCase{"IndentedCapitalCard", "titl x\n  LMP2\nstop\n", {"w.inp"}, " no such value exists na", true},
        // The Hessian module needs a molecule and its SCF.
        FatalCase{"HessianCardWithoutMolecule", "hess\nstop\n", {"w.inp"}, " no such value exists SymFunPr", true},
        FatalCase{"MissingNamedDeck", "", {"absent"}, " The input file does not exist: absent.inp", false},
        FatalCase{"DirectoryAsDeck", "", {"-i", "."}, "Empty basename: .", false},
        FatalCase{"BareExtension", "", {".inp"}, "Empty basename: .inp", false},
        FatalCase{"NameEndingInSlash", "", {"runs/"}, "Empty basename: runs/", false}),
    [](const testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

TEST_F(ZamRun, DollarLineBeforeHashKeepsTheOwnStyle)
{
    const RunResult r = run_deck("$ not a route\n# comment-like line\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = slurp(dir / "w.out");
    EXPECT_NE(out.find("WARNING: unidentified input card: # co"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "w.zam"));
}

TEST_F(ZamRun, MissingDeckLeavesEarlierReportsAlone)
{
    spit(dir / "w.out", "earlier report\n");
    const RunResult r = run_zam(launch({"w.inp"}));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(slurp(dir / "w.out"), "earlier report\n");
    EXPECT_FALSE(fs::exists(dir / "w.log"));
    EXPECT_TRUE(fs::is_empty(scratch));
}

TEST_F(ZamRun, DeckNamedLikeAReportIsNotOverwritten)
{
    for (const auto& [deck, args] : {std::pair<std::string, std::vector<std::string>>{"w.out", {"w.out"}},
                                     {"w.log", {"w.log"}},
                                     {"w.tim", {"-tim", "w.tim"}}}) {
        spit(dir / deck, "stop\n");
        const RunResult r = run_zam(launch(args));
        EXPECT_NE(r.status, 0) << deck;
        EXPECT_NE(r.err.find(" The input file would be overwritten by the report file w."), std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(dir / deck), "stop\n");
        fs::remove(dir / deck);
    }
    // Without -tim the timing file is not written, so w.tim is a deck like
    // any other.
    spit(dir / "w.tim", "stop\n");
    EXPECT_EQ(run_zam(launch({"w.tim"})).status, 0);
}

TEST_F(ZamRun, JobSummaryGoesToTheLog)
{
    // The summary reads the job files beside the deck.
    spit(dir / "w.control", "$charge 0.0\n$multiplicity 1\n$end\n");
    const RunResult r = run_deck("stop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> log = lines_of(slurp(dir / "w.log"));
    const long deck = find_line(log, "stop");
    const long charge = find_line(log, "  Charge:  0.000000  Multiplicity:   1");
    const long rule = find_line(log, rule72, static_cast<std::size_t>(deck));
    EXPECT_GT(deck, 0);
    EXPECT_GT(charge, deck);
    EXPECT_GT(rule, charge);
    EXPECT_EQ(find_line(lines_of(slurp(dir / "w.out")), "  Charge:  0.000000  Multiplicity:   1"), -1);
}

TEST_F(ZamRun, DirectoryAsNamedDeck)
{
    fs::create_directories(dir / "d.inp");
    const RunResult r = run_zam(launch({"d"}));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(" Unable to read the input file d.inp: Is a directory"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "d.out"));
}

TEST_F(ZamRun, EmptyDeckEndsAtOnce)
{
    const RunResult r = run_deck("");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(slurp(dir / "w.out"));
    // No card needed the work array.
    EXPECT_NE(find_line(out, "high water=        0 total available memory=        0"), -1);
    EXPECT_EQ(out.back(), " JOB FINISHED");
}

TEST_F(ZamRun, UnreadableStandardInputIsAReadError)
{
    Launch l = launch({});
    l.stdin_from = dir; // a directory cannot be read as a deck
    const RunResult r = run_zam(l);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Read error on the input deck"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" JOB FINISHED"), std::string::npos);
    EXPECT_EQ(r.out.find(" JOB FINISHED"), std::string::npos);
}

TEST_F(ZamRun, FailedReportWriteIsNotASuccess)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    fs::create_symlink("/dev/full", dir / "w.out");
    const RunResult r = run_deck("text x\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("ZAM Fatal Error:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

const std::string water_sto3g = "geom=zam\nO 0 0 0\nH 0 0.757 0.587\nH 0 -0.757 0.587\n\nbasi=sto-3g\nstop\n";

TEST_F(ZamRun, ReportThatCannotBeWrittenIsExplainedOnTheTerminal)
{
    // A nearly full disk: no file of the run may grow beyond 2 KB (4 KB
    // for a shell that counts the limit in kilobytes), which the report
    // outgrows. Standard error stays far below that.
    spit(dir / "w.inp", water_sto3g);
    Launch l = launch({"-c", "trap '' XFSZ; ulimit -f 4 && exec \"$0\" w.inp", zam_program().string()});
    l.program = "/bin/sh";
    const RunResult r = run_zam(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nZAM Fatal Error:\n** Error no. "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The report could not be written: I/O error on unit 6, file w.out: write failed: "
                         "File too large\n*** ZAM Error Termination ***\n"),
              std::string::npos)
        << r.err;
}

TEST_F(ZamRun, MemoryCheckKeepsItsStatusAndGivesTheFatalReport)
{
    // A work array of 2001 words is too short for the geometry module.
    const RunResult r = run_deck("mem=2001\n" + water_sto3g);
    EXPECT_EQ(r.status, 9);
    const std::vector<std::string> out = lines_of(slurp(dir / "w.out"));
    const long own = find_line(out, "  ***ERROR*** Unable to allocate        18688 bytes  in Subroutine     GEOMETRY");
    ASSERT_GE(own, 0) << slurp(dir / "w.out");
    const long report = find_line(out, "ZAM Fatal Error:", std::size_t(own));
    ASSERT_GE(report, 0);
    EXPECT_EQ(out[std::size_t(report + 2)], "** Error no. 9 in GEOMETRY **");
    EXPECT_EQ(out[std::size_t(report + 3)], " Unable to allocate 18688 bytes (the mem= card sets the work array)");
    EXPECT_EQ(out.back(), "*** ZAM Error Termination ***");
    EXPECT_NE(r.err.find(" Unable to allocate 18688 bytes (the mem= card sets the work array)\n"), std::string::npos)
        << r.err;
}

TEST_F(ZamRun, MissingScratchDirectoryStopsAtTheFirstCardThatNeedsIt)
{
    spit(dir / "w.inp", "titl a\ntext b\nstop\n");
    Launch l = launch({"w.inp"});
    l.env["ZAM_SCRDIR"] = (dir / "none").string();
    const RunResult r = run_zam(l);
    EXPECT_NE(r.status, 0);
    const std::vector<std::string> out = lines_of(slurp(dir / "w.out"));
    // titl and text ran; stop needs the scratch directory.
    EXPECT_NE(find_line(out, "text b"), -1);
    EXPECT_NE(find_line(out, " Scratch directory" + (dir / "none").string() + "/ does not exist"), -1);
    // The stop names the directory, on the terminal too.
    const std::string stop = " Please create a scratch directory with write permission: " + (dir / "none").string() + "/";
    EXPECT_NE(find_line(out, stop), -1);
    EXPECT_NE(r.err.find(stop + "\n"), std::string::npos) << r.err;
}

TEST_F(ZamRun, DefaultScratchFallsBackToTheTemporaryDirectory)
{
    spit(dir / "w.inp", "stop\n");
    Launch l = launch({"w.inp"});
    l.env["ZAM_SCRDIR"] = std::nullopt;
    l.env["USER"] = "zam-test-user-without-scr";
    l.env["TMPDIR"] = scratch.string();
    const RunResult r = run_zam(l);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(scratch / "zam_scr_w.11"));
}

TEST_F(ZamRun, ConcurrentRunOfTheSameJobGetsItsOwnScratchFiles)
{
    // Another live run of job w holds the stem: this run must leave that
    // run's record files alone and clean up its own.
    spit(scratch / "zam_scr_w.11", "records of the other run");
    const fs::path lock = scratch / "zam_scr_w.lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const RunResult r = run_deck("rest\nstop\n");
    ::close(fd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(scratch / "zam_scr_w.11"), "records of the other run");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"zam_scr_w.11", "zam_scr_w.lock"}));
}

TEST_F(ZamRun, SequentialRunsShareTheirRecordFiles)
{
    ASSERT_EQ(run_deck("stop\n").status, 0);
    spit(scratch / "zam_scr_w.14", "");
    ASSERT_EQ(run_deck("rest\nstop\n").status, 0);
    EXPECT_TRUE(fs::exists(scratch / "zam_scr_w.11"));
    // The stem's lock goes with the run that held it; the records stay for
    // the next run of the job.
    EXPECT_FALSE(fs::exists(scratch / "zam_scr_w.lock"));
}

TEST_F(ZamRun, InstallationRoot)
{
    // A program file whose directory holds no zam.x, with no ZAM_ROOT, finds
    // no installation (unless the machine has one of the standard ones).
    if (fs::exists("/usr/local/share/ZAM/zam.x") || fs::exists("/usr/local/ZAM/zam.x"))
        GTEST_SKIP() << "an installation exists on this machine";
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(zam_program(), bin / "zam");
    spit(dir / "w.inp", "stop\n");
    Launch l = launch({"w.inp"});
    l.program = bin / "zam";
    RunResult r = run_zam(l);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("ZAM_ROOT could not be located"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "w.out"));

    // ZAM_ROOT is taken as it is.
    l.env["ZAM_ROOT"] = (dir / "anywhere").string();
    r = run_zam(l);
    EXPECT_EQ(r.status, 0) << r.err;

    // A zam.x beside the program makes its directory the root.
    l.env["ZAM_ROOT"] = std::nullopt;
    fs::create_symlink("zam", bin / "zam.x");
    r = run_zam(l);
    EXPECT_EQ(r.status, 0) << r.err;
}

// The threads of the running program, counted while it waits for its deck
// on a pipe: by then main has run (the job's lock file is made after the
// BLAS set-up), and the count holds still until the deck arrives.
int threads_while_waiting_for_the_deck(const fs::path& dir, const Launch& launch)
{
    const fs::path fifo = dir / "deck.fifo";
    fs::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << fifo;
        return -1;
    }
    // Both ends stay open here, so the program's open returns at once and
    // its reads wait for the deck.
    const int pipe_end = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<std::string> environment = zam_environment(launch);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = launch.program.string();
    std::vector<char*> argv{program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, fifo.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t child = 0;
    const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        ::close(pipe_end);
        ADD_FAILURE() << "cannot start " << program;
        return -1;
    }
    int threads = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(dir / "zamjob.lock")) {
            threads = 0;
            for ([[maybe_unused]] const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(child) / "task"))
                ++threads;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string deck = "stop\n";
    [[maybe_unused]] const ssize_t put = ::write(pipe_end, deck.data(), deck.size());
    ::close(pipe_end);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(dir / ".stderr");
    for (const char* left : {"deck.fifo", ".stdout", ".stderr"})
        fs::remove(dir / left);
    return threads;
}

// The program users run computes on one BLAS thread unless they choose a
// count; with a count of their own the library has that many.
TEST_F(ZamRun, OneBlasThreadUnlessTheUserChoseACount)
{
    Launch l = launch({});
    // The variables the library takes its count from.
    for (const char* variable : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"})
        l.env[variable] = std::nullopt;
    EXPECT_EQ(threads_while_waiting_for_the_deck(dir, l), 1);
    l.env["OPENBLAS_NUM_THREADS"] = "";
    EXPECT_EQ(threads_while_waiting_for_the_deck(dir, l), 1);
    // The library starts no more workers than the machine has cores.
    if (std::thread::hardware_concurrency() >= 2) {
        l.env["OPENBLAS_NUM_THREADS"] = "2";
        EXPECT_EQ(threads_while_waiting_for_the_deck(dir, l), 2);
    }
}

TEST_F(ZamRun, LongInitialisationPrintsItsStepLine)
{
    // The deck comes through a pipe that is held open for a while: the time
    // goes to the INIT step, which then exceeds the 0.03 minutes threshold.
    // The program's clock starts only once it runs, which on a loaded
    // machine can be a good while after the pipe opened: hold it open for
    // twice the threshold.
    const fs::path fifo = dir / "deck.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string first = "text slow\n";
        [[maybe_unused]] ssize_t put = ::write(fd, first.data(), first.size());
        ::sleep(4);
        const std::string second = "stop\n";
        put = ::write(fd, second.data(), second.size());
        ::close(fd);
        ::_exit(0);
    }
    Launch l = launch({});
    l.stdin_from = fifo;
    const RunResult r = run_zam(l);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    const long step = find_line(out, rule72, static_cast<std::size_t>(find_line(out, end_separator)));
    ASSERT_GT(step, 0);
    EXPECT_EQ(out[static_cast<std::size_t>(step) - 1], "");
    const std::string line = out[static_cast<std::size_t>(step) + 1];
    expect_matches(line, R"(Program step = INIT Master CPU time = +[0-9]+\.[0-9]{2} Elapsed time = +[0-9]+\.[0-9]{2})");
    EXPECT_GE(std::stod(line.substr(line.rfind('=') + 1)), 0.03);
    EXPECT_EQ(out[static_cast<std::size_t>(step) + 2], rule72);
    EXPECT_EQ(out[static_cast<std::size_t>(step) + 3], "");
    EXPECT_EQ(out[static_cast<std::size_t>(step) + 4], "");
    EXPECT_EQ(out[static_cast<std::size_t>(step) + 5], "text slow");
}

} // namespace
