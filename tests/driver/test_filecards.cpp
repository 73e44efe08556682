// The file and clea cards: the job renamed (named texts, job files, the log
// moved with its lines), the scratch directory and stem, the record files
// reopened, the library directory, the refusals that leave every file as
// it was, the optimizer files removed by clea, and whole runs with a
// missing scratch directory.
#include "driver/filecards.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/cards.hpp"
#include "driver/jobsetup.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using zamtest::slurp;
using zamtest::spit;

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
    void SetUp() override
    {
        dir = zamtest::test_directory();
        scratch = dir / "scr";
        fs::create_directories(scratch);
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::job_units() = zam::JobUnits{};
        zam::setival("iout", zam::job_units().iout);
        zam::io::open_unit(6, (dir / "old.out").string(), zam::io::Status::Replace);
        zam::io::open_unit(zam::job_units().icond, (dir / "old.log").string(), zam::io::Status::Replace);
        zam::set_error_unit(0);
        old_job = (dir / "old").string();
        zam::setchval("jobname", old_job);
        zam::setjobnam(old_job);
        zam::setchval("scrdir", scratch.string() + "/");
        zam::setchval("scrf", (scratch / "zam_scr_old").string());
        zam::setchval("BASDIR", "/usr/share/zam/BASDIR/");
        zam::card_loop() = zam::CardLoop{};
    }
    void TearDown() override
    {
        zam::io::close_unit(zam::job_units().inp);
        zam::io::close_unit(zam::job_units().icond);
        for (int unit = 11; unit <= 16; ++unit)
            zam::io::close_unit(unit);
        zam::io::close_unit(6);
    }

    int deck(const std::string& text)
    {
        const int inp = zam::job_units().inp;
        zam::io::close_unit(inp);
        spit(dir / "deck.txt", text);
        zam::io::open_unit(inp, (dir / "deck.txt").string(), zam::io::Status::Old);
        return inp;
    }

    std::string output()
    {
        zam::io::flush_unit(6);
        return slurp(dir / "old.out");
    }

    std::string next_line()
    {
        std::string line;
        return zam::io::read_line(zam::job_units().inp, line) ? line : std::string("<end>");
    }

    fs::path dir;
    fs::path scratch;
    std::string old_job;
};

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
    EXPECT_EQ(text_value("scrdir"), other.string() + "/");
    EXPECT_EQ(text_value("scrf"), (other / "zam_scr_new").string());
    EXPECT_EQ(output(), " Temporary files redefined by user and saved under " + (dir / "new").string() + "\n" +
                            " Scratch directory redefined by user as: " + other.string() + "/\n");
    EXPECT_TRUE(fs::exists(other / "zam_scr_new.11"));
    EXPECT_TRUE(fs::exists(other / "zam_scr_new.16"));
    EXPECT_FALSE(fs::exists(other / "zam_scr_new.z4S"));
}

TEST_F(FileCards, CardWithoutOptionsReopensTheRecordFilesEmpty)
{
    zam::open_record_files();
    zam::io::write_record(11, std::as_bytes(std::span<const double>(std::vector<double>{1.0, 2.0})));
    zam::io::flush_unit(11);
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
    std::string message;
};

class FileCardDeathTest : public FileCards, public testing::WithParamInterface<RefusalCase> {};

TEST_P(FileCardDeathTest, RefusedBeforeAnythingChanges)
{
    const int inp = deck("file " + GetParam().options + "\n");
    zam::set_error_unit(6);
    EXPECT_EXIT(zam::readfnam(inp), testing::ExitedWithCode(zam::fatal_exit_status), "");
    const std::string report = output();
    EXPECT_TRUE(std::regex_search(report, std::regex(GetParam().message))) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, FileCardDeathTest,
    testing::Values(
        RefusalCase{"CheckFiles", "save=new chk=earlier",
                    "in readfnam \\*\\*[^\n]*\n restore of check files not available in this build"},
        RefusalCase{"BlankJobName", "save=", "missing value of the option save"},
        RefusalCase{"JobNameWithoutFileName", "save=runs/", "Empty basename: runs/"},
        RefusalCase{"BlankScratchDirectory", "scr=''", "missing value of the option scr"},
        RefusalCase{"UnknownOption", "sav=new", "in readopt \\*\\*[^\n]*\n wrong keyword= sav"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

using FileCardsDeathTest = FileCards;

TEST_F(FileCardsDeathTest, MissingScratchDirectoryIsNamedAndStopsTheRun)
{
    const std::string missing = (dir / "none").string();
    const int inp = deck("file scr=" + missing + "\n");
    EXPECT_EXIT(zam::readfnam(inp), testing::ExitedWithCode(zam::fatal_exit_status),
                "in readfnam \\*\\*[^\n]*\n The scratch directory assumed or explicitly specified:" + missing +
                    "/ does not exist");
    EXPECT_EQ(output(), " Scratch directory redefined by user as: " + missing + "/\n");
}

TEST_F(FileCards, LogMovesWithItsLinesAndGoesOn)
{
    zam::io::write_line(zam::job_units().icond, "first line");
    zam::io::write_line(zam::job_units().icond, "second line   ");
    const std::string new_job = (dir / "new").string();
    zam::setchval("savf", new_job);
    zam::savelog();
    EXPECT_FALSE(fs::exists(dir / "old.log"));
    zam::io::write_line(zam::job_units().icond, "third line");
    zam::io::flush_unit(zam::job_units().icond);
    EXPECT_EQ(slurp(dir / "new.log"), "first line\nsecond line\nthird line\n");
    // The listing stays where it was.
    EXPECT_EQ(zam::io::unit_path(6), (dir / "old.out").string());
}

TEST_F(FileCards, LogStaysWithoutASaveOrWhenItHasTheName)
{
    zam::io::write_line(zam::job_units().icond, "line");
    zam::savelog();
    EXPECT_EQ(zam::io::unit_path(zam::job_units().icond), (dir / "old.log").string());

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

TEST_F(FileCardsDeathTest, UnwritableNewLogKeepsTheOldOne)
{
    zam::io::write_line(zam::job_units().icond, "precious line");
    zam::io::flush_unit(zam::job_units().icond);
    zam::setchval("savf", (dir / "missing" / "new").string());
    EXPECT_EXIT(zam::savelog(), testing::ExitedWithCode(zam::fatal_exit_status),
                "in savelog \\*\\*[^\n]*\n Unable to open the log file " + (dir / "missing" / "new.log").string());
    EXPECT_EQ(slurp(dir / "old.log"), "precious line\n");
}

struct CleanCase {
    const char* name;
    std::string card;
    bool hessian_deleted;
};

class CleanCard : public FileCards, public testing::WithParamInterface<CleanCase> {};

TEST_P(CleanCard, DeletesTheOptimizerFiles)
{
    for (const char* ext : {".opt", ".optchk", ".hess", ".control"})
        spit(dir / (std::string("old") + ext), "data\n");
    deck(GetParam().card + "\nnext\n");
    zam::card_loop().opt_cycle = 7;
    EXPECT_EQ(zam::run_card(zam::Card::clea), zam::CardEnd::next_card);
    EXPECT_EQ(zam::card_loop().opt_cycle, 0);
    EXPECT_FALSE(fs::exists(dir / "old.opt"));
    EXPECT_FALSE(fs::exists(dir / "old.optchk"));
    EXPECT_EQ(fs::exists(dir / "old.hess"), !GetParam().hessian_deleted);
    EXPECT_TRUE(fs::exists(dir / "old.control"));
    EXPECT_EQ(next_line(), "next");
}

INSTANTIATE_TEST_SUITE_P(Cards, CleanCard,
                         testing::Values(CleanCase{"Clea", "clea", false}, CleanCase{"Clean", "CLEAN", false},
                                         CleanCase{"CleanAll", "clean all", true},
                                         CleanCase{"CleanAllUpperCase", "CLEAN ALL", true},
                                         // Columns 7 to 9 hold "ll ".
                                         CleanCase{"CleaAll", "clea all", false},
                                         CleanCase{"CleanAllOfIt", "clean allofit", true}),
                         [](const testing::TestParamInfo<CleanCase>& info) { return info.param.name; });

TEST_F(FileCards, CleanWithoutFilesAndAfterASave)
{
    std::int64_t cycle = 3;
    zam::clearopt(deck("clean all\n"), cycle);
    EXPECT_EQ(cycle, 0);
    EXPECT_FALSE(fs::exists(dir / "old.opt"));

    // The files of the job as renamed go.
    spit(dir / "old.opt", "old\n");
    spit(dir / "new.opt", "new\n");
    zam::setjobnam((dir / "new").string());
    zam::clearopt(deck("clea\n"), cycle);
    EXPECT_TRUE(fs::exists(dir / "old.opt"));
    EXPECT_FALSE(fs::exists(dir / "new.opt"));
}

TEST_F(FileCardsDeathTest, OptimizerFileThatCannotBeDeletedStopsTheRun)
{
    fs::create_directories(dir / "old.opt");
    EXPECT_EXIT(zam::clearopt(deck("clea\n"), zam::card_loop().opt_cycle),
                testing::ExitedWithCode(zam::fatal_exit_status), "in clearopt \\*\\*[^\n]*\n Unable to delete " +
                                                                     (dir / "old.opt").string());
}

// ---- whole runs ----

const std::string end_of_echo = "========================== End of ZAM input  ===========================";

class FileRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = zamtest::test_directory();
        scratch = dir / "scr";
        fs::create_directories(scratch);
    }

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
    const auto echo_end = static_cast<std::size_t>(zamtest::find_line(out, end_of_echo));
    const long saved = zamtest::find_line(out, " Temporary files redefined by user and saved under new", echo_end);
    EXPECT_GT(saved, zamtest::find_line(out, "text before", echo_end));
    EXPECT_LT(saved, zamtest::find_line(out, "text after", echo_end));
    EXPECT_EQ(out.back(), " JOB FINISHED");
    // The scratch stem keeps the old name.
    EXPECT_TRUE(fs::exists(scratch / "zam_scr_old.11"));
    EXPECT_FALSE(fs::exists(scratch / "zam_scr_new.11"));
}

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
    EXPECT_EQ(zamtest::find_line(out, "text never", static_cast<std::size_t>(echo_end)), -1);
}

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

TEST_F(FileRun, IntegralCardReachesTheIntegralOptions)
{
    const auto r = run("inte thre=11 limi=100000,0,50\nstop\n", scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = zamtest::lines_of(slurp(dir / "old.out"));
    EXPECT_NE(zamtest::find_line(out, "Integral limits redefined, mem, blks, pairs=  100000    0   50"), -1);
}

} // namespace
