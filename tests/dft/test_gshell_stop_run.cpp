// The stop at a basis with g functions: the quadrature evaluates functions
// up to f, so a DFT run with a g shell ends with the fatal error at its
// first exchange-correlation build, and the report names a set of the
// library without g functions for the atom concerned.
#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "dft/gshell_remedy.hpp"
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace zamtest;

const fs::path library = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR";

struct StopCase {
    const char* atom;
    const char* set;
    const char* remedy; // the set the report names
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.atom << " " << c.set; }

class GShellStop : public ScfRun, public testing::WithParamInterface<StopCase> {};

TEST_P(GShellStop, NamesALibrarySetWithoutGFunctions)
{
    const StopCase& c = GetParam();
    Launch l = launch();
    l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
    spit(dir / "w.inp", std::string("geom=zam\n") + c.atom + " 0.0 0.0 0.0\n\nbasi=" + c.set + "\nscf dft=pbe\nstop\n");
    const RunResult r = run_zam(l);
    EXPECT_EQ(r.status, 1);
    const std::string report = out();
    EXPECT_NE(report.find("g-functions and above not yet coded in DFT\n"), std::string::npos) << report;
    const std::string line = std::string("atom 1 (") + c.atom + ") has g functions in " + c.set + ": " + c.remedy +
                             " has none for " + c.atom + " (basi=" + c.remedy + ")";
    EXPECT_NE(report.find(line), std::string::npos) << report;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

// CdCO's PBE/def2-TZVPP stops at cadmium, cc-pVQZ at neon.
INSTANTIATE_TEST_SUITE_P(Sets, GShellStop,
                         testing::Values(StopCase{"Cd", "def2-tzvpp", "def2-tzvp"},
                                         StopCase{"Ne", "cc-pvqz", "cc-pvtz"}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             std::string name = std::string(info.param.atom) + "_" + info.param.set;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// The set named for each set of the library with g functions, on the
// elements that have them there: the family's next smaller set that has
// none for the element (cc-pVTZ keeps g functions on Sc-Zn, def2-TZVPP
// on the transition metals), else a plain set.
TEST(GShellRemedy, EachSetWithGFunctionsHasASmallerOneWithout)
{
    const std::string basdir = library.lexically_normal().string() + "/";
    struct Case {
        const char* symbol;
        const char* set;
        const char* named;
    };
    for (const Case& c : {Case{"ne", "cc-pvqz", "cc-pvtz"}, Case{"zn", "cc-pvqz", "cc-pvdz"},
                          Case{"zn", "cc-pvtz", "cc-pvdz"}, Case{"zn", "aug-cc-pvtz", "aug-cc-pvdz"},
                          Case{"c", "def2-qzvp", "def2-tzvpp"}, Case{"pd", "def2-qzvp", "def2-tzvp"},
                          Case{"cd", "def2-tzvpp", "def2-tzvp"}, Case{"hg", "def2-tzvppd", "def2-tzvpd"},
                          Case{"h", "hand-made", "def2-tzvp"}, Case{"og", "def2-tzvpp", ""}}) {
        SCOPED_TRACE(std::string(c.symbol) + " " + c.set);
        EXPECT_EQ(zam::g_free_set(c.symbol, c.set, basdir), c.named);
    }
}

// The library check reads the element's own shells only: those of the
// element behind it, its core potential and a set without the element do
// not count.
TEST(GShellRemedy, LibraryFileIsReadElementByElement)
{
    const fs::path dir = test_scratch_directory();
    const std::string path = (dir / "set.bas").string();
    std::ofstream(path) << "a set: two elements and a core potential\n"
                           "for       h\n"
                           "s          3.42525091.15432897\n"
                           "          .623913730.53532814\n"
                           "p                1.0       1.0\n"
                           "for       cd\n"
                           "s               20.0-.17401197\n"
                           "g             1.7896       1.0\n"
                           "CD-ECP     3     28\n"
                           "g potential\n"
                           "for       he\n"
                           "S                1.0       1.0\n"
                           "G                1.0       1.0\n"
                           // Cartesian type words: a g15 shell after a d6 one counts.
                           "for       ar\n"
                           "d6               1.0       1.0\n"
                           "g15              1.0       1.0\n"
                           "for       k\n"
                           "d6               1.0       1.0\n"
                           "f10              1.0       1.0\n";
    EXPECT_TRUE(zam::library_set_without_g(path, "h"));
    EXPECT_FALSE(zam::library_set_without_g(path, "cd"));
    EXPECT_FALSE(zam::library_set_without_g(path, "he"));
    EXPECT_FALSE(zam::library_set_without_g(path, "li"));
    EXPECT_FALSE(zam::library_set_without_g(path, "ar"));
    EXPECT_TRUE(zam::library_set_without_g(path, "k"));
    EXPECT_FALSE(zam::library_set_without_g((dir / "none.bas").string(), "h"));
}

// Without a molecule the line still says what to give.
TEST(GShellRemedy, WithoutAJobTheLineAsksForASetWithoutG)
{
    EXPECT_EQ(zam::g_shell_remedy(1), "give a basis set without g functions");
}

} // namespace
