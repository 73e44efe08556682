// The card loop's pieces in process: card words and the card table, the
// handlers of the cards that need no module, the refusal of the force card
// after an unconverged SCF, the placeholder of cards whose module is not in
// this build, and the work-array area handed to a module.
#include "driver/cards.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "driver/jobsetup.hpp"
#include "scf/scf_status.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;

// Indices are one-based so that 0 can mean "no such card". The enumerators carry the same
// numbering, which is why a lookup of an enumerator's word in card_words subtracts 1. A card
// inserted in one of the two without the other shifts every later card and breaks the checks at
// the end.
TEST(CardTable, FortyTwoDistinctWordsFoundAtTheirIndex)
{
    // A set drops duplicates, so a word entered twice would leave fewer than 42 elements.
    const std::set<std::string_view> distinct(zam::card_words.begin(), zam::card_words.end());
    EXPECT_EQ(distinct.size(), 42u);
    for (std::size_t i = 0; i < zam::card_words.size(); ++i)
        EXPECT_EQ(zam::card_index(zam::card_words[i]), static_cast<int>(i) + 1) << zam::card_words[i];
    EXPECT_EQ(zam::card_index("scfx"), 0);
    EXPECT_EQ(zam::card_index("scf"), 0); // card words are blank-padded to four
    EXPECT_EQ(zam::card_index("STOP"), 0); // the loop lower-cases first
    EXPECT_EQ(static_cast<int>(zam::Card::cosm), 42);
    EXPECT_EQ(zam::card_words[static_cast<int>(zam::Card::percent_mem) - 1], "%mem");
    EXPECT_EQ(zam::card_words[static_cast<int>(zam::Card::pop_equals) - 1], "pop=");
}

// The expected word is either empty, for a line with nothing in its first 80 columns, or exactly
// four characters, lower-cased and padded with blanks.
struct WordCase {
    std::string line;
    std::string word;
};

// The brackets keep padding and the empty word visible in a failure message.
void PrintTo(const WordCase& c, std::ostream* os)
{
    *os << "[" << c.word << "]";
}

class CardWord : public testing::TestWithParam<WordCase> {};

TEST_P(CardWord, FirstFourNonBlankCharacters)
{
    // The word ends at the first blank after it: "scf   dft=b3lyp" gives "scf ", not "scfd". With
    // 78 leading blanks only "st" lies within column 80, and it is padded to "st  ".
    EXPECT_EQ(zam::card_word(GetParam().line), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(Lines, CardWord,
                         testing::Values(WordCase{"  GEOMETRY", "geom"}, WordCase{"Geom file=x.xyz", "geom"},
                                         WordCase{"scf", "scf "}, WordCase{"scf   dft=b3lyp", "scf "},
                                         WordCase{"SCFX", "scfx"}, WordCase{"pop=mulliken", "pop="},
                                         WordCase{"%MEM=100", "%mem"}, WordCase{"mp2", "mp2 "},
                                         WordCase{"", ""}, WordCase{"      ", ""},
                                         // Only the first 80 columns count.
                                         WordCase{std::string(80, ' ') + "stop", ""},
                                         WordCase{std::string(78, ' ') + "stop", "st  "}));

// A deck on the input unit and the output listing on a file, as the job
// set-up leaves them.
class Handlers : public testing::Test {
protected:
    // The handlers work on process-wide state, so each piece is put back to its initial value
    // here. The parameter tables are replaced before initvals and setival fill them; in the
    // reverse order the new entries, iout among them, would be lost.
    void SetUp() override
    {
        const char* base = std::getenv("ZAM_TEST_TMP");
        // ctest runs every test as a process of its own, side by side.
        dir = fs::path(base ? base : testing::TempDir()) / "driver" / "handlers" /
              testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::job_units() = zam::JobUnits{};
        zam::setival("iout", zam::job_units().iout);
        zam::io::open_unit(6, (dir / "out.txt").string(), zam::io::Status::Replace);
        zam::scf_status() = zam::ScfStatus{};
        zam::card_loop() = zam::CardLoop{};
    }
    // A test that never calls deck() also comes through here, so the input unit may not have been
    // opened.
    void TearDown() override
    {
        zam::io::close_unit(zam::job_units().inp);
        zam::io::close_unit(6);
    }

    // Called once before run_card, since the handlers read their card line from the input unit.
    void deck(const std::string& text)
    {
        {
            // The inner block closes the stream, so the text is completely written before the unit
            // opens the same file.
            std::ofstream out(dir / "deck.txt", std::ios::trunc);
            out << text;
        }
        zam::io::open_unit(zam::job_units().inp, (dir / "deck.txt").string(), zam::io::Status::Old);
    }

    // Unit 6 is still open at this point; without the flush, text it has buffered could be absent
    // from the file read here.
    std::string output()
    {
        zam::io::flush_unit(6);
        std::ifstream in(dir / "out.txt");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Reading on after a card shows how far its handler consumed the deck. The "<end>" marker
    // keeps the end of input apart from a blank line.
    std::string next_line()
    {
        std::string line;
        return zam::io::read_line(zam::job_units().inp, line) ? line : std::string("<end>");
    }

    fs::path dir;
};

TEST_F(Handlers, TitlPublishesItsWholeLine)
{
    // The text before the dots has 27 characters, so the line is 97 long. Its first 80 columns
    // survive, hence 53 dots in the expected title, and the stored value is filled with blanks to
    // 256. The leading blanks, the card word and the capitals are kept.
    deck("  TITL  Water optimisation " + std::string(70, '.') + "\nnext\n");
    EXPECT_EQ(zam::run_card(zam::Card::titl), zam::CardEnd::next_card);
    std::string title;
    zam::getchval("titl", title);
    const std::string line = "  TITL  Water optimisation " + std::string(53, '.');
    EXPECT_EQ(title, line + std::string(256 - line.size(), ' '));
    EXPECT_EQ(next_line(), "next");
}

TEST_F(Handlers, TextPrintsItsLineUnderABlankTitle)
{
    // Trailing blanks are dropped while the double blanks inside the line stay.
    deck("text  Result of  step 1   \nnext\n");
    EXPECT_EQ(zam::run_card(zam::Card::text), zam::CardEnd::next_card);
    EXPECT_EQ(output(), "\ntext  Result of  step 1\n");
    EXPECT_EQ(next_line(), "next");
}

TEST_F(Handlers, LineConsumingCards)
{
    deck("nbo whatever\nstop\nnext\n");
    EXPECT_EQ(zam::run_card(zam::Card::nbo), zam::CardEnd::next_card);
    EXPECT_EQ(zam::run_card(zam::Card::stop), zam::CardEnd::end_job);
    // Read after both cards, so the empty listing covers both handlers.
    EXPECT_EQ(output(), "");
}

TEST_F(Handlers, ForceCardAfterAnUnconvergedScfEndsTheJob)
{
    deck("forc\nnext\n");
    // SetUp has just reset the status, so this flag alone makes the card end the job. The refusal
    // is an ordinary end_job return with a message on the listing, not a fatal exit.
    zam::scf_status().scfnconv = 1;
    EXPECT_EQ(zam::run_card(zam::Card::forc), zam::CardEnd::end_job);
    EXPECT_EQ(output(), "DRIVER calling FORCE Module\nincomplete SCF convergence in the preceding SCF step\n");
}

using HandlersDeathTest = Handlers;

// Every card has its handler now; the fallback for a card word without one
// must still end the run through the fatal-error path, naming the card.
TEST_F(HandlersDeathTest, CardsWithoutTheirModuleStopTheRun)
{
    // EXPECT_EXIT matches its pattern against the standard error of the child process, so the
    // message has to go there and not to the listing.
    zam::set_error_unit(0);
    EXPECT_EXIT(zam::card_not_available(zam::Card::lmp2), testing::ExitedWithCode(zam::fatal_exit_status),
                "card not available in this build: lmp2\n");
}

TEST(ModuleArea, FreePartOfTheWorkArrayLeavesTheStackAsItWas)
{
    // The expected numbers rest on lcore and the allocated size both being 1000. With 10 words
    // taken, the first free one is 11, and the length is 1000 - 11 = 989, so the area ends at word
    // 999.
    zam::card_loop() = zam::CardLoop{};
    zam::card_loop().lcore = 1000;
    zam::allocmem(1000);
    zam::getmem(10);
    const zam::MemStat before = zam::memstat();
    const zam::ModuleArea area = zam::module_area();
    EXPECT_EQ(area.ifree, 11);
    EXPECT_EQ(area.length, 989);
    EXPECT_EQ(area.work.size(), 989u);
    EXPECT_EQ(area.work.data(), zam::work_span(11, 1).data());
    // Handing out the area is no allocation: the request count must stay the same.
    EXPECT_EQ(zam::memstat().requests, before.requests);

    // The two blocks are deliberately not released by the callback; run_marked has to give them
    // back and remove its own mark.
    zam::run_marked([] {
        zam::getmem(100);
        zam::getmem(200);
    });
    EXPECT_EQ(zam::memstat().requests, before.requests);
    EXPECT_EQ(zam::memstat().marks, 0);
    EXPECT_EQ(zam::memstat().top, before.top);
}

TEST(GeometryHelpers, ShiftMovesAtomsAndTheListedPrimitives)
{
    // Each atom takes five values, of which only the second to fourth are shifted; the 9s and the
    // first values must come through unchanged.
    std::vector<double> atoms{1, 0, 0, 0, 9, 6, 1, 1, 1, 9};
    std::vector<double> primitives(3 * 13, 0.0);
    // Shell 1 holds primitives 1 and 2; primitive 3 belongs to no shell.
    std::vector<std::int32_t> shells(12, 0);
    // Entries 0 and 4 of a shell bound its primitives: those after 0 up to and including 2. The
    // third primitive lies outside and must stay at zero, although the array holds it.
    shells[0] = 0;
    shells[4] = 2;
    const std::array<double, 3> shift{0.5, -1.0, 2.0};
    zam::shiftgeo(atoms, primitives, shells, shift, 2, 1);
    EXPECT_EQ(atoms, (std::vector<double>{1, 0.5, -1, 2, 9, 6, 1.5, 0, 3, 9}));
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(primitives[static_cast<std::size_t>(p * 13 + 10 + k)], p < 2 ? shift[k] : 0.0);

    std::array<double, 3> c{};
    zam::crossvec(std::array<double, 3>{1, 0, 0}, std::array<double, 3>{0, 1, 0}, c);
    EXPECT_EQ(c, (std::array<double, 3>{0, 0, 1}));
    // The result overwrites the first operand, so all components must be computed before any is
    // stored. Storing -3 into a[0] early would turn the second component from 3*4 - 1*6 = 6 into
    // 3*4 + 3*6 = 30.
    std::array<double, 3> a{1, 2, 3};
    zam::crossvec(a, std::array<double, 3>{4, 5, 6}, a);
    EXPECT_EQ(a, (std::array<double, 3>{-3, 6, -3}));
}

} // namespace
