// What the README tells a chemist about the reports holds for the reports
// the program prints: the test that ends an optimisation, the usage text on
// standard output.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zamtest;

RunResult run_in(const fs::path& dir, const std::string& deck, std::vector<std::string> args = {"w.inp"})
{
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.args = std::move(args);
    launch.cwd = dir;
    return run_zam(launch);
}

long line_holding(const std::vector<std::string>& lines, const std::string& text)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return long(i);
    return -1;
}

struct CycleTable {
    bool gradient = false;
    bool displacement = false;
    bool energy = false;
    bool says_converged = false;
};

// The convergence tables of the report in order, with the mark of each row
// and whether the line that names the ending test follows it.
std::vector<CycleTable> convergence_tables(const std::vector<std::string>& lines)
{
    std::vector<CycleTable> tables;
    const auto yes = [](const std::string& line) { return line.ends_with("YES"); };
    for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
        if (lines[i].find("Maximum     Tolerance    Cnvgd?") == std::string::npos)
            continue;
        CycleTable t;
        EXPECT_NE(lines[i + 1].find("Gradient"), std::string::npos);
        EXPECT_NE(lines[i + 2].find("Displacement"), std::string::npos);
        EXPECT_NE(lines[i + 3].find("Energy change"), std::string::npos);
        t.gradient = yes(lines[i + 1]);
        t.displacement = yes(lines[i + 2]);
        t.energy = yes(lines[i + 3]);
        for (std::size_t k = i + 4; k < std::min(lines.size(), i + 7); ++k)
            if (lines[k].starts_with(" Converged: "))
                t.says_converged = true;
        tables.push_back(t);
    }
    return tables;
}

// The README: the loop ends when the gradient is below its tolerance and
// either the displacement or the energy change is; the report says so at
// that cycle. One deck ends with its displacement still marked NO (a tight
// displacement and a loose energy tolerance), one with all three YES.
TEST(ReadmeStatements, OptimisationEndsByTheStatedTest)
{
    const std::string water = "geom=zam\nO 0 0 0.117\nH 0 0.757 -0.467\nH 0 -0.757 -0.467\n\nbasi=sto-3g\n";
    struct Case {
        const char* name;
        std::string opti;
        bool ends_with_displacement; // the mark of the displacement at the last cycle
    };
    for (const Case& c : {Case{"defaults", "opti\n", true},
                          Case{"tight displacement", "opti dtol=0.00001 etol=0.0001\n", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / (c.name[0] == 'd' ? "a" : "b");
        fs::create_directories(dir);
        const RunResult r = run_in(dir, water + c.opti + "scf\nforc\njump\n");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = lines_of(slurp(dir / "w.out"));
        for (std::string& line : lines)
            line.erase(line.find_last_not_of(' ') + 1);
        const std::vector<CycleTable> tables = convergence_tables(lines);
        ASSERT_GE(tables.size(), 2u);
        for (std::size_t k = 0; k < tables.size(); ++k) {
            const CycleTable& t = tables[k];
            const bool met = t.gradient && (t.displacement || t.energy);
            EXPECT_EQ(t.says_converged, met) << "cycle " << k + 1;
            // Only the last cycle meets the test: the loop ends there.
            EXPECT_EQ(met, k + 1 == tables.size()) << "cycle " << k + 1;
        }
        EXPECT_EQ(tables.back().displacement, c.ends_with_displacement);
    }
}

// The README's level-shift defaults: none for Hartree-Fock started from a
// guess, 1.0 from the core start and for Kohn-Sham.
TEST(ReadmeStatements, InitialLevelShiftIsTheStatedDefault)
{
    const std::string water = "geom=zam\nO 0 0 0.117\nH 0 0.757 -0.467\nH 0 -0.757 -0.467\n\nbasi=sto-3g\n";
    struct Case {
        const char* name;
        std::string cards;
        const char* shift;
    };
    const Case cases[] = {
        {"hf", "scf\n", "0.000"},
        {"hf_core", "gues=core\nscf\n", "1.000"},
        {"ks", "scf dft=b3lyp\n", "1.000"},
        {"hf_given", "scf lvsh=0.5\n", "0.500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / c.name;
        fs::create_directories(dir);
        const RunResult r = run_in(dir, water + c.cards);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(slurp(dir / "w.out"));
        const long at = line_holding(lines, "initial level shift");
        ASSERT_GE(at, 0);
        EXPECT_TRUE(lines[std::size_t(at)].ends_with(c.shift)) << lines[std::size_t(at)];
    }
}

TEST(ReadmeStatements, HelpAndVersionGoToStandardOutput)
{
    const fs::path dir = test_directory();
    for (const char* flag : {"-h", "-v"}) {
        const RunResult r = run_in(dir, "stop\n", {flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(flag[1] == 'h' ? "USAGE: zam" : "ZAM Version:"), std::string::npos) << flag;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

} // namespace
