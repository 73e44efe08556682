// Loop decks that used to crash, run for ever or end as if they had a
// result: a reaction path of one atom, an optimization that constraints
// leave nothing to move, a numerical Hessian whose loop computes no
// gradient. (Loop cards without their jump card and empty scan ranges are
// refused when the deck is read: test_deck_loops_run.cpp.)
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\nO 0.0 0.0 0.1\nH 0.0 0.75 -0.5\nH 0.0 -0.75 -0.5\n\n";

struct RefusedDeck {
    const char* name;
    std::string deck;
    const char* hess; // a <job>.hess put beside the deck first, or empty
    const char* message;
};

class LoopRefused : public OptiRun, public testing::WithParamInterface<RefusedDeck> {};

TEST_P(LoopRefused, EndsInTheFatalPathWithItsReason)
{
    const RefusedDeck& c = GetParam();
    if (*c.hess != '\0')
        spit(dir / "w.hess", c.hess);
    spit(dir / "w.inp", c.deck);
    // A run that does not end by itself fails here (status 124) instead of
    // hanging the suite.
    Launch l;
    l.program = "/usr/bin/timeout";
    l.args = {"60", zam_program().string(), "w.inp"};
    l.cwd = dir;
    const RunResult r = run_zam(l);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 124) << "did not end within the time limit";
    EXPECT_NE(r.status, -1) << "killed by a signal";
    EXPECT_NE(out().find("ZAM Fatal Error:"), std::string::npos) << out();
    EXPECT_NE(out().find(c.message), std::string::npos) << out();
}

INSTANTIATE_TEST_SUITE_P(
    Decks, LoopRefused,
    testing::Values(
        RefusedDeck{"path_of_one_atom", "geom=zam\nHe 0 0 0\n\nbasi=sto-3g\npath\nscf\nforc\npath\njump\nstop\n",
                    "$hessian\nDimension      3\n  1.0\n  0.0  1.0\n  0.0  0.0  1.0\n$end\n",
                    "A reaction path needs at least two atoms"},
        RefusedDeck{"hydrogen_with_its_bond_held",
                    "geom=zam\nH 0 0 0\nH 0 0 0.74\n\nbasi=sto-3g\nopti\n$constraint\nstre 1 2 0.8\n"
                    "$endconstraint\nscf\nforc\njump\nstop\n",
                    "", "No free coordinate left to optimize"},
        RefusedDeck{"numh_loop_without_gradient", water + "basi=sto-3g\nnumh\nscf\njump\nstop\n", "",
                    "No gradient file in a second pass of the numerical Hessian"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
