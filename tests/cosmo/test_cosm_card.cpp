// The cosm card end to end: the parameter block it prints, the segment
// rounding, solvents, radii files copied from the deck, and its faults.
#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one finished run leaves for a test to check: exit status, the text it produced, and the
// directory that held its files.
struct DeckRun {
    int status;
    std::string out;
    // Empty when the run wrote no log, so a search for a log line then fails as an ordinary
    // expectation.
    std::string log;
    fs::path dir;
};

// Runs one deck from start to finish. All calls in a test share the same directory, so the files
// behind a returned dir last only until the next call; the strings are copies and outlive it.
DeckRun run_deck(const std::string& deck)
{
    const fs::path dir = zamtest::test_scratch_directory() / "run";
    // Clearing first keeps a w.out or scratch file of the previous deck from being taken for this
    // run's.
    fs::remove_all(dir);
    fs::create_directories(dir / "scr");
    // The stream is a temporary, closed at the end of this statement, so the deck is fully on disk
    // before the program starts.
    std::ofstream(dir / "w.inp") << deck;
    zamtest::Launch l;
    l.args = {"w.inp"};
    l.cwd = dir;
    // Scratch files go below dir, where a recursive walk of dir finds them.
    l.env["ZAM_SCRDIR"] = (dir / "scr").string();
    const zamtest::RunResult r = zamtest::run_zam(l);
    DeckRun run{r.status, zamtest::slurp(dir / "w.out"), fs::exists(dir / "w.log") ? zamtest::slurp(dir / "w.log") : "", dir};
    // Error text is joined to the output, so a search of out covers both, whichever one a message
    // went to.
    run.out += r.err;
    return run;
}

TEST(CosmCard, ParameterBlock)
{
    struct Case {
        const char* card;
        // Complete output lines, leading blanks and column widths included.
        std::vector<std::string> lines;
    };
    // Segment counts have the form 10*3**k*4**l+2 and are rounded down: 200 gives 162, and 31
    // gives 12 although 32 is nearer. Hydrogen gets the next coarser grid, a third where that
    // divides, else a quarter: 362 gives 122 (360/3+2), 162 gives 42 (160/4+2), and 12 stays 12.
    // An explicit epsi overrides the solvent's value but keeps its radius, and epsi=0 stands for
    // infinity.
    const Case cases[] = {
        {"cosm",
         {"         electric permittivity         = infinity", "         scaling factor f(epsi)        =     1.0000",
          "         type of cavity                = closed", "         type of atomic radii          = cosmo",
          "         distance of solvent sphere (A)=     1.3000", "         one electron integrals        = save",
          "         no. of points per atom        =  1082", "         no. of segments per atom      =    92",
          "         No. of segments for hydrogen  =    32"}},
        {"cosm nspa=200", {"         no. of segments per atom      =   162", "         No. of segments for hydrogen  =    42"}},
        {"cosm nspa=362", {"         no. of segments per atom      =   362", "         No. of segments for hydrogen  =   122"}},
        {"cosm nspa=1082", {"         no. of segments per atom      =  1082", "         No. of segments for hydrogen  =   362"}},
        {"cosm nspa=31", {"         no. of segments per atom      =    12", "         No. of segments for hydrogen  =    12"}},
        {"cosm solv=H2O",
         {"         solvent                       = h2o", "         electric permittivity         =    78.3900",
          "         distance of solvent sphere (A)=     1.3850"}},
        {"cosm solv=water epsi=80",
         {"         electric permittivity         =    80.0000", "         distance of solvent sphere (A)=     1.3850"}},
        {"cosm epsi=0 lcav=0 onel radi=bondi.dat",
         {"         electric permittivity         = infinity", "         type of cavity                = open",
          "         type of atomic radii          = bondi", "         one electron integrals        = direct"}},
    };
    for (const Case& c : cases) {
        const DeckRun r = run_deck(std::string("titl cosmo\n") + c.card + "\nstop\n");
        EXPECT_EQ(r.status, 0) << c.card << "\n" << r.out;
        const std::vector<std::string> lines = zamtest::split_lines(r.out);
        // Equality with a whole line, not a substring, so a shifted column fails; the order of the
        // lines is not checked.
        for (const std::string& want : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.card << ": " << want << "\n" << r.out;
        EXPECT_NE(r.log.find(" Using COSMO Solvation Model"), std::string::npos) << c.card;
    }
}

// The copy of the $radi lines is a scratch file of the run: it is gone
// after the run (what it holds: CosmoScfRun.UserRadiiAreTheLinesOfTheDeck).
TEST(CosmCard, UserRadiiLinesEndAtTheNextCardAndTheirCopyGoesWithTheRun)
{
    for (const char* end : {"stop\n", "scf\n"}) {
        SCOPED_TRACE(end);
        const DeckRun r = run_deck(std::string("cosm radi=user\n$radi c=1.9 h=1.2\n$radi o1=1.6\ntext after the radii\n") + end);
        // Only the deck ending in stop has its status checked; for the scf ending the test asks
        // just that no copy stays behind. The std::string makes this a comparison of text, not of
        // pointers.
        if (std::string(end) == "stop\n") {
            EXPECT_EQ(r.status, 0) << r.out;
            // The line after the radii must show up in the output, so it was not swallowed as
            // radii.
            EXPECT_NE(r.out.find("after the radii"), std::string::npos) << r.out;
        }
        // Matching the suffix finds a copy at any depth, whatever its name starts with.
        for (const auto& entry : fs::recursive_directory_iterator(r.dir))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".cosmo_radi")) << entry.path();
    }
}

TEST(CosmCard, OffSwitchesOff)
{
    const DeckRun r = run_deck("cosm off\nstop\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" Switching Off COSMO"), std::string::npos);
    // An empty output would pass this check too; the one before it rules that out.
    EXPECT_EQ(r.out.find("COSMO parameters:"), std::string::npos);
}

TEST(CosmCard, FaultsEndTheRun)
{
    // Each message is a substring of the output. 1442 (10*9*16+2) and 40962 (10*4096+2) fit the
    // grid formula, so they test the upper limits alone. The segment limit follows nppa: 1082 is
    // accepted by default but refused with nppa=362. 99999999999 exceeds 32 bits and must be
    // echoed unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"cosm solv=xyz", "solvent xyz not found"},
        {"cosm ampr=2e-5", "ampran must be <= 1.0d-5"},
        {"cosm nspa=5", "COSMO: value of nspa, nsph, or nppa not allowed: it must be 10*3**k*4**l+2"},
        {"cosm nspa=0", "COSMO: value of nspa, nsph, or nppa not allowed: it must be 10*3**k*4**l+2"},
        {"cosm radi=missing.radii", "COSMO: file missing.radii not found"},
        // Values no cavity can be built from: refused before any grid is made.
        {"cosm rsol=0", "cosm rsol=0 is out of range: the probe radius must be above 0 and at most 100 Angstrom"},
        {"cosm rsol=-1.3", "cosm rsol=-1.3 is out of range"},
        {"cosm rsol=nan", "cosm option rsol=nan is not a finite number, in the deck line \"cosm rsol=nan\""},
        {"cosm epsi=inf", "cosm option epsi=inf is not a finite number"},
        {"cosm rsol=1e6", "cosm rsol=1000000 is out of range"},
        {"cosm rout=-0.85", "cosm rout=-0.85 is out of range: the outer-sphere factor must be a finite number above 0"},
        {"cosm nspa=100000000", "cosm nspa=100000000 is out of range: at most 1082 segments per atom"},
        {"cosm nspa=2147483647", "cosm nspa=2147483647 is out of range: at most 1082 segments per atom"},
        {"cosm nspa=99999999999", "cosm nspa=99999999999 is out of range"},
        {"cosm nspa=1442", "cosm nspa=1442 is out of range: at most 1082 segments per atom"},
        {"cosm nppa=362 nspa=1082", "cosm nspa=1082 is out of range: at most 362 segments per atom"},
        {"cosm nppa=2147483647", "cosm nppa=2147483647 is out of range: at most 10242 basis grid points per atom"},
        {"cosm nppa=40962", "cosm nppa=40962 is out of range: at most 10242 basis grid points per atom"},
    };
    for (const auto& [card, message] : cases) {
        const DeckRun r = run_deck(std::string(card) + "\nstop\n");
        // The status shows only that the run failed; the message shows it failed for the intended
        // reason.
        EXPECT_NE(r.status, 0) << card;
        EXPECT_NE(r.out.find(message), std::string::npos) << card << "\n" << r.out;
    }
}

} // namespace
