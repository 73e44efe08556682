// The general-contraction step on hand-made batches: which slots the plain
// accumulation stores, adds, skips and leaves alone, the clearing of
// dropped quartets, the treatment of zero and non-finite primitive values,
// and the tasks whose kernels this build lacks.
#include "integrals/blocks/contgen.hpp"

#include "core/pool.hpp"
#include "integrals/setup/blocksizes.hpp"

#include "lane_copies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// A (pp|ps)-like block: bra levels 2 and 2 (lmxbra 2, level sum 3), ket
// levels 2 and 1 (level sum 2). Bra components 2..10 and ket components
// 2..4 are the step's ranges; component 1 (degree 0) lies below both.
zam::BlockDesc block()
{
    zam::BlockDesc d;
    d.lmxbra = 2;
    d.lmxket = 2;
    d.lsbra = 3;
    d.lsket = 2;
    d.ncbra = zam::cumcomp(3);
    d.ncket = zam::cumcomp(2);
    return d;
}

bool in_range(std::int64_t j, std::int64_t i)
{
    return j >= 2 && i >= 2;
}

constexpr double untouched = -99.0;

struct Sizes {
    std::int64_t ngcq, nbls, ncbra, ncket;
    std::size_t at(std::int64_t l, std::int64_t q, std::int64_t j, std::int64_t i) const
    {
        return std::size_t(l - 1 + ngcq * (q - 1 + nbls * (j - 1 + ncbra * (i - 1))));
    }
};

// P(k, j, i) = 100 k + 10 j + i, so that every value names its slot.
std::vector<double> batch(std::int64_t nkept, const Sizes& s)
{
    std::vector<double> p(std::size_t(nkept * s.ncbra * s.ncket));
    for (std::int64_t i = 1; i <= s.ncket; ++i)
        for (std::int64_t j = 1; j <= s.ncbra; ++j)
            for (std::int64_t k = 1; k <= nkept; ++k)
                p[std::size_t(k - 1 + nkept * (j - 1 + s.ncbra * (i - 1)))] = 100.0 * k + 10.0 * j + i;
    return p;
}

// CP(l, K) = K + l / 10.
std::vector<double> products(const Sizes& s)
{
    std::vector<double> cp(std::size_t(s.ngcq * s.nbls));
    for (std::int64_t q = 1; q <= s.nbls; ++q)
        for (std::int64_t l = 1; l <= s.ngcq; ++l)
            cp[std::size_t(l - 1 + s.ngcq * (q - 1))] = double(q) + l / 10.0;
    return cp;
}

TEST(Contgen, PlainStepStoresThenAddsOverTheComponentRanges)
{
    const zam::BlockDesc d = block();
    const Sizes s{3, 4, d.ncbra, d.ncket};
    std::vector<double> g(std::size_t(s.ngcq * s.nbls * s.ncbra * s.ncket), untouched);
    const std::vector<double> cp = products(s);
    // First primitive quartet: quartets 3 and 1 kept (rows in that order),
    // 2 and 4 dropped. Second: all four kept, rows 1..4.
    const std::vector<std::int32_t> keep1{3, 1};
    const std::vector<std::int32_t> keep2{1, 2, 3, 4};
    const std::vector<double> p1 = batch(2, s), p2 = batch(4, s);
    bool first = true;
    zam::contgen(first, d, "fock", s.nbls, 2, s.ncbra, s.ncket, {1, 1, 1, 1}, s.ngcq, p1, g, keep1, cp);
    EXPECT_FALSE(first);
    for (std::int64_t i = 1; i <= s.ncket; ++i)
        for (std::int64_t j = 1; j <= s.ncbra; ++j)
            for (std::int64_t q = 1; q <= s.nbls; ++q)
                for (std::int64_t l = 1; l <= s.ngcq; ++l) {
                    const double w = cp[std::size_t(l - 1 + s.ngcq * (q - 1))];
                    const double stored = g[s.at(l, q, j, i)];
                    if (!in_range(j, i) || q == 2 || q == 4)
                        EXPECT_EQ(stored, untouched) << l << q << j << i; // below the ranges, or dropped
                    else
                        EXPECT_DOUBLE_EQ(stored, (100.0 * (q == 3 ? 1 : 2) + 10.0 * j + i) * w) << l << q << j << i;
                }
    // The plain path leaves the dropped slots to the selector: clear them
    // as it would, then add the second primitive quartet.
    for (std::int64_t i = 2; i <= s.ncket; ++i)
        for (std::int64_t j = 2; j <= s.ncbra; ++j)
            for (const std::int64_t q : {2, 4})
                for (std::int64_t l = 1; l <= s.ngcq; ++l)
                    g[s.at(l, q, j, i)] = 0.0;
    zam::contgen(first, d, "fock", s.nbls, 4, s.ncbra, s.ncket, {1, 1, 1, 2}, s.ngcq, p2, g, keep2, cp);
    for (std::int64_t i = 1; i <= s.ncket; ++i)
        for (std::int64_t j = 1; j <= s.ncbra; ++j)
            for (std::int64_t q = 1; q <= s.nbls; ++q)
                for (std::int64_t l = 1; l <= s.ngcq; ++l) {
                    if (!in_range(j, i)) {
                        EXPECT_EQ(g[s.at(l, q, j, i)], untouched);
                        continue;
                    }
                    const double w = cp[std::size_t(l - 1 + s.ngcq * (q - 1))];
                    double want = (100.0 * q + 10.0 * j + i) * w;
                    if (q == 1 || q == 3)
                        want += (100.0 * (q == 3 ? 1 : 2) + 10.0 * j + i) * w;
                    EXPECT_DOUBLE_EQ(g[s.at(l, q, j, i)], want) << l << q << j << i;
                }
}

// Exact zeros are skipped (stored as zeros on the first call); a NaN or an
// infinity is a numerical failure and must reach the result, as it does
// through the segmented step.
TEST(Contgen, ZerosAreSkippedAndNonFiniteValuesPropagate)
{
    const zam::BlockDesc d = block();
    const Sizes s{2, 1, d.ncbra, d.ncket};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double first_value, later_value;
        double previous; // slot before the first call
        double weight;
        bool want_nan;
        double want; // when not NaN
    };
    const Case cases[] = {
        {"zero on the first call stores zero, even with an infinite weight", 0.0, 0.0, 5.0, inf, false, 0.0},
        {"zero on a later call changes nothing", 2.0, 0.0, 5.0, 1.5, false, 3.0},
        {"NaN on the first call", nan, 1.0, 5.0, 1.5, true, 0.0},
        {"NaN on a later call", 2.0, nan, 5.0, 1.5, true, 0.0},
        {"infinity on a later call", 2.0, inf, 5.0, 1.5, false, inf},
    };
    const std::vector<std::int32_t> keep{1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> g(std::size_t(s.ngcq * s.ncbra * s.ncket), c.previous);
        const std::vector<double> cp(2, c.weight);
        std::vector<double> p(std::size_t(s.ncbra * s.ncket), c.first_value);
        bool first = true;
        zam::gcacc1(first, d, p, s.ncbra, s.ncket, 1, g, keep, 1, s.ngcq, cp);
        std::fill(p.begin(), p.end(), c.later_value);
        zam::gcacc1(first, d, p, s.ncbra, s.ncket, 1, g, keep, 1, s.ngcq, cp);
        for (std::int64_t i = 2; i <= s.ncket; ++i)
            for (std::int64_t j = 2; j <= s.ncbra; ++j)
                for (std::int64_t l = 1; l <= s.ngcq; ++l) {
                    const double v = g[s.at(l, 1, j, i)];
                    if (c.want_nan)
                        EXPECT_TRUE(std::isnan(v)) << v;
                    else
                        EXPECT_EQ(v, c.want);
                }
    }
}

TEST(Contgen, FirstCallWithNothingKeptWritesNothingAndClearsTheFlag)
{
    const zam::BlockDesc d = block();
    const Sizes s{2, 3, d.ncbra, d.ncket};
    std::vector<double> g(std::size_t(s.ngcq * s.nbls * s.ncbra * s.ncket), untouched);
    const std::vector<double> cp = products(s);
    bool first = true;
    zam::gcacc1(first, d, {}, s.ncbra, s.ncket, s.nbls, g, {}, 0, s.ngcq, cp);
    EXPECT_FALSE(first);
    EXPECT_EQ(g, std::vector<double>(g.size(), untouched));
}

TEST(Contgen, ClearSetsTheListedQuartetsOfEverySectionToZero)
{
    const zam::BlockDesc d = block();
    const std::int64_t ngcq = 2, nsect = 4, nbls = 5;
    const std::int64_t slot = ngcq * nsect;
    std::vector<double> g(std::size_t(slot * nbls * d.ncbra * d.ncket), untouched);
    std::vector<std::int32_t> quartets{4, 2};
    const zam::I4View list(reinterpret_cast<std::byte*>(quartets.data()), 2);
    zam::gcclear(d, g, ngcq, nsect, nbls, d.ncbra, d.ncket, list, 2);
    for (std::int64_t i = 1; i <= d.ncket; ++i)
        for (std::int64_t j = 1; j <= d.ncbra; ++j)
            for (std::int64_t q = 1; q <= nbls; ++q)
                for (std::int64_t w = 0; w < slot; ++w) {
                    const double v = g[std::size_t(w + slot * (q - 1 + nbls * (j - 1 + d.ncbra * (i - 1))))];
                    EXPECT_EQ(v, in_range(j, i) && (q == 2 || q == 4) ? 0.0 : untouched) << j << q << w;
                }
}

// Two, four and eight combinations go as vectors of lanes: every
// combination of a block, bit for bit, equals the same combination taken
// on its own (one combination, the element loop) with its column of the
// coefficient products, for the plain step and for the four sections of
// the gradient step, with partial kept lists, exact zeros, negative
// weights and a block that already holds sums, on both lane copies.
TEST(Contgen, CombinationsInLanesGiveTheBitsOfOneAtATime)
{
    const zam::BlockDesc d = block();
    const std::int64_t nbls = 5, nc = d.ncbra * d.ncket;
    const std::vector<std::vector<std::int32_t>> keeps = {{2, 4, 5}, {1, 2, 3, 4, 5}, {3}, {5, 1}};
    const auto value = [](std::size_t i) {
        return i % 7 == 3 ? 0.0 : (i % 5 == 1 ? -1.0 : 1.0) * (0.1 + double((i * 2654435761u) % 1000003) / 997.0);
    };
    for (const std::int64_t nsect : {1, 4})
        for (const std::int64_t ngcq : {2, 3, 4, 8}) {
            SCOPED_TRACE("sections " + std::to_string(nsect) + " combinations " + std::to_string(ngcq));
            const std::int64_t slot = nsect * ngcq;
            std::vector<std::vector<double>> weights(4, std::vector<double>(std::size_t(ngcq * nbls)));
            for (std::size_t s = 0; s < 4; ++s)
                for (std::size_t i = 0; i < weights[s].size(); ++i)
                    weights[s][i] = value(i * 4 + s + 1) / 3.0;
            std::vector<double> start(std::size_t(slot * nbls * nc));
            for (std::size_t i = 0; i < start.size(); ++i)
                start[i] = 0.25 * value(i + 11);
            // The calls of one block: gradient calls after the first add
            // to parts of the sections only (the rule under test there).
            const auto run = [&](std::vector<double>& g, std::int64_t n, const std::vector<std::vector<double>>& w) {
                bool first = true;
                for (std::size_t b = 0; b < keeps.size(); ++b) {
                    const std::int64_t nkept = std::int64_t(keeps[b].size());
                    std::vector<double> p(std::size_t(nkept * nc));
                    for (std::size_t i = 0; i < p.size(); ++i)
                        p[i] = value(i + 131 * b);
                    if (nsect == 1)
                        zam::gcacc1(first, d, p, d.ncbra, d.ncket, nbls, g, keeps[b], nkept, n, w[0]);
                    else
                        zam::gcacc4(first, d, p, d.ncbra, d.ncket, nbls, g, keeps[b], nkept, n, w[0], w[1], w[2],
                                    w[3]);
                }
            };
            for (const bool holds : {false, true}) {
                // One combination at a time: its own buffer, its weights.
                std::vector<double> want(start.size());
                for (std::int64_t l = 0; l < ngcq; ++l) {
                    std::vector<std::vector<double>> w1(4, std::vector<double>(std::size_t(nbls)));
                    for (std::size_t s = 0; s < 4; ++s)
                        for (std::int64_t q = 0; q < nbls; ++q)
                            w1[s][std::size_t(q)] = weights[s][std::size_t(q * ngcq + l)];
                    std::vector<double> g1(std::size_t(nsect * nbls * nc));
                    for (std::size_t i = 0; i < g1.size(); ++i)
                        g1[i] = holds ? start[i * std::size_t(ngcq) + std::size_t(l)] : 0.0;
                    run(g1, 1, w1);
                    for (std::size_t i = 0; i < g1.size(); ++i)
                        want[i * std::size_t(ngcq) + std::size_t(l)] = g1[i];
                }
                lane_copies::each([&](bool) {
                    std::vector<double> got(start.size());
                    for (std::size_t i = 0; i < got.size(); ++i)
                        got[i] = holds ? start[i] : 0.0;
                    run(got, ngcq, weights);
                    for (std::size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0)
                            << "word " << i << ": " << got[i] << " against " << want[i];
                });
            }
        }
}

TEST(ContgenDeathTest, DerivativeTasksAndBadInputEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const zam::BlockDesc d = block();
    const Sizes s{2, 2, d.ncbra, d.ncket};
    const std::vector<double> cp = products(s);
    const std::vector<double> p = batch(2, s);
    struct Case {
        const char* name;
        const char* task;
        std::vector<std::int32_t> keep;
        std::int64_t gwords;
        const char* message;
    };
    const std::int64_t full = s.ngcq * s.nbls * s.ncbra * s.ncket;
    const Case cases[] = {
        {"gradient without exponent factors", "forc", {1, 2}, 4 * full, "contgen(.|\n)*exponent factor out of range"},
        {"second derivatives without exponent factors", "hess", {1, 2}, 10 * full,
         "contgen(.|\n)*exponent factor out of range"},
        {"kept quartet beyond the block", "fock", {1, 3}, full, "gcacc1(.|\n)*kept quartet out of range"},
        {"buffer too short", "fock", {1, 2}, full - 1, "gcacc1(.|\n)*contracted buffer too short"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                std::vector<double> g(std::size_t(c.gwords), 0.0);
                bool first = true;
                zam::contgen(first, d, c.task, s.nbls, 2, s.ncbra, s.ncket, {1, 1, 1, 1}, s.ngcq, p, g, c.keep, cp);
            },
            ::testing::ExitedWithCode(1), std::string("ZAM Fatal Error:(.|\n)*") + c.message)
            << c.name;
}

} // namespace
