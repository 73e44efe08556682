// Loop decks that used to end as if they had a result: a loop card without
// its jump, an empty scan range and loops of different kinds nested, which
// must be refused when the deck is read with the job files of the run before
// left as they were; numh and nump loops after an SCF that did not converge,
// which must put back the converged energy of their own reference point; and
// the cards an option reader used to swallow as options of the card before.
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

using namespace zamtest;

// Six lines: the loop card of a case is on line 7.
const std::string water_sto3g = water + "basi=sto-3g\n";

struct RefusedDeck {
    const char* name;
    std::string body;       // after the molecule and the basis
    const char* message;    // the refusal, naming the card and its line
    const char* second;     // a further text it holds, or empty
};

class DeckLoopRefused : public ScfRun, public testing::WithParamInterface<RefusedDeck> {};

TEST_P(DeckLoopRefused, WhenTheDeckIsReadLeavingTheJobFilesOfTheRunBefore)
{
    const RefusedDeck& c = GetParam();
    // The job files a deck run again in the same directory finds.
    ASSERT_EQ(run(water_sto3g + "scf\n").status, 0);
    const std::string coord = slurp(dir / "w.coord");
    const std::string control_before = control();
    ASSERT_FALSE(coord.empty());

    Launch l = launch();
    l.program = "/usr/bin/timeout";
    l.args = {"60", zam_program().string(), "w.inp"};
    spit(dir / "w.inp", water_sto3g + c.body);
    const RunResult r = run_zam(l);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("ZAM Fatal Error:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(out().find(c.message), std::string::npos) << out();
    if (*c.second != '\0') {
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    }
    // No card ran: no displaced geometry, no field, no loop state.
    EXPECT_EQ(slurp(dir / "w.coord"), coord);
    EXPECT_EQ(control(), control_before);
    for (const char* state : {"w.hesschk", "w.polchk", "w.scan", "w.opt", "w.path", "w.trajec"})
        EXPECT_FALSE(fs::exists(dir / state)) << state;
}

INSTANTIATE_TEST_SUITE_P(
    Decks, DeckLoopRefused,
    testing::Values(
        RefusedDeck{"opti_without_jump", "opti\nscf\nforc\n",
                    "The opti card on line 7 opens a loop that no jump card closes", ""},
        RefusedDeck{"dyna_without_jump", "dyna maxc=2\nscf\nforc\n",
                    "The dyna card on line 7 opens a loop that no jump card closes", ""},
        RefusedDeck{"numh_without_jump", "numh\nscf\nforc\nfreq\n",
                    "The numh card on line 7 opens a loop that no jump card closes", ""},
        RefusedDeck{"nump_without_jump", "scf\nnump\nscf\n",
                    "The nump card on line 8 opens a loop that no jump card closes", ""},
        RefusedDeck{"scan_without_jump", "scan bend 2 1 3 range 100 110 5\nscf\n",
                    "The scan card on line 7 opens a loop that no jump card closes", ""},
        // The inner jump closes the inner loop only.
        RefusedDeck{"relaxed_scan_with_one_jump", "scan bend 2 1 3 range 100 110 5\nopti\nscf\nforc\njump\n",
                    "The scan card on line 7 opens a loop that no jump card closes", ""},
        // A stop without the jump: nothing would resume the loop.
        RefusedDeck{"stop_without_jump", "numh\nscf\nforc\nstop\n",
                    "The numh card on line 7 opens a loop that no jump card closes", ""},
        RefusedDeck{"indented_jump", "numh\nscf\nforc\n  jump\n",
                    "The jump card on line 10 does not begin in column 1", "begin every loop card"},
        RefusedDeck{"indented_loop_card", " numh\nscf\nforc\njump\n",
                    "The numh card on line 7 does not begin in column 1", ""},
        RefusedDeck{"path_without_its_lower_card", "path\nscf\nforc\njump\n",
                    "The path card on line 7 has no lower path card before its jump card on line 10", ""},
        RefusedDeck{"scan_range_behind_its_start", "scan bend 2 1 3 range 110 100 5\nopti\nscf\nforc\njump\njump\n",
                    "The scan card on line 7 has an empty range", "range 110 100 -5"},
        RefusedDeck{"scan_range_against_a_negative_step", "scan stre 1 2 range 0.9 1.1 -0.1\nscf\njump\n",
                    "The scan card on line 7 has an empty range", ""},
        // Loops of different kinds: only opti inside scan means something.
        RefusedDeck{"opti_in_dyna", "dyna maxc=2\nopti\nscf\nforc\njump\nscf\nforc\njump\n",
                    "The opti card on line 8 lies inside the dyna loop of line 7: opti loops cannot run inside "
                    "dyna loops",
                    "close the dyna loop with its jump card before the opti card"},
        RefusedDeck{"numh_in_opti", "opti optc=2\nnumh\nscf\nforc\njump\nscf\nforc\njump\n",
                    "The numh card on line 8 lies inside the opti loop of line 7", ""},
        RefusedDeck{"opti_in_nump", "scf\nnump\nopti\nscf\nforc\njump\njump\n",
                    "The opti card on line 9 lies inside the nump loop of line 8", ""},
        RefusedDeck{"opti_in_numh", "numh\nopti\nscf\nforc\njump\nscf\nforc\njump\n",
                    "The opti card on line 8 lies inside the numh loop of line 7", ""},
        RefusedDeck{"numh_in_dyna", "dyna maxc=2\nnumh\nscf\nforc\njump\nscf\nforc\njump\n",
                    "The numh card on line 8 lies inside the dyna loop of line 7", ""},
        RefusedDeck{"scan_in_opti", "opti\nscan bend 2 1 3 range 100 110 5\nscf\nforc\njump\njump\n",
                    "The scan card on line 8 lies inside the opti loop of line 7", ""},
        RefusedDeck{"opti_in_path", "path\nopti\nscf\nforc\njump\npath\njump\n",
                    "The opti card on line 8 lies inside the path loop of line 7", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class DeckLoopRuns : public ScfRun {};

// What the refusals must let through: loop cards after the stop card, which
// never run; a stop inside a closed loop, which ends the run there on
// purpose and leaves the checkpoint that the next run resumes; and loops one
// after the other.
TEST_F(DeckLoopRuns, StopCardsAndLoopsOneAfterTheOther)
{
    RunResult r = run(water_sto3g + "scf\nstop\nopti\nscf\nnump\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(" JOB FINISHED\n")) << r.out;
    r = run(water_sto3g + "numh\nscf\nforc\nstop\njump\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir / "w.hesschk"));
    r = run(water_sto3g + "numh\nscf\nforc\njump\nscf\nnump\nscf\njump\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir / "w.hess"));
    EXPECT_FALSE(fs::exists(dir / "w.hesschk"));
    EXPECT_FALSE(fs::exists(dir / "w.polchk"));
}

// The end line of a run: the energy before " Eh JOB FINISHED".
double end_line_energy(const std::string& terminal)
{
    std::smatch m;
    static const std::regex line(R"(energy (-[0-9]+\.[0-9]+) Eh JOB FINISHED\n$)");
    return std::regex_search(terminal, m, line) ? std::stod(m[1]) : 0.0;
}

struct ShortScfDeck {
    const char* name;
    std::string loop;
    const char* result; // the file the loop leaves
};

class LoopAfterShortScf : public ScfRun, public testing::WithParamInterface<ShortScfDeck> {};

// Two iterations from the core guess stop far above the minimum. The
// loop's own SCFs converge; the energy the loop puts back and the run ends
// with is that of a converged SCF at the reference geometry (psi4), and the
// run, having reached every result, ends with status 0.
TEST_P(LoopAfterShortScf, PutsBackTheConvergedEnergyOfItsReferencePoint)
{
    const ShortScfDeck& c = GetParam();
    const RunResult r = run(water_sto3g + "gues=core\nscf iter=2\n" + c.loop);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir / c.result)) << c.result;
    const std::string job = control();
    const double expected = reference("water_sto3g");
    EXPECT_NEAR(control_real(job, "$energy"), expected, 1.0e-6) << job;
    EXPECT_NEAR(end_line_energy(r.out), expected, 1.0e-6) << r.out;
    EXPECT_FALSE(control_value(job, "$field").has_value()) << job;
    EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Decks, LoopAfterShortScf,
                         testing::Values(ShortScfDeck{"numh", "numh\nscf\nforc\njump\nfreq\n", "w.hess"},
                                         ShortScfDeck{"nump", "nump\nscf\njump\n", "w.deriv"},
                                         ShortScfDeck{"nump_dipole_derivatives", "nump dipd\nscf\nforc\njump\n",
                                                      "w.deriv"}),
                         [](const auto& info) { return std::string(info.param.name); });

class NumhAfterShortScf : public ScfRun {};

// The Hessian is that of the loop after a converged SCF.
TEST_F(NumhAfterShortScf, GivesTheHessianOfALoopAfterAConvergedScf)
{
    ASSERT_EQ(run(water_sto3g + "scf\nnumh\nscf\nforc\njump\n").status, 0);
    const std::string converged = slurp(dir / "w.hess");
    fs::remove_all(dir);
    fs::create_directories(scratch);
    ASSERT_EQ(run(water_sto3g + "gues=core\nscf iter=2\nnumh\nscf\nforc\njump\n").status, 0);
    const std::vector<std::string> a = lines_of(converged), b = lines_of(slurp(dir / "w.hess"));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 3u);
    for (std::size_t k = 0; k < a.size(); ++k) {
        std::istringstream x(a[k]), y(b[k]);
        for (double u = 0, v = 0; x >> u && y >> v;)
            EXPECT_NEAR(u, v, 1.0e-5) << "line " << k;
    }
}

// Stopped after the pass that computed the reference point, the deck run
// again repeats the short SCF before the loop: the loop does not take that
// SCF's energy for its reference but computes the reference again.
TEST_F(NumhAfterShortScf, ResumedWhileWaitingForItsReference)
{
    const struct {
        const char* name;
        std::string stopped, whole;
        const char* checkpoint;
    } cases[] = {
        {"numh", "numh\nscf\nforc\nstop\njump\n", "numh\nscf\nforc\njump\n", "w.hesschk"},
        {"nump", "nump\nscf\nstop\njump\n", "nump\nscf\njump\n", "w.polchk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(scratch);
        const std::string head = water_sto3g + "gues=core\nscf iter=2\n";
        ASSERT_EQ(run(head + c.stopped).status, 0);
        ASSERT_TRUE(fs::exists(dir / c.checkpoint));
        const RunResult r = run(head + c.whole);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir / c.checkpoint));
        EXPECT_NEAR(control_real(control(), "$energy"), reference("water_sto3g"), 1.0e-6) << control();
    }
}

struct FollowingCard {
    const char* name;
    std::string deck;
    int heats; // heats of formation the report must hold
};

class CardAfterScf : public ScfRun, public testing::WithParamInterface<FollowingCard> {};

// A card word on the line after a card is the next card, also when it is one
// of the card's option words: the semi card runs.
TEST_P(CardAfterScf, RunsInsteadOfBeingTakenForAnOption)
{
    const FollowingCard& c = GetParam();
    const RunResult r = run(c.deck);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string report = out();
    std::size_t count = 0;
    for (std::size_t at = report.find("Heat of Formation:"); at != std::string::npos;
         at = report.find("Heat of Formation:", at + 1))
        ++count;
    EXPECT_EQ(count, std::size_t(c.heats)) << report;
    EXPECT_EQ(r.out.find("RHF energy"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Decks, CardAfterScf,
                         testing::Values(FollowingCard{"semi", water_sto3g + "scf\nsemi\n", 1},
                                         FollowingCard{"semi_with_method", water_sto3g + "scf\nsemi=am1\n", 1},
                                         FollowingCard{"semi_after_semi", water_sto3g + "semi\nsemi=am1\n", 2},
                                         // The open-shell SCF reads its card with a table of its own.
                                         FollowingCard{"open_shell_scf",
                                                       "geom=zam mult=2\nO 0 0 0\nH 0 0 0.97\n\nbasi=sto-3g\n"
                                                       "scf\nsemi\n",
                                                       1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
