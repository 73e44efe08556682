// Recursion index tables: sizes by angular class, the fixed monomial order,
// the raise/lower/direction tables against the exponents (and, for d
// shells, against a pairwise search over all monomials), rebuilds with a
// smaller class, and the classes that stop the run.
#include "integrals/setup/recindex.hpp"

#include "core/params.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace {

using zam::MonoTriple;
using zam::RecIndex;

const RecIndex& build(std::int32_t lmax)
{
    EXPECT_EQ(zam::datlog(lmax), lmax + 2);
    return zam::recindex();
}

std::int64_t degree(const MonoTriple& e)
{
    return std::int64_t(e[0]) + e[1] + e[2];
}

// Closed form: monomials of all degrees below k.
std::int64_t below(std::int64_t k)
{
    return k * (k + 1) * (k + 2) / 6;
}

TEST(RecIndex, SizesByAngularClass)
{
    struct Case {
        std::int32_t lmax;
        std::int32_t ndegree;
        std::int64_t nmonos;
    };
    // s only, sp, d, i; class 0 is a position without shells.
    const Case cases[] = {{0, 5, 35}, {1, 5, 35}, {3, 13, 455}, {4, 17, 969}, {8, 33, 6545}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lmax);
        const RecIndex& t = build(c.lmax);
        EXPECT_EQ(t.lclass, c.lmax + 2);
        EXPECT_EQ(t.ndegree, c.ndegree);
        EXPECT_EQ(t.nmonos, c.nmonos);
        EXPECT_EQ(t.knldim[std::size_t(t.ndegree)], c.nmonos);
        for (std::int64_t k = 0; k <= t.ndegree; ++k)
            EXPECT_EQ(t.knldim[std::size_t(k)], below(k)) << k;
        for (std::int64_t k = 0; k < t.ndegree; ++k)
            EXPECT_EQ(t.nmono[std::size_t(k)], below(k + 1)) << k;
        // Raising reaches exactly the monomials below the top degree.
        const std::int64_t nraise = below(t.ndegree - 1);
        for (std::int64_t m = 1; m <= t.nmonos; ++m)
            for (std::int64_t dir = 1; dir <= 3; ++dir)
                EXPECT_EQ(t.raise(m, dir) != 0, m <= nraise) << m;
    }
    // The largest case fills both tables to their capacity.
    const RecIndex& t = build(8);
    EXPECT_EQ(t.nmonos, zam::recindex_lower);
    EXPECT_EQ(below(t.ndegree - 1), zam::recindex_raise);
}

TEST(RecIndex, LevelsAndComponentsOfTheClasses)
{
    const RecIndex& t = build(8);
    const std::int32_t level[] = {1, 2, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::int32_t cart[] = {1, 3, 4, 6, 10, 15, 21, 28, 36, 45};
    for (std::size_t c = 1; c <= 10; ++c) {
        EXPECT_EQ(t.nlevel[c], level[c - 1]) << c;
        EXPECT_EQ(t.ncart[c], cart[c - 1]) << c;
    }
}

TEST(RecIndex, NamedMonomials)
{
    const RecIndex& t = build(4);
    struct Named {
        const char* name;
        std::int64_t index;
        MonoTriple expo;
    };
    const Named named[] = {{"1", 1, {0, 0, 0}},  {"x", 2, {1, 0, 0}},  {"y", 3, {0, 1, 0}},  {"z", 4, {0, 0, 1}},
                           {"xx", 5, {2, 0, 0}}, {"yy", 6, {0, 2, 0}}, {"zz", 7, {0, 0, 2}}, {"xy", 8, {1, 1, 0}},
                           {"xz", 9, {1, 0, 1}}, {"yz", 10, {0, 1, 1}}, {"xxx", 11, {3, 0, 0}},
                           {"xyz", 15, {1, 1, 1}}, {"zzz", 20, {0, 0, 3}}, {"xxxx", 21, {4, 0, 0}},
                           {"zzzz", 35, {0, 0, 4}}};
    for (const Named& n : named)
        EXPECT_EQ(t.iexpo[std::size_t(n.index)], n.expo) << n.name;

    EXPECT_EQ(t.lower(8, 1), 3); // xy lowered in x: y
    EXPECT_EQ(t.lower(8, 3), 0); // xy has no z
    EXPECT_EQ(t.raise(4, 1), 9); // z raised in x: xz
    EXPECT_EQ(t.idir1[10], 2);   // yz
    EXPECT_EQ(t.idir2[10], 3);
    EXPECT_EQ(t.ilow1[10], 4);
    EXPECT_EQ(t.ilow2[10], 3);
    EXPECT_EQ(t.idir1[1], 1);
    EXPECT_EQ(t.idir2[1], 1);
    EXPECT_EQ(t.ilow1[1], 1);
    EXPECT_EQ(t.ilow2[1], 1);
}

// Every table of the largest build against the exponents: the order of the
// monomials by degree and, from degree 3 on, lexicographically; the steps,
// directions and halves.
TEST(RecIndex, TablesAgreeWithTheExponents)
{
    const RecIndex& t = build(8);
    std::set<MonoTriple> seen;
    for (std::int64_t m = 1; m <= t.nmonos; ++m) {
        const MonoTriple e = t.iexpo[std::size_t(m)];
        const std::int64_t d = degree(e);
        ASSERT_TRUE(below(d) < m && m <= below(d + 1)) << m;
        ASSERT_TRUE(seen.insert(e).second) << m;
        if (d >= 3 && m > below(d) + 1) {
            const MonoTriple prev = t.iexpo[std::size_t(m - 1)];
            // x exponent descending, then y descending.
            EXPECT_TRUE(prev[0] > e[0] || (prev[0] == e[0] && prev[1] > e[1])) << m;
        }
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(t.hexpo[std::size_t(m)][k], 0.5 * e[k]) << m;

        std::int32_t first = 0, last = 0;
        for (std::int32_t dir = 1; dir <= 3; ++dir) {
            MonoTriple down = e;
            const std::int32_t low = t.lower(m, dir);
            if (e[std::size_t(dir - 1)] == 0) {
                EXPECT_EQ(low, 0) << m;
            } else {
                --down[std::size_t(dir - 1)];
                ASSERT_GT(low, 0) << m;
                EXPECT_EQ(t.iexpo[std::size_t(low)], down) << m;
                if (first == 0)
                    first = dir;
                last = dir;
            }
            if (t.raise(m, dir) != 0) {
                MonoTriple up = e;
                ++up[std::size_t(dir - 1)];
                EXPECT_EQ(t.iexpo[std::size_t(t.raise(m, dir))], up) << m;
            }
        }
        if (m > 1) {
            EXPECT_EQ(t.idir1[std::size_t(m)], first) << m;
            EXPECT_EQ(t.idir2[std::size_t(m)], last) << m;
            EXPECT_EQ(t.ilow1[std::size_t(m)], t.lower(m, first)) << m;
            EXPECT_EQ(t.ilow2[std::size_t(m)], t.lower(m, last)) << m;
        }
    }
    // Degree 2 has its own order.
    const std::vector<MonoTriple> degree2 = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    for (std::size_t k = 0; k < degree2.size(); ++k)
        EXPECT_EQ(t.iexpo[5 + k], degree2[k]);
}

// The step tables of a d basis against the literal pairwise search over
// all monomials.
TEST(RecIndex, StepsMatchAPairwiseSearch)
{
    const RecIndex& t = build(4);
    const std::int64_t nraise = below(t.ndegree - 1);
    for (std::int64_t m = 1; m <= t.nmonos; ++m) {
        std::array<std::int32_t, 3> lower{}, raise{};
        const MonoTriple e = t.iexpo[std::size_t(m)];
        for (std::int64_t j = 1; j <= t.nmonos; ++j) {
            const MonoTriple f = t.iexpo[std::size_t(j)];
            for (std::size_t k = 0; k < 3; ++k) {
                MonoTriple down = e, up = e;
                --down[k];
                ++up[k];
                if (f == down)
                    lower[k] = std::int32_t(j);
                if (m <= nraise && f == up)
                    raise[k] = std::int32_t(j);
            }
        }
        for (std::int64_t dir = 1; dir <= 3; ++dir) {
            EXPECT_EQ(t.lower(m, dir), lower[std::size_t(dir - 1)]) << m;
            EXPECT_EQ(t.raise(m, dir), raise[std::size_t(dir - 1)]) << m;
        }
    }
}

// A smaller task after a larger one must not see the larger one's entries.
TEST(RecIndex, RebuildClearsTheLargerTables)
{
    build(8);
    const RecIndex& t = build(1);
    for (std::int64_t m = 21; m <= 35; ++m)
        for (std::int64_t dir = 1; dir <= 3; ++dir)
            EXPECT_EQ(t.raise(m, dir), 0) << m;
    for (std::int64_t m = 36; m <= zam::recindex_lower; ++m) {
        ASSERT_EQ(t.iexpo[std::size_t(m)], (MonoTriple{0, 0, 0})) << m;
        ASSERT_EQ(t.lower(m, 1), 0) << m;
        ASSERT_EQ(t.idir1[std::size_t(m)], 0) << m;
    }
    EXPECT_EQ(t.knldim[6], 0);
}

class RecIndexDeathTest : public testing::Test {
protected:
    void SetUp() override
    {
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        // Warnings and the fatal report on standard error, where the death
        // test reads them.
        zam::setival("iout", 0);
    }
};

TEST_F(RecIndexDeathTest, ClassAboveTheTables)
{
    EXPECT_EXIT(zam::datlog(9), testing::ExitedWithCode(1),
                "datlog :\nlogic arrays too small,lpar4= 10 0\ndatlog :\ntake set of parameters with lpar4= 11 0\n"
                "datlog :\n make this change in VOZEZIZ\n(.|\n)*execution stopped");
}

TEST_F(RecIndexDeathTest, NegativeClass)
{
    EXPECT_EXIT(zam::datlog(-3), testing::ExitedWithCode(1), "angular class out of range");
}

} // namespace
