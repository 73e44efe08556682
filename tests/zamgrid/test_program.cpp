// zamgrid as a user runs it: on h.zmm and on zam's job files, with
// commands on its command line and on standard input. The checks read what
// it prints, its exit status and the grid files alone (header -> positions,
// -fgrid -> order), as a plotting script would.
#include "psi4_cubes.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using zamtest::slurp;

// The tests start the built executable itself, from the directory the build passes in as
// ZAM_BIN_DIR, so command line, exit status and files are checked together.
const fs::path zamgrid_program = fs::path(ZAM_BIN_DIR) / "zamgrid";

// A directory with h.zmm: one hydrogen 1s (exponent 1) at the origin,
// doubly occupied.
fs::path h_directory()
{
    // Both steps can be repeated: an existing directory is accepted and h.zmm is overwritten.
    // Other files in the directory stay, so grid files of an earlier run are still there when a
    // test calls run_grid again on it.
    const fs::path dir = zamtest::test_scratch_directory() / "h";
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZAM_TEST_DATA) / "h.zmm", dir / "h.zmm", fs::copy_options::overwrite_existing);
    return dir;
}

// Runs zamgrid once in dir and waits for it to end. The input goes through a file, so the program
// meets end of input as soon as the text is used up; with the default empty text it does so right
// after the commands of its command line.
zamtest::RunResult run_grid(const fs::path& dir, std::vector<std::string> args, const std::string& input = "",
                            const fs::path& scratch = {})
{
    zamtest::Launch launch;
    launch.program = zamgrid_program;
    launch.args = std::move(args);
    launch.cwd = dir;
    // Without a scratch directory of its own a run writes its grid files into the job directory.
    // The tests that scan dir for .grid files depend on this.
    launch.env["ZAM_SCRDIR"] = (scratch.empty() ? dir : scratch).string();
    const fs::path in = dir / ".stdin";
    gridtest::write_file(in, input);
    launch.stdin_from = in;
    zamtest::RunResult r = zamtest::run_zam(launch);
    // Removed again so that directory scans in the tests do not meet it.
    fs::remove(in);
    return r;
}

std::vector<std::string> lines(const std::string& text)
{
    return zamtest::split_lines(text);
}

// Lines that begin with these texts appear in this order (others may come
// between).
void expect_in_order(const std::string& out, const std::vector<std::string>& expected)
{
    // The cursor moves past each matched line, so a text listed twice needs two separate lines. A
    // match is a prefix match: the end of a line may differ without failing the test.
    const std::vector<std::string> got = lines(out);
    std::size_t at = 0;
    for (const std::string& text : expected) {
        while (at < got.size() && got[at].rfind(text, 0) != 0)
            ++at;
        // ASSERT returns from this helper alone; the calling test records the failure and goes on
        // with its next statement.
        ASSERT_LT(at, got.size()) << "no line '" << text << "' in order in\n" << out;
        ++at;
    }
}

// The names of the grid files a run reported, in order.
std::vector<std::string> property_files(const std::string& out)
{
    // "Property file: " has 15 characters, so substr(15) is the bare path. Files that were found
    // current and skipped are reported with the same line and are therefore in the list too.
    std::vector<std::string> names;
    for (const std::string& line : lines(out))
        if (line.rfind("Property file: ", 0) == 0)
            names.push_back(line.substr(15));
    return names;
}

// A grid file as written: one line each for the key, the origin, the steps and the point counts,
// then one value per line. The values stay in file order, so a reader needs to know the -fgrid
// setting to turn an index into a position.
struct GridFile {
    unsigned long key = 0;
    double origin[3] = {}, step[3] = {};
    int n[3] = {};
    std::vector<double> values;
    // Counted from newlines, apart from the parsing: a complete file has 4 + n[0]*n[1]*n[2] of
    // them.
    std::size_t nlines = 0;
};

GridFile read_grid(const std::string& name)
{
    GridFile g;
    const std::string text = slurp(name);
    g.nlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // Extraction with >> treats spaces and line breaks alike, so a wrong line layout would go
    // unnoticed here; nlines is kept for that check.
    std::istringstream in(text);
    in >> g.key >> g.origin[0] >> g.origin[1] >> g.origin[2] >> g.step[0] >> g.step[1] >> g.step[2] >> g.n[0] >>
        g.n[1] >> g.n[2];
    // Stops at the end of the text or at the first word that is not a number, so a damaged file
    // shows up as too few values.
    for (double v; in >> v;)
        g.values.push_back(v);
    return g;
}

// One run of zamgrid on h.zmm and what it must answer. The name becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores.
struct CommandCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    std::string input;             // standard input
    // Beginnings of output lines in the order they must appear, as expect_in_order reads them; an
    // empty list checks the status alone.
    std::vector<std::string> expected;
    // In the cases below 1 means that no job was loaded, and 2 that a command failed or a word was
    // skipped. A bad option value that is reported and replaced, or not taken, still gives 0.
    int status;
};

// googletest finds this overload through the argument's type and prints the case name in failure
// messages instead of the object's bytes.
void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandLanguage : public testing::TestWithParam<CommandCase> {};

// The process line is looked for in a second search from the top of the output, so its place
// relative to the expected lines does not matter. The cases without the job h, such as usage and
// help, are left out of it.
TEST_P(CommandLanguage, SaysWhatItDidAndExitsWithItsStatus)
{
    const CommandCase& c = GetParam();
    const fs::path dir = h_directory();
    const zamtest::RunResult r = run_grid(dir, c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.out;
    expect_in_order(r.out, c.expected);
    if (!c.args.empty() && c.args[0] == "h")
        expect_in_order(r.out, {"Process ID is "});
}

// 300 characters exceed the 256 allowed for an option value. The path case cuts it to 250: "/"
// plus 250 is 251 characters and is accepted as a value, but with a closing "/" and the 25
// characters of <key>-den.grid the file name reaches 277, beyond 258.
const std::string long_word(300, 'b');

// The potentials can be checked by hand. The density of h holds one electron in total, so at 1
// bohr the potential is 1 - erf(sqrt(2)) = 0.045500. At the origin -1.595769 is -2 sqrt(2/pi), the
// electronic part alone, with no term for the nucleus at that very point.
INSTANTIATE_TEST_SUITE_P(
    H, CommandLanguage,
    testing::Values(
        CommandCase{"usage", {}, "", {"Usage: zamgrid jobname"}, 1},
        CommandCase{"no_molecule",
                    {"nosuch"},
                    "",
                    {"Cannot read molecular data for nosuch",
                     "(looked for the job files of a zam run, nosuch.control with nosuch.coord, nosuch.basis and the "
                     "orbitals, and for nosuch.zmm: run zam on the deck nosuch.inp first)"},
                    1},
        CommandCase{"empty_input_ends", {"h"}, "", {}, 0},
        // -numt takes -ep as its value (0: one thread) and -ep is queued too.
        CommandCase{"value_word_is_a_command", {"h", "-numt", "-ep", "-point"}, "",
                    {"Computing Electrostatic Potential:", " 100%", " DONE",
                     "Point:0.000000 0.000000 0.000000 Property: -1.595769 "},
                    0},
        CommandCase{"ep_at_one_bohr", {"h", "-point", "-px", "1", "-py", "0", "-pz", "0", "-ep", "-end"}, "",
                    {"Computing Electrostatic Potential:", " DONE",
                     "Point:1.000000 0.000000 0.000000 Property: 0.045500 "},
                    0},
        CommandCase{"last_line_without_newline", {"h"}, "-xp 4 -yp 4 -zp 4\n-den",
                    {"Computing Electronic Density den:", " DONE"}, 0},
        CommandCase{"unknown_motype", {"h", "-partd", "3", "1-5"}, "",
                    {"Partial density: cannot understand motype 3"}, 2},
        CommandCase{"no_beta_orbitals", {"h", "-mob", "1"}, "", {"Beta MOs not available for current molecule"}, 2},
        CommandCase{"orbital_beyond_the_set", {"h", "-moa", "2"}, "",
                    {"Density fill_mo: Molecular Orbital moa No. 2 cannot be computed",
                     "(the set moa has 1 orbitals: give a number from 1 to 1)"},
                    2},
        CommandCase{"orbital_without_number", {"h", "-moa"}, "", {"Main: -moa needs an orbital number"}, 2},
        CommandCase{"no_grid", {"h", "-xp", "1", "-xr", "0", "-den"}, "",
                    {"Main: no grid for -den: the grid options give no valid grid"}, 2},
        CommandCase{"commands_after_end_are_not_run", {"h", "-end", "-mob", "1"}, "", {}, 0},
        CommandCase{"base_over_256_refused", {"h", "-base", long_word}, "",
                    {"Input set_option: value of -base longer than 256 characters, not taken"}, 0},
        CommandCase{"file_name_over_258_refused", {"h", "-path", "/" + long_word.substr(0, 250), "-den"}, "",
                    {"Output grid_filename: grid file name longer than 258 characters: /" + long_word.substr(0, 250) +
                     "/"},
                    2},
        CommandCase{"banner", {"h", "-banner", "1"}, "", {std::string(80, '='), "                              Zamgrid version 1.0-4"},
                    0},
        CommandCase{"help", {"-h"}, "", {"Usage: zamgrid jobname", "Commands: -ep -chelp -den", "Options:"}, 0},
        // Words where a number belongs.
        CommandCase{"orbital_number_expected", {"h", "-moa", "homo"}, "",
                    {"Main: -moa expects an orbital number, not homo"}, 2},
        CommandCase{"orbital_number_with_text", {"h"}, "-moa 1st\n",
                    {"Main: -moa expects an orbital number, not 1st"}, 2},
        CommandCase{"whole_number_expected", {"h", "-xp", "many", "-point", "-den"}, "",
                    {"Input set_option: -xp expects a whole number, not many: 0 taken",
                     "Point:0.000000 0.000000 0.000000 Property: 0.507949 "},
                    0},
        CommandCase{"number_expected", {"h", "-point", "-px", "one", "-den"}, "",
                    {"Input set_option: -px expects a number, not one: 0 taken",
                     "Point:0.000000 0.000000 0.000000 Property: 0.507949 "},
                    0},
        // Mistyped words are skipped with a warning and the run says it did
        // not do all it was asked.
        CommandCase{"unknown_word", {"h", "-point", "-dne", "-den"}, "",
                    {"Input: -dne is neither an option nor a command: skipped",
                     "Point:0.000000 0.000000 0.000000 Property: 0.507949 "},
                    2},
        // A flag given a value: the value is skipped, and the flag is named.
        CommandCase{"value_after_a_flag", {"h", "-point", "1"}, "",
                    {"Input: 1 is neither an option nor a command: skipped",
                     "(the flag -point takes no value: give -point alone)"},
                    2},
        CommandCase{"unknown_word_on_input", {"h", "-point"}, "-moa 1 -dens\n",
                    {"Input: -dens is neither an option nor a command: skipped", "Point:"}, 2},
        // Lines typed on another system.
        CommandCase{"crlf_lines", {"h", "-point"}, "-px 1\r\n-den\r\n",
                    {"Point:1.000000 0.000000 0.000000 Property: 0.068743 "}, 0},
        CommandCase{"crlf_on_the_command_line", {"h", "-point\r", "-den\r"}, "",
                    {"Point:0.000000 0.000000 0.000000 Property: 0.507949 "}, 0},
        // More threads than processors are not started.
        CommandCase{"threads_beyond_the_processors", {"h", "-numt", "2147483647", "-xp", "5", "-yp", "5", "-zp", "5",
                     "-den", "-force", "1"},
                    "", {"Computing Electronic Density den:", " DONE", "Property file: "}, 0}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(Program, HydrogenPointValues)
{
    const fs::path dir = h_directory();
    // The expected 0.185396 is (2/pi)^(3/4) exp(-1) / sqrt(2). Doubly occupied it gives 2 *
    // 0.185396^2 = 0.068743, the density expected at the same point below, so the two checks
    // support each other.
    zamtest::RunResult r = run_grid(dir, {"h", "-point", "-px", "1", "-py", "0", "-pz", "0", "-moa", "1", "-end"});
    EXPECT_EQ(r.status, 0);
    expect_in_order(r.out, {"Computing Molecular Orbital moa No. 1:", " DONE",
                            "Point:1.000000 0.000000 0.000000 Property: 0.185396 "});
    // With -point the value is printed and no grid file is made.
    EXPECT_TRUE(property_files(r.out).empty());
    // (2/pi)^(3/2) exp(-2 r^2): 0.507949 at the origin, 0.068743 at 1 bohr.
    r = run_grid(dir, {"h", "-point", "-den"}, "-px 1 -den\n");
    // The command line is worked off before standard input: the first -den is taken at the origin,
    // then the input line moves the point to x = 1 while -point stays in force.
    expect_in_order(r.out, {"Point:0.000000 0.000000 0.000000 Property: 0.507949 ",
                            "Point:1.000000 0.000000 0.000000 Property: 0.068743 "});
    EXPECT_EQ(r.status, 0);
    // The scratch directory is dir itself here, so a grid file written without being reported
    // would be found by this scan.
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".grid") << e.path();
}

// The density of h on the default box, in both orders, against its closed
// form at the positions the header gives.
TEST(Program, GridFileHeaderPositionsAndOrder)
{
    const fs::path dir = h_directory();
    // Kept apart from the job directory, so that the parent_path check below proves the files
    // follow ZAM_SCRDIR and not the working directory.
    const fs::path scratch = dir / "scr";
    fs::create_directories(scratch);
    const zamtest::RunResult r = run_grid(dir, {"h", "-den", "-end"}, "", scratch);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> files = property_files(r.out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).parent_path(), scratch);
    EXPECT_EQ(fs::path(files[0]).filename().string().size(), 16u + 9u) << files[0]; // <key>-den.grid
    const std::vector<std::string> text = zamtest::read_lines(files[0]);
    // Four header lines and 30 * 30 * 30 = 27000 values.
    ASSERT_EQ(text.size(), 27004u);
    // The default box reaches 5.7 bohr beyond the atom on either side. Its length of 11.4 over 29
    // intervals gives the step 0.393103 of the next line.
    EXPECT_EQ(text[1], "-5.700000 -5.700000 -5.700000");
    EXPECT_EQ(text[2], "0.393103 0.393103 0.393103");
    EXPECT_EQ(text[3], "30 30 30");

    // An uneven box: 7 x 9 x 11 points, the first axis fastest by default,
    // the last with -fgrid 0.
    const std::vector<std::string> box{"h", "-xs", "-1.5", "-xl", "3", "-xp", "7", "-ys", "-2", "-yl", "3.2",
                                       "-yp", "9", "-zs", "-0.5", "-zl", "3", "-zp", "11", "-den"};
    // Both runs share the box and differ in -fgrid alone, so a difference between the files can
    // come from nothing but the order.
    std::vector<std::string> first = box, last = box;
    last.insert(last.end(), {"-fgrid", "0"});
    const zamtest::RunResult r1 = run_grid(dir, first, "", scratch);
    const zamtest::RunResult r0 = run_grid(dir, last, "", scratch);
    ASSERT_EQ(property_files(r1.out).size(), 1u);
    ASSERT_EQ(property_files(r0.out).size(), 1u);
    // The order is part of the key: the two files do not stand for each other.
    EXPECT_NE(property_files(r1.out)[0], property_files(r0.out)[0]);
    const GridFile g1 = read_grid(property_files(r1.out)[0]);
    const GridFile g0 = read_grid(property_files(r0.out)[0]);
    EXPECT_NE(g1.key, g0.key);
    ASSERT_EQ(g1.nlines, 4u + 7 * 9 * 11);
    const int n[3] = {7, 9, 11};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(g1.n[c], n[c]);
        EXPECT_EQ(g0.n[c], n[c]);
        EXPECT_EQ(g1.origin[c], g0.origin[c]);
        EXPECT_EQ(g1.step[c], g0.step[c]);
    }
    EXPECT_NEAR(g1.origin[1], -2.0, 1e-6);
    // The length 3.2 is divided by the 9 - 1 intervals, not by the 9 points.
    EXPECT_NEAR(g1.step[1], 0.4, 1e-6);
    const double pi = 3.141592653589793;
    for (int k = 0; k < n[2]; ++k)
        for (int j = 0; j < n[1]; ++j)
            for (int i = 0; i < n[0]; ++i) {
                // The steps of this box, 3/6 = 0.5, 3.2/8 = 0.4 and 3/10 = 0.3, are exact in six
                // decimals. The positions rebuilt from the header thus carry no rounding that
                // would grow along an axis and use up the tolerance.
                const double x = g1.origin[0] + i * g1.step[0], y = g1.origin[1] + j * g1.step[1],
                             z = g1.origin[2] + k * g1.step[2];
                const double rho = std::pow(2.0 / pi, 1.5) * std::exp(-2.0 * (x * x + y * y + z * z));
                // Point (1, 2, 3) is number 1 + 7 * (2 + 9 * 3) = 204 when the first axis runs
                // fastest, and 3 + 11 * (2 + 9 * 1) = 124 when the last one does.
                const double v1 = g1.values[i + n[0] * (j + n[1] * k)];
                const double v0 = g0.values[k + n[2] * (j + n[1] * i)];
                ASSERT_NEAR(v1, rho, 1e-6) << i << " " << j << " " << k;
                // Exact, because both files must print the same number for the same point; the
                // order may not change the value.
                ASSERT_EQ(v1, v0) << i << " " << j << " " << k;
            }
}

TEST(Program, CurrentFilesAreSkippedUnlessForcedAndOptionsRebuildTheGrid)
{
    const fs::path dir = h_directory();
    const std::vector<std::string> args{"h", "-xp", "5", "-yp", "5", "-zp", "5", "-moa", "1"};
    const zamtest::RunResult first = run_grid(dir, args);
    ASSERT_EQ(first.status, 0) << first.out;
    const std::vector<std::string> made = property_files(first.out);
    ASSERT_EQ(made.size(), 1u);
    // The first 16 characters are the key; what follows names the kind of quantity and the
    // orbital.
    EXPECT_EQ(fs::path(made[0]).filename().string().substr(16), "-moa-1.grid");

    // The same job, options and command lead to the same name, so the second run finds the file of
    // the first and reports it without computing.
    const zamtest::RunResult again = run_grid(dir, args);
    EXPECT_EQ(again.status, 0);
    expect_in_order(again.out, {"File exists, skipping calculation", "Property file: " + made[0]});
    EXPECT_EQ(again.out.find("Computing"), std::string::npos);

    // -force computes again under the unchanged name: the option does not enter the key.
    std::vector<std::string> forced = args;
    forced.insert(forced.end(), {"-force", "1"});
    const zamtest::RunResult recomputed = run_grid(dir, forced);
    expect_in_order(recomputed.out, {"Computing Molecular Orbital moa No. 1:", " DONE", "Property file: " + made[0]});

    // A line of options rebuilds the grid for its own commands, also for a
    // command written before the option, and for the next line's.
    const zamtest::RunResult rebuilt = run_grid(dir, args, "-moa 1\n-xp 40 -moa 1\n-yp 6\n-moa 1\n");
    // The command line and the first input line both give the 5 x 5 x 5 file already there. The
    // second line sets 40 points in x, the third sets 6 in y without a command, and the fourth
    // computes on 40 x 6 x 5. That makes four reports, the first two of them skipped.
    const std::vector<std::string> files = property_files(rebuilt.out);
    ASSERT_EQ(files.size(), 4u) << rebuilt.out;
    EXPECT_EQ(files[0], made[0]);
    EXPECT_EQ(files[1], made[0]);
    expect_in_order(rebuilt.out, {"File exists, skipping calculation", "File exists, skipping calculation",
                                  "Computing Molecular Orbital moa No. 1:", "Computing Molecular Orbital moa No. 1:"});
    EXPECT_EQ(read_grid(files[2]).n[0], 40);
    EXPECT_EQ(read_grid(files[3]).n[1], 6);
    // An option stays in force for later lines until it is set again.
    EXPECT_EQ(read_grid(files[3]).n[0], 40);
}

// A scratch directory others may write to is not written directly: the
// grid files go to the user's own directory in it, made owner-only, and a
// link in its place is refused.
TEST(Program, SharedScratchDirectoryGetsAPrivateOneOfTheUser)
{
    const fs::path dir = h_directory();
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    // Mode 1777, the usual one of /tmp: anyone may create entries, and the sticky bit keeps users
    // from removing each other's.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path own = shared / ("zam-" + std::to_string(::geteuid()));
    zamtest::RunResult r = run_grid(dir, {"h", "-xp", "4", "-yp", "4", "-zp", "4", "-den"}, "", shared);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> files = property_files(r.out);
    ASSERT_EQ(files.size(), 1u) << r.out;
    EXPECT_EQ(fs::path(files[0]).parent_path(), own);
    struct stat info {};
    // lstat, not stat: a symbolic link to a directory would pass with stat, while here it shows as
    // a link and fails S_ISDIR.
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 covers the setuid, setgid and sticky bits as well, so exactly 0700 is
    // accepted and nothing beside it.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // One entry in the shared directory and one in the private one: the run leaves no temporary
    // file in either place.
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(own), fs::directory_iterator()), 1);

    // The private directory has to go first, since a link cannot be made over an existing entry.
    // The target belongs to the same user and is writable, so it is the link itself that must lead
    // to the refusal.
    fs::remove_all(own);
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", own);
    r = run_grid(dir, {"h", "-den"}, "", shared);
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in_order(r.out, {"Input scratch_path: cannot use the private scratch directory " + own.string()});
    // An empty target shows that nothing was written through the link before the run gave up.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A grid file whose write is cut short (a file-size limit) is not left
// under its name: the old file stays, nothing short carries the key, and
// the next run computes again.
TEST(Program, ACutWriteLeavesNoShortFile)
{
    const fs::path dir = h_directory();
    // An ignored signal stays ignored across exec, so a write beyond the limit returns an error to
    // zamgrid instead of killing it. The 8 blocks are a few kilobytes, far less than the 27004
    // lines of the default box need. exec keeps the process, so the status seen is zamgrid's own.
    // -force makes the run compute even when the file already exists, as it does the second time.
    const std::string command = "trap '' XFSZ; ulimit -f 8; exec '" + zamgrid_program.string() + "' h -den -force 1";
    zamtest::Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", command};
    launch.cwd = dir;
    launch.env["ZAM_SCRDIR"] = dir.string();
    const zamtest::RunResult cut = zamtest::run_zam(launch);
    EXPECT_EQ(cut.status, 2) << cut.out;
    const std::vector<std::string> out = lines(cut.out);
    std::string name;
    // The message text before the name has 40 characters. The name is the final one, not that of a
    // temporary file, as the comparison with the complete run below confirms.
    for (const std::string& line : out)
        if (line.rfind("Output fout_dbs: cannot write grid file ", 0) == 0)
            name = line.substr(40);
    ASSERT_FALSE(name.empty()) << cut.out;
    EXPECT_FALSE(fs::exists(name));
    // Nor its temporary beside it.
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().string().rfind(name, 0), 0u) << e.path();

    const zamtest::RunResult whole = run_grid(dir, {"h", "-den"});
    ASSERT_EQ(whole.status, 0);
    // Had the cut run left something under this name, the run would have skipped the calculation;
    // the file must come from this one.
    ASSERT_EQ(property_files(whole.out), std::vector<std::string>{name});
    const std::string before = slurp(name);
    // The same limited run again, now over a complete file: it must fail and leave the old bytes
    // as they are.
    const zamtest::RunResult again = zamtest::run_zam(launch);
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(slurp(name), before);
}

// zam's OH UHF job: -den, -dena, -denb and -spin on the box of psi4's cubes,
// read back from the grid files.
TEST(Program, OpenShellDensityFilesMatchPsi4)
{
    const std::string stem = gridtest::run_psi4_job("oh");
    const fs::path dir = fs::path(stem).parent_path();
    const gridtest::Cube total = gridtest::read_cube("oh_Dt.cube", gridtest::coord_atoms(stem + ".coord"));
    // -fgrid 0 lets the last axis run fastest, which is the order of a cube file, so values can be
    // compared index by index.
    std::vector<std::string> args{"oh", "-fgrid", "0", "-moacc", "1e-10"};
    const char* start[3] = {"-xs", "-ys", "-zs"};
    const char* length[3] = {"-xl", "-yl", "-zl"};
    const char* points[3] = {"-xp", "-yp", "-zp"};
    for (int c = 0; c < 3; ++c) {
        // 17 significant digits carry a double through text unchanged. The length option takes the
        // distance from first to last point, so n points need (n - 1) steps.
        args.insert(args.end(), {start[c], fmt::format("{:.17g}", total.origin[c]), length[c],
                                 fmt::format("{:.17g}", (total.n[c] - 1) * total.step), points[c],
                                 std::to_string(total.n[c])});
    }
    args.insert(args.end(), {"-den", "-dena", "-denb", "-spin"});
    const zamtest::RunResult r = run_grid(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> files = property_files(r.out);
    ASSERT_EQ(files.size(), 4u);
    // In the order of the commands -den, -dena, -denb, -spin, because files[k] is compared with
    // cubes[k].
    const char* cubes[4] = {"oh_Dt.cube", "oh_Da.cube", "oh_Db.cube", "oh_Ds.cube"};
    for (int k = 0; k < 4; ++k) {
        const gridtest::Cube cube = gridtest::read_cube(cubes[k], gridtest::coord_atoms(stem + ".coord"));
        const GridFile g = read_grid(files[k]);
        for (int c = 0; c < 3; ++c) {
            // Half a unit of the sixth decimal, the most that rounding in the header can change.
            EXPECT_NEAR(g.origin[c], cube.origin[c], 5e-7);
            EXPECT_NEAR(g.step[c], cube.step, 5e-7);
        }
        // The file prints six decimals.
        gridtest::expect_density(g.values, cube.values, 5e-7, cubes[k]);
    }

    // Alpha orbitals 1-3 and 5, beta orbitals 4 to the last: one grid.
    const zamtest::RunResult partial = run_grid(dir, {"oh", "-xp", "8", "-partd", "1", "1-3,5", "4-"});
    EXPECT_EQ(partial.status, 0) << partial.out;
    ASSERT_EQ(property_files(partial.out).size(), 1u);
    // Its name does not tell the orbitals: a partial density is always
    // computed again.
    const zamtest::RunResult again = run_grid(dir, {"oh", "-xp", "8", "-partd", "1", "1-3,5", "4-"});
    // The run repeats the one before word for word, so a skipped calculation would show here.
    expect_in_order(again.out, {"Computing Electronic Density partd:", " DONE"});
    EXPECT_EQ(again.out.find("File exists"), std::string::npos) << again.out;
    // All occupied orbitals of both sets make the total density.
    const zamtest::RunResult all =
        run_grid(dir, {"oh", "-xp", "8", "-partd", "1", "1-5", "-4", "-base", "all", "-den", "-spin"});
    // The files come in command order: partd, den, spin. The list 1-5 takes five alpha orbitals
    // and -4 the beta orbitals up to the fourth, nine electrons as in OH. -4 is read as a list
    // although it begins like an option.
    const std::vector<std::string> pair = property_files(all.out);
    ASSERT_EQ(pair.size(), 3u) << all.out;
    EXPECT_EQ(read_grid(pair[0]).values, read_grid(pair[1]).values);
    // Guards the equality above: a program that ignored the orbital lists would give the total
    // density for both.
    EXPECT_NE(read_grid(property_files(partial.out)[0]).values, read_grid(pair[1]).values);

    // Without the beta orbitals the molecule delivers no density, only its
    // alpha part and alpha orbitals.
    fs::remove(stem + ".mob");
    // This comes last because the runs above need the beta orbitals. A command that cannot be done
    // does not stop the ones after it: -dena is still computed between the refusals, and the
    // status 2 tells of the loss at the end.
    const zamtest::RunResult alpha_only = run_grid(dir, {"oh", "-xp", "8", "-den", "-spin", "-dena", "-mob", "1"});
    EXPECT_EQ(alpha_only.status, 2);
    expect_in_order(alpha_only.out,
                    {"Total density not available for current molecule",
                     "Spin density not available for current molecule", "Computing Electronic Density dena:",
                     "Beta MOs not available for current molecule"});
}

// A closed shell: its alpha density is half the total, its spin density 0.
TEST(Program, ClosedShellAlphaAndSpinDensities)
{
    const fs::path dir = h_directory();
    const zamtest::RunResult r = run_grid(dir, {"h", "-xp", "6", "-yp", "7", "-zp", "8", "-den", "-dena", "-spin"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> files = property_files(r.out);
    ASSERT_EQ(files.size(), 3u);
    const GridFile den = read_grid(files[0]), dena = read_grid(files[1]), spin = read_grid(files[2]);
    ASSERT_EQ(den.values.size(), 6u * 7 * 8);
    double largest = 0.0;
    for (std::size_t i = 0; i < den.values.size(); ++i) {
        // The rounding of the two files can add up to 5e-7 + 2.5e-7 = 7.5e-7, which stays inside
        // the tolerance.
        EXPECT_NEAR(dena.values[i], den.values[i] / 2, 1e-6) << i;
        EXPECT_EQ(spin.values[i], 0.0) << i;
        largest = std::max(largest, den.values[i]);
    }
    // Files full of zeros would satisfy both checks in the loop; this makes sure there is a
    // density to compare.
    EXPECT_GT(largest, 0.01);
}

TEST(Program, ThreadCountsWriteTheSameBytesAndOneThreadReportsProgress)
{
    const std::string stem = gridtest::run_psi4_job("waterdz");
    const fs::path dir = fs::path(stem).parent_path();
    std::vector<std::string> files;
    for (const int n : {1, 2, 3, 4}) {
        const std::string tag = std::to_string(n);
        // The thread count also goes into -base, giving each run file names of its own. With a
        // shared name a later run could find the earlier file and skip, and the file would be
        // compared with itself.
        const zamtest::RunResult r = run_grid(
            dir, {"waterdz", "-xp", "16", "-yp", "17", "-zp", "18", "-numt", tag, "-base", "t" + tag, "-den", "-moa", "5"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> made = property_files(r.out);
        ASSERT_EQ(made.size(), 2u);
        files.insert(files.end(), made.begin(), made.end());
    }
    // The list holds the pair den, moa for each thread count, so k % 2 picks the same quantity
    // from the run with one thread: files[5] is compared with files[1].
    for (std::size_t k = 2; k < files.size(); ++k)
        EXPECT_EQ(slurp(files[k]), slurp(files[k % 2])) << files[k];

    const zamtest::RunResult one =
        run_grid(dir, {"waterdz", "-numt", "1", "-xp", "10", "-yp", "10", "-zp", "10", "-moa", "1"});
    const std::vector<std::string> out = lines(one.out);
    const long at = zamtest::find_line(out, "Computing Molecular Orbital moa No. 1:");
    ASSERT_GE(at, 0) << one.out;
    // Exactly the ten lines after the heading. Nothing else may be printed among them, and DONE
    // follows 90% directly.
    const std::vector<std::string> progress(out.begin() + at + 1, out.begin() + at + 11);
    EXPECT_EQ(progress, (std::vector<std::string>{" 10%", " 20%", " 30%", " 40%", " 50%", " 60%", " 70%", " 80%",
                                                  " 90%", " DONE"}));
}

// zamgrid on a job with a pipe on either side, so that a test can type
// commands, wait for a line and interrupt it.
class Interactive {
public:
    // Starts zamgrid with two pipes, its input fed by say() and its output read by wait_for().
    // Standard error is not redirected and does not reach said.
    Interactive(const fs::path& dir, const std::string& job)
    {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        // The child must not keep the parent's ends. If it held the writing end of its own input,
        // it would never see end of input after finish() closes that pipe.
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        // The job name is relative, so the child has to start in the job directory; the test's own
        // working directory stays unchanged.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const std::string scratch = "ZAM_SCRDIR=" + dir.string();
        std::string program = zamgrid_program.string(), name = job;
        char* argv[] = {program.data(), name.data(), nullptr};
        // The child's whole environment is this one variable; nothing is inherited from the test
        // process.
        std::vector<char*> envp{const_cast<char*>(scratch.c_str()), nullptr};
        // posix_spawn returns its error number instead of setting errno, so the result is kept
        // while the clean-up runs and tested after it.
        const int failed = posix_spawn(&child_, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. While it held the writing end of the output pipe,
        // read() would block for good after the child has exited instead of reporting the end.
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        if (failed != 0)
            throw std::runtime_error("posix_spawn");
    }
    // Serves tests that stop at a failed ASSERT before finish(). Closing the input first lets the
    // child run out of commands, so that waitpid can return. After finish() the members are -1 and
    // 0 and nothing is done twice.
    ~Interactive()
    {
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }
    // A copy would close the same descriptors and wait for the same child a second time.
    Interactive(const Interactive&) = delete;
    Interactive& operator=(const Interactive&) = delete;

    // The text must bring its own newline, since zamgrid takes its commands by the line. The
    // commands are short enough to be taken by the pipe in one write.
    void say(const std::string& text)
    {
        ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Blocks until the text has been printed or the output ends. The search covers everything said
    // since the start, so a text that has already appeared returns at once; wait for one that is
    // new.
    bool wait_for(const std::string& line)
    {
        char buffer[4096];
        while (said.find(line) == std::string::npos) {
            const ssize_t got = read(out_, buffer, sizeof buffer);
            // 0 is the end of the output and -1 an error; either way the text can no longer come.
            if (got <= 0)
                return false;
            said.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    // To be called before finish(), which sets child_ to 0: kill with 0 would signal the test's
    // own process group.
    void interrupt() { kill(child_, SIGINT); }
    // Ends the input, reads to the end of the output; the exit status, or
    // -1 when the program did not exit.
    int finish()
    {
        // The order matters: the closed input makes the program end, its output is then read to
        // the end, and the wait comes last. Waiting first could hang, with the child blocked on a
        // full pipe that nobody reads.
        close(in_);
        in_ = -1;
        // A control character that does not occur in the program's text output, so the search
        // cannot succeed and reads on to the end.
        wait_for("\x01");
        close(out_);
        out_ = -1;
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string said;

private:
    pid_t child_ = 0;
    int in_ = -1, out_ = -1;
};

// An interrupt stops the computation in hand, which writes nothing; the
// program goes on with the next command and reports the loss in its status.
TEST(Program, InterruptAbortsTheComputationOnly)
{
    const std::string stem = gridtest::run_psi4_job("waterdz");
    const fs::path dir = fs::path(stem).parent_path();
    Interactive run(dir, "waterdz");
    // 150^3 = 3375000 points on one thread keep the program busy long enough for the interrupt to
    // arrive during the computation.
    run.say("-numt 1 -xp 150 -yp 150 -zp 150 -den\n");
    // The heading is the sign that the computation has begun; an interrupt sent earlier would not
    // test what happens in the middle of it.
    ASSERT_TRUE(run.wait_for("Computing Electronic Density den:\n")) << run.said;
    run.interrupt();
    ASSERT_TRUE(run.wait_for(" ABORTED\n")) << run.said;
    run.say("-point -moa 1\n");
    // The orbital after the interrupt succeeds, yet the aborted density still decides the exit
    // status.
    EXPECT_EQ(run.finish(), 2);
    const std::string& out = run.said;
    expect_in_order(out, {"Computing Electronic Density den:", " ABORTED", "Computing Molecular Orbital moa No. 1:",
                          " DONE"});
    EXPECT_NE(out.find("Point:"), std::string::npos) << out;
    EXPECT_TRUE(property_files(out).empty());
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".grid") << e.path();
}

// A job's atoms as its .coord gives them: position (bohr) and nuclear
// charge.
struct CoordAtom {
    std::array<double, 3> xyz;
    int z;
};

std::vector<CoordAtom> coord_atoms_with_charges(const std::string& path)
{
    std::vector<CoordAtom> atoms;
    for (const std::string& line : zamtest::read_lines(path)) {
        std::istringstream words(line);
        std::string name;
        CoordAtom a{};
        double charge = 0.0;
        // Atom lines are recognised by their form, a name followed by four numbers. Keyword lines
        // starting with $ and shorter lines drop out without a message.
        if (words >> name >> a.xyz[0] >> a.xyz[1] >> a.xyz[2] >> charge && name[0] != '$') {
            // The charge is written as a real number; rounding to the nearest integer keeps a
            // value such as 7.999999 from becoming 7.
            a.z = static_cast<int>(std::lround(charge));
            atoms.push_back(a);
        }
    }
    return atoms;
}

// The test's own CHELP fit on the points of a grid file written with
// -fgrid 0 over zamgrid's default box: the shell between 1.0 and 1.8 van
// der Waals radii rewritten here, the charge constraint eliminated (the
// last atom takes the total less the others), the least-squares problem
// solved by Householder QR in long double.
// values: by point number over the 30 x 30 x 30 box, NaN where not known.
std::vector<long double> own_chelp_fit(const std::vector<CoordAtom>& atoms, const std::vector<double>& values,
                                       int total_charge)
{
    // Must equal zamgrid's default number of points, since neither run of the comparison sets it.
    const int npoints[3] = {30, 30, 30};
    // Radii in bohr by nuclear charge; 1, 6 and 7 have their own and other charges take 1.52,
    // which is oxygen in the jobs used here. Hydrogen gives 1.2 * 1.889726 = 2.2677, so its shell
    // ends at 1.8 * 2.2677 = 4.0818.
    const auto radius = [](int z) { return (z == 1 ? 1.2 : z == 6 ? 1.7 : z == 7 ? 1.55 : 1.52) * 1.889725991249198; };
    double lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
    for (const CoordAtom& a : atoms)
        for (int c = 0; c < 3; ++c)
            lo[c] = std::min(lo[c], a.xyz[c]), hi[c] = std::max(hi[c], a.xyz[c]);
    const std::size_t n = atoms.size();
    std::vector<std::vector<long double>> rows; // n - 1 columns, then the right-hand side
    // Number of the point in the box, k + 30 * (j + 30 * i), the order of a file written with
    // -fgrid 0. It is advanced in the loop header so that points left out by continue are counted
    // too.
    std::size_t at = 0;
    for (int i = 0; i < npoints[0]; ++i)
        for (int j = 0; j < npoints[1]; ++j)
            for (int k = 0; k < npoints[2]; ++k, ++at) {
                const int idx[3] = {i, j, k};
                double p[3];
                for (int c = 0; c < 3; ++c) {
                    // The box reaches 5.7 bohr beyond the outermost atoms on each axis, so its
                    // length differs from axis to axis while the number of points does not.
                    const double start = lo[c] - 5.7, length = (hi[c] + 5.7) - (lo[c] - 5.7);
                    p[c] = start + idx[c] * (length / (npoints[c] - 1));
                }
                // One atom closer than its radius is enough to drop a point, and one atom within
                // 1.8 radii is enough to keep it, provided no other atom rejects it.
                bool inside = false, rejected = false;
                std::vector<long double> inv(n);
                for (std::size_t a = 0; a < n; ++a) {
                    const double d = std::sqrt(std::pow(p[0] - atoms[a].xyz[0], 2) + std::pow(p[1] - atoms[a].xyz[1], 2) +
                                               std::pow(p[2] - atoms[a].xyz[2], 2));
                    rejected = rejected || d < radius(atoms[a].z);
                    inside = inside || d <= 1.8 * radius(atoms[a].z);
                    // On an atom d is 0 and this is infinite, but such a point is rejected above
                    // and its row is never built.
                    inv[a] = 1.0L / d;
                }
                if (rejected || !inside)
                    continue;
                // A NaN means that the source of the values did not count this point to the shell,
                // so the two selections of points are compared along with the charges. EXPECT,
                // because ASSERT cannot be used in a function that returns a value.
                EXPECT_FALSE(std::isnan(values[at])) << "no potential at point " << at;
                std::vector<long double> row(n);
                for (std::size_t a = 0; a + 1 < n; ++a)
                    row[a] = inv[a] - inv[n - 1];
                // With q_last = Q - (sum of the others), the condition sum q_a / r_a = V becomes
                // sum q_a (1/r_a - 1/r_last) = V - Q / r_last over the remaining atoms. Water's
                // three atoms thus give two unknowns, and the right-hand side goes into the third
                // column.
                row[n - 1] = values[at] - total_charge * inv[n - 1];
                rows.push_back(row);
            }
    const std::size_t m = rows.size(), cols = n - 1;
    for (std::size_t c = 0; c < cols; ++c) {
        long double norm = 0.0L;
        for (std::size_t r = c; r < m; ++r)
            norm += rows[r][c] * rows[r][c];
        norm = std::sqrt(norm);
        // The sign opposite to the diagonal element avoids cancellation in v[c]. For a column (3,
        // 4) the norm is 5 and alpha -5, so v = (8, 4) with vv = 80 and dot = 40; subtracting 2 *
        // 40 / 80 * v leaves (-5, 0).
        const long double alpha = rows[c][c] > 0 ? -norm : norm;
        // A copy of the column, since the loop below overwrites that column first and needs the
        // old values for the others.
        std::vector<long double> v(m, 0.0L);
        for (std::size_t r = c; r < m; ++r)
            v[r] = rows[r][c];
        v[c] -= alpha;
        long double vv = 0.0L;
        for (std::size_t r = c; r < m; ++r)
            vv += v[r] * v[r];
        // Runs through k = cols so that the right-hand side is reflected with the matrix; back
        // substitution needs both in the same transformed form.
        for (std::size_t k = c; k <= cols; ++k) {
            long double dot = 0.0L;
            for (std::size_t r = c; r < m; ++r)
                dot += v[r] * rows[r][k];
            for (std::size_t r = c; r < m; ++r)
                rows[r][k] -= 2.0L * dot / vv * v[r];
        }
    }
    std::vector<long double> q(n, 0.0L);
    long double others = 0.0L;
    // Counts down from cols - 1 to 0: the test compares before it decrements, which an unsigned
    // index needs. Rows from cols on hold the residual of the fit and are not read.
    for (std::size_t c = cols; c-- > 0;) {
        long double s = rows[c][cols];
        for (std::size_t k = c + 1; k < cols; ++k)
            s -= rows[c][k] * q[k];
        q[c] = s / rows[c][c];
    }
    for (std::size_t c = 0; c < cols; ++c)
        others += q[c];
    // The eliminated charge, so the sum equals total_charge by construction.
    q[n - 1] = total_charge - others;
    return q;
}

struct ChelpFile {
    std::vector<double> charges;
    // The lines as printed, for comparing equivalent atoms character by character.
    std::vector<std::string> charge_lines;
    // Starts far from any real sum, so a file without a Total line fails the check for a neutral
    // molecule.
    double total = 1e10;
    double dipole = 0.0; // debye
    std::string text;
};

ChelpFile read_chelp_file(const std::string& name)
{
    ChelpFile f;
    f.text = slurp(name);
    const std::vector<std::string> text = lines(f.text);
    // Without this heading, as in a file holding just an error message, the result has no charges
    // and the caller's check against the number of atoms fails.
    const long header = zamtest::find_line(text, " Atom       Charge");
    if (header < 0)
        return f;
    // Skips the heading and the line below it; the table then runs to the first empty line, and
    // the search for the totals goes on from there.
    std::size_t k = static_cast<std::size_t>(header) + 2;
    for (; k < text.size() && !text[k].empty(); ++k) {
        f.charge_lines.push_back(text[k]);
        std::istringstream words(text[k]);
        std::string atom;
        double q = 0.0;
        words >> atom >> q;
        f.charges.push_back(q);
    }
    for (; k < text.size(); ++k) {
        // " Total" and "total=" both have six characters, and the search respects case, so the sum
        // of charges and the dipole are not mixed up. stod stops at the unit behind the number.
        if (text[k].rfind(" Total", 0) == 0)
            f.total = std::stod(text[k].substr(6));
        const std::size_t at = text[k].find("total=");
        if (at != std::string::npos)
            f.dipole = std::stod(text[k].substr(at + 6));
    }
    return f;
}

struct ChelpCase {
    const char* job;
    // Water's {1, 2} are its two hydrogens, the second and third atom of the coordinate file.
    std::vector<std::vector<int>> equivalent; // 0-based atoms that must carry one charge
};

void PrintTo(const ChelpCase& c, std::ostream* out)
{
    *out << c.job;
}

class ChelpCharges : public testing::TestWithParam<ChelpCase> {};

// zamgrid's charges against the test's own fit to zamgrid's potential of
// the same box; their sum and their dipole against zam's SCF dipole.
TEST_P(ChelpCharges, EqualTheFitToThePotentialOfTheSameBox)
{
    const ChelpCase& c = GetParam();
    const std::string stem = gridtest::run_psi4_job(c.job);
    const fs::path dir = fs::path(stem).parent_path();
    const zamtest::RunResult fit = run_grid(dir, {c.job, "-chelp", "-end"});
    ASSERT_EQ(fit.status, 0) << fit.out;
    expect_in_order(fit.out, {"Computing Electrostatic Potential:", " DONE"});
    const ChelpFile f = read_chelp_file(stem + ".chelp");
    const std::vector<CoordAtom> atoms = coord_atoms_with_charges(stem + ".coord");
    ASSERT_EQ(f.charges.size(), atoms.size()) << f.text;
    EXPECT_NE(f.text.find(" out of 27000 points\n"), std::string::npos) << f.text;
    EXPECT_NE(f.text.find("\nCHELPG results: \n"), std::string::npos) << f.text;

    // The same default box as the -chelp run, written with the last axis fastest because
    // own_chelp_fit numbers its points that way.
    const zamtest::RunResult ep = run_grid(dir, {c.job, "-fgrid", "0", "-ep", "-end"});
    ASSERT_EQ(ep.status, 0) << ep.out;
    ASSERT_EQ(property_files(ep.out).size(), 1u);
    // The test's fit to zamgrid's grid file (six decimals) and to psi4's
    // potential of its own SCF at the points of the shell.
    std::vector<double> psi4(27000, std::nan(""));
    for (const gridtest::EspPoint& p : gridtest::read_esp(std::string(c.job) + "_chelp.esp"))
        psi4.at(static_cast<std::size_t>(p.label.at(0))) = p.value;
    // The first source is zamgrid's potential rounded to six decimals, the second comes from a
    // separate SCF calculation and is allowed a wider tolerance.
    for (const auto& [values, tolerance, what] :
         {std::tuple{read_grid(property_files(ep.out)[0]).values, 2e-6, "zamgrid -ep"},
          std::tuple{psi4, 1e-5, "psi4 GRID_ESP"}}) {
        std::vector<long double> own = own_chelp_fit(atoms, values, 0);
        // The plain fit does not know about symmetry, so equivalent atoms come out slightly
        // different. They are given their mean, 0.40 and 0.42 becoming 0.41 each, which leaves the
        // total charge unchanged.
        for (const std::vector<int>& group : c.equivalent) {
            long double mean = 0.0L;
            for (int a : group)
                mean += own[static_cast<std::size_t>(a)] / group.size();
            for (int a : group) {
                own[static_cast<std::size_t>(a)] = mean;
                // The first ten characters hold the atom's label; the rest, the printed charge,
                // must agree to the last digit.
                EXPECT_EQ(f.charge_lines[static_cast<std::size_t>(a)].substr(10),
                          f.charge_lines[static_cast<std::size_t>(group[0])].substr(10));
            }
        }
        double worst = 0.0;
        for (std::size_t a = 0; a < atoms.size(); ++a) {
            EXPECT_NEAR(f.charges[a], static_cast<double>(own[a]), tolerance) << "atom " << a + 1 << ", " << what;
            worst = std::max(worst, std::abs(f.charges[a] - static_cast<double>(own[a])));
        }
        std::cout << c.job << ": largest charge difference from the fit to " << what << " " << worst << "\n";
    }
    double sum = 0.0;
    for (std::size_t a = 0; a < atoms.size(); ++a)
        sum += f.charges[a];
    // The sum of the printed charges collects the rounding of each one, so it gets a wider limit
    // than the total the program prints itself.
    EXPECT_NEAR(sum, 0.0, 4e-6);
    EXPECT_NEAR(f.total, 0.0, 1e-6);

    double scf_dipole = 0.0;
    for (const std::string& line : zamtest::read_lines(stem + ".control"))
        if (line.rfind("$dipole", 0) == 0) {
            std::istringstream words(line.substr(7));
            double x = 0, y = 0, z = 0;
            words >> x >> y >> z;
            // Brings the SCF dipole to debye, the unit of f.dipole: 1.0 in the control file
            // becomes 2.5418.
            scf_dipole = std::sqrt(x * x + y * y + z * z) / 0.393427328;
        }
    // A missing $dipole line leaves 0 and stops the test here, before the division below.
    ASSERT_GT(scf_dipole, 1.0);
    // Point charges reproduce the dipole of the electron density approximately, hence five percent
    // and not a rounding tolerance.
    EXPECT_NEAR(f.dipole / scf_dipole, 1.0, 0.05) << f.dipole << " D against the SCF's " << scf_dipole << " D";
    std::cout << c.job << ": CHELP dipole " << f.dipole << " D, SCF " << scf_dipole << " D\n";
}

INSTANTIATE_TEST_SUITE_P(Zam, ChelpCharges,
                         testing::Values(ChelpCase{"water631", {{1, 2}}}, ChelpCase{"h2co631", {{2, 3}}}),
                         [](const testing::TestParamInfo<ChelpCase>& info) { return std::string(info.param.job); });

// A -chelp that fails leaves no charges of an earlier run behind: a box
// inside the atoms, and an interrupt.
TEST(Program, FailedChelpLeavesNoCharges)
{
    const std::string stem = gridtest::run_deck("water631", slurp(gridtest::psi4_data / "water631.inp"));
    const fs::path dir = fs::path(stem).parent_path();
    // Charges that look like those of a successful run, so a file left untouched by the failing
    // command would be noticed.
    const std::string earlier = "\n Atom       Charge\n\n o          -0.9\n h           0.45\n h           0.45\n";
    gridtest::write_file(stem + ".chelp", earlier);
    const zamtest::RunResult inside =
        run_grid(dir, {"water631", "-xs", "-0.5", "-xl", "1", "-ys", "-0.5", "-yl", "1", "-zs", "-1.2", "-zl", "1",
                       "-xp", "5", "-yp", "5", "-zp", "5", "-chelp", "-end"});
    EXPECT_EQ(inside.status, 2) << inside.out;
    // The whole file is compared: the message must have replaced the old charges, not been added
    // to them.
    EXPECT_EQ(slurp(stem + ".chelp"), "Chelp chelpg: no points inside chelp range\n");

    gridtest::write_file(stem + ".chelp", earlier);
    // 120^3 = 1728000 points on one thread, so that the interrupt meets a potential still being
    // computed.
    Interactive run(dir, "water631");
    run.say("-numt 1 -xp 120 -yp 120 -zp 120 -chelp\n");
    ASSERT_TRUE(run.wait_for("Computing Electrostatic Potential:\n")) << run.said;
    run.interrupt();
    ASSERT_TRUE(run.wait_for(" ABORTED\n")) << run.said;
    EXPECT_EQ(run.finish(), 2);
    // Unlike the box without points, which leaves a message in the file, an interrupt leaves no
    // file at all. It is looked for after finish(), when the program has ended and can no longer
    // change it.
    EXPECT_FALSE(fs::exists(stem + ".chelp"));
}

} // namespace
