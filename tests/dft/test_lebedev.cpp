// The seven Lebedev grids against the closed-form sphere averages of
// monomials: <x^a y^b z^c> = (a-1)!! (b-1)!! (c-1)!! / (a+b+c+1)!! for even
// a, b, c and 0 otherwise.
#include "dft/lebedev.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// For n of 1 or less the loop never runs and the result is 1, which gives (-1)!! = 1 for a zero
// exponent; n = 5 gives 5 * 3 = 15.
double double_factorial(int n)
{
    double f = 1.0;
    for (int k = n; k > 1; k -= 2)
        f *= k;
    return f;
}

// For x^2 y^2 this is 1 * 1 * 1 / 5!! = 1/15, and for x^2 alone 1/3!! = 1/3.
double sphere_average(int a, int b, int c)
{
    if (a % 2 != 0 || b % 2 != 0 || c % 2 != 0)
        return 0.0;
    return double_factorial(a - 1) * double_factorial(b - 1) * double_factorial(c - 1) /
           double_factorial(a + b + c + 1);
}

class Lebedev : public ::testing::Test {
protected:
    // One call fills both arrays with all seven grids back to back, so the buffers must already
    // hold 1130 points, three direction components each.
    void SetUp() override { zam::lebgrids(weights, directions); }
    std::vector<double> weights = std::vector<double>(1130);
    std::vector<double> directions = std::vector<double>(3 * 1130);
};

TEST_F(Lebedev, OffsetsAndPointCountsOfTheSevenGrids)
{
    // Offsets are one-based, and the eighth entry is one past the last point, so differences of
    // neighbours give the point counts, as in 15 - 1 = 14.
    EXPECT_EQ(zam::lebedev_first, (std::array<std::int32_t, 8>{1, 15, 41, 91, 201, 395, 697, 1131}));
    for (int level = 0; level < 7; ++level)
        EXPECT_EQ(zam::lebedev_first[level + 1] - zam::lebedev_first[level], zam::lebedev_npoints[level]);
}

TEST_F(Lebedev, EveryGridHasUnitDirectionsDistinctPointsAndWeightsSummingToOne)
{
    for (int level = 0; level < 7; ++level) {
        SCOPED_TRACE(level + 1);
        // Shifted to a zero-based, half-open range: level 0 covers points 0 to 13.
        const int first = zam::lebedev_first[level] - 1, last = zam::lebedev_first[level + 1] - 1;
        double sum = 0.0;
        for (int j = first; j < last; ++j) {
            sum += weights[j];
            const double* u = &directions[3 * j];
            EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-15);
            // A repeated point with its weight split would still pass the norm and sum checks, so
            // each pair is compared once.
            for (int k = first; k < j; ++k) {
                const double* v = &directions[3 * k];
                ASSERT_GT(std::abs(u[0] - v[0]) + std::abs(u[1] - v[1]) + std::abs(u[2] - v[2]), 1e-6);
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
    }
}

TEST_F(Lebedev, SmallestGridHasItsExactWeights)
{
    int axis = 0, diagonal = 0;
    for (int j = 0; j < 14; ++j) {
        if (weights[j] == 1.0 / 15.0)
            ++axis;
        else if (std::abs(weights[j] - 3.0 / 40.0) < 1e-17)
            ++diagonal;
    }
    EXPECT_EQ(axis + diagonal, 14);
    // This leaves 6 axis points, and 6/15 + 8 * 3/40 = 1.
    EXPECT_EQ(diagonal, 8);
}

TEST_F(Lebedev, EveryGridIntegratesEveryMonomialUpToItsDegree)
{
    for (int level = 0; level < 7; ++level) {
        SCOPED_TRACE(level + 1);
        const int degree = zam::lebedev_degree[level];
        const int first = zam::lebedev_first[level] - 1, last = zam::lebedev_first[level + 1] - 1;
        for (int a = 0; a <= degree; ++a)
            for (int b = 0; a + b <= degree; ++b)
                for (int c = 0; a + b + c <= degree; ++c) {
                    double sum = 0.0;
                    for (int j = first; j < last; ++j) {
                        const double* u = &directions[3 * j];
                        // std::pow returns 1 for a zero exponent even at a zero coordinate, so
                        // points on the axes need no special case.
                        sum += weights[j] * std::pow(u[0], a) * std::pow(u[1], b) * std::pow(u[2], c);
                    }
                    ASSERT_NEAR(sum, sphere_average(a, b, c), 1e-13) << a << " " << b << " " << c;
                }
    }
}

} // namespace
