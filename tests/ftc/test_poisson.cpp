// The Poisson solve: zero results where the kernel or the density vanish,
// a small random density against the reciprocal sum done term by term in
// long double (odd margins on every axis), and the potential of a
// normalised Gaussian against its closed form.
#include "ftc/poisson.hpp"

#include "core/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace {

struct Grids {
    std::int32_t nx, ny, nz;    // molecular
    std::int32_t nxe, nye, nze; // padded
    double h;
};

// rho is z fastest, x slowest; returns the unscaled result.
std::vector<double> solve(const Grids& g, std::vector<double> rho, double r)
{
    zam::allocmem(4 * std::int64_t(g.nxe) * g.nye * g.nze + 100000);
    std::vector<double> a(std::size_t(g.nz) * std::size_t(g.ny) * std::size_t(g.nxe), 0.0);
    std::vector<double> b(2 * std::size_t(g.nye) * std::size_t(g.nze));
    std::vector<double> px(std::size_t(g.nxe) + 15), py(2 * std::size_t(g.nye) + 15), pz(2 * std::size_t(g.nze) + 15);
    std::vector<double> ky2(std::size_t(g.nye)), kz2(std::size_t(g.nze));
    zam::ftc_poisson(g.nx, g.ny, g.nz, g.nxe, g.nye, g.nze, rho, r, g.nxe * g.h, g.nye * g.h, g.nze * g.h, a, px, b,
                     py, pz, ky2, kz2);
    return rho;
}

// The same solve with a kernel made once and handed in.
std::vector<double> solve_with(const Grids& g, std::vector<double> rho, std::span<const double> kernel)
{
    zam::allocmem(4 * std::int64_t(g.nxe) * g.nye * g.nze + 100000);
    std::vector<double> a(std::size_t(g.nz) * std::size_t(g.ny) * std::size_t(g.nxe), 0.0);
    std::vector<double> b(2 * std::size_t(g.nye) * std::size_t(g.nze));
    std::vector<double> px(std::size_t(g.nxe) + 15), py(2 * std::size_t(g.nye) + 15), pz(2 * std::size_t(g.nze) + 15);
    zam::ftc_poisson(g.nx, g.ny, g.nz, g.nxe, g.nye, g.nze, rho, kernel, a, px, b, py, pz);
    return rho;
}

std::vector<double> random_density(std::size_t n)
{
    std::mt19937_64 engine(20261217);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> rho(n);
    for (double& v : rho)
        v = uniform(engine);
    return rho;
}

void random_density_case(const Grids& g);

TEST(FtcPoisson, VanishingDensityOrRadius)
{
    const Grids g{5, 4, 3, 12, 10, 8, 0.3};
    const std::vector<double> zero = solve(g, std::vector<double>(60, 0.0), 1.7);
    EXPECT_TRUE(std::ranges::all_of(zero, [](double v) { return v == 0.0; }));
    const std::vector<double> none = solve(g, random_density(60), 0.0);
    for (const double v : none)
        EXPECT_NEAR(v, 0.0, 1e-13);
}

TEST(FtcPoisson, RandomDensityAgainstTheReciprocalSum)
{
    // Margins 7, 6 and 5 points: the offsets round down on every axis; and
    // odd padded lengths, which have no frequency n/2: across y and z, and
    // along x, whose half-complex spectrum then ends with a pair.
    for (const Grids& g :
         {Grids{5, 4, 3, 12, 10, 8, 0.3}, Grids{5, 4, 3, 12, 9, 7, 0.3}, Grids{5, 4, 3, 9, 10, 8, 0.3}})
        random_density_case(g);
}

void random_density_case(const Grids& g)
{
    SCOPED_TRACE(::testing::Message() << "padded " << g.nxe << " " << g.nye << " " << g.nze);
    const double radius = 1.7;
    const std::vector<double> rho = random_density(std::size_t(g.nx) * std::size_t(g.ny) * std::size_t(g.nz));
    const std::vector<double> v = solve(g, rho, radius);

    using ld = long double;
    const ld pi = std::numbers::pi_v<ld>;
    const auto m = [](std::int32_t i, std::int32_t n) { return ld(i <= n / 2 ? i : i - n); };
    const std::int32_t ox = (g.nxe - g.nx) / 2, oy = (g.nye - g.ny) / 2, oz = (g.nze - g.nz) / 2;
    const auto index = [&](std::int32_t i, std::int32_t j, std::int32_t l) {
        return std::size_t(l + g.nz * (j + g.ny * i));
    };
    // Phase of padded point (px, py, pz) at frequency (a, b, c).
    const auto angle = [&](std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t px, std::int32_t py,
                           std::int32_t pz) {
        return 2 * pi * (m(a, g.nxe) * px / g.nxe + m(b, g.nye) * py / g.nye + m(c, g.nze) * pz / g.nze);
    };
    std::vector<std::complex<ld>> weighted;
    for (std::int32_t a = 0; a < g.nxe; ++a)
        for (std::int32_t b = 0; b < g.nye; ++b)
            for (std::int32_t c = 0; c < g.nze; ++c) {
                std::complex<ld> hat = 0;
                for (std::int32_t i = 0; i < g.nx; ++i)
                    for (std::int32_t j = 0; j < g.ny; ++j)
                        for (std::int32_t l = 0; l < g.nz; ++l)
                            hat += ld(rho[index(i, j, l)]) * std::polar(ld(1), -angle(a, b, c, i + ox, j + oy, l + oz));
                const ld kx = 2 * pi * m(a, g.nxe) / (g.nxe * ld(g.h));
                const ld ky = 2 * pi * m(b, g.nye) / (g.nye * ld(g.h));
                const ld kz = 2 * pi * m(c, g.nze) / (g.nze * ld(g.h));
                const ld k = std::sqrt(kx * kx + ky * ky + kz * kz);
                const ld kernel = k > 0 ? 4 * pi / (k * k) * (1 - std::cos(radius * k)) : 2 * pi * radius * radius;
                weighted.push_back(kernel * hat);
            }
    ld largest = 0;
    std::vector<ld> expected;
    for (std::int32_t i = 0; i < g.nx; ++i)
        for (std::int32_t j = 0; j < g.ny; ++j)
            for (std::int32_t l = 0; l < g.nz; ++l) {
                std::complex<ld> sum = 0;
                std::size_t n = 0;
                for (std::int32_t a = 0; a < g.nxe; ++a)
                    for (std::int32_t b = 0; b < g.nye; ++b)
                        for (std::int32_t c = 0; c < g.nze; ++c)
                            sum += weighted[n++] * std::polar(ld(1), angle(a, b, c, i + ox, j + oy, l + oz));
                expected.push_back(sum.real());
                largest = std::max(largest, std::abs(sum.real()));
            }
    for (std::size_t n = 0; n < v.size(); ++n)
        EXPECT_NEAR(v[n], double(expected[n]), 1e-12 * double(largest)) << n;
}

// One kernel serves two solves of a build: each gives the bits of the
// solve that evaluates the kernel itself, for even and odd padded lengths
// on every axis (the quadrant of a plane sits at its own offset in the
// table; an odd length has no frequency n/2).
TEST(FtcPoisson, SharedKernelGivesTheBitsOfTheOwnKernel)
{
    const double radius = 1.7;
    for (const Grids& g :
         {Grids{5, 4, 3, 12, 10, 8, 0.3}, Grids{5, 4, 3, 9, 9, 7, 0.3}, Grids{6, 5, 4, 11, 12, 9, 0.25}}) {
        SCOPED_TRACE(::testing::Message() << "padded " << g.nxe << " " << g.nye << " " << g.nze);
        const std::vector<double> kernel =
            zam::ftc_poisson_kernel(g.nxe, g.nye, g.nze, radius, g.nxe * g.h, g.nye * g.h, g.nze * g.h);
        EXPECT_EQ(kernel.size(), std::size_t(g.nxe / 2 + 1) * std::size_t(g.nye / 2 + 1) * std::size_t(g.nze / 2 + 1));
        std::vector<double> rho = random_density(std::size_t(g.nx) * std::size_t(g.ny) * std::size_t(g.nz));
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<double> own = solve(g, rho, radius);
            const std::vector<double> shared = solve_with(g, rho, kernel);
            ASSERT_EQ(own.size(), shared.size());
            for (std::size_t i = 0; i < own.size(); ++i)
                ASSERT_EQ(own[i], shared[i]) << "point " << i << ", solve " << pass;
            rho = shared;
        }
    }
}

// A kept kernel is made again whenever any one of the padded counts, the
// radius or the lengths differs from the grid it was made for, and gives
// the bits of a kernel made for that grid; asking again for the same grid
// makes nothing.
TEST(FtcPoisson, KeptKernelIsMadeAgainForAnyOtherGrid)
{
    struct Key {
        std::int32_t nxe, nye, nze;
        double r, lxe, lye, lze;
    };
    const Key base{12, 10, 9, 1.7, 3.6, 3.0, 2.7};
    std::vector<Key> keys{base};
    for (int field = 0; field < 7; ++field) {
        Key k = base;
        switch (field) {
        case 0: k.nxe = 11; break;
        case 1: k.nye = 12; break;
        case 2: k.nze = 8; break;
        case 3: k.r = std::nextafter(k.r, 2.0); break;
        case 4: k.lxe = 3.5; break;
        case 5: k.lye = std::nextafter(k.lye, 4.0); break;
        default: k.lze = 2.8; break;
        }
        keys.push_back(k);
        keys.push_back(base);
    }
    zam::PoissonKernel kept;
    std::int64_t made = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Key& k = keys[i];
        SCOPED_TRACE(::testing::Message() << "request " << i);
        const std::vector<double> fresh = zam::ftc_poisson_kernel(k.nxe, k.nye, k.nze, k.r, k.lxe, k.lye, k.lze);
        const std::span<const double> table = kept.table(k.nxe, k.nye, k.nze, k.r, k.lxe, k.lye, k.lze);
        EXPECT_EQ(kept.made(), ++made);
        ASSERT_EQ(table.size(), fresh.size());
        EXPECT_TRUE(std::equal(table.begin(), table.end(), fresh.begin()));
        const std::span<const double> again = kept.table(k.nxe, k.nye, k.nze, k.r, k.lxe, k.lye, k.lze);
        EXPECT_EQ(kept.made(), made);
        EXPECT_EQ(again.data(), table.data());
    }
    // Cleared, it is made again even for the same grid.
    kept.clear();
    static_cast<void>(kept.table(base.nxe, base.nye, base.nze, base.r, base.lxe, base.lye, base.lze));
    EXPECT_EQ(kept.made(), made + 1);
}

TEST(FtcPoisson, GaussianPotential)
{
    // A normalised Gaussian, exponent 2, on a 41-point cube at h = 0.2
    // centred on its middle point; R = 14 exceeds the cube's diagonal and
    // 120 points leave a margin of more than R. Scaled by 1/(padded count),
    // the result is erf(sqrt(2) r)/r: the kernel's transform carries the
    // volume element of the convolution.
    const Grids g{41, 41, 41, 120, 120, 120, 0.2};
    const double alpha = 2.0;
    const double pi = std::numbers::pi;
    std::vector<double> rho(41 * 41 * 41);
    const auto r_of = [&](std::size_t i, std::size_t j, std::size_t l) {
        const double x = (double(i) - 20.0) * g.h, y = (double(j) - 20.0) * g.h, z = (double(l) - 20.0) * g.h;
        return std::sqrt(x * x + y * y + z * z);
    };
    for (std::size_t i = 0; i < 41; ++i)
        for (std::size_t j = 0; j < 41; ++j)
            for (std::size_t l = 0; l < 41; ++l) {
                const double r = r_of(i, j, l);
                rho[l + 41 * (j + 41 * i)] = std::pow(alpha / pi, 1.5) * std::exp(-alpha * r * r);
            }
    const std::vector<double> v = solve(g, rho, 14.0);
    const double scale = 1.0 / (120.0 * 120.0 * 120.0);
    double worst = 0.0;
    for (std::size_t i = 0; i < 41; ++i)
        for (std::size_t j = 0; j < 41; ++j)
            for (std::size_t l = 0; l < 41; ++l) {
                const double r = r_of(i, j, l);
                const double exact = r > 0.0 ? std::erf(std::sqrt(alpha) * r) / r : 2.0 * std::sqrt(alpha / pi);
                worst = std::max(worst, std::abs(v[l + 41 * (j + 41 * i)] * scale - exact));
            }
    EXPECT_LT(worst, 1e-9);
}

} // namespace
