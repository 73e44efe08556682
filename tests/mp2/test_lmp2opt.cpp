// The lmp2 card: its options as job parameters, the report lines they give,
// the lines the domain list of relb takes from the deck, and the values the
// card refuses.
#include "mp2/local/lmp2opt.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using lmp2test::deck_unit;

// Fixture for the card tests: read() feeds a deck to the option parser and hands back the parsed
// options, and next_deck_line() then shows where the parser left the deck. Both work on the same
// deck unit, so the order matters: the next line says something about the card only when it is
// asked for right after the parse.
class Lmp2Card : public lmp2test::ModuleEnvironment {
protected:
    // Returns the options by value, but the pool mark is already released by then. The scalar
    // members remain good; the block that opt.relb refers to must be read before retmark, so a
    // test that needs it calls lmp2opts itself.
    zam::Lmp2Opt read(const std::string& text)
    {
        deck(text);
        zam::mmark();
        const zam::Lmp2Opt opt = zam::lmp2opts(deck_unit);
        zam::retmark();
        return opt;
    }

    // Consumes the line it returns, so a second call gives the following one. At the end of the
    // deck it gives "<end>", which keeps a parser that read too far distinguishable from one that
    // stopped at "stop".
    std::string next_deck_line()
    {
        std::string line;
        return zam::io::read_line(deck_unit, line) ? line : "<end>";
    }
};

TEST_F(Lmp2Card, OptionsBecomeJobParameters)
{
    // One card, a check of the parsed values, and report fragments that must appear. The fragments
    // are searched as plain substrings, so leading blanks and each printed digit count but their
    // order does not; an empty list leaves the report unchecked.
    struct Case {
        std::string card;
        std::function<void(const zam::Lmp2Opt&)> check;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"lmp2",
         [](const zam::Lmp2Opt& o) {
             EXPECT_EQ(o.iprint, 1);
             EXPECT_DOUBLE_EQ(o.thresh, 5e-9);
             EXPECT_DOUBLE_EQ(o.exit_thresh, 5e-9);
             EXPECT_DOUBLE_EQ(o.trunc_unprojected, 1e-7);
             EXPECT_DOUBLE_EQ(o.trunc_projected, 1e-5);
             EXPECT_DOUBLE_EQ(o.eps_neglect, 1e-6);
             EXPECT_DOUBLE_EQ(o.eps_weak, 1e-5);
             EXPECT_DOUBLE_EQ(o.clim, 3e-6);
             EXPECT_DOUBLE_EQ(o.eqor, 1e-8);
             EXPECT_TRUE(o.weak);
             EXPECT_TRUE(o.remove_redundant);
             // One expectation covers all the switches that are off by default, so a failure here
             // does not tell which of them was set.
             EXPECT_FALSE(o.nofr || o.orbs_given || o.full || o.tcou || o.lalb || o.redu || o.coro || o.smal);
         },
         {" ==================================================", "             The Local MP2 Module  ",
          " +++++++++++++ JOB PARAMETERS ++++++++++++++++++++", " printlevel = 1",
          " MP2 integral threshold:   5.0000000000000001E-009", " MP2 exit threshold:   5.0000000000000001E-009",
          " MP2 truncation threshold(unprojected):   9.9999999999999995E-008",
          " MP2 truncation threshold(projected):   1.0000000000000001E-005",
          " Pair neglect threshold:   9.9999999999999995E-007", " Weak pair threshold:   1.0000000000000001E-005",
          " convergence criterion in MP2 iterations:   3.0000000000000001E-006",
          " Threshold for symmetry equivalent orbitals:  1.0000000000000000E-008", " weak pairs will  be included",
          " amplitudes stored on disk", " Multiplication with S outside the loop"}},
        {"lmp2 thre=8",
         [](const zam::Lmp2Opt& o) {
             // A value such as 8 is read as a negative power of ten, 1e-8. Given alone it sets
             // both the integral and the exit threshold, and the two truncation thresholds keep
             // the defaults 1e-7 and 1e-5.
             EXPECT_DOUBLE_EQ(o.thresh, 1e-8);
             EXPECT_DOUBLE_EQ(o.exit_thresh, 1e-8);
             EXPECT_DOUBLE_EQ(o.trunc_unprojected, 1e-7);
             EXPECT_DOUBLE_EQ(o.trunc_projected, 1e-5);
         },
         {" MP2 integral threshold:   1.0000000000000000E-008", " MP2 exit threshold:   1.0000000000000000E-008"}},
        {"lmp2 thre=(9,8,6)",
         [](const zam::Lmp2Opt& o) {
             // With three values the first is the integral threshold, the second the unprojected
             // and the third the projected truncation: (9,8,6) gives 1e-9, 1e-8 and 1e-6.
             EXPECT_DOUBLE_EQ(o.thresh, 1e-9);
             EXPECT_DOUBLE_EQ(o.trunc_unprojected, 1e-8);
             EXPECT_DOUBLE_EQ(o.trunc_projected, 1e-6);
         },
         {}},
        // The threshold itself, at the loose end of the range.
        {"lmp2 thre=1e-6", [](const zam::Lmp2Opt& o) { EXPECT_EQ(o.exit_thresh, 1e-6); }, {}},
        {"lmp2 clim=6", [](const zam::Lmp2Opt& o) { EXPECT_EQ(o.clim, 6.0); },
         {" convergence criterion in MP2 iterations:   6.0000000000000000E+000"}},
        {"lmp2 epsi=(7,4)",
         [](const zam::Lmp2Opt& o) {
             EXPECT_DOUBLE_EQ(o.eps_neglect, 1e-7);
             EXPECT_DOUBLE_EQ(o.eps_weak, 1e-4);
         },
         {}},
        {"lmp2 epsi=0.5",
         [](const zam::Lmp2Opt& o) {
             // A value below one is the threshold itself, so 0.5 stays 0.5 where the 7 of the card
             // before became 1e-7. The second value is absent and the weak pair threshold stays at
             // its default.
             EXPECT_EQ(o.eps_neglect, 0.5);
             EXPECT_DOUBLE_EQ(o.eps_weak, 1e-5);
         },
         {}},
        {"lmp2 eqor=6", [](const zam::Lmp2Opt& o) { EXPECT_DOUBLE_EQ(o.eqor, 1e-6); }, {}},
        {"lmp2 eqor=0", [](const zam::Lmp2Opt& o) { EXPECT_EQ(o.eqor, 0.0); }, {}},
        {"lmp2 rest", [](const zam::Lmp2Opt&) {},
         {" Restart from Internal exchange matrices", " File xxxx.kij required"}},
        {"lmp2 rest=2", [](const zam::Lmp2Opt&) {}, {" Restart from bins file xxx.bins required"}},
        {"lmp2 rest=4", [](const zam::Lmp2Opt&) {},
         {" Restart from halftransformed integrals", " File xxxx.hftr required"}},
        {"lmp2 prin=3 nofr orbs=(3,7)",
         [](const zam::Lmp2Opt& o) {
             // prin is a plain level and orbs a pair of plain integers; neither goes through the
             // power-of-ten reading of the thresholds.
             EXPECT_EQ(o.iprint, 3);
             EXPECT_TRUE(o.nofr);
             EXPECT_TRUE(o.orbs_given);
             EXPECT_EQ(o.orbs[0], 3);
             EXPECT_EQ(o.orbs[1], 7);
         },
         {" printlevel = 3"}},
        {"lmp2 full tcou lalb redu nowe coro nrem smal",
         [](const zam::Lmp2Opt& o) {
             EXPECT_TRUE(o.full && o.tcou && o.lalb && o.redu && o.coro && o.smal);
             // nowe and nrem work the other way round from the rest: they clear switches that are
             // on by default.
             EXPECT_FALSE(o.weak);
             EXPECT_FALSE(o.remove_redundant);
         },
         {" \"FULL\" calculation local basis not used", " Multiplication with S inside the loop",
          " large local basis will be used", " unprojected formalism will be used",
          " weak pairs will not be included in this calculation", " amplitudes stored in core",
          "  Redundant functions will not be removed", "  SMAL option for integral storage forced"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        // The report grows over all the cases. Remembering its length limits the search to what
        // this card printed; otherwise a line left by an earlier case could satisfy the
        // expectation.
        const std::size_t before = report().size();
        const zam::Lmp2Opt opt = read(c.card + "\nstop\n");
        c.check(opt);
        const std::string printed = report().substr(before);
        for (const std::string& line : c.lines)
            EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
        // The parser must take the card line and nothing after it, or the next card of a deck
        // would be lost.
        EXPECT_EQ(next_deck_line(), "stop");
    }
    // Lines that only options print.
    const std::size_t before = report().size();
    // The bare card is the control: the fragments are cut short so that any form of an optional
    // line, whatever its number or ending, would be found.
    read("lmp2\nstop\n");
    const std::string printed = report().substr(before);
    for (const char* text : {"FULL", "Restart", "large local basis", "unprojected formalism", "Redundant", "SMAL"})
        EXPECT_EQ(printed.find(text), std::string::npos) << text;
}

// The relb domain list comes from the deck lines after the card, as many as
// it takes; a dimension of 0 still takes one line.
TEST_F(Lmp2Card, RelbTakesItsDomainFromTheDeck)
{
    std::size_t before = report().size();
    // Dimension 0 lists no functions, yet " any line" must be consumed: if it were not, the next
    // deck line would be that one instead of "stop". The empty list still prints as a line holding
    // one blank.
    read("lmp2 relb=(3,0)\n any line\nstop\n");
    std::string printed = report().substr(before);
    EXPECT_NE(printed.find(" Local domain for orbital:  3\n given as input, dimension : 0\n \n"), std::string::npos)
        << printed;
    EXPECT_EQ(next_deck_line(), "stop");

    before = report().size();
    deck("lmp2 relb=(2,3)\n 4 5\n 17\nstop\n");
    // The mark is held here instead of through read(), because the domain block has to be looked
    // at before retmark gives the storage back.
    zam::mmark();
    const zam::Lmp2Opt opt = zam::lmp2opts(deck_unit);
    // The block holds the orbital, the dimension and then the function numbers, all as doubles:
    // relb=(2,3) needs 2 + 3 = 5 entries. The three functions are gathered over two deck lines, 4
    // and 5 from the first and 17 from the second.
    const std::span<const double> block = zam::work_span(opt.relb, 5);
    EXPECT_EQ(std::vector<double>(block.begin(), block.end()), (std::vector<double>{2, 3, 4, 5, 17}));
    zam::retmark();
    printed = report().substr(before);
    // The report puts the whole list on one line, however the deck split it.
    EXPECT_NE(printed.find("  4.0000000000000000E+000  5.0000000000000000E+000  1.7000000000000000E+001\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(next_deck_line(), "stop");
}

using Lmp2CardDeathTest = Lmp2Card;

TEST_F(Lmp2CardDeathTest, RefusedValuesEndTheRun)
{
    struct Case {
        std::string deck;
        // Searched in the error output as a regular expression, so a prefix is enough, and literal
        // parentheses need the escapes seen in the thre=6 message.
        std::string message;
    };
    // Several cases sit at an edge: thre=400 would mean 1e-400, which underflows to zero in a
    // double; thre=5.9 means about 1.26e-6, just looser than the 1e-6 limit; relb=(1,3) finds two
    // of its three functions before the deck ends.
    const std::vector<Case> cases{
        {"lmp2 dual\n", "The Local MP2 module is NOT ready for dual basis set yet"},
        {"lmp2 foo\n", "wrong keyword= foo"},
        {"lmp2 thre=0\n", "lmp2 option thre: the integral threshold must be a positive number"},
        {"lmp2 thre=-2\n", "lmp2 option thre"},
        {"lmp2 thre=400\n", "lmp2 option thre"},
        // A threshold of a hartree, or half one, keeps no integral.
        {"lmp2 thre=1\n", "lmp2 option thre: thresholds looser than 1e-6 \\(thre=6\\) lose the integrals"},
        {"lmp2 thre=0.5\n", "lmp2 option thre: thresholds looser than 1e-6"},
        {"lmp2 thre=5.9\n", "lmp2 option thre: thresholds looser than 1e-6"},
        {"lmp2 relb=(1,-1)\n\n", "lmp2 option relb: the domain dimension must lie between 0 and the basis size"},
        {"lmp2 relb=(1,20)\n1\n", "lmp2 option relb: the domain dimension"},
        {"lmp2 relb=(1,3)\n1 2\n", "lmp2 option relb: the deck ends inside the domain list"},
        {"lmp2 relb=(1,2)\n1 x\n", "lmp2 option relb: not a number in the domain list: x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        deck(c.deck);
        // The parse runs in a child process, so the exit does not end the test program and the
        // loop can go on to the next case. The exact exit status is required as well as the
        // message, so a crash by a signal does not pass as a refusal.
        EXPECT_EXIT(zam::lmp2opts(deck_unit), testing::ExitedWithCode(zam::fatal_exit_status), c.message);
    }
}

} // namespace
