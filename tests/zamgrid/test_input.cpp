// The command language: options and their values, the command queue, the
// standard-input lines, the grid-file directory, the default box and the
// orbital lists of the density commands.
#include "grid_support.hpp"
#include "zamgrid/input.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace zamgrid;

// Options are shared by the whole program. Resetting before and after each test keeps one test's
// values from reaching the next, even when the test ends early on a failed assertion.
class Options : public testing::Test {
protected:
    void SetUp() override { reset_options(); }
    void TearDown() override { reset_options(); }
};

std::vector<std::string> words(std::initializer_list<const char*> list)
{
    // Makes owned strings, because the parsers change the words they are given.
    return {list.begin(), list.end()};
}

TEST_F(Options, ValuesCaseAndValueWords)
{
    std::vector<std::string> w = words({"zamgrid", "Job", "-XP", "50", "-base", "MyGrid", "-moacc", "1e-10x",
                                        "-numt", "-ep", "-point", "-point", "-point", "-fgrid", "zero", "-yp"});
    // The result is 1 although several options are set, so it is not a count of them. The list
    // further down with just a command gives 0.
    EXPECT_EQ(parse_options(w), 1);
    EXPECT_EQ(opt_i("-xp"), 50);
    EXPECT_EQ(opt_c("-base"), "MyGrid"); // a text value keeps its case
    EXPECT_EQ(opt_d("-moacc"), 1e-10);   // the longest leading number
    EXPECT_EQ(opt_i("-numt"), 0);        // "-ep" reads as no number
    // Each occurrence flips the value: 1, 0, 1.
    EXPECT_EQ(opt_i("-point"), 1);       // three toggles
    EXPECT_EQ(opt_i("-fgrid"), 0);
    EXPECT_EQ(opt_i("-yp"), 30); // no value word: unchanged
    EXPECT_EQ(w[1], "job");       // every word is lower-cased
    std::vector<std::string> none = words({"-den", "5"});
    EXPECT_EQ(parse_options(none), 0);
}

TEST_F(Options, TextValuesLongerThanTheirPlaceAreRefused)
{
    // Both texts are one character over their limits, 256 and 259. A refused value is not cut to
    // fit: the option keeps what it had before.
    std::vector<std::string> w{"-base", std::string(257, 'a'), "-path", std::string(260, 'p')};
    testing::internal::CaptureStdout();
    parse_options(w);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opt_c("-base"), "");
    EXPECT_EQ(opt_c("-path"), ".");
    EXPECT_NE(said.find("value of -base longer than 256 characters"), std::string::npos);
    EXPECT_NE(said.find("value of -path longer than 259 characters"), std::string::npos);
    // Exactly at the limit the value is still accepted.
    std::vector<std::string> fits{"-base", std::string(256, 'a')};
    parse_options(fits);
    EXPECT_EQ(opt_c("-base").size(), 256u);
}

TEST(Commands, QueueInWordOrderWithArgumentWords)
{
    std::vector<std::string> w = words({"-MOA", "3", "-den", "-partd", "1", "1-3,5", "4-", "-moa"});
    // How many words follow depends on the command: -moa takes one, -den none and -partd three.
    // Places without a word are left empty, as for the last -moa, which ends the list.
    const CommandQueue q = parse_commands(w);
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].name, "-moa");
    EXPECT_EQ(q[0].args[0], "3");
    EXPECT_EQ(q[0].args[1], "");
    EXPECT_EQ(q[1].name, "-den");
    EXPECT_EQ(q[1].args[0], "");
    EXPECT_EQ(q[2].name, "-partd");
    EXPECT_EQ(q[2].args, (std::array<std::string, 3>{"1", "1-3,5", "4-"}));
    EXPECT_EQ(q[3].name, "-moa");
    EXPECT_EQ(q[3].args[0], "");
    // An argument word that names a command is queued as that command too.
    std::vector<std::string> nested = words({"-moa", "-den"});
    // The scan goes on with the very next word and does not skip the arguments, so -den is both
    // the argument of -moa and the second command.
    const CommandQueue both = parse_commands(nested);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].args[0], "-den");
}

// Standard input as the program reads it, line by line.
std::vector<std::vector<std::string>> read_all(const std::string& text)
{
    std::FILE* in = std::tmpfile();
    std::fputs(text.c_str(), in);
    // A stream that was written must be repositioned before it is read.
    std::rewind(in);
    std::vector<std::vector<std::string>> out;
    // Bounds the loop, so that a reader that failed to give -end would fail the comparison and not
    // hang the test.
    for (int guard = 0; guard < 20; ++guard) {
        std::vector<std::string> line = read_cmdline(in);
        // Looks at the last word because -end can share a line with other words, as it does when
        // the text stops without a newline.
        const bool end = !line.empty() && line.back() == "-end";
        out.push_back(std::move(line));
        if (end)
            break;
    }
    std::fclose(in);
    return out;
}

TEST(Commands, StandardInputLines)
{
    using L = std::vector<std::vector<std::string>>;
    EXPECT_EQ(read_all(""), (L{{"-end"}}));
    EXPECT_EQ(read_all("-den"), (L{{"-den", "-end"}}));
    // Words are split at spaces only, so the tab stays attached to the 3. The blank line yields an
    // empty list, which is different from the end of input.
    EXPECT_EQ(read_all("-moa  3\t \n\n-den\n"), (L{{"-moa", "3\t"}, {}, {"-den"}, {"-end"}}));
    // Carriage returns of lines typed on another system are dropped.
    EXPECT_EQ(read_all("-moa 3\r\n-den\r\n\r\n"), (L{{"-moa", "3"}, {"-den"}, {}, {"-end"}}));
    // A line over 255 characters comes in pieces.
    const std::string longline = std::string(250, ' ') + "-moa 12\n";
    // The 250 spaces and "-moa " make exactly 255 characters, so the first piece ends before the
    // number and 12 arrives as a line of its own.
    EXPECT_EQ(read_all(longline), (L{{"-moa"}, {"12"}, {"-end"}}));
}

TEST(Commands, ScratchDirectory)
{
    const char* before = std::getenv("ZAM_SCRDIR");
    // Copied at once, since setenv may invalidate the pointer from getenv. Later that pointer is
    // only compared with null, to tell an unset variable from an empty one.
    const std::string saved = before ? before : "";
    struct Case {
        const char* env; // null: unset
        const char* dir;
        const char* expected;
    } cases[] = {{"/tmp/scr", ".", "/tmp/scr/"}, {"/tmp/scr/", ".", "/tmp/scr/"}, {nullptr, ".", "./"},
                 {"", ".", "./"}};
    // A variable that is set and not empty replaces the given directory; otherwise the directory
    // stays. A slash is added only where there is none.
    for (const Case& c : cases) {
        if (c.env)
            setenv("ZAM_SCRDIR", c.env, 1);
        else
            unsetenv("ZAM_SCRDIR");
        std::string dir = c.dir;
        scratch_path(dir);
        EXPECT_EQ(dir, c.expected) << (c.env ? c.env : "unset");
    }
    // A value of 256 characters is not used, and the given directory stands in for it.
    setenv("ZAM_SCRDIR", std::string(256, 's').c_str(), 1);
    std::string dir = "out";
    scratch_path(dir);
    EXPECT_EQ(dir, "out/");
    if (before)
        setenv("ZAM_SCRDIR", saved.c_str(), 1);
    else
        unsetenv("ZAM_SCRDIR");
}

// An open shell of 10 functions, 5 alpha and 4 beta electrons, with all
// five kinds of sets; the natural orbitals carry occupations.
std::unique_ptr<Molecule> open_shell()
{
    auto m = std::make_unique<Molecule>();
    m->nalpha = 5;
    m->nbeta = 4;
    m->closed = 0;
    // The energies fall by 0.25 from 2.0. In the natural set the same field is read as
    // occupations, so its first three orbitals carry 2.0, 1.75 and 1.5.
    auto set = [](int norb) {
        auto s = std::make_unique<OrbitalSet>();
        s->norb = norb;
        s->kind = 1;
        s->coef = DMatrix(alloc_dmat(norb, 10), norb);
        for (int k = 0; k < norb; ++k)
            s->energy.push_back(2.0 - 0.25 * k);
        return s;
    };
    m->mo_alpha = set(10);
    m->mo_beta = set(10);
    m->natural = set(10);
    m->natural->energy[3] = 5e-8; // below 1e-7: no weight
    m->avail = std::make_unique<AvailFlags>(AvailFlags{1, 1, 1, 0, 0, 1, 1});
    return m;
}

TEST(SelectMos, ListsRangesAndWeights)
{
    const std::unique_ptr<Molecule> m = open_shell();
    // An open range runs to the end of the set or starts at 1. Empty items, a reversed range, 0
    // and text without a leading number choose nothing, and "3y" counts as 3. Naming an orbital
    // twice does not add up its weight.
    struct Case {
        const char* list; // null: the occupied orbitals
        int type;
        bool negate;
        std::vector<int> chosen; // 1-based
    } cases[] = {{nullptr, 1, false, {1, 2, 3, 4, 5}},
                 {nullptr, -1, true, {1, 2, 3, 4}},
                 {"1-3,5", 1, false, {1, 2, 3, 5}},
                 {"4-", -1, false, {4, 5, 6, 7, 8, 9, 10}},
                 {"-3,,9", 1, false, {1, 2, 3, 9}},
                 {"2-1", 1, false, {}},
                 {"0", 1, false, {}},
                 {"x,3y", 1, false, {3}},
                 {"", 1, false, {}},
                 {"2,2", 1, false, {2}}};
    for (const Case& c : cases) {
        const std::string list = c.list ? c.list : "";
        // A null list and an empty one differ: null means the occupied orbitals, here 5 alpha or 4
        // beta, while an empty list chooses none.
        const std::optional<std::vector<double>> w = select_mos(*m, c.list ? &list : nullptr, c.type, c.negate);
        ASSERT_TRUE(w.has_value()) << list;
        std::vector<double> expected(10, 0.0);
        for (int k : c.chosen)
            expected[k - 1] = c.negate ? -1.0 : 1.0;
        EXPECT_EQ(*w, expected) << (c.list ? c.list : "occupied");
    }
    // Natural orbitals weigh by their occupations; tiny ones drop out.
    const std::optional<std::vector<double>> nat = select_mos(*m, nullptr, 0, false);
    ASSERT_TRUE(nat);
    // Weights are the occupations themselves, not 1. The fourth orbital's 5e-8 lies under the
    // cutoff and becomes exactly 0.
    EXPECT_EQ((*nat)[0], 2.0);
    EXPECT_EQ((*nat)[2], 1.5);
    EXPECT_EQ((*nat)[3], 0.0);
}

TEST(SelectMos, RefusalsAndTheClosedShell)
{
    std::unique_ptr<Molecule> m = open_shell();
    const std::string beyond = "9-12,15";
    // One capture spans the three calls, so the expected text lists their messages in call order.
    testing::internal::CaptureStdout();
    const auto w = select_mos(*m, &beyond, 1, false);
    EXPECT_FALSE(select_mos(*m, nullptr, 2, false).has_value());
    EXPECT_FALSE(select_mos(*m, nullptr, 7, false).has_value());
    const std::string said = testing::internal::GetCapturedStdout();
    // Numbers past the set are reported but do not spoil the list: 9 and 10 are still chosen. Only
    // a missing or unknown orbital type gives no result.
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)[8], 1.0);
    EXPECT_EQ((*w)[9], 1.0);
    // The orbital the user named, once per item, however wide the range.
    EXPECT_EQ(said, "Zamgrid select_mos; mo no. 11 cannot be included in the list\n"
                    "Zamgrid select_mos; mo no. 15 cannot be included in the list\n"
                    "Localized Alpha Orbitals not available for current molecule\n"
                    "Zamgrid select_mos; orbital type 7 not supported\n");
    // The range passes the end by almost two thousand million orbitals, yet gives a single
    // message, for 11.
    const std::string huge = "1-2000000000";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(select_mos(*m, &huge, 1, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Zamgrid select_mos; mo no. 11 cannot be included in the list\n");

    m->closed = 1;
    m->nalpha = 5;
    const auto closed = select_mos(*m, nullptr, 1, false);
    ASSERT_TRUE(closed);
    // In a closed shell each occupied orbital holds two electrons, hence the weight 2.
    EXPECT_EQ(*closed, (std::vector<double>{2, 2, 2, 2, 2, 0, 0, 0, 0, 0}));
    // Fewer orbitals than occupied: never beyond the set.
    m->mo_alpha->norb = 3;
    const auto short_set = select_mos(*m, nullptr, 1, false);
    ASSERT_TRUE(short_set);
    EXPECT_EQ(short_set->size(), 3u);
}

TEST_F(Options, DefaultBoxAndGridParameters)
{
    Molecule m;
    m.atoms.resize(2);
    m.atoms[1].x = 2.0;
    m.atoms[1].y = -1.0;
    // Stores the box in the options, from which grid_params reads it, so it has to run first. The
    // margin is 5.7 on each side: x starts at 0 - 5.7, and -xl is a length, 2 + 11.4 = 13.4, not
    // the upper edge.
    default_box(m);
    EXPECT_EQ(opt_d("-xs"), -5.7);
    EXPECT_DOUBLE_EQ(opt_d("-xl"), 13.4);
    EXPECT_DOUBLE_EQ(opt_d("-ys"), -6.7);
    EXPECT_DOUBLE_EQ(opt_d("-yl"), 12.4);
    EXPECT_DOUBLE_EQ(opt_d("-zl"), 11.4);
    GridParams g = grid_params();
    // The centre is the start plus half the length: -5.7 + 6.7 = 1.0. Along y half the length is
    // 12.4 / 2 = 6.2.
    EXPECT_DOUBLE_EQ(g.centre[0], 1.0);
    EXPECT_DOUBLE_EQ(g.half[1], 6.2);
    EXPECT_EQ(g.points, (std::array<int, 3>{30, 30, 30}));
    // In point mode the box no longer counts: the grid is centred on the given point, where
    // coordinates not set are 0, and has three points along each axis.
    option("-point").ivalue = 1;
    option("-px").dvalue = 1.5;
    g = grid_params();
    EXPECT_EQ(g.centre, (std::array<double, 3>{1.5, 0.0, 0.0}));
    EXPECT_EQ(g.half, (std::array<double, 3>{0.5, 0.5, 0.5}));
    EXPECT_EQ(g.points, (std::array<int, 3>{3, 3, 3}));
}

} // namespace
