// The file and clea cards: the job renamed (named texts, job files, the log
// moved with its lines), the scratch directory and stem, the record files
// reopened, the library directory, the restore of an earlier run's check
// files (from the files or from their archive), the refusals that leave
// every file as it was, the optimizer files removed by clea, and whole runs with a
// missing scratch directory.
#include "driver/filecards.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/cards.hpp"
#include "driver/jobsetup.hpp"
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using zamtest::slurp;
using zamtest::spit;

// Named texts may come back padded with blanks, so the tail is cut before a comparison. An empty
// or all-blank value gives an empty string: find_last_not_of returns npos, and npos + 1 wraps to
// 0.
std::string text_value(const char* name)
{
    std::string value;
    zam::getchval(name, value);
    return value.substr(0, value.find_last_not_of(' ') + 1);
}

// A job "old" in the test directory: the deck on the input unit, the listing
// and the log on files, the scratch directory scr/ with its stem.
class FileCards : public testing::Test {
protected:
    // The parameter tables, units and card loop are global to the process, so each test first puts
    // them back to their starting state. The tables are replaced before initvals fills them, and
    // job_units is reset before iout is taken from it.
    void SetUp() override
    {
        dir = zamtest::test_directory();
        scratch = dir / "scr";
        fs::create_directories(scratch);
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::job_units() = zam::JobUnits{};
        zam::setival("iout", zam::job_units().iout);
        // The listing goes to a file instead of the terminal so that output() can read it back.
        // TearDown closes it last.
        zam::io::open_unit(6, (dir / "old.out").string(), zam::io::Status::Replace);
        zam::io::open_unit(zam::job_units().icond, (dir / "old.log").string(), zam::io::Status::Replace);
        // EXPECT_EXIT matches its pattern against the standard error of the child, so the death
        // tests need fatal messages on unit 0. FileCardDeathTest switches to unit 6 and searches
        // the listing instead.
        zam::set_error_unit(0);
        old_job = (dir / "old").string();
        zam::setchval("jobname", old_job);
        zam::setjobnam(old_job);
        // scrdir ends in a slash, whereas scrf is a stem without extension: record file 11 of this
        // job is scr/zam_scr_old.11.
        zam::setchval("scrdir", scratch.string() + "/");
        zam::setchval("scrf", (scratch / "zam_scr_old").string());
        zam::setchval("BASDIR", "/usr/share/zam/BASDIR/");
        zam::card_loop() = zam::CardLoop{};
    }
    void TearDown() override
    {
        // Units stay open beyond a test unless they are closed here. Many tests never open 11 to
        // 16, and one closes the log itself, so this relies on close_unit accepting a unit that is
        // not open.
        zam::io::close_unit(zam::job_units().inp);
        zam::io::close_unit(zam::job_units().icond);
        for (int unit = 11; unit <= 16; ++unit)
            zam::io::close_unit(unit);
        zam::io::close_unit(6);
    }

    // Puts the text on the input unit and returns the unit number for the card reader. The unit is
    // closed before the file is rewritten, so a second deck in the same test is read from its
    // first line.
    int deck(const std::string& text)
    {
        const int inp = zam::job_units().inp;
        zam::io::close_unit(inp);
        spit(dir / "deck.txt", text);
        zam::io::open_unit(inp, (dir / "deck.txt").string(), zam::io::Status::Old);
        return inp;
    }

    // Returns the whole listing since SetUp, not only what was added since the last call. Without
    // the flush, lines still in the buffer would be missing from the file.
    std::string output()
    {
        zam::io::flush_unit(6);
        return slurp(dir / "old.out");
    }

    // Takes the line after the card just read, which shows that the reader consumed its own line
    // and no more. The text <end> stands for the end of the deck.
    std::string next_line()
    {
        std::string line;
        return zam::io::read_line(zam::job_units().inp, line) ? line : std::string("<end>");
    }

    fs::path dir;
    fs::path scratch;
    // Full path of the job without an extension; appending .coord or .mos gives the name of a job
    // file.
    std::string old_job;
};

// A save= moves the job name, the savf text and the names built by jobfile to the new stem. scrf
// must keep zam_scr_old, since no scr= is on the card to build a new scratch stem.
TEST_F(FileCards, SaveRenamesTheJobButNotTheScratchStem)
{
    const std::string new_job = (dir / "new").string();
    zam::readfnam(deck("file save=" + new_job + "\nnext\n"));
    EXPECT_EQ(text_value("savf"), new_job);
    EXPECT_EQ(text_value("jobname"), new_job);
    EXPECT_EQ(zam::jobfile(".control"), new_job + ".control");
    EXPECT_EQ(text_value("scrf"), (scratch / "zam_scr_old").string());
    EXPECT_EQ(output(), " Temporary files redefined by user and saved under " + new_job + "\n");
    EXPECT_EQ(next_line(), "next");
}

TEST_F(FileCards, SaveAndScratchOnOneCardGiveTheNewStem)
{
    const fs::path other = dir / "s";
    fs::create_directories(other);
    // The options are carried out in their fixed order: save before scr.
    zam::readfnam(deck("file scr=" + other.string() + " save=" + (dir / "new").string() + "\n"));
    // The scratch stem is the new directory plus the file name of the job, without the job's own
    // directory: s/ and <dir>/new give s/zam_scr_new. Were scr carried out first, the stem would
    // end in old.
    EXPECT_EQ(text_value("scrdir"), other.string() + "/");
    EXPECT_EQ(text_value("scrf"), (other / "zam_scr_new").string());
    EXPECT_EQ(output(), " Temporary files redefined by user and saved under " + (dir / "new").string() + "\n" +
                            " Scratch directory redefined by user as: " + other.string() + "/\n");
    // The first and last record files stand for the range 11 to 16. They exist under the new stem
    // because the card reopens them after both options have taken effect.
    EXPECT_TRUE(fs::exists(other / "zam_scr_new.11"));
    EXPECT_TRUE(fs::exists(other / "zam_scr_new.16"));
    EXPECT_FALSE(fs::exists(other / "zam_scr_new.z4S"));
}

// Even a bare file card closes and reopens units 11 to 16, which empties them: records written
// before the card are gone after it.
TEST_F(FileCards, CardWithoutOptionsReopensTheRecordFilesEmpty)
{
    zam::open_record_files();
    // The temporary vector lives until the end of this full expression, so the span over it is
    // still valid while write_record runs.
    zam::io::write_record(11, std::as_bytes(std::span<const double>(std::vector<double>{1.0, 2.0})));
    zam::io::flush_unit(11);
    // Without this check the zero size expected below would prove nothing, because the file might
    // have been empty from the start.
    ASSERT_GT(fs::file_size(scratch / "zam_scr_old.11"), 0u);
    zam::readfnam(deck("file\n"));
    for (int unit = 11; unit <= 16; ++unit) {
        const fs::path file = scratch / ("zam_scr_old." + std::to_string(unit));
        EXPECT_TRUE(zam::io::is_open(unit));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(fs::file_size(file), 0u) << file;
    }
    EXPECT_EQ(output(), "");
}

// A slash is added to the library directory only when it is missing: /opt/basis becomes
// /opt/basis/, while /opt/other/ stays as it is. The card name is accepted in upper case, and
// neither option touches the job name.
TEST_F(FileCards, KeepAndLibraryDirectory)
{
    zam::readfnam(deck("FILE keep basd=/opt/basis\n"));
    EXPECT_EQ(zam::igetival("keep"), 1);
    EXPECT_EQ(text_value("BASDIR"), "/opt/basis/");
    zam::readfnam(deck("file basd=/opt/other/\n"));
    EXPECT_EQ(text_value("BASDIR"), "/opt/other/");
    EXPECT_EQ(text_value("jobname"), old_job);
}

struct RefusalCase {
    const char* name;
    std::string options; // after "file "
    // An ECMAScript regular expression searched for anywhere in the listing, so literal asterisks
    // must be escaped.
    std::string message;
};

// GoogleTest runs suites whose name ends in DeathTest before the others, so that their child
// processes start while the test process has done little else.
class FileCardDeathTest : public FileCards, public testing::WithParamInterface<RefusalCase> {};

// The card is read in a child process, which must end with the fatal status. Its report goes to
// the listing file, which the parent can read afterwards, so the pattern for standard error is
// left empty.
TEST_P(FileCardDeathTest, RefusedBeforeAnythingChanges)
{
    // The deck is opened before EXPECT_EXIT, so the statement run in the child is the reading of
    // the card alone.
    const int inp = deck("file " + GetParam().options + "\n");
    zam::set_error_unit(6);
    EXPECT_EXIT(zam::readfnam(inp), testing::ExitedWithCode(zam::fatal_exit_status), "");
    const std::string report = output();
    EXPECT_TRUE(std::regex_search(report, std::regex(GetParam().message))) << report;
}

// A quoted empty value (chk='') and a bare equals sign (save=) both count as no value. The name
// runs/ has a value but nothing after its last slash, so it fails with a message of its own. The
// misspelt sav is refused by the option reader, readopt, rather than by a check of the value.
INSTANTIATE_TEST_SUITE_P(
    Cards, FileCardDeathTest,
    testing::Values(
        RefusalCase{"BlankCheckFileStem", "chk=''", "file option chk= has no value, in the deck line \"file chk=''\""},
        RefusalCase{"BlankJobName", "save=", "file option save= has no value, in the deck line \"file save=\""},
        RefusalCase{"JobNameWithoutFileName", "save=runs/", "Empty basename: runs/"},
        RefusalCase{"BlankScratchDirectory", "scr=''", "file option scr= has no value"},
        RefusalCase{"UnknownOption", "sav=new", "in readopt \\*\\*[^\n]*\n wrong keyword= sav"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

using FileCardsDeathTest = FileCards;

// The path is reported with the slash already added, so the directory is tested after it has been
// normalised.
TEST_F(FileCardsDeathTest, MissingScratchDirectoryIsNamedAndStopsTheRun)
{
    const std::string missing = (dir / "none").string();
    const int inp = deck("file scr=" + missing + "\n");
    EXPECT_EXIT(zam::readfnam(inp), testing::ExitedWithCode(zam::fatal_exit_status),
                "in readfnam \\*\\*[^\n]*\n The scratch directory assumed or explicitly specified:" + missing +
                    "/ does not exist");
    // The redefinition is announced before the directory is checked, and the line reaches the file
    // although the child ends with a fatal error.
    EXPECT_EQ(output(), " Scratch directory redefined by user as: " + missing + "/\n");
}

// savelog takes the new name from the savf text, which is set directly here, so no card is
// involved. The trailing blanks of the second line are not in the moved log.
TEST_F(FileCards, LogMovesWithItsLinesAndGoesOn)
{
    zam::io::write_line(zam::job_units().icond, "first line");
    zam::io::write_line(zam::job_units().icond, "second line   ");
    const std::string new_job = (dir / "new").string();
    zam::setchval("savf", new_job);
    zam::savelog();
    EXPECT_FALSE(fs::exists(dir / "old.log"));
    // The same unit number must now lead to new.log, positioned after the copied lines. A unit
    // reopened at the start would overwrite them, and one still on the old file would lose this
    // line.
    zam::io::write_line(zam::job_units().icond, "third line");
    zam::io::flush_unit(zam::job_units().icond);
    EXPECT_EQ(slurp(dir / "new.log"), "first line\nsecond line\nthird line\n");
    // The listing stays where it was.
    EXPECT_EQ(zam::io::unit_path(6), (dir / "old.out").string());
}

// Three cases in which savelog must do nothing: no saved name, a saved name equal to the present
// one, and no open log.
TEST_F(FileCards, LogStaysWithoutASaveOrWhenItHasTheName)
{
    zam::io::write_line(zam::job_units().icond, "line");
    zam::savelog();
    EXPECT_EQ(zam::io::unit_path(zam::job_units().icond), (dir / "old.log").string());

    // With equal names, source and target are the same file. The expected text shows that it is
    // neither emptied nor doubled, and that writing goes on at its end.
    zam::setchval("savf", old_job);
    zam::savelog();
    zam::io::write_line(zam::job_units().icond, "more");
    zam::io::flush_unit(zam::job_units().icond);
    EXPECT_EQ(slurp(dir / "old.log"), "line\nmore\n");

    // No log unit, nothing to move.
    zam::io::close_unit(zam::job_units().icond);
    zam::setchval("savf", (dir / "new").string());
    zam::savelog();
    EXPECT_FALSE(fs::exists(dir / "new.log"));
}

// The directory missing/ does not exist, so new.log cannot be opened. The old log may be removed
// only once the new one is open, otherwise this failure would cost the lines written so far.
TEST_F(FileCardsDeathTest, UnwritableNewLogKeepsTheOldOne)
{
    zam::io::write_line(zam::job_units().icond, "precious line");
    // The line has to be in the file before the child starts; one left in the buffer would not be
    // certain to be there for the comparison below.
    zam::io::flush_unit(zam::job_units().icond);
    zam::setchval("savf", (dir / "missing" / "new").string());
    EXPECT_EXIT(zam::savelog(), testing::ExitedWithCode(zam::fatal_exit_status),
                "in savelog \\*\\*[^\n]*\n Unable to open the log file " + (dir / "missing" / "new.log").string());
    // Changes the child makes to files are visible here, so this comparison covers what savelog
    // did before it stopped.
    EXPECT_EQ(slurp(dir / "old.log"), "precious line\n");
}

struct CleanCase {
    const char* name;
    std::string card;
    // True when the card also removes the Hessian; .opt and .optchk go in either case.
    bool hessian_deleted;
};

class CleanCard : public FileCards, public testing::WithParamInterface<CleanCase> {};

// Goes through run_card, so it covers the dispatch of the card as well as the deletion. The
// .control file is there to show that other job files survive.
TEST_P(CleanCard, DeletesTheOptimizerFiles)
{
    for (const char* ext : {".opt", ".optchk", ".hess", ".control"})
        spit(dir / (std::string("old") + ext), "data\n");
    deck(GetParam().card + "\nnext\n");
    // A count other than zero, so that the reset to 0 below can be seen.
    zam::card_loop().opt_cycle = 7;
    EXPECT_EQ(zam::run_card(zam::Card::clea), zam::CardEnd::next_card);
    EXPECT_EQ(zam::card_loop().opt_cycle, 0);
    EXPECT_FALSE(fs::exists(dir / "old.opt"));
    EXPECT_FALSE(fs::exists(dir / "old.optchk"));
    EXPECT_EQ(fs::exists(dir / "old.hess"), !GetParam().hessian_deleted);
    EXPECT_TRUE(fs::exists(dir / "old.control"));
    EXPECT_EQ(next_line(), "next");
}

// Columns 7 to 9 decide about the Hessian, in either case of letters. "clean all" has "all" there,
// and so does "clean allofit", since what follows column 9 does not count.
INSTANTIATE_TEST_SUITE_P(Cards, CleanCard,
                         testing::Values(CleanCase{"Clea", "clea", false}, CleanCase{"Clean", "CLEAN", false},
                                         CleanCase{"CleanAll", "clean all", true},
                                         CleanCase{"CleanAllUpperCase", "CLEAN ALL", true},
                                         // Columns 7 to 9 hold "ll ".
                                         CleanCase{"CleaAll", "clea all", false},
                                         CleanCase{"CleanAllOfIt", "clean allofit", true}),
                         [](const testing::TestParamInfo<CleanCase>& info) { return info.param.name; });

// Missing optimizer files are no error, and the cycle count passed by reference is set to 0 all
// the same.
TEST_F(FileCards, CleanWithoutFilesAndAfterASave)
{
    std::int64_t cycle = 3;
    zam::clearopt(deck("clean all\n"), cycle);
    EXPECT_EQ(cycle, 0);
    EXPECT_FALSE(fs::exists(dir / "old.opt"));

    // The files of the job as renamed go.
    spit(dir / "old.opt", "old\n");
    spit(dir / "new.opt", "new\n");
    // Only setjobnam is called and the jobname text still holds the old name, so the deletion of
    // new.opt shows that clearopt follows the name held by setjobnam.
    zam::setjobnam((dir / "new").string());
    zam::clearopt(deck("clea\n"), cycle);
    EXPECT_TRUE(fs::exists(dir / "old.opt"));
    EXPECT_FALSE(fs::exists(dir / "new.opt"));
}

// A directory stands where the file should be, which fails whatever the rights of the user running
// the tests. std::filesystem::remove would delete an empty directory, so this test also holds
// clearopt to removing files alone.
TEST_F(FileCardsDeathTest, OptimizerFileThatCannotBeDeletedStopsTheRun)
{
    fs::create_directories(dir / "old.opt");
    EXPECT_EXIT(zam::clearopt(deck("clea\n"), zam::card_loop().opt_cycle),
                testing::ExitedWithCode(zam::fatal_exit_status), "in clearopt \\*\\*[^\n]*\n Unable to delete " +
                                                                     (dir / "old.opt").string());
}

// ---- restore of check files ----

const std::vector<std::string> check_extensions{".coord", ".control", ".basis", ".hess",  ".mos",
                                                ".mob",   ".sym",     ".grad",  ".deriv", ".zmat"};

// Contents that a line-by-line copy would change: binary bytes, trailing
// blanks, no line end at the close.
std::string check_content(const std::string& stem, const std::string& ext)
{
    // The length 8 is needed because of the null byte: built from the pointer alone, the string
    // would end after two blanks and the line feed. Stem and extension come first so that each
    // file differs and a mixed-up copy is noticed.
    return stem + ext + std::string("  \n\0\x01\xff  ", 8) + "end";
}

// Runs tar with the arguments in the directory, no shell.
void tar(const fs::path& cwd, std::vector<std::string> args)
{
    // The first argument is by convention the program name. This insertion must come before the
    // pointers are collected, because it moves the strings.
    args.insert(args.begin(), "tar");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // posix_spawnp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the directory of the child only; the working directory of the test process, on which
    // relative stems depend, stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t child = 0;
    // ASSERT_EQ leaves only this helper when it fails. The calling test records the failure but
    // goes on with its next statement.
    ASSERT_EQ(posix_spawnp(&child, "tar", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid can return early with an error when a signal arrives, so it is called again until
    // the child has been collected.
    while (waitpid(child, &status, 0) < 0) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class RestoreCheckFiles : public FileCards {
protected:
    // Relative stems are taken from the working directory, as in a run.
    void SetUp() override
    {
        // The base class has to run first, because it sets dir.
        FileCards::SetUp();
        home = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override
    {
        // The working directory belongs to the whole process, so it is put back before the next
        // test starts.
        fs::current_path(home);
        FileCards::TearDown();
    }

    // The stem is put in double quotes so that blanks and an apostrophe reach the card reader as
    // part of the value. A stem that itself holds a double quote cannot be passed this way.
    std::string restore(const std::string& stem)
    {
        zam::readfnam(deck("file chk=\"" + stem + "\"\nnext\n"));
        EXPECT_EQ(next_line(), "next");
        return output();
    }

    // Nothing of an archive is left: no private directory in the scratch
    // directory, no member in the working directory.
    void expect_no_unpacked_files()
    {
        // Looks for both kinds of leftovers: directories starting with zam_chk_ in the scratch
        // directory, and temporary copies with .zamnew. in their name anywhere below the test
        // directory.
        for (const auto& entry : fs::directory_iterator(scratch))
            EXPECT_FALSE(entry.path().filename().string().starts_with("zam_chk_")) << entry.path();
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            EXPECT_EQ(entry.path().string().find(".zamnew."), std::string::npos) << entry.path();
    }

    fs::path home;
};

TEST_F(RestoreCheckFiles, AllTenFilesAreCopiedByteForByte)
{
    const std::string stem = (dir / "earlier").string();
    for (const std::string& ext : check_extensions)
        spit(stem + ext, check_content("earlier", ext));
    // An existing job file is there to be replaced; its text must be gone after the restore.
    spit(dir / "old.mos", "this job's own orbitals\n");
    EXPECT_EQ(restore(stem), " Check file used=" + stem + "\n " + stem +
                                 ".coord file found; copying it and other check files to " + old_job + "\n");
    for (const std::string& ext : check_extensions) {
        EXPECT_EQ(slurp(old_job + ext), check_content("earlier", ext)) << ext;
        // The source is compared too, since a restore copies the files and must not move them.
        EXPECT_EQ(slurp(stem + ext), check_content("earlier", ext)) << ext;
    }
    expect_no_unpacked_files();
}

TEST_F(RestoreCheckFiles, OnlyTheFilesThatExistAreCopied)
{
    // A directory part, a blank and a quote in the stem: no shell sees it.
    fs::create_directories(dir / "run s");
    const std::string stem = (dir / "run s" / "it's").string();
    spit(stem + ".coord", "coordinates\n");
    spit(stem + ".mos", "orbitals");
    // The earlier run has no Hessian. A file missing there leaves the job's own file in place; it
    // is neither deleted nor emptied.
    spit(dir / "old.hess", "this job's Hessian\n");
    EXPECT_EQ(restore(stem), " Check file used=" + stem + "\n " + stem +
                                 ".coord file found; copying it and other check files to " + old_job + "\n");
    EXPECT_EQ(slurp(dir / "old.coord"), "coordinates\n");
    EXPECT_EQ(slurp(dir / "old.mos"), "orbitals");
    EXPECT_EQ(slurp(dir / "old.hess"), "this job's Hessian\n");
    for (const char* ext : {".control", ".basis", ".mob", ".sym", ".grad", ".deriv", ".zmat"})
        EXPECT_FALSE(fs::exists(old_job + ext)) << ext;
}

// Source and target are the same files here. Opening the target for writing before reading the
// source would empty them, yet the messages are those of an ordinary restore.
TEST_F(RestoreCheckFiles, StemOfTheJobItselfLeavesItsFilesAlone)
{
    spit(dir / "old.coord", "own coordinates\n");
    spit(dir / "old.mos", "own orbitals\n");
    EXPECT_EQ(restore(old_job), " Check file used=" + old_job + "\n " + old_job +
                                    ".coord file found; copying it and other check files to " + old_job + "\n");
    EXPECT_EQ(slurp(dir / "old.coord"), "own coordinates\n");
    EXPECT_EQ(slurp(dir / "old.mos"), "own orbitals\n");
    expect_no_unpacked_files();
}

// Although chk stands first on the card, save takes effect before it, so the copies get the new
// stem and nothing is written under the old one.
TEST_F(RestoreCheckFiles, CheckFilesGoToTheSavedJobName)
{
    const std::string stem = (dir / "earlier").string();
    spit(stem + ".coord", "coordinates\n");
    zam::readfnam(deck("file chk=" + stem + " save=" + (dir / "new").string() + "\n"));
    EXPECT_EQ(slurp(dir / "new.coord"), "coordinates\n");
    EXPECT_FALSE(fs::exists(dir / "old.coord"));
}

// The .coord file decides the route: when it is absent the archive <stem>.tgz is tried, and when
// that is absent too the run only reports it and reads the next card.
TEST_F(RestoreCheckFiles, NothingToRestoreIsReportedAndTheRunGoesOn)
{
    const std::string stem = (dir / "gone").string();
    EXPECT_EQ(restore(stem), " Check file used=" + stem + "\n File " + stem + ".coord not found\n" +
                                 " Try to reconstruct check files from the compressed archive\n" +
                                 " Could not locate checkpoint or archive files " + stem + "\n");
    EXPECT_FALSE(fs::exists(dir / "old.coord"));
}

struct ArchiveCase {
    const char* name;
    std::string stem;                // relative to the test directory
    std::vector<std::string> stored; // member names as tar is given them
    bool absolute;                   // the stem and the members with their full path (tar -P)
};

// GoogleTest finds this overload by the type of its argument and prints the case name with it,
// instead of the raw bytes of the struct.
void PrintTo(const ArchiveCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestoreFromArchive : public RestoreCheckFiles, public testing::WithParamInterface<ArchiveCase> {};

TEST_P(RestoreFromArchive, CopiesTheMembersOfTheStem)
{
    const ArchiveCase& c = GetParam();
    const fs::path stem_path = dir / c.stem;
    // Stems such as runs/old1 need their directory before tar can write the archive there.
    fs::create_directories(stem_path.parent_path());
    const std::string stem = c.absolute ? stem_path.string() : c.stem;
    // The members, and a file of another name that must not be taken.
    std::vector<std::string> args{"--force-local", "-czf", stem + ".tgz"};
    // GNU tar strips the leading slash of member names unless -P is given. The --force-local above
    // keeps the colon in "my run:it's.tgz" from being read as the end of a host name.
    if (c.absolute)
        args.push_back("-P");
    for (const std::string& member : c.stored) {
        const fs::path file = dir / member;
        spit(file, check_content(c.stem, file.extension().string()));
        args.push_back(c.absolute ? file.string() : member);
    }
    tar(dir, args);
    // With the loose files gone, <stem>.coord is not found and the restore has to turn to the
    // archive.
    for (const std::string& member : c.stored)
        fs::remove(dir / member);

    const std::string out = restore(stem);
    EXPECT_EQ(out, " Check file used=" + stem + "\n File " + stem + ".coord not found\n" +
                       " Try to reconstruct check files from the compressed archive\n Archive file " + stem +
                       ".tgz found; decompressing and renaming check files\n");
    EXPECT_EQ(slurp(dir / "old.coord"), check_content(c.stem, ".coord"));
    EXPECT_EQ(slurp(dir / "old.control"), check_content(c.stem, ".control"));
    // The Plain archive also holds other.mos. It has a known extension but another stem, so it
    // must not become the orbitals of this job.
    EXPECT_FALSE(fs::exists(dir / "old.mos"));
    // Nothing is unpacked where the stem lives.
    for (const std::string& member : c.stored)
        EXPECT_FALSE(fs::exists(dir / member)) << member;
    expect_no_unpacked_files();
}

// The cases vary how a member name relates to the stem: stored as ./old1.coord for the stem old1,
// with a directory part, with characters special to a shell or to tar, and with the full path.
INSTANTIATE_TEST_SUITE_P(
    Archives, RestoreFromArchive,
    testing::Values(ArchiveCase{"Plain", "old1", {"old1.coord", "old1.control", "other.mos"}, false},
                    ArchiveCase{"DotSlash", "old1", {"./old1.coord", "./old1.control"}, false},
                    ArchiveCase{"DirectoryPart", "runs/old1", {"runs/old1.coord", "runs/old1.control"}, false},
                    ArchiveCase{"BlankQuoteAndColon", "my run:it's", {"my run:it's.coord", "my run:it's.control"},
                                false},
                    ArchiveCase{"AbsolutePaths", "abs/old1", {"abs/old1.coord", "abs/old1.control"}, true}),
    [](const testing::TestParamInfo<ArchiveCase>& info) { return info.param.name; });

using RestoreCheckFilesDeathTest = RestoreCheckFiles;

// A failure stops the run before any job file is replaced.
TEST_F(RestoreCheckFilesDeathTest, SymbolicLinkInTheArchiveIsRefused)
{
    spit(dir / "secret", "not a check file\n");
    fs::create_directories(dir / "pack");
    spit(dir / "pack" / "arc.coord", "coordinates\n");
    // The link leads to a file that is not in the archive. If it were followed, the text of that
    // file would end up as old.mos.
    fs::create_symlink(dir / "secret", dir / "pack" / "arc.mos");
    // Packed from inside pack/ so that the members carry bare names, which match the relative stem
    // arc.
    tar(dir / "pack", {"-czf", (dir / "arc.tgz").string(), "arc.coord", "arc.mos"});
    spit(dir / "old.coord", "own coordinates\n");
    const int inp = deck("file chk=arc\n");
    EXPECT_EXIT(zam::readfnam(inp), testing::ExitedWithCode(zam::fatal_exit_status),
                "in restchk \\*\\*[^\n]*\n The check file arc.mos of the archive arc.tgz is not a regular file");
    // arc.coord is a valid member, yet it is not installed either: all members are checked before
    // the first job file is replaced.
    EXPECT_EQ(slurp(dir / "old.coord"), "own coordinates\n");
    EXPECT_FALSE(fs::exists(dir / "old.mos"));
    expect_no_unpacked_files();
}

// No bad.coord exists, so the archive is tried. An archive that is present but unreadable stops
// the run, unlike one that is absent, and the message carries the exit status of tar, which is not
// zero.
TEST_F(RestoreCheckFilesDeathTest, BrokenArchiveIsFatal)
{
    spit(dir / "bad.tgz", "not an archive\n");
    const int inp = deck("file chk=" + (dir / "bad").string() + "\n");
    EXPECT_EXIT(zam::readfnam(inp), testing::ExitedWithCode(zam::fatal_exit_status),
                "in restchk \\*\\*[^\n]*\n Unable to unpack the archive " + (dir / "bad.tgz").string() +
                    ": tar exit status [1-9]");
    expect_no_unpacked_files();
}

TEST_F(RestoreCheckFilesDeathTest, PresentFileThatCannotBeCopiedIsNamed)
{
    const std::string stem = (dir / "earlier").string();
    spit(stem + ".coord", "coordinates\n");
    spit(stem + ".control", "control\n");
    // A directory named .mos exists, so it cannot be passed over as missing, but it is no regular
    // file. The restore is all or nothing: the good .coord and .control must not be installed
    // either.
    fs::create_directories(stem + ".mos");
    spit(dir / "old.coord", "own coordinates\n");
    const int inp = deck("file chk=" + stem + "\n");
    EXPECT_EXIT(zam::readfnam(inp), testing::ExitedWithCode(zam::fatal_exit_status),
                "in restchk \\*\\*[^\n]*\n The check file " + stem + ".mos is not a regular file");
    // Neither the copy before it nor a temporary copy is left.
    EXPECT_EQ(slurp(dir / "old.coord"), "own coordinates\n");
    EXPECT_FALSE(fs::exists(dir / "old.control"));
    expect_no_unpacked_files();
}

// ---- whole runs ----

const std::string end_of_echo = "========================== End of ZAM input  ===========================";

// Runs the whole program as a separate process, so these tests can judge it only by its exit
// status, its terminal output and the files it leaves.
class FileRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = zamtest::test_directory();
        scratch = dir / "scr";
        fs::create_directories(scratch);
    }

    // The deck is always old.inp, which makes old the job name, and the scratch directory is
    // handed over in the environment variable ZAM_SCRDIR.
    zamtest::RunResult run(const std::string& deck, const fs::path& scrdir)
    {
        spit(dir / "old.inp", deck);
        zamtest::Launch l;
        l.args = {"old.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = scrdir.string();
        return zamtest::run_zam(l);
    }

    fs::path dir;
    fs::path scratch;
};

TEST_F(FileRun, SavedJobMovesTheLogAndKeepsTheListing)
{
    const auto r = run("text before\nfile save=new\ntext after\nstop\n", scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "old.log"));
    const std::vector<std::string> log = zamtest::lines_of(slurp(dir / "new.log"));
    // The banner written before the card is still there, the end after it.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), std::string(72, '='));
    EXPECT_NE(zamtest::find_line(log, "file save=new"), -1);
    EXPECT_NE(slurp(dir / "new.log").find("Termination on "), std::string::npos);
    const std::vector<std::string> out = zamtest::lines_of(slurp(dir / "old.out"));
    // The listing begins with an echo of the deck that contains the same text lines. Searching
    // from the end of the echo finds what the cards printed when they ran.
    const auto echo_end = static_cast<std::size_t>(zamtest::find_line(out, end_of_echo));
    const long saved = zamtest::find_line(out, " Temporary files redefined by user and saved under new", echo_end);
    // The message of the file card must lie between the output of the two text cards, which also
    // shows that the listing goes on in old.out after the rename.
    EXPECT_GT(saved, zamtest::find_line(out, "text before", echo_end));
    EXPECT_LT(saved, zamtest::find_line(out, "text after", echo_end));
    EXPECT_EQ(out.back(), " JOB FINISHED");
    // The scratch stem keeps the old name.
    EXPECT_TRUE(fs::exists(scratch / "zam_scr_old.11"));
    EXPECT_FALSE(fs::exists(scratch / "zam_scr_new.11"));
}

// The lock of the job follows the rename: a live run of the new name keeps
// its job files (the run stops), and a run that got the name leaves neither
// lock behind.
TEST_F(FileRun, SavedJobTakesTheLockOfItsNewName)
{
    // The test process plays the live run of the job new: it holds an exclusive lock on new.lock
    // and writes its own process number there, which the refusal must quote.
    const int fd = ::open((dir / "new.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string holder = std::to_string(::getpid()) + "\n";
    ASSERT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    spit(dir / "new.control", "control of the running job\n");
    // The descriptor stays open until this run has ended, because closing it gives up the lock.
    const auto refused = run("file save=new\ntext after\nstop\n", scratch);
    ::close(fd);
    EXPECT_EQ(refused.status, zam::fatal_exit_status);
    EXPECT_NE((slurp(dir / "old.out") + refused.err).find("Job new is being run by another process (pid " +
                                                           std::to_string(::getpid()) + ")"),
              std::string::npos)
        << slurp(dir / "old.out") << refused.err;
    EXPECT_EQ(slurp(dir / "new.control"), "control of the running job\n");
    // The card after the refused one never ran: its text is in the echo of
    // the deck alone.
    const std::string report = slurp(dir / "old.out");
    // The first and the last occurrence coincide only if the text appears no more than once.
    EXPECT_EQ(report.find("text after"), report.rfind("text after")) << report;

    // The second run needs the name free, so that it can take the lock and give it up at its end.
    fs::remove(dir / "new.lock");
    fs::remove(dir / "new.control");
    const auto saved = run("file save=new\nstop\n", scratch);
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_FALSE(fs::exists(dir / "old.lock"));
    EXPECT_FALSE(fs::exists(dir / "new.lock"));
}

// The missing directory comes from the environment, not from a file card. The run must end with
// the fatal status before it reaches the text card.
TEST_F(FileRun, MissingScratchDirectoryStopsAtTheFirstCardThatNeedsIt)
{
    const fs::path missing = dir / "nonexistent";
    const auto r = run("cpu ints=4\ncalc\ninte\ntext never\n", missing);
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    const std::vector<std::string> out = zamtest::lines_of(slurp(dir / "old.out"));
    EXPECT_NE(zamtest::find_line(out, " Scratch directory" + missing.string() + "/ does not exist"), -1);
    EXPECT_NE(zamtest::find_line(out, " Please create a scratch directory with write permission: " + missing.string() + "/"),
              -1);
    const long echo_end = zamtest::find_line(out, end_of_echo);
    // The echo holds "text never" as well, so only the part after it shows whether the card ran.
    EXPECT_EQ(zamtest::find_line(out, "text never", static_cast<std::size_t>(echo_end)), -1);
}

// Here the directory from the environment exists and the one on the card does not, so the check
// has to apply to the new value.
TEST_F(FileRun, ScratchDirectoryOfTheFileCardMustExist)
{
    const fs::path missing = dir / "nonexistent";
    const auto r = run("file scr=" + missing.string() + "\nstop\n", scratch);
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    const std::string out = slurp(dir / "old.out");
    EXPECT_NE(out.find("\n Scratch directory redefined by user as: " + missing.string() + "/\n"), std::string::npos);
    EXPECT_NE(out.find(" The scratch directory assumed or explicitly specified:" + missing.string() +
                       "/ does not exist"),
              std::string::npos)
        << out;
    // The log written so far is still there.
    EXPECT_NE(slurp(dir / "old.log").find("file scr="), std::string::npos);
}

// The three numbers of limi= reach mem, blks and pairs in that order, and the 0 in the middle is
// passed on as given.
TEST_F(FileRun, IntegralCardReachesTheIntegralOptions)
{
    const auto r = run("inte thre=11 limi=100000,0,50\nstop\n", scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = zamtest::lines_of(slurp(dir / "old.out"));
    EXPECT_NE(zamtest::find_line(out, "Integral limits redefined, mem, blks, pairs=  100000    0   50"), -1);
}

TEST_F(FileRun, RestoredRunStartsFromTheEarlierOrbitals)
{
    const std::string water = "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n";
    // The first run starts from the core guess, so that a start from its converged orbitals can be
    // told apart by the number of cycles.
    spit(dir / "first.inp", water + "basi=sto-3g\ngues guess=core\nscf\nstop\n");
    zamtest::Launch l;
    l.cwd = dir;
    l.env["ZAM_SCRDIR"] = scratch.string();
    l.args = {"first.inp"};
    ASSERT_EQ(zamtest::run_zam(l).status, 0);
    // This deck holds no coordinates: geom=read depends on the files that the file card has just
    // copied, so that card must come first.
    const auto r = run("file chk=first\ngeom=read\nbasi=sto-3g\nscf\nstop\n", scratch);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::size_t first_cycles = zamtest::iteration_lines(slurp(dir / "first.out")).size();
    const std::size_t cycles = zamtest::iteration_lines(slurp(dir / "old.out")).size();
    const std::string out = slurp(dir / "old.out");
    EXPECT_NE(out.find("\n Check file used=first\n first.coord file found; copying it and other check files to old\n"),
              std::string::npos);
    EXPECT_NE(out.find("\n SCF Guess from Previous Calculation\n"), std::string::npos);
    EXPECT_NEAR(zamtest::control_real(slurp(dir / "old.control"), "$energy"),
                zamtest::control_real(slurp(dir / "first.control"), "$energy"), 1e-8);
    // Without this check a listing with no iteration lines would pass the comparison below.
    EXPECT_GT(cycles, 0);
    EXPECT_LT(cycles, first_cycles);
}

} // namespace
