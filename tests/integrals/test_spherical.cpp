#include "integrals/oneel/spherical.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace zam {
namespace {

using Transform = void (*)(std::span<double>, std::span<double>, std::int64_t);
using Powers = std::array<int, 3>;

struct Shell {
    std::string name;
    int l;
    int ncart;
    int nsph;
    double k_norm; // self-overlap K_l (pi/2a)^(3/2)/(4a)^l
    Transform first;
    Transform second;
};

const std::array<Shell, 4> shells = {{
    {"d", 2, 6, 5, 1.0, sph_d1, sph_d2},
    {"f", 3, 10, 7, 40.0, sph_f1, sph_f2},
    {"g", 4, 15, 9, 256.0, sph_g1, sph_g2},
    {"h", 5, 21, 11, 1024.0, sph_h1, sph_h2},
}};

// Cartesian components in the program's order: d is special, the others by
// descending power of x, then of y.
std::vector<Powers> cartesian_order(int l)
{
    if (l == 2)
        return {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    std::vector<Powers> order;
    for (int a = l; a >= 0; --a)
        for (int b = l - a; b >= 0; --b)
            order.push_back({a, b, l - a - b});
    return order;
}

// Row m, column k: coefficient of Cartesian component k in spherical
// function m, read off by transforming unit groups.
std::vector<std::vector<double>> matrix_of(const Shell& shell)
{
    std::vector<std::vector<double>> m(shell.nsph, std::vector<double>(shell.ncart));
    std::vector<double> work(shell.nsph);
    for (int k = 0; k < shell.ncart; ++k) {
        std::vector<double> unit(shell.ncart, 0.0);
        unit[k] = 1.0;
        shell.first(work, unit, 1);
        for (int s = 0; s < shell.nsph; ++s)
            m[s][k] = unit[s];
    }
    return m;
}

// Every spherical function is a harmonic polynomial: its Laplacian vanishes.
TEST(Spherical, FunctionsAreHarmonic)
{
    for (const Shell& shell : shells) {
        const auto m = matrix_of(shell);
        const auto order = cartesian_order(shell.l);
        for (int s = 0; s < shell.nsph; ++s) {
            std::map<Powers, double> laplacian;
            for (int k = 0; k < shell.ncart; ++k)
                for (int axis = 0; axis < 3; ++axis) {
                    Powers p = order[k];
                    if (p[axis] < 2)
                        continue;
                    const double c = m[s][k] * p[axis] * (p[axis] - 1);
                    p[axis] -= 2;
                    laplacian[p] += c;
                }
            for (const auto& [powers, value] : laplacian)
                EXPECT_NEAR(value, 0.0, 1e-12) << shell.name << " function " << s + 1;
        }
    }
}

// Overlaps of the spherical functions of one primitive (exponent 1) from the
// closed form of Gaussian moments: equal norms within a set, and the fixed
// pattern of overlaps between functions of the f, g and h sets.
TEST(Spherical, NormsAndOverlapPattern)
{
    const auto moment = [](int n) { // int x^n exp(-2x^2) dx over sqrt(pi/2)
        if (n % 2 != 0)
            return 0.0;
        double value = 1.0;
        for (int j = n - 1; j > 0; j -= 2)
            value *= j;
        return value / std::pow(4.0, n / 2);
    };
    const double r10 = std::sqrt(10.0) / 16.0;
    const std::map<std::string, std::vector<std::tuple<int, int, double>>> pattern = {
        {"d", {}},
        {"f", {{1, 6, -0.25}, {2, 4, -0.25}, {3, 5, -0.25}}},
        {"g", {{1, 2, 0.125}, {1, 3, 0.125}, {2, 3, 0.125}, {4, 5, 0.75}, {6, 7, 0.75}, {8, 9, 0.75}}},
        {"h",
         {{1, 2, 1.0 / 16}, {3, 4, 1.0 / 16}, {5, 6, 1.0 / 16}, {1, 9, r10}, {2, 9, r10}, {3, 8, r10}, {4, 8, r10},
          {5, 7, r10}, {6, 7, r10}}},
    };
    for (const Shell& shell : shells) {
        const auto m = matrix_of(shell);
        const auto order = cartesian_order(shell.l);
        std::vector<std::vector<double>> overlap(shell.nsph, std::vector<double>(shell.nsph, 0.0));
        for (int s = 0; s < shell.nsph; ++s)
            for (int t = 0; t < shell.nsph; ++t)
                for (int k = 0; k < shell.ncart; ++k)
                    for (int j = 0; j < shell.ncart; ++j)
                        overlap[s][t] += m[s][k] * m[t][j] * moment(order[k][0] + order[j][0]) *
                                         moment(order[k][1] + order[j][1]) * moment(order[k][2] + order[j][2]);
        const double norm = shell.k_norm / std::pow(4.0, shell.l);
        for (int s = 0; s < shell.nsph; ++s)
            EXPECT_NEAR(overlap[s][s] / norm, 1.0, 2e-14) << shell.name << " function " << s + 1;
        std::vector<std::vector<double>> expected(shell.nsph, std::vector<double>(shell.nsph, 0.0));
        for (int s = 0; s < shell.nsph; ++s)
            expected[s][s] = 1.0;
        for (const auto& [a, b, value] : pattern.at(shell.name))
            expected[a - 1][b - 1] = expected[b - 1][a - 1] = value;
        for (int s = 0; s < shell.nsph; ++s)
            for (int t = 0; t < shell.nsph; ++t)
                EXPECT_NEAR(overlap[s][t] / norm, expected[s][t], 2e-14)
                    << shell.name << " functions " << s + 1 << ", " << t + 1;
    }
}

TEST(Spherical, GroupsThatVanish)
{
    struct Case {
        int shell;
        std::vector<std::pair<int, double>> group; // component (1-based), value
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {0, {{1, 1}, {2, 1}, {3, 1}}, {0, 0, 0, 0, 0}},
        {1, {{1, 3}, {4, 1}, {6, 1}}, {0, 0, 0, 0, 0, 0, 0}},
        {1, {{1, 1}, {4, 1}, {6, 1}}, {0, 0, 2, 0, 2, 0, 0}},
        {2, {{1, 3}, {4, 1}, {6, 1}, {11, 3}, {13, 1}, {15, 3}}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Shell& shell = shells[c.shell];
        std::vector<double> group(shell.ncart, 0.0), work(shell.nsph);
        for (const auto& [component, value] : c.group)
            group[component - 1] = value;
        shell.first(work, group, 1);
        for (int s = 0; s < shell.nsph; ++s)
            EXPECT_NEAR(group[s], c.expected[s], 1e-14) << shell.name << " output " << s + 1;
    }
}

// Both layouts give the same numbers (one is the transpose of the other),
// values past the result keep their contents, the work area holds the
// result, and n <= 0 leaves everything alone.
TEST(Spherical, LayoutsTailAndWorkArea)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (const Shell& shell : shells) {
        for (const int n : {1, 2, 3, 7}) {
            const int extra = 5;
            std::vector<double> groups(n * shell.ncart + extra);
            for (double& v : groups)
                v = value(random);
            // rows[i + k n] = groups[k + i ncart]: the same block, transposed.
            std::vector<double> rows(n * shell.ncart + extra);
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < shell.ncart; ++k)
                    rows[i + k * n] = groups[k + i * shell.ncart];
            for (int j = 0; j < extra; ++j)
                rows[n * shell.ncart + j] = groups[n * shell.ncart + j];
            const std::vector<double> before = groups;
            std::vector<double> work1(n * shell.nsph + 3, -9.0), work2(n * shell.nsph + 3, -9.0);
            shell.first(work1, groups, n);
            shell.second(work2, rows, n);
            for (int i = 0; i < n; ++i)
                for (int s = 0; s < shell.nsph; ++s) {
                    EXPECT_EQ(groups[s + i * shell.nsph], rows[i + s * n]) << shell.name << " n=" << n;
                    EXPECT_EQ(work1[s + i * shell.nsph], groups[s + i * shell.nsph]);
                    EXPECT_EQ(work2[i + s * n], rows[i + s * n]);
                }
            for (std::size_t j = n * shell.nsph; j < groups.size(); ++j)
                EXPECT_EQ(groups[j], before[j]) << shell.name << " n=" << n << " position " << j;
            EXPECT_EQ(work1[n * shell.nsph], -9.0);
        }
        std::vector<double> block(shell.ncart, 0.5), work(shell.nsph, -1.0);
        for (const int n : {0, -3}) {
            shell.first(work, block, n);
            shell.second(work, block, n);
        }
        EXPECT_EQ(block, std::vector<double>(shell.ncart, 0.5));
        EXPECT_EQ(work, std::vector<double>(shell.nsph, -1.0));
    }
}

// An h-h block: second index first with n = 21, then the first index with
// n = 11, leaves the 11 x 11 spherical block at the start, equal to
// M X M^T with M read off the routine for unit groups.
TEST(Spherical, HBlockBothIndices)
{
    const Shell& h = shells[3];
    const auto m = matrix_of(h);
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> block(21 * 21), work(21 * 11);
    for (double& v : block)
        v = value(random);
    const std::vector<double> cartesian = block;
    sph_h2(work, block, 21);
    sph_h1(work, block, 11);
    for (int fast = 0; fast < 11; ++fast)
        for (int slow = 0; slow < 11; ++slow) {
            double expected = 0.0;
            for (int k = 0; k < 21; ++k)
                for (int j = 0; j < 21; ++j)
                    expected += m[fast][k] * m[slow][j] * cartesian[k + 21 * j];
            EXPECT_NEAR(block[fast + 11 * slow], expected, 1e-12);
        }
}

TEST(SphericalDeathTest, BadAreasAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<double> array(2 * 21), work(2 * 11);
    EXPECT_EXIT(sph_h1(work, std::span(array).first(41), 2), ::testing::ExitedWithCode(1), "array too short");
    EXPECT_EXIT(sph_f2(std::span(work).first(13), array, 2), ::testing::ExitedWithCode(1), "work area too short");
    EXPECT_EXIT(sph_d1(std::span(array).subspan(4, 10), array, 2), ::testing::ExitedWithCode(1),
                "work area overlaps the array");
}

} // namespace
} // namespace zam
