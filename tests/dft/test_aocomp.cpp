// Packing of the significant functions of a batch.
#include "dft/aocomp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

namespace {

// Compares the four packing routines, from values alone up to third derivatives, with a plain
// statement of the rule in reference. Random dense arrays go through pack, which picks the routine
// by derivative order and writes either to separate arrays or over its own input, and the result
// must match element by element. Small hand-written cases then pin the edges: a value equal to the
// threshold, functions that enter through a derivative alone, and a batch without points. Dense
// arrays run over the functions of the first point, then the next point.
struct Dense {
    std::int32_t npts, ncf;
    std::vector<double> v, g, h, t3;
};

// Random values spanning many magnitudes, with exact zeros.
Dense random_dense(std::int32_t npts, std::int32_t ncf, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> e(-9, 0);
    // About one value in five is an exact zero and the others scale from 1 down to 1e-9, so a
    // threshold of 1e-4 finds candidates on both sides. The generator is seeded by the caller,
    // which makes a failure repeatable.
    const auto value = [&] { return rng() % 5 == 0 ? 0.0 : u(rng) * std::pow(10.0, e(rng)); };
    Dense d{npts, ncf, {}, {}, {}, {}};
    const std::size_t n = std::size_t(npts) * std::size_t(ncf);
    for (std::size_t k = 0; k < n; ++k)
        d.v.push_back(value());
    for (std::size_t k = 0; k < 3 * n; ++k)
        d.g.push_back(value());
    for (std::size_t k = 0; k < 6 * n; ++k)
        d.h.push_back(value());
    for (std::size_t k = 0; k < 10 * n; ++k)
        d.t3.push_back(value());
    return d;
}

// n holds npts + 1 offsets, so point i owns the entries n[i] to n[i + 1] - 1. l numbers the
// functions from 1, and m has one maximum per point.
struct Packed {
    std::vector<std::int32_t> n, l;
    std::vector<double> vp, gp, hp, t3p, m;
};

// Sized for the case that nothing is dropped. The -1 marks in n, l and m cannot come from a
// correct packing, so an element left unwritten shows up.
Packed room(const Dense& d)
{
    const std::size_t n = std::size_t(d.npts) * std::size_t(d.ncf);
    return {std::vector<std::int32_t>(std::size_t(d.npts) + 1, -1), std::vector<std::int32_t>(n, -1),
            std::vector<double>(n), std::vector<double>(3 * n), std::vector<double>(6 * n),
            std::vector<double>(10 * n), std::vector<double>(std::size_t(d.npts), -1.0)};
}

// The packing by its definition, for `order` derivative arrays.
Packed reference(const Dense& d, double threshold, int order)
{
    // Grows by push_back, so its arrays end exactly at the last kept entry, unlike the full-size
    // ones from room.
    Packed p;
    p.n.push_back(0);
    const std::vector<double>* arrays[4] = {&d.v, &d.g, &d.h, &d.t3};
    const int width[4] = {1, 3, 6, 10};
    std::vector<double>* out[4] = {&p.vp, &p.gp, &p.hp, &p.t3p};
    for (std::int32_t i = 0; i < d.npts; ++i) {
        double running = 0.0;
        for (std::int32_t k = 0; k < d.ncf; ++k) {
            const std::size_t dense = std::size_t(i) * std::size_t(d.ncf) + std::size_t(k);
            // Largest magnitude over the value and all derivative components up to the requested
            // order; this alone decides whether the function is kept.
            double m = 0.0;
            for (int a = 0; a <= order; ++a)
                for (int c = 0; c < width[a]; ++c)
                    m = std::max(m, std::abs((*arrays[a])[dense * std::size_t(width[a]) + std::size_t(c)]));
            if (m <= threshold)
                continue;
            p.l.push_back(k + 1);
            for (int a = 0; a <= order; ++a)
                for (int c = 0; c < width[a]; ++c)
                    out[a]->push_back((*arrays[a])[dense * std::size_t(width[a]) + std::size_t(c)]);
            // Up to first order the point maximum follows the values alone, from second order on
            // everything examined. A value of 0.2 with a derivative of 5 reports 0.2 for order 1
            // but 5 for order 2.
            running = std::max(running, order <= 1 ? std::abs(d.v[dense]) : m);
        }
        p.m.push_back(running);
        p.n.push_back(std::int32_t(p.l.size()));
    }
    return p;
}

// In place, storage is both input and output and must start as a copy of d; d itself is never
// changed.
void pack(int order, const Dense& d, double threshold, Packed& p, bool in_place, Dense& storage)
{
    std::span<double> vp = in_place ? std::span<double>(storage.v) : std::span<double>(p.vp);
    std::span<double> gp = in_place ? std::span<double>(storage.g) : std::span<double>(p.gp);
    std::span<double> hp = in_place ? std::span<double>(storage.h) : std::span<double>(p.hp);
    std::span<double> tp = in_place ? std::span<double>(storage.t3) : std::span<double>(p.t3p);
    const Dense& src = in_place ? storage : d;
    switch (order) {
    case 0:
        zam::aocomp0(d.npts, d.ncf, threshold, src.v, p.n, p.l, vp, p.m);
        break;
    case 1:
        zam::aocompg(d.npts, d.ncf, threshold, src.v, src.g, p.n, p.l, vp, gp, p.m);
        break;
    case 2:
        zam::aocomp2(d.npts, d.ncf, threshold, src.v, src.g, src.h, p.n, p.l, vp, gp, hp, p.m);
        break;
    default:
        zam::aocomp3(d.npts, d.ncf, threshold, src.v, src.g, src.h, src.t3, p.n, p.l, vp, gp, hp, tp, p.m);
        break;
    }
    // Copies the overwritten input into p, so the caller can inspect p in either mode. n, l and m
    // were written there directly.
    if (in_place) {
        p.vp.assign(storage.v.begin(), storage.v.end());
        p.gp.assign(storage.g.begin(), storage.g.end());
        p.hp.assign(storage.h.begin(), storage.h.end());
        p.t3p.assign(storage.t3.begin(), storage.t3.end());
    }
}

TEST(AOComp, SeparateAndInPlacePackingFollowTheDefinitionForEveryOrder)
{
    const Dense d = random_dense(40, 23, 11);
    for (int order = 0; order <= 3; ++order)
        for (bool in_place : {false, true}) {
            // Order and mode in one number: 21 means second order, in place.
            SCOPED_TRACE(order * 10 + in_place);
            const double threshold = 1e-4;
            const Packed want = reference(d, threshold, order);
            Packed got = room(d);
            Dense storage = d;
            pack(order, d, threshold, got, in_place, storage);
            // Fatal on mismatch, because the lengths compared below are taken from these offsets.
            ASSERT_EQ(got.n, want.n);
            const std::size_t len = std::size_t(want.n.back());
            EXPECT_TRUE(std::equal(want.l.begin(), want.l.end(), got.l.begin()));
            // Compares just the kept entries; got has dense size and its tail is left unspecified.
            // Equality can be exact since packing copies numbers without arithmetic.
            EXPECT_TRUE(std::equal(want.vp.begin(), want.vp.end(), got.vp.begin()));
            if (order >= 1) {
                EXPECT_TRUE(std::equal(want.gp.begin(), want.gp.begin() + 3 * len, got.gp.begin()));
            }
            if (order >= 2) {
                EXPECT_TRUE(std::equal(want.hp.begin(), want.hp.begin() + 6 * len, got.hp.begin()));
            }
            if (order >= 3) {
                EXPECT_TRUE(std::equal(want.t3p.begin(), want.t3p.begin() + 10 * len, got.t3p.begin()));
            }
            EXPECT_EQ(got.m, want.m);
        }
}

TEST(AOComp, ValueEqualToTheThresholdIsDroppedAndJustAboveKept)
{
    const double threshold = 0.01;
    // Point 1 holds plus and minus the threshold and loses both functions, point 2 keeps its first
    // function by the smallest possible margin, and point 3 is all zero. Hence the offsets 0, 0,
    // 1, 1.
    Dense d{3, 2, {threshold, -threshold, std::nextafter(threshold, 1.0), 0.0, 0.0, 0.0}, {}, {}, {}};
    Packed p = room(d);
    zam::aocomp0(3, 2, threshold, d.v, p.n, p.l, p.vp, p.m);
    EXPECT_EQ(p.n, (std::vector<std::int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(p.l[0], 1);
    EXPECT_EQ(p.m, (std::vector<double>{0.0, std::nextafter(threshold, 1.0), 0.0}));
}

TEST(AOComp, GradientOnlyFunctionEntersWhileTheMaximumFollowsTheValues)
{
    // Point 1: function 1 value 0.2, function 2 value 0 with d/dy 5.
    Dense d{1, 2, {0.2, 0.0}, {0.0, 0.1, 0.0, 0.0, 5.0, 0.0}, {}, {}};
    Packed p = room(d);
    zam::aocompg(1, 2, 0.01, d.v, d.g, p.n, p.l, p.vp, p.gp, p.m);
    EXPECT_EQ(p.n[1], 2);
    EXPECT_EQ(p.l[1], 2);
    // Second packed function, y component: 3 * 1 + 1 = 4.
    EXPECT_EQ(p.gp[4], 5.0);
    EXPECT_EQ(p.m[0], 0.2);
}

TEST(AOComp, ThirdDerivativeAloneEntersAndSetsTheMaximum)
{
    Dense d{1, 1, {0.0}, std::vector<double>(3), std::vector<double>(6), std::vector<double>(10)};
    d.t3[9] = -3.5; // zzz
    Packed p = room(d);
    zam::aocomp3(1, 1, 0.01, d.v, d.g, d.h, d.t3, p.n, p.l, p.vp, p.gp, p.hp, p.t3p, p.m);
    EXPECT_EQ(p.n[1], 1);
    EXPECT_EQ(p.t3p[9], -3.5);
    EXPECT_EQ(p.m[0], 3.5);
    // aocomp2 does not look at third derivatives.
    Packed q = room(d);
    // Same data, one order lower: all that aocomp2 sees is zero, so nothing enters and the maximum
    // is 0.
    zam::aocomp2(1, 1, 0.01, d.v, d.g, d.h, q.n, q.l, q.vp, q.gp, q.hp, q.m);
    EXPECT_EQ(q.n[1], 0);
    EXPECT_EQ(q.m[0], 0.0);
}

TEST(AOComp, NoPointsSetsOnlyTheFirstStartIndex)
{
    // One offset would do for zero points; the second is there to show that it is left alone.
    std::vector<std::int32_t> n = {-1, -1}, l = {-1};
    std::vector<double> v = {1.0}, m = {-1.0};
    zam::aocomp0(0, 1, 0.0, v, n, l, v, m);
    EXPECT_EQ(n, (std::vector<std::int32_t>{0, -1}));
    EXPECT_EQ(l[0], -1);
    EXPECT_EQ(m[0], -1.0);
}

} // namespace
