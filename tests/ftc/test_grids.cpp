// The FTC grids: a hand-worked box (snapping, widening passes, a limit at
// 0, second ranges beyond the box), the box invariants on a molecule far
// from the origin, the largest pair extent, the padded FFT dimensions
// against a brute-force search, and the range rows it refuses.
#include "ftc/grids.hpp"

#include "core/fatal_matcher.hpp"
#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Shell {
    std::int32_t type;
    double alpha; // of the last primitive
    std::array<double, 3> centre;
};

// A basis in the work array: every shell a diffuse first primitive (which
// the extents must ignore) and the given last one.
struct Basis {
    std::int32_t ncs = 0;
    zam::InxTable inx;
    zam::BasdatTable basdat;
};

Basis make_basis(const std::vector<Shell>& shells)
{
    zam::allocmem(200000);
    Basis b;
    b.ncs = std::int32_t(shells.size());
    b.inx = zam::InxTable(zam::i4view(zam::getimem(zam::inx_words * b.ncs), zam::inx_words * b.ncs));
    const std::int64_t nsh = 2 * std::int64_t(b.ncs);
    b.basdat = zam::BasdatTable(zam::work_span(zam::getmem(zam::basdat_words * nsh), zam::basdat_words * nsh));
    for (std::int32_t i = 1; i <= b.ncs; ++i) {
        const Shell& s = shells[std::size_t(i - 1)];
        b.inx.set(i, 1, 2 * (i - 1));
        b.inx.set(i, 5, 2 * i);
        b.inx.set(i, 12, s.type);
        b.basdat.set(2 * i - 1, 1, 0.001);
        b.basdat.set(2 * i, 1, s.alpha);
        for (std::int64_t a = 0; a < 3; ++a)
            b.basdat.set(2 * i, 11 + a, s.centre[std::size_t(a)]);
    }
    return b;
}

struct Grid {
    std::vector<double> e1, e2;
    std::array<double, 6> limits{}; // x min, x max, y min, ...
    std::vector<std::int32_t> ranges1, ranges2;
    std::array<std::int32_t, 3> npw{};
};

Grid grid(const Basis& b, std::int32_t row1, std::int32_t row2, double griddens)
{
    std::vector<double> table(zam::range_words);
    zam::set_range_table(table);
    Grid g;
    g.e1.resize(std::size_t(b.ncs));
    g.e2.resize(std::size_t(b.ncs));
    const std::int64_t n = 6 * std::int64_t(b.ncs);
    const zam::I4View r1 = zam::i4view(zam::getimem(n), n);
    const zam::I4View r2 = zam::i4view(zam::getimem(n), n);
    auto& l = g.limits;
    zam::sharp_grid_ranges(b.ncs, b.basdat, b.inx, table, g.e1, l[0], l[1], l[2], l[3], l[4], l[5], r1, row1,
                           griddens, g.e2, r2, row2, g.npw[0], g.npw[1], g.npw[2]);
    for (std::int64_t k = 1; k <= n; ++k) {
        g.ranges1.push_back(r1.get(k));
        g.ranges2.push_back(r2.get(k));
    }
    return g;
}

TEST(FtcGrids, HandWorkedBox)
{
    // One s shell, last exponent 1, at (0.3, -2.05, 5.0); 2 points per bohr;
    // row 6 gives the extent 3.84, row 8 4.14. Snapped: x [-4, 4.5],
    // y [-6, 2], z [-0.5, 9] (the lower limit 0 goes to -h). The x range
    // starts at 0, so x min moves once to -4.5; the y range twice, to -7.
    const Basis b = make_basis({{1, 1.0, {0.3, -2.05, 5.0}}});
    const Grid g = grid(b, 6, 8, 2.0);
    EXPECT_DOUBLE_EQ(g.e1[0], 3.84);
    EXPECT_DOUBLE_EQ(g.e2[0], 4.14);
    const std::array<double, 6> limits{-4.5, 4.5, -7.0, 2.0, -0.5, 9.0};
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(g.limits[k], limits[k], 1e-12) << "limit " << k;
    EXPECT_EQ(g.npw, (std::array<std::int32_t, 3>{18, 18, 19}));
    EXPECT_EQ(g.ranges1, (std::vector<std::int32_t>{1, 17, 1, 17, 3, 19}));
    // The wider second extent is not held to the box.
    EXPECT_EQ(g.ranges2, (std::vector<std::int32_t>{0, 18, 0, 18, 2, 20}));
}

TEST(FtcGrids, BoxInvariantsFarFromTheOrigin)
{
    // Every type group, centres 20 bohr out: the box reaches back to the
    // origin, its limits are multiples of h, every first range is inside
    // it and covers the shell's extent to within two spacings.
    const std::vector<Shell> shells{{1, 0.4, {20.0, 21.3, 19.1}}, {3, 2.5, {20.7, 20.0, 22.2}},
                                    {5, 0.9, {18.9, 22.4, 20.05}}, {6, 5.0, {21.1, 19.6, 20.5}},
                                    {2, 0.15, {20.2, 20.9, 21.7}}};
    for (const double griddens : {2.75, 3.75}) {
        SCOPED_TRACE(griddens);
        const Basis b = make_basis(shells);
        const Grid g = grid(b, 6, 6, griddens);
        const double h = 1.0 / griddens;
        for (std::size_t k = 0; k < 6; ++k) {
            const double q = g.limits[k] * griddens;
            EXPECT_NEAR(q, std::round(q), 1e-9) << "limit " << k;
        }
        for (std::size_t a = 0; a < 3; ++a) {
            EXPECT_NEAR(g.limits[2 * a], -h, 1e-12);
            // The last point stands one spacing inside the upper limit.
            EXPECT_EQ(g.npw[a], std::int32_t(std::lround((g.limits[2 * a + 1] - g.limits[2 * a]) * griddens)));
        }
        EXPECT_EQ(g.ranges1, g.ranges2);
        for (std::size_t i = 0; i < shells.size(); ++i)
            for (std::size_t a = 0; a < 3; ++a) {
                const std::int32_t low = g.ranges1[6 * i + 2 * a];
                const std::int32_t high = g.ranges1[6 * i + 2 * a + 1];
                EXPECT_GE(low, 1);
                EXPECT_LE(high, g.npw[a]);
                const double x = shells[i].centre[a];
                EXPECT_LE(g.limits[2 * a] + (low - 1) * h, x - g.e1[i]);
                EXPECT_GE(g.limits[2 * a] + (high - 1) * h, x + g.e1[i] - 2 * h);
            }
    }
}

TEST(FtcGrids, LargestPairExtent)
{
    // Extents 3.84/2 (s, exponent 4) and 4.21/3 (d, exponent 9), 5 bohr
    // apart; a lone shell counts with itself.
    const Basis pair = make_basis({{1, 4.0, {0.0, 0.0, 0.0}}, {4, 9.0, {3.0, 4.0, 0.0}}});
    const Grid g = grid(pair, 6, 6, 3.75);
    double pld = -1.0;
    zam::max_pair_extent(pair.ncs, pair.basdat, pair.inx, g.e1, pld);
    EXPECT_NEAR(pld, 5.0 + 1.92 + 4.21 / 3.0, 1e-12);

    const Basis lone = make_basis({{1, 4.0, {1.0, 2.0, 3.0}}});
    const Grid gl = grid(lone, 6, 6, 3.75);
    zam::max_pair_extent(lone.ncs, lone.basdat, lone.inx, gl.e1, pld);
    EXPECT_NEAR(pld, 3.84, 1e-12);
    zam::max_pair_extent(0, lone.basdat, lone.inx, gl.e1, pld);
    EXPECT_EQ(pld, 0.0);
}

bool smooth(std::int32_t n)
{
    for (const std::int32_t p : {2, 3, 5})
        while (n % p == 0)
            n /= p;
    return n == 1;
}

TEST(FtcGrids, PaddedDimensions)
{
    // m0 = trunc(PLDmax g) + 1 = 31 at one point per bohr: 40 + 31 becomes
    // 72 (margin 32), 43 + 31 = 74 is searched on to 80.
    std::int32_t nx = 0, ny = 0, nz = 0;
    double lx = 0.0, ly = 0.0, lz = 0.0;
    zam::ftc_fft_dims(40, 43, 39, nx, ny, nz, 30.5, 1.0, 39.0, 42.0, 38.0, lx, ly, lz);
    EXPECT_EQ(nx, 72);
    EXPECT_EQ(ny, 80);
    EXPECT_EQ(nz, 72);
    EXPECT_DOUBLE_EQ(lx, 39.0 + 32.0);
    EXPECT_DOUBLE_EQ(ly, 42.0 + 37.0);
    EXPECT_DOUBLE_EQ(lz, 38.0 + 33.0);

    // Against a brute-force search: the smallest even 5-smooth count at
    // least npw + m0, at the grid densities the program uses.
    for (const double g : {2.75, 3.75})
        for (std::int32_t npw = 1; npw <= 300; npw += 7) {
            const double pld = 0.37 * npw;
            const std::int32_t m0 = std::int32_t(pld * g) + 1;
            std::int32_t expected = npw + m0;
            while (expected % 2 != 0 || !smooth(expected))
                ++expected;
            zam::ftc_fft_dims(npw, npw, npw, nx, ny, nz, pld, g, 1.0, 1.0, 1.0, lx, ly, lz);
            EXPECT_EQ(nx, expected) << "npw " << npw << " g " << g;
            EXPECT_NEAR(lx, 1.0 + (expected - npw) / g, 1e-12);
        }
}

using FtcGridsDeath = testing::Test;

TEST(FtcGridsDeath, RefusesRangeRowsOutsideTheTable)
{
    const Basis b = make_basis({{1, 1.0, {0.0, 0.0, 0.0}}});
    for (const auto& rows : {std::array<std::int32_t, 2>{0, 6}, {9, 6}, {6, 9}, {6, -1}}) {
        const std::int32_t bad = rows[0] == 6 ? rows[1] : rows[0];
        EXPECT_FATAL(grid(b, rows[0], rows[1], 3.75), 1, "sharp_grid_ranges", "FTC range row outside 1..8", bad, 0);
    }
}

} // namespace
