// Element symbols and atom names: the symbol look-up over the whole periodic
// table up to plutonium with its one-letter and dummy fallbacks, the two
// name-list converters and their error exits, the nuclear-table readers and
// the small name helpers.
#include "core/elements.hpp"

#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The periodic table in its usual spelling, typed out independently of the
// program's lower-case table.
constexpr const char* periodic_table =
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se Br Kr "
    "Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb "
    "Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu";

// Splits the table at white space, so entry i holds the element with atomic number i + 1: entry 0
// is H, entry 93 is Pu.
std::vector<std::string> element_symbols()
{
    std::istringstream in(periodic_table);
    std::vector<std::string> symbols;
    for (std::string symbol; in >> symbol;)
        symbols.push_back(symbol);
    return symbols;
}

std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("core_elements", name, true);
}

using zamtest::read_lines;

class Elements : public testing::Test {
protected:
    void SetUp() override
    {
        // The parameter tables and the error state are program-wide, so both are put back to their
        // defaults here. Otherwise a value such as `iout` set by one test would still be there in
        // the next.
        zam::param_tables() = zam::ParamTables{};
        zam::error_state() = zam::ErrorState{};
    }
};

using ElementsDeathTest = Elements;

TEST_F(Elements, EveryElementByItsSymbol)
{
    const std::vector<std::string> symbols = element_symbols();
    // The loop takes index + 1 as the atomic number, so one symbol lost or doubled in the list
    // would shift the numbers after it. The assertion ends the test before that happens.
    ASSERT_EQ(symbols.size(), 94u);
    // Numbers just outside the table, 0 and 95, give an empty text and do not end the run.
    EXPECT_EQ(zam::element_symbol(0), "");
    EXPECT_EQ(zam::element_symbol(95), "");
    for (std::size_t index = 0; index < symbols.size(); ++index) {
        const std::int32_t expected = static_cast<std::int32_t>(index + 1);
        EXPECT_EQ(zam::element_symbol(expected), symbols[index]);
        std::string written = symbols[index];
        // Pads one-letter symbols to the two-character form: "H" becomes "H ", while "He" stays as
        // it is.
        written.resize(2, ' ');
        std::string capitals = written;
        for (char& c : capitals)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // `sym` is a copy on purpose, because elemnum lowers its argument in place and `written`
        // is needed again below.
        for (std::string sym : {written, capitals}) {
            // -5 is none of the expected answers (-1 unknown, 0 dummy, positive for an element),
            // so a look-up that left z untouched would show.
            std::int32_t z = -5;
            zam::elemnum(sym, z);
            EXPECT_EQ(z, expected) << symbols[index];
        }
        // As the start of an atom name with a number behind it.
        std::vector<std::string> names{symbols[index] + "7"};
        names[0].resize(8, ' ');
        std::int32_t z = -5;
        std::vector<std::string> syms(1);
        // atomsyms has to come before GetAtNo: it leaves the names alone, while GetAtNo lowers
        // them in place.
        zam::atomsyms(1, names, syms);
        std::string lower = written;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(syms[0], lower + "      ") << names[0];
        zam::GetAtNo(1, names, std::span<std::int32_t>(&z, 1));
        EXPECT_EQ(z, expected) << names[0];
    }
}

TEST_F(Elements, SymbolLookupRules)
{
    struct Case {
        const char* symbol;
        std::int32_t z;
        const char* after; // the caller's string afterwards
    };
    // Two letters are tried as a symbol first, so "Co" is cobalt and "CA" calcium. If they match
    // nothing, the first letter decides: "cx" gives carbon, 6, and "Ww" tungsten, 74. X, Q and
    // "Du" stand for dummies, 0. "Am" lies past plutonium and A alone is no element, so it gives
    // -1, as does a leading digit or a blank.
    const Case cases[] = {
        {"CL", 17, "cl"},    {"C1", 6, "c1"},       {"Xe", 54, "xe"}, {"X ", 0, "x "},   {"Du", 0, "du"},
        {"D ", -1, "d "},    {"  ", -1, "  "},      {"Q9", 0, "q9"},  {"cx", 6, "cx"},   {"h*", 1, "h*"},
        {"Co", 27, "co"},    {"CA", 20, "ca"},      {"x1", 0, "x1"},  {"Am", -1, "am"},  {"1H", -1, "1h"},
        {"Hx", 1, "hx"},     {"I2", 53, "i2"},      {"In", 49, "in"}, {"Ww", 74, "ww"},  {"Dx", -1, "dx"},
        {"C1XYZ", 6, "c1XYZ"}, // only the first two characters change
        {"C", 6, "c"},         // a short text reads as blank-padded
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        std::string sym = c.symbol;
        std::int32_t z = -5;
        zam::elemnum(sym, z);
        EXPECT_EQ(z, c.z) << c.symbol;
        EXPECT_EQ(sym, c.after) << c.symbol;
    }
}

TEST_F(Elements, AtomSymbolsFromNames)
{
    const std::vector<std::string> names{"C1      ", "CA      ", "X       ", "H2O     ",
                                         "CX      ", "du3     ", "Cl12"};
    // The filler shows that each entry is overwritten, and that results come out eight characters
    // wide even for the four-character name "Cl12".
    std::vector<std::string> syms(names.size(), "junk");
    zam::atomsyms(static_cast<std::int64_t>(names.size()), names, syms);
    // A digit in second place is dropped ("C1" gives "c"), but a letter stays even when only the
    // first one matched ("CX" gives "cx"). Both dummy spellings, "X" and "du3", come back as "Du"
    // with a capital.
    const std::vector<std::string> expected{"c       ", "ca      ", "Du      ", "h       ",
                                            "cx      ", "Du      ", "cl      "};
    EXPECT_EQ(syms, expected);
    EXPECT_EQ(names[0], "C1      "); // the names are not changed
}

TEST_F(Elements, AtomicNumbersLowerTheNames)
{
    std::vector<std::string> names{"O1      ", "HE      ", "Q       ", "Ni*     ", "Fe2     "};
    std::vector<std::int32_t> z(names.size(), -5);
    zam::GetAtNo(static_cast<std::int64_t>(names.size()), names, z);
    EXPECT_EQ(z, (std::vector<std::int32_t>{8, 2, 0, 28, 26}));
    EXPECT_EQ(names, (std::vector<std::string>{"o1      ", "he      ", "q       ", "ni*     ", "fe2     "}));
}

TEST_F(ElementsDeathTest, UnknownSymbolsEndTheRun)
{
    // atomsyms: its lines on unit iout (here standard error), exit status 9,
    // no fatal-error report.
    const auto unknown_in_zmatrix = [] {
        // Runs in the death test's child process, so the parent's tables do not receive this
        // `iout`.
        zam::setival("iout", 0);
        const std::vector<std::string> names{"C1      ", "O       ", "ZZ      "};
        std::vector<std::string> syms(3);
        zam::atomsyms(3, names, syms);
    };
    EXPECT_EXIT(unknown_in_zmatrix(), testing::ExitedWithCode(9),
                "^\n  \\*\\*\\*ERROR\\*\\*\\* Unknown Atomic Symbol in Line     3 of Z-Matrix\n$");

    // GetAtNo: its lines on unit 6, then the fatal-error report.
    const std::string path = scratch_path("getatno.out");
    const auto unknown_name = [&path] {
        zam::io::open_unit(6, path, zam::io::Status::Replace);
        std::vector<std::string> names{"H1      ", "Zz      "};
        std::vector<std::int32_t> z(2);
        zam::GetAtNo(2, names, z);
    };
    EXPECT_EXIT(unknown_name(), testing::ExitedWithCode(zam::fatal_exit_status),
                "in Subroutine GetAtNo \\*\\*\n  Unidentified Atomic Symbol\n");
    // The centre is counted from 1, and the symbol reads "zz" although "Zz" went in: the name is
    // already lowered when the message is written.
    const std::vector<std::string> expected{"", "  ***ERROR*** Unidentified Atomic Symbol",
                                            "     Atomic centre:   2 Atomic Symbol: zz"};
    EXPECT_EQ(read_lines(path), expected);
}

// A small nuclear table in the work array, published as `inuc`.
class NuclearTable : public Elements {
protected:
    void SetUp() override
    {
        // The base reset must come first, since it empties the parameter tables and would wipe out
        // `inuc` if it ran after setival.
        Elements::SetUp();
        zam::allocmem(1000);
        zam::getmem(3); // the table does not start at word 1
        inuc_ = zam::getmem(4 * zam::nuc_record_words);
        zam::setival("inuc", static_cast<std::int32_t>(inuc_));
        const zam::NucTable table = zam::nuctable(4);
        const double xyz[4][3] = {{0.0, 0.0, 0.2}, {1.4, -0.5, 0.0}, {-1.4, -0.5, 0.0}, {0.0, 7.0, -3.25}};
        // Fe3 carries charge 16 while iron is number 26, so a reader that mixes up the stored
        // charge with the number found from the name is caught.
        const char* names[4] = {"O1", "h2", "Fe3", "Zz"};
        const double charges[4] = {8.0, 1.0, 16.0, 0.0};
        for (int atom = 1; atom <= 4; ++atom) {
            table.set_charge(atom, charges[atom - 1]);
            table.set_xyz(atom, xyz[atom - 1]);
            table.set_name(atom, names[atom - 1]);
        }
    }
    void TearDown() override { zam::freework(); }

    std::int64_t inuc_ = 0;
};

using NuclearTableDeathTest = NuclearTable;

TEST_F(NuclearTable, RecordsAreFiveWordsPerAtom)
{
    // The layout, word by word: charge, x, y, z, then the name's 8 bytes.
    const std::span<double> words = zam::work_span(inuc_, 4 * zam::nuc_record_words);
    EXPECT_EQ(words[5], 1.0);
    EXPECT_EQ(words[6], 1.4);
    EXPECT_EQ(words[8], 0.0);
    // Word 9 from the table's start is atom 2's name: five words for atom 1, then charge, x, y and
    // z of atom 2.
    EXPECT_EQ(zam::nameview(inuc_ + 9, 1).get(1), "h2      ");
    EXPECT_EQ(zam::nuctable(4).name(3), "Fe3     ");
    // The view takes its atom count from the caller, not from the table, which holds four atoms
    // here.
    EXPECT_EQ(zam::nuctable(2).natoms(), 2);
}

TEST_F(NuclearTable, ChargesCoordinatesAndAtomicNumbers)
{
    // Three of four atoms are asked for, so the last entry must keep its -1.0.
    std::vector<double> q(4, -1.0);
    zam::getnucchg(3, q);
    EXPECT_EQ(q, (std::vector<double>{8.0, 1.0, 16.0, -1.0}));

    std::vector<double> xyz(12, 99.0);
    std::vector<std::int32_t> z(4, 99);
    zam::getnucxyz(4, xyz, z);
    EXPECT_EQ(xyz, (std::vector<double>{0.0, 0.0, 0.2, 1.4, -0.5, 0.0, -1.4, -0.5, 0.0, 0.0, 7.0, -3.25}));
    EXPECT_EQ(z, (std::vector<std::int32_t>{8, 1, 26, -1})); // an unknown name is -1, silently
    EXPECT_EQ(zam::nuctable(4).name(3), "Fe3     "); // the table keeps its names
}

TEST_F(NuclearTableDeathTest, TableOutsideTheWorkArrayIsFatal)
{
    // 400 records of five words need 2000 words, more than the 1000 allocated, while q itself is
    // long enough.
    std::vector<double> q(400);
    EXPECT_EXIT(zam::getnucchg(400, q), testing::ExitedWithCode(zam::fatal_exit_status),
                "view outside the work array");
    // Atom 5 would still lie inside the work array, so it is the view's own count of 4 that stops
    // this call.
    EXPECT_EXIT(zam::nuctable(4).charge(5), testing::ExitedWithCode(zam::fatal_exit_status),
                "atom number outside the nuclear table parameters:5 4");
    EXPECT_EXIT(
        {
            zam::param_tables() = zam::ParamTables{};
            zam::getnucchg(1, q);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "no such value exists inuc");
}

TEST_F(Elements, NameHelpers)
{
    struct Words {
        const char* text;
        std::int64_t n;
        std::int64_t count;
    };
    // The second value limits how many characters are read: 7 of "  ab  c d" ends after the c and
    // gives 2 words. It may exceed the text's length. A tab does not separate words, so "a\tb c"
    // counts 2.
    const Words words[] = {
        {"  ab  c d", 9, 3}, {"  ab  c d", 0, 0}, {"  ab  c d", 7, 2}, {"a\tb c", 5, 2}, {"", 5, 0}, {"x", 50, 1},
    };
    for (const Words& w : words) {
        std::int64_t count = -1;
        zam::nwords(w.text, w.n, count);
        EXPECT_EQ(count, w.count) << '"' << w.text << "\" n=" << w.n;
    }

    // Digits go wherever they stand except in first place: "C12A3" becomes "CA", but "1H2" keeps
    // its 1. Results are padded to eight characters.
    const std::vector<std::string> names{"C12A3   ", "1H2     ", "H 12    ", "Cl      ", "N"};
    std::vector<std::string> stripped(names.size());
    zam::stripdig(static_cast<std::int64_t>(names.size()), names, stripped);
    EXPECT_EQ(stripped, (std::vector<std::string>{"CA      ", "1H      ", "H       ", "Cl      ", "N       "}));
    std::vector<std::string> in_place = names;
    // Input and output may be the same array.
    zam::stripdig(static_cast<std::int64_t>(in_place.size()), in_place, in_place);
    EXPECT_EQ(in_place, stripped);

    struct Tag {
        const char* name;
        const char* tag;
    };
    // The tag is the first two marks after the first character, with digits between them skipped:
    // "C*1#x" gives "*#". A mark in first place does not count, a blank ends the search, and a
    // third mark is dropped.
    const Tag tags[] = {
        {"C*1#x   ", "*#"}, {"C1      ", "  "}, {"H!!!    ", "!!"}, {"O\"      ", "\" "},
        {"N~@     ", "~@"}, {"*C      ", "  "}, {"C1 *    ", "  "}, {"S9<>?   ", "<>"},
    };
    for (const Tag& t : tags) {
        std::string tag = "zz";
        zam::atomtag(t.name, tag);
        EXPECT_EQ(tag, t.tag) << t.name;
    }

    struct Suffix {
        const char* suffix;
        const char* text;
        const char* result;
    };
    // The suffix goes right after the last non-blank character and the text keeps its length. So
    // "abc " has room for just the "#" of "#!", and a full "abcd" stays unchanged.
    const Suffix suffixes[] = {
        {"* ", "s   ", "s*  "}, {"* ", "abcd", "abcd"}, {"#!", "ab  ", "ab#!"},
        {"#!", "abc ", "abc#"}, {"* ", "    ", "*   "}, {"@ ", " p  ", " p@ "},
    };
    for (const Suffix& s : suffixes) {
        std::string text = s.text;
        zam::catsuf(s.suffix, text);
        EXPECT_EQ(text, s.result) << '"' << s.text << '"';
    }
}

} // namespace
