// Geometry primitives: the arc functions and their fixed special cases, the
// vector helpers, the four internal coordinates with their B-matrix rows
// (against central finite differences and the closed-form examples), and the
// symmetrisation of Cartesian vectors.
#include "core/geomprim.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using std::numbers::pi;
using Vec = std::vector<double>;

// This is an ordinary finite number because the rows are compared with EXPECT_NEAR, and a real NaN
// would fail even against itself. Rows filled with it beforehand show which entries a call wrote.
constexpr double nan_marker = 12345.0; // entries a routine must leave alone

// The shared helper gets this suite's own name here, so callers pass the bare file name.
std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("core_geomprim", name, true);
}

using zamtest::read_lines;

// A tolerance of 0.0 demands equal values, though 0.0 and -0.0 still match. That is how tests
// check marker entries and results that are exact in binary.
void expect_near_all(const Vec& actual, const Vec& expected, double tol, const std::string& what)
{
    // ASSERT_EQ returns from this helper and not from the calling test. It stops the loop from
    // indexing expected past its end, and the test then carries on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t m = 0; m < actual.size(); ++m)
        EXPECT_NEAR(actual[m], expected[m], tol) << what << " entry " << m;
}

// Central differences of f over every coordinate.
Vec numeric_gradient(const std::function<double(const Vec&)>& f, Vec xyz, double h = 1.0e-5)
{
    // xyz arrives by value, so the displacements below never reach the caller's geometry.
    Vec gradient(xyz.size());
    for (std::size_t m = 0; m < xyz.size(); ++m) {
        // The saved value is put back instead of adding h again, since (x + h) - h can differ from
        // x in the last digit and the error would leak into later components.
        const double keep = xyz[m];
        xyz[m] = keep + h;
        const double up = f(xyz);
        xyz[m] = keep - h;
        const double down = f(xyz);
        xyz[m] = keep;
        // With h = 1e-5 the truncation error is of order h^2 = 1e-10 and the rounding error about
        // 1e-16 / 1e-5 = 1e-11, which leaves room under the 1e-7 tolerance of the row checks.
        gradient[m] = (up - down) / (2.0 * h);
    }
    return gradient;
}

// Atom numbers start at 1, as in the routines under test: atom 2 reads elements 3, 4 and 5.
std::array<double, 3> point(const Vec& xyz, int atom)
{
    return {xyz[3 * (atom - 1)], xyz[3 * (atom - 1) + 1], xyz[3 * (atom - 1) + 2]};
}

std::array<double, 3> minus(std::array<double, 3> a, std::array<double, 3> b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

std::array<double, 3> cross(std::array<double, 3> a, std::array<double, 3> b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(std::array<double, 3> a, std::array<double, 3> b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double norm(std::array<double, 3> a)
{
    return std::sqrt(dot(a, a));
}

// Textbook references, written independently of the routines under test.
double reference_distance(const Vec& xyz, int i, int j)
{
    return norm(minus(point(xyz, i), point(xyz, j)));
}

// Atom j is the vertex. The atan2 of |u x w| and u.w lies in 0..pi and stays accurate near both
// ends, where an arc cosine would lose digits.
double reference_angle(const Vec& xyz, int i, int j, int k)
{
    const auto u = minus(point(xyz, i), point(xyz, j));
    const auto w = minus(point(xyz, k), point(xyz, j));
    return std::atan2(norm(cross(u, w)), dot(u, w));
}

// IUPAC dihedral from the standard atan2 form.
double reference_dihedral(const Vec& xyz, int i, int j, int k, int l)
{
    const auto b1 = minus(point(xyz, j), point(xyz, i));
    const auto b2 = minus(point(xyz, k), point(xyz, j));
    const auto b3 = minus(point(xyz, l), point(xyz, k));
    const auto n1 = cross(b1, b2);
    const auto n2 = cross(b2, b3);
    // Both arguments carry the factor |n1||n2|, which cancels: the first is that factor times
    // sin(tau), the second times cos(tau). For i = (1,0,0), j = 0, k = (0,0,1), l = (1,1,1) they
    // are 1 and 1, giving pi/4.
    return std::atan2(norm(b2) * dot(b1, n2), dot(n1, n2));
}

// The cosine passes smoothly through trans, where the angle itself jumps between pi and -pi, so it
// can be differenced there. Three collinear atoms make a normal vanish and the quotient becomes
// 0/0.
double reference_cos_dihedral(const Vec& xyz, int i, int j, int k, int l)
{
    const auto b1 = minus(point(xyz, j), point(xyz, i));
    const auto b2 = minus(point(xyz, k), point(xyz, j));
    const auto b3 = minus(point(xyz, l), point(xyz, k));
    const auto n1 = cross(b1, b2);
    const auto n2 = cross(b2, b3);
    return dot(n1, n2) / (norm(n1) * norm(n2));
}

// The generator is taken by reference, so successive calls give different geometries from one
// seed. Nothing here keeps atoms apart or off a common line; callers must cope with nearly
// degenerate draws.
Vec random_geometry(std::mt19937& rng, int natoms)
{
    std::uniform_real_distribution<double> coordinate(-1.5, 1.5);
    Vec xyz(3 * natoms);
    for (double& x : xyz)
        x = coordinate(rng);
    return xyz;
}

// Gives each test fresh parameter tables and its own output file on unit 31, so that a test can
// assert which warnings were printed and also that none were.
class GeomPrim : public testing::Test {
protected:
    void SetUp() override
    {
        // The tables are global, so without this reset a value set by one test would still be
        // there in the next. It has to come before setival below, whose entry it would otherwise
        // wipe out.
        zam::param_tables() = zam::ParamTables{};
        // The running test's name becomes the file name, which keeps the output of different tests
        // apart.
        warnings_ = scratch_path(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".out");
        zam::io::open_unit(31, warnings_, zam::io::Status::Replace);
        zam::setival("iout", 31);
    }
    void TearDown() override { zam::io::close_unit(31); }

    // Returns everything written since SetUp, not just what is new since the last call. A test
    // that checks twice must expect the earlier lines again.
    std::vector<std::string> warning_lines()
    {
        // Unit 31 is still open while the file is read by name, so buffered text has to be pushed
        // out first or the newest warnings could be absent.
        zam::io::flush_unit(31);
        return read_lines(warnings_);
    }

    std::string warnings_;
};

using GeomPrimDeathTest = GeomPrim;

// ---- arc functions ---------------------------------------------------------

TEST_F(GeomPrim, ArcFunctionsKeepTheirSpecialCases)
{
    struct Case {
        double x;
        double expected;
        double tol;
    };
    // Arguments beyond 1 in magnitude are treated as the end points, and tiny ones give a
    // ten-decimal pi/2. The ten-decimal pi is about 1.02e-11 too large, so the result for -0.5
    // misses 2 pi/3 by that much and needs the wider tolerance.
    const Case arccos_cases[] = {
        {1.0, 0.0, 0.0},
        {1.5, 0.0, 0.0},
        {-1.0, 3.1415926536, 0.0}, // the ten-decimal literal, not the double nearest pi
        {-7.0, 3.1415926536, 0.0},
        {1.0e-12, 1.5707963268, 0.0},
        {-1.0e-12, 1.5707963268, 0.0},
        {0.5, pi / 3.0, 1e-15},
        {-0.5, 2.0 * pi / 3.0, 1e-10}, // pi added in ten decimals
        {0.999999, std::acos(0.999999), 1e-12},
    };
    for (const Case& c : arccos_cases) {
        // Zero tolerance selects exact comparison. Even a tolerance of 1e-10 would accept the true
        // pi in place of the literal and miss a change of the constant.
        if (c.tol == 0.0)
            EXPECT_EQ(zam::arccos(c.x), c.expected) << "arccos(" << c.x << ")";
        else
            EXPECT_NEAR(zam::arccos(c.x), c.expected, c.tol) << "arccos(" << c.x << ")";
    }

    struct Case2 {
        double x;
        double y;
        double expected;
    };
    // The arguments come as x, then y, the reverse of std::atan2. The expected values follow
    // atan(y/x), with pi added when x is negative: (-1, -1) gives pi/4 + pi = 5 pi/4, where
    // std::atan2 would return -3 pi/4.
    const Case2 arctan2_cases[] = {
        {0.0, -5.0, pi / 2.0},       // whatever the sign of y
        {1.0e-12, 3.0, pi / 2.0},
        {-1.0, -1.0, pi + pi / 4.0}, // not the quadrant-correct value
        {1.0, -1.0, -pi / 4.0},
        {-1.0, 1.0, 3.0 * pi / 4.0},
        {2.0, 2.0, pi / 4.0},
    };
    for (const Case2& c : arctan2_cases)
        EXPECT_NEAR(zam::arctan2(c.x, c.y), c.expected, 1e-15) << "arctan2(" << c.x << ", " << c.y << ")";
    // The exact check pins pi/2 to full double precision here, unlike the ten-decimal constant
    // that arccos returns for small arguments.
    EXPECT_EQ(zam::arctan2(0.0, -5.0), 1.5707963267948966);
}

TEST_F(GeomPrim, S2WarnsOnlyBeyondItsTolerance)
{
    // The expected values are sqrt(1 - x^2): 1 - 0.36 = 0.64, whose root is 0.8, for either sign
    // of x.
    EXPECT_DOUBLE_EQ(zam::s2(0.6), 0.8);
    EXPECT_DOUBLE_EQ(zam::s2(-0.6), 0.8);
    EXPECT_EQ(zam::s2(1.0), 0.0);
    // Slightly more than 1 makes 1 - x^2 negative. Rounding can produce such arguments, so the
    // result is 0 instead of a NaN, and at these magnitudes no warning appears.
    EXPECT_EQ(zam::s2(1.000005), 0.0);
    EXPECT_EQ(zam::s2(-1.00001), 0.0);
    EXPECT_TRUE(warning_lines().empty());

    // Farther out the result is still 0 but two lines are printed per call. The second call
    // repeats the message, so it is not suppressed after its first use, and -2.0 shows that the
    // magnitude is what counts.
    EXPECT_EQ(zam::s2(1.0001), 0.0);
    EXPECT_EQ(zam::s2(-2.0), 0.0);
    const std::vector<std::string> expected = {
        "function s2", " ARGUMENT OF FUNCTION s2 IS greater than 1.000001",
        "function s2", " ARGUMENT OF FUNCTION s2 IS greater than 1.000001",
    };
    EXPECT_EQ(warning_lines(), expected);
}

// ---- vector helpers --------------------------------------------------------

TEST_F(GeomPrim, VectorHelpers)
{
    std::array<double, 3> a{1.0, 2.0, 3.0};
    std::array<double, 3> b{-2.0, 0.5, 4.0};
    // The terms are -2 + 1 + 12 = 11.
    EXPECT_DOUBLE_EQ(zam::dot3(a, b), 11.0);

    std::array<double, 3> c{};
    zam::cross3(a, b, c);
    expect_near_all({c.begin(), c.end()}, {6.5, -10.0, 4.5}, 1e-15, "cross3");
    // The components must be computed before the first is stored. Otherwise the second would read
    // the new a[0] = 6.5 and become 3 * (-2) - 6.5 * 4 = -32 instead of -10.
    zam::cross3(a, b, a); // the result may overwrite an argument
    expect_near_all({a.begin(), a.end()}, {6.5, -10.0, 4.5}, 1e-15, "cross3 in place");

    std::array<double, 3> v{3.0, 0.0, -4.0};
    zam::norm3(v);
    expect_near_all({v.begin(), v.end()}, {0.6, 0.0, -0.8}, 1e-15, "norm3");

    // normcross: |a x b|^2 = 1e-6 is normalised, 1e-10 is not.
    const std::array<double, 3> ex{1.0, 0.0, 0.0};
    // The filler shows that the three components are overwritten. The second call below starts
    // from the unit vector left by the first, so its zeros must really be written too.
    std::array<double, 3> n{9.0, 9.0, 9.0};
    zam::normcross(ex, std::array<double, 3>{0.0, 1.0e-3, 0.0}, n);
    expect_near_all({n.begin(), n.end()}, {0.0, 0.0, 1.0}, 1e-15, "normcross");
    // The second argument is about 5 long, yet the product is only (0, 0, 1e-5). The threshold
    // therefore concerns the cross product and not the lengths of the factors.
    zam::normcross(ex, std::array<double, 3>{5.0, 1.0e-5, 0.0}, n);
    expect_near_all({n.begin(), n.end()}, {0.0, 0.0, 0.0}, 0.0, "normcross below threshold");

    std::array<double, 3> u{};
    double r = 0.0;
    // The direction runs from the second point to the first: (1, 2, 2) - 0 has length 3, hence
    // thirds.
    zam::unitdiff(u, r, std::array<double, 3>{1.0, 2.0, 2.0}, std::array<double, 3>{0.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(r, 3.0);
    expect_near_all({u.begin(), u.end()}, {1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0}, 1e-15, "unitdiff");
    zam::unitdiff(u, r, std::array<double, 3>{5.0e-5, 0.0, 0.0}, std::array<double, 3>{0.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(r, 5.0e-5); // the length is returned even when the direction is not
    expect_near_all({u.begin(), u.end()}, {0.0, 0.0, 0.0}, 0.0, "unitdiff below threshold");

    Vec w{3.0, 4.0, 12.0, 7.0};
    bool flag = false;
    // A length of 3 covers the first three entries, whose norm is sqrt(9 + 16 + 144) = 13; the
    // fourth stays 7.
    zam::normvec(w, 3, flag, 1.0);
    EXPECT_TRUE(flag);
    expect_near_all(w, {3.0 / 13.0, 4.0 / 13.0, 12.0 / 13.0, 7.0}, 1e-15, "normvec");
    Vec small{0.1, 0.2};
    // The threshold is compared with the squared length, 0.01 + 0.04 = 0.05. The length itself is
    // about 0.22 and would have passed. On failure the vector is zeroed and the flag, true until
    // now, is cleared.
    zam::normvec(small, 2, flag, 0.06); // 0.05 is below the threshold
    EXPECT_FALSE(flag);
    expect_near_all(small, {0.0, 0.0}, 0.0, "normvec below threshold");
}

TEST_F(GeomPrim, MatrixHelpers)
{
    // A = [1 2; 3 4] column by column.
    const Vec a{1.0, 3.0, 2.0, 4.0};
    Vec y{9.0, 9.0};
    // Row by row this is 5 + 12 = 17 and 15 + 24 = 39. Reading the matrix by rows instead would
    // give 23 and 34, so the check fixes the storage order.
    zam::mulmv(2, a, Vec{5.0, 6.0}, y);
    expect_near_all(y, {17.0, 39.0}, 0.0, "mulmv");

    Vec unit(9, 7.0);
    zam::scalmat(3, 2.5, unit);
    expect_near_all(unit, {2.5, 0, 0, 0, 2.5, 0, 0, 0, 2.5}, 0.0, "scalmat");

    // 90 degrees about z, column by column; rotated in place.
    const Vec rz{0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    Vec xyz{1.0, 0.0, 0.5, 2.0, 3.0, -1.0};
    // Each atom maps as (x, y, z) -> (-y, x, z), and the old x is needed after the new one is
    // known. For the second atom, storing -3 too early would give y = -3 instead of 2.
    zam::rotxyz(xyz, rz, xyz, 2);
    expect_near_all(xyz, {0.0, 1.0, 0.5, -3.0, 2.0, -1.0}, 0.0, "rotxyz in place");

    Vec points{1.0, 2.0, 3.0, 3.0, 2.0, 1.0, 2.0, 5.0, -1.0};
    double cx = 0, cy = 0, cz = 0;
    // The centre is the plain mean of the points, here (6/3, 9/3, 3/3), and the points are shifted
    // in place so that it becomes the origin.
    zam::centcoor(3, cx, cy, cz, points);
    EXPECT_DOUBLE_EQ(cx, 2.0);
    EXPECT_DOUBLE_EQ(cy, 3.0);
    EXPECT_DOUBLE_EQ(cz, 1.0);
    expect_near_all(points, {-1.0, -1.0, 2.0, 1.0, -1.0, 0.0, 0.0, 2.0, -2.0}, 0.0, "centcoor");
}

// ---- internal coordinates --------------------------------------------------

TEST_F(GeomPrim, StretchExampleTouchesOnlyItsAtoms)
{
    // The row holds minus the gradient. Moving atom 1 up in z shortens the distance at rate 1, so
    // its entry is +1, and atom 2 gets the opposite.
    const Vec xyz{0.0, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0, 1.0, 1.0};
    Vec b(9, nan_marker);
    double value = 0.0;
    zam::icstre(3, 1, 2, xyz, value, true, b);
    EXPECT_DOUBLE_EQ(value, 2.0);
    expect_near_all(b, {0.0, 0.0, 1.0, 0.0, 0.0, -1.0, nan_marker, nan_marker, nan_marker}, 0.0, "icstre row");
}

TEST_F(GeomPrim, BendExamples)
{
    // Moving atom 1 along +y closes the angle at rate 1 / 1, and moving atom 3 along +x closes it
    // at 1 / 2, the inverse bond lengths. The vertex takes minus their sum, since shifting the
    // whole molecule changes nothing.
    const Vec xyz{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0};
    Vec b(9, nan_marker);
    double value = 0.0;
    zam::icbend(3, 1, 2, 3, xyz, value, true, b);
    EXPECT_NEAR(value, pi / 2.0, 1e-15);
    expect_near_all(b, {0.0, 1.0, 0.0, -0.5, -1.0, 0.0, 0.5, 0.0, 0.0}, 1e-15, "icbend row");

    // Collinear with the vertex between: pi, and the row stays as it was.
    const Vec linear{-1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.5, 0.0, 0.0};
    // At pi the sine of the angle vanishes and the direction of bending is undefined, so there is
    // no finite row to write.
    Vec untouched(9, nan_marker);
    zam::icbend(3, 1, 2, 3, linear, value, true, untouched);
    EXPECT_NEAR(value, pi, 1e-15);
    expect_near_all(untouched, Vec(9, nan_marker), 0.0, "icbend linear row");

    // Without lgrad the row is not touched either.
    zam::icbend(3, 1, 2, 3, xyz, value, false, untouched);
    // The geometry here is the right-angle one, for which a row exists, so the flag alone explains
    // why the markers survive.
    expect_near_all(untouched, Vec(9, nan_marker), 0.0, "icbend without lgrad");
}

TEST_F(GeomPrim, TorsionExamples)
{
    struct Case {
        const char* name;
        std::array<double, 3> l;
        double value;
        Vec row; // empty: the row must stay as it was
    };
    // These are the magnitudes for tau = pi/4. Atom i is 1 from the axis, giving sin(pi/4) / 1 =
    // h; atom l is sqrt(2) away, giving 0.5, which splits into two components of 0.5 * sqrt(0.5) =
    // q.
    const double h = std::sqrt(0.5);
    const double q = 0.5 * std::sqrt(0.5);
    // At trans and cis the sine is zero, so the rows vanish but are still written. Trans comes out
    // as -pi because a zero triple product does not count as positive.
    const Case cases[] = {
        {"right angle", {0.0, 1.0, 1.0}, pi / 2.0, {0, 1, 0, 0, -1, 0, -1, 0, 0, 1, 0, 0}},
        {"pi/4", {1.0, 1.0, 1.0}, pi / 4.0, {0, h, 0, 0, -h, 0, -q, q, 0, q, -q, 0}},
        {"trans", {-1.0, 0.0, 1.0}, -pi, Vec(12, 0.0)},
        {"cis", {1.0, 0.0, 1.0}, 0.0, Vec(12, 0.0)},
    };
    for (const Case& c : cases) {
        // Atoms 1 to 3 are fixed with the axis along z, so the position of atom 4 in the xy
        // projection is the torsion angle.
        const Vec xyz{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, c.l[0], c.l[1], c.l[2]};
        Vec b(12, nan_marker);
        // The starting value lies outside the range of a torsion, so a call that forgot to set it
        // would be noticed.
        double value = 99.0;
        zam::ictors(4, 1, 2, 3, 4, xyz, value, true, b);
        EXPECT_NEAR(value, c.value, 1e-15) << c.name;
        expect_near_all(b, c.row, 1e-15, c.name);
    }
    // The published six-decimal figures of the pi/4 row.
    const Vec xyz{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0};
    Vec b(12);
    double value = 0.0;
    zam::ictors(4, 1, 2, 3, 4, xyz, value, true, b);
    expect_near_all(b, {0, 0.707107, 0, 0, -0.707107, 0, -0.353553, 0.353553, 0, 0.353553, -0.353553, 0}, 5e-7,
                    "pi/4 row, six decimals");

    // i, j, k collinear: 0, and the row stays.
    const Vec collinear{2.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0};
    Vec untouched(12, nan_marker);
    value = 99.0;
    zam::ictors(4, 1, 2, 3, 4, collinear, value, true, untouched);
    EXPECT_EQ(value, 0.0);
    expect_near_all(untouched, Vec(12, nan_marker), 0.0, "collinear torsion row");
}

TEST_F(GeomPrim, TorsionSignConvention)
{
    // A small positive triple product below the threshold still counts as
    // negative; one clearly above it is positive.
    // Here the triple product equals the y of atom l.
    const Vec below{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 5.0e-7, 1.0};
    double value = 0.0;
    zam::ictors(4, 1, 2, 3, 4, below, value, false, {});
    EXPECT_GT(reference_dihedral(below, 1, 2, 3, 4), 0.0);
    // The angle is about 5e-7, so 1e-16 / 5e-7 = 2e-10 is the expected loss, which explains the
    // 1e-9 tolerance below. At 0.01 the loss is about 1e-14 and 1e-12 suffices.
    EXPECT_LT(value, 0.0);
    // acos near 1 loses digits: about 1e-16 / tau.
    EXPECT_NEAR(value, -reference_dihedral(below, 1, 2, 3, 4), 1e-9);

    const Vec above{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.01, 1.0};
    zam::ictors(4, 1, 2, 3, 4, above, value, false, {});
    EXPECT_GT(value, 0.0);
    EXPECT_NEAR(value, reference_dihedral(above, 1, 2, 3, 4), 1e-12);
}

TEST_F(GeomPrim, OutOfPlaneExamples)
{
    struct Case {
        const char* name;
        std::array<double, 3> i;
        double value;
    };
    // The sine of the elevation is the height 0.5 over the bond length sqrt(1 + 0.25), giving
    // about 0.4636 rad.
    const double tilted = std::asin(0.5 / std::sqrt(1.25)); // i = (1, 0, 0.5) over the xy plane
    // The perpendicular bond is a special case: it yields 0 and not pi/2. Otherwise the sign
    // follows the normal (j - l) x (k - l), which is +z in this geometry.
    const Case cases[] = {
        {"perpendicular bond", {0.0, 0.0, 1.0}, 0.0},
        {"planar", {0.3, 0.2, 0.0}, 0.0},
        {"above the plane", {1.0, 0.0, 0.5}, tilted},
        {"below the plane", {1.0, 0.0, -0.5}, -tilted},
    };
    for (const Case& c : cases) {
        // l (atom 4) at the origin, j = (1,0,0), k = (0,1,0).
        const Vec xyz{c.i[0], c.i[1], c.i[2], 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0};
        Vec b(12, nan_marker);
        double value = 99.0;
        zam::icoutp(4, 1, 2, 3, 4, xyz, value, true, b);
        EXPECT_NEAR(value, c.value, 1e-14) << c.name;
        expect_near_all(b, Vec(12, nan_marker), 0.0, c.name); // no derivatives
    }
    // j, l, k collinear: 0.
    const Vec collinear{0.0, 1.0, 1.0, 1.0, 0.0, 0.0, -2.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double value = 99.0;
    zam::icoutp(4, 1, 2, 3, 4, collinear, value, false, {});
    EXPECT_EQ(value, 0.0);
    // The degenerate geometries above must be handled quietly, without a line on the output unit.
    EXPECT_TRUE(warning_lines().empty());
}

// Values against textbook formulas and B rows against central differences,
// over random five-atom geometries and several atom orders.
TEST_F(GeomPrim, RowsMatchFiniteDifferences)
{
    // A fixed seed makes a failing trial repeatable.
    std::mt19937 rng(20240611);
    int checked_torsions = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const Vec xyz = random_geometry(rng, 5);
        double value = 0.0;

        // Stretch: minus the derivative of the distance.
        Vec b(15, 0.0);
        // The row starts from zeros because icstre leaves the entries of other atoms alone, while
        // the numerical gradient is zero there.
        zam::icstre(5, 4, 2, xyz, value, true, b);
        EXPECT_NEAR(value, reference_distance(xyz, 4, 2), 1e-14);
        Vec expected = numeric_gradient([](const Vec& x) { return -reference_distance(x, 4, 2); }, xyz);
        expect_near_all(b, expected, 1e-7, "stretch row");

        // Bend: minus the derivative of the angle.
        Vec bend(15, nan_marker);
        // Here the row starts from markers, yet atoms 2 and 4 must match a zero gradient. So
        // icbend clears the whole row before filling in its three atoms, and ictors is held to the
        // same below.
        zam::icbend(5, 1, 3, 5, xyz, value, true, bend);
        EXPECT_NEAR(value, reference_angle(xyz, 1, 3, 5), 1e-12);
        expected = numeric_gradient([](const Vec& x) { return -reference_angle(x, 1, 3, 5); }, xyz);
        expect_near_all(bend, expected, 1e-7, "bend row");

        // Torsion: sign(tau) times the derivative of cos(tau).
        Vec tors(15, nan_marker);
        zam::ictors(5, 2, 5, 1, 3, xyz, value, true, tors);
        const double reference = reference_dihedral(xyz, 2, 5, 1, 3);
        // This threshold skips nearly planar torsions, where ictors may return the opposite sign
        // from the reference. The torsion comes last in the loop, so the stretch and bend checks
        // of the trial have already run.
        if (std::fabs(std::sin(reference)) < 1e-3)
            continue; // the sign is a threshold decision there
        ++checked_torsions;
        EXPECT_NEAR(value, reference, 1e-12);
        // The sign is fixed at the undisplaced geometry and captured by value, so it cannot change
        // between the two sides of a difference.
        const double sign = reference < 0.0 ? -1.0 : 1.0;
        expected = numeric_gradient(
            [sign](const Vec& x) { return sign * reference_cos_dihedral(x, 2, 5, 1, 3); }, xyz);
        expect_near_all(tors, expected, 1e-7, "torsion row");
        // The same row is -|sin tau| times the gradient of tau.
        const Vec tau_gradient = numeric_gradient([](const Vec& x) { return reference_dihedral(x, 2, 5, 1, 3); }, xyz);
        // Since d cos(tau) = -sin(tau) d tau, multiplying by sign(tau) leaves -|sin(tau)|. The
        // skip above also keeps tau off the jump at pi, where a difference of 2 pi over 2e-5 would
        // swamp everything.
        for (std::size_t m = 0; m < tors.size(); ++m)
            EXPECT_NEAR(tors[m], -std::fabs(std::sin(reference)) * tau_gradient[m], 1e-7);
    }
    // Makes sure the skip has not quietly emptied the torsion checks: more than half of the 20
    // trials must reach them.
    EXPECT_GT(checked_torsions, 10);
}

TEST_F(GeomPrim, OutOfPlaneMatchesArcSine)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 20; ++trial) {
        const Vec xyz = random_geometry(rng, 4);
        const auto l = point(xyz, 4);
        const auto e1 = minus(point(xyz, 1), l);
        // Swapping atoms 2 and 3 would reverse this normal and with it the sign of the angle.
        const auto normal = cross(minus(point(xyz, 2), l), minus(point(xyz, 3), l));
        const double expected = std::asin(dot(normal, e1) / (norm(normal) * norm(e1)));
        double value = 0.0;
        zam::icoutp(4, 1, 2, 3, 4, xyz, value, false, {});
        EXPECT_NEAR(value, expected, 1e-12);
    }
}

// ---- symmetrisation --------------------------------------------------------

TEST_F(GeomPrim, SymcartAveragesOverTheGroup)
{
    // C2 about z: (x, y, z) -> (-x, -y, z); atom 1 on the axis, 2 and 3 swap.
    const Vec ops{1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0, 0, -1, 0, 0, 0, 1};
    // There is one block of three atom numbers per operation, counted from 1: the identity, then
    // the rotation that exchanges 2 and 3.
    const std::vector<std::int32_t> map{1, 2, 3, 1, 3, 2};
    Vec work(9, nan_marker);
    Vec v{0.2, -0.1, 0.7, 1.0, 2.0, 3.0, -0.6, -2.2, 2.0};
    // For atom 2 the rotated atom 3 is (0.6, 2.2, 2.0), and the mean with (1, 2, 3) is (0.8, 2.1,
    // 2.5). Atom 1 averages with its own image, so x and y cancel.
    zam::symcart(3, 2, map, ops, work, 1.0e-10, v);
    // Atom 1 keeps its z; atoms 2 and 3 become images of each other.
    expect_near_all(v, {0.0, 0.0, 0.7, 0.8, 2.1, 2.5, -0.8, -2.1, 2.5}, 1e-15, "C2 average");

    // A symmetric vector is a fixed point.
    Vec again = v;
    // The work array is passed again with whatever the first call left in it, so callers need not
    // clear it.
    zam::symcart(3, 2, map, ops, work, 1.0e-10, again);
    expect_near_all(again, v, 1e-15, "fixed point");

    // One operation: only the small components go.
    Vec single{1.0e-9, -2.0e-7, 0.5, -1.0e-8, 3.0, 0.0};
    // With a single operation no averaging is needed, and the map and work array may be empty. The
    // threshold 1e-7 removes 1e-9 and -1e-8 but keeps -2e-7.
    zam::symcart(2, 1, {}, ops, {}, 1.0e-7, single);
    expect_near_all(single, {0.0, -2.0e-7, 0.5, 0.0, 3.0, 0.0}, 0.0, "nsym 1");
}

// ---- faults ----------------------------------------------------------------

TEST_F(GeomPrimDeathTest, DegenerateInputIsFatal)
{
    // Atoms 1 and 2 coincide; atoms 3 and 4 are distinct, so the cases choose which bond has zero
    // length.
    const Vec same{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0};
    Vec b(12);
    double value = 0.0;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* pattern;
    };
    // Coincident atoms are fatal even when no derivatives are requested. The torsion case puts
    // them on the central bond, and the range message gives the bad atom number followed by the
    // atom count.
    const std::vector<Case> cases = {
        {"norm3", [] { std::array<double, 3> zero{}; zam::norm3(zero); }, "in norm3 \\*\\*"},
        {"icstre", [&] { zam::icstre(4, 1, 2, same, value, true, b); }, "in icstre \\*\\*\n coincident atoms"},
        {"icbend", [&] { zam::icbend(4, 1, 2, 3, same, value, false, b); }, "in icbend \\*\\*\n coincident atoms"},
        {"ictors", [&] { zam::ictors(4, 3, 1, 2, 4, same, value, false, b); }, "in ictors \\*\\*\n coincident atoms"},
        {"atom range", [&] { zam::icbend(4, 1, 5, 3, same, value, false, b); },
         "atom number out of range parameters:5 4"},
        {"stretch atom range", [&] { zam::icstre(2, 1, 5, same, value, false, b); }, "atom number out of range"},
        {"short row", [&] {
             // Four atoms need 12 entries. The geometry itself is valid, so the row length is the
             // only reason to stop.
             Vec row(6);
             zam::ictors(4, 1, 3, 4, 2, Vec{0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1}, value, true, row);
         },
         "in ictors \\*\\*\n array shorter"},
        {"centcoor", [] { double cx, cy, cz; Vec none; zam::centcoor(0, cx, cy, cz, none); }, "in centcoor"},
        {"symcart nsym 0", [] { Vec v(3); zam::symcart(1, 0, {}, {}, {}, 0.0, v); }, "operation count below 1"},
        {"symcart map", [] {
             // The last map entry names atom 3 of 2, and the message reports these two numbers.
             const Vec ops(18, 0.0);
             const std::vector<std::int32_t> map{1, 2, 1, 3};
             Vec v(6), work(6);
             zam::symcart(2, 2, map, ops, work, 0.0, v);
         }, "atom map entry out of range parameters:3 2"},
    };
    // The call runs in a child process, so its exit leaves the test running. Both the exit status
    // and the text on standard error must match.
    for (const Case& c : cases)
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(zam::fatal_exit_status), c.pattern) << c.name;
}

} // namespace
