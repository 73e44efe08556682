// Steps of the geometry card before anything is written: style words, the
// card's options and their defaults, the count of an in-deck geometry and
// the deck position it leaves, the unit and mass completion of rdstyle, and
// the order of dummy centres with the molecule boundaries.
#include "geometry/geomcard.hpp"
#include "geometry/nuclrea.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Drives the geometry reader at two depths. The GeomCard tests put a small deck on a unit and call
// single steps; read_geom_options() goes first where a card is present, since it moves the deck
// past the card to the lines that cntatoms() and rdstyle() read. The Nuclrea tests run the whole
// handler and look at what it leaves in the named parameters, the work area and the field record.
// That state is shared by the process, so SetUp prepares it anew for each test. Refused input ends
// the process and is therefore tested with EXPECT_EXIT, which runs its statement in a child
// process.
constexpr int deck_unit = 30;
// Bohr per angstrom. Tests compare with it exactly, so an input of 1.0 has to come out as this
// very number.
constexpr double angs = 1.889725991249198;

// Holds a deck open on deck_unit for as long as the object lives. There is just the one unit, so
// two decks must not overlap; the tests keep each in a block or loop body of its own. Copying is
// barred because a second destructor would close the unit again.
class Deck {
public:
    explicit Deck(const std::string& text)
    {
        const char* tmp = std::getenv("ZAM_TEST_TMP");
        const fs::path dir = fs::path(tmp ? tmp : testing::TempDir()) / "geometry_nuclrea";
        fs::create_directories(dir);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Named after the running test, so different tests do not overwrite each other's decks.
        // Several decks within one test reuse the path in turn.
        const fs::path path = dir / (std::string(info->name()) + ".deck");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the unit opens it.
        std::ofstream(path, std::ios::binary) << text;
        zam::io::open_unit(deck_unit, path.string(), zam::io::Status::Old);
    }
    Deck(const Deck&) = delete;
    Deck& operator=(const Deck&) = delete;
    ~Deck() { zam::io::close_unit(deck_unit); }
    // Consumes the line it returns, so it shows where the step under test left the deck. The end
    // of the deck gives "<eof>", which no deck here contains as a line.
    std::string next_line() const
    {
        std::string line;
        return zam::io::read_line(deck_unit, line) ? line : std::string("<eof>");
    }
};

class GeomCard : public testing::Test {
protected:
    void SetUp() override
    {
        // Runs before the settings below, which then stand on top of the initial values.
        zam::initvals();
        zam::setival("iout", 6);
        zam::setival("inp", deck_unit);
        zam::setrval("angs", angs);
    }
};

TEST_F(GeomCard, StyleWordsCountByTheirFirstFourCharacters)
{
    struct Word {
        const char* word;
        std::optional<zam::GeomStyle> style;
    };
    using S = zam::GeomStyle;
    // A style of three letters needs a blank or the end of the word as its fourth character: "pdb"
    // is known and "pdbx" is not. Longer words are cut, so "mopac" matches as "mopa" and "zmatrix"
    // as "zmat". Case does not matter, and an empty word means read.
    const std::array<Word, 14> words{{{"", S::read},
                                      {"read", S::read},
                                      {"ZAM", S::zam},
                                      {"zamx", std::nullopt},
                                      {"mopac", S::mopa},
                                      {"pdb", S::pdb},
                                      {"pdbx", std::nullopt},
                                      {"car", S::car},
                                      {"HIN", S::hin},
                                      {"mol2", std::nullopt},
                                      {"zmatrix", S::zmat},
                                      {"zmb", S::zmb},
                                      {"fix", S::fix},
                                      {"gaussian", S::gaus}}};
    for (const Word& w : words)
        EXPECT_EQ(zam::geomstyle(w.word), w.style) << w.word;
}

TEST_F(GeomCard, OptionsOfTheCardAndTheirDefaults)
{
    {
        // A bare card, so each value below is a default.
        Deck deck("geom\n");
        const zam::GeomOptions o = zam::read_geom_options(deck_unit);
        EXPECT_EQ(o.style, zam::GeomStyle::read);
        EXPECT_FALSE(o.bohr);
        EXPECT_EQ(o.sym_threshold, 0.00001);
        EXPECT_FALSE(o.file.has_value());
        EXPECT_EQ(o.charge, 0.0);
        EXPECT_FALSE(o.charge_given);
        EXPECT_EQ(o.multiplicity, 1);
        EXPECT_EQ(o.print_level, 2);
        EXPECT_EQ(o.dist_print_thresh, 0.0);
        EXPECT_FALSE(o.field_given);
    }
    {
        // The card names two styles, pdb behind the keyword and zam behind styl, and zam is the
        // one that counts.
        Deck deck("GEOMETRY=pdb styl=zam file=dir/w.xyz bohr symm=0.001 char=-1 mult=3 prin=4 dist=2.5 "
                  "fiel=0.01,0,-0.02 noor nocm axes d2hs geop\n");
        const zam::GeomOptions o = zam::read_geom_options(deck_unit);
        EXPECT_EQ(o.style, zam::GeomStyle::zam);
        EXPECT_TRUE(o.bohr);
        EXPECT_EQ(o.sym_threshold, 0.001);
        EXPECT_EQ(o.file, "dir/w.xyz");
        EXPECT_EQ(o.charge, -1.0);
        EXPECT_EQ(o.multiplicity, 3);
        EXPECT_EQ(o.print_level, 4);
        EXPECT_EQ(o.dist_print_thresh, 2.5);
        EXPECT_TRUE(o.field_given);
        EXPECT_EQ(o.field, (std::array<double, 3>{0.01, 0.0, -0.02}));
        EXPECT_TRUE(o.noorient && o.nocms && o.axes && o.d2hs && o.geop);
    }
    // Giving dist without a value, or with 0, selects 4.0. That differs from leaving the word out,
    // which keeps the threshold at 0.0 as in the first block.
    for (const char* dist : {"dist", "dist=0"}) {
        Deck deck(std::string("geom=zam ") + dist + "\n");
        EXPECT_EQ(zam::read_geom_options(deck_unit).dist_print_thresh, 4.0) << dist;
    }
    {
        Deck deck("nucl=car\n");
        EXPECT_EQ(zam::read_geom_options(deck_unit).style, zam::GeomStyle::car);
    }
    // The deck is created inside the statement, so the child process opens it itself and the unit
    // in the parent stays untouched.
    EXPECT_EXIT(
        {
            Deck deck("geom=pdbx\n");
            zam::read_geom_options(deck_unit);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "Unknown input style for geometry in <nuclrea>");
}

TEST_F(GeomCard, InDeckGeometryIsCountedUpToItsTerminatorAndTheDeckRestored)
{
    struct Count {
        const char* lines;
        std::int64_t count;
    };
    // The count is one of lines, not of atoms: in the second deck the blank line and "stop" count
    // as well, giving 4, and in the last one "$coord" and "$end" do, giving 3. A following card in
    // the first place gives 0.
    const std::array<Count, 4> counts{{{"O 0 0 0\nH 0 0 1\nH 0 1 0\nbasis=sto-3g\n", 3},
                                       {"O 0 0 0\n\nstop\nH 0 0 0\nscf \n", 4},
                                       {"opti\n", 0},
                                       {"$coord\nO 0 0 0\n$end\nsemi\n", 3}}};
    for (const Count& c : counts) {
        SCOPED_TRACE(c.lines);
        // Options on a second line of the card: the count starts behind them.
        Deck deck(std::string("geom=zam\nsymm=0 nocm\n") + c.lines);
        zam::read_geom_options(deck_unit);
        EXPECT_EQ(zam::cntatoms(deck_unit, zam::GeomStyle::zam), c.count);
        std::string first(c.lines);
        // The line read next must be the first geometry line again, since the geometry is still to
        // be read after the counting.
        EXPECT_EQ(deck.next_line(), first.substr(0, first.find('\n')));
    }
    Deck other("geom=pdb\nATOM\n");
    // This style is not counted in the deck: the result is 2000 although there are only two lines
    // and no terminator.
    EXPECT_EQ(zam::cntatoms(deck_unit, zam::GeomStyle::pdb), 2000);
}

TEST_F(GeomCard, InDeckGeometryWithoutTerminatorIsRefused)
{
    // Only the cards that may follow a geometry end it, in columns 1-4.
    for (const char* lines : {"O 0 0 0\nstop\n", "O 0 0 0\n  basis\n"}) {
        SCOPED_TRACE(lines);
        EXPECT_EXIT(
            {
                Deck deck(lines);
                zam::cntatoms(deck_unit, zam::GeomStyle::fix);
            },
            testing::ExitedWithCode(zam::fatal_exit_status), "Problems determining number of atoms - check your input");
    }
}

TEST_F(GeomCard, RdstyleConvertsToBohrAndGivesForeignCentresTableMasses)
{
    {
        // Three text lines precede the atoms in this style. The O without numbers sits at the
        // origin and "H 1.0" is a distance from it, laid along z, so z of centre 2 becomes 1.0
        // times the conversion factor.
        Deck deck("geom=mopa\nkeywords\ntitle\ncomment\nO\nH 1.0\n\n");
        zam::read_geom_options(deck_unit);
        zam::CentreList centres;
        EXPECT_EQ(zam::rdstyle(deck_unit, zam::GeomStyle::mopa, centres, false, 2), 2);
        EXPECT_EQ(centres.table().xyz(2)[2], angs);
        EXPECT_EQ(centres.masses(), (std::vector<double>{15.9994, 1.00794}));
        // Boundaries start with 0 and then give the last centre of each molecule, so {0, 2} is one
        // molecule of two centres.
        EXPECT_EQ(centres.boundaries(), (std::vector<std::int64_t>{0, 2}));
    }
    {
        Deck deck("geom=zam bohr\nC 0 0 1.5 6.0\nH 0 0 2.5\n\n");
        // Called for its effect on the deck position; its result is dropped, and style and unit
        // are passed to rdstyle by hand.
        zam::read_geom_options(deck_unit);
        zam::CentreList centres;
        EXPECT_EQ(zam::rdstyle(deck_unit, zam::GeomStyle::zam, centres, true, 2), 2);
        // With the bohr flag set the 1.5 passes through unscaled.
        EXPECT_EQ(centres.table().xyz(1)[2], 1.5);
        // The own style keeps its masses: none given with a charge.
        EXPECT_EQ(centres.masses(), (std::vector<double>{0.0, 1.00794}));
    }
    {
        // Fixed columns: name in 3-10, charge and x, y, z in fields of 10.
        Deck deck("geom=fix\nn=O1      "
                  "       8.0       0.0       0.0       1.0\n"
                  "n=Q1      "
                  "      -1.0       2.0       0.0       0.0\n"
                  "basis\n");
        zam::read_geom_options(deck_unit);
        zam::CentreList centres;
        EXPECT_EQ(zam::rdstyle(deck_unit, zam::GeomStyle::fix, centres, false, 2), 2);
        EXPECT_EQ(centres.table().xyz(1)[2], angs);
        // Names are stored in lower case and padded with blanks to eight characters.
        EXPECT_EQ(centres.table().name(2), "q1      ");
        // A point charge of any sign weighs nothing.
        EXPECT_EQ(centres.masses(), (std::vector<double>{15.9994, 0.0}));
        // The line that ended the geometry is left unread, so the next card is still there for its
        // own reader.
        EXPECT_EQ(deck.next_line(), "basis");
    }
    // 1e308 is a valid double, but times 1.89 it exceeds the largest one, about 1.8e308. The
    // coordinate therefore overflows only in the conversion to bohr, and has to be refused there.
    EXPECT_EXIT(
        {
            Deck deck("geom=zam\nH 0 0 1e308\n\n");
            zam::read_geom_options(deck_unit);
            zam::CentreList centres;
            zam::rdstyle(deck_unit, zam::GeomStyle::zam, centres, false, 2);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "Problems reading geometry - check your input");
}

TEST_F(GeomCard, DummyNames)
{
    // The element symbol xe is the exception among names in x, with or without a number. A single
    // d is no dummy, and bq is none although it contains a q.
    for (const char* name : {"x", "x1", "xx", "du", "du3", "q", "q2"})
        EXPECT_TRUE(zam::isdummy(name)) << name;
    for (const char* name : {"xe", "xe1", "d", "h", "c1", "bq"})
        EXPECT_FALSE(zam::isdummy(name)) << name;
}

TEST_F(GeomCard, DummyCentresGoLastChargedFirstEachInInputOrder)
{
    // Each x coordinate is the place in the input, 1 to 7, so the x values after sorting spell out
    // the permutation: {2, 5, 6, 3, 7, 1, 4}. The dummies are spread over both molecules and mixed
    // with real atoms.
    zam::CentreList centres;
    centres.add(0.0, 1, 0, 0, "x1");
    centres.add(8.0, 2, 0, 0, "o");
    centres.add(-1.0, 3, 0, 0, "q1");
    centres.add(0.0, 4, 0, 0, "du");
    centres.add(1.0, 5, 0, 0, "h", 1.5);
    centres.close_molecule();
    centres.add(54.0, 6, 0, 0, "xe");
    centres.add(0.5, 7, 0, 0, "q2");
    centres.close_molecule();
    const zam::DummyCounts counts = zam::sortdummies(centres);
    EXPECT_EQ(counts.ndum1, 2);
    EXPECT_EQ(counts.ndum2, 2);
    const std::vector<std::string> names{"o", "h", "xe", "q1", "q2", "x1", "du"};
    const std::vector<double> x{2, 5, 6, 3, 7, 1, 4};
    ASSERT_EQ(centres.count(), 7);
    for (std::size_t k = 0; k < names.size(); ++k) {
        // The table holds names padded to eight characters, so the short ones are padded before
        // comparing.
        std::string name = names[k];
        name.resize(8, ' ');
        EXPECT_EQ(centres.table().name(static_cast<std::int64_t>(k + 1)), name);
        EXPECT_EQ(centres.table().xyz(static_cast<std::int64_t>(k + 1))[0], x[k]);
    }
    // The mass given for h travels with it from place 5 to place 2.
    EXPECT_EQ(centres.masses()[1], 1.5);
    // Molecule 1 keeps its real atoms o and h; xe starts molecule 2, which
    // the dummies join at the end.
    EXPECT_EQ(centres.boundaries(), (std::vector<std::int64_t>{0, 2, 7}));

    // Without dummies the counts are zero and no centre is lost.
    zam::CentreList plain;
    plain.add(1.0, 0, 0, 0, "h");
    plain.add(1.0, 0, 0, 1, "h");
    plain.close_molecule();
    const zam::DummyCounts none = zam::sortdummies(plain);
    EXPECT_EQ(none.ndum1 + none.ndum2, 0);
    EXPECT_EQ(plain.count(), 2);
}

// The card handler in the process: what later cards find in the named
// parameters, the permanent blocks and the field area.
class Nuclrea : public testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("ZAM_TEST_TMP");
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(tmp ? tmp : testing::TempDir()) / "geometry_nuclrea_card" / info->name();
        // Clears what an earlier run left, so a test sees only files of its own.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Remembered for TearDown. The working directory belongs to the whole process, and the job
        // name "w" set below is relative to it.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::setjobnam("w");
        // Every test starts a run of its own: no molecule of an earlier one.
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::setival("accu", 15);
        zam::defparms();
        zam::setconst();
        zam::setival("inp", deck_unit);
        // Report output goes to a unit of its own, separate from the deck, and ends up in w.out.
        zam::setival("iout", report_unit);
        zam::setival("icond", report_unit);
        zam::io::open_unit(report_unit, (dir_ / "w.out").string(), zam::io::Status::Replace);
        // The blocks behind "inuc" and "mass" live in this work area, so it has to exist before a
        // card runs. TearDown gives it back, after which offsets from the test mean nothing.
        zam::allocmem(100000);
    }

    void TearDown() override
    {
        zam::io::close_unit(report_unit);
        zam::freework();
        fs::current_path(old_cwd_);
    }

    // Runs the card handler on a deck of the card line and geometry lines.
    void card(const std::string& deck)
    {
        std::ofstream(dir_ / "w.deck", std::ios::binary) << deck;
        zam::io::open_unit(deck_unit, (dir_ / "w.deck").string(), zam::io::Status::Old);
        // The unit is closed right after the handler, so that a test can run several cards in a
        // row on the same unit and file.
        zam::nuclrea(deck_unit, true);
        zam::io::close_unit(deck_unit);
    }

    static int named(const char* name) { return zam::igetival(name); }
    static double real(const char* name) { return zam::rgetrval(name); }

    static constexpr int report_unit = 49;
    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(Nuclrea, PublishesTheMoleculeForLaterCards)
{
    // The input order x, O, q, H, H becomes o, h, h, q, x: real atoms first, then the charged
    // dummy, then the uncharged one. "na" counts all five.
    card("geom=zam symm=0 nocm prin=0\nx 0 0 5\nO 0 0 0\nq 2 0 0 -0.5\nH 0 0.757 0.587\nH 0 -0.757 0.587\n\nscf\n");
    EXPECT_EQ(named("na"), 5);
    EXPECT_EQ(named("ndum1"), 1);
    EXPECT_EQ(named("ndum2"), 1);
    EXPECT_EQ(named("ndum"), 2);
    EXPECT_EQ(named("NMol"), 1);
    // Ten electrons in a singlet are published as NAlpha 5 and NBeta 0. The -0.5 of the point
    // charge enters neither the charge nor the electrons.
    EXPECT_EQ(named("NAlpha"), 5);
    EXPECT_EQ(named("NBeta"), 0);
    EXPECT_EQ(named("Multip"), 1);
    EXPECT_EQ(named("field"), 0);
    EXPECT_EQ(real("charge"), 0.0);
    // Real atoms only: charges 8 + 1 + 1; masses 15.9994 + 2 x 1.00794;
    // minus the sum of Z (Z - 0.6)(0.038 Z + 1): 77.1968 + 2 x 0.4152.
    EXPECT_DOUBLE_EQ(real("qtot"), 10.0);
    EXPECT_DOUBLE_EQ(real("weig"), 15.9994 + 2 * 1.00794);
    EXPECT_NEAR(real("eapr"), -78.0272, 1e-12);
    int bohr = 0;
    zam::tstival("bohr", bohr);
    EXPECT_EQ(bohr, 0);

    const zam::NucTable nuc = zam::nuctable(5);
    const std::array<const char*, 5> names{"o", "h", "h", "q", "x"};
    for (std::int64_t k = 1; k <= 5; ++k) {
        std::string name = names[static_cast<std::size_t>(k - 1)];
        name.resize(8, ' ');
        EXPECT_EQ(nuc.name(k), name);
    }
    // Centres count from 1, so this is y of the first hydrogen. With symm=0 and nocm the molecule
    // stays where the input put it, and the unit conversion is the sole change.
    EXPECT_EQ(nuc.xyz(2)[1], 0.757 * zam::rgetrval("angs"));
    // "mass" holds a position in the work area, not a mass; work_span turns it into a view of five
    // values, in the sorted order of the centres.
    const std::span<double> masses = zam::work_span(named("mass"), 5);
    EXPECT_EQ(std::vector<double>(masses.begin(), masses.end()),
              (std::vector<double>{15.9994, 1.00794, 1.00794, 0.0, 0.0}));
}

TEST_F(Nuclrea, LaterCardsReuseOrRenewThePermanentBlocks)
{
    card("geom=zam bohr symm=0 nocm prin=0\nH 0 0 0\nH 0 0 1.4\n\nscf\n");
    EXPECT_EQ(named("bohr"), 1);
    // Kept to tell later whether a card took new blocks or reused these.
    const int first_inuc = named("inuc");
    const int first_mass = named("mass");
    ASSERT_EQ(zam::nuctable(2).xyz(2)[2], 1.4);
    // Something else on the stack above the blocks, as later cards leave it.
    zam::getmem(7);

    // Five centres do not fit the blocks made for two, so both positions must change.
    card("geom=zam bohr symm=0 nocm prin=0\nC 0 0 0\nH 1 1 1\nH -1 -1 1\nH -1 1 -1\nH 1 -1 -1\n\nscf\n");
    EXPECT_EQ(named("na"), 5);
    EXPECT_NE(named("inuc"), first_inuc);
    EXPECT_NE(named("mass"), first_mass);
    const zam::NucTable five = zam::nuctable(5);
    EXPECT_EQ(five.charge(1), 6.0);
    EXPECT_EQ(five.xyz(5), (std::array<double, 3>{1.0, -1.0, -1.0}));
    EXPECT_EQ(zam::work_span(named("mass"), 5)[0], 12.01115);
    // The blocks of the first card are left alone.
    EXPECT_EQ(zam::NucTable(zam::work_span(first_inuc, 10)).xyz(2)[2], 1.4);

    const int second_inuc = named("inuc");
    // One centre fits the block made for five, so its position stays and only the content is
    // replaced.
    card("geom=zam bohr symm=0 nocm prin=0\nHe 0 0 0\n\nscf\n");
    EXPECT_EQ(named("na"), 1);
    EXPECT_EQ(named("inuc"), second_inuc);
    EXPECT_EQ(zam::nuctable(1).charge(1), 2.0);
}

TEST_F(Nuclrea, FieldOfTheCardIsSwitchedOnAndKeptAfterwards)
{
    card("geom=zam symm=0 nocm prin=0\nHe 0 0 0\n\nscf\n");
    EXPECT_EQ(named("field"), 0);
    card("geom=zam symm=0 nocm prin=0 fiel=0.01,0.0,-0.02\nHe 0 0 0\n\nscf\n");
    EXPECT_EQ(named("field"), 1);
    EXPECT_EQ(real("fieldX"), 0.01);
    EXPECT_EQ(real("fieldZ"), -0.02);
    EXPECT_EQ(zam::extfld().field_switch, 1.1);
    EXPECT_EQ(zam::extfld().gradient_switch, 0.0);
    EXPECT_EQ(zam::extfld().field, (std::array<double, 3>{0.01, 0.0, -0.02}));
    // A card without fiel does not switch the field off: the 1 from the card before it remains.
    card("geom=zam symm=0 nocm prin=0\nHe 0 0 0\n\nscf\n");
    EXPECT_EQ(named("field"), 1);
}

TEST_F(Nuclrea, FieldTurnsWithTheMolecule)
{
    // Water in a general orientation, the field along H1 -> H2; axes and
    // d2hs turn the molecule, and the field must keep its direction in it.
    card("geom=zam prin=0 axes d2hs fiel=-0.006,0.008,0.0\n"
         "O 0.1 0.2 0.3\nH 0.85 0.65 0.3\nH 0.25 1.1 0.45\n\nscf\n");
    const zam::NucTable nuc = zam::nuctable(3);
    // The hydrogens keep their input order, so centres 2 and 3 are H1 and H2, and hh points the
    // same way as in the input.
    const std::array<double, 3> h1 = nuc.xyz(2);
    const std::array<double, 3> h2 = nuc.xyz(3);
    std::array<double, 3> hh{h2[0] - h1[0], h2[1] - h1[1], h2[2] - h1[2]};
    const std::array<double, 3> f = zam::extfld().field;
    // The input bond is (-0.6, 0.45, 0.15) in angstrom. Turning must not change its length, so
    // only the unit factor is applied.
    const double input_hh = std::sqrt(0.6 * 0.6 + 0.45 * 0.45 + 0.15 * 0.15) * zam::rgetrval("angs");
    const double length = std::sqrt(hh[0] * hh[0] + hh[1] * hh[1] + hh[2] * hh[2]);
    EXPECT_NEAR(length, input_hh, 1e-9);
    // 0.01 is the length of the field, from 0.006 and 0.008. An angle between two vectors survives
    // only if both are turned alike, so a field left in its input direction would change this
    // cosine.
    const double cosine = (f[0] * hh[0] + f[1] * hh[1] + f[2] * hh[2]) / (0.01 * length);
    // The input field is not exactly along H1 -> H2: compare with its
    // angle to the input bond.
    const double input_cosine =
        (-0.006 * -0.6 + 0.008 * 0.45) / (0.01 * std::sqrt(0.6 * 0.6 + 0.45 * 0.45 + 0.15 * 0.15));
    // The input value is 0.0072 / (0.01 * 0.7649), about 0.941.
    EXPECT_NEAR(cosine, input_cosine, 1e-12);
    EXPECT_NEAR(std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]), 0.01, 1e-15);
}

} // namespace
