// pop=chelp in real runs: zam starts the grid program of its installation
// root on the job and prints the charges of <job>.chelp. A test script in
// the grid program's place records what it was given and writes the result
// file each case needs; the last test runs the real zamgrid.
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace zamtest;

const std::string deck = water + "basi=sto-3g segm\nscf\npop=chelp\nstop\n";

// <job>.chelp as zamgrid writes it, with atom names of eight characters:
// the charge column then starts one column later than a short name's.
const std::string result_file = "\nUsed 100 out of 27000 points\n\nCHELPG results: \n\n"
                                "RMS error (a.u.) 0.001000     Max. relative error 0.100000\n\n"
                                " Atom       Charge\n\n"
                                " oxygen12   -0.812345\n hydrogen    0.406172\n h7654321    0.406173\n\n"
                                " Total       0.000000\n\n"
                                " CHELP dipole/D  =  0.000000  1.234567  0.000000 total=  1.234567 D   \n\n";
const std::string dipole_line = " CHELP dipole/D  =  0.000000  1.234567  0.000000 total=  1.234567 D";

std::vector<std::string> charge_lines(const std::vector<double>& q)
{
    const char* names[] = {"o       ", "h       ", "h       "};
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < q.size(); ++k) {
        char line[64];
        std::snprintf(line, sizeof line, " %5zu %s  %12.6f", k + 1, names[k], q[k]);
        lines.emplace_back(line);
    }
    return lines;
}

const std::vector<std::string> missing_result{" ***WARNING: w.chelp", "            the file does not exist or is incomplete",
                                              "", "             CHELP calculation aborted."};

class ChelpRun : public ScfRun {
protected:
    fs::path root() const { return dir / "root"; }

    // The grid program as a shell script at root/where/zamgrid: it records
    // its arguments and its standard input, writes a line on its standard
    // output, then runs body.
    void install(const std::string& body, const std::string& where = "UTILS") const
    {
        const fs::path at = where.empty() ? root() : root() / where;
        fs::create_directories(at);
        const std::string script = "#!/bin/sh\n"
                                   "printf '%s\\n' \"$@\" > '" +
                                   (dir / "args").string() + "'\ncat > '" + (dir / "stdin").string() +
                                   "'\necho 'grid program output'\n" + body + "\n";
        spit(at / "zamgrid", script);
        fs::permissions(at / "zamgrid", fs::perms::owner_all);
    }

    // The run with the script's root, the deck named on the command line and
    // a standard input that holds text, which the grid program must not see.
    RunResult run_with_root(const std::string& job = "w") const
    {
        fs::create_directories(root());
        spit(dir / (job + ".inp"), deck);
        spit(dir / "input", "a line zam does not read\n");
        Launch l = launch();
        l.args = {job + ".inp"};
        l.env["ZAM_ROOT"] = root().string();
        l.stdin_from = dir / "input";
        return run_zam(l);
    }

    // The lines of the report from the CHELP title to the next section.
    std::vector<std::string> chelp_report(const std::string& file = "w.out") const
    {
        const std::vector<std::string> all = lines_of(slurp(dir / file));
        std::vector<std::string> part;
        std::size_t k = 0;
        while (k < all.size() && all[k] != " ---- CHELP charges ----")
            ++k;
        for (k += 2; k < all.size() && all[k] != " " && !all[k].starts_with("=====") && !all[k].starts_with(" ----"); ++k)
            part.push_back(all[k]);
        while (!part.empty() && (part.back().empty() || part.back().starts_with("Memory status")))
            part.pop_back();
        return part;
    }
};

struct ScriptCase {
    const char* name;
    const char* where; // of the script under the root; nullptr: no program
    std::string body;
    std::vector<std::string> report; // after the title
};

void PrintTo(const ScriptCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChelpScripts : public ChelpRun, public testing::WithParamInterface<ScriptCase> {};

std::string writes(const std::string& content)
{
    return "cat > \"$1.chelp\" <<'END'\n" + content + "END\n";
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(ChelpScripts, PrintTheChargesOrWarn)
{
    const ScriptCase& c = GetParam();
    if (c.where != nullptr)
        install(c.body, c.where);
    // Charges of an earlier run: never printed for this one.
    spit(dir / "w.chelp", result_file);
    const RunResult r = run_with_root();
    ASSERT_EQ(r.status, 0) << out() << r.err;
    EXPECT_EQ(chelp_report(), c.report) << out();
    EXPECT_NE(out().find(" JOB FINISHED"), std::string::npos);
    EXPECT_EQ(out().find("grid program output"), std::string::npos);
    EXPECT_EQ(r.out.find("grid program output"), std::string::npos);
    if (c.where != nullptr) {
        EXPECT_EQ(slurp(dir / "args"), "w\n-chelp\n-end\n");
        EXPECT_EQ(slurp(dir / "stdin"), "");
    }
}

const std::vector<double> charges{-0.812345, 0.406172, 0.406173};

INSTANTIATE_TEST_SUITE_P(
    Cases, ChelpScripts,
    testing::Values(
        ScriptCase{"result", "UTILS", writes(result_file), joined(charge_lines(charges), {"", dipole_line})},
        ScriptCase{"program_in_the_root_itself", "", writes(result_file),
                   joined(charge_lines(charges), {"", dipole_line})},
        ScriptCase{"indented_header_in_capitals", "UTILS",
                   writes("   ATOM  CHARGE\n\n o 1.5\n h -0.75\n h -0.75\n\n x\n\nlast line\n"),
                   joined(charge_lines({1.5, -0.75, -0.75}), {"", "last line"})},
        // The interrupt and quit keys of the terminal reach zam too: it
        // waits on.
        ScriptCase{"interrupt_and_quit_while_waiting", "UTILS",
                   "kill -INT $PPID; kill -QUIT $PPID; sleep 0.2\n" + writes(result_file),
                   joined(charge_lines(charges), {"", dipole_line})},
        ScriptCase{"exit_status_1_with_a_result", "UTILS", writes(result_file) + "exit 1", missing_result},
        ScriptCase{"killed_by_a_signal", "UTILS", writes(result_file) + "kill -TERM $$", missing_result},
        ScriptCase{"no_result", "UTILS", "exit 0", missing_result},
        ScriptCase{"fewer_lines_than_atoms", "UTILS", writes(" Atom       Charge\n\n o -0.8\n h 0.4\n"),
                   joined(charge_lines({-0.8, 0.4}), missing_result)},
        ScriptCase{"unreadable_charge", "UTILS", writes(" Atom       Charge\n\n o -0.8\n h 0.4x\n h 0.4\n"),
                   joined(charge_lines({-0.8}), missing_result)},
        ScriptCase{"no_dipole_line", "UTILS", writes(" Atom       Charge\n\n o -0.8\n h 0.4\n h 0.4\n\n Total 0\n"),
                   joined(charge_lines({-0.8, 0.4, 0.4}), missing_result)}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST_F(ChelpRun, NoProgramNamesBothPlaces)
{
    const RunResult r = run_with_root();
    ASSERT_EQ(r.status, 0) << out();
    const std::string where = root().string();
    EXPECT_EQ(chelp_report(), (std::vector<std::string>{" ***WARNING: zamgrid executable not found in",
                                                         "        " + where + "/UTILS", "        " + where, "",
                                                         "         CHELP calculation aborted."}))
        << out();
    // Warnings go to the report only; the log has the title alone.
    EXPECT_TRUE(chelp_report("w.log").empty()) << slurp(dir / "w.log");
}

// A job name the shell would split or expand reaches the grid program as
// one unchanged argument.
TEST_F(ChelpRun, JobNameIsOneUnchangedArgument)
{
    install(writes(result_file));
    const std::string job = "a b;$x'";
    const RunResult r = run_with_root(job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "args"), job + "\n-chelp\n-end\n");
    EXPECT_EQ(chelp_report(job + ".out"), joined(charge_lines(charges), {"", dipole_line}));
    EXPECT_EQ(chelp_report(job + ".log"), joined(charge_lines(charges), {"", dipole_line}));
}

// The real grid program of the build tree's root: water 6-31G*.
TEST_F(ChelpRun, ZamgridFitsTheChargesOfTheRun)
{
    spit(dir / "w.inp", "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n"
                        "basi=6-31g*\nscf thre=9\npop=chelp\nstop\n");
    Launch l = launch();
    l.env["ZAM_BASDIR"] = std::nullopt;
    const RunResult r = run_zam(l);
    ASSERT_EQ(r.status, 0) << out() << r.err;
    const std::vector<std::string> file = lines_of(slurp(dir / "w.chelp"));
    std::vector<double> q;
    for (std::size_t k = 0; k < file.size(); ++k)
        if (file[k] == " Atom       Charge")
            for (std::size_t a = k + 2; a < k + 5; ++a)
                q.push_back(std::stod(file[a].substr(12)));
    ASSERT_EQ(q.size(), 3u) << slurp(dir / "w.chelp");
    EXPECT_LT(q[0], -0.5);
    EXPECT_EQ(q[1], q[2]);
    const auto dipole = std::find_if(file.begin(), file.end(),
                                     [](const std::string& line) { return line.starts_with(" CHELP dipole/D  = "); });
    ASSERT_NE(dipole, file.end());
    EXPECT_TRUE(dipole->starts_with(" CHELP dipole/D  =  0.000000  0.000000  ")) << *dipole;
    const std::vector<std::string> expected = joined(charge_lines(q), {"", *dipole});
    EXPECT_EQ(chelp_report(), expected);
    EXPECT_EQ(chelp_report("w.log"), expected);
}

} // namespace
