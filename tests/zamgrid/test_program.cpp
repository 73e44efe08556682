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
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zamtest::slurp;

const fs::path zamgrid_program = fs::path(ZAM_BIN_DIR) / "zamgrid";

// A directory with h.zmm: one hydrogen 1s (exponent 1) at the origin,
// doubly occupied.
fs::path h_directory()
{
    const fs::path dir = zamtest::test_scratch_directory() / "h";
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZAM_TEST_DATA) / "h.zmm", dir / "h.zmm", fs::copy_options::overwrite_existing);
    return dir;
}

zamtest::RunResult run_grid(const fs::path& dir, std::vector<std::string> args, const std::string& input = "",
                            const fs::path& scratch = {})
{
    zamtest::Launch launch;
    launch.program = zamgrid_program;
    launch.args = std::move(args);
    launch.cwd = dir;
    launch.env["ZAM_SCRDIR"] = (scratch.empty() ? dir : scratch).string();
    const fs::path in = dir / ".stdin";
    gridtest::write_file(in, input);
    launch.stdin_from = in;
    zamtest::RunResult r = zamtest::run_zam(launch);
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
    const std::vector<std::string> got = lines(out);
    std::size_t at = 0;
    for (const std::string& text : expected) {
        while (at < got.size() && got[at].rfind(text, 0) != 0)
            ++at;
        ASSERT_LT(at, got.size()) << "no line '" << text << "' in order in\n" << out;
        ++at;
    }
}

// The names of the grid files a run reported, in order.
std::vector<std::string> property_files(const std::string& out)
{
    std::vector<std::string> names;
    for (const std::string& line : lines(out))
        if (line.rfind("Property file: ", 0) == 0)
            names.push_back(line.substr(15));
    return names;
}

struct GridFile {
    unsigned long key = 0;
    double origin[3] = {}, step[3] = {};
    int n[3] = {};
    std::vector<double> values;
    std::size_t nlines = 0;
};

GridFile read_grid(const std::string& name)
{
    GridFile g;
    const std::string text = slurp(name);
    g.nlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::istringstream in(text);
    in >> g.key >> g.origin[0] >> g.origin[1] >> g.origin[2] >> g.step[0] >> g.step[1] >> g.step[2] >> g.n[0] >>
        g.n[1] >> g.n[2];
    for (double v; in >> v;)
        g.values.push_back(v);
    return g;
}

struct CommandCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    std::string input;             // standard input
    std::vector<std::string> expected;
    int status;
};

void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandLanguage : public testing::TestWithParam<CommandCase> {};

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

const std::string long_word(300, 'b');

INSTANTIATE_TEST_SUITE_P(
    H, CommandLanguage,
    testing::Values(
        CommandCase{"usage", {}, "", {"Usage: zamgrid jobname"}, 1},
        CommandCase{"no_molecule", {"nosuch"}, "", {"Cannot read molecular data for nosuch"}, 1},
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
                    {"Density fill_mo: Molecular Orbital moa No. 2 cannot be computed"}, 2},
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
                    0}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(Program, HydrogenPointValues)
{
    const fs::path dir = h_directory();
    zamtest::RunResult r = run_grid(dir, {"h", "-point", "-px", "1", "-py", "0", "-pz", "0", "-moa", "1", "-end"});
    EXPECT_EQ(r.status, 0);
    expect_in_order(r.out, {"Computing Molecular Orbital moa No. 1:", " DONE",
                            "Point:1.000000 0.000000 0.000000 Property: 0.185396 "});
    EXPECT_TRUE(property_files(r.out).empty());
    // (2/pi)^(3/2) exp(-2 r^2): 0.507949 at the origin, 0.068743 at 1 bohr.
    r = run_grid(dir, {"h", "-point", "-den"}, "-px 1 -den\n");
    expect_in_order(r.out, {"Point:0.000000 0.000000 0.000000 Property: 0.507949 ",
                            "Point:1.000000 0.000000 0.000000 Property: 0.068743 "});
    EXPECT_EQ(r.status, 0);
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".grid") << e.path();
}

// The density of h on the default box, in both orders, against its closed
// form at the positions the header gives.
TEST(Program, GridFileHeaderPositionsAndOrder)
{
    const fs::path dir = h_directory();
    const fs::path scratch = dir / "scr";
    fs::create_directories(scratch);
    const zamtest::RunResult r = run_grid(dir, {"h", "-den", "-end"}, "", scratch);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> files = property_files(r.out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).parent_path(), scratch);
    EXPECT_EQ(fs::path(files[0]).filename().string().size(), 16u + 9u) << files[0]; // <key>-den.grid
    const std::vector<std::string> text = zamtest::read_lines(files[0]);
    ASSERT_EQ(text.size(), 27004u);
    EXPECT_EQ(text[1], "-5.700000 -5.700000 -5.700000");
    EXPECT_EQ(text[2], "0.393103 0.393103 0.393103");
    EXPECT_EQ(text[3], "30 30 30");

    // An uneven box: 7 x 9 x 11 points, the first axis fastest by default,
    // the last with -fgrid 0.
    const std::vector<std::string> box{"h", "-xs", "-1.5", "-xl", "3", "-xp", "7", "-ys", "-2", "-yl", "3.2",
                                       "-yp", "9", "-zs", "-0.5", "-zl", "3", "-zp", "11", "-den"};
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
    EXPECT_NEAR(g1.step[1], 0.4, 1e-6);
    const double pi = 3.141592653589793;
    for (int k = 0; k < n[2]; ++k)
        for (int j = 0; j < n[1]; ++j)
            for (int i = 0; i < n[0]; ++i) {
                const double x = g1.origin[0] + i * g1.step[0], y = g1.origin[1] + j * g1.step[1],
                             z = g1.origin[2] + k * g1.step[2];
                const double rho = std::pow(2.0 / pi, 1.5) * std::exp(-2.0 * (x * x + y * y + z * z));
                const double v1 = g1.values[i + n[0] * (j + n[1] * k)];
                const double v0 = g0.values[k + n[2] * (j + n[1] * i)];
                ASSERT_NEAR(v1, rho, 1e-6) << i << " " << j << " " << k;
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
    EXPECT_EQ(fs::path(made[0]).filename().string().substr(16), "-moa-1.grid");

    const zamtest::RunResult again = run_grid(dir, args);
    EXPECT_EQ(again.status, 0);
    expect_in_order(again.out, {"File exists, skipping calculation", "Property file: " + made[0]});
    EXPECT_EQ(again.out.find("Computing"), std::string::npos);

    std::vector<std::string> forced = args;
    forced.insert(forced.end(), {"-force", "1"});
    const zamtest::RunResult recomputed = run_grid(dir, forced);
    expect_in_order(recomputed.out, {"Computing Molecular Orbital moa No. 1:", " DONE", "Property file: " + made[0]});

    // A line of options rebuilds the grid for its own commands, also for a
    // command written before the option, and for the next line's.
    const zamtest::RunResult rebuilt = run_grid(dir, args, "-moa 1\n-xp 40 -moa 1\n-yp 6\n-moa 1\n");
    const std::vector<std::string> files = property_files(rebuilt.out);
    ASSERT_EQ(files.size(), 4u) << rebuilt.out;
    EXPECT_EQ(files[0], made[0]);
    EXPECT_EQ(files[1], made[0]);
    expect_in_order(rebuilt.out, {"File exists, skipping calculation", "File exists, skipping calculation",
                                  "Computing Molecular Orbital moa No. 1:", "Computing Molecular Orbital moa No. 1:"});
    EXPECT_EQ(read_grid(files[2]).n[0], 40);
    EXPECT_EQ(read_grid(files[3]).n[1], 6);
    EXPECT_EQ(read_grid(files[3]).n[0], 40);
}

// A grid file whose write is cut short (a file-size limit) is not left
// under its name: the old file stays, nothing short carries the key, and
// the next run computes again.
TEST(Program, ACutWriteLeavesNoShortFile)
{
    const fs::path dir = h_directory();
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
    for (const std::string& line : out)
        if (line.rfind("Output fout_dbs: cannot write grid file ", 0) == 0)
            name = line.substr(40);
    ASSERT_FALSE(name.empty()) << cut.out;
    EXPECT_FALSE(fs::exists(name));
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

    const zamtest::RunResult whole = run_grid(dir, {"h", "-den"});
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(property_files(whole.out), std::vector<std::string>{name});
    const std::string before = slurp(name);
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
    std::vector<std::string> args{"oh", "-fgrid", "0", "-moacc", "1e-10"};
    const char* start[3] = {"-xs", "-ys", "-zs"};
    const char* length[3] = {"-xl", "-yl", "-zl"};
    const char* points[3] = {"-xp", "-yp", "-zp"};
    for (int c = 0; c < 3; ++c) {
        args.insert(args.end(), {start[c], fmt::format("{:.17g}", total.origin[c]), length[c],
                                 fmt::format("{:.17g}", (total.n[c] - 1) * total.step), points[c],
                                 std::to_string(total.n[c])});
    }
    args.insert(args.end(), {"-den", "-dena", "-denb", "-spin"});
    const zamtest::RunResult r = run_grid(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> files = property_files(r.out);
    ASSERT_EQ(files.size(), 4u);
    const char* cubes[4] = {"oh_Dt.cube", "oh_Da.cube", "oh_Db.cube", "oh_Ds.cube"};
    for (int k = 0; k < 4; ++k) {
        const gridtest::Cube cube = gridtest::read_cube(cubes[k], gridtest::coord_atoms(stem + ".coord"));
        const GridFile g = read_grid(files[k]);
        for (int c = 0; c < 3; ++c) {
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
    expect_in_order(again.out, {"Computing Electronic Density partd:", " DONE"});
    EXPECT_EQ(again.out.find("File exists"), std::string::npos) << again.out;
    // All occupied orbitals of both sets make the total density.
    const zamtest::RunResult all =
        run_grid(dir, {"oh", "-xp", "8", "-partd", "1", "1-5", "-4", "-base", "all", "-den", "-spin"});
    const std::vector<std::string> pair = property_files(all.out);
    ASSERT_EQ(pair.size(), 3u) << all.out;
    EXPECT_EQ(read_grid(pair[0]).values, read_grid(pair[1]).values);
    EXPECT_NE(read_grid(property_files(partial.out)[0]).values, read_grid(pair[1]).values);

    // Without the beta orbitals the molecule delivers no density, only its
    // alpha part and alpha orbitals.
    fs::remove(stem + ".mob");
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
        EXPECT_NEAR(dena.values[i], den.values[i] / 2, 1e-6) << i;
        EXPECT_EQ(spin.values[i], 0.0) << i;
        largest = std::max(largest, den.values[i]);
    }
    EXPECT_GT(largest, 0.01);
}

TEST(Program, ThreadCountsWriteTheSameBytesAndOneThreadReportsProgress)
{
    const std::string stem = gridtest::run_psi4_job("waterdz");
    const fs::path dir = fs::path(stem).parent_path();
    std::vector<std::string> files;
    for (const int n : {1, 2, 3, 4}) {
        const std::string tag = std::to_string(n);
        const zamtest::RunResult r = run_grid(
            dir, {"waterdz", "-xp", "16", "-yp", "17", "-zp", "18", "-numt", tag, "-base", "t" + tag, "-den", "-moa", "5"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> made = property_files(r.out);
        ASSERT_EQ(made.size(), 2u);
        files.insert(files.end(), made.begin(), made.end());
    }
    for (std::size_t k = 2; k < files.size(); ++k)
        EXPECT_EQ(slurp(files[k]), slurp(files[k % 2])) << files[k];

    const zamtest::RunResult one =
        run_grid(dir, {"waterdz", "-numt", "1", "-xp", "10", "-yp", "10", "-zp", "10", "-moa", "1"});
    const std::vector<std::string> out = lines(one.out);
    const long at = zamtest::find_line(out, "Computing Molecular Orbital moa No. 1:");
    ASSERT_GE(at, 0) << one.out;
    const std::vector<std::string> progress(out.begin() + at + 1, out.begin() + at + 11);
    EXPECT_EQ(progress, (std::vector<std::string>{" 10%", " 20%", " 30%", " 40%", " 50%", " 60%", " 70%", " 80%",
                                                  " 90%", " DONE"}));
}

// An interrupt stops the computation in hand, which writes nothing; the
// program goes on with the next command and reports the loss in its status.
TEST(Program, InterruptAbortsTheComputationOnly)
{
    const std::string stem = gridtest::run_psi4_job("waterdz");
    const fs::path dir = fs::path(stem).parent_path();
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const std::string scratch = "ZAM_SCRDIR=" + dir.string();
    std::string program = zamgrid_program.string(), job = "waterdz";
    char* argv[] = {program.data(), job.data(), nullptr};
    std::vector<char*> envp{const_cast<char*>(scratch.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    auto say = [&](const std::string& text) { ASSERT_EQ(write(to_child[1], text.data(), text.size()), ssize_t(text.size())); };
    std::string out;
    auto wait_for = [&](const std::string& line) {
        char buffer[4096];
        while (out.find(line) == std::string::npos) {
            const ssize_t got = read(from_child[0], buffer, sizeof buffer);
            if (got <= 0)
                return false;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    };
    say("-numt 1 -xp 150 -yp 150 -zp 150 -den\n");
    ASSERT_TRUE(wait_for("Computing Electronic Density den:\n")) << out;
    kill(child, SIGINT);
    ASSERT_TRUE(wait_for(" ABORTED\n")) << out;
    say("-point -moa 1\n");
    close(to_child[1]);
    wait_for("\x01"); // to the end of the output
    close(from_child[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    expect_in_order(out, {"Computing Electronic Density den:", " ABORTED", "Computing Molecular Orbital moa No. 1:",
                          " DONE"});
    EXPECT_NE(out.find("Point:"), std::string::npos) << out;
    EXPECT_TRUE(property_files(out).empty());
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".grid") << e.path();
}

} // namespace
