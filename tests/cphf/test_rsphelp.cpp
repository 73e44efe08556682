// Helpers of the response Fock builds: the completion of three magnetic
// first-order matrices over the group against a sum over all group
// elements written out here, its fixed points (no generator, one
// function, invariant matrices, inversion), the block counts of an
// integral task, and the three-component maxima and scaling.
#include "core/params.hpp"
#include "core/pool.hpp"
#include "cphf/rsphelp.hpp"
#include "integrals/setup/int_options.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

class RspHelp : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(100'000);
    }
    void SetUp() override { zam::mmark(); }
    void TearDown() override { zam::retmark(); }

    // The signed function images (7 per function, operation fastest) and
    // the generator list in the work array.
    void group(const std::vector<std::vector<std::int32_t>>& maps, const std::vector<std::int32_t>& ops)
    {
        ncf = std::int64_t(maps[0].size());
        images = zam::i4view(zam::getimem(7 * ncf), 7 * ncf);
        for (std::int64_t k = 1; k <= 7 * ncf; ++k)
            images.set(k, 0);
        for (std::size_t g = 0; g < maps.size(); ++g)
            for (std::int64_t i = 1; i <= ncf; ++i)
                images.set(7 * (i - 1) + std::int64_t(g) + 1, maps[g][std::size_t(i - 1)]);
        generators = zam::i4view(zam::getimem(std::int64_t(ops.size())), std::int64_t(ops.size()));
        for (std::size_t g = 0; g < ops.size(); ++g)
            generators.set(std::int64_t(g) + 1, ops[g]);
        this->ops = ops;
        this->maps = maps;
    }

    std::vector<double> random_triangles(unsigned seed) const
    {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const std::int64_t t = ncf * (ncf + 1) / 2;
        std::vector<double> a(std::size_t(3 * t));
        for (std::int64_t u3 = 0; u3 < 3; ++u3)
            for (std::int64_t i = 1, p = 0; i <= ncf; ++i)
                for (std::int64_t j = 1; j <= i; ++j, ++p)
                    a[std::size_t(u3 * t + p)] = i == j ? 0.0 : u(random);
        return a;
    }

    // Sum over the 2^ngener group elements of the images, with full
    // antisymmetric matrices.
    std::vector<double> group_sum(const std::vector<double>& a) const
    {
        static constexpr std::array<std::array<double, 3>, 7> signs{{{1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, 1},
                                                                     {-1, 1, -1}, {1, -1, -1}, {1, 1, 1}}};
        const std::int64_t t = ncf * (ncf + 1) / 2;
        const auto full = [&](std::size_t u, std::int64_t i, std::int64_t j) {
            return i >= j ? a[u * std::size_t(t) + std::size_t(i * (i - 1) / 2 + j - 1)]
                          : -a[u * std::size_t(t) + std::size_t(j * (j - 1) / 2 + i - 1)];
        };
        std::vector<double> out(a.size(), 0.0);
        const std::size_t nel = std::size_t(1) << ops.size();
        for (std::size_t subset = 0; subset < nel; ++subset) {
            std::array<double, 3> s{1, 1, 1};
            std::vector<std::int64_t> image(std::size_t(ncf) + 1);
            std::vector<double> sign(std::size_t(ncf) + 1, 1.0);
            for (std::int64_t i = 1; i <= ncf; ++i)
                image[std::size_t(i)] = i;
            for (std::size_t g = 0; g < ops.size(); ++g) {
                if ((subset >> g & 1) == 0)
                    continue;
                for (std::size_t u = 0; u < 3; ++u)
                    s[u] *= signs[std::size_t(ops[g] - 1)][u];
                for (std::int64_t i = 1; i <= ncf; ++i) {
                    const std::int32_t m = maps[g][std::size_t(image[std::size_t(i)] - 1)];
                    sign[std::size_t(i)] *= m < 0 ? -1.0 : 1.0;
                    image[std::size_t(i)] = std::abs(m);
                }
            }
            for (std::size_t u = 0; u < 3; ++u)
                for (std::int64_t i = 1, p = 0; i <= ncf; ++i)
                    for (std::int64_t j = 1; j <= i; ++j, ++p)
                        out[u * std::size_t(t) + std::size_t(p)] += s[u] * sign[std::size_t(i)] * sign[std::size_t(j)] *
                                                                    full(u, image[std::size_t(i)], image[std::size_t(j)]);
        }
        return out;
    }

    std::int64_t ncf = 0;
    zam::I4View images, generators;
    std::vector<std::int32_t> ops;
    std::vector<std::vector<std::int32_t>> maps;
};

TEST_F(RspHelp, MagsymIsTheSumOverTheGroupAndLeavesInvariantsTimesTheOrder)
{
    // Two commuting involutions on six functions: inversion swaps 1 and 2,
    // 3 and 4 (odd), keeps 6 and makes 5 odd; the xy reflection makes 3, 4, 5
    // odd.
    group({{2, 1, -4, -3, -5, 6}, {1, 2, -3, -4, -5, 6}}, {7, 3});
    const std::vector<double> a = random_triangles(11);
    std::vector<double> b = a;
    zam::magsym(2, ncf, b, images, generators);
    const std::vector<double> want = group_sum(a);
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(b[k], want[k], 1e-14) << k;
    // The sum is invariant: once more gives it times the group order.
    std::vector<double> c = b;
    zam::magsym(2, ncf, c, images, generators);
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(c[k], 4.0 * b[k], 1e-14) << k;
    // Diagonal elements stay 0.
    const std::int64_t t = ncf * (ncf + 1) / 2;
    for (std::int64_t u = 0; u < 3; ++u)
        for (std::int64_t i = 1; i <= ncf; ++i)
            EXPECT_EQ(c[std::size_t(u * t + i * (i + 1) / 2 - 1)], 0.0);
}

TEST_F(RspHelp, MagsymFixedPoints)
{
    // No generator, and one function, leave the matrices alone.
    group({{2, 1, 3}}, {4});
    const std::vector<double> a = random_triangles(5);
    std::vector<double> b = a;
    zam::magsym(0, ncf, b, images, generators);
    EXPECT_EQ(b, a);
    std::vector<double> one{0.5, -0.25, 2.0};
    zam::magsym(1, 1, one, images, generators);
    EXPECT_EQ(one, (std::vector<double>{0.5, -0.25, 2.0}));
    // Inversion with every function its own image: an element of two odd
    // or two even functions doubles, one of an odd and an even function
    // vanishes.
    group({{-1, -2, 3, 4}}, {7});
    const std::vector<double> d = random_triangles(9);
    std::vector<double> e = d;
    zam::magsym(1, ncf, e, images, generators);
    const std::array<int, 5> parity{0, -1, -1, 1, 1};
    for (std::size_t u = 0, k = 0; u < 3; ++u)
        for (std::size_t i = 1; i <= 4; ++i)
            for (std::size_t j = 1; j <= i; ++j, ++k)
                EXPECT_EQ(e[k], parity[i] == parity[j] ? 2.0 * d[k] : 0.0) << k;
    // A function without an image is refused.
    group({{1, 0, 3}}, {7});
    std::vector<double> f = random_triangles(3);
    EXPECT_EXIT(zam::magsym(1, ncf, f, images, generators), testing::ExitedWithCode(1), "function image out of range");
}

TEST_F(RspHelp, BlockCountsOfTheIntegralTask)
{
    zam::IntCtl& ctl = zam::intctl();
    const zam::IntCtl saved = ctl;
    ctl.nbl2 = 3;
    ctl.maxlab_blk = 40;
    const zam::MemStat before = zam::memstat();
    std::int64_t nbls = 0, ilab = 0;
    zam::getntri(nbls, ilab);
    EXPECT_EQ(nbls, 6);
    EXPECT_EQ(ilab, before.top + 1);
    EXPECT_EQ(zam::memstat().requests, before.requests + 1);
    zam::retmem(1);
    ctl = saved;
}

TEST_F(RspHelp, ThreeComponentMaximaAndScaling)
{
    const std::vector<double> xyz{1.0, -2.0, 0.5, -3.0, 0.25, 0.0, 2.0, 1.5, -0.75};
    std::vector<double> m(3);
    zam::max3abs(xyz, 3, m);
    EXPECT_EQ(m, (std::vector<double>{3.0, 2.0, 0.75}));
    // ncf 2: positions 1 and 3 of each three-element triangle are diagonal.
    zam::setival("ncf", 2);
    const std::vector<double> tri{1.0, 4.0, 2.0, -1.0, 6.0, -3.0, 0.5, 8.0, 1.5};
    std::vector<double> two = tri, one = tri;
    zam::scal3tri(two, 3, 2.0);
    EXPECT_EQ(two, (std::vector<double>{2.0, 4.0, 4.0, -2.0, 6.0, -6.0, 1.0, 8.0, 3.0}));
    zam::scal3tri(one, 3, 1.0);
    EXPECT_EQ(one, (std::vector<double>{1.0, 2.0, 2.0, -1.0, 3.0, -3.0, 0.5, 4.0, 1.5}));
}

} // namespace
