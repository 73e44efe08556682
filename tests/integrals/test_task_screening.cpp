// The screening half of the integral task set-up with the real block
// driver: the Schwarz table that the set-up computes (against the
// long-double oracle and closed forms), the second blocking on it, the
// sparsity estimate and the storage decision as the report shows them, and
// the work-array balance of the set-up.
#include "blocking_fixture.hpp"
#include "oracle_basis.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "oracle_eri.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using blocking_test::statistics_text;
using onetest::Atom;
using onetest::Shell;

// A fresh run with the basis published as the basis card leaves it (shell
// and primitive tables with the primitive centres, which the overlap
// estimates read; ncf, nbf), no symmetry, the route preset (0: automatic)
// and, with incore above 0, an in-core region reserved as the job set-up
// reserves it.
void job(const onetest::Basis& basis, std::int32_t route = 0, std::int64_t incore = 0)
{
    blocking_test::fresh_run(2000000 + incore);
    zam::set_error_unit(0);
    zam::setival("iout", 0);
    zam::inttask() = zam::IntTask{};
    zam::intblk() = zam::IntBlk{};
    zam::blocint1_state() = zam::Blocint1State{};
    zam::fckctl() = zam::FckCtl{};
    zam::setival("incore", std::int32_t(incore));
    zam::setival("indisk", 0);
    if (incore > 0)
        zam::setival("incorex", std::int32_t(zam::getmem(incore)));
    onetest::build_tables(basis);
    std::int64_t nbf = 0;
    for (const Shell& s : basis.shells)
        nbf += onetest::type_nfun[std::size_t(s.type - 1)] * std::int64_t(s.exps.size());
    zam::setival("nbf", std::int32_t(nbf));
    zam::setival("nsym", 0);
    zam::setival("iroute", route);
}

// (f1 f2|f3 f4) over contracted functions of the oracle.
oracle::real eri(const onetest::Function& f1, const onetest::Function& f2, const onetest::Function& f3,
                 const onetest::Function& f4)
{
    oracle::real sum = 0.0L;
    for (const onetest::Term& t1 : f1.terms)
        for (const onetest::Term& t2 : f2.terms)
            for (const onetest::Term& t3 : f3.terms)
                for (const onetest::Term& t4 : f4.terms) {
                    const oracle::real angular = t1.coef * t2.coef * t3.coef * t4.coef;
                    for (std::size_t a = 0; a < f1.exps.size(); ++a)
                        for (std::size_t b = 0; b < f2.exps.size(); ++b)
                            for (std::size_t c = 0; c < f3.exps.size(); ++c)
                                for (std::size_t d = 0; d < f4.exps.size(); ++d)
                                    sum += angular * f1.coefs[a] * f2.coefs[b] * f3.coefs[c] * f4.coefs[d] *
                                           oracle::eri(t1.pow, t2.pow, t3.pow, t4.pow, f1.exps[a], f2.exps[b],
                                                       f3.exps[c], f4.exps[d], f1.centre, f2.centre, f3.centre,
                                                       f4.centre);
                }
    return sum;
}

// The Schwarz table of a basis from the oracle: for shells i >= j the
// largest |(a b|a' b')| over the functions a, a' of i and b, b' of j (all
// contractions and components), at (i, j) and (j, i).
std::vector<double> oracle_table(const onetest::Basis& basis)
{
    const std::vector<onetest::Function> functions = onetest::functions(basis);
    std::vector<std::pair<std::size_t, std::size_t>> range; // first function, count, per shell
    std::size_t first = 0;
    for (const Shell& s : basis.shells) {
        const std::size_t n = std::size_t(onetest::type_nfun[std::size_t(s.type - 1)] * onetest::ncontr(s));
        range.push_back({first, n});
        first += n;
    }
    const std::size_t ncs = basis.shells.size();
    std::vector<double> table(ncs * ncs, 0.0);
    for (std::size_t i = 0; i < ncs; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double largest = 0.0;
            for (std::size_t a = 0; a < range[i].second; ++a)
                for (std::size_t b = 0; b < range[j].second; ++b)
                    for (std::size_t a2 = 0; a2 < range[i].second; ++a2)
                        for (std::size_t b2 = 0; b2 < range[j].second; ++b2) {
                            const auto& fa = functions[range[i].first + a];
                            const auto& fb = functions[range[j].first + b];
                            const auto& fa2 = functions[range[i].first + a2];
                            const auto& fb2 = functions[range[j].first + b2];
                            largest = std::max(largest, double(std::fabs(eri(fa, fb, fa2, fb2))));
                        }
            table[j * ncs + i] = largest;
            table[i * ncs + j] = largest;
        }
    return table;
}

double entry(std::int64_t ncs, std::int64_t i, std::int64_t j)
{
    return zam::work_span(zam::igetival("schwarz"), ncs * ncs)[std::size_t((j - 1) * ncs + i - 1)];
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::int64_t occurrences(const std::string& text, const std::string& part)
{
    std::int64_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Shell pairs (i, j) of the blocking in force.
std::set<std::pair<std::int64_t, std::int64_t>> blocked_pairs()
{
    const zam::PairBlocks blocks = zam::pair_blocks();
    std::set<std::pair<std::int64_t, std::int64_t>> pairs;
    for (std::int64_t b = 1; b <= blocks.npb; ++b)
        for (std::int64_t k = 1; k <= blocks.count(b); ++k) {
            const std::int64_t p = blocks.pair(b, k);
            pairs.insert({blocks.pairsh1.get(p), blocks.pairsh2.get(p)});
        }
    return pairs;
}

// Two s primitives of exponent 1 on two atoms `distance` bohr apart on x.
onetest::Basis two_s(double distance)
{
    return {{{1.0, {0.0, 0.0, 0.0}}, {1.0, {distance, 0.0, 0.0}}},
            {Shell{1, 1, {1.0}, {{1.0}}}, Shell{1, 2, {1.0}, {{1.0}}}}};
}

// Contracted and one-primitive s, p and Cartesian d shells on two atoms, in
// type order as the basis card sorts them.
onetest::Basis mixed_basis()
{
    return {{{6.0, {0.0, 0.0, 0.0}}, {1.0, {0.3, -0.4, 1.9}}},
            {Shell{1, 1, {5.0, 1.2}, {{0.4, 0.7}}}, Shell{1, 2, {0.8}, {{1.0}}}, Shell{2, 1, {0.9}, {{1.0}}},
             Shell{2, 2, {1.1, 0.3}, {{0.5, 0.6}}}, Shell{5, 1, {0.7}, {{1.0}}}}};
}

// A generally contracted s shell, spherical and Cartesian d shells: blocks
// with several contraction combinations and with fewer functions than
// Cartesian components.
onetest::Basis varied_basis()
{
    return {{{6.0, {0.0, 0.0, 0.0}}, {1.0, {0.3, -0.4, 1.9}}},
            {Shell{1, 1, {5.0, 1.2}, {{0.4, 0.7}, {-0.3, 0.9}}}, Shell{2, 2, {1.1, 0.3}, {{0.5, 0.6}}},
             Shell{4, 1, {0.7}, {{1.0}}}, Shell{5, 2, {0.6}, {{1.0}}}}};
}

// H2 at 1.4 bohr: (11|11) = (22|22) = 0.7746 and (12|12) = 0.2970 are the
// published four-decimal STO-3G values; the oracle checks all digits.
TEST(TaskScreening, SchwarzTableOfTheHydrogenMolecule)
{
    const std::vector<double> h_exp{3.42525091, 0.62391373, 0.16885540};
    const std::vector<double> h_coef{0.15432897, 0.53532814, 0.44463454};
    const onetest::Basis h2{{{1.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.0, 1.4}}},
                            {Shell{1, 1, h_exp, {h_coef}}, Shell{1, 2, h_exp, {h_coef}}}};
    const std::vector<double> want = oracle_table(h2);
    for (const std::int32_t route : {1, 2}) {
        SCOPED_TRACE(route);
        job(h2, route);
        zam::twoint_init(1.0e-10, 1, 0);
        EXPECT_NEAR(entry(2, 1, 1), 0.7746, 5e-5);
        EXPECT_NEAR(entry(2, 2, 2), 0.7746, 5e-5);
        EXPECT_NEAR(entry(2, 2, 1), 0.2970, 5e-5);
        EXPECT_NEAR(entry(2, 1, 1), want[0], 1e-12);
        EXPECT_NEAR(entry(2, 2, 2), want[3], 1e-12);
        EXPECT_NEAR(entry(2, 2, 1), want[1], 1e-12);
        EXPECT_EQ(entry(2, 1, 2), entry(2, 2, 1));
        // The task's own threshold is back in force after the pass.
        EXPECT_EQ(zam::intctl().thrint, 1.0e-10);
        EXPECT_DOUBLE_EQ(zam::intctl().thrint_8inv, 8.0e10);
        EXPECT_EQ(zam::intctl().screen, "fock");
    }
}

// One normalised s primitive of exponent 1: (ss|ss) = 2 / sqrt(pi).
TEST(TaskScreening, SchwarzBoundOfOneSPrimitive)
{
    job({{{1.0, {0.0, 0.0, 0.0}}}, {Shell{1, 1, {1.0}, {{1.0}}}}});
    zam::twoint_init(1.0e-10, 1, 0);
    EXPECT_NEAR(entry(1, 1, 1), 1.1283791670955126, 1e-14);
}

// Every shell pair gets the bound of its own quartet (ij|ij), the largest
// value over all its contraction combinations and functions: the function
// offsets of the labels map to the owning shells (not to the shell before),
// and spherical blocks are read with their own function counts.
TEST(TaskScreening, SchwarzTableAgainstTheOracle)
{
    struct Case {
        const char* name;
        onetest::Basis basis;
    };
    const Case cases[] = {{"mixed", mixed_basis()}, {"varied", varied_basis()}};
    for (const Case& c : cases) {
        const std::int64_t ncs = std::int64_t(c.basis.shells.size());
        const std::vector<double> want = oracle_table(c.basis);
        for (const std::int32_t route : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " route " + std::to_string(route));
            job(c.basis, route);
            zam::twoint_init(1.0e-10, 1, 0);
            for (std::int64_t i = 1; i <= ncs; ++i)
                for (std::int64_t j = 1; j <= i; ++j) {
                    const double w = want[std::size_t((j - 1) * ncs + i - 1)];
                    EXPECT_NEAR(entry(ncs, i, j), w, 1e-10 * std::max(1.0, w)) << i << " " << j;
                    EXPECT_EQ(entry(ncs, j, i), entry(ncs, i, j)) << i << " " << j;
                }
        }
    }
}

// The second blocking keeps a pair exactly when its bound is at least t^2,
// t the task's threshold (not the one of the Schwarz pass).
TEST(TaskScreening, SecondBlockingKeepsPairsAboveTheSquaredThreshold)
{
    const onetest::Basis basis = two_s(4.5);
    const double s21 = oracle_table(basis)[1];
    ASSERT_GT(s21, 1.0e-15);
    ASSERT_LT(s21, 1.0e-6);
    struct Case {
        double threshold;
        bool kept;
    };
    const Case cases[] = {{std::sqrt(s21) * 0.99, true}, {std::sqrt(s21) * 1.01, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        job(basis);
        const zam::TwoIntSetup setup = zam::twoint_init(c.threshold, 1, 0);
        std::set<std::pair<std::int64_t, std::int64_t>> want{{1, 1}, {2, 2}};
        if (c.kept)
            want.insert({2, 1});
        EXPECT_EQ(blocked_pairs(), want);
        EXPECT_EQ(setup.nsuper, zam::intctl().nbl2 * (zam::intctl().nbl2 + 1) / 2);
        EXPECT_EQ(zam::intctl().nsuper, setup.nsuper);
        EXPECT_EQ(zam::intctl().thrint, c.threshold);
    }
}

// Report of the set-up on two s primitives of exponent 1 two bohr apart:
// X(1,1) = X(2,2) = pi^-1.5 = 0.1796 and X(2,1) = X(1,1) e^-2 = 0.0243;
// with t = 0.01 (square root 0.1) two pairs of three count, so the estimate
// is 1.8 (2/3)^2 = 0.80. The estimate is printed by both storage passes,
// the integral statistics by the second only; kinds 11 and above have no
// second pass.
TEST(TaskScreening, ReportOfTheSetUp)
{
    struct Case {
        std::int32_t iforwhat;
        std::int64_t estimates;
        bool statistics;
    };
    const Case cases[] = {{1, 2, true}, {3, 2, true}, {5, 2, true}, {11, 1, false}, {13, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iforwhat);
        job(two_s(2.0));
        const zam::TwoIntSetup setup = zam::twoint_init(0.01, c.iforwhat, 1);
        EXPECT_EQ(setup.scftype, "full-direct");
        const std::string text = statistics_text();
        EXPECT_EQ(occurrences(text, "\n\n estimated sparsity of integrals = 0.80\n\n"), c.estimates) << text;
        EXPECT_EQ(has(text, " Integral statistics"), c.statistics) << text;
        EXPECT_NEAR(zam::fckctl().sparsity, 0.8, 1e-12);
        // Both pair blockings report; the timing line ends the set-up.
        EXPECT_EQ(occurrences(text, "Number of Blocks of Contracted Shell Pairs"), 2) << text;
        EXPECT_EQ(occurrences(text, " Second Blocking Procedure"), 1) << text;
        EXPECT_LT(text.find(" estimated sparsity"), text.rfind("  cpu time for preparation of 2-el. step :"));
        EXPECT_TRUE(text.ends_with(" min\n")) << text;
        EXPECT_EQ(has(text, "more expensive than"), false);
    }
}

// Full-direct against semi-direct work for the storage request, task kind
// and the in-core and on-disk sizes of the run.
TEST(TaskScreening, StorageDecisionOfTheTask)
{
    struct Case {
        const char* name;
        std::int32_t request;
        std::int32_t iforwhat;
        std::int64_t incore;
        std::int64_t indisk;
        const char* mode;
        const char* where; // "in_core", "on_disk" or nothing
        std::int32_t ncf = 0; // when set: the basis functions the run claims
    };
    const Case cases[] = {
        {"no request", 0, 1, 2000000, 500, "full-direct", ""},
        {"nothing to store in", 1, 1, 0, 0, "full-direct", ""},
        {"below both minimums", 1, 1, 1999999, 99, "full-direct", ""},
        {"gradient task", 1, 3, 2000000, 0, "full-direct", ""},
        {"FTC task", 1, 11, 2000000, 500, "full-direct", ""},
        {"in core", 1, 1, 2000000, 500, "semi-direct", "in_core"},
        {"on disk", 1, 2, 0, 100, "semi-direct", "on_disk"},
        // Stored labels hold function numbers in 2 bytes.
        {"too many functions to label", 1, 1, 2000000, 500, "full-direct", "", 32768},
        {"most functions a label holds", 1, 1, 2000000, 500, "semi-direct", "in_core", 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job(mixed_basis(), 0, c.incore);
        zam::setival("indisk", std::int32_t(c.indisk));
        if (c.ncf != 0)
            zam::setival("ncf", c.ncf);
        const zam::TwoIntSetup setup = zam::twoint_init(1.0e-10, c.iforwhat, c.request);
        EXPECT_EQ(setup.scftype, c.mode);
        EXPECT_EQ(zam::inttask().scftype, c.mode);
        const std::string text = statistics_text();
        const bool semi = std::string(c.where) != "";
        EXPECT_EQ(occurrences(text, "  number of integ. more expensive than "), semi ? 15 : 0) << text;
        EXPECT_EQ(has(text, "store in-core more expensive than :"), semi) << text;
        EXPECT_EQ(has(text, "   Prediction for integral storage "), semi) << text;
        EXPECT_EQ(has(text, std::string("  ") + c.where + " stored big blocks ="), semi) << text;
        if (!semi) {
            EXPECT_EQ(zam::fckctl().ivalues, 0);
        }
        // The report ends with the timing line in every case.
        EXPECT_TRUE(text.ends_with(" min\n")) << text;
    }
}

// p and Cartesian d shells of exponent 1 on three atoms 3.2 bohr apart in a
// row: neighbours overlap enough for their pairs to pass the Schwarz test at
// t = 1e-3, too little for their function pairs to count in the sparsity
// estimate; the outer atoms do neither.
onetest::Basis spread_basis()
{
    const std::vector<Atom> atoms{{6.0, {0.0, 0.0, 0.0}}, {6.0, {3.2, 0.0, 0.0}}, {6.0, {6.4, 0.0, 0.0}}};
    std::vector<Shell> shells;
    for (const int type : {2, 5})
        for (int atom = 1; atom <= 3; ++atom)
            shells.push_back(Shell{type, atom, {1.0}, {{1.0}}});
    return {atoms, shells};
}

// In-core work: every super-block fits, so every price is negated; the
// label and record arrays have room for everything the store can put there:
// exact quartet and quartet-block counts, not estimates. In the spread basis
// the quartets kept far outnumber the share the sparsity estimate predicts,
// and label room scaled by the estimate would be too short.
TEST(TaskScreening, InCoreLayoutHoldsEveryStoredQuartet)
{
    const std::int64_t incore = 2000000;
    struct Case {
        const char* name;
        onetest::Basis basis;
        double threshold;
        std::int64_t pairs;
    };
    // Spread basis: 3 x 3 pairs on one atom, 2 x 4 between neighbours.
    const Case cases[] = {{"mixed", mixed_basis(), 1.0e-10, 15}, {"spread", spread_basis(), 1.0e-3, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job(c.basis, 0, incore);
        const std::int64_t incorex = zam::igetival("incorex");
        const zam::TwoIntSetup setup = zam::twoint_init(c.threshold, 1, 1);
        ASSERT_EQ(setup.scftype, "semi-direct");
        const zam::IntCtl& ctl = zam::intctl();
        const std::int64_t nsuper = ctl.nsuper;
        const zam::I4View price = zam::i4view(ctl.iprice, nsuper);
        const zam::I4View nsub = zam::i4view(ctl.insub, nsuper);
        const std::span<const double> quartets = zam::work_span(zam::igetival("iqrtsbl"), nsuper);
        const std::span<const double> integrals = zam::work_span(zam::igetival("integbl"), nsuper);
        double stored_quartets = 0.0;
        std::int64_t stored_blocks = 0;
        for (std::int64_t s = 1; s <= nsuper; ++s) {
            EXPECT_LT(price.get(s), 0) << s;
            stored_quartets += quartets[std::size_t(s - 1)];
            stored_blocks += nsub.get(s);
            EXPECT_GE(integrals[std::size_t(s - 1)], quartets[std::size_t(s - 1)]) << s;
        }
        // Shells of one contraction: P kept shell pairs make P(P+1)/2
        // quartets, every one of them stored.
        ASSERT_EQ(std::int64_t(blocked_pairs().size()), c.pairs);
        EXPECT_EQ(stored_quartets, double(c.pairs * (c.pairs + 1) / 2));
        if (std::string(c.name) == "spread") {
            // More than 2.5 functions a shell: labels scaled by
            // max(0.5, 1.5 x estimate) would not hold them.
            const double factor = std::clamp(1.5 * zam::fckctl().sparsity, 0.5, 1.0);
            EXPECT_LT(factor * stored_quartets + 2.0, stored_quartets);
        }

        const zam::FckCtl& f = zam::fckctl();
        EXPECT_EQ(f.ilabels[0], incorex);
        const std::int64_t room = f.ilabels[1] - f.ilabels[0]; // words per label array, 4 labels a word
        for (std::size_t a = 1; a < 4; ++a)
            EXPECT_EQ(f.ilabels[a] - f.ilabels[a - 1], room);
        EXPECT_EQ(f.ivalues, f.ilabels[3] + room);
        EXPECT_GE(4 * room, std::int64_t(stored_quartets));
        EXPECT_EQ(zam::igetival("intmem"), incore - 4 * (room - 1) - 8);
        // Record arrays of 2-byte entries and the 4-byte quartet counts, one
        // entry per stored quartet block, in the order reserved.
        for (std::size_t a = 1; a < 4; ++a)
            EXPECT_GE(4 * (f.irecords[a] - f.irecords[a - 1]), stored_blocks);
        EXPECT_GE(4 * (f.irecquart - f.irecords[3]), stored_blocks);
        EXPECT_GE(2 * (zam::memstat().top + 1 - f.irecquart), stored_blocks);
    }
}

// The set-up gives back everything its first blocking, estimate and
// Schwarz pass reserved: its mark is gone, and the tables of the second
// blocking follow the Schwarz table.
TEST(TaskScreening, WorkArrayBalance)
{
    job(mixed_basis());
    const zam::MemStat before = zam::memstat();
    zam::twoint_init(1.0e-10, 1, 0);
    const zam::MemStat after = zam::memstat();
    EXPECT_EQ(after.marks, before.marks);
    const std::int64_t schwarz = zam::igetival("schwarz");
    EXPECT_EQ(zam::intctl().ipairsh1, schwarz + 25);
    EXPECT_EQ(zam::blocint1_state().open, 0);

    // A second task of the same run, set up on top of the first.
    zam::twoint_init(1.0e-9, 1, 0);
    EXPECT_EQ(zam::memstat().marks, before.marks);
    EXPECT_EQ(zam::intctl().thrint, 1.0e-9);
}

// A check run computes no integrals: the bounds stay zero and the second
// blocking keeps no pair, so the consumer has nothing to ask for.
TEST(TaskScreening, CheckRunLeavesNothingToCompute)
{
    job(mixed_basis());
    zam::setival("chec", 1);
    const zam::TwoIntSetup setup = zam::twoint_init(1.0e-10, 1, 1);
    for (const double x : zam::work_span(zam::igetival("schwarz"), 25))
        EXPECT_EQ(x, 0.0);
    EXPECT_TRUE(blocked_pairs().empty());
    EXPECT_EQ(setup.nsuper, 0);
    EXPECT_EQ(setup.scftype, "full-direct");
}

} // namespace
