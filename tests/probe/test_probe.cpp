// The probe program end to end on the decks in data/: the integral task
// set-up after real basis and integral cards, its report on standard
// output, and the decks it refuses; and whole molecules walked super-block
// by super-block through calcint2, every integral against the oracle, the
// two routes and the two precision settings against each other.
#include "../driver/zam_process.hpp"
#include "basis_text.hpp"
#include "walk_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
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

namespace {

namespace fs = std::filesystem;
using walktest::Quad;
using walktest::Walk;

const std::string water = "geom=zam\n"
                          "o    0.000000    0.000000    0.117300\n"
                          "h    0.000000    0.757200   -0.469200\n"
                          "h    0.000000   -0.757200   -0.469200\n\n";
const std::string ammonia = "geom=zam\n"
                            "n    0.000000    0.000000    0.000000\n"
                            "h    0.000000    0.937700   -0.381600\n"
                            "h    0.812100   -0.468850   -0.381600\n"
                            "h   -0.812100   -0.468850   -0.381600\n\n";

// f shells on the heavy atoms and p shells on hydrogen, added to the
// built-in set from a basis file in the fixed columns of basis text.
const std::string polarisation = "for       o\n"
                                 "f10       1.4\n"
                                 "for       n\n"
                                 "f10       1.0\n"
                                 "for       h\n"
                                 "p         0.75\n";

std::string general_contraction();

// Runs the probe with -walk on a deck written into the test's directory
// (each test has its own: runs of one job name share their job files).
Walk walk_deck(const fs::path& dir, const std::string& name, const std::string& deck,
               const std::vector<std::string>& options = {"-nosym"})
{
    zamtest::spit(dir / "pol.bas", polarisation);
    zamtest::spit(dir / "gc.bas", general_contraction());
    zamtest::spit(dir / (name + ".inp"), deck);
    zamtest::Launch launch;
    launch.program = ZAM_PROBE;
    launch.cwd = dir;
    launch.args = options;
    launch.args.push_back("-walk");
    launch.args.push_back((dir / (name + ".inp")).string());
    launch.args.push_back(dir.string());
    launch.env["ZAM_BASDIR"] = std::string(ZAM_TEST_DATA) + "/";
    const zamtest::RunResult run = zamtest::run_zam(launch);
    EXPECT_EQ(run.status, 0) << run.err << run.out.substr(0, 4000);
    Walk walk = walktest::read_walk(run.out);
    EXPECT_FALSE(walk.summary.empty()) << run.out.substr(0, 4000);
    EXPECT_EQ(walk.duplicates, 0);
    return walk;
}

// Number of shell quartets (ij|kl), i >= j, k >= l, ij >= kl.
std::int64_t unique_quartets(std::int64_t nshell)
{
    const std::int64_t pairs = nshell * (nshell + 1) / 2;
    return pairs * (pairs + 1) / 2;
}

// Every integral of a run without symmetry against the oracle; every
// shell quartet is present once.
void expect_oracle(const Walk& walk, double thres, double tolerance)
{
    const auto groups = walktest::by_shell_quartet(walk);
    EXPECT_EQ(std::int64_t(groups.size()), unique_quartets(std::int64_t(walk.shells.size())));
    double worst = 0.0;
    for (const auto& [shells, quads] : groups) {
        const std::vector<long double> want = walktest::oracle_quartet(walk, shells, quads);
        for (std::size_t n = 0; n < quads.size(); ++n) {
            const double got = walktest::plain(walk, quads[n], walk.integrals.at(quads[n]), thres);
            const double diff = std::abs(got - double(want[n]));
            worst = std::max(worst, diff);
            EXPECT_LE(diff, tolerance) << quads[n][0] << " " << quads[n][1] << " " << quads[n][2] << " "
                                       << quads[n][3] << " got " << got << " oracle " << double(want[n]);
        }
    }
    ::testing::Test::RecordProperty("worst_oracle_difference", std::to_string(worst));
}

// The same integrals in two runs, equal to `tolerance` after scaling.
void expect_same(const Walk& a, const Walk& b, double thres, double tolerance)
{
    ASSERT_EQ(a.integrals.size(), b.integrals.size());
    for (const auto& [q, v] : a.integrals) {
        const auto other = b.integrals.find(q);
        ASSERT_NE(other, b.integrals.end()) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
        EXPECT_NEAR(walktest::plain(a, q, v, thres), walktest::plain(b, q, other->second, thres), tolerance)
            << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
    }
}

struct MoleculeCase {
    const char* name;
    std::string geometry;
    std::string basis; // basis card
};

// One shell line of basis text: type in columns 1-4, exponent in 11-20,
// coefficients from 21 on, ten columns each.
std::string shell_line(const char* type, double exponent, std::vector<double> coefs)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%-10s%10.5f", type, exponent);
    std::string line = buffer;
    for (const double c : coefs) {
        std::snprintf(buffer, sizeof buffer, "%10.6f", c);
        line += buffer;
    }
    return line + "\n";
}

// Generally contracted s shells (two contractions over shared primitives)
// on every atom, with segmented p and d.
std::string general_contraction()
{
    return "for       o\n" + shell_line("s", 130.70932, {0.154329, -0.099967}) +
           shell_line("", 23.808861, {0.535328, 0.399513}) + shell_line("", 6.4436083, {0.444635, 0.700115}) +
           shell_line("", 0.50, {0.0, 0.25}) + shell_line("p", 5.0331513, {0.155916}) +
           shell_line("", 1.1695961, {0.607684}) + shell_line("", 0.380389, {0.391957}) +
           shell_line("d6", 0.8, {1.0}) + "for       h\n" + shell_line("s", 3.42525091, {0.154329, 0.0}) +
           shell_line("", 0.62391373, {0.535328, -0.2}) + shell_line("", 0.16885540, {0.444635, 1.0});
}

const std::vector<MoleculeCase>& molecules()
{
    static const std::vector<MoleculeCase> cases{
        {"water", water, "basis=6-31g* segm file=pol.bas\n"},
        // The f shells once are enough: ammonia keeps the plain set.
        {"ammonia", ammonia, "basis=6-31g* segm\n"},
        // The same set with its sp shells, and generally contracted shells.
        {"water_sp", water, "basis=6-31g*\n"},
        {"water_gc", water, "basis file=gc.bas\n"},
    };
    return cases;
}

TEST(ProbeWalk, EveryIntegralOfWholeMoleculesMatchesTheOracle)
{
    const fs::path dir = zamtest::test_directory();
    const double thres = 1.0e-12;
    for (const MoleculeCase& m : molecules()) {
        SCOPED_TRACE(m.name);
        const Walk route1 = walk_deck(dir, std::string(m.name) + "_r1", m.geometry + m.basis + "inte thre=12 rout=1\nstop\n");
        ASSERT_FALSE(route1.integrals.empty());
        expect_oracle(route1, thres, 1.0e-11);
    }
}

TEST(ProbeWalk, RoutesAndPrecisionSettingsAgree)
{
    const fs::path dir = zamtest::test_directory();
    const double thres = 1.0e-12;
    for (const MoleculeCase& m : molecules()) {
        SCOPED_TRACE(m.name);
        const std::string head = m.geometry + m.basis + "inte thre=12 ";
        const Walk base = walk_deck(dir, std::string(m.name) + "_r1s1", head + "rout=1 stab=1\nstop\n");
        ASSERT_FALSE(base.integrals.empty());
        EXPECT_EQ(base.chosen_order, 0); // stab=1 switches the precision test off
        for (const char* variant : {"rout=2 stab=1", "rout=1 stab=-1", "rout=2 stab=-1"}) {
            SCOPED_TRACE(variant);
            const Walk other = walk_deck(dir, std::string(m.name) + "_variant", head + variant + "\nstop\n");
            expect_same(base, other, thres, 1.0e-12);
            // With the test on, the tight core exponents against the
            // diffuse ones leave some survivors to the chosen order.
            if (std::string(variant).ends_with("stab=-1"))
                EXPECT_GT(other.chosen_order, 0);
            else
                EXPECT_EQ(other.chosen_order, 0);
            EXPECT_GT(other.fixed_order + other.chosen_order, 0);
        }
    }
}

// With symmetry the driver returns only the canonical quartet of every
// orbit, each value carrying the multiplicity m of its orbit over the group
// order: every value is m/(1 + nsym) times the one of the run without
// symmetry, and the multiplicities add up to all quartets.
TEST(ProbeWalk, SymmetryFactorsCoverEveryQuartetOnce)
{
    const fs::path dir = zamtest::test_directory();
    const double thres = 1.0e-12;
    struct Case {
        const MoleculeCase& molecule;
        int nsym;
    };
    const Case cases[] = {{molecules()[0], 3}, {molecules()[1], 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.molecule.name);
        const std::string deck = c.molecule.geometry + c.molecule.basis + "inte thre=12\nstop\n";
        const Walk full = walk_deck(dir, std::string(c.molecule.name) + "_nosym", deck);
        const Walk reduced = walk_deck(dir, std::string(c.molecule.name) + "_sym", deck, {});
        ASSERT_FALSE(reduced.integrals.empty());
        EXPECT_LT(reduced.integrals.size(), full.integrals.size());
        std::int64_t orbits = 0;
        std::int64_t zero = 0; // quartets that vanish by symmetry: multiplicity unknown
        for (const auto& [shells, quads] : walktest::by_shell_quartet(reduced)) {
            // The multiplicity from the largest value of the quartet.
            Quad largest = quads.front();
            for (const Quad& q : quads)
                if (std::abs(full.integrals.at(q)) > std::abs(full.integrals.at(largest)))
                    largest = q;
            if (full.integrals.at(largest) == 0.0) {
                for (const Quad& q : quads)
                    EXPECT_EQ(reduced.integrals.at(q), 0.0);
                ++zero;
                continue;
            }
            const double ratio = reduced.integrals.at(largest) / full.integrals.at(largest) * (1 + c.nsym);
            const double m = std::round(ratio);
            EXPECT_NEAR(ratio, m, 1.0e-9) << shells[0] << shells[1] << shells[2] << shells[3];
            EXPECT_GE(m, 1.0);
            EXPECT_LE(m, 1.0 + c.nsym);
            orbits += std::int64_t(m);
            for (const Quad& q : quads)
                EXPECT_NEAR(walktest::plain(reduced, q, reduced.integrals.at(q), thres) * (1 + c.nsym) / m,
                            walktest::plain(full, q, full.integrals.at(q), thres), 1.0e-12);
        }
        const std::int64_t all = unique_quartets(std::int64_t(full.shells.size()));
        EXPECT_GE(all, orbits + zero);
        EXPECT_LE(all, orbits + zero * (1 + c.nsym));
    }
}

// ---- Spherical shells end to end ----

// Two bases of spherical shells and their Cartesian twins (same exponents;
// d6, f10, g15, h21 in place of d, f, g, h): d, f and g in one, h in the
// other, which keeps the Cartesian (hh|hh) block the largest of its run.
struct SphericalCase {
    const char* name;
    const char* spherical;
    const char* cartesian;
    // Oracle checks per shell quartet, spread over its integrals (the
    // oracle's high-momentum blocks are slow; the comparison with the
    // transformed Cartesian run covers every integral).
    std::int64_t sample;
    // Absolute tolerance on integrals of order 1. The spherical h
    // combinations carry coefficients summing to about 12 in magnitude
    // per position, so an (hh|hh) value gathers the rounding of Cartesian
    // values of order 1 with a factor up to 12^4: a few 1e-12 in double.
    double tolerance;
};

const SphericalCase spherical_cases[] = {
    {"dfg",
     "for       f\ns         3.0       0.6\n          0.8       0.5\nd         1.1\nf         0.9\n"
     "for       h\ns         0.5\ng         0.8\n",
     "for       f\ns         3.0       0.6\n          0.8       0.5\nd6        1.1\nf10       0.9\n"
     "for       h\ns         0.5\ng15       0.8\n",
     60, 1.0e-12},
    {"h", "for       f\ns         1.2\np         0.9\nfor       h\nh         0.7\n",
     "for       f\ns         1.2\np         0.9\nfor       h\nh21       0.7\n", 24, 4.0e-12},
};

const std::string diatomic = "geom=zam\n"
                             "f    0.000000    0.000000    0.000000\n"
                             "h    0.000000    0.300000    0.900000\n\n";

Walk walk_basis(const fs::path& dir, const std::string& name, const std::string& basis_text)
{
    zamtest::spit(dir / (name + ".bas"), basis_text);
    return walk_deck(dir, name, diatomic + "basis file=" + name + ".bas\ninte thre=12\nstop\n");
}

bool is_spherical(int type)
{
    return !onetest::spherical(type).empty();
}

// Index of a Cartesian power among the components of its degree.
std::int64_t component(const oracle::Pow& pow)
{
    static std::map<oracle::Pow, std::int64_t> index;
    if (index.empty())
        for (int l = 0; l <= 6; ++l) {
            const auto list = onetest::cartesian(l);
            for (std::size_t k = 0; k < list.size(); ++k)
                index[list[k]] = std::int64_t(k);
        }
    return index.at(pow);
}

TEST(ProbeWalk, SphericalShellsEqualTransformedCartesianAndOracle)
{
    const fs::path dir = zamtest::test_directory();
    const double thres = 1.0e-12;
    for (const SphericalCase& c : spherical_cases) {
        SCOPED_TRACE(c.name);
        const Walk sph = walk_basis(dir, std::string(c.name) + "_sph", c.spherical);
        const Walk cart = walk_basis(dir, std::string(c.name) + "_cart", c.cartesian);
        ASSERT_EQ(sph.shells.size(), cart.shells.size());
        bool any_spherical = false;
        for (std::size_t n = 0; n < sph.shells.size(); ++n) {
            const int ts = sph.shells[n].type;
            const int tc = cart.shells[n].type;
            EXPECT_EQ(onetest::type_l.at(std::size_t(ts - 1)), onetest::type_l.at(std::size_t(tc - 1)));
            any_spherical = any_spherical || is_spherical(ts);
        }
        ASSERT_TRUE(any_spherical);
        // The tables hold spherical and Cartesian shells with different
        // normalisation factors, a constant ratio per shell.
        std::vector<double> ratio(sph.shells.size());
        for (std::size_t n = 0; n < sph.shells.size(); ++n) {
            const walktest::WalkShell& a = sph.shells[n];
            const walktest::WalkShell& b = cart.shells[n];
            ASSERT_EQ(a.exps, b.exps);
            ratio[n] = a.coefs[0] / b.coefs[0];
            for (std::size_t k = 1; k < a.coefs.size(); ++k)
                EXPECT_NEAR(a.coefs[k] / b.coefs[k], ratio[n], 1.0e-14 * ratio[n]);
        }
        const auto groups = walktest::by_shell_quartet(sph);
        EXPECT_EQ(std::int64_t(groups.size()), unique_quartets(std::int64_t(sph.shells.size())));

        // The spherical run against the Cartesian run and the tables.
        for (const auto& [q, v] : sph.integrals) {
            std::array<const std::vector<onetest::Term>*, 4> t{};
            std::array<std::int64_t, 4> shell{};
            for (std::size_t p = 0; p < 4; ++p) {
                shell[p] = walktest::shell_of(sph, q[p]);
                const walktest::WalkShell& s = sph.shells[std::size_t(shell[p] - 1)];
                t[p] = &walktest::terms(s.type, q[p] - s.first);
            }
            long double sum = 0.0L;
            const long double scale = (long double)ratio[std::size_t(shell[0] - 1)] * ratio[std::size_t(shell[1] - 1)] *
                                      ratio[std::size_t(shell[2] - 1)] * ratio[std::size_t(shell[3] - 1)];
            for (const auto& t1 : *t[0])
                for (const auto& t2 : *t[1])
                    for (const auto& t3 : *t[2])
                        for (const auto& t4 : *t[3]) {
                            Quad f{};
                            const std::array<const onetest::Term*, 4> tp{&t1, &t2, &t3, &t4};
                            for (std::size_t p = 0; p < 4; ++p)
                                f[p] = cart.shells[std::size_t(shell[p] - 1)].first + component(tp[p]->pow);
                            const double value = cart.integrals.at(f);
                            sum += scale * t1.coef * t2.coef * t3.coef * t4.coef * value;
                        }
            // Both runs fold the same weight into their values.
            const double want = walktest::plain(sph, q, double(sum), thres);
            const double got = walktest::plain(sph, q, v, thres);
            EXPECT_LE(std::abs(got - want), c.tolerance * std::max(1.0, std::abs(want)))
                << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " got " << got << " transformed " << want;
        }

        // The spherical run against the oracle's spherical integrals.
        for (const auto& [shells, quads] : groups) {
            std::vector<Quad> chosen;
            const std::size_t stride = std::max<std::size_t>(1, quads.size() / std::size_t(c.sample));
            for (std::size_t n = 0; n < quads.size(); n += stride)
                chosen.push_back(quads[n]);
            const std::vector<long double> want = walktest::oracle_quartet(sph, shells, chosen);
            for (std::size_t n = 0; n < chosen.size(); ++n) {
                const double got = walktest::plain(sph, chosen[n], sph.integrals.at(chosen[n]), thres);
                EXPECT_LE(std::abs(got - double(want[n])), c.tolerance * std::max(1.0L, std::abs(want[n])))
                    << chosen[n][0] << " " << chosen[n][1] << " " << chosen[n][2] << " " << chosen[n][3] << " got "
                    << got << " oracle " << double(want[n]);
            }
        }
    }
}

} // namespace

// ---- Gradient task ("forc") end to end ----

namespace {

// Every derivative of a -forc walk against the oracle, each shell quartet
// to `relative` of its largest oracle value (at least `floor`, below which
// the primitive screening of the threshold decides), on every `stride`-th
// shell quartet. Quartets whose four shells sit on one atom must be absent,
// every other unique shell quartet present once unless the screening
// dropped it. Returns the worst difference relative to the block maximum.
double expect_derivative_oracle(const Walk& walk, double thres, double relative, double floor,
                                std::size_t stride = 1)
{
    const auto groups = walktest::derivatives_by_shell_quartet(walk);
    // Shell quartets present, whatever order the block gave them.
    std::set<Quad> present;
    for (const auto& [q, v] : walk.integrals)
        present.insert({walktest::shell_of(walk, q[0]), walktest::shell_of(walk, q[1]), walktest::shell_of(walk, q[2]),
                        walktest::shell_of(walk, q[3])});
    EXPECT_EQ(present.size(), groups.size());
    const std::int64_t nshell = std::int64_t(walk.shells.size());
    const auto atom = [&](std::int64_t s) { return walk.shells[std::size_t(s - 1)].atom; };
    for (std::int64_t i = 1; i <= nshell; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            for (std::int64_t k = 1; k <= i; ++k)
                for (std::int64_t l = 1; l <= (k == i ? j : k); ++l) {
                    if ((atom(i) == atom(j) && atom(j) == atom(k) && atom(k) == atom(l)) ||
                        present.count({i, j, k, l}) > 0)
                        continue;
                    // Absent otherwise only when the screening dropped it:
                    // every derivative negligible.
                    std::vector<Quad> all;
                    const auto& sh = walk.shells;
                    for (std::int64_t a = sh[std::size_t(i - 1)].first; a <= sh[std::size_t(i - 1)].last; ++a)
                        for (std::int64_t b = sh[std::size_t(j - 1)].first; b <= sh[std::size_t(j - 1)].last; ++b)
                            for (std::int64_t c = sh[std::size_t(k - 1)].first; c <= sh[std::size_t(k - 1)].last; ++c)
                                for (std::int64_t d = sh[std::size_t(l - 1)].first; d <= sh[std::size_t(l - 1)].last; ++d)
                                    all.push_back({a, b, c, d});
                    for (const auto& w : walktest::oracle_derivatives(walk, {i, j, k, l}, all))
                        for (const long double x : w)
                            EXPECT_LE(double(std::abs(x)), thres) << "missing " << i << " " << j << " " << k << " " << l;
                }
    double worst = 0.0;
    std::size_t count = 0;
    for (const auto& [shells, quads] : groups) {
        const auto on = [&](std::size_t p) { return walk.shells[std::size_t(shells[p] - 1)].atom; };
        EXPECT_FALSE(on(0) == on(1) && on(1) == on(2) && on(2) == on(3))
            << shells[0] << " " << shells[1] << " " << shells[2] << " " << shells[3];
        if (count++ % stride != 0)
            continue;
        const auto want = walktest::oracle_derivatives(walk, shells, quads);
        double block = 0.0;
        for (const auto& w : want)
            for (const long double x : w)
                block = std::max(block, double(std::abs(x)));
        const double scale = std::max(block, floor);
        for (std::size_t n = 0; n < quads.size(); ++n) {
            const std::array<double, 9>& got = walk.derivatives.at(quads[n]);
            for (std::size_t c = 0; c < 9; ++c) {
                const double value = walktest::plain(walk, quads[n], got[c], thres);
                const double diff = std::abs(value - double(want[n][c])) / scale;
                worst = std::max(worst, diff);
                EXPECT_LE(diff, relative) << quads[n][0] << " " << quads[n][1] << " " << quads[n][2] << " "
                                          << quads[n][3] << " component " << c + 1 << " got " << value
                                          << " oracle " << double(want[n][c]);
            }
        }
    }
    return worst;
}

const std::string hooh = "geom=zam\n"
                         "o    0.000000    0.734000   -0.053000\n"
                         "o    0.000000   -0.734000   -0.053000\n"
                         "h    0.839000    0.880000    0.422000\n"
                         "h   -0.839000   -0.880000    0.422000\n\n";

void every_derivative_matches_the_oracle(int route)
{
    const fs::path dir = zamtest::test_directory();
    zamtest::spit(dir / "ccpvdz_gc.bas", ccpvdz_general());
    const double thres = 1.0e-15;
    struct Case {
        const char* name;
        std::string deck; // geometry and basis cards
        double relative[2]; // route 1, route 2
        std::size_t stride;  // oracle on every stride-th shell quartet
    };
    // The raised g level of the f shells carries a little more rounding
    // than the rest; so do the B derivatives of pairs far apart, formed
    // from the raised integrals plus (A - B) times the plain ones.
    const Case cases[] = {
        {"water_segm", water + "basis=6-31g* segm file=pol.bas\n", {1.0e-11, 1.1e-11}, 2},
        {"ammonia", ammonia + "basis=6-31g* segm\n", {1.0e-11, 1.0e-11}, 4},
        {"water_ccpvdz", water + "basis file=ccpvdz_gc.bas\n", {1.1e-11, 1.1e-11}, 2},
        {"hooh", hooh + "basis=6-31g segm\n", {4.0e-11, 4.0e-11}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " route " + std::to_string(route));
        const Walk walk = walk_deck(dir, std::string(c.name) + "_forc",
                                    c.deck + "inte thre=15 stab=1 rout=" + std::to_string(route) + "\nstop\n",
                                    {"-nosym", "-forc"});
        ASSERT_FALSE(walk.derivatives.empty());
        const double worst = expect_derivative_oracle(walk, thres, c.relative[route - 1], 1.0e-2, c.stride);
        ::testing::Test::RecordProperty(std::string(c.name) + "_route" + std::to_string(route), std::to_string(worst));
    }
}

TEST(ProbeForc, EveryDerivativeOfWholeMoleculesMatchesTheOracleRoute1)
{
    every_derivative_matches_the_oracle(1);
}

TEST(ProbeForc, EveryDerivativeOfWholeMoleculesMatchesTheOracleRoute2)
{
    every_derivative_matches_the_oracle(2);
}

// ---- GIAO task ("shif") end to end ----

namespace {

// Every GIAO value of a -shif walk against the oracle, each shell quartet
// to `relative` of its largest oracle value (at least `floor`), on every
// `stride`-th shell quartet. A quartet of two one-centre pairs (four shells
// on one atom among them) has no field derivative and must be absent; a
// bra pair on one atom gives a_u = b_u. Returns the worst difference
// relative to the block maximum.
double expect_giao_oracle(const Walk& walk, double thres, double relative, double floor, std::size_t stride)
{
    const auto groups = walktest::giao_by_shell_quartet(walk);
    EXPECT_FALSE(groups.empty());
    const auto atom = [&](std::int64_t s) { return walk.shells[std::size_t(s - 1)].atom; };
    double worst = 0.0;
    std::size_t count = 0;
    std::int64_t one_centre_bras = 0;
    for (const auto& [shells, quads] : groups) {
        const bool bra1 = atom(shells[0]) == atom(shells[1]), ket1 = atom(shells[2]) == atom(shells[3]);
        EXPECT_FALSE(bra1 && ket1) << shells[0] << " " << shells[1] << " " << shells[2] << " " << shells[3];
        if (bra1)
            for (const Quad& q : quads) {
                const std::array<double, 6>& v = walk.giao.at(q);
                for (std::size_t u = 0; u < 3; ++u)
                    EXPECT_EQ(v[2 * u], v[2 * u + 1]) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
                ++one_centre_bras;
            }
        if (count++ % stride != 0)
            continue;
        const auto want = walktest::oracle_giao(walk, shells, quads);
        double block = 0.0;
        for (const auto& w : want)
            for (const long double x : w)
                block = std::max(block, double(std::abs(x)));
        const double scale = std::max(block, floor);
        for (std::size_t n = 0; n < quads.size(); ++n) {
            const std::array<double, 6>& got = walk.giao.at(quads[n]);
            for (std::size_t c = 0; c < 6; ++c) {
                const double value = walktest::plain(walk, quads[n], got[c], thres);
                const double diff = std::abs(value - double(want[n][c])) / scale;
                worst = std::max(worst, diff);
                EXPECT_LE(diff, relative) << quads[n][0] << " " << quads[n][1] << " " << quads[n][2] << " "
                                          << quads[n][3] << " component " << c + 1 << " got " << value
                                          << " oracle " << double(want[n][c]);
            }
        }
    }
    EXPECT_GT(one_centre_bras, 0);
    return worst;
}

void every_giao_value_matches_the_oracle(int route)
{
    const fs::path dir = zamtest::test_directory();
    zamtest::spit(dir / "ccpvdz_gc.bas", ccpvdz_general());
    const double thres = 1.0e-15;
    struct Case {
        const char* name;
        std::string deck;   // geometry and basis cards
        double relative;    // of the block maximum
        std::size_t stride; // oracle on every stride-th shell quartet
    };
    // Unsplit 6-31G keeps its sp shells: the sp intermediates of the
    // engine go through the same transformation.
    const Case cases[] = {
        {"water", water + "basis=6-31g* segm\n", 1.0e-11, 2},
        {"ammonia", ammonia + "basis=6-31g* segm\n", 1.0e-11, 4},
        {"water_ccpvdz", water + "basis file=ccpvdz_gc.bas\n", 1.0e-11, 2},
        {"hooh", hooh + "basis=6-31g\n", 1.0e-11, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " route " + std::to_string(route));
        const Walk walk = walk_deck(dir, std::string(c.name) + "_shif",
                                    c.deck + "inte thre=15 stab=1 rout=" + std::to_string(route) + "\nstop\n",
                                    {"-nosym", "-shif"});
        ASSERT_FALSE(walk.giao.empty());
        const double worst = expect_giao_oracle(walk, thres, c.relative, 1.0e-2, c.stride);
        char text[32];
        std::snprintf(text, sizeof text, "%.3e", worst);
        ::testing::Test::RecordProperty(std::string(c.name) + "_route" + std::to_string(route), text);
    }
}

} // namespace

TEST(ProbeShif, EveryGiaoValueOfWholeMoleculesMatchesTheOracleRoute1)
{
    every_giao_value_matches_the_oracle(1);
}

TEST(ProbeShif, EveryGiaoValueOfWholeMoleculesMatchesTheOracleRoute2)
{
    every_giao_value_matches_the_oracle(2);
}

// With the precision test on, survivors may take the recursion order it
// chooses; the derivatives stay within what that order gives away.
TEST(ProbeForc, ChosenRecursionOrderStaysCloseToTheOracle)
{
    const fs::path dir = zamtest::test_directory();
    const double thres = 1.0e-15;
    for (int route = 1; route <= 2; ++route) {
        SCOPED_TRACE(route);
        const Walk walk = walk_deck(dir, "water_stab",
                                    water + "basis=6-31g* segm file=pol.bas\ninte thre=15 stab=-1 rout=" +
                                        std::to_string(route) + "\nstop\n",
                                    {"-nosym", "-forc"});
        EXPECT_GT(walk.chosen_order, 0);
        const double worst = expect_derivative_oracle(walk, thres, 1.0e-9, 1.0e-2);
        ::testing::Test::RecordProperty("worst_relative_difference_route" + std::to_string(route), std::to_string(worst));
    }
}

// With symmetry a gradient block carries the factor m/(1 + nsym) of its
// orbit like a Fock block, on all nine components.
TEST(ProbeForc, SymmetryFactorsOfGradientBlocks)
{
    const fs::path dir = zamtest::test_directory();
    const std::string deck = water + "basis=6-31g* segm\ninte thre=12\nstop\n";
    const Walk full = walk_deck(dir, "water_forc_nosym", deck, {"-nosym", "-forc"});
    const Walk reduced = walk_deck(dir, "water_forc_sym", deck, {"-forc"});
    ASSERT_FALSE(reduced.derivatives.empty());
    EXPECT_LT(reduced.derivatives.size(), full.derivatives.size());
    const int nsym = 3;
    std::int64_t checked = 0;
    for (const auto& [shells, quads] : walktest::derivatives_by_shell_quartet(reduced)) {
        double largest = 0.0;
        double ratio = 0.0;
        for (const Quad& q : quads) {
            const auto other = full.derivatives.find(q);
            ASSERT_NE(other, full.derivatives.end());
            for (std::size_t c = 0; c < 9; ++c)
                if (std::abs(other->second[c]) > largest) {
                    largest = std::abs(other->second[c]);
                    ratio = reduced.derivatives.at(q)[c] / other->second[c] * (1 + nsym);
                }
        }
        if (largest < 1.0e3) // values are scaled by 1/threshold
            continue;
        const double m = std::round(ratio);
        EXPECT_NEAR(ratio, m, 1.0e-9);
        EXPECT_GE(m, 1.0);
        EXPECT_LE(m, 1.0 + nsym);
        for (const Quad& q : quads)
            for (std::size_t c = 0; c < 9; ++c)
                EXPECT_NEAR(reduced.derivatives.at(q)[c] * (1 + nsym) / m, full.derivatives.at(q)[c],
                            1.0e-9 * largest);
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

} // namespace

// ---- Second-derivative task ("hess") end to end ----

namespace {

// The loss of a second derivative grows with the exponents of the shells
// it is taken over: the derivative step forms it from the batch weighted
// by products of twice the primitive exponents (up to 4 10^8 for a 1s core
// of oxygen), which cancel to a final value many orders smaller. Blocks
// with a primitive exponent above `tight` are held to `margin` instead of
// `relative`; a block of soft shells shows no such loss.
struct HessTolerance {
    double relative;      // of the block maximum, soft blocks
    double margin;        // of the block maximum, blocks with a tight primitive
    double tight = 10.0;  // exponent above which a primitive is tight
};

struct HessWorst {
    double soft = 0.0, tight = 0.0;
    Quad soft_block{}, tight_block{};
};

// Every second derivative of a -hess walk against the oracle, each shell
// quartet to its tolerance of its largest oracle value (at least `floor`),
// on every `stride`-th shell quartet; no quartet of one atom; as many
// second- as first-derivative lines.
HessWorst expect_hessian_oracle(const Walk& walk, double thres, const HessTolerance& tol, double floor,
                                std::size_t stride)
{
    std::map<Quad, std::vector<Quad>> groups;
    for (const auto& [q, v] : walk.hessians)
        groups[{walktest::shell_of(walk, q[0]), walktest::shell_of(walk, q[1]), walktest::shell_of(walk, q[2]),
                walktest::shell_of(walk, q[3])}]
            .push_back(q);
    EXPECT_EQ(walk.hessians.size(), walk.derivatives.size());
    HessWorst worst;
    std::size_t count = 0;
    for (const auto& [shells, quads] : groups) {
        const auto on = [&](std::size_t p) { return walk.shells[std::size_t(shells[p] - 1)].atom; };
        EXPECT_FALSE(on(0) == on(1) && on(1) == on(2) && on(2) == on(3))
            << shells[0] << " " << shells[1] << " " << shells[2] << " " << shells[3];
        if (count++ % stride != 0)
            continue;
        double top = 0.0;
        for (std::size_t p = 0; p < 4; ++p)
            for (const double e : walk.shells[std::size_t(shells[p] - 1)].exps)
                top = std::max(top, e);
        const bool tight = top > tol.tight;
        const double relative = tight ? tol.margin : tol.relative;
        const auto want = walktest::oracle_hessians(walk, shells, quads);
        double block = 0.0;
        for (const auto& w : want)
            for (const long double x : w)
                block = std::max(block, double(std::abs(x)));
        const double scale = std::max(block, floor);
        for (std::size_t n = 0; n < quads.size(); ++n) {
            const std::array<double, 45>& got = walk.hessians.at(quads[n]);
            for (std::size_t c = 0; c < 45; ++c) {
                const double value = walktest::plain(walk, quads[n], got[c], thres);
                const double diff = std::abs(value - double(want[n][c])) / scale;
                double& w = tight ? worst.tight : worst.soft;
                if (diff > w) {
                    w = diff;
                    (tight ? worst.tight_block : worst.soft_block) = shells;
                }
                EXPECT_LE(diff, relative) << quads[n][0] << " " << quads[n][1] << " " << quads[n][2] << " "
                                          << quads[n][3] << " component " << c + 1 << " got " << value
                                          << " oracle " << double(want[n][c]) << (tight ? " (tight)" : "");
            }
        }
    }
    return worst;
}

std::string describe(double worst, const Quad& block)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.3e block %lld %lld %lld %lld", worst, (long long)block[0],
                  (long long)block[1], (long long)block[2], (long long)block[3]);
    return text;
}

// The first derivatives of a -hess walk against those of a -forc walk of
// the same deck, per shell quartet to `relative` of its largest value (at
// least `floor`, in the units of the integrals).
double expect_first_derivatives_as_forc(const Walk& hess, const Walk& forc, double thres, double relative,
                                        double floor)
{
    EXPECT_EQ(hess.derivatives.size(), forc.derivatives.size());
    std::map<Quad, double> block;
    const auto shells_of = [&](const Quad& q) {
        return Quad{walktest::shell_of(forc, q[0]), walktest::shell_of(forc, q[1]), walktest::shell_of(forc, q[2]),
                    walktest::shell_of(forc, q[3])};
    };
    for (const auto& [q, v] : forc.derivatives)
        for (const double x : v)
            block[shells_of(q)] = std::max(block[shells_of(q)], std::abs(walktest::plain(forc, q, x, thres)));
    double worst = 0.0;
    for (const auto& [q, v] : hess.derivatives) {
        const auto other = forc.derivatives.find(q);
        if (other == forc.derivatives.end()) {
            ADD_FAILURE() << "not in the gradient walk: " << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
            continue;
        }
        const double scale = std::max(block[shells_of(q)], floor);
        for (std::size_t c = 0; c < 9; ++c) {
            const double diff =
                std::abs(walktest::plain(hess, q, v[c], thres) - walktest::plain(forc, q, other->second[c], thres)) /
                scale;
            worst = std::max(worst, diff);
            EXPECT_LE(diff, relative) << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " component " << c + 1;
        }
    }
    return worst;
}

// One centre's shift of every primitive changes the first derivatives by
// the second: the oracle's second derivatives against central differences
// of the first-derivative oracle (Richardson-extrapolated, long double).
TEST(ProbeHess, OracleSecondDerivativesAreCentralDifferencesOfTheFirst)
{
    using oracle_vrr::Primitive;
    using oracle_vrr::Quartet;
    const std::array<Primitive, 4> prims{Primitive{{0.1L, -0.2L, 0.3L}, 1.3L}, Primitive{{0.9L, 0.4L, -0.5L}, 0.7L},
                                         Primitive{{-0.6L, 0.8L, 0.2L}, 1.1L}, Primitive{{0.3L, -0.9L, -0.4L}, 0.5L}};
    const std::array<oracle_vrr::real, 3> exps{prims[0].exponent, prims[1].exponent, prims[2].exponent};
    // d x p | p s, d with a yz power, the others mixed.
    const std::array<oracle::Pow, 4> pw{oracle::Pow{0, 1, 1}, oracle::Pow{1, 0, 0}, oracle::Pow{0, 0, 1},
                                        oracle::Pow{0, 0, 0}};
    const Quartet base(prims[0], prims[1], prims[2], prims[3], 5, 3);
    const std::array<oracle_vrr::real, 45> second = walktest::second_derivatives(base, exps, pw);
    // First derivatives with centre c shifted by h in direction k.
    const auto first = [&](int c, int k, oracle_vrr::real h) {
        std::array<Primitive, 4> p = prims;
        p[std::size_t(c)].centre[std::size_t(k)] += h;
        return walktest::derivatives(Quartet(p[0], p[1], p[2], p[3], 4, 2), exps, pw);
    };
    double largest = 0.0;
    for (const long double x : second)
        largest = std::max(largest, double(std::abs(x)));
    ASSERT_GT(largest, 1.0e-3);
    for (std::size_t m = 0; m < 45; ++m) {
        const walktest::SecondComponent& s = walktest::second_components()[m];
        const auto diff = [&](oracle_vrr::real h) {
            return (first(s.c2, s.k2, h)[std::size_t(3 * s.k1 + s.c1)] -
                    first(s.c2, s.k2, -h)[std::size_t(3 * s.k1 + s.c1)]) /
                   (2.0L * h);
        };
        const oracle_vrr::real h = 1.0e-3L;
        const oracle_vrr::real extrapolated = (4.0L * diff(h / 2) - diff(h)) / 3.0L;
        EXPECT_NEAR(double(extrapolated), double(second[m]), 1.0e-11 * largest) << "component " << m + 1;
    }
}

// Soft shells on water: s, p, d and a Cartesian f on oxygen, s and p on
// hydrogen, every exponent below 2.
const std::string soft_basis = "for       o\ns         2.0\ns         0.6\np         1.5\np         0.5\n"
                               "d         0.9\nf10       0.8\nfor       h\ns         1.2\ns         0.3\n"
                               "p         0.7\n";

struct HessCase {
    const char* name;
    std::string deck;   // geometry and basis cards
    HessTolerance tol;
    std::size_t stride; // oracle on every stride-th shell quartet
    double first;       // first derivatives against the gradient walk
};

const std::vector<HessCase>& hess_cases()
{
    static const std::vector<HessCase> cases{
        {"water_soft", water + "basis file=soft.bas\n", {1.0e-11, 1.0e-11}, 4, 1.0e-11},
        {"water_segm", water + "basis=6-31g* segm file=pol.bas\n", {1.0e-10, 5.0e-8}, 6, 1.0e-11},
        {"ammonia", ammonia + "basis=6-31g* segm\n", {1.0e-10, 5.0e-8}, 10, 1.0e-11},
        {"water_ccpvdz", water + "basis file=ccpvdz_gc.bas\n", {1.0e-10, 5.0e-8}, 6, 1.0e-11},
        // The B derivatives of the far-apart pairs of HOOH carry the loss the
        // gradient walk itself has against the oracle there (4e-11): the two
        // tasks run recursions of different depths.
        {"hooh", hooh + "basis=6-31g segm\n", {1.0e-10, 5.0e-8}, 24, 5.0e-11},
    };
    return cases;
}

void every_second_derivative_matches_the_oracle(int route)
{
    const fs::path dir = zamtest::test_directory();
    zamtest::spit(dir / "ccpvdz_gc.bas", ccpvdz_general());
    zamtest::spit(dir / "soft.bas", soft_basis);
    const double thres = 1.0e-15;
    for (const HessCase& c : hess_cases()) {
        SCOPED_TRACE(std::string(c.name) + " route " + std::to_string(route));
        const std::string deck = c.deck + "inte thre=15 stab=1 rout=" + std::to_string(route) + "\nstop\n";
        const Walk hess = walk_deck(dir, std::string(c.name) + "_hess", deck, {"-nosym", "-hess", "-m", "20000000"});
        ASSERT_FALSE(hess.hessians.empty());
        const HessWorst worst = expect_hessian_oracle(hess, thres, c.tol, 1.0e-2, c.stride);
        const std::string key = std::string(c.name) + "_route" + std::to_string(route);
        ::testing::Test::RecordProperty(key + "_soft", describe(worst.soft, worst.soft_block));
        ::testing::Test::RecordProperty(key + "_tight", describe(worst.tight, worst.tight_block));
        const Walk forc = walk_deck(dir, std::string(c.name) + "_forc", deck, {"-nosym", "-forc"});
        const double first = expect_first_derivatives_as_forc(hess, forc, thres, c.first, 1.0e-3);
        ::testing::Test::RecordProperty(key + "_first", describe(first, {}));
    }
}

// With the precision test on (the default), survivors may take the
// recursion order it chooses; the second derivatives stay within what that
// order gives away.
TEST(ProbeHess, ChosenRecursionOrderStaysCloseToTheOracle)
{
    const fs::path dir = zamtest::test_directory();
    const double thres = 1.0e-15;
    for (int route = 1; route <= 2; ++route) {
        SCOPED_TRACE(route);
        const Walk walk = walk_deck(dir, "water_stab",
                                    water + "basis=6-31g* segm file=pol.bas\ninte thre=15 stab=-1 rout=" +
                                        std::to_string(route) + "\nstop\n",
                                    {"-nosym", "-hess", "-m", "20000000"});
        EXPECT_GT(walk.chosen_order, 0);
        const HessWorst worst = expect_hessian_oracle(walk, thres, {1.0e-9, 1.0e-7}, 1.0e-2, 12);
        const std::string key = "route" + std::to_string(route);
        ::testing::Test::RecordProperty(key + "_soft", describe(worst.soft, worst.soft_block));
        ::testing::Test::RecordProperty(key + "_tight", describe(worst.tight, worst.tight_block));
    }
}

// A second-derivative run with spherical d and f shells against the run of
// their Cartesian twins transformed by the definitions of the spherical
// functions, all 9 + 45 values of every function quartet, to 1e-12 of the
// block's largest value.
TEST(ProbeHess, SphericalShellsEqualTransformedCartesian)
{
    const fs::path dir = zamtest::test_directory();
    const double thres = 1.0e-12;
    const std::string sph_text = "for       o\ns         3.0       0.6\n          0.8       0.5\nd         1.1\n"
                                 "f         0.9\nfor       h\ns         0.5\np         0.8\n";
    const std::string cart_text = "for       o\ns         3.0       0.6\n          0.8       0.5\nd6        1.1\n"
                                  "f10       0.9\nfor       h\ns         0.5\np         0.8\n";
    const auto run = [&](const std::string& name, const std::string& text) {
        zamtest::spit(dir / (name + ".bas"), text);
        return walk_deck(dir, name, water + "basis file=" + name + ".bas\ninte thre=12\nstop\n",
                         {"-nosym", "-hess", "-m", "20000000"});
    };
    const Walk sph = run("hess_sph", sph_text);
    const Walk cart = run("hess_cart", cart_text);
    ASSERT_EQ(sph.shells.size(), cart.shells.size());
    ASSERT_FALSE(sph.hessians.empty());
    std::vector<double> ratio(sph.shells.size());
    for (std::size_t n = 0; n < sph.shells.size(); ++n)
        ratio[n] = sph.shells[n].coefs[0] / cart.shells[n].coefs[0];
    std::map<Quad, double> block;
    const auto shells_of = [&](const Quad& q) {
        return Quad{walktest::shell_of(sph, q[0]), walktest::shell_of(sph, q[1]), walktest::shell_of(sph, q[2]),
                    walktest::shell_of(sph, q[3])};
    };
    for (const auto& [q, v] : sph.hessians)
        for (const double x : v)
            block[shells_of(q)] = std::max(block[shells_of(q)], std::abs(x));
    double worst = 0.0;
    for (const auto& [q, v] : sph.hessians) {
        const Quad shell = shells_of(q);
        std::array<const std::vector<onetest::Term>*, 4> t{};
        for (std::size_t p = 0; p < 4; ++p) {
            const walktest::WalkShell& s = sph.shells[std::size_t(shell[p] - 1)];
            t[p] = &walktest::terms(s.type, q[p] - s.first);
        }
        const long double scale = (long double)ratio[std::size_t(shell[0] - 1)] * ratio[std::size_t(shell[1] - 1)] *
                                  ratio[std::size_t(shell[2] - 1)] * ratio[std::size_t(shell[3] - 1)];
        std::array<long double, 54> sum{};
        for (const auto& t1 : *t[0])
            for (const auto& t2 : *t[1])
                for (const auto& t3 : *t[2])
                    for (const auto& t4 : *t[3]) {
                        Quad f{};
                        const std::array<const onetest::Term*, 4> tp{&t1, &t2, &t3, &t4};
                        for (std::size_t p = 0; p < 4; ++p)
                            f[p] = cart.shells[std::size_t(shell[p] - 1)].first + component(tp[p]->pow);
                        const long double c = scale * t1.coef * t2.coef * t3.coef * t4.coef;
                        for (std::size_t m = 0; m < 9; ++m)
                            sum[m] += c * cart.derivatives.at(f)[m];
                        for (std::size_t m = 0; m < 45; ++m)
                            sum[9 + m] += c * cart.hessians.at(f)[m];
                    }
        const double top = std::max(block[shell], 1.0e-2 / thres);
        for (std::size_t m = 0; m < 54; ++m) {
            const double got = m < 9 ? sph.derivatives.at(q)[m] : v[m - 9];
            const double diff = std::abs(got - double(sum[m])) / top;
            worst = std::max(worst, diff);
            ASSERT_LE(diff, 1.0e-12) << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " value " << m + 1;
        }
    }
    ::testing::Test::RecordProperty("worst_relative_difference", describe(worst, {}));
}

// With symmetry a second-derivative block carries the factor m/(1 + nsym)
// of its orbit like a Fock block, on all 45 components and on the nine
// first derivatives it returns with them.
TEST(ProbeHess, SymmetryFactorsOfSecondDerivativeBlocks)
{
    const fs::path dir = zamtest::test_directory();
    const std::string deck = water + "basis=6-31g segm\ninte thre=12\nstop\n";
    const Walk full = walk_deck(dir, "water_hess_nosym", deck, {"-nosym", "-hess", "-m", "20000000"});
    const Walk reduced = walk_deck(dir, "water_hess_sym", deck, {"-hess", "-m", "20000000"});
    ASSERT_FALSE(reduced.hessians.empty());
    EXPECT_LT(reduced.hessians.size(), full.hessians.size());
    const int nsym = 3;
    std::int64_t checked = 0;
    std::map<Quad, std::vector<Quad>> groups;
    for (const auto& [q, v] : reduced.hessians)
        groups[{walktest::shell_of(reduced, q[0]), walktest::shell_of(reduced, q[1]),
                walktest::shell_of(reduced, q[2]), walktest::shell_of(reduced, q[3])}]
            .push_back(q);
    for (const auto& [shells, quads] : groups) {
        double largest = 0.0;
        double ratio = 0.0;
        for (const Quad& q : quads) {
            const auto other = full.hessians.find(q);
            ASSERT_NE(other, full.hessians.end());
            for (std::size_t c = 0; c < 45; ++c)
                if (std::abs(other->second[c]) > largest) {
                    largest = std::abs(other->second[c]);
                    ratio = reduced.hessians.at(q)[c] / other->second[c] * (1 + nsym);
                }
        }
        if (largest < 1.0e3) // values are scaled by 1/threshold
            continue;
        const double m = std::round(ratio);
        EXPECT_NEAR(ratio, m, 1.0e-9);
        EXPECT_GE(m, 1.0);
        EXPECT_LE(m, 1.0 + nsym);
        for (const Quad& q : quads) {
            for (std::size_t c = 0; c < 45; ++c)
                EXPECT_NEAR(reduced.hessians.at(q)[c] * (1 + nsym) / m, full.hessians.at(q)[c], 1.0e-9 * largest);
            for (std::size_t c = 0; c < 9; ++c)
                EXPECT_NEAR(reduced.derivatives.at(q)[c] * (1 + nsym) / m, full.derivatives.at(q)[c],
                            1.0e-9 * largest);
        }
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST(ProbeHess, EverySecondDerivativeOfWholeMoleculesMatchesTheOracleRoute1)
{
    every_second_derivative_matches_the_oracle(1);
}

TEST(ProbeHess, EverySecondDerivativeOfWholeMoleculesMatchesTheOracleRoute2)
{
    every_second_derivative_matches_the_oracle(2);
}

} // namespace
