// The probe program end to end on the decks in data/: the integral task
// set-up after real basis and integral cards, its report on standard
// output, and the decks it refuses.
#include "../driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

zamtest::RunResult probe(const std::string& deck, const std::vector<std::string>& options = {})
{
    zamtest::Launch launch;
    launch.program = ZAM_PROBE;
    launch.cwd = zamtest::test_directory();
    launch.args = options;
    launch.args.push_back((fs::path(ZAM_TEST_DATA) / deck).string());
    launch.args.push_back(launch.cwd.string());
    return zamtest::run_zam(launch);
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string banner(int route)
{
    const std::string rule(49, '=');
    return rule + "\nBlocking procedure for SCF  integrals : route= " + std::to_string(route) + "\n" + rule + "\n";
}

const std::string default_limits = "     Maximum sizes of blocks upon restrictions :\n"
                                   "          cache memory limit :  16384\n"
                                   "          pairs/block2 limit :  150\n"
                                   "          quart/block4 limit : adjusted\n"
                                   "          memory       limit :  300000\n";

TEST(Probe, SetUpOfDecks)
{
    struct Case {
        const char* deck;
        std::vector<std::string> options;
        int route;
        int nsym;   // operations of the largest Abelian subgroup, less the identity
        const char* sizes;  // atoms, shells, functions
        const char* tables; // highest class of the recursion tables, monomials
    };
    const Case cases[] = {
        // STO-3G puts sp shells on the first-row atoms: class 3 plus 2.
        {"water.inp", {}, 1, 3, "atoms     3  shells     4  functions     7", "class  5 (  455 monomials)"},
        {"water.inp", {"-nosym"}, 1, 0, "atoms     3  shells     4  functions     7", "class  5 (  455 monomials)"},
        {"hydrogen.inp", {}, 2, 7, "atoms     2  shells     2  functions     2", "class  3 (   35 monomials)"},
        {"benzene.inp", {}, 2, 7, "atoms    12  shells    18  functions    36", "class  5 (  455 monomials)"},
        // The route preset by the integral card is kept.
        {"water_route2.inp", {}, 2, 3, "atoms     3  shells    ", "class  6 (  969 monomials)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        const zamtest::RunResult run = probe(c.deck, c.options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(has(run.out, banner(c.route) + default_limits)) << run.out;
        EXPECT_TRUE(has(run.out, std::string(" probe: ") + c.sizes)) << run.out;
        EXPECT_TRUE(has(run.out, std::string(" probe: recursion tables to ") + c.tables)) << run.out;
        EXPECT_TRUE(has(run.out, "route " + std::to_string(c.route) + "  nsym " + std::to_string(c.nsym))) << run.out;
        EXPECT_TRUE(has(run.out, " probe: storage full-direct\n")) << run.out;
        EXPECT_TRUE(has(run.out, "  cpu time for preparation of 2-el. step :")) << run.out;
    }
}

TEST(Probe, RefusedDecks)
{
    const zamtest::RunResult run = probe("no_basis.inp");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.err, "the deck needs a geom and a basi card")) << run.err;

    const zamtest::RunResult missing = probe("no_such_deck.inp");
    EXPECT_NE(missing.status, 0);
}

} // namespace
