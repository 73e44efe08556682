// Spherical transformation of two-electron integral blocks. The reference
// values come from the spherical functions evaluated at points from their
// analytic definitions (complex powers, closed-form factors), not from
// coefficient tables: a Cartesian block whose component (i1, i2, i3, i4)
// is a sum of products of monomials at fixed points must turn into the
// same sums of products of the spherical functions at those points.
#include "integrals/blocks/sphblock.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zam {
namespace {

using Point = std::array<double, 3>;
using Powers = std::array<int, 3>;
using i64 = std::int64_t;

constexpr double sentinel = -1234.5;

struct TypeInfo {
    int l;      // degree of the monomials (sp: -1)
    i64 ncart;
    i64 nfinal;
};

TypeInfo type_info(int type)
{
    switch (type) {
    case 1: return {0, 1, 1};
    case 2: return {1, 3, 3};
    case 3: return {-1, 4, 4};
    case 4: return {2, 6, 5};
    case 5: return {2, 6, 6};
    case 6: return {3, 10, 7};
    case 7: return {3, 10, 10};
    case 8: return {4, 15, 15};
    case 9: return {5, 21, 21};
    case 10: return {6, 28, 28};
    case 11: return {4, 15, 9};
    case 12: return {5, 21, 11};
    default: ADD_FAILURE() << "no such type " << type; return {0, 1, 1};
    }
}

bool is_spherical(int type) { return type == 4 || type == 6 || type == 11 || type == 12; }

// Cartesian components in block order: d is fixed, the others by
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

double monomial(const Powers& e, const Point& r)
{
    return std::pow(r[0], e[0]) * std::pow(r[1], e[1]) * std::pow(r[2], e[2]);
}

std::vector<double> cartesian_values(int type, const Point& r)
{
    if (type == 3)
        return {1.0, r[0], r[1], r[2]};
    std::vector<double> values;
    for (const Powers& e : cartesian_order(type_info(type).l))
        values.push_back(monomial(e, r));
    return values;
}

// The spherical functions of each shell, straight from their definitions.
std::vector<double> spherical_values(int type, const Point& r)
{
    const double x = r[0], y = r[1], z = r[2];
    using C = std::complex<double>;
    const auto power = [](double u, double v, int n) { return std::pow(C(u, v), n); };
    switch (type) {
    case 4:
        return {(2 * z * z - x * x - y * y) / (2 * std::sqrt(3.0)), (x * x - y * y) / 2, x * y, x * z, y * z};
    case 6: {
        const double x2 = x * x, y2 = y * y, z2 = z * z;
        return {y * (4 * x2 - y2 - z2), z * (4 * x2 - y2 - z2), x * (4 * y2 - x2 - z2), z * (4 * y2 - x2 - z2),
                x * (4 * z2 - x2 - y2),  y * (4 * z2 - x2 - y2), std::sqrt(40.0) * x * y * z};
    }
    case 11: {
        const double a = 2 / std::sqrt(3.0), b = std::sqrt(32.0 / 3.0);
        // (u, v) = (x, y), (x, z), (y, z), w the third axis: uv(u^2 - 3w^2), uv(v^2 - 3w^2)
        return {a * power(x, y, 4).real(),
                a * power(x, z, 4).real(),
                a * power(y, z, 4).real(),
                b * x * y * (x * x - 3 * z * z),
                b * x * y * (y * y - 3 * z * z),
                b * x * z * (x * x - 3 * y * y),
                b * x * z * (z * z - 3 * y * y),
                b * y * z * (y * y - 3 * x * x),
                b * y * z * (z * z - 3 * x * x)};
    }
    case 12: {
        const double a = std::sqrt(8.0 / 15.0), b = 4 / std::sqrt(3.0);
        return {a * power(x, y, 5).real(),
                a * power(x, z, 5).real(),
                a * power(x, y, 5).imag(),
                a * power(y, z, 5).real(),
                a * power(x, z, 5).imag(),
                a * power(y, z, 5).imag(),
                b * z * power(x, y, 4).real(),
                b * y * power(x, z, 4).real(),
                b * x * power(y, z, 4).real(),
                16 / std::sqrt(3.0) * x * y * z * (x * x - y * y),
                16.0 / 3.0 * x * y * z * (x * x + y * y - 2 * z * z)};
    }
    default:
        return cartesian_values(type, r);
    }
}

struct Case {
    ShellTypes4 types;
    i64 nrun;
};

std::string case_name(const Case& c)
{
    std::string name = "t";
    for (int t : c.types)
        name += std::to_string(t) + "_";
    return name + "n" + std::to_string(c.nrun);
}

Counts4 cartesian_counts(const ShellTypes4& types)
{
    Counts4 counts{};
    for (std::size_t p = 0; p < 4; ++p)
        counts[p] = type_info(types[p]).ncart;
    return counts;
}

Counts4 final_counts(const ShellTypes4& types)
{
    Counts4 counts{};
    for (std::size_t p = 0; p < 4; ++p)
        counts[p] = type_info(types[p]).nfinal;
    return counts;
}

i64 product(const Counts4& counts) { return counts[0] * counts[1] * counts[2] * counts[3]; }

// Size of the block after the first position that changes: nothing behind
// it may be written by any step.
i64 first_step_size(const Case& c)
{
    Counts4 counts = cartesian_counts(c.types);
    for (std::size_t p = 0; p < 4; ++p)
        if (is_spherical(c.types[p])) {
            counts[p] = type_info(c.types[p]).nfinal;
            break;
        }
    return c.nrun * product(counts);
}

// A block that is the sum of two separable terms, each a product over the
// positions of one function set at one point, times a value per run index.
struct Synthetic {
    std::vector<double> cartesian;
    std::vector<double> expected;
    double scale = 0.0;
};

Synthetic make_block(const Case& c, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(-1.3, 1.3);
    const Counts4 nc = cartesian_counts(c.types);
    const Counts4 nf = final_counts(c.types);
    Synthetic block;
    block.cartesian.assign(static_cast<std::size_t>(c.nrun * product(nc)), 0.0);
    block.expected.assign(static_cast<std::size_t>(c.nrun * product(nf)), 0.0);
    for (int term = 0; term < 2; ++term) {
        std::array<std::vector<double>, 4> cart, sph;
        for (std::size_t p = 0; p < 4; ++p) {
            const Point r{coordinate(random), coordinate(random), coordinate(random)};
            cart[p] = cartesian_values(c.types[p], r);
            sph[p] = spherical_values(c.types[p], r);
        }
        std::vector<double> run(static_cast<std::size_t>(c.nrun));
        for (double& v : run)
            v = coordinate(random);
        const auto fill = [&](const std::array<std::vector<double>, 4>& f, const Counts4& n, std::vector<double>& out) {
            i64 k = 0;
            for (i64 i1 = 0; i1 < n[0]; ++i1)
                for (i64 i2 = 0; i2 < n[1]; ++i2)
                    for (i64 i3 = 0; i3 < n[2]; ++i3)
                        for (i64 i4 = 0; i4 < n[3]; ++i4) {
                            const double value = f[0][i1] * f[1][i2] * f[2][i3] * f[3][i4];
                            for (i64 r = 0; r < c.nrun; ++r)
                                out[static_cast<std::size_t>(k++)] += value * run[static_cast<std::size_t>(r)];
                        }
        };
        fill(cart, nc, block.cartesian);
        fill(sph, nf, block.expected);
    }
    for (double v : block.expected)
        block.scale = std::max(block.scale, std::abs(v));
    return block;
}

std::vector<Case> transformation_cases()
{
    std::vector<Case> cases = {
        {{4, 1, 1, 1}, 1},     {{1, 1, 1, 4}, 1},     {{4, 4, 4, 4}, 2},   {{6, 4, 11, 6}, 3},
        {{11, 11, 11, 11}, 2}, {{12, 12, 12, 12}, 1}, {{12, 2, 3, 12}, 2}, {{5, 6, 7, 4}, 2},
        {{3, 12, 11, 2}, 3},   {{4, 9, 8, 6}, 1},     {{10, 4, 5, 4}, 1},  {{4, 4, 1, 1}, 5},
    };
    // Each spherical type alone at each position, between shells of
    // different counts so that every stride is distinct.
    for (int type : {4, 6, 11, 12})
        for (std::size_t p = 0; p < 4; ++p) {
            ShellTypes4 types{2, 3, 5, 1};
            std::rotate(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(p), types.end());
            types[p] = type;
            cases.push_back({types, 3});
        }
    return cases;
}

class Sphtran4 : public testing::TestWithParam<Case> {};

TEST_P(Sphtran4, MatchesSphericalFunctionsAtPoints)
{
    const Case c = GetParam();
    const Counts4 nc = cartesian_counts(c.types);
    const Counts4 nf = final_counts(c.types);
    const Synthetic synthetic = make_block(c, 17);
    const i64 ncart_values = static_cast<i64>(synthetic.cartesian.size());
    const i64 nscratch = sphtran4_scratch(c.nrun, c.types, nf, nc);
    ASSERT_GT(nscratch, 0);

    // Guards behind the block and the scratch area that the views do not
    // include: nothing may be written there.
    std::vector<double> block = synthetic.cartesian;
    block.resize(block.size() + 8, sentinel);
    std::vector<double> scratch(static_cast<std::size_t>(nscratch) + 8, sentinel);
    sphtran4(std::span(block).first(synthetic.cartesian.size()), std::span(scratch).first(nscratch), c.nrun,
             c.types, nf, nc);

    const double tolerance = 1e-13 * synthetic.scale;
    for (std::size_t k = 0; k < synthetic.expected.size(); ++k)
        ASSERT_NEAR(block[k], synthetic.expected[k], tolerance) << "value " << k;
    for (i64 k = first_step_size(c); k < ncart_values; ++k)
        ASSERT_EQ(block[static_cast<std::size_t>(k)], synthetic.cartesian[static_cast<std::size_t>(k)])
            << "value " << k << " behind the shrunken block";
    for (std::size_t k = synthetic.cartesian.size(); k < block.size(); ++k)
        ASSERT_EQ(block[k], sentinel);
    for (std::size_t k = static_cast<std::size_t>(nscratch); k < scratch.size(); ++k)
        ASSERT_EQ(scratch[k], sentinel);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Sphtran4, testing::ValuesIn(transformation_cases()),
                         [](const testing::TestParamInfo<Case>& info) { return case_name(info.param); });

TEST(Sphtran4Unchanged, NonSphericalTypesLeaveBlockAndScratchAlone)
{
    for (const ShellTypes4 types : {ShellTypes4{1, 1, 1, 1}, ShellTypes4{5, 7, 8, 9}, ShellTypes4{10, 3, 2, 1}}) {
        const Counts4 nc = cartesian_counts(types);
        ASSERT_EQ(sphtran4_scratch(2, types, nc, nc), 0);
        std::vector<double> block(static_cast<std::size_t>(2 * product(nc)));
        for (std::size_t k = 0; k < block.size(); ++k)
            block[k] = 0.5 + static_cast<double>(k);
        const std::vector<double> before = block;
        // No scratch at all: a step that touched it would fail.
        sphtran4(block, {}, 2, types, nc, nc);
        EXPECT_EQ(block, before);
    }
}

TEST(Sphtran4Unchanged, ZeroRunLengthOrCountIsEmpty)
{
    std::vector<double> block(64, sentinel);
    std::vector<double> scratch(64, sentinel);
    const ShellTypes4 types{4, 1, 12, 1};
    sphtran4(block, scratch, 0, types, {5, 1, 11, 1}, {6, 1, 21, 1});
    sphtran4(block, scratch, 3, types, {5, 0, 11, 1}, {6, 0, 21, 1});
    EXPECT_EQ(sphtran4_scratch(0, types, {5, 1, 11, 1}, {6, 1, 21, 1}), 0);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](double v) { return v == sentinel; }));
    EXPECT_TRUE(std::all_of(scratch.begin(), scratch.end(), [](double v) { return v == sentinel; }));
}

// Single Cartesian components through each position, against the stored
// factors as the integral package publishes them.
struct Edge {
    int type;
    const char* component;
    std::vector<std::pair<int, double>> slots; // 1-based slot, value; all others 0
};

Powers powers_of(const std::string& name)
{
    return {static_cast<int>(std::count(name.begin(), name.end(), 'x')),
            static_cast<int>(std::count(name.begin(), name.end(), 'y')),
            static_cast<int>(std::count(name.begin(), name.end(), 'z'))};
}

TEST(Sphtran4, SingleComponentsGiveTheStoredFactorsAtEveryPosition)
{
    const double d = 1.0 / (2.0 * std::sqrt(3.0));
    const std::vector<Edge> edges = {
        {4, "xx", {{1, -d}, {2, 0.5}}},
        {4, "yy", {{1, -d}, {2, -0.5}}},
        {4, "zz", {{1, 1.0 / std::sqrt(3.0)}}},
        {4, "xy", {{3, 1.0}}},
        {4, "xz", {{4, 1.0}}},
        {4, "yz", {{5, 1.0}}},
        {6, "xyy", {{3, 4.0}, {5, -1.0}}},
        {6, "xyz", {{7, 6.32455532033676}}},
        {6, "xxx", {{3, -1.0}, {5, -1.0}}},
        {6, "zzz", {{2, -1.0}, {4, -1.0}}},
        {11, "xxyy", {{1, -6.9282032302755}}},
        {11, "xyzz", {{4, -9.7979589711327}, {5, -9.7979589711327}}},
        {11, "zzzz", {{2, 1.15470053837925}, {3, 1.15470053837925}}},
        {11, "xxxy", {{4, 3.2659863237109}}},
        {12, "xxxxx", {{1, 0.730296743340221}, {2, 0.730296743340221}}},
        {12, "xxxyy", {{1, -7.30296743340221}}},
        {12, "xxyyz", {{7, -13.856406460551}}},
        {12, "xxxyz", {{10, 9.23760430703401}, {11, 5.333333333333333}}},
        {12, "xyyyz", {{10, -9.23760430703401}, {11, 5.333333333333333}}},
        {12, "xyzzz", {{11, -10.666666666666666}}},
        {12, "xxxxy", {{3, 3.651483716701105}, {8, 2.3094010767585}}},
    };
    for (const Edge& edge : edges) {
        const TypeInfo info = type_info(edge.type);
        const auto order = cartesian_order(info.l);
        const auto at = std::find(order.begin(), order.end(), powers_of(edge.component));
        ASSERT_NE(at, order.end()) << edge.component;
        const auto component = static_cast<std::size_t>(at - order.begin());
        std::vector<double> expected(static_cast<std::size_t>(info.nfinal), 0.0);
        for (const auto& [slot, value] : edge.slots)
            expected[static_cast<std::size_t>(slot - 1)] = value;

        for (std::size_t p = 0; p < 4; ++p) {
            SCOPED_TRACE(std::string(edge.component) + " at position " + std::to_string(p + 1));
            ShellTypes4 types{1, 1, 1, 1};
            Counts4 nc{1, 1, 1, 1}, nf{1, 1, 1, 1};
            types[p] = edge.type;
            nc[p] = info.ncart;
            nf[p] = info.nfinal;
            std::vector<double> block(static_cast<std::size_t>(info.ncart), 0.0);
            block[component] = 1.0;
            std::vector<double> scratch(static_cast<std::size_t>(sphtran4_scratch(1, types, nf, nc)));
            sphtran4(block, scratch, 1, types, nf, nc);
            for (std::size_t s = 0; s < expected.size(); ++s) {
                if (expected[s] == 0.0)
                    EXPECT_EQ(block[s], 0.0) << "slot " << s + 1;
                else
                    EXPECT_DOUBLE_EQ(block[s], expected[s]) << "slot " << s + 1;
            }
        }
    }
}

// Properties of the function sets read back from the transformation: each
// slot is a harmonic polynomial, and under the angular weights
// <x^2a y^2b z^2c> = (2a-1)!!(2b-1)!!(2c-1)!! the sets have the norms and
// the few non-zero overlaps the integral package is built on.
double double_factorial(int n)
{
    double value = 1.0;
    for (; n > 1; n -= 2)
        value *= n;
    return value;
}

struct SetProperties {
    int type;
    double norm2;
    std::vector<std::pair<std::pair<int, int>, double>> overlaps; // 1-based slot pairs
    double tolerance;                                             // relative
};

TEST(Sphtran4, FunctionSetsAreHarmonicWithTheirNormsAndOverlaps)
{
    const double h_cross = 64.0 * std::sqrt(10.0);
    const std::vector<SetProperties> sets = {
        {4, 1.0, {}, 1e-13},
        {6, 40.0, {{{1, 6}, -10.0}, {{2, 4}, -10.0}, {{3, 5}, -10.0}}, 1e-13},
        {11, 256.0, {{{1, 2}, 32.0}, {{1, 3}, 32.0}, {{2, 3}, 32.0}, {{4, 5}, 192.0}, {{6, 7}, 192.0}, {{8, 9}, 192.0}},
         1e-13},
        {12, 1024.0, {{{1, 2}, 64.0}, {{3, 4}, 64.0}, {{5, 6}, 64.0}, {{1, 9}, h_cross}, {{2, 9}, h_cross},
                      {{3, 8}, h_cross}, {{4, 8}, h_cross}, {{5, 7}, h_cross}, {{6, 7}, h_cross}},
         1e-13},
    };
    for (const SetProperties& set : sets) {
        SCOPED_TRACE("type " + std::to_string(set.type));
        const TypeInfo info = type_info(set.type);
        const auto order = cartesian_order(info.l);
        const auto ncart = static_cast<std::size_t>(info.ncart);
        const auto nsph = static_cast<std::size_t>(info.nfinal);
        // Run index r carries the unit vector of component r, so slot s of
        // run r is the coefficient of component r in slot s.
        std::vector<double> block(ncart * ncart, 0.0);
        for (std::size_t r = 0; r < ncart; ++r)
            block[r + ncart * r] = 1.0;
        const ShellTypes4 types{set.type, 1, 1, 1};
        const Counts4 nc{info.ncart, 1, 1, 1}, nf{info.nfinal, 1, 1, 1};
        std::vector<double> scratch(static_cast<std::size_t>(sphtran4_scratch(info.ncart, types, nf, nc)));
        sphtran4(block, scratch, info.ncart, types, nf, nc);
        const auto coefficient = [&](std::size_t s, std::size_t c) { return block[c + ncart * s]; };

        for (std::size_t s = 0; s < nsph; ++s) {
            std::map<Powers, double> laplacian;
            for (std::size_t c = 0; c < ncart; ++c)
                for (int axis = 0; axis < 3; ++axis) {
                    Powers e = order[c];
                    if (e[axis] < 2)
                        continue;
                    const double factor = e[axis] * (e[axis] - 1);
                    e[axis] -= 2;
                    laplacian[e] += factor * coefficient(s, c);
                }
            for (const auto& [term, value] : laplacian)
                EXPECT_NEAR(value, 0.0, 1e-12) << "slot " << s + 1 << " is not harmonic";
        }

        std::vector<double> expected(nsph * nsph, 0.0);
        for (std::size_t s = 0; s < nsph; ++s)
            expected[s * nsph + s] = set.norm2;
        for (const auto& [pair, value] : set.overlaps) {
            const auto s = static_cast<std::size_t>(pair.first - 1), t = static_cast<std::size_t>(pair.second - 1);
            expected[s * nsph + t] = expected[t * nsph + s] = value;
        }
        for (std::size_t s = 0; s < nsph; ++s)
            for (std::size_t t = 0; t < nsph; ++t) {
                double gram = 0.0;
                for (std::size_t c = 0; c < ncart; ++c)
                    for (std::size_t k = 0; k < ncart; ++k) {
                        const Powers& a = order[c];
                        const Powers& b = order[k];
                        const int ex = a[0] + b[0], ey = a[1] + b[1], ez = a[2] + b[2];
                        if (ex % 2 || ey % 2 || ez % 2)
                            continue;
                        gram += coefficient(s, c) * coefficient(t, k) * double_factorial(ex - 1) *
                                double_factorial(ey - 1) * double_factorial(ez - 1);
                    }
                EXPECT_NEAR(gram, expected[s * nsph + t], set.tolerance * set.norm2)
                    << "slots " << s + 1 << ", " << t + 1;
            }
    }
}

// Scratch: the exact need of the steps. A (gg|gg) block passes 9 x 15^3
// values per run index through it, more than the 165 x 165 of the
// primitive buffer of such a block.
TEST(Sphtran4Scratch, SizeIsTheLargestStep)
{
    struct Row {
        ShellTypes4 types;
        i64 nrun;
        i64 expected;
    };
    const Row rows[] = {
        {{11, 11, 11, 11}, 1, 9 * 15 * 15 * 15},
        {{12, 12, 12, 12}, 2, 2 * 11 * 21 * 21 * 21},
        {{4, 1, 1, 1}, 3, 2 * 3},           // in place: two slots pass through
        {{4, 2, 1, 1}, 3, 2 * 3 * 3},
        {{4, 4, 1, 1}, 1, 5 * 5},           // the second d step needs more than the first
        {{1, 1, 1, 4}, 2, 2 * 5},
        {{6, 4, 11, 6}, 1, 7 * 6 * 15 * 10},
        {{5, 7, 3, 1}, 4, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sphtran4_scratch(row.nrun, row.types, final_counts(row.types), cartesian_counts(row.types)),
                  row.expected)
            << case_name({row.types, row.nrun});
}

// The kernels of one shell type are one operation at four positions.
struct KernelSet {
    int type;
    void (*first)(i64, std::span<double>, std::span<double>, i64);
    void (*second)(i64, std::span<double>, std::span<double>, i64, i64);
    void (*third)(i64, std::span<double>, std::span<double>, i64, i64);
    void (*fourth)(i64, std::span<double>, std::span<double>, i64);
};

const KernelSet kernel_sets[] = {
    {4, nullptr, sph4_d2, sph4_d3, nullptr},
    {6, sph4_f1, sph4_f2, sph4_f3, sph4_f4},
    {11, sph4_g1, sph4_g2, sph4_g3, sph4_g4},
    {12, sph4_h1, sph4_h2, sph4_h3, sph4_h4},
};

std::vector<double> random_values(std::size_t n, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    std::vector<double> values(n);
    for (double& v : values)
        v = value(random);
    return values;
}

TEST(Sph4Kernels, PositionsAgreeAndScratchKeepsTheResult)
{
    const i64 nrun = 3, outer = 4, inner = 5;
    for (const KernelSet& set : kernel_sets) {
        SCOPED_TRACE("type " + std::to_string(set.type));
        const TypeInfo info = type_info(set.type);
        const i64 nin = info.ncart * nrun * outer * inner;
        const i64 nout = info.nfinal * nrun * outer * inner;
        const std::vector<double> input = random_values(static_cast<std::size_t>(nin), 5);
        const auto run = [&](auto&& call) {
            std::vector<double> block = input;
            std::vector<double> scratch(static_cast<std::size_t>(nout), sentinel);
            call(std::span<double>(block), std::span<double>(scratch));
            // Scratch holds a copy of the result; the rest of the block is as it was.
            for (std::size_t k = 0; k < scratch.size(); ++k)
                EXPECT_EQ(scratch[k], block[k]);
            for (std::size_t k = static_cast<std::size_t>(nout); k < block.size(); ++k)
                EXPECT_EQ(block[k], input[k]);
            return std::vector<double>(block.begin(), block.begin() + nout);
        };
        const auto second = run([&](auto b, auto s) { set.second(nrun, b, s, outer, inner); });
        const auto third = run([&](auto b, auto s) { set.third(nrun, b, s, outer, inner); });
        EXPECT_EQ(second, third);
        // Position 4 sees runs of nrun * inner values: the same block.
        if (set.fourth) {
            const auto fourth = run([&](auto b, auto s) { set.fourth(nrun * inner, b, s, outer); });
            EXPECT_EQ(second, fourth);
        }
        // Position 1 is the case of one repeat.
        if (set.first) {
            const auto one = run([&](auto b, auto s) { set.second(nrun, b, s, 1, outer * inner); });
            const auto first = run([&](auto b, auto s) { set.first(nrun, b, s, outer * inner); });
            EXPECT_EQ(one, first);
        }
    }
}

TEST(Sph4Kernels, ZeroCountLeavesBothAreasUntouched)
{
    for (const KernelSet& set : kernel_sets) {
        std::vector<double> block(64, sentinel);
        std::vector<double> scratch(64, sentinel);
        set.second(0, block, scratch, 2, 2);
        set.second(2, block, scratch, 0, 2);
        set.third(2, block, scratch, 2, 0);
        if (set.first)
            set.first(2, block, scratch, 0);
        if (set.fourth)
            set.fourth(2, block, scratch, 0);
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](double v) { return v == sentinel; }));
        EXPECT_TRUE(std::all_of(scratch.begin(), scratch.end(), [](double v) { return v == sentinel; }));
    }
}

// The fatal-error report names the routine, then the message.
std::string fatal_text(const std::string& label, const std::string& message)
{
    return "in " + label + " \\*\\*[^\n]*\n *" + message;
}

// Arguments that cannot be right end the run instead of reading or writing
// beyond the areas or silently using wrong strides.
TEST(Sphtran4Errors, BadArgumentsAreFatal)
{
    const auto fatal = testing::ExitedWithCode(fatal_exit_status);
    const ShellTypes4 gg{11, 1, 11, 1};
    const Counts4 nc{15, 1, 15, 1}, nf{9, 1, 9, 1};
    const i64 need = sphtran4_scratch(2, gg, nf, nc);
    std::vector<double> block(2 * 15 * 15), scratch(static_cast<std::size_t>(need));
    const std::span<double> all(block);

    EXPECT_EXIT(sphtran4(all.first(all.size() - 1), scratch, 2, gg, nf, nc), fatal,
                fatal_text("sphtran4", "block area too short"));
    EXPECT_EXIT(sphtran4(all, std::span(scratch).first(scratch.size() - 1), 2, gg, nf, nc), fatal,
                fatal_text("sphtran4", "scratch area too short"));
    std::vector<double> shared(block.size() + scratch.size());
    EXPECT_EXIT(sphtran4(std::span(shared).first(block.size()), std::span(shared).subspan(block.size() - 1), 2, gg,
                         nf, nc),
                fatal, fatal_text("sphtran4", "scratch area overlaps the block"));
    // A (gg|gg) block given a scratch of the primitive buffer's size.
    {
        const ShellTypes4 g4{11, 11, 11, 11};
        std::vector<double> big(15 * 15 * 15 * 15), primbuf(165 * 165);
        EXPECT_EXIT(sphtran4(big, primbuf, 1, g4, final_counts(g4), cartesian_counts(g4)), fatal,
                    fatal_text("sphtran4", "scratch area too short"));
    }
    EXPECT_EXIT(sphtran4(all, scratch, -1, gg, nf, nc), fatal, fatal_text("sphtran4", "negative run length"));
    EXPECT_EXIT(sphtran4(all, scratch, 2, gg, nf, {15, -1, 15, 1}), fatal,
                fatal_text("sphtran4", "negative function count"));

    struct Mismatch {
        ShellTypes4 types;
        Counts4 nfinal;
        Counts4 ncart;
    };
    const Mismatch mismatches[] = {
        {{4, 1, 1, 1}, {6, 1, 1, 1}, {6, 1, 1, 1}},     // spherical d left at its Cartesian count
        {{12, 1, 1, 1}, {11, 1, 1, 1}, {15, 1, 1, 1}},  // h type with g counts
        {{1, 2, 1, 1}, {1, 1, 1, 1}, {1, 3, 1, 1}},     // a p shell that shrinks
        {{1, 1, 1, 13}, {1, 1, 1, 13}, {1, 1, 1, 28}},  // spherical i has no transformation
        {{1, 1, 1, 6}, {1, 1, 1, 5}, {1, 1, 1, 10}},    // the fourth final count is checked too
    };
    for (const Mismatch& m : mismatches) {
        EXPECT_EXIT(sphtran4(all, scratch, 1, m.types, m.nfinal, m.ncart), fatal,
                    fatal_text("sphtran4", "function counts disagree with the shell type"));
        EXPECT_EXIT(sphtran4_scratch(1, m.types, m.nfinal, m.ncart), fatal,
                    fatal_text("sphtran4_scratch", "function counts"));
    }

    EXPECT_EXIT(sph4_h2(1, all, std::span(scratch).first(10), 1, 1), fatal,
                fatal_text("sph4_h2", "scratch area too short"));
    EXPECT_EXIT(sph4_g4(1, all.first(14), scratch, 1), fatal, fatal_text("sph4_g4", "block area too short"));
    EXPECT_EXIT(sph4_f3(1, all, scratch, -2, 1), fatal, fatal_text("sph4_f3", "negative run length or count"));
    EXPECT_EXIT(sph4_d2(1, all, all.subspan(3), 1, 1), fatal, fatal_text("sph4_d2", "scratch area overlaps the block"));
    EXPECT_EXIT(sph4_h1(std::int64_t{1} << 40, all, scratch, std::int64_t{1} << 40), fatal,
                fatal_text("sph4_h1", "block dimensions too large"));
}

} // namespace
} // namespace zam
