// Symmetrisation of packed matrices: the result against the group average
// formed independently, an invariant matrix left alone, an element that is
// its own image with a change of sign, and pair tables without images.
#include "scf/denssymm.hpp"

#include "scf_test_support.hpp"
#include "symmetry_fixtures.hpp"

#include <cmath>
#include <random>

namespace {

using i64 = std::int64_t;

std::vector<double> square_of(const std::vector<double>& packed, std::size_t n)
{
    std::vector<double> s(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i <= j; ++i)
            s[j * n + i] = s[i * n + j] = packed[(j + 1) * j / 2 + i];
    return s;
}

std::vector<double> random_packed(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> p(n * (n + 1) / 2);
    for (double& v : p)
        v = u(rng);
    return p;
}

using DensSymm = scftest::ScfTest;
using DensSymmDeathTest = DensSymm;

TEST_F(DensSymm, GeneratorsGiveTheAverageOverTheGroup)
{
    const std::size_t n = 7;
    const zam::I4View pairs = scftest::pair_view(scftest::water_c2v, n);
    std::vector<double> p = random_packed(n, 5);
    const std::vector<double> before = square_of(p, n);

    double dev = -1.0;
    zam::denssymm(2, i64(n), p, pairs, dev); // C2v: the two reflections generate the group

    std::vector<double> average(n * n, 0.0);
    for (const auto& g : scftest::group_of(scftest::water_c2v, n)) {
        const std::vector<double> t = scftest::transform(g, before, n);
        for (std::size_t k = 0; k < t.size(); ++k)
            average[k] += 0.25 * t[k];
    }
    const std::vector<double> after = square_of(p, n);
    for (std::size_t k = 0; k < after.size(); ++k)
        EXPECT_NEAR(after[k], average[k], 1e-15) << k;
    EXPECT_GT(dev, 0.0);

    // Now invariant: a second pass changes nothing.
    const std::vector<double> once = p;
    zam::denssymm(2, i64(n), p, pairs, dev);
    EXPECT_LT(dev, 1e-15);
    for (std::size_t k = 0; k < p.size(); ++k)
        EXPECT_NEAR(p[k], once[k], 1e-15);
}

TEST_F(DensSymm, ElementThatIsItsOwnImageWithAChangeOfSign)
{
    const std::size_t n = 7;
    const zam::I4View pairs = scftest::pair_view(scftest::water_c2v, n);
    // (pz, px): sigma(yz) leaves pz and reverses px, so the element must vanish.
    std::vector<double> p(n * (n + 1) / 2, 0.0);
    p[5 * 4 / 2 + 3 - 1] = 0.7;
    p[0] = 1.5;
    double dev = 0.0;
    zam::denssymm(1, i64(n), p, pairs, dev);
    EXPECT_EQ(p[5 * 4 / 2 + 3 - 1], 0.0);
    EXPECT_FALSE(std::signbit(p[5 * 4 / 2 + 3 - 1]));
    EXPECT_GE(dev, 0.7);
    EXPECT_EQ(p[0], 1.5);

    // No generators: nothing changes.
    p[1] = 0.25;
    const std::vector<double> kept = p;
    zam::denssymm(0, i64(n), p, pairs, dev);
    EXPECT_EQ(dev, 0.0);
    EXPECT_EQ(p, kept);
}

TEST_F(DensSymmDeathTest, EveryFunctionNeedsAnImageInTheBasis)
{
    const std::size_t n = 7;
    scftest::PairTable broken = scftest::water_c2v;
    broken[1][5] = 0;
    const zam::I4View missing = scftest::pair_view(broken, n);
    std::vector<double> p(n * (n + 1) / 2, 1.0);
    double dev = 0.0;
    EXPECT_SCF_FATAL(zam::denssymm(2, i64(n), p, missing, dev), "denssymm",
                     "basis function without a valid image under symmetry generator parameters:6 2");
    broken[1][5] = 8;
    const zam::I4View outside = scftest::pair_view(broken, n);
    EXPECT_SCF_FATAL(zam::denssymm(2, i64(n), p, outside, dev), "denssymm",
                     "basis function without a valid image under symmetry generator parameters:6 2");
}

} // namespace
