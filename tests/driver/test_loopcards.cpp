// Loop cards and the jump card: where jump, skipjump and backkey leave the
// deck (nesting, reaction paths, numbered jumps, indented cards), their
// fatal ends (also where a deck would otherwise loop for ever), passes of
// loop cards with a stand-in module, the single-atom optimisation, the step
// lines of the card loop under an injected clock, and whole runs.
#include "driver/loopcards.hpp"

#include "core/deckline.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/cards.hpp"
#include "driver/jobsetup.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zamtest::slurp;
using zamtest::spit;

const std::string rule72(72, '=');

// A deck on the input unit, the listing and the log on files.
class Deck : public testing::Test {
protected:
    void SetUp() override
    {
        dir = zamtest::test_directory();
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::job_units() = zam::JobUnits{};
        zam::setival("iout", zam::job_units().iout);
        zam::io::open_unit(6, (dir / "out.txt").string(), zam::io::Status::Replace);
        zam::io::open_unit(zam::job_units().icond, (dir / "log.txt").string(), zam::io::Status::Replace);
        zam::setjobnam((dir / "job").string());
        zam::set_error_unit(0);
        zam::card_loop() = zam::CardLoop{};
    }
    void TearDown() override
    {
        zam::io::close_unit(zam::job_units().inp);
        zam::io::close_unit(zam::job_units().icond);
        zam::io::close_unit(6);
    }

    // Opens the deck and reads its first `consumed` lines.
    int deck(const std::string& text, int consumed = 0)
    {
        const int inp = zam::job_units().inp;
        zam::io::close_unit(inp);
        spit(dir / "deck.txt", text);
        zam::io::open_unit(inp, (dir / "deck.txt").string(), zam::io::Status::Old);
        std::string line;
        for (int k = 0; k < consumed; ++k)
            zam::io::read_line(inp, line);
        return inp;
    }

    std::string next_line()
    {
        std::string line;
        return zam::io::read_line(zam::job_units().inp, line) ? line : std::string("<end>");
    }

    std::string output()
    {
        zam::io::flush_unit(6);
        return slurp(dir / "out.txt");
    }

    fs::path dir;
};

struct MoveCase {
    const char* name;
    std::string deck;
    int consumed;      // lines read before the call (the card itself excluded)
    std::string next;  // the line read after the call
};

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class JumpCard : public Deck, public testing::WithParamInterface<MoveCase> {};

TEST_P(JumpCard, LeavesTheDeckAtItsTarget)
{
    const int inp = deck(GetParam().deck, GetParam().consumed);
    zam::jumpcard(inp);
    EXPECT_EQ(next_line(), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, JumpCard,
    testing::Values(
        MoveCase{"BackToTheLoopCard", "opti\nscf\nforc\njump\nstop\n", 3, "opti"},
        MoveCase{"NumberZero", "opti\nscf\nforc\njump 0\nstop\n", 3, "opti"},
        MoveCase{"BlanksAfterTheWord", "numh\nscf\njump     \nstop\n", 2, "numh"},
        MoveCase{"AnotherWordAfterIt", "nump\nscf\njump back\n", 2, "nump"},
        MoveCase{"NotAnInteger", "scan\nscf\njump 1.5\n", 2, "scan"},
        MoveCase{"NumberReachingTheLoopCard", "opti\nscf\nforc\njump 3\nstop\n", 3, "opti"},
        MoveCase{"NumberInColumnSix", "opti\nscf\nforc\nJUMP,3\n", 3, "opti"},
        MoveCase{"NumberAboveTheLoopCard", "geom\nopti\nscf\njump 3\n", 3, "geom"},
        MoveCase{"NumberBeyondTheFirstLine", "opti\nscf\njump 40\n", 2, "opti"},
        MoveCase{"InnerOfNestedLoops", "opti\nscan\nscf\njump\njump\n", 3, "scan"},
        MoveCase{"OuterOfNestedLoops", "opti\nscan\nscf\njump\njump\n", 4, "opti"},
        MoveCase{"LoopAfterAFinishedOne", "numh\nscf\njump\nopti\nscf\njump\n", 5, "opti"},
        MoveCase{"UpperPathCard", "path\nscf\npath\nforc\njump\n", 4, "path"},
        MoveCase{"LoopCardInUpperCase", "text\nOPTI\nscf\njump\n", 3, "OPTI"},
        // The deck routines see column 1 only.
        MoveCase{"IndentedLoopCardIsPassedOver", "opti\n scan\nscf\njump\n", 3, "opti"},
        MoveCase{"LoopCardOnTheFirstLine", "dyna\njump\n", 1, "dyna"}));

struct JumpFatalCase {
    const char* name;
    std::string deck;
    int consumed;
    std::string message;
};

void PrintTo(const JumpFatalCase& c, std::ostream* os)
{
    *os << c.name;
}

class JumpCardDeathTest : public Deck, public testing::WithParamInterface<JumpFatalCase> {};

TEST_P(JumpCardDeathTest, Refused)
{
    const int inp = deck(GetParam().deck, GetParam().consumed);
    EXPECT_EXIT(zam::jumpcard(inp), testing::ExitedWithCode(zam::fatal_exit_status), GetParam().message);
}

const std::string no_target =
    "\\*\\* Error no. 1 in Problem in main DRIVER \\*\\*[^\n]*\n Jump card has no associated jump target parameters:";

INSTANTIATE_TEST_SUITE_P(
    Decks, JumpCardDeathTest,
    testing::Values(
        // The search gives up after 10000 examined lines, however short the deck.
        JumpFatalCase{"NoLoopCard", "text a\njump\n", 1, no_target + "10001 0"},
        JumpFatalCase{"JumpOnTheFirstLine", "jump\nstop\n", 0, no_target + "10001 0"},
        JumpFatalCase{"IndentedLoopCard", " opti\nscf\njump\n", 2, no_target + "10001 0"},
        // A numbered jump must still close a loop, or nothing would end it.
        JumpFatalCase{"NumberWithoutLoopCard", "scf\nforc\njump 2\n", 2, no_target + "10001 2"},
        JumpFatalCase{"NumberInsideTheLoop", "opti\nscf\nforc\njump 2\n", 3,
                      "\\*\\* Error no. 1 in Problem in main DRIVER \\*\\*[^\n]*\n Jump card number does not reach "
                      "its loop card parameters:2 3"},
        JumpFatalCase{"NumberToTheInnerLoopCard", "opti\nscan\nscf\njump\njump 3\n", 4,
                      "Jump card number does not reach its loop card parameters:3 4"},
        // A loop card on the first line closes one jump only: a further
        // jump would restart that finished loop again and again.
        JumpFatalCase{"UnmatchedJumpBelowAFinishedLoop", "opti\nscf\njump\njump\n", 3, no_target + "10001 0"}));

class SkipJump : public Deck, public testing::WithParamInterface<MoveCase> {};

TEST_P(SkipJump, LeavesTheDeckAfterTheClosingJump)
{
    const int inp = deck(GetParam().deck, GetParam().consumed);
    zam::setival("isumscf", 1);
    zam::skipjump(inp);
    EXPECT_EQ(next_line(), GetParam().next);
    EXPECT_EQ(zam::igetival("isumscf"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, SkipJump,
    testing::Values(MoveCase{"SimpleLoop", "opti\nscf\nforc\njump\nnext\n", 1, "next"},
                    MoveCase{"AfterTheOptionReadersDataLines", "scan\nbond 1 2\nscf\nJump\nnext\n", 2, "next"},
                    MoveCase{"InnerLoopStopsAtTheInnerJump", "opti\nscan\nscf\njump\nforc\njump\nnext\n", 2, "forc"},
                    MoveCase{"OuterLoopSkipsTheInnerOne", "opti\nscan\nscf\njump\nforc\njump\nnext\n", 1, "next"},
                    MoveCase{"UpperPathCard", "path\nscf\npath\nforc\njump\nnext\n", 1, "next"},
                    MoveCase{"LowerPathCard", "path\nscf\npath\nforc\njump\nnext\n", 3, "next"},
                    MoveCase{"IndentedJumpIsPassedOver", "opti\n jump\nscf\njump\nnext\n", 1, "next"},
                    MoveCase{"JumpAtTheEndOfTheDeck", "numh\njump", 1, "<end>"}));

class SkipJumpDeathTest : public Deck, public testing::WithParamInterface<MoveCase> {};

TEST_P(SkipJumpDeathTest, NoClosingJump)
{
    const int inp = deck(GetParam().deck, GetParam().consumed);
    EXPECT_EXIT(zam::skipjump(inp), testing::ExitedWithCode(zam::fatal_exit_status),
                "\\*\\* Error no. 2 in Problem in main DRIVER \\*\\*[^\n]*\n Unable to find matching JUMP line in "
                "input deck!");
}

INSTANTIATE_TEST_SUITE_P(Decks, SkipJumpDeathTest,
                         testing::Values(MoveCase{"NoJump", "opti\nscf\nstop\n", 1, ""},
                                         MoveCase{"IndentedJump", "opti\nscf\n jump\nstop\n", 1, ""},
                                         MoveCase{"JumpClosesTheInnerLoopOnly", "opti\nscan\njump\n", 1, ""}));

TEST_F(Deck, BackKeyReturnsToTheEarlierCard)
{
    const int inp = deck("path\ntext a\nPATH\ntext b\npath\njump\n", 5);
    zam::backkey(inp, "path");
    EXPECT_EQ(next_line(), "PATH");
    EXPECT_EQ(next_line(), "text b");
}

using BackKeyDeathTest = Deck;

TEST_F(BackKeyDeathTest, NoEarlierCard)
{
    const std::string message = "\\*\\* Error no. 3 in Problem in main DRIVER \\*\\*[^\n]*\n Unable to find matching "
                                "keyword in input deck!";
    EXPECT_EXIT(zam::backkey(deck("scf\npath\njump\n", 2), "path"), testing::ExitedWithCode(zam::fatal_exit_status),
                message);
    // The current card itself is no earlier card, also on the first line.
    EXPECT_EXIT(zam::backkey(deck("path\njump\n", 1), "path"), testing::ExitedWithCode(zam::fatal_exit_status),
                message);
    EXPECT_EXIT(zam::backkey(deck(" path\nscf\npath\n", 3), "path"), testing::ExitedWithCode(zam::fatal_exit_status),
                message);
}

// The derivative cards each scf card's SCF checks the block limits of
// before it runs: those after it up to a card that reads another basis or
// molecule, past later scf cards, in the order written (a loop's jump does
// not carry them back).
TEST_F(Deck, ScfCardsKnowTheDerivativeCardsAfterThem)
{
    struct Case {
        const char* what;
        std::string deck;
        std::vector<std::int32_t> cards; // of each scf card, in deck order
    };
    const std::vector<Case> cases{
        {"forc", "geom=zam\nh 0 0 0\n\nscf\nforc\n", {1}},
        {"hess, mp2 and forc, indented and in capitals", "scf\n  HESS\nmp2\n forc\n", {7}},
        {"a correlated card", "scf\nlmp2\nprop\n", {4}},
        {"none", "scf\nprop\npop\n", {0}},
        {"a basis card ends the look", "scf\nbasi=sto-3g\nforc\n", {0}},
        {"a geometry card ends the look", "scf\ngeom=zam\nforc\n", {0}},
        {"so does its synonym nucl", "scf\nnucl=zam\nforc\n", {0}},
        {"a semi card ends the look", "scf\nsemi\nhess\n", {0}},
        {"past later scf cards", "scf thre=9\nforc\nscf\nhess\nscf\n", {3, 2, 0}},
        {"the first scf sees a later one's", "scf iter=5\nscf\nforc\n", {1, 1}},
        {"a loop and the card after it", "opti\nscf\nforc\njump\nscf\nhess\n", {3, 2}},
        {"up to the next basis", "scf\nscf\nforc\nbasi=sto-3g\nscf\nhess\n", {1, 1, 2}},
        {"no card after it", "forc\nscf\n", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int inp = deck(c.deck);
        zam::check_deck_loops(inp);
        std::vector<std::int32_t> cards;
        std::string line;
        for (;;) {
            // Where the card loop hands a card to its handler: at its line.
            const std::int32_t here = zam::later_derivative_cards(inp);
            if (!zam::io::read_line(inp, line))
                break;
            if (zam::card_word(line) == "scf ")
                cards.push_back(here);
            else
                EXPECT_EQ(here, 0) << line;
        }
        EXPECT_EQ(cards, c.cards);
    }
    // A deck the card loop did not read tells nothing.
    const int other = zam::job_units().inp;
    zam::io::close_unit(other);
    spit(dir / "other.txt", "scf\nforc\n");
    zam::io::open_unit(other, (dir / "other.txt").string(), zam::io::Status::Old);
    EXPECT_EQ(zam::later_derivative_cards(other), 0);
}

// ---- loop cards with a stand-in module ----

bool is_loop_card(zam::Card card)
{
    using zam::Card;
    return card == Card::opti || card == Card::numh || card == Card::dyna || card == Card::scan ||
           card == Card::path || card == Card::nump;
}

// A loop module that reports a scripted step on each pass and records what
// it saw.
struct ScriptedModule {
    explicit ScriptedModule(std::vector<zam::LoopStep> script) : steps(std::move(script)) {}

    std::vector<zam::LoopStep> steps; // one per pass; finished after the last
    std::vector<std::string> card_lines;
    std::vector<std::int64_t> lengths;
    int passes = 0;

    zam::LoopModule module(bool reads_card = true)
    {
        zam::LoopModule m;
        if (reads_card)
            m.read_card = [this](int unit) { card_lines.push_back(zam::read_card_line(unit).value_or("<end>")); };
        m.step = [this, reads_card](const zam::ModuleArea& area) {
            if (!reads_card)
                card_lines.push_back(zam::read_card_line(zam::job_units().inp).value_or("<end>"));
            lengths.push_back(area.length);
            const std::size_t pass = static_cast<std::size_t>(passes++);
            return pass < steps.size() ? steps[pass] : zam::LoopStep{true, false};
        };
        return m;
    }
};

class LoopPasses : public Deck {
protected:
    void SetUp() override
    {
        Deck::SetUp();
        zam::allocmem(1000);
        zam::card_loop().lcore = 1000;
    }

    // The card loop's dispatch over the deck, with the stand-in for every
    // loop card; at most `limit` cards, so that a deck that never ends fails
    // instead of hanging.
    void run_cards(const std::optional<zam::LoopModule>& module, int limit = 100)
    {
        const int inp = zam::job_units().inp;
        std::string line;
        int cards = 0;
        while (zam::io::read_line(inp, line)) {
            ASSERT_LT(++cards, limit) << "the deck does not end";
            const int index = zam::card_index(zam::card_word(line));
            ASSERT_NE(index, 0) << line;
            zam::io::backspace_unit(inp);
            const auto card = static_cast<zam::Card>(index);
            if (is_loop_card(card))
                zam::run_loop_card(card, module);
            else if (zam::run_card(card) == zam::CardEnd::end_job)
                break;
        }
    }
};

TEST_F(LoopPasses, JumpReturnsToTheLoopCardUntilTheModuleFinishes)
{
    deck("numh step=1\ntext body\njump\ntext after\nstop\ntext never\n");
    ScriptedModule numh({{false, false}, {false, false}, {true, false}});
    run_cards(numh.module());
    EXPECT_EQ(numh.passes, 3);
    EXPECT_EQ(numh.card_lines, (std::vector<std::string>(3, "numh step=1")));
    // The free part of the work array: all but the base request's word.
    EXPECT_EQ(numh.lengths, (std::vector<std::int64_t>(3, 999)));
    EXPECT_EQ(output(), "\ntext body\n\ntext body\n\ntext after\n");
}

TEST_F(LoopPasses, ModuleFinishedAtOnceSkipsTheBody)
{
    deck("nump\ntext body\njump\ntext after\n");
    ScriptedModule nump({{true, false}});
    run_cards(nump.module());
    EXPECT_EQ(output(), "\ntext after\n");
}

TEST_F(LoopPasses, ScanCountsItsSteps)
{
    deck("scan\ntext point\njump\nstop\n");
    std::vector<std::int64_t> counters;
    ScriptedModule scan({{false, false}, {false, false}, {true, false}});
    zam::LoopModule module = scan.module();
    module.read_card = [&](int unit) {
        counters.push_back(zam::card_loop().scan_step);
        zam::read_card_line(unit);
    };
    run_cards(module);
    EXPECT_EQ(counters, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(zam::card_loop().scan_step, 0);
    EXPECT_EQ(output(), "\ntext point\n\ntext point\n");
}

TEST_F(LoopPasses, PathGoesBackToTheUpperPathCardWhenAsked)
{
    deck("path\ntext a\npath\ntext b\njump\ntext after\nstop\n");
    // Upper card, lower card asking back, upper card, lower card finished.
    ScriptedModule path({{false, false}, {false, true}, {false, false}, {true, false}});
    std::vector<std::int64_t> counters;
    zam::LoopModule module = path.module();
    const auto read = module.read_card;
    module.read_card = [&](int unit) {
        counters.push_back(zam::card_loop().scan_step);
        read(unit);
    };
    run_cards(module);
    EXPECT_EQ(path.passes, 4);
    EXPECT_EQ(counters, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(zam::card_loop().scan_step, 0);
    EXPECT_EQ(output(), "\ntext a\n\ntext a\n\ntext after\n");
}

TEST_F(LoopPasses, DynamicsReportsItsStepCount)
{
    deck("dyna steps=2\ntext step\njump\nstop\n");
    ScriptedModule dyna({{false, false}, {true, false}});
    run_cards(dyna.module(false));
    EXPECT_EQ(dyna.card_lines, (std::vector<std::string>(2, "dyna steps=2")));
    // No module pattern: the step gets no work area.
    EXPECT_EQ(dyna.lengths, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(zam::card_loop().dyna_step, 0);
    const std::string finished = "Molecular dynamics run finished after       2 timesteps\n";
    EXPECT_EQ(output(), "\ntext step\n" + finished);
    zam::io::flush_unit(zam::job_units().icond);
    EXPECT_EQ(slurp(dir / "log.txt"), finished);
}

TEST_F(LoopPasses, OptimisationCountsCyclesAndResetsTheCountersWhenDone)
{
    deck("opti\ntext cycle\njump\ntext after\nstop\n");
    zam::card_loop().natoms = 3;
    zam::card_loop().ffield_flag = 4;
    zam::card_loop().qmmm_step = 5;
    std::vector<std::int64_t> cycles;
    ScriptedModule opti({{false, false}, {false, false}, {true, false}});
    zam::LoopModule module = opti.module();
    const auto read = module.read_card;
    module.read_card = [&](int unit) {
        cycles.push_back(zam::card_loop().opt_cycle);
        read(unit);
    };
    run_cards(module);
    EXPECT_EQ(cycles, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(zam::card_loop().opt_cycle, 0);
    EXPECT_EQ(zam::card_loop().ffield_flag, 0);
    EXPECT_EQ(zam::card_loop().qmmm_step, 0);
    EXPECT_EQ(output(), "\ntext cycle\n\ntext cycle\n\ntext after\n");
}

TEST_F(LoopPasses, SingleAtomOptimisationRunsItsBodyOnceWithoutAModule)
{
    deck("OPTI maxcycle=10\ntext body\njump\ntext after\nstop\n");
    zam::card_loop().natoms = 2;
    zam::card_loop().ndummy = 1;
    run_cards(std::nullopt);
    EXPECT_EQ(zam::card_loop().opt_cycle, 0);
    EXPECT_EQ(output(), "WARNING: there is only one atom in the system!\n"
                        "Skipping the geometry optimization step\n"
                        "\ntext body\n"
                        "\ntext after\n");
}

TEST_F(LoopPasses, NestedLoopsRunTheInnerLoopOnEveryOuterPass)
{
    deck("numh\nscan\ntext inner\njump\ntext outer\njump\nstop\n");
    // The stand-in serves both cards: it tells them apart by the card line.
    int numh_passes = 0;
    int scan_passes = 0;
    std::string card;
    zam::LoopModule module;
    module.read_card = [&](int unit) { card = zam::read_card_line(unit).value_or(""); };
    module.step = [&](const zam::ModuleArea&) {
        if (card == "numh")
            return zam::LoopStep{++numh_passes == 3, false};
        // Each scan ends after two points; its counter starts again.
        return zam::LoopStep{++scan_passes % 2 == 0, false};
    };
    run_cards(module);
    EXPECT_EQ(numh_passes, 3);
    EXPECT_EQ(scan_passes, 4);
    EXPECT_EQ(output(), "\ntext inner\n\ntext outer\n\ntext inner\n\ntext outer\n");
}

using LoopPassesDeathTest = LoopPasses;

TEST_F(LoopPassesDeathTest, CardsWithoutTheirModuleStopTheRun)
{
    deck("nump\n");
    EXPECT_EXIT(zam::run_loop_card(zam::Card::nump, std::nullopt), testing::ExitedWithCode(zam::fatal_exit_status),
                "in DRIVER \\*\\*[^\n]*\n card not available in this build: nump");
}

// ---- step lines ----

TEST_F(Deck, StepLineUnderAnInjectedClock)
{
    double cpu = 0.0;
    double elapsed = 0.0;
    zam::CardLoop& loop = zam::card_loop();
    loop.cpu_seconds = [&] { return cpu; };
    loop.elapsed_seconds = [&] { return elapsed; };

    loop.card_name = "scf ";
    cpu = 0.6;
    elapsed = 2.0;
    zam::step_timing(true);
    const std::string step_line = "Program step = scf  Master CPU time =      0.01 Elapsed time =      0.03";
    EXPECT_EQ(output(), "\n" + rule72 + "\n" + step_line + "\n" + rule72 + "\n\n");

    // 1.7 seconds is below the 0.03 minutes that are reported.
    loop.card_name = "forc";
    elapsed = 3.7;
    zam::step_timing(true);
    EXPECT_EQ(output(), "\n" + rule72 + "\n" + step_line + "\n" + rule72 + "\n\n");

    // The silent step is not carried into the next: 1.9 seconds, not 3.6.
    loop.card_name = "jump";
    cpu = 3.0;
    elapsed = 5.6;
    zam::step_timing(true);
    const std::string next_step = "Program step = jump Master CPU time =      0.04 Elapsed time =      0.03";
    EXPECT_EQ(output(), "\n" + rule72 + "\n" + step_line + "\n" + rule72 + "\n\n" + "\n" + rule72 + "\n" +
                            next_step + "\n" + rule72 + "\n\n");
    EXPECT_EQ(loop.previous_elapsed, 5.6);
    EXPECT_EQ(loop.previous_cpu, 3.0);
}

// ---- whole runs ----

class LoopRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = zamtest::test_directory();
        fs::create_directories(dir / "scr");
    }

    zamtest::RunResult run(const std::string& deck)
    {
        spit(dir / "w.inp", deck);
        zamtest::Launch l;
        l.args = {"w.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        return zamtest::run_zam(l);
    }

    // The report lines after the deck echo, up to the memory report.
    std::vector<std::string> card_output() const
    {
        const std::vector<std::string> out = zamtest::lines_of(slurp(dir / "w.out"));
        const long first = zamtest::find_line(out, "========================== End of ZAM input  ===========================");
        const long last = zamtest::find_line(out, rule72, static_cast<std::size_t>(first + 1));
        if (first < 0 || last < first)
            return {};
        return {out.begin() + first + 1, out.begin() + last};
    }

    fs::path dir;
};

// Without a geometry there is no molecule, not a single atom: the run
// stops and says what the deck lacks instead of finishing with nothing done.
TEST_F(LoopRun, OptimisationWithoutAGeometryStops)
{
    const auto r = run("opti\ntext body\njump\ntext after\nstop\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(" The opti card has no molecule to work on\nThe deck has no geometry card before the opti "
                         "card"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(dir / "w.out").find("Skipping the geometry optimization step"), std::string::npos);
    const std::vector<std::string> cards = card_output();
    EXPECT_EQ(std::find(cards.begin(), cards.end(), "text body"), cards.end());
}

TEST_F(LoopRun, JumpWithoutLoopCardStopsTheRun)
{
    // Refused when the deck is read: no card before the jump runs.
    const auto r = run("text a\njump\ntext b\n");
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    const std::vector<std::string> lines = card_output();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "text a"), lines.end());
    const std::string out = slurp(dir / "w.out");
    EXPECT_NE(out.find("ZAM Fatal Error:\n\n** Error no. 1 in Problem in main DRIVER **\n"
                       " The jump card on line 2 closes no loop"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\ntext b\n", out.find("End of ZAM input")), std::string::npos);
    EXPECT_EQ(out.find(" JOB FINISHED"), std::string::npos);
}

TEST_F(LoopRun, NumberedJumpIntoTheLoopStopsInsteadOfLoopingForEver)
{
    // One atom: the optimisation is skipped and the body runs up to the jump.
    const auto r = run("geom=zam\nhe 0 0 0\n\nopti\ntext a\ntext b\njump 2\n");
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    const std::string out = slurp(dir / "w.out");
    EXPECT_NE(out.find(" Jump card number does not reach its loop card parameters:2 3"), std::string::npos) << out;
}

const std::string water_c2v = "O 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\nbasi=sto-3g\n";

// The energies of a report's SCF results, in order.
std::vector<double> total_energies(const std::string& out)
{
    std::vector<double> e;
    const std::string key = " Total Energy = ";
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
        e.push_back(std::stod(out.substr(at + key.size(), 24)));
    return e;
}

// The first dynamics step breaks the C2v symmetry of water: the passes must
// give the energies of the same trajectory run without symmetry, every step
// with a converged SCF.
TEST_F(LoopRun, DynamicsOfASymmetricMoleculeFollowsTheRunWithoutSymmetry)
{
    const std::string loop = "dyna maxc=3 seed=12345 step=20 temp=300\nscf thre=8\nforc\njump\nstop\n";
    std::vector<std::vector<double>> energies;
    for (const char* geom : {"geom=zam\n", "geom=zam symm=0\n"}) {
        SCOPED_TRACE(geom);
        const auto r = run(geom + water_c2v + loop);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = slurp(dir / "w.out");
        EXPECT_EQ(out.find("Density matrix breaks symmetry"), std::string::npos);
        EXPECT_EQ(out.find("incomplete SCF convergence"), std::string::npos);
        EXPECT_NE(out.find("Molecular dynamics run finished after       4 timesteps"), std::string::npos) << out;
        energies.push_back(total_energies(out));
    }
    ASSERT_EQ(energies[0].size(), 3u);
    ASSERT_EQ(energies[1].size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(energies[0][k], energies[1][k], 1e-8) << k;
    // The steps move the atoms: no two energies alike.
    EXPECT_GT(std::fabs(energies[0][1] - energies[0][0]), 1e-5);
}

struct UnconvergedCase {
    const char* name;
    const char* loop; // the loop card; empty: the force card outside any loop
    const char* failure; // the report's line, empty when the job ends normally
};

void PrintTo(const UnconvergedCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoopRunUnconverged : public LoopRun, public testing::WithParamInterface<UnconvergedCase> {};

// An SCF that stops unconverged (two iterations from the guess of a new
// geometry) refuses the force card. Inside a loop that leaves the loop
// unfinished: a failure that names the loop and its pass. A force card
// outside any loop ends the job as at a stop card, its SCF a result not
// reached.
TEST_P(LoopRunUnconverged, ForceCardRefusedInsideALoopIsAFailure)
{
    const UnconvergedCase& c = GetParam();
    const std::string body = "scf iter=2\nforc\n";
    const std::string deck = "geom=zam\n" + water_c2v + "scf\nforc\n" +
                             (*c.loop ? std::string(c.loop) + "\n" + body + "jump\n" : "gues=core\n" + body) +
                             "text after the loop\nstop\n";
    const auto r = run(deck);
    const std::string out = slurp(dir / "w.out");
    EXPECT_NE(out.find("DRIVER calling FORCE Module\nincomplete SCF convergence in the preceding SCF step\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\ntext after the loop\n", out.find("End of ZAM input")), std::string::npos);
    if (*c.failure) {
        EXPECT_EQ(r.status, zam::fatal_exit_status);
        EXPECT_NE(out.find(c.failure), std::string::npos) << out;
        EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
        EXPECT_EQ(out.find(" JOB FINISHED"), std::string::npos);
    } else {
        EXPECT_EQ(r.status, zam::unconverged_exit_status) << r.err;
        EXPECT_NE(out.find(" Result not reached: SCF not converged\n JOB FINISHED"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopRunUnconverged,
    testing::Values(
        UnconvergedCase{"dyna", "dyna maxc=3 seed=1 step=20",
                        " SCF not converged in pass 2 of the dyna loop: no forces, the loop cannot go on"},
        // The opti loop asks its SCFs for the digits its Hessian update needs,
        // more than the SCF before it reached: the first pass stops there.
        UnconvergedCase{"opti", "opti", " SCF not converged in pass 1 of the opti loop: no forces, the loop cannot go on"},
        UnconvergedCase{"numh", "numh", " SCF not converged in pass 1 of the numh loop: no forces, the loop cannot go on"},
        UnconvergedCase{"no_loop", "", ""}),
    [](const testing::TestParamInfo<UnconvergedCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Opens the deck file on `unit`, rewound, with its lines held as the run
// holds them when it reads the deck; returns the deck held before.
zam::ReadTimeDeck open_as_read(int unit, const fs::path& file)
{
    zam::io::open_unit(unit, file.string(), zam::io::Status::Old);
    zam::ReadTimeDeck& read = zam::read_time_deck();
    const zam::ReadTimeDeck kept = read;
    read = zam::ReadTimeDeck{};
    read.path = zam::io::unit_path(unit);
    std::string line;
    for (std::int64_t start = zam::io::file_position(unit); zam::io::read_line(unit, line);
         start = zam::io::file_position(unit)) {
        read.lines.push_back(line);
        read.starts.push_back(start);
    }
    zam::io::rewind_unit(unit);
    return kept;
}

// The deck before a loop as the loop checkpoints record it, read off a deck
// positioned at its loop card: a loop that takes its reference point from
// the job files (numh, nump) keeps every card that can change a pass with
// the data lines it reads (the atoms and the blank line ending them, $radi
// lines); one that does not (opti, path) the surface cards with their data
// lines and the field of the geometry card. Comments, the title and the
// memory card change no number.
TEST(LoopIdentity, CardsBeforeTheLoopKeepTheirDataLines)
{
    const fs::path dir = zamtest::test_directory();
    const std::string deck = "titl water in a field\ngeom=zam bohr fiel=0,0,0.05\no 0 0 0.22\nh 0 1.43 -0.89\n"
                             "h 0 -1.43 -0.89\n\n! radii of the cavity\nmem=20m\nbasi=sto-3g\ncosm radi=user\n"
                             "$radi o=1.72  h=1.3\nscf thre=9\nnumh\nscf\nforc\njump\n";
    spit(dir / "w.inp", deck);
    constexpr int unit = 77;
    const zam::ReadTimeDeck kept = open_as_read(unit, dir / "w.inp");
    std::string line;
    while (zam::io::read_line(unit, line) && !line.starts_with("scf thre=9")) {
    }

    EXPECT_EQ(zam::cards_before_loop(unit, true), "geom=zam bohr fiel=0,0,0.05\no 0 0 0.22\nh 0 1.43 -0.89\n"
                                                  "h 0 -1.43 -0.89\n\nbasi=sto-3g\ncosm radi=user\n"
                                                  "$radi o=1.72 h=1.3\nscf thre=9\n");
    EXPECT_EQ(zam::cards_before_loop(unit, false), "geometry fiel=0,0,0.05\ncosm radi=user\n$radi o=1.72 h=1.3\n");
    EXPECT_EQ(zam::loop_cards(unit, true), "numh\nscf\nforc\n");
    zam::io::close_unit(unit);
    zam::read_time_deck() = kept;
}

// The deck's identity as a numh or nump loop records it, for a deck text
// positioned at its "numh" card.
std::string numh_identity(const fs::path& dir, const std::string& deck)
{
    spit(dir / "w.inp", deck);
    constexpr int unit = 77;
    const zam::ReadTimeDeck kept = open_as_read(unit, dir / "w.inp");
    std::string line;
    std::int64_t loop_start = 0;
    for (std::int64_t start = 0; zam::io::read_line(unit, line); start = zam::io::file_position(unit))
        if (line.starts_with("numh")) {
            loop_start = start;
            break;
        }
    zam::io::rewind_unit(unit);
    while (zam::io::file_position(unit) < loop_start && zam::io::read_line(unit, line)) {
    }
    const std::string identity = zam::loop_cards(unit, true) + zam::cards_before_loop(unit, true);
    zam::io::close_unit(unit);
    zam::read_time_deck() = kept;
    return identity;
}

// A card that changes nothing a pass computes (a population analysis, a
// title, a text line, a print level) and blank lines between cards leave the loop's
// identity as it is, so that the rerun of such a deck continues its
// checkpoint; a card or option that changes a pass, and the blank line that
// ends the atoms, stay in it.
TEST(LoopIdentity, CardsThatChangeNoPassAreLeftOut)
{
    const fs::path dir = zamtest::test_directory();
    const std::string atoms = "geom=zam\no 0 0 0.12\nh 0 0.76 -0.47\nh 0 -0.76 -0.47\n";
    const std::string plain = atoms + "\nbasi=sto-3g\nscf\nnumh\nscf\nforc\njump\nstop\n";
    const std::string identity = numh_identity(dir, plain);
    ASSERT_NE(identity.find("h 0 -0.76 -0.47\n\nbasi=sto-3g\n"), std::string::npos) << identity;
    struct Variant {
        const char* what;
        std::string deck;
        bool same;
    };
    const Variant variants[] = {
        {"pop before the loop", atoms + "\nbasi=sto-3g\nscf\npop\nnumh\nscf\nforc\njump\nstop\n", true},
        {"pop=full in the loop", atoms + "\nbasi=sto-3g\nscf\nnumh\nscf\npop=full\nforc\njump\nstop\n", true},
        {"title and text", "titl water\n" + atoms + "\nbasi=sto-3g\ntext a line\nscf\nnumh\nscf\nforc\njump\nstop\n",
         true},
        {"blank lines between cards",
         atoms + "\n\n\nbasi=sto-3g\n\nscf\n\n! the loop\nnumh\nscf\nforc\njump\nstop\n", true},
        {"print levels before the loop",
         "geom=zam prin=2\no 0 0 0.12\nh 0 0.76 -0.47\nh 0 -0.76 -0.47\n\nbasi=sto-3g\nscf prin=3\nnumh\nscf\nforc\n"
         "jump\nstop\n",
         true},
        {"print levels in the loop",
         atoms + "\nbasi=sto-3g\nscf\nnumh print=2\nSCF  PRIN=4\nforc prin=1\njump\nstop\n", true},
        {"a print level on a line of its own", atoms + "\nbasi=sto-3g\nscf\n prin=2\nnumh\nscf\nforc\njump\nstop\n",
         true},
        {"a print level beside another option",
         atoms + "\nbasi=sto-3g\nscf prin=2 thre=9\nnumh\nscf\nforc\njump\nstop\n", false},
        {"another option in the loop", atoms + "\nbasi=sto-3g\nscf\nnumh\nscf prin=2 iter=30\nforc\njump\nstop\n",
         false},
        {"another SCF threshold", atoms + "\nbasi=sto-3g\nscf thre=9\nnumh\nscf\nforc\njump\nstop\n", false},
        {"an SCF card more", atoms + "\nbasi=sto-3g\nscf\nscf\nnumh\nscf\nforc\njump\nstop\n", false},
        {"an atom moved", "geom=zam\no 0 0 0.12\nh 0 0.77 -0.47\nh 0 -0.76 -0.47\n\nbasi=sto-3g\nscf\nnumh\nscf\nforc\njump\nstop\n",
         false},
    };
    for (const Variant& v : variants) {
        if (v.same)
            EXPECT_EQ(numh_identity(dir, v.deck), identity) << v.what;
        else
            EXPECT_NE(numh_identity(dir, v.deck), identity) << v.what;
    }
}

} // namespace
