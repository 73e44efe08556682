// Pieces of the job set-up in process: the scratch directory from the
// environment (with the fall-back for machines without the site's scratch
// file system), the scratch-file stem and its lock against a concurrent run
// of the same job, the host name and the installation root.
#include "driver/jobsetup.hpp"

#include "core/params.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Environment {
public:
    void set(const std::string& name, std::optional<std::string> value)
    {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~Environment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class JobSetup : public testing::Test {
protected:
    void SetUp() override
    {
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        const char* base = std::getenv("ZAM_TEST_TMP");
        dir = fs::path(base ? base : testing::TempDir()) / "driver" / "jobsetup" /
              testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }

    static std::string text(std::string_view name)
    {
        std::string value;
        zam::getchval(name, value);
        return value.substr(0, value.find_last_not_of(' ') + 1);
    }

    Environment env;
    fs::path dir;
};

struct ScratchCase {
    const char* name;
    std::optional<std::string> zam_scrdir;
    std::optional<std::string> user;
    bool tmpdir_set; // TMPDIR names the test directory
    std::string expected; // "@" stands for the test directory
};

void PrintTo(const ScratchCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScratchDirectory : public JobSetup, public testing::WithParamInterface<ScratchCase> {};

TEST_P(ScratchDirectory, FromTheEnvironment)
{
    const ScratchCase& c = GetParam();
    env.set("ZAM_SCRDIR", c.zam_scrdir);
    env.set("USER", c.user);
    env.set("TMPDIR", c.tmpdir_set ? std::optional<std::string>(dir.string()) : std::nullopt);
    zam::getscrdir();
    std::string expected = c.expected;
    if (const std::size_t at = expected.find('@'); at != std::string::npos)
        expected.replace(at, 1, dir.string());
    EXPECT_EQ(text("scrdir"), expected);
    if (expected.starts_with("/tmp/zam-"))
        ::rmdir(expected.c_str()); // left when another run still has files there
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ScratchDirectory,
    testing::Values(
        // An explicit directory is taken as it is, whether it exists or not.
        ScratchCase{"Explicit", "/tmp/x", "ann", true, "/tmp/x/"},
        ScratchCase{"ExplicitWithSlash", "/tmp/x/", "ann", true, "/tmp/x/"},
        ScratchCase{"BlankIsUnset", "   ", std::string("zam-nobody-") + std::to_string(::getpid()), true, "@/"},
        // Without /scr/<USER>/ the temporary directory stands in.
        ScratchCase{"NoSiteScratch", std::nullopt, std::string("zam-nobody-") + std::to_string(::getpid()), true, "@/"},
        // /tmp is open to every user: the run takes a directory of its own there.
        ScratchCase{"NoUserNoTmpdir", std::nullopt, std::nullopt, false, "/tmp/zam-" + std::to_string(::geteuid()) + "/"}),
    [](const testing::TestParamInfo<ScratchCase>& info) { return info.param.name; });

TEST_F(JobSetup, StemTakesTheLastComponentOfTheJobName)
{
    const std::string scrdir = dir.string() + "/";
    EXPECT_EQ(zam::scratch_stem(scrdir, "runs/sub/water"), scrdir + "zam_scr_water");
    // Taking it again in the same run keeps it.
    EXPECT_EQ(zam::scratch_stem(scrdir, "water  "), scrdir + "zam_scr_water");
    // A scratch directory that does not exist still gives the plain stem; the
    // scratch probe reports the directory.
    EXPECT_EQ(zam::scratch_stem("/nonexistent/scr/", "water"), "/nonexistent/scr/zam_scr_water");
}

TEST_F(JobSetup, StemOfALiveRunIsNotShared)
{
    const std::string scrdir = dir.string() + "/";
    const std::string lock = scrdir + "zam_scr_water.lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string own = scrdir + "zam_scr_water_" + std::to_string(::getpid());
    EXPECT_EQ(zam::scratch_stem(scrdir, "water"), own);
    EXPECT_TRUE(fs::exists(own + ".lock"));
    ::close(fd);
    // Once the other run has ended the plain stem is free again, and the
    // private stem's files are gone.
    EXPECT_EQ(zam::scratch_stem(scrdir, "water"), scrdir + "zam_scr_water");
    EXPECT_FALSE(fs::exists(own + ".lock"));
}

// The sweep at a run's end takes, of the names that begin with its stem,
// only its own modules' scratch: never a file of a longer stem (another job
// whose name begins with this one, or the private stem of a second run of
// this job), and a checksum file's new copy only once its writer is gone.
// Removing a live run's copy between its write and its rename stopped that
// run ("Unable to write the checksum file").
TEST(ModuleScratch, OnlyTheStemsOwnFilesAndLeftoversOfEndedRuns)
{
    // A process that has ended and been reaped: its id names no live run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child);
    // The test's parent lives as long as the test does.
    const std::string live = std::to_string(::getppid());
    struct Name {
        std::string suffix;
        bool scratch;
    };
    const Name names[] = {
        {".17", true},
        {".dii", true},
        {".cosmo_data", true},
        {".grid.001", true},
        {".grid.01", false},
        {".11", false},
        {".sum", false},
        {".sum.new" + dead, true},
        {".htr.sum.new" + dead, true},
        {".hesssum.new" + dead, true},
        {".sum.new" + live, false},
        {".hesssum.new" + live, false},
        {".sum.new", false},
        {".sum.new12a", false},
        {".sum.new0", false},
        {".sum.new1234567890123", false},
        // Longer stems: job "wat" beside job "w", the private stem of a run of "w".
        {"at.17", false},
        {"at.sum.new" + dead, false},
        {"_" + live + ".sum.new" + live, false},
        {"_" + live + ".sum.new" + dead, false},
        {"_" + live + ".17", false},
        {".x.sum.new" + dead, false},
    };
    for (const Name& name : names)
        EXPECT_EQ(zam::is_module_scratch(name.suffix), name.scratch) << "zam_scr_w" << name.suffix;
}

TEST_F(JobSetup, ProbeNeedsAWritableDirectory)
{
    zam::setchval("scrf", dir.string() + "/zam_scr_w");
    EXPECT_TRUE(zam::probe_scratch());
    EXPECT_FALSE(fs::exists(dir / "zam_scr_w.z4S"));
    zam::setchval("scrf", (dir / "missing" / "zam_scr_w").string());
    EXPECT_FALSE(zam::probe_scratch());
}

TEST_F(JobSetup, HostName)
{
    env.set("COMPUTERNAME", std::nullopt);
    env.set("HOSTNAME", std::nullopt);
    env.set("HOST", std::nullopt);
    // Without the variables the banner still names the machine.
    char kernel_name[256] = {};
    ASSERT_EQ(::gethostname(kernel_name, sizeof kernel_name - 1), 0);
    EXPECT_EQ(zam::gethost(), kernel_name[0] != '\0' ? std::string(kernel_name) : std::string("unknown"));
    EXPECT_NE(zam::gethost(), kernel_name[0] != '\0' ? "unknown" : "");
    env.set("HOST", "third");
    env.set("HOSTNAME", "   ");
    EXPECT_EQ(zam::gethost(), "third");
    env.set("HOSTNAME", "second");
    EXPECT_EQ(zam::gethost(), "second");
    env.set("COMPUTERNAME", "first");
    EXPECT_EQ(zam::gethost(), "first");
}

TEST_F(JobSetup, HostNameFromTheCommand)
{
    if (!fs::exists("/usr/bin/hostname") && !fs::exists("/bin/hostname"))
        GTEST_SKIP() << "no hostname command";
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(zam::hostbyshell(), std::string(name).substr(0, 80));
}

TEST_F(JobSetup, ExplicitRootIsTakenWithoutATest)
{
    env.set("ZAM_ROOT", "/no/such/root");
    zam::set_zam_root();
    EXPECT_EQ(text("zam_root"), "/no/such/root");
    env.set("ZAM_ROOT", std::nullopt);
    zam::set_zam_env();
    EXPECT_STREQ(std::getenv("ZAM_ROOT"), "/no/such/root");
}

TEST_F(JobSetup, BasisLibraryDirectory)
{
    zam::setchval("zam_root", "/opt/zam");
    env.set("ZAM_BASDIR", std::nullopt);
    zam::set_basdir();
    EXPECT_EQ(text("BASDIR"), "/opt/zam/BASDIR/");
    env.set("ZAM_BASDIR", "/data/basis");
    zam::set_basdir();
    EXPECT_EQ(text("BASDIR"), "/data/basis/");
    env.set("ZAM_BASDIR", "/data/basis/");
    zam::set_basdir();
    EXPECT_EQ(text("BASDIR"), "/data/basis/");
}

} // namespace
