// Density screening of small blocks: the screening walk (row, pair and
// factor tests, triangles, flags already cleared, the largest factor), the
// density factor of every screening kind evaluated by hand, the refusal of
// an unknown kind, and pairdmx.
#include "integrals/setup/densscreen.hpp"

#include "blocking_fixture.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/setup/int_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using blocking_test::fresh_run;

constexpr std::int64_t ncs = 6;

struct Pair {
    std::int32_t a, b; // a >= b
    double s;          // Schwarz value
};

struct Screened {
    std::int64_t kept = 0;
    std::vector<std::int32_t> flags;
    std::vector<double> factors; // -1 where nothing was written
    double dmx_over = 0.0;
};

// A density-maximum table with every element `value`.
std::vector<double> flat_density(double value, int tables = 1)
{
    return std::vector<double>(std::size_t(tables * ncs * ncs), value);
}

// Screens one small block: bra pairs in pair block 1 against ket pairs in
// pair block 2, or the triangle of the bra pairs. Flags start at 1 except
// the quartets in `cleared`.
Screened screen(const std::vector<Pair>& bra, const std::vector<Pair>& ket, bool triangle,
                const std::vector<std::int32_t>& cleared, const std::vector<double>& dens, double x_kl_kl,
                std::int64_t nij = -1)
{
    const std::int64_t npairs = ncs * (ncs + 1) / 2;
    const zam::I4View pairsh1 = zam::i4view(zam::getimem(npairs), npairs);
    const zam::I4View pairsh2 = zam::i4view(zam::getimem(npairs), npairs);
    for (std::int64_t a = 1; a <= ncs; ++a)
        for (std::int64_t b = 1; b <= a; ++b) {
            pairsh1.set(a * (a - 1) / 2 + b, std::int32_t(a));
            pairsh2.set(a * (a - 1) / 2 + b, std::int32_t(b));
        }
    const std::int64_t schwarz = zam::getmem(ncs * ncs);
    const std::span<double> s = zam::work_span(schwarz, ncs * ncs);
    std::fill(s.begin(), s.end(), 0.0);
    const auto npos = std::int64_t(std::max(bra.size(), ket.size()));
    const zam::I4View list = zam::i4view(zam::getimem(2 * npos), 2 * npos);
    const auto place = [&](const std::vector<Pair>& pairs, std::int64_t block) {
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const Pair& p = pairs[k];
            list.set(std::int64_t(k) * 2 + block, p.a * (p.a - 1) / 2 + p.b);
            s[std::size_t((p.b - 1) * ncs + p.a - 1)] = p.s;
            s[std::size_t((p.a - 1) * ncs + p.b - 1)] = p.s;
        }
    };
    place(bra, 1);
    place(ket, 2);
    zam::setival("schwarz", std::int32_t(schwarz));
    zam::setrval("x_kl_kl", x_kl_kl);

    const auto rows = std::int64_t(bra.size());
    const auto cols = std::int64_t(ket.size());
    const std::int64_t nquart = triangle ? rows * (rows + 1) / 2 : rows * cols;
    const std::int64_t flag_index = zam::getimem(nquart);
    const zam::I4View flags = zam::i4view(flag_index, nquart);
    for (std::int64_t q = 1; q <= nquart; ++q)
        flags.set(q, 1);
    for (std::int32_t q : cleared)
        flags.set(q, 0);
    const std::span<double> factors = zam::work_span(zam::getmem(nquart), nquart);
    std::fill(factors.begin(), factors.end(), -1.0);

    Screened result;
    result.kept = zam::screen4(nquart, ncs, nij < 0 ? rows : nij, triangle ? 0 : cols, triangle ? 0 : cols, 1, 1, 2,
                               1, triangle ? 1 : 2, list, pairsh1, pairsh2, dens, flags, factors);
    result.flags = blocking_test::ints_at(flag_index, nquart);
    result.factors.assign(factors.begin(), factors.end());
    result.dmx_over = zam::rgetrval("dmx_over");
    return result;
}

// Threshold 1e-5 (thr^2 = 1e-10), dmax^2 and kind as given.
void fresh_screening(const char* kind, double dmax2 = 1.0, double thr = 1.0e-5)
{
    fresh_run(200000);
    zam::intctl().screen = kind;
    zam::intctl().dens_max2 = dmax2;
    zam::intctl().thrint = thr; // thrset refuses 0; the screening must not
}

TEST(DensityScreening, NoBraPositions)
{
    fresh_screening("fock", 2.5);
    const Screened r = screen({{1, 1, 1.0}}, {{2, 2, 1.0}, {3, 3, 1.0}}, false, {2}, flat_density(1.0), 1.0, 0);
    EXPECT_EQ(r.kept, 2);
    EXPECT_EQ(r.flags, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(r.factors, (std::vector<double>{-1.0, -1.0}));
    EXPECT_EQ(r.dmx_over, 2.5);
}

TEST(DensityScreening, NoDensityDropsEverything)
{
    fresh_screening("fock", 0.0);
    const Screened r = screen({{1, 1, 1.0}, {2, 1, 1.0}}, {{2, 2, 1.0}}, false, {}, flat_density(1.0), 1.0);
    EXPECT_EQ(r.kept, 0);
    EXPECT_EQ(r.flags, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(r.dmx_over, 0.0);
}

TEST(DensityScreening, ZeroThresholdKeepsEverything)
{
    fresh_screening("coul", 0.5, 0.0);
    // coul: F = 4 max(D(i,j), D(k,l)) = 0.4, v = 0.16 for every quartet.
    const Screened r =
        screen({{1, 1, 1.0e-30}, {2, 1, 0.0}}, {{2, 2, 0.0}, {3, 3, 1.0}}, false, {}, flat_density(0.1), 0.0);
    EXPECT_EQ(r.kept, 4);
    EXPECT_EQ(r.flags, (std::vector<std::int32_t>(4, 1)));
    for (double v : r.factors)
        EXPECT_DOUBLE_EQ(v, 0.16);
    EXPECT_EQ(r.dmx_over, 0.5); // dmax^2 above every factor
}

// Triangle over three bra pairs with S = 1, 1e-4, 2e-6: row 3 starts with
// quartet 4 (cleared beforehand, so it stays 0 and counts as dropped); its
// third quartet fails the pair test (4e-12 < 1e-10).
TEST(DensityScreening, TriangleRows)
{
    fresh_screening("fock");
    const std::vector<Pair> bra = {{1, 1, 1.0}, {2, 1, 1.0e-4}, {3, 1, 2.0e-6}};
    const Screened r = screen(bra, {}, true, {4}, flat_density(1.0), 1.0);
    EXPECT_EQ(r.flags, (std::vector<std::int32_t>{1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(r.kept, 4);
    // fock: F = 4 max(D) = 4, v = 16, stored for every kept quartet only.
    EXPECT_EQ(r.factors, (std::vector<double>{16.0, 16.0, 16.0, -1.0, 16.0, -1.0}));
    EXPECT_EQ(r.dmx_over, 16.0);
}

TEST(DensityScreening, PairTestDropsTheRestOfTheRow)
{
    fresh_screening("fock");
    // Ket S = 1, 1e-11, 1e-12: column 2 fails, and columns 2-3 go whatever
    // their flags; quartet 3 was already 0 and is not counted twice.
    const std::vector<Pair> bra = {{1, 1, 1.0}, {2, 2, 0.5}};
    const std::vector<Pair> ket = {{3, 3, 1.0}, {4, 4, 1.0e-11}, {5, 5, 1.0e-12}};
    const Screened r = screen(bra, ket, false, {3}, flat_density(0.25), 1.0);
    EXPECT_EQ(r.flags, (std::vector<std::int32_t>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(r.kept, 2);
    EXPECT_EQ(r.dmx_over, 1.0); // v = (4 x 0.25)^2 = 1 = dmax^2
}

TEST(DensityScreening, RowTestEndsTheWalk)
{
    fresh_screening("fock", 2.0);
    // Row 2 fails (1e-11 < 1e-10); row 3 would pass but is not looked at.
    const std::vector<Pair> bra = {{1, 1, 1.0}, {2, 2, 1.0e-11}, {3, 3, 1.0}};
    const std::vector<Pair> ket = {{4, 4, 1.0}, {5, 5, 1.0}};
    const Screened r = screen(bra, ket, false, {}, flat_density(0.01), 0.5);
    EXPECT_EQ(r.flags, (std::vector<std::int32_t>{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(r.kept, 2);
    EXPECT_EQ(r.dmx_over, 2.0);
    // A first ket pair too small drops the block at its first row, and
    // dmx_over stays dmax^2.
    fresh_screening("fock", 2.0);
    const Screened none = screen(bra, ket, false, {}, flat_density(0.01), 1.0e-12);
    EXPECT_EQ(none.kept, 0);
    EXPECT_EQ(none.flags, (std::vector<std::int32_t>(6, 0)));
    EXPECT_EQ(none.dmx_over, 2.0);
}

TEST(DensityScreening, FactorTest)
{
    fresh_screening("coul", 1.0);
    // coul with D = 1e-3: v = 1.6e-5; S(ij) = 1e-2 against S(kl) = 1e-3
    // (1.6e-10, kept) and 5e-4 (8e-11, dropped although the pair test passes).
    const Screened r =
        screen({{1, 1, 1.0e-2}}, {{2, 2, 1.0e-3}, {3, 3, 5.0e-4}}, false, {}, flat_density(1.0e-3), 1.0e-3);
    EXPECT_EQ(r.flags, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(r.kept, 1);
    EXPECT_DOUBLE_EQ(r.factors[0], 1.6e-5);
    EXPECT_EQ(r.factors[1], -1.0);
    EXPECT_EQ(r.dmx_over, 1.0);
}

// Quartet (2,1|4,3) with the six density elements it reads set apart from
// their transposes (which hold 7, so that a row/column mix-up shows).
std::vector<double> quartet_density(std::array<double, 6> d, std::array<double, 6> b)
{
    std::vector<double> dens = flat_density(0.0, 2);
    const auto put = [&](std::size_t table, std::int64_t row, std::int64_t col, double value) {
        dens[table * ncs * ncs + std::size_t((col - 1) * ncs + row - 1)] = value;
        dens[table * ncs * ncs + std::size_t((row - 1) * ncs + col - 1)] = 7.0;
    };
    // (i,j) (i,k) (i,l) (j,k) (j,l) (k,l) with i=2, j=1, k=4, l=3.
    const std::pair<std::int64_t, std::int64_t> where[] = {{2, 1}, {2, 4}, {2, 3}, {1, 4}, {1, 3}, {4, 3}};
    for (std::size_t n = 0; n < 6; ++n) {
        put(0, where[n].first, where[n].second, d[n]);
        put(1, where[n].first, where[n].second, b[n]);
    }
    return dens;
}

TEST(DensityScreening, DensityFactorOfEveryKind)
{
    // A: (i,j) 0.1, (i,k) 0.9, (i,l) 0.3, (j,k) 0.4, (j,l) 0.5, (k,l) 0.2;
    // B: 0.2, 0.1, 0.6, 0.7, 0.2, 0.3.
    const std::vector<double> dens = quartet_density({0.1, 0.9, 0.3, 0.4, 0.5, 0.2}, {0.2, 0.1, 0.6, 0.7, 0.2, 0.3});
    // A with large (i,j), (k,l): "coul" follows them, "cphf" does not.
    const std::vector<double> heavy = quartet_density({10, 0.9, 0.3, 0.4, 0.5, 10}, {0, 0, 0, 0, 0, 0});
    struct Case {
        const char* kind;
        const std::vector<double>& dens;
        double f;
    };
    const Case cases[] = {
        {"fock", dens, 0.9},              // max(0.4, 0.8, 0.9, 0.3, 0.4, 0.5)
        {"coul", dens, 0.8},              // 4 max(0.1, 0.2): no cross elements
        {"forc", dens, 0.65},             // 0.08 + 0.9 x 0.5 + 0.3 x 0.4
        {"2pd1", dens, 0.65},             // as forc
        {"shif", dens, 0.45},             // max(0.1, 0.2, 0.9 / 2)
        {"cphf", dens, 0.9},              // max(0.9, 0.3, 0.4, 0.5)
        {"2pde", dens, 0.51},             // max(0.12 + 0.18 + 0.21, 0.16 + 0.05 + 0.24)
        {"giao", dens, 0.255},            // half of 2pde
        {"cph2", dens, 0.39},             // max(0.18 + 0.21, 0.05 + 0.24)
        {"fock", heavy, 40.0},
        {"coul", heavy, 40.0},
        {"cphf", heavy, 0.9},
    };
    for (const Case& c : cases) {
        fresh_screening(c.kind, 1.0, 1.0e-8);
        const Screened r = screen({{2, 1, 1.0}}, {{4, 3, 1.0}}, false, {}, c.dens, 1.0);
        ASSERT_EQ(r.kept, 1) << c.kind;
        EXPECT_NEAR(r.factors[0], c.f * c.f, 1.0e-14 * c.f * c.f) << c.kind;
        EXPECT_NEAR(r.dmx_over, std::max(1.0, c.f * c.f), 1.0e-14 * std::max(1.0, c.f * c.f)) << c.kind;
    }
}

TEST(DensityScreeningDeathTest, UnknownKindOrShortTables)
{
    fresh_screening("hess");
    EXPECT_EXIT(screen({{1, 1, 1.0}}, {{2, 2, 1.0}}, false, {}, flat_density(1.0), 1.0), testing::ExitedWithCode(1),
                "in screen4 \\*\\*\n unknown screening kind: hess\n");
    fresh_screening("    ");
    EXPECT_EXIT(screen({{1, 1, 1.0}}, {{2, 2, 1.0}}, false, {}, flat_density(1.0), 1.0), testing::ExitedWithCode(1),
                "unknown screening kind");
    // Two-table kinds need both tables.
    fresh_screening("cph2");
    EXPECT_EXIT(screen({{1, 1, 1.0}}, {{2, 2, 1.0}}, false, {}, flat_density(1.0), 1.0), testing::ExitedWithCode(1),
                "density-maximum table too short");
}

TEST(DensityScreening, PairTableElement)
{
    fresh_run(200000);
    // Pair block 2 of two holds pairs (5,3) and (4,4); list (B, k) at (k-1) 2 + B.
    const zam::I4View pairsh1 = zam::i4view(zam::getimem(21), 21);
    const zam::I4View pairsh2 = zam::i4view(zam::getimem(21), 21);
    for (std::int32_t a = 1; a <= 6; ++a)
        for (std::int32_t b = 1; b <= a; ++b) {
            pairsh1.set(a * (a - 1) / 2 + b, a);
            pairsh2.set(a * (a - 1) / 2 + b, b);
        }
    const zam::I4View list = zam::i4view(zam::getimem(4), 4);
    list.set(1, 1);
    list.set(2, 13); // (5,3)
    list.set(3, 1);
    list.set(4, 10); // (4,4)
    std::vector<double> table(36);
    for (std::size_t n = 0; n < table.size(); ++n)
        table[n] = double(n + 1);
    EXPECT_EQ(zam::pairdmx(6, 1, 2, 2, list, pairsh1, pairsh2, table), double((3 - 1) * 6 + 5)); // X(5,3)
    EXPECT_EQ(zam::pairdmx(6, 2, 2, 2, list, pairsh1, pairsh2, table), double((4 - 1) * 6 + 4)); // X(4,4)
}

} // namespace
