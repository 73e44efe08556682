// The pair-list integrals of the MP2 codes on whole molecules, through the
// probe's -mp2 walks: every shell pair ics >= kcs through lmp2blks,
// dmax_find_4b and calcint2_n, every returned integral (and derivative)
// against the long-double oracle, each (ics J | kcs L) once, the work array
// as it was around every block; and mp2batch and int_lmp2b against the same
// oracle, in one batch and in two.
#include "../driver/zam_process.hpp"
#include "common/test_text.hpp"
#include "basis_text.hpp"
#include "walk_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using walktest::Quad;
using walktest::Walk;

const std::string water = "geom=zam\n"
                          "o    0.000000    0.000000    0.117300\n"
                          "h    0.000000    0.757200   -0.469200\n"
                          "h    0.000000   -0.757200   -0.469200\n\n";
const std::string hooh = "geom=zam\n"
                         "o    0.000000    0.734000   -0.053000\n"
                         "o    0.000000   -0.734000   -0.053000\n"
                         "h    0.839000    0.880000    0.422000\n"
                         "h   -0.839000   -0.880000    0.422000\n\n";

std::string scientific(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", x);
    return text;
}

// What one shell pair of a walk returned.
struct PairSection {
    std::vector<std::pair<Quad, double>> integrals;
    std::vector<std::pair<Quad, std::array<double, 9>>> derivatives;
    std::vector<std::pair<Quad, double>> batch;  // " B"
    std::vector<std::pair<Quad, double>> matrix; // " X"
    std::vector<std::string> frees;              // " F" lines
    std::vector<std::size_t> block_of;           // per integral or derivative: its quartet block
};

struct Mp2Walk {
    Walk walk; // the basis
    std::map<std::pair<std::int64_t, std::int64_t>, PairSection> pairs;
    std::string out;
};

Quad read_quad(std::istringstream& in)
{
    Quad q{};
    for (std::int64_t& f : q)
        in >> f;
    return q;
}

Mp2Walk run_mp2(const std::string& name, const std::string& deck, const std::vector<std::string>& options)
{
    const fs::path dir = zamtest::test_directory();
    zamtest::spit(dir / "ccpvdz_gc.bas", ccpvdz_general());
    zamtest::spit(dir / (name + ".inp"), deck);
    zamtest::Launch launch;
    launch.program = ZAM_PROBE;
    launch.cwd = dir;
    launch.args = options;
    launch.args.push_back("-mp2");
    launch.args.push_back((dir / (name + ".inp")).string());
    launch.args.push_back(dir.string());
    launch.env["ZAM_BASDIR"] = std::string(ZAM_SCF_DATA) + "/";
    const zamtest::RunResult run = zamtest::run_zam(launch);
    EXPECT_EQ(run.status, 0) << run.err << run.out.substr(0, 3000);
    Mp2Walk w;
    w.out = run.out;
    w.walk = walktest::read_walk(run.out);
    std::istringstream text(run.out);
    std::string line;
    PairSection* current = nullptr;
    while (std::getline(text, line)) {
        std::istringstream in(line.size() > 2 ? line.substr(2) : std::string());
        if (line.starts_with(" P ")) {
            std::int64_t i = 0, k = 0;
            in >> i >> k;
            current = &w.pairs[{i, k}];
        } else if (current == nullptr) {
            continue;
        } else if (line.starts_with(" I ") || line.starts_with(" B ") || line.starts_with(" X ")) {
            const Quad q = read_quad(in);
            double v = 0.0;
            in >> v;
            (line[1] == 'I' ? current->integrals : line[1] == 'B' ? current->batch : current->matrix).emplace_back(q, v);
            if (line[1] == 'I')
                current->block_of.push_back(current->frees.size());
        } else if (line.starts_with(" D ")) {
            const Quad q = read_quad(in);
            std::array<double, 9> v{};
            for (double& x : v)
                in >> x;
            current->derivatives.emplace_back(q, v);
            current->block_of.push_back(current->frees.size());
        } else if (line.starts_with(" F ")) {
            current->frees.push_back(line.substr(2));
        }
    }
    return w;
}

Quad shells_of(const Walk& walk, const Quad& q)
{
    return {walktest::shell_of(walk, q[0]), walktest::shell_of(walk, q[1]), walktest::shell_of(walk, q[2]),
            walktest::shell_of(walk, q[3])};
}

// Values over the threshold, grouped by shell quartet, against the oracle
// to `relative` of the largest oracle value of the quartet (at least floor).
// The scale of a value is the largest oracle value of its quartet block
// (blocks given per value), or of its shell quartet.
double expect_values(const Walk& walk, const std::vector<std::pair<Quad, double>>& values, double thres,
                     double relative, double floor, const std::vector<std::size_t>& blocks = {})
{
    std::map<Quad, std::vector<std::pair<Quad, double>>> groups;
    std::map<Quad, std::vector<std::size_t>> group_blocks;
    for (std::size_t n = 0; n < values.size(); ++n) {
        const Quad sh = shells_of(walk, values[n].first);
        groups[sh].push_back(values[n]);
        group_blocks[sh].push_back(blocks.empty() ? 0 : blocks[n]);
    }
    std::map<Quad, std::vector<long double>> oracle;
    std::map<std::size_t, double> block_top;
    for (const auto& [shells, list] : groups) {
        std::vector<Quad> wanted;
        for (const auto& [q, v] : list)
            wanted.push_back(q);
        oracle[shells] = walktest::oracle_quartet(walk, shells, wanted);
        for (std::size_t n = 0; n < list.size(); ++n) {
            double& top = block_top[group_blocks[shells][n]];
            top = std::max(top, double(std::abs(oracle[shells][n])));
        }
    }
    double worst = 0.0;
    for (const auto& [shells, list] : groups) {
        const std::vector<long double>& want = oracle[shells];
        double quartet_top = floor;
        for (const long double x : want)
            quartet_top = std::max(quartet_top, double(std::abs(x)));
        for (std::size_t n = 0; n < list.size(); ++n) {
            const double top = blocks.empty() ? quartet_top : std::max(floor, block_top[group_blocks[shells][n]]);
            const double diff = std::abs(list[n].second * thres - double(want[n])) / top;
            worst = std::max(worst, diff);
            EXPECT_LE(diff, relative) << list[n].first[0] << " " << list[n].first[1] << " " << list[n].first[2]
                                      << " " << list[n].first[3] << " got " << list[n].second * thres << " oracle "
                                      << double(want[n]);
        }
    }
    return worst;
}

// Each returned shell quartet holds ics in its bra and kcs in its ket, and
// every partner pair (J, L) comes once (unordered when ics = kcs); with
// nothing screened every pair of partners is there.
void expect_each_quartet_once(const Walk& walk, std::int64_t ics, std::int64_t kcs, const PairSection& s,
                              bool complete)
{
    std::map<Quad, int> quartets;
    for (const auto& [q, v] : s.integrals)
        quartets[shells_of(walk, q)] = 1;
    std::set<std::pair<std::int64_t, std::int64_t>> partners;
    for (const auto& [sh, one] : quartets) {
        ASSERT_TRUE(sh[0] == ics || sh[1] == ics) << ics << " " << kcs;
        ASSERT_TRUE(sh[2] == kcs || sh[3] == kcs) << ics << " " << kcs;
        std::int64_t j = sh[0] == ics ? sh[1] : sh[0];
        std::int64_t l = sh[2] == kcs ? sh[3] : sh[2];
        if (ics == kcs && j < l)
            std::swap(j, l);
        EXPECT_TRUE(partners.insert({j, l}).second) << "twice: " << ics << " " << j << " | " << kcs << " " << l;
    }
    if (!complete)
        return;
    // A partner pair that is missing was screened: all its integrals are
    // negligible.
    const std::int64_t n = std::int64_t(walk.shells.size());
    for (std::int64_t j = 1; j <= n; ++j)
        for (std::int64_t l = 1; l <= (ics == kcs ? j : n); ++l) {
            if (partners.count({j, l}) > 0)
                continue;
            const Quad shells{ics, j, kcs, l};
            std::vector<Quad> all;
            const auto& sh = walk.shells;
            for (std::int64_t a = sh[std::size_t(ics - 1)].first; a <= sh[std::size_t(ics - 1)].last; ++a)
                for (std::int64_t b = sh[std::size_t(j - 1)].first; b <= sh[std::size_t(j - 1)].last; ++b)
                    for (std::int64_t c = sh[std::size_t(kcs - 1)].first; c <= sh[std::size_t(kcs - 1)].last; ++c)
                        for (std::int64_t d = sh[std::size_t(l - 1)].first; d <= sh[std::size_t(l - 1)].last; ++d)
                            all.push_back({a, b, c, d});
            for (const long double x : walktest::oracle_quartet(walk, shells, all))
                EXPECT_LE(double(std::abs(x)), 1.0e-13) << "missing " << ics << " " << j << " | " << kcs << " " << l;
        }
}

void expect_free_word_kept(const PairSection& s)
{
    for (const std::string& f : s.frees) {
        std::istringstream in(f);
        std::int64_t before = 0, after = 0;
        std::string where, asked;
        in >> before >> after >> where >> asked;
        EXPECT_EQ(before, after) << f;
        EXPECT_TRUE(where == "fock" || where == "forc") << f;
        EXPECT_TRUE(asked == "lmp2" || asked == "forc") << f;
    }
}

struct Case {
    const char* name;
    std::string deck; // geometry and basis cards
    std::int64_t every;
    double relative = 1.0e-11;
};

const std::vector<Case>& molecules()
{
    static const std::vector<Case> cases{
        {"water_631gs", water + "basis=6-31g* segm\n", 2},   // Cartesian d
        {"water_631g", water + "basis=6-31g\n", 2},          // sp shells
        {"water_ccpvdz", water + "basis=cc-pvdz\n", 3},      // spherical d
        {"water_ccpvdz_gc", water + "basis file=ccpvdz_gc.bas\n", 3}, // general contraction
        // f shells: the kernels' own rounding (the SCF walk returns the
        // same values to the last digits) reaches a few 1e-11.
        {"water_ccpvtz", water + "basis=cc-pvtz\n", 89, 1.0e-10},
        {"hooh", hooh + "basis=6-31g segm\n", 3},
    };
    return cases;
}

void every_integral_matches_the_oracle(int route)
{
    const double thres = 1.0e-14;
    for (const Case& c : molecules())
        for (const int stab : {1, -1}) {
            // The chosen recursion order on the smaller sets only.
            if (stab < 0 && c.every > 2)
                continue;
            SCOPED_TRACE(std::string(c.name) + " route " + std::to_string(route) + " stab " + std::to_string(stab));
            const std::string deck = c.deck + "inte thre=14 stab=" + std::to_string(stab) +
                                     " rout=" + std::to_string(route) + "\nstop\n";
            const Mp2Walk w = run_mp2(std::string(c.name) + "_r" + std::to_string(route), deck,
                                      {"-every", std::to_string(c.every)});
            ASSERT_FALSE(w.pairs.empty()) << w.out.substr(0, 3000);
            double worst = 0.0;
            for (const auto& [pair, s] : w.pairs) {
                ASSERT_FALSE(s.integrals.empty()) << pair.first << " " << pair.second;
                expect_each_quartet_once(w.walk, pair.first, pair.second, s, true);
                expect_free_word_kept(s);
                worst = std::max(worst, expect_values(w.walk, s.integrals, thres, c.relative, 1.0e-2, s.block_of));
            }
            ::testing::Test::RecordProperty(std::string(c.name) + "_route" + std::to_string(route), scientific(worst));
        }
}

TEST(ProbeMp2, EveryIntegralOfEveryShellPairMatchesTheOracleRoute1)
{
    every_integral_matches_the_oracle(1);
}

TEST(ProbeMp2, EveryIntegralOfEveryShellPairMatchesTheOracleRoute2)
{
    every_integral_matches_the_oracle(2);
}

// "forc": the nine derivatives of every returned function quartet equal
// the oracle's over the threshold (the one-centre quartets are not
// returned).
TEST(ProbeMp2, DerivativeBlocksMatchTheOracle)
{
    // The threshold of the gradient oracle tests of the SCF walk.
    const double thres = 1.0e-15;
    const Case cases[] = {{"water_forc", water + "basis=6-31g* segm\n", 2}, {"hooh_forc", hooh + "basis=6-31g segm\n", 5}};
    const double relative[] = {1.0e-11, 4.0e-11};
    for (int route = 1; route <= 2; ++route)
        for (std::size_t n = 0; n < 2; ++n) {
            const Case& c = cases[n];
            SCOPED_TRACE(std::string(c.name) + " route " + std::to_string(route));
            const Mp2Walk w = run_mp2(c.name, c.deck + "inte thre=15 stab=1 rout=" + std::to_string(route) + "\nstop\n",
                                      {"-forc", "-every", std::to_string(c.every)});
            ASSERT_FALSE(w.pairs.empty());
            double worst = 0.0;
            for (const auto& [pair, s] : w.pairs) {
                expect_free_word_kept(s);
                std::map<Quad, std::vector<std::size_t>> groups;
                for (std::size_t m = 0; m < s.derivatives.size(); ++m)
                    groups[shells_of(w.walk, s.derivatives[m].first)].push_back(m);
                for (const auto& [shells, idx] : groups) {
                    const auto on = [&](std::size_t p) { return w.walk.shells[std::size_t(shells[p] - 1)].atom; };
                    EXPECT_FALSE(on(0) == on(1) && on(1) == on(2) && on(2) == on(3));
                    std::vector<Quad> wanted;
                    for (const std::size_t m : idx)
                        wanted.push_back(s.derivatives[m].first);
                    const auto want = walktest::oracle_derivatives(w.walk, shells, wanted);
                    double top = 1.0e-2;
                    for (const auto& x9 : want)
                        for (const long double x : x9)
                            top = std::max(top, double(std::abs(x)));
                    for (std::size_t m = 0; m < idx.size(); ++m)
                        for (std::size_t comp = 0; comp < 9; ++comp) {
                            const double got = s.derivatives[idx[m]].second[comp] * thres;
                            const double diff = std::abs(got - double(want[m][comp])) / top;
                            worst = std::max(worst, diff);
                            EXPECT_LE(diff, relative[n]) << wanted[m][0] << " " << wanted[m][1] << " " << wanted[m][2]
                                                         << " " << wanted[m][3] << " component " << comp;
                        }
                }
            }
            ::testing::Test::RecordProperty(std::string(c.name) + "_route" + std::to_string(route), scientific(worst));
        }
}

// mp2batch: every (i, k) matrix, rows l over all functions and columns j
// over list_j, equals the oracle over the threshold; two batches give the
// same; int_lmp2b's compact matrices hold the same values, and so do the
// planes it leaves in its value stream when asked, to the last bit. In the
// generally contracted basis the contraction combinations of a quartet
// lie ncomp component slots apart, more than the functions of a block with
// spherical d shells: reading them at the function count scrambles them.
TEST(ProbeMp2, BatchAndPairMatricesMatchTheOracle)
{
    const double thres = 1.0e-14;
    for (const auto& [name, basis, every] : {std::tuple{"segm", "basis=6-31g* segm", 3},
                                             std::tuple{"gc", "basis file=ccpvdz_gc.bas", 8}}) {
        SCOPED_TRACE(name);
        const std::string deck = water + basis + "\ninte thre=14 rout=2\nstop\n";
        const std::string every_text = std::to_string(every);
        const Mp2Walk one = run_mp2(std::string("batch1_") + name, deck, {"-batch", "1", "-every", every_text});
        const Mp2Walk two = run_mp2(std::string("batch2_") + name, deck, {"-batch", "2", "-every", every_text});
        const Mp2Walk planes =
            run_mp2(std::string("planes_") + name, deck, {"-batch", "1", "-every", every_text, "-planes"});
        ASSERT_FALSE(one.pairs.empty());
        ASSERT_EQ(one.pairs.size(), two.pairs.size());
        ASSERT_EQ(one.pairs.size(), planes.pairs.size());
        EXPECT_EQ(one.out.find(" W planes"), std::string::npos);
        EXPECT_NE(planes.out.find(" W planes"), std::string::npos);
        for (const auto& [pair, s] : one.pairs) {
            SCOPED_TRACE(std::to_string(pair.first) + " " + std::to_string(pair.second));
            ASSERT_FALSE(s.batch.empty());
            std::map<Quad, double> cut(two.pairs.at(pair).batch.begin(), two.pairs.at(pair).batch.end());
            std::map<Quad, double> whole(s.batch.begin(), s.batch.end());
            EXPECT_EQ(cut, whole);
            // Both orders of the partners when ics = kcs, and every function as
            // a column: nothing is screened at this threshold.
            std::set<std::int64_t> columns;
            for (const auto& [q, v] : s.batch)
                columns.insert(q[1]);
            EXPECT_EQ(columns.size(), one.walk.owner.size());
            expect_values(one.walk, s.batch, thres, 1.0e-11, 1.0e-3);
            ASSERT_FALSE(s.matrix.empty());
            EXPECT_EQ(planes.pairs.at(pair).matrix, s.matrix);
            for (const auto& [q, v] : s.matrix)
                // Of an integral that two quartets carry (ics = kcs) either
                // copy may be kept; they agree to rounding.
                EXPECT_NEAR(v, whole.at(q), 1.0e-12 * std::max(1.0, std::abs(v))) << q[0] << " " << q[1] << " " << q[2]
                                                                               << " " << q[3];
        }
    }
}

// A shell pair whose quartets the screening table drops entirely: count 0,
// no lists, the caller's buffers as they were, and no planes either.
TEST(ProbeMp2, NoIntegralsLeaveTheBuffers)
{
    const std::string deck = water + "basis=6-31g* segm\ninte thre=14 rout=2\nstop\n";
    for (const std::string planes : {"", "-planes"}) {
        SCOPED_TRACE(planes);
        std::vector<std::string> options{"-batch", "1", "-every", "7", "-zero"};
        if (!planes.empty())
            options.push_back(planes);
        const Mp2Walk w = run_mp2("zero" + planes, deck, options);
        EXPECT_NE(w.out.find(" N         0         0         0\n"), std::string::npos);
        EXPECT_NE(w.out.find(" M         0         0         0         0         0\n"), std::string::npos);
        EXPECT_NE(w.out.find(" U B kept"), std::string::npos);
        EXPECT_NE(w.out.find(" U X kept"), std::string::npos);
        EXPECT_EQ(w.out.find("changed"), std::string::npos);
        EXPECT_EQ(w.out.find(" W planes"), std::string::npos);
    }
}

// int_lmp2b with a value stream that the first shell pair fills exactly:
// a full stream is an overflow, reported before the run ends; with one
// value more the pair goes through (and a larger later pair overflows).
TEST(ProbeMp2, FullValueStreamEndsTheRun)
{
    const std::string deck = water + "basis=6-31g* segm\ninte thre=14 rout=2\nstop\n";
    const Mp2Walk first = run_mp2("cap_first", deck, {"-batch", "1", "-every", "1"});
    const std::size_t m = first.out.find("\n M ");
    ASSERT_NE(m, std::string::npos);
    const std::string line = first.out.substr(m + 1, first.out.find('\n', m + 1) - m - 1);
    std::istringstream in(line.substr(2));
    std::int64_t nint = 0, nj = 0, nl = 0, nitems = 0, nvalues = 0;
    in >> nint >> nj >> nl >> nitems >> nvalues;
    ASSERT_GT(nvalues, 0);

    const fs::path dir = zamtest::test_directory();
    zamtest::spit(dir / "cap.inp", deck);
    zamtest::Launch launch;
    launch.program = ZAM_PROBE;
    launch.cwd = dir;
    launch.args = {"-mp2", "-batch", "1", "-cap", std::to_string(nvalues), (dir / "cap.inp").string(), dir.string()};
    const zamtest::RunResult full = zamtest::run_zam(launch);
    EXPECT_NE(full.status, 0);
    // The lines go to the output unit, the job's report.
    const std::string report = zamtest::slurp(dir / "cap.out");
    EXPECT_NE(report.find(" memory problems :\n  Use SMAL option or increase memory\n"), std::string::npos) << report;
    EXPECT_EQ(full.out.find("\n M "), std::string::npos);
    EXPECT_NE(full.err.find("int_lmp2b"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("overflow"), std::string::npos) << full.err;
    launch.args[4] = std::to_string(nvalues + 1);
    const zamtest::RunResult room = zamtest::run_zam(launch);
    EXPECT_NE(room.out.find(line + "\n"), std::string::npos) << room.out.substr(0, 2000);
}

} // namespace
