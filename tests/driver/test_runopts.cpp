// The run-option cards: the cpu card's named integers and cpuopt words, the
// calc card's job parameters, the memory cards' sizes, the refusals of
// values that would divide by zero or overflow a word count, the memory
// card after the allocation, and the memory report of a whole run.
#include "driver/runopts.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/machine_memory.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "driver/cards.hpp"
#include "driver/jobsetup.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using zamtest::slurp;
using zamtest::spit;

// A deck on the input unit and the output listing on a file; the named
// store and the cpu defaults as the start-up leaves them.
class RunOptions : public testing::Test {
protected:
    // The parameter tables, job units and card loop are globals shared by the tests of one
    // process, so each is reset here. The order counts: the tables are emptied before initvals and
    // cpudefs run, and job_units is renewed before its iout is published and its inp is used.
    void SetUp() override
    {
        dir = zamtest::test_directory();
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::cpudefs();
        zam::job_units() = zam::JobUnits{};
        zam::setival("iout", zam::job_units().iout);
        // Replace starts the listing empty, so a test that expects no output can compare the whole
        // file with an empty string.
        zam::io::open_unit(6, (dir / "out.txt").string(), zam::io::Status::Replace);
        // expect_fatal moves the error unit to 6 and does not move it back; the next test starts
        // from 0 again because of this line.
        zam::set_error_unit(0);
        zam::card_loop() = zam::CardLoop{};
    }
    // Closes the input unit even for a test such as CpuDefaults that opened no deck, so close_unit
    // has to accept a unit that is not open.
    void TearDown() override
    {
        zam::io::close_unit(zam::job_units().inp);
        zam::io::close_unit(6);
    }

    // Makes the text the current input and returns its unit number. The earlier deck is closed
    // first, since the same unit and the same file are used again by a second call.
    int deck(const std::string& text)
    {
        zam::io::close_unit(zam::job_units().inp);
        spit(dir / "deck.txt", text);
        zam::io::open_unit(zam::job_units().inp, (dir / "deck.txt").string(), zam::io::Status::Old);
        return zam::job_units().inp;
    }

    // The flush comes before the read: lines still held in the unit's buffer would otherwise be
    // absent from the file.
    std::string output()
    {
        zam::io::flush_unit(6);
        return slurp(dir / "out.txt");
    }

    // A fatal stop whose report, in the listing, matches the pattern.
    template <class Body>
    void expect_fatal(Body&& body, const std::string& pattern)
    {
        // Error reports go to the listing from here on. EXPECT_EXIT runs the body in a child
        // process, whose memory is lost when it ends, but out.txt stays on disk, so the parent can
        // read the report there.
        zam::set_error_unit(6);
        // The empty pattern accepts whatever the child writes to standard error; the wording is
        // checked in the listing below. A body that returns instead of exiting fails here.
        EXPECT_EXIT(body(), testing::ExitedWithCode(zam::fatal_exit_status), "");
        const std::string report = output();
        EXPECT_TRUE(std::regex_search(report, std::regex(pattern))) << report;
    }

    // Shows where a card reader stopped. Decks end in a line "next": getting it back proves that
    // the card took its own lines and no more, while "<end>" means that it read too far.
    std::string next_line()
    {
        std::string line;
        return zam::io::read_line(zam::job_units().inp, line) ? line : std::string("<end>");
    }

    fs::path dir;
};

// The values in force without a cpu card, read both from the named store and from the cpuopt area.
// An ints of 2 stands for two 4-byte integers in the 8-byte double.
TEST_F(RunOptions, CpuDefaults)
{
    EXPECT_EQ(zam::igetival("ints"), 2);
    EXPECT_EQ(zam::igetival("double"), 8);
    EXPECT_EQ(zam::igetival("accu"), 15);
    EXPECT_EQ(zam::igetival("cach"), 16384);
    EXPECT_EQ(zam::igetival("memr"), 32000000);
    EXPECT_EQ(zam::igetival("nslv"), 0);
    const zam::CpuOpt& area = zam::cpuopt();
    EXPECT_EQ(area.ints, 2);
    EXPECT_EQ(area.accu, 15);
    EXPECT_EQ(area.cach, 16384);
    EXPECT_EQ(area.memr, 32000000);
}

struct CpuCase {
    // Becomes part of the test's name, so gtest wants letters, digits or underscores here and no
    // name twice in the suite.
    const char* name;
    // Each card must end in a newline, because the test calls cpucard once per newline; a card
    // continued on a second line would be counted twice.
    std::string cards; // one or more cpu cards, run in order
    // The expected named values after the last card. dbl is the one stored as "double", which C++
    // does not allow as a member name.
    std::int32_t ints, dbl, accu, cach, memr;
};

class CpuCard : public RunOptions, public testing::WithParamInterface<CpuCase> {};

TEST_P(CpuCard, NamedIntegersFollowTheWords)
{
    const CpuCase& c = GetParam();
    const int inp = deck(c.cards + "next\n");
    // One call per card: "cpu ints=1\ncpu accu=12\n" holds two newlines and so gives two calls.
    // The second leaves ints at 8, which shows that a later card does not go back to the defaults.
    for (std::size_t k = 0; k < c.cards.size(); ++k)
        if (c.cards[k] == '\n')
            zam::cpucard(inp);
    EXPECT_EQ(next_line(), "next");
    // The bytes of a double divided by the bytes of an integer, rounded down: ints=3 gives 8/3 =
    // 2, and doub=16 alone gives 16/4 = 4. A size left out counts as 8 for the double and 4 for
    // the integer.
    EXPECT_EQ(zam::igetival("ints"), c.ints);
    EXPECT_EQ(zam::igetival("double"), c.dbl);
    EXPECT_EQ(zam::igetival("accu"), c.accu);
    EXPECT_EQ(zam::igetival("cach"), c.cach);
    // A memr below 2000 counts millions of words and from 2000 on single words: 1999 becomes
    // 1999000000, but 2000 stays 2000. The mem= card differs at this limit, where 2000 still means
    // millions.
    EXPECT_EQ(zam::igetival("memr"), c.memr);
    EXPECT_EQ(zam::igetival("nslv"), 0);
    // The integral blocking reads the named values: they must be the words.
    const zam::CpuOpt& area = zam::cpuopt();
    EXPECT_EQ(area.ints, c.ints);
    EXPECT_EQ(area.accu, c.accu);
    EXPECT_EQ(area.cach, c.cach);
    EXPECT_EQ(area.memr, c.memr);
    // An accepted cpu card writes nothing to the listing.
    EXPECT_EQ(output(), "");
}

// ints and doub are bytes of an integer and of a double; the published ints
// is the count of integers per 8-byte word.
INSTANTIATE_TEST_SUITE_P(
    Cards, CpuCard,
    testing::Values(CpuCase{"NoOptions", "cpu\n", 2, 8, 15, 16384, 32000000},
                    CpuCase{"FourByteIntegers", "cpu ints=4\n", 2, 8, 15, 16384, 32000000},
                    CpuCase{"BothSizes", "CPU ints=4 doub=8\n", 2, 8, 15, 16384, 32000000},
                    CpuCase{"DoubleAlone", "cpu doub=8\n", 2, 8, 15, 16384, 32000000},
                    CpuCase{"OneByteIntegers", "cpu ints=1\n", 8, 8, 15, 16384, 32000000},
                    CpuCase{"WideDoubles", "cpu doub=16 ints=4\n", 4, 16, 15, 16384, 32000000},
                    CpuCase{"DoubleAloneAssumesFourByteIntegers", "cpu doub=16\n", 4, 16, 15, 16384, 32000000},
                    CpuCase{"IntegerDivision", "cpu ints=3\n", 2, 8, 15, 16384, 32000000},
                    CpuCase{"EightByteIntegers", "cpu ints=8\n", 1, 8, 15, 16384, 32000000},
                    CpuCase{"LaterCardKeepsTheWord", "cpu ints=1\ncpu accu=12\n", 8, 8, 12, 16384, 32000000},
                    CpuCase{"CacheAndAccuracy", "cpu cach=32768 accu=10\n", 2, 8, 10, 32768, 32000000},
                    CpuCase{"MemoryInMillions", "cpu memr=64\n", 2, 8, 15, 16384, 64000000},
                    CpuCase{"MemoryLimitInWords", "cpu memr=2000\n", 2, 8, 15, 16384, 2000},
                    CpuCase{"MemoryJustBelowTheLimit", "cpu memr=1999\n", 2, 8, 15, 16384, 1999000000},
                    CpuCase{"MemoryZero", "cpu memr=0\n", 2, 8, 15, 16384, 0}),
    [](const testing::TestParamInfo<CpuCase>& info) { return info.param.name; });

// One card over two lines: the second line holds an option word.
TEST_F(RunOptions, CpuCardTakesItsContinuationLine)
{
    const int inp = deck("cpu ints=8\n cach=100\nnext\n");
    zam::cpucard(inp);
    // The value stands on the second line alone, so 100 instead of the default 16384 proves that
    // the continuation was read.
    EXPECT_EQ(zam::igetival("cach"), 100);
    EXPECT_EQ(next_line(), "next");
}

// Shared by the cpu and the memory refusals. The card carries no final newline, as the tests add
// it.
struct RefusalCase {
    const char* name;
    std::string card;
    // A regular expression searched for anywhere in the report, hence the escaped stars and
    // parentheses.
    std::string message;
};

// gtest runs suites whose names end in DeathTest ahead of the others, so the ending matters when
// this class is renamed.
class CpuCardDeathTest : public RunOptions, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CpuCardDeathTest, Refused)
{
    const int inp = deck(GetParam().card + "\n");
    expect_fatal([&] { zam::cpucard(inp); }, GetParam().message);
}

// Both sizes are checked before they are used: ints=0 is refused before it can divide, and a
// quotient of 0 is refused after it, as with ints=16 (8/16) or doub=2 alone (2/4). The two numbers
// after "parameters:" are then the bytes of the double and of the integer.
INSTANTIATE_TEST_SUITE_P(
    Cards, CpuCardDeathTest,
    testing::Values(
        RefusalCase{"ZeroInts", "cpu ints=0", "in cpucard \\*\\*[^\n]*\n ints \\(bytes per integer\\) must be at least 1"},
        RefusalCase{"NegativeInts", "cpu ints=-4 doub=8", "ints \\(bytes per integer\\) must be at least 1 parameters:-4 0"},
        RefusalCase{"UnreadableInts", "cpu ints=four", "cpu option ints=four is not an integer"},
        RefusalCase{"IntegersWiderThanAWord", "cpu ints=16", "fewer than one integer per 8-byte word parameters:8 16"},
        RefusalCase{"NarrowDoubleAlone", "cpu doub=2", "fewer than one integer per 8-byte word parameters:2 4"},
        RefusalCase{"ZeroDouble", "cpu doub=0 ints=4", "fewer than one integer per 8-byte word"},
        RefusalCase{"NegativeMemory", "cpu memr=-1", "negative memory request parameters:-1 0"},
        RefusalCase{"MemoryBeyondAWordCount", "cpu memr=3000000000", "value out of range for option memr"},
        RefusalCase{"CacheBeyondAWordCount", "cpu cach=4294967296", "value out of range for option cach"},
        RefusalCase{"UnknownOption", "cpu core=4", "in readopt \\*\\*[^\n]*\n wrong keyword= core"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

struct CalcCase {
    const char* name;
    std::string cards;
    // The first four letters in lower case, filled with a blank where the word is shorter, as in
    // "dft ".
    std::string meth;
};

class CalcCard : public RunOptions, public testing::WithParamInterface<CalcCase> {};

TEST_P(CalcCard, Method)
{
    const CalcCase& c = GetParam();
    const int inp = deck(c.cards + "next\n");
    // One jobparam call per newline, as for the cpu cards. Here a later card does start afresh:
    // after meth=dft, a card with time=5 alone brings the method back to abin.
    for (std::size_t k = 0; k < c.cards.size(); ++k)
        if (c.cards[k] == '\n')
            zam::jobparam(inp);
    EXPECT_EQ(next_line(), "next");
    std::string meth;
    zam::getchval("meth", meth);
    // getchval hands back the full 256 characters, so the four expected letters are followed by
    // 252 blanks; comparing with the bare word would fail.
    EXPECT_EQ(meth, c.meth + std::string(256 - c.meth.size(), ' '));
}

INSTANTIATE_TEST_SUITE_P(Cards, CalcCard,
                         testing::Values(CalcCase{"Default", "calc\n", "abin"},
                                         CalcCase{"Dft", "calc meth=dft\n", "dft "},
                                         CalcCase{"UpperCase", "CALC METH=SEMI\n", "semi"},
                                         CalcCase{"FirstFourLetters", "calc meth=molmech\n", "molm"},
                                         CalcCase{"EveryCardStartsFromAbin", "calc meth=dft\ncalc time=5\n", "abin"}),
                         [](const testing::TestParamInfo<CalcCase>& info) { return info.param.name; });

TEST_F(RunOptions, CalcCardPublishesItsValues)
{
    // chec stands without a value and is stored as 1, while dire=-1 keeps its sign. 100.5 has an
    // exact binary form, which allows the comparison by equality below.
    const int inp = deck("calc time=100.5 chec prec=3 dire=-1\nnext\n");
    zam::jobparam(inp);
    EXPECT_EQ(zam::rgetrval("time"), 100.5);
    EXPECT_EQ(zam::igetival("chec"), 1);
    EXPECT_EQ(zam::igetival("prec"), 3);
    EXPECT_EQ(zam::igetival("dire"), -1);
    EXPECT_EQ(next_line(), "next");
}

TEST_F(RunOptions, CalcCardEmptiesTheNamedMatrices)
{
    // The work memory and an empty matrix table must be there before matdef can place a matrix.
    zam::allocmem(10000);
    zam::matreset();
    zam::matdef("fock", "s", 4, 4);
    // Without a matrix in the table first, the count of 0 at the end would prove nothing.
    ASSERT_EQ(zam::matrix_table().count, 1);
    deck("calc meth=abin\nnext\n");
    // Runs the card through the card loop's dispatcher, which finds the deck on the input unit by
    // itself; the unit number returned by deck is not needed.
    zam::run_card(zam::Card::calc);
    EXPECT_EQ(zam::matrix_table().count, 0);
}

using CalcCardDeathTest = RunOptions;

TEST_F(CalcCardDeathTest, UnknownMethodEndsWithItsText)
{
    const int inp = deck("calc meth=hf\n");
    // The method follows "option" with no blank between them, and the pattern allows for trailing
    // blanks after it.
    expect_fatal([&] { zam::jobparam(inp); }, "in jobparam \\*\\*[^\n]*\n unknown optionhf *\n");
}

struct MemoryCase {
    const char* name;
    std::string card;
    // The sizes an earlier card or the start-up left. memopt reads them as well as replacing them,
    // so they decide the result when the card omits a size or gives mem=0.
    std::int64_t lcore_before, incore_before, indisk_before;
    // The expected sizes afterwards, in words. lcore already includes incore: mem=100 core=10
    // gives 110000000 and 10000000.
    std::int64_t lcore, incore, indisk;
    bool store_chosen = false; // the card gives core or disk: the SCF does not choose its storage
    std::string reading = {};  // how the report says the sizes were read
};

class MemoryCard : public RunOptions, public testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryCard, Sizes)
{
    const MemoryCase& c = GetParam();
    const int inp = deck(c.card + "\nnext\n");
    std::int64_t lcore = c.lcore_before;
    std::int64_t incore = c.incore_before;
    std::int64_t indisk = c.indisk_before;
    bool store_chosen = false;
    std::string reading;
    // The total comes back twice, as the return value and in lcore, and the two must agree.
    EXPECT_EQ(zam::memopt(inp, lcore, incore, indisk, store_chosen, reading), c.lcore);
    EXPECT_EQ(store_chosen, c.store_chosen);
    EXPECT_EQ(reading, c.reading);
    EXPECT_EQ(lcore, c.lcore);
    EXPECT_EQ(incore, c.incore);
    EXPECT_EQ(indisk, c.indisk);
    EXPECT_EQ(next_line(), "next");
}

// The work array before any request, the same 2000000 words that a fresh card loop holds. It is
// the result when a card gives mem=0 core=0.
constexpr std::int64_t start = 2000000;

// mem counts millions up to and including 2000, core up to 1999 only, so core=2000 adds just 2000
// words. disk is not scaled but cut at 1000000. With mem=0 core=20 the old area is taken out
// first: 110000000 - 10000000 + 20000000 = 120000000. The largest total is 2000000000 + 147483647
// = 2147483647, the top of a signed 4-byte integer.
INSTANTIATE_TEST_SUITE_P(
    Cards, MemoryCard,
    testing::Values(
        MemoryCase{"Millions", "mem=100", start, 0, 0, 100000000, 0, 0, false, "mem=100 read as 100 million words"},
        MemoryCase{"LimitInMillions", "mem=2000", start, 0, 0, 2000000000, 0, 0, false, "mem=2000 read as 2000 million words"},
        MemoryCase{"AboveTheLimitInWords", "mem=2001", start, 0, 0, 2001, 0, 0, false, "mem=2001 read as 2001 words"},
        MemoryCase{"PercentForm", "%MEM=50", start, 0, 0, 50000000, 0, 0, false, "%mem=50 read as 50 million words"},
        MemoryCase{"PercentOverridesMem", "mem=100 %mem=50", start, 0, 0, 50000000, 0, 0, false, "%mem=50 read as 50 million words"},
        MemoryCase{"PercentOverridesMemAfterIt", "%mem=50 mem=100", start, 0, 0, 50000000, 0, 0, false, "%mem=50 read as 50 million words"},
        MemoryCase{"CoreIsAddedToTheWorkArray", "mem=100 core=10", start, 0, 0, 110000000, 10000000, 0, true,
                   "mem=100 read as 100 million words, core=10 read as 10 million words"},
        MemoryCase{"CoreLimitInWords", "mem=10 core=2000", start, 0, 0, 10002000, 2000, 0, true,
                   "mem=10 read as 10 million words, core=2000 read as 2000 words"},
        MemoryCase{"DiskIsCut", "mem=10 disk=5000000", start, 0, 0, 10000000, 0, 1000000, true,
                   "mem=10 read as 10 million words"},
        MemoryCase{"DiskBelowTheCut", "mem=10 disk=999", start, 0, 0, 10000000, 0, 999, true, "mem=10 read as 10 million words"},
        // A second card without a request keeps the first request and
        // replaces the in-core area instead of counting it twice.
        MemoryCase{"ZeroKeepsTheRequestWithoutTheOldCore", "mem=0 core=20", 110000000, 10000000, 0, 120000000,
                   20000000, 0, true, "core=20 read as 20 million words"},
        // core=0 asks for no in-core area: full-direct, a choice all the same.
        MemoryCase{"CoreZeroIsAChoice", "mem=0 core=0", start, 0, 0, start, 0, 0, true, "core=0 read as 0 words"},
        MemoryCase{"EarlierCoreAndDiskStay", "mem=5", 110000000, 10000000, 300, 15000000, 10000000, 300, false,
                   "mem=5 read as 5 million words"},
        MemoryCase{"LargestWordCount", "mem=2000 core=147483647", start, 0, 0, 2147483647, 147483647, 0, true,
                   "mem=2000 read as 2000 million words, core=147483647 read as 147483647 words"},
        MemoryCase{"ContinuationLine", "mem=5\ncore=3", start, 0, 0, 8000000, 3000000, 0, true,
                   "mem=5 read as 5 million words, core=3 read as 3 million words"}),
    [](const testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

class MemoryCardDeathTest : public RunOptions, public testing::WithParamInterface<RefusalCase> {};

TEST_P(MemoryCardDeathTest, Refused)
{
    const int inp = deck(GetParam().card + "\n");
    std::int64_t lcore = start;
    std::int64_t incore = 0;
    std::int64_t indisk = 0;
    bool store_chosen = false;
    std::string reading;
    // The variables are changed in the child process at most, so the parent checks the report and
    // not the sizes.
    expect_fatal([&] { zam::memopt(inp, lcore, incore, indisk, store_chosen, reading); }, GetParam().message);
}

// The sum is tested as well as its parts: 2000 million and 1000 million words each fit a 4-byte
// count, but together they do not. One word above the largest accepted core, 147483648, is refused
// for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Cards, MemoryCardDeathTest,
    testing::Values(
        RefusalCase{"TotalBeyondAWordCount", "mem=2000 core=1000",
                    "in memopt \\*\\*[^\n]*\n total memory beyond a 4-byte word count parameters:2000000000 1000000000"},
        RefusalCase{"OneWordTooMany", "mem=2000 core=147483648", "total memory beyond a 4-byte word count"},
        RefusalCase{"RequestBeyondAWordCount", "%mem=3000000000",
                    "memory size 3000000000 for option %mem beyond a 4-byte word count: give 1 to 2000"},
        RefusalCase{"HugeRequest", "mem=99999999999999999",
                    "memory size 99999999999999999 for option mem beyond a 4-byte word count: give 1 to 2000"},
        RefusalCase{"NegativeRequest", "mem=-5", "negative memory size -5 for option mem: give 1 to 2000 \\(millions of words\\) or 2001 to 2147483647 words\n"},
        // 0 alone on its card, or a value that reads as 0, would pass for
        // the earlier request.
        RefusalCase{"ZeroRequest", "mem=0", "memory size 0 for option mem"},
        RefusalCase{"ZeroPercentRequest", "%mem=0", "memory size 0 for option %mem"},
        RefusalCase{"RequestNotAWholeNumber", "mem=1e30", "memory size 1e30 for option mem is not a whole number"},
        RefusalCase{"RequestNotANumber", "mem=lots core=5", "memory size lots for option mem is not a whole number"},
        RefusalCase{"NegativeCore", "mem=5 core=-1", "negative memory size -1 for option core: give 0 to 1999"},
        RefusalCase{"NegativeDisk", "mem=5 disk=-1", "negative memory size -1 for option disk: give 0 to 2147483647"},
        RefusalCase{"UnknownOption", "mem=5 size=3", "in readop1 \\*\\*[^\n]*\n wrong keyword= size"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Before the allocation, the card's sizes must reach the card loop, from which the work array is
// later made, and nothing is printed yet.
TEST_F(RunOptions, MemoryCardBeforeTheAllocationSizesTheWorkArray)
{
    deck("mem=100 core=10\nnext\n");
    EXPECT_EQ(zam::run_card(zam::Card::mem_equals), zam::CardEnd::next_card);
    EXPECT_EQ(zam::card_loop().lcore, 110000000);
    EXPECT_EQ(zam::card_loop().incore, 10000000);
    EXPECT_EQ(next_line(), "next");
    EXPECT_EQ(output(), "");
}

TEST_F(RunOptions, MemoryCardAfterTheAllocationWarnsAndChangesNothing)
{
    deck("mem=100 core=10\n%mem=5\nnext\n");
    // Sets by hand the state that the first other card leaves in a real run; the name given here
    // is the one the warnings must quote.
    zam::card_loop().allocated = true;
    zam::card_loop().allocation_card = "titl";
    EXPECT_EQ(zam::run_card(zam::Card::mem_equals), zam::CardEnd::next_card);
    // An ignored card is still read to its end. If the first call had left its line, this one
    // would not find the %mem card and "next" would not follow.
    EXPECT_EQ(zam::run_card(zam::Card::percent_mem), zam::CardEnd::next_card);
    // The defaults of the fresh card loop, not the 110000000 and 10000000 words that the first
    // card asks for.
    EXPECT_EQ(zam::card_loop().lcore, 2000000);
    EXPECT_EQ(zam::card_loop().incore, 0);
    EXPECT_EQ(next_line(), "next");
    EXPECT_EQ(output(), "\n"
                        "WARNING: mem= card ignored, the work array was already allocated at the titl card\n"
                        "\n"
                        "WARNING: %mem card ignored, the work array was already allocated at the titl card\n");
}

// ---- whole runs ----

class RunOptionsRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = zamtest::test_directory();
        fs::create_directories(dir / "scr");
    }

    // Runs the program on the deck in the test's own directory; its listing is then w.out beside
    // w.inp. The scratch directory named in the environment was made by SetUp.
    zamtest::RunResult run(const std::string& deck)
    {
        spit(dir / "w.inp", deck);
        zamtest::Launch l;
        l.args = {"w.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        return zamtest::run_zam(l);
    }

    std::vector<std::string> report() const { return zamtest::lines_of(slurp(dir / "w.out")); }

    fs::path dir;
};

TEST_F(RunOptionsRun, MemoryCardsSizeTheWorkArrayAtTheFirstOtherCard)
{
    // The cpu card is the first one that is not a memory card, so the work array is allocated
    // there with the sizes gathered so far.
    const auto r = run("mem=100 core=10\ncpu ints=4\ncalc meth=dft\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = report();
    // The in-core area is the one request on top of the base request.
    EXPECT_NE(zamtest::find_line(out, "request number=   2 memory marks=  0"), -1);
    // The high water is the in-core area alone, 10000000 words, and the total is 100000000 +
    // 10000000. The text in parentheses is the reading that memopt composed.
    EXPECT_NE(zamtest::find_line(out, "high water= 10000000 total available memory=110000000 (mem=100 read as 100 "
                                      "million words, core=10 read as 10 million words)"),
              -1);
    EXPECT_EQ(out.back(), " JOB FINISHED");
}

TEST_F(RunOptionsRun, LateMemoryCardIsReportedAndTheDefaultStays)
{
    // titl already causes the allocation, so the memory card two lines later comes too late.
    const auto r = run("titl water\ntext x\nmem=100\nstop\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = report();
    const long warning =
        zamtest::find_line(out, "WARNING: mem= card ignored, the work array was already allocated at the titl card");
    // Checks presence and order at once: find_line gives -1 for a line it does not find, so a
    // missing warning cannot be greater than the other position.
    EXPECT_GT(warning, zamtest::find_line(out, "text x"));
    // The default is taken from the program and not written out here; it is edited to nine columns
    // to match the listing.
    EXPECT_NE(zamtest::find_line(out, "high water=        0 total available memory=" +
                                          zam::io::edit_count(zam::default_work_words(), 9)),
              -1);
}

TEST_F(RunOptionsRun, UnknownMethodStopsTheRun)
{
    const auto r = run("calc meth=hf\nstop\n");
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    const std::string out = slurp(dir / "w.out");
    EXPECT_NE(out.find("ZAM Fatal Error:"), std::string::npos);
    EXPECT_NE(out.find("\n unknown optionhf"), std::string::npos) << out;
    // The fatal stop ends the run at the calc card, so the stop card and its closing line are not
    // reached.
    EXPECT_EQ(out.find(" JOB FINISHED"), std::string::npos);
}

} // namespace
