// The nucleus-centred grid helpers: Gauss-Legendre radial grid, polar
// angles, real harmonics, symmetry-unique points and the symmetry-aware
// projection.
#include "dft/lebedev.hpp"
#include "properties/nucprop/nucgrid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace zam;
constexpr double pi = std::numbers::pi;

TEST(Radgausl, IntegratesPolynomialsAndCarriesFourPiRSquared)
{
    // n = 1: one point at the middle with W = 4 pi r^2 (x2 + x1).
    std::vector<double> r(1), w(1);
    radgausl(1, 0.0, 3.0, r, w);
    EXPECT_DOUBLE_EQ(r[0], 1.5);
    EXPECT_NEAR(w[0], 4 * pi * 1.5 * 1.5 * 3.0, 1e-12);
    for (const int n : {2, 5, 12, 37, 400}) {
        const double R = 5.25;
        r.assign(static_cast<std::size_t>(n), 0.0);
        w.assign(static_cast<std::size_t>(n), 0.0);
        radgausl(n, 0.0, R, r, w);
        double length = 0.0, moment = 0.0;
        for (int i = 0; i < n; ++i) {
            const double gl = w[std::size_t(i)] / (4 * pi * r[std::size_t(i)] * r[std::size_t(i)]);
            length += gl;
            // A polynomial of degree 2n - 1 is integrated exactly.
            moment += gl * std::pow(r[std::size_t(i)] / R, 2 * n - 1);
            EXPECT_NEAR(r[std::size_t(i)] + r[std::size_t(n - 1 - i)], R, 1e-12);
        }
        EXPECT_NEAR(length, R, 1e-12 * n) << n;
        EXPECT_NEAR(moment, R / (2.0 * n), 1e-11 * n) << n;
    }
}

TEST(Dirangles, Cases)
{
    struct Case {
        std::array<double, 3> u;
        double cos_theta, phi;
    };
    const Case cases[] = {{{0, 0, 0}, 1.0, -pi / 2},   {{0, 1, 0}, 0.0, pi / 2},     {{0, -1, 0}, 0.0, -pi / 2},
                          {{1, 0, 0}, 0.0, 0.0},       {{-1, 0, 0}, 0.0, pi},        {{0, 0, -2}, -1.0, -pi / 2},
                          {{1, 1, std::sqrt(2.0)}, std::sqrt(0.5), pi / 4}, {{-1, -1, 0}, 0.0, 5 * pi / 4}};
    for (const Case& c : cases) {
        double ct = 0.0, phi = 0.0;
        dirangles(c.u[0], c.u[1], c.u[2], ct, phi);
        EXPECT_NEAR(ct, c.cos_theta, 1e-14);
        EXPECT_NEAR(phi, c.phi, 1e-14);
    }
}

TEST(Realylm, OrthonormalOnTheSphere)
{
    std::vector<double> y(1);
    realylm(0.3, -0.2, 0.9, 0, y);
    EXPECT_DOUBLE_EQ(y[0], 1.0 / std::sqrt(4 * pi));
    // The 434-point Lebedev grid integrates products up to degree 35.
    std::vector<double> weights(static_cast<std::size_t>(lebedev_points)), dirs(static_cast<std::size_t>(3 * lebedev_points));
    lebgrids(weights, dirs);
    const int lmax = 6;
    const std::size_t size = std::size_t((lmax + 1) * (2 * lmax + 1));
    std::vector<double> overlap(size * size, 0.0);
    for (int j = lebedev_first[6] - 1; j < lebedev_first[7] - 1; ++j) {
        realylm(dirs[std::size_t(3 * j)], dirs[std::size_t(3 * j + 1)], dirs[std::size_t(3 * j + 2)], lmax, y = std::vector<double>(size));
        for (std::size_t a = 0; a < size; ++a)
            for (std::size_t b = 0; b < size; ++b)
                overlap[a * size + b] += 4 * pi * weights[std::size_t(j)] * y[a] * y[b];
    }
    for (int l1 = 0; l1 <= lmax; ++l1)
        for (int m1 = -l1; m1 <= l1; ++m1)
            for (int l2 = 0; l2 <= lmax; ++l2)
                for (int m2 = -l2; m2 <= l2; ++m2) {
                    const std::size_t a = std::size_t(ylm_index(l1, m1, lmax)), b = std::size_t(ylm_index(l2, m2, lmax));
                    EXPECT_NEAR(overlap[a * size + b], (l1 == l2 && m1 == m2) ? 1.0 : 0.0, 1e-12)
                        << l1 << " " << m1 << " " << l2 << " " << m2;
                }
    // A known function: Y(1, 1) = sqrt(3 / 4 pi) sin(theta) cos(phi) with the
    // Condon-Shortley sign.
    realylm(1.0, 0.0, 0.0, 1, y = std::vector<double>(6));
    EXPECT_NEAR(y[std::size_t(ylm_index(1, 1, 1))], -std::sqrt(3.0 / (4 * pi)), 1e-14);
    EXPECT_NEAR(y[std::size_t(ylm_index(1, 0, 1))], 0.0, 1e-14);
}

// Water-like C2v: operations (codes) sigma_yz 1, sigma_xz 2, C2z 4, atom 1
// on the axis, atoms 2 and 3 exchanged by C2z and sigma_xz.
TEST(Symuniqp, MultiplicityRejectionAndRecordedOperations)
{
    const std::vector<std::int32_t> codes{1, 2, 4};
    // equivalences: natoms x nops, image of each atom under each operation.
    const std::vector<std::int32_t> eq{1, 2, 3, 1, 3, 2, 1, 3, 2};
    struct Case {
        std::int32_t atom;
        std::array<double, 3> a, p;
        std::int32_t ngen, mult, count;
        std::vector<std::int32_t> list;
    };
    const std::vector<Case> cases{
        {1, {0, 0, 0.2}, {0.5, 0.3, 1.0}, 2, 4, 2, {1, 2}}, // both mirrors: multiplicity 4
        {1, {0, 0, 0.2}, {0.0, 0.3, 1.0}, 2, 2, 2, {1, 2}}, // on the yz mirror
        {1, {0, 0, 0.2}, {-0.5, 0.3, 1.0}, 2, 0, 1, {1}},   // rejected at once
        {1, {0, 0, 0.2}, {0.0, 0.0, 1.0}, 2, 1, 3, {1, 2, 4}}, // on the axis: second pass too
        {2, {0, 1.4, -0.9}, {0.5, 1.0, 1.0}, 2, 2, 1, {1}}, // H on the yz mirror only
        {2, {0.1, 1.4, -0.9}, {0.5, 1.0, 1.0}, 2, 1, 0, {}}, // off every element
    };
    for (const Case& c : cases) {
        std::array<std::int32_t, 3> list{};
        std::int32_t count = -1;
        const std::int32_t m = symuniqp(3, c.atom, c.a[0], c.a[1], c.a[2], c.p[0], c.p[1], c.p[2], 3, c.ngen, codes,
                                        eq, count, list);
        EXPECT_EQ(m, c.mult) << c.atom << " " << c.p[0];
        EXPECT_EQ(count, c.count);
        for (std::size_t k = 0; k < c.list.size() && k < std::size_t(count); ++k)
            EXPECT_EQ(list[k], c.list[k]);
    }
    // Two C2 rotations become the third.
    const std::vector<std::int32_t> d2{4, 5, 6};
    const std::vector<std::int32_t> one{1, 1, 1};
    std::array<std::int32_t, 3> list{};
    std::int32_t count = 0;
    EXPECT_EQ(symuniqp(1, 1, 0, 0, 0, 1.0, 0.5, 0.2, 3, 2, d2, one, count, list), 4);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[0], 6);
}

TEST(Ylmproj, EmptyListAddsEveryTermAndParitiesFilter)
{
    const int lmax = 2, nocc = 2;
    const std::size_t size = std::size_t((lmax + 1) * (2 * lmax + 1));
    std::vector<double> y(size);
    realylm(0.3, 0.4, 0.5, lmax, y);
    const std::vector<double> psi{1.0, -2.0};
    // Orbital 1 symmetric under code 3 (z -> -z), orbital 2 antisymmetric.
    std::vector<std::int32_t> characters(static_cast<std::size_t>(7 * nocc), 1);
    characters[std::size_t(2 * nocc + 1)] = -1;
    std::vector<double> all(size * nocc, 0.0), filtered(size * nocc, 0.0);
    ylmproj(nocc, lmax, 0.5, 0, {}, characters, y, psi, all);
    const std::vector<std::int32_t> list{3};
    ylmproj(nocc, lmax, 0.5, 1, list, characters, y, psi, filtered);
    for (int l = 0; l <= lmax; ++l)
        for (int m = -l; m <= l; ++m) {
            const std::size_t base = std::size_t(ylm_index(l, m, lmax) * nocc);
            const int parity = ((l + std::abs(m)) % 2 == 0) ? 1 : -1; // under z -> -z
            for (int k = 0; k < nocc; ++k) {
                EXPECT_DOUBLE_EQ(all[base + std::size_t(k)], 0.5 * y[std::size_t(ylm_index(l, m, lmax))] * psi[std::size_t(k)]);
                const int character = k == 0 ? 1 : -1;
                EXPECT_DOUBLE_EQ(filtered[base + std::size_t(k)], parity * character == 1 ? all[base + std::size_t(k)] : 0.0)
                    << l << " " << m << " " << k;
            }
        }
}

} // namespace
