// The contraction of derivative integrals with the shell-pair density of
// the MP2 gradient on made-up blocks: the permutational weights; which of
// the eight index arrangements apply (distinct shells on distinct atoms,
// so that every contribution shows in the forces), with ics = jcs too; the
// fourth centre by translational invariance; a block without quartets
// touches nothing; the screening table of a density buffer and the factor
// it gives a quartet; the density blocks of the compact pair densities
// against their sums written out, in both lane widths.
#include "gradient/mp2/a2terms.hpp"

#include "core/lanes.hpp"
#include "core/pool.hpp"
#include "integrals/pairlist/pairscreen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;

TEST(Mp2dWeights, Table)
{
    struct Case {
        std::array<i64, 4> s;
        double w;
    };
    for (const Case& c : {Case{{1, 1, 1, 1}, 0.125}, Case{{2, 2, 1, 3}, 0.5}, Case{{2, 1, 3, 3}, 0.5},
                          Case{{2, 1, 1, 2}, 0.5}, Case{{2, 1, 2, 1}, 0.5}, Case{{2, 2, 1, 1}, 0.25},
                          Case{{3, 1, 2, 4}, 1.0}}) {
        SCOPED_TRACE(testing::PrintToString(c.s));
        EXPECT_DOUBLE_EQ(zam::mp2d_weight(c.s[0], c.s[1], c.s[2], c.s[3]), c.w);
    }
}

// Three shells, one operation that swaps shells 2 and 3 (the two hydrogens
// of water under a twofold axis) and one that leaves every shell in place:
// the set of images of a quartet counted once for all the orders of the
// integral, the one that stands for it (the largest pair numbers) given
// the set's size and the others 0, and every member with an operation that
// gives it.
TEST(Mp2QuartetImages, SetsTheirRepresentativesAndTheOperationsToTheOthers)
{
    std::vector<std::int32_t> table(21, 0);
    const std::array<std::int32_t, 3> swap{1, 3, 2};
    for (std::size_t s = 0; s < 3; ++s) {
        table[7 * s] = std::int32_t(s + 1);
        table[7 * s + 1] = swap[s];
    }
    const zam::QuartetImages images{2, table};
    struct Case {
        std::array<i64, 4> s;
        i64 weight, members;
        std::array<i64, 4> image; // the other member, for members 2
    };
    for (const Case& c : {Case{{1, 1, 1, 1}, 1, 1, {}}, Case{{1, 3, 1, 3}, 2, 2, {1, 2, 1, 2}},
                          Case{{1, 2, 1, 2}, 0, 2, {1, 3, 1, 3}}, Case{{3, 1, 1, 3}, 2, 2, {2, 1, 1, 2}},
                          Case{{1, 2, 1, 3}, 1, 1, {}}, Case{{3, 2, 1, 1}, 1, 1, {}}, Case{{3, 3, 2, 1}, 2, 2, {2, 2, 3, 1}}}) {
        SCOPED_TRACE(testing::PrintToString(c.s));
        EXPECT_EQ(images.weight(c.s), c.weight);
        std::array<i64, 8> ops{};
        ASSERT_EQ(images.distinct(c.s, ops), c.members);
        EXPECT_EQ(ops[0], -1);
        if (c.members == 2) {
            EXPECT_EQ(ops[1], 1);
            for (std::size_t p = 0; p < 4; ++p)
                EXPECT_EQ(table[std::size_t(7 * (c.s[p] - 1) + ops[1])], c.image[p]);
        }
    }
    // Without symmetry every quartet stands for itself alone.
    std::array<i64, 8> ops{};
    EXPECT_EQ(zam::QuartetImages{}.weight({1, 2, 1, 2}), 1);
    EXPECT_EQ(zam::QuartetImages{}.distinct({1, 2, 1, 2}, ops), 1);
}

// One s function per shell, shell k on atom k (k = 1..4); one quartet of
// one integral whose nine components are v; G(l, k) of the one function
// pair (mu, nu) holds 10 l + k, so that each arrangement adds its own
// multiple of v.
struct Arrangement {
    const char* name;
    std::array<std::int32_t, 4> shells; // of the quartet positions
    i64 ics, jcs;
    double g_sum; // sum of G(l, k) over the arrangements that apply
};

TEST(Mp2dContraction, ArrangementsAndTranslationalInvariance)
{
    const i64 ncf = 4;
    const std::vector<std::int32_t> fmap{1, 2, 3, 4}, centre{1, 2, 3, 4};
    const std::array<double, 9> v{0.1, 0.2, 0.3, -0.4, 0.5, 0.6, 0.7, -0.8, 0.9};
    // (mu, k, nu, l) per arrangement: G(l, k) = 10 l + k.
    for (const Arrangement& c : {
             // Only arrangement 1 (mu = 1, k = 2, nu = 3, l = 4): G(4, 2).
             Arrangement{"ics 1, jcs 3", {1, 2, 3, 4}, 1, 3, 42.0},
             // Arrangements 3 (mu = 2, k = 1, nu = 3, l = 4) and 8 (mu = 4,
             // k = 3, nu = 2, l = 1) cannot both hold; ics 2, jcs 4: 4 (mu =
             // 2, k = 1, nu = 4, l = 3): G(3, 1).
             Arrangement{"ics 2, jcs 4", {1, 2, 3, 4}, 2, 4, 31.0},
             // ics = jcs = 1 with shells (1, 2, 1, 3): arrangements 1 (mu =
             // 1, k = 2, nu = 1, l = 3) and 5 (mu = 1, k = 3, nu = 1, l = 2).
             Arrangement{"ics = jcs", {1, 2, 1, 3}, 1, 1, 32.0 + 23.0},
             // No arrangement matches.
             Arrangement{"none", {1, 2, 3, 4}, 4, 4, 0.0},
         }) {
        SCOPED_TRACE(c.name);
        // The quartet's functions are the first functions of its shells.
        const std::vector<std::int32_t> firsts{c.shells[0] - 1, c.shells[1] - 1, c.shells[2] - 1, c.shells[3] - 1};
        const std::vector<std::int32_t> sizes{1, 1, 1, 1};
        std::vector<double> g(static_cast<std::size_t>(ncf * ncf));
        for (i64 l = 1; l <= ncf; ++l)
            for (i64 k = 1; k <= ncf; ++k)
                g[std::size_t((l - 1) + ncf * (k - 1))] = double(10 * l + k);
        const zam::ForcBlock block{v, 1, 1, 1, firsts, sizes, {}};
        std::vector<double> forces(12, 0.0);
        zam::mp2dcontr(ncf, block, centre, 1.0e-10, g, c.ics, c.jcs, c.jcs, fmap, c.ics, c.jcs, forces);
        const double w = zam::mp2d_weight(c.shells[0], c.shells[1], c.shells[2], c.shells[3]);
        std::vector<double> want(12, 0.0);
        for (std::size_t d = 0; d < 3; ++d)
            for (std::size_t p = 0; p < 3; ++p) {
                const double x = w * c.g_sum * v[3 * d + p];
                want[3 * std::size_t(c.shells[p] - 1) + d] -= x;
                want[3 * std::size_t(c.shells[3] - 1) + d] += x;
            }
        for (std::size_t e = 0; e < 12; ++e)
            EXPECT_NEAR(forces[e], want[e], 1e-12) << e;
        // Translational invariance: the forces of a quartet add to zero.
        for (std::size_t d = 0; d < 3; ++d)
            EXPECT_NEAR(forces[d] + forces[3 + d] + forces[6 + d] + forces[9 + d], 0.0, 1e-12);
    }
    // A block without quartets leaves the forces alone.
    std::vector<double> forces(12, 3.0);
    const std::vector<std::int32_t> sizes{1, 1, 1, 1};
    zam::mp2dcontr(ncf, {{}, 0, 1, 1, {}, sizes, {}}, centre, 1.0e-10, {}, 1, 1, 1, fmap, 1, 1, forces);
    EXPECT_EQ(forces, std::vector<double>(12, 3.0));
}

// The table weighs the density ten thousandfold (the derivatives the
// Schwarz bounds miss) and caps at one.
TEST(Mp2dScreen, CappedSquaredMaxima)
{
    zam::allocmem(1000);
    // Shells of 1 and 2 functions; two blocks of 3 x 3.
    const zam::InxTable inx(zam::i4view(zam::getimem(2 * zam::inx_words), 2 * zam::inx_words));
    inx.set(1, 11, 0);
    inx.set(1, 10, 1);
    inx.set(2, 11, 1);
    inx.set(2, 10, 3);
    struct Case {
        const char* name;
        std::vector<double> g; // 2 blocks, G(l, k) column-major
        std::array<double, 4> ds;
        double dmx;
    };
    for (const Case& c :
         {Case{"below one",
               {1e-5, 0.0, 0.0, 0.0, 2e-5, 0.0, 0.0, 0.0, 0.0, -3e-5, 0.0, 0.0, 0.0, 0.0, 5e-6, 0.0, 0.0, 0.0},
               {0.09, 0.0, 0.0, 0.04}, 0.09},
          // Rows are the shells of l, columns those of k: G(3, 1) lands in
          // DS(2, 1), G(1, 2) in DS(1, 2).
          Case{"not symmetric", {0.0, 0.0, 4e-5, 1e-5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
               {0.0, 0.16, 0.01, 0.0}, 0.16},
          Case{"capped", {5e-4, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -2e-4, 0.0, 0.0, 0.0, 5e-5, 0.0, 0.0, 0.0},
               {1.0, 1.0, 0.0, 0.25}, 1.0},
          Case{"zero", std::vector<double>(18, 0.0), {0.0, 0.0, 0.0, 0.0}, 0.0}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> ds(4, -1.0);
        EXPECT_NEAR(zam::mp2d_screen(c.g, 2, 3, inx, 2, ds), c.dmx, 1e-14);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(ds[k], c.ds[k], 1e-14) << k;
            EXPECT_LE(ds[k], 1.0);
        }
    }
    zam::freework();
}

// The quartet factor of the gradient's table: the fixed shells f1 (the mu
// shell) and f2 (the nu shell) may sit anywhere in the quartet the integral
// code hands over; the element is always DS(shell of nu's partner, shell of
// mu's partner), the largest of them when the quartet enters in several
// arrangements. Weighed with the transposed element, quartets with a large
// density and a small mirror element were dropped.
TEST(Mp2dScreen, QuartetFactorFollowsTheFixedShellsInEveryArrangement)
{
    const std::int64_t n = 9;
    std::vector<double> d(std::size_t(n * n));
    const auto at = [&](std::int64_t r, std::int64_t c) -> double& { return d[std::size_t((c - 1) * n + r - 1)]; };
    for (std::int64_t r = 1; r <= n; ++r)
        for (std::int64_t c = 1; c <= n; ++c)
            at(r, c) = double(10 * r + c);
    struct Case {
        std::array<i64, 2> fixed;
        std::array<i64, 4> q;
        double f;
    };
    // mu = 5 with partner 2, nu = 3 with partner 7: DS(7, 2) wherever they sit.
    for (const Case& c : {Case{{5, 3}, {5, 2, 3, 7}, 72.0}, Case{{5, 3}, {2, 5, 3, 7}, 72.0},
                          Case{{5, 3}, {5, 2, 7, 3}, 72.0}, Case{{5, 3}, {2, 5, 7, 3}, 72.0},
                          Case{{5, 3}, {3, 7, 5, 2}, 72.0}, Case{{5, 3}, {7, 3, 5, 2}, 72.0},
                          Case{{5, 3}, {3, 7, 2, 5}, 72.0}, Case{{5, 3}, {7, 3, 2, 5}, 72.0},
                          // Both ways round with one shell fixed twice: the larger.
                          Case{{5, 5}, {5, 2, 5, 7}, 72.0}, Case{{5, 5}, {7, 5, 2, 5}, 72.0},
                          Case{{5, 9}, {9, 5, 9, 5}, 59.0}}) {
        SCOPED_TRACE(testing::PrintToString(c.q));
        zam::mp2scr() = zam::Mp2Scr{c.fixed[0], c.fixed[1]};
        EXPECT_EQ(zam::get_maxscreen(d, n, c.q[0], c.q[1], c.q[2], c.q[3], "mp2d"), c.f);
    }
}

// G(l, k, nu, mu) of a pair from its compact form: sum_j H(l, j) C(k, j)
// (nothing where k fails the screen of the pair's first shell) and the
// separable terms of the two densities. Shells of 1 to 5 functions, so
// that the runs of k and l have every length the lanes split into (four,
// two, one), the longer one either way round; every pair, also a = b with
// its upper triangle zero.
TEST(Mp2PairDensities, BlocksAreTheBackTransformedDensitiesInEveryLaneWidth)
{
    zam::allocmem(1000);
    const std::vector<i64> sizes{1, 2, 3, 4, 5};
    const i64 ncs = i64(sizes.size()), nact = 7;
    const zam::InxTable inx(zam::i4view(zam::getimem(ncs * zam::inx_words), ncs * zam::inx_words));
    i64 ncf = 0;
    for (i64 s = 1; s <= ncs; ++s) {
        inx.set(s, 11, std::int32_t(ncf));
        ncf += sizes[std::size_t(s - 1)];
        inx.set(s, 10, std::int32_t(ncf));
    }
    const auto first = [&](i64 s) { return i64(inx.get(s, 11)) + 1; };
    const auto size = [&](i64 s) { return sizes[std::size_t(s - 1)]; };
    std::vector<i64> offset(std::size_t(ncs * (ncs + 1) / 2 + 1), 0);
    for (i64 a = 1; a <= ncs; ++a)
        for (i64 b = 1; b <= a; ++b) {
            const i64 p = a * (a - 1) / 2 + b - 1;
            offset[std::size_t(p + 1)] = offset[std::size_t(p)] + size(a) * size(b) * ncf * nact;
        }
    std::mt19937 gen(184);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    const auto random = [&](i64 n) {
        std::vector<double> v(static_cast<std::size_t>(n));
        for (double& x : v)
            x = uni(gen);
        return v;
    };
    const std::vector<double> h = random(offset.back()), occu = random(ncf * nact), den0 = random(ncf * ncf),
                              ddt = random(ncf * ncf);
    std::vector<std::uint8_t> kept(std::size_t(ncs * ncf));
    for (std::size_t e = 0; e < kept.size(); ++e)
        kept[e] = e % 7 != 3;
    const zam::PairDensities all{h, offset, inx, ncf, nact, {0, i64(offset.size()) - 1}, occu, den0, ddt, kept, {}};
    const auto D = [&](i64 x, i64 y) { return den0[std::size_t((x - 1) + ncf * (y - 1))]; };
    const auto P = [&](i64 x, i64 y) { return ddt[std::size_t((x - 1) + ncf * (y - 1))]; };
    for (i64 a = 1; a <= ncs; ++a)
        for (i64 b = 1; b <= a; ++b)
            for (i64 ks = 1; ks <= ncs; ++ks)
                for (i64 ls = 1; ls <= ncs; ++ls) {
                    SCOPED_TRACE(testing::Message() << "pair " << a << "," << b << " k " << ks << " l " << ls);
                    const std::array<i64, 4> at{first(a), first(ks), first(b), first(ls)};
                    const std::array<i64, 4> n{size(a), size(ks), size(b), size(ls)};
                    const double* const base = h.data() + offset[std::size_t(a * (a - 1) / 2 + b - 1)];
                    std::vector<double> want(std::size_t(n[0] * n[1] * n[2] * n[3]));
                    for (i64 im = 0, e = 0; im < n[0]; ++im)
                        for (i64 in = 0; in < n[2]; ++in)
                            for (i64 ik = 0; ik < n[1]; ++ik)
                                for (i64 il = 0; il < n[3]; ++il, ++e) {
                                    const i64 mu = at[0] + im, nu = at[2] + in, k = at[1] + ik, l = at[3] + il;
                                    if (a == b && nu > mu)
                                        continue;
                                    double x = 0.0;
                                    if (kept[std::size_t((k - 1) + ncf * (a - 1))] != 0)
                                        for (i64 j = 0; j < nact; ++j)
                                            x += base[(im * n[2] + in) * ncf * nact + ncf * j + (l - 1)] *
                                                 occu[std::size_t((k - 1) + ncf * j)];
                                    const double f = mu == nu ? 0.125 : 0.25;
                                    x += (f * D(k, mu) + 0.25 * P(k, mu)) * D(l, nu) -
                                         (f / 2.0 * D(mu, nu) + 0.125 * P(mu, nu)) * D(l, k);
                                    if (mu > nu)
                                        x += 0.25 * D(k, mu) * P(l, nu) - 0.125 * P(mu, nu) * D(l, k);
                                    want[std::size_t(e)] = x;
                                }
                    std::vector<std::vector<double>> got;
                    for (const bool portable : {false, true}) {
                        std::optional<zam::lanes::PortableOnly> narrow;
                        if (portable)
                            narrow.emplace();
                        got.emplace_back(want.size(), -7.0);
                        all.block(a, b, at, n, got.back().data());
                    }
                    for (std::size_t e = 0; e < want.size(); ++e) {
                        EXPECT_NEAR(got[0][e], want[e], 1e-13) << e;
                        EXPECT_EQ(got[1][e], got[0][e]) << e;
                    }
                }
    zam::freework();
}

} // namespace
