// Quadrature-weight derivatives of the XC Hessian: the first and second
// derivatives of W = w P_c/Z with the point held fixed against central
// differences of the partition factor that the grid builder itself applies
// (beckewtp, a separate implementation of the cells), the two first-
// derivative routines against each other, and which entries are written.
#include "dft/hessian/wgtder.hpp"

#include "grid_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using dfttest::GridTables;

struct Molecule {
    std::string name;
    std::vector<double> xyz; // bohr
    std::vector<std::int32_t> z;
};

// Different elements throughout, so that every size adjustment is non-zero.
const std::vector<Molecule>& molecules()
{
    static const std::vector<Molecule> list{
        {"CO", {0.0, 0.0, 0.0, 0.3, -0.2, 2.13}, {6, 8}},
        {"HNO", {0.0, 0.0, 0.0, 1.9, 0.4, -0.3, -0.9, 1.7, 0.5}, {1, 7, 8}},
        {"CHNOF",
         {0.0, 0.0, 0.0, 2.05, 0.1, 0.2, -0.7, 1.9, -0.4, -0.8, -1.2, 1.6, -0.5, -1.0, -2.3},
         {6, 1, 7, 8, 9}},
    };
    return list;
}

// Test points: a few on every bond, where the cells of two atoms meet and
// the weights move most, and a few off the bonds.
std::vector<double> test_points(const Molecule& m)
{
    const std::size_t n = m.z.size();
    std::vector<double> p;
    const double fractions[] = {0.35, 0.5, 0.62};
    const double offset[3] = {0.13, -0.21, 0.17};
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            for (double f : fractions)
                for (std::size_t c = 0; c < 3; ++c)
                    p.push_back(m.xyz[3 * a + c] + f * (m.xyz[3 * b + c] - m.xyz[3 * a + c]) + f * offset[c]);
    const double extra[] = {0.4, 0.9, -1.1, -1.3, 0.2, 0.8, 1.6, -0.7, -0.3};
    p.insert(p.end(), std::begin(extra), std::end(extra));
    return p;
}

// W at every point for the atoms at xyz; the pair tables follow the atoms.
std::vector<double> point_weights(const Molecule& m, const std::vector<double>& xyz, std::int32_t centre,
                                  const std::vector<double>& points, const std::vector<double>& w)
{
    GridTables t(xyz, m.z);
    std::vector<double> out(w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
        out[i] = w[i] * t.factor(centre, &points[3 * i]);
    return out;
}

struct Derivatives {
    std::vector<double> wg, wh;
};

// w: the radial-angular weights; the routines take the full weights W.
struct Batch {
    std::vector<double> points, w, e;
    std::vector<std::int32_t> kept;
};

Batch make_batch(const Molecule& m)
{
    Batch b;
    b.points = test_points(m);
    const std::size_t np = b.points.size() / 3;
    for (std::size_t i = 0; i < np; ++i) {
        b.w.push_back(0.3 + 0.05 * double(i % 7));
        b.e.push_back(-0.8 + 0.11 * double(i % 5));
        b.kept.push_back(std::int32_t(np - i)); // any order
    }
    return b;
}

Derivatives run_wgtder2(const Molecule& m, const Batch& b, std::int32_t centre, const std::vector<double>& W,
                        double fill = 0.0)
{
    const std::int32_t n = std::int32_t(m.z.size());
    GridTables t(m.xyz, m.z);
    const std::size_t np = b.w.size(), nn = std::size_t(n) * std::size_t(n);
    Derivatives d{std::vector<double>(3 * n * np, fill), std::vector<double>(9 * nn * np, fill)};
    std::vector<double> cell(static_cast<std::size_t>(n)), tt(nn), uu(nn), pv(3 * nn), pt(15 * nn);
    zam::wgtder2(std::int32_t(b.kept.size()), b.points, W, b.kept, centre, n, m.xyz, t.aij, t.rdist, cell, tt, uu,
                 pv, pt, b.e, d.wg, d.wh);
    return d;
}

std::vector<double> run_wgtder1(const Molecule& m, const Batch& b, std::int32_t centre, const std::vector<double>& W,
                                double fill = 0.0)
{
    const std::int32_t n = std::int32_t(m.z.size());
    GridTables t(m.xyz, m.z);
    const std::size_t np = b.w.size(), nn = std::size_t(n) * std::size_t(n);
    std::vector<double> wg(3 * n * np, fill);
    std::vector<double> dist(nn), cell(static_cast<std::size_t>(n)), tt(nn), mu(3 * nn);
    zam::wgtder1(std::int32_t(b.kept.size()), b.points, W, b.kept, centre, n, m.xyz, t.aij, t.rdist, dist, cell,
                 tt, mu, wg);
    return wg;
}

// Central differences of W with Richardson extrapolation (steps h, h/2).
std::vector<double> fd_first(const Molecule& m, const Batch& b, std::int32_t centre, std::size_t coord)
{
    const auto diff = [&](double h) {
        std::vector<double> plus = m.xyz, minus = m.xyz;
        plus[coord] += h;
        minus[coord] -= h;
        const auto wp = point_weights(m, plus, centre, b.points, b.w);
        const auto wm = point_weights(m, minus, centre, b.points, b.w);
        std::vector<double> d(wp.size());
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = (wp[i] - wm[i]) / (2.0 * h);
        return d;
    };
    const auto coarse = diff(2.0e-3), fine = diff(1.0e-3);
    std::vector<double> d(fine.size());
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = (4.0 * fine[i] - coarse[i]) / 3.0;
    return d;
}

std::vector<double> fd_second(const Molecule& m, const Batch& b, std::int32_t centre, std::size_t c1, std::size_t c2)
{
    const auto at = [&](double h1, double h2) {
        std::vector<double> x = m.xyz;
        x[c1] += h1;
        x[c2] += h2;
        return point_weights(m, x, centre, b.points, b.w);
    };
    const auto diff = [&](double h) {
        std::vector<double> d(b.w.size());
        const auto pp = at(h, h), pm = at(h, -h), mp = at(-h, h), mm = at(-h, -h);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = (pp[i] - pm[i] - mp[i] + mm[i]) / (4.0 * h * h);
        return d;
    };
    const auto coarse = diff(4.0e-3), fine = diff(2.0e-3);
    std::vector<double> d(fine.size());
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = (4.0 * fine[i] - coarse[i]) / 3.0;
    return d;
}

struct Case {
    std::size_t molecule;
    std::int32_t centre;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << molecules()[c.molecule].name << " centre " << c.centre;
}

class WeightDerivatives : public testing::TestWithParam<Case> {};

TEST_P(WeightDerivatives, FirstAndSecondMatchCentralDifferencesOfTheWeight)
{
    const Molecule& m = molecules()[GetParam().molecule];
    const std::int32_t centre = GetParam().centre;
    const std::size_t n = m.z.size(), n3 = 3 * n, np = test_points(m).size() / 3;
    const Batch b = make_batch(m);
    const std::vector<double> W = point_weights(m, m.xyz, centre, b.points, b.w);
    const Derivatives d = run_wgtder2(m, b, centre, W);
    const std::vector<double> wg1 = run_wgtder1(m, b, centre, W);

    // Per point, errors are measured against that point's largest entry.
    std::vector<double> scale_g(np, 0.0), scale_h(np, 0.0);
    double largest = 0.0;
    for (std::size_t i = 0; i < np; ++i) {
        for (std::size_t k = 0; k < n3; ++k)
            scale_g[i] = std::max(scale_g[i], std::abs(d.wg[n3 * i + k]));
        for (std::size_t k = 0; k < n3 * n3; ++k)
            scale_h[i] = std::max(scale_h[i], std::abs(d.wh[n3 * n3 * i + k] / b.e[i]));
        largest = std::max(largest, scale_g[i]);
    }
    ASSERT_GT(largest, 1.0e-2) << "the points must sit where the weights move";

    for (std::size_t a = 0; a < n; ++a) {
        if (std::int32_t(a + 1) == centre)
            continue;
        for (std::size_t c = 0; c < 3; ++c) {
            const auto fd = fd_first(m, b, centre, 3 * a + c);
            for (std::size_t i = 0; i < np; ++i) {
                const std::size_t at = n3 * i + 3 * a + c;
                EXPECT_NEAR(d.wg[at], fd[i], 1.0e-7 * scale_g[i] + 1.0e-13)
                    << m.name << " centre " << centre << " atom " << a + 1 << " component " << c << " point " << i;
                EXPECT_NEAR(wg1[at], d.wg[at], 1.0e-13 * std::max(scale_g[i], 1.0));
            }
        }
    }
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t bb = a; bb < n; ++bb) {
            if (std::int32_t(a + 1) == centre || std::int32_t(bb + 1) == centre)
                continue;
            for (std::size_t q = 0; q < 3; ++q)
                for (std::size_t p = 0; p < 3; ++p) {
                    const std::size_t row = 3 * a + p, col = 3 * bb + q;
                    const auto fd = fd_second(m, b, centre, row, col);
                    for (std::size_t i = 0; i < np; ++i) {
                        const double value = d.wh[n3 * n3 * i + col * n3 + row] / b.e[i];
                        EXPECT_NEAR(value, fd[i], 1.0e-5 * scale_h[i] + 1.0e-12)
                            << m.name << " centre " << centre << " block " << a + 1 << "," << bb + 1 << " element "
                            << p << "," << q << " point " << i;
                    }
                }
        }
}

INSTANTIATE_TEST_SUITE_P(Molecules, WeightDerivatives,
                         testing::Values(Case{0, 1}, Case{0, 2}, Case{1, 1}, Case{1, 2}, Case{2, 1}, Case{2, 3},
                                         Case{2, 5}));

// Which entries the two routines write: everything else keeps the caller's
// value, here a marker.
struct WriteCase {
    const char* what;
    std::vector<double> xyz;
    std::vector<std::int32_t> z;
    std::int32_t centre;
    std::vector<double> w; // per batch position
    std::vector<std::int32_t> kept;
};

const WriteCase write_cases[] = {
    {"one atom writes nothing", {0.0, 0.0, 0.0}, {8}, 1, {0.5, 0.7}, {1, 2}},
    {"two atoms: only atom 2", {0.0, 0.0, 0.0, 0.2, 0.1, 1.9}, {7, 1}, 1, {0.5, 0.7, 0.9}, {3, 1, 2}},
    {"a vanishing weight keeps the zeros",
     {0.0, 0.0, 0.0, 0.2, 0.1, 1.9, 1.5, -0.4, 0.3},
     {7, 1, 8},
     2,
     {0.5, 0.9e-14, 0.9},
     {1, 2, 3}},
    {"points not kept are not touched",
     {0.0, 0.0, 0.0, 0.2, 0.1, 1.9, 1.5, -0.4, 0.3, -1.0, 0.8, 0.6},
     {6, 1, 8, 9},
     3,
     {0.5, 0.6, 0.9, 0.4},
     {4, 2}},
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.what;
}

class WeightDerivativeWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(WeightDerivativeWrites, OnlyNonCentreAtomsAndUpperBlocksOfKeptPoints)
{
    const WriteCase& wc = GetParam();
    const double marker = 1234.5;
    const Molecule m{wc.what, wc.xyz, wc.z};
    const std::size_t n = wc.z.size(), n3 = 3 * n, np = wc.w.size();
    Batch b;
    b.w = wc.w;
    b.kept = wc.kept;
    b.e.assign(np, 0.75);
    // Points between the first atom and the centroid, off the axes.
    for (std::size_t i = 0; i < np; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            double centroid = 0.0;
            for (std::size_t a = 0; a < n; ++a)
                centroid += wc.xyz[3 * a + c] / double(n);
            b.points.push_back(0.45 * centroid + 0.3 + 0.1 * double(i) - 0.05 * double(c));
        }
    // The weights go in as they are: which entries get written does not
    // depend on how the weights were made.
    const Derivatives d = run_wgtder2(m, b, wc.centre, wc.w, marker);
    const std::vector<double> wg1 = run_wgtder1(m, b, wc.centre, wc.w, marker);

    for (std::size_t i = 0; i < np; ++i) {
        const bool treated = n > 1 && std::abs(wc.w[i]) >= 1.0e-14 &&
                             std::find(wc.kept.begin(), wc.kept.end(), std::int32_t(i + 1)) != wc.kept.end();
        for (std::size_t a = 0; a < n; ++a) {
            const bool written = treated && std::int32_t(a + 1) != wc.centre;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t at = n3 * i + 3 * a + c;
                EXPECT_EQ(d.wg[at] != marker, written) << wc.what << ": WG point " << i + 1 << " atom " << a + 1;
                EXPECT_EQ(wg1[at] != marker, written) << wc.what << ": wgtder1 point " << i + 1 << " atom " << a + 1;
            }
        }
        for (std::size_t col = 0; col < n3; ++col)
            for (std::size_t row = 0; row < n3; ++row) {
                const std::size_t ra = row / 3 + 1, cb = col / 3 + 1;
                const bool written = treated && ra <= cb && std::int32_t(ra) != wc.centre &&
                                     std::int32_t(cb) != wc.centre;
                EXPECT_EQ(d.wh[n3 * n3 * i + col * n3 + row] != marker, written)
                    << wc.what << ": WH point " << i + 1 << " row " << row + 1 << " column " << col + 1;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WeightDerivativeWrites, testing::ValuesIn(write_cases));

// For two atoms Z = 1 everywhere, so the weight of the centre's point moves
// with the other atom exactly as the other atom's own cell shrinks: the
// derivative of the centre's weight equals minus that of the partner's cell,
// which the grid of the partner sees as its own weight.
TEST(WeightDerivatives, TwoAtomsShareOnePartitionOfUnity)
{
    const Molecule m{"NH", {0.0, 0.0, 0.0, 0.2, 0.1, 1.9}, {7, 1}};
    Batch b = make_batch(m);
    b.points.resize(9);
    b.w = {0.5, 0.6, 0.7};
    b.e = {1.0, 1.0, 1.0};
    b.kept = {1, 2, 3};
    const auto centre1 = run_wgtder1(m, b, 1, point_weights(m, m.xyz, 1, b.points, b.w));
    GridTables t(m.xyz, m.z);
    // Both cells together always make the whole weight.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(t.factor(1, &b.points[3 * i]) + t.factor(2, &b.points[3 * i]), 1.0, 1e-15);
    // Moving atom 2 changes P_1 by minus what it changes P_2, and moving
    // both atoms together (a translation with the point left behind) is the
    // same as moving the point the other way: atom 2's derivative of P_1
    // plus atom 1's equals minus the point gradient of P_1.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            const double h = 1e-4;
            std::vector<double> pp = b.points, pm = b.points;
            pp[3 * i + c] += h;
            pm[3 * i + c] -= h;
            const double point_grad = b.w[i] * (t.factor(1, &pp[3 * i]) - t.factor(1, &pm[3 * i])) / (2.0 * h);
            // d W / d X_1 from the invariance: -(point gradient) - d W/dX_2.
            const double dx1 = -point_grad - centre1[6 * i + 3 + c];
            const auto fd = fd_first(m, b, 1, c);
            EXPECT_NEAR(dx1, fd[i], 1e-6 * std::max(1.0, std::abs(fd[i])));
        }
}

} // namespace
