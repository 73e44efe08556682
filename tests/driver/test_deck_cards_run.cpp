// Every card's result is reached or refused: the deck faults that used to
// end 0 with a card skipped under a warning, or with a message that did
// not name the cause, stop with the line, the option and the range; and
// the old decks' form-feed lines and end-of-file byte read as they did.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string atoms = " o 0 0 0\n"
                          " h 0 0.757 0.587\n"
                          " h 0 -0.757 0.587\n";
const std::string water = "geom=zam\n" + atoms + "\n";
const std::string water_scf = water + "basi=sto-3g\nscf\n";

struct Stop {
    const char* name;
    std::string deck;
    std::vector<std::string> texts; // each on the terminal and in the report
    bool before_work = true;        // no SCF ran
};

void PrintTo(const Stop& c, std::ostream* os)
{
    *os << c.name;
}

class DeckStops : public testing::TestWithParam<Stop> {};

TEST_P(DeckStops, NameTheCauseAndExitNonZero)
{
    const Stop& c = GetParam();
    const fs::path dir = test_directory();
    const RunResult r = run_deck_in(dir, c.deck);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ZAM Fatal Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("JOB FINISHED"), std::string::npos) << r.out;
    const std::string report = slurp(dir / "w.out");
    for (const std::string& text : c.texts) {
        EXPECT_NE(r.err.find(text), std::string::npos) << text << "\nnot in\n" << r.err;
        EXPECT_NE(report.find(text), std::string::npos) << text;
    }
    if (c.before_work) {
        EXPECT_EQ(report.find("Total Energy"), std::string::npos) << report;
        EXPECT_FALSE(fs::exists(dir / "w.mos"));
    }
}

// 1. A text or titl line among the atom lines ends the geometry there: the
// atoms after it would be read as unknown cards.
INSTANTIATE_TEST_SUITE_P(
    CutGeometry, DeckStops,
    testing::Values(
        Stop{"text_after_o",
             "geom=zam\n o 0 0 0\ntext after the oxygen\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\nbasi=sto-3g\nscf\n",
             {"The atom line on line 4 of the deck, \"h 0 0.757 0.587\", comes after the geometry of the geom card "
              "on line 1 has ended at the text card on line 3 (\"text after the oxygen\")",
              "move the text card of line 3 out of the atom lines"}},
        // Comment lines count as the chemist wrote them; two titl lines.
        Stop{"titl_lines_and_comment",
             "! water\ngeom=zam\n o 0 0 0\n h 0 0.757 0.587\ntitl one\ntitl two\n h 0 -0.757 0.587\n\nbasi=sto-3g\n"
             "scf\n",
             {"The atom line on line 7 of the deck, \"h 0 -0.757 0.587\"", "at the titl card on line 5"}}),
    [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// 2. A word one letter from a card name: changed, missing, extra or
// exchanged letters.
INSTANTIATE_TEST_SUITE_P(
    MisspeltCards, DeckStops,
    testing::Values(Stop{"exchanged", water_scf + "froc\n",
                         {"The deck line on line 8, \"froc\", begins with froc, which is no card but a letter from "
                          "the card forc",
                          "correct the card word on line 8 to forc"}},
                    Stop{"extra", water + "basi=sto-3g\nscff\n", {"begins with scff", "the card scf"}},
                    Stop{"missing", water + "basi=sto-3g\nsf\n", {"begins with sf", "the card scf"}},
                    Stop{"changed_basis", water + "bais=6-31g*\nscf\n",
                         {"The deck line on line 6, \"bais=6-31g*\", begins with bais", "the card basi"}},
                    // Right under the atoms, where the geometry reader
                    // would take it for one.
                    Stop{"under_the_atoms", "geom=zam\n" + atoms + "bais=6-31g*\nscf\n",
                         {"The deck line on line 5, \"bais=6-31g*\", begins with bais", "the card basi"}},
                    // Inside a loop, before its first pass.
                    Stop{"in_a_loop", water_scf + "opti\nscf\nforc\njupm\njump\n",
                         {"begins with jupm", "the card jump"}},
                    // Two cards one letter away.
                    Stop{"two_cards", water_scf + "pol\n", {"the card pop or pola"}}),
    [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// 3. A $fix line of an opti card with its number or letters out of the
// columns the optimiser reads: an atom left free, or a stop in the first
// pass that names only the <opt> file.
INSTANTIATE_TEST_SUITE_P(
    FixLines, DeckStops,
    testing::Values(
        Stop{"number_in_the_letter_columns", water_scf + "opti\n$fix\n1 XYZ\n$endfix\nscf\nforc\njump\n",
             {"The $fix line on line 10 of the deck, \"1 XYZ\", is no fixed-atom line the optimiser reads: the atom "
              "number goes in columns 1 to 4 and the capital letters X, Y and Z of the fixed coordinates in "
              "columns 7 to 9",
              "\"   1  XYZ\" fixes atom 1"}},
        Stop{"letter_in_column_5", water_scf + "opti\n$fix\n   1 XYZ\n$endfix\nscf\nforc\njump\n",
             {"The $fix line on line 10 of the deck, \"   1 XYZ\""}},
        Stop{"letter_past_column_9", water_scf + "opti\n$fix\n   2  X\n   1  X Y Z\n$endfix\nscf\nforc\njump\n",
             {"The $fix line on line 11 of the deck, \"   1  X Y Z\""}},
        Stop{"lower_case", water_scf + "opti coor=cart\n$fix\n   1  xyz\n$endfix\nscf\nforc\njump\n",
             {"The $fix line on line 10 of the deck, \"   1  xyz\""}}),
    [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// 4. Messages that name the cause.
INSTANTIATE_TEST_SUITE_P(
    NamedCauses, DeckStops,
    testing::Values(
        Stop{"hydrogens_a_tenth_apart", "geom=zam\nh 0 0 0\nh 0 0 0.1\n\nbasi=sto-3g\nscf\n",
             {"Atoms 1 (h) and 2 (h) are  1.000E-01 Angstrom apart, closer than 0.25 Angstrom"}},
        Stop{"charge_line", "geom=zam\n0 1\n" + atoms + "\nbasi=sto-3g\nscf\n",
             {"the geometry line \"0 1\" (centre 1) is no atom line",
              "charge and multiplicity go on the geometry card as char= and mult="}},
        Stop{"value_after_a_blank", water + "basis 6-31g*\nscf\n",
             {"wrong keyword= 6-31", "Write the value after the option with = and no blank: basi=6-31g*"}}),
    [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// 5. Values an option cannot hold or mean: option, line and range named.
INSTANTIATE_TEST_SUITE_P(
    OptionValues, DeckStops,
    testing::Values(
        Stop{"nmr_iter_past_4_bytes", water_scf + "nmr iter=99999999999\n",
             {"nmr iter=99999999999 is out of range: iter takes a 4-byte integer, -2147483648 to 2147483647",
              "Change iter=99999999999 in the deck line \"nmr iter=99999999999\" to a value in that range"},
             false},
        Stop{"semi_iter_past_4_bytes", water + "semi iter=4294967297\n",
             {"semi iter=4294967297 is out of range: iter takes a 4-byte integer",
              "in the deck line \"semi iter=4294967297\""}},
        Stop{"pola_rese_past_4_bytes", water_scf + "pola rese=-2147483649\n",
             {"pola rese=-2147483649 is out of range", "in the deck line \"pola rese=-2147483649\""}, false},
        Stop{"pop_word_list", water_scf + "pop=chelp,xyz\n",
             {"pop pop=chelp,xyz is a list where pop takes one word: pop takes standard",
              "in the deck line \"pop=chelp,xyz\""},
             false},
        Stop{"pop_two_methods", water_scf + "pop=full,chelp\n", {"pop pop=full,chelp is a list"}, false},
        Stop{"scf_diis_negative", water + "basi=sto-3g\nscf diis=-1\n",
             {"scf option diis out of range", "Change diis=-1 in the deck line \"scf diis=-1\" to a value in 0 to "
                                              "1000000"},
             false},
        Stop{"scf_gapm_negative", water + "basi=sto-3g\nscf gapm=-0.5\n",
             {"scf option gapm out of range", "\"scf gapm=-0.5\" to a value in 0 to 1000000"}, false},
        Stop{"geom_dist_negative", "geom=zam dist=-1\n" + atoms + "\nbasi=sto-3g\nscf\n",
             {"geom dist=-1 is out of range: the distance table's length must not be negative",
              "in the deck line \"geom=zam dist=-1\""}},
        Stop{"freq_lowf_negative", water_scf + "hess\nfreq lowf=-1\n",
             {"freq lowf=-1 is out of range: the frequency cut-off must lie in 0 to 100000",
              "in the deck line \"freq lowf=-1\""},
             false},
        Stop{"geom_char_fraction", "geom=zam char=1.5\n" + atoms + "\nbasi=sto-3g\nscf\n",
             {"Requested Charge Results in non-integer number of electrons: char=1.5 leaves 8.5 electrons",
              "Change char=1.5 in the deck line \"geom=zam char=1.5\""}},
        // Charges and multiplicities no molecule has: the values and the
        // deck line under the message.
        Stop{"geom_char_past_any_molecule", "geom=zam char=99999999999\n" + atoms + "\nbasi=sto-3g\nscf\n",
             {"Requested Charge/Multiplicity Impossible in this Molecule",
              "Change char=99999999999 in the deck line \"geom=zam char=99999999999\" to the charge of the "
              "molecule (char=99999999999 leaves -99999999989 electrons)"}},
        Stop{"geom_char_minus_1e300", "geom=zam char=-1e300\n" + atoms + "\nbasi=sto-3g\nscf\n",
             {"Change char=-1e+300 in the deck line \"geom=zam char=-1e300\" to the charge of the molecule "
              "(char=-1e+300 leaves 1e+300 electrons)"}},
        Stop{"geom_mult_largest", "geom=zam mult=2147483647\n" + atoms + "\nbasi=sto-3g\nscf\n",
             {"Requested Charge/Multiplicity Impossible in this Molecule",
              "The molecule has 10 electrons: give the geometry card an odd (1, 3, ...) mult= (and char= if it is "
              "an ion); force-field runs need one too (char=0 mult=2147483647 now, from the deck line "
              "\"geom=zam mult=2147483647\")"}},
        Stop{"geom_char_for_odd_electrons", "geom=zam char=1\n" + atoms + "\nbasi=sto-3g\nscf\n",
             {"(char=1 mult=1 now, from the deck line \"geom=zam char=1\")"}}),
    [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// What must still run: words that are no card and no letter from one, data
// lines, the range edges, and the old decks' page breaks and end byte give
// the energy of the same deck without them.
double energy_of(const RunResult& r)
{
    const std::size_t at = r.out.find("RHF energy ");
    return at == std::string::npos ? 0.0 : std::stod(r.out.substr(at + 11));
}

TEST(DeckCards, DecksThatRunKeepTheirResult)
{
    const fs::path dir = test_directory();
    const RunResult plain = run_deck_in(dir, water_scf);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const double energy = energy_of(plain);
    ASSERT_LT(energy, -74.0) << plain.out;
    struct Case {
        const char* name;
        std::string deck;
        std::string warning; // on the terminal, or empty
        double tolerance = 1e-9;
    };
    const Case cases[] = {
        {"unknown_word", "blah\n" + water_scf, "WARNING: unidentified input card: blah"},
        {"form_feed_lines", "\f\n" + water + "\f\nbasi=sto-3g\n\f \f\nscf\n", ""},
        {"dos_end_byte", water_scf + "stop\r\n\x1a", ""},
        {"dos_end_byte_in_the_last_line", water_scf + "\x1a\r\n", ""},
        // Another path to the same minimum: the SCF's threshold apart.
        {"option_edges", water + "basi=sto-3g\nscf iter=1000000 diis=0 gapm=0\n", "", 1e-7},
        {"text_after_the_geometry", water + "text the atoms are above\nbasi=sto-3g\nscf\n", ""},
        // A continuation line of the card before: core is an option, one
        // letter from corr.
        {"continuation_line", water + "basi=sto-3g\nscf\ncore=-3.0\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_deck_in(dir, c.deck);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(energy_of(r), energy, c.tolerance) << r.out;
        if (c.warning.empty())
            EXPECT_EQ(r.err, "") << r.err;
        else
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
}

// A ^Z with cards after it would drop them unseen: refused naming its line.
TEST(DeckCards, AnEndByteBeforeCardsIsRefused)
{
    const fs::path dir = test_directory();
    const RunResult r = run_deck_in(dir, water_scf + "\x1a" + "forc\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Line 8 of the input deck w.inp holds a DOS end-of-file byte (^Z, 0x1A) with text after it"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "w.coord"));
}

// An SCF stopped at a small iter= names a larger one first.
TEST(DeckCards, AnScfAtItsCycleLimitNamesALargerIter)
{
    const fs::path dir = test_directory();
    const RunResult r = run_deck_in(dir, water + "basi=6-31g*\ngues=core\nscf iter=3\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("The SCF did not converge: give a larger iter= on the scf card (it stopped at its limit of "
                         "3 cycles)"),
              std::string::npos)
        << r.err;
}

// The built-in 6-31G silicon is the program's own set: a run that uses it
// says so, naming the atoms and the label that takes the common set; a
// basis of another family says nothing.
TEST(DeckCards, TheOwnSiliconIsNamedInTheReport)
{
    const std::string silane = "geom=zam\nSi 0 0 0\nH 0.8544 0.8544 0.8544\nH -0.8544 -0.8544 0.8544\n"
                               "H -0.8544 0.8544 -0.8544\nH 0.8544 -0.8544 -0.8544\n\n";
    const fs::path dir = test_directory();
    for (const char* basis : {"6-31g", "6-31g*", "sto-3g"}) {
        SCOPED_TRACE(basis);
        const RunResult r = run_deck_in(dir, silane + "basi=" + basis + "\nstop\n");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string report = slurp(dir / "w.out");
        const std::string line = std::string(" Silicon in the built-in ") + basis +
                                 " is the program's own set, not the 6-31G silicon of Francl et al. (1982) that "
                                 "psi4-data holds: atom 1 (si) takes it. For the common set label the silicon atoms "
                                 "Sia (a label of their own) and give their shells after basi=" + basis + " next";
        if (std::string(basis) == "sto-3g")
            EXPECT_EQ(report.find(" Silicon in the built-in"), std::string::npos) << report;
        else
            EXPECT_NE(report.find(line), std::string::npos) << report;
    }
}

} // namespace
