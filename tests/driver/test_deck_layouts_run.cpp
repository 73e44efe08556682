// Deck layouts around the atom lines, and analysis cards one after another.
// Each way of pasting a molecule either gives the whole molecule (the
// energy or coordinates of the intact deck) or stops before any work naming
// the atom line and the line that ended the geometry; none ends 0 with
// fewer atoms. Every pop card prints its analysis or is refused by name.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::vector<std::string> water{" o 0 0 0.1173", " h 0 0.7572 -0.4692", " h 0 -0.7572 -0.4692"};
const std::vector<std::string> benzene{
    "c    0.000000    1.396792    0.000000", "c    1.209657    0.698396    0.000000",
    "c    1.209657   -0.698396    0.000000", "c    0.000000   -1.396792    0.000000",
    "c   -1.209657   -0.698396    0.000000", "c   -1.209657    0.698396    0.000000",
    "h    0.000000    2.484212    0.000000", "h    2.151390    1.242106    0.000000",
    "h    2.151390   -1.242106    0.000000", "h    0.000000   -2.484212    0.000000",
    "h   -2.151390   -1.242106    0.000000", "h   -2.151390    1.242106    0.000000"};

// Lines pasted after an atom line. A cut ends the geometry there when it
// stands between atoms: the line that ends it is the first pasted one.
struct Layout {
    const char* name;
    std::string pasted;
    const char* end; // how the refusal names the line that ended the geometry; empty: the molecule stays whole
};
const Layout layouts[] = {
    {"empty_line", "\n", "has ended at the empty line on line "},
    {"line_of_blanks", "      \n", "has ended at the empty line on line "},
    {"tab", "\t\n", "has ended at the empty line on line "},
    {"text_then_basi", "text pasted from the paper\nbasi=sto-3g\n", "has ended at the text card on line "},
    {"comment", "! the hydrogens\n", ""},
};

std::size_t line_count(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The geometry card on line 1, the atoms from line 2, `pasted` after atom
// `after` (1-based), then `tail`; with `crlf` every line ends in CR LF.
std::string deck(const std::vector<std::string>& atoms, std::size_t after, const std::string& pasted,
                 const std::string& tail, bool crlf)
{
    std::string text = "geom=zam\n";
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        text += atoms[k] + "\n";
        if (k + 1 == after)
            text += pasted;
    }
    text += tail;
    if (!crlf)
        return text;
    std::string dos;
    for (const char c : text)
        dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return dos;
}

double energy_of(const RunResult& r)
{
    const std::size_t at = r.out.find("RHF energy ");
    return at == std::string::npos ? 0.0 : std::stod(r.out.substr(at + 11));
}

std::string shown(const std::string& atom)
{
    return atom.substr(atom.find_first_not_of(' '));
}

// Runs every layout after every atom, with LF and with CR LF line ends;
// `same` checks a run that must have the whole molecule.
void check_layouts(const std::vector<std::string>& atoms, const std::string& tail,
                   const std::function<void(const fs::path&, const RunResult&)>& same)
{
    const fs::path dir = test_directory();
    for (const bool crlf : {false, true})
        for (const Layout& layout : layouts)
            for (std::size_t after = 1; after <= atoms.size(); ++after) {
                SCOPED_TRACE(std::string(layout.name) + (crlf ? " crlf" : "") + " after atom " +
                             std::to_string(after));
                fs::remove(dir / "w.coord");
                const RunResult r = run_deck_in(dir, deck(atoms, after, layout.pasted, tail, crlf));
                EXPECT_EQ(r.err.find("unidentified input card"), std::string::npos) << r.err;
                if (std::string(layout.end).empty() || after == atoms.size()) {
                    ASSERT_EQ(r.status, 0) << r.err;
                    same(dir, r);
                    continue;
                }
                // The geometry card is line 1 and atom k line 1 + k.
                const std::size_t end_line = after + 2;
                const std::size_t atom_line = after + 2 + line_count(layout.pasted);
                EXPECT_EQ(r.status, 1) << r.err;
                const std::string atom_named = "The atom line on line " + std::to_string(atom_line) +
                                               " of the deck, \"" + shown(atoms[after]) +
                                               "\", comes after the geometry of the geom card on line 1 ";
                EXPECT_NE(r.err.find(atom_named), std::string::npos) << atom_named << "\nnot in\n" << r.err;
                EXPECT_NE(r.err.find(layout.end + std::to_string(end_line)), std::string::npos) << r.err;
                EXPECT_EQ(r.out.find("JOB FINISHED"), std::string::npos);
                EXPECT_FALSE(fs::exists(dir / "w.coord"));
            }
}

TEST(DeckLayouts, WaterRunsWholeOrStopsNamingTheLines)
{
    const std::string tail = "\nbasi=sto-3g\nscf\n";
    const fs::path dir = test_directory();
    const RunResult intact = run_deck_in(dir, deck(water, 0, "", tail, false));
    ASSERT_EQ(intact.status, 0) << intact.err;
    const double energy = energy_of(intact);
    // RHF/STO-3G water at this geometry is near -74.96 Eh; a lone O atom
    // gives -73.8.
    ASSERT_LT(energy, -74.9) << intact.out;
    check_layouts(water, tail, [&](const fs::path&, const RunResult& r) { EXPECT_NEAR(energy_of(r), energy, 1e-9); });
}

// Twelve atoms: the coordinates the geometry step writes are those of the
// intact deck (no SCF, to keep the table quick).
TEST(DeckLayouts, TwelveAtomsRunWholeOrStopNamingTheLines)
{
    const std::string tail = "\nbasi=sto-3g\nstop\n";
    const fs::path dir = test_directory();
    ASSERT_EQ(run_deck_in(dir, deck(benzene, 0, "", tail, false)).status, 0);
    const std::string coord = slurp(dir / "w.coord");
    ASSERT_NE(coord, "");
    check_layouts(benzene, tail, [&](const fs::path& run_dir, const RunResult&) {
        EXPECT_EQ(slurp(run_dir / "w.coord"), coord);
    });
}

// A geometry card that reads no atom lines (its molecule from the job
// files) drops those after it unless stopped.
TEST(DeckLayouts, AtomsUnderAGeometryCardThatReadsNone)
{
    const fs::path dir = test_directory();
    ASSERT_EQ(run_deck_in(dir, deck(water, 0, "", "\nbasi=sto-3g\nscf\n", false)).status, 0);
    const std::string coord = slurp(dir / "w.coord");
    const RunResult r = run_deck_in(dir, "geom\n" + water[0] + "\n" + water[1] + "\n\nbasi=sto-3g\nscf\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("The atom line on line 2 of the deck, \"o 0 0 0.1173\", comes after the geom card on line 1 "
                         "(\"geom\"), which reads no atom lines from the deck"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(dir / "w.coord"), coord);
}

// Analysis cards one after another: each prints its analysis; after a
// semi-empirical SCF the first is refused by name.
struct Analyses {
    const char* name;
    std::string cards;
    std::vector<std::string> headings; // in the report, in this order
};

void PrintTo(const Analyses& c, std::ostream* os)
{
    *os << c.name;
}

class ConsecutivePop : public testing::TestWithParam<Analyses> {};

std::string molecule()
{
    return deck(water, 0, "", "\n", false);
}

TEST_P(ConsecutivePop, EveryCardPrintsItsAnalysis)
{
    const Analyses& c = GetParam();
    const fs::path dir = test_directory();
    const RunResult r = run_deck_in(dir, molecule() + "basi=sto-3g\nscf\n" + c.cards);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    const std::string report = slurp(dir / "w.out");
    std::size_t from = 0;
    for (const std::string& heading : c.headings) {
        const std::size_t at = report.find(heading, from);
        ASSERT_NE(at, std::string::npos) << heading << " after byte " << from << "\n" << report;
        from = at + heading.size();
    }
}

TEST_P(ConsecutivePop, AfterASemiEmpiricalScfTheFirstIsRefused)
{
    const Analyses& c = GetParam();
    const fs::path dir = test_directory();
    const RunResult r = run_deck_in(dir, molecule() + "semi\n" + c.cards);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("pop after a semi-empirical SCF (Semi"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("JOB FINISHED"), std::string::npos);
}

const std::string mulliken = "---- MULLIKEN POPULATION ANALYSIS ----";
const std::string chelp = "---- CHELP charges ----";

INSTANTIATE_TEST_SUITE_P(
    Cards, ConsecutivePop,
    testing::Values(Analyses{"pop_then_chelp", "pop\npop=chelp\n", {mulliken, chelp}},
                    Analyses{"mulliken_then_chelp", "pop=mulliken\npop=chelp\n", {mulliken, chelp}},
                    Analyses{"chelp_then_pop", "pop=chelp\npop\n", {chelp, mulliken}},
                    Analyses{"pop_twice", "pop\npop pthr=0.05\n", {mulliken, mulliken}},
                    // A line of another option word continues the card.
                    Analyses{"continuation", "pop\n pthr=0.05\npop=chelp\n", {mulliken, chelp}}),
    [](const testing::TestParamInfo<Analyses>& info) { return std::string(info.param.name); });

} // namespace
