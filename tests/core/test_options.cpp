// Card option readers (readopt, readop1 and the route-line reader readop2)
// on a table of small decks: values by type, case and
// truncation of keywords, continuation lines, the deck position left for the
// card loop, warnings, and the fatal paths; and the word readers on single
// lines.
#include "core/options.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The readers are handed a unit number and not a stream, so the fixture opens each deck under this
// number and `read` passes the same one on.
constexpr int deck_unit = 21;
constexpr int report_unit = 23;

// The option table of every deck below: one option of each kind.
constexpr std::array<std::string_view, 10> words{"iter", "prin", "thre", "basi", "pola",
                                                 "dist", "conv", "name", "odd ", "mp2"};
// Codes pair with `words` by position. As the tables show, 0 is a switch, 1 to 3 take that many
// integers, 11 and 12 take one or two reals, and 21 takes a text. Code 5 is one the readers refuse
// once it has a value, and 30 stands for a code that leaves the value arrays alone. Adding an
// option means extending both arrays together, and inserting one before the end shifts the option
// numbers in the expected warnings.
constexpr std::array<int, 10> types{1, 0, 11, 21, 3, 12, 2, 21, 5, 30};
constexpr std::int64_t noptions = static_cast<std::int64_t>(words.size());

// What the caller put into the value arrays before the call.
constexpr std::int64_t int_before = 99;
// Like the integer marker, this must differ from the results a deck is expected to give, or an
// overwritten slot would look untouched. 9.5 is exact in binary, so it can be compared with plain
// equality.
constexpr double real_before = 9.5;
// The short length matters too: a text the reader has set comes back 256 characters long, so this
// value cannot be mistaken for one.
const std::string text_before = "untouched";

// Returns the whole file unchanged; binary mode keeps line ends as written, since the warnings are
// compared character for character.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Finds an option by prefix, so "odd" matches the blank-padded table entry "odd " and gives 8. The
// result is zero-based, whereas the readers' warnings count options from one.
std::int64_t option_index(std::string_view word)
{
    for (std::int64_t m = 0; m < noptions; ++m)
        if (words[m].substr(0, word.size()) == word)
            return m;
    // An unknown word is a mistake in a test table. The failure is recorded and index 0 returned,
    // so that the caller's array accesses stay in range while the test goes on to report it.
    ADD_FAILURE() << "no option " << word;
    return 0;
}

// Removes the blank padding at the end only; leading blanks stay and would show up as a
// difference.
std::string trim(const std::string& text)
{
    // For an all-blank text the search returns npos, and adding 1 wraps it to 0, which gives the
    // empty string. For "5   " the last non-blank is at 0, so one character is kept.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Output arrays for one call, filled with markers so that a test can tell a slot the reader wrote
// from one it left alone. Each option owns three consecutive number slots, starting at 3 * m:
// pola, index 4, has slots 12 to 14. Texts and flags have one entry per option.
struct Values {
    std::vector<std::int64_t> ival = std::vector<std::int64_t>(3 * noptions, int_before);
    std::vector<double> rval = std::vector<double>(3 * noptions, real_before);
    std::vector<std::string> cval = std::vector<std::string>(noptions, text_before);
    // Stale flags of an earlier card: the reader must clear them.
    std::vector<int> found = std::vector<int>(noptions, 1);
};

// Gives each test its own directory, a deck unit and a report unit. A test writes a deck with
// `deck`, runs one reader over it with `read`, then looks at the returned arrays, the text of
// `report` and the line that `next_line` finds. The units are process-wide, so they have to be
// closed again after each test.
class Options : public testing::Test {
protected:
    void SetUp() override
    {
        // The environment variable lets the caller choose where the files go; without it the
        // system's temporary directory is used.
        const char* root = std::getenv("ZAM_TEST_TMP");
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name form the directory name, so tests running at the same time in
        // separate processes do not overwrite each other's deck and report.
        dir_ = fs::path(root != nullptr ? root : fs::temp_directory_path().string()) / "options" /
               (std::string(info->test_suite_name()) + "." + info->name());
        // Files from an earlier run are deleted first. This also happens in the child process of a
        // death test, which runs SetUp again on the same directory.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        zam::initvals();
        // Directs the readers' warnings to the report unit, where `report` picks them up. The
        // fatal messages are matched separately, on the error output of a child process.
        zam::setival("iout", report_unit);
        zam::io::open_unit(report_unit, (dir_ / "report.out").string(), zam::io::Status::Replace);
    }

    void TearDown() override
    {
        zam::io::close_unit(deck_unit);
        zam::io::close_unit(report_unit);
        zam::set_error_unit(0);
    }

    // Writes the deck and opens it on the deck unit, positioned at its first
    // line, as the card loop leaves it after stepping back over the card.
    void deck(const std::string& text, const std::string& name = "deck.inp")
    {
        // The previous deck is released before its file is rewritten, so that a test can call this
        // repeatedly and each new deck starts at its first line.
        zam::io::close_unit(deck_unit);
        {
            // The inner block ends the stream's life, which flushes and closes the file before the
            // unit opens it for reading. Binary mode writes the line ends as given, which matters
            // for decks whose last line has none.
            std::ofstream file(dir_ / name, std::ios::binary | std::ios::trunc);
            file << text;
        }
        zam::io::open_unit(deck_unit, (dir_ / name).string(), zam::io::Status::Old);
    }

    // reader: 0 readopt, 1 readop1, 2 readop2.
    Values read(int reader)
    {
        // Fresh arrays for each call: the markers and the stale flags are in place again even when
        // one test reads several cards.
        Values v;
        // Values other than 1 and 2 select readopt. Callers also pass false and true, which
        // convert to 0 and 1 and so mean readopt and readop1. No rules are passed here, so numbers
        // are not limited by a range.
        if (reader == 2)
            zam::readop2(deck_unit, noptions, words, types, v.ival, v.rval, v.cval, v.found);
        else if (reader == 1)
            zam::readop1(deck_unit, noptions, words, types, v.ival, v.rval, v.cval, v.found);
        else
            zam::readopt(deck_unit, noptions, words, types, v.ival, v.rval, v.cval, v.found);
        return v;
    }

    // Takes the next line just as the card loop would, and so moves the deck on by one line. The
    // end of the deck comes back as a marker text, which lets a table row expect it like any other
    // line.
    std::string next_line()
    {
        std::string line;
        return zam::io::read_line(deck_unit, line) ? line : "<end of deck>";
    }

    // The unit stays open while its file is read through a second stream, so buffered output has
    // to be flushed first or the latest warnings could be absent.
    std::string report()
    {
        zam::io::flush_unit(report_unit);
        return slurp(dir_ / "report.out");
    }

    fs::path dir_;
};

// One row of the deck table: a deck, the reader to run on it, and everything that should be
// observable afterwards. An option listed in `found` but in none of the value lists has only its
// flag checked.
struct DeckCase {
    const char* what;
    int reader; // as in Options::read
    std::string deck;
    // Options expected on the card; every other one must be left as it was.
    std::vector<std::string> found;
    // All three slots are compared, also for an option that takes fewer numbers. iter=5 is
    // therefore expected as 5, 0, 0: the unused slots are zeroed and do not keep the marker.
    std::vector<std::pair<std::string, std::array<std::int64_t, 3>>> ints;
    std::vector<std::pair<std::string, std::array<double, 3>>> reals;
    std::vector<std::pair<std::string, std::string>> texts;  // trimmed
    std::string warnings;                                     // the whole report
    std::string next;                                         // the line the card loop reads next
};

// Builds the warning exactly as the report holds it, including the final newline. The option
// number counts from one, so odd, at index 8, is reported as "9 0".
std::string missing(const char* reader, int option)
{
    return std::string(reader) + "\noption value is missing,zero assumed " + std::to_string(option) + " 0\n";
}

// The rows run in order of reader: readopt, which skips the card word, then readop1, which takes
// the first word as a keyword, then readop2. Most differences between them can be seen by
// comparing rows: 6-31G(d,p) survives whole in readop1, and an unknown word is only a warning in
// readop2.
const std::vector<DeckCase>& deck_cases()
{
    // In the row for the cut at 300 characters, "forc" and 290 blanks fill columns 1 to 294, so
    // "iter=1" takes 295 to 300 and the digits 2345 fall away, leaving the value 1. In the last
    // quoted row, basi=(Tight) gives "Tight)": the opening parenthesis is skipped as a delimiter
    // before the value, while the closing one belongs to the word.
    static const std::vector<DeckCase> cases{
        {"switch and integer, next card stays", false, "forc iter=5 prin\nscf\n", {"iter", "prin"},
         {{"iter", {5, 0, 0}}, {"prin", {1, 0, 0}}}, {}, {}, "", "scf"},
        {"keywords in upper case", false, "FORC ITER=7\n", {"iter"}, {{"iter", {7, 0, 0}}}, {}, {}, "",
         "<end of deck>"},
        {"long keywords cut to four characters", false, "forc iterations=8 PRINT\nstop\n", {"iter", "prin"},
         {{"iter", {8, 0, 0}}, {"prin", {1, 0, 0}}}, {}, {}, "", "stop"},
        {"delimiters after the equals sign", false, "forc iter= 5 conv=(6,7)\n", {"iter", "conv"},
         {{"iter", {5, 0, 0}}, {"conv", {6, 7, 0}}}, {}, {}, "", "<end of deck>"},
        {"three integers in parentheses", false, "forc pola=(1,2,3)\n", {"pola"}, {{"pola", {1, 2, 3}}}, {}, {}, "",
         "<end of deck>"},
        {"too few numbers leave zeros silently", false, "forc pola=4,5\n", {"pola"}, {{"pola", {4, 5, 0}}}, {}, {},
         "", "<end of deck>"},
        {"a later value replaces an earlier one", false, "forc pola=1,2,3 pola=9\n", {"pola"},
         {{"pola", {9, 0, 0}}}, {}, {}, "", "<end of deck>"},
        {"reals with D and E exponents", false, "forc thre=1d-3 dist=2,5E1\n", {"thre", "dist"}, {},
         {{"thre", {1.0e-3, 0.0, 0.0}}, {"dist", {2.0, 50.0, 0.0}}}, {}, "", "<end of deck>"},
        {"real without a point, quoted text", false, "forc thre=-3 name='a b'\n", {"thre", "name"}, {},
         {{"thre", {-3.0, 0.0, 0.0}}}, {{"name", "a b"}}, "", "<end of deck>"},
        {"quoted value keeps delimiters and case", false, "forc name=\"x=(1, 2)\" basi=Water\n", {"name", "basi"},
         {}, {}, {{"name", "x=(1, 2)"}, {"basi", "Water"}}, "", "<end of deck>"},
        {"numbers in quotes separated by blanks", false, "forc pola='1 2 3'\n", {"pola"}, {{"pola", {1, 2, 3}}},
         {}, {}, "", "<end of deck>"},
        {"quoted keyword", false, "forc 'iter'=4\n", {"iter"}, {{"iter", {4, 0, 0}}}, {}, {}, "", "<end of deck>"},
        // A bare option that takes a value is refused (FatalCases), unless
        // the card gives the bare form a meaning; codes that take none keep
        // the warning.
        {"unknown type code without a value", false, "forc odd\n", {"odd"}, {{"odd", {0, 0, 0}}}, {}, {},
         missing("readopt", 9), "<end of deck>"},
        {"type code of 20 and above zeroes nothing", false, "forc mp2\n", {"mp2"},
         {{"mp2", {int_before, int_before, int_before}}}, {{"mp2", {real_before, real_before, real_before}}},
         {{"mp2", text_before}}, missing("readopt", 10), "<end of deck>"},
        {"continuation lines, blank lines on the way", false,
         "forc iter=5\n  PRIN  thre=2\n\n   \nconv=3,4\nscf iter=3\n", {"iter", "prin", "thre", "conv"},
         {{"iter", {5, 0, 0}}, {"prin", {1, 0, 0}}, {"conv", {3, 4, 0}}}, {{"thre", {2.0, 0.0, 0.0}}}, {}, "",
         "scf iter=3"},
        {"card word alone, options on the next line", false, "forc\niter=2\n", {"iter"}, {{"iter", {2, 0, 0}}}, {},
         {}, "", "<end of deck>"},
        {"card alone before the next card", false, "forc\n\n\nscf\n", {}, {}, {}, {}, "", "scf"},
        {"line cut at 300 characters", false, "forc" + std::string(290, ' ') + "iter=12345\n", {"iter"},
         {{"iter", {1, 0, 0}}}, {}, {}, "", "<end of deck>"},
        // An integral real is the integer it is.
        {"integral real where an integer belongs", false, "forc iter=5.0 conv=1e1,2D0\n", {"iter", "conv"},
         {{"iter", {5, 0, 0}}, {"conv", {10, 2, 0}}}, {}, {}, "", "<end of deck>"},

        {"card word taken as the first keyword", true, "basi=6-31G(d,p) prin\ngeom\n", {"basi", "prin"},
         {{"prin", {1, 0, 0}}}, {}, {{"basi", "6-31G(d,p)"}}, "", "geom"},
        {"value case kept, keyword lowered", true, "BASI=STO-3G\n", {"basi"}, {}, {}, {{"basi", "STO-3G"}}, "",
         "<end of deck>"},
        {"no warning for a missing value", true, "thre prin\n", {"thre", "prin"}, {{"prin", {1, 0, 0}}},
         {{"thre", {0.0, 0.0, 0.0}}}, {}, "", "<end of deck>"},
        {"continuation, then the next card", true, "basi=3-21G\niter=4\ngeom\n", {"basi", "iter"},
         {{"iter", {4, 0, 0}}}, {}, {{"basi", "3-21G"}}, "", "geom"},
        // A line that begins with the card's own word is the next card of
        // its kind (pop then pop=chelp), not more options of this one.
        {"own word begins the next card", true, "name=first\n iter=4\nname=second\n", {"name", "iter"},
         {{"iter", {4, 0, 0}}}, {}, {{"name", "first"}}, "", "name=second"},
        {"own word alone begins the next card", true, "name\nNAME prin\n", {"name"}, {}, {}, {{"name", ""}}, "",
         "NAME prin"},
        // The basis card takes the basis under it as its own replacement.
        {"the basis card is continued by its own word", true, "basi=3-21G\nbasi=6-31G\n", {"basi"}, {}, {},
         {{"basi", "6-31G"}}, "", "<end of deck>"},
        {"own word after the skipped card word", false, "pola iter=3\npola=1,2,3\n", {"iter"},
         {{"iter", {3, 0, 0}}}, {}, {}, "", "pola=1,2,3"},

        // readop2, the reader of route lines.
        {"first word is a keyword, commas separate words", 2, "iter=5,prin,thre=2\n", {"iter", "prin", "thre"},
         {{"iter", {5, 0, 0}}, {"prin", {1, 0, 0}}}, {{"thre", {2.0, 0.0, 0.0}}}, {}, "", "<end of deck>"},
        {"unknown word passed over with its value", 2, "bogus=ultrafine iter=3 WHAT prin\n", {"iter", "prin"},
         {{"iter", {3, 0, 0}}, {"prin", {1, 0, 0}}}, {}, {},
         "readop2\nwrong keyword= bogu\nreadop2\nwrong keyword= what\n", "<end of deck>"},
        {"comma inside quotes stays, value case kept", 2, "name='A,b' basi=(Tight)\n", {"name", "basi"}, {}, {},
         {{"name", "A,b"}, {"basi", "Tight)"}}, "", "<end of deck>"},
        {"no warning for a missing value", 2, "thre name\n", {"thre", "name"}, {}, {{"thre", {0.0, 0.0, 0.0}}},
         {{"name", ""}}, "", "<end of deck>"},
    };
    return cases;
}

// Runs each row in the same fixture, so the report and the deck have to be renewed for each one.
// Flags are checked for the whole option table, which also catches an option set by mistake.
TEST_F(Options, DeckTable)
{
    for (const DeckCase& c : deck_cases()) {
        SCOPED_TRACE(c.what);
        // Reopening with Replace empties the report, so the comparison with `warnings` sees the
        // output of this row alone.
        zam::io::close_unit(report_unit);
        zam::io::open_unit(report_unit, (dir_ / "report.out").string(), zam::io::Status::Replace);
        deck(c.deck);
        const Values v = read(c.reader);

        // Starts from "not found" for the whole table and marks the listed words, so an option a
        // row does not mention is expected to have its stale flag cleared.
        std::vector<bool> expected_found(noptions, false);
        for (const std::string& word : c.found)
            expected_found[option_index(word)] = true;
        for (std::int64_t m = 0; m < noptions; ++m) {
            SCOPED_TRACE(words[m]);
            EXPECT_EQ(v.found[m], expected_found[m] ? 1 : 0);
            // For an option that is not on the card, the first integer, the last real and the text
            // are sampled; a reader that zeroed the slots of absent options would change them.
            if (!expected_found[m]) {
                EXPECT_EQ(v.ival[3 * m], int_before);
                EXPECT_EQ(v.rval[3 * m + 2], real_before);
                EXPECT_EQ(v.cval[m], text_before);
            }
        }
        for (const auto& [word, slots] : c.ints) {
            const std::int64_t m = option_index(word);
            // The extra parentheses keep the commas of the braced list from being taken as macro
            // argument separators.
            EXPECT_EQ((std::array<std::int64_t, 3>{v.ival[3 * m], v.ival[3 * m + 1], v.ival[3 * m + 2]}), slots) << word;
        }
        for (const auto& [word, slots] : c.reals) {
            const std::int64_t m = option_index(word);
            // Exact equality is intended: a value such as 1d-3 has to come out as the same double
            // that the compiler makes of 1.0e-3.
            EXPECT_EQ((std::array<double, 3>{v.rval[3 * m], v.rval[3 * m + 1], v.rval[3 * m + 2]}), slots) << word;
        }
        for (const auto& [word, text] : c.texts) {
            const std::int64_t m = option_index(word);
            // A row that expects the marker text says that the reader must not touch the text, as
            // for mp2. The marker is not padded, so the length check applies only to texts the
            // reader has set.
            if (text != text_before) {
                EXPECT_EQ(v.cval[m].size(), 256U) << word;
            }
            EXPECT_EQ(trim(v.cval[m]), text) << word;
        }
        // The whole report is compared, so an empty `warnings` also asserts that the reader wrote
        // nothing.
        EXPECT_EQ(report(), c.warnings);
        // Shows where the reader left the deck: it must have stepped back over a following card,
        // but not over continuation lines it has used.
        EXPECT_EQ(next_line(), c.next);
    }
}

// At the end of the deck the reader steps back over the end of file only:
// the card line is not read again, and the card loop meets the end at once.
TEST_F(Options, EndOfDeckIsLeftForTheCardLoop)
{
    // This deck has no newline after its only line, so looking for a continuation line runs
    // straight into the end of the file.
    deck("forc iter=5");
    read(false);
    std::string line;
    EXPECT_FALSE(zam::io::read_line(deck_unit, line));
    // Asked a second time, the unit must still report the end and not hand out the card line
    // again.
    EXPECT_FALSE(zam::io::read_line(deck_unit, line));

    // Cards in a row each read their own line; the card loop reads the line
    // that a reader stepped back over.
    deck("forc prin\nscf\nbasi=6-31G\nstop\n");
    // Looking for continuation lines, the reader has to read "scf" before it can tell that it is
    // another card; the check on `next_line` below shows that it was put back.
    Values v = read(false);
    EXPECT_EQ(v.ival[3 * option_index("prin")], 1);
    EXPECT_EQ(next_line(), "scf");
    // readop1 fits here because basi is itself an option and carries the value. `next_line` has
    // consumed "scf", so the deck now stands at the basi line.
    v = read(true);
    EXPECT_EQ(trim(v.cval[option_index("basi")]), "6-31G");
    EXPECT_EQ(next_line(), "stop");
}

// A deck that must end the program, with the message it has to leave. There is nothing else to
// expect, since the reader does not return.
struct FatalCase {
    const char* what;
    int reader; // as in Options::read
    std::string deck;
    std::string pattern;  // regular expression over the fatal-error report
};

// Joins the error header, with number and label, to the message by a gap that may span several
// lines. The message goes into the pattern as it is, so callers must escape characters special to
// regular expressions, such as the parentheses in "\\(prin=no\\)". Their " *\n" allows for blanks
// at the end of a printed line.
std::string report_of(int number, const char* label, const std::string& message)
{
    return "\\*\\* Error no\\. " + std::to_string(number) + " in " + label + " \\*\\*(.|\n)*" + message;
}

// Each row needs a process of its own, because a fatal error ends the program. The row passes only
// if the reader exits with the fatal status and the error output matches the pattern.
TEST_F(Options, FatalCases)
{
    // In this style the child starts the test program anew and runs this test from the top up to
    // its own death statement. The code before each EXPECT_EXIT is therefore repeated in the child
    // and has to give the same state there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<FatalCase> cases{
        // The blank ends the keyword: iter stands without a value.
        {"blank before the equals sign", false, "forc iter =5\n",
         report_of(2, "readopt", "forc option iter has no value, in the deck line \"forc iter =5\"")},
        {"unknown keyword, cut and lowered", false, "forc BOGUS=1\n", report_of(2, "readopt", "wrong keyword= bogu *\n")},
        {"unknown keyword after the first on a continuation line", false, "forc iter=5\nprin bogus\n",
         report_of(2, "readopt", "wrong keyword= bogu *\n")},
        {"readopt ends a value at a parenthesis", false, "geom basi=6-31G(d,p)\n",
         report_of(2, "readopt", "wrong keyword= d,p *\n")},
        {"value for an unknown type code", false, "forc odd=3\n",
         report_of(2, "readopt", "Wrong ioptyp parameters:5 0")},
        {"lone apostrophe", false, "forc name=it's\n", report_of(1, "Rdword", "Unmatched quote in=it's")},
        {"quoted part longer than a keyword", false, "forc 'iterat'=5\n",
         report_of(1, "Rdword", "Unmatched quote in 'iter")},
        {"no card line", false, "", report_of(2, "readopt", "wrong keyword= *\n")},
        {"readop1 unknown keyword", true, "geom pola=1\n", report_of(3, "readop1", "wrong keyword= geom *\n")},
        {"readop1 unknown type code", true, "odd=1\n", report_of(2, "readop1", "Wrong ioptyp parameters:5 0")},
        {"readop1 open quote", true, "basi='6-31G\n", report_of(1, "Rdword1", "Unmatched quote in='6-31G")},
        {"readop1 no card line", true, "", report_of(3, "readop1", "wrong keyword= *\n")},
        // A value that is not a number of the kind once passed as 0: the
        // card stops naming the option, the value and the line.
        {"non-numeric integer", false, "forc iter=abc\n",
         report_of(2, "readopt", "forc option iter=abc is not an integer, in the deck line \"forc iter=abc\"")},
        {"fractional real where an integer belongs", false, "forc prin iter=2.5\n",
         report_of(2, "readopt", "forc option iter=2.5 is not an integer, in the deck line \"forc prin iter=2.5\"")},
        {"bad number in the middle of a list", false, "forc pola=1,x,3\n",
         report_of(2, "readopt", "forc option pola=1,x,3 is not an integer")},
        {"a word behind the one value an option takes", false, "forc thre=1,x\n",
         report_of(2, "readopt", "forc option thre=1,x is not a finite number")},
        {"non-numeric real on a continuation line", false, "forc iter=5\nthre=1.5x\n",
         report_of(2, "readopt", "forc option thre=1.5x is not a finite number, in the deck line \"thre=1.5x\"")},
        // A switch is on by its word alone: a value given to it would read
        // as if it turned the switch off.
        {"a value given to a switch", false, "forc prin=no\n",
         report_of(2, "readopt",
                   "forc option prin is a switch and takes no value \\(prin=no\\), in the deck line \"forc prin=no\"")},
        {"readop1 value given to a switch", true, "basi=x prin=0\n",
         report_of(3, "readop1", "basi option prin is a switch and takes no value \\(prin=0\\)")},
        {"readop1 names its card word", true, "basi=x pola=(1,2,3)\n",
         report_of(3, "readop1", "basi option pola=1,2,3\\) is not an integer")},
        // An option that takes a value and has none would run on a zero
        // nobody wrote.
        {"missing real value", false, "forc thre\n",
         report_of(2, "readopt", "forc option thre has no value, in the deck line \"forc thre\" *\n"
                                 " Write thre= and its value, or leave the option out for its default")},
        {"missing integer value", false, "forc iter prin\n",
         report_of(2, "readopt", "forc option iter has no value, in the deck line \"forc iter prin\"")},
        {"equals sign and nothing behind it", false, "forc name= \n",
         report_of(2, "readopt", "forc option name= has no value, in the deck line \"forc name=\"")},
        {"equals sign at the end of a continuation line", false, "forc iter=5\nthre=\n",
         report_of(2, "readopt", "forc option thre= has no value, in the deck line \"thre=\"")},
        {"readop1 equals sign and nothing behind it", true, "basi=x thre=\n",
         report_of(3, "readop1", "basi option thre= has no value, in the deck line \"basi=x thre=\"")},
        // More numbers than the option takes were dropped unseen.
        {"a list where one number goes", false, "forc thre=1,2\n",
         report_of(2, "readopt", "forc thre=1,2 gives 2 numbers where thre takes one number *\n"
                                 " Change thre=1,2 in the deck line \"forc thre=1,2\" to one number")},
        {"four numbers where three go", false, "forc pola=1,2,3,4\n",
         report_of(2, "readopt", "forc pola=1,2,3,4 gives 4 numbers where pola takes three numbers")},
        {"a real beyond the doubles", false, "forc thre=1e999\n",
         report_of(2, "readopt", "forc option thre=1e999 is not a finite number")},
        {"readop2 value that is not a number", 2, "iter=abc\n",
         report_of(1, "readop2", "option value is not a number: abc parameters:1 0")},
        {"readop2 real that is not a number", 2, "dist=2.5q\n",
         report_of(1, "readop2", "option value is not a number: 2.5q")},
        {"readop2 unknown type code", 2, "odd=1\n", report_of(2, "readop2", "Wrong ioptyp parameters:5 0")},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.what);
        deck(c.deck);
        // The deck is opened before the statement, in parent and child alike. If `read` returns
        // instead of ending the process, the check fails.
        EXPECT_EXIT(read(c.reader), testing::ExitedWithCode(zam::fatal_exit_status), c.pattern);
    }
}

// A card's rules: a range for numbers (every number of a list), a set of
// words for a text (told apart by how the value begins, in any case).
TEST_F(Options, RulesRefuseNamingTheLineAndTheRangeOrWords)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static constexpr std::array<std::string_view, 2> kinds{"cart", "zmat"};
    // Each rule names an option, its lower and upper limit, whether the lower limit itself is
    // excluded, the accepted words, and the text quoted in the message. For dist the flag is set,
    // so 0 is refused while 10 is allowed. For name the word list decides: the value 1 lies within
    // -1 to 1 and is still refused below.
    static constexpr std::array<zam::OptionRule, 3> rules{{
        {"iter", 1, 400, false, {}, "iter must lie in 1 to 400"},
        {"dist", 0, 10, true, {}, "dist must lie above 0 and at most 10"},
        {"name", -1, 1, false, kinds, "name takes cart or zmat"},
    }};
    // Runs either reader with the rules as last argument. readopt has two optional arguments
    // before them and readop1 has one, hence the different number of empty braces.
    const auto read_with_rules = [&](bool readop1) {
        Values v;
        if (readop1)
            zam::readop1(deck_unit, noptions, words, types, v.ival, v.rval, v.cval, v.found, {}, rules);
        else
            zam::readopt(deck_unit, noptions, words, types, v.ival, v.rval, v.cval, v.found, {}, {}, rules);
        return v;
    };
    // The ends of the ranges and the words, in any case and longer.
    deck("forc iter=400 dist=10,1e-300 name=Cartesian\n");
    Values v = read_with_rules(false);
    EXPECT_EQ(v.ival[3 * option_index("iter")], 400);
    // The second number is the one next to the excluded limit: 1e-300 is above 0 and must pass
    // unchanged, which shows that the comparison has no tolerance.
    EXPECT_EQ(v.rval[3 * option_index("dist") + 1], 1e-300);
    // "Cartesian" is accepted because it begins with cart in any case, and it is returned as
    // written, not replaced by the word of the rule.
    EXPECT_EQ(trim(v.cval[option_index("name")]), "Cartesian");
    deck("basi=x iter=1 name=ZMAT\n");
    v = read_with_rules(true);
    // The lower end of the range is included, unlike that of dist. Reaching this line also shows
    // that ZMAT was accepted by readop1.
    EXPECT_EQ(v.ival[3 * option_index("iter")], 1);

    struct Case {
        const char* deck;
        bool readop1;
        std::string pattern;
    };
    // The loop keeps the temporary list of cases alive until it ends, so the reference `c` stays
    // valid. In "forc dist=5,0" the first number is in range and only the second breaks the rule,
    // so each number of a list must be checked.
    for (const Case& c : {
             Case{"forc iter=401\n", false,
                  "forc iter=401 is out of range: iter must lie in 1 to 400 *\n"
                  " Change iter=401 in the deck line \"forc iter=401\" to a value in that range"},
             Case{"forc iter=0\n", false, "forc iter=0 is out of range: iter must lie in 1 to 400"},
             Case{"forc dist=5,0\n", false, "forc dist=5,0 is out of range: dist must lie above 0 and at most 10"},
             Case{"forc name=xyz\n", false,
                  "forc name=xyz is not one of its words: name takes cart or zmat *\n"
                  " Change name=xyz in the deck line \"forc name=xyz\" to one of them"},
             Case{"forc name=1\n", false, "forc name=1 is not one of its words"},
             Case{"forc name=\n", false,
                  "forc option name= has no value, in the deck line \"forc name=\" *\n"
                  " Write name= and its value \\(name takes cart or zmat\\), or leave the option out"},
             Case{"basi=x iter=-5\n", true, "basi iter=-5 is out of range: iter must lie in 1 to 400"},
         }) {
        SCOPED_TRACE(c.deck);
        deck(c.deck);
        EXPECT_EXIT(read_with_rules(c.readop1), testing::ExitedWithCode(zam::fatal_exit_status), c.pattern);
    }
}

// A card's own check after the reading names the deck line when the card
// was the last one read, and only then.
TEST_F(Options, OwnRangeChecksNameTheCardsLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    deck("forc iter=5000\n");
    // Read without rules, 5000 is accepted, and the reader leaves behind which card line it read
    // last. The child process repeats this call, so the line is known there as well.
    read(0);
    EXPECT_EXIT(zam::option_out_of_range("forcard", "forc", "iter", 5000.0, "iter must lie in 1 to 400"),
                testing::ExitedWithCode(zam::fatal_exit_status),
                "forc iter=5000 is out of range: iter must lie in 1 to 400 *\n"
                " Change iter=5000 in the deck line \"forc iter=5000\" to a value in that range");
    // The last card read was forc, so for an scf card the message must fall back to naming the
    // card; quoting the deck line here would point at the wrong card.
    EXPECT_EXIT(zam::option_out_of_range("scfcard", "scf", "iter", 5000.0, "iter must lie in 1 to 400"),
                testing::ExitedWithCode(zam::fatal_exit_status),
                "scf iter=5000 is out of range: iter must lie in 1 to 400 *\n"
                " Change iter=5000 on the scf card to a value in that range");
}

// The caller's arrays must have room for three numbers per option, and readopt has to stop before
// it writes past the end of a shorter one.
TEST_F(Options, ShortOptionArraysAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    deck("forc iter=5\n");
    // 29 entries where ten options need 30. The other arrays have their full size, so this one
    // alone can cause the error.
    std::vector<std::int64_t> ival(3 * noptions - 1);
    std::vector<double> rval(3 * noptions);
    std::vector<std::string> cval(noptions);
    std::vector<int> found(noptions);
    EXPECT_EXIT(zam::readopt(deck_unit, noptions, words, types, ival, rval, cval, found),
                testing::ExitedWithCode(zam::fatal_exit_status), "in readopt \\*\\*");
}

// One call of a word reader: the line and limits that go in, and the word, count, position and
// flag that come out. Positions count from one. In "forc iter=5 prin" the search from 5 skips the
// blank, reads iter in columns 6 to 9 and returns 10, the column of the equals sign, with `equals`
// set.
struct WordCase {
    const char* what;
    bool rdword1;
    std::string line;
    std::int64_t pos;
    // May exceed the text, as 300 does in most rows; what lies beyond the text counts as blank. A
    // smaller value hides the rest: with 3, "abcdef" gives "abc" and position 4.
    std::int64_t linelen;
    // The word comes back padded to exactly this length. The rows use 4 for keywords and 256 for
    // values.
    std::int64_t wordlen;
    std::string word;  // trimmed
    // Characters kept in the word, without padding: "iterations" cut to four gives 4, although the
    // position moves past the whole word to 11.
    std::int64_t count;
    std::int64_t end;  // position on return
    int equals;
};

// The first rows walk through one line, each starting where the one before it ended, the way a
// card reader does.
TEST(Rdword, WordTable)
{
    // When no word is left, the position becomes the line length plus one, 301 here, while a start
    // already beyond that, such as 302, is returned unchanged. In the row with the full quoted
    // word, 'abcd' fills all four places, yet its closing quote in column 6 must still be consumed
    // so that the equals sign in column 7 is seen.
    const std::vector<WordCase> cases{
        {"card word", false, "forc iter=5 prin", 1, 300, 256, "forc", 4, 5, 0},
        {"keyword before =", false, "forc iter=5 prin", 5, 300, 4, "iter", 4, 10, 1},
        {"value after =", false, "forc iter=5 prin", 10, 300, 256, "5", 1, 12, 0},
        {"last word", false, "forc iter=5 prin", 12, 300, 4, "prin", 4, 17, 0},
        {"no word left", false, "forc iter=5 prin", 17, 300, 4, "", 0, 301, 0},
        {"only delimiters left", false, "x  ,,( ) = ", 2, 300, 4, "", 0, 301, 0},
        {"position past the line", false, "abc", 302, 300, 4, "", 0, 302, 0},
        {"long word cut, rest dropped", false, "iterations=5", 1, 300, 4, "iter", 4, 11, 1},
        {"comma inside a word", false, "(1,2,3) x", 1, 300, 256, "1,2,3", 5, 7, 0},
        {"Rdword ends at (", false, "6-31G(d,p) x", 1, 300, 256, "6-31G", 5, 6, 0},
        {"Rdword1 keeps ( ) ,", true, "=6-31G(d,p) x", 1, 300, 256, "6-31G(d,p)", 10, 12, 0},
        {"Rdword1 ends at =", true, "a(b)=c", 1, 300, 256, "a(b)", 4, 5, 1},
        {"quoted part with delimiters", false, "\"a b=(c)\"d e", 1, 300, 256, "a b=(c)d", 8, 11, 0},
        {"quoted part inside a word", false, "ab'c d'e f", 1, 300, 256, "abc de", 6, 9, 0},
        {"other quotes are ordinary inside", false, "`it's \"x\"`", 1, 300, 256, "it's \"x\"", 8, 11, 0},
        {"quote closing a full word", false, "'abcd'=1", 1, 300, 4, "abcd", 4, 7, 1},
        {"line length shorter than the text", false, "abcdef", 1, 3, 256, "abc", 3, 4, 0},
        {"= directly after the word only", false, "iter =5", 1, 300, 4, "iter", 4, 5, 0},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs start with values that no row expects, so a reader that leaves one of them
        // unset fails the row, also where the result is an empty word.
        std::string word = "stale";
        std::int64_t pos = c.pos;
        std::int64_t count = -1;
        int equals = -1;
        if (c.rdword1)
            zam::Rdword1(c.line, pos, c.linelen, word, c.wordlen, count, equals);
        else
            zam::Rdword(c.line, pos, c.linelen, word, c.wordlen, count, equals);
        EXPECT_EQ(word.size(), static_cast<std::size_t>(c.wordlen));
        EXPECT_EQ(trim(word), c.word);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(pos, c.end);
        EXPECT_EQ(equals, c.equals);
    }
}

// An unclosed quote is fatal in both word readers, and the message is labelled with the one that
// found it.
TEST(RdwordDeathTest, UnmatchedQuote)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Wraps the call with throwaway outputs, since only the way the process ends matters. `second`
    // selects Rdword1, and the line length is fixed at 300.
    const auto rdword = [](bool second, const std::string& line, std::int64_t pos, std::int64_t wordlen) {
        std::string word;
        std::int64_t count = 0;
        int equals = 0;
        if (second)
            zam::Rdword1(line, pos, 300, word, wordlen, count, equals);
        else
            zam::Rdword(line, pos, 300, word, wordlen, count, equals);
    };
    // The message quotes the line from where the search began.
    EXPECT_EXIT(rdword(false, "name=it's fine", 5, 256), testing::ExitedWithCode(zam::fatal_exit_status),
                "in Rdword \\*\\*(.|\n)*Unmatched quote in=it's fine");
    // The search starts at column 2, the blank before the quote, so that blank appears in the
    // quoted text ahead of 'abc.
    EXPECT_EXIT(rdword(true, "x 'abc", 2, 256), testing::ExitedWithCode(zam::fatal_exit_status),
                "in Rdword1 \\*\\*(.|\n)*Unmatched quote in 'abc");
    // A quoted part longer than the word is the same error.
    EXPECT_EXIT(rdword(false, "\"abcdef\" x", 1, 4), testing::ExitedWithCode(zam::fatal_exit_status),
                "Unmatched quote in\"abcd");
}

} // namespace
