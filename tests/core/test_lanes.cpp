/*
 * Runs one arithmetic kernel over the same 4096 inputs as plain doubles, in two lanes and in four,
 * and compares the results byte by byte. The template mix gives all three runs one expression, and
 * mix_all feeds it from arrays. A second test checks that wide() stays false while a PortableOnly
 * lives and then returns to its earlier answer.
 */
#include "core/lanes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using zam::lanes::D2;
using zam::lanes::D4;

// The mix of operations the recurrence kernels use: products, sums,
// differences and a quotient, in an order where a fused or reassociated
// step would show in the last bit.
template <class V>
V mix(V a, V b, V c)
{
    V t = a * b + c;
    t = t - a / (b + c);
    return t * t - c * b;
}

template <class V>
void mix_all(const double* a, const double* b, const double* c, double* out, std::size_t n)
{
    constexpr std::size_t w = sizeof(V) / sizeof(double);
    // Elements left over after the last full group are not written, so n has to be a multiple of
    // w; 4096 is one for both lane counts.
    for (std::size_t i = 0; i + w <= n; i += w)
        zam::lanes::store(out + i, mix(zam::lanes::load<V>(a + i), zam::lanes::load<V>(b + i), zam::lanes::load<V>(c + i)));
}

ZAM_WIDE_KERNEL void mix_wide(const double* a, const double* b, const double* c, double* out, std::size_t n)
{
    mix_all<D4>(a, b, c, out, n);
}

TEST(Lanes, FourLaneKernelGivesTheScalarBits)
{
    constexpr std::size_t n = 4096;
    std::vector<double> a(n), b(n), c(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = std::sin(0.37 * double(i)) * 1e3;
        b[i] = 1.0 + std::cos(0.11 * double(i));
        c[i] = std::exp(-0.001 * double(i)) - 0.5;
    }
    std::vector<double> scalar(n), two(n), four(n);
    for (std::size_t i = 0; i < n; ++i)
        scalar[i] = mix(a[i], b[i], c[i]);
    mix_all<D2>(a.data(), b.data(), c.data(), two.data(), n);
    EXPECT_EQ(0, std::memcmp(scalar.data(), two.data(), n * sizeof(double)));
    // The two-lane comparison has already run, so a skip here gives up only the four-lane half.
    if (!zam::lanes::wide())
        GTEST_SKIP() << "this processor runs no four-lane kernel";
    mix_wide(a.data(), b.data(), c.data(), four.data(), n);
    EXPECT_EQ(0, std::memcmp(scalar.data(), four.data(), n * sizeof(double)));
}

TEST(Lanes, PortableOnlyHoldsWhileAnyHolderLives)
{
    const bool machine = zam::lanes::wide();
    if (!zam::lanes::wide_build) {
        EXPECT_FALSE(machine);
    }
    {
        zam::lanes::PortableOnly outer;
        EXPECT_FALSE(zam::lanes::wide());
        {
            zam::lanes::PortableOnly inner;
            EXPECT_FALSE(zam::lanes::wide());
        }
        // The inner holder has ended but the outer one has not, so ending one holder must not lift
        // the restriction.
        EXPECT_FALSE(zam::lanes::wide());
    }
    EXPECT_EQ(machine, zam::lanes::wide());
}

} // namespace
