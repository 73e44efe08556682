// Basis functions on grid points: derivatives against finite differences,
// the special points and cut-offs, and the real test of order and
// normalisation: the grid overlap sum_p w phi_mu phi_nu of molecules set up
// by the program equals the one-electron overlap matrix of the integral
// code.
#include "basis/shells.hpp"
#include "core/lanes.hpp"
#include "core/fatal_matcher.hpp"
#include "dft/aovalues.hpp"
#include "dft/exp_lanes.hpp"
#include "dft/xcbatch.hpp"
#include "dft_molecules.hpp"
#include "grid_tables.hpp"
#include "hand_basis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dfttest::HandBasis;
using dfttest::HandShell;

class AOValues : public ::testing::Test {
protected:
    void SetUp() override { zam::allocmem(200000); }
    void TearDown() override { zam::freework(); }
};

// Every evaluator at the given points; the dense arrays start cleared.
struct Evaluation {
    std::vector<double> v, g, h, t3;
};
Evaluation der3(const HandBasis& b, const std::vector<double>& atoms, const std::vector<double>& points, double t)
{
    const std::int32_t npts = std::int32_t(points.size() / 3);
    const std::size_t n = std::size_t(npts) * std::size_t(b.ncf);
    Evaluation e{std::vector<double>(n), std::vector<double>(3 * n), std::vector<double>(6 * n),
                 std::vector<double>(10 * n)};
    zam::AODer3(npts, b.ncs, b.ncf, points, atoms, b.factors, b.basdat, b.inx, t, b.amin, e.v, e.g, e.h, e.t3);
    return e;
}

// Components of the stored second and third derivatives by axes.
int second_index(int a, int b)
{
    static constexpr int idx[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
    return idx[a][b];
}
int third_index(int a, int b, int c)
{
    int n[3] = {0, 0, 0};
    ++n[a], ++n[b], ++n[c];
    static constexpr int table[4][4][4] = {}; // filled below by search
    (void)table;
    static constexpr int comps[10][3] = {{3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0}, {2, 0, 1},
                                         {1, 1, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {0, 0, 3}};
    for (int k = 0; k < 10; ++k)
        if (comps[k][0] == n[0] && comps[k][1] == n[1] && comps[k][2] == n[2])
            return k;
    return -1;
}

// Richardson-extrapolated central difference along `axis` of a quantity.
template <class F>
double derivative(F&& f, const std::vector<double>& point, int axis, double h)
{
    const auto central = [&](double step) {
        std::vector<double> plus = point, minus = point;
        plus[std::size_t(axis)] += step;
        minus[std::size_t(axis)] -= step;
        return (f(plus) - f(minus)) / (2.0 * step);
    };
    return (4.0 * central(0.5 * h) - central(h)) / 3.0;
}

const std::vector<HandShell> every_type = {
    {1, 1, {3.1, 0.9, 0.35}, {{0.3, 0.5, 0.4}}},
    {2, 2, {2.2, 0.6}, {{0.6, 0.5}}},
    {3, 1, {1.7, 0.45}, {{0.4, 0.7}, {0.5, 0.6}}},
    {4, 2, {1.3, 0.5}, {{0.7, 0.4}}},
    {5, 1, {1.1, 0.4}, {{0.6, 0.5}, {0.2, 0.9}}}, // general d: word 4 = 1
    {6, 2, {0.9}, {{1.0}}},
    {7, 1, {0.8, 0.3}, {{0.5, 0.6}}},
};
const std::vector<double> two_atoms = {0.1, -0.2, 0.3, -0.8, 0.5, -0.4};

TEST_F(AOValues, DerivativesUpToThirdOrderAgreeWithFiniteDifferences)
{
    const HandBasis b = dfttest::hand_basis(every_type);
    ASSERT_EQ(b.ncf, 1 + 3 + 4 + 5 + 12 + 7 + 10);
    const double t = 60.0;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    for (int trial = 0; trial < 6; ++trial) {
        const std::vector<double> p = {u(rng), u(rng), u(rng)};
        const Evaluation e = der3(b, two_atoms, p, t);
        double scale[4] = {0.0, 0.0, 0.0, 0.0};
        for (double x : e.v)
            scale[0] = std::max(scale[0], std::abs(x));
        for (double x : e.g)
            scale[1] = std::max(scale[1], std::abs(x));
        for (double x : e.h)
            scale[2] = std::max(scale[2], std::abs(x));
        for (double x : e.t3)
            scale[3] = std::max(scale[3], std::abs(x));
        const auto close = [&](double numeric, double analytic, int order) {
            return std::abs(numeric - analytic) <= 1e-8 * std::max(std::abs(analytic), 1e-2 * scale[order]);
        };
        for (std::int32_t k = 0; k < b.ncf; ++k)
            for (int a = 0; a < 3; ++a) {
                const double dv = derivative([&](const std::vector<double>& q) { return der3(b, two_atoms, q, t).v[k]; },
                                             p, a, 1e-3);
                EXPECT_TRUE(close(dv, e.g[3 * k + a], 1)) << "function " << k << " d/d" << a;
                for (int c = 0; c < 3; ++c) {
                    const double dg = derivative(
                        [&](const std::vector<double>& q) { return der3(b, two_atoms, q, t).g[3 * k + c]; }, p, a, 1e-3);
                    EXPECT_TRUE(close(dg, e.h[6 * k + second_index(a, c)], 2)) << "function " << k;
                    for (int d = c; d < 3; ++d) {
                        const double dh = derivative(
                            [&](const std::vector<double>& q) {
                                return der3(b, two_atoms, q, t).h[6 * k + second_index(c, d)];
                            },
                            p, a, 1e-3);
                        EXPECT_TRUE(close(dh, e.t3[10 * k + third_index(a, c, d)], 3)) << "function " << k;
                    }
                }
            }
    }
}

TEST_F(AOValues, LowerOrderEvaluatorsGiveTheSameNumbers)
{
    const HandBasis b = dfttest::hand_basis(every_type);
    const std::vector<double> points = {0.3, 0.2, -0.1, 1.0, -1.2, 0.4, -0.8, 0.5, -0.4, 2.0, 2.0, 2.0};
    const Evaluation e = der3(b, two_atoms, points, 60.0);
    const std::size_t n = e.v.size();
    std::vector<double> v(n), g(3 * n), h(6 * n);
    zam::AOVal(4, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 60.0, b.amin, v);
    for (std::size_t k = 0; k < n; ++k)
        EXPECT_NEAR(v[k], e.v[k], 1e-15);
    std::fill(v.begin(), v.end(), 0.0);
    zam::AOGrad(4, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 60.0, b.amin, v, g);
    for (std::size_t k = 0; k < 3 * n; ++k)
        EXPECT_NEAR(g[k], e.g[k], 1e-14);
    // The gradient in blocks is the interleaved one, bit for bit, and
    // leaves what it does not reach as it was.
    std::vector<double> vb(n, 0.0), gb(3 * n, 0.0);
    zam::AOGradBlocks(4, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 60.0, b.amin, vb, gb);
    EXPECT_EQ(vb, v);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(gb[k + c * n], g[3 * k + c]) << k << " " << c;
    std::fill(v.begin(), v.end(), 0.0);
    std::fill(g.begin(), g.end(), 0.0);
    zam::AODer2(4, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 60.0, b.amin, v, g, h);
    for (std::size_t k = 0; k < 6 * n; ++k)
        EXPECT_NEAR(h[k], e.h[k], 1e-14);
}

// The evaluators take the points in groups of two or four: each point's
// numbers are its own whatever its partners, the last group of a batch
// included, and a point out of reach keeps what its entries held.
TEST_F(AOValues, PointsOfABatchGiveTheirOwnValuesInEveryPosition)
{
    const HandBasis b = dfttest::hand_basis(every_type);
    const std::vector<double> points = {0.3, 0.2, -0.1, 1.0, -1.2, 0.4, 30.0, 30.0, 30.0, -0.8, 0.5, -0.4, 2.0, 2.0, 2.0};
    const std::size_t ncf = std::size_t(b.ncf);
    for (const std::int32_t npts : {1, 2, 3, 5}) {
        const std::size_t n = std::size_t(npts) * ncf;
        std::vector<double> v(n, 7.0), g(3 * n, 7.0);
        zam::AOGrad(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 30.0, b.amin, v, g);
        for (std::int32_t p = 0; p < npts; ++p) {
            std::vector<double> one_v(ncf, 7.0), one_g(3 * ncf, 7.0);
            const std::span<const double> point(points.data() + 3 * std::size_t(p), 3);
            zam::AOGrad(1, b.ncs, b.ncf, point, two_atoms, b.factors, b.basdat, b.inx, 30.0, b.amin, one_v, one_g);
            for (std::size_t k = 0; k < ncf; ++k) {
                EXPECT_EQ(v[std::size_t(p) * ncf + k], one_v[k]) << npts << " points, point " << p << ", function " << k;
                for (std::size_t c = 0; c < 3; ++c)
                    EXPECT_EQ(g[3 * (std::size_t(p) * ncf + k) + c], one_g[3 * k + c]) << npts << " " << p << " " << k;
            }
            if (p == 2) { // 30 bohr along each axis is beyond every shell's reach
                EXPECT_TRUE(std::all_of(one_v.begin(), one_v.end(), [](double x) { return x == 7.0; }));
            }
        }
        // Asked to, the evaluators write what they do not reach as zeros:
        // the same arrays as on cleared ones, whatever the arrays held.
        std::vector<double> cleared_v(n, 0.0), cleared_g(3 * n, 0.0), filled_v(n, 7.0), filled_g(3 * n, 7.0);
        zam::AOGradBlocks(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 30.0, b.amin, cleared_v,
                          cleared_g);
        zam::AOGradBlocks(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 30.0, b.amin, filled_v,
                          filled_g, true);
        EXPECT_EQ(filled_v, cleared_v) << npts << " points";
        EXPECT_EQ(filled_g, cleared_g) << npts << " points";
        std::fill(filled_v.begin(), filled_v.end(), -7.0);
        zam::AOVal(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 30.0, b.amin, filled_v, true);
        EXPECT_EQ(filled_v, cleared_v) << npts << " points";
    }
}

// The values and gradients have a four-lane copy for machines with wide
// vectors; it must give every entry of the two-lane code bit for bit,
// listed flags and the entries it leaves alone included. Every shell type
// with sp and general contraction, on batches of 1 to 9 points taken from
// a pool that mixes points near the atoms, out beyond the listing reach and
// the exponent cut-off of some shells, and beyond every shell, so that the
// groups of four hold reached and unreached points in every arrangement
// and the last group is cut short at each length. The arrays carry a
// marked tail after the batch, and the cut-off above the exponential's
// range takes the library's exponential on both copies.
TEST_F(AOValues, FourLaneCopyGivesTheBitsOfTheTwoLaneCode)
{
    if (!zam::lanes::wide())
        GTEST_SKIP() << "this machine has no four-lane copy";
    std::vector<HandShell> shells = every_type;
    shells.push_back({2, 2, {5.0, 1.2, 0.25}, {{0.3, 0.6, 0.2}, {0.1, -0.4, 0.8}}}); // general p
    shells.push_back({1, 2, {40.0, 8.0}, {{0.4, 0.7}}}); // tight: out of reach of most points
    const HandBasis b = dfttest::hand_basis(shells);
    std::mt19937 rng(11);
    std::normal_distribution<double> normal;
    std::vector<double> pool;
    for (int i = 0; i < 24; ++i) {
        const double scale = i % 3 == 0 ? 0.4 : i % 3 == 1 ? 1.5 : 4.5;
        const double* atom = two_atoms.data() + 3 * std::size_t(i % 2);
        for (int c = 0; c < 3; ++c)
            pool.push_back(atom[c] + scale * normal(rng));
        if (i % 7 == 3)
            pool.insert(pool.end(), {30.0, -30.0, 30.0});
    }
    const std::size_t ncf = std::size_t(b.ncf), slack = 5;
    const std::int32_t pool_points = std::int32_t(pool.size() / 3);
    std::vector<double> reach(std::size_t(b.ncs)), reach_lda(std::size_t(b.ncs));
    constexpr double mark = -3.25;
    enum class Call { val, val_clear, val_listed, val_listed_reach, grad, blocks, blocks_clear, grad_listed,
                      grad_listed_reach };
    struct Result {
        std::vector<double> v, g;
        std::vector<unsigned char> listed;
    };
    const auto run = [&](Call call, std::int32_t npts, std::span<const double> points, double t, double threshold) {
        const std::size_t n = std::size_t(npts) * ncf;
        Result r{std::vector<double>(n + slack, mark), std::vector<double>(3 * n + slack, mark),
                 std::vector<unsigned char>(n + slack, 7)};
        const std::span<double> v(r.v.data(), n), g(r.g.data(), 3 * n);
        const std::span<unsigned char> listed(r.listed.data(), n);
        const auto& f = b.factors;
        switch (call) {
        case Call::val:
        case Call::val_clear:
            zam::AOVal(npts, b.ncs, b.ncf, points, two_atoms, f, b.basdat, b.inx, t, b.amin, v, call == Call::val_clear);
            break;
        case Call::val_listed:
        case Call::val_listed_reach:
            zam::AOValListed(npts, b.ncs, b.ncf, points, two_atoms, f, b.basdat, b.inx, t, b.amin, v, threshold, listed,
                             call == Call::val_listed_reach ? std::span<const double>(reach_lda) : std::span<const double>());
            break;
        case Call::grad:
            zam::AOGrad(npts, b.ncs, b.ncf, points, two_atoms, f, b.basdat, b.inx, t, b.amin, v, g);
            break;
        case Call::blocks:
        case Call::blocks_clear:
            zam::AOGradBlocks(npts, b.ncs, b.ncf, points, two_atoms, f, b.basdat, b.inx, t, b.amin, v, g,
                              call == Call::blocks_clear);
            break;
        case Call::grad_listed:
        case Call::grad_listed_reach:
            zam::AOGradListed(npts, b.ncs, b.ncf, points, two_atoms, f, b.basdat, b.inx, t, b.amin, v, g, threshold,
                              listed,
                              call == Call::grad_listed_reach ? std::span<const double>(reach) : std::span<const double>());
            break;
        }
        return r;
    };
    const auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    std::size_t written = 0, passed_over = 0;
    for (const double t : {12.0, 30.0, 800.0}) {
        const double threshold = 1e-4;
        zam::listing_reach(b.ncs, b.basdat, b.inx, b.factors, t, b.amin, threshold, true, reach);
        zam::listing_reach(b.ncs, b.basdat, b.inx, b.factors, t, b.amin, threshold, false, reach_lda);
        for (const Call call : {Call::val, Call::val_clear, Call::val_listed, Call::val_listed_reach, Call::grad,
                                Call::blocks, Call::blocks_clear, Call::grad_listed, Call::grad_listed_reach})
            for (std::int32_t npts = 1; npts <= 9; ++npts)
                for (std::int32_t first = 0; first + npts <= pool_points; first += 5) {
                    SCOPED_TRACE(testing::Message() << "cut-off " << t << ", call " << int(call) << ", " << npts
                                                    << " points from " << first);
                    const std::span<const double> points(pool.data() + 3 * std::size_t(first), 3 * std::size_t(npts));
                    const Result wide = run(call, npts, points, t, threshold);
                    Result portable;
                    {
                        const zam::lanes::PortableOnly only;
                        portable = run(call, npts, points, t, threshold);
                    }
                    EXPECT_TRUE(same_bits(wide.v, portable.v));
                    EXPECT_TRUE(same_bits(wide.g, portable.g));
                    EXPECT_EQ(wide.listed, portable.listed);
                    for (std::size_t k = 0; k + slack < portable.v.size(); ++k)
                        (portable.v[k] == mark ? passed_over : written) += 1;
                }
    }
    // Not vacuous: both copies wrote entries and passed others over.
    EXPECT_GT(written, 0u);
    EXPECT_GT(passed_over, 0u);
}

// Two layouts of a batch alike to the last bit.
void expect_same_layout(const zam::DenseFunctions& made, const zam::DenseFunctions& expected)
{
    EXPECT_EQ(made.f.mu, expected.f.mu);
    EXPECT_EQ(made.f.row, expected.f.row);
    EXPECT_EQ(made.rows, expected.rows);
    EXPECT_EQ(made.gga, expected.gga);
    EXPECT_EQ(made.pays, expected.pays);
    EXPECT_EQ(made.phi, expected.phi);
    EXPECT_EQ(made.grad, expected.grad);
    EXPECT_EQ(made.listed, expected.listed);
    EXPECT_EQ(made.length, expected.length);
}

// The listing the evaluators make with the values is the layout's own test
// of the stored values: the same layout, maxima and lengths bit for bit as
// from testing the entries after evaluation, for thresholds that keep
// everything, some entries and nothing, at points near, between and beyond
// the shells (odd and even batches: the last point of an odd one shares its
// lanes), whatever the listing buffer held before.
TEST_F(AOValues, ListingMadeWithTheValuesGivesTheLayoutOfTheTestedValues)
{
    const HandBasis b = dfttest::hand_basis(every_type);
    const std::vector<double> points = {0.3,  0.2, -0.1, 1.0, -1.2, 0.4, 30.0, 30.0, 30.0, -0.8, 0.5,
                                        -0.4, 2.0, 2.0,  2.0, 4.5,  0.0, -3.0, 0.1,  -0.2, 0.3};
    const std::size_t ncf = std::size_t(b.ncf);
    for (const double threshold : {0.0, 1e-6, 1e-3, 0.2, 1e3})
        for (const bool gga : {false, true})
            for (const std::int32_t npts : {1, 2, 5, 7}) {
                SCOPED_TRACE(testing::Message() << "threshold " << threshold << (gga ? " GGA " : " LDA ") << npts
                                                << " points");
                const std::size_t n = std::size_t(npts) * ncf;
                std::vector<double> v(n), g(gga ? 3 * n : 0), v_l(n, 7.0), g_l(gga ? 3 * n : 0, 7.0);
                std::vector<double> m(static_cast<std::size_t>(npts)), m_l(static_cast<std::size_t>(npts));
                std::vector<unsigned char> listed(n, 7);
                if (gga) {
                    zam::AOGradBlocks(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 30.0,
                                      b.amin, v, g, true);
                    zam::AOGradListed(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 30.0,
                                      b.amin, v_l, g_l, threshold, listed);
                } else {
                    zam::AOVal(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 30.0, b.amin, v,
                               true);
                    zam::AOValListed(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, 30.0,
                                     b.amin, v_l, threshold, listed);
                }
                EXPECT_EQ(v_l, v);
                EXPECT_EQ(g_l, g);
                for (std::size_t k = 0; k < n; ++k) {
                    bool kept = std::abs(v[k]) > threshold;
                    for (std::size_t c = 0; gga && c < 3; ++c)
                        kept = kept || std::abs(g[k + c * n]) > threshold;
                    EXPECT_EQ(int(listed[k]), kept ? 1 : 0) << "entry " << k;
                }
                zam::DenseFunctions tested, made;
                zam::dense_functions(npts, b.ncf, threshold, v, g, m, tested);
                zam::dense_functions(npts, b.ncf, listed, v_l, g_l, m_l, made);
                expect_same_layout(made, tested);
                EXPECT_EQ(m_l, m);
            }
}

// The listing reach is a bound, not an estimate: at points beyond it in
// every direction (just beyond, and further out) the full evaluators give
// each of the shell's functions |V| and, for a gradient reach, every |G|
// within the threshold, for every shell type, general and sp contraction.
// It lies within the extent cut-off where the threshold lets it, and is
// infinite where nothing can be bounded (a threshold of zero).
TEST_F(AOValues, ListingReachBoundsEveryEntryBeyondIt)
{
    const HandBasis b = dfttest::hand_basis(every_type);
    const double t = 30.0;
    std::vector<double> reach(std::size_t(b.ncs));
    std::mt19937 rng(3);
    std::normal_distribution<double> normal;
    for (const double threshold : {1e-8, 3.2e-7, 1e-4, 1e-2})
        for (const bool gga : {false, true}) {
            zam::listing_reach(b.ncs, b.basdat, b.inx, b.factors, t, b.amin, threshold, gga, reach);
            for (std::int32_t s = 1; s <= b.ncs; ++s) {
                SCOPED_TRACE(testing::Message() << "threshold " << threshold << (gga ? " GGA" : " LDA") << " shell " << s);
                const double r2 = reach[std::size_t(s - 1)];
                ASSERT_TRUE(std::isfinite(r2));
                EXPECT_LT(r2 * b.amin[std::size_t(s - 1)], t);
                const double* centre = two_atoms.data() + 3 * std::size_t(b.inx.get(s, 2) - 1);
                std::vector<double> points;
                for (int i = 0; i < 64; ++i) {
                    double d[3] = {normal(rng), normal(rng), normal(rng)};
                    if (i < 6)
                        d[0] = d[1] = d[2] = 0.0, d[i / 2] = i % 2 ? -1.0 : 1.0; // along the axes
                    const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                    const double r = std::sqrt(r2) * (i % 4 == 0 ? 1.0 + 1e-9 : 1.0 + 0.02 * (i % 7));
                    for (int c = 0; c < 3; ++c)
                        points.push_back(centre[c] + r * d[c] / norm);
                }
                const std::int32_t npts = std::int32_t(points.size() / 3);
                const std::size_t n = std::size_t(npts) * std::size_t(b.ncf);
                std::vector<double> v(n), g(3 * n);
                zam::AOGradBlocks(npts, b.ncs, b.ncf, points, two_atoms, b.factors, b.basdat, b.inx, t, b.amin, v, g,
                                  true);
                const std::int32_t first = b.inx.get(s, 11);
                const std::int64_t nf = zam::shell_functions(b.inx, s);
                double largest = 0.0;
                for (std::int32_t p = 0; p < npts; ++p)
                    for (std::int64_t k = first; k < first + nf; ++k) {
                        const std::size_t at = std::size_t(p) * std::size_t(b.ncf) + std::size_t(k);
                        largest = std::max(largest, std::abs(v[at]));
                        for (std::size_t c = 0; gga && c < 3; ++c)
                            largest = std::max(largest, std::abs(g[at + c * n]));
                    }
                EXPECT_LE(largest, threshold);
                // Not vacuous: the shell's entries are not all far below it.
                EXPECT_GT(largest, 1e-4 * threshold);
            }
        }
    zam::listing_reach(b.ncs, b.basdat, b.inx, b.factors, t, b.amin, 0.0, true, reach);
    for (const double r2 : reach)
        EXPECT_EQ(r2, std::numeric_limits<double>::infinity());
}

// With the reach the evaluators leave out shells that could list nothing,
// at single points and for whole batches beyond it, and change nothing that
// is listed: the listing, the layout, the maxima and lengths are bit for
// bit those without it, every listed value and gradient keeps its bits, and
// an entry left out is a zero. The points lie near, between and far from
// the shells, and in a cluster far from one atom.
TEST_F(AOValues, ListingReachLeavesTheListingAndTheLayoutAsTheyWere)
{
    const HandBasis b = dfttest::hand_basis(every_type);
    const std::vector<double> points = {0.3,  0.2,  -0.1, 1.0,  -1.2, 0.4,  30.0, 30.0, 30.0, -0.8, 0.5,
                                        -0.4, 2.0,  2.0,  2.0,  4.5,  0.0,  -3.0, 0.1,  -0.2, 0.3,  5.0,
                                        -4.0, 1.0,  5.1,  -4.1, 1.05, 4.95, -3.9, 1.1,  6.0,  1.0,  -0.5};
    const std::vector<double> cluster = {3.1, 2.9, 3.0, 3.2, 3.0, 2.9, 2.95, 3.05, 3.1};
    const std::size_t ncf = std::size_t(b.ncf);
    std::vector<double> reach(std::size_t(b.ncs));
    std::size_t left_out = 0;
    for (const double threshold : {1e-7, 1e-3, 0.2})
        for (const bool gga : {false, true})
            for (const auto* where : {&points, &cluster})
                for (const std::int32_t npts : {1, 2, 3, 11}) {
                    if (std::size_t(3 * npts) > where->size())
                        continue;
                    SCOPED_TRACE(testing::Message() << "threshold " << threshold << (gga ? " GGA " : " LDA ")
                                                    << npts << " points" << (where == &cluster ? " clustered" : ""));
                    zam::listing_reach(b.ncs, b.basdat, b.inx, b.factors, 30.0, b.amin, threshold, gga, reach);
                    const std::size_t n = std::size_t(npts) * ncf;
                    std::vector<double> v(n, 7.0), g(gga ? 3 * n : 0, 7.0), v_r(n, 7.0), g_r(gga ? 3 * n : 0, 7.0);
                    std::vector<unsigned char> listed(n, 7), listed_r(n, 7);
                    if (gga) {
                        zam::AOGradListed(npts, b.ncs, b.ncf, *where, two_atoms, b.factors, b.basdat, b.inx, 30.0,
                                          b.amin, v, g, threshold, listed);
                        zam::AOGradListed(npts, b.ncs, b.ncf, *where, two_atoms, b.factors, b.basdat, b.inx, 30.0,
                                          b.amin, v_r, g_r, threshold, listed_r, reach);
                    } else {
                        zam::AOValListed(npts, b.ncs, b.ncf, *where, two_atoms, b.factors, b.basdat, b.inx, 30.0,
                                         b.amin, v, threshold, listed);
                        zam::AOValListed(npts, b.ncs, b.ncf, *where, two_atoms, b.factors, b.basdat, b.inx, 30.0,
                                         b.amin, v_r, threshold, listed_r, reach);
                    }
                    ASSERT_EQ(listed_r, listed);
                    for (std::size_t k = 0; k < n; ++k) {
                        const bool same = std::memcmp(&v_r[k], &v[k], sizeof(double)) == 0;
                        bool zero = v_r[k] == 0.0;
                        for (std::size_t c = 0; gga && c < 3; ++c) {
                            EXPECT_TRUE(same ? g_r[k + c * n] == g[k + c * n] : g_r[k + c * n] == 0.0);
                            zero = zero && g_r[k + c * n] == 0.0;
                        }
                        if (listed[k] != 0)
                            EXPECT_TRUE(same) << "listed entry " << k;
                        else
                            EXPECT_TRUE(same || zero) << "entry " << k;
                        left_out += same ? 0 : 1;
                    }
                    std::vector<double> m(static_cast<std::size_t>(npts)), m_r(static_cast<std::size_t>(npts));
                    zam::DenseFunctions plain, bounded;
                    zam::dense_functions(npts, b.ncf, listed, v, g, m, plain);
                    zam::dense_functions(npts, b.ncf, listed_r, v_r, g_r, m_r, bounded);
                    expect_same_layout(bounded, plain);
                    EXPECT_EQ(m_r, m);
                }
    // The reach did leave entries out.
    EXPECT_GT(left_out, 0u);
}

// The radial factors' exponential on two lanes against the library's over
// the whole range it serves (and beyond the cut-offs the evaluators use):
// never more than one unit in the last place apart, and exact where e^x is
// exactly representable.
TEST(ExpLanes, WithinOneUnitInTheLastPlaceOfTheLibrary)
{
    std::mt19937_64 rng(5);
    const auto ulps = [](double a, double b) {
        std::int64_t x = 0, y = 0;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return std::abs(x - y);
    };
    for (const auto& [lo, hi] : {std::pair{-708.0, 708.0}, std::pair{-40.0, 0.0}, std::pair{-1e-3, 1e-3}}) {
        std::uniform_real_distribution<double> u(lo, hi);
        std::int64_t worst = 0;
        double at = 0.0;
        for (int i = 0; i < 200000; ++i) {
            const zam::lanes::D2 x = {u(rng), u(rng)};
            const zam::lanes::D2 e = zam::exp_lanes(x);
            for (int lane = 0; lane < 2; ++lane)
                if (const std::int64_t d = ulps(e[lane], std::exp(x[lane])); d > worst)
                    worst = d, at = x[lane];
        }
        EXPECT_LE(worst, 1) << "worst at " << at << " in [" << lo << ", " << hi << "]";
    }
    const zam::lanes::D2 exact = zam::exp_lanes(zam::lanes::D2{0.0, -0.0});
    EXPECT_EQ(exact[0], 1.0);
    EXPECT_EQ(exact[1], 1.0);
    const zam::lanes::D2 ends = zam::exp_lanes(zam::lanes::D2{zam::exp_lanes_lowest, -zam::exp_lanes_lowest});
    EXPECT_LE(ulps(ends[0], std::exp(zam::exp_lanes_lowest)), 1);
    EXPECT_LE(ulps(ends[1], std::exp(-zam::exp_lanes_lowest)), 1);
}

TEST_F(AOValues, SphericalDAlongZAndValuesAtTheCentre)
{
    const HandBasis b = dfttest::hand_basis({{4, 1, {0.8}, {{1.3}}}, {1, 1, {2.0, 0.5}, {{0.4, 0.7}}},
                                             {2, 1, {0.7}, {{0.9}}}, {7, 1, {0.6}, {{1.1}}}});
    const std::vector<double> atom = {0.2, 0.3, -0.5};
    const double n08 = std::pow(2.0 * 0.8 / std::numbers::pi, 0.75);
    const Evaluation along_z = der3(b, atom, {0.2, 0.3, 0.5}, 60.0);
    EXPECT_NEAR(along_z.v[0], 0.5773502691896258 * n08 * 1.3 * std::exp(-0.8), 1e-15);

    const Evaluation centre = der3(b, atom, atom, 60.0);
    const double s_value = std::pow(4.0 / std::numbers::pi, 0.75) * 0.4 + std::pow(1.0 / std::numbers::pi, 0.75) * 0.7;
    EXPECT_NEAR(centre.v[5], s_value, 1e-15);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(centre.g[3 * 5 + c], 0.0); // s: no first derivative at its centre
    for (int k : {0, 1, 2, 3, 4, 6, 7, 8})
        EXPECT_EQ(centre.v[std::size_t(k)], 0.0) << k; // d and p vanish
    for (int k = 9; k < 19; ++k)
        EXPECT_EQ(centre.v[std::size_t(k)], 0.0) << k; // f vanishes
    const double r_p = std::pow(1.4 / std::numbers::pi, 0.75) * 0.9;
    EXPECT_NEAR(centre.g[3 * 6 + 0], r_p, 1e-15); // d(R x)/dx = R
    EXPECT_EQ(centre.g[3 * 6 + 1], 0.0);
    EXPECT_EQ(centre.g[3 * 6 + 2], 0.0);
}

TEST_F(AOValues, ExponentCutOffIsInclusiveForShellsAndPrimitives)
{
    // Shell of exponents 1 and 4 at a point of r^2 = 1.
    const HandBasis b = dfttest::hand_basis({{1, 1, {1.0, 4.0}, {{0.5, 0.25}}}});
    const std::vector<double> atom = {0.0, 0.0, 0.0}, point = {0.0, 1.0, 0.0};
    const double n1 = std::pow(2.0 / std::numbers::pi, 0.75), n4 = std::pow(8.0 / std::numbers::pi, 0.75);
    EXPECT_NEAR(der3(b, atom, point, 4.0).v[0], n1 * 0.5 * std::exp(-1.0) + n4 * 0.25 * std::exp(-4.0), 1e-16);
    EXPECT_NEAR(der3(b, atom, point, std::nextafter(4.0, 0.0)).v[0], n1 * 0.5 * std::exp(-1.0), 1e-16);
    EXPECT_NEAR(der3(b, atom, point, 1.0).v[0], n1 * 0.5 * std::exp(-1.0), 1e-16);
    // Beyond the smallest exponent's reach the shell is passed over: the
    // entries keep what they held.
    std::vector<double> v = {7.0}, g = {7.0, 7.0, 7.0};
    zam::AOGrad(1, b.ncs, b.ncf, point, atom, b.factors, b.basdat, b.inx, std::nextafter(1.0, 0.0), b.amin, v, g);
    EXPECT_EQ(v[0], 7.0);
    EXPECT_EQ(g[2], 7.0);
}

TEST_F(AOValues, SmallestExponentsAndPrimitiveFactors)
{
    const HandBasis b =
        dfttest::hand_basis({{1, 1, {100.0, 10.0, 0.5}, {{0.1, 0.2, 0.3}}}, {1, 1, {0.5, 100.0, 10.0}, {{0.1, 0.2, 0.3}}},
                             {2, 1, {3.0}, {{1.0}}}});
    EXPECT_EQ(b.amin, (std::vector<double>{0.5, 0.5, 3.0}));
    for (std::int32_t m = 1; m <= b.nsh; ++m)
        EXPECT_NEAR(b.factors[std::size_t(m - 1)], std::pow(2.0 * b.basdat.get(m, 1) / std::numbers::pi, 0.75),
                    1e-15 * b.factors[std::size_t(m - 1)]);
    std::vector<double> untouched = {-1.0};
    zam::minexps(0, b.basdat, b.inx, untouched);
    EXPECT_EQ(untouched[0], -1.0);
}

TEST_F(AOValues, GAndHigherShellsAreFatalUnderEachEvaluatorsLabel)
{
    const HandBasis b = dfttest::hand_basis({{1, 1, {1.0}, {{1.0}}}, {8, 1, {1.0}, {{1.0}}}});
    const std::vector<double> atom = {0.0, 0.0, 0.0}, point = {0.5, 0.0, 0.0};
    std::vector<double> v(16), g(48), h(96), t3(160);
    const char* message = "g-functions and above not yet coded in DFT";
    EXPECT_FATAL(zam::AOVal(1, b.ncs, b.ncf, point, atom, b.factors, b.basdat, b.inx, 30.0, b.amin, v), 1, "AOVal:",
                 message, 0, 0);
    EXPECT_FATAL(zam::AOGrad(1, b.ncs, b.ncf, point, atom, b.factors, b.basdat, b.inx, 30.0, b.amin, v, g), 1,
                 "AOGrad:", message, 0, 0);
    EXPECT_FATAL(zam::AODer2(1, b.ncs, b.ncf, point, atom, b.factors, b.basdat, b.inx, 30.0, b.amin, v, g, h), 1,
                 "AODer2:", message, 0, 0);
    EXPECT_FATAL(zam::AODer3(1, b.ncs, b.ncf, point, atom, b.factors, b.basdat, b.inx, 30.0, b.amin, v, g, h, t3), 1,
                 "AODer2:", message, 0, 0);
    // Arrays too short for the batch end the run instead of being overrun.
    std::vector<double> short_v(15);
    EXPECT_FATAL(zam::AOVal(1, b.ncs, b.ncf, point, atom, b.factors, b.basdat, b.inx, 30.0, b.amin, short_v), 1,
                 "AOVal:", "arrays shorter than the batch of points needs", 1, 16);
    // So do reach and exponent tables shorter than the shells.
    std::vector<double> reach(std::size_t(b.ncs)), short_reach(std::size_t(b.ncs - 1));
    const std::span<const double> short_amin(b.amin.data(), std::size_t(b.ncs - 1));
    EXPECT_FATAL(zam::listing_reach(b.ncs, b.basdat, b.inx, b.factors, 30.0, b.amin, 1e-4, true, short_reach), 1,
                 "listing_reach", "arrays shorter than the number of shells", b.ncs, b.ncs - 1);
    EXPECT_FATAL(zam::listing_reach(b.ncs, b.basdat, b.inx, b.factors, 30.0, short_amin, 1e-4, true, reach), 1,
                 "listing_reach", "arrays shorter than the number of shells", b.ncs, b.ncs);
}

// sum over the molecular grid of w phi_mu phi_nu against inton's overlap.
class GridOverlap : public dfttest::MoleculeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GridOverlap, EqualsTheOverlapMatrixOfTheIntegralCode)
{
    const std::string basis = GetParam();
    // cc-pVDZ (spherical d) is the library file of the SCF tests.
    const fs::path basdir = basis == "cc-pvdz" ? fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data" : ZAM_TEST_DATA;
    const dfttest::Molecule m = set_up(dfttest::water_geometry + "basis=" + basis + "\n", basdir);
    const std::vector<double> s = overlap(m);
    std::vector<double> factors(std::size_t(m.nsh)), amin(std::size_t(m.ncs));
    zam::primnorm(m.ncs, m.basdat, m.inx, factors);
    zam::minexps(m.ncs, m.basdat, m.inx, amin);

    dfttest::GridTables t(m.xyz, m.z);
    std::vector<double> grid_s(s.size(), 0.0);
    constexpr std::int32_t batch = 128;
    std::vector<double> v(std::size_t(batch) * std::size_t(m.ncf));
    const double cut = -std::log(1e-17);
    for (std::int32_t atom = 1; atom <= m.natoms; ++atom) {
        std::int32_t nang = 7;
        const std::int32_t npts = t.grid(atom, 150, nang, 1.0, 0);
        for (std::int32_t first = 0; first < npts; first += batch) {
            const std::int32_t n = std::min(batch, npts - first);
            std::fill(v.begin(), v.end(), 0.0);
            zam::AOVal(n, m.ncs, m.ncf, std::span<const double>(t.points).subspan(3 * std::size_t(first)), m.xyz,
                       factors, m.basdat, m.inx, cut, amin, v);
            for (std::int32_t p = 0; p < n; ++p) {
                const double w = t.weights[std::size_t(first + p)];
                const double* phi = &v[std::size_t(p) * std::size_t(m.ncf)];
                std::size_t ij = 0;
                for (std::int32_t i = 0; i < m.ncf; ++i) {
                    const double wi = w * phi[i];
                    for (std::int32_t j = 0; j <= i; ++j)
                        grid_s[ij++] += wi * phi[j];
                }
            }
        }
    }
    double worst = 0.0;
    for (std::size_t k = 0; k < s.size(); ++k)
        worst = std::max(worst, std::abs(grid_s[k] - s[k]));
    EXPECT_LT(worst, 1e-6);
    // The diagonal is the norm of each function: a wrong factor or order
    // of components shows there first.
    for (std::int32_t i = 1; i <= m.ncf; ++i)
        EXPECT_NEAR(grid_s[std::size_t(i) * (i + 1) / 2 - 1], s[std::size_t(i) * (i + 1) / 2 - 1], 1e-6) << i;
}

INSTANTIATE_TEST_SUITE_P(Bases, GridOverlap, ::testing::Values("6-31g*", "cc-pvdz", "mixf"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             std::replace(name.begin(), name.end(), '*', 's');
                             return name;
                         });

} // namespace
