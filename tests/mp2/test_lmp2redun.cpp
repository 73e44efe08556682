// Removal of redundant functions from a local domain, on overlap matrices
// made by hand: a well-conditioned domain stays as it is, an exact duplicate
// loses its later copy, a near dependence of three functions loses two, and
// the all-at-once variants find as many near-null eigenvalues as there are
// duplicates and leave an independent domain.
#include "mp2/local/lmp2redun.hpp"

#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/pool.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using i64 = std::int64_t;

class Lmp2Redundancy : public lmp2test::ModuleEnvironment {
protected:
    void SetUp() override
    {
        ModuleEnvironment::SetUp();
        zam::matreset();
        zam::mmark();
    }
    void TearDown() override
    {
        zam::matreset();
        zam::retmark();
        ModuleEnvironment::TearDown();
    }

    // ovl (n x n) = the Gram matrix of the columns of v (d x n).
    void overlap(const std::vector<double>& v, i64 d, i64 n)
    {
        zam::matdef("ovl", "q", n, n);
        const std::span<double> s = zam::work_span(zam::matinfo("ovl").address, n * n);
        for (i64 a = 0; a < n; ++a)
            for (i64 b = 0; b < n; ++b) {
                double x = 0.0;
                for (i64 k = 0; k < d; ++k)
                    x += v[std::size_t(a * d + k)] * v[std::size_t(b * d + k)];
                s[std::size_t(a * n + b)] = x;
            }
    }

    // Lowest eigenvalue of the overlap over the listed functions.
    double lowest(const std::vector<std::int16_t>& list, i64 n, i64 ncf)
    {
        const std::span<const double> s = zam::work_span(zam::matinfo("ovl").address, ncf * ncf);
        std::vector<double> a(std::size_t(n * n));
        for (i64 p = 0; p < n; ++p)
            for (i64 q = 0; q < n; ++q)
                a[std::size_t(p * n + q)] = s[std::size_t((list[std::size_t(p)] - 1) * ncf + list[std::size_t(q)] - 1)];
        std::vector<double> w(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(64 * n));
        EXPECT_EQ(zam::la::dsyev('N', 'U', zam::la::Int(n), a.data(), zam::la::Int(n), w.data(), work.data(),
                                 zam::la::Int(work.size())),
                  0);
        return w[0];
    }
};

// Five functions in a 5-dimensional space: unit vectors e1..e5 with small
// admixtures, then copies and combinations of them as the cases need.
std::vector<double> vectors(const std::vector<std::vector<double>>& columns)
{
    std::vector<double> v;
    for (const auto& c : columns)
        v.insert(v.end(), c.begin(), c.end());
    return v;
}

TEST_F(Lmp2Redundancy, OneFunctionAtATime)
{
    // f1..f4 independent; f5 = f2 exactly; f6 = (f1 + f3) / sqrt 2 plus 1e-5 of e5.
    const double r = 1.0 / std::sqrt(2.0);
    overlap(vectors({{1, 0.1, 0, 0, 0},
                     {0, 1, 0.2, 0, 0},
                     {0, 0, 1, 0.1, 0},
                     {0.1, 0, 0, 1, 0},
                     {0, 1, 0.2, 0, 0},
                     {r, 0.1 * r, r, 0.1 * r, 1e-5}}),
            5, 6);
    struct Case {
        std::string name;
        std::vector<std::int16_t> list;
        std::vector<std::int16_t> kept;
        i64 diagonalisations;
    };
    const std::vector<Case> cases{
        {"independent", {4, 1, 3}, {4, 1, 3}, 1},
        {"single", {2}, {2}, 1},
        // The duplicate pair's null vector weighs both equally: the later
        // position goes, whichever of the two it holds.
        {"duplicate", {1, 2, 3, 5}, {1, 2, 3}, 2},
        {"duplicate reversed", {5, 1, 2, 3}, {5, 1, 3}, 2},
        // f6 lies within 1e-10 (squared) of f1 and f3: one of the three goes.
        {"near dependence", {1, 3, 6}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> list = c.list;
        i64 n = i64(list.size()), ndiag = 0;
        double seconds = 0.0;
        zam::domredun(n, list, 6, 1e-7, 7, 3, ndiag, seconds);
        EXPECT_EQ(ndiag, c.diagonalisations);
        if (!c.kept.empty()) {
            ASSERT_EQ(n, i64(c.kept.size()));
            EXPECT_TRUE(std::equal(c.kept.begin(), c.kept.end(), list.begin()));
        } else {
            EXPECT_EQ(n, i64(c.list.size()) - 1);
        }
        EXPECT_GE(lowest(list, n, 6), 1e-7);
    }
    const std::string out = report();
    EXPECT_NE(out.find(" 0  functions removed from domain for  7\n Dimension:  3\n AOs:  4 1 3\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(" 1  functions removed from domain for  7\n Dimension:  3\n AOs:  1 2 3\n"), std::string::npos);
}

// A cache gives an equal list the earlier result without diagonalising, and
// only for the overlap and threshold it was first used with.
TEST_F(Lmp2Redundancy, AnEqualListTakesTheCachedResult)
{
    overlap(vectors({{1, 0.1, 0, 0}, {0, 1, 0.2, 0}, {0, 0, 1, 0.1}, {0, 1, 0.2, 0}}), 4, 4);
    zam::DomainCache cache;
    struct Step {
        std::string name;
        std::vector<std::int16_t> list;
        double threshold;
        std::vector<std::int16_t> kept;
        i64 diagonalisations;
    };
    const std::vector<Step> steps{
        {"first", {1, 2, 3, 4}, 1e-7, {1, 2, 3}, 2},
        {"equal list", {1, 2, 3, 4}, 1e-7, {1, 2, 3}, 0},
        {"another order", {4, 1, 2, 3}, 1e-7, {4, 1, 3}, 2},
        {"that order again", {4, 1, 2, 3}, 1e-7, {4, 1, 3}, 0},
        // Every eigenvalue of this overlap lies below 2: another threshold
        // is not served from the cache, and it empties the domain.
        {"another threshold", {1, 2, 3, 4}, 2.0, {}, 4},
    };
    for (const Step& c : steps) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> list = c.list;
        i64 n = i64(list.size()), ndiag = 0;
        double seconds = 0.0;
        zam::domredun(n, list, 4, c.threshold, 3, 3, ndiag, seconds, {}, &cache);
        EXPECT_EQ(ndiag, c.diagonalisations);
        ASSERT_EQ(n, i64(c.kept.size()));
        EXPECT_TRUE(std::equal(c.kept.begin(), c.kept.end(), list.begin()));
    }
    // The print of a cached result is the print of the reduction.
    const std::string out = report();
    const std::string line = " 1  functions removed from domain for  3\n Dimension:  3\n AOs:  1 2 3\n";
    const std::size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(line, first + 1), std::string::npos) << out;
}

// Where the space's dimension is known, a domain within it may be confirmed
// without its eigenpair: the domains and the count of tests stay what they
// are without the bound, next to the threshold too. Three pairs of
// functions, [[1, c], [c, 1]] each, whose lowest eigenvalue 1 - c lies just
// above the threshold, just below it and well above it.
TEST_F(Lmp2Redundancy, ARankBoundLeavesTheResultAsItWas)
{
    const double threshold = 1e-7;
    const double lowest_of[3] = {threshold * (1 + 5e-4), threshold * (1 - 5e-4), 1e-3};
    const i64 ncf = 6;
    zam::matdef("ovl", "q", ncf, ncf);
    const std::span<double> s = zam::work_span(zam::matinfo("ovl").address, ncf * ncf);
    std::fill(s.begin(), s.end(), 0.0);
    for (i64 k = 0; k < 3; ++k) {
        const i64 a = 2 * k, b = 2 * k + 1;
        s[std::size_t(a * ncf + a)] = s[std::size_t(b * ncf + b)] = 1.0;
        s[std::size_t(a * ncf + b)] = s[std::size_t(b * ncf + a)] = 1.0 - lowest_of[k];
    }
    struct Case {
        std::string name;
        std::vector<std::int16_t> list;
        std::vector<std::int16_t> kept;
        i64 tests;
    };
    // An eigenvector of a pair weighs both alike: the later one goes.
    const std::vector<Case> cases{
        {"just above", {1, 2}, {1, 2}, 1},
        {"just below", {3, 4}, {3}, 2},
        {"well above", {5, 6}, {5, 6}, 1},
        {"above and well above", {1, 2, 5, 6}, {1, 2, 5, 6}, 1},
        {"all three pairs", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 5, 6}, 2},
        {"the low pair inside", {5, 3, 1, 4, 2}, {5, 3, 1, 2}, 2},
    };
    for (const Case& c : cases)
        for (const i64 rank : {0, 1, 4, 6}) {
            SCOPED_TRACE(c.name + ", rank " + std::to_string(rank));
            std::vector<std::int16_t> list = c.list;
            i64 n = i64(list.size()), tests = 0;
            double seconds = 0.0;
            zam::domredun(n, list, ncf, threshold, 1, 1, tests, seconds, {}, nullptr, rank);
            EXPECT_EQ(tests, c.tests);
            ASSERT_EQ(n, i64(c.kept.size()));
            EXPECT_TRUE(std::equal(c.kept.begin(), c.kept.end(), list.begin()));
        }
}

// Functions projected onto a smaller space depend on each other exactly
// many times over: all such go in one step, and only a dependence near the
// threshold costs an eigenpair per function. Nine functions spanning six
// dimensions (e1..e6), and in the second case a tenth that leaves that space
// by 1e-4 of e7 (an eigenvalue near 1e-8: below the threshold, far above
// rounding). One at a time these would take 4 and 5 removals, each after an
// eigenpair.
TEST_F(Lmp2Redundancy, ExactDependenciesGoAtOnce)
{
    const i64 d = 7;
    std::vector<std::vector<double>> columns;
    for (i64 a = 0; a < 9; ++a) {
        std::vector<double> c(std::size_t(d), 0.0);
        for (i64 k = 0; k < 6; ++k)
            c[std::size_t(k)] = std::sin(double(3 * a + 7 * k + 1)) + (a == k ? 2.0 : 0.0);
        columns.push_back(c);
    }
    std::vector<double> near(std::size_t(d), 0.0);
    for (i64 k = 0; k < 6; ++k)
        near[std::size_t(k)] = 0.6 * columns[0][std::size_t(k)] - 0.8 * columns[4][std::size_t(k)];
    near[6] = 1e-4;
    columns.push_back(near);
    overlap(vectors(columns), d, 10);
    struct Case {
        std::string name;
        std::vector<std::int16_t> list;
        i64 removed;
        i64 diagonalisations;
    };
    const std::vector<Case> cases{
        {"exact only", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 2},
        {"exact and near", {10, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 3},
    };
    for (const Case& c : cases)
        for (const i64 rank : {0, 7}) {
            SCOPED_TRACE(c.name + ", rank " + std::to_string(rank));
            std::vector<std::int16_t> list = c.list;
            i64 n = i64(list.size()), ndiag = 0;
            double seconds = 0.0;
            zam::domredun(n, list, 10, 1e-7, 5, 1, ndiag, seconds, {}, nullptr, rank);
            EXPECT_EQ(n, i64(c.list.size()) - c.removed);
            EXPECT_EQ(ndiag, c.diagonalisations);
            EXPECT_GE(lowest(list, n, 10), 1e-7);
            // The kept functions keep their order.
            for (i64 a = 1; a < n; ++a)
                EXPECT_LT(std::find(c.list.begin(), c.list.end(), list[std::size_t(a - 1)]),
                          std::find(c.list.begin(), c.list.end(), list[std::size_t(a)]));
        }
}

TEST_F(Lmp2Redundancy, QuietBelowPrintLevelThree)
{
    overlap(vectors({{1, 0}, {0, 1}}), 2, 2);
    std::vector<std::int16_t> list{1, 2};
    i64 n = 2, ndiag = 0;
    double seconds = 0.0;
    zam::domredun(n, list, 2, 1e-7, 1, 2, ndiag, seconds);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(report().find("functions removed"), std::string::npos);
}

// Both variants without a caller: two duplicates among six functions give two
// near-null eigenvalues; the picks leave four independent functions.
TEST_F(Lmp2Redundancy, AllAtOnce)
{
    overlap(vectors({{1, 0.1, 0, 0},
                     {0, 1, 0.2, 0},
                     {0, 0, 1, 0.1},
                     {0.1, 0, 0, 1},
                     {0, 1, 0.2, 0},
                     {0.5, 0.05, 0.5, 0.05}}),
            4, 6);
    for (const bool xq : {false, true}) {
        SCOPED_TRACE(xq ? "domredxq" : "domredall");
        // Only one duplicate within the domain: f5 = f2.
        std::vector<std::int16_t> list{1, 2, 3, 5};
        i64 n = 4;
        if (xq)
            zam::domredxq(n, list, 6, 3);
        else
            zam::domredall(n, list, 6, 3);
        ASSERT_EQ(n, 3);
        EXPECT_GE(lowest(list, n, 6), 1e-7);
        // f2 and f5 weigh the same in the null vector: which of the two goes
        // rests on the last bit of the eigensolver, so either is right.
        std::vector<std::int16_t> kept(list.begin(), list.begin() + n);
        std::sort(kept.begin(), kept.end());
        const bool f2_gone = kept == std::vector<std::int16_t>{1, 3, 5};
        const bool f5_gone = kept == std::vector<std::int16_t>{1, 2, 3};
        EXPECT_TRUE(f2_gone || f5_gone) << kept[0] << " " << kept[1] << " " << kept[2];
    }
    const std::string out = report();
    EXPECT_NE(out.find(" 1  functions must be removed"), std::string::npos) << out;
    EXPECT_NE(out.find(" vec "), std::string::npos);
    EXPECT_NE(out.find(" jrem "), std::string::npos);
    // Nothing near null: nothing goes.
    std::vector<std::int16_t> list{1, 2, 3, 4};
    i64 n = 4;
    zam::domredall(n, list, 6, 9);
    EXPECT_EQ(n, 4);
    EXPECT_NE(report().find(" 0  functions must be removed"), std::string::npos);
}

} // namespace
